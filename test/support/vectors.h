// Where the shared vector files are, for the suites that read them (through support/json.h).
#pragma once

#include <string>

namespace tsrl::test {

// TESSREL_TEST_VECTORS, else ../shared/vectors from the project root; empty when the directory
// does not exist or is empty (the suites then skip with a message).
std::string vectors_dir();

}  // namespace tsrl::test
