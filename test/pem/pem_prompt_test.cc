// The default pass-phrase callback's prompt through the host requester (recording back end):
// the default and the set prompt texts, the verification entry and the minimum of 4 characters
// when encrypting, and a refused prompt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/fake.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"

namespace {

class PemPrompt : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    host::fake::record_requesters(1);
  }
  void TearDown() override {
    host::fake::reset_requesters();
    EVP_set_pw_prompt(nullptr);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(PemPrompt, DecryptingAsksOnceWithTheDefaultPrompt) {
  host::fake::type_into_requesters({"abc"});
  char buf[PEM_BUFSIZE];
  EXPECT_EQ(PEM_def_callback(buf, sizeof(buf), 0, nullptr), 3);
  EXPECT_STREQ(buf, "abc");
  const auto shown = host::fake::requesters_shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].body.find("Enter PEM pass phrase:"), std::string::npos);
}

TEST_F(PemPrompt, EncryptingAsksTwiceAndWantsFourCharacters) {
  EVP_set_pw_prompt("Key file pass phrase:");
  host::fake::type_into_requesters({"abcd", "abcd"});
  char buf[PEM_BUFSIZE];
  EXPECT_EQ(PEM_def_callback(buf, sizeof(buf), 1, nullptr), 4);
  const auto shown = host::fake::requesters_shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].body.find("Key file pass phrase:"), std::string::npos);

  // Too short, and two entries that differ: "problems getting password", the buffer zeroed.
  for (const auto& typed :
       {std::vector<std::string>{"abc", "abc"}, std::vector<std::string>{"abcd", "abce"}}) {
    host::fake::type_into_requesters(typed);
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(PEM_def_callback(buf, sizeof(buf), 1, nullptr), -1);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_PROBLEMS_GETTING_PASSWORD);
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(sizeof(buf), '\0'));
    ERR_clear_error();
  }
}

TEST_F(PemPrompt, CancelledPrompt) {
  host::fake::record_requesters(0);  // the Cancel button
  char buf[PEM_BUFSIZE];
  EXPECT_EQ(PEM_def_callback(buf, sizeof(buf), 0, nullptr), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_PROBLEMS_GETTING_PASSWORD);
}

}  // namespace
