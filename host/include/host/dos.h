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

// Whether the process runs with privileges its user does not have (set-user-id or set-group-id).
bool dos_process_privileged();

// Maps a system path to a host path: "Varkel:" becomes the directory named by VARKEL_ROOT.
std::string dos_host_path(const char* path);

// Buffered file handles. Each call sets the calling task's last DOS error (IoErr): 0 when it
// did not fail.
struct DosFile;
inline constexpr int32_t kModeReadWrite = 1004;  // existing or new file, read and write
inline constexpr int32_t kModeOldFile = 1005;    // existing file (a FIFO: its reading end)
inline constexpr int32_t kModeNewFile = 1006;    // new or emptied file
inline constexpr int32_t kOffsetBeginning = -1;
inline constexpr int32_t kOffsetCurrent = 0;
inline constexpr int32_t kOffsetEnd = 1;
inline constexpr int32_t kDosTrue = -1;
// DOS error codes the stand-in reports.
inline constexpr int32_t kErrorNoFreeStore = 103;
inline constexpr int32_t kErrorRequiredArgMissing = 116;
inline constexpr int32_t kErrorLineTooLong = 120;
inline constexpr int32_t kErrorObjectInUse = 202;
inline constexpr int32_t kErrorObjectExists = 203;
inline constexpr int32_t kErrorDirNotFound = 204;
inline constexpr int32_t kErrorObjectNotFound = 205;
inline constexpr int32_t kErrorBadStreamName = 206;
inline constexpr int32_t kErrorActionNotKnown = 209;
inline constexpr int32_t kErrorInvalidComponentName = 210;
inline constexpr int32_t kErrorObjectWrongType = 212;
inline constexpr int32_t kErrorDiskWriteProtected = 214;
inline constexpr int32_t kErrorTooManyLevels = 217;
inline constexpr int32_t kErrorSeekError = 219;
inline constexpr int32_t kErrorDiskFull = 221;
inline constexpr int32_t kErrorWriteProtected = 223;
inline constexpr int32_t kErrorReadProtected = 224;

// The status of the file at a system path: 0 with *is_dir (and *is_regular, when given: a plain
// file, no directory, pipe or device) set, else the DOS error code of the failure, as the file
// calls report theirs.
int32_t dos_file_status(Interface* idos, const char* path, bool* is_dir,
                        bool* is_regular = nullptr);

// Opens with one of the three access modes and a buffer of bufsize bytes; null on failure.
DosFile* dos_fopen(Interface* idos, const char* name, int32_t mode, uint32_t bufsize);
int32_t dos_fclose(Interface* idos, DosFile* file);
// Reads or writes up to blocks blocks of blocklen bytes; the number of whole blocks moved
// (0 at the end of the file or on error).
uint32_t dos_fread(Interface* idos, DosFile* file, void* buf, uint32_t blocklen, uint32_t blocks);
uint32_t dos_fwrite(Interface* idos, DosFile* file, const void* buf, uint32_t blocklen,
                    uint32_t blocks);
// Reads a line of at most len - 1 bytes (len bytes and the terminator one past them for
// dos.library versions up to 38) into buf; buf, or null at the end of the file or on error.
char* dos_fgets(Interface* idos, DosFile* file, char* buf, uint32_t len);
int32_t dos_fflush(Interface* idos, DosFile* file);
// The position, or -1.
int64_t dos_get_file_position(Interface* idos, DosFile* file);
// kDosTrue on success, 0 on failure.
int32_t dos_change_file_position(Interface* idos, DosFile* file, int64_t position, int32_t mode);
int32_t dos_io_err(Interface* idos);
// Sets the last error; answers the one before.
int32_t dos_set_io_err(Interface* idos, int32_t code);

}  // namespace host
