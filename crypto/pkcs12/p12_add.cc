// Packing bag lists into the safes of a PKCS#12 file and back (RFC 7292 section 4.1): plain
// data, password-encrypted data, and the authenticated safe that lists them.
#include "crypto/pkcs12/p12_local.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"

extern "C" {

// Converts between stacks and the PKCS7 wrappers that carry them. Bags are packed either as DER in
// a data wrapper or as password-encrypted DER in an encrypted-data wrapper; the resulting wrappers
// are then listed in the PFX by PKCS12_pack_authsafes. Reading goes the other way:
// PKCS12_unpack_authsafes comes first and gives every safe the library context that the two bag
// unpackers later take from it.
PKCS7* PKCS12_pack_p7data(TESSREL_STACK* sk) {
  PKCS7* p7 = tsrl::p12::pkcs7_make(NID_pkcs7_data, nullptr, nullptr);
  if (p7 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  if (ASN1_item_pack(sk, PKCS12_SAFEBAGS_it(), &p7->d.data) == nullptr) {
    PKCS7_free(p7);
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_CANT_PACK_STRUCTURE);
  }
  return p7;
}

TESSREL_STACK* PKCS12_unpack_p7data(PKCS7* p7) {
  if (OBJ_obj2nid(p7->type) != NID_pkcs7_data)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_CONTENT_TYPE_NOT_DATA);
  // The type can say data while the content is absent, so the pointer needs its own test.
  if (p7->d.data == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR);
  return static_cast<TESSREL_STACK*>(
      ASN1_item_unpack_ex(p7->d.data, PKCS12_SAFEBAGS_it(), p7->ctx.libctx, p7->ctx.propq));
}

// Builds the wrapper in three steps: empty encrypted-data structure, algorithm with salt and
// iteration count, then the ciphertext. The caller owns the result; salt and bags are not freed
// here.
PKCS7* PKCS12_pack_p7encdata_ex(int pbe_nid, const char* pass, int passlen, unsigned char* salt,
                                int saltlen, int iter, TESSREL_STACK* bags, TSRL_LIB_CTX* libctx,
                                const char* propq) {
  PKCS7* p7 = PKCS7_new_ex(libctx, propq);
  if (p7 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  // Holds p7 by reference, so after the swap below it guards the typed wrapper instead of the
  // first one.
  auto free_p7 = tsrl::scope_exit([&] { PKCS7_free(p7); });
  PKCS7* typed = tsrl::p12::pkcs7_make(NID_pkcs7_encryptedData, libctx, propq);
  if (typed == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_ERROR_SETTING_ENCRYPTED_DATA_TYPE);
  PKCS7_free(p7);
  p7 = typed;
  EVP_CIPHER* cipher = tsrl::p12::cipher_of_nid(pbe_nid, libctx, propq);
  auto free_cipher = tsrl::scope_exit([&] { EVP_CIPHER_free(cipher); });
  // A pbe_nid that names a cipher selects PBES2 with that cipher; otherwise it is taken as the
  // identifier of a complete password-based scheme.
  X509_ALGOR* pbe = cipher != nullptr
                        ? PKCS5_pbe2_set_iv_ex(cipher, iter, salt, saltlen, nullptr, -1, libctx)
                        : PKCS5_pbe_set_ex(pbe_nid, iter, salt, saltlen, libctx);
  if (pbe == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  PKCS7_ENC_CONTENT* ec = p7->d.encrypted->enc_data;
  X509_ALGOR_free(ec->algorithm);
  // From here the wrapper owns pbe, so a failed encryption releases it along with p7. The
  // encryption still reads its parameters through the same pointer.
  ec->algorithm = pbe;
  ASN1_OCTET_STRING* enc =
      PKCS12_item_i2d_encrypt_ex(pbe, PKCS12_SAFEBAGS_it(), pass, passlen, bags, 1, libctx, propq);
  if (enc == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_ENCRYPT_ERROR);
  ASN1_OCTET_STRING_free(ec->enc_data);
  ec->enc_data = enc;
  // Disarms the guard; without this the caller would get a freed wrapper.
  free_p7.release();
  return p7;
}

PKCS7* PKCS12_pack_p7encdata(int pbe_nid, const char* pass, int passlen, unsigned char* salt,
                             int saltlen, int iter, TESSREL_STACK* bags) {
  return PKCS12_pack_p7encdata_ex(pbe_nid, pass, passlen, salt, saltlen, iter, bags, nullptr,
                                  nullptr);
}

TESSREL_STACK* PKCS12_unpack_p7encdata(PKCS7* p7, const char* pass, int passlen) {
  // A different content type gives null without raising an error, unlike in PKCS12_unpack_p7data.
  if (OBJ_obj2nid(p7->type) != NID_pkcs7_encryptedData) return nullptr;
  if (p7->d.encrypted == nullptr || p7->d.encrypted->enc_data->enc_data == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR);
  const PKCS7_ENC_CONTENT* ec = p7->d.encrypted->enc_data;
  return static_cast<TESSREL_STACK*>(PKCS12_item_decrypt_d2i_ex(ec->algorithm, PKCS12_SAFEBAGS_it(),
                                                                pass, passlen, ec->enc_data, 1,
                                                                p7->ctx.libctx, p7->ctx.propq));
}

// The PFX's MAC is computed over the content stored here (RFC 7292), so a MAC has to be made after
// this call and again after any repacking.
int PKCS12_pack_authsafes(PKCS12* p12, TESSREL_STACK* safes) {
  if (OBJ_obj2nid(p12->authsafes->type) != NID_pkcs7_data)
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_CONTENT_TYPE_NOT_DATA);
  return ASN1_item_pack(safes, PKCS12_AUTHSAFES_it(), &p12->authsafes->d.data) != nullptr;
}

TESSREL_STACK* PKCS12_unpack_authsafes(const PKCS12* p12) {
  PKCS7* as = p12->authsafes;
  if (as == nullptr || OBJ_obj2nid(as->type) != NID_pkcs7_data)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_CONTENT_TYPE_NOT_DATA);
  if (as->d.data == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR);
  auto* safes = static_cast<TESSREL_STACK*>(
      ASN1_item_unpack_ex(as->d.data, PKCS12_AUTHSAFES_it(), as->ctx.libctx, as->ctx.propq));
  if (safes == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(safes); ++i) {
    // Safes fresh from the decoder need the context of the outer wrapper before their bags are
    // unpacked. If one cannot take it, the whole list is freed with its elements, so no partly
    // prepared list gets out.
    if (!tsrl::p12::pkcs7_ctx_propagate(as, static_cast<PKCS7*>(TESSREL_sk_value(safes, i)))) {
      TESSREL_sk_pop_free(safes, reinterpret_cast<TESSREL_sk_freefunc>(PKCS7_free));
      return nullptr;
    }
  }
  return safes;
}

}  // extern "C"
