// The password-based MAC of RFC 4211 section 4.4: its parameters with a random salt, and the
// MAC keyed by the one-way function iterated over the shared secret and the salt.
#include <cstdint>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/crmf.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"
#include "tessrel/rand.h"

namespace {

// Builds the parameters of a password-based MAC and computes the MAC they describe.
// TSRL_CRMF_pbmp_new fills a fresh structure with a random salt, the one-way function, the count
// and the MAC algorithm. TSRL_CRMF_pbm_new takes such a structure with a message and a secret,
// allocates the output and leaves the work to compute, which turns secret and salt into an HMAC
// key. The same two limits on the count hold on both paths, so parameters that did not come from
// TSRL_CRMF_pbmp_new are bounded too.
constexpr uint64_t kMinIterations = 100;
constexpr uint64_t kMaxIterations = 100000;

template <typename T>
T fail(T ret, int reason) {
  return TSRL_FAIL(ret, ERR_LIB_CRMF, reason);
}

// An algorithm identifier of the NID's object without parameter.
bool set_algor(X509_ALGOR* alg, int nid) {
  // A NID without an object gives null here, which makes the call return false. V_ASN1_UNDEF
  // leaves the parameter field out altogether, which differs from encoding an ASN.1 NULL.
  ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  return alg != nullptr && obj != nullptr && X509_ALGOR_set0(alg, obj, V_ASN1_UNDEF, nullptr) == 1;
}

// The MAC of msg keyed by the iterated one-way function; 0 with the error recorded.
int compute(TSRL_LIB_CTX* libctx, const char* propq, const TSRL_CRMF_PBMPARAMETER* pbmp,
            const unsigned char* msg, size_t msg_len, const unsigned char* sec, size_t sec_len,
            unsigned char* mac, size_t* mac_len) {
  char name[51] = "";
  // The digest is fetched by the text form of its OID, so an algorithm that no provider offers
  // fails at the fetch and gives the same reason code as a missing one.
  if (pbmp->owf == nullptr || OBJ_obj2txt(name, sizeof(name), pbmp->owf->algorithm, 0) <= 0)
    return fail(0, CRMF_R_UNSUPPORTED_ALGORITHM);
  EVP_MD* owf = EVP_MD_fetch(libctx, name, propq);
  if (owf == nullptr) return fail(0, CRMF_R_UNSUPPORTED_ALGORITHM);
  auto free_owf = tsrl::scope_exit([&] { EVP_MD_free(owf); });
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return fail(0, ERR_R_EVP_LIB);
  auto free_ctx = tsrl::scope_exit([&] { EVP_MD_CTX_free(ctx); });

  unsigned char basekey[EVP_MAX_MD_SIZE];
  unsigned int bklen = 0;
  // The base key is as good as the secret for making MACs, so the stack copy is wiped on every
  // return from here on.
  auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(basekey, sizeof(basekey)); });
  const ASN1_OCTET_STRING* salt = pbmp->salt;
  // The secret goes in before the salt; both sides must keep this order to reach the same key. A
  // missing salt is skipped, as if it were empty.
  if (EVP_DigestInit_ex(ctx, owf, nullptr) <= 0 || EVP_DigestUpdate(ctx, sec, sec_len) <= 0 ||
      (salt != nullptr &&
       EVP_DigestUpdate(ctx, salt->data, static_cast<size_t>(salt->length)) <= 0) ||
      EVP_DigestFinal_ex(ctx, basekey, &bklen) <= 0)
    return 0;

  // The count is checked before the loop whose length it sets; a value too large for int64_t fails
  // in the getter. With a count of 500 the loop runs for i = 1 to 499, which makes 500 digests
  // with the one above.
  int64_t iterations = 0;
  if (ASN1_INTEGER_get_int64(&iterations, pbmp->iterationCount) != 1 ||
      iterations < static_cast<int64_t>(kMinIterations) ||
      iterations > static_cast<int64_t>(kMaxIterations))
    return fail(0, CRMF_R_BAD_PBM_ITERATIONCOUNT);
  // The first application was over the secret and the salt.
  for (int64_t i = 1; i < iterations; ++i)
    if (EVP_DigestInit_ex(ctx, owf, nullptr) <= 0 || EVP_DigestUpdate(ctx, basekey, bklen) <= 0 ||
        EVP_DigestFinal_ex(ctx, basekey, &bklen) <= 0)
      return 0;

  int md_nid = NID_undef;
  char hmac_digest[51] = "";
  // Maps the MAC algorithm to the digest inside it, for example hmacWithSHA256 to SHA-256, since
  // EVP_Q_mac wants the name HMAC and the digest separately.
  if (EVP_PBE_find(EVP_PBE_TYPE_PRF, OBJ_obj2nid(pbmp->mac->algorithm), nullptr, &md_nid,
                   nullptr) == 0 ||
      OBJ_obj2txt(hmac_digest, sizeof(hmac_digest), OBJ_nid2obj(md_nid), 0) <= 0)
    return fail(0, CRMF_R_UNSUPPORTED_ALGORITHM);
  // The size given here is that of the buffer TSRL_CRMF_pbm_new allocates; the two must change
  // together.
  return EVP_Q_mac(libctx, "HMAC", propq, hmac_digest, nullptr, basekey, bklen, msg, msg_len, mac,
                   EVP_MAX_MD_SIZE, mac_len) != nullptr
             ? 1
             : 0;
}

}  // namespace

extern "C" {

// Returns a structure the caller must free, or null with an error recorded.
TSRL_CRMF_PBMPARAMETER* TSRL_CRMF_pbmp_new(TSRL_LIB_CTX* libctx, size_t salt_len, int owf_nid,
                                           size_t iteration_count, int mac_nid) {
  // ASN1_OCTET_STRING_set takes the length as an int, so a longer salt is refused before the cast
  // below.
  if (salt_len > INT32_MAX) return fail(nullptr, CRMF_R_FAILURE_OBTAINING_RANDOM);
  TSRL_CRMF_PBMPARAMETER* pbm = TSRL_CRMF_PBMPARAMETER_new();
  auto free_pbm = tsrl::scope_exit([&] { TSRL_CRMF_PBMPARAMETER_free(pbm); });
  // One byte more, so that an empty salt still has a buffer.
  tsrl::Owned<unsigned char> salt(static_cast<unsigned char*>(TSRL_malloc(salt_len + 1)));
  if (pbm == nullptr || salt == nullptr || RAND_bytes_ex(libctx, salt.get(), salt_len, 0) <= 0 ||
      ASN1_OCTET_STRING_set(pbm->salt, salt.get(), static_cast<int>(salt_len)) != 1)
    return fail(nullptr, CRMF_R_FAILURE_OBTAINING_RANDOM);
  if (!set_algor(pbm->owf, owf_nid)) return fail(nullptr, CRMF_R_SETTING_OWF_ALGOR_FAILURE);
  if (iteration_count < kMinIterations) return fail(nullptr, CRMF_R_ITERATIONCOUNT_BELOW_100);
  if (iteration_count > kMaxIterations) return fail(nullptr, CRMF_R_BAD_PBM_ITERATIONCOUNT);
  // The range check above makes the cast harmless even where long has 32 bits.
  if (ASN1_INTEGER_set(pbm->iterationCount, static_cast<long>(iteration_count)) != 1)
    return fail(nullptr, CRMF_R_CRMFERROR);
  if (!set_algor(pbm->mac, mac_nid)) return fail(nullptr, CRMF_R_SETTING_MAC_ALGOR_FAILURE);
  // Released only after the last step that can fail; before this the guard frees the half-filled
  // structure.
  free_pbm.release();
  return pbm;
}

// The outputs are written only on success, and the caller then owns the buffer in *out_mac.
int TSRL_CRMF_pbm_new(TSRL_LIB_CTX* libctx, const char* propq, const TSRL_CRMF_PBMPARAMETER* pbmp,
                      const unsigned char* msg, size_t msg_len, const unsigned char* sec,
                      size_t sec_len, unsigned char** out_mac, size_t* out_len) {
  int ok = 0;
  unsigned char* mac = nullptr;
  size_t mac_len = 0;
  if (out_mac == nullptr || out_len == nullptr || pbmp == nullptr || pbmp->mac == nullptr ||
      pbmp->mac->algorithm == nullptr || msg == nullptr || sec == nullptr)
    ERR_raise(ERR_LIB_CRMF, CRMF_R_NULL_ARGUMENT);
  else if ((mac = static_cast<unsigned char*>(TSRL_malloc(EVP_MAX_MD_SIZE))) == nullptr)
    ERR_raise(ERR_LIB_CRMF, ERR_R_MALLOC_FAILURE);
  else
    ok = compute(libctx, propq, pbmp, msg, msg_len, sec, sec_len, mac, &mac_len);
  // mac is still null here if an argument was missing or the allocation failed.
  if (ok != 1) {
    TSRL_free(mac);
    // Name the MAC algorithm with the failure.
    if (pbmp != nullptr && pbmp->mac != nullptr && pbmp->mac->algorithm != nullptr) {
      char text[129] = "";
      OBJ_obj2txt(text, sizeof(text), pbmp->mac->algorithm, 0);
      ERR_add_error_data(1, text);
    }
    return 0;
  }
  *out_mac = mac;
  *out_len = mac_len;
  return 1;
}

}  // extern "C"
