// The random seed file: its name, and loading and writing it. This platform's stream-file open
// opens nothing, so loading and writing report that the file cannot be opened.
#include <sys/stat.h>

#include <cstring>

#include "internal/err_raise.h"
#include "internal/info.h"
#include "internal/rand.h"
#include "internal/runtime.h"
#include "tessrel/err.h"

extern "C" {

const char* RAND_file_name(char* buf, size_t size) {
  const char* s = tsrl_safe_getenv("RANDFILE");
  if (s != nullptr && *s != '\0') {
    const size_t len = strlen(s);
    if (len + 1 >= size) return nullptr;
    memcpy(buf, s, len + 1);
    return buf;
  }
  s = tsrl_safe_getenv("HOME");
  if (s == nullptr || *s == '\0') return nullptr;
  const size_t len = strlen(s);
  if (len + 6 >= size) return nullptr;
  memcpy(buf, s, len + 1);
  // A join that does not fit leaves no usable name.
  if (!tsrl::cmt::add_part(buf, ".rnd", size)) {
    buf[0] = '\0';
    return nullptr;
  }
  return buf;
}

int RAND_load_file(const char* file, long bytes) {
  if (bytes == 0) return 0;
  FILE* in = tessrel_fopen(file, "rb");
  if (in == nullptr)
    return TSRL_FAIL_DATA(-1, ERR_LIB_RAND, RAND_R_CANNOT_OPEN_FILE, "Filename=%s", file);
  // Unreachable on this platform: the stream open above never succeeds.
  return TSRL_FAIL_DATA(-1, ERR_LIB_RAND, RAND_R_CANNOT_OPEN_FILE, "Filename=%s", file);
}

int RAND_write_file(const char* file) {
  struct stat sb;
  if (stat(file, &sb) >= 0 && !S_ISREG(sb.st_mode))
    return TSRL_FAIL_DATA(-1, ERR_LIB_RAND, RAND_R_NOT_A_REGULAR_FILE, "Filename=%s", file);
  unsigned char buf[1024];
  if (RAND_priv_bytes(buf, sizeof(buf)) != 1) return -1;
  TESSREL_cleanse(buf, sizeof(buf));
  FILE* out = tessrel_fopen(file, "wb");
  (void)out;
  return TSRL_FAIL_DATA(-1, ERR_LIB_RAND, RAND_R_CANNOT_OPEN_FILE, "Filename=%s", file);
}

}  // extern "C"
