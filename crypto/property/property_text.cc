// The text form of a property list, written into a caller's buffer of any size: the result is
// always the size the full text needs, so a caller can ask with size 0 first.
#include <cstring>

#include "internal/o_str.h"
#include "internal/property.h"
#include "tessrel/bio.h"

namespace {

struct Out {
  char* buf;
  size_t remain;
  size_t needed;
};

void put_char(char ch, Out& o) {
  if (o.remain == 0) {
    ++o.needed;
    return;
  }
  *o.buf++ = o.remain == 1 ? '\0' : ch;
  ++o.needed;
  --o.remain;
}

bool plain_char(char c) {
  return tsrl_isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
}

void put_str(const char* str, Out& o) {
  size_t len = std::strlen(str);
  bool quotes = false;
  char quote = '\'';
  for (size_t i = 0; i < len; ++i) {
    if (!plain_char(str[i])) quotes = true;
    if (str[i] == '\'') quote = '"';
  }
  o.needed += len;
  if (o.remain == 0) {
    if (quotes) o.needed += 2;
    return;
  }
  if (quotes) put_char(quote, o);
  const size_t olen = len;
  // Leave room for the closing quote and a terminator. The opening quote may have taken the
  // last byte, and then nothing more is copied.
  if (o.remain < len + 1 + (quotes ? 1 : 0)) len = o.remain == 0 ? 0 : o.remain - 1;
  std::memcpy(o.buf, str, len);
  o.buf += len;
  o.remain -= len;
  if (quotes) put_char(quote, o);
  if (len < olen && o.remain == 1) {
    // Terminate the cut text; the full size was counted already.
    *o.buf++ = '\0';
    o.remain = 0;
  }
}

void put_num(int64_t val, Out& o) {
  size_t len = val < 0 ? 2 : 1;  // a sign and the first digit
  for (uint64_t u = val < 0 ? 0 - static_cast<uint64_t>(val) : static_cast<uint64_t>(val); u >= 10;
       u /= 10)
    ++len;
  o.needed += len;
  if (o.remain == 0) return;
  BIO_snprintf(o.buf, o.remain, "%lld", static_cast<long long>(val));
  if (o.remain < len) {
    o.buf += o.remain;
    o.remain = 0;
  } else {
    o.buf += len;
    o.remain -= len;
  }
}

}  // namespace

size_t tsrl_property_list_text(TSRL_LIB_CTX* ctx, const TSRL_PROPERTY_LIST* list, char* buf,
                               size_t bufsize) {
  if (list == nullptr) {
    if (bufsize > 0) *buf = '\0';
    return 1;
  }
  Out o{buf, bufsize, 0};
  const TSRL_PROPERTY_DEFINITION* props = list->properties();
  for (int i = list->num_properties; i-- > 0;) {
    const TSRL_PROPERTY_DEFINITION& prop = props[i];
    if (prop.name_idx == 0) continue;
    if (o.needed > 0) put_char(',', o);
    if (prop.optional)
      put_char('?', o);
    else if (prop.oper == TSRL_PROPERTY_OVERRIDE)
      put_char('-', o);
    const char* name = tsrl_property_name_text(ctx, prop.name_idx);
    if (name == nullptr) return 0;
    put_str(name, o);
    switch (prop.oper) {
      case TSRL_PROPERTY_OPER_NE:
        put_char('!', o);
        [[fallthrough]];
      case TSRL_PROPERTY_OPER_EQ:
        put_char('=', o);
        switch (prop.type) {
          case TSRL_PROPERTY_TYPE_STRING: {
            const char* val = tsrl_property_value_text(ctx, tsrl_property_string_index(&prop));
            if (val == nullptr) return 0;
            put_str(val, o);
            break;
          }
          case TSRL_PROPERTY_TYPE_NUMBER:
            put_num(prop.value, o);
            break;
          default:
            return 0;
        }
        break;
      default:
        break;  // an override carries no value
    }
  }
  put_char('\0', o);
  return o.needed;
}
