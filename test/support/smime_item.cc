/*
 * Describes one two-field structure to the ASN.1 code through static tables, with and without a
 * callback. In a streamed write the callback exposes the content's data pointer; in a detached
 * write it hashes what passes through and stores the digest as the content afterwards.
 */
#include "support/smime_item.h"

#include <cstddef>
#include <cstring>

#include "internal/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

int digested_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void* exarg) {
  auto* d = reinterpret_cast<Digested*>(*pval);
  auto* sarg = static_cast<ASN1_STREAM_ARG*>(exarg);
  switch (operation) {
    case ASN1_OP_STREAM_PRE:
      // The flag asks for an indefinite-length content, and boundary gives the encoder the address
      // of the data pointer, through which it marks where the content belongs.
      d->content->flags |= ASN1_STRING_FLAG_NDEF;
      sarg->ndef_bio = sarg->out;
      sarg->boundary = &d->content->data;
      return 1;
    case ASN1_OP_DETACHED_PRE: {
      BIO* md = BIO_new(BIO_f_md());
      if (md == nullptr || BIO_set_md(md, EVP_sha256()) <= 0) {
        BIO_free(md);
        return 0;
      }
      // The filter sits before the output, so whatever is written to ndef_bio is hashed on its way
      // to out.
      sarg->ndef_bio = BIO_push(md, sarg->out);
      return 1;
    }
    case ASN1_OP_DETACHED_POST: {
      EVP_MD_CTX* ctx = nullptr;
      unsigned char digest[32];
      unsigned int len = 0;
      // Relies on ndef_bio still being the filter that the PRE step pushed; its SHA-256 result
      // exactly fills the 32 bytes.
      if (BIO_get_md_ctx(sarg->ndef_bio, &ctx) <= 0 || EVP_DigestFinal_ex(ctx, digest, &len) <= 0)
        return 0;
      return ASN1_OCTET_STRING_set(d->content, digest, static_cast<int>(len));
    }
    default:
      return 1;
  }
}

constexpr ASN1_AUX kAux = {nullptr, 0, 0, 0, digested_cb, 0, nullptr};

constexpr ASN1_TEMPLATE kFields[] = {
    {0, 0, offsetof(Digested, type), "type", ASN1_OBJECT_it},
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_NDEF, 0, offsetof(Digested, content), "content",
     ASN1_OCTET_STRING_NDEF_it},
};

}  // namespace

const ASN1_ITEM* Digested_it() {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_NDEF_SEQUENCE, V_ASN1_SEQUENCE, kFields, 2, &kAux,
                                      sizeof(Digested),         "Digested"};
  return &kItem;
}

// Shares kFields with Digested_it, so both encode alike; the null in place of kAux is the whole
// difference.
const ASN1_ITEM* PlainDigested_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_NDEF_SEQUENCE, V_ASN1_SEQUENCE, kFields, 2, nullptr, sizeof(Digested), "Digested"};
  return &kItem;
}

DigestedValue::DigestedValue(const char* content)
    : d(reinterpret_cast<Digested*>(ASN1_item_new(Digested_it()))) {
  // The 1 accepts the dotted form alone, without a lookup by name.
  d->type = OBJ_txt2obj("1.2.840.113549.1.7.5", 1);
  // An empty content stays without data: a streamed write points it into the encoding.
  if (*content != '\0')
    ASN1_OCTET_STRING_set(d->content, reinterpret_cast<const unsigned char*>(content),
                          static_cast<int>(std::strlen(content)));
}

DigestedValue::~DigestedValue() { ASN1_item_free(val(), Digested_it()); }

}  // namespace tsrl::test
