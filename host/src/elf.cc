// elf: handles on loaded images and copies of their writable data.
#include "host/elf.h"

#include <elf.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "image.h"
#include "state.h"

namespace host {

// The image is a file of the running processor's class and byte order.
constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// Reads only the file header, the section headers and the section-name table: the image can be
// a test program of many megabytes, opened once per process.
bool elf_find_section(const std::string& path, const char* name, uintptr_t* addr, size_t* size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  // tellg gives -1 when the stream has failed, so the sign is tested before the cast to unsigned.
  const auto end = in.tellg();
  if (end < 0) return false;
  const auto file_size = static_cast<uint64_t>(end);
  auto read_at = [&](uint64_t at, void* out, size_t n) {
    // The subtraction cannot wrap because at is checked first, whereas at + n could. In a file of
    // 100 bytes, 8 bytes at 96 are refused since 8 > 4.
    if (at > file_size || n > file_size - at) return false;
    in.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(in.read(static_cast<char*>(out), static_cast<std::streamsize>(n)));
  };
  ElfW(Ehdr) eh;
  if (!read_at(0, &eh, sizeof eh)) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != kNativeClass)
    return false;
  if (eh.e_shentsize < sizeof(ElfW(Shdr))) return false;
  auto section = [&](size_t i, ElfW(Shdr) * sh) {
    // Headers are stepped by the entry size the file states, which may exceed the struct; only the
    // struct's part is read.
    return read_at(eh.e_shoff + uint64_t{i} * eh.e_shentsize, sh, sizeof *sh);
  };
  ElfW(Shdr) strtab;
  if (!section(eh.e_shstrndx, &strtab)) return false;
  std::vector<char> names(strtab.sh_size);
  if (!read_at(strtab.sh_offset, names.data(), names.size())) return false;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    ElfW(Shdr) sh;
    if (!section(i, &sh) || sh.sh_name >= names.size()) return false;
    const char* sname = names.data() + sh.sh_name;
    size_t room = names.size() - sh.sh_name;
    // The name must end inside the table before strcmp may read it. With 5 bytes of room and no
    // terminator among them, strnlen gives 5 and the entry is passed over.
    if (strnlen(sname, room) < room && std::strcmp(sname, name) == 0) {
      *addr = sh.sh_addr;
      *size = sh.sh_size;
      return true;
    }
  }
  return false;
}

// The first successful open finds the data section in the file and caches its place in the image;
// later opens copy it from there. The lock is held throughout, so two first opens cannot both fill
// the cache. The caller ends the new handle with elf_close.
ElfHandle* elf_open(Interface*, ElfHandle* image, bool read_only_copy) {
  if (!image) return nullptr;
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  // Recorded before the lookup, so an open that fails still updates it.
  s.last_elf_read_only_copy = read_only_copy;
  ++s.live_elf_handles;
  if (!image->data_known) {
    uintptr_t addr = 0;
    size_t size = 0;
    if (!elf_find_section(image->path, kOpenerDataSection, &addr, &size)) {
      --s.live_elf_handles;
      return nullptr;
    }
    // The section header holds a link-time address: 0x4000 with a load bias of 0x10000 lies at
    // 0x14000 in this process.
    image->data_addr = addr + image->load_bias;
    image->data_size = size;
    image->data_known = true;
  }
  auto* h = new ElfHandle{};
  h->path = image->path;
  h->load_bias = image->load_bias;
  h->image = image;
  h->read_only_copy = read_only_copy;
  h->data_known = true;
  h->data_addr = image->data_addr;
  h->data_size = image->data_size;
  return h;
}

void elf_close(Interface*, ElfHandle* handle, bool) {
  if (!handle) return;
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  --s.live_elf_handles;
  delete handle;
}

void* elf_copy_data(Interface*, ElfHandle* handle, size_t* offset) {
  if (!handle) return nullptr;
  {
    auto& s = detail::state();
    std::lock_guard guard(s.lock);
    if (!s.elf_copy_budget.take()) return nullptr;
  }
  // The copy is taken from memory: the data as it stands now, already relocated.
  const size_t size = handle->data_size;
  // aligned_alloc wants a multiple of the alignment: 100 becomes 128, 64 stays 64. An empty
  // section gets 64 bytes, so null still means failure.
  size_t rounded = (size + 63) & ~size_t{63};
  void* copy = std::aligned_alloc(64, rounded ? rounded : 64);
  if (!copy) return nullptr;
  std::memcpy(copy, reinterpret_cast<const void*>(handle->data_addr), size);
  *offset = 0;
  return copy;
}

void elf_free_data_copy(Interface*, ElfHandle*, void* copy) { std::free(copy); }

namespace fake {
bool last_elf_open_read_only_copy() {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  return s.last_elf_read_only_copy;
}
int live_elf_handles() {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  return s.live_elf_handles;
}
}  // namespace fake

}  // namespace host
