// Helpers shared by the error-module tests.
#pragma once

#include <string>
#include <vector>

#include "internal/err.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace tsrl::test {

// The opener fixture, releasing the error module before the opener closes as the library's
// clean-up does.
class ErrTest : public OpenerTest {
 protected:
  void TearDown() override {
    tsrl_err_cleanup();
    OpenerTest::TearDown();
  }
};

// A further opener whose error module is released before it closes.
class ErrOpener {
 public:
  ErrOpener() = default;
  ~ErrOpener() {
    frame::DataBaseGuard guard(opener_.data());
    tsrl_err_cleanup();
  }
  std::byte* data() const { return opener_.data(); }

 private:
  Opener opener_;
};

// Records one entry the way every raising site does.
inline void raise_at(int lib, int reason, const char* file = "crypto/x/x.c", int line = 1,
                     const char* func = "x_fn") {
  ERR_new();
  ERR_set_debug(file, line, func);
  ERR_set_error(lib, reason, nullptr);
}

struct Entry {
  unsigned long code;
  std::string file;
  int line;
  std::string func;
  std::string data;
  int flags;
};

// Pops every entry, oldest first.
inline std::vector<Entry> drain() {
  std::vector<Entry> out;
  const char *file, *func, *data;
  int line, flags;
  while (unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags))
    out.push_back(Entry{code, file, line, func, data, flags});
  return out;
}

inline std::vector<unsigned long> codes(const std::vector<Entry>& entries) {
  std::vector<unsigned long> out;
  for (const Entry& e : entries) out.push_back(e.code);
  return out;
}

}  // namespace tsrl::test
