// Shared pieces of the configuration suites: a fixture with a temporary "Varkel:" directory,
// loading text through a memory BIO, and reading the error queue.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/conf.h"

namespace tsrl::test::conf {

class ConfTest : public OpenerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes a file below the temporary "Varkel:" directory; returns its host path.
  std::string write_file(const std::string& rel, const std::string& text) const;
  std::string make_dir(const std::string& rel) const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Owns a CONF.
struct ConfFree {
  void operator()(CONF* c) const { NCONF_free(c); }
};
using ConfPtr = std::unique_ptr<CONF, ConfFree>;

// Loads text into conf through a memory BIO; the load's result, with the line out.
int load_text(CONF* conf, const std::string& text, long* eline = nullptr);

// One queued error: packed code, its data text.
struct QueuedError {
  unsigned long code;
  std::string data;
};
// Takes every queued error, oldest first.
std::vector<QueuedError> take_errors();

// The value of (section, name), or "<null>".
std::string get(const CONF* conf, const char* section, const char* name);

}  // namespace tsrl::test::conf
