// Test access to the library: the image of this test program, loaded once through the host
// loader, and fixtures that open an opener and make its data block current.
//
// Every Opener checks for leaks when it closes: once the library's own teardown has run (its
// clean-up frees what it set up on first use: the default context, providers, method caches,
// error queues, task records), the opener's pool must hold no block when the close deletes it.
// The pool would free such a block itself, which is why nothing else can see the leak. A test
// that leaves blocks to the close on purpose says how many with keep_blocks().
//
// It also fails when a block was freed, while it was open, still holding a key the tests
// registered as secret (support/wipe_check.h: the shared fixtures register the keys they build
// and load): such a block held key material and went back to the allocator unwiped.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

#include "host/fake.h"
#include "host/loader.h"
#include "internal/opener_static.h"
#include "tessrel/crypto.h"

namespace tsrl::test {

// The image, loaded on first use and kept for the whole test program.
host::Image& image();

// One opening of the library, closed on destruction.
class Opener {
 public:
  explicit Opener(host::Image& img = image());
  ~Opener();
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  // The blocks the pool is to hold, exactly, when the close deletes it (0 unless set): for a
  // test that leaves blocks for the close to free on purpose.
  void keep_blocks(long n) { kept_blocks_ = n; }

  host::Library* base() const { return base_; }
  host::Interface* main() const { return main_; }
  std::byte* data() const { return static_cast<std::byte*>(main_->data); }
  // Registers the calling task through the main interface with the given tags (slot 5).
  uint32_t register_task(const host::TagItem* tags = nullptr) const;
  uint32_t release_task() const;

 private:
  host::Image& image_;
  host::Library* base_;
  host::Interface* main_;
  const host::Pool* pool_ = nullptr;
  host::fake::PoolLeftovers left_;
  long kept_blocks_ = 0;
};

// Opens an opener, registers the test's task and makes the opener's data block current.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Opener& opener() { return *opener_; }

 private:
  std::optional<Opener> opener_;
  std::optional<frame::DataBaseGuard> guard_;
};

// An OpenerTest with a library context of its own, freed (and the error queue cleared) after
// the test's own tear-down.
class LibCtxTest : public OpenerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  TSRL_LIB_CTX* ctx_ = nullptr;
};

}  // namespace tsrl::test
