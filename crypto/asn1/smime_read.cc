// Reading S/MIME messages: a base64 "application/pkcs7-mime" body, or a "multipart/signed"
// message whose clear-text part is handed to the caller and whose signature part is decoded.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mime.h"
#include "internal/scope_exit.h"

namespace {

using tsrl::mime::find_header;
using tsrl::mime::find_param;
using tsrl::mime::Headers;

bool is_one_of(const char* value, const char* a, const char* b) {
  return std::strcmp(value, a) == 0 || std::strcmp(value, b) == 0;
}

// Reads the base64 filter to the end of its text: false when the text turns out bad. A source
// that asks for a retry has nothing more for now, which is no fault of the text.
bool base64_ends_cleanly(BIO* b64) {
  char rest[512];
  int n;
  while ((n = BIO_read(b64, rest, sizeof rest)) > 0) {
  }
  return n == 0 || BIO_should_retry(b64);
}

ASN1_VALUE* b64_read_asn1(BIO* bio, const ASN1_ITEM* it, ASN1_VALUE** x, TSRL_LIB_CTX* libctx,
                          const char* propq) {
  BIO* b64 = BIO_new(BIO_f_base64());
  if (b64 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_BIO_LIB);
  auto unchain = tsrl::scope_exit([&] {
    BIO_pop(b64);
    BIO_free(b64);
  });
  bio = BIO_push(b64, bio);
  auto* val = static_cast<ASN1_VALUE*>(ASN1_item_d2i_bio_ex(it, bio, x, libctx, propq));
  // The value is read to its last byte, not to the end of the text: bad text after it must make
  // the message bad too, or the outcome would depend on how far the filter happened to read.
  if (val != nullptr && !base64_ends_cleanly(bio)) {
    ASN1_item_free(val, it);
    if (x != nullptr) *x = nullptr;
    val = nullptr;
  }
  if (val == nullptr) ERR_raise(ERR_LIB_ASN1, ASN1_R_DECODE_ERROR);
  (void)BIO_flush(bio);
  return val;
}

// The content type of a header list, or null.
const char* content_type(Headers* headers) {
  const MIME_HEADER* hdr = find_header(headers, "content-type");
  return hdr == nullptr ? nullptr : hdr->value;
}

ASN1_VALUE* read_signed(BIO* bio, int flags, BIO** bcont, const MIME_HEADER* hdr,
                        const ASN1_ITEM* it, ASN1_VALUE** x, TSRL_LIB_CTX* libctx,
                        const char* propq) {
  const MIME_PARAM* bound = find_param(hdr, "boundary");
  if (bound == nullptr || bound->param_value == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_NO_MULTIPART_BOUNDARY);
  tsrl::mime::Parts* parts = tsrl::mime::multi_split(bio, flags, bound->param_value);
  auto free_parts = tsrl::scope_exit([&] { tsrl::mime::parts_free(parts); });
  if (parts == nullptr || tsrl::sk_num(parts) != 2)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_NO_MULTIPART_BODY_FAILURE);

  BIO* sig = tsrl::sk_value(parts, 1);
  Headers* headers = tsrl::mime::mime_parse_hdr(sig);
  if (headers == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_MIME_SIG_PARSE_ERROR);
  auto free_headers = tsrl::scope_exit([&] { tsrl::mime::headers_free(headers); });
  const char* type = content_type(headers);
  if (type == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_NO_SIG_CONTENT_TYPE);
  if (!is_one_of(type, "application/x-pkcs7-signature", "application/pkcs7-signature"))
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_ASN1, ASN1_R_SIG_INVALID_MIME_TYPE, "type: %s", type);
  ASN1_VALUE* val = b64_read_asn1(sig, it, x, libctx, propq);
  if (val == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_ASN1_SIG_PARSE_ERROR);
  if (bcont != nullptr) *bcont = tsrl::sk_shift(parts);  // the clear text is the caller's now
  return val;
}

}  // namespace

extern "C" ASN1_VALUE* SMIME_read_ASN1_ex(BIO* bio, int flags, BIO** bcont, const ASN1_ITEM* it,
                                          ASN1_VALUE** x, TSRL_LIB_CTX* libctx, const char* propq) {
  if (bcont != nullptr) *bcont = nullptr;
  Headers* headers = tsrl::mime::mime_parse_hdr(bio);
  if (headers == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_MIME_PARSE_ERROR);
  auto free_headers = tsrl::scope_exit([&] { tsrl::mime::headers_free(headers); });
  const MIME_HEADER* hdr = find_header(headers, "content-type");
  if (hdr == nullptr || hdr->value == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_NO_CONTENT_TYPE);
  if (std::strcmp(hdr->value, "multipart/signed") == 0)
    return read_signed(bio, flags, bcont, hdr, it, x, libctx, propq);
  if (!is_one_of(hdr->value, "application/x-pkcs7-mime", "application/pkcs7-mime"))
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_ASN1, ASN1_R_INVALID_MIME_TYPE, "type: %s", hdr->value);
  ASN1_VALUE* val = b64_read_asn1(bio, it, x, libctx, propq);
  if (val == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_ASN1_PARSE_ERROR);
  return val;
}

extern "C" ASN1_VALUE* SMIME_read_ASN1(BIO* bio, BIO** bcont, const ASN1_ITEM* it) {
  return SMIME_read_ASN1_ex(bio, 0, bcont, it, nullptr, nullptr, nullptr);
}
