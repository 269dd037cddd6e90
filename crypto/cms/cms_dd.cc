// The DigestedData content type (RFC 5652 section 7): content and its digest.
#include <cstring>

#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

// Builds a DigestedData message, supplies the digest BIO for its content, and finally stores the
// digest or compares it with the stored one. The algorithm identifier written at creation drives
// the later steps: the BIO is made from it, and the final step uses it to find the running digest
// in the chain. All content must therefore have passed through that chain before the final step.
CMS_ContentInfo* tsrl_cms_DigestedData_create(const EVP_MD* md, TSRL_LIB_CTX* libctx,
                                              const char* propq) {
  CMS_ContentInfo* cms = CMS_ContentInfo_new_ex(libctx, propq);
  if (cms == nullptr) return nullptr;
  auto* dd = reinterpret_cast<CMS_DigestedData*>(ASN1_item_new(CMS_DigestedData_it()));
  if (dd == nullptr) {
    CMS_ContentInfo_free(cms);
    return nullptr;
  }
  cms->contentType = OBJ_nid2obj(NID_pkcs7_digestData);
  cms->d.digestedData = dd;
  dd->version = 0;
  dd->encapContentInfo->eContentType = OBJ_nid2obj(NID_pkcs7_data);
  X509_ALGOR_set_md(dd->digestAlgorithm, md);
  return cms;
}

BIO* tsrl_cms_DigestedData_init_bio(const CMS_ContentInfo* cms) {
  return tsrl_cms_DigestAlgorithm_init_bio(cms->d.digestedData->digestAlgorithm, &cms->ctx);
}

int tsrl_cms_DigestedData_do_final(const CMS_ContentInfo* cms, BIO* chain, int verify) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  if (mctx == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_EVP_LIB);
  auto free_mctx = tsrl::scope_exit([&] { EVP_MD_CTX_free(mctx); });
  CMS_DigestedData* dd = cms->d.digestedData;
  if (tsrl_cms_DigestAlgorithm_find_ctx(mctx, chain, dd->digestAlgorithm) == 0) return 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  if (EVP_DigestFinal_ex(mctx, md, &mdlen) <= 0) return 0;
  if (verify == 0) return ASN1_STRING_set(dd->digest, md, static_cast<int>(mdlen));
  // Comparing lengths first keeps memcmp within the stored digest: 20 stored bytes against 32
  // computed ones end here.
  if (mdlen != static_cast<unsigned int>(dd->digest->length))
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_MESSAGEDIGEST_WRONG_LENGTH);
  if (std::memcmp(md, dd->digest->data, mdlen) != 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE);
  return 1;
}
