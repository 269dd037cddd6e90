// The file BIO: reads and writes files through dos.library's buffered file handles, reached
// through the opener's dos interface. BIO_new_file is how the library opens every file by name;
// "Varkel:" paths are the system's assign.
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "host/dos.h"
#include "internal/err_raise.h"
#include "internal/frame.h"
#include "internal/runtime.h"

namespace {

constexpr uint32_t kFileBufferSize = 16384;

host::Interface* idos() { return tsrl::frame::g_frame->idos; }

host::DosFile* handle_of(const BIO* b) { return static_cast<host::DosFile*>(b->ptr); }

// A BIO with a handle attached; a duplicate made by BIO_dup_chain copies init but no handle.
bool ready(const BIO* b) { return b->init && b->ptr != nullptr; }

// The last DOS error as an error number of the runtime.
int32_t last_errno() { return tsrl::cmt::errno_of_dos_error(host::dos_io_err(idos())); }

// Only the first letter of the mode counts, so "r", "rb" and "r+" all give kModeOldFile. Zero
// stands for an unknown letter, and open_file then opens nothing.
int32_t access_mode(char first) {
  switch (first) {
    case 'r':
      return host::kModeOldFile;
    case 'w':
      return host::kModeNewFile;
    case 'a':
      return host::kModeReadWrite;
    default:
      return 0;
  }
}

// Opens the named file for the mode text; appending starts at the end. Null on failure, with
// the DOS error left in IoErr.
host::DosFile* open_file(const char* filename, const char* mode) {
  const int32_t access = access_mode(mode[0]);
  if (access == 0) return nullptr;
  host::DosFile* file = host::dos_fopen(idos(), filename, access, kFileBufferSize);
  // The move to the end is tried only if the handle can report a position; a handle that cannot is
  // still returned as opened.
  if (file != nullptr && mode[0] == 'a' && host::dos_get_file_position(idos(), file) != -1)
    (void)host::dos_change_file_position(idos(), file, 0, host::kOffsetEnd);
  return file;
}

// Closes the handle when the BIO owns it.
void release(BIO* b) {
  // Without ownership the handle stays open and ptr and init are left alone; callers that attach
  // another handle overwrite them afterwards.
  if (b->shutdown) {
    if (b->init && b->ptr != nullptr) {
      (void)host::dos_fclose(idos(), handle_of(b));
      // Clearing ptr keeps a second release from closing the same handle again.
      b->ptr = nullptr;
    }
    b->init = 0;
  }
}

int file_new(BIO* bi) {
  bi->init = 0;
  bi->num = 0;
  bi->ptr = nullptr;
  return 1;
}

int file_free(BIO* a) {
  if (a == nullptr) return 0;
  release(a);
  return 1;
}

int file_read(BIO* b, char* out, int outl) {
  if (!ready(b) || out == nullptr || outl <= 0) return 0;
  (void)host::dos_set_io_err(idos(), 0);
  // The element size is 1, so the count returned is a count of bytes.
  const uint32_t n = host::dos_fread(idos(), handle_of(b), out, 1, static_cast<uint32_t>(outl));
  if (n != 0) return static_cast<int>(n);
  // A count of 0 means either end of file or failure. IoErr was set to 0 before the read, so a
  // nonzero value here belongs to this read.
  if (host::dos_io_err(idos()) == 0) return 0;  // end of the file
  ERR_raise(ERR_LIB_SYS, last_errno());
  return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_SYS_LIB);
}

int file_write(BIO* b, const char* in, int inl) {
  if (!ready(b) || in == nullptr || inl <= 0) return 0;
  return static_cast<int>(
      host::dos_fwrite(idos(), handle_of(b), in, 1, static_cast<uint32_t>(inl)));
}

int file_puts(BIO* bp, const char* str) {
  return file_write(bp, str, static_cast<int>(std::strlen(str)));
}

int file_gets(BIO* bp, char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  // Stored before the other checks, so the early returns below leave an empty string in buf.
  buf[0] = '\0';
  if (!ready(bp)) return 0;
  // Versions up to 38 store one byte past the length they are given.
  uint32_t len = static_cast<uint32_t>(size);
  // With size 80, version 38 is given 79, and its extra byte lands in buf[79], the last one. With
  // size 1 the length drops to 0 and no read is made.
  if (tsrl::frame::g_frame->dos_base->version <= 38) --len;
  if (len == 0) return 0;
  if (host::dos_fgets(idos(), handle_of(bp), buf, len) == nullptr) return 0;
  // The length is measured from the text, so a zero byte inside the line ends the count there.
  return static_cast<int>(std::strlen(buf));
}

// Positions carry their low 32 bits in the answers.
long low_bits(int64_t pos) { return static_cast<long>(static_cast<int32_t>(pos)); }

long file_ctrl(BIO* b, int cmd, long num, void* ptr) {
  host::DosFile* fp = handle_of(b);
  switch (cmd) {
    case BIO_CTRL_RESET:
    case BIO_C_FILE_SEEK: {
      if (fp == nullptr) return -1;
      const int64_t before = host::dos_get_file_position(idos(), fp);
      if (before == -1) return -1;
      if (!host::dos_change_file_position(idos(), fp, num, host::kOffsetBeginning)) return -1;
      // Success answers with the position before the move: going from 100 to 40 returns 100.
      return low_bits(before);
    }
    // Finds the end by going there and comparing positions. In a file of 100 bytes, position 100
    // answers 1 and position 40 answers 0. A failed step answers 0.
    case BIO_CTRL_EOF: {
      if (fp == nullptr) return 0;
      const int64_t here = host::dos_get_file_position(idos(), fp);
      if (here == -1 || !host::dos_change_file_position(idos(), fp, 0, host::kOffsetEnd)) return 0;
      const int64_t end = host::dos_get_file_position(idos(), fp);
      // The move back comes first in the condition, so the old position is restored even when the
      // end could not be read.
      if (!host::dos_change_file_position(idos(), fp, here, host::kOffsetBeginning) || end == -1)
        return 0;
      return here == end;
    }
    case BIO_CTRL_INFO:
    case BIO_C_FILE_TELL: {
      if (fp == nullptr) return -1;
      const int64_t here = host::dos_get_file_position(idos(), fp);
      // A move by zero bytes leaves the position alone but makes the call fail with -1 on a handle
      // that cannot seek.
      if (here == -1 || !host::dos_change_file_position(idos(), fp, 0, host::kOffsetCurrent))
        return -1;
      return low_bits(here);
    }
    case BIO_CTRL_GET_CLOSE:
      return b->shutdown;
    case BIO_CTRL_SET_CLOSE:
      b->shutdown = static_cast<int32_t>(num);
      return 1;
    case BIO_CTRL_FLUSH:
      if (fp != nullptr) (void)host::dos_fflush(idos(), fp);
      return 1;
    case BIO_CTRL_DUP:
      return 1;
    case BIO_C_SET_FILE_PTR:
      // Must come before shutdown and ptr are replaced, because release decides by the old
      // ownership flag and closes the old handle.
      release(b);
      // Only the close bit is kept, so other flags passed in num, such as BIO_FP_TEXT, do not
      // reach shutdown.
      b->shutdown = static_cast<int32_t>(num & BIO_CLOSE);
      b->ptr = ptr;
      b->init = 1;
      return 1;
    case BIO_C_GET_FILE_PTR:
      if (ptr != nullptr) *static_cast<void**>(ptr) = b->ptr;
      return 1;
    case BIO_C_SET_FILENAME: {
      // An owned handle is closed before the mode and name are checked, so a failed call does not
      // bring the earlier file back.
      release(b);
      b->shutdown = static_cast<int32_t>(num & BIO_CLOSE);
      // Append wins over the other bits: append with write gives "a", and append with read gives
      // "a+". Read with write gives "r+", which needs an existing file, while write alone gives
      // "w".
      const char* mode;
      if (num & BIO_FP_APPEND)
        mode = (num & BIO_FP_READ) ? "a+" : "a";
      else if (num & BIO_FP_READ)
        mode = (num & BIO_FP_WRITE) ? "r+" : "r";
      else if (num & BIO_FP_WRITE)
        mode = "w";
      else
        return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_BAD_FOPEN_MODE);
      const char* name = static_cast<const char*>(ptr);
      if (name == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
      host::DosFile* file = open_file(name, mode);
      if (file == nullptr) {
        ERR_raise_data(ERR_LIB_SYS, last_errno(), "FOpenFromMode('%s','%s')", name, mode);
        return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_SYS_LIB);
      }
      b->ptr = file;
      b->init = 1;
      return 1;
    }
    default:
      return 0;
  }
}

// The entries are positional and must follow the field order of BIO_METHOD; file_write and
// file_read each sit beside their conv adapter.
constexpr BIO_METHOD kFileMethod = {
    BIO_TYPE_FILE, "FILE pointer (Amiga)",
    bwrite_conv,   file_write,
    bread_conv,    file_read,
    file_puts,     file_gets,
    file_ctrl,     file_new,
    file_free,     nullptr,
    nullptr,       nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_s_file(void) { return &kFileMethod; }

BIO* BIO_new_file(const char* filename, const char* mode) {
  if (filename == nullptr || mode == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  const int flags = BIO_CLOSE | (std::strchr(mode, 'b') == nullptr ? BIO_FP_TEXT : 0);
  host::DosFile* file = open_file(filename, mode);
  if (file == nullptr) {
    // Read once and kept, so that the error number and the not-found test below rest on the same
    // DOS error, whatever raising an error does to IoErr.
    const int32_t dos_error = host::dos_io_err(idos());
    ERR_raise_data(ERR_LIB_SYS, tsrl::cmt::errno_of_dos_error(dos_error),
                   "FOpenFromMode('%s','%s')", filename, mode);
    if (dos_error == host::kErrorObjectNotFound)
      return TSRL_FAIL(nullptr, ERR_LIB_BIO, BIO_R_NO_SUCH_FILE);
    return TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_SYS_LIB);
  }
  BIO* ret = BIO_new(BIO_s_file());
  // No BIO has taken the file yet, so it is closed here or it would stay open.
  if (ret == nullptr) {
    (void)host::dos_fclose(idos(), file);
    return nullptr;
  }
  BIO_set_fp(ret, file, flags);
  return ret;
}

// With BIO_CLOSE in close_flag the BIO closes the stream when it is released; otherwise the caller
// still has to. On a null result the stream has not been touched.
BIO* BIO_new_fp(void* stream, int close_flag) {
  BIO* ret = BIO_new(BIO_s_file());
  if (ret == nullptr) return nullptr;
  BIO_set_fp(ret, stream, close_flag);
  return ret;
}

}  // extern "C"
