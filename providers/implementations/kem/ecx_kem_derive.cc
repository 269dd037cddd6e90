// RFC 9180 DeriveKeyPair for DHKEM(X25519, HKDF-SHA256) and DHKEM(X448, HKDF-SHA512)
// (section 7.1.3): sk = LabeledExpand(LabeledExtract("", "dkp_prk", ikm), "sk", "", Nsk).
#include "internal/byte_order.h"
#include "internal/dhkem.h"
#include "internal/err_raise.h"
#include "internal/hpke_util.h"
#include "internal/scope_exit.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/prov_reasons.h"

namespace {

// Derives an X25519 or X448 private key from input keying material in two labelled HKDF steps on
// one KDF context: extract fills prk, expand turns it into privout. The key's type selects the
// suite record that supplies digest, identifier and lengths to both. The 64 bytes of prk fit the
// larger case, HKDF-SHA512.
constexpr size_t kMaxPrk = 64;

}  // namespace

int tsrl_ecx_dhkem_derive_private(ECX_KEY* ecx, unsigned char* privout, const unsigned char* ikm,
                                  size_t ikmlen) {
  const char* type = ecx->type == ECX_KEY_TYPE_X25519 ? "X25519"
                     : ecx->type == ECX_KEY_TYPE_X448 ? "X448"
                                                      : nullptr;
  if (type == nullptr) return 0;
  const TSRL_HPKE_KEM_INFO* info = tsrl_HPKE_KEM_INFO_find_curve(type);
  if (info == nullptr) return 0;
  // Keying material shorter than the private key is refused before a KDF context exists: for
  // X25519, 31 bytes fail and 32 pass.
  if (ikmlen < info->Nsk)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH,
                          "ikm length is :%zu, should be at least %u", ikmlen, info->Nsk);
  EVP_KDF_CTX* kctx = tsrl_kdf_ctx_create("HKDF", info->mdname, ecx->libctx, ecx->propq);
  if (kctx == nullptr) return 0;
  unsigned char prk[kMaxPrk];
  auto release = tsrl::scope_exit([&] {
    TESSREL_cleanse(prk, sizeof prk);
    EVP_KDF_CTX_free(kctx);
  });
  // suite_id = "KEM" || I2OSP(kem_id, 2)
  unsigned char suiteid[2];
  tsrl::bytes::store_be16(suiteid, info->kem_id);
  // The && keeps expand from reading prk when extract failed. No candidate loop is needed as on
  // the NIST curves, because these functions accept any string of Nsk bytes as a private key.
  // privout must have room for Nsk bytes.
  return tsrl_hpke_labeled_extract(kctx, prk, info->Nsecret, nullptr, 0, "KEM", suiteid,
                                   sizeof suiteid, "dkp_prk", ikm, ikmlen) &&
                 tsrl_hpke_labeled_expand(kctx, privout, info->Nsk, prk, info->Nsecret, "KEM",
                                          suiteid, sizeof suiteid, "sk", nullptr, 0)
             ? 1
             : 0;
}
