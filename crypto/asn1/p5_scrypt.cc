// scrypt as the key-derivation function of PBES2 (RFC 7914 section 7): its parameters, the
// PBES2 builder with them, and the key generator that derives the cipher key from them.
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

// Builds PBES2 AlgorithmIdentifiers that use scrypt, and turns such parameters and a password back
// into a cipher key. On the building side the scrypt numbers are checked first, then the shared
// steps fill in the encryption scheme and pack the result around the output of scrypt_set. On the
// reading side the key generator decodes the same sequence, checks it, derives the key and loads
// it into a context whose cipher is already set. Both sides hold key lengths to kMaxKey.
constexpr ASN1_TEMPLATE kScryptFields[] = {
    {0, 0, offsetof(SCRYPT_PARAMS, salt), "salt", ASN1_OCTET_STRING_it},
    {0, 0, offsetof(SCRYPT_PARAMS, costParameter), "costParameter", ASN1_INTEGER_it},
    {0, 0, offsetof(SCRYPT_PARAMS, blockSize), "blockSize", ASN1_INTEGER_it},
    {0, 0, offsetof(SCRYPT_PARAMS, parallelizationParameter), "parallelizationParameter",
     ASN1_INTEGER_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(SCRYPT_PARAMS, keyLength), "keyLength", ASN1_INTEGER_it},
};

// The key buffer of the derivation: no cipher of the library has a longer key.
constexpr int kMaxKey = 64;

}  // namespace

extern "C" const ASN1_ITEM* SCRYPT_PARAMS_it(void) {
  // The 5 counts the entries of kScryptFields, the optional keyLength included.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,   V_ASN1_SEQUENCE, kScryptFields, 5, nullptr,
      sizeof(SCRYPT_PARAMS), "SCRYPT_PARAMS"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(SCRYPT_PARAMS)

namespace {

// Expects N, r and p to have been checked by the caller. Returns a new AlgorithmIdentifier holding
// an encoding of sp, so sp itself is released on every path.
X509_ALGOR* scrypt_set(const unsigned char* salt, int saltlen, int keylen, uint64_t N, uint64_t r,
                       uint64_t p) {
  SCRYPT_PARAMS* sp = SCRYPT_PARAMS_new();
  if (sp == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  auto free_sp = tsrl::scope_exit([&] { SCRYPT_PARAMS_free(sp); });
  if (saltlen == 0) saltlen = 16;
  // A null salt makes this call only reserve saltlen bytes, which the next step fills with random
  // ones.
  if (saltlen < 0 || !ASN1_STRING_set(sp->salt, salt, saltlen))
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  if (salt == nullptr && RAND_bytes(sp->salt->data, saltlen) <= 0) return nullptr;
  if (!ASN1_INTEGER_set_uint64(sp->costParameter, N) ||
      !ASN1_INTEGER_set_uint64(sp->blockSize, r) ||
      !ASN1_INTEGER_set_uint64(sp->parallelizationParameter, p))
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  // A keylen of 0 leaves the optional field null and out of the encoding.
  if (keylen > 0 &&
      ((sp->keyLength = ASN1_INTEGER_new()) == nullptr || !ASN1_INTEGER_set(sp->keyLength, keylen)))
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  X509_ALGOR* ret = X509_ALGOR_new();
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  ret->algorithm = OBJ_nid2obj(NID_id_scrypt);
  if (ASN1_TYPE_pack_sequence(SCRYPT_PARAMS_it(), sp, &ret->parameter) == nullptr) {
    X509_ALGOR_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  }
  return ret;
}

}  // namespace

extern "C" {

X509_ALGOR* PKCS5_pbe2_set_scrypt(const EVP_CIPHER* cipher, const unsigned char* salt, int saltlen,
                                  unsigned char* aiv, uint64_t N, uint64_t r, uint64_t p) {
  if (cipher == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  // Without a key buffer scrypt only checks N, r and p and derives nothing, so bad numbers are
  // refused before anything is allocated. An N of 1000 fails, for one, as it is not a power of
  // two.
  if (EVP_PBE_scrypt(nullptr, 0, nullptr, 0, N, r, p, 0, nullptr, 0) == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_INVALID_SCRYPT_PARAMETERS);
  if (tsrl::pbe::cipher_oid_nid(cipher) == NID_undef)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_CIPHER_HAS_NO_OBJECT_IDENTIFIER);
  // The derivation's key buffer holds 64 bytes: a longer key could never be derived.
  if (EVP_CIPHER_get_key_length(cipher) > kMaxKey)
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
  PBE2PARAM* pbe2 = PBE2PARAM_new();
  if (pbe2 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  auto free_pbe2 = tsrl::scope_exit([&] { PBE2PARAM_free(pbe2); });
  if (!tsrl::pbe::encryption_scheme(pbe2, cipher, aiv, nullptr, nullptr)) return nullptr;
  // Only RC2 records its key length, because its keys vary in length; 0 makes scrypt_set omit the
  // field.
  const int keylen =
      EVP_CIPHER_get_type(cipher) == NID_rc2_cbc ? EVP_CIPHER_get_key_length(cipher) : 0;
  // The empty keyfunc made with the sequence is freed before the pointer is replaced; a failed
  // scrypt_set leaves null there, which the cleanup can meet without freeing twice.
  X509_ALGOR_free(pbe2->keyfunc);
  pbe2->keyfunc = scrypt_set(salt, saltlen, keylen, N, r, p);
  if (pbe2->keyfunc == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  return tsrl::pbe::pack_pbes2(pbe2);
}

// Works on the cipher already in ctx; the cipher and digest arguments are ignored. Returns 1 once
// the key is loaded, 0 on failure.
int PKCS5_v2_scrypt_keyivgen_ex(EVP_CIPHER_CTX* ctx, const char* pass, int passlen,
                                ASN1_TYPE* param, const EVP_CIPHER*, const EVP_MD*, int en_de,
                                TSRL_LIB_CTX* libctx, const char* propq) {
  if (EVP_CIPHER_CTX_get0_cipher(ctx) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
  auto* sp = static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(SCRYPT_PARAMS_it(), param));
  if (sp == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  tsrl::Wiped<unsigned char, kMaxKey> key;
  auto free_sp = tsrl::scope_exit([&] { SCRYPT_PARAMS_free(sp); });
  // The length comes from the context, not from the parameters. Both bounds matter: a negative
  // value would become huge in the casts below, and one above 64 would overrun the key buffer.
  const int keylen = EVP_CIPHER_CTX_get_key_length(ctx);
  if (keylen < 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
  if (keylen > kMaxKey) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
  uint64_t v = 0;
  // A recorded length must equal the context's: 16 in the parameters with a 32-byte cipher key is
  // refused. An absent length is accepted.
  if (sp->keyLength != nullptr &&
      (!ASN1_INTEGER_get_uint64(&v, sp->keyLength) || v != static_cast<uint64_t>(keylen)))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_KEYLENGTH);
  uint64_t N = 0;
  uint64_t r = 0;
  uint64_t p = 0;
  // The numbers come from the message, so they pass the same check without a key buffer before any
  // derivation starts.
  if (!ASN1_INTEGER_get_uint64(&N, sp->costParameter) ||
      !ASN1_INTEGER_get_uint64(&r, sp->blockSize) ||
      !ASN1_INTEGER_get_uint64(&p, sp->parallelizationParameter) ||
      EVP_PBE_scrypt_ex(nullptr, 0, nullptr, 0, N, r, p, 0, nullptr, 0, libctx, propq) == 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_ILLEGAL_SCRYPT_PARAMETERS);
  // A null password counts as empty whatever passlen says, and -1 means a zero-terminated string.
  // This must precede the cast to size_t below.
  if (pass == nullptr)
    passlen = 0;
  else if (passlen == -1)
    passlen = static_cast<int>(std::strlen(pass));
  if (EVP_PBE_scrypt_ex(pass, static_cast<size_t>(passlen), sp->salt->data,
                        static_cast<size_t>(sp->salt->length), N, r, p, 0, key,
                        static_cast<size_t>(keylen), libctx, propq) == 0)
    return 0;
  // The null cipher and IV keep what the context already has; only the key and the direction are
  // set.
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nullptr, en_de) ? 1 : 0;
}

int PKCS5_v2_scrypt_keyivgen(EVP_CIPHER_CTX* ctx, const char* pass, int passlen, ASN1_TYPE* param,
                             const EVP_CIPHER* c, const EVP_MD* md, int en_de) {
  return PKCS5_v2_scrypt_keyivgen_ex(ctx, pass, passlen, param, c, md, en_de, nullptr, nullptr);
}

}  // extern "C"
