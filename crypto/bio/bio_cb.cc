// The ready-made debug callback: one text line per operation on a BIO, written to the BIO held
// as the callback argument.
#include <cstring>

#include "crypto/bio/bio_local.h"

namespace {

constexpr size_t kLineSize = 256;

}  // namespace

extern "C" {

// Formats the line in a stack buffer and sends it with one write. It returns ret, so tracing
// leaves an operation's result alone, except that the batched returns give the message count.
// BIO_CB_RETURN in cmd marks the call made after the operation.
long BIO_debug_callback_ex(BIO* bio, int cmd, const char* argp, size_t len, int argi, long, int ret,
                           size_t* processed) {
  const size_t proc = processed != nullptr ? *processed : 0;
  char buf[kLineSize];
  int n = BIO_snprintf(buf, sizeof buf, "BIO[%p]: ", static_cast<void*>(bio));
  if (n < 0) n = 0;
  char* p = buf + n;
  // Each case writes behind the prefix, within the room that is left, so a long method name is cut
  // off and does not overrun buf.
  const size_t left = sizeof buf - static_cast<size_t>(n);
  const char* name = bio->method->name;
  // For descriptor types num is the file descriptor and gets a label of its own: num 4 and len 512
  // give "read(4,512)" and "fd=4".
  const bool descriptor = (bio->method->type & BIO_TYPE_DESCRIPTOR) != 0;
  long r = ret;
  // What the batched calls pass as their pointer argument.
  const auto* mmsg = reinterpret_cast<const BIO_MMSG_CB_ARGS*>(argp);
  switch (cmd) {
    case BIO_CB_FREE:
      BIO_snprintf(p, left, "Free - %s\n", name);
      break;
    case BIO_CB_READ:
      if (descriptor)
        BIO_snprintf(p, left, "read(%d,%zu) - %s fd=%d\n", bio->num, len, name, bio->num);
      else
        BIO_snprintf(p, left, "read(%d,%zu) - %s\n", bio->num, len, name);
      break;
    case BIO_CB_WRITE:
      if (descriptor)
        BIO_snprintf(p, left, "write(%d,%zu) - %s fd=%d\n", bio->num, len, name, bio->num);
      else
        BIO_snprintf(p, left, "write(%d,%zu) - %s\n", bio->num, len, name);
      break;
    case BIO_CB_PUTS:
      BIO_snprintf(p, left, "puts() - %s\n", name);
      break;
    case BIO_CB_GETS:
      BIO_snprintf(p, left, "gets(%zu) - %s\n", len, name);
      break;
    case BIO_CB_CTRL:
      BIO_snprintf(p, left, "ctrl(%d) - %s\n", argi, name);
      break;
    case BIO_CB_RECVMMSG:
      BIO_snprintf(p, left, "recvmmsg(%zu) - %s", mmsg != nullptr ? mmsg->num_msg : 0, name);
      break;
    case BIO_CB_SENDMMSG:
      BIO_snprintf(p, left, "sendmmsg(%zu) - %s", mmsg != nullptr ? mmsg->num_msg : 0, name);
      break;
    // ret tells whether the read succeeded; the byte count comes from processed.
    case BIO_CB_RETURN | BIO_CB_READ:
      BIO_snprintf(p, left, "read return %d processed: %zu\n", ret, proc);
      break;
    case BIO_CB_RETURN | BIO_CB_WRITE:
      BIO_snprintf(p, left, "write return %d processed: %zu\n", ret, proc);
      break;
    case BIO_CB_RETURN | BIO_CB_PUTS:
      BIO_snprintf(p, left, "puts return %d processed: %zu\n", ret, proc);
      break;
    case BIO_CB_RETURN | BIO_CB_GETS:
      BIO_snprintf(p, left, "gets return %d processed: %zu\n", ret, proc);
      break;
    case BIO_CB_RETURN | BIO_CB_CTRL:
      BIO_snprintf(p, left, "ctrl return %d\n", ret);
      break;
    // Batched calls report in len how many messages went through, and that count replaces ret as
    // the answer.
    case BIO_CB_RETURN | BIO_CB_RECVMMSG:
      BIO_snprintf(p, left, "recvmmsg processed: %zu\n", len);
      r = static_cast<long>(len);
      break;
    case BIO_CB_RETURN | BIO_CB_SENDMMSG:
      BIO_snprintf(p, left, "sendmmsg processed: %zu\n", len);
      r = static_cast<long>(len);
      break;
    default:
      BIO_snprintf(p, left, "bio callback - unknown type (%d)\n", cmd);
      break;
  }
  // No console to fall back on: without a BIO to write to the line is dropped.
  BIO* out = reinterpret_cast<BIO*>(bio->cb_arg);
  if (out != nullptr) (void)BIO_write(out, buf, static_cast<int>(std::strlen(buf)));
  return r;
}

// Adapts the older callback form, where ret carries both success and the count. A ret of 5 is
// passed on as 1 with 5 processed; a ret of -1 stays -1 with 0 processed. argi serves as both
// length and argument.
long BIO_debug_callback(BIO* bio, int cmd, const char* argp, int argi, long argl, long ret) {
  size_t processed = ret > 0 ? static_cast<size_t>(ret) : 0;
  (void)BIO_debug_callback_ex(bio, cmd, argp, static_cast<size_t>(argi), argi, argl,
                              ret > 0 ? 1 : static_cast<int>(ret), &processed);
  // The caller's own value goes back, not the 1 that stood for it in the call above.
  return ret;
}

}  // extern "C"
