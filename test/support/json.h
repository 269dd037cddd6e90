// A small JSON reader for the vector files: objects, arrays, strings, numbers, true, false and
// null, enough for the Wycheproof format. (It could move to test/support when others need it.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tsrl::test::json {

class Value {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Type type() const { return type_; }
  bool is(Type t) const { return type_ == t; }
  bool boolean() const { return bool_; }
  double number() const { return number_; }
  const std::string& string() const { return string_; }
  const std::vector<Value>& array() const { return array_; }
  const std::vector<std::pair<std::string, Value>>& members() const { return members_; }
  // The member with this key, or null when there is none (or this is not an object).
  const Value* find(std::string_view key) const;
  // The member's string, or "" when absent.
  std::string str(std::string_view key) const;
  // The member's number as an integer, or `fallback` when absent.
  long integer(std::string_view key, long fallback = 0) const;

 private:
  friend class Parser;
  Type type_ = Type::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<Value> array_;
  std::vector<std::pair<std::string, Value>> members_;
};

// Parses one JSON text; on failure returns nothing and says why (with the byte offset).
std::optional<Value> parse(std::string_view text, std::string* error);
std::optional<Value> parse_file(const std::string& path, std::string* error);

}  // namespace tsrl::test::json
