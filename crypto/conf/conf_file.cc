// File access of the configuration reader: opening a file by name as a file stream, and the
// file-status query of include directives.
#include "internal/conf.h"
#include "internal/runtime.h"
#include "tessrel/bio.h"

BIO* tsrl_conf_open_file(const char* path, const char* mode) { return BIO_new_file(path, mode); }

int tsrl_conf_file_status(const char* path, int* is_dir) {
  bool dir = false;
  if (!tsrl::cmt::file_status(path, &dir)) return 0;
  if (is_dir) *is_dir = dir ? 1 : 0;
  return 1;
}
