// The observer of scoped wipes (include/internal/wiped.h): none unless a test sets one.
#include "internal/opener_static.h"
#include "internal/wiped.h"

namespace {

TSRL_OPENER_STATIC(tsrl::WipeObserver, g_wipe_observer, nullptr);

}  // namespace

void tsrl::set_wipe_observer(WipeObserver observer) { *g_wipe_observer = observer; }

void tsrl::note_wipe(const void* p, size_t n) {
  // Code running outside any opener's block has nobody to report to.
  if (frame::data_base() == nullptr) return;
  if (const WipeObserver observer = *g_wipe_observer; observer != nullptr) observer(p, n);
}
