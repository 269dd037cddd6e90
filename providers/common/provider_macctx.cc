// The MAC-context helpers of the provider implementations (KDFs, random generators, MAC-based
// signatures): a MAC context made or re-configured from "mac", "digest", "cipher", "properties"
// and "engine", through the MAC front end.
#include "internal/provider_macctx.h"

#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

// The UTF-8 string under key in params, when name is still null; false for another type.
bool take_name(const TSRL_PARAM params[], const char* key, const char** name) {
  if (*name != nullptr || params == nullptr) return true;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  if (p == nullptr) return true;
  if (p->data_type != TSRL_PARAM_UTF8_STRING) return false;
  *name = static_cast<const char*>(p->data);
  return true;
}

}  // namespace

int tsrl_prov_set_macctx(EVP_MAC_CTX* macctx, const TSRL_PARAM params[], const char* ciphername,
                         const char* mdname, const char* engine, const char* properties,
                         const unsigned char* key, size_t keylen) {
  if (!take_name(params, "digest", &mdname) || !take_name(params, "cipher", &ciphername) ||
      !take_name(params, "engine", &engine))
    return 0;
  TSRL_PARAM mac_params[6];
  TSRL_PARAM* mp = mac_params;
  if (mdname != nullptr)
    *mp++ = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(mdname), 0);
  if (ciphername != nullptr)
    *mp++ = TSRL_PARAM_construct_utf8_string("cipher", const_cast<char*>(ciphername), 0);
  if (properties != nullptr)
    *mp++ = TSRL_PARAM_construct_utf8_string("properties", const_cast<char*>(properties), 0);
  if (engine != nullptr)
    *mp++ = TSRL_PARAM_construct_utf8_string("engine", const_cast<char*>(engine), 0);
  if (key != nullptr)
    *mp++ = TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(key), keylen);
  *mp = TSRL_PARAM_construct_end();
  return EVP_MAC_CTX_set_params(macctx, mac_params);
}

int tsrl_prov_macctx_load_from_params(EVP_MAC_CTX** macctx, const TSRL_PARAM params[],
                                      const char* macname, const char* ciphername,
                                      const char* mdname, TSRL_LIB_CTX* libctx) {
  const char* properties = nullptr;
  if (!take_name(params, "mac", &macname) || !take_name(params, "properties", &properties))
    return 0;
  if (macname != nullptr) {
    EVP_MAC* mac = EVP_MAC_fetch(libctx, macname, properties);
    EVP_MAC_CTX_free(*macctx);
    *macctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    // The context holds its own reference on the method.
    EVP_MAC_free(mac);
    if (*macctx == nullptr) return 0;
  }
  if (*macctx == nullptr) return 1;
  if (tsrl_prov_set_macctx(*macctx, params, ciphername, mdname, nullptr, properties, nullptr, 0))
    return 1;
  EVP_MAC_CTX_free(*macctx);
  *macctx = nullptr;
  return 0;
}
