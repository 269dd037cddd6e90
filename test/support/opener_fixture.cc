#include "support/opener_fixture.h"

#include "host/fake.h"
#include "internal/frame.h"
#include "tessrel/err.h"

namespace tsrl::test {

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
}

Opener::~Opener() { image_.close(base_); }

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
