// A reader of the crypto++ TestData block-cipher validation files (Debian's libcrypto++-utils,
// e.g. camellia.dat, aria.dat): one case a line, key, plaintext and ciphertext in hex separated
// by blanks.
#pragma once

#include <string>
#include <vector>

#include "support/hex.h"

namespace tsrl::test::cryptopp {

// The directory of the files: $TESSREL_CRYPTOPP_TESTDATA, else Debian's location.
std::string data_dir();

struct Triple {
  Bytes key, plain, cipher;
  int line = 0;
};

// Every case of a file (a name relative to data_dir() or an absolute path); `ok` says whether it
// was read. A malformed line throws std::invalid_argument.
std::vector<Triple> load_triples(const std::string& file, bool* ok = nullptr);

}  // namespace tsrl::test::cryptopp
