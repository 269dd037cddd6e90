// Self-test reporting: the callback a library context keeps for the self tests, and the
// reporting state that turns each event (start, corrupt, pass or fail) into the parameters
// "st-phase", "st-type" and "st-desc" for it.
#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/mem.h"
#include "internal/self_test.h"

namespace {

// The holder kept at the context's self-test index. A plain record: setting the callback while
// another task reads it is the caller's to avoid.
struct SelfTestCb {
  TSRL_CALLBACK* cb;
  void* cbarg;
};

SelfTestCb* holder(TSRL_LIB_CTX* libctx) {
  return static_cast<SelfTestCb*>(tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_SELF_TEST_CB_INDEX));
}

}  // namespace

struct tsrl_self_test_st {
  const char* phase;
  const char* type;
  const char* desc;
  TSRL_CALLBACK* cb;
  TSRL_PARAM params[4];
  void* cb_arg;
};

namespace {

// The parameters point at the state's strings: a callback reads them during its call only.
void set_params(TSRL_SELF_TEST* st) {
  int n = 0;
  if (st->cb != nullptr) {
    st->params[n++] = TSRL_PARAM_construct_utf8_string(TSRL_PROV_PARAM_SELF_TEST_PHASE,
                                                       const_cast<char*>(st->phase), 0);
    st->params[n++] = TSRL_PARAM_construct_utf8_string(TSRL_PROV_PARAM_SELF_TEST_TYPE,
                                                       const_cast<char*>(st->type), 0);
    st->params[n++] = TSRL_PARAM_construct_utf8_string(TSRL_PROV_PARAM_SELF_TEST_DESC,
                                                       const_cast<char*>(st->desc), 0);
  }
  st->params[n] = TSRL_PARAM_construct_end();
}

int report(TSRL_SELF_TEST* st, const char* phase) {
  st->phase = phase;
  set_params(st);
  return tsrl::bridge::call(st->cb, static_cast<const TSRL_PARAM*>(st->params), st->cb_arg);
}

}  // namespace

void* tsrl_self_test_set_callback_new(TSRL_LIB_CTX*) { return TSRL_zalloc(sizeof(SelfTestCb)); }

void tsrl_self_test_set_callback_free(void* h) { TSRL_free(h); }

extern "C" void TSRL_SELF_TEST_set_callback(TSRL_LIB_CTX* libctx, TSRL_CALLBACK* cb, void* cbarg) {
  SelfTestCb* h = holder(libctx);
  if (h == nullptr) return;
  h->cb = cb;
  h->cbarg = cbarg;
}

extern "C" void TSRL_SELF_TEST_get_callback(TSRL_LIB_CTX* libctx, TSRL_CALLBACK** cb,
                                            void** cbarg) {
  const SelfTestCb* h = holder(libctx);
  if (cb != nullptr) *cb = h != nullptr ? h->cb : nullptr;
  if (cbarg != nullptr) *cbarg = h != nullptr ? h->cbarg : nullptr;
}

extern "C" TSRL_SELF_TEST* TSRL_SELF_TEST_new(TSRL_CALLBACK* cb, void* cbarg) {
  auto* st = static_cast<TSRL_SELF_TEST*>(TSRL_zalloc(sizeof(TSRL_SELF_TEST)));
  if (st == nullptr) return nullptr;
  st->phase = "";
  st->type = "";
  st->desc = "";
  st->cb = cb;
  st->cb_arg = cbarg;
  set_params(st);
  return st;
}

extern "C" void TSRL_SELF_TEST_free(TSRL_SELF_TEST* st) { TSRL_free(st); }

extern "C" void TSRL_SELF_TEST_onbegin(TSRL_SELF_TEST* st, const char* type, const char* desc) {
  if (st == nullptr || st->cb == nullptr) return;
  st->type = type;
  st->desc = desc;
  (void)report(st, TSRL_SELF_TEST_PHASE_START);
}

extern "C" void TSRL_SELF_TEST_onend(TSRL_SELF_TEST* st, int ret) {
  if (st == nullptr || st->cb == nullptr) return;
  (void)report(st, ret == 1 ? TSRL_SELF_TEST_PHASE_PASS : TSRL_SELF_TEST_PHASE_FAIL);
  st->phase = TSRL_SELF_TEST_PHASE_NONE;
  st->type = TSRL_SELF_TEST_PHASE_NONE;
  st->desc = TSRL_SELF_TEST_PHASE_NONE;
}

// The callback decides: an answer of 0 simulates a failure by corrupting the byte.
extern "C" int TSRL_SELF_TEST_oncorrupt_byte(TSRL_SELF_TEST* st, unsigned char* bytes) {
  if (st == nullptr || st->cb == nullptr || bytes == nullptr) return 0;
  if (report(st, TSRL_SELF_TEST_PHASE_CORRUPT) != 0) return 0;
  bytes[0] ^= 1;
  return 1;
}
