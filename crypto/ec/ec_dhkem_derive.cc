// RFC 9180 section 7.1.3 DeriveKeyPair for the NIST curves of DHKEM: a private scalar drawn
// from input keying material by the suite's labelled HKDF steps, candidates tried in counter
// order until one lies in [1, n - 1].
#include "crypto/ec/ec_local.h"
#include "internal/byte_order.h"
#include "internal/ec_kem.h"
#include "internal/err_raise.h"
#include "internal/hpke_util.h"
#include "internal/scope_exit.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/prov_reasons.h"

namespace {

// Derives a private scalar that depends only on the keying material and the curve's suite. The
// curve name selects the suite record, the extract step condenses the material into prk, and the
// expand step turns prk and a counter into candidates. The result is 1 with priv set, 0 for a
// failure, and -2 when the key has no group or its curve no suite.
constexpr size_t kMaxSecret = 64;
// Room for a 521-bit scalar: (521 + 7) / 8 = 66 bytes.
constexpr size_t kMaxSk = 66;

}  // namespace

int tsrl_ec_dhkem_derive_private(const EC_KEY* eckey, BIGNUM* priv, const unsigned char* ikm,
                                 size_t ikmlen) {
  const EC_GROUP* group = EC_KEY_get0_group(eckey);
  if (group == nullptr) return -2;
  const char* curve = EC_curve_nid2nist(EC_GROUP_get_curve_name(group));
  if (curve == nullptr) return -2;
  const TSRL_HPKE_KEM_INFO* info = tsrl_HPKE_KEM_INFO_find_curve(curve);
  if (info == nullptr || info->groupname == nullptr) return -2;
  if (ikmlen < info->Nsecret)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH,
                          "ikm length is :%zu, should be at least %u", ikmlen, info->Nsecret);
  EVP_KDF_CTX* kctx = tsrl_kdf_ctx_create("HKDF", info->mdname, eckey->libctx, eckey->propq);
  if (kctx == nullptr) return 0;
  unsigned char prk[kMaxSecret];
  unsigned char sk[kMaxSk];
  auto release = tsrl::scope_exit([&] {
    TESSREL_cleanse(prk, sizeof prk);
    TESSREL_cleanse(sk, sizeof sk);
    EVP_KDF_CTX_free(kctx);
  });
  // suite_id = "KEM" || I2OSP(kem_id, 2)
  unsigned char suiteid[2];
  tsrl::bytes::store_be16(suiteid, info->kem_id);
  if (!tsrl_hpke_labeled_extract(kctx, prk, info->Nsecret, nullptr, 0, "KEM", suiteid,
                                 sizeof suiteid, "dkp_prk", ikm, ikmlen))
    return 0;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  // The counter enters the expansion as a single byte, which limits the search to 256 candidates.
  for (unsigned int counter = 0; counter < 256; ++counter) {
    const unsigned char c = static_cast<unsigned char>(counter);
    if (!tsrl_hpke_labeled_expand(kctx, sk, info->Nsk, prk, info->Nsecret, "KEM", suiteid,
                                  sizeof suiteid, "candidate", &c, 1))
      return 0;
    // Masks surplus high bits. A 521-bit order in 66 bytes leaves 528 - 521 = 7 of them, and
    // unmasked fewer than 1 candidate in 128 would fit.
    sk[0] &= info->bitmask;
    if (BN_bin2bn(sk, static_cast<int>(info->Nsk), priv) == nullptr) return 0;
    // An unfit candidate is dropped, not reduced modulo the order; reduction would skew the
    // distribution and give other keys than the RFC.
    if (!BN_is_zero(priv) && BN_cmp(priv, order) < 0) return 1;
  }
  return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GENERATE_KEY);
}
