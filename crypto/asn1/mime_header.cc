// MIME header lists (RFC 2045): "name: value; param=value" lines, continued on lines that begin
// with white space, parsed into headers and parameters sorted by name.
#include <cstring>
#include <optional>
#include <string_view>

#include "internal/mem.h"
#include "internal/mime.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"

namespace tsrl::mime {
namespace {

using Text = std::optional<std::string_view>;

// Trims white space and one quote at each end; a value that is empty after the trim, or a lone
// quote, is no value.
Text strip_ends(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && tsrl_isspace(static_cast<unsigned char>(s[b]))) ++b;
  if (b == s.size()) return std::nullopt;
  if (s[b] == '"') {
    ++b;
    if (b == s.size()) return std::nullopt;
  }
  size_t e = s.size();
  while (e > b && tsrl_isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  if (e > b && s[e - 1] == '"') {
    if (e - 1 == b) return std::nullopt;
    --e;
  }
  if (e == b) return std::nullopt;
  return s.substr(b, e - b);
}

// A copy of the text, lower-cased when asked; null for no value (and on failure).
char* copy_text(Text t, bool lower) {
  if (!t) return nullptr;
  char* s = TSRL_strndup(t->data(), t->size());
  if (s != nullptr && lower)
    for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(tsrl_tolower(*p));
  return s;
}

int cmp_names(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return std::strcmp(a, b);
}

int mime_hdr_cmp(const MIME_HEADER* const* a, const MIME_HEADER* const* b) {
  return cmp_names((*a)->name, (*b)->name);
}

int mime_param_cmp(const MIME_PARAM* const* a, const MIME_PARAM* const* b) {
  return cmp_names((*a)->param_name, (*b)->param_name);
}

void mime_param_free(MIME_PARAM* param) {
  TSRL_free(param->param_name);
  TSRL_free(param->param_value);
  TSRL_free(param);
}

void mime_hdr_free(MIME_HEADER* hdr) {
  if (hdr == nullptr) return;
  TSRL_free(hdr->name);
  TSRL_free(hdr->value);
  sk_pop_free(hdr->params, sk_free_as<MIME_PARAM, mime_param_free>);
  TSRL_free(hdr);
}

MIME_HEADER* mime_hdr_new(Text name, Text value) {
  auto* hdr = static_cast<MIME_HEADER*>(TSRL_zalloc(sizeof(MIME_HEADER)));
  if (hdr == nullptr) return nullptr;
  hdr->name = copy_text(name, true);
  hdr->value = copy_text(value, true);
  hdr->params = sk_new<MIME_PARAM>(sk_compare<MIME_PARAM, mime_param_cmp>);
  if ((name && hdr->name == nullptr) || (value && hdr->value == nullptr) ||
      hdr->params == nullptr) {
    mime_hdr_free(hdr);
    return nullptr;
  }
  return hdr;
}

// A parameter that cannot be added is left out: the header stays usable without it.
void mime_hdr_addparam(MIME_HEADER* hdr, Text name, Text value) {
  auto* param = static_cast<MIME_PARAM*>(TSRL_zalloc(sizeof(MIME_PARAM)));
  if (param == nullptr) return;
  param->param_name = copy_text(name, true);
  param->param_value = copy_text(value, false);
  if ((name && param->param_name == nullptr) || (value && param->param_value == nullptr) ||
      sk_push(hdr->params, param) <= 0)
    mime_param_free(param);
}

enum class State { kStart, kHeaderValue, kParamName, kParamValue, kQuoted, kComment };

}  // namespace

void headers_free(Headers* headers) {
  sk_pop_free(headers, sk_free_as<MIME_HEADER, mime_hdr_free>);
}

Headers* mime_parse_hdr(BIO* bio) {
  Headers* headers = sk_new<MIME_HEADER>(sk_compare<MIME_HEADER, mime_hdr_cmp>);
  if (headers == nullptr) return nullptr;
  auto free_headers = scope_exit([&] { headers_free(headers); });
  MIME_HEADER* current = nullptr;      // always the last header of the list
  MIME_HEADER* line_header = nullptr;  // the header the last line made or continued
  bool line_start = true;              // a line longer than the buffer comes in pieces
  bool drop_folds = false;             // a cut header was dropped: so are its continuation lines
  char line[kLineBuf];
  int len;
  while ((len = read_line(bio, line)) > 0) {
    const bool starts = line_start;
    line_start = line[len - 1] == '\n';
    const std::string_view text(line, static_cast<size_t>(len));
    if (!starts) {
      // The rest of a line that did not fit is no header of its own, and the header it cut is
      // left out whole rather than read with part of its value.
      if (line_header != nullptr && text.find_first_not_of("\r\n") != std::string_view::npos) {
        mime_hdr_free(sk_pop(headers));
        current = line_header = nullptr;
        drop_folds = true;
      }
      continue;
    }
    if (line[0] == '\0' || line[0] == '\r' || line[0] == '\n') break;
    // A line that begins with white space continues the previous header's parameters.
    const bool folded = tsrl_isspace(static_cast<unsigned char>(line[0]));
    line_header = nullptr;
    if (folded && drop_folds) continue;
    drop_folds = false;
    State state = current != nullptr && folded ? State::kParamName : State::kStart;
    if (state == State::kParamName) line_header = current;
    State saved = state;
    size_t mark = 0;
    Text name;
    auto since_mark = [&](size_t at) { return strip_ends(text.substr(mark, at - mark)); };
    auto add_header = [&](size_t at) {
      MIME_HEADER* hdr = mime_hdr_new(name, since_mark(at));
      if (hdr == nullptr) return false;
      if (sk_push(headers, hdr) <= 0) {
        mime_hdr_free(hdr);
        return false;
      }
      current = line_header = hdr;
      return true;
    };
    size_t p = 0;
    for (; p < text.size() && line[p] != '\0' && line[p] != '\r' && line[p] != '\n'; ++p) {
      const char c = line[p];
      switch (state) {
        case State::kStart:
          if (c == ':') {
            name = since_mark(p);
            state = State::kHeaderValue;
            mark = p + 1;
          }
          break;
        case State::kHeaderValue:
          if (c == ';') {
            if (!add_header(p)) return nullptr;
            state = State::kParamName;
            mark = p + 1;
          } else if (c == '(') {
            saved = state;
            state = State::kComment;
          }
          break;
        case State::kComment:
          if (c == ')') state = saved;
          break;
        case State::kParamName:
          if (c == '=') {
            name = since_mark(p);
            state = State::kParamValue;
            mark = p + 1;
          }
          break;
        case State::kParamValue:
          if (c == ';') {
            mime_hdr_addparam(current, name, since_mark(p));
            state = State::kParamName;
            mark = p + 1;
          } else if (c == '"') {
            state = State::kQuoted;
          } else if (c == '(') {
            saved = state;
            state = State::kComment;
          }
          break;
        case State::kQuoted:
          if (c == '"') state = State::kParamValue;
          break;
      }
    }
    if (state == State::kHeaderValue) {
      if (!add_header(p)) return nullptr;
    } else if (state == State::kParamValue) {
      mime_hdr_addparam(current, name, since_mark(p));
    }
  }
  sk_sort(headers);
  for (int i = 0; i < sk_num(headers); ++i) sk_sort(sk_value(headers, i)->params);
  free_headers.release();
  return headers;
}

namespace {

// The one entry of a sorted list with the key's name. Two of them (two Content-Type headers, two
// boundary parameters) leave the choice to the order of the sort and to the reader at hand, so
// the name then finds nothing.
template <typename T>
const T* find_one(StackOf<T>* list, const T* key) {
  int count = 0;
  const int i = sk_find_all(list, key, &count);
  return i < 0 || count != 1 ? nullptr : sk_value(list, i);
}

}  // namespace

const MIME_HEADER* find_header(Headers* headers, const char* name) {
  MIME_HEADER key{const_cast<char*>(name), nullptr, nullptr};
  return find_one(headers, &key);
}

const MIME_PARAM* find_param(const MIME_HEADER* hdr, const char* name) {
  MIME_PARAM key{const_cast<char*>(name), nullptr};
  return find_one(hdr->params, &key);
}

}  // namespace tsrl::mime
