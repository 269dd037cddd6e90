// The MAC of a PKCS#12 file over its authenticated safe: the PKCS#12 MAC (RFC 7292 appendix B,
// with the PBKDF2 key of the GOST digests) and PBMAC1 (RFC 9579).
#include <climits>
#include <cstring>

#include "crypto/pkcs12/p12_local.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/evp_lookup.h"
#include "internal/info.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/hmac.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"
#include "tessrel/rand.h"

namespace {

// The MAC key and value buffers: the largest digest output.
constexpr int kMaxMac = EVP_MAX_MD_SIZE;

// For these digests gen_mac takes the MAC key from PBKDF2 instead of the PKCS#12 KDF.
bool is_gost(int nid) {
  return nid == NID_md_gost94 || nid == NID_md_gost12_256 || nid == NID_md_gost12_512;
}

// PBKDF2 over the password bytes as they are, with a digest fetched under the context.
int pbkdf2(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
           const EVP_MD* md, int keylen, unsigned char* key) {
  static const char kEmpty[] = "";
  // A null password becomes a zero-length one, so for PBKDF2 the null and the empty password give
  // the same key, unlike in the PKCS#12 KDF.
  if (pass == nullptr) {
    pass = kEmpty;
    passlen = 0;
  }
  return PKCS5_PBKDF2_HMAC(pass, passlen, salt, saltlen, iter, md, keylen, key);
}

// The PBMAC1 key: PBKDF2 with the parameters of the MAC identifier. The key length must be
// given and fit the key buffer: without it the key would be empty and the MAC forgeable.
int pbmac1_pbkdf2_hmac(TSRL_LIB_CTX* libctx, const char* propq, const char* pass, int passlen,
                       const X509_ALGOR* macalg, unsigned char* key) {
  PBKDF2PARAM* param = PBMAC1_get1_pbkdf2_param(macalg);
  if (param == nullptr) return TSRL_FAIL(-1, ERR_LIB_PKCS12, ERR_R_UNSUPPORTED);
  auto free_param = tsrl::scope_exit([&] { PBKDF2PARAM_free(param); });
  const long keylen = param->keylength != nullptr ? ASN1_INTEGER_get(param->keylength) : 0;
  if (keylen < 1 || keylen > kMaxMac)
    return TSRL_FAIL_DATA(-1, ERR_LIB_PKCS12, ERR_R_UNSUPPORTED, "PBMAC1 key length %ld", keylen);
  const long iter = ASN1_INTEGER_get(param->iter);
  // The count is passed on as an int, so the range is checked before the cast.
  if (iter < 1 || iter > INT_MAX) return TSRL_FAIL(-1, ERR_LIB_PKCS12, ERR_R_UNSUPPORTED);
  // PKCS#5 lets the salt be either an octet string or an algorithm identifier. Only the first is
  // supported, and the type must be known before the union member below is read.
  if (param->salt == nullptr || param->salt->type != V_ASN1_OCTET_STRING)
    return TSRL_FAIL(-1, ERR_LIB_PKCS12, ERR_R_UNSUPPORTED);
  const ASN1_OCTET_STRING* salt = param->salt->value.octet_string;
  // An absent PRF means HMAC with SHA-1, the default in PKCS#5. PBKDF2 is called with a digest, so
  // the HMAC's NID is mapped to that of its digest, hmacWithSHA256 to SHA-256 for example.
  const int prf = param->prf == nullptr ? NID_hmacWithSHA1 : OBJ_obj2nid(param->prf->algorithm);
  const int md_nid = evp_hmac_nid_to_md_nid(prf);
  EVP_MD* md = md_nid == 0 ? nullptr : EVP_MD_fetch(libctx, OBJ_nid2sn(md_nid), propq);
  if (md == nullptr) return TSRL_FAIL(-1, ERR_LIB_PKCS12, ERR_R_FETCH_FAILED);
  auto free_md = tsrl::scope_exit([&] { EVP_MD_free(md); });
  if (pbkdf2(pass, passlen, salt->data, salt->length, static_cast<int>(iter), md,
             static_cast<int>(keylen), key) <= 0)
    return TSRL_FAIL(-1, ERR_LIB_PKCS12, ERR_R_INTERNAL_ERROR);
  return static_cast<int>(keylen);
}

// The PBMAC1 key generator of creation: PBKDF2 with the MAC data's salt and count.
int pbmac1_key_gen(const char* pass, int passlen, const unsigned char* salt, int saltlen, int,
                   int iter, int n, unsigned char* out, const EVP_MD* md, TSRL_LIB_CTX*,
                   const char*) {
  return pbkdf2(pass, passlen, salt, saltlen, iter, md, n, out) > 0 ? 1 : 0;
}

// Replaces the MAC data with a new record holding count, salt and algorithm but no MAC value yet;
// store_mac adds that later. The previous MAC is gone even when a later step here fails.
int setup_mac(PKCS12* p12, int iter, const unsigned char* salt, int saltlen, int nid) {
  PKCS12_MAC_DATA_free(p12->mac);
  p12->mac = PKCS12_MAC_DATA_new();
  if (p12->mac == nullptr) return 0;
  // A count of 1 is the default and is left out of the structure; gen_mac reads the missing field
  // as 1.
  if (iter > 1) {
    if ((p12->mac->iter = ASN1_INTEGER_new()) == nullptr)
      return TSRL_FAIL(0, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
    if (!ASN1_INTEGER_set(p12->mac->iter, iter))
      return TSRL_FAIL(0, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  }
  if (saltlen == 0) saltlen = PKCS12_SALT_LEN;
  if (saltlen < 0) return 0;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(saltlen)));
  if (buf == nullptr) return 0;
  // The salt string owns the buffer before it is filled, so the failures below need not free it.
  // The bytes are still written through buf.
  ASN1_STRING_set0(p12->mac->salt, buf, saltlen);
  if (salt != nullptr) {
    std::memcpy(buf, salt, static_cast<size_t>(saltlen));
  } else {
    // The random bytes come from the library context the file was made under, or from the default
    // one when the file has none.
    const PKCS7_CTX* ctx = tsrl_pkcs12_get0_pkcs7ctx(p12);
    if (RAND_bytes_ex(ctx != nullptr ? ctx->libctx : nullptr, buf, static_cast<size_t>(saltlen),
                      0) <= 0)
      return 0;
  }
  X509_ALGOR* alg = nullptr;
  X509_SIG_getm(p12->mac->dinfo, &alg, nullptr);
  if (!X509_ALGOR_set0(alg, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  return 1;
}

int store_mac(PKCS12* p12, const unsigned char* mac, unsigned int maclen) {
  ASN1_OCTET_STRING* value = nullptr;
  // The value goes into the digest info whose algorithm setup_mac has filled in, so that call has
  // to come first.
  X509_SIG_getm(p12->mac->dinfo, nullptr, &value);
  if (!ASN1_OCTET_STRING_set(value, mac, static_cast<int>(maclen)))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_STRING_SET_ERROR);
  return 1;
}

// The digest of the HMAC that a PBMAC1 identifier names, 0 when it names none.
int pbmac1_md_nid(const X509_ALGOR* macalg) {
  auto* param =
      static_cast<PBMAC1PARAM*>(ASN1_TYPE_unpack_sequence(PBMAC1PARAM_it(), macalg->parameter));
  // Zero covers both a parameter that cannot be decoded and an HMAC that is not known. The caller
  // must stop on it, because gen_mac takes a zero digest NID for the legacy MAC.
  if (param == nullptr) return 0;
  const int nid = evp_hmac_nid_to_md_nid(OBJ_obj2nid(param->messageAuthScheme->algorithm));
  PBMAC1PARAM_free(param);
  return nid;
}

}  // namespace

namespace tsrl::p12 {

// Derives the MAC key and computes an HMAC over the content of the authenticated safe. A zero
// pbmac1_md with no generator means the legacy MAC; a nonzero one without a generator verifies
// PBMAC1 with the parameters stored in the file; a generator means creation. Salt, count and
// algorithm must already be in the MAC data, and mac needs room for EVP_MAX_MD_SIZE bytes.
int gen_mac(PKCS12* p12, const char* pass, int passlen, unsigned char* mac, unsigned int* maclen,
            int pbmac1_md, int pbmac1_kdf_nid, MacKeyGen keygen) {
  PKCS7* as = p12->authsafes;
  // A password MAC goes with content of type data. Signed data, the public-key integrity mode of
  // RFC 7292, is refused here.
  if (as == nullptr || OBJ_obj2nid(as->type) != NID_pkcs7_data)
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_CONTENT_TYPE_NOT_DATA);
  if (as->d.data == nullptr || p12->mac == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR);
  TSRL_LIB_CTX* libctx = as->ctx.libctx;
  const char* propq = as->ctx.propq;
  const ASN1_OCTET_STRING* salt = p12->mac->salt;
  const long liter = p12->mac->iter != nullptr ? ASN1_INTEGER_get(p12->mac->iter) : 1;
  if (liter < 1 || liter > INT_MAX) return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR);
  const int iter = static_cast<int>(liter);
  const X509_ALGOR* macalg = nullptr;
  X509_SIG_get0(p12->mac->dinfo, &macalg, nullptr);
  // In a legacy file the algorithm identifier names the digest itself. For PBMAC1 it names the
  // scheme, so the digest has to come from the argument.
  const ASN1_OBJECT* mdobj = pbmac1_md != 0 ? OBJ_nid2obj(pbmac1_md) : macalg->algorithm;
  EVP_MD* fetched = nullptr;
  const EVP_MD* md = tsrl::evp::digest_by_object(libctx, mdobj, propq, &fetched);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_UNKNOWN_DIGEST_ALGORITHM);
  // Only a digest that was fetched is freed. The guard holds it to the end because md may point to
  // it while the HMAC runs.
  auto free_md = tsrl::scope_exit([&] { EVP_MD_free(fetched); });
  // The key is as long as the digest unless a branch below changes that: 32 bytes for SHA-256, 64
  // for SHA-512.
  int keylen = EVP_MD_get_size(md);
  if (keylen <= 0 || keylen > kMaxMac) return 0;
  tsrl::Wiped<unsigned char, kMaxMac> key;
  const int md_nid = EVP_MD_get_type(md);
  // This test precedes the GOST one, so that verifying a PBMAC1 file uses the key length and PRF
  // from its own parameters, whatever its digest.
  if (pbmac1_md != 0 && keygen == nullptr) {
    keylen = pbmac1_pbkdf2_hmac(libctx, propq, pass, passlen, macalg, key);
    if (keylen < 0) return 0;
  } else if (is_gost(md_nid) && tsrl_safe_getenv("LEGACY_GOST_PKCS12") == nullptr) {
    constexpr int kGostOut = 96;
    constexpr int kGostKey = 32;
    tsrl::Wiped<unsigned char, kGostOut> out;
    if (pbkdf2(pass, passlen, salt->data, salt->length, iter, md, kGostOut, out) <= 0)
      return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_KEY_GEN_ERROR);
    // The GOST scheme derives 96 bytes and takes the last 32 as the key, those at offsets 64 to
    // 95. With LEGACY_GOST_PKCS12 set in the environment this branch is not taken.
    std::memcpy(key, out.data() + kGostOut - kGostKey, kGostKey);
    keylen = kGostKey;
  } else if (keygen != nullptr) {
    EVP_MD* kdf_fetched = nullptr;
    const EVP_MD* kdf_md = md;
    // The PRF digest may differ from the HMAC digest. With SHA-512 for the HMAC and SHA-256 for
    // the PRF, PBKDF2 runs on SHA-256 but still yields a 64-byte key.
    if (pbmac1_kdf_nid != 0) {
      char kdf_name[128];
      if (OBJ_obj2txt(kdf_name, sizeof(kdf_name), OBJ_nid2obj(pbmac1_kdf_nid), 0) < 0) return 0;
      if ((kdf_fetched = EVP_MD_fetch(nullptr, kdf_name, nullptr)) == nullptr) return 0;
      kdf_md = kdf_fetched;
    }
    const int ok = keygen(pass, passlen, salt->data, salt->length, PKCS12_MAC_ID, iter, keylen, key,
                          kdf_md, libctx, propq);
    // The KDF digest is freed before the result is looked at, so that success and failure both
    // release it.
    EVP_MD_free(kdf_fetched);
    if (ok != 1) return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_KEY_GEN_ERROR);
  } else if (!PKCS12_key_gen_utf8_ex(pass, passlen, salt->data, salt->length, PKCS12_MAC_ID, iter,
                                     keylen, key, md, libctx, propq)) {
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_KEY_GEN_ERROR);
  }
  HMAC_CTX* hmac = HMAC_CTX_new();
  if (hmac == nullptr) return 0;
  auto free_hmac = tsrl::scope_exit([&] { HMAC_CTX_free(hmac); });
  // The HMAC covers the content bytes of the octet string, without its tag and length.
  if (!HMAC_Init_ex(hmac, key, keylen, md, nullptr) ||
      !HMAC_Update(hmac, as->d.data->data, static_cast<size_t>(as->d.data->length)) ||
      !HMAC_Final(hmac, mac, maclen))
    return 0;
  return 1;
}

}  // namespace tsrl::p12

extern "C" {

int PKCS12_mac_present(const PKCS12* p12) { return p12->mac != nullptr; }

// The pointers handed out still belong to the file and are not to be freed. Without MAC data all
// of them are null; a null count beside a non-null salt means the count was left out and is 1.
void PKCS12_get0_mac(const ASN1_OCTET_STRING** pmac, const X509_ALGOR** pmacalg,
                     const ASN1_OCTET_STRING** psalt, const ASN1_INTEGER** piter,
                     const PKCS12* p12) {
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* value = nullptr;
  if (p12->mac != nullptr) X509_SIG_get0(p12->mac->dinfo, &alg, &value);
  if (pmac != nullptr) *pmac = value;
  if (pmacalg != nullptr) *pmacalg = alg;
  if (psalt != nullptr) *psalt = p12->mac != nullptr ? p12->mac->salt : nullptr;
  if (piter != nullptr) *piter = p12->mac != nullptr ? p12->mac->iter : nullptr;
}

int PKCS12_gen_mac(PKCS12* p12, const char* pass, int passlen, unsigned char* mac,
                   unsigned int* maclen) {
  return tsrl::p12::gen_mac(p12, pass, passlen, mac, maclen, 0, 0, nullptr);
}

// Computes the MAC again from the file's own salt, count and algorithm and compares it with the
// stored value. The result is 0 for an error and for a mismatch alike, but the mismatch raises no
// error here, so PKCS12_parse raises one of its own.
int PKCS12_verify_mac(PKCS12* p12, const char* pass, int passlen) {
  if (p12 == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
  if (p12->mac == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_ABSENT);
  if (pass != nullptr && passlen == -1) passlen = static_cast<int>(std::strlen(pass));
  const X509_ALGOR* macalg = nullptr;
  const ASN1_OCTET_STRING* stored = nullptr;
  X509_SIG_get0(p12->mac->dinfo, &macalg, &stored);
  int md_nid = 0;
  if (OBJ_obj2nid(macalg->algorithm) == NID_PBMAC1) {
    md_nid = pbmac1_md_nid(macalg);
    if (md_nid == 0) {
      ERR_raise(ERR_LIB_PKCS12, ERR_R_UNSUPPORTED);
      return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_GENERATION_ERROR);
    }
  }
  tsrl::Wiped<unsigned char, kMaxMac> mac;
  unsigned int maclen = 0;
  if (!tsrl::p12::gen_mac(p12, pass, passlen, mac, &maclen, md_nid, 0, nullptr))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_GENERATION_ERROR);
  // The lengths are compared first, so a shortened stored value is refused and the comparison
  // stays within it. CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does
  // not show how much of a guess was right.
  return static_cast<int>(maclen) == stored->length &&
         CRYPTO_memcmp(mac, stored->data, maclen) == 0;
}

int PKCS12_setup_mac(PKCS12* p12, int iter, unsigned char* salt, int saltlen,
                     const EVP_MD* md_type) {
  return setup_mac(p12, iter, salt, saltlen, EVP_MD_get_type(md_type));
}

// The order is fixed: setup_mac writes salt, count and digest, PKCS12_gen_mac reads them back, and
// store_mac adds the result. A null digest means SHA-256, and a count of 0 the default one.
int PKCS12_set_mac(PKCS12* p12, const char* pass, int passlen, unsigned char* salt, int saltlen,
                   int iter, const EVP_MD* md_type) {
  if (md_type == nullptr) md_type = EVP_sha256();
  if (iter == 0) iter = PKCS12_DEFAULT_ITER;
  if (pass != nullptr && passlen == -1) passlen = static_cast<int>(std::strlen(pass));
  if (!setup_mac(p12, iter, salt, saltlen, EVP_MD_get_type(md_type)))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_SETUP_ERROR);
  tsrl::Wiped<unsigned char, kMaxMac> mac;
  unsigned int maclen = 0;
  if (!PKCS12_gen_mac(p12, pass, passlen, mac, &maclen))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_GENERATION_ERROR);
  return store_mac(p12, mac, maclen);
}

// Salt and count are stored twice, in the PBKDF2 parameters inside the PBMAC1 identifier and in
// the MAC data. Creation derives the key from the MAC data, verification from the identifier, so
// the two must agree or the new file would not verify. The same holds for the key length, which is
// the digest size in both.
int PKCS12_set_pbmac1_pbkdf2(PKCS12* p12, const char* pass, int passlen, unsigned char* salt,
                             int saltlen, int iter, const EVP_MD* md_type,
                             const char* prf_md_name) {
  if (md_type == nullptr) md_type = EVP_sha256();
  if (pass != nullptr && passlen == -1) passlen = static_cast<int>(std::strlen(pass));
  const int md_nid = EVP_MD_get_type(md_type);
  // Without a PRF name, PBKDF2 uses the digest of the MAC.
  const int prf_md_nid = prf_md_name != nullptr ? OBJ_txt2nid(prf_md_name) : md_nid;
  if (iter == 0) iter = PKCS12_DEFAULT_ITER;
  const int keylen = EVP_MD_get_size(md_type);
  const int prf_nid = evp_md_nid_to_hmac_nid(prf_md_nid);
  const int hmac_nid = evp_md_nid_to_hmac_nid(md_nid);
  if (prf_nid == 0 || hmac_nid == 0)
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_UNKNOWN_DIGEST_ALGORITHM);
  if (saltlen == 0) saltlen = PKCS12_SALT_LEN;
  if (saltlen < 0) return 0;
  unsigned char* own_salt = nullptr;
  auto free_salt = tsrl::scope_exit([&] { TSRL_free(own_salt); });
  // A missing salt is drawn here and not left to setup_mac, because the identifier and the MAC
  // data need the same bytes. The guard frees own_salt alone, so a salt given by the caller is
  // left untouched.
  if (salt == nullptr) {
    if ((own_salt = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(saltlen)))) ==
        nullptr)
      return 0;
    if (RAND_bytes_ex(nullptr, own_salt, static_cast<size_t>(saltlen), 0) <= 0)
      return TSRL_FAIL(0, ERR_LIB_PKCS12, ERR_R_RAND_LIB);
    salt = own_salt;
  }
  PBMAC1PARAM* param = PBMAC1PARAM_new();
  if (param == nullptr) return 0;
  auto free_param = tsrl::scope_exit([&] { PBMAC1PARAM_free(param); });
  X509_ALGOR* kdf = PKCS5_pbkdf2_set_ex(iter, salt, saltlen, prf_nid, keylen, nullptr);
  if (kdf == nullptr) return 0;
  // The structure comes with an identifier of its own, which is freed before the finished one
  // takes its place.
  X509_ALGOR_free(param->keyDerivationFunc);
  param->keyDerivationFunc = kdf;
  if (!setup_mac(p12, iter, salt, saltlen, NID_PBMAC1))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_SETUP_ERROR);
  if (!X509_ALGOR_set0(param->messageAuthScheme, OBJ_nid2obj(hmac_nid), V_ASN1_NULL, nullptr))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_SETUP_ERROR);
  X509_ALGOR* alg = nullptr;
  X509_SIG_getm(p12->mac->dinfo, &alg, nullptr);
  // setup_mac left a NULL parameter in the identifier. It is freed and the pointer cleared so that
  // the packing below stores a new value there.
  ASN1_TYPE_free(alg->parameter);
  alg->parameter = nullptr;
  if (ASN1_TYPE_pack_sequence(PBMAC1PARAM_it(), param, &alg->parameter) == nullptr) return 0;
  tsrl::Wiped<unsigned char, kMaxMac> mac;
  unsigned int maclen = 0;
  // The generator is passed along with both digest NIDs, which selects creation in gen_mac and
  // keeps the PRF digest apart from that of the HMAC.
  if (!tsrl::p12::gen_mac(p12, pass, passlen, mac, &maclen, md_nid, prf_md_nid, pbmac1_key_gen))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_GENERATION_ERROR);
  return store_mac(p12, mac, maclen);
}

// Returns a newly decoded structure that the caller frees; it does not depend on the outer
// parameters, which are released here. The result is null when the identifier cannot be decoded or
// names a key derivation other than PBKDF2.
PBKDF2PARAM* PBMAC1_get1_pbkdf2_param(const X509_ALGOR* macalg) {
  auto* param =
      static_cast<PBMAC1PARAM*>(ASN1_TYPE_unpack_sequence(PBMAC1PARAM_it(), macalg->parameter));
  if (param == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PASSED_INVALID_ARGUMENT);
  auto free_param = tsrl::scope_exit([&] { PBMAC1PARAM_free(param); });
  if (OBJ_obj2nid(param->keyDerivationFunc->algorithm) != NID_PBKDF2)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PASSED_INVALID_ARGUMENT);
  return static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), param->keyDerivationFunc->parameter));
}

}  // extern "C"
