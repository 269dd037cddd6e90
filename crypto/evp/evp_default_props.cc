// The default property query of a library context, which every fetch in it is combined with,
// and its "fips" switch. A change flushes the query caches and is handed to child providers.
#include "internal/cryptlib.h"
#include "internal/encode_decode.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/store.h"

namespace {

TSRL_METHOD_STORE* evp_method_store(TSRL_LIB_CTX* libctx) {
  return static_cast<TSRL_METHOD_STORE*>(
      tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_EVP_METHOD_STORE_INDEX));
}

// The list rendered as query text (caller frees), or null with "internal error" recorded.
char* render(TSRL_LIB_CTX* libctx, const TSRL_PROPERTY_LIST* list, bool report_alloc) {
  const size_t size = tsrl_property_list_text(libctx, list, nullptr, 0);
  if (size == 0) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
  auto* text = static_cast<char*>(TSRL_malloc(size));
  if (text == nullptr)
    return report_alloc ? TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR) : nullptr;
  if (tsrl_property_list_text(libctx, list, text, size) == 0) {
    TSRL_free(text);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
  }
  return text;
}

// Installs a parsed list; the slot takes it only on success.
int evp_set_parsed_default_properties(TSRL_LIB_CTX* libctx, TSRL_PROPERTY_LIST* def_prop,
                                      int loadconfig, int mirrored) {
  TSRL_METHOD_STORE* store = evp_method_store(libctx);
  TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(libctx, loadconfig);
  if (plp == nullptr || store == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
  if (mirrored) {
    // A value set on the context itself is never overwritten from the parent.
    if (tsrl_global_properties_no_mirrored(libctx)) return 0;
  } else {
    tsrl_global_properties_stop_mirroring(libctx);
  }
  char* propstr = render(libctx, def_prop, true);
  if (propstr == nullptr) return 0;
  (void)tsrl_provider_default_props_update(libctx, propstr);
  TSRL_free(propstr);
  tsrl_property_free(*plp);
  *plp = def_prop;
  // The other method stores' answers and the decoder templates were chosen under the old query.
  (void)tsrl_encoder_store_cache_flush(libctx);
  (void)tsrl_decoder_store_cache_flush(libctx);
  (void)tsrl_store_loader_store_cache_flush(libctx);
  (void)tsrl_decoder_cache_flush(libctx);
  return tsrl_method_store_cache_flush_all(store);
}

}  // namespace

int evp_set_default_properties_int(TSRL_LIB_CTX* libctx, const char* propq, int loadconfig,
                                   int mirrored) {
  TSRL_PROPERTY_LIST* pl = nullptr;
  if (propq != nullptr && (pl = tsrl_parse_query(libctx, propq, 1)) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DEFAULT_QUERY_PARSE_ERROR);
  if (!evp_set_parsed_default_properties(libctx, pl, loadconfig, mirrored)) {
    tsrl_property_free(pl);
    return 0;
  }
  return 1;
}

int evp_default_properties_merge(TSRL_LIB_CTX* libctx, const char* propq, int loadconfig) {
  if (propq == nullptr) return 1;
  TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(libctx, loadconfig);
  if (plp == nullptr || *plp == nullptr) return evp_set_default_properties_int(libctx, propq, 0, 0);
  TSRL_PROPERTY_LIST* pl1 = tsrl_parse_query(libctx, propq, 1);
  if (pl1 == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DEFAULT_QUERY_PARSE_ERROR);
  // The new text's value wins where both name a property.
  TSRL_PROPERTY_LIST* pl2 = tsrl_property_list_merge(pl1, *plp);
  tsrl_property_free(pl1);
  if (pl2 == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_CRYPTO_LIB);
  if (!evp_set_parsed_default_properties(libctx, pl2, 0, 0)) {
    tsrl_property_free(pl2);
    return 0;
  }
  return 1;
}

int evp_default_properties_set_fips_int(TSRL_LIB_CTX* libctx, int enable, int loadconfig) {
  return evp_default_properties_merge(libctx, enable ? "fips=yes" : "-fips", loadconfig);
}

char* evp_get_global_properties_str(TSRL_LIB_CTX* libctx, int loadconfig) {
  TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(libctx, loadconfig);
  if (plp == nullptr) return TSRL_strdup("");
  return render(libctx, *plp, false);
}

extern "C" {

int EVP_set_default_properties(TSRL_LIB_CTX* libctx, const char* propq) {
  return evp_set_default_properties_int(libctx, propq, 1, 0);
}

int EVP_default_properties_enable_fips(TSRL_LIB_CTX* libctx, int enable) {
  return evp_default_properties_set_fips_int(libctx, enable, 1);
}

int EVP_default_properties_is_fips_enabled(TSRL_LIB_CTX* libctx) {
  TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(libctx, 1);
  return plp != nullptr && *plp != nullptr && tsrl_property_enabled(libctx, "fips", *plp);
}

}  // extern "C"
