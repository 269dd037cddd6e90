// PBES2 of PKCS#5 (RFC 8018 section 6.2): the cipher and its parameters from the encryption
// scheme, the key from the key-derivation function (PBKDF2 here, scrypt in its own file), and the
// PBKDF2 helpers over the provider KDF.
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/pbe.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "internal/x509.h"
#include "pbe_kdf_call.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

// Sets up a cipher context from a password under PBES2. PKCS5_v2_PBE_keyivgen_ex decodes the outer
// parameter, puts the cipher and its parameters into the context, and calls the key generator
// registered for the key-derivation function. PKCS5_v2_PBKDF2_keyivgen_ex is such a generator: it
// relies on the cipher already in the context for the key length, derives the key and adds it. The
// derivation itself goes through tsrl_pkcs5_pbkdf2_hmac_ex, which also serves the public PBKDF2
// calls.
int tsrl_pkcs5_pbkdf2_hmac_ex(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                              int iter, const EVP_MD* digest, int keylen, unsigned char* out,
                              TSRL_LIB_CTX* libctx, const char* propq) {
  static constexpr char kEmpty[] = "";
  // A null password becomes the empty string and its passlen is ignored; with a real password, -1
  // means to measure it.
  if (pass == nullptr) {
    pass = kEmpty;
    passlen = 0;
  } else if (passlen == -1) {
    passlen = static_cast<int>(std::strlen(pass));
  }
  // Gives an absent salt a real address, so that the parameter below never pairs a null pointer
  // with length 0.
  if (salt == nullptr && saltlen == 0) salt = reinterpret_cast<const unsigned char*>(kEmpty);
  // Must come after the -1 case is resolved. Any length still negative would turn into a huge
  // size_t in the casts below.
  if (passlen < 0 || saltlen < 0 || keylen < 0 || digest == nullptr) return 0;
  int pkcs5 = 1;
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("pass", const_cast<char*>(pass),
                                        static_cast<size_t>(passlen)),
      TSRL_PARAM_construct_int("pkcs5", &pkcs5),
      TSRL_PARAM_construct_octet_string("salt", const_cast<unsigned char*>(salt),
                                        static_cast<size_t>(saltlen)),
      TSRL_PARAM_construct_int("iter", &iter),
      TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(digest)), 0),
      TSRL_PARAM_construct_end(),
  };
  return tsrl::pbe::kdf_derive(libctx, "PBKDF2", propq, out, static_cast<size_t>(keylen), params);
}

namespace {

// Fetches a digest or cipher by name under an error mark, falling back on the static record; the
// fetch's errors go when the fallback covers it.
template <typename T, typename Fetch, typename Legacy>
const T* fetch_or_legacy(const char* name, T** fetched, Fetch fetch, Legacy legacy) {
  ERR_set_mark();
  // Only a fetched object is stored in *fetched, and the caller has to free it. A static record
  // comes back through the return value alone, so the caller's cleanup does not touch it.
  const T* found = *fetched = fetch(name);
  if (found == nullptr) found = legacy(name);
  // Clearing the mark keeps the fetch errors for the caller to report; popping to it discards
  // them.
  if (found == nullptr)
    ERR_clear_last_mark();
  else
    ERR_pop_to_mark();
  return found;
}

}  // namespace

extern "C" {

int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                      int iter, const EVP_MD* digest, int keylen, unsigned char* out) {
  return tsrl_pkcs5_pbkdf2_hmac_ex(pass, passlen, salt, saltlen, iter, digest, keylen, out, nullptr,
                                   nullptr);
}

int PKCS5_PBKDF2_HMAC_SHA1(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                           int iter, int keylen, unsigned char* out) {
  // The reference is held until the derivation returns, because the digest name passed to the KDF
  // is read from this object.
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (sha1 == nullptr) return 0;
  const int ok = tsrl_pkcs5_pbkdf2_hmac_ex(pass, passlen, salt, saltlen, iter, sha1, keylen, out,
                                           nullptr, nullptr);
  EVP_MD_free(sha1);
  return ok;
}

// The cipher and digest arguments are ignored, since the PBES2 parameter itself names the
// algorithms.
int PKCS5_v2_PBE_keyivgen_ex(EVP_CIPHER_CTX* ctx, const char* pass, int passlen, ASN1_TYPE* param,
                             const EVP_CIPHER*, const EVP_MD*, int en_de, TSRL_LIB_CTX* libctx,
                             const char* propq) {
  auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(PBE2PARAM_it(), param));
  if (pbe2 == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  // Starts as null because the guard below also runs on the returns that come before the fetch.
  EVP_CIPHER* fetched = nullptr;
  auto release = tsrl::scope_exit([&] {
    EVP_CIPHER_free(fetched);
    PBE2PARAM_free(pbe2);
  });
  EVP_PBE_KEYGEN_EX* kdf = nullptr;
  // A key-derivation entry that an application added has only the plain generator, which cannot
  // take the library context: such a function is refused like an unknown one.
  if (!EVP_PBE_find_ex(EVP_PBE_TYPE_KDF, OBJ_obj2nid(pbe2->keyfunc->algorithm), nullptr, nullptr,
                       nullptr, &kdf) ||
      kdf == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION);
  char name[80];
  if (OBJ_obj2txt(name, sizeof(name), pbe2->encryption->algorithm, 0) <= 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_CIPHER);
  const EVP_CIPHER* cipher = fetch_or_legacy<EVP_CIPHER>(
      name, &fetched, [&](const char* n) { return EVP_CIPHER_fetch(libctx, n, propq); },
      EVP_get_cipherbyname);
  if (cipher == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_CIPHER);
  // Sets the cipher and direction without a key. This has to come before the parameter call, which
  // works on the context's cipher, and before the generator, which takes the key length from the
  // context.
  if (!EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, en_de)) return 0;
  if (EVP_CIPHER_asn1_to_param(ctx, pbe2->encryption->parameter) <= 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_CIPHER_PARAMETER_ERROR);
  // Passes null for cipher and digest: the generator finds the cipher in ctx and the digest in its
  // own parameter.
  return kdf(ctx, pass, passlen, pbe2->keyfunc->parameter, nullptr, nullptr, en_de, libctx, propq);
}

int PKCS5_v2_PBE_keyivgen(EVP_CIPHER_CTX* ctx, const char* pass, int passlen, ASN1_TYPE* param,
                          const EVP_CIPHER* c, const EVP_MD* md, int en_de) {
  return PKCS5_v2_PBE_keyivgen_ex(ctx, pass, passlen, param, c, md, en_de, nullptr, nullptr);
}

int PKCS5_v2_PBKDF2_keyivgen_ex(EVP_CIPHER_CTX* ctx, const char* pass, int passlen,
                                ASN1_TYPE* param, const EVP_CIPHER*, const EVP_MD*, int en_de,
                                TSRL_LIB_CTX* libctx, const char* propq) {
  // The key length below comes from the context, so a cipher must have been set before this
  // generator is called.
  if (EVP_CIPHER_CTX_get0_cipher(ctx) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
  tsrl::Wiped<unsigned char, 64> key;
  const int keylen = EVP_CIPHER_CTX_get_key_length(ctx);
  // No cipher has a longer key; a context that claims one is refused rather than overrun.
  if (keylen < 0 || keylen > static_cast<int>(key.bytes()))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
  auto* kdf = static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), param));
  if (kdf == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  EVP_MD* fetched = nullptr;
  auto release = tsrl::scope_exit([&] {
    EVP_MD_free(fetched);
    PBKDF2PARAM_free(kdf);
  });
  // The key length in the parameter is optional, but when present it must agree with the cipher: a
  // stated 16 is refused for a context that needs 32.
  if (kdf->keylength != nullptr && ASN1_INTEGER_get(kdf->keylength) != keylen)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_KEYLENGTH);
  // An absent PRF field stands for HMAC with SHA-1, the default of the PBKDF2 parameters.
  const int prf_nid = kdf->prf != nullptr ? OBJ_obj2nid(kdf->prf->algorithm) : NID_hmacWithSHA1;
  int md_nid = NID_undef;
  // Turns the PRF identifier into the NID of the digest under it, since the KDF is given a digest
  // name and not an HMAC name.
  if (!EVP_PBE_find(EVP_PBE_TYPE_PRF, prf_nid, nullptr, &md_nid, nullptr))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_PRF);
  const EVP_MD* md = fetch_or_legacy<EVP_MD>(
      OBJ_nid2sn(md_nid), &fetched, [&](const char* n) { return EVP_MD_fetch(libctx, n, propq); },
      EVP_get_digestbyname);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_PRF);
  // The salt field can hold other ASN.1 types, so the type is checked before value is read as an
  // octet string below.
  if (kdf->salt->type != V_ASN1_OCTET_STRING)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_SALT_TYPE);
  int iter = 0;
  if (!tsrl::pbe::iteration_count(kdf->iter, &iter))
    return TSRL_FAIL_DATA(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE, "iteration count");
  // Borrowed from kdf, which the guard keeps until this function returns, after the derivation has
  // used the salt.
  const ASN1_OCTET_STRING* salt = kdf->salt->value.octet_string;
  if (!tsrl_pkcs5_pbkdf2_hmac_ex(pass, passlen, salt->data, salt->length, iter, md, keylen, key,
                                 libctx, propq))
    return 0;
  // Supplies only the key; the null cipher and IV leave in place what the caller set from the
  // encryption scheme.
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nullptr, en_de) ? 1 : 0;
}

// Runs with a null library context and property query, so the digest fetch and the KDF use the
// defaults.
int PKCS5_v2_PBKDF2_keyivgen(EVP_CIPHER_CTX* ctx, const char* pass, int passlen, ASN1_TYPE* param,
                             const EVP_CIPHER* c, const EVP_MD* md, int en_de) {
  return PKCS5_v2_PBKDF2_keyivgen_ex(ctx, pass, passlen, param, c, md, en_de, nullptr, nullptr);
}

}  // extern "C"
