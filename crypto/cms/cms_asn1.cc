// The CMS structures as items of the codec (RFC 5652, RFC 5083, RFC 3274, RFC 2634, RFC 5753),
// with the hooks that release their run-time members, and the key-agreement SharedInfo encoder.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/mem.h"
#include "tessrel/objects.h"

namespace {

using tsrl::asn1::sequence;

// Short names for the codec's template flags, so that a whole field fits on one row below. They
// are OR-ed together: kSetOf | kImp | kOpt with tag 1 means an optional SET OF whose own tag is
// replaced by [1].
constexpr uint32_t kImp = ASN1_TFLG_IMPLICIT;
constexpr uint32_t kExp = ASN1_TFLG_EXPLICIT;
constexpr uint32_t kOpt = ASN1_TFLG_OPTIONAL;
constexpr uint32_t kSetOf = ASN1_TFLG_SET_OF;
constexpr uint32_t kSeqOf = ASN1_TFLG_SEQUENCE_OF;
constexpr uint32_t kEmbed = ASN1_TFLG_EMBED;
// Lets an explicit tag be written with indefinite length when the content is streamed. It has to
// go with an inner item that can be streamed too, such as ASN1_OCTET_STRING_NDEF_it.
constexpr uint32_t kNdef = ASN1_TFLG_NDEF;

// Differs from the plain sequence() in its item type alone, which permits indefinite length in
// streamed output. It is needed for each structure that encloses the content, for instance
// CMS_ContentInfo, then CMS_SignedData, then CMS_EncapsulatedContentInfo, since none of their
// lengths is known until the content has ended. Structures beside that path, such as
// CMS_SignerInfo, use sequence().
constexpr ASN1_ITEM ndef_sequence(const ASN1_TEMPLATE* fields, int32_t count, const void* aux,
                                  int32_t size, const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_NDEF_SEQUENCE, V_ASN1_SEQUENCE, fields, count, aux, size, name};
}
// The second slot, which holds a universal tag for a sequence, here carries the offset of the
// structure's selector int. The codec stores in that int the position of the chosen row in alts,
// not its ASN.1 tag, so reordering an alternatives array changes the meaning of stored selectors.
constexpr ASN1_ITEM choice(int32_t selector, const ASN1_TEMPLATE* alts, int32_t count,
                           const void* aux, int32_t size, const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_CHOICE, selector, alts, count, aux, size, name};
}

// Changes the pointer type alone. The caller must pair the result with the item that describes T,
// because the codec finds the fields purely by that item's offsets.
template <typename T>
ASN1_VALUE* as_value(T* p) {
  return reinterpret_cast<ASN1_VALUE*>(p);
}

// ---- hooks ----

int signer_info_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  // The members freed here have no template, so the codec would leak them. This runs after the
  // templated fields are gone but while the structure itself still exists, so just the run-time
  // members may be read. Each one is released unconditionally: code that stores a key or
  // certificate here must give the structure its own reference.
  if (operation != ASN1_OP_FREE_POST) return 1;
  auto* si = reinterpret_cast<CMS_SignerInfo*>(*pval);
  EVP_PKEY_free(si->pkey);
  X509_free(si->signer);
  EVP_MD_CTX_free(si->mctx);
  EVP_PKEY_CTX_free(si->pctx);
  return 1;
}

int encrypted_content_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  // Runs late in the release, when contentType and the other encoded fields have already been
  // freed; key and keylen are still readable because the structure's memory goes last.
  if (operation != ASN1_OP_FREE_POST) return 1;
  auto* ec = reinterpret_cast<CMS_EncryptedContentInfo*>(*pval);
  // The tag is borrowed (from the message's mac), the key owned.
  TSRL_clear_free(ec->key, ec->keylen);
  return 1;
}

int recipient_info_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  // Must run before the codec frees the fields, unlike the other release hooks here: the members
  // to release lie inside the chosen alternative, and by the later stage ri->d would point to
  // freed memory.
  if (operation != ASN1_OP_FREE_PRE) return 1;
  auto* ri = reinterpret_cast<CMS_RecipientInfo*>(*pval);
  // The numbers are positions in kRecipientInfoAlts: 0 is ktri, 2 is kekri, 3 is pwri. Position 1,
  // kari, has its own hook on its own item, and ori has nothing to release here. A new alternative
  // inserted in the middle of that array would shift these cases.
  switch (ri->type) {
    case 0:
      // The alternative can be absent although the selector is set, for example when construction
      // stopped halfway, so it is tested before its members are touched.
      if (CMS_KeyTransRecipientInfo* k = ri->d.ktri; k != nullptr) {
        X509_free(k->recip);
        EVP_PKEY_free(k->pkey);
        EVP_PKEY_CTX_free(k->pctx);
      }
      break;
    case 2:
      // Wipes the key-encryption key before returning its memory. keylen sets how many bytes are
      // wiped, so it must stay in step with key whenever either is replaced.
      if (CMS_KEKRecipientInfo* k = ri->d.kekri; k != nullptr) TSRL_clear_free(k->key, k->keylen);
      break;
    case 3:
      // The password gets the same wiping as the KEK above, over passlen bytes, so a passlen that
      // is too small would leave part of it in memory.
      if (CMS_PasswordRecipientInfo* p = ri->d.pwri; p != nullptr)
        TSRL_clear_free(p->pass, p->passlen);
      break;
    default:
      break;
  }
  return 1;
}

int kari_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  // Serves both ends of the structure's life, so that a key-agreement recipient has its cipher
  // context from the moment it exists, whether it was built by hand or decoded.
  auto* kari = reinterpret_cast<CMS_KeyAgreeRecipientInfo*>(*pval);
  if (operation == ASN1_OP_NEW_POST) {
    kari->cipher_ctx = EVP_CIPHER_CTX_new();
    // Returning 0 makes the codec treat the construction as failed, so callers do not receive a
    // recipient without a cipher context.
    if (kari->cipher_ctx == nullptr) return 0;
    // EVP refuses wrap-mode ciphers in a context that lacks this flag. It has to be set before the
    // context is initialised with the cipher that wraps or unwraps the content key.
    EVP_CIPHER_CTX_set_flags(kari->cipher_ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // No derivation context exists yet. The null lets the release branch run on a recipient that
    // was never given one.
    kari->pctx = nullptr;
  } else if (operation == ASN1_OP_FREE_POST) {
    EVP_PKEY_CTX_free(kari->pctx);
    EVP_CIPHER_CTX_free(kari->cipher_ctx);
  }
  return 1;
}

int encrypted_key_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  // Hooked to the element and not to its list, so it runs once for each entry as
  // recipientEncryptedKeys is freed, and each entry must own its own reference to pkey.
  if (operation == ASN1_OP_FREE_POST)
    EVP_PKEY_free(reinterpret_cast<CMS_RecipientEncryptedKey*>(*pval)->pkey);
  return 1;
}

// The ContentInfo's hook: its property query, and the content chain that the codec's streamed
// and detached output runs through.
int content_info_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void* exarg) {
  auto* cms = reinterpret_cast<CMS_ContentInfo*>(*pval);
  // Meaningful in the stream and detached cases alone. The release case leaves it untouched, since
  // exarg need not be a stream argument there.
  auto* sarg = static_cast<ASN1_STREAM_ARG*>(exarg);
  switch (operation) {
    case ASN1_OP_FREE_POST:
      TSRL_free(cms->ctx.propq);
      return 1;
    // Streaming needs one step more than detached output: CMS_stream supplies the boundary, the
    // place in the encoding where content is to be inserted. Detached output has no content inside
    // the encoding, so it joins at the next case, and both then build the same BIO chain.
    case ASN1_OP_STREAM_PRE:
      if (CMS_stream(&sarg->boundary, cms) <= 0) return 0;
      [[fallthrough]];
    case ASN1_OP_DETACHED_PRE:
      // The chain is laid over sarg->out and handed back through sarg->ndef_bio, so that content
      // written to it passes through the message's processing on its way to the output. A null
      // chain becomes 0 and stops the encoding.
      sarg->ndef_bio = CMS_dataInit(cms, sarg->out);
      return sarg->ndef_bio != nullptr ? 1 : 0;
    case ASN1_OP_STREAM_POST:
    case ASN1_OP_DETACHED_POST:
      // Takes the chain made in the PRE step, so that step must have succeeded first. It comes
      // after all content has been written, because values computed over the content are complete
      // only then; the result is reduced to the 1 or 0 that the codec expects.
      return CMS_dataFinal(cms, sarg->ndef_bio) > 0 ? 1 : 0;
    // Operations without work here must report success, since 0 would make the codec abandon an
    // ordinary new, decode or encode.
    default:
      return 1;
  }
}

// In these aux records the hook is the one member that is set. A record has effect only through
// the item that names it: kRecipientInfoAux belongs to the CHOICE, while kKariAux belongs to one
// of its alternatives, so freeing a kari recipient runs both hooks.
constexpr ASN1_AUX kSignerInfoAux = {nullptr, 0, 0, 0, signer_info_cb, 0, nullptr};
constexpr ASN1_AUX kEncryptedContentAux = {nullptr, 0, 0, 0, encrypted_content_cb, 0, nullptr};
constexpr ASN1_AUX kRecipientInfoAux = {nullptr, 0, 0, 0, recipient_info_cb, 0, nullptr};
constexpr ASN1_AUX kKariAux = {nullptr, 0, 0, 0, kari_cb, 0, nullptr};
constexpr ASN1_AUX kEncryptedKeyAux = {nullptr, 0, 0, 0, encrypted_key_cb, 0, nullptr};
constexpr ASN1_AUX kContentInfoAux = {nullptr, 0, 0, 0, content_info_cb, 0, nullptr};

// ---- templates ----

#define TSRL_FIELD(flags, tag, type, field, item) \
  { (flags), (tag), offsetof(type, field), #field, item }
// The version is an int32 stored in the structure itself. kEmbed tells the codec that the offset
// leads to the value; without it the number would be taken for a pointer.
#define TSRL_VERSION(type) TSRL_FIELD(kEmbed, 0, type, version, INT32_it)

constexpr ASN1_TEMPLATE kIasFields[] = {
    TSRL_FIELD(0, 0, CMS_IssuerAndSerialNumber, issuer, X509_NAME_it),
    TSRL_FIELD(0, 0, CMS_IssuerAndSerialNumber, serialNumber, ASN1_INTEGER_it),
};

// The two forms are told apart by tag: a leading 0x30 (SEQUENCE) selects position 0, issuer and
// serial number, while 0x80 ([0], primitive) selects position 1, the key identifier. Signers and
// key-transport recipients share this table.
constexpr ASN1_TEMPLATE kSignerIdAlts[] = {
    TSRL_FIELD(0, 0, CMS_SignerIdentifier, d.issuerAndSerialNumber, CMS_IssuerAndSerialNumber_it),
    TSRL_FIELD(kImp, 0, CMS_SignerIdentifier, d.subjectKeyIdentifier, ASN1_OCTET_STRING_it),
};

// An absent eContent is how a detached message looks, hence kOpt. When streamed, the explicit tag
// and the octet string inside it both have indefinite length, so the content opens with A0 80 24
// 80 and is followed by octet-string chunks.
constexpr ASN1_TEMPLATE kEncapFields[] = {
    TSRL_FIELD(0, 0, CMS_EncapsulatedContentInfo, eContentType, ASN1_OBJECT_it),
    TSRL_FIELD(kExp | kNdef | kOpt, 0, CMS_EncapsulatedContentInfo, eContent,
               ASN1_OCTET_STRING_NDEF_it),
};

// signedAttrs is stored here under [0], so its encoding starts with A0, but it is hashed under the
// universal SET tag, 31. Hashing the field's bytes as they stand in the message would give the
// wrong digest; the two CMS_ATTRIBUTES templates below supply the right form.
constexpr ASN1_TEMPLATE kSignerInfoFields[] = {
    TSRL_VERSION(CMS_SignerInfo),
    TSRL_FIELD(0, 0, CMS_SignerInfo, sid, CMS_SignerIdentifier_it),
    TSRL_FIELD(0, 0, CMS_SignerInfo, digestAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 0, CMS_SignerInfo, signedAttrs, X509_ATTRIBUTE_it),
    TSRL_FIELD(0, 0, CMS_SignerInfo, signatureAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(0, 0, CMS_SignerInfo, signature, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 1, CMS_SignerInfo, unsignedAttrs, X509_ATTRIBUTE_it),
};

// The optional value can be of whatever type, so it must remain the last field: an ANY would also
// match the tag of a field placed after it.
constexpr ASN1_TEMPLATE kOtherCertFields[] = {
    TSRL_FIELD(0, 0, CMS_OtherCertificateFormat, otherCertFormat, ASN1_OBJECT_it),
    TSRL_FIELD(kOpt, 0, CMS_OtherCertificateFormat, otherCert, ASN1_ANY_it),
};

// Position and tag differ here: v1AttrCert is position 2 but carries tag [1]. The forms given as
// ASN1_SEQUENCE_it are kept as undecoded bytes, so they survive being read and written again
// without the codec knowing their fields.
constexpr ASN1_TEMPLATE kCertChoiceAlts[] = {
    TSRL_FIELD(0, 0, CMS_CertificateChoices, d.certificate, X509_it),
    TSRL_FIELD(kImp, 0, CMS_CertificateChoices, d.extendedCertificate, ASN1_SEQUENCE_it),
    TSRL_FIELD(kImp, 1, CMS_CertificateChoices, d.v1AttrCert, ASN1_SEQUENCE_it),
    TSRL_FIELD(kImp, 2, CMS_CertificateChoices, d.v2AttrCert, ASN1_SEQUENCE_it),
    TSRL_FIELD(kImp, 3, CMS_CertificateChoices, d.other, CMS_OtherCertificateFormat_it),
};

constexpr ASN1_TEMPLATE kOtherRevFields[] = {
    TSRL_FIELD(0, 0, CMS_OtherRevocationInfoFormat, otherRevInfoFormat, ASN1_OBJECT_it),
    TSRL_FIELD(kOpt, 0, CMS_OtherRevocationInfoFormat, otherRevInfo, ASN1_ANY_it),
};

// A CRL is untagged and recognised by its SEQUENCE tag; the other format replaces its own SEQUENCE
// tag with [1], without which the two could not be told apart.
constexpr ASN1_TEMPLATE kRevChoiceAlts[] = {
    TSRL_FIELD(0, 0, CMS_RevocationInfoChoice, d.crl, X509_CRL_it),
    TSRL_FIELD(kImp, 1, CMS_RevocationInfoChoice, d.other, CMS_OtherRevocationInfoFormat_it),
};

// The order suits a single pass: digestAlgorithms comes before the content, so hashing can be set
// up in time, and signerInfos follows it, so signatures can be made once the content has gone by.
// The tags [0] and [1] keep the two optional sets distinct from each other and from the untagged
// signerInfos.
constexpr ASN1_TEMPLATE kSignedDataFields[] = {
    TSRL_VERSION(CMS_SignedData),
    TSRL_FIELD(kSetOf, 0, CMS_SignedData, digestAlgorithms, X509_ALGOR_it),
    TSRL_FIELD(0, 0, CMS_SignedData, encapContentInfo, CMS_EncapsulatedContentInfo_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 0, CMS_SignedData, certificates, CMS_CertificateChoices_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 1, CMS_SignedData, crls, CMS_RevocationInfoChoice_it),
    TSRL_FIELD(kSetOf, 0, CMS_SignedData, signerInfos, CMS_SignerInfo_it),
};

constexpr ASN1_TEMPLATE kOriginatorInfoFields[] = {
    TSRL_FIELD(kSetOf | kImp | kOpt, 0, CMS_OriginatorInfo, certificates,
               CMS_CertificateChoices_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 1, CMS_OriginatorInfo, crls, CMS_RevocationInfoChoice_it),
};

// The tag is implicit here, unlike that of eContent, so it replaces the octet string's own tag.
// Streamed ciphertext therefore opens with A0 80 and goes straight to its chunks, with no inner 24
// 80. The key and tag members have no row, which keeps them out of the encoding.
constexpr ASN1_TEMPLATE kEncryptedContentFields[] = {
    TSRL_FIELD(0, 0, CMS_EncryptedContentInfo, contentType, ASN1_OBJECT_it),
    TSRL_FIELD(0, 0, CMS_EncryptedContentInfo, contentEncryptionAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(kImp | kOpt, 0, CMS_EncryptedContentInfo, encryptedContent,
               ASN1_OCTET_STRING_NDEF_it),
};

// recip, pkey and pctx are members of the structure without a row, so the codec neither writes nor
// frees them; recipient_info_cb does the freeing.
constexpr ASN1_TEMPLATE kKtriFields[] = {
    TSRL_VERSION(CMS_KeyTransRecipientInfo),
    TSRL_FIELD(0, 0, CMS_KeyTransRecipientInfo, rid, CMS_SignerIdentifier_it),
    TSRL_FIELD(0, 0, CMS_KeyTransRecipientInfo, keyEncryptionAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(0, 0, CMS_KeyTransRecipientInfo, encryptedKey, ASN1_OCTET_STRING_it),
};

constexpr ASN1_TEMPLATE kOtherKeyAttrFields[] = {
    TSRL_FIELD(0, 0, CMS_OtherKeyAttribute, keyAttrId, ASN1_OBJECT_it),
    TSRL_FIELD(kOpt, 0, CMS_OtherKeyAttribute, keyAttr, ASN1_ANY_it),
};

// The two optional fields need no context tags, as a GeneralizedTime and a SEQUENCE already start
// with different universal tags. Either can be missing without confusing the decoder.
constexpr ASN1_TEMPLATE kRKeyIdFields[] = {
    TSRL_FIELD(0, 0, CMS_RecipientKeyIdentifier, subjectKeyIdentifier, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kOpt, 0, CMS_RecipientKeyIdentifier, date, ASN1_GENERALIZEDTIME_it),
    TSRL_FIELD(kOpt, 0, CMS_RecipientKeyIdentifier, other, CMS_OtherKeyAttribute_it),
};

constexpr ASN1_TEMPLATE kKariRidAlts[] = {
    TSRL_FIELD(0, 0, CMS_KeyAgreeRecipientIdentifier, d.issuerAndSerialNumber,
               CMS_IssuerAndSerialNumber_it),
    TSRL_FIELD(kImp, 0, CMS_KeyAgreeRecipientIdentifier, d.rKeyId, CMS_RecipientKeyIdentifier_it),
};

// The recipient's pkey is left out because it is run-time state, released by encrypted_key_cb.
constexpr ASN1_TEMPLATE kEncryptedKeyFields[] = {
    TSRL_FIELD(0, 0, CMS_RecipientEncryptedKey, rid, CMS_KeyAgreeRecipientIdentifier_it),
    TSRL_FIELD(0, 0, CMS_RecipientEncryptedKey, encryptedKey, ASN1_OCTET_STRING_it),
};

constexpr ASN1_TEMPLATE kOriginatorKeyFields[] = {
    TSRL_FIELD(0, 0, CMS_OriginatorPublicKey, algorithm, X509_ALGOR_it),
    TSRL_FIELD(0, 0, CMS_OriginatorPublicKey, publicKey, ASN1_BIT_STRING_it),
};

// Here again the stored selector is not the tag: a message that carries [1] gives position 2, the
// originator's public key, and [0] gives position 1.
constexpr ASN1_TEMPLATE kOriginatorAlts[] = {
    TSRL_FIELD(0, 0, CMS_OriginatorIdentifierOrKey, d.issuerAndSerialNumber,
               CMS_IssuerAndSerialNumber_it),
    TSRL_FIELD(kImp, 0, CMS_OriginatorIdentifierOrKey, d.subjectKeyIdentifier,
               ASN1_OCTET_STRING_it),
    TSRL_FIELD(kImp, 1, CMS_OriginatorIdentifierOrKey, d.originatorKey, CMS_OriginatorPublicKey_it),
};

// The originator is a CHOICE, which has no single tag of its own to replace, so its [0] must be
// explicit. One set of key-agreement parameters serves the whole list of encrypted keys, each
// entry naming its own recipient.
constexpr ASN1_TEMPLATE kKariFields[] = {
    TSRL_VERSION(CMS_KeyAgreeRecipientInfo),
    TSRL_FIELD(kExp, 0, CMS_KeyAgreeRecipientInfo, originator, CMS_OriginatorIdentifierOrKey_it),
    TSRL_FIELD(kExp | kOpt, 1, CMS_KeyAgreeRecipientInfo, ukm, ASN1_OCTET_STRING_it),
    TSRL_FIELD(0, 0, CMS_KeyAgreeRecipientInfo, keyEncryptionAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(kSeqOf, 0, CMS_KeyAgreeRecipientInfo, recipientEncryptedKeys,
               CMS_RecipientEncryptedKey_it),
};

constexpr ASN1_TEMPLATE kKekIdFields[] = {
    TSRL_FIELD(0, 0, CMS_KEKIdentifier, keyIdentifier, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kOpt, 0, CMS_KEKIdentifier, date, ASN1_GENERALIZEDTIME_it),
    TSRL_FIELD(kOpt, 0, CMS_KEKIdentifier, other, CMS_OtherKeyAttribute_it),
};

// The KEK itself has no row; what is encoded is its identifier and the content key wrapped under
// it.
constexpr ASN1_TEMPLATE kKekriFields[] = {
    TSRL_VERSION(CMS_KEKRecipientInfo),
    TSRL_FIELD(0, 0, CMS_KEKRecipientInfo, kekid, CMS_KEKIdentifier_it),
    TSRL_FIELD(0, 0, CMS_KEKRecipientInfo, keyEncryptionAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(0, 0, CMS_KEKRecipientInfo, encryptedKey, ASN1_OCTET_STRING_it),
};

// Both algorithm fields are SEQUENCEs of the same type. The [0] on the optional first one lets the
// decoder see that it is absent; untagged, the key-encryption algorithm would be read in its
// place.
constexpr ASN1_TEMPLATE kPwriFields[] = {
    TSRL_VERSION(CMS_PasswordRecipientInfo),
    TSRL_FIELD(kImp | kOpt, 0, CMS_PasswordRecipientInfo, keyDerivationAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(0, 0, CMS_PasswordRecipientInfo, keyEncryptionAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(0, 0, CMS_PasswordRecipientInfo, encryptedKey, ASN1_OCTET_STRING_it),
};

constexpr ASN1_TEMPLATE kOriFields[] = {
    TSRL_FIELD(0, 0, CMS_OtherRecipientInfo, oriType, ASN1_OBJECT_it),
    TSRL_FIELD(kOpt, 0, CMS_OtherRecipientInfo, oriValue, ASN1_ANY_it),
};

// Key transport is the untagged alternative, and here the positions 0 to 4 happen to agree with
// the tags of the rest. recipient_info_cb relies on these positions, so the array and its switch
// must change together.
constexpr ASN1_TEMPLATE kRecipientInfoAlts[] = {
    TSRL_FIELD(0, 0, CMS_RecipientInfo, d.ktri, CMS_KeyTransRecipientInfo_it),
    TSRL_FIELD(kImp, 1, CMS_RecipientInfo, d.kari, CMS_KeyAgreeRecipientInfo_it),
    TSRL_FIELD(kImp, 2, CMS_RecipientInfo, d.kekri, CMS_KEKRecipientInfo_it),
    TSRL_FIELD(kImp, 3, CMS_RecipientInfo, d.pwri, CMS_PasswordRecipientInfo_it),
    TSRL_FIELD(kImp, 4, CMS_RecipientInfo, d.ori, CMS_OtherRecipientInfo_it),
};

// Recipients come before the encrypted content, so a reader can recover the content key before the
// first ciphertext arrives. The attributes follow the content and can be written after it.
constexpr ASN1_TEMPLATE kEnvelopedFields[] = {
    TSRL_VERSION(CMS_EnvelopedData),
    TSRL_FIELD(kImp | kOpt, 0, CMS_EnvelopedData, originatorInfo, CMS_OriginatorInfo_it),
    TSRL_FIELD(kSetOf, 0, CMS_EnvelopedData, recipientInfos, CMS_RecipientInfo_it),
    TSRL_FIELD(0, 0, CMS_EnvelopedData, encryptedContentInfo, CMS_EncryptedContentInfo_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 1, CMS_EnvelopedData, unprotectedAttrs, X509_ATTRIBUTE_it),
};

// The algorithm precedes the content and the digest follows it, so the digest can be computed
// while the content streams through and written at the end.
constexpr ASN1_TEMPLATE kDigestedFields[] = {
    TSRL_VERSION(CMS_DigestedData),
    TSRL_FIELD(0, 0, CMS_DigestedData, digestAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(0, 0, CMS_DigestedData, encapContentInfo, CMS_EncapsulatedContentInfo_it),
    TSRL_FIELD(0, 0, CMS_DigestedData, digest, ASN1_OCTET_STRING_it),
};

// The attributes keep tag [1], as in the enveloped form, although this structure has no [0] field.
// The tag is part of the wire format and not a running count.
constexpr ASN1_TEMPLATE kEncryptedDataFields[] = {
    TSRL_VERSION(CMS_EncryptedData),
    TSRL_FIELD(0, 0, CMS_EncryptedData, encryptedContentInfo, CMS_EncryptedContentInfo_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 1, CMS_EncryptedData, unprotectedAttrs, X509_ATTRIBUTE_it),
};

// mac holds the authentication tag and stands after the ciphertext, since it is known only when
// encryption ends. This structure owns it; the encrypted content info merely borrows it, which is
// why encrypted_content_cb leaves the tag alone.
constexpr ASN1_TEMPLATE kAuthEnvelopedFields[] = {
    TSRL_VERSION(CMS_AuthEnvelopedData),
    TSRL_FIELD(kImp | kOpt, 0, CMS_AuthEnvelopedData, originatorInfo, CMS_OriginatorInfo_it),
    TSRL_FIELD(kSetOf, 0, CMS_AuthEnvelopedData, recipientInfos, CMS_RecipientInfo_it),
    TSRL_FIELD(0, 0, CMS_AuthEnvelopedData, authEncryptedContentInfo, CMS_EncryptedContentInfo_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 1, CMS_AuthEnvelopedData, authAttrs, X509_ATTRIBUTE_it),
    TSRL_FIELD(0, 0, CMS_AuthEnvelopedData, mac, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 2, CMS_AuthEnvelopedData, unauthAttrs, X509_ATTRIBUTE_it),
};

// digestAlgorithm needs its [1] because the field after it, encapContentInfo, is also a SEQUENCE:
// without the tag, an absent digest algorithm could not be recognised.
constexpr ASN1_TEMPLATE kAuthenticatedFields[] = {
    TSRL_VERSION(CMS_AuthenticatedData),
    TSRL_FIELD(kImp | kOpt, 0, CMS_AuthenticatedData, originatorInfo, CMS_OriginatorInfo_it),
    TSRL_FIELD(kSetOf, 0, CMS_AuthenticatedData, recipientInfos, CMS_RecipientInfo_it),
    TSRL_FIELD(0, 0, CMS_AuthenticatedData, macAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(kImp | kOpt, 1, CMS_AuthenticatedData, digestAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(0, 0, CMS_AuthenticatedData, encapContentInfo, CMS_EncapsulatedContentInfo_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 2, CMS_AuthenticatedData, authAttrs, X509_ATTRIBUTE_it),
    TSRL_FIELD(0, 0, CMS_AuthenticatedData, mac, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 3, CMS_AuthenticatedData, unauthAttrs, X509_ATTRIBUTE_it),
};

constexpr ASN1_TEMPLATE kCompressedFields[] = {
    TSRL_VERSION(CMS_CompressedData),
    TSRL_FIELD(0, 0, CMS_CompressedData, compressionAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(0, 0, CMS_CompressedData, encapContentInfo, CMS_EncapsulatedContentInfo_it),
};

// The content is chosen by the content type; an unknown type keeps its content as it came.
constexpr ASN1_ADB_TABLE kContentTable[] = {
    {NID_pkcs7_data,
     TSRL_FIELD(kExp | kNdef, 0, CMS_ContentInfo, d.data, ASN1_OCTET_STRING_NDEF_it)},
    {NID_pkcs7_signedData,
     TSRL_FIELD(kExp | kNdef, 0, CMS_ContentInfo, d.signedData, CMS_SignedData_it)},
    {NID_pkcs7_envelopedData,
     TSRL_FIELD(kExp | kNdef, 0, CMS_ContentInfo, d.envelopedData, CMS_EnvelopedData_it)},
    {NID_pkcs7_digestData,
     TSRL_FIELD(kExp | kNdef, 0, CMS_ContentInfo, d.digestedData, CMS_DigestedData_it)},
    {NID_pkcs7_encryptedData,
     TSRL_FIELD(kExp | kNdef, 0, CMS_ContentInfo, d.encryptedData, CMS_EncryptedData_it)},
    {NID_id_smime_ct_authEnvelopedData,
     TSRL_FIELD(kExp | kNdef, 0, CMS_ContentInfo, d.authEnvelopedData, CMS_AuthEnvelopedData_it)},
    {NID_id_smime_ct_authData,
     TSRL_FIELD(kExp | kNdef, 0, CMS_ContentInfo, d.authenticatedData, CMS_AuthenticatedData_it)},
    {NID_id_smime_ct_compressedData,
     TSRL_FIELD(kExp | kNdef, 0, CMS_ContentInfo, d.compressedData, CMS_CompressedData_it)},
};
// Used when the type matches no row of the table. The value goes to d.other as an ANY, still under
// its explicit [0], and kNdef is left out because such content is not streamed.
constexpr ASN1_TEMPLATE kContentOther = TSRL_FIELD(kExp, 0, CMS_ContentInfo, d.other, ASN1_ANY_it);
// The selector is found at the offset of contentType. The 8 is the number of rows in kContentTable
// and is written by hand, so a new content type needs both a row and a higher count; otherwise the
// codec would not look at the last row.
constexpr ASN1_ADB kContentAdb = {
    0, offsetof(CMS_ContentInfo, contentType), nullptr, kContentTable, 8, &kContentOther, nullptr};
// A template's item slot takes a function that returns an ASN1_ITEM, so the table is passed under
// that type. The ADB flag on the template tells the codec to cast it back; the result must not be
// used as an ordinary item.
const ASN1_ITEM* content_adb(void) { return reinterpret_cast<const ASN1_ITEM*>(&kContentAdb); }

// contentType must come first, because its decoded value selects the template for the second
// field. That second row has offset 0 and tag -1 as fillers: the real offset, tag and flags come
// from the row chosen in kContentTable.
constexpr ASN1_TEMPLATE kContentInfoFields[] = {
    TSRL_FIELD(0, 0, CMS_ContentInfo, contentType, ASN1_OBJECT_it),
    {ASN1_TFLG_ADB_OID, -1, 0, "CMS_ContentInfo", content_adb},
};

// The first alternative is a plain int32 held in the union, hence kEmbed, while the second is a
// pointer to a stack. The selector must therefore be checked before either member of d is read.
constexpr ASN1_TEMPLATE kReceiptsFromAlts[] = {
    TSRL_FIELD(kImp | kEmbed, 0, CMS_ReceiptsFrom, d.allOrFirstTier, INT32_it),
    TSRL_FIELD(kImp | kSeqOf, 1, CMS_ReceiptsFrom, d.receiptList, GENERAL_NAMES_it),
};

// receiptsTo is a list of GENERAL_NAMES, each itself a list of names, so reading it takes two
// nested loops.
constexpr ASN1_TEMPLATE kReceiptRequestFields[] = {
    TSRL_FIELD(0, 0, CMS_ReceiptRequest, signedContentIdentifier, ASN1_OCTET_STRING_it),
    TSRL_FIELD(0, 0, CMS_ReceiptRequest, receiptsFrom, CMS_ReceiptsFrom_it),
    TSRL_FIELD(kSeqOf, 0, CMS_ReceiptRequest, receiptsTo, GENERAL_NAMES_it),
};

constexpr ASN1_TEMPLATE kReceiptFields[] = {
    TSRL_VERSION(CMS_Receipt),
    TSRL_FIELD(0, 0, CMS_Receipt, contentType, ASN1_OBJECT_it),
    TSRL_FIELD(0, 0, CMS_Receipt, signedContentIdentifier, ASN1_OCTET_STRING_it),
    TSRL_FIELD(0, 0, CMS_Receipt, originatorSignatureValue, ASN1_OCTET_STRING_it),
};

// The tags are [0] and [2], with no [1], and must stay so: both parties derive the key-encryption
// key from these exact bytes, and a different tag would give a different key without an error at
// this point.
constexpr ASN1_TEMPLATE kSharedInfoFields[] = {
    TSRL_FIELD(0, 0, CMS_SharedInfo, keyInfo, X509_ALGOR_it),
    TSRL_FIELD(kExp | kOpt, 0, CMS_SharedInfo, entityUInfo, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kExp | kOpt, 2, CMS_SharedInfo, suppPubInfo, ASN1_OCTET_STRING_it),
};

// The signed attributes as hashed: under the universal SET tag, sorted into DER order when
// signing (the sorted order is kept), in their received order when verifying.
constexpr ASN1_TEMPLATE kAttributesSign = {ASN1_TFLG_SET_ORDER, 0, 0, "CMS_ATTRIBUTES",
                                           X509_ATTRIBUTE_it};
// SEQUENCE_OF writes the elements in the order held, and the universal implicit tag makes the
// outer byte 31 in place of 30. With a SET flag the codec would sort them, and a message whose
// signer hashed them in another order would then fail verification.
constexpr ASN1_TEMPLATE kAttributesVerify = {
    ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_IMPTAG | ASN1_TFLG_UNIVERSAL, V_ASN1_SET, 0, "CMS_ATTRIBUTES",
    X509_ATTRIBUTE_it};

#undef TSRL_VERSION
#undef TSRL_FIELD

}  // namespace

// Each item is a compile-time constant inside its accessor, so it needs no start-up initialisation
// and keeps one address. Templates hold the accessor function, which lets them refer to items
// defined further down. make is a single macro argument: a braced initialiser with commas must be
// put in parentheses, as the two attribute items are.
#define TSRL_CMS_ITEM(name, make)               \
  extern "C" const ASN1_ITEM* name##_it(void) { \
    static constexpr ASN1_ITEM kItem = make;    \
    return &kItem;                              \
  }
// Works on a true array alone; given a pointer, it would yield a wrong count without complaint.
#define TSRL_COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))

// In the items that follow, the size passed is that of the whole C structure, run-time members
// included, because the codec allocates by it. A nullptr in the aux place means that the structure
// has no hook of its own.
TSRL_CMS_ITEM(CMS_IssuerAndSerialNumber,
              sequence(kIasFields, TSRL_COUNT(kIasFields), nullptr,
                       sizeof(CMS_IssuerAndSerialNumber), "CMS_IssuerAndSerialNumber"))
TSRL_CMS_ITEM(CMS_SignerIdentifier,
              choice(offsetof(CMS_SignerIdentifier, type), kSignerIdAlts, TSRL_COUNT(kSignerIdAlts),
                     nullptr, sizeof(CMS_SignerIdentifier), "CMS_SignerIdentifier"))
TSRL_CMS_ITEM(CMS_EncapsulatedContentInfo,
              ndef_sequence(kEncapFields, TSRL_COUNT(kEncapFields), nullptr,
                            sizeof(CMS_EncapsulatedContentInfo), "CMS_EncapsulatedContentInfo"))
TSRL_CMS_ITEM(CMS_SignerInfo, sequence(kSignerInfoFields, TSRL_COUNT(kSignerInfoFields),
                                       &kSignerInfoAux, sizeof(CMS_SignerInfo), "CMS_SignerInfo"))
TSRL_CMS_ITEM(CMS_OtherCertificateFormat,
              sequence(kOtherCertFields, TSRL_COUNT(kOtherCertFields), nullptr,
                       sizeof(CMS_OtherCertificateFormat), "CMS_OtherCertificateFormat"))
TSRL_CMS_ITEM(CMS_CertificateChoices,
              choice(offsetof(CMS_CertificateChoices, type), kCertChoiceAlts,
                     TSRL_COUNT(kCertChoiceAlts), nullptr, sizeof(CMS_CertificateChoices),
                     "CMS_CertificateChoices"))
TSRL_CMS_ITEM(CMS_OtherRevocationInfoFormat,
              sequence(kOtherRevFields, TSRL_COUNT(kOtherRevFields), nullptr,
                       sizeof(CMS_OtherRevocationInfoFormat), "CMS_OtherRevocationInfoFormat"))
TSRL_CMS_ITEM(CMS_RevocationInfoChoice,
              choice(offsetof(CMS_RevocationInfoChoice, type), kRevChoiceAlts,
                     TSRL_COUNT(kRevChoiceAlts), nullptr, sizeof(CMS_RevocationInfoChoice),
                     "CMS_RevocationInfoChoice"))
TSRL_CMS_ITEM(CMS_SignedData, ndef_sequence(kSignedDataFields, TSRL_COUNT(kSignedDataFields),
                                            nullptr, sizeof(CMS_SignedData), "CMS_SignedData"))
TSRL_CMS_ITEM(CMS_OriginatorInfo,
              sequence(kOriginatorInfoFields, TSRL_COUNT(kOriginatorInfoFields), nullptr,
                       sizeof(CMS_OriginatorInfo), "CMS_OriginatorInfo"))
TSRL_CMS_ITEM(CMS_EncryptedContentInfo,
              ndef_sequence(kEncryptedContentFields, TSRL_COUNT(kEncryptedContentFields),
                            &kEncryptedContentAux, sizeof(CMS_EncryptedContentInfo),
                            "CMS_EncryptedContentInfo"))
TSRL_CMS_ITEM(CMS_KeyTransRecipientInfo,
              sequence(kKtriFields, TSRL_COUNT(kKtriFields), nullptr,
                       sizeof(CMS_KeyTransRecipientInfo), "CMS_KeyTransRecipientInfo"))
TSRL_CMS_ITEM(CMS_OtherKeyAttribute,
              sequence(kOtherKeyAttrFields, TSRL_COUNT(kOtherKeyAttrFields), nullptr,
                       sizeof(CMS_OtherKeyAttribute), "CMS_OtherKeyAttribute"))
TSRL_CMS_ITEM(CMS_RecipientKeyIdentifier,
              sequence(kRKeyIdFields, TSRL_COUNT(kRKeyIdFields), nullptr,
                       sizeof(CMS_RecipientKeyIdentifier), "CMS_RecipientKeyIdentifier"))
TSRL_CMS_ITEM(CMS_KeyAgreeRecipientIdentifier,
              choice(offsetof(CMS_KeyAgreeRecipientIdentifier, type), kKariRidAlts,
                     TSRL_COUNT(kKariRidAlts), nullptr, sizeof(CMS_KeyAgreeRecipientIdentifier),
                     "CMS_KeyAgreeRecipientIdentifier"))
TSRL_CMS_ITEM(CMS_RecipientEncryptedKey,
              sequence(kEncryptedKeyFields, TSRL_COUNT(kEncryptedKeyFields), &kEncryptedKeyAux,
                       sizeof(CMS_RecipientEncryptedKey), "CMS_RecipientEncryptedKey"))
TSRL_CMS_ITEM(CMS_OriginatorPublicKey,
              sequence(kOriginatorKeyFields, TSRL_COUNT(kOriginatorKeyFields), nullptr,
                       sizeof(CMS_OriginatorPublicKey), "CMS_OriginatorPublicKey"))
TSRL_CMS_ITEM(CMS_OriginatorIdentifierOrKey,
              choice(offsetof(CMS_OriginatorIdentifierOrKey, type), kOriginatorAlts,
                     TSRL_COUNT(kOriginatorAlts), nullptr, sizeof(CMS_OriginatorIdentifierOrKey),
                     "CMS_OriginatorIdentifierOrKey"))
TSRL_CMS_ITEM(CMS_KeyAgreeRecipientInfo,
              sequence(kKariFields, TSRL_COUNT(kKariFields), &kKariAux,
                       sizeof(CMS_KeyAgreeRecipientInfo), "CMS_KeyAgreeRecipientInfo"))
TSRL_CMS_ITEM(CMS_KEKIdentifier, sequence(kKekIdFields, TSRL_COUNT(kKekIdFields), nullptr,
                                          sizeof(CMS_KEKIdentifier), "CMS_KEKIdentifier"))
TSRL_CMS_ITEM(CMS_KEKRecipientInfo, sequence(kKekriFields, TSRL_COUNT(kKekriFields), nullptr,
                                             sizeof(CMS_KEKRecipientInfo), "CMS_KEKRecipientInfo"))
TSRL_CMS_ITEM(CMS_PasswordRecipientInfo,
              sequence(kPwriFields, TSRL_COUNT(kPwriFields), nullptr,
                       sizeof(CMS_PasswordRecipientInfo), "CMS_PasswordRecipientInfo"))
TSRL_CMS_ITEM(CMS_OtherRecipientInfo,
              sequence(kOriFields, TSRL_COUNT(kOriFields), nullptr, sizeof(CMS_OtherRecipientInfo),
                       "CMS_OtherRecipientInfo"))
TSRL_CMS_ITEM(CMS_RecipientInfo, choice(offsetof(CMS_RecipientInfo, type), kRecipientInfoAlts,
                                        TSRL_COUNT(kRecipientInfoAlts), &kRecipientInfoAux,
                                        sizeof(CMS_RecipientInfo), "CMS_RecipientInfo"))
TSRL_CMS_ITEM(CMS_EnvelopedData,
              ndef_sequence(kEnvelopedFields, TSRL_COUNT(kEnvelopedFields), nullptr,
                            sizeof(CMS_EnvelopedData), "CMS_EnvelopedData"))
TSRL_CMS_ITEM(CMS_DigestedData, ndef_sequence(kDigestedFields, TSRL_COUNT(kDigestedFields), nullptr,
                                              sizeof(CMS_DigestedData), "CMS_DigestedData"))
TSRL_CMS_ITEM(CMS_EncryptedData,
              ndef_sequence(kEncryptedDataFields, TSRL_COUNT(kEncryptedDataFields), nullptr,
                            sizeof(CMS_EncryptedData), "CMS_EncryptedData"))
TSRL_CMS_ITEM(CMS_AuthEnvelopedData,
              ndef_sequence(kAuthEnvelopedFields, TSRL_COUNT(kAuthEnvelopedFields), nullptr,
                            sizeof(CMS_AuthEnvelopedData), "CMS_AuthEnvelopedData"))
TSRL_CMS_ITEM(CMS_AuthenticatedData,
              ndef_sequence(kAuthenticatedFields, TSRL_COUNT(kAuthenticatedFields), nullptr,
                            sizeof(CMS_AuthenticatedData), "CMS_AuthenticatedData"))
TSRL_CMS_ITEM(CMS_CompressedData,
              ndef_sequence(kCompressedFields, TSRL_COUNT(kCompressedFields), nullptr,
                            sizeof(CMS_CompressedData), "CMS_CompressedData"))
TSRL_CMS_ITEM(CMS_ContentInfo,
              ndef_sequence(kContentInfoFields, TSRL_COUNT(kContentInfoFields), &kContentInfoAux,
                            sizeof(CMS_ContentInfo), "CMS_ContentInfo"))
TSRL_CMS_ITEM(CMS_ReceiptsFrom, choice(offsetof(CMS_ReceiptsFrom, type), kReceiptsFromAlts,
                                       TSRL_COUNT(kReceiptsFromAlts), nullptr,
                                       sizeof(CMS_ReceiptsFrom), "CMS_ReceiptsFrom"))
TSRL_CMS_ITEM(CMS_ReceiptRequest,
              sequence(kReceiptRequestFields, TSRL_COUNT(kReceiptRequestFields), nullptr,
                       sizeof(CMS_ReceiptRequest), "CMS_ReceiptRequest"))
TSRL_CMS_ITEM(CMS_Receipt, sequence(kReceiptFields, TSRL_COUNT(kReceiptFields), nullptr,
                                    sizeof(CMS_Receipt), "CMS_Receipt"))
TSRL_CMS_ITEM(CMS_SharedInfo, sequence(kSharedInfoFields, TSRL_COUNT(kSharedInfoFields), nullptr,
                                       sizeof(CMS_SharedInfo), "CMS_SharedInfo"))
TSRL_CMS_ITEM(CMS_Attributes_Sign, (ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, &kAttributesSign, 0,
                                              nullptr, 0, "CMS_Attributes_Sign"}))
TSRL_CMS_ITEM(CMS_Attributes_Verify, (ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, &kAttributesVerify, 0,
                                                nullptr, 0, "CMS_Attributes_Verify"}))

#undef TSRL_COUNT
#undef TSRL_CMS_ITEM

extern "C" {

CMS_SignedData* CMS_SignedData_new(void) {
  return reinterpret_cast<CMS_SignedData*>(ASN1_item_new(CMS_SignedData_it()));
}

// The release follows the templates down, so the signer infos held in sd are freed through their
// own item and signer_info_cb drops their keys, certificates and contexts as well.
void CMS_SignedData_free(CMS_SignedData* sd) { ASN1_item_free(as_value(sd), CMS_SignedData_it()); }

int CMS_SharedInfo_encode(unsigned char** pder, X509_ALGOR* kekalg, ASN1_OCTET_STRING* ukm,
                          int keylen) {
  // keylen is in bytes but is encoded in bits. The cast comes first so that the product is
  // unsigned: 32 bytes give 256, stored below as 00 00 01 00. The count fits as long as keylen is
  // non-negative and below 2^29.
  const uint32_t bits = static_cast<uint32_t>(keylen) * 8U;
  // Shifts fix the order as most significant byte first on every platform; copying the integer's
  // memory would make the derived key depend on the machine's byte order. A 16-byte key gives 00
  // 00 00 80.
  unsigned char len_bits[4] = {
      static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
      static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  // A temporary string on the stack that points at len_bits. Neither it nor info may be passed to
  // a free function, and both need to live only until the encoding below is done.
  ASN1_OCTET_STRING supp_pub{};
  supp_pub.type = V_ASN1_OCTET_STRING;
  supp_pub.data = len_bits;
  supp_pub.length = 4;
  // Borrows the caller's kekalg and ukm, which remain the caller's. The initialiser is positional,
  // so it depends on the member order of CMS_SharedInfo. A null ukm simply leaves out the optional
  // entityUInfo.
  CMS_SharedInfo info{kekalg, ukm, &supp_pub};
  // The codec's result is passed back unchanged, so a caller must check it for failure before
  // using the length or *pder.
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(&info), pder, CMS_SharedInfo_it());
}

}  // extern "C"
