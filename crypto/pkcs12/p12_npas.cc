// Changing the password of a PKCS#12 file: every encrypted safe and shrouded key is encrypted
// again under the new password with its own scheme, and the MAC recomputed in its own form.
#include <climits>
#include <cstring>

#include "crypto/pkcs12/p12_local.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"

namespace {

// The stack owns its bags, so both go together; the cast fits the typed free function to the
// generic signature that the stack calls.
void free_bags(TESSREL_STACK* bags) {
  TESSREL_sk_pop_free(bags, reinterpret_cast<TESSREL_sk_freefunc>(PKCS12_SAFEBAG_free));
}

// Used for the decoded old list as well as the new one. The old list can hold null slots by then,
// because newpass_safes empties the slot of an entry it has moved.
void free_safes(TESSREL_STACK* safes) {
  TESSREL_sk_pop_free(safes, reinterpret_cast<TESSREL_sk_freefunc>(PKCS7_free));
}

// The shrouded key of a bag, decrypted with the old password and encrypted with the new one
// under the same scheme, iteration count and salt length (a fresh salt).
bool newpass_bag(PKCS12_SAFEBAG* bag, const char* oldpass, const char* newpass,
                 TSRL_LIB_CTX* libctx, const char* propq) {
  // A bag of another kind counts as success and is left alone; repack encodes it again as it
  // stands.
  if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag) return true;
  PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey_ex(bag, oldpass, -1, libctx, propq);
  if (p8 == nullptr) return false;
  auto free_p8 = tsrl::scope_exit([&] { PKCS8_PRIV_KEY_INFO_free(p8); });
  const X509_ALGOR* alg = nullptr;
  // The identifier is borrowed from the old shrouded key, so it has to be read before that key is
  // freed further down.
  X509_SIG_get0(bag->value.shkeybag, &alg, nullptr);
  int nid = 0, iter = 0, saltlen = 0, cipher_nid = 0;
  if (!tsrl::p12::pbe_alg_get(alg, &nid, &iter, &saltlen, &cipher_nid)) return false;
  EVP_CIPHER* cipher = nullptr;
  // A nonzero cipher_nid means PBES2, where nid is the pseudo-random function and the cipher must
  // be passed separately. For an older scheme nid alone selects the algorithms and cipher stays
  // null.
  if (cipher_nid != 0) {
    cipher = EVP_CIPHER_fetch(libctx, OBJ_nid2sn(cipher_nid), propq);
    if (cipher == nullptr) return false;
  }
  auto free_cipher = tsrl::scope_exit([&] { EVP_CIPHER_free(cipher); });
  X509_SIG* p8new =
      PKCS8_encrypt_ex(nid, cipher, newpass, -1, nullptr, saltlen, iter, p8, libctx, propq);
  if (p8new == nullptr) return false;
  // The old key is given up only after its replacement exists, so a failed encryption leaves the
  // bag complete for its owner to free.
  X509_SIG_free(bag->value.shkeybag);
  bag->value.shkeybag = p8new;
  return true;
}

// A safe packed again in its own form.
PKCS7* repack(const PKCS7* old, TESSREL_STACK* bags, const char* newpass) {
  // A plain data safe has no encryption of its own; what may have changed is the shrouded keys
  // inside its bags.
  if (OBJ_obj2nid(old->type) == NID_pkcs7_data) return PKCS12_pack_p7data(bags);
  int nid = 0, iter = 0, saltlen = 0, cipher_nid = 0;
  if (!tsrl::p12::pbe_alg_get(old->d.encrypted->enc_data->algorithm, &nid, &iter, &saltlen,
                              &cipher_nid))
    return nullptr;
  TSRL_LIB_CTX* libctx = old->ctx.libctx;
  const char* propq = old->ctx.propq;
  // With a version 1 or PKCS#12 scheme, nid names the whole scheme and one call builds the
  // encrypted safe. PBES2 needs its cipher and PRF given apart, so it is assembled by hand below.
  if (cipher_nid == 0)
    return PKCS12_pack_p7encdata_ex(nid, newpass, -1, nullptr, saltlen, iter, bags, libctx, propq);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(libctx, OBJ_nid2sn(cipher_nid), propq);
  if (cipher == nullptr) return nullptr;
  auto free_cipher = tsrl::scope_exit([&] { EVP_CIPHER_free(cipher); });
  PKCS7* p7 = tsrl::p12::pkcs7_make(NID_pkcs7_encryptedData, libctx, propq);
  if (p7 == nullptr) return nullptr;
  auto free_p7 = tsrl::scope_exit([&] { PKCS7_free(p7); });
  // Passing nid keeps the old PRF. The null salt and IV ask for new random ones, the salt as long
  // as before: a 16-byte salt is replaced by another 16 bytes.
  X509_ALGOR* pbe = PKCS5_pbe2_set_iv_ex(cipher, iter, nullptr, saltlen, nullptr, nid, libctx);
  if (pbe == nullptr) return nullptr;
  PKCS7_ENC_CONTENT* ec = p7->d.encrypted->enc_data;
  // The identifier belongs to p7 from here on, so a later failure frees it through free_p7 and it
  // must not be freed separately.
  X509_ALGOR_free(ec->algorithm);
  ec->algorithm = pbe;
  // Encryption reads its parameters from the very identifier stored in the safe, so the two cannot
  // disagree when the safe is opened.
  ASN1_OCTET_STRING* enc =
      PKCS12_item_i2d_encrypt_ex(pbe, PKCS12_SAFEBAGS_it(), newpass, -1, bags, 1, libctx, propq);
  if (enc == nullptr) return nullptr;
  ASN1_OCTET_STRING_free(ec->enc_data);
  ec->enc_data = enc;
  free_p7.release();
  return p7;
}

// The new safe list; other content types come over as they are.
TESSREL_STACK* newpass_safes(PKCS12* p12, const char* oldpass, const char* newpass) {
  // The work is done on decoded structures and p12 is not written here, so a failure in this
  // function leaves the caller nothing to undo.
  TESSREL_STACK* safes = PKCS12_unpack_authsafes(p12);
  if (safes == nullptr) return nullptr;
  auto free_old = tsrl::scope_exit([&] { free_safes(safes); });
  TESSREL_STACK* out = TESSREL_sk_new_null();
  if (out == nullptr) return nullptr;
  auto free_out = tsrl::scope_exit([&] { free_safes(out); });
  for (int i = 0; i < TESSREL_sk_num(safes); ++i) {
    auto* p7 = static_cast<PKCS7*>(TESSREL_sk_value(safes, i));
    const int nid = OBJ_obj2nid(p7->type);
    if (nid != NID_pkcs7_data && nid != NID_pkcs7_encryptedData) {
      // The push comes before the slot is cleared: if it fails, the old list still owns the entry.
      // Without the clearing, both lists would free the same entry.
      if (TESSREL_sk_push(out, p7) <= 0) return nullptr;
      TESSREL_sk_set(safes, i, nullptr);
      continue;
    }
    TESSREL_STACK* bags =
        nid == NID_pkcs7_data ? PKCS12_unpack_p7data(p7) : PKCS12_unpack_p7encdata(p7, oldpass, -1);
    if (bags == nullptr) return nullptr;
    // This runs at the end of every pass, including early returns; repack encodes the bags into
    // the new safe and does not take them over.
    auto drop_bags = tsrl::scope_exit([&] { free_bags(bags); });
    for (int j = 0; j < TESSREL_sk_num(bags); ++j)
      if (!newpass_bag(static_cast<PKCS12_SAFEBAG*>(TESSREL_sk_value(bags, j)), oldpass, newpass,
                       p7->ctx.libctx, p7->ctx.propq))
        return nullptr;
    PKCS7* fresh = repack(p7, bags, newpass);
    if (fresh == nullptr) return nullptr;
    if (TESSREL_sk_push(out, fresh) <= 0) {
      PKCS7_free(fresh);
      return nullptr;
    }
  }
  free_out.release();
  return out;
}

// The MAC in its own form: PBMAC1 with its own parameters, else the legacy MAC.
bool recompute_mac(PKCS12* p12, const char* newpass) {
  const X509_ALGOR* macalg = nullptr;
  const ASN1_OCTET_STRING* salt = nullptr;
  // The results point into p12 and are not freed here. The caller must have checked that a MAC
  // exists, since macalg is dereferenced straight away.
  PKCS12_get0_mac(nullptr, &macalg, &salt, nullptr, p12);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int maclen = 0;
  int ok = 0;
  if (OBJ_obj2nid(macalg->algorithm) == NID_PBMAC1) {
    // Verification and creation of PBMAC1 compute the same value from the stored parameters.
    auto* param =
        static_cast<PBMAC1PARAM*>(ASN1_TYPE_unpack_sequence(PBMAC1PARAM_it(), macalg->parameter));
    if (param == nullptr) return false;
    // The stored scheme is an HMAC identifier, while gen_mac wants the digest under it:
    // hmacWithSHA256 becomes SHA-256. Zero means no digest is known for it.
    const int md_nid = evp_hmac_nid_to_md_nid(OBJ_obj2nid(param->messageAuthScheme->algorithm));
    PBMAC1PARAM_free(param);
    if (md_nid == 0) return false;
    ok = tsrl::p12::gen_mac(p12, newpass, newpass != nullptr ? -1 : 0, mac, &maclen, md_nid, 0,
                            nullptr);
  } else {
    ok = PKCS12_gen_mac(p12, newpass, -1, mac, &maclen);
  }
  if (!ok) return false;
  ASN1_OCTET_STRING* value = nullptr;
  X509_SIG_getm(p12->mac->dinfo, nullptr, &value);
  // Just the MAC value is overwritten. Its algorithm, salt and iteration count stay, so a verifier
  // can derive the matching key from the new password.
  return ASN1_OCTET_STRING_set(value, mac, static_cast<int>(maclen)) != 0;
}

}  // namespace

namespace tsrl::p12 {

// Reads the parameters needed to repeat a scheme. PBES2 with HMAC-SHA256, 2048 iterations, a
// 16-byte salt and AES-256-CBC gives nid hmacWithSHA256, iter 2048, saltlen 16 and the cipher's
// NID. An older scheme gives its own NID and cipher_nid 0. The outputs are written only on
// success.
int pbe_alg_get(const X509_ALGOR* alg, int* nid, int* iter, int* saltlen, int* cipher_nid) {
  const int alg_nid = OBJ_obj2nid(alg->algorithm);
  if (alg_nid == NID_PBES2) {
    if (alg->parameter == nullptr || alg->parameter->type != V_ASN1_SEQUENCE) return 0;
    auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(PBE2PARAM_it(), alg->parameter));
    if (pbe2 == nullptr) return 0;
    auto free_pbe2 = tsrl::scope_exit([&] { PBE2PARAM_free(pbe2); });
    const ASN1_TYPE* kdfp = pbe2->keyfunc->parameter;
    // Key derivation other than PBKDF2 is refused, because the callers have no way to pass it on.
    if (OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_PBKDF2 || kdfp == nullptr ||
        kdfp->type != V_ASN1_SEQUENCE)
      return 0;
    auto* kdf = static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), kdfp));
    if (kdf == nullptr) return 0;
    auto free_kdf = tsrl::scope_exit([&] { PBKDF2PARAM_free(kdf); });
    // The salt is a choice type, so its tag is checked before the octet string member is read.
    if (kdf->salt == nullptr || kdf->salt->type != V_ASN1_OCTET_STRING) return 0;
    // The count is read as long and must fit an int: 3000000000 exceeds INT_MAX and is refused, as
    // are zero and negative values. An absent PRF below means HMAC-SHA1, the PBKDF2 default.
    const long it = ASN1_INTEGER_get(kdf->iter);
    if (it < 1 || it > INT_MAX) return 0;
    *nid = kdf->prf == nullptr ? NID_hmacWithSHA1 : OBJ_obj2nid(kdf->prf->algorithm);
    *iter = static_cast<int>(it);
    *saltlen = kdf->salt->value.octet_string->length;
    *cipher_nid = OBJ_obj2nid(pbe2->encryption->algorithm);
    return 1;
  }
  auto* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(PBEPARAM_it(), alg->parameter));
  if (pbe == nullptr) return 0;
  auto free_pbe = tsrl::scope_exit([&] { PBEPARAM_free(pbe); });
  const long it = ASN1_INTEGER_get(pbe->iter);
  if (it < 1 || it > INT_MAX) return 0;
  *nid = alg_nid;
  *iter = static_cast<int>(it);
  *saltlen = pbe->salt->length;
  *cipher_nid = 0;
  return 1;
}

}  // namespace tsrl::p12

extern "C" int PKCS12_newpass(PKCS12* p12, const char* oldpass, const char* newpass) {
  if (p12 == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_INVALID_NULL_PKCS12_POINTER);
  // A wrong old password is caught here when a MAC is present; otherwise it first shows when
  // something fails to decrypt.
  if (PKCS12_mac_present(p12) && !PKCS12_verify_mac(p12, oldpass, -1))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE);
  TESSREL_STACK* safes = newpass_safes(p12, oldpass, newpass);
  if (safes == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_PARSE_ERROR);
  auto free_new = tsrl::scope_exit([&] { free_safes(safes); });
  // The old data is put back when anything below fails, so the file is unchanged.
  ASN1_OCTET_STRING* old_data = p12->authsafes->d.data;
  // The copy is taken before p12 is touched, so running out of memory here needs no rollback.
  ASN1_OCTET_STRING* old_mac = nullptr;
  if (p12->mac != nullptr) {
    ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_getm(p12->mac->dinfo, nullptr, &value);
    if ((old_mac = ASN1_OCTET_STRING_dup(value)) == nullptr)
      return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_PARSE_ERROR);
  }
  auto free_old_mac = tsrl::scope_exit([&] { ASN1_OCTET_STRING_free(old_mac); });
  // Detaching the old octets keeps them alive while new ones are packed; old_data now holds them.
  p12->authsafes->d.data = nullptr;
  // Packing must come first, because the MAC covers the packed contents.
  if (!PKCS12_pack_authsafes(p12, safes) || (p12->mac != nullptr && !recompute_mac(p12, newpass))) {
    // Whatever was packed is dropped before the old octets return, and the MAC value is rewritten
    // from its copy, since recompute_mac may already have replaced it.
    ASN1_OCTET_STRING_free(p12->authsafes->d.data);
    p12->authsafes->d.data = old_data;
    if (p12->mac != nullptr) {
      ASN1_OCTET_STRING* value = nullptr;
      X509_SIG_getm(p12->mac->dinfo, nullptr, &value);
      (void)ASN1_OCTET_STRING_set(value, old_mac->data, old_mac->length);
    }
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_PARSE_ERROR);
  }
  ASN1_OCTET_STRING_free(old_data);
  return 1;
}
