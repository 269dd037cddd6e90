// Self-test and indicator callbacks: kept per library context and read by providers through
// the core's dispatch table; the reporting state's events as parameter arrays, its phases and
// the corrupt hook.
#include "tessrel/self_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/provider.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"

namespace tsrl::test {
namespace {

// What one event handed the callback: each parameter's key, text and size.
struct Event {
  // Copies rather than pointers, so an event can still be compared after the callback has
  // returned.
  std::vector<std::string> keys, values;
  std::vector<size_t> sizes;
};
struct Recorder {
  std::vector<Event> events;
  // The callback's return value: 1 leaves the byte of a corrupt event alone, 0 asks for it to be
  // changed.
  int answer = 1;
};

// Turns one parameter array into an Event and appends it to the Recorder passed as the argument.
// The array has no count; an entry with a null key ends it.
int record(const TSRL_PARAM params[], void* arg) {
  auto* r = static_cast<Recorder*>(arg);
  Event e;
  for (const TSRL_PARAM* p = params; p->key != nullptr; ++p) {
    EXPECT_EQ(p->data_type, TSRL_PARAM_UTF8_STRING);
    e.keys.emplace_back(p->key);
    // The length comes from data_size, not from the terminating zero, so a size that wrongly
    // included the terminator would show up as an extra character in the text.
    e.values.emplace_back(static_cast<const char*>(p->data), p->data_size);
    e.sizes.push_back(p->data_size);
  }
  r->events.push_back(e);
  return r->answer;
}

// This callback and the two indicators below serve as distinct addresses to store and compare; no
// test here calls them directly.
int other_cb(const TSRL_PARAM[], void*) { return 1; }
int indicator(const char*, const char*, const TSRL_PARAM[]) { return 1; }
int other_indicator(const char*, const char*, const TSRL_PARAM[]) { return 0; }

// The order counts, since whole vectors are compared: phase, type, description, as in the rows of
// expected values.
const std::vector<std::string> kKeys = {"st-phase", "st-type", "st-desc"};

// The tests use ctx_ for a context of their own and a null context for the default one.
class SelfTest : public LibCtxTest {};

TEST_F(SelfTest, CallbacksLiveInTheirContext) {
  // The outputs start non-null, so the null checks pass only if the getters really write to them.
  TSRL_CALLBACK* cb = other_cb;
  void* arg = &cb;
  TSRL_INDICATOR_CALLBACK* ind = indicator;
  // A fresh context has neither.
  TSRL_SELF_TEST_get_callback(ctx_, &cb, &arg);
  TSRL_INDICATOR_get_callback(ctx_, &ind);
  EXPECT_EQ(cb, nullptr);
  EXPECT_EQ(arg, nullptr);
  EXPECT_EQ(ind, nullptr);
  Recorder rec;
  TSRL_SELF_TEST_set_callback(ctx_, record, &rec);
  TSRL_INDICATOR_set_callback(ctx_, indicator);
  TSRL_SELF_TEST_get_callback(ctx_, &cb, &arg);
  TSRL_INDICATOR_get_callback(ctx_, &ind);
  EXPECT_EQ(cb, record);
  EXPECT_EQ(arg, &rec);
  EXPECT_EQ(ind, indicator);
  // Either address may be left out.
  cb = nullptr;
  TSRL_SELF_TEST_get_callback(ctx_, &cb, nullptr);
  EXPECT_EQ(cb, record);
  arg = nullptr;
  TSRL_SELF_TEST_get_callback(ctx_, nullptr, &arg);
  EXPECT_EQ(arg, &rec);
  // There is nothing to check afterwards: the call only has to accept a missing address.
  TSRL_INDICATOR_get_callback(ctx_, nullptr);
  // The default context keeps its own.
  TSRL_SELF_TEST_get_callback(nullptr, &cb, &arg);
  TSRL_INDICATOR_get_callback(nullptr, &ind);
  EXPECT_EQ(cb, nullptr);
  EXPECT_EQ(arg, nullptr);
  EXPECT_EQ(ind, nullptr);
  // Gives the default context different callbacks from ctx_, so a store shared by the two would be
  // noticed when ctx_ is read again.
  TSRL_SELF_TEST_set_callback(nullptr, other_cb, nullptr);
  TSRL_INDICATOR_set_callback(nullptr, other_indicator);
  TSRL_SELF_TEST_get_callback(nullptr, &cb, &arg);
  TSRL_INDICATOR_get_callback(nullptr, &ind);
  EXPECT_EQ(cb, other_cb);
  EXPECT_EQ(ind, other_indicator);
  TSRL_SELF_TEST_get_callback(ctx_, &cb, &arg);
  EXPECT_EQ(cb, record);
  // Cleared again.
  TSRL_SELF_TEST_set_callback(nullptr, nullptr, nullptr);
  TSRL_INDICATOR_set_callback(nullptr, nullptr);
  TSRL_SELF_TEST_get_callback(nullptr, &cb, &arg);
  TSRL_INDICATOR_get_callback(nullptr, &ind);
  EXPECT_EQ(cb, nullptr);
  EXPECT_EQ(ind, nullptr);
}

TEST_F(SelfTest, ProvidersReadThemThroughTheCoreDispatchTable) {
  using SelfTestCbFn = void (*)(TSRL_LIB_CTX*, TSRL_CALLBACK**, void**);
  using IndicatorCbFn = void (*)(TSRL_LIB_CTX*, TSRL_INDICATOR_CALLBACK**);
  // Both stay null if the table lacks the entry, and the assertions after the loop then stop the
  // test before a call through a null pointer.
  SelfTestCbFn self_test = nullptr;
  IndicatorCbFn ind_fn = nullptr;
  // The table is ended by an entry whose function_id is 0. Its functions are held under a generic
  // type and must be cast back to their real signatures before they are called.
  for (const TSRL_DISPATCH* d = tsrl_core_dispatch; d->function_id != 0; ++d) {
    if (d->function_id == TSRL_FUNC_SELF_TEST_CB)
      self_test = reinterpret_cast<SelfTestCbFn>(d->function);
    if (d->function_id == TSRL_FUNC_INDICATOR_CB)
      ind_fn = reinterpret_cast<IndicatorCbFn>(d->function);
  }
  ASSERT_NE(self_test, nullptr);
  ASSERT_NE(ind_fn, nullptr);
  Recorder rec;
  TSRL_SELF_TEST_set_callback(ctx_, record, &rec);
  TSRL_INDICATOR_set_callback(ctx_, indicator);
  TSRL_CALLBACK* cb = nullptr;
  void* arg = nullptr;
  TSRL_INDICATOR_CALLBACK* ind = nullptr;
  self_test(ctx_, &cb, &arg);
  ind_fn(ctx_, &ind);
  EXPECT_EQ(cb, record);
  EXPECT_EQ(arg, &rec);
  EXPECT_EQ(ind, indicator);
}

TEST_F(SelfTest, EventsBecomeParameters) {
  Recorder rec;
  // The state reports into rec through this pointer, so rec has to outlive it.
  TSRL_SELF_TEST* st = TSRL_SELF_TEST_new(record, &rec);
  ASSERT_NE(st, nullptr);
  TSRL_SELF_TEST_onbegin(st, "KAT_Cipher", "AES_GCM");
  unsigned char byte = 0x10;
  EXPECT_EQ(TSRL_SELF_TEST_oncorrupt_byte(st, &byte), 0);  // the callback answers 1
  EXPECT_EQ(byte, 0x10);
  // Ending a test reports "Pass" with the names given at the start and then forgets them, which
  // the next corrupt event shows.
  TSRL_SELF_TEST_onend(st, 1);
  // Without a new start, the next event carries "None".
  EXPECT_EQ(TSRL_SELF_TEST_oncorrupt_byte(st, &byte), 0);
  TSRL_SELF_TEST_onbegin(st, "KAT_Digest", "SHA256");
  TSRL_SELF_TEST_onend(st, 0);
  // An empty description is passed on as an empty text of size 0; it is not replaced by "None".
  TSRL_SELF_TEST_onbegin(st, "Pairwise", "");
  TSRL_SELF_TEST_onend(st, 2);  // anything but 1 fails
  const std::vector<std::vector<std::string>> want = {
      {"Start", "KAT_Cipher", "AES_GCM"}, {"Corrupt", "KAT_Cipher", "AES_GCM"},
      {"Pass", "KAT_Cipher", "AES_GCM"},  {"Corrupt", "None", "None"},
      {"Start", "KAT_Digest", "SHA256"},  {"Fail", "KAT_Digest", "SHA256"},
      {"Start", "Pairwise", ""},          {"Fail", "Pairwise", ""},
  };
  // Has to stop the test on a mismatch, because the loop indexes both lists up to the expected
  // size.
  ASSERT_EQ(rec.events.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rec.events[i].keys, kKeys);
    EXPECT_EQ(rec.events[i].values, want[i]);
    // Sizes leave out the terminator: "KAT_Cipher" must report 10, not 11.
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(rec.events[i].sizes[k], want[i][k].size());
  }
  TSRL_SELF_TEST_free(st);
}

TEST_F(SelfTest, CorruptHookFlipsTheLowestBitWhenTheCallbackSaysSo) {
  Recorder rec;
  rec.answer = 0;
  TSRL_SELF_TEST* st = TSRL_SELF_TEST_new(record, &rec);
  ASSERT_NE(st, nullptr);
  TSRL_SELF_TEST_onbegin(st, "KAT_Integrity", "HMAC");
  unsigned char bytes[2] = {0x10, 0x77};
  EXPECT_EQ(TSRL_SELF_TEST_oncorrupt_byte(st, bytes), 1);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[1], 0x77);
  // The bit is toggled, not set: 0x10 became 0x11 above, and a second call turns it back into
  // 0x10. The neighbouring byte stays at 0x77 because only the byte pointed to is touched.
  EXPECT_EQ(TSRL_SELF_TEST_oncorrupt_byte(st, bytes), 1);
  EXPECT_EQ(bytes[0], 0x10);
  rec.answer = 1;
  EXPECT_EQ(TSRL_SELF_TEST_oncorrupt_byte(st, bytes), 0);
  EXPECT_EQ(bytes[0], 0x10);
  // One start and three corrupt events. The last one is reported too, although the callback
  // refused the change.
  EXPECT_EQ(rec.events.size(), 4u);
  TSRL_SELF_TEST_free(st);
}

TEST_F(SelfTest, StateWithoutCallbackReportsNothing) {
  // A missing callback is not an error when the state is created, and it counts as a refusal to
  // corrupt: the hook returns 0 and the byte keeps its value.
  TSRL_SELF_TEST* st = TSRL_SELF_TEST_new(nullptr, nullptr);
  ASSERT_NE(st, nullptr);
  unsigned char byte = 0x10;
  TSRL_SELF_TEST_onbegin(st, "KAT_Cipher", "AES_GCM");
  EXPECT_EQ(TSRL_SELF_TEST_oncorrupt_byte(st, &byte), 0);
  TSRL_SELF_TEST_onend(st, 0);
  EXPECT_EQ(byte, 0x10);
  TSRL_SELF_TEST_free(st);
  // No state at all.
  TSRL_SELF_TEST_onbegin(nullptr, "KAT_Cipher", "AES_GCM");
  EXPECT_EQ(TSRL_SELF_TEST_oncorrupt_byte(nullptr, &byte), 0);
  TSRL_SELF_TEST_onend(nullptr, 1);
  TSRL_SELF_TEST_free(nullptr);
  EXPECT_EQ(byte, 0x10);
}

}  // namespace
}  // namespace tsrl::test
