#include "support/bio_test_util.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "host/fake.h"
#include "internal/bio.h"
#include "tessrel/crypto.h"

namespace tsrl::test::bio {
namespace {

std::map<const void*, size_t>& blocks() {
  static std::map<const void*, size_t> m;
  return m;
}
long g_fail_after = -1;
size_t g_fail_above = 0;
size_t g_largest = 0;
void (*g_on_free)(const void*, size_t) = nullptr;

bool should_fail(size_t n) {
  if (n > g_largest) g_largest = n;
  if (g_fail_above != 0 && n > g_fail_above) return true;
  if (g_fail_after == 0) return true;
  if (g_fail_after > 0) --g_fail_after;
  return false;
}

void* track_malloc(size_t n, const char*, int) {
  if (should_fail(n)) return nullptr;
  void* p = std::malloc(n);
  if (p) blocks()[p] = n;
  return p;
}

void track_free(void* p, const char*, int) {
  if (p == nullptr) return;
  auto it = blocks().find(p);
  if (it != blocks().end()) {
    if (g_on_free) g_on_free(p, it->second);
    blocks().erase(it);
  }
  std::free(p);
}

void* track_realloc(void* p, size_t n, const char* file, int line) {
  if (p == nullptr) return track_malloc(n, file, line);
  if (should_fail(n)) return nullptr;
  void* q = std::malloc(n);
  if (q == nullptr) return nullptr;
  // A fresh block every time, so that a move is visible to the tests.
  const size_t old = blocks()[p];
  std::memcpy(q, p, old < n ? old : n);
  blocks()[q] = n;
  track_free(p, file, line);
  return q;
}

}  // namespace

void AllocTracker::fail_after(long n) { g_fail_after = n; }
void AllocTracker::fail_above(size_t n) { g_fail_above = n; }
size_t AllocTracker::live() { return blocks().size(); }
size_t AllocTracker::size_of(const void* p) {
  auto it = blocks().find(p);
  return it == blocks().end() ? 0 : it->second;
}
size_t AllocTracker::largest() { return g_largest; }
void AllocTracker::reset_largest() { g_largest = 0; }
void AllocTracker::on_free(void (*fn)(const void*, size_t)) { g_on_free = fn; }

void BioTest::SetUp() {
  OpenerTest::SetUp();
  g_fail_after = -1;
  g_fail_above = 0;
  g_on_free = nullptr;
  ASSERT_EQ(CRYPTO_set_mem_functions(track_malloc, track_realloc, track_free), 1);
  // Warm up what the library builds once per opener (error queue, default context, ex-data
  // registry), so that live() counts only what a scenario itself holds.
  BIO_free(BIO_new(BIO_s_mem()));
  ERR_clear_error();
}

void BioTest::TearDown() {
  g_fail_after = -1;
  g_fail_above = 0;
  g_on_free = nullptr;
  host::fake::fail_mutex_after(-1);
  // The BIO layer's part of the library clean-up (the opener's close runs it too once it is
  // among the clean-up hooks; running it twice is harmless).
  bio_cleanup();
  OpenerTest::TearDown();
}

unsigned long single_error() {
  const unsigned long first = ERR_get_error();
  if (first == 0) return 0;
  if (ERR_peek_error() != 0) {
    ERR_clear_error();
    return 0;
  }
  return first;
}

void expect_error(int lib, int reason, const char* func) {
  const char* f = nullptr;
  const unsigned long e = ERR_peek_error_func(&f);
  EXPECT_NE(e, 0u) << "no error queued";
  EXPECT_EQ(ERR_GET_LIB(e), lib);
  EXPECT_EQ(ERR_GET_REASON(e), reason);
  if (func != nullptr) {
    EXPECT_STREQ(f, func);
  }
  ERR_get_error();
  EXPECT_EQ(ERR_peek_error(), 0u) << "more than one error queued";
  ERR_clear_error();
}

void expect_no_error() {
  EXPECT_EQ(ERR_peek_error(), 0u);
  ERR_clear_error();
}

std::string pending_text(BIO* mem) {
  char* data = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string drain(BIO* b) {
  std::string out;
  char buf[256];
  int n;
  while ((n = BIO_read(b, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace tsrl::test::bio
