// What the host loader knows of a loaded image, shared by the loader, dos and elf stand-ins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The ELF handle of a loaded image: its file and where it was mapped.
struct ElfHandle {
  std::string path;
  uintptr_t load_bias = 0;
  ElfHandle* image = nullptr;  // for a handle opened on another: that one
  bool read_only_copy = false;
  // Where the writable data lies in memory once looked up (load bias applied).
  bool data_known = false;
  uintptr_t data_addr = 0;
  size_t data_size = 0;
};

// The segment list the system hands to the image's initialisation.
struct SegList {
  ElfHandle elf;
};

// Name of the ELF section that holds every writable static of the image.
inline constexpr const char* kOpenerDataSection = "varkel_opener";

// Finds a section of the file by name; false when the file or section is missing.
bool elf_find_section(const std::string& path, const char* name, uintptr_t* addr, size_t* size);

}  // namespace host
