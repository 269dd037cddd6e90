// Safe bags (RFC 7292 section 4.2): their constructors and accessors.
#include "crypto/pkcs12/p12_local.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// These three kinds share the inner PKCS12_BAGS structure. The accessors test this before reading
// value.bag, because for a key bag the same union holds another type.
bool is_bag_kind(int nid) {
  return nid == NID_certBag || nid == NID_crlBag || nid == NID_secretBag;
}

}  // namespace

namespace tsrl::p12 {

// Returns a reference the caller must free, or null when the NID names no available cipher. Null
// is an ordinary answer here: the errors of the lookup are discarded, and
// PKCS12_SAFEBAG_create_pkcs8_encrypt_ex then treats the NID as a password-based scheme.
EVP_CIPHER* cipher_of_nid(int nid, TSRL_LIB_CTX* libctx, const char* propq) {
  const char* name = OBJ_nid2sn(nid);
  if (name == nullptr) return nullptr;
  (void)ERR_set_mark();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(libctx, name, propq);
  if (cipher == nullptr) {
    // A built-in cipher is not counted: hand out a counted reference all the same.
    auto* legacy = const_cast<EVP_CIPHER*>(EVP_get_cipherbyname(name));
    // If no reference can be taken, the result stays null, so the caller never frees one it does
    // not hold.
    if (legacy != nullptr && EVP_CIPHER_up_ref(legacy)) cipher = legacy;
  }
  (void)ERR_pop_to_mark();
  return cipher;
}

}  // namespace tsrl::p12

extern "C" {

// Wraps an encoded object in two layers: nid1 is the inner type, such as x509Certificate, and nid2
// the kind of the outer bag, such as certBag. The object is encoded into the bag, so the caller
// keeps obj.
PKCS12_SAFEBAG* PKCS12_item_pack_safebag(void* obj, const ASN1_ITEM* it, int nid1, int nid2) {
  PKCS12_BAGS* bag = PKCS12_BAGS_new();
  if (bag == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  auto free_bag = tsrl::scope_exit([&] { PKCS12_BAGS_free(bag); });
  // A new structure starts with a placeholder type, released before the real one is stored.
  ASN1_OBJECT_free(bag->type);
  bag->type = OBJ_nid2obj(nid1);
  if (ASN1_item_pack(obj, it, &bag->value.octet) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  PKCS12_SAFEBAG* safebag = PKCS12_SAFEBAG_new();
  if (safebag == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  // The guard is released just before the outer bag takes the inner one; from then on, freeing the
  // outer bag covers both.
  free_bag.release();
  safebag->value.bag = bag;
  ASN1_OBJECT_free(safebag->type);
  safebag->type = OBJ_nid2obj(nid2);
  return safebag;
}

PKCS12_SAFEBAG* PKCS12_SAFEBAG_create_cert(X509* x509) {
  return PKCS12_item_pack_safebag(x509, X509_it(), NID_x509Certificate, NID_certBag);
}

PKCS12_SAFEBAG* PKCS12_SAFEBAG_create_crl(X509_CRL* crl) {
  return PKCS12_item_pack_safebag(crl, X509_CRL_it(), NID_x509Crl, NID_crlBag);
}

// The type is the caller's own identifier for the secret, while vtype is the ASN.1 type of the
// value; an octet string is the one accepted. The bytes are copied, so the caller keeps value.
PKCS12_SAFEBAG* PKCS12_SAFEBAG_create_secret(int type, int vtype, const unsigned char* value,
                                             int len) {
  PKCS12_BAGS* bag = PKCS12_BAGS_new();
  if (bag == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  auto free_bag = tsrl::scope_exit([&] { PKCS12_BAGS_free(bag); });
  ASN1_OBJECT_free(bag->type);
  bag->type = OBJ_nid2obj(type);
  // The early return is enough here, because free_bag releases the inner bag.
  if (vtype != V_ASN1_OCTET_STRING)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_INVALID_TYPE);
  ASN1_OCTET_STRING* oct = ASN1_OCTET_STRING_new();
  if (oct == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  if (!ASN1_OCTET_STRING_set(oct, value, len)) {
    // The string is not attached to anything yet, so each failure before ASN1_TYPE_set must free
    // it by hand.
    ASN1_OCTET_STRING_free(oct);
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_ENCODE_ERROR);
  }
  ASN1_TYPE* any = ASN1_TYPE_new();
  if (any == nullptr) {
    ASN1_OCTET_STRING_free(oct);
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  }
  // The wrapper takes the string over, and the inner bag then takes the wrapper, so free_bag
  // covers the whole chain if the next allocation fails.
  ASN1_TYPE_set(any, V_ASN1_OCTET_STRING, oct);
  bag->value.other = any;
  PKCS12_SAFEBAG* safebag = PKCS12_SAFEBAG_new();
  if (safebag == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  free_bag.release();
  safebag->value.bag = bag;
  ASN1_OBJECT_free(safebag->type);
  safebag->type = OBJ_nid2obj(NID_secretBag);
  return safebag;
}

// The bag takes p8 without copying it. If null is returned, p8 was not taken and the caller must
// still free it.
PKCS12_SAFEBAG* PKCS12_SAFEBAG_create0_p8inf(PKCS8_PRIV_KEY_INFO* p8) {
  PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_new();
  if (bag == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  ASN1_OBJECT_free(bag->type);
  bag->type = OBJ_nid2obj(NID_keyBag);
  bag->value.keybag = p8;
  return bag;
}

// Ownership works as in PKCS12_SAFEBAG_create0_p8inf: p8 moves into the bag only on success.
PKCS12_SAFEBAG* PKCS12_SAFEBAG_create0_pkcs8(X509_SIG* p8) {
  PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_new();
  if (bag == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  ASN1_OBJECT_free(bag->type);
  bag->type = OBJ_nid2obj(NID_pkcs8ShroudedKeyBag);
  bag->value.shkeybag = p8;
  return bag;
}

PKCS12_SAFEBAG* PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(int pbe_nid, const char* pass, int passlen,
                                                       unsigned char* salt, int saltlen, int iter,
                                                       PKCS8_PRIV_KEY_INFO* p8inf,
                                                       TSRL_LIB_CTX* libctx, const char* propq) {
  // A cipher NID may be given in place of a scheme. With aes-256-cbc the cipher is found and -1 is
  // passed on, giving PBES2 with the default PRF; for a PKCS#12 scheme no cipher is found and the
  // NID itself goes through.
  EVP_CIPHER* cipher = tsrl::p12::cipher_of_nid(pbe_nid, libctx, propq);
  auto free_cipher = tsrl::scope_exit([&] { EVP_CIPHER_free(cipher); });
  X509_SIG* p8 = PKCS8_encrypt_ex(cipher != nullptr ? -1 : pbe_nid, cipher, pass, passlen, salt,
                                  saltlen, iter, p8inf, libctx, propq);
  if (p8 == nullptr) return nullptr;
  PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create0_pkcs8(p8);
  // The bag did not take the encrypted key when its creation failed, so the key is freed here.
  if (bag == nullptr) X509_SIG_free(p8);
  return bag;
}

PKCS12_SAFEBAG* PKCS12_SAFEBAG_create_pkcs8_encrypt(int pbe_nid, const char* pass, int passlen,
                                                    unsigned char* salt, int saltlen, int iter,
                                                    PKCS8_PRIV_KEY_INFO* p8inf) {
  return PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(pbe_nid, pass, passlen, salt, saltlen, iter, p8inf,
                                                nullptr, nullptr);
}

int PKCS12_SAFEBAG_get_nid(const PKCS12_SAFEBAG* bag) { return OBJ_obj2nid(bag->type); }

const ASN1_OBJECT* PKCS12_SAFEBAG_get0_type(const PKCS12_SAFEBAG* bag) { return bag->type; }

// Gives the inner type, such as x509Certificate for a certBag, whereas PKCS12_SAFEBAG_get_nid
// gives the outer kind. The result is -1 for a bag without an inner type.
int PKCS12_SAFEBAG_get_bag_nid(const PKCS12_SAFEBAG* bag) {
  if (!is_bag_kind(PKCS12_SAFEBAG_get_nid(bag))) return -1;
  return OBJ_obj2nid(bag->value.bag->type);
}

// Only certificate, CRL and secret bags have an inner type and value: the value of any other
// kind is a different structure.
const ASN1_OBJECT* PKCS12_SAFEBAG_get0_bag_type(const PKCS12_SAFEBAG* bag) {
  if (!is_bag_kind(PKCS12_SAFEBAG_get_nid(bag))) return nullptr;
  return bag->value.bag->type;
}

// The result points into the bag, so it must not be freed and does not outlive the bag.
const ASN1_TYPE* PKCS12_SAFEBAG_get0_bag_obj(const PKCS12_SAFEBAG* bag) {
  if (!is_bag_kind(PKCS12_SAFEBAG_get_nid(bag))) return nullptr;
  return bag->value.bag->value.other;
}

// Answers for unencrypted keys alone; a shrouded key gives null here and is reached through
// PKCS12_SAFEBAG_get0_pkcs8.
const PKCS8_PRIV_KEY_INFO* PKCS12_SAFEBAG_get0_p8inf(const PKCS12_SAFEBAG* bag) {
  return PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag ? bag->value.keybag : nullptr;
}

const X509_SIG* PKCS12_SAFEBAG_get0_pkcs8(const PKCS12_SAFEBAG* bag) {
  return PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag ? bag->value.shkeybag : nullptr;
}

// Nested safe contents stay owned by the bag; the result is null for another kind of bag.
const TESSREL_STACK* PKCS12_SAFEBAG_get0_safes(const PKCS12_SAFEBAG* bag) {
  return PKCS12_SAFEBAG_get_nid(bag) == NID_safeContentsBag ? bag->value.safes : nullptr;
}

X509* PKCS12_SAFEBAG_get1_cert_ex(const PKCS12_SAFEBAG* bag, TSRL_LIB_CTX* libctx,
                                  const char* propq) {
  // The outer kind is tested first, since value.bag may be read only for a bag that has an inner
  // structure. The inner type matters too, because a certBag can hold something other than an
  // X.509 certificate.
  if (PKCS12_SAFEBAG_get_nid(bag) != NID_certBag ||
      OBJ_obj2nid(bag->value.bag->type) != NID_x509Certificate)
    return nullptr;
  auto* x = static_cast<X509*>(
      ASN1_item_unpack_ex(bag->value.bag->value.x509cert, X509_it(), libctx, propq));
  // The certificate is a newly decoded object that the caller must free. It is tied to the library
  // context for later use; if that fails, it is freed here and not returned half set up.
  if (x != nullptr && !tsrl_x509_set0_libctx(x, libctx, propq)) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

X509* PKCS12_SAFEBAG_get1_cert(const PKCS12_SAFEBAG* bag) {
  return PKCS12_SAFEBAG_get1_cert_ex(bag, nullptr, nullptr);
}

X509_CRL* PKCS12_SAFEBAG_get1_crl_ex(const PKCS12_SAFEBAG* bag, TSRL_LIB_CTX* libctx,
                                     const char* propq) {
  // The same two-stage test as for certificates: outer kind first, then the inner type, before the
  // octets are decoded as a CRL.
  if (PKCS12_SAFEBAG_get_nid(bag) != NID_crlBag || OBJ_obj2nid(bag->value.bag->type) != NID_x509Crl)
    return nullptr;
  auto* crl = static_cast<X509_CRL*>(
      ASN1_item_unpack_ex(bag->value.bag->value.x509crl, X509_CRL_it(), libctx, propq));
  // The caller owns the decoded CRL, so one that cannot be given its context is freed before null
  // is returned.
  if (crl != nullptr && !tsrl_x509_crl_set0_libctx(crl, libctx, propq)) {
    X509_CRL_free(crl);
    return nullptr;
  }
  return crl;
}

X509_CRL* PKCS12_SAFEBAG_get1_crl(const PKCS12_SAFEBAG* bag) {
  return PKCS12_SAFEBAG_get1_crl_ex(bag, nullptr, nullptr);
}

PKCS8_PRIV_KEY_INFO* PKCS12_decrypt_skey_ex(const PKCS12_SAFEBAG* bag, const char* pass,
                                            int passlen, TSRL_LIB_CTX* libctx, const char* propq) {
  // An unencrypted keyBag also yields null here and is reported as an invalid type. The bag keeps
  // its encrypted key, while the decrypted one belongs to the caller, as newpass_bag shows by
  // freeing it.
  const X509_SIG* p8 = PKCS12_SAFEBAG_get0_pkcs8(bag);
  if (p8 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_INVALID_TYPE);
  return PKCS8_decrypt_ex(p8, pass, passlen, libctx, propq);
}

PKCS8_PRIV_KEY_INFO* PKCS12_decrypt_skey(const PKCS12_SAFEBAG* bag, const char* pass, int passlen) {
  return PKCS12_decrypt_skey_ex(bag, pass, passlen, nullptr, nullptr);
}

}  // extern "C"
