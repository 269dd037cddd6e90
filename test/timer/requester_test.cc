// The fatal-error requester, its message-box fallback and the die path.
#include "host/requester.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/fake.h"
#include "internal/timer.h"
#include "support/opener_fixture.h"
#include "tessrel/varkel.h"

namespace {

namespace fake = host::fake;
using tsrl::cmt::fatal_requester;

class Requester : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    // Showings are recorded instead of displayed, and each is answered with button 0.
    fake::record_requesters(0);
    screens_ = fake::locked_screens();
    OpenerTest::SetUp();
  }
  void TearDown() override {
    // Every showing gives back the screen, the class and its interface.
    EXPECT_EQ(fake::locked_screens(), screens_);
    EXPECT_EQ(fake::open_count(host::kRequesterClassName), 0);
    EXPECT_EQ(fake::interface_refs(host::kRequesterClassName), 0);
    OpenerTest::TearDown();
    fake::reset_requesters();
  }
  // Expects exactly one showing since the last reset and returns it. It also starts a new record
  // with the answer back at 0, so a test that needs another answer must set it again.
  static fake::RequesterShown only_shown() {
    auto shown = fake::requesters_shown();
    EXPECT_EQ(shown.size(), 1u);
    fake::record_requesters(0);
    // EXPECT does not stop the function, so an empty list has to be handled before front().
    return shown.empty() ? fake::RequesterShown{} : shown.front();
  }
  int screens_ = 0;
};

TEST_F(Requester, KindsPickTheirImageAndDefaultsFillIn) {
  struct Case {
    uint32_t kind;
    uint32_t image;
  };
  // Kinds 0 to 3 take image kind + 1; a kind outside that range, such as 4 or 99, falls back to
  // image 1.
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{3, 4}, Case{4, 1}, Case{99, 1}}) {
    SCOPED_TRACE(c.kind);
    (void)fatal_requester(c.kind, nullptr, "body text", nullptr);
    const auto shown = only_shown();
    EXPECT_FALSE(shown.message_box);
    EXPECT_EQ(shown.type, host::kRequesterTypeInfo);
    EXPECT_EQ(shown.image, c.image);
    EXPECT_EQ(shown.title, "Varkel/Tessrel internal error");
    EXPECT_EQ(shown.body, "body text");
    EXPECT_EQ(shown.buttons, "Ok");
  }
  (void)fatal_requester(3, "Question", "Go on?", "Yes|No");
  const auto shown = only_shown();
  EXPECT_EQ(shown.title, "Question");
  EXPECT_EQ(shown.buttons, "Yes|No");
}

TEST_F(Requester, AnswerIsTheChosenButton) {
  for (int32_t answer : {0, 1, 2}) {
    fake::record_requesters(answer);
    EXPECT_EQ(fatal_requester(3, nullptr, "Go on?", "Yes|Maybe|No"), answer);
  }
}

TEST_F(Requester, FallbackMessageBoxShowsTheSameTextsLiterally) {
  // Full of conversions, so that a path which used the text as a format string would alter it or
  // read arguments that are not there.
  const char* body = "100% done: %s %d %n %%";
  struct Case {
    const char* what;
    void (*inject)();
    void (*undo)();
  };
  const Case cases[] = {
      {"no injection", [] {}, [] {}},
      {"class missing", [] { fake::set_library_available(host::kRequesterClassName, false); },
       [] { fake::set_library_available(host::kRequesterClassName, true); }},
      {"class too old", [] { fake::set_library_version(host::kRequesterClassName, 43, 9); },
       [] { fake::set_library_version(host::kRequesterClassName, 53, 20); }},
      {"no interface", [] { fake::set_interface_available(host::kRequesterClassName, false); },
       [] { fake::set_interface_available(host::kRequesterClassName, true); }},
      {"no object", [] { fake::fail_requester_object(true); },
       [] { fake::fail_requester_object(false); }},
  };
  // The first case has nothing injected and must use the requester class; each later one breaks a
  // step of that path and must end in the message box.
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    // Set in every round, because only_shown() puts the answer back to 0. The 1 must come back
    // through either path.
    fake::record_requesters(1);
    EXPECT_EQ(fatal_requester(2, "Title 50%", body, "A|B"), 1);
    // Undone before the checks, so that no fault carries over into the next case.
    c.undo();
    const auto shown = only_shown();
    EXPECT_EQ(shown.message_box, !first);
    EXPECT_EQ(shown.title, "Title 50%");
    EXPECT_EQ(shown.body, body);
    EXPECT_EQ(shown.buttons, "A|B");
    first = false;
  }
}

TEST_F(Requester, ShowFatalFormatsAndCutsAt511Characters) {
  fake::record_requesters(0);
  EXPECT_EQ(TESSREL_showfatal("%s=%d%%", "x", 42), 0);
  auto shown = only_shown();
  EXPECT_EQ(shown.body, "x=42%");
  EXPECT_EQ(shown.image, 3u);  // the error kind
  EXPECT_EQ(shown.title, "Varkel/Tessrel internal error");
  EXPECT_EQ(shown.buttons, "Suspend");

  // Lengths on both sides of the limit: 510 and 511 come through whole, 512 and 2000 are cut to
  // 511. substr() returns the whole text when it is shorter.
  for (size_t length : {510u, 511u, 512u, 2000u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'q');
    TESSREL_showfatal("%s", text.c_str());
    EXPECT_EQ(only_shown().body, text.substr(0, 511));
  }
  // The cut text reaches the fallback the same way.
  fake::set_library_available(host::kRequesterClassName, false);
  // The 600 letters alone pass the limit, so the cut falls inside them and nothing of the second
  // argument may appear.
  TESSREL_showfatal("%s%s", std::string(600, 'r').c_str(), "%d");
  fake::set_library_available(host::kRequesterClassName, true);
  shown = only_shown();
  EXPECT_TRUE(shown.message_box);
  EXPECT_EQ(shown.body, std::string(511, 'r'));
}

TEST_F(Requester, IsNeverAService) { EXPECT_EQ(TESSREL_isservice(), 0); }

TEST_F(Requester, DieShowsTheMessageAndNeverReturns) {
  std::atomic<bool> returned{false};
  // Fetched here because the new thread has no data block of its own; the guard in the thread
  // makes this one current before the library is called.
  std::byte* data = opener().data();
  // The task stays suspended for good, so the thread is left behind.
  std::thread task([data, &returned] {
    tsrl::frame::DataBaseGuard guard(data);
    TESSREL_die("assertion failed: ctx != NULL", "crypto/x.c", 42);
    returned = true;  // never reached
  });
  task.detach();
  // The thread runs on its own time, so the showing is polled for, with a limit that lets the test
  // fail rather than hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fake::requesters_shown().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The showing is recorded before a faulty return could set the flag; the pause gives such a
  // return time to happen.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  const auto shown = only_shown();
  EXPECT_EQ(shown.body, "crypto/x.c:42: Tessrel internal error: assertion failed: ctx != NULL\n");
  EXPECT_EQ(shown.buttons, "Suspend");
  EXPECT_EQ(shown.title, "Varkel/Tessrel internal error");
  EXPECT_EQ(shown.image, 3u);
}

}  // namespace

namespace {

// Uses no fixture, as that would switch recording on. With the fake reset, the requester writes
// its texts to standard error, where they can be captured.
TEST(RequesterTerminal, WritesTitleBodyAndButtonsToStandardError) {
  tsrl::test::Opener opener;
  tsrl::frame::DataBaseGuard guard(opener.data());
  host::fake::reset_requesters();
  testing::internal::CaptureStderr();
  // The "% f" inside the body would be a valid conversion if the text were ever used as a format.
  const int32_t answer = tsrl::cmt::fatal_requester(2, nullptr, "disk 100% full", "Suspend");
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, 0);
  EXPECT_NE(out.find("Varkel/Tessrel internal error"), std::string::npos);
  EXPECT_NE(out.find("disk 100% full"), std::string::npos);
  EXPECT_NE(out.find("Suspend"), std::string::npos);
}

}  // namespace
