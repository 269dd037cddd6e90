// The current data base and the frame's own slots of the data block.
#include "internal/frame.h"
#include "internal/opener_static.h"

namespace tsrl::frame {

constinit thread_local std::byte* current_data_base = nullptr;

#ifdef TSRL_SANITIZE_BUILD
__attribute__((noinline, no_sanitize("null"))) std::byte** current_data_base_slot() noexcept {
  return &current_data_base;
}
#endif

TSRL_OPENER_STATIC(FrameData, g_frame, FrameData{});

}  // namespace tsrl::frame
