// File access of the configuration reader: opening a file by name as a stream, and the
// file-status query of include directives.
//
// The file is read whole through the runtime's file call into a memory stream; the stream
// answers the line reads of the parser exactly as a file stream would. Failures are recorded
// the way the file stream records them: a system error with the call, then "no such file" for
// a missing file and the common reason "system lib" otherwise.
#include <cerrno>
#include <cstdint>

#include "internal/conf.h"
#include "internal/mem.h"
#include "internal/runtime.h"
#include "tessrel/err.h"

namespace {

void record_open_failure(const char* path) {
  const int error = tsrl::cmt::task_errno_get();
  ERR_raise_data(ERR_LIB_SYS, error, "FOpenFromMode('%s','%s')", path, "r");
  ERR_raise(ERR_LIB_BIO, error == ENOENT ? BIO_R_NO_SUCH_FILE : ERR_R_SYS_LIB);
}

}  // namespace

BIO* tsrl_conf_open_file(const char* path) {
  if (path == nullptr) {
    ERR_raise(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  // Size first, then the contents; a file that grows in between is read up to the first size.
  const int64_t size = tsrl::cmt::file_read(path, nullptr, 0);
  if (size < 0) {
    record_open_failure(path);
    return nullptr;
  }
  if (size > INT32_MAX) {
    ERR_raise(ERR_LIB_BIO, ERR_R_SYS_LIB);
    return nullptr;
  }
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return nullptr;
  if (size == 0) return bio;
  tsrl::Owned<char> data(static_cast<char*>(TSRL_malloc(static_cast<size_t>(size))));
  if (!data) {
    BIO_free(bio);
    return nullptr;
  }
  int64_t got = tsrl::cmt::file_read(path, data.get(), static_cast<size_t>(size));
  if (got < 0) {
    record_open_failure(path);
    BIO_free(bio);
    return nullptr;
  }
  if (got > size) got = size;
  if (got > 0 && BIO_write(bio, data.get(), static_cast<int>(got)) != static_cast<int>(got)) {
    BIO_free(bio);
    return nullptr;
  }
  return bio;
}

int tsrl_conf_file_status(const char* path, int* is_dir) {
  bool dir = false;
  if (!tsrl::cmt::file_status(path, &dir)) return 0;
  if (is_dir) *is_dir = dir ? 1 : 0;
  return 1;
}
