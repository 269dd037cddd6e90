// The host loader: maps an image (or takes this program), scans its loaded segments for the
// resident tag the way the system loader scans a file, and drives the manager interface.
#include "host/loader.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "host/exec.h"
#include "image.h"

namespace host {
namespace {

// Manager-interface slots.
constexpr uint32_t kManagerOpen = 4;
constexpr uint32_t kManagerClose = 5;
constexpr uint32_t kManagerExpunge = 6;

struct Search {
  uintptr_t want_bias;
  const char* want_name;  // null: the main program
  const Resident* found;
  std::string path;
  uintptr_t bias;
};

// The scan reads whole segments, padding between objects included, as the system loader reads
// the file: the address sanitizer must not take that for an overflow of a global.
__attribute__((no_sanitize("address"))) int scan_object(struct dl_phdr_info* info, size_t,
                                                        void* data) {
  auto* search = static_cast<Search*>(data);
  bool is_main = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
  if (search->want_name ? (is_main || info->dlpi_addr != search->want_bias) : !is_main) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_R)) continue;
    // The tag sits wherever its type's alignment allows: 8 bytes with 64-bit pointers, 4 with
    // 32-bit ones.
    constexpr uintptr_t step = alignof(Resident);
    uintptr_t start = (info->dlpi_addr + ph.p_vaddr + step - 1) & ~(step - 1);
    uintptr_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
    for (uintptr_t p = start; p + sizeof(Resident) <= end; p += step) {
      const auto* r = reinterpret_cast<const Resident*>(p);
      if (r->match_word == kResidentMatchWord && r->match_tag == r) {
        search->found = r;
        search->path = is_main ? "/proc/self/exe" : info->dlpi_name;
        search->bias = info->dlpi_addr;
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

std::unique_ptr<Image> Image::load(const char* path, std::string* why) {
  auto fail = [why](std::string reason) -> std::unique_ptr<Image> {
    if (why) *why = std::move(reason);
    return nullptr;
  };
  std::unique_ptr<Image> image(new Image);
  Search search{0, nullptr, nullptr, {}, 0};
  if (path) {
    image->dl_handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!image->dl_handle_) return fail(std::string("cannot map image: ") + dlerror());
    struct link_map* map = nullptr;
    if (dlinfo(image->dl_handle_, RTLD_DI_LINKMAP, &map) != 0 || !map)
      return fail("cannot locate the mapped image");
    search.want_bias = map->l_addr;
    search.want_name = map->l_name;
  }
  dl_iterate_phdr(scan_object, &search);
  if (!search.found) return fail("no resident tag in the image");
  image->resident_ = search.found;
  auto* seglist = new SegList;
  seglist->elf.path = search.path;
  seglist->elf.load_bias = search.bias;
  image->seglist_ = seglist;
  image->master_ = exec_init_resident(exec_interface(), search.found, seglist);
  if (!image->master_) return fail("the image's initialisation failed");
  return image;
}

Image::~Image() {
  if (master_) expunge();
  delete static_cast<SegList*>(seglist_);
  if (dl_handle_ && !master_) dlclose(dl_handle_);
}

Interface* Image::main_interface(Library* base) {
  Interface** slot = exec_main_interface_slot(base);
  return slot ? *slot : nullptr;
}

static Interface* manager(Library* base) {
  LibraryTail* tail = exec_library_tail(base);
  return tail ? tail->manager : nullptr;
}

Library* Image::open(uint32_t version) {
  if (!master_) return nullptr;
  return call_slot<Library*>(manager(master_), kManagerOpen, version);
}

void* Image::close(Library* base) {
  if (!base) return nullptr;
  void* seglist = call_slot<void*>(manager(base), kManagerClose);
  if (seglist) unloaded();
  return seglist;
}

void* Image::expunge() {
  if (!master_) return nullptr;
  void* seglist = call_slot<void*>(manager(master_), kManagerExpunge);
  if (seglist) unloaded();
  return seglist;
}

void Image::unloaded() { master_ = nullptr; }

}  // namespace host
