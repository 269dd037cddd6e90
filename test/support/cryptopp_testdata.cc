/*
 * Splits a data file into whitespace-separated tokens, collects them into groups, and turns
 * three-token groups into cipher cases. load_triples relies on load_testdata for the reading and
 * passes ok straight through.
 */
#include "support/cryptopp_testdata.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/wipe_check.h"

namespace tsrl::test::cryptopp {

std::vector<std::vector<std::string>> load_testdata(const std::string& file, Grouping grouping,
                                                    bool* ok) {
  const std::string path = !file.empty() && file[0] == '/' ? file : testdata_dir() + "/" + file;
  std::ifstream in(path);
  if (ok != nullptr) *ok = static_cast<bool>(in);
  std::vector<std::vector<std::string>> groups;
  std::vector<std::string> group;
  // Empty groups are dropped, so leading or repeated blank lines add nothing. The clear makes the
  // moved-from vector usable again.
  auto close = [&] {
    if (!group.empty()) groups.push_back(std::move(group));
    group.clear();
  };
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w;
    bool any = false;
    while (words >> w) {
      group.push_back(w);
      any = true;
    }
    if (grouping == Grouping::kLine || !any) close();
  }
  // The last group may end at the end of the file without a blank line after it.
  close();
  return groups;
}

std::vector<Triple> load_triples(const std::string& file, bool* ok) {
  std::vector<Triple> out;
  int n = 0;
  for (const auto& group : load_testdata(file, Grouping::kLine, ok)) {
    // Counts non-empty groups, so blank lines do not advance the number.
    ++n;
    if (group.size() != 3)
      throw std::invalid_argument(file + ": case " + std::to_string(n) + ": not three fields");
    out.push_back({track_key(from_hex(group[0])), from_hex(group[1]), from_hex(group[2]), n});
  }
  return out;
}

}  // namespace tsrl::test::cryptopp
