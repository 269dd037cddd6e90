// elf: the image's ELF handle and the per-opener copy of its writable data.
#pragma once

#include <cstddef>

#include "host/system.h"

namespace host {

struct ElfHandle;

// Opens a second handle on an image handle (from dos_seglist_elf_handle).
ElfHandle* elf_open(Interface* ielf, ElfHandle* image, bool read_only_copy);
void elf_close(Interface* ielf, ElfHandle* handle, bool reclose);
// A fresh copy of the image's writable data as it stands now; *offset receives the offset of the
// data base within the copy. Null when no memory.
void* elf_copy_data(Interface* ielf, ElfHandle* handle, size_t* offset);
void elf_free_data_copy(Interface* ielf, ElfHandle* handle, void* copy);

}  // namespace host
