// Reader of the crypto++ TestVectors format (Debian libcrypto++-utils): fields "Name: value",
// continued over lines ending in a backslash, "#" starting a comment. Each "Test:" field yields
// one record holding the latest value of every field seen before it. Values of the encoded-string
// fields are decoded to bytes (quoted text, hex with or without 0x, rN repetition); the plain
// fields (AlgorithmType, Name, Source, Comment, Test and the integer fields) stay as text.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tsrl::test {

using CryptoppRecord = std::map<std::string, std::string>;

// Throws std::runtime_error when the file cannot be read or a value is malformed.
std::vector<CryptoppRecord> read_cryptopp_vectors(const std::string& path);

// The installed TestVectors directory, or empty when it is missing.
std::string cryptopp_vectors_dir();

}  // namespace tsrl::test
