// RFC 9180 section 7.1.3 DeriveKeyPair for the NIST curves of DHKEM: a private scalar drawn
// from input keying material by the suite's labelled HKDF steps, candidates tried in counter
// order until one lies in [1, n - 1].
#include <cstring>

#include "crypto/ec/ec_local.h"
#include "internal/byte_order.h"
#include "internal/ec_kem.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

struct DhkemSuite {
  const char* curve;  // the NIST name
  uint16_t kem_id;
  const char* digest;
  size_t nsecret;
  size_t nsk;
  unsigned char mask;  // for the first byte of a candidate
};

// RFC 9180 section 7.1, table 2.
constexpr DhkemSuite kSuites[] = {
    {"P-256", 0x0010, "SHA256", 32, 32, 0xff},
    {"P-384", 0x0011, "SHA384", 48, 48, 0xff},
    {"P-521", 0x0012, "SHA512", 64, 66, 0x01},
};
constexpr size_t kMaxSecret = 64;
constexpr size_t kMaxSk = 66;
constexpr char kVersion[] = "HPKE-v1";
constexpr size_t kVersionLen = sizeof(kVersion) - 1;
constexpr size_t kSuiteIdLen = 5;
// The longest labelled input built here: length, version, suite, label and a short input.
constexpr size_t kMaxLabelled = 2 + kVersionLen + kSuiteIdLen + 16 + 128;

const DhkemSuite* find_suite(const char* curve) {
  if (curve == nullptr) return nullptr;
  for (const DhkemSuite& s : kSuites)
    if (std::strcmp(s.curve, curve) == 0) return &s;
  return nullptr;
}

// One HKDF step with the suite's digest: extract (salt empty) or expand.
[[nodiscard]] bool hkdf(EVP_KDF_CTX* kctx, const char* mode, const char* digest,
                        const unsigned char* key, size_t keylen, const unsigned char* info,
                        size_t infolen, unsigned char* out, size_t outlen) {
  TSRL_PARAM params[5];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_utf8_string("mode", const_cast<char*>(mode), 0);
  *p++ = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(digest), 0);
  *p++ = TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(key), keylen);
  if (info != nullptr)
    *p++ = TSRL_PARAM_construct_octet_string("info", const_cast<unsigned char*>(info), infolen);
  *p = TSRL_PARAM_construct_end();
  EVP_KDF_CTX_reset(kctx);
  return EVP_KDF_derive(kctx, out, outlen, params) == 1;
}

// "HPKE-v1" || suite_id || label, after an optional two-byte length; the length written.
size_t labelled_prefix(unsigned char* buf, const DhkemSuite& s, const char* label, bool with_len,
                       size_t outlen) {
  size_t n = 0;
  if (with_len) {
    tsrl::bytes::store_be16(buf, static_cast<uint16_t>(outlen));
    n = 2;
  }
  std::memcpy(buf + n, kVersion, kVersionLen);
  n += kVersionLen;
  std::memcpy(buf + n, "KEM", 3);
  tsrl::bytes::store_be16(buf + n + 3, s.kem_id);
  n += kSuiteIdLen;
  const size_t ll = std::strlen(label);
  std::memcpy(buf + n, label, ll);
  return n + ll;
}

}  // namespace

int tsrl_ec_dhkem_derive_private(const EC_KEY* eckey, BIGNUM* priv, const unsigned char* ikm,
                                 size_t ikmlen) {
  const EC_GROUP* group = EC_KEY_get0_group(eckey);
  if (group == nullptr) return -2;
  const DhkemSuite* suite = find_suite(EC_curve_nid2nist(EC_GROUP_get_curve_name(group)));
  if (suite == nullptr) return -2;
  EVP_KDF* kdf = EVP_KDF_fetch(eckey->libctx, "HKDF", eckey->propq);
  if (kdf == nullptr) return 0;
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  unsigned char prk[kMaxSecret];
  unsigned char sk[kMaxSk];
  unsigned char* labelled = nullptr;
  size_t labelled_len = 0;
  auto release = tsrl::scope_exit([&] {
    TESSREL_cleanse(prk, sizeof prk);
    TESSREL_cleanse(sk, sizeof sk);
    if (labelled != nullptr) TSRL_clear_free(labelled, labelled_len);
    EVP_KDF_CTX_free(kctx);
  });
  if (kctx == nullptr) return 0;
  if (ikmlen < suite->nsecret)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH,
                          "ikm length is :%zu, should be at least %zu", ikmlen, suite->nsecret);
  // prk = LabeledExtract("", "dkp_prk", ikm): the labelled input is the HMAC message.
  labelled_len = kMaxLabelled + ikmlen;
  labelled = static_cast<unsigned char*>(TSRL_malloc(labelled_len));
  if (labelled == nullptr) return 0;
  size_t n = labelled_prefix(labelled, *suite, "dkp_prk", false, 0);
  std::memcpy(labelled + n, ikm, ikmlen);
  if (!hkdf(kctx, "EXTRACT_ONLY", suite->digest, labelled, n + ikmlen, nullptr, 0, prk,
            suite->nsecret))
    return 0;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  for (unsigned int counter = 0; counter < 256; ++counter) {
    // candidate = LabeledExpand(prk, "candidate", I2OSP(counter, 1), Nsk)
    n = labelled_prefix(labelled, *suite, "candidate", true, suite->nsk);
    labelled[n++] = static_cast<unsigned char>(counter);
    if (!hkdf(kctx, "EXPAND_ONLY", suite->digest, prk, suite->nsecret, labelled, n, sk, suite->nsk))
      return 0;
    sk[0] &= suite->mask;
    if (BN_bin2bn(sk, static_cast<int>(suite->nsk), priv) == nullptr) return 0;
    if (!BN_is_zero(priv) && BN_cmp(priv, order) < 0) return 1;
  }
  return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GENERATE_KEY);
}
