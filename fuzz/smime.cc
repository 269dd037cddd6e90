// S/MIME messages read from outside bytes over a memory BIO. The first byte picks the reader's
// line-end flags; the rest is the message. The signature is decoded as ANY; the clear text and
// the whole input also go through the CR LF copier and the text extractor.
#include <cstdint>

#include "support/fuzz_opener.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1 || size - 1 > 0x7fffffff) return 0;
  const int flags = ((data[0] & 1) != 0 ? SMIME_BINARY : 0) |
                    ((data[0] & 2) != 0 ? SMIME_CRLFEOL : 0) |
                    ((data[0] & 4) != 0 ? SMIME_ASCIICRLF : 0);
  BIO* in = BIO_new_mem_buf(data + 1, static_cast<int>(size - 1));
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return 0;
  }
  BIO* cont = nullptr;
  ASN1_VALUE* val = SMIME_read_ASN1_ex(in, flags, &cont, ASN1_ANY_it(), nullptr, nullptr, nullptr);
  if (val != nullptr && ASN1_item_i2d(val, nullptr, ASN1_ANY_it()) <= 0)
    tsrl::fuzz::fail("a decoded value does not encode");
  if (cont != nullptr) (void)SMIME_crlf_copy(cont, out, flags);
  ASN1_item_free(val, ASN1_ANY_it());
  BIO_free(cont);
  (void)BIO_reset(in);
  (void)SMIME_crlf_copy(in, out, flags);
  (void)BIO_reset(in);
  (void)SMIME_text(in, out);
  BIO_free(in);
  BIO_free(out);
  ERR_clear_error();
  return 0;
}
