// exec's library list, interfaces and the library-creation call.
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/exec.h"
#include "host/utility.h"
#include "state.h"

namespace host {
namespace {

using detail::state;

constexpr size_t kVectorBytes = 6;
constexpr uint16_t kJumpAbsolute = 0x4EF9;  // JMP (xxx).L

uint32_t count_vectors(const Vector* v) {
  uint32_t n = 0;
  while (v[n] != HOST_VECTOR_END) ++n;
  return n;
}

Library* create(const TagItem* tags, void* seglist, Interface* iexec) {
  auto& s = state();
  std::unique_lock guard(s.lock);
  if (!s.create_library_budget.take()) return nullptr;
  size_t data_size = utility_get_tag_data(nullptr, kCreateDataSize, 0, tags);
  auto init = reinterpret_cast<LibInitFn>(utility_get_tag_data(nullptr, kCreateInitFunc, 0, tags));
  auto specs = reinterpret_cast<const InterfaceSpec* const*>(
      utility_get_tag_data(nullptr, kCreateInterfaces, 0, tags));
  auto table = reinterpret_cast<const void* const*>(
      utility_get_tag_data(nullptr, kCreateVector68k, 0, tags));
  if (data_size < sizeof(Library)) return nullptr;
  uint32_t entries = 0;
  while (table && table[entries] != reinterpret_cast<const void*>(~uintptr_t{0})) ++entries;
  // The jump vectors lie below the base, entry i at -6(i+1); the tail follows the positive part.
  const size_t neg = (entries * kVectorBytes + 15) & ~size_t{15};
  const size_t padded = (data_size + 15) & ~size_t{15};
  const size_t total = neg + padded + sizeof(LibraryTail);
  void* memory = std::aligned_alloc(16, (total + 15) & ~size_t{15});
  if (!memory) return nullptr;
  std::memset(memory, 0, total);
  auto* bytes = static_cast<unsigned char*>(memory) + neg;
  auto* base = reinterpret_cast<Library*>(bytes);
  base->pos_size = static_cast<uint16_t>(padded);
  base->neg_size = static_cast<uint16_t>(neg);
  // The operand holds the record's address; a wider host keeps its low half there and the
  // emulator takes the whole address from the table.
  for (uint32_t i = 0; i < entries; ++i) {
    if (!table[i]) continue;
    unsigned char* v = bytes - kVectorBytes * (i + 1);
    const auto target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table[i]));
    const unsigned char jump[kVectorBytes] = {kJumpAbsolute >> 8,
                                              kJumpAbsolute & 0xFF,
                                              static_cast<uint8_t>(target >> 24),
                                              static_cast<uint8_t>(target >> 16),
                                              static_cast<uint8_t>(target >> 8),
                                              static_cast<uint8_t>(target)};
    std::memcpy(v, jump, sizeof jump);
  }
  detail::CreatedLibrary rec{memory, padded, {}, table, entries};
  auto* tail = reinterpret_cast<LibraryTail*>(bytes + padded);
  for (size_t i = 0; specs && specs[i]; ++i) {
    // As on the platform, the slots follow the interface's header in one block (a caller
    // reaches slot N at a fixed offset from its interface pointer); the end marker comes along.
    const uint32_t n = count_vectors(specs[i]->vectors);
    void* block = ::operator new(sizeof(Interface) + (n + 1) * sizeof(Vector));
    auto* iface = new (block) Interface{};
    auto* slots = reinterpret_cast<Vector*>(static_cast<char*>(block) + sizeof(Interface));
    std::memcpy(static_cast<void*>(slots), specs[i]->vectors, (n + 1) * sizeof(Vector));
    iface->library = base;
    iface->version = specs[i]->version;
    iface->name = specs[i]->name;
    iface->vectors = slots;
    iface->num_vectors = n;
    rec.interfaces.push_back(iface);
    if (std::strcmp(iface->name, "main") == 0) tail->main = iface;
    if (std::strcmp(iface->name, "__library") == 0) tail->manager = iface;
  }
  s.created.emplace(base, std::move(rec));
  guard.unlock();
  if (!init) return base;
  // An initialisation that fails releases what it acquired and deletes the base itself.
  return init(base, seglist, iexec);
}

}  // namespace

Interface* exec_interface() {
  auto* lib = detail::find_library("exec.library");
  return &lib->main;
}

Library* exec_open_library(Interface*, const char* name, uint32_t version) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  auto* lib = detail::find_library(name);
  if (!lib || !lib->available || lib->node.version < version) return nullptr;
  ++lib->opens;
  ++lib->node.open_cnt;
  return &lib->node;
}

void exec_close_library(Interface*, Library* lib) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  if (!lib) return;
  for (auto& [name, sys] : s.libraries) {
    if (&sys->node == lib) {
      if (sys->opens > 0) {
        --sys->opens;
        --sys->node.open_cnt;
      }
      return;
    }
  }
}

Interface* exec_get_interface(Interface*, Library* lib, const char* name, uint32_t version) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  if (!lib) return nullptr;
  for (auto& [lname, sys] : s.libraries) {
    if (&sys->node != lib) continue;
    if (!sys->iface_available || std::strcmp(name, "main") != 0 || version > sys->main.version)
      return nullptr;
    ++sys->main.ref_count;
    return &sys->main;
  }
  auto it = s.created.find(lib);
  if (it == s.created.end()) return nullptr;
  for (Interface* iface : it->second.interfaces) {
    if (std::strcmp(iface->name, name) == 0 && iface->version >= version) {
      ++iface->ref_count;
      return iface;
    }
  }
  return nullptr;
}

void exec_drop_interface(Interface*, Interface* iface) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  if (iface && iface->ref_count > 0) --iface->ref_count;
}

Library* exec_create_library(Interface* iexec, const TagItem* tags) {
  return create(tags, nullptr, iexec);
}

Library* exec_init_resident(Interface* iexec, const Resident* resident, void* seglist) {
  if (!resident || resident->match_word != kResidentMatchWord || resident->match_tag != resident)
    return nullptr;
  if (!(resident->flags & kResidentAutoInit)) return nullptr;
  return create(static_cast<const TagItem*>(resident->init), seglist, iexec);
}

void exec_remove_library(Interface*, Library*) {
  // Created bases are never put on a public list on the host, so nothing else can open them.
}

void exec_delete_library(Interface*, Library* lib) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.created.find(lib);
  if (it == s.created.end()) std::abort();  // deleting what was never created corrupts a system
  for (Interface* iface : it->second.interfaces) {
    iface->~Interface();
    ::operator delete(iface);
  }
  std::free(it->second.memory);
  s.created.erase(it);
}

LibraryTail* exec_library_tail(Library* lib) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.created.find(lib);
  if (it == s.created.end()) return nullptr;
  return reinterpret_cast<LibraryTail*>(reinterpret_cast<char*>(lib) + it->second.data_size);
}

Interface** exec_main_interface_slot(Library* lib) {
  LibraryTail* tail = exec_library_tail(lib);
  return tail ? &tail->main : nullptr;
}

}  // namespace host
