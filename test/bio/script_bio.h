// A source/sink for filter tests whose every answer is scripted per BIO: reads hand out the
// input in chunks of chosen sizes and then end or ask to retry; writes take at most a chosen
// number of bytes per call or fail with a retry. Every call is recorded.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "tessrel/bio.h"

namespace tsrl::test::bio {

struct Script {
  std::string input;
  // Per read call, the most bytes handed out (consumed in order; none left: no limit).
  std::deque<size_t> read_chunks;
  // What a read answers once the input is used up: 0 (end of data) or -1 with the retry flags.
  int at_end = 0;
  // Per write call, the most bytes taken, or -1 to fail with the retry flags (consumed in
  // order; none left: everything).
  std::deque<int> write_takes;
  std::string output;
  std::vector<size_t> read_calls;   // size asked for by each read call
  std::vector<size_t> write_calls;  // size offered by each write call
  std::vector<int> ctrls;           // every control command
  int flushes = 0;
};

// The method (built once per test) and a BIO of it over a script the caller keeps.
class ScriptBio {
 public:
  ScriptBio();
  ~ScriptBio();
  ScriptBio(const ScriptBio&) = delete;
  ScriptBio& operator=(const ScriptBio&) = delete;
  BIO* make(Script* s);

 private:
  BIO_METHOD* method_;
};

}  // namespace tsrl::test::bio
