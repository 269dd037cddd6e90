// Signed receipts (RFC 2634 section 2): receipt requests carried as a signed attribute, the
// Receipt answering a signer, its msgSigDigest, the requester's check of a receipt, and the
// check of a signer's signing-certificate attributes against its chain.
#include <cstring>

#include "crypto/asn1/item_functions.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/ess.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"

namespace {

// Length in bytes of the random content identifier made when the caller supplies none.
constexpr int kReceiptIdLength = 32;

// The result points into si and must not be freed. The cast is unchecked, so T has to fit the
// ASN.1 type passed in: ASN1_OBJECT for V_ASN1_OBJECT, a string type for V_ASN1_SEQUENCE or
// V_ASN1_OCTET_STRING.
template <typename T>
T* single_signed_value(const CMS_SignerInfo* si, int nid, int type) {
  return static_cast<T*>(CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(nid), -3, type));
}

// The digest, with the signer's own digest algorithm, of its signed attributes as received.
bool msg_sig_digest(CMS_SignerInfo* si, unsigned char* dig, unsigned int* diglen) {
  // The algorithm identifier is mapped to a digest through its short name; one that is not known
  // here makes the function fail. dig must have room for EVP_MAX_MD_SIZE bytes, as both callers
  // provide.
  const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(si->digestAlgorithm->algorithm)));
  if (md == nullptr) return false;
  unsigned char* der = nullptr;
  // The digest depends on every encoded byte, so the item used matters: attributes written in
  // another order would hash differently and no longer match the other side. Since der starts as
  // null, the encoder allocates the buffer that is freed below.
  const int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->signedAttrs), &der,
                                CMS_Attributes_Verify_it());
  if (len <= 0) return false;
  auto free_der = tsrl::scope_exit([&] { CRYPTO_free(der, __FILE__, __LINE__); });
  return EVP_Digest(der, static_cast<size_t>(len), dig, diglen, md, nullptr) != 0;
}

// Gives a newly allocated object that the caller has to free, or null if the bytes do not decode
// as the given item.
template <typename T>
T* decode_value(const ASN1_STRING* der, const ASN1_ITEM* it) {
  return static_cast<T*>(ASN1_item_unpack(der, it));
}

}  // namespace

extern "C" {

CMS_ReceiptRequest* CMS_ReceiptRequest_new(void) {
  return tsrl::asn1::ItemFunctions<CMS_ReceiptRequest, CMS_ReceiptRequest_it>::make();
}
void CMS_ReceiptRequest_free(CMS_ReceiptRequest* rr) {
  tsrl::asn1::ItemFunctions<CMS_ReceiptRequest, CMS_ReceiptRequest_it>::drop(rr);
}
CMS_ReceiptRequest* d2i_CMS_ReceiptRequest(CMS_ReceiptRequest** a, const unsigned char** in,
                                           long len) {
  return tsrl::asn1::ItemFunctions<CMS_ReceiptRequest, CMS_ReceiptRequest_it>::decode(a, in, len);
}
int i2d_CMS_ReceiptRequest(const CMS_ReceiptRequest* a, unsigned char** out) {
  return tsrl::asn1::ItemFunctions<CMS_ReceiptRequest, CMS_ReceiptRequest_it>::encode(a, out);
}

// On success the request owns id, receiptList and receiptsTo, and the caller must not free them.
// On a null return none of them has been taken: with id given, nothing after the allocation can
// fail, and the lists are attached only after the last failure point.
CMS_ReceiptRequest* CMS_ReceiptRequest_create0_ex(unsigned char* id, int idlen, int allorfirst,
                                                  TESSREL_STACK* receiptList,
                                                  TESSREL_STACK* receiptsTo, TSRL_LIB_CTX* libctx) {
  CMS_ReceiptRequest* rr = CMS_ReceiptRequest_new();
  if (rr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CMS_LIB);
  if (id != nullptr) {
    ASN1_STRING_set0(rr->signedContentIdentifier, id, idlen);
  } else {
    // Passing null data only reserves the 32 bytes; the random generator then fills them in place.
    if (ASN1_STRING_set(rr->signedContentIdentifier, nullptr, kReceiptIdLength) == 0) {
      CMS_ReceiptRequest_free(rr);
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
    }
    if (RAND_bytes_ex(libctx, rr->signedContentIdentifier->data, kReceiptIdLength, 0) <= 0) {
      CMS_ReceiptRequest_free(rr);
      return nullptr;
    }
  }
  // The new request may already hold a list of its own, which has to go before the pointer is
  // replaced or it would leak.
  TESSREL_sk_pop_free(rr->receiptsTo, reinterpret_cast<TESSREL_sk_freefunc>(GENERAL_NAMES_free));
  rr->receiptsTo = receiptsTo;
  // A list takes precedence, and allorfirst is then ignored. The type value selects which member
  // of the union d is valid, so the two must be set together.
  if (receiptList != nullptr) {
    rr->receiptsFrom->type = 1;
    rr->receiptsFrom->d.receiptList = receiptList;
  } else {
    rr->receiptsFrom->type = 0;
    rr->receiptsFrom->d.allOrFirstTier = allorfirst;
  }
  return rr;
}

CMS_ReceiptRequest* CMS_ReceiptRequest_create0(unsigned char* id, int idlen, int allorfirst,
                                               TESSREL_STACK* receiptList,
                                               TESSREL_STACK* receiptsTo) {
  return CMS_ReceiptRequest_create0_ex(id, idlen, allorfirst, receiptList, receiptsTo, nullptr);
}

// Each output may be null if not wanted, and what is handed out still belongs to rr. A request
// created with allorfirst 1 and no list reads back as 1 and a null list; one created with a list
// reads back as -1 and that list.
void CMS_ReceiptRequest_get0_values(CMS_ReceiptRequest* rr, ASN1_STRING** pcid, int* pallorfirst,
                                    TESSREL_STACK** plist, TESSREL_STACK** prto) {
  if (pcid != nullptr) *pcid = rr->signedContentIdentifier;
  if (rr->receiptsFrom->type == 0) {
    if (pallorfirst != nullptr) *pallorfirst = rr->receiptsFrom->d.allOrFirstTier;
    if (plist != nullptr) *plist = nullptr;
  } else {
    if (pallorfirst != nullptr) *pallorfirst = -1;
    if (plist != nullptr) *plist = rr->receiptsFrom->d.receiptList;
  }
  if (prto != nullptr) *prto = rr->receiptsTo;
}

// Stores the request in DER form, so rr stays with the caller and later changes to it do not reach
// si. It must be added before si is signed, as the attribute is among those the signature covers.
int CMS_add1_ReceiptRequest(CMS_SignerInfo* si, CMS_ReceiptRequest* rr) {
  unsigned char* der = nullptr;
  const int len = i2d_CMS_ReceiptRequest(rr, &der);
  if (len <= 0) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_CMS_LIB);
  const int r =
      CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_receiptRequest, V_ASN1_SEQUENCE, der, len);
  CRYPTO_free(der, __FILE__, __LINE__);
  return r != 0 ? 1 : TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_CMS_LIB);
}

// Returns 1 if a request was found and decoded, 0 if none could be fetched, and -1 if its bytes do
// not decode. Callers must compare with 1, since -1 also counts as true.
int CMS_get1_ReceiptRequest(CMS_SignerInfo* si, CMS_ReceiptRequest** prr) {
  if (prr != nullptr) *prr = nullptr;
  auto* str = single_signed_value<ASN1_STRING>(si, NID_id_smime_aa_receiptRequest, V_ASN1_SEQUENCE);
  if (str == nullptr) return 0;
  auto* rr = decode_value<CMS_ReceiptRequest>(str, CMS_ReceiptRequest_it());
  if (rr == nullptr) return -1;
  // With a null prr the call only tests for a decodable request, and the decoded object is freed
  // at once.
  if (prr != nullptr)
    *prr = rr;
  else
    CMS_ReceiptRequest_free(rr);
  return 1;
}

}  // extern "C"

// Here rsi is the signer of the receipt and si the signer being answered. The digest comes from
// si's attributes with si's algorithm, and tsrl_cms_Receipt_verify recomputes it the same way.
int tsrl_cms_msgSigDigest_add1(CMS_SignerInfo* rsi, CMS_SignerInfo* si) {
  unsigned char dig[EVP_MAX_MD_SIZE];
  unsigned int diglen = 0;
  if (!msg_sig_digest(si, dig, &diglen)) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_MSGSIGDIGEST_ERROR);
  if (CMS_signed_add1_attr_by_NID(rsi, NID_id_smime_aa_msgSigDigest, V_ASN1_OCTET_STRING, dig,
                                  static_cast<int>(diglen)) == 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_CMS_LIB);
  return 1;
}

// The signer must carry both a receipt request and a content type attribute; without either there
// is nothing to answer and null is returned. The caller frees the packed string.
ASN1_OCTET_STRING* tsrl_cms_encode_Receipt(CMS_SignerInfo* si) {
  CMS_ReceiptRequest* rr = nullptr;
  if (CMS_get1_ReceiptRequest(si, &rr) != 1)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_NO_RECEIPT_REQUEST);
  auto free_rr = tsrl::scope_exit([&] { CMS_ReceiptRequest_free(rr); });
  auto* ctype = single_signed_value<ASN1_OBJECT>(si, NID_contentType, V_ASN1_OBJECT);
  if (ctype == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_NO_CONTENT_TYPE);
  // A stack object whose pointers are all borrowed from rr and si, so it must never be passed to
  // the item's free function. It is packed before free_rr runs, while the borrowed identifier is
  // still alive.
  CMS_Receipt rct{};
  rct.version = 1;
  rct.contentType = ctype;
  rct.signedContentIdentifier = rr->signedContentIdentifier;
  rct.originatorSignatureValue = si->signature;
  return ASN1_item_pack(&rct, CMS_Receipt_it(), nullptr);
}

// Ties the receipt in rcms to one signer of ocms and returns 1 only if all comparisons hold. It
// verifies no signature itself; it compares signature values, a digest, the content type and the
// content identifier.
int tsrl_cms_Receipt_verify(CMS_ContentInfo* rcms, CMS_ContentInfo* ocms) {
  const TESSREL_STACK* osis = CMS_get0_SignerInfos(ocms);
  if (osis == nullptr) return 0;
  const TESSREL_STACK* rsis = CMS_get0_SignerInfos(rcms);
  if (rsis == nullptr) return 0;
  if (TESSREL_sk_num(rsis) != 1) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NEED_ONE_SIGNER);
  if (OBJ_obj2nid(CMS_get0_eContentType(rcms)) != NID_id_smime_ct_receipt)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_A_SIGNED_RECEIPT);
  ASN1_OCTET_STRING** pcont = CMS_get0_content(rcms);
  if (pcont == nullptr || *pcont == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_CONTENT);
  auto* rct = decode_value<CMS_Receipt>(*pcont, CMS_Receipt_it());
  if (rct == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_RECEIPT_DECODE_ERROR);
  CMS_ReceiptRequest* rr = nullptr;
  // The guard captures rr by reference, so it also frees the request that is decoded only near the
  // end of the function.
  auto cleanup = tsrl::scope_exit([&] {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(rct), CMS_Receipt_it());
    CMS_ReceiptRequest_free(rr);
  });
  CMS_SignerInfo* osi = nullptr;
  // The receipt quotes the signature value it answers, and that value picks the signer among
  // possibly several in ocms. The later checks all use this osi.
  for (int i = 0; i < TESSREL_sk_num(osis); ++i) {
    auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(osis, i));
    if (ASN1_STRING_cmp(si->signature, rct->originatorSignatureValue) == 0) {
      osi = si;
      break;
    }
  }
  if (osi == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_MATCHING_SIGNATURE);
  auto* rsi = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(rsis, 0));
  auto* msig = single_signed_value<ASN1_OCTET_STRING>(rsi, NID_id_smime_aa_msgSigDigest,
                                                      V_ASN1_OCTET_STRING);
  if (msig == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_MSGSIGDIGEST);
  unsigned char dig[EVP_MAX_MD_SIZE];
  unsigned int diglen = 0;
  if (!msg_sig_digest(osi, dig, &diglen))
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_MSGSIGDIGEST_ERROR);
  // The lengths must agree before memcmp, which reads diglen bytes from both sides. A 32-byte
  // SHA-256 digest against a 20-byte attribute is refused here and not read past its end.
  if (diglen != static_cast<unsigned int>(msig->length))
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_MSGSIGDIGEST_WRONG_LENGTH);
  if (std::memcmp(dig, msig->data, diglen) != 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_MSGSIGDIGEST_VERIFICATION_FAILURE);
  auto* octype = single_signed_value<ASN1_OBJECT>(osi, NID_contentType, V_ASN1_OBJECT);
  if (octype == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_CONTENT_TYPE);
  if (OBJ_cmp(octype, rct->contentType) != 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CONTENT_TYPE_MISMATCH);
  // The identifier is compared with the request held in the original message, not with anything
  // the receipt says about it, so a receipt made for another request fails.
  if (CMS_get1_ReceiptRequest(osi, &rr) != 1)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_RECEIPT_REQUEST);
  if (ASN1_STRING_cmp(rr->signedContentIdentifier, rct->signedContentIdentifier) != 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CONTENTIDENTIFIER_MISMATCH);
  return 1;
}

// Returns 1 or 0 only. An attribute that is fetched but does not decode fails the check and is not
// treated as missing.
int tsrl_cms_check_signing_certs(const CMS_SignerInfo* si, const TESSREL_STACK* chain) {
  ESS_SIGNING_CERT* ss = nullptr;
  ESS_SIGNING_CERT_V2* ssv2 = nullptr;
  // Set up before either decode, so that ss is freed even when decoding the second attribute
  // fails.
  auto cleanup = tsrl::scope_exit([&] {
    ESS_SIGNING_CERT_free(ss);
    ESS_SIGNING_CERT_V2_free(ssv2);
  });
  if (auto* v =
          single_signed_value<ASN1_STRING>(si, NID_id_smime_aa_signingCertificate, V_ASN1_SEQUENCE);
      v != nullptr && (ss = decode_value<ESS_SIGNING_CERT>(v, ESS_SIGNING_CERT_it())) == nullptr)
    return 0;
  if (auto* v = single_signed_value<ASN1_STRING>(si, NID_id_smime_aa_signingCertificateV2,
                                                 V_ASN1_SEQUENCE);
      v != nullptr &&
      (ssv2 = decode_value<ESS_SIGNING_CERT_V2>(v, ESS_SIGNING_CERT_V2_it())) == nullptr)
    return 0;
  // Folds zero and negative results alike into 0, so callers can test the return value as a plain
  // truth value.
  return TSRL_ESS_check_signing_certs(ss, ssv2, chain, 1) > 0 ? 1 : 0;
}
