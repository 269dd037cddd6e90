// Test access to the library: the image of this test program, loaded once through the host
// loader, and fixtures that open an opener and make its data block current.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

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
