// Time-stamp requests, TSTInfo, status information and responses from outside bytes. What decodes
// must encode and read back to the same encoding, a copy must encode alike, and the printers must
// hold up on whatever was accepted.
#include "tessrel/ts.h"

#include "support/der_round_trip.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

// Decodes one kind of value; what decodes must read back and copy alike, and print.
template <typename T>
void check(const uint8_t* data, size_t size, T* (*d2i)(T**, const unsigned char**, long),
           int (*i2d)(const T*, unsigned char**), T* (*dup)(const T*), void (*drop)(T*),
           int (*print)(BIO*, T*)) {
  const unsigned char* p = data;
  T* value = d2i(nullptr, &p, static_cast<long>(size));
  if (value == nullptr) return;
  tsrl::fuzz::check_reads_back(value, i2d, d2i, drop);
  tsrl::fuzz::check_copy(value, i2d, dup, drop);
  BIO* out = BIO_new(BIO_s_mem());
  (void)print(out, value);
  BIO_free(out);
  drop(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  check(data, size, d2i_TS_REQ, i2d_TS_REQ, TS_REQ_dup, TS_REQ_free, TS_REQ_print_bio);
  check(data, size, d2i_TS_TST_INFO, i2d_TS_TST_INFO, TS_TST_INFO_dup, TS_TST_INFO_free,
        TS_TST_INFO_print_bio);
  check(data, size, d2i_TS_STATUS_INFO, i2d_TS_STATUS_INFO, TS_STATUS_INFO_dup, TS_STATUS_INFO_free,
        TS_STATUS_INFO_print_bio);
  check(data, size, d2i_TS_RESP, i2d_TS_RESP, TS_RESP_dup, TS_RESP_free, TS_RESP_print_bio);
  ERR_clear_error();
  return 0;
}
