// The integer oracle: lines of "op args..." answered by python3's integers (arbitrary size, an
// independent implementation), for differential tests of the big-number library.
#pragma once

#include <string>
#include <vector>

namespace tsrl::test {

// Runs the lines through the oracle and returns one line per input line; false when python3
// cannot be run.
bool python_eval(const std::vector<std::string>& lines, std::vector<std::string>* out);
bool python_available();

}  // namespace tsrl::test
