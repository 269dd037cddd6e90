// RFC 9180 DeriveKeyPair for DHKEM(X25519, HKDF-SHA256) and DHKEM(X448, HKDF-SHA512)
// (section 7.1.3): sk = LabeledExpand(LabeledExtract("", "dkp_prk", ikm), "sk", "", Nsk).
#include <cstring>

#include "internal/byte_order.h"
#include "internal/dhkem.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

// The suite entries of RFC 9180 section 7.1 for the two Montgomery curves.
struct EcxSuite {
  ECX_KEY_TYPE type;
  uint16_t kem_id;
  const char* digest;
  size_t nsecret;
  size_t nsk;
};
constexpr EcxSuite kSuites[] = {
    {ECX_KEY_TYPE_X25519, 0x0020, "SHA256", 32, 32},
    {ECX_KEY_TYPE_X448, 0x0021, "SHA512", 64, 56},
};

constexpr char kVersion[] = "HPKE-v1";
constexpr size_t kVersionLen = sizeof(kVersion) - 1;
constexpr size_t kSuiteIdLen = 5;  // "KEM" and the KEM id, high byte first
constexpr size_t kMaxPrk = 64;

const EcxSuite* suite_of(ECX_KEY_TYPE type) {
  for (const EcxSuite& s : kSuites)
    if (s.type == type) return &s;
  return nullptr;
}

// One HKDF step (mode "EXTRACT_ONLY" or "EXPAND_ONLY") over the suite's digest.
bool hkdf_step(TSRL_LIB_CTX* libctx, const char* propq, const EcxSuite& suite, const char* mode,
               const unsigned char* key, size_t keylen, const unsigned char* salt_or_info,
               size_t len2, unsigned char* out, size_t outlen) {
  EVP_KDF* kdf = EVP_KDF_fetch(libctx, "HKDF", propq);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (kctx == nullptr) return false;
  auto free_ctx = tsrl::scope_exit([&] { EVP_KDF_CTX_free(kctx); });
  const bool extract = std::strcmp(mode, "EXTRACT_ONLY") == 0;
  TSRL_PARAM params[5] = {
      TSRL_PARAM_construct_utf8_string("mode", const_cast<char*>(mode), 0),
      TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(suite.digest), 0),
      TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(key), keylen),
      TSRL_PARAM_construct_octet_string(extract ? "salt" : "info",
                                        const_cast<unsigned char*>(salt_or_info), len2),
      TSRL_PARAM_construct_end()};
  return EVP_KDF_derive(kctx, out, outlen, params) > 0;
}

// "HPKE-v1" || suite_id || label, written at out; the length written.
size_t put_label(unsigned char* out, const EcxSuite& suite, const char* label) {
  std::memcpy(out, kVersion, kVersionLen);
  unsigned char* p = out + kVersionLen;
  std::memcpy(p, "KEM", 3);
  tsrl::bytes::store_be16(p + 3, suite.kem_id);
  p += kSuiteIdLen;
  const size_t n = std::strlen(label);
  std::memcpy(p, label, n);
  return kVersionLen + kSuiteIdLen + n;
}

}  // namespace

int tsrl_ecx_dhkem_derive_private(ECX_KEY* ecx, unsigned char* privout, const unsigned char* ikm,
                                  size_t ikmlen) {
  const EcxSuite* suite = suite_of(ecx->type);
  if (suite == nullptr) return 0;
  if (ikmlen < suite->nsk)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH,
                          "ikm length is :%zu, should be at least %zu", ikmlen, suite->nsk);
  constexpr size_t kMaxLabel = kVersionLen + kSuiteIdLen + 8;
  // LabeledExtract: the labelled input keying material, empty salt.
  tsrl::SecretBuf labeled_ikm;
  if (!labeled_ikm.allocate(kMaxLabel + ikmlen)) return 0;
  size_t n = put_label(labeled_ikm.data(), *suite, "dkp_prk");
  std::memcpy(labeled_ikm.data() + n, ikm, ikmlen);
  unsigned char prk[kMaxPrk];
  auto wipe_prk = tsrl::scope_exit([&] { TESSREL_cleanse(prk, sizeof(prk)); });
  if (!hkdf_step(ecx->libctx, ecx->propq, *suite, "EXTRACT_ONLY", labeled_ikm.data(), n + ikmlen,
                 nullptr, 0, prk, suite->nsecret))
    return 0;
  // LabeledExpand: the output length as two bytes, then the label; the info is empty.
  unsigned char info[2 + kMaxLabel];
  tsrl::bytes::store_be16(info, static_cast<uint16_t>(suite->nsk));
  n = 2 + put_label(info + 2, *suite, "sk");
  return hkdf_step(ecx->libctx, ecx->propq, *suite, "EXPAND_ONLY", prk, suite->nsecret, info, n,
                   privout, suite->nsk)
             ? 1
             : 0;
}
