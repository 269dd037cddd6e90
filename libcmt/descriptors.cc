// The runtime's descriptor calls. The platform keeps no descriptor table for the library's
// runtime, so every call fails with EINVAL.
#include "internal/runtime.h"

namespace tsrl::cmt {
namespace {

constexpr int32_t kEinval = 22;

template <typename R>
R fail() {
  task_errno_set(kEinval);
  return -1;
}

}  // namespace

int32_t fd_read(int32_t, void*, uint32_t) { return fail<int32_t>(); }
int32_t fd_write(int32_t, const void*, uint32_t) { return fail<int32_t>(); }
int64_t fd_lseek(int32_t, int64_t, int32_t) { return fail<int64_t>(); }
int32_t fd_close(int32_t) { return fail<int32_t>(); }

}  // namespace tsrl::cmt
