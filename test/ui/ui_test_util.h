// Helpers of the prompt-layer tests: a scripted method that records every call and answers
// from a script, and checks on the error queue.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ui.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ui.h"

namespace tsrl::test::ui {

// What the scripted method's functions return and what its reader types; each call is logged
// as "open", "write:<type>:<text>", "flush", "read:<type>", "close".
struct Script {
  int open = 1;
  int write = 1;
  int flush = 1;
  int read = 1;
  int close = 1;
  std::vector<std::string> answers;  // typed into prompt and verify strings, in order
  size_t next = 0;
  std::vector<std::string> log;
};

// A method whose functions follow the Script that is the prompt object's user data.
UI_METHOD* scripted_method();

// The reason of the oldest queued error, checking its library; 0 when the queue is empty.
inline int first_reason(int lib) {
  const unsigned long e = ERR_peek_error();
  if (e == 0) return 0;
  EXPECT_EQ(ERR_GET_LIB(e), lib);
  return ERR_GET_REASON(e);
}

// Takes the oldest queued error and gives its reason (0: none).
inline int next_reason() {
  const unsigned long e = ERR_get_error();
  return ERR_GET_REASON(e);
}

// The data text of the newest queued error, or "".
inline std::string last_error_data() {
  const char* data = nullptr;
  int flags = 0;
  if (ERR_peek_last_error_data(&data, &flags) == 0 || !(flags & ERR_TXT_STRING)) return "";
  return data;
}

class UiTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    method_ = scripted_method();
    ASSERT_NE(method_, nullptr);
    ERR_clear_error();
  }
  void TearDown() override {
    UI_destroy_method(method_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // A prompt object on the scripted method that follows script_.
  UI* scripted_ui() {
    UI* u = UI_new_method(method_);
    EXPECT_NE(u, nullptr);
    (void)UI_add_user_data(u, &script_);
    return u;
  }
  UI_METHOD* method_ = nullptr;
  Script script_;
};

}  // namespace tsrl::test::ui
