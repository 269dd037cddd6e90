// The PBES2, PBKDF2 and PBMAC1 parameters (RFC 8018 appendix A.2, A.4 and A.5) and the builders
// of PBES2 AlgorithmIdentifiers with PBKDF2.
#include <cstddef>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "internal/x509.h"
#include "item_functions.h"
#include "pbe2_cipher.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"
#include "tessrel/rand.h"

namespace {

// Describes the three parameter sequences as ASN.1 items and builds PBES2 AlgorithmIdentifiers. A
// builder lets encryption_scheme fill the encryption half of a PBE2PARAM, puts a key-derivation
// AlgorithmIdentifier in the other half and has pack_pbes2 encode the whole. The encryption half
// must come first, because the cipher may choose the PRF that the PBKDF2 half then records. No
// password is handled and no key is derived here. A builder returns a new object that the caller
// frees, or null.
constexpr ASN1_TEMPLATE kPbe2Fields[] = {
    {0, 0, offsetof(PBE2PARAM, keyfunc), "keyfunc", X509_ALGOR_it},
    {0, 0, offsetof(PBE2PARAM, encryption), "encryption", X509_ALGOR_it},
};
// Entries stand in the order of the encoding. A null keylength or prf is left out, and an absent
// prf means HMAC with SHA-1, the default of the standard. The salt is an ANY because the standard
// allows a choice there; the builder below makes it an OCTET STRING.
constexpr ASN1_TEMPLATE kPbkdf2Fields[] = {
    {0, 0, offsetof(PBKDF2PARAM, salt), "salt", ASN1_ANY_it},
    {0, 0, offsetof(PBKDF2PARAM, iter), "iter", ASN1_INTEGER_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(PBKDF2PARAM, keylength), "keylength", ASN1_INTEGER_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(PBKDF2PARAM, prf), "prf", X509_ALGOR_it},
};
constexpr ASN1_TEMPLATE kPbmac1Fields[] = {
    {0, 0, offsetof(PBMAC1PARAM, keyDerivationFunc), "keyDerivationFunc", X509_ALGOR_it},
    {0, 0, offsetof(PBMAC1PARAM, messageAuthScheme), "messageAuthScheme", X509_ALGOR_it},
};

}  // namespace

extern "C" const ASN1_ITEM* PBE2PARAM_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kPbe2Fields, 2, nullptr,
                                      sizeof(PBE2PARAM),   "PBE2PARAM"};
  return &kItem;
}
extern "C" const ASN1_ITEM* PBKDF2PARAM_it(void) {
  // The 4 counts the entries of kPbkdf2Fields and has to change with them.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kPbkdf2Fields, 4, nullptr,
      sizeof(PBKDF2PARAM), "PBKDF2PARAM"};
  return &kItem;
}
extern "C" const ASN1_ITEM* PBMAC1PARAM_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kPbmac1Fields, 2, nullptr,
      sizeof(PBMAC1PARAM), "PBMAC1PARAM"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(PBE2PARAM)
TSRL_ASN1_ITEM_FUNCTIONS(PBKDF2PARAM)
TSRL_ASN1_ITEM_FUNCTIONS(PBMAC1PARAM)

namespace tsrl::pbe {

int cipher_oid_nid(const EVP_CIPHER* cipher) {
  const int nid = EVP_CIPHER_get_type(cipher);
  if (nid == NID_undef) return NID_undef;
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  // A cipher can have a NID whose object has no encoded identifier. Its length is then 0, and it
  // counts as having none, since an AlgorithmIdentifier could not name it.
  return obj != nullptr && OBJ_length(obj) > 0 ? nid : NID_undef;
}

// On failure pbe2 may be left half filled. It stays the caller's, whose cleanup releases whatever
// was attached.
int encryption_scheme(PBE2PARAM* pbe2, const EVP_CIPHER* cipher, unsigned char* aiv,
                      TSRL_LIB_CTX* libctx, int* prf_nid) {
  const int nid = cipher_oid_nid(cipher);
  if (nid == NID_undef) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_CIPHER_HAS_NO_OBJECT_IDENTIFIER);
  X509_ALGOR* scheme = pbe2->encryption;
  scheme->algorithm = OBJ_nid2obj(nid);
  if ((scheme->parameter = ASN1_TYPE_new()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  tsrl::Wiped<unsigned char, EVP_MAX_IV_LENGTH> iv;
  const int ivlen = EVP_CIPHER_get_iv_length(cipher);
  // The IV buffer holds 16 bytes; no cipher with an OID has a longer IV.
  if (ivlen < 0 || ivlen > static_cast<int>(iv.bytes()))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_IV_LENGTH);
  // A cipher without an IV, such as one in ECB mode, skips this step and needs no random bytes.
  if (ivlen > 0) {
    // A given aiv must hold at least ivlen bytes, 16 for AES in CBC mode; its length is not passed
    // and cannot be checked.
    if (aiv != nullptr)
      std::memcpy(iv, aiv, static_cast<size_t>(ivlen));
    else if (libctx != nullptr ? RAND_bytes_ex(libctx, iv, static_cast<size_t>(ivlen), 0) <= 0
                               : RAND_bytes(iv, ivlen) <= 0)
      return 0;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  auto free_ctx = tsrl::scope_exit([&] { EVP_CIPHER_CTX_free(ctx); });
  // The context is set up without a key: it only has to hold the cipher and IV, from which the
  // next call writes the parameters. The direction 0 (decrypt) has no effect on them.
  if (!EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, ivlen > 0 ? iv.data() : nullptr, 0))
    return 0;
  if (EVP_CIPHER_param_to_asn1(ctx, scheme->parameter) <= 0)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ERROR_SETTING_CIPHER_PARAMS);
  // Only -1 asks for a choice; a null pointer or another value skips it. The answer goes back
  // through the pointer, so the caller must read its PRF after this call.
  if (prf_nid != nullptr && *prf_nid == -1) {
    // A cipher without a preference is no error here, so whatever the query puts on the error
    // queue is dropped again.
    ERR_set_mark();
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_PBE_PRF_NID, 0, prf_nid) <= 0)
      *prf_nid = NID_hmacWithSHA256;
    ERR_pop_to_mark();
  }
  return 1;
}

// pbe2 is encoded into the result, not attached to it, so the caller still frees it.
X509_ALGOR* pack_pbes2(PBE2PARAM* pbe2) {
  X509_ALGOR* ret = X509_ALGOR_new();
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_X509_LIB);
  ret->algorithm = OBJ_nid2obj(NID_pbes2);
  if (ASN1_TYPE_pack_sequence(PBE2PARAM_it(), pbe2, &ret->parameter) == nullptr) {
    X509_ALGOR_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  }
  return ret;
}

}  // namespace tsrl::pbe

extern "C" {

// The salt is copied when given and drawn at random when null. The result holds an encoding of
// kdf, which is why kdf can be released on every path.
X509_ALGOR* PKCS5_pbkdf2_set_ex(int iter, unsigned char* salt, int saltlen, int prf_nid, int keylen,
                                TSRL_LIB_CTX* libctx) {
  PBKDF2PARAM* kdf = PBKDF2PARAM_new();
  if (kdf == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  auto free_kdf = tsrl::scope_exit([&] { PBKDF2PARAM_free(kdf); });
  ASN1_OCTET_STRING* osalt = ASN1_OCTET_STRING_new();
  if (osalt == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  // From here the salt string belongs to kdf, and the cleanup above releases it on each later
  // return.
  kdf->salt->value.octet_string = osalt;
  kdf->salt->type = V_ASN1_OCTET_STRING;
  if (saltlen < 0) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_PASSED_INVALID_ARGUMENT);
  if (saltlen == 0) saltlen = 16;
  auto* sbytes = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(saltlen)));
  if (sbytes == nullptr) return nullptr;
  // Handing the buffer over before it is filled means that a failing random generator needs no
  // separate release.
  ASN1_STRING_set0(osalt, sbytes, saltlen);
  if (salt != nullptr)
    std::memcpy(sbytes, salt, static_cast<size_t>(saltlen));
  else if (RAND_bytes_ex(libctx, sbytes, static_cast<size_t>(saltlen), 0) <= 0)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_RAND_LIB);
  if (iter <= 0) iter = PKCS5_DEFAULT_ITER;
  if (!ASN1_INTEGER_set(kdf->iter, iter)) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  // Zero or a negative keylen leaves the field null, and so out of the encoding.
  if (keylen > 0) {
    if ((kdf->keylength = ASN1_INTEGER_new()) == nullptr ||
        !ASN1_INTEGER_set(kdf->keylength, keylen))
      return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  }
  // SHA-1 is the default value, which DER requires to be left out, so the field stays null for it
  // as well as for a prf_nid of 0 or less.
  if (prf_nid > 0 && prf_nid != NID_hmacWithSHA1 &&
      (kdf->prf = tsrl_X509_ALGOR_from_nid(prf_nid, V_ASN1_NULL, nullptr)) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_X509_LIB);
  X509_ALGOR* ret = X509_ALGOR_new();
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_X509_LIB);
  ret->algorithm = OBJ_nid2obj(NID_id_pbkdf2);
  if (ASN1_TYPE_pack_sequence(PBKDF2PARAM_it(), kdf, &ret->parameter) == nullptr) {
    X509_ALGOR_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  }
  return ret;
}

X509_ALGOR* PKCS5_pbkdf2_set(int iter, unsigned char* salt, int saltlen, int prf_nid, int keylen) {
  return PKCS5_pbkdf2_set_ex(iter, salt, saltlen, prf_nid, keylen, nullptr);
}

X509_ALGOR* PKCS5_pbe2_set_iv_ex(const EVP_CIPHER* cipher, int iter, unsigned char* salt,
                                 int saltlen, unsigned char* aiv, int prf_nid,
                                 TSRL_LIB_CTX* libctx) {
  if (cipher == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  if (tsrl::pbe::cipher_oid_nid(cipher) == NID_undef)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_CIPHER_HAS_NO_OBJECT_IDENTIFIER);
  PBE2PARAM* pbe2 = PBE2PARAM_new();
  if (pbe2 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  auto free_pbe2 = tsrl::scope_exit([&] { PBE2PARAM_free(pbe2); });
  if (!tsrl::pbe::encryption_scheme(pbe2, cipher, aiv, libctx, &prf_nid)) return nullptr;
  // RC2 takes keys of varying length, so the reader must be told which one was used. For other
  // ciphers -1 makes the PBKDF2 builder leave the length out.
  const int keylen =
      EVP_CIPHER_get_type(cipher) == NID_rc2_cbc ? EVP_CIPHER_get_key_length(cipher) : -1;
  // The new PBE2PARAM came with an empty keyfunc, which is freed before its pointer is replaced.
  // If the builder fails, the field is null and the cleanup does not meet the old pointer again.
  X509_ALGOR_free(pbe2->keyfunc);
  pbe2->keyfunc = PKCS5_pbkdf2_set_ex(iter, salt, saltlen, prf_nid, keylen, libctx);
  if (pbe2->keyfunc == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  return tsrl::pbe::pack_pbes2(pbe2);
}

X509_ALGOR* PKCS5_pbe2_set_iv(const EVP_CIPHER* cipher, int iter, unsigned char* salt, int saltlen,
                              unsigned char* aiv, int prf_nid) {
  return PKCS5_pbe2_set_iv_ex(cipher, iter, salt, saltlen, aiv, prf_nid, nullptr);
}

X509_ALGOR* PKCS5_pbe2_set(const EVP_CIPHER* cipher, int iter, unsigned char* salt, int saltlen) {
  // The null aiv asks for a random IV, and -1 for the cipher's preferred PRF.
  return PKCS5_pbe2_set_iv_ex(cipher, iter, salt, saltlen, nullptr, -1, nullptr);
}

}  // extern "C"
