/*
 * Parses JSON by recursive descent into a tree of Value objects that own their strings. document
 * starts at value, which looks at one character and hands over to object, array, string, literal
 * or number; the first two call value again for what they contain. The position at_ is shared by
 * these methods and moves only forward. A failing method records its reason through fail and
 * returns false, which its callers pass up until document turns it into a message. parse_file also
 * registers the key material it finds with the memory check.
 */
#include "support/json.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/hex.h"
#include "support/wipe_check.h"

namespace tsrl::test::json {

using tsrl::test::from_hex;
using tsrl::test::track_key_bytes;

// Searches in text order, so the first of two members with the same name wins: {"a":1,"a":2} finds
// 1. The pointer refers into this value and must not outlive it.
const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : members_)
    if (k == key) return &v;
  return nullptr;
}

// A member of another type counts as absent, so a number under this key also gives "".
std::string Value::str(std::string_view key) const {
  const Value* v = find(key);
  return v && v->is(Type::kString) ? v->string() : std::string();
}

long Value::integer(std::string_view key, long fallback) const {
  const Value* v = find(key);
  // The cast drops the fraction: 2.9 becomes 2 and -2.9 becomes -2.
  return v && v->is(Type::kNumber) ? static_cast<long>(v->number()) : fallback;
}

// Holds a view and not a copy of the text, so the text must stay alive while parsing runs. One
// parser reads one document.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Value> document(std::string* error) {
    Value v;
    if (!value(v, 0)) {
      // The offset is where reading stopped. For a bad escape or control character that is one
      // past the byte at fault.
      if (error) *error = why_ + " at byte " + std::to_string(at_);
      return std::nullopt;
    }
    skip_space();
    if (at_ != s_.size()) {
      if (error) *error = "trailing characters at byte " + std::to_string(at_);
      return std::nullopt;
    }
    return v;
  }

 private:
  // Bounds the recursion and with it the stack. The outermost value has depth 0, so 65 nested
  // empty arrays parse and a 66th is refused.
  static constexpr int kMaxDepth = 64;

  bool fail(const char* why) {
    why_ = why;
    return false;
  }
  void skip_space() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t'))
      ++at_;
  }
  bool literal(std::string_view word) {
    // substr shortens at the end of the text, so a cut-off "tru" compares unequal instead of
    // reading past the end. What follows the word is left to the caller, which rejects "truex"
    // when it looks for a separator or the end.
    if (s_.substr(at_, word.size()) != word) return fail("bad literal");
    at_ += word.size();
    return true;
  }

  // v must be freshly constructed: false and null rely on its default fields, and strings and
  // containers append to what is there.
  bool value(Value& v, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    skip_space();
    if (at_ >= s_.size()) return fail("unexpected end");
    switch (s_[at_]) {
      case '{':
        return object(v, depth);
      case '[':
        return array(v, depth);
      case '"':
        v.type_ = Value::Type::kString;
        return string(v.string_);
      case 't':
        v.type_ = Value::Type::kBool;
        v.bool_ = true;
        return literal("true");
      case 'f':
        v.type_ = Value::Type::kBool;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number(v);
    }
  }

  bool object(Value& v, int depth) {
    v.type_ = Value::Type::kObject;
    ++at_;
    skip_space();
    // The empty object is handled before the loop, so that inside it a name is required after a
    // comma and {"a":1,} is refused.
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      if (at_ >= s_.size() || s_[at_] != '"') return fail("expected a member name");
      if (!string(key)) return false;
      skip_space();
      if (at_ >= s_.size() || s_[at_] != ':') return fail("expected ':'");
      ++at_;
      Value member;
      if (!value(member, depth + 1)) return false;
      v.members_.emplace_back(std::move(key), std::move(member));
      skip_space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  bool array(Value& v, int depth) {
    v.type_ = Value::Type::kArray;
    ++at_;
    skip_space();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      Value element;
      // After a comma a closing bracket ends up in number, which refuses it, so [1,] fails too.
      if (!value(element, depth + 1)) return false;
      v.array_.push_back(std::move(element));
      skip_space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned* out) {
    // Checked once for all four digits, which lets the loop index without further tests.
    if (at_ + 4 > s_.size()) return fail("short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(s_[at_++]);
      if (d < 0) return fail("bad \\u escape");
      v = v << 4 | static_cast<unsigned>(d);
    }
    *out = v;
    return true;
  }

  // Writes the shortest UTF-8 form by range: U+00E9 becomes c3 a9 and U+20AC becomes e2 82 ac.
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
      // refused as control characters. As it is, UTF-8 text is copied through unchanged.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as an unterminated string.
      if (at_ >= s_.size()) break;
      switch (const char e = s_[at_++]) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp;
          if (!hex4(&cp)) return false;
          if (cp >= 0xd800 && cp < 0xdc00) {  // a surrogate pair
            unsigned lo;
            if (s_.substr(at_, 2) != "\\u") return fail("lone surrogate");
            at_ += 2;
            if (!hex4(&lo) || lo < 0xdc00 || lo >= 0xe000) return fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }

  bool number(Value& v) {
    const size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    size_t digits = 0;
    // Collects the characters a number may contain without checking their order; strtod judges
    // that below. "1-2" is collected whole, strtod stops after the 1, and the comparison of end
    // rejects it.
    while (at_ < s_.size() &&
           ((s_[at_] >= '0' && s_[at_] <= '9') || s_[at_] == '.' || s_[at_] == 'e' ||
            s_[at_] == 'E' || s_[at_] == '+' || s_[at_] == '-')) {
      ++at_;
      ++digits;
    }
    // The count leaves out a leading minus, so a lone "-" fails here, as does a character that
    // starts no value.
    if (digits == 0) return fail("unexpected character");
    const std::string text(s_.substr(start, at_ - start));
    char* end = nullptr;
    v.type_ = Value::Type::kNumber;
    v.number_ = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return fail("bad number");
    return true;
  }

  std::string_view s_;
  size_t at_ = 0;
  std::string why_;
};

std::optional<Value> parse(std::string_view text, std::string* error) {
  return Parser(text).document(error);
}

namespace {

// Members that hold key material in the vector files (Wycheproof's keys, KDF inputs and
// passwords, HPKE's key-derivation inputs and private keys).
bool names_key(const std::string& name) {
  static constexpr const char* kNames[] = {"key",  "ikm",  "secret", "password", "ikmE", "ikmR",
                                           "ikmS", "skEm", "skRm",   "skSm",     "psk"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

// Registers every hex-coded key member of the tree as a secret no freed block may hold.
void track_keys(const Value& v) {
  // members() is empty unless the value is an object and array() unless it is an array, so both
  // loops can run on a value of either kind and the recursion ends at scalars.
  for (const auto& [name, member] : v.members()) {
    if (member.type() == Value::Type::kString && names_key(name)) {
      try {
        track_key_bytes(from_hex(member.string()));
      } catch (const std::invalid_argument&) {
        // not hex: a key given some other way
      }
    } else {
      // A member with a key name that is not a string comes here as well, so keys inside a nested
      // object are still found.
      track_keys(member);
    }
  }
  for (const auto& item : v.array()) track_keys(item);
}

}  // namespace

std::optional<Value> parse_file(const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot open " + path;
    return std::nullopt;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  // The temporary string lives until the end of this statement, which is long enough because the
  // result owns its text.
  auto value = parse(ss.str(), error);
  if (value) track_keys(*value);
  return value;
}

}  // namespace tsrl::test::json
