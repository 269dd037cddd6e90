// The observer of scoped wipes (include/internal/wiped.h): none unless a test sets one.
#include "internal/wiped.h"

TSRL_OPENER_STATIC(tsrl::WipeObserver, tsrl::wipe_observer, nullptr);

void tsrl::set_wipe_observer(WipeObserver observer) { *wipe_observer = observer; }
