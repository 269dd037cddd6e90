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

long nbiof_ctrl(BIO* b, int cmd, long num, void* ptr) {
  if (b->next_bio == nullptr) return 0;
  switch (cmd) {
    case BIO_C_DO_STATE_MACHINE: {
      tsrl::bio::clear_retry_flags(b);
      const long ret = BIO_ctrl(b->next_bio, cmd, num, ptr);
      BIO_copy_next_retry(b);
      return ret;
    }
    case BIO_CTRL_DUP:
      return 0;
    default:
      return BIO_ctrl(b->next_bio, cmd, num, ptr);
  }
}

long nbiof_callback_ctrl(BIO* b, int cmd, BIO_info_cb* fp) {
  return b->next_bio == nullptr ? 0 : BIO_callback_ctrl(b->next_bio, cmd, fp);
}

int nbiof_gets(BIO* bp, char* buf, int size) {
  return bp->next_bio == nullptr ? 0 : BIO_gets(bp->next_bio, buf, size);
}

int nbiof_puts(BIO* bp, const char* str) {
  return bp->next_bio == nullptr ? 0 : BIO_puts(bp->next_bio, str);
}

constexpr BIO_METHOD kNbioTestMethod = {
    BIO_TYPE_NBIO_TEST,
    "non-blocking IO test filter",
    bwrite_conv,
    nbiof_write,
    bread_conv,
    nbiof_read,
    nbiof_puts,
    nbiof_gets,
    nbiof_ctrl,
    nbiof_new,
    nbiof_free,
    nbiof_callback_ctrl,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_f_nbio_test(void) { return &kNbioTestMethod; }

}  // extern "C"
