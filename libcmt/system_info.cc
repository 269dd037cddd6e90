// The runtime's answers from the system: processor information and environment variables.
#include <cstring>

#include "host/dos.h"
#include "host/exec.h"
#include "internal/frame.h"
#include "internal/runtime.h"
#include "internal/task_record.h"

namespace tsrl::cmt {

// The vector flag is true for AltiVec alone; a different kind of vector unit reports false.
ProcessorInfo processor_info() {
  host::Interface* iexec = frame::iexec();
  const host::Library* exec = frame::g_frame->exec_base;
  return ProcessorInfo{host::exec_cpu_family(iexec),
                       host::exec_vector_unit(iexec) == host::kVectorUnitAltivec, exec->version,
                       exec->revision};
}

// The text belongs to the task's record and lasts until that task's next successful getenv.
// Callers must neither free it nor keep it past that.
const char* getenv(const char* name) {
  frame::TaskRecord* record = frame::task_record_get();
  if (!record || !name) return nullptr;
  host::Interface* idos = frame::g_frame->idos;
  char probe[1];
  // Made only for its result, which is taken as the value's length without the terminator: a
  // result of 5 leads to a block of 6 bytes.
  int32_t length = host::dos_get_var(idos, name, probe, sizeof probe);
  if (length < 0) return nullptr;
  auto* value = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (!value) return nullptr;
  host::dos_get_var(idos, name, value, length + 1);
  // Replaced only once the new value is ready, so a failed lookup leaves the previous answer
  // valid.
  free(record->env_value);
  record->env_value = value;
  return value;
}

}  // namespace tsrl::cmt

namespace tsrl::cmt {

const char* secure_getenv(const char* name) {
  if (host::dos_process_privileged()) return nullptr;
  return getenv(name);
}

// Gives 1 on success, or 0 with the error number set: DOS error 205 becomes 2, and a code absent
// from the map becomes 5.
int file_status(const char* path, bool* is_dir, bool* is_regular) {
  const int32_t error = host::dos_file_status(frame::g_frame->idos, path, is_dir, is_regular);
  if (error == 0) return 1;
  task_errno_set(errno_of_dos_error(error));
  return 0;
}

// The path is joined in place, so dir must be a writable buffer of size bytes.
bool add_part(char* dir, const char* file, size_t size) {
  return host::dos_add_part(frame::g_frame->idos, dir, file, size);
}

}  // namespace tsrl::cmt
