// An opener whose data is current, with calls through its main interface by slot number.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "host/loader.h"
#include "support/opener_fixture.h"

namespace tsrl::test {

class SlotTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    a_ = opener().main();
  }
  template <typename R, typename... Args>
  R call(uint32_t slot, Args... args) {
    EXPECT_NE(a_->vectors[slot], nullptr) << "slot " << slot << " is empty";
    return host::call_slot<R>(a_, slot, args...);
  }

  host::Interface* a_ = nullptr;
};

}  // namespace tsrl::test
