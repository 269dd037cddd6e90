// The image's face to the system loader: the resident tag, the creation tags of every base and
// of the extension base, and the manager interfaces.
#include <atomic>
#include <cstdint>

#include "host/system.h"
#include "internal/frame.h"
#include "internal/interface_stub.h"
#include "internal/m68k_entry.h"

namespace tsrl::frame {
namespace {

uint32_t manager_obtain(host::Interface* self) {
  return std::atomic_ref<uint32_t>(self->ref_count).fetch_add(1, std::memory_order_acq_rel) + 1;
}

uint32_t manager_release(host::Interface* self) {
  return std::atomic_ref<uint32_t>(self->ref_count).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

TSRL_RELRO const host::Vector kManagerVectors[] = {
    reinterpret_cast<host::Vector>(&manager_obtain),
    reinterpret_cast<host::Vector>(&manager_release),
    nullptr,
    nullptr,
    reinterpret_cast<host::Vector>(&lib_open),
    reinterpret_cast<host::Vector>(&lib_close),
    reinterpret_cast<host::Vector>(&lib_manager_expunge),
    nullptr,
    HOST_VECTOR_END,
};

const host::InterfaceSpec kManagerInterface = {"__library", 1, kManagerVectors};
const host::InterfaceSpec kMainInterface = {"main", 1, iface::main_vector_table};
const host::InterfaceSpec* const kInterfaces[] = {&kManagerInterface, &kMainInterface, nullptr};

const host::TagItem kCreationTags[] = {
    {host::kCreateDataSize, sizeof(LibraryBase)},
    {host::kCreateInitFunc, reinterpret_cast<uintptr_t>(&lib_init)},
    {host::kCreateInterfaces, reinterpret_cast<uintptr_t>(kInterfaces)},
    {host::kCreateVector68k, reinterpret_cast<uintptr_t>(m68k::table1.words)},
    {host::kTagDone, 0},
};

// The extension base carries no data and no code of its own: a manager with eight empty slots.
TSRL_RELRO const host::Vector kExtensionManagerVectors[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HOST_VECTOR_END};
const host::InterfaceSpec kExtensionManager = {"__library", 1, kExtensionManagerVectors};
const host::InterfaceSpec* const kExtensionInterfaces[] = {&kExtensionManager, nullptr};

const host::TagItem kExtensionTags[] = {
    {host::kCreateDataSize, sizeof(LibraryBase)},
    {host::kCreateInterfaces, reinterpret_cast<uintptr_t>(kExtensionInterfaces)},
    {host::kCreateVector68k, reinterpret_cast<uintptr_t>(m68k::table2.words)},
    {host::kCreateNoLegacyIFace, 1},
    {host::kTagDone, 0},
};

}  // namespace

extern const host::Resident kResident;
[[gnu::used]] const host::Resident kResident = {
    host::kResidentMatchWord,
    &kResident,
    kCreationTags,
    host::kResidentAutoInit | host::kResidentNative,
    kLibraryVersion,
    host::kNodeLibrary,
    0,
    kLibraryName,
    kIdString,
    kCreationTags,
};

const host::TagItem* library_creation_tags() { return kCreationTags; }
const host::TagItem* extension_creation_tags() { return kExtensionTags; }

}  // namespace tsrl::frame

// Started as a program, the image does nothing and fails. The entry runs without the C runtime,
// so it leaves through the system call directly.
extern "C" [[noreturn, gnu::used]] void varkel_program_entry() {
#if defined(__x86_64__)
  asm volatile("mov $60, %%eax\n\tmov $20, %%edi\n\tsyscall" ::: "memory");
#elif defined(__i386__)
  asm volatile("mov $1, %%eax\n\tmov $20, %%ebx\n\tint $0x80" ::: "memory");
#elif defined(__powerpc__)
  asm volatile("li 0, 1\n\tli 3, 20\n\tsc" ::: "memory");
#endif
  __builtin_trap();
}
