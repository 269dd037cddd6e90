// The calendar oracle: lines of "op args..." answered by python3's datetime and
// calendar.timegm, an independent calendar implementation, for differential tests of the time
// values.
#pragma once

#include <string>
#include <vector>

namespace tsrl::test {

// Runs the lines through the oracle and returns one answer per line; false when python3 cannot
// be run. The operations:
//   fields Y M D h m s OFF   the local time Y-M-D h:m:s at OFF minutes ahead of UTC ("Z": none):
//                            "invalid" for a date or time that does not exist, "range" when
//                            its UTC time leaves the years 1900-9999, else
//                            "Y M D h m s wday yday seconds" of the UTC time
//   seconds T                "Y M D h m s" of T seconds since 1970 (UTC)
//   adj T DAYS SECS          the same for T moved by the days and seconds, "range" outside
//                            the years 1900-9999
//   diff Y M D h m s Y M D h m s
//                            "days seconds" from the first time to the second, both parts of
//                            the same sign
bool time_oracle(const std::vector<std::string>& lines, std::vector<std::string>* out);

}  // namespace tsrl::test
