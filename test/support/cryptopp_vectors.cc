/*
 * Reads test vector files of "Name: value" lines into records and decodes their values to bytes.
 * load gathers fields into a current section, and each "Test" field turns a copy of that section
 * into a record, so later tests inherit earlier fields until a blank line clears them. Values stay
 * as text in the record; Record::bytes decodes them on request and reports key material to the
 * wipe check.
 */
#include "cryptopp_vectors.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "support/wipe_check.h"

namespace tsrl::test::cryptopp {
namespace {

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Removes a comment: a '#' outside a quoted string and everything after it.
std::string strip_comment(const std::string& line) {
  // The quote state starts afresh on each line.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_key_field(const std::string& name) {
  return name == "Key" || name == "Secret" || name == "Password";
}

std::string Record::text(const std::string& name) const {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : trim(it->second);
}

// A missing field reads as empty text and so gives no bytes, not an error.
std::vector<uint8_t> Record::bytes(const std::string& name) const {
  std::vector<uint8_t> out = decode(text(name));
  if (is_key_field(name)) track_key_bytes(out);
  return out;
}

std::vector<uint8_t> decode(const std::string& s) {
  std::vector<uint8_t> out;
  size_t i = 0;
  // A count applies to the next piece alone, and emit then sets it back to 1. For example, r3 "ab"
  // gives ababab.
  size_t repeat = 1;
  auto emit = [&](const std::vector<uint8_t>& piece) {
    for (size_t r = 0; r < repeat; ++r) out.insert(out.end(), piece.begin(), piece.end());
    repeat = 1;
  };
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      ++i;
    } else if (c == '"') {
      // There are no escapes: the string runs to the very next quote.
      size_t end = s.find('"', i + 1);
      if (end == std::string::npos) throw std::runtime_error("unterminated string: " + s);
      emit(std::vector<uint8_t>(s.begin() + static_cast<long>(i) + 1,
                                s.begin() + static_cast<long>(end)));
      i = end + 1;
    } else if (c == 'r' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      size_t j = i + 1;
      repeat = 0;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
        repeat = repeat * 10 + static_cast<size_t>(s[j++] - '0');
      i = j;
    } else {
      // A hex string runs to the next blank, comma or quote. Other characters in it are passed
      // over, as the files' own hex decoder does (dsa_rfc6979.txt's SHA-384 key holds a stray
      // 'H'); a string without digits, or with an odd number of them, is malformed.
      if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
      // The 0x prefix has been stepped over by now; its 0 would otherwise count as a digit and
      // make the number of digits odd.
      std::string digits;
      size_t j = i;
      for (; j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && s[j] != ',' &&
             s[j] != '"';
           ++j)
        if (hex_value(s[j]) >= 0) digits += s[j];
      if (digits.empty() || digits.size() % 2 != 0)
        throw std::runtime_error("bad hex string: " + s);
      std::vector<uint8_t> piece;
      for (size_t k = 0; k < digits.size(); k += 2)
        piece.push_back(static_cast<uint8_t>(hex_value(digits[k]) * 16 + hex_value(digits[k + 1])));
      emit(piece);
      i = j;
    }
  }
  return out;
}

std::vector<Record> load(const std::string& file, bool* ok) {
  std::string path = !file.empty() && file[0] == '/' ? file : vectors_dir() + "/" + file;
  std::ifstream in(path);
  if (ok) *ok = static_cast<bool>(in);
  std::vector<Record> records;
  if (!in) return records;
  std::map<std::string, std::string> section;
  std::string line, name, body;
  bool continued = false;
  int lineno = 0;
  auto finish_field = [&]() {
    if (name.empty()) return;
    // The record takes a snapshot of the section. "Test" itself never enters the section, while
    // the other fields stay for the next test and are overwritten when they are named again.
    if (name == "Test") {
      Record r;
      r.file = file;
      r.line = lineno;
      r.fields = section;
      r.fields["Test"] = body;
      records.push_back(std::move(r));
    } else {
      section[name] = body;
    }
    name.clear();
    body.clear();
  };
  while (std::getline(in, line)) {
    ++lineno;
    std::string content = strip_comment(line);
    if (!content.empty() && content.back() == '\r') content.pop_back();
    bool next_continues = false;
    std::string trimmed = trim(content);
    // Looked for after comments and outer blanks are gone, so neither hides a continuation mark.
    if (!trimmed.empty() && trimmed.back() == '\\') {
      next_continues = true;
      trimmed.pop_back();
    }
    if (continued) {
      body += trimmed;
    } else if (trim(line).empty()) {
      // Tests the raw line, so a line holding just a comment does not end the section.
      section.clear();
    } else if (!trimmed.empty()) {
      size_t colon = trimmed.find(':');
      // Skips the rest of the loop body too, so a line without a colon cannot start a
      // continuation.
      if (colon == std::string::npos) continue;
      name = trim(trimmed.substr(0, colon));
      body = trim(trimmed.substr(colon + 1));
    }
    continued = next_continues;
    if (!continued) finish_field();
  }
  // Completes a field whose last line ended in a continuation mark at the end of the file;
  // otherwise name is empty and this does nothing.
  finish_field();
  return records;
}

}  // namespace tsrl::test::cryptopp
