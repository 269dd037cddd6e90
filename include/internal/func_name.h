// The name of the function a raising site is in, for error records: TSRL_FUNC_NAME stands where
// __func__ would, and names the enclosing function from inside a lambda too, where __func__ is
// only "operator()". The name is worked out at compile time from the compiler's decorated name;
// each is kept once, in read-only data, as raising sites may keep the pointer.
//   g++ 12:    "ns::f(int)::<lambda(int)>"
//   clang 14:  "auto ns::f(int)::(anonymous class)::operator()(int) const"
#pragma once

#include <cstddef>
#include <string_view>

namespace tsrl::func_name {

consteval bool is_identifier_char(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where the part of a decorated name that is about a lambda starts; npos outside lambdas.
consteval std::size_t lambda_mark(std::string_view pretty) {
  std::size_t at = std::string_view::npos;
  for (std::string_view mark : {"<lambda", "(anonymous class)", "(lambda at"})
    if (const std::size_t p = pretty.find(mark); p < at) at = p;
  return at;
}

// The unqualified name of the function a lambda's decorated name says it is in: the identifier
// before that function's parameter list (and template arguments); empty when there is none, as
// for a lambda outside any function.
consteval std::string_view enclosing(std::string_view pretty) {
  const std::string_view outer = pretty.substr(0, lambda_mark(pretty));
  const std::size_t close = outer.rfind(')');
  if (close == std::string_view::npos) return {};
  std::size_t end = close;
  for (int depth = 0;; --end) {
    depth += outer[end] == ')' ? 1 : outer[end] == '(' ? -1 : 0;
    if (depth == 0) break;
    if (end == 0) return {};
  }
  if (end > 0 && outer[end - 1] == '>') {
    for (int depth = 0;;) {
      --end;
      depth += outer[end] == '>' ? 1 : outer[end] == '<' ? -1 : 0;
      if (depth == 0) break;
      if (end == 0) return {};
    }
  }
  std::size_t begin = end;
  while (begin > 0 && is_identifier_char(outer[begin - 1])) --begin;
  return outer.substr(begin, end - begin);
}

// The longest name a lambda's site can record, with its terminator.
inline constexpr std::size_t kMaxName = 64;

// The enclosing function's name of a site in a lambda, empty elsewhere: a structural type, so
// that it can be a template argument, and only as long as the name in a symbol.
struct LambdaSite {
  char s[kMaxName]{};
};

// Not constexpr: reaching it stops the compilation.
void a_lambda_site_needs_a_named_function_of_at_most_63_chars();

consteval LambdaSite lambda_site(std::string_view func, std::string_view pretty) {
  LambdaSite site;
  if (func != "operator()" || lambda_mark(pretty) == std::string_view::npos) return site;
  const std::string_view name = enclosing(pretty);
  if (name.empty() || name.size() >= kMaxName)
    a_lambda_site_needs_a_named_function_of_at_most_63_chars();
  for (std::size_t i = 0; i < name.size(); ++i) site.s[i] = name[i];
  return site;
}

// One copy of each name, in read-only data.
template <LambdaSite Site>
inline constexpr LambdaSite kLambdaSite = Site;

}  // namespace tsrl::func_name

// The enclosing function's name at a site in a lambda, otherwise __func__.
#define TSRL_FUNC_NAME \
  TSRL_FUNC_NAME_FOR_(::tsrl::func_name::lambda_site(__func__, __PRETTY_FUNCTION__))
#define TSRL_FUNC_NAME_FOR_(site)                                                             \
  (::tsrl::func_name::kLambdaSite<site>.s[0] != '\0' ? ::tsrl::func_name::kLambdaSite<site>.s \
                                                     : __func__)
