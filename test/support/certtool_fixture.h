// GnuTLS's certtool as the peer of the certificate suites: a fixture that finds it and runs it
// with an argument vector, and the files it leaves in a temporary directory.
#pragma once

#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "support/peer_tool.h"

namespace tsrl::test {

// Skips when certtool is not installed; clears the error queue before the opener closes.
class CerttoolTest : public OpenerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs certtool with args; its standard output goes to out when given.
  bool run(std::vector<std::string> args, std::string* out = nullptr);
  std::string certtool_;
};

}  // namespace tsrl::test
