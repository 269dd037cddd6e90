// The attribute certificate (RFC 5755 section 4.1) and its component records: their items,
// item functions, copies, stream and PEM forms, signing and verification. The records keep no
// encoding, so every encoding is built from the fields.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/x509_acert_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/pem_typed.h"
#include "tessrel/asn1t.h"

namespace {

// Rows stand in encoding order, so moving one changes the encoding. ASN1_TFLG_EMBED marks a member
// stored by value in the record; a row without it describes a pointer. The flag must therefore
// change together with the member's declaration.
constexpr ASN1_TEMPLATE kDigestInfoFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(TSRL_OBJECT_DIGEST_INFO, digestedObjectType),
     "digestedObjectType", ASN1_ENUMERATED_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(TSRL_OBJECT_DIGEST_INFO, otherObjectTypeID),
     "otherObjectTypeID", ASN1_OBJECT_it},
    {ASN1_TFLG_EMBED, 0, offsetof(TSRL_OBJECT_DIGEST_INFO, digestAlgorithm), "digestAlgorithm",
     X509_ALGOR_it},
    {ASN1_TFLG_EMBED, 0, offsetof(TSRL_OBJECT_DIGEST_INFO, objectDigest), "objectDigest",
     ASN1_BIT_STRING_it},
};

// The issuer list is required and comes first; the unique identifier is the only member that may
// be left out, which a null pointer expresses.
constexpr ASN1_TEMPLATE kIssuerSerialFields[] = {
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(TSRL_ISSUER_SERIAL, issuer), "issuer", GENERAL_NAME_it},
    {ASN1_TFLG_EMBED, 0, offsetof(TSRL_ISSUER_SERIAL, serial), "serial", ASN1_INTEGER_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(TSRL_ISSUER_SERIAL, issuerUID), "issuerUID",
     ASN1_BIT_STRING_it},
};

// All three members are optional, so a decoder tells them apart by tag alone. The name list keeps
// its SEQUENCE tag (0x30) and the others carry [0] and [1]. A form holding only objectDigestInfo
// thus has contents that start with 0xA1.
constexpr ASN1_TEMPLATE kV2FormFields[] = {
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(X509_ACERT_ISSUER_V2FORM, issuerName),
     "issuerName", GENERAL_NAME_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 0,
     offsetof(X509_ACERT_ISSUER_V2FORM, baseCertificateId), "baseCertificateId",
     TSRL_ISSUER_SERIAL_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 1,
     offsetof(X509_ACERT_ISSUER_V2FORM, objectDigestInfo), "objectDigestInfo",
     TSRL_OBJECT_DIGEST_INFO_it},
};

// The first byte decides the alternative: 0x30 for the plain name list, 0xA0 for the tagged second
// form. The record's type is the index of a row here, so the rows must keep the order of the
// X509_ACERT_ISSUER_ constants.
constexpr ASN1_TEMPLATE kIssuerAlternatives[] = {
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(X509_acert_issuer_st, u.v1Form), "u.v1Form",
     GENERAL_NAME_it},
    {ASN1_TFLG_IMPLICIT, 0, offsetof(X509_acert_issuer_st, u.v2Form), "u.v2Form",
     X509_ACERT_ISSUER_V2FORM_it},
};

// The implicit tags replace the SEQUENCE tag each member would otherwise start with. Without them
// the three optional members could not be told apart.
constexpr ASN1_TEMPLATE kHolderFields[] = {
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(X509_holder_st, baseCertificateID),
     "baseCertificateID", TSRL_ISSUER_SERIAL_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 1,
     offsetof(X509_holder_st, entityName), "entityName", GENERAL_NAME_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 2, offsetof(X509_holder_st, objectDigestInfo),
     "objectDigestInfo", TSRL_OBJECT_DIGEST_INFO_it},
};

// For a CHOICE the second field is the offset of the selector, where a SEQUENCE has its tag. The
// item is static, so the returned pointer stays valid for the whole run.
const ASN1_ITEM* issuer_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(X509_acert_issuer_st, type), kIssuerAlternatives, 2,
      nullptr,           sizeof(X509_acert_issuer_st),         "X509_ACERT_ISSUER"};
  return &kItem;
}

// The holder is stored by value in the certificate body, so this item is used there through an
// embedded row.
const ASN1_ITEM* holder_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kHolderFields, 3, nullptr,
      sizeof(X509_holder_st), "X509_HOLDER"};
  return &kItem;
}

// The body that gets signed. The issuer row has no embed flag because the CHOICE is a separately
// allocated record. The two optional members at the end need no context tags: one starts as a BIT
// STRING and the other as a SEQUENCE.
constexpr ASN1_TEMPLATE kInfoFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(X509_ACERT_INFO, version), "version", ASN1_INTEGER_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_ACERT_INFO, holder), "holder", holder_it},
    {0, 0, offsetof(X509_ACERT_INFO, issuer), "issuer", issuer_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_ACERT_INFO, signature), "signature", X509_ALGOR_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_ACERT_INFO, serialNumber), "serialNumber", ASN1_INTEGER_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_ACERT_INFO, validityPeriod), "validityPeriod", X509_VAL_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(X509_ACERT_INFO, attributes), "attributes",
     X509_ATTRIBUTE_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(X509_ACERT_INFO, issuerUID), "issuerUID", ASN1_BIT_STRING_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(X509_ACERT_INFO, extensions),
     "extensions", X509_EXTENSION_it},
};

// The body is reached through a pointer, which lets signing and verification hand it on as a value
// of its own. The outer algorithm and the signature lie outside the signed bytes.
constexpr ASN1_TEMPLATE kAcertFields[] = {
    {0, 0, offsetof(X509_ACERT, acinfo), "acinfo", X509_ACERT_INFO_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_ACERT, sig_alg), "sig_alg", X509_ALGOR_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_ACERT, signature), "signature", ASN1_BIT_STRING_it},
};

}  // namespace

// The 4 is the number of rows in kDigestInfoFields. It is written by hand in each item and must
// follow any row added or removed, or the last rows are ignored or memory past the table is read.
extern "C" const ASN1_ITEM* TSRL_OBJECT_DIGEST_INFO_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE,
                                      V_ASN1_SEQUENCE,
                                      kDigestInfoFields,
                                      4,
                                      nullptr,
                                      sizeof(TSRL_OBJECT_DIGEST_INFO),
                                      "TSRL_OBJECT_DIGEST_INFO"};
  return &kItem;
}

extern "C" const ASN1_ITEM* TSRL_ISSUER_SERIAL_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,        V_ASN1_SEQUENCE,     kIssuerSerialFields, 3, nullptr,
      sizeof(TSRL_ISSUER_SERIAL), "TSRL_ISSUER_SERIAL"};
  return &kItem;
}

// The item is itself a SEQUENCE; its [0] tag comes from the row in kIssuerAlternatives, so the
// form encoded on its own starts with 0x30 instead of 0xA0.
extern "C" const ASN1_ITEM* X509_ACERT_ISSUER_V2FORM_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE,
                                      V_ASN1_SEQUENCE,
                                      kV2FormFields,
                                      3,
                                      nullptr,
                                      sizeof(X509_ACERT_ISSUER_V2FORM),
                                      "X509_ACERT_ISSUER_V2FORM"};
  return &kItem;
}

// Besides being a member of the certificate, this item is what the sign and verify functions
// encode to get the signed bytes.
extern "C" const ASN1_ITEM* X509_ACERT_INFO_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,     V_ASN1_SEQUENCE,  kInfoFields, 9, nullptr,
      sizeof(X509_ACERT_INFO), "X509_ACERT_INFO"};
  return &kItem;
}

extern "C" const ASN1_ITEM* X509_ACERT_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kAcertFields, 3, nullptr,
      sizeof(X509_ACERT),  "X509_ACERT"};
  return &kItem;
}

// The certificate and its body get their standard item functions from this macro; the component
// records after it have only new and free written out.
TSRL_ASN1_ITEM_FUNCTIONS(X509_ACERT)
TSRL_ASN1_ITEM_FUNCTIONS(X509_ACERT_INFO)

extern "C" TSRL_OBJECT_DIGEST_INFO* TSRL_OBJECT_DIGEST_INFO_new(void) {
  return tsrl::asn1::ItemFunctions<TSRL_OBJECT_DIGEST_INFO, TSRL_OBJECT_DIGEST_INFO_it>::make();
}
// Meant for records allocated on their own. One that hangs from a holder or issuer form is freed
// with that parent through the parent's item.
extern "C" void TSRL_OBJECT_DIGEST_INFO_free(TSRL_OBJECT_DIGEST_INFO* a) {
  tsrl::asn1::ItemFunctions<TSRL_OBJECT_DIGEST_INFO, TSRL_OBJECT_DIGEST_INFO_it>::drop(a);
}
extern "C" TSRL_ISSUER_SERIAL* TSRL_ISSUER_SERIAL_new(void) {
  return tsrl::asn1::ItemFunctions<TSRL_ISSUER_SERIAL, TSRL_ISSUER_SERIAL_it>::make();
}
extern "C" void TSRL_ISSUER_SERIAL_free(TSRL_ISSUER_SERIAL* a) {
  tsrl::asn1::ItemFunctions<TSRL_ISSUER_SERIAL, TSRL_ISSUER_SERIAL_it>::drop(a);
}
extern "C" X509_ACERT_ISSUER_V2FORM* X509_ACERT_ISSUER_V2FORM_new(void) {
  return tsrl::asn1::ItemFunctions<X509_ACERT_ISSUER_V2FORM, X509_ACERT_ISSUER_V2FORM_it>::make();
}
extern "C" void X509_ACERT_ISSUER_V2FORM_free(X509_ACERT_ISSUER_V2FORM* a) {
  tsrl::asn1::ItemFunctions<X509_ACERT_ISSUER_V2FORM, X509_ACERT_ISSUER_V2FORM_it>::drop(a);
}

// Copies by encoding the certificate and decoding the result, so the copy shares no memory with x,
// and a certificate that cannot be encoded cannot be copied.
extern "C" X509_ACERT* X509_ACERT_dup(const X509_ACERT* x) {
  return static_cast<X509_ACERT*>(ASN1_item_dup(X509_ACERT_it(), x));
}

// Reads one DER certificate from the stream and returns null on failure.
extern "C" X509_ACERT* d2i_X509_ACERT_bio(BIO* bp, X509_ACERT** acert) {
  return static_cast<X509_ACERT*>(ASN1_item_d2i_bio(X509_ACERT_it(), bp, acert));
}

extern "C" int i2d_X509_ACERT_bio(BIO* bp, const X509_ACERT* acert) {
  return ASN1_item_i2d_bio(X509_ACERT_it(), bp, acert);
}

// The d2i function is a template argument, so the decoded type and the PEM label are fixed here;
// cb and u serve for the password of an encrypted block.
extern "C" X509_ACERT* PEM_read_bio_X509_ACERT(BIO* bp, X509_ACERT** x, pem_password_cb* cb,
                                               void* u) {
  return tsrl::pem::read_typed<X509_ACERT, d2i_X509_ACERT>(PEM_STRING_ACERT, bp, x, cb, u);
}

// Writes without encryption: there is no cipher or password argument, unlike the reader, which
// accepts a password callback.
extern "C" int PEM_write_bio_X509_ACERT(BIO* bp, const X509_ACERT* x) {
  return tsrl::pem::write_typed<X509_ACERT, i2d_X509_ACERT>(PEM_STRING_ACERT, bp, x);
}

// Both algorithm fields are passed because the inner one is part of the body: it has to be filled
// in before the body is encoded and signed. A change to acinfo after this call makes the signature
// stale, and the certificate must be signed again.
extern "C" int X509_ACERT_sign(X509_ACERT* x, EVP_PKEY* pkey, const EVP_MD* md) {
  return ASN1_item_sign_ex(X509_ACERT_INFO_it(), &x->sig_alg, &x->acinfo->signature, &x->signature,
                           x->acinfo, nullptr, pkey, md, nullptr, nullptr);
}

// Does the same with the key and digest already set up in ctx, which suits signatures that need
// extra parameters.
extern "C" int X509_ACERT_sign_ctx(X509_ACERT* x, EVP_MD_CTX* ctx) {
  return ASN1_item_sign_ctx(X509_ACERT_INFO_it(), &x->sig_alg, &x->acinfo->signature, &x->signature,
                            x->acinfo, ctx);
}

// Returns 1 for a good signature, 0 for a mismatch and a negative value for an error such as a
// null certificate, so callers must test for 1 and not just for nonzero.
extern "C" int X509_ACERT_verify(X509_ACERT* a, EVP_PKEY* r) {
  if (a == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // The outer algorithm is not covered by the signature, but the copy in the body is. Requiring
  // them to be equal keeps the unsigned field from choosing a different algorithm.
  if (X509_ALGOR_cmp(&a->sig_alg, &a->acinfo->signature) != 0) return 0;
  // The body is encoded anew from its fields, so verification sees the present field values.
  return ASN1_item_verify_ex(X509_ACERT_INFO_it(), &a->sig_alg, &a->signature, a->acinfo, nullptr,
                             r, nullptr, nullptr);
}
