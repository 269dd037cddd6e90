// A reader of the crypto++ validation data files (TestData/*.dat of Debian's libcrypto++-utils):
// whitespace-separated hex tokens in groups, a group being one line or a run of lines ended by
// a blank line, depending on the file.
#pragma once

#include <string>
#include <vector>

#include "support/cryptopp_data.h"
#include "support/hex.h"

namespace tsrl::test::cryptopp {

enum class Grouping { kLine, kBlankLine };

// The tokens of every non-empty group of a file (a name relative to testdata_dir() or an
// absolute path). An unreadable file gives no groups; `ok`, when given, says whether it was read.
std::vector<std::vector<std::string>> load_testdata(const std::string& file, Grouping grouping,
                                                    bool* ok = nullptr);

// One case of a block-cipher file of one line per case (camellia.dat, aria.dat): key,
// plaintext and ciphertext; `line` is the case's place in the file, from 1.
struct Triple {
  Bytes key, plain, cipher;
  int line = 0;
};

// Every case of such a file; a line that is not three hex fields throws std::invalid_argument.
std::vector<Triple> load_triples(const std::string& file, bool* ok = nullptr);

}  // namespace tsrl::test::cryptopp
