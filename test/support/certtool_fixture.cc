/*
 * Looks for certtool before each test, skips the test when it is absent, and runs it with its path
 * put ahead of the caller's arguments, counting exit status 0 as success.
 */
#include "support/certtool_fixture.h"

#include "tessrel/err.h"

namespace tsrl::test {

void CerttoolTest::SetUp() {
  OpenerTest::SetUp();
  certtool_ = find_tool("certtool");
  if (certtool_.empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
}

void CerttoolTest::TearDown() {
  ERR_clear_error();
  OpenerTest::TearDown();
}

bool CerttoolTest::run(std::vector<std::string> args, std::string* out) {
  args.insert(args.begin(), certtool_);
  const ToolResult r = run_tool(args);
  if (out != nullptr) *out = r.out;
  return r.status == 0;
}

}  // namespace tsrl::test
