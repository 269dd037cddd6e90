// Printing the error queue to a BIO, and adding a memory BIO's contents to the newest entry.
#include "internal/bridge.h"
#include "internal/err.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

int print_bio(const char* str, size_t len, void* bp) {
  return BIO_write(static_cast<BIO*>(bp), str, static_cast<int>(len));
}

}  // namespace

extern "C" {

void ERR_print_errors(BIO* bp) { ERR_print_errors_cb(print_bio, bp); }

void ERR_add_error_mem_bio(const char* separator, BIO* bio) {
  if (!bio) return;
  char* str = nullptr;
  long len = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &str);
  if (len > 0 && str[len - 1] != '\0') {
    // The text must end in a terminator before it can be added.
    if (BIO_write(bio, "", 1) <= 0) return;
    len = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &str);
  }
  if (len > 1) ERR_add_error_txt(separator, str);
}

}  // extern "C"
