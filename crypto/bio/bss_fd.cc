// The descriptor BIO: reads and writes a numeric descriptor through the runtime's descriptor
// calls, which this platform does not support, so that its reads, writes and seeks fail.
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/runtime.h"

namespace {

namespace cmt = tsrl::cmt;

constexpr int32_t kSeekSet = 0;
constexpr int32_t kSeekCur = 1;

// Closes the descriptor only when the BIO owns it (shutdown set) and holds one (init set). Without
// ownership nothing changes here: num, init and flags keep their values.
void release(BIO* a) {
  if (a->shutdown) {
    if (a->init) (void)cmt::fd_close(a->num);
    a->init = 0;
    a->flags = 0;
  }
}

int fd_new(BIO* bi) {
  bi->init = 0;
  bi->num = -1;
  bi->ptr = nullptr;
  bi->flags = 0;
  return 1;
}

int fd_free(BIO* a) {
  if (a == nullptr) return 0;
  release(a);
  return 1;
}

int fd_read(BIO* b, char* out, int outl) {
  if (out == nullptr) return 0;
  // The task's errno is cleared first because a result of 0 is also checked against it; a stale
  // error from an earlier call could turn a plain end of data into a retry.
  cmt::task_errno_set(0);
  const int ret = cmt::fd_read(b->num, out, static_cast<uint32_t>(outl));
  tsrl::bio::clear_retry_flags(b);
  if (ret <= 0) {
    if (BIO_fd_should_retry(ret))
      tsrl::bio::set_retry_read(b);
    else if (ret == 0)
      b->flags |= BIO_FLAGS_IN_EOF;
  }
  return ret;
}

int fd_write(BIO* b, const char* in, int inl) {
  cmt::task_errno_set(0);
  const int ret = cmt::fd_write(b->num, in, static_cast<uint32_t>(inl));
  tsrl::bio::clear_retry_flags(b);
  if (ret <= 0 && BIO_fd_should_retry(ret)) tsrl::bio::set_retry_write(b);
  return ret;
}

int fd_puts(BIO* bp, const char* str) {
  return fd_write(bp, str, static_cast<int>(std::strlen(str)));
}

int fd_gets(BIO* bp, char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  char* p = buf;
  // One byte is held back for the terminator. With size 5 and input "ab\ncd", three single-byte
  // reads store "ab\n" and the result is 3; the bytes after the newline stay unread. With size 1
  // nothing is read and buf becomes empty.
  char* const end = buf + size - 1;
  while (p < end && fd_read(bp, p, 1) > 0) {
    if (*p++ == '\n') break;
  }
  *p = '\0';
  return static_cast<int>(p - buf);
}

long fd_ctrl(BIO* b, int cmd, long num, void* ptr) {
  switch (cmd) {
    case BIO_CTRL_RESET:
      num = 0;
      [[fallthrough]];
    case BIO_C_FILE_SEEK:
      return static_cast<long>(cmt::fd_lseek(b->num, num, kSeekSet));
    case BIO_C_FILE_TELL:
    case BIO_CTRL_INFO:
      return static_cast<long>(cmt::fd_lseek(b->num, 0, kSeekCur));
    case BIO_C_SET_FD:
      // Runs before num and shutdown are replaced, so the old descriptor is closed or left open by
      // its own ownership flag. ptr must point to an int.
      release(b);
      b->num = *static_cast<int*>(ptr);
      b->shutdown = static_cast<int32_t>(num);
      b->init = 1;
      return 1;
    case BIO_C_GET_FD:
      if (!b->init) return -1;
      if (ptr != nullptr) *static_cast<int*>(ptr) = b->num;
      return b->num;
    case BIO_CTRL_GET_CLOSE:
      return b->shutdown;
    case BIO_CTRL_SET_CLOSE:
      b->shutdown = static_cast<int32_t>(num);
      return 1;
    case BIO_CTRL_DUP:
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      // Reports what an earlier fd_read recorded; the descriptor itself is not probed.
      return (b->flags & BIO_FLAGS_IN_EOF) != 0;
    default:
      return 0;
  }
}

constexpr BIO_METHOD kFdMethod = {
    BIO_TYPE_FD, "file descriptor", bwrite_conv, fd_write, bread_conv, fd_read, fd_puts,
    fd_gets,     fd_ctrl,           fd_new,      fd_free,  nullptr,    nullptr, nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_s_fd(void) { return &kFdMethod; }

BIO* BIO_new_fd(int fd, int close_flag) {
  BIO* ret = BIO_new(BIO_s_fd());
  if (ret == nullptr) return nullptr;
  BIO_set_fd(ret, fd, close_flag);
  return ret;
}

int BIO_fd_non_fatal_error(int err) {
  switch (err) {
    case 4:   // interrupted
    case 35:  // would block, try again
    case 36:  // in progress
    case 37:  // already in progress
    case 57:  // not connected
      return 1;
    default:
      return 0;
  }
}

int BIO_fd_should_retry(int i) {
  // Only 0 and -1 can mean a retry, and then errno decides, so call this before another descriptor
  // call changes it.
  if (i == 0 || i == -1) return BIO_fd_non_fatal_error(tsrl::cmt::task_errno_get());
  return 0;
}

}  // extern "C"
