// RSASSA-PSS-params read from an AlgorithmIdentifier, and the restrictions of a key taken from
// them.
#include <cstdint>

#include "internal/err_raise.h"
#include "internal/rsa.h"
#include "internal/x509.h"
#include "tessrel/asn1.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

// Turns the parameters of a PSS AlgorithmIdentifier into digests and numbers, and stores them as
// restrictions on a key. Decoding yields an owned structure whose mask hash is already unpacked,
// and the parameter reader fills in defaults for absent integers. The key path then checks each
// value, prepares the numeric form in a local structure and only afterwards replaces what the key
// holds.
constexpr long kDefaultSaltLength = 20;
constexpr long kDefaultTrailerField = 1;

// An absent INTEGER gives the default; a value outside 32 bits is refused.
bool integer_or_default(const ASN1_INTEGER* v, long dflt, int* out) {
  // Absence is not an error, since DER leaves out fields that have their default value.
  if (v == nullptr) {
    *out = static_cast<int>(dflt);
    return true;
  }
  int64_t r = 0;
  if (!ASN1_INTEGER_get_int64(&r, v) || r < INT32_MIN || r > INT32_MAX) return false;
  *out = static_cast<int>(r);
  return true;
}

}  // namespace

// Returns a structure the caller must free, or null when the parameter does not decode or its mask
// algorithm is unusable.
RSA_PSS_PARAMS* tsrl_rsa_pss_decode(const X509_ALGOR* alg) {
  auto* pss =
      static_cast<RSA_PSS_PARAMS*>(ASN1_TYPE_unpack_sequence(RSA_PSS_PARAMS_it(), alg->parameter));
  if (pss == nullptr) return nullptr;
  if (pss->maskGenAlgorithm != nullptr) {
    // maskHash is not a field of the encoding; it is derived here so later readers need not parse
    // the MGF1 parameters again.
    pss->maskHash = tsrl_x509_algor_mgf1_decode(pss->maskGenAlgorithm);
    // Anything but MGF1 with a readable hash would silently become MGF1 over SHA-1.
    if (pss->maskHash == nullptr) {
      RSA_PSS_PARAMS_free(pss);
      return TSRL_FAIL(nullptr, ERR_LIB_RSA, RSA_R_UNSUPPORTED_MASK_ALGORITHM);
    }
  }
  return pss;
}

// Reads the values without judging them: a negative salt length or an odd trailer still succeeds.
// On failure some outputs may already be written, so callers must ignore them all.
int tsrl_rsa_pss_get_param_unverified(const RSA_PSS_PARAMS* pss, const EVP_MD** pmd,
                                      const EVP_MD** pmgf1md, int* psaltlen, int* ptrailerField) {
  if (pss == nullptr) return 0;
  *pmd = tsrl_x509_algor_get_md(pss->hashAlgorithm);
  if (*pmd == nullptr) return 0;
  *pmgf1md = tsrl_x509_algor_get_md(pss->maskHash);
  if (*pmgf1md == nullptr) return 0;
  if (!integer_or_default(pss->saltLength, kDefaultSaltLength, psaltlen))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_SALT_LENGTH);
  if (!integer_or_default(pss->trailerField, kDefaultTrailerField, ptrailerField))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_TRAILER);
  return 1;
}

int tsrl_rsa_param_decode(RSA* rsa, const X509_ALGOR* alg) {
  // Another key type, or a PSS key without parameters, carries no restriction, which counts as
  // success and leaves the key as it was.
  if (OBJ_obj2nid(alg->algorithm) != NID_rsassaPss || alg->parameter == nullptr) return 1;
  if (alg->parameter->type != V_ASN1_SEQUENCE)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_PSS_PARAMETERS);
  RSA_PSS_PARAMS* pss = tsrl_rsa_pss_decode(alg);
  if (pss == nullptr) return 0;
  // Serves only while pss is still owned by this function, that is, until it is stored in the key.
  auto refuse = [pss](int reason) {
    RSA_PSS_PARAMS_free(pss);
    return TSRL_FAIL(0, ERR_LIB_RSA, reason);
  };
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1md = nullptr;
  int saltlen = 0;
  int trailer = 0;
  if (!tsrl_rsa_pss_get_param_unverified(pss, &md, &mgf1md, &saltlen, &trailer))
    return refuse(RSA_R_INVALID_PSS_PARAMETERS);
  // A restriction the key could not write back out, or that no signature can meet, is refused
  // before anything is stored in the key.
  const int mdnid = EVP_MD_get_type(md);
  // The name table doubles as the list of digests a restriction may use.
  if (tsrl_rsa_pss_digest_nid2name(mdnid) == nullptr) return refuse(RSA_R_DIGEST_NOT_ALLOWED);
  const int mgf1nid = EVP_MD_get_type(mgf1md);
  if (tsrl_rsa_pss_digest_nid2name(mgf1nid) == nullptr)
    return refuse(RSA_R_MGF1_DIGEST_NOT_ALLOWED);
  if (saltlen < 0) return refuse(RSA_R_INVALID_SALT_LENGTH);
  if (trailer != 1) return refuse(RSA_R_INVALID_TRAILER);

  // Everything is collected in scratch, so a failed setter leaves the key's old restrictions in
  // place.
  RSA_PSS_PARAMS_INT scratch;
  if (!tsrl_rsa_pss_params_int_set_defaults(&scratch) ||
      !tsrl_rsa_pss_params_int_set_hashalg(&scratch, mdnid) ||
      !tsrl_rsa_pss_params_int_set_maskgenhashalg(&scratch, mgf1nid) ||
      !tsrl_rsa_pss_params_int_set_saltlen(&scratch, saltlen) ||
      !tsrl_rsa_pss_params_int_set_trailerfield(&scratch, trailer))
    return refuse(ERR_R_INTERNAL_ERROR);
  // The key's previous structure is released and the key takes ownership of pss, so neither refuse
  // nor a free may follow.
  RSA_PSS_PARAMS_free(rsa->pss);
  rsa->pss = pss;
  return tsrl_rsa_pss_params_int_copy(&rsa->pss_params, &scratch);
}
