// Writing a value whole or streamed: DER, base64 and PEM forms, with the content copied in
// through the indefinite-length chain when streaming.
#include "internal/err_raise.h"
#include "internal/mime.h"
#include "internal/scope_exit.h"

extern "C" int i2d_ASN1_bio_stream(BIO* out, ASN1_VALUE* val, BIO* in, int flags,
                                   const ASN1_ITEM* it) {
  if ((flags & SMIME_STREAM) == 0) return ASN1_item_i2d_bio(it, out, val);
  BIO* bio = BIO_new_NDEF(out, val, it);
  if (bio == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_BUF_LIB);
  const int copied = SMIME_crlf_copy(in, bio, flags);
  // The flush writes the rest of the encoding; a failed one leaves it cut short.
  const bool flushed = BIO_flush(bio) > 0;
  while (bio != out) {
    BIO* next = BIO_pop(bio);
    BIO_free(bio);
    bio = next;
  }
  return copied > 0 && flushed ? copied : 0;
}

int B64_write_ASN1(BIO* out, ASN1_VALUE* val, BIO* in, int flags, const ASN1_ITEM* it) {
  BIO* b64 = BIO_new(BIO_f_base64());
  if (b64 == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_BIO_LIB);
  auto unchain = tsrl::scope_exit([&] {
    BIO_pop(b64);
    BIO_free(b64);
  });
  out = BIO_push(b64, out);
  const int r = i2d_ASN1_bio_stream(out, val, in, flags, it);
  // The flush writes the last base64 group and line end.
  return BIO_flush(out) > 0 ? r : 0;
}

extern "C" int PEM_write_bio_ASN1_stream(BIO* out, ASN1_VALUE* val, BIO* in, int flags,
                                         const char* hdr, const ASN1_ITEM* it) {
  const bool begun = BIO_printf(out, "-----BEGIN %s-----\n", hdr) > 0;
  const int r = B64_write_ASN1(out, val, in, flags, it);
  const bool ended = BIO_printf(out, "-----END %s-----\n", hdr) > 0;
  return begun && ended ? r : 0;
}
