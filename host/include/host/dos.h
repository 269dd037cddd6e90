// dos: segment lists, environment variables, path joining and the "Varkel:" assign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/system.h"

namespace host {

struct ElfHandle;
ElfHandle* dos_seglist_elf_handle(Interface* idos, void* seglist);

// Copies as much of the variable's value as fits into buf (always terminated); returns the
// value's whole length, or -1 when unset.
int32_t dos_get_var(Interface* idos, const char* name, char* buf, int32_t size);

// Appends file to the path in dir (of capacity size) the way the system joins paths: a device
// or assign name ends with ':', a directory with '/'; an absolute file replaces the path.
bool dos_add_part(Interface* idos, char* dir, const char* file, size_t size);

// The status of the file at a system path: 0 with *is_dir set, else the host's error number.
int dos_file_status(Interface* idos, const char* path, bool* is_dir);

// Reads up to size bytes of the file at a system path into buf; returns the file's whole
// length, or -1 with *error set to the host's error number.
int64_t dos_read_file(Interface* idos, const char* path, void* buf, size_t size, int* error);

// Whether the process runs with privileges its user does not have (set-user-id or set-group-id).
bool dos_process_privileged();

// Maps a system path to a host path: "Varkel:" becomes the directory named by VARKEL_ROOT.
std::string dos_host_path(const char* path);

}  // namespace host
