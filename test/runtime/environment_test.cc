// The runtime's environment lookup for the calling task.
#include <gtest/gtest.h>

#include "host/fake.h"
#include "internal/info.h"
#include "internal/task_record.h"
#include "support/opener_fixture.h"

namespace {

class Environment : public tsrl::test::OpenerTest {};

TEST_F(Environment, ValuesComeFromTheSystemAndLiveInTheTasksRecord) {
  // 5000 bytes is longer than a typical fixed lookup buffer, so a value cut short would differ
  // from the string below.
  std::string longer(5000, 'x');
  host::fake::set_env("TESSREL_CONF", longer.c_str());
  const char* v = tsrl_safe_getenv("TESSREL_CONF");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::string(v), longer);  // not cut to a fixed buffer
  // Pointer equality, not equal text: the result is the buffer held in the calling task's record,
  // so v is not read again once a later lookup has run.
  EXPECT_EQ(tsrl::frame::task_record_get()->env_value, v);
  host::fake::set_env("TESSREL_CONF", "Varkel:tessrel.cnf");
  EXPECT_STREQ(tsrl_safe_getenv("TESSREL_CONF"), "Varkel:tessrel.cnf");
  host::fake::unset_env("TESSREL_CONF");
  EXPECT_EQ(tsrl_safe_getenv("TESSREL_CONF"), nullptr);
  EXPECT_EQ(tsrl_safe_getenv(nullptr), nullptr);
}

}  // namespace
