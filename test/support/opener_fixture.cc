#include "support/opener_fixture.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/fake.h"
#include "internal/frame.h"
#include "internal/runtime.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// The opener's freed blocks are searched for keys: blocks are filled from the program's start.
[[maybe_unused]] const bool g_fill_fresh = (host::fake::fill_fresh_blocks(), true);

// With TESSREL_LEAK_SITES set, each opener's allocations go through hooks that keep the caller's
// location of every live block, so that a leak report names where the blocks came from. Tests
// that install allocation hooks of their own cannot run in this mode.
struct Site {
  const std::byte* data;  // the opener's data block
  std::string where;
};
struct SiteLog {
  std::mutex lock;
  std::map<void*, Site> live;
};
SiteLog& sites() {
  static SiteLog log;
  return log;
}

std::string location(size_t n, const char* file, int line) {
  return std::to_string(n) + " bytes at " + (file ? file : "?") + ":" + std::to_string(line);
}

void* site_malloc(size_t n, const char* file, int line) {
  void* p = n ? cmt::malloc(n) : nullptr;
  if (!p) return nullptr;
  std::lock_guard guard(sites().lock);
  sites().live[p] = Site{frame::data_base(), location(n, file, line)};
  return p;
}

void site_free(void* p, const char*, int) {
  if (!p) return;
  {
    std::lock_guard guard(sites().lock);
    sites().live.erase(p);
  }
  cmt::free(p);
}

void* site_realloc(void* p, size_t n, const char* file, int line) {
  if (!p) return site_malloc(n, file, line);
  if (n == 0) {
    site_free(p, file, line);
    return nullptr;
  }
  void* fresh = cmt::realloc(p, n);
  if (!fresh) return nullptr;
  std::lock_guard guard(sites().lock);
  sites().live.erase(p);
  sites().live[fresh] = Site{frame::data_base(), location(n, file, line)};
  return fresh;
}

bool log_sites() { return std::getenv("TESSREL_LEAK_SITES") != nullptr; }

// Takes out of the log the blocks of the opener with this data block and lists their sites.
std::string take_sites(const std::byte* data) {
  std::string out;
  std::lock_guard guard(sites().lock);
  for (auto it = sites().live.begin(); it != sites().live.end();) {
    if (it->second.data != data) {
      ++it;
      continue;
    }
    out += "\n  " + it->second.where;
    it = sites().live.erase(it);
  }
  return out;
}

}  // namespace

host::Image& image() {
  static host::Image* img = [] {
    std::string why;
    auto loaded = host::Image::load(nullptr, &why);
    if (!loaded) {
      ADD_FAILURE() << "cannot load the library image: " << why;
      std::abort();
    }
    return loaded.release();
  }();
  return *img;
}

Opener::Opener(host::Image& img) : image_(img), base_(img.open()), main_(nullptr) {
  if (!base_) {
    ADD_FAILURE() << "opening the library failed";
    std::abort();
  }
  main_ = host::Image::main_interface(base_);
  frame::DataBaseGuard guard(data());
  pool_ = cmt::opener_pool();
  host::fake::watch_pool_delete(pool_, &left_);
  (void)host::fake::take_secret_findings();
  if (log_sites()) (void)CRYPTO_set_mem_functions(site_malloc, site_realloc, site_free);
}

Opener::~Opener() {
  const std::byte* block = data();
  image_.close(base_);
  std::vector<std::string> kept;
  if (const long n = host::fake::take_secret_findings(&kept); n != 0) {
    ::testing::Message what;
    for (const auto& line : kept) what << "\n  " << line;
    ADD_FAILURE() << n << " freed blocks still held a key the test gave the library: not wiped"
                  << what;
  }
  const std::string where = log_sites() ? take_sites(block) : std::string();
  if (left_.blocks < 0) {  // the base is still open elsewhere: its pool lives on
    host::fake::unwatch_pool_delete(pool_);
    return;
  }
  if (left_.blocks == kept_blocks_) return;
  ::testing::Message sizes;
  for (size_t size : left_.sizes) sizes << ' ' << size - cmt::kBlockHeader;
  ADD_FAILURE() << "the opener's pool still held " << left_.blocks << " blocks when its close "
                << "deleted it (expected " << kept_blocks_ << "): leaked; sizes" << sizes
                << (where.empty() ? " (TESSREL_LEAK_SITES=1 lists where they came from)" : where);
}

uint32_t Opener::register_task(const host::TagItem* tags) const {
  static const host::TagItem kNone[] = {{host::kTagDone, 0}};
  return host::call_slot<uint32_t>(main_, 5, tags ? tags : kNone);
}

uint32_t Opener::release_task() const { return host::call_slot<uint32_t>(main_, 7); }

void OpenerTest::SetUp() {
  opener_.emplace();
  ASSERT_EQ(opener_->register_task(), 0u);
  guard_.emplace(opener_->data());
}

void OpenerTest::TearDown() {
  guard_.reset();
  if (opener_) opener_->release_task();  // none when the test was skipped before opening
  opener_.reset();
  host::fake::reset();
}

void LibCtxTest::SetUp() {
  OpenerTest::SetUp();
  ctx_ = TSRL_LIB_CTX_new();
  ASSERT_NE(ctx_, nullptr);
  ERR_clear_error();
}

void LibCtxTest::TearDown() {
  TSRL_LIB_CTX_free(ctx_);
  ERR_clear_error();
  OpenerTest::TearDown();
}

}  // namespace tsrl::test
