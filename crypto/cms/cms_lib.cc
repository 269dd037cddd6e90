// The content-info object: its context, its content and content type whatever the content
// type, the content processing chain, and the certificate and revocation lists it carries.
#include <cstring>

#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/evp_lookup.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

template <typename T>
ASN1_VALUE* as_value(T* p) {
  return reinterpret_cast<ASN1_VALUE*>(p);
}

// The number selects the valid member of cms->d throughout this code; an unrecognised type gives
// NID_undef and lands in the default branches.
int content_nid(const CMS_ContentInfo* cms) { return OBJ_obj2nid(cms->contentType); }

// Where an EnvelopedData or AuthEnvelopedData keeps its originator's lists; null without one.
CMS_OriginatorInfo* originator_info(const CMS_ContentInfo* cms) {
  switch (content_nid(cms)) {
    case NID_pkcs7_envelopedData:
      return cms->d.envelopedData->originatorInfo;
    case NID_id_smime_ct_authEnvelopedData:
      return cms->d.authEnvelopedData->originatorInfo;
    default:
      return nullptr;
  }
}

// The list slot of the certificates (crls false) or revocation lists of a message. found is
// false for a content type that has no place for them (the error is recorded); a found slot
// may be null for an enveloped type without originatorInfo.
TESSREL_STACK** list_slot(const CMS_ContentInfo* cms, bool crls, bool* found) {
  *found = cms != nullptr;
  // TSRL_FAIL records the error and yields its first argument, so reporting and returning take one
  // statement.
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  switch (content_nid(cms)) {
    case NID_pkcs7_signedData:
      return crls ? &cms->d.signedData->crls : &cms->d.signedData->certificates;
    case NID_pkcs7_envelopedData:
    case NID_id_smime_ct_authEnvelopedData: {
      CMS_OriginatorInfo* org = originator_info(cms);
      // No error is recorded here: the type has a place for the lists, but the optional structure
      // that holds them is absent. Callers see the same null as for an unsupported type, with
      // found still true.
      if (org == nullptr) return nullptr;
      return crls ? &org->crls : &org->certificates;
    }
    default:
      *found = false;
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_UNSUPPORTED_CONTENT_TYPE);
  }
}

// A new element pushed onto the list in *slot, the list made when there is none. A list made
// here goes again when the element cannot be added: an empty one would still be written.
template <typename T>
T* push_new(TESSREL_STACK** slot, const ASN1_ITEM* it) {
  // Stays null when the list already exists, which makes the guard and the final assignment below
  // apply to a new list alone.
  TESSREL_STACK* made = *slot == nullptr ? TESSREL_sk_new_null() : nullptr;
  TESSREL_STACK* list = made != nullptr ? made : *slot;
  if (list == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CRYPTO_LIB);
  auto drop_made = tsrl::scope_exit([&] { TESSREL_sk_free(made); });
  auto* v = reinterpret_cast<T*>(ASN1_item_new(it));
  if (v == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  if (TESSREL_sk_push(list, v) <= 0) {
    // The list did not take the element, so it is freed here; the guard then frees a list made in
    // this call.
    ASN1_item_free(as_value(v), it);
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CRYPTO_LIB);
  }
  // The new list is published only after the push has worked, so *slot is unchanged by a failure.
  if (made != nullptr) *slot = made;
  drop_made.release();
  return v;
}

// The content-type slot of the content types that have one.
ASN1_OBJECT** econtent_type_slot(CMS_ContentInfo* cms) {
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  // The signed, digested, authenticated and compressed types keep it beside the encapsulated
  // content, the encrypting types beside the ciphertext. Plain data has no such field and is
  // refused.
  switch (content_nid(cms)) {
    case NID_pkcs7_signedData:
      return &cms->d.signedData->encapContentInfo->eContentType;
    case NID_pkcs7_envelopedData:
      return &cms->d.envelopedData->encryptedContentInfo->contentType;
    case NID_pkcs7_digestData:
      return &cms->d.digestedData->encapContentInfo->eContentType;
    case NID_pkcs7_encryptedData:
      return &cms->d.encryptedData->encryptedContentInfo->contentType;
    case NID_id_smime_ct_authEnvelopedData:
      return &cms->d.authEnvelopedData->authEncryptedContentInfo->contentType;
    case NID_id_smime_ct_authData:
      return &cms->d.authenticatedData->encapContentInfo->eContentType;
    case NID_id_smime_ct_compressedData:
      return &cms->d.compressedData->encapContentInfo->eContentType;
    default:
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_UNSUPPORTED_CONTENT_TYPE);
  }
}

// The BIO the content is read from or written into when the caller gives none.
BIO* content_bio(CMS_ContentInfo* cms) {
  ASN1_OCTET_STRING** pos = CMS_get0_content(cms);
  if (pos == nullptr) return nullptr;
  // Detached content has no string to hold the bytes, so they go to a null BIO that discards them
  // while the filters in front still see them.
  if (*pos == nullptr) return BIO_new(BIO_s_null());
  // The flag marks content yet to be written, set by CMS_set_detached. A growing memory BIO
  // collects it, and tsrl_cms_DataFinal moves the bytes into the string.
  if ((*pos)->flags == ASN1_STRING_FLAG_CONT) return BIO_new(BIO_s_mem());
  // Content that is already present is read in place, so the string must stay unchanged while the
  // BIO is in use.
  return BIO_new_mem_buf((*pos)->data, (*pos)->length);
}

}  // namespace

void tsrl_cms_free_content(CMS_ContentInfo* cms) {
  // Unrecognised content types are held as a generic ASN.1 value, so that item is the default.
  const ASN1_ITEM* it = ASN1_ANY_it();
  switch (content_nid(cms)) {
    case NID_pkcs7_data:
      it = ASN1_OCTET_STRING_NDEF_it();
      break;
    case NID_pkcs7_signedData:
      it = CMS_SignedData_it();
      break;
    case NID_pkcs7_envelopedData:
      it = CMS_EnvelopedData_it();
      break;
    case NID_pkcs7_digestData:
      it = CMS_DigestedData_it();
      break;
    case NID_pkcs7_encryptedData:
      it = CMS_EncryptedData_it();
      break;
    case NID_id_smime_ct_authEnvelopedData:
      it = CMS_AuthEnvelopedData_it();
      break;
    case NID_id_smime_ct_authData:
      it = CMS_AuthenticatedData_it();
      break;
    case NID_id_smime_ct_compressedData:
      it = CMS_CompressedData_it();
      break;
    default:
      break;
  }
  // The content must go before contentType, which was needed to find the matching item. Freeing
  // through d.other works for the other members because they share its storage.
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(cms->d.other), it);
  // Clearing both pointers leaves an empty object that can be filled again.
  cms->d.other = nullptr;
  ASN1_OBJECT_free(cms->contentType);
  cms->contentType = nullptr;
}

const CMS_CTX* tsrl_cms_get0_cmsctx(const CMS_ContentInfo* cms) {
  return cms != nullptr ? &cms->ctx : nullptr;
}
// Accepts a null context, so callers can pass on the result of tsrl_cms_get0_cmsctx without a
// test.
TSRL_LIB_CTX* tsrl_cms_ctx_get0_libctx(const CMS_CTX* ctx) {
  return ctx != nullptr ? ctx->libctx : nullptr;
}
const char* tsrl_cms_ctx_get0_propq(const CMS_CTX* ctx) {
  return ctx != nullptr ? ctx->propq : nullptr;
}

// Spreads the message's context to its parts, for use after a decode has created them. Signers and
// recipients get a pointer to cms->ctx and not a copy, so the message must outlive them.
void tsrl_cms_resolve_libctx(CMS_ContentInfo* cms) {
  if (cms == nullptr) return;
  const CMS_CTX* ctx = &cms->ctx;
  if (content_nid(cms) == NID_pkcs7_signedData) {
    TESSREL_STACK* sis = cms->d.signedData->signerInfos;
    for (int i = 0; i < TESSREL_sk_num(sis); i++)
      static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sis, i))->cms_ctx = ctx;
  }
  // Stays null for content types without recipients handled here.
  TESSREL_STACK* ris = nullptr;
  switch (content_nid(cms)) {
    case NID_pkcs7_envelopedData:
      ris = cms->d.envelopedData->recipientInfos;
      break;
    case NID_id_smime_ct_authEnvelopedData:
      ris = cms->d.authEnvelopedData->recipientInfos;
      break;
    default:
      break;
  }
  for (int i = 0; i < TESSREL_sk_num(ris); i++) {
    auto* ri = static_cast<CMS_RecipientInfo*>(TESSREL_sk_value(ris, i));
    // The context field lives in the member of ri->d that the type selects; an unlisted type is
    // passed over.
    switch (ri->type) {
      case 0:
        ri->d.ktri->cms_ctx = ctx;
        break;
      case 1:
        ri->d.kari->cms_ctx = ctx;
        break;
      case 2:
        ri->d.kekri->cms_ctx = ctx;
        break;
      case 3:
        ri->d.pwri->cms_ctx = ctx;
        break;
      default:
        break;
    }
  }
  bool found = false;
  TESSREL_STACK** certs = list_slot(cms, false, &found);
  // Signers and recipients are done by now, so a type without certificates simply ends here. The
  // error that list_slot may have recorded is left to the caller, and the decoders remove it with
  // a mark.
  if (certs == nullptr) return;
  for (int i = 0; i < TESSREL_sk_num(*certs); i++) {
    auto* cch = static_cast<CMS_CertificateChoices*>(TESSREL_sk_value(*certs, i));
    // Type 0 is the plain X.509 form, the one whose d.certificate is valid. The result is dropped
    // on purpose, since this function has no way to report it.
    if (cch->type == 0) (void)tsrl_x509_set0_libctx(cch->d.certificate, ctx->libctx, ctx->propq);
  }
}

extern "C" {

CMS_ContentInfo* CMS_ContentInfo_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  auto* cms =
      reinterpret_cast<CMS_ContentInfo*>(ASN1_item_new_ex(CMS_ContentInfo_it(), libctx, propq));
  if (cms == nullptr) return nullptr;
  cms->ctx.libctx = libctx;
  if (propq != nullptr) {
    // The message keeps its own copy, so the caller's string need not outlive this call.
    cms->ctx.propq = TSRL_strdup(propq);
    if (cms->ctx.propq == nullptr) {
      // A message without the requested property query would fetch other algorithms than asked
      // for, so creation fails as a whole.
      CMS_ContentInfo_free(cms);
      return nullptr;
    }
  }
  return cms;
}

CMS_ContentInfo* CMS_ContentInfo_new(void) { return CMS_ContentInfo_new_ex(nullptr, nullptr); }

void CMS_ContentInfo_free(CMS_ContentInfo* cms) {
  ASN1_item_free(as_value(cms), CMS_ContentInfo_it());
}

int CMS_ContentInfo_print_ctx(BIO* out, const CMS_ContentInfo* cms, int indent,
                              const ASN1_PCTX* pctx) {
  return ASN1_item_print(out, reinterpret_cast<const ASN1_VALUE*>(cms), indent,
                         CMS_ContentInfo_it(), pctx);
}

const ASN1_OBJECT* CMS_get0_type(const CMS_ContentInfo* cms) {
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  // Borrowed from the message; it must not be freed.
  return cms->contentType;
}

// Returns the address of the content string, which lets callers replace it. A null return means
// the type has no content field, while a null string behind the address means the content is
// detached.
ASN1_OCTET_STRING** CMS_get0_content(CMS_ContentInfo* cms) {
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  switch (content_nid(cms)) {
    case NID_pkcs7_data:
      return &cms->d.data;
    case NID_pkcs7_signedData:
      return &cms->d.signedData->encapContentInfo->eContent;
    case NID_pkcs7_envelopedData:
      return &cms->d.envelopedData->encryptedContentInfo->encryptedContent;
    case NID_pkcs7_digestData:
      return &cms->d.digestedData->encapContentInfo->eContent;
    case NID_pkcs7_encryptedData:
      return &cms->d.encryptedData->encryptedContentInfo->encryptedContent;
    case NID_id_smime_ct_authEnvelopedData:
      return &cms->d.authEnvelopedData->authEncryptedContentInfo->encryptedContent;
    case NID_id_smime_ct_authData:
      return &cms->d.authenticatedData->encapContentInfo->eContent;
    case NID_id_smime_ct_compressedData:
      return &cms->d.compressedData->encapContentInfo->eContent;
    default:
      // An unrecognised type still has usable content if its value is a plain octet string.
      if (cms->d.other != nullptr && cms->d.other->type == V_ASN1_OCTET_STRING)
        return &cms->d.other->value.octet_string;
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_UNSUPPORTED_CONTENT_TYPE);
  }
}

const ASN1_OBJECT* CMS_get0_eContentType(CMS_ContentInfo* cms) {
  ASN1_OBJECT** slot = econtent_type_slot(cms);
  return slot != nullptr ? *slot : nullptr;
}

int CMS_set1_eContentType(CMS_ContentInfo* cms, const ASN1_OBJECT* oid) {
  ASN1_OBJECT** slot = econtent_type_slot(cms);
  if (slot == nullptr) return 0;
  // A null oid keeps the current type and succeeds, but only after the content type has been found
  // to have a slot.
  if (oid == nullptr) return 1;
  // The copy is made before the old value is freed, so a failed copy leaves the message as it was.
  ASN1_OBJECT* copy = OBJ_dup(oid);
  if (copy == nullptr) return 0;
  ASN1_OBJECT_free(*slot);
  *slot = copy;
  return 1;
}

// Three results: 1 for detached, 0 for content present, -1 when the content type has no content
// field. A plain truth test would take -1 for detached.
int CMS_is_detached(CMS_ContentInfo* cms) {
  ASN1_OCTET_STRING** pos = CMS_get0_content(cms);
  if (pos == nullptr) return -1;
  return *pos == nullptr ? 1 : 0;
}

int CMS_set_detached(CMS_ContentInfo* cms, int detached) {
  ASN1_OCTET_STRING** pos = CMS_get0_content(cms);
  if (pos == nullptr) return 0;
  if (detached != 0) {
    // Switching to detached drops whatever content the message held.
    ASN1_OCTET_STRING_free(*pos);
    *pos = nullptr;
    return 1;
  }
  // An existing string is kept, so the call can be repeated.
  if (*pos == nullptr) *pos = ASN1_OCTET_STRING_new();
  if (*pos == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  // The bytes are written by the content chain.
  (*pos)->flags |= ASN1_STRING_FLAG_CONT;
  return 1;
}

// Prepares the content for indefinite-length output and returns, through boundary, the address of
// its data pointer, where the encoder will mark the place the streamed bytes go. Clearing the flag
// set by CMS_set_detached stops tsrl_cms_DataFinal from looking for a memory BIO.
int CMS_stream(unsigned char*** boundary, CMS_ContentInfo* cms) {
  ASN1_OCTET_STRING** pos = CMS_get0_content(cms);
  if (pos == nullptr) return 0;
  if (*pos == nullptr) *pos = ASN1_OCTET_STRING_new();
  if (*pos == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_CMS_LIB);
  (*pos)->flags |= ASN1_STRING_FLAG_NDEF;
  (*pos)->flags &= ~ASN1_STRING_FLAG_CONT;
  *boundary = &(*pos)->data;
  return 1;
}

// Puts the filters for the content type in front of the content BIO. Data is then passed through
// the returned chain, and CMS_dataFinal must be called with that chain to complete the message.
BIO* CMS_dataInit(CMS_ContentInfo* cms, BIO* icont) {
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  BIO* cont = icont != nullptr ? icont : content_bio(cms);
  if (cont == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_NO_CONTENT);
  BIO* chain = nullptr;
  switch (content_nid(cms)) {
    case NID_pkcs7_data:
      // Plain data needs no filter, so the content BIO itself is the chain.
      return cont;
    case NID_pkcs7_digestData:
      chain = tsrl_cms_DigestedData_init_bio(cms);
      break;
    case NID_pkcs7_encryptedData:
      chain = tsrl_cms_EncryptedData_init_bio(cms);
      break;
    case NID_pkcs7_signedData:
      chain = tsrl_cms_SignedData_init_bio(cms);
      break;
    case NID_pkcs7_envelopedData:
      chain = tsrl_cms_EnvelopedData_init_bio(cms);
      break;
    case NID_id_smime_ct_authEnvelopedData:
      chain = tsrl_cms_AuthEnvelopedData_init_bio(cms);
      break;
    default:
      ERR_raise(ERR_LIB_CMS, CMS_R_UNSUPPORTED_TYPE);
      break;
  }
  // The filters become the head and the content the tail, so written bytes are digested or
  // encrypted before they reach the content.
  if (chain != nullptr) return BIO_push(chain, cont);
  // A caller's icont stays with the caller on failure; only a BIO made here is freed.
  if (icont == nullptr) BIO_free(cont);
  return nullptr;
}

int CMS_dataFinal(CMS_ContentInfo* cms, BIO* cmsbio) {
  return tsrl_cms_DataFinal(cms, cmsbio, nullptr, 0);
}

}  // extern "C"

// Finishes a message after its content has passed through cmsbio: collected bytes are first moved
// into the content string, then the content type completes its digests, signatures or recipients.
// The precomputed digest is used for SignedData alone; CMS_dataFinal passes none.
int tsrl_cms_DataFinal(CMS_ContentInfo* cms, BIO* cmsbio, const unsigned char* precomp_md,
                       unsigned int precomp_mdlen) {
  ASN1_OCTET_STRING** pos = CMS_get0_content(cms);
  if (pos == nullptr) return 0;
  // The flag is set while the content still waits in the chain's memory BIO. Detached or streamed
  // content skips this step.
  if (*pos != nullptr && ((*pos)->flags & ASN1_STRING_FLAG_CONT) != 0) {
    BIO* mbio = BIO_find_type(cmsbio, BIO_TYPE_MEM);
    if (mbio == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CONTENT_NOT_FOUND);
    // Read-only, the memory BIO no longer owns its bytes: the string takes them over, and the
    // BIO can still read them back.
    BIO_set_flags(mbio, BIO_FLAGS_MEM_RDONLY);
    // Makes an empty memory BIO report end of file instead of asking for a retry, so reading the
    // content back ends normally.
    BIO_ctrl(mbio, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
    char* data = nullptr;
    const long len = BIO_ctrl(mbio, BIO_CTRL_INFO, 0, &data);
    // The string takes over the BIO's buffer without copying, which is why the BIO had to be made
    // read-only first.
    ASN1_STRING_set0(*pos, data, static_cast<int>(len));
    (*pos)->flags &= ~ASN1_STRING_FLAG_CONT;
  }
  // Comes after the move above, so the finishing functions find the content string filled.
  switch (content_nid(cms)) {
    // These types have nothing left to compute once the content is in place.
    case NID_pkcs7_data:
    case NID_pkcs7_encryptedData:
    case NID_id_smime_ct_compressedData:
      return 1;
    case NID_pkcs7_digestData:
      return tsrl_cms_DigestedData_do_final(cms, cmsbio, 0);
    case NID_pkcs7_signedData:
      return tsrl_cms_SignedData_final(cms, cmsbio, precomp_md, precomp_mdlen);
    case NID_pkcs7_envelopedData:
      return tsrl_cms_EnvelopedData_final(cms, cmsbio);
    case NID_id_smime_ct_authEnvelopedData:
      return tsrl_cms_AuthEnvelopedData_final(cms, cmsbio);
    default:
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_UNSUPPORTED_TYPE);
  }
}

// Returns a digest filter for the caller to put into a chain; tsrl_cms_DigestAlgorithm_find_ctx
// later finds it again by algorithm.
BIO* tsrl_cms_DigestAlgorithm_init_bio(const X509_ALGOR* alg, const CMS_CTX* ctx) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  EVP_MD* fetched = nullptr;
  const EVP_MD* md = tsrl::evp::digest_by_object(tsrl_cms_ctx_get0_libctx(ctx), obj,
                                                 tsrl_cms_ctx_get0_propq(ctx), &fetched);
  if (md == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_UNKNOWN_DIGEST_ALGORITHM);
  // Only the fetched reference is released here, after BIO_set_md has set up the filter's digest;
  // md itself is not freed separately.
  auto free_md = tsrl::scope_exit([&] { EVP_MD_free(fetched); });
  BIO* mdbio = BIO_new(BIO_f_md());
  if (mdbio == nullptr || BIO_set_md(mdbio, md) <= 0) {
    BIO_free(mdbio);
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_MD_BIO_INIT_ERROR);
  }
  return mdbio;
}

// Walks the chain for the digest filter that matches alg and copies its state into mctx. Working
// on a copy lets the caller finalise the digest while the original stays usable for other signers.
int tsrl_cms_DigestAlgorithm_find_ctx(EVP_MD_CTX* mctx, BIO* chain, const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  const int nid = OBJ_obj2nid(obj);
  // An identifier without a number matches nothing (a digest's unset pair number is 0 too).
  if (nid == NID_undef) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_MATCHING_DIGEST);
  for (;;) {
    chain = BIO_find_type(chain, BIO_TYPE_MD);
    if (chain == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_MATCHING_DIGEST);
    EVP_MD_CTX* mtmp = nullptr;
    BIO_get_md_ctx(chain, &mtmp);
    const EVP_MD* md = EVP_MD_CTX_get0_md(mtmp);
    // Some messages name the signature algorithm where the digest belongs. The second comparison
    // accepts that: an identifier for RSA with SHA-256 matches a SHA-256 filter.
    if (md != nullptr && (EVP_MD_get_type(md) == nid || EVP_MD_get_pkey_type(md) == nid))
      return EVP_MD_CTX_copy_ex(mctx, mtmp);
    // Steps past the filter just examined; without it BIO_find_type would return the same one
    // forever.
    chain = BIO_next(chain);
  }
}

// Replaces *pias with the certificate's issuer and serial number. The new value is complete before
// the old one is freed, so a failure leaves *pias as it was. *pias must be null or a valid object.
int tsrl_cms_set1_ias(CMS_IssuerAndSerialNumber** pias, X509* cert) {
  auto* ias =
      reinterpret_cast<CMS_IssuerAndSerialNumber*>(ASN1_item_new(CMS_IssuerAndSerialNumber_it()));
  if (ias == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  auto free_new =
      tsrl::scope_exit([&] { ASN1_item_free(as_value(ias), CMS_IssuerAndSerialNumber_it()); });
  if (X509_NAME_set(&ias->issuer, X509_get_issuer_name(cert)) == 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_X509_LIB);
  if (ASN1_STRING_copy(ias->serialNumber, X509_get0_serialNumber(cert)) == 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  ASN1_item_free(as_value(*pias), CMS_IssuerAndSerialNumber_it());
  *pias = ias;
  // Disarms the guard, which would otherwise free the object now held by *pias.
  ias = nullptr;
  return 1;
}

int tsrl_cms_set1_keyid(ASN1_OCTET_STRING** pkeyid, X509* cert) {
  const ASN1_OCTET_STRING* cert_keyid = X509_get0_subject_key_id(cert);
  // The identifier is an optional certificate extension, so this is an ordinary outcome for some
  // certificates, and *pkeyid is then untouched.
  if (cert_keyid == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CERTIFICATE_HAS_NO_KEYID);
  ASN1_OCTET_STRING* keyid = ASN1_STRING_dup(cert_keyid);
  if (keyid == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  ASN1_OCTET_STRING_free(*pkeyid);
  *pkeyid = keyid;
  return 1;
}

// Returns 0 when both parts match. The serial number is compared only for equal issuers, because
// it is unique only within one issuer.
int tsrl_cms_ias_cert_cmp(const CMS_IssuerAndSerialNumber* ias, X509* cert) {
  const int ret = X509_NAME_cmp(ias->issuer, X509_get_issuer_name(cert));
  if (ret != 0) return ret;
  return ASN1_INTEGER_cmp(ias->serialNumber, X509_get0_serialNumber(cert));
}

int tsrl_cms_keyid_cert_cmp(const ASN1_OCTET_STRING* keyid, X509* cert) {
  const ASN1_OCTET_STRING* cert_keyid = X509_get0_subject_key_id(cert);
  // A certificate without a key identifier counts as different, and no error is recorded.
  if (cert_keyid == nullptr) return -1;
  return ASN1_OCTET_STRING_cmp(keyid, cert_keyid);
}

CMS_ContentInfo* tsrl_cms_Data_create(TSRL_LIB_CTX* libctx, const char* propq) {
  CMS_ContentInfo* cms = CMS_ContentInfo_new_ex(libctx, propq);
  if (cms == nullptr) return nullptr;
  // OBJ_nid2obj returns a shared built-in object, so no copy is needed.
  cms->contentType = OBJ_nid2obj(NID_pkcs7_data);
  // Creates the content string and marks it as still to be written, so CMS_dataInit collects the
  // data in memory. This needs contentType to be set already, since it selects the field.
  if (CMS_set_detached(cms, 0) == 0) {
    CMS_ContentInfo_free(cms);
    return nullptr;
  }
  return cms;
}

extern "C" {

// The new element belongs to the message. The caller must still set its type and value, as
// CMS_add0_cert does.
CMS_CertificateChoices* CMS_add0_CertificateChoices(CMS_ContentInfo* cms) {
  bool found = false;
  TESSREL_STACK** slot = list_slot(cms, false, &found);
  if (slot == nullptr) return nullptr;
  return push_new<CMS_CertificateChoices>(slot, CMS_CertificateChoices_it());
}

// On success the message takes over the caller's reference; on failure it stays with the caller.
int CMS_add0_cert(CMS_ContentInfo* cms, X509* cert) {
  if (cms == nullptr || cert == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  bool found = false;
  TESSREL_STACK** slot = list_slot(cms, false, &found);
  if (slot == nullptr) return 0;
  for (int i = 0; i < TESSREL_sk_num(*slot); i++) {
    auto* cch = static_cast<CMS_CertificateChoices*>(TESSREL_sk_value(*slot, i));
    if (cch->type == 0 && X509_cmp(cch->d.certificate, cert) == 0) {
      // A certificate already in the list counts as added, but the reference was handed over, so
      // it is released here. The caller must not use cert afterwards unless it holds another one.
      X509_free(cert);
      return 1;
    }
  }
  CMS_CertificateChoices* cch = CMS_add0_CertificateChoices(cms);
  if (cch == nullptr) return 0;
  // Nothing after the element is added can fail, so no half-filled entry is left in the list.
  cch->type = 0;
  cch->d.certificate = cert;
  return 1;
}

int CMS_add1_cert(CMS_ContentInfo* cms, X509* cert) {
  if (cms == nullptr || cert == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  // The extra reference is taken first, because CMS_add0_cert consumes one on success, also for a
  // duplicate. On failure it is given back below, so the caller's own reference is unaffected
  // either way.
  if (X509_up_ref(cert) == 0) return 0;
  if (CMS_add0_cert(cms, cert) != 0) return 1;
  X509_free(cert);
  return 0;
}

// Returns a new stack with a reference to each plain X.509 certificate; the caller frees both. A
// message whose list is absent gives an empty stack, so null does not mean that there are no
// certificates.
TESSREL_STACK* CMS_get1_certs(CMS_ContentInfo* cms) {
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  bool found = false;
  TESSREL_STACK** slot = list_slot(cms, false, &found);
  // An enveloped type without originatorInfo has no list either, and gives no error.
  if (slot == nullptr) return nullptr;
  TESSREL_STACK* certs =
      TESSREL_sk_new_reserve(nullptr, *slot != nullptr ? TESSREL_sk_num(*slot) : 0);
  if (certs == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(*slot); i++) {
    auto* cch = static_cast<CMS_CertificateChoices*>(TESSREL_sk_value(*slot, i));
    // Other certificate forms are left out: three entries with one of another type give a stack of
    // two.
    if (cch->type != 0) continue;
    if (X509_up_ref(cch->d.certificate) == 0 || TESSREL_sk_push(certs, cch->d.certificate) == 0) {
      // Releases the references collected so far together with the stack, so no partial result
      // escapes.
      TESSREL_sk_pop_free(certs, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
      return nullptr;
    }
  }
  return certs;
}

CMS_RevocationInfoChoice* CMS_add0_RevocationInfoChoice(CMS_ContentInfo* cms) {
  bool found = false;
  TESSREL_STACK** slot = list_slot(cms, true, &found);
  if (slot == nullptr) return nullptr;
  return push_new<CMS_RevocationInfoChoice>(slot, CMS_RevocationInfoChoice_it());
}

// Takes over the caller's reference on success and leaves it on failure. Unlike CMS_add0_cert it
// does not look for duplicates, so adding the same list twice stores it twice.
int CMS_add0_crl(CMS_ContentInfo* cms, X509_CRL* crl) {
  if (cms == nullptr || crl == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  CMS_RevocationInfoChoice* rch = CMS_add0_RevocationInfoChoice(cms);
  if (rch == nullptr) return 0;
  rch->type = 0;
  rch->d.crl = crl;
  return 1;
}

int CMS_add1_crl(CMS_ContentInfo* cms, X509_CRL* crl) {
  if (cms == nullptr || crl == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  // Same scheme as CMS_add1_cert: the message gets a reference of its own, which is returned if
  // the list cannot be added.
  if (X509_CRL_up_ref(crl) == 0) return 0;
  if (CMS_add0_crl(cms, crl) != 0) return 1;
  X509_CRL_free(crl);
  return 0;
}

// The counterpart of CMS_get1_certs, with the same ownership and the same difference between null
// and an empty stack.
TESSREL_STACK* CMS_get1_crls(CMS_ContentInfo* cms) {
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  bool found = false;
  TESSREL_STACK** slot = list_slot(cms, true, &found);
  if (slot == nullptr) return nullptr;
  TESSREL_STACK* crls =
      TESSREL_sk_new_reserve(nullptr, *slot != nullptr ? TESSREL_sk_num(*slot) : 0);
  if (crls == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(*slot); i++) {
    auto* rch = static_cast<CMS_RevocationInfoChoice*>(TESSREL_sk_value(*slot, i));
    // Only type 0 holds an X509_CRL in d.crl; other revocation formats are skipped.
    if (rch->type != 0) continue;
    if (X509_CRL_up_ref(rch->d.crl) == 0 || TESSREL_sk_push(crls, rch->d.crl) == 0) {
      TESSREL_sk_pop_free(crls, reinterpret_cast<TESSREL_sk_freefunc>(X509_CRL_free));
      return nullptr;
    }
  }
  return crls;
}

}  // extern "C"
