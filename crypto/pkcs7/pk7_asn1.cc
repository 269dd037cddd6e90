// PKCS#7 content infos as items of the codec (RFC 2315 sections 7 to 13), with the hooks that
// release their run-time members, and the object's constructors and codec forwarders. Content of
// a type this library does not know is kept as it came.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "crypto/pkcs7/pk7_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/same_function.h"
#include "tessrel/objects.h"

namespace {

using tsrl::asn1::sequence;

// Describes each PKCS#7 structure to the ASN.1 codec as a constant table of fields, from which
// allocation, decoding, encoding, printing and release follow. Tables name each other through item
// getters, so content can nest: signed and digested data hold a whole PKCS7 inside. For PKCS7
// itself the type OID selects the layout of the content, and pkcs7_cb joins in when the object is
// freed or streamed. The public functions at the end hand the matching item to the codec;
// PKCS7_new_ex and d2i_PKCS7 also look after the library context and property query.
constexpr uint32_t kExp = ASN1_TFLG_EXPLICIT;
constexpr uint32_t kImp = ASN1_TFLG_IMPLICIT;
constexpr uint32_t kOpt = ASN1_TFLG_OPTIONAL;
constexpr uint32_t kNdef = ASN1_TFLG_NDEF;
// DER sorts the elements of a SET OF, while a SEQUENCE OF keeps list order, so the choice between
// the two decides whether encoding can move elements.
constexpr uint32_t kSetOf = ASN1_TFLG_SET_OF;
constexpr uint32_t kSeqOf = ASN1_TFLG_SEQUENCE_OF;

#define TSRL_FIELD(flags, tag, type, field, item) \
  { (flags), (tag), offsetof(type, field), #field, item }
#define TSRL_COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))

// For structures that can enclose streamed content and so may need an indefinite length; the
// others use plain sequence().
constexpr ASN1_ITEM ndef_sequence(const ASN1_TEMPLATE* fields, int32_t count, const void* aux,
                                  int32_t size, const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_NDEF_SEQUENCE, V_ASN1_SEQUENCE, fields, count, aux, size, name};
}

// The content info's hook: its property query, and streamed or detached output, which writes
// the content through the content chain built over the stream's output.
int pkcs7_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void* exarg) {
  auto* p7 = reinterpret_cast<PKCS7*>(*pval);
  auto* sarg = static_cast<ASN1_STREAM_ARG*>(exarg);
  switch (operation) {
    // The query is a heap string with no row in the field table, so releasing the fields would
    // leave it behind.
    case ASN1_OP_FREE_POST:
      TSRL_free(p7->ctx.propq);
      return 1;
    case ASN1_OP_STREAM_PRE:
      // Streaming needs its boundary set first; detached output starts at the next case, and both
      // then share the content chain.
      if (PKCS7_stream(&sarg->boundary, p7) <= 0) return 0;
      [[fallthrough]];
    case ASN1_OP_DETACHED_PRE:
      sarg->ndef_bio = PKCS7_dataInit(p7, sarg->out);
      return sarg->ndef_bio != nullptr ? 1 : 0;
    case ASN1_OP_STREAM_POST:
    case ASN1_OP_DETACHED_POST:
      // Finishes the chain that the pre step left in sarg. It has to run after the content has
      // passed through, since digests and signatures depend on all of it.
      return PKCS7_dataFinal(p7, sarg->ndef_bio) > 0 ? 1 : 0;
    default:
      return 1;
  }
}

// The key is a run-time member absent from kSignerInfoFields, so the codec does not release it
// with the fields. The structure itself is still readable at this point.
int signer_info_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  if (operation == ASN1_OP_FREE_POST)
    EVP_PKEY_free(reinterpret_cast<PKCS7_SIGNER_INFO*>(*pval)->pkey);
  return 1;
}

// Does the same for the recipient's certificate, which is likewise absent from the encoded fields.
int recip_info_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  if (operation == ASN1_OP_FREE_POST) X509_free(reinterpret_cast<PKCS7_RECIP_INFO*>(*pval)->cert);
  return 1;
}

constexpr ASN1_AUX kPkcs7Aux = {nullptr, 0, 0, 0, pkcs7_cb, 0, nullptr};
constexpr ASN1_AUX kSignerInfoAux = {nullptr, 0, 0, 0, signer_info_cb, 0, nullptr};
constexpr ASN1_AUX kRecipInfoAux = {nullptr, 0, 0, 0, recip_info_cb, 0, nullptr};

// Rows stand in encoding order, which need not match the order of members in the structure; moving
// a row changes the encoding.
constexpr ASN1_TEMPLATE kIssuerAndSerialFields[] = {
    TSRL_FIELD(0, 0, PKCS7_ISSUER_AND_SERIAL, issuer, X509_NAME_it),
    TSRL_FIELD(0, 0, PKCS7_ISSUER_AND_SERIAL, serial, ASN1_INTEGER_it),
};

// The two optional lists are told apart by their implicit tags, A0 for the signed attributes and
// A1 for the unsigned ones; a null list is left out.
constexpr ASN1_TEMPLATE kSignerInfoFields[] = {
    TSRL_FIELD(0, 0, PKCS7_SIGNER_INFO, version, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, PKCS7_SIGNER_INFO, issuer_and_serial, PKCS7_ISSUER_AND_SERIAL_it),
    TSRL_FIELD(0, 0, PKCS7_SIGNER_INFO, digest_alg, X509_ALGOR_it),
    // Kept in the order it came or was sorted into: see the attribute-set items below.
    TSRL_FIELD(kSeqOf | kImp | kOpt, 0, PKCS7_SIGNER_INFO, auth_attr, X509_ATTRIBUTE_it),
    TSRL_FIELD(0, 0, PKCS7_SIGNER_INFO, digest_enc_alg, X509_ALGOR_it),
    TSRL_FIELD(0, 0, PKCS7_SIGNER_INFO, enc_digest, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 1, PKCS7_SIGNER_INFO, unauth_attr, X509_ATTRIBUTE_it),
};

constexpr ASN1_TEMPLATE kRecipInfoFields[] = {
    TSRL_FIELD(0, 0, PKCS7_RECIP_INFO, version, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, PKCS7_RECIP_INFO, issuer_and_serial, PKCS7_ISSUER_AND_SERIAL_it),
    TSRL_FIELD(0, 0, PKCS7_RECIP_INFO, key_enc_algor, X509_ALGOR_it),
    TSRL_FIELD(0, 0, PKCS7_RECIP_INFO, enc_key, ASN1_OCTET_STRING_it),
};

// Certificates are a SEQUENCE OF and keep their list order, while the digest algorithms, CRLs and
// signers are sets.
constexpr ASN1_TEMPLATE kSignedFields[] = {
    TSRL_FIELD(0, 0, PKCS7_SIGNED, version, ASN1_INTEGER_it),
    TSRL_FIELD(kSetOf, 0, PKCS7_SIGNED, md_algs, X509_ALGOR_it),
    TSRL_FIELD(0, 0, PKCS7_SIGNED, contents, PKCS7_it),
    TSRL_FIELD(kSeqOf | kImp | kOpt, 0, PKCS7_SIGNED, cert, X509_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 1, PKCS7_SIGNED, crl, X509_CRL_it),
    TSRL_FIELD(kSetOf, 0, PKCS7_SIGNED, signer_info, PKCS7_SIGNER_INFO_it),
};

// The implicit tag replaces that of the OCTET STRING: 80 for a definite-length value, A0 for an
// indefinite one. Being optional, the ciphertext can travel separately.
constexpr ASN1_TEMPLATE kEncContentFields[] = {
    TSRL_FIELD(0, 0, PKCS7_ENC_CONTENT, content_type, ASN1_OBJECT_it),
    TSRL_FIELD(0, 0, PKCS7_ENC_CONTENT, algorithm, X509_ALGOR_it),
    TSRL_FIELD(kImp | kOpt | kNdef, 0, PKCS7_ENC_CONTENT, enc_data, ASN1_OCTET_STRING_NDEF_it),
};

constexpr ASN1_TEMPLATE kEnvelopeFields[] = {
    TSRL_FIELD(0, 0, PKCS7_ENVELOPE, version, ASN1_INTEGER_it),
    TSRL_FIELD(kSetOf, 0, PKCS7_ENVELOPE, recipientinfo, PKCS7_RECIP_INFO_it),
    TSRL_FIELD(0, 0, PKCS7_ENVELOPE, enc_data, PKCS7_ENC_CONTENT_it),
};

// Combines the fields of signed and enveloped data, with encrypted content in place of a nested
// PKCS7. Here the certificates are a SET OF, unlike those of PKCS7_SIGNED.
constexpr ASN1_TEMPLATE kSignEnvelopeFields[] = {
    TSRL_FIELD(0, 0, PKCS7_SIGN_ENVELOPE, version, ASN1_INTEGER_it),
    TSRL_FIELD(kSetOf, 0, PKCS7_SIGN_ENVELOPE, recipientinfo, PKCS7_RECIP_INFO_it),
    TSRL_FIELD(kSetOf, 0, PKCS7_SIGN_ENVELOPE, md_algs, X509_ALGOR_it),
    TSRL_FIELD(0, 0, PKCS7_SIGN_ENVELOPE, enc_data, PKCS7_ENC_CONTENT_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 0, PKCS7_SIGN_ENVELOPE, cert, X509_it),
    TSRL_FIELD(kSetOf | kImp | kOpt, 1, PKCS7_SIGN_ENVELOPE, crl, X509_CRL_it),
    TSRL_FIELD(kSetOf, 0, PKCS7_SIGN_ENVELOPE, signer_info, PKCS7_SIGNER_INFO_it),
};

constexpr ASN1_TEMPLATE kDigestFields[] = {
    TSRL_FIELD(0, 0, PKCS7_DIGEST, version, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, PKCS7_DIGEST, md, X509_ALGOR_it),
    TSRL_FIELD(0, 0, PKCS7_DIGEST, contents, PKCS7_it),
    TSRL_FIELD(0, 0, PKCS7_DIGEST, digest, ASN1_OCTET_STRING_it),
};

// Carries no recipients, so whoever decrypts must get the key by other means.
constexpr ASN1_TEMPLATE kEncryptFields[] = {
    TSRL_FIELD(0, 0, PKCS7_ENCRYPT, version, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, PKCS7_ENCRYPT, enc_data, PKCS7_ENC_CONTENT_it),
};

// One row applies at a time, picked by the NID of the type. Each is explicit, so the content keeps
// its own tag inside A0, and optional, so a content info with a type alone still decodes.
constexpr ASN1_ADB_TABLE kContentTable[] = {
    {NID_pkcs7_data, TSRL_FIELD(kExp | kOpt | kNdef, 0, PKCS7, d.data, ASN1_OCTET_STRING_NDEF_it)},
    {NID_pkcs7_signedData, TSRL_FIELD(kExp | kOpt | kNdef, 0, PKCS7, d.sign, PKCS7_SIGNED_it)},
    {NID_pkcs7_envelopedData,
     TSRL_FIELD(kExp | kOpt | kNdef, 0, PKCS7, d.enveloped, PKCS7_ENVELOPE_it)},
    {NID_pkcs7_signedAndEnvelopedData,
     TSRL_FIELD(kExp | kOpt | kNdef, 0, PKCS7, d.signed_and_enveloped, PKCS7_SIGN_ENVELOPE_it)},
    {NID_pkcs7_digestData, TSRL_FIELD(kExp | kOpt | kNdef, 0, PKCS7, d.digest, PKCS7_DIGEST_it)},
    {NID_pkcs7_encryptedData,
     TSRL_FIELD(kExp | kOpt | kNdef, 0, PKCS7, d.encrypted, PKCS7_ENCRYPT_it)},
};
// An unlisted type is held as ANY, and without kNdef it is not marked for streaming.
constexpr ASN1_TEMPLATE kContentOther = TSRL_FIELD(kExp | kOpt, 0, PKCS7, d.other, ASN1_ANY_it);
constexpr ASN1_ADB kContentAdb = {0,
                                  offsetof(PKCS7, type),
                                  nullptr,
                                  kContentTable,
                                  TSRL_COUNT(kContentTable),
                                  &kContentOther,
                                  nullptr};
// The table poses as an item only to fit the getter type of a template; the ADB flag in
// kPkcs7Fields tells the codec to treat it as a selector.
const ASN1_ITEM* content_adb(void) { return reinterpret_cast<const ASN1_ITEM*>(&kContentAdb); }

// The type comes first because the layout of the content cannot be chosen until the type has been
// decoded.
constexpr ASN1_TEMPLATE kPkcs7Fields[] = {
    TSRL_FIELD(0, 0, PKCS7, type, ASN1_OBJECT_it),
    {ASN1_TFLG_ADB_OID, -1, 0, "PKCS7", content_adb},
};

// The signed attributes as signed: under the universal SET tag, sorted into DER order when
// signing (the sorted order is written back), in their received order when verifying.
constexpr ASN1_TEMPLATE kAttrSign = {ASN1_TFLG_SET_ORDER, 0, 0, "PKCS7_ATTRIBUTES",
                                     X509_ATTRIBUTE_it};
// In the message the list has tag A0, but the signature covers it under the SET tag, 31. Forcing
// that tag on a SEQUENCE OF avoids sorting, which could change the bytes the signer hashed.
constexpr ASN1_TEMPLATE kAttrVerify = {
    ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_IMPTAG | ASN1_TFLG_UNIVERSAL, V_ASN1_SET, 0,
    "PKCS7_ATTRIBUTES", X509_ATTRIBUTE_it};

#undef TSRL_FIELD

}  // namespace

// Each getter returns the same static object every time, so pointers to it stay valid. A
// brace-enclosed item has to be wrapped in parentheses, or its commas would split it into several
// macro arguments.
#define TSRL_PKCS7_ITEM(name, make)             \
  extern "C" const ASN1_ITEM* name##_it(void) { \
    static constexpr ASN1_ITEM kItem = make;    \
    return &kItem;                              \
  }

// The count and size must belong to the same structure as the field table: the codec allocates by
// the size and walks the rows by the count.
TSRL_PKCS7_ITEM(PKCS7_ISSUER_AND_SERIAL,
                sequence(kIssuerAndSerialFields, TSRL_COUNT(kIssuerAndSerialFields), nullptr,
                         sizeof(PKCS7_ISSUER_AND_SERIAL), "PKCS7_ISSUER_AND_SERIAL"))
TSRL_PKCS7_ITEM(PKCS7_SIGNER_INFO,
                sequence(kSignerInfoFields, TSRL_COUNT(kSignerInfoFields), &kSignerInfoAux,
                         sizeof(PKCS7_SIGNER_INFO), "PKCS7_SIGNER_INFO"))
TSRL_PKCS7_ITEM(PKCS7_RECIP_INFO,
                sequence(kRecipInfoFields, TSRL_COUNT(kRecipInfoFields), &kRecipInfoAux,
                         sizeof(PKCS7_RECIP_INFO), "PKCS7_RECIP_INFO"))
TSRL_PKCS7_ITEM(PKCS7_SIGNED, ndef_sequence(kSignedFields, TSRL_COUNT(kSignedFields), nullptr,
                                            sizeof(PKCS7_SIGNED), "PKCS7_SIGNED"))
TSRL_PKCS7_ITEM(PKCS7_ENC_CONTENT,
                ndef_sequence(kEncContentFields, TSRL_COUNT(kEncContentFields), nullptr,
                              sizeof(PKCS7_ENC_CONTENT), "PKCS7_ENC_CONTENT"))
TSRL_PKCS7_ITEM(PKCS7_ENVELOPE, ndef_sequence(kEnvelopeFields, TSRL_COUNT(kEnvelopeFields), nullptr,
                                              sizeof(PKCS7_ENVELOPE), "PKCS7_ENVELOPE"))
TSRL_PKCS7_ITEM(PKCS7_SIGN_ENVELOPE,
                ndef_sequence(kSignEnvelopeFields, TSRL_COUNT(kSignEnvelopeFields), nullptr,
                              sizeof(PKCS7_SIGN_ENVELOPE), "PKCS7_SIGN_ENVELOPE"))
TSRL_PKCS7_ITEM(PKCS7_DIGEST, ndef_sequence(kDigestFields, TSRL_COUNT(kDigestFields), nullptr,
                                            sizeof(PKCS7_DIGEST), "PKCS7_DIGEST"))
TSRL_PKCS7_ITEM(PKCS7_ENCRYPT, ndef_sequence(kEncryptFields, TSRL_COUNT(kEncryptFields), nullptr,
                                             sizeof(PKCS7_ENCRYPT), "PKCS7_ENCRYPT"))
TSRL_PKCS7_ITEM(PKCS7, ndef_sequence(kPkcs7Fields, TSRL_COUNT(kPkcs7Fields), &kPkcs7Aux,
                                     sizeof(PKCS7), "PKCS7"))
TSRL_PKCS7_ITEM(PKCS7_ATTR_SIGN,
                (ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, &kAttrSign, 0, nullptr, 0, "PKCS7_ATTR_SIGN"}))
TSRL_PKCS7_ITEM(PKCS7_ATTR_VERIFY, (ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, &kAttrVerify, 0, nullptr, 0,
                                              "PKCS7_ATTR_VERIFY"}))

#undef TSRL_PKCS7_ITEM
#undef TSRL_COUNT

// The two attribute-set getters are also known by the items' own names.
extern "C" const ASN1_ITEM* PKCS7_ATTR_SIGN(void) TSRL_SAME_FUNCTION_AS(PKCS7_ATTR_SIGN_it);
extern "C" const ASN1_ITEM* PKCS7_ATTR_VERIFY(void) TSRL_SAME_FUNCTION_AS(PKCS7_ATTR_VERIFY_it);

TSRL_ASN1_ITEM_FUNCTIONS(PKCS7_ISSUER_AND_SERIAL)
TSRL_ASN1_ITEM_FUNCTIONS(PKCS7_SIGNER_INFO)
TSRL_ASN1_ITEM_FUNCTIONS(PKCS7_RECIP_INFO)
TSRL_ASN1_ITEM_FUNCTIONS(PKCS7_SIGNED)
TSRL_ASN1_ITEM_FUNCTIONS(PKCS7_ENC_CONTENT)
TSRL_ASN1_ITEM_FUNCTIONS(PKCS7_ENVELOPE)
TSRL_ASN1_ITEM_FUNCTIONS(PKCS7_SIGN_ENVELOPE)
TSRL_ASN1_ITEM_FUNCTIONS(PKCS7_DIGEST)
TSRL_ASN1_ITEM_FUNCTIONS(PKCS7_ENCRYPT)

extern "C" {

PKCS7* PKCS7_new(void) { return reinterpret_cast<PKCS7*>(ASN1_item_new(PKCS7_it())); }

// Goes through the item, so pkcs7_cb also releases the property query.
void PKCS7_free(PKCS7* p7) { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(p7), PKCS7_it()); }

PKCS7* PKCS7_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  PKCS7* p7 = PKCS7_new();
  if (p7 == nullptr) return nullptr;
  p7->ctx.libctx = libctx;
  // The query is copied, so the caller's string may go away afterwards. The library context is
  // stored as a bare pointer and has to outlive the object.
  if (propq != nullptr && (p7->ctx.propq = TSRL_strdup(propq)) == nullptr) {
    PKCS7_free(p7);
    return nullptr;
  }
  return p7;
}

// An existing object in *a lends its context and query to the decoding, so a caller picks them by
// passing one made with PKCS7_new_ex; otherwise both are null.
PKCS7* d2i_PKCS7(PKCS7** a, const unsigned char** in, long len) {
  TSRL_LIB_CTX* libctx = nullptr;
  const char* propq = nullptr;
  if (a != nullptr && *a != nullptr) {
    libctx = (*a)->ctx.libctx;
    propq = (*a)->ctx.propq;
  }
  auto* p7 = reinterpret_cast<PKCS7*>(
      ASN1_item_d2i_ex(reinterpret_cast<ASN1_VALUE**>(a), in, len, PKCS7_it(), libctx, propq));
  if (p7 != nullptr) tsrl_pkcs7_resolve_libctx(p7);
  return p7;
}

int i2d_PKCS7(const PKCS7* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, PKCS7_it());
}

// Lets the parts marked kNdef use indefinite length, which is BER and not DER.
int i2d_PKCS7_NDEF(const PKCS7* a, unsigned char** out) {
  return ASN1_item_ndef_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, PKCS7_it());
}

PKCS7* PKCS7_dup(const PKCS7* p7) { return static_cast<PKCS7*>(ASN1_item_dup(PKCS7_it(), p7)); }

int PKCS7_print_ctx(BIO* out, const PKCS7* x, int indent, const ASN1_PCTX* pctx) {
  return ASN1_item_print(out, reinterpret_cast<const ASN1_VALUE*>(x), indent, PKCS7_it(), pctx);
}

}  // extern "C"
