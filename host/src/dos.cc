// dos: segment lists, environment variables, path joining and assigns.
#include "host/dos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "image.h"
#include "state.h"

#ifndef VARKEL_DEFAULT_ROOT
#define VARKEL_DEFAULT_ROOT "varkel_root"
#endif

namespace host {

ElfHandle* dos_seglist_elf_handle(Interface*, void* seglist) {
  return seglist ? &static_cast<SegList*>(seglist)->elf : nullptr;
}

int32_t dos_get_var(Interface*, const char* name, char* buf, int32_t size) {
  if (!name || !buf || size <= 0) return -1;
  std::string value;
  {
    auto& s = detail::state();
    std::lock_guard guard(s.lock);
    auto it = s.env.find(name);
    if (it != s.env.end()) {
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

bool dos_add_part(Interface*, char* dir, const char* file, size_t size) {
  if (!dir || !file || size == 0) return false;
  size_t dlen = strnlen(dir, size);
  size_t flen = std::strlen(file);
  if (dlen == size) return false;
  if (std::strchr(file, ':')) {  // an absolute path replaces the directory
    if (flen + 1 > size) return false;
    std::memmove(dir, file, flen + 1);
    return true;
  }
  bool sep = dlen > 0 && dir[dlen - 1] != ':' && dir[dlen - 1] != '/' && flen > 0;
  if (dlen + sep + flen + 1 > size) return false;
  if (sep) dir[dlen++] = '/';
  std::memcpy(dir + dlen, file, flen + 1);
  return true;
}

int dos_file_status(Interface*, const char* path, bool* is_dir) {
  if (!path) return EINVAL;
  struct stat st {};
  if (::stat(dos_host_path(path).c_str(), &st) != 0) return errno;
  if (is_dir) *is_dir = S_ISDIR(st.st_mode);
  return 0;
}

int64_t dos_read_file(Interface*, const char* path, void* buf, size_t size, int* error) {
  int dummy;
  if (!error) error = &dummy;
  if (!path) {
    *error = EINVAL;
    return -1;
  }
  std::FILE* f = std::fopen(dos_host_path(path).c_str(), "rb");
  if (!f) {
    *error = errno;
    return -1;
  }
  int64_t total = 0;
  char chunk[4096];
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n == 0) break;
    if (static_cast<size_t>(total) < size)
      std::memcpy(static_cast<char*>(buf) + total, chunk,
                  std::min(n, size - static_cast<size_t>(total)));
    total += static_cast<int64_t>(n);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    *error = EIO;
    return -1;
  }
  return total;
}

bool dos_process_privileged() {
  {
    auto& s = detail::state();
    std::lock_guard guard(s.lock);
    if (s.privileged) return *s.privileged;
  }
  return getuid() != geteuid() || getgid() != getegid();
}

std::string dos_host_path(const char* path) {
  static constexpr char kAssign[] = "Varkel:";
  const size_t alen = sizeof(kAssign) - 1;
  if (!path) return {};
  if (strncasecmp(path, kAssign, alen) != 0) return path;
  char root[4096];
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
void set_privileged(std::optional<bool> privileged) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.privileged = privileged;
}
void unset_env(const char* name) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.env[name] = std::nullopt;
}
}  // namespace fake

}  // namespace host
