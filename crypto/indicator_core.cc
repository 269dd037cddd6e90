// The indicator callback a library context keeps: providers ask it before an operation that
// leaves its permitted mode.
#include "internal/cryptlib.h"
#include "internal/mem.h"
#include "internal/self_test.h"

namespace {

// The holder kept at the context's indicator index; a plain record, like the self-test one.
struct IndicatorCb {
  TSRL_INDICATOR_CALLBACK* cb;
};

IndicatorCb* holder(TSRL_LIB_CTX* libctx) {
  return static_cast<IndicatorCb*>(tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_INDICATOR_CB_INDEX));
}

}  // namespace

void* tsrl_indicator_set_callback_new(TSRL_LIB_CTX*) { return TSRL_zalloc(sizeof(IndicatorCb)); }

void tsrl_indicator_set_callback_free(void* h) { TSRL_free(h); }

extern "C" void TSRL_INDICATOR_set_callback(TSRL_LIB_CTX* libctx, TSRL_INDICATOR_CALLBACK* cb) {
  IndicatorCb* h = holder(libctx);
  if (h != nullptr) h->cb = cb;
}

extern "C" void TSRL_INDICATOR_get_callback(TSRL_LIB_CTX* libctx, TSRL_INDICATOR_CALLBACK** cb) {
  if (cb == nullptr) return;
  const IndicatorCb* h = holder(libctx);
  *cb = h != nullptr ? h->cb : nullptr;
}
