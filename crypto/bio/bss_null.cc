// The null BIO: swallows everything written to it and reads nothing.
#include <cstring>

#include "crypto/bio/bio_local.h"

namespace {

int null_read(BIO*, char*, int) { return 0; }

int null_write(BIO*, const char*, int inl) { return inl; }

int null_puts(BIO*, const char* str) {
  return str == nullptr ? 0 : static_cast<int>(std::strlen(str));
}

int null_gets(BIO*, char*, int) { return 0; }

long null_ctrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_RESET:
    case BIO_CTRL_EOF:
    case BIO_CTRL_SET:
    case BIO_CTRL_SET_CLOSE:
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;
  }
}

constexpr BIO_METHOD kNullMethod = {
    BIO_TYPE_NULL, "NULL",    bwrite_conv, null_write, bread_conv, null_read, null_puts,
    null_gets,     null_ctrl, nullptr,     nullptr,    nullptr,    nullptr,   nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_s_null(void) { return &kNullMethod; }

// There is no system log to write to on this platform. BIO_new refuses the null method.
const BIO_METHOD* BIO_s_log(void) { return nullptr; }

}  // extern "C"
