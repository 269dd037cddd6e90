// The "NULL filter": passes everything through unchanged; a template and a place holder in
// chains. It has no private data, so its BIOs start initialised.
#include "crypto/bio/bio_local.h"

namespace {

// Hands the next BIO's result back as it is, zero and negative values included. With no buffer or
// no next BIO it returns 0 and leaves the retry flags alone.
int nullf_read(BIO* b, char* out, int outl) {
  if (out == nullptr || b->next_bio == nullptr) return 0;
  const int ret = BIO_read(b->next_bio, out, outl);
  // The old flags go before the copy, so that the caller sees the retry state of this read and not
  // one left from an earlier call.
  tsrl::bio::clear_retry_flags(b);
  BIO_copy_next_retry(b);
  return ret;
}

int nullf_write(BIO* b, const char* in, int inl) {
  // An empty write ends here with 0 and does not reach the next BIO.
  if (in == nullptr || inl <= 0 || b->next_bio == nullptr) return 0;
  const int ret = BIO_write(b->next_bio, in, inl);
  tsrl::bio::clear_retry_flags(b);
  BIO_copy_next_retry(b);
  return ret;
}

constexpr BIO_METHOD kNullFilterMethod = {
    BIO_TYPE_NULL_FILTER,
    "NULL filter",
    bwrite_conv,
    nullf_write,
    bread_conv,
    nullf_read,
    tsrl::bio::pass_through_puts,
    tsrl::bio::pass_through_gets,
    tsrl::bio::pass_through_ctrl,
    nullptr,
    nullptr,
    tsrl::bio::pass_through_callback_ctrl,
    nullptr,
    nullptr,
};

}  // namespace

namespace tsrl::bio {

long pass_through_ctrl(BIO* b, int cmd, long num, void* ptr) {
  if (b->next_bio == nullptr) return 0;
  switch (cmd) {
    // This command can itself need a retry, so the next BIO's flags are mirrored as after a read.
    case BIO_C_DO_STATE_MACHINE: {
      clear_retry_flags(b);
      const long ret = BIO_ctrl(b->next_bio, cmd, num, ptr);
      BIO_copy_next_retry(b);
      return ret;
    }
    // Answered here and not forwarded, so a request about copying this filter is not applied to
    // the next BIO.
    case BIO_CTRL_DUP:
      return 0;
    default:
      return BIO_ctrl(b->next_bio, cmd, num, ptr);
  }
}

long pass_through_callback_ctrl(BIO* b, int cmd, BIO_info_cb* fp) {
  return b->next_bio == nullptr ? 0 : BIO_callback_ctrl(b->next_bio, cmd, fp);
}

int pass_through_gets(BIO* b, char* buf, int size) {
  return b->next_bio == nullptr ? 0 : BIO_gets(b->next_bio, buf, size);
}

int pass_through_puts(BIO* b, const char* str) {
  return b->next_bio == nullptr ? 0 : BIO_puts(b->next_bio, str);
}

}  // namespace tsrl::bio

extern "C" {

const BIO_METHOD* BIO_f_null(void) { return &kNullFilterMethod; }

}  // extern "C"
