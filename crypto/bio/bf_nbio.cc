// The "non-blocking IO test filter": passes data through in random pieces of 0 to 7 bytes and
// asks to retry when the piece is 0, to exercise callers' handling of non-blocking I/O.
#include <algorithm>

#include "crypto/bio/bio_local.h"
#include "internal/mem.h"
#include "tessrel/rand.h"

namespace {

struct NBIO_TEST {
  int32_t lrn;  // unused
  int32_t lwn;  // the size of the last write that failed below; 0 or less when none
};

NBIO_TEST* ctx_of(BIO* b) { return static_cast<NBIO_TEST*>(b->ptr); }

int nbiof_new(BIO* bi) {
  auto* nt = static_cast<NBIO_TEST*>(TSRL_zalloc(sizeof(NBIO_TEST)));
  if (nt == nullptr) return 0;
  nt->lrn = -1;
  nt->lwn = -1;
  bi->ptr = nt;
  bi->init = 1;
  return 1;
}

int nbiof_free(BIO* a) {
  if (a == nullptr) return 0;
  TSRL_free(a->ptr);
  a->ptr = nullptr;
  a->init = 0;
  a->flags = 0;
  return 1;
}

// A random piece size of 0 to 7, or -1 when the generator fails.
int piece() {
  unsigned char n;
  if (RAND_priv_bytes(&n, 1) <= 0) return -1;
  return n & 7;
}

int nbiof_read(BIO* b, char* out, int outl) {
  if (out == nullptr || b->next_bio == nullptr) return 0;
  tsrl::bio::clear_retry_flags(b);
  const int n = piece();
  if (n < 0) return -1;
  if (n == 0) {
    tsrl::bio::set_retry_read(b);
    return -1;
  }
  const int ret = BIO_read(b->next_bio, out, std::min(outl, n));
  if (ret < 0) BIO_copy_next_retry(b);
  return ret;
}

int nbiof_write(BIO* b, const char* in, int inl) {
  if (in == nullptr || inl <= 0 || b->next_bio == nullptr) return 0;
  NBIO_TEST* nt = ctx_of(b);
  tsrl::bio::clear_retry_flags(b);
  int n;
  // A retried write offers what the failed one did.
  if (nt->lwn > 0) {
    n = nt->lwn;
    nt->lwn = 0;
  } else {
    n = piece();
    if (n < 0) return -1;
    if (n == 0) {
      tsrl::bio::set_retry_write(b);
      return -1;
    }
  }
  const int num = std::min(inl, n);
  const int ret = BIO_write(b->next_bio, in, num);
  if (ret < 0) {
    BIO_copy_next_retry(b);
    nt->lwn = num;
  }
  return ret;
}

constexpr BIO_METHOD kNbioTestMethod = {
    BIO_TYPE_NBIO_TEST,
    "non-blocking IO test filter",
    bwrite_conv,
    nbiof_write,
    bread_conv,
    nbiof_read,
    tsrl::bio::pass_through_puts,
    tsrl::bio::pass_through_gets,
    tsrl::bio::pass_through_ctrl,
    nbiof_new,
    nbiof_free,
    tsrl::bio::pass_through_callback_ctrl,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_f_nbio_test(void) { return &kNbioTestMethod; }

}  // extern "C"
