// Keys of the HPKE suites: public keys from their encodings, the encoded form of a key, key
// generation from input keying material, and grease values that look like a sender's output.
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/hpke_util.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/rand.h"

namespace {

// Longest keying material that TSRL_HPKE_keygen takes: 66 bytes pass, 67 are refused. P-521 has
// the longest private key of the suites, also 66 bytes, so the recommended length of each suite
// fits.
constexpr size_t kMaxIkm = 66;

}  // namespace

// Imports an encoded public key as a new key that the caller must free. kem is read without a
// check and so must be non-null.
EVP_PKEY* tsrl_hpke_pubkey_from_bytes(TSRL_LIB_CTX* libctx, const char* propq,
                                      const TSRL_HPKE_KEM_INFO* kem, const unsigned char* buf,
                                      size_t buflen) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(libctx, kem->keytype, propq);
  EVP_PKEY* pkey = nullptr;
  TSRL_PARAM params[3];
  TSRL_PARAM* p = params;
  // The X25519 and X448 rows have no group, since their key type already names the curve; the EC
  // rows need it to tell P-256, P-384 and P-521 apart.
  if (kem->groupname != nullptr)
    *p++ = TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(kem->groupname), 0);
  *p++ = TSRL_PARAM_construct_octet_string("pub", const_cast<unsigned char*>(buf), buflen);
  *p = TSRL_PARAM_construct_end();
  // A null pctx is caught here, before its first use, and joins the other failures in a single
  // path.
  if (pctx == nullptr || EVP_PKEY_fromdata_init(pctx) != 1 ||
      EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1)
    pkey = nullptr;
  // The key type a generated key of this name carries, so that the KEM's sender and recipient
  // keys compare equal in type.
  if (pkey != nullptr) pkey->type = pctx->legacy_keytype;
  // Freed only now because the key type above is read from this context.
  EVP_PKEY_CTX_free(pctx);
  return pkey != nullptr ? pkey : TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
}

// buflen is the capacity of buf on entry and the length of the encoding on success; on failure it
// is left as it was.
int tsrl_hpke_encoded_pubkey(const EVP_PKEY* pkey, unsigned char* buf, size_t* buflen) {
  if (pkey == nullptr || pkey->keymgmt == nullptr) return 0;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("encoded-pub-key", buf, *buflen),
                         TSRL_PARAM_construct_end()};
  // A key manager may succeed while ignoring a parameter it does not know, so the modified mark is
  // what shows that an encoding was really written.
  if (evp_keymgmt_get_params(pkey->keymgmt, pkey->keydata, params) != 1 ||
      !TSRL_PARAM_modified(params))
    return 0;
  *buflen = params[0].return_size;
  return 1;
}

extern "C" {

// Generates a key pair, writes the encoded public key to pub and gives the caller ownership of the
// pair through priv. publen is capacity on entry and length on return. *priv is assigned last, so
// a failure leaves it untouched.
int TSRL_HPKE_keygen(TSRL_HPKE_SUITE suite, unsigned char* pub, size_t* publen, EVP_PKEY** priv,
                     const unsigned char* ikm, size_t ikmlen, TSRL_LIB_CTX* libctx,
                     const char* propq) {
  if (pub == nullptr || publen == nullptr || *publen == 0 || priv == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
  // This also guarantees that the KEM lookup below finds a row, which is why kem is used without a
  // null check.
  if (TSRL_HPKE_suite_check(suite) != 1)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
  // ikm and ikmlen must be given together or not at all: a pointer with length 0 is refused just
  // like a length without a pointer.
  if ((ikmlen > 0 && ikm == nullptr) || (ikmlen == 0 && ikm != nullptr) || ikmlen > kMaxIkm)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
  const TSRL_HPKE_KEM_INFO* kem = tsrl_HPKE_KEM_INFO_find_id(suite.kem_id);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(libctx, kem->keytype, propq);
  EVP_PKEY* skR = nullptr;
  // Room for the group, the keying material and the end marker.
  TSRL_PARAM params[3];
  TSRL_PARAM* p = params;
  if (kem->groupname != nullptr)
    *p++ = TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(kem->groupname), 0);
  // Given keying material makes the key pair a function of that input, so the same ikm yields the
  // same pair. Without it the key is freshly random.
  if (ikm != nullptr)
    *p++ = TSRL_PARAM_construct_octet_string("dhkem-ikm", const_cast<unsigned char*>(ikm), ikmlen);
  *p = TSRL_PARAM_construct_end();
  // The parameters can only be set after keygen_init, which puts the context into key generation
  // mode.
  const bool made = pctx != nullptr && EVP_PKEY_keygen_init(pctx) == 1 &&
                    EVP_PKEY_CTX_set_params(pctx, params) == 1 &&
                    EVP_PKEY_generate(pctx, &skR) == 1;
  EVP_PKEY_CTX_free(pctx);
  if (!made) {
    EVP_PKEY_free(skR);
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  }
  // The pair is of no use to the caller without its encoding, so a failure here, such as pub being
  // too small, discards the new key as well.
  if (!tsrl_hpke_encoded_pubkey(skR, pub, publen)) {
    EVP_PKEY_free(skR);
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  }
  *priv = skR;
  return 1;
}

int TSRL_HPKE_keygen_by_ptr(const TSRL_HPKE_SUITE* suite, unsigned char* pub, size_t* publen,
                            EVP_PKEY** priv, const unsigned char* ikm, size_t ikmlen,
                            TSRL_LIB_CTX* libctx, const char* propq) {
  // A null suite becomes all zero ids, which TSRL_HPKE_suite_check refuses because KEM id 0 is
  // never found; the caller sees an invalid argument error.
  const TSRL_HPKE_SUITE copy = suite != nullptr ? *suite : TSRL_HPKE_SUITE{0, 0, 0};
  return TSRL_HPKE_keygen(copy, pub, publen, priv, ikm, ikmlen, libctx, propq);
}

// Fills enc and ct with values shaped like a real sender's output. The suite is the caller's, or a
// random one when suite_in is null, and is reported through suite.
int TSRL_HPKE_get_grease_value(const TSRL_HPKE_SUITE* suite_in, TSRL_HPKE_SUITE* suite,
                               unsigned char* enc, size_t* enclen, unsigned char* ct, size_t ctlen,
                               TSRL_LIB_CTX* libctx, const char* propq) {
  if (enc == nullptr || enclen == nullptr || ct == nullptr || ctlen == 0 || suite == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
  TSRL_HPKE_SUITE chosen{};
  if (suite_in != nullptr) {
    chosen = *suite_in;
  } else {
    // The three parts are drawn independently. The AEAD draw leaves out export-only, which has no
    // ciphertext to imitate.
    const TSRL_HPKE_KEM_INFO* kem = tsrl_HPKE_KEM_INFO_find_random(libctx);
    const TSRL_HPKE_KDF_INFO* kdf = tsrl_HPKE_KDF_INFO_find_random(libctx);
    const TSRL_HPKE_AEAD_INFO* aead = tsrl_HPKE_AEAD_INFO_find_random(libctx);
    if (kem == nullptr || kdf == nullptr || aead == nullptr)
      return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
    chosen = {kem->kem_id, kdf->kdf_id, aead->aead_id};
  }
  // Mainly guards a suite given by the caller. Only a suite with known ids is written out, and it
  // stays written if a later step fails.
  if (TSRL_HPKE_suite_check(chosen) != 1) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  *suite = chosen;
  const TSRL_HPKE_KEM_INFO* kem = tsrl_HPKE_KEM_INFO_find_id(chosen.kem_id);
  const TSRL_HPKE_AEAD_INFO* aead = tsrl_HPKE_AEAD_INFO_find_id(chosen.aead_id);
  // A real ciphertext is longer than its tag: with a 16-byte tag, a ctlen of 16 is refused and 17
  // passes. enc must have room for the KEM's whole public key.
  if (aead->taglen >= ctlen || *enclen < kem->Npk)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  // A real public key, so the value has the right form and lies on the curve.
  EVP_PKEY* skR = nullptr;
  if (TSRL_HPKE_keygen(chosen, enc, enclen, &skR, nullptr, 0, libctx, propq) != 1)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  // Only the encoded public half in enc is wanted, so the pair is dropped.
  EVP_PKEY_free(skR);
  if (RAND_bytes_ex(libctx, ct, ctlen, 0) <= 0)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  return 1;
}

}  // extern "C"
