// A log callback for the CMP context suites that records every line it is handed.
#pragma once

#include <string>
#include <vector>

#include "tessrel/cmp.h"

namespace tsrl::test::cmp {

struct LogLine {
  std::string component, file;
  int line;
  int level;
  std::string msg;
};

inline std::vector<LogLine>& log_lines() {
  static std::vector<LogLine> lines;
  return lines;
}
// What record_log returns.
inline int& log_result() {
  static int result = 1;
  return result;
}

inline int record_log(const char* component, const char* file, int line, TSRL_CMP_severity level,
                      const char* msg) {
  log_lines().push_back({component, file, line, level, msg});
  return log_result();
}

}  // namespace tsrl::test::cmp
