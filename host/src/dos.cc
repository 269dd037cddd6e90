// dos: segment lists, environment variables, path joining and assigns.
#include "host/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "image.h"
#include "state.h"

#ifndef VARKEL_DEFAULT_ROOT
// A relative path, so when this default is used it resolves against the process's current
// directory.
#define VARKEL_DEFAULT_ROOT "varkel_root"
#endif

namespace host {

// The handle points into the segment list itself, so it is valid only as long as the list is; a
// null list gives null.
ElfHandle* dos_seglist_elf_handle(Interface*, void* seglist) {
  return seglist ? &static_cast<SegList*>(seglist)->elf : nullptr;
}

// Returns the full length of the value, not the number of bytes copied, so a result of size or
// more means truncation: "abcdef" with size 4 stores "abc" and returns 6. On -1 the buffer is left
// untouched.
int32_t dos_get_var(Interface*, const char* name, char* buf, int32_t size) {
  if (!name || !buf || size <= 0) return -1;
  std::string value;
  {
    auto& s = detail::state();
    std::lock_guard guard(s.lock);
    auto it = s.env.find(name);
    if (it != s.env.end()) {
      // An entry without a value marks the variable as unset and hides one of the same name in the
      // process environment; only a name with no entry falls through to getenv.
      if (!it->second) return -1;
      value = *it->second;
    } else {
      const char* v = std::getenv(name);
      if (!v) return -1;
      value = v;
    }
  }
  size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return static_cast<int32_t>(value.size());
}

// Joins in place; size is the capacity of the whole buffer, terminator included, and dir is
// unchanged when the result is false. Joining "a" and "b" gives "a/b" and needs 4 bytes.
bool dos_add_part(Interface*, char* dir, const char* file, size_t size) {
  if (!dir || !file || size == 0) return false;
  size_t dlen = strnlen(dir, size);
  size_t flen = std::strlen(file);
  // No terminator was found within size bytes, so dir does not hold a usable string.
  if (dlen == size) return false;
  if (std::strchr(file, ':')) {  // an absolute path replaces the directory
    if (flen + 1 > size) return false;
    std::memmove(dir, file, flen + 1);
    return true;
  }
  // No slash is added after a colon or an existing slash, nor for an empty file name; sep then
  // counts as 0 or 1 in the length check below.
  bool sep = dlen > 0 && dir[dlen - 1] != ':' && dir[dlen - 1] != '/' && flen > 0;
  if (dlen + sep + flen + 1 > size) return false;
  if (sep) dir[dlen++] = '/';
  std::memcpy(dir + dlen, file, flen + 1);
  return true;
}

// An installed override wins; otherwise the process counts as privileged when its real and
// effective user or group ids differ.
bool dos_process_privileged() {
  {
    auto& s = detail::state();
    std::lock_guard guard(s.lock);
    if (s.privileged) return *s.privileged;
  }
  return getuid() != geteuid() || getgid() != getegid();
}

// Replaces the assign prefix, matched without regard to case, with the root directory: with
// VARKEL_ROOT set to "/srv", "varkel:libs/x" becomes "/srv/libs/x". Other paths come back
// unchanged and null becomes an empty string.
std::string dos_host_path(const char* path) {
  static constexpr char kAssign[] = "Varkel:";
  const size_t alen = sizeof(kAssign) - 1;
  if (!path) return {};
  if (strncasecmp(path, kAssign, alen) != 0) return path;
  char root[4096];
  // An empty variable gives length 0 and so selects the default, just as an unset one does. The
  // lookup takes the state lock itself, so this must not run with that lock held.
  std::string base =
      dos_get_var(nullptr, "VARKEL_ROOT", root, sizeof root) > 0 ? root : VARKEL_DEFAULT_ROOT;
  const char* rest = path + alen;
  if (*rest == '\0') return base;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + rest;
}

namespace fake {
void set_env(const char* name, const char* value) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.env[name] = std::string(value);
}
// Passing nullopt removes the override, so the real ids are compared again.
void set_privileged(std::optional<bool> privileged) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.privileged = privileged;
}
void unset_env(const char* name) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  // Stores an empty entry instead of erasing it; erasing would let the process environment show
  // through again.
  s.env[name] = std::nullopt;
}
}  // namespace fake

}  // namespace host

// File handles over stdio. A stdio stream needs a seek between reading and writing; DOS handles
// do not, so each handle remembers its last direction and repositions when it changes.
namespace host {

struct DosFile {
  FILE* f;
  // The stream's own buffer, handed to setvbuf, so it has to outlive the stream.
  std::vector<char> buffer;
  enum class Last { kNone, kRead, kWrite } last = Last::kNone;
};

namespace {

// Kept per thread, so a failure in one thread does not disturb the code another is about to read.
thread_local int32_t t_io_err = 0;

// Faults the tests inject, by call kind.
struct DosFaults {
  std::mutex lock;
  std::map<std::string, int32_t> by_kind;
};
DosFaults& dos_faults() {
  static DosFaults f;
  return f;
}

// The DOS error a test made the call kind fail with, or 0.
int32_t injected(const char* kind) {
  auto& f = dos_faults();
  std::lock_guard guard(f.lock);
  auto it = f.by_kind.find(kind);
  return it == f.by_kind.end() ? 0 : it->second;
}

// Several host errors share a DOS code, and those not listed become kErrorActionNotKnown, so the
// translation cannot be reversed.
int32_t dos_error_of(int e) {
  switch (e) {
    case ENOENT:
      return kErrorObjectNotFound;
    case ENOTDIR:
      return kErrorDirNotFound;
    case EISDIR:
      return kErrorObjectWrongType;
    case EACCES:
    case EPERM:
      return kErrorReadProtected;
    case EROFS:
      return kErrorDiskWriteProtected;
    case ENOSPC:
      return kErrorDiskFull;
    case ENOMEM:
      return kErrorNoFreeStore;
    case EEXIST:
      return kErrorObjectExists;
    case EBUSY:
      return kErrorObjectInUse;
    case EINVAL:
      return kErrorInvalidComponentName;
    case ENAMETOOLONG:
      return kErrorLineTooLong;
    case ELOOP:
      return kErrorTooManyLevels;
    case ESPIPE:
      return kErrorSeekError;
    default:
      return kErrorActionNotKnown;
  }
}

void turn(DosFile* file, DosFile::Last next) {
  // A seek by zero keeps the logical position while settling the buffer, which C requires between
  // reading and writing on one stream. A new or just repositioned handle has no direction and
  // needs none.
  if (file->last != DosFile::Last::kNone && file->last != next) fseeko(file->f, 0, SEEK_CUR);
  file->last = next;
}

}  // namespace

// Returns the error directly and leaves the thread's I/O error alone. Either output may be null,
// and both are written only on success.
int32_t dos_file_status(Interface*, const char* path, bool* is_dir, bool* is_regular) {
  if (!path) return kErrorRequiredArgMissing;
  struct stat st {};
  if (::stat(dos_host_path(path).c_str(), &st) != 0) return dos_error_of(errno);
  if (is_dir) *is_dir = S_ISDIR(st.st_mode);
  if (is_regular) *is_regular = S_ISREG(st.st_mode);
  return 0;
}

DosFile* dos_fopen(Interface*, const char* name, int32_t mode, uint32_t bufsize) {
  t_io_err = 0;
  if (!name) {
    t_io_err = kErrorRequiredArgMissing;
    return nullptr;
  }
  if (int32_t e = injected("open")) {
    t_io_err = e;
    return nullptr;
  }
  const std::string path = dos_host_path(name);
  int fd = -1;
  // The mode must agree with the descriptor's access, so the read-only branches below change it to
  // "r". Truncation and creation are left to open.
  const char* fmode = "r+";
  switch (mode) {
    case kModeOldFile:
      // Existing files open for reading and writing where the host allows it; a FIFO only for
      // reading: an opener holding its writing end too would never see the end its writers make.
      if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        fd = ::open(path.c_str(), O_RDONLY);
        fmode = "r";
        break;
      }
      fd = ::open(path.c_str(), O_RDWR);
      // A directory refuses read-write opening with EISDIR but opens read-only; the fstat check
      // further down then turns it away as the wrong object type.
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EISDIR)) {
        fd = ::open(path.c_str(), O_RDONLY);
        fmode = "r";
      }
      break;
    case kModeNewFile:
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
      break;
    case kModeReadWrite:
      fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
      break;
    default:
      t_io_err = kErrorBadStreamName;
      return nullptr;
  }
  if (fd < 0) {
    t_io_err = dos_error_of(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    t_io_err = kErrorObjectWrongType;
    return nullptr;
  }
  FILE* f = fdopen(fd, fmode);
  if (!f) {
    // The error is translated before close, which may overwrite errno.
    t_io_err = dos_error_of(errno);
    ::close(fd);
    return nullptr;
  }
  // A requested size of 0 becomes one byte, so that setvbuf always gets a real buffer of nonzero
  // size.
  auto* file = new DosFile{f, std::vector<char>(bufsize > 0 ? bufsize : 1)};
  setvbuf(f, file->buffer.data(), _IOFBF, file->buffer.size());
  return file;
}

// The handle is gone afterwards even when closing fails. fclose may still flush from the handle's
// buffer, so the delete has to follow it.
int32_t dos_fclose(Interface*, DosFile* file) {
  t_io_err = 0;
  if (!file) return 0;
  const int r = fclose(file->f);
  if (r != 0) t_io_err = dos_error_of(errno);
  delete file;
  return r == 0 ? kDosTrue : 0;
}

uint32_t dos_fread(Interface*, DosFile* file, void* buf, uint32_t blocklen, uint32_t blocks) {
  t_io_err = 0;
  if (int32_t e = injected("read")) {
    t_io_err = e;
    return 0;
  }
  turn(file, DosFile::Last::kRead);
  const size_t n = fread(buf, blocklen, blocks, file->f);
  // A short count at end of file leaves the I/O error at 0, which is how a caller tells it from a
  // failed read.
  if (n < blocks && ferror(file->f)) {
    t_io_err = dos_error_of(errno);
    clearerr(file->f);
  }
  return static_cast<uint32_t>(n);
}

uint32_t dos_fwrite(Interface*, DosFile* file, const void* buf, uint32_t blocklen,
                    uint32_t blocks) {
  t_io_err = 0;
  if (int32_t e = injected("write")) {
    t_io_err = e;
    return 0;
  }
  turn(file, DosFile::Last::kWrite);
  const size_t n = fwrite(buf, blocklen, blocks, file->f);
  if (n < blocks) {
    t_io_err = dos_error_of(errno);
    clearerr(file->f);
  }
  return static_cast<uint32_t>(n);
}

char* dos_fgets(Interface* idos, DosFile* file, char* buf, uint32_t len) {
  t_io_err = 0;
  if (int32_t e = injected("read")) {
    t_io_err = e;
    return nullptr;
  }
  turn(file, DosFile::Last::kRead);
  // Versions up to 38 take len bytes and store the terminator one past them.
  const bool old = idos && idos->library && idos->library->version <= 38;
  // With version 38 and len 10, fgets gets 11: it stores up to 10 bytes and the terminator at
  // buf[10], so the caller needs 11 bytes. Later versions store at most 9 and the terminator.
  const uint32_t take = old ? len + 1 : len;
  // The old form's extra byte wraps the largest len to 0, and fgets takes an int. Such lengths
  // return null with the I/O error still 0, as end of file does.
  if (take == 0 || take > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  char* r = fgets(buf, static_cast<int>(take), file->f);
  if (!r && ferror(file->f)) {
    t_io_err = dos_error_of(errno);
    clearerr(file->f);
  }
  return r;
}

int32_t dos_fflush(Interface*, DosFile* file) {
  t_io_err = 0;
  if (fflush(file->f) != 0) {
    t_io_err = dos_error_of(errno);
    return 0;
  }
  return kDosTrue;
}

int64_t dos_get_file_position(Interface*, DosFile* file) {
  t_io_err = 0;
  if (int32_t e = injected("position")) {
    t_io_err = e;
    return -1;
  }
  const off_t at = ftello(file->f);
  if (at < 0) t_io_err = dos_error_of(errno);
  return at;
}

// Returns success or 0, not the earlier position; an unknown mode is reported as a seek error
// without touching the stream.
int32_t dos_change_file_position(Interface*, DosFile* file, int64_t position, int32_t mode) {
  t_io_err = 0;
  if (int32_t e = injected("seek")) {
    t_io_err = e;
    return 0;
  }
  const int whence = mode == kOffsetBeginning ? SEEK_SET
                     : mode == kOffsetCurrent ? SEEK_CUR
                     : mode == kOffsetEnd     ? SEEK_END
                                              : -1;
  if (whence < 0) {
    t_io_err = kErrorSeekError;
    return 0;
  }
  if (fseeko(file->f, static_cast<off_t>(position), whence) != 0) {
    t_io_err = dos_error_of(errno);
    return 0;
  }
  // The seek has already separated reading from writing, so the next transfer may go either way
  // without another one.
  file->last = DosFile::Last::kNone;
  return kDosTrue;
}

int32_t dos_io_err(Interface*) { return t_io_err; }

int32_t dos_set_io_err(Interface*, int32_t code) {
  const int32_t before = t_io_err;
  t_io_err = code;
  return before;
}

namespace fake {
// The fault hits every later call of that kind until it is cleared with 0 or by a reset. The kinds
// consulted are "open", "read", "write", "position" and "seek"; "read" covers both block and line
// reads.
void fail_dos_file_call(const char* kind, int32_t dos_error) {
  auto& f = dos_faults();
  std::lock_guard guard(f.lock);
  if (dos_error == 0)
    f.by_kind.erase(kind);
  else
    f.by_kind[kind] = dos_error;
}
void reset_dos_files() {
  auto& f = dos_faults();
  std::lock_guard guard(f.lock);
  f.by_kind.clear();
}
}  // namespace fake

}  // namespace host
