// The DRBG framework and the random front end: reseeds after counts and times, parent-reseed
// propagation, recovery from the error state, chunked generate, replaced generators, the
// host entropy unit's faults, fork safety and the uniform integers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/fake.h"
#include "internal/byte_order.h"
#include "internal/rand.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evperr.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"
#include "tessrel/rand.h"

namespace {

using tsrl::test::Bytes;

// These tests drive random generators through the EVP_RAND and RAND interfaces and compare their
// outputs, reseed counters and error reasons with worked-out values. The fixture builds chains in
// which a TEST-RAND with fixed seed bytes feeds a CTR-DRBG, so a reseed shows up as a step in a
// counter and outputs can be compared. A toy dispatch table records how a request is cut up, and a
// small model recomputes uniform integers from a known byte stream. The clock, entropy faults,
// environment and legacy method are changed through free functions outside the fixture, so tests
// must put them back or rely on TearDown.
class RandTest : public tsrl::test::LibCtxTest {
 protected:
  // Contexts are freed newest first, because a child is made after its parent and still refers to
  // it. The base class comes last, since the contexts were fetched from its library context.
  void TearDown() override {
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) EVP_RAND_CTX_free(*it);
    host::fake::reset_timer();
    tsrl::test::LibCtxTest::TearDown();
  }

  // The fixture owns what this returns, so a test must not free it as well. The fetched method can
  // be dropped at once because the new context keeps its own reference. A failed creation is
  // returned as null and is not recorded.
  EVP_RAND_CTX* make(const char* name, EVP_RAND_CTX* parent) {
    EVP_RAND* rand = EVP_RAND_fetch(ctx_, name, nullptr);
    EXPECT_NE(rand, nullptr) << name;
    EVP_RAND_CTX* c = EVP_RAND_CTX_new(rand, parent);
    EVP_RAND_free(rand);
    if (c != nullptr) owned_.push_back(c);
    return c;
  }

  // A TEST-RAND of strength 256 handing out 64 bytes of entropy and a 16-byte nonce.
  EVP_RAND_CTX* test_parent() {
    EVP_RAND_CTX* t = make("TEST-RAND", nullptr);
    // The bytes are the same in each call, so children of two separate parents start from
    // identical seeds. PredictionResistanceAndAdditionalInput depends on that.
    Bytes ent(64, 0x5a), nonce(16, 0xa5);
    unsigned int strength = 256;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("test_entropy", ent.data(), ent.size()),
                      TSRL_PARAM_construct_octet_string("test_nonce", nonce.data(), nonce.size()),
                      TSRL_PARAM_construct_uint("strength", &strength), TSRL_PARAM_construct_end()};
    // The parameters point at locals of this function, so they have to be consumed here, before it
    // returns.
    EXPECT_TRUE(EVP_RAND_instantiate(t, 0, 0, nullptr, 0, p));
    return t;
  }

  // Zero for `requests` or `interval` switches that limit off, which lets a test isolate one cause
  // of reseeding. The interval is in seconds.
  EVP_RAND_CTX* ctr_child(EVP_RAND_CTX* parent, unsigned int requests, time_t interval) {
    EVP_RAND_CTX* c = make("CTR-DRBG", parent);
    char cipher[] = "AES-256-CTR";
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("cipher", cipher, 0),
                      TSRL_PARAM_construct_uint("reseed_requests", &requests),
                      TSRL_PARAM_construct_time_t("reseed_time_interval", &interval),
                      TSRL_PARAM_construct_end()};
    EXPECT_TRUE(EVP_RAND_instantiate(c, 0, 0, nullptr, 0, p))
        << ERR_reason_error_string(ERR_peek_last_error());
    return c;
  }

  // Tests compare this with an earlier reading instead of a fixed number, so they do not depend on
  // where the counter begins.
  static unsigned int reseeds(EVP_RAND_CTX* c) {
    unsigned int n = 0;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("reseed_counter", &n), TSRL_PARAM_construct_end()};
    EXPECT_TRUE(EVP_RAND_CTX_get_params(c, p));
    return n;
  }

  // It asks for no prediction resistance and passes no additional input, so a reseed seen after it
  // comes from a limit, from the parent or from recovery, not from the request itself.
  static bool gen(EVP_RAND_CTX* c, size_t n = 32) {
    Bytes out(n);
    return EVP_RAND_generate(c, out.data(), n, 0, 0, nullptr, 0) == 1;
  }

  // Creation order matters here: TearDown walks the list backwards to free children before
  // parents.
  std::vector<EVP_RAND_CTX*> owned_;
};

// A child whose provider context cannot be made gives back the reference it took on its parent,
// so that the parent's last free releases it.
TEST_F(RandTest, FailedChildGivesBackItsParentReference) {
  EVP_RAND* test = EVP_RAND_fetch(ctx_, "TEST-RAND", nullptr);
  EVP_RAND* hash = EVP_RAND_fetch(ctx_, "HASH-DRBG", nullptr);
  ASSERT_NE(test, nullptr);
  ASSERT_NE(hash, nullptr);
  // This parent bypasses make(), because the test drops the last reference itself and an entry in
  // owned_ would free it a second time.
  EVP_RAND_CTX* parent = EVP_RAND_CTX_new(test, nullptr);
  ASSERT_NE(parent, nullptr);
  host::fake::fail_pool_alloc_once_after(1);  // the front end's record, then the provider's
  EXPECT_EQ(EVP_RAND_CTX_new(hash, parent), nullptr);
  host::fake::fail_pool_alloc_after(-1);
  // The one remaining reference is the test's own. A count of 2 would mean the failed child kept
  // its share, and the free below would not release the parent.
  EXPECT_EQ(parent->refcnt, 1);
  ERR_clear_error();
  EVP_RAND_CTX_free(parent);
  EVP_RAND_free(hash);
  EVP_RAND_free(test);
}

TEST_F(RandTest, ReseedsAfterTheRequestCount) {
  // With a limit of 3 and no time limit, each seed serves two outputs: the counter goes from 1 to
  // 3 over two generates, and the third finds the limit reached.
  EVP_RAND_CTX* c = ctr_child(test_parent(), 3, 0);
  const unsigned int start = reseeds(c);
  ASSERT_TRUE(gen(c));
  ASSERT_TRUE(gen(c));
  EXPECT_EQ(reseeds(c), start) << "two generates since the seed: no reseed";
  ASSERT_TRUE(gen(c));
  EXPECT_EQ(reseeds(c), start + 1) << "the third reseeds first (the counter starts at 1)";
  // The third generate was the first output on the new seed, so this one is the second and still
  // stays under the limit.
  ASSERT_TRUE(gen(c));
  EXPECT_EQ(reseeds(c), start + 1);
}

TEST_F(RandTest, ReseedsAfterTheTimeIntervalAndWhenTheClockGoesBack) {
  // The clock is set before the child exists, because instantiation notes the time of the first
  // seed, against which the interval is measured.
  host::fake::set_system_time(host::TimeVal{1000000, 0});
  EVP_RAND_CTX* c = ctr_child(test_parent(), 0, 10);
  const unsigned int start = reseeds(c);
  // Nine seconds after the seed is under the interval of 10, while 1000010 below is exactly 10 and
  // already reseeds, so the limit is inclusive.
  host::fake::set_system_time(host::TimeVal{1000009, 0});
  ASSERT_TRUE(gen(c));
  EXPECT_EQ(reseeds(c), start);
  host::fake::set_system_time(host::TimeVal{1000010, 0});
  ASSERT_TRUE(gen(c));
  EXPECT_EQ(reseeds(c), start + 1);
  // The last seed now dates from 1000010, so this time lies before it and elapsed time cannot be
  // measured.
  host::fake::set_system_time(host::TimeVal{999000, 0});
  ASSERT_TRUE(gen(c));
  EXPECT_EQ(reseeds(c), start + 2) << "a clock before the last seed forces a reseed";
}

TEST_F(RandTest, ChildrenReseedAfterTheirParent) {
  // This makes a chain of three: the TEST-RAND seeds `parent`, and `parent` seeds `child`.
  EVP_RAND_CTX* parent = ctr_child(test_parent(), 0, 0);
  ASSERT_TRUE(EVP_RAND_enable_locking(parent));
  EVP_RAND_CTX* child = ctr_child(parent, 0, 0);
  ASSERT_TRUE(gen(child));  // the first request takes note of the parent's counter
  const unsigned int start = reseeds(child);
  ASSERT_TRUE(gen(child));
  EXPECT_EQ(reseeds(child), start) << "both limits off and the parent unchanged";
  // Only the parent is reseeded. The child learns of it at its next generate, when the parent's
  // counter no longer matches the one it noted, even though its own limits are off.
  ASSERT_TRUE(EVP_RAND_reseed(parent, 0, nullptr, 0, nullptr, 0));
  ASSERT_TRUE(gen(child));
  EXPECT_EQ(reseeds(child), start + 1);
}

TEST_F(RandTest, RecoversFromTheErrorState) {
  EVP_RAND_CTX* c = ctr_child(test_parent(), 0, 0);
  const unsigned char short_entropy[4] = {1, 2, 3, 4};
  // Four bytes are too few for this generator. The refused reseed does not fall back on the old
  // seed but puts the generator in the error state.
  EXPECT_EQ(EVP_RAND_reseed(c, 0, short_entropy, sizeof(short_entropy), nullptr, 0), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), RAND_R_ENTROPY_OUT_OF_RANGE);
  EXPECT_EQ(EVP_RAND_get_state(c), EVP_RAND_STATE_ERROR);
  EXPECT_TRUE(gen(c)) << "generate re-instantiates";
  EXPECT_EQ(EVP_RAND_get_state(c), EVP_RAND_STATE_READY);
  // Instantiating a ready generator is refused and leaves it ready.
  EXPECT_EQ(EVP_RAND_instantiate(c, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_ALREADY_INSTANTIATED);
  EXPECT_EQ(EVP_RAND_get_state(c), EVP_RAND_STATE_READY);
  // Uninstantiating has to come first, since the zeroization check below looks for state that has
  // been wiped.
  EXPECT_TRUE(EVP_RAND_uninstantiate(c));
  EXPECT_EQ(EVP_RAND_verify_zeroization(c), 1);
}

// A toy generator whose generate records the pieces it is asked for.
struct Pieces {
  std::vector<size_t> lens;
  std::vector<int> pr;
  // The number of pieces that succeed before one fails. With -1 no piece fails, since a count of
  // recorded pieces cannot be negative.
  int fail_at = -1;
};
// toy_new takes no argument that could carry the test's record, so it is handed over here. It must
// be set before EVP_RAND_CTX_new and must point at a live object while the context is in use.
Pieces* g_pieces = nullptr;
void* toy_new(void*, void*, const TSRL_DISPATCH*) { return g_pieces; }
// The provider context is the test's own local Pieces, so there is nothing to release.
void toy_free(void*) {}
int toy_inst(void*, unsigned, int, const unsigned char*, size_t, const TSRL_PARAM*) { return 1; }
int toy_uninst(void*) { return 1; }
// The failure check comes before any recording or writing, so a failing piece leaves neither a
// length in the list nor bytes in the output.
int toy_gen(void* v, unsigned char* out, size_t n, unsigned, int pr, const unsigned char*, size_t) {
  auto* p = static_cast<Pieces*>(v);
  if (static_cast<int>(p->lens.size()) == p->fail_at) return 0;
  p->lens.push_back(n);
  p->pr.push_back(pr);
  memset(out, 0x77, n);
  return 1;
}
// Only the maximum request size is answered. Other parameters are left untouched and the call
// still succeeds.
int toy_get(void*, TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "max_request")) return TSRL_PARAM_set_size_t(p, 16);
  return 1;
}
// The table stores a single generic function pointer type, so each entry is cast. The compiler
// cannot check the match, and a function's signature must fit the id it is listed under.
#define FN(id, f) \
  { id, reinterpret_cast<void (*)()>(f) }
const TSRL_DISPATCH kToy[] = {FN(TSRL_FUNC_RAND_NEWCTX, toy_new),
                              FN(TSRL_FUNC_RAND_FREECTX, toy_free),
                              FN(TSRL_FUNC_RAND_INSTANTIATE, toy_inst),
                              FN(TSRL_FUNC_RAND_UNINSTANTIATE, toy_uninst),
                              FN(TSRL_FUNC_RAND_GENERATE, toy_gen),
                              FN(TSRL_FUNC_RAND_GET_CTX_PARAMS, toy_get),
                              {0, nullptr}};
// This table has a lock function but no unlock, and such a set must be refused when the method is
// built. toy_uninst only fills the slot.
const TSRL_DISPATCH kLockOnly[] = {
    FN(TSRL_FUNC_RAND_NEWCTX, toy_new),       FN(TSRL_FUNC_RAND_FREECTX, toy_free),
    FN(TSRL_FUNC_RAND_INSTANTIATE, toy_inst), FN(TSRL_FUNC_RAND_UNINSTANTIATE, toy_uninst),
    FN(TSRL_FUNC_RAND_GENERATE, toy_gen),     FN(TSRL_FUNC_RAND_GET_CTX_PARAMS, toy_get),
    FN(TSRL_FUNC_RAND_LOCK, toy_uninst),      {0, nullptr}};
#undef FN

TEST_F(RandTest, GenerateIsSplitIntoMaximumRequests) {
  Pieces pieces;
  g_pieces = &pieces;
  const TSRL_ALGORITHM algo{"TOY", "", kToy, nullptr};
  auto* rand = static_cast<EVP_RAND*>(evp_rand_from_algorithm(1, &algo, nullptr));
  ASSERT_NE(rand, nullptr);
  EVP_RAND_CTX* c = EVP_RAND_CTX_new(rand, nullptr);
  ASSERT_NE(c, nullptr);
  Bytes out(40, 0);
  // With a maximum of 16, a request for 40 bytes becomes 16 + 16 + 8. Prediction resistance goes
  // with the first piece only, so the whole request costs one reseed.
  ASSERT_EQ(EVP_RAND_generate(c, out.data(), out.size(), 0, 1, nullptr, 0), 1);
  EXPECT_EQ(pieces.lens, (std::vector<size_t>{16, 16, 8}));
  EXPECT_EQ(pieces.pr, (std::vector<int>{1, 0, 0}));
  // Assigning to the same object keeps its address, so the context, which holds a pointer to it,
  // sees the cleared lists and the new fail_at.
  pieces = Pieces{};
  pieces.fail_at = 1;
  Bytes out2(40, 0);
  EXPECT_EQ(EVP_RAND_generate(c, out2.data(), out2.size(), 0, 0, nullptr, 0), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_GENERATE_ERROR);
  EXPECT_EQ(out2[0], 0x77) << "the first piece stays";
  EXPECT_EQ(out2[16], 0);
  EVP_RAND_CTX_free(c);
  EVP_RAND_free(rand);
  const TSRL_ALGORITHM lock_only{"TOY", "", kLockOnly, nullptr};
  EXPECT_EQ(evp_rand_from_algorithm(1, &lock_only, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_INVALID_PROVIDER_FUNCTIONS);
  // The record is a local of this test, so the global must not keep pointing at it.
  g_pieces = nullptr;
}

TEST_F(RandTest, PublicAndPrivateGeneratorsPerTask) {
  Bytes a(32), b(32);
  ASSERT_EQ(RAND_bytes_ex(ctx_, a.data(), a.size(), 0), 1);
  ASSERT_EQ(RAND_priv_bytes_ex(ctx_, b.data(), b.size(), 0), 1);
  EXPECT_NE(a, b);
  // These pointers are borrowed from the library context and are not freed here.
  EVP_RAND_CTX* pub = RAND_get0_public(ctx_);
  EVP_RAND_CTX* priv = RAND_get0_private(ctx_);
  ASSERT_NE(pub, nullptr);
  EXPECT_NE(pub, priv);
  EXPECT_STREQ(EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(pub)), "CTR-DRBG");
  EVP_RAND_CTX* other = nullptr;
  std::thread t([&] {
    // A new thread needs the opener's data base and a registered task before it can call into the
    // library, and it releases the task before it ends.
    tsrl::frame::DataBaseGuard guard(opener().data());
    opener().register_task();
    Bytes c(16);
    EXPECT_EQ(RAND_bytes_ex(ctx_, c.data(), c.size(), 0), 1);
    other = RAND_get0_public(ctx_);
    opener().release_task();
  });
  t.join();
  // Only the addresses are compared, because the other task has stopped and its generator must not
  // be used. `pub` is still alive, so its address cannot have been reused.
  EXPECT_NE(other, pub) << "each task has its own public generator";
  // The type can be chosen only before the generators exist.
  // ConfiguredHashDrbgAndReplacedGenerator makes the same call before its first draw and succeeds.
  EXPECT_EQ(RAND_set_DRBG_type(ctx_, "HASH-DRBG", nullptr, nullptr, "SHA256"), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), RAND_R_ALREADY_INSTANTIATED);
}

TEST_F(RandTest, ManyTasksDrawAtOnce) {
  constexpr int kTasks = 8;
  // All buffers exist before the threads start and each thread writes only its own, so no lock is
  // needed.
  std::vector<Bytes> got(kTasks, Bytes(64));
  std::vector<std::thread> ts;
  for (int i = 0; i < kTasks; ++i)
    ts.emplace_back([&, i] {
      tsrl::frame::DataBaseGuard guard(opener().data());
      opener().register_task();
      for (int j = 0; j < 50; ++j)
        EXPECT_EQ(RAND_bytes_ex(ctx_, got[i].data(), got[i].size(), 0), 1);
      // This replaces the first 32 bytes, so each buffer ends up half private output and half the
      // last public draw.
      EXPECT_EQ(RAND_priv_bytes_ex(ctx_, got[i].data(), 32, 0), 1);
      opener().release_task();
    });
  for (auto& t : ts) t.join();
  for (int i = 0; i < kTasks; ++i)
    for (int j = i + 1; j < kTasks; ++j) EXPECT_NE(got[i], got[j]);
}

// A context freed while another task still has generators in it: they are freed with it, and
// that task's later stop does not reach the freed context.
TEST_F(RandTest, ContextFreedBeforeTheTaskStops) {
  TSRL_LIB_CTX* other = TSRL_LIB_CTX_new();
  ASSERT_NE(other, nullptr);
  std::mutex m;
  std::condition_variable cv;
  // Guarded by `m`: 0 at the start, 1 once the other task has drawn from both generators, 2 once
  // the context has been freed.
  int phase = 0;
  std::thread t([&] {
    tsrl::frame::DataBaseGuard guard(opener().data());
    opener().register_task();
    Bytes c(16);
    EXPECT_EQ(RAND_bytes_ex(other, c.data(), c.size(), 0), 1);
    EXPECT_EQ(RAND_priv_bytes_ex(other, c.data(), c.size(), 0), 1);
    {
      std::unique_lock lk(m);
      phase = 1;
      cv.notify_all();
      // The wait keeps this task registered while the main thread frees the context. The predicate
      // covers spurious wakeups.
      cv.wait(lk, [&] { return phase == 2; });
    }
    // This is the step under test: the task stops after the context that held its generators is
    // gone.
    opener().release_task();
  });
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return phase == 1; });
  }
  // The other thread is parked in its wait by now, so nothing uses the context while it is freed.
  TSRL_LIB_CTX_free(other);
  {
    std::unique_lock lk(m);
    phase = 2;
    cv.notify_all();
  }
  t.join();
}

TEST_F(RandTest, PredictionResistanceAndAdditionalInput) {
  EVP_RAND_CTX* a = ctr_child(test_parent(), 0, 0);
  const unsigned int start = reseeds(a);
  Bytes out(32);
  ASSERT_EQ(EVP_RAND_generate(a, out.data(), out.size(), 0, 1, nullptr, 0), 1);
  ASSERT_EQ(EVP_RAND_generate(a, out.data(), out.size(), 0, 1, nullptr, 0), 1);
  EXPECT_EQ(reseeds(a), start + 2) << "every request with prediction resistance reseeds";
  // Two generators from one seed agree until their additional inputs differ.
  EVP_RAND_CTX* b = ctr_child(test_parent(), 0, 0);
  EVP_RAND_CTX* c = ctr_child(test_parent(), 0, 0);
  const unsigned char x[3] = {1, 2, 3}, y[3] = {1, 2, 4};
  Bytes ob(32), oc(32);
  ASSERT_EQ(EVP_RAND_generate(b, ob.data(), 32, 0, 0, x, 3), 1);
  ASSERT_EQ(EVP_RAND_generate(c, oc.data(), 32, 0, 0, x, 3), 1);
  EXPECT_EQ(ob, oc);
  // Both generators have done the same work so far and are still in step, so the difference below
  // can come only from the last byte of `y`.
  ASSERT_EQ(EVP_RAND_generate(b, ob.data(), 32, 0, 0, x, 3), 1);
  ASSERT_EQ(EVP_RAND_generate(c, oc.data(), 32, 0, 0, y, 3), 1);
  EXPECT_NE(ob, oc);
}

// The value differs from the 1 that the built-in method reports, so it shows whose status function
// was called.
int status_only() { return 7; }

TEST_F(RandTest, ReplacedLegacyMethod) {
  EXPECT_EQ(RAND_get_rand_method(), RAND_builtin_method());
  // Value initialization leaves the other hooks null. A missing hook is reported as -1, which sets
  // it apart from a generator that failed with 0.
  RAND_METHOD m{};
  m.status = status_only;
  ASSERT_EQ(RAND_set_rand_method(&m), 1);
  unsigned char b[8];
  EXPECT_EQ(RAND_bytes_ex(ctx_, b, sizeof(b), 0), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), RAND_R_FUNC_NOT_IMPLEMENTED);
  EXPECT_EQ(RAND_pseudo_bytes(b, sizeof(b)), -1);
  EXPECT_EQ(RAND_status(), 7);
  // The method is set without any context argument, so leaving it in place would affect later
  // tests too.
  ASSERT_EQ(RAND_set_rand_method(nullptr), 1);
  EXPECT_EQ(RAND_get_rand_method(), RAND_builtin_method()) << "chosen again on next use";
  EXPECT_EQ(RAND_bytes(b, -1), 0);
  EXPECT_EQ(RAND_bytes(b, sizeof(b)), 1);
  EXPECT_EQ(RAND_status(), 1);
  EXPECT_EQ(RAND_poll(), 1);
}

TEST_F(RandTest, KeepRandomDevicesOpenChangesNothing) {
  // The entropy comes through the task's timer requests: there are no devices to keep or close.
  unsigned char a[16], b[16];
  RAND_keep_random_devices_open(1);
  ASSERT_EQ(RAND_bytes_ex(ctx_, a, sizeof(a), 0), 1);
  RAND_keep_random_devices_open(0);
  ASSERT_EQ(RAND_bytes_ex(ctx_, b, sizeof(b), 0), 1);
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
  EXPECT_EQ(RAND_status(), 1);
}

TEST_F(RandTest, ParameterRules) {
  struct Case {
    const char* drbg;
    const char* key;
    const char* value;
    int reason;  // 0: accepted
  } cases[] = {
      {"CTR-DRBG", "cipher", "aes-128-ctr", 0},
      {"CTR-DRBG", "cipher", "AES-256-CBC", PROV_R_REQUIRE_CTR_MODE_CIPHER},
      {"HASH-DRBG", "digest", "SHAKE256", PROV_R_XOF_DIGESTS_NOT_ALLOWED},
      {"HMAC-DRBG", "digest", "SHA256", PROV_R_MISSING_MAC},
  };
  EVP_RAND_CTX* parent = test_parent();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drbg) + " " + c.value);
    ERR_clear_error();
    EVP_RAND_CTX* d = make(c.drbg, parent);
    // The parameter constructor wants writable characters, hence the copy. The length 0 makes it
    // measure the string itself.
    std::string v = c.value;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string(c.key, v.data(), 0),
                      TSRL_PARAM_construct_end()};
    EXPECT_EQ(EVP_RAND_instantiate(d, 0, 0, nullptr, 0, p), c.reason == 0 ? 1 : 0);
    bool seen = false;
    // The whole queue is searched because the expected reason need not be the last one pushed.
    // This also empties it for the next case.
    for (unsigned long e; (e = ERR_get_error()) != 0;) seen |= ERR_GET_REASON(e) == c.reason;
    EXPECT_EQ(seen, c.reason != 0);
  }
  EVP_RAND_CTX* ctr = make("CTR-DRBG", parent);
  char cipher[] = "aes-128-ctr";
  TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("cipher", cipher, 0),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_RAND_instantiate(ctr, 0, 0, nullptr, 0, p), 1);
  EXPECT_EQ(EVP_RAND_get_strength(ctr), 128u);
  size_t min_ent = 0;
  TSRL_PARAM q[] = {TSRL_PARAM_construct_size_t("min_entropylen", &min_ent),
                    TSRL_PARAM_construct_end()};
  ASSERT_TRUE(EVP_RAND_CTX_get_params(ctr, q));
  // Strength 128 needs 128 / 8 = 16 bytes of entropy.
  EXPECT_EQ(min_ent, 16u);
  int df = 0;
  TSRL_PARAM r[] = {TSRL_PARAM_construct_int("use_derivation_function", &df),
                    TSRL_PARAM_construct_end()};
  ASSERT_TRUE(EVP_RAND_CTX_set_params(ctr, r));
  ASSERT_TRUE(EVP_RAND_CTX_get_params(ctr, q));
  // For AES-128 the seed length is the 16-byte key plus the 16-byte block, which gives 32.
  EXPECT_EQ(min_ent, 32u) << "without the derivation function the entropy is seedlen bytes";
}

TEST_F(RandTest, ConfiguredHashDrbgAndReplacedGenerator) {
  ASSERT_EQ(RAND_set_DRBG_type(ctx_, "HASH-DRBG", nullptr, nullptr, "SHA256"), 1);
  Bytes a(48);
  ASSERT_EQ(RAND_bytes_ex(ctx_, a.data(), a.size(), 0), 1);
  EXPECT_STREQ(EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(RAND_get0_primary(ctx_))), "HASH-DRBG");
  EXPECT_STREQ(EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(RAND_get0_public(ctx_))), "HASH-DRBG");
  // A test generator in its xorshift mode replaces the public one: output is reproducible.
  auto xorshift = [&] {
    EVP_RAND* rand = EVP_RAND_fetch(ctx_, "TEST-RAND", nullptr);
    // These contexts stay out of owned_, because RAND_set0_public takes ownership of them.
    EVP_RAND_CTX* t = EVP_RAND_CTX_new(rand, nullptr);
    EVP_RAND_free(rand);
    unsigned int one = 1;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("generate", &one), TSRL_PARAM_construct_end()};
    EXPECT_TRUE(EVP_RAND_instantiate(t, 0, 0, nullptr, 0, p));
    return t;
  };
  Bytes x(24), y(24);
  ASSERT_EQ(RAND_set0_public(ctx_, xorshift()), 1);
  ASSERT_EQ(RAND_bytes_ex(ctx_, x.data(), x.size(), 0), 1);
  // A second generator starts again from the same initial state, so its first 24 bytes must equal
  // those of the first.
  ASSERT_EQ(RAND_set0_public(ctx_, xorshift()), 1);
  ASSERT_EQ(RAND_bytes_ex(ctx_, y.data(), y.size(), 0), 1);
  EXPECT_EQ(x, y);
}

TEST_F(RandTest, EntropyUnitFaults) {
  EVP_RAND_CTX* seed = make("SEED-SRC", nullptr);
  ASSERT_TRUE(EVP_RAND_instantiate(seed, 0, 0, nullptr, 0, nullptr));
  EXPECT_EQ(EVP_RAND_get_strength(seed), 1024u) << "128 full-entropy bytes";
  Bytes out(48);
  // The reset clears the counters, so the figures below belong to this one generate and not to the
  // setup.
  host::fake::reset_timer();
  ASSERT_EQ(EVP_RAND_generate(seed, out.data(), out.size(), 256, 0, nullptr, 0), 1);
  EXPECT_EQ(host::fake::entropy_reads(), 1);
  // Strength 256 alone would need 32 bytes, but the output is 48 bytes long, so 48 are requested.
  EXPECT_EQ(host::fake::entropy_bytes_asked(), 48u) << "the output length raises the request";

  struct Case {
    const char* what;
    host::fake::EntropyFault fault;
    int ok;
    // Expected number of reads. Five bytes at a time fill 48 bytes in 10 reads (9 * 5 = 45, then
    // 3). Lasting empty reads are given up after the third, and an I/O error is not retried.
    int reads;
  } cases[] = {
      {"short reads", {host::fake::EntropyFault::kShort, 5, 0, -1}, 1, 10},
      {"zero bytes, then healthy", {host::fake::EntropyFault::kEmpty, 0, 0, 1}, 1, 2},
      {"zero bytes for ever", {host::fake::EntropyFault::kEmpty, 0, 0, -1}, 0, 3},
      {"I/O error", {host::fake::EntropyFault::kError, 0, -4, -1}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::fake::reset_timer();
    host::fake::set_entropy_fault(c.fault);
    EXPECT_EQ(EVP_RAND_generate(seed, out.data(), out.size(), 256, 0, nullptr, 0), c.ok);
    EXPECT_EQ(host::fake::entropy_reads(), c.reads);
  }
  host::fake::reset_timer();
  // A DRBG that cannot be seeded reports it.
  host::fake::set_entropy_fault({host::fake::EntropyFault::kError, 0, -4, -1});
  EVP_RAND* rand = EVP_RAND_fetch(ctx_, "CTR-DRBG", nullptr);
  EVP_RAND_CTX* d = EVP_RAND_CTX_new(rand, seed);
  EVP_RAND_free(rand);
  ASSERT_NE(d, nullptr);
  // It is recorded after `seed`, its parent, so TearDown frees it first.
  owned_.push_back(d);
  char cipher[] = "AES-256-CTR";
  TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("cipher", cipher, 0),
                    TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_RAND_instantiate(d, 0, 0, nullptr, 0, p), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_ERROR_RETRIEVING_ENTROPY);
}

TEST_F(RandTest, SeedSourceWithoutAnEntropyUnitClaimsNoStrength) {
  // It starts at 1 so that the 0 checked below must have been written by the thread.
  unsigned int strength = 1;
  std::thread t([&] {
    tsrl::frame::DataBaseGuard guard(opener().data());
    // The fault is armed before register_task so that it is in force while the task is set up. A
    // separate thread is used because the fixture's own task is already registered.
    host::fake::fail_device_open(5, true);
    opener().register_task();
    EVP_RAND* rand = EVP_RAND_fetch(ctx_, "SEED-SRC", nullptr);
    EVP_RAND_CTX* seed = EVP_RAND_CTX_new(rand, nullptr);
    EVP_RAND_free(rand);
    strength = EVP_RAND_get_strength(seed);
    EVP_RAND_CTX_free(seed);
    opener().release_task();
    host::fake::fail_device_open(5, false);
  });
  t.join();
  EXPECT_EQ(strength, 0u);
}

TEST_F(RandTest, ForkedChildDoesNotRepeatTheParent) {
  Bytes warm(16);
  // Drawing before the fork gives the child a copy of a generator already in use. If the fork went
  // unnoticed, both processes would continue from the same state and produce the same bytes.
  ASSERT_EQ(RAND_bytes_ex(ctx_, warm.data(), warm.size(), 0), 1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsigned char buf[32] = {0};
    const int ok = RAND_bytes_ex(ctx_, buf, sizeof(buf), 0);
    // The child reports through its exit status and leaves with _exit, so it does not run the rest
    // of the test program a second time.
    if (ok != 1 || write(fds[1], buf, sizeof(buf)) != static_cast<ssize_t>(sizeof(buf))) _exit(1);
    _exit(0);
  }
  // With the parent's write end closed, a child that dies without writing makes the read below
  // return end of file instead of blocking.
  close(fds[1]);
  Bytes mine(32), child(32);
  ASSERT_EQ(RAND_bytes_ex(ctx_, mine.data(), mine.size(), 0), 1);
  ASSERT_EQ(read(fds[0], child.data(), child.size()), 32);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(mine, child);
}

// The uniform integers of a known byte stream, as the algorithm defines them: a 32-bit draw
// (big-endian) r, the 64-bit product upper * r split into the candidate i (high word) and the
// fraction f (low word); when f > 2^32 - upper, up to ten further draws each add the high word
// of their product to f: a carry gives i + 1, a sum other than all ones gives i, else f takes
// the new low word. The model returns the value, or nothing when the stream runs out, and
// advances its position by the bytes drawn.
struct UniformModel {
  // Held by reference, so the bytes must outlive the model and must not change while it runs.
  const Bytes& stream;
  size_t pos = 0;

  bool draw(uint32_t* r) {
    // The subtraction cannot wrap, because `pos` moves only after this check. A failed draw leaves
    // `pos` where it was.
    if (stream.size() - pos < 4) return false;
    *r = tsrl::bytes::load_be32(stream.data() + pos);
    pos += 4;
    return true;
  }
  std::optional<uint32_t> next(uint32_t upper) {
    if (upper == 0) return std::nullopt;
    // Zero is the only value below 1, so no bytes are spent.
    if (upper == 1) return 0;
    uint32_t r;
    if (!draw(&r)) return std::nullopt;
    const uint64_t prod = uint64_t{upper} * r;
    const uint32_t i = static_cast<uint32_t>(prod >> 32);
    uint64_t f = static_cast<uint32_t>(prod);
    // A refinement adds at most upper - 1, so a fraction up to this limit cannot carry. For upper
    // 3 the limit is 0xFFFFFFFD.
    if (f <= (uint64_t{1} << 32) - upper) return i;
    for (int round = 0; round < 10; ++round) {
      if (!draw(&r)) return std::nullopt;
      const uint64_t p = uint64_t{upper} * r;
      const uint64_t sum = f + (p >> 32);
      // i + 1 stays below the bound. With i = upper - 1 the fraction is at most 2^32 - upper,
      // which has already returned above.
      if (sum >> 32) return i + 1;
      // A sum of all ones is the one case that a carry from later digits could still change, so
      // another draw is needed.
      if (sum != 0xFFFFFFFFu) return i;
      f = static_cast<uint32_t>(p);
    }
    return i;
  }
};

// A TEST-RAND as the context's public generator, handing out `stream` in order and failing
// once it is used up.
void install_stream(TSRL_LIB_CTX* ctx, const Bytes& stream) {
  EVP_RAND* rand = EVP_RAND_fetch(ctx, "TEST-RAND", nullptr);
  ASSERT_NE(rand, nullptr);
  EVP_RAND_CTX* t = EVP_RAND_CTX_new(rand, nullptr);
  EVP_RAND_free(rand);
  ASSERT_NE(t, nullptr);
  Bytes ent = stream;
  unsigned int strength = 256;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("test_entropy", ent.data(), ent.size()),
                    TSRL_PARAM_construct_uint("strength", &strength), TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_RAND_instantiate(t, 0, 0, nullptr, 0, p), 1);
  // The context takes ownership of the generator and drops the one it had, so this function can be
  // called again for a new stream.
  ASSERT_EQ(RAND_set0_public(ctx, t), 1);
}

void put_words(Bytes& b, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    // Each word goes into the four bytes just added, in the big-endian order in which
    // UniformModel::draw reads it back.
    b.resize(b.size() + 4);
    tsrl::bytes::store_be32(b.data() + b.size() - 4, w);
  }
}

TEST_F(RandTest, UniformIntegersFollowTheModelOverAKnownStream) {
  // Crafted draws first: for upper 3, r = 0x55555555 gives 3r = 0xFFFFFFFF: i = 0 and a
  // fraction above 2^32 - 3, so refinement starts; each further 0x55555555 adds 0 and leaves
  // the fraction all ones. Then a carry, a plain stop, and ten full rounds.
  Bytes stream;
  // 3 * 0x55555556 = 0x100000002 has the high word 1. Added to the fraction 0xFFFFFFFF it carries,
  // so 0 becomes 1.
  put_words(stream, {0x55555555, 0x55555556});                   // carry: 1
  put_words(stream, {0x55555555, 0x00000000});                   // no carry, not all ones: 0
  put_words(stream, {0x55555555, 0x55555555, 0x55555556});       // one more round, then carry: 1
  // Eleven words are the first draw and ten refinements.
  for (int i = 0; i < 11; ++i) put_words(stream, {0x55555555});  // ten rounds, then i: 0
  // 3 * 0xFFFFFFFF = 0x2FFFFFFFD gives i = 2 and a fraction exactly at the limit, so this single
  // word decides.
  put_words(stream, {0xFFFFFFFF});                               // no refinement: 2
  const size_t crafted = stream.size();
  auto rng = tsrl::test::seeded_rng();
  const Bytes tail = tsrl::test::random_data(rng, 4096);
  stream.insert(stream.end(), tail.begin(), tail.end());
  install_stream(ctx_, stream);

  UniformModel model{stream};
  const uint32_t want_crafted[] = {1, 0, 1, 0, 2};
  for (uint32_t want : want_crafted) {
    int err = 0;
    EXPECT_EQ(tsrl_rand_uniform_uint32(ctx_, 3, &err), want);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(model.next(3), want);
  }
  // The model has now used exactly the crafted words, so the calls below start at the random tail.
  ASSERT_EQ(model.pos, crafted);
  // Bounds small and large: the large ones refine often. Bound 1 draws nothing. Each value is
  // the model's, so each call drew what the model drew.
  const uint32_t bounds[] = {1,          2,          3,          10,         1000,
                             0x10000,    0x7FFFFFFF, 0x80000000, 0x80000001, 0xC0000000,
                             0xFFFFFFFE, 0xFFFFFFFF, 1};
  int calls = 0;
  for (;;) {
    const uint32_t upper = bounds[calls % std::size(bounds)];
    SCOPED_TRACE(testing::Message() << "call " << calls << " bound " << upper);
    const size_t before = model.pos;
    const std::optional<uint32_t> want = model.next(upper);
    // An arbitrary nonzero start value shows that a successful call does not even clear the flag.
    int err = 7;
    const uint32_t got = tsrl_rand_uniform_uint32(ctx_, upper, &err);
    if (!want) {
      // The stream ran out: the flag is set and the result is 0.
      EXPECT_EQ(err, 1);
      EXPECT_EQ(got, 0u);
      // Fewer than four bytes are left. The position is read after the failed call, since that
      // call may have used words before a refinement ran dry.
      EXPECT_GT(model.pos + 4, stream.size()) << "from " << before;
      break;
    }
    ASSERT_EQ(got, *want);
    ASSERT_LT(got, upper);
    EXPECT_EQ(err, 7) << "the flag is written only on failure";
    ++calls;
  }
  // The tail holds 1024 words. Bound 1 uses none and refinements use extra ones, so the number of
  // calls varies, and this floor shows that the loop did not stop early.
  EXPECT_GT(calls, 800);
}

// A generator that fails at the first draw or in the middle of the refinement: the flag is
// set and the result is 0.
TEST_F(RandTest, UniformIntegersReportAFailingGenerator) {
  // With bound 3 the empty list fails at the first draw, one word fails at the first refinement,
  // and three words fail at the third, after two rounds that left the fraction all ones.
  for (const std::vector<uint32_t>& words :
       {std::vector<uint32_t>{}, std::vector<uint32_t>{0x55555555},
        std::vector<uint32_t>{0x55555555, 0x55555555, 0x55555555}}) {
    SCOPED_TRACE(words.size());
    Bytes stream;
    put_words(stream, {0x12345678});  // one word to spend first, so the stream is never empty
    for (uint32_t w : words) put_words(stream, {w});
    install_stream(ctx_, stream);
    int err = 0;
    ASSERT_EQ(tsrl_rand_uniform_uint32(ctx_, 5, &err), 0u);  // 5 * 0x12345678 >> 32 = 0
    ASSERT_EQ(err, 0);
    ASSERT_EQ(tsrl_rand_uniform_uint32(ctx_, 3, &err), 0u);
    EXPECT_EQ(err, 1);
    // A range adds its lower bound to whatever the uniform draw returned.
    err = 0;
    // The range 10 to 13 excludes its upper end, so it draws with bound 3, and the failed draw's 0
    // becomes 10. That is also a valid result, so only the flag tells them apart.
    EXPECT_EQ(tsrl_rand_range_uint32(ctx_, 10, 13, &err), 10u);
    EXPECT_EQ(err, 1);
  }
}

TEST_F(RandTest, UniformIntegers) {
  int err = 0;
  EXPECT_EQ(tsrl_rand_uniform_uint32(ctx_, 1, &err), 0u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(tsrl_rand_uniform_uint32(ctx_, 0, &err), 0u);
  EXPECT_EQ(err, 1);
  err = 0;
  // An empty range fails before any draw, and the result is a plain 0, not the lower bound.
  EXPECT_EQ(tsrl_rand_range_uint32(ctx_, 5, 5, &err), 0u);
  EXPECT_EQ(err, 1);
  // Chi-square over small bounds; the limits are the 1e-6 upper quantiles for k - 1 degrees
  // of freedom.
  const struct {
    uint32_t k;
    double limit;
  } bounds[] = {{2, 23.9}, {3, 27.6}, {5, 33.4}, {7, 38.5}, {10, 45.3}};
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.k);
    const int n = 20000;
    std::vector<int> counts(b.k, 0);
    // Cleared once for the whole loop: a success does not touch the flag, so a single failure
    // among the draws would still be visible afterwards.
    err = 0;
    for (int i = 0; i < n; ++i) {
      const uint32_t v = tsrl_rand_range_uint32(ctx_, 100, 100 + b.k, &err);
      ASSERT_GE(v, 100u);
      ASSERT_LT(v, 100 + b.k);
      ++counts[v - 100];
    }
    EXPECT_EQ(err, 0);
    const double e = static_cast<double>(n) / b.k;
    double chi = 0;
    // For k = 2 each count should be 10000. Counts of 10200 and 9800 would give 4 + 4 = 8, well
    // under 23.9.
    for (int c : counts) chi += (c - e) * (c - e) / e;
    EXPECT_LT(chi, b.limit);
  }
}

TEST_F(RandTest, SeedFileNames) {
  char buf[64];
  host::fake::unset_env("RANDFILE");
  host::fake::set_env("HOME", "Work:home");
  ASSERT_NE(RAND_file_name(buf, sizeof(buf)), nullptr);
  EXPECT_STREQ(buf, "Work:home/.rnd");
  // HOME has 9 characters, and 15 - 6 = 9 is already refused.
  EXPECT_EQ(RAND_file_name(buf, 15), nullptr) << "HOME of size - 6 characters";
  // HOME is still set, so the result below also shows that RANDFILE takes precedence. Its 9
  // characters are refused with a size of 10 and accepted with 11.
  host::fake::set_env("RANDFILE", "Work:seed");
  EXPECT_EQ(RAND_file_name(buf, 10), nullptr) << "RANDFILE of size - 1 characters";
  ASSERT_NE(RAND_file_name(buf, 11), nullptr);
  EXPECT_STREQ(buf, "Work:seed");
  host::fake::unset_env("RANDFILE");
  host::fake::unset_env("HOME");
  // Asking for zero bytes succeeds without an error, although the next request shows that the file
  // cannot be opened.
  EXPECT_EQ(RAND_load_file("Work:seed", 0), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(RAND_load_file("Work:seed", 1024), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), RAND_R_CANNOT_OPEN_FILE);
  EXPECT_EQ(RAND_write_file("/"), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), RAND_R_NOT_A_REGULAR_FILE);
}

}  // namespace
