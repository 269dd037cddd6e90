// The runtime's mapping of DOS error codes to error numbers.
#include <cstdint>

#include "internal/runtime.h"

namespace tsrl::cmt {
namespace {

struct DosErrno {
  int32_t dos;
  int32_t err;
};

// DOS codes (dos/dos.h) and the runtime's error numbers (sys/errno.h).
constexpr DosErrno kMap[] = {
    {103, 12},  // no free store: ENOMEM
    {120, 63},  // line too long: ENAMETOOLONG
    {202, 16},  // object in use: EBUSY
    {203, 17},  // object exists: EEXIST
    {204, 2},   // directory not found: ENOENT
    {205, 2},   // object not found: ENOENT
    {210, 22},  // invalid component name: EINVAL
    {212, 21},  // object of the wrong type: EISDIR
    {214, 30},  // disk write-protected: EROFS
    {217, 62},  // too many levels (of links): ELOOP
    {219, 29},  // seek error: ESPIPE
    {221, 28},  // disk full: ENOSPC
    {222, 13},  // delete-protected: EACCES
    {223, 13},  // write-protected: EACCES
    {224, 13},  // read-protected: EACCES
};

}  // namespace

int32_t errno_of_dos_error(int32_t dos_error) {
  if (dos_error == 0) return 0;
  for (const DosErrno& m : kMap)
    if (m.dos == dos_error) return m.err;
  return 5;  // EIO
}

}  // namespace tsrl::cmt
