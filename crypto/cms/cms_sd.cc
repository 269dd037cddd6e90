// The SignedData content type (RFC 5652 section 5): signers, their identifiers, the digest chain
// over the content, signing when the content has passed, and verification of each signer info.
#include <cstring>

#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp_lookup.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/ameth.h"
#include "tessrel/err.h"
#include "tessrel/ess.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"
#include "tessrel/x509_vfy.h"

namespace {

constexpr int kCmsSignCtrl = 5;  // the key-type method's CMS signer set-up control

// The type is checked before the member is read, because d holds a different structure for each
// content type. The result is borrowed from cms.
CMS_SignedData* signed_data(const CMS_ContentInfo* cms) {
  if (OBJ_obj2nid(cms->contentType) != NID_pkcs7_signedData)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA);
  return cms->d.signedData;
}

// With replaced, a content info without content keeps its old type there instead of freeing
// it, so that the caller can undo the set-up.
CMS_SignedData* signed_data_init(CMS_ContentInfo* cms, ASN1_OBJECT** replaced = nullptr) {
  // Existing content is never replaced: signed_data returns it if it is SignedData and raises an
  // error if it is anything else.
  if (cms->d.other != nullptr) return signed_data(cms);
  auto* sd = reinterpret_cast<CMS_SignedData*>(ASN1_item_new(CMS_SignedData_it()));
  if (sd == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  sd->version = 1;
  sd->encapContentInfo->eContentType = OBJ_nid2obj(NID_pkcs7_data);
  // Marks a message still being built: tsrl_cms_SignedData_init_bio works out the versions only
  // while this is set, and tsrl_cms_SignedData_final clears it.
  sd->encapContentInfo->partial = 1;
  if (replaced != nullptr)
    *replaced = cms->contentType;
  else
    ASN1_OBJECT_free(cms->contentType);
  cms->contentType = OBJ_nid2obj(NID_pkcs7_signedData);
  cms->d.signedData = sd;
  return sd;
}

// Room for one more entry in *list (made when missing), so that the push that follows cannot
// fail.
bool make_room(TESSREL_STACK** list) {
  // A list made here stays in place, empty, even if the reserve then fails.
  if (*list == nullptr) *list = TESSREL_sk_new_null();
  return *list != nullptr && TESSREL_sk_reserve(*list, 1) != 0;
}

CMS_SignerInfo* signer_at(const TESSREL_STACK* sis, int i) {
  return static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sis, i));
}

// Both helpers go through cms_ctx, which points into the message. It has to be set, by
// CMS_add1_signer or tsrl_cms_SignerInfos_set_cmsctx, before a signer fetches a digest or makes a
// key context, and the signer must not be used after the message is gone.
TSRL_LIB_CTX* libctx_of(const CMS_SignerInfo* si) { return tsrl_cms_ctx_get0_libctx(si->cms_ctx); }
const char* propq_of(const CMS_SignerInfo* si) { return tsrl_cms_ctx_get0_propq(si->cms_ctx); }

// The text of an algorithm's object, the name digests are fetched by.
bool algorithm_name(const X509_ALGOR* alg, char (&name)[51]) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  // The array is taken by reference so that sizeof gives its 51 bytes and not the size of a
  // pointer. The last argument 0 asks for a name where the object has one, and dotted numbers
  // otherwise.
  return obj != nullptr && OBJ_obj2txt(name, sizeof(name), obj, 0) > 0;
}

// Versions only ever rise, so the callers' rules can run in any order: a version of 4 stays 4 when
// raised to 3 and becomes 5 when raised to 5.
void raise_version(int32_t* version, int32_t to) {
  if (*version < to) *version = to;
}

// Whether the digest is named by one of its names in text form.
struct NameMatch {
  const char* text;
  bool found;
};

// Tells whether the message already names this digest, so that signers sharing one add a single
// entry and the content is hashed once for them. An entry whose name cannot be read is passed over
// and does not end the search.
bool digest_listed(const TESSREL_STACK* algs, const EVP_MD* md) {
  for (int i = 0; i < TESSREL_sk_num(algs); ++i) {
    char name[51];
    if (!algorithm_name(static_cast<const X509_ALGOR*>(TESSREL_sk_value(algs, i)), name)) continue;
    NameMatch m{name, false};
    // The callback is a plain function pointer, so the lambda captures nothing and its state
    // travels through data. Case is ignored: the object text "sha256" matches a digest that calls
    // itself "SHA256".
    EVP_MD_names_do_all(
        md,
        [](const char* n, void* data) {
          auto* mm = static_cast<NameMatch*>(data);
          if (TESSREL_strcasecmp(n, mm->text) == 0) mm->found = true;
        },
        &m);
    // Second chance by number, for a digest whose names do not include the object's text. The
    // undefined number is excluded, or two unknown algorithms would count as equal.
    const int nid = OBJ_txt2nid(name);
    if (m.found || (nid != NID_undef && nid == EVP_MD_get_type(md))) return true;
  }
  return false;
}

// The signature algorithm identifier for the signer's key: command 0 sets it up for signing,
// command 1 prepares verification.
int sd_asn1_ctrl(CMS_SignerInfo* si, int cmd) {
  EVP_PKEY* pkey = si->pkey;
  const int type = EVP_PKEY_get_id(pkey);
  // cmd is passed on as the verify argument, which has the same meaning: 0 to sign, 1 to verify.
  if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) return tsrl_cms_rsa_sign(si, cmd);
  // DSA and EC go straight to the general rule below. Other key types are asked through their
  // method first, and reach the general rule only if they have no control function.
  if (type != EVP_PKEY_DSA && type != EVP_PKEY_EC) {
    const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_get0_asn1(pkey);
    if (ameth != nullptr && ameth->pkey_ctrl != nullptr) {
      // -2 is the answer for an unsupported control and gets its own error; any other result that
      // is not positive counts as a failed control.
      const int r = ameth->pkey_ctrl(pkey, kCmsSignCtrl, cmd, si);
      if (r == -2) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
      if (r <= 0) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CTRL_FAILURE);
      return 1;
    }
  }
  // Outside RSA and the key types with their own control, verification has nothing to load from
  // the identifier.
  if (cmd == 1) return 1;
  if (cmd != 0) return 0;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, si->digestAlgorithm);
  const int hnid = OBJ_obj2nid(obj);
  if (hnid == NID_undef) return 0;
  int pknid = EVP_PKEY_get_id(pkey);
  // A key known only to a provider has no positive id, so its type name is looked up instead.
  // Without this the search below could not find an algorithm for it.
  if (pknid <= 0) pknid = OBJ_sn2nid(EVP_PKEY_get0_type_name(pkey));
  int snid = NID_undef;
  // Digest and key type together select the identifier: SHA-256 with an EC key gives
  // ecdsa-with-SHA256. A pair without a registered identifier fails here, which is how
  // CMS_add1_signer comes to refuse such a key.
  if (OBJ_find_sigid_by_algs(&snid, hnid, pknid) == 0 || snid == NID_undef) return 0;
  return X509_ALGOR_set0(si->signatureAlgorithm, OBJ_nid2obj(snid), V_ASN1_UNDEF, nullptr);
}

// Keys that sign the message itself, without a separate digest (Ed25519 and Ed448, RFC 8419),
// are not signers here, when reading as when signing, where no signature algorithm is found
// for them: say so instead of what the digest set-up of such a key reports.
bool signer_key_supported(CMS_SignerInfo* si) {
  char name[80] = "";
  (void)ERR_set_mark();
  // Asking for the default digest may fail for a key that has none. That is no reason to refuse
  // the key, so the mark around the query discards the errors it leaves, and only a definite
  // "UNDEF" counts.
  const bool undef = EVP_PKEY_get_default_digest_name(si->pkey, name, sizeof(name)) > 0 &&
                     std::strcmp(name, "UNDEF") == 0;
  (void)ERR_pop_to_mark();
  if (!undef) return true;
  return TSRL_FAIL_DATA(false, ERR_LIB_CMS, CMS_R_UNSUPPORTED_SIGNATURE_ALGORITHM, "pkey nid=%d",
                        EVP_PKEY_get_id(si->pkey));
}

// Sets the signer's mctx up to digest-sign or -verify with its key; the public-key context stays
// in pctx for the signer's life. On failure the digest context still owns what the set-up left
// in pctx and frees it when reset, so pctx must not keep it.
bool signer_digest_init(CMS_SignerInfo* si, const char* mdname, bool verify) {
  const int r = verify ? EVP_DigestVerifyInit_ex(si->mctx, &si->pctx, mdname, libctx_of(si),
                                                 propq_of(si), si->pkey, nullptr)
                       : EVP_DigestSignInit_ex(si->mctx, &si->pctx, mdname, libctx_of(si),
                                               propq_of(si), si->pkey, nullptr);
  if (r <= 0) {
    si->pctx = nullptr;
    return false;
  }
  // The flag is set only after success and moves ownership: from here a reset of mctx leaves the
  // key context alone, and the signer has to free pctx itself.
  EVP_MD_CTX_set_flags(si->mctx, EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
  return true;
}

// With CMS_REUSE_DIGEST: the messageDigest of another signer with the same digest algorithm.
int copy_messageDigest(CMS_ContentInfo* cms, CMS_SignerInfo* si) {
  const TESSREL_STACK* sis = CMS_get0_SignerInfos(cms);
  for (int i = 0; i < TESSREL_sk_num(sis); ++i) {
    CMS_SignerInfo* other = signer_at(sis, i);
    // A negative count means the signer has no signed attributes at all, and so no messageDigest
    // to lend; an empty set counts 0. The new signer is not in the list yet when CMS_add1_signer
    // calls this.
    if (other == si || CMS_signed_get_attr_count(other) < 0) continue;
    if (OBJ_cmp(si->digestAlgorithm->algorithm, other->digestAlgorithm->algorithm) != 0) continue;
    auto* md = static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        other, OBJ_nid2obj(NID_messageDigest), -3, V_ASN1_OCTET_STRING));
    // The first signer with the same digest algorithm decides: if its messageDigest cannot be read
    // the call fails, without trying later signers.
    if (md == nullptr)
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_ERROR_READING_MESSAGEDIGEST_ATTRIBUTE);
    return CMS_signed_add1_attr_by_NID(si, NID_messageDigest, V_ASN1_OCTET_STRING, md->data,
                                       md->length);
  }
  return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_MATCHING_DIGEST);
}

bool econtent_is_data(const CMS_SignedData* sd) {
  return OBJ_obj2nid(sd->encapContentInfo->eContentType) == NID_pkcs7_data;
}

// The type is read from the message at the time of the call, so it has to be final by then. The
// length -1 says that the value is a whole ASN.1 object, not a run of bytes.
int add_content_type(CMS_SignerInfo* si, const CMS_ContentInfo* cms) {
  return CMS_signed_add1_attr_by_NID(si, NID_contentType, V_ASN1_OBJECT,
                                     cms->d.signedData->encapContentInfo->eContentType, -1);
}

// The signing-certificate attribute of a CAdES signer (RFC 5035): v1 for SHA-1, else v2.
int add_signing_cert(CMS_SignerInfo* si, X509* signer, const EVP_MD* md) {
  ASN1_STRING* der = nullptr;
  if (EVP_MD_is_a(md, "SHA1")) {
    ESS_SIGNING_CERT* sc = TSRL_ESS_signing_cert_new_init(signer, nullptr, 1);
    if (sc == nullptr) return 0;
    // The packed string stands on its own, so sc can be freed at once. The attribute call adds a
    // copy, which is why der is freed whether or not it succeeds; the v2 branch follows the same
    // steps.
    der = ASN1_item_pack(sc, ESS_SIGNING_CERT_it(), nullptr);
    ESS_SIGNING_CERT_free(sc);
    if (der == nullptr) return 0;
    const int r = CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificate,
                                              V_ASN1_SEQUENCE, der, -1);
    ASN1_STRING_free(der);
    return r;
  }
  ESS_SIGNING_CERT_V2* sc = TSRL_ESS_signing_cert_v2_new_init(md, signer, nullptr, 1);
  if (sc == nullptr) return 0;
  der = ASN1_item_pack(sc, ESS_SIGNING_CERT_V2_it(), nullptr);
  ESS_SIGNING_CERT_V2_free(sc);
  if (der == nullptr) return 0;
  const int r = CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2,
                                            V_ASN1_SEQUENCE, der, -1);
  ASN1_STRING_free(der);
  return r;
}

// One signer's signature once the content has passed through the chain.
int content_sign(CMS_ContentInfo* cms, CMS_SignerInfo* si, BIO* chain, const unsigned char* md,
                 unsigned int mdlen) {
  // There are three ways to sign from here: over the signed attributes, over the bare digest with
  // the caller's key context, or over the running digest with default settings. Attributes take
  // precedence, and the last two are for signers without any.
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  if (mctx == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_CMS_LIB);
  EVP_PKEY_CTX* taken = nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(taken);
  });
  if (si->pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_PRIVATE_KEY);
  if (tsrl_cms_DigestAlgorithm_find_ctx(mctx, chain, si->digestAlgorithm) == 0) return 0;
  // A signer with a waiting context was added with CMS_KEY_PARAM, and its identifier was left open
  // then. The caller may have changed the padding since, so it is written now, before anything is
  // signed.
  if (si->pctx != nullptr && sd_asn1_ctrl(si, 0) == 0) return 0;

  unsigned char computed[EVP_MAX_MD_SIZE];
  unsigned int computed_len = 0;
  // Yields the content digest from the caller's precomputed value if there is one, else from the
  // context found in the chain. Finishing uses mctx up, so each path below calls this at most
  // once.
  auto take_digest = [&]() -> bool {
    if (md != nullptr) {
      std::memcpy(computed, md, mdlen);
      computed_len = mdlen;
      return true;
    }
    return EVP_DigestFinal_ex(mctx, computed, &computed_len) > 0;
  };

  // A signer made without attributes over content whose type was set after it: the type is
  // signed all the same (RFC 5652 section 5.3), unless the caller's key parameters wait in a
  // context made to sign the bare digest.
  if (CMS_signed_get_attr_count(si) < 0 && !econtent_is_data(cms->d.signedData)) {
    if (si->pctx != nullptr)
      return TSRL_FAIL_DATA(0, ERR_LIB_CMS, CMS_R_OPERATION_UNSUPPORTED,
                            "content other than id-data needs signed attributes");
    if ((si->signedAttrs = TESSREL_sk_new_null()) == nullptr)
      return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_CRYPTO_LIB);
  }
  if (CMS_signed_get_attr_count(si) >= 0) {
    // Both attributes must be in the set before CMS_SignerInfo_sign encodes it: what gets signed
    // is the encoding of the attributes, and the content is covered only through messageDigest.
    if (!take_digest() ||
        CMS_signed_add1_attr_by_NID(si, NID_messageDigest, V_ASN1_OCTET_STRING, computed,
                                    static_cast<int>(computed_len)) == 0 ||
        add_content_type(si, cms) == 0)
      return 0;
    return CMS_SignerInfo_sign(si);
  }
  if (si->pctx != nullptr) {
    // The context moves from the signer to this function, so cleanup frees it whatever happens. It
    // serves for one signature only, and si->pctx is null afterwards.
    taken = si->pctx;
    si->pctx = nullptr;
    if (!take_digest()) return 0;
    // The key size is the upper bound for the buffer; EVP_PKEY_sign then lowers siglen to the
    // length written. For a P-256 ECDSA key the bound is 72 bytes, and signatures are often a byte
    // or two shorter.
    size_t siglen = static_cast<size_t>(EVP_PKEY_get_size(si->pkey));
    if (siglen == 0) return 0;
    auto* sig = static_cast<unsigned char*>(CRYPTO_malloc(siglen, __FILE__, __LINE__));
    if (sig == nullptr) return 0;
    if (EVP_PKEY_sign(taken, sig, &siglen, computed, computed_len) <= 0) {
      CRYPTO_free(sig, __FILE__, __LINE__);
      return 0;
    }
    // The signature string takes sig over, so it must not be freed after this line.
    ASN1_STRING_set0(si->signature, sig, static_cast<int>(siglen));
    return 1;
  }
  // EVP_SignFinal_ex finishes the running digest itself, so this path has no place for a
  // precomputed one.
  if (md != nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_OPERATION_UNSUPPORTED);
  const int size = EVP_PKEY_get_size(si->pkey);
  if (size <= 0) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_SIGNFINAL_ERROR);
  auto* sig = static_cast<unsigned char*>(CRYPTO_malloc(size, __FILE__, __LINE__));
  if (sig == nullptr) return 0;
  unsigned int siglen = 0;
  if (EVP_SignFinal_ex(mctx, sig, &siglen, si->pkey, libctx_of(si), propq_of(si)) == 0) {
    CRYPTO_free(sig, __FILE__, __LINE__);
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_SIGNFINAL_ERROR);
  }
  ASN1_STRING_set0(si->signature, sig, static_cast<int>(siglen));
  return 1;
}

// Returns 0 for a match, as comparison functions do. An identifier of an unknown type gives -1 and
// so matches no certificate.
int sid_cert_cmp(const CMS_SignerIdentifier* sid, X509* cert) {
  switch (sid->type) {
    case 0:
      return tsrl_cms_ias_cert_cmp(sid->d.issuerAndSerialNumber, cert);
    case 1:
      return tsrl_cms_keyid_cert_cmp(sid->d.subjectKeyIdentifier, cert);
    default:
      return -1;
  }
}

}  // namespace

int tsrl_cms_set1_SignerIdentifier(CMS_SignerIdentifier* sid, X509* cert, int type,
                                   const CMS_CTX*) {
  switch (type) {
    case 0:
      if (tsrl_cms_set1_ias(&sid->d.issuerAndSerialNumber, cert) == 0) return 0;
      break;
    case 1:
      if (tsrl_cms_set1_keyid(&sid->d.subjectKeyIdentifier, cert) == 0) return 0;
      break;
    default:
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_UNKNOWN_ID);
  }
  // The type is written last, so a failed copy never leaves it naming a member that was not
  // filled.
  sid->type = type;
  return 1;
}

// Only the outputs of the identifier's own kind are written: for a key identifier, issuer and sno
// keep what they held. Callers should set them to null first to tell the two apart. The results
// are borrowed from sid.
int tsrl_cms_SignerIdentifier_get0_signer_id(CMS_SignerIdentifier* sid, ASN1_OCTET_STRING** keyid,
                                             X509_NAME** issuer, ASN1_INTEGER** sno) {
  if (sid->type == 0) {
    if (issuer != nullptr) *issuer = sid->d.issuerAndSerialNumber->issuer;
    if (sno != nullptr) *sno = sid->d.issuerAndSerialNumber->serialNumber;
    return 1;
  }
  if (sid->type == 1) {
    if (keyid != nullptr) *keyid = sid->d.subjectKeyIdentifier;
    return 1;
  }
  return 0;
}

int tsrl_cms_SignerIdentifier_cert_cmp(CMS_SignerIdentifier* sid, X509* cert) {
  return sid_cert_cmp(sid, cert);
}

// Gives each signer the message's library context and property query, which libctx_of and propq_of
// read. Content that is not SignedData, or is not there yet, is left alone without an error.
void tsrl_cms_SignerInfos_set_cmsctx(CMS_ContentInfo* cms) {
  if (OBJ_obj2nid(cms->contentType) != NID_pkcs7_signedData || cms->d.signedData == nullptr) return;
  const TESSREL_STACK* sis = cms->d.signedData->signerInfos;
  for (int i = 0; i < TESSREL_sk_num(sis); ++i) signer_at(sis, i)->cms_ctx = &cms->ctx;
}

BIO* tsrl_cms_SignedData_init_bio(CMS_ContentInfo* cms) {
  CMS_SignedData* sd = signed_data(cms);
  if (sd == nullptr) return nullptr;
  // Versions follow from what the message contains (RFC 5652 section 5.1) and are worked out only
  // while it is being built; a message that was read keeps the ones it came with.
  if (sd->encapContentInfo->partial != 0) {
    for (int i = 0; i < TESSREL_sk_num(sd->certificates); ++i) {
      const int t =
          static_cast<CMS_CertificateChoices*>(TESSREL_sk_value(sd->certificates, i))->type;
      // Certificate kinds raise the version by age: 2 is a version 1 attribute certificate, 3 a
      // version 2 one and 4 any other format. A message holding kinds 2 and 4 ends at 5 whatever
      // their order.
      if (t == 4) raise_version(&sd->version, 5);
      if (t == 3) raise_version(&sd->version, 4);
      if (t == 2) raise_version(&sd->version, 3);
    }
    for (int i = 0; i < TESSREL_sk_num(sd->crls); ++i) {
      if (static_cast<CMS_RevocationInfoChoice*>(TESSREL_sk_value(sd->crls, i))->type == 1)
        raise_version(&sd->version, 5);
    }
    if (OBJ_obj2nid(sd->encapContentInfo->eContentType) != NID_pkcs7_data)
      raise_version(&sd->version, 3);
    for (int i = 0; i < TESSREL_sk_num(sd->signerInfos); ++i) {
      CMS_SignerInfo* si = signer_at(sd->signerInfos, i);
      // A signer named by subject key identifier needs version 3, both in its own structure and in
      // the message; one named by issuer and serial number stays at 1.
      if (si->sid->type == 1) {
        raise_version(&si->version, 3);
        raise_version(&sd->version, 3);
      } else {
        raise_version(&si->version, 1);
      }
    }
    raise_version(&sd->version, 1);
  }
  // A message without signers (certificates only) digests nothing: a pass-through link.
  if (TESSREL_sk_num(sd->digestAlgorithms) <= 0) return BIO_new(BIO_f_null());
  BIO* chain = nullptr;
  for (int i = 0; i < TESSREL_sk_num(sd->digestAlgorithms); ++i) {
    // One digest link is made per listed algorithm, not per signer, and content written through
    // the chain passes them all. Signers later look up their link by digestAlgorithm.
    BIO* mdbio = tsrl_cms_DigestAlgorithm_init_bio(
        static_cast<X509_ALGOR*>(TESSREL_sk_value(sd->digestAlgorithms, i)), &cms->ctx);
    if (mdbio == nullptr) {
      // Frees the links already joined; chain is still null when the first one fails.
      BIO_free_all(chain);
      return nullptr;
    }
    chain = chain == nullptr ? mdbio : BIO_push(chain, mdbio);
  }
  return chain;
}

// Signs for each signer in turn and stops at the first failure. partial then stays set, while
// signers before the failing one already hold their signatures. Without signers it only clears
// partial.
int tsrl_cms_SignedData_final(CMS_ContentInfo* cms, BIO* chain, const unsigned char* precomp_md,
                              unsigned int precomp_mdlen) {
  CMS_SignedData* sd = cms->d.signedData;
  for (int i = 0; i < TESSREL_sk_num(sd->signerInfos); ++i) {
    if (content_sign(cms, signer_at(sd->signerInfos, i), chain, precomp_md, precomp_mdlen) == 0)
      return 0;
  }
  sd->encapContentInfo->partial = 0;
  return 1;
}

extern "C" {

int CMS_SignedData_init(CMS_ContentInfo* cms) { return signed_data_init(cms) != nullptr ? 1 : 0; }

TESSREL_STACK* CMS_get0_SignerInfos(CMS_ContentInfo* cms) {
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  CMS_SignedData* sd = signed_data(cms);
  return sd != nullptr ? sd->signerInfos : nullptr;
}

// Collects the certificates that signers already have. The list is the caller's to free, but the
// certificates in it are borrowed, so only the list itself may be freed. Null stands both for no
// certificates and for an error.
TESSREL_STACK* CMS_get0_signers(CMS_ContentInfo* cms) {
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  const TESSREL_STACK* sis = CMS_get0_SignerInfos(cms);
  TESSREL_STACK* signers = nullptr;
  for (int i = 0; i < TESSREL_sk_num(sis); ++i) {
    X509* cert = signer_at(sis, i)->signer;
    if (cert == nullptr) continue;
    if (signers == nullptr) signers = TESSREL_sk_new_null();
    if (signers == nullptr || TESSREL_sk_push(signers, cert) <= 0) {
      TESSREL_sk_free(signers);
      return nullptr;
    }
  }
  return signers;
}

void CMS_SignerInfo_get0_algs(CMS_SignerInfo* si, EVP_PKEY** pk, X509** signer, X509_ALGOR** pdig,
                              X509_ALGOR** psig) {
  if (pk != nullptr) *pk = si->pkey;
  if (signer != nullptr) *signer = si->signer;
  if (pdig != nullptr) *pdig = si->digestAlgorithm;
  if (psig != nullptr) *psig = si->signatureAlgorithm;
}

EVP_PKEY_CTX* CMS_SignerInfo_get0_pkey_ctx(CMS_SignerInfo* si) { return si->pctx; }
EVP_MD_CTX* CMS_SignerInfo_get0_md_ctx(CMS_SignerInfo* si) { return si->mctx; }
ASN1_OCTET_STRING* CMS_SignerInfo_get0_signature(CMS_SignerInfo* si) { return si->signature; }

// Gives the signer its own reference to the certificate and replaces pkey with the certificate's
// public key. A null signer drops the certificate but keeps pkey. If the public key cannot be
// extracted pkey becomes null, which CMS_SignerInfo_verify reports.
void CMS_SignerInfo_set1_signer_cert(CMS_SignerInfo* si, X509* signer) {
  if (signer != nullptr) {
    // Taken before the old certificate is released, so that setting the same certificate again
    // cannot free it in between.
    X509_up_ref(signer);
    EVP_PKEY_free(si->pkey);
    si->pkey = X509_get_pubkey(signer);
  }
  X509_free(si->signer);
  si->signer = signer;
}

int CMS_SignerInfo_get0_signer_id(CMS_SignerInfo* si, ASN1_OCTET_STRING** keyid, X509_NAME** issuer,
                                  ASN1_INTEGER** sno) {
  return tsrl_cms_SignerIdentifier_get0_signer_id(si->sid, keyid, issuer, sno);
}

int CMS_SignerInfo_cert_cmp(CMS_SignerInfo* si, X509* cert) { return sid_cert_cmp(si->sid, cert); }

// Returns how many signers got a certificate in this call, or -1 if the content is not SignedData.
// Signers that have one already are skipped and not counted: with three signers, one of them
// already set and one matched here, the result is 1.
int CMS_set1_signers_certs(CMS_ContentInfo* cms, TESSREL_STACK* scerts, unsigned int flags) {
  CMS_SignedData* sd = signed_data(cms);
  if (sd == nullptr) return -1;
  int found = 0;
  for (int i = 0; i < TESSREL_sk_num(sd->signerInfos); ++i) {
    CMS_SignerInfo* si = signer_at(sd->signerInfos, i);
    if (si->signer != nullptr) continue;
    for (int j = 0; j < TESSREL_sk_num(scerts); ++j) {
      X509* x = static_cast<X509*>(TESSREL_sk_value(scerts, j));
      if (CMS_SignerInfo_cert_cmp(si, x) == 0) {
        CMS_SignerInfo_set1_signer_cert(si, x);
        ++found;
        break;
      }
    }
    // The caller's certificates come first; those carried in the message are tried only for
    // signers still without one, and not at all with CMS_NO_INTERN.
    if (si->signer != nullptr || (flags & CMS_NO_INTERN) != 0) continue;
    for (int j = 0; j < TESSREL_sk_num(sd->certificates); ++j) {
      auto* cch = static_cast<CMS_CertificateChoices*>(TESSREL_sk_value(sd->certificates, j));
      // Only kind 0 holds an X.509 certificate in d.certificate; the other kinds keep something
      // else there.
      if (cch->type != 0) continue;
      if (CMS_SignerInfo_cert_cmp(si, cch->d.certificate) == 0) {
        CMS_SignerInfo_set1_signer_cert(si, cch->d.certificate);
        ++found;
        break;
      }
    }
  }
  return found;
}

// Adds a signer and returns it, still owned by the message, or null with the message as it was.
// Unless CMS_REUSE_DIGEST lets it sign here, the signature is made later by
// tsrl_cms_SignedData_final.
CMS_SignerInfo* CMS_add1_signer(CMS_ContentInfo* cms, X509* signer, EVP_PKEY* pk, const EVP_MD* md,
                                unsigned int flags) {
  // A negative result means the comparison itself failed, as opposed to a clear mismatch, which
  // gets its own error.
  const int match = tsrl_x509_key_matches(signer, pk);
  if (match < 0) return nullptr;
  if (match == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  // The signer is made whole before the message takes any part of it (its digest algorithm,
  // certificate, version), so that a refused call leaves the message as it found it, a
  // SignedData made for this call included.
  const bool fresh = cms->d.other == nullptr;
  ASN1_OBJECT* old_type = nullptr;
  CMS_SignedData* sd = signed_data_init(cms, &old_type);
  if (sd == nullptr) return nullptr;
  CMS_SignerInfo* si = nullptr;
  X509_ALGOR* alg = nullptr;  // the digestAlgorithms entry this signer adds, if any
  bool done = false;
  auto finish = tsrl::scope_exit([&] {
    // On success the old content type is finally freed; it is null if the SignedData was there
    // before. On failure the unfinished signer and digest entry go, and a SignedData made here is
    // removed and the old type put back.
    if (done) {
      ASN1_OBJECT_free(old_type);
      return;
    }
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(si), CMS_SignerInfo_it());
    X509_ALGOR_free(alg);
    if (!fresh) return;
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(sd), CMS_SignedData_it());
    cms->d.signedData = nullptr;
    cms->contentType = old_type;
  });
  si = reinterpret_cast<CMS_SignerInfo*>(ASN1_item_new(CMS_SignerInfo_it()));
  if (si == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  // Purpose -1 tests nothing; the call is made so that the certificate's extensions are parsed and
  // cached before they are needed.
  X509_check_purpose(signer, -1, -1);
  // The signer holds its own references, so the caller keeps and frees its certificate and key as
  // before.
  X509_up_ref(signer);
  EVP_PKEY_up_ref(pk);
  si->signer = signer;
  si->pkey = pk;
  si->cms_ctx = &cms->ctx;
  si->mctx = EVP_MD_CTX_new();
  si->pctx = nullptr;
  if (si->mctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_EVP_LIB);

  const bool by_keyid = (flags & CMS_USE_KEYID) != 0;
  si->version = by_keyid ? 3 : 1;
  if (tsrl_cms_set1_SignerIdentifier(si->sid, signer, by_keyid ? 1 : 0, &cms->ctx) == 0)
    return nullptr;

  // Without a digest the key's default is used. The two failures share an error code and differ in
  // the data: the key type in the first, the digest number in the second.
  if (md == nullptr) {
    int def_nid = NID_undef;
    if (EVP_PKEY_get_default_digest_nid(pk, &def_nid) <= 0)
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_CMS, CMS_R_NO_DEFAULT_DIGEST, "pkey nid=%d",
                            EVP_PKEY_get_id(pk));
    md = EVP_get_digestbyname(OBJ_nid2sn(def_nid));
    if (md == nullptr)
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_CMS, CMS_R_NO_DEFAULT_DIGEST, "default md nid=%d",
                            def_nid);
  }
  X509_ALGOR_set_md(si->digestAlgorithm, md);
  // The entry is only prepared here and joins the list at the end, so a later failure does not
  // leave the message naming a digest no signer uses.
  if (!digest_listed(sd->digestAlgorithms, md)) {
    alg = X509_ALGOR_new();
    if (alg == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
    X509_ALGOR_set_md(alg, md);
  }
  // With CMS_KEY_PARAM the caller may still change the padding on the returned signer's context,
  // so the identifier is left to content_sign.
  if ((flags & CMS_KEY_PARAM) == 0 && sd_asn1_ctrl(si, 0) == 0)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_CMS, CMS_R_UNSUPPORTED_SIGNATURE_ALGORITHM,
                          "pkey nid=%d", EVP_PKEY_get_id(pk));

  // Content of another type than id-data is named by a signed attribute (RFC 5652 section
  // 5.3): a signer over it gets a set whatever the flags say, CMS_NO_ATTR keeping it to the
  // attributes signing adds.
  const bool attrs = (flags & CMS_NO_ATTR) == 0 || !econtent_is_data(sd);
  if (attrs) {
    si->signedAttrs = TESSREL_sk_new_null();
    if (si->signedAttrs == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CRYPTO_LIB);
  }
  if ((flags & CMS_NO_ATTR) == 0) {
    if ((flags & CMS_NO_SMIMECAP) == 0) {
      TESSREL_STACK* smcap = nullptr;
      const int ok = CMS_add_standard_smimecap(&smcap) != 0 && CMS_add_smimecap(si, smcap) != 0;
      TESSREL_sk_pop_free(smcap, reinterpret_cast<TESSREL_sk_freefunc>(X509_ALGOR_free));
      if (ok == 0) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CMS_LIB);
    }
    if ((flags & CMS_CADES) != 0 && add_signing_cert(si, signer, md) == 0) return nullptr;
    // The content is not hashed again: its digest comes from an earlier signer, so this one can
    // sign at once. CMS_PARTIAL and CMS_KEY_PARAM put that off, the first so that attributes can
    // still be added, the second so that key parameters can be set.
    if ((flags & CMS_REUSE_DIGEST) != 0) {
      if (copy_messageDigest(cms, si) == 0 || add_content_type(si, cms) == 0) return nullptr;
      if ((flags & (CMS_PARTIAL | CMS_KEY_PARAM)) == 0 && CMS_SignerInfo_sign(si) == 0)
        return nullptr;
    }
  }
  if ((flags & CMS_KEY_PARAM) != 0) {
    // The context must suit the way content_sign will sign: without attributes it signs a finished
    // digest directly, with them it belongs to a digest-sign operation that hashes the encoded
    // set.
    if (!attrs) {
      si->pctx = EVP_PKEY_CTX_new_from_pkey(libctx_of(si), si->pkey, propq_of(si));
      if (si->pctx == nullptr || EVP_PKEY_sign_init(si->pctx) <= 0 ||
          EVP_PKEY_CTX_set_signature_md(si->pctx, md) <= 0)
        return nullptr;
    } else {
      if (!signer_digest_init(si, EVP_MD_get0_name(md), false)) return nullptr;
    }
  }
  // Room first: past the certificate nothing can fail.
  if ((alg != nullptr && !make_room(&sd->digestAlgorithms)) || !make_room(&sd->signerInfos))
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CRYPTO_LIB);
  if ((flags & CMS_NO_CERTS) == 0 && CMS_add1_cert(cms, signer) == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CMS_LIB);
  if (alg != nullptr) (void)TESSREL_sk_push(sd->digestAlgorithms, alg);
  // The list owns the entry now; clearing alg leaves finish nothing to free.
  alg = nullptr;
  (void)TESSREL_sk_push(sd->signerInfos, si);
  if (by_keyid) raise_version(&sd->version, 3);
  done = true;
  return si;
}

// Signs the encoded signed attributes, which must exist already. A pctx that is set means mctx was
// prepared by CMS_add1_signer, possibly with the caller's parameters, and both are used as they
// are; otherwise they are set up here.
int CMS_SignerInfo_sign(CMS_SignerInfo* si) {
  char mdname[51];
  if (!algorithm_name(si->digestAlgorithm, mdname)) return 0;
  // A signing time is added only if there is none, so callers can supply their own. now->type is
  // passed on because the time may be UTCTime or GeneralizedTime depending on the year.
  if (CMS_signed_get_attr_by_NID(si, NID_signingTime, -1) < 0) {
    ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
    if (now == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_X509_LIB);
    const int r = CMS_signed_add1_attr_by_NID(si, NID_signingTime, now->type, now, -1);
    ASN1_TIME_free(now);
    if (r == 0) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_CMS_LIB);
  }
  // Checked after the signing time is in, so the check sees the set exactly as it will be signed.
  if (tsrl_cms_si_check_attributes(si) == 0) return 0;
  unsigned char* abuf = nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    CRYPTO_free(abuf, __FILE__, __LINE__);
    EVP_MD_CTX_reset(si->mctx);
  });
  if (si->pctx == nullptr) {
    EVP_MD_CTX_reset(si->mctx);
    if (!signer_digest_init(si, mdname, false)) return 0;
  }
  // The signed set is written in DER order (RFC 5652 section 5.4) and kept in it.
  const int alen = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->signedAttrs), &abuf,
                                 CMS_Attributes_Sign_it());
  if (alen <= 0 || EVP_DigestSignUpdate(si->mctx, abuf, static_cast<size_t>(alen)) <= 0) return 0;
  size_t siglen = 0;
  // The first call, without a buffer, gives only the largest possible size; the second signs and
  // sets siglen to the real length, which is the one stored.
  if (EVP_DigestSignFinal(si->mctx, nullptr, &siglen) <= 0) return 0;
  auto* sig = static_cast<unsigned char*>(CRYPTO_malloc(siglen, __FILE__, __LINE__));
  if (sig == nullptr) return 0;
  if (EVP_DigestSignFinal(si->mctx, sig, &siglen) <= 0) {
    CRYPTO_free(sig, __FILE__, __LINE__);
    return 0;
  }
  ASN1_STRING_set0(si->signature, sig, static_cast<int>(siglen));
  return 1;
}

// Checks the signature over the signed attributes, not the content: CMS_SignerInfo_verify_content
// compares messageDigest with the content, and a message is verified only if both succeed. Returns
// 1 if the signature is good; 0 and negative values are failures, so test for a positive result.
int CMS_SignerInfo_verify(CMS_SignerInfo* si) {
  if (si->pkey == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_NO_PUBLIC_KEY);
  if (tsrl_cms_si_check_attributes(si) == 0 || !signer_key_supported(si)) return -1;
  char name[51];
  if (!algorithm_name(si->digestAlgorithm, name))
    return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_UNKNOWN_DIGEST_ALGORITHM);
  EVP_MD* fetched = nullptr;
  const EVP_MD* md = tsrl::evp::digest_by_name(libctx_of(si), name, propq_of(si), &fetched);
  if (md == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_UNKNOWN_DIGEST_ALGORITHM);
  unsigned char* abuf = nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    CRYPTO_free(abuf, __FILE__, __LINE__);
    EVP_MD_free(fetched);
    if (si->mctx != nullptr) EVP_MD_CTX_reset(si->mctx);
  });
  if (si->mctx == nullptr) si->mctx = EVP_MD_CTX_new();
  if (si->mctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMS, ERR_R_EVP_LIB);
  // A context kept from earlier use survives a reset of mctx, so it is freed here before a new one
  // takes its place.
  EVP_PKEY_CTX_free(si->pctx);
  si->pctx = nullptr;
  // The order matters: the set-up creates si->pctx, the control loads the received algorithm's
  // parameters into it, such as the PSS salt length, and only then may data be hashed.
  if (!signer_digest_init(si, EVP_MD_get0_name(md), true) || sd_asn1_ctrl(si, 1) == 0) return -1;
  // Hashed as received (RFC 5652 section 5.4): the order the signer wrote.
  const int alen = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->signedAttrs), &abuf,
                                 CMS_Attributes_Verify_it());
  if (alen <= 0 || EVP_DigestVerifyUpdate(si->mctx, abuf, static_cast<size_t>(alen)) <= 0)
    return -1;
  const int r = EVP_DigestVerifyFinal(si->mctx, si->signature->data,
                                      static_cast<size_t>(si->signature->length));
  if (r <= 0) ERR_raise(ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE);
  return r;
}

// With signed attributes this compares the content's digest with messageDigest and checks no
// signature; without them it checks the signature over the content directly. Returns 1 for a
// match, 0 for a mismatch and -1 when the check could not be made.
int CMS_SignerInfo_verify_content(CMS_SignerInfo* si, BIO* chain) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  if (mctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMS, ERR_R_EVP_LIB);
  EVP_PKEY_CTX* pkctx = nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pkctx);
  });
  // Stays null for a signer without attributes, which selects the second way below. A signer with
  // attributes but no readable messageDigest is refused, so it cannot fall through to it.
  const ASN1_OCTET_STRING* os = nullptr;
  if (CMS_signed_get_attr_count(si) >= 0) {
    os = static_cast<const ASN1_OCTET_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (os == nullptr)
      return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_ERROR_READING_MESSAGEDIGEST_ATTRIBUTE);
  }
  if (tsrl_cms_DigestAlgorithm_find_ctx(mctx, chain, si->digestAlgorithm) == 0) return -1;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mlen = 0;
  if (EVP_DigestFinal_ex(mctx, md, &mlen) <= 0)
    return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_UNABLE_TO_FINALIZE_CONTEXT);
  if (os != nullptr) {
    // Lengths are compared first so that memcmp stays within both buffers: a 20-byte attribute
    // against a 32-byte SHA-256 digest is refused here.
    if (mlen != static_cast<unsigned int>(os->length))
      return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_MESSAGEDIGEST_ATTRIBUTE_WRONG_LENGTH);
    if (std::memcmp(md, os->data, mlen) != 0)
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE);
    return 1;
  }
  if (!signer_key_supported(si)) return -1;
  pkctx = EVP_PKEY_CTX_new_from_pkey(libctx_of(si), si->pkey, propq_of(si));
  if (pkctx == nullptr || EVP_PKEY_verify_init(pkctx) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(pkctx, EVP_MD_CTX_get0_md(mctx)) <= 0)
    return -1;
  // The control reads the context from the signer, so it is lent for that one call. It is taken
  // back before any return, since cleanup frees pkctx and the signer would be left with a dead
  // pointer.
  si->pctx = pkctx;
  const int ctrl = sd_asn1_ctrl(si, 1);
  si->pctx = nullptr;
  if (ctrl == 0) return -1;
  // The digest is already finished, so the signature is checked against md itself; the digest set
  // on pkctx above tells the key which algorithm made it.
  const int r = EVP_PKEY_verify(pkctx, si->signature->data,
                                static_cast<size_t>(si->signature->length), md, mlen);
  if (r <= 0) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE);
  return r;
}

}  // extern "C"
