// A reader of the crypto++ test data format (TestVectors/Readme.txt of Debian's
// libcrypto++-utils): blank-line separated sections of "Name: body" fields, continued with a
// trailing backslash, '#' starting a comment. Each "Test" field yields one record holding the last
// value of every field given before it in its section.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/cryptopp_data.h"

namespace tsrl::test::cryptopp {

struct Record {
  std::string file;
  int line = 0;  // of the Test field
  std::map<std::string, std::string> fields;

  bool has(const std::string& name) const { return fields.count(name) != 0; }
  // The field's body with surrounding blanks removed; empty when absent.
  std::string text(const std::string& name) const;
  // The field read as an encoded string.
  std::vector<uint8_t> bytes(const std::string& name) const;
  // "file:line" for failure messages.
  std::string where() const { return file + ":" + std::to_string(line); }
};

// Whether the field holds key material (a key, a KDF's secret, a password): the readers register
// such values as secrets that no freed block may hold (support/wipe_check.h).
bool is_key_field(const std::string& name);

// Every record of a file (a name relative to cryptopp::vectors_dir() or an absolute path). An
// unreadable file gives no records; `ok`, when given, says whether it was read.
std::vector<Record> load(const std::string& file, bool* ok = nullptr);

// Decodes an encoded string: a sequence of quoted strings ("abc"), hex strings (0x74657374 or
// 74657374) and repetitions (r100 "a", r256 0x0011), concatenated.
std::vector<uint8_t> decode(const std::string& encoded);

}  // namespace tsrl::test::cryptopp

// The same format read into plain maps, encoded-string fields decoded (the BLAKE2, SM3 and
// RIPEMD-160 suites use this form).
namespace tsrl::test {

using CryptoppRecord = std::map<std::string, std::string>;

// Every record of a file (as cryptopp::load names it). A malformed value throws
// std::runtime_error; so does an unreadable file, unless `ok` is given to say whether it was read.
std::vector<CryptoppRecord> read_cryptopp_vectors(const std::string& file, bool* ok = nullptr);

}  // namespace tsrl::test
