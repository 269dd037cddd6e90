/*
 * Answers calendar questions by running an embedded script in a single python3 process. The
 * requests go in as standard input, the script prints one line for each, including those it finds
 * invalid or out of range, and the output is split so that answers pair with requests by position.
 * For a diff, the script cuts days toward zero: -86401 seconds becomes "-1 -1", not Python's own
 * -2 days and 86399 seconds.
 */
#include "time_oracle.h"

#include <sstream>

#include "support/peer_tool.h"

namespace tsrl::test {
namespace {

// The reference: Python's datetime and calendar modules only.
constexpr const char* kOracle = R"PY(
import sys, calendar
from datetime import datetime, timedelta

EPOCH = datetime(1970, 1, 1)

def show(t):
    return '%d %d %d %d %d %d' % (t.year, t.month, t.day, t.hour, t.minute, t.second)

for line in sys.stdin:
    f = line.split()
    op = f[0]
    try:
        if op == 'fields':
            try:
                t = datetime(*map(int, f[1:7]))
            except ValueError:
                print('invalid')
                continue
            if f[7] != 'Z':
                try:
                    t = t - timedelta(minutes=int(f[7]))
                except OverflowError:
                    print('range')
                    continue
                if not 1900 <= t.year <= 9999:
                    print('range')
                    continue
            print('%s %d %d %d' % (show(t), t.isoweekday() % 7, t.timetuple().tm_yday - 1,
                                   calendar.timegm(t.timetuple())))
        elif op == 'seconds':
            print(show(EPOCH + timedelta(seconds=int(f[1]))))
        elif op == 'adj':
            t = EPOCH + timedelta(seconds=int(f[1])) + timedelta(days=int(f[2]), seconds=int(f[3]))
            print(show(t) if 1900 <= t.year <= 9999 else 'range')
        elif op == 'diff':
            a = datetime(*map(int, f[1:7]))
            b = datetime(*map(int, f[7:13]))
            total = (b - a).days * 86400 + (b - a).seconds
            days = abs(total) // 86400 * (1 if total >= 0 else -1)
            print('%d %d' % (days, total - days * 86400))
        else:
            print('unknown-op')
    except OverflowError:
        print('range')
)PY";

}  // namespace

bool time_oracle(const std::vector<std::string>& lines, std::vector<std::string>* out) {
  const std::string python = find_tool("python3");
  if (python.empty()) return false;
  std::string input;
  // Each request must be a single non-blank line: an embedded newline would add an answer, and a
  // blank line stops the script with an uncaught IndexError.
  for (const auto& l : lines) input += l + "\n";
  const ToolResult r = run_tool({python, "-c", kOracle}, input);
  if (r.status != 0) return false;
  // Cleared only after the script has succeeded, so the earlier failures leave the caller's vector
  // as it was.
  out->clear();
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) out->push_back(l);
  // On a count mismatch the vector is already filled, so check the result before indexing.
  return out->size() == lines.size();
}

}  // namespace tsrl::test
