// The configuration text parser behind the two methods "Tessrel default" and "WIN32". Both share
// every operation but init, which picks the character-class table that makes the syntax.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal/conf.h"
#include "internal/info.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/runtime.h"
#include "internal/stack.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"
#include "tessrel/info.h"

namespace {

// Character classes.
constexpr uint16_t kNumber = 0x0001, kUpper = 0x0002, kLower = 0x0004, kEof = 0x0008, kWs = 0x0010,
                   kEsc = 0x0020, kQuote = 0x0040, kComment = 0x0080, kUnderscore = 0x0100,
                   kPunct = 0x0200, kDquote = 0x0400, kFcomment = 0x0800, kDollar = 0x1000;
constexpr uint16_t kAlnum = kNumber | kUpper | kLower | kUnderscore;
constexpr uint16_t kAlnumPunct = kAlnum | kPunct;

constexpr char kPunctBytes[] = "!%&*+,-./;?@^|~";

using ClassTable = std::array<uint16_t, 128>;

constexpr ClassTable make_table(bool win32) {
  ClassTable t{};
  for (int c = '0'; c <= '9'; ++c) t[c] |= kNumber;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kUpper;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kLower;
  t[0] |= kEof;
  t['\t'] |= kWs;
  t['\n'] |= kWs;
  t['\r'] |= kWs;
  t[' '] |= kWs;
  t['_'] |= kUnderscore;
  for (const char* p = kPunctBytes; *p; ++p) t[static_cast<unsigned char>(*p)] |= kPunct;
  t['$'] |= kDollar;
  if (win32) {
    t['"'] |= kDquote;
    t[';'] |= kFcomment;
  } else {
    t['\\'] |= kEsc;
    t['"'] |= kQuote;
    t['\''] |= kQuote;
    t['`'] |= kQuote;
    t['#'] |= kComment;
  }
  return t;
}

constexpr ClassTable kDefaultTable = make_table(false);
constexpr ClassTable kWin32Table = make_table(true);
static_assert(kWin32Table[';'] == 0x0A00);
static_assert(kDefaultTable['#'] == kComment && kWin32Table['#'] == 0);
static_assert(kDefaultTable['('] == 0 && kDefaultTable['='] == 0 && kDefaultTable[':'] == 0);

constexpr int kBufSize = 512;
constexpr size_t kMaxValueLength = 65536;
// Files open at once through nested includes, below the file being loaded.
constexpr int kMaxIncludeDepth = 16;

bool is(const CONF* conf, char c, uint16_t mask) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 128) return false;
  return ((*static_cast<const ClassTable*>(conf->meth_data))[b] & mask) != 0;
}
bool is_eof(const CONF* conf, char c) { return is(conf, c, kEof); }
bool is_esc(const CONF* conf, char c) { return is(conf, c, kEsc); }
bool is_ws(const CONF* conf, char c) { return is(conf, c, kWs); }

char* eat_ws(const CONF* conf, char* p) {
  while (is_ws(conf, *p) && !is_eof(conf, *p)) ++p;
  return p;
}

void trim_ws(const CONF* conf, char* start) {
  char* p = start + std::strlen(start);
  while (p > start && is_ws(conf, p[-1])) --p;
  *p = '\0';
}

// A run of name characters; an escape byte takes the byte after it along, and with the
// dollar-id flag a dollar sign is a name character.
char* eat_name(const CONF* conf, char* p) {
  for (;;) {
    if (is_esc(conf, *p)) {
      p = is_eof(conf, p[1]) ? p + 1 : p + 2;
      continue;
    }
    if (!(is(conf, *p, kAlnumPunct) || (conf->flag_dollarid && is(conf, *p, kDollar)))) return p;
    ++p;
  }
}

char* scan_quote(const CONF* conf, char* p) {
  const char q = *p++;
  while (!is_eof(conf, *p) && *p != q) {
    if (is_esc(conf, *p)) {
      ++p;
      if (is_eof(conf, *p)) return p;
    }
    ++p;
  }
  if (*p == q) ++p;
  return p;
}

char* scan_dquote(const CONF* conf, char* p) {
  const char q = *p++;
  while (!is_eof(conf, *p)) {
    if (*p == q) {
      if (p[1] != q) break;
      ++p;
    }
    ++p;
  }
  if (*p == q) ++p;
  return p;
}

void clear_comments(const CONF* conf, char* p) {
  p = eat_ws(conf, p);
  if (is(conf, *p, kFcomment)) {
    *p = '\0';
    return;
  }
  for (;;) {
    if (is(conf, *p, kComment)) {
      *p = '\0';
      return;
    }
    if (is(conf, *p, kDquote)) {
      p = scan_dquote(conf, p);
      continue;
    }
    if (is(conf, *p, kQuote)) {
      p = scan_quote(conf, p);
      continue;
    }
    if (is_esc(conf, *p)) {
      p = is_eof(conf, p[1]) ? p + 1 : p + 2;
      continue;
    }
    if (is_eof(conf, *p)) return;
    ++p;
  }
}

// Copies text into *pto with quotes, escapes and variable references resolved.
int str_copy(CONF* conf, char* section, char** pto, char* from) {
  BUF_MEM* buf = BUF_MEM_new();
  if (buf == nullptr) return 0;
  auto fail = [&]() {
    BUF_MEM_free(buf);
    return 0;
  };
  if (BUF_MEM_grow(buf, std::strlen(from) + 1) == 0) return fail();
  size_t to = 0;
  for (;;) {
    if (is(conf, *from, kQuote)) {
      const char q = *from++;
      while (!is_eof(conf, *from) && *from != q) {
        if (is_esc(conf, *from)) {
          ++from;
          if (is_eof(conf, *from)) break;
        }
        buf->data[to++] = *from++;
      }
      if (*from == q) ++from;
    } else if (is(conf, *from, kDquote)) {
      const char q = *from++;
      while (!is_eof(conf, *from)) {
        if (*from == q) {
          if (from[1] != q) break;
          ++from;
        }
        buf->data[to++] = *from++;
      }
      if (*from == q) ++from;
    } else if (is_esc(conf, *from)) {
      ++from;
      char v = *from++;
      if (is_eof(conf, v)) break;
      if (v == 'r')
        v = '\r';
      else if (v == 'n')
        v = '\n';
      else if (v == 'b')
        v = '\b';
      else if (v == 't')
        v = '\t';
      buf->data[to++] = v;
    } else if (is_eof(conf, *from)) {
      break;
    } else if (*from == '$' && (!conf->flag_dollarid || from[1] == '{' || from[1] == '(')) {
      char* const ref = from;
      char* s = from + 1;
      char close = '\0';
      if (*s == '{')
        close = '}';
      else if (*s == '(')
        close = ')';
      if (close) ++s;
      auto name_end = [&](char* p) {
        while (is(conf, *p, kAlnum) || (conf->flag_dollarid && is(conf, *p, kDollar))) ++p;
        return p;
      };
      char* np = s;
      char* e = name_end(np);
      char* cp = section;
      char* sect_end = nullptr;
      if (e[0] == ':' && e[1] == ':') {
        cp = np;
        sect_end = e;
        np = e + 2;
        e = name_end(np);
      }
      char* rp = e;
      if (close) {
        if (*rp != close) {
          ERR_raise(ERR_LIB_CONF, CONF_R_NO_CLOSE_BRACE);
          return fail();
        }
        e = rp + 1;
      }
      // Terminate the names in place for the lookup, and put the bytes back after it.
      const char saved_name = *rp;
      *rp = '\0';
      char saved_sect = '\0';
      if (sect_end) {
        saved_sect = *sect_end;
        *sect_end = '\0';
      }
      const char* value = tsrl_conf_get_string(conf, cp, np);
      if (sect_end) *sect_end = saved_sect;
      *rp = saved_name;
      if (value == nullptr) {
        ERR_raise(ERR_LIB_CONF, CONF_R_VARIABLE_HAS_NO_VALUE);
        return fail();
      }
      const size_t newsize = std::strlen(value) + buf->length - static_cast<size_t>(e - ref);
      if (newsize > kMaxValueLength) {
        ERR_raise(ERR_LIB_CONF, CONF_R_VARIABLE_EXPANSION_TOO_LONG);
        return fail();
      }
      if (BUF_MEM_grow_clean(buf, newsize) == 0) {
        ERR_raise(ERR_LIB_CONF, ERR_R_BUF_LIB);
        return fail();
      }
      while (*value) buf->data[to++] = *value++;
      from = e;
    } else {
      buf->data[to++] = *from++;
    }
  }
  buf->data[to] = '\0';
  TSRL_free(*pto);
  *pto = buf->data;
  buf->data = nullptr;
  BUF_MEM_free(buf);
  return 1;
}

int parse_bool(const char* pval, int* flag) {
  if (TESSREL_strcasecmp(pval, "on") == 0 || TESSREL_strcasecmp(pval, "true") == 0) {
    *flag = 1;
    return 1;
  }
  if (TESSREL_strcasecmp(pval, "off") == 0 || TESSREL_strcasecmp(pval, "false") == 0) {
    *flag = 0;
    return 1;
  }
  ERR_raise(ERR_LIB_CONF, CONF_R_INVALID_PRAGMA);
  return 0;
}

// The next file of a directory include whose name ends in ".conf" or ".cnf", opened; null when
// the listing is done (which ends it).
BIO* next_dir_file(const char* path, TESSREL_DIR_CTX** dirctx) {
  while (const char* name = TESSREL_DIR_read(dirctx, path)) {
    const size_t n = std::strlen(name);
    if ((n > 5 && TESSREL_strcasecmp(name + n - 5, ".conf") == 0) ||
        (n > 4 && TESSREL_strcasecmp(name + n - 4, ".cnf") == 0)) {
      const size_t len = std::strlen(path) + n + 2;
      tsrl::Owned<char> full(static_cast<char*>(TSRL_malloc(len)));
      if (!full) continue;
      std::snprintf(full.get(), len, "%s/%s", path, name);
      if (BIO* bio = tsrl_conf_open_file(full.get(), "r")) return bio;
    }
  }
  (void)TESSREL_DIR_end(dirctx);
  *dirctx = nullptr;
  return nullptr;
}

using BioStack = tsrl::StackOf<BIO>;

// One load: the state the parser keeps per call.
struct Load {
  CONF* conf;
  BIO* in;
  BUF_MEM* buff = nullptr;
  char* section = nullptr;
  BioStack* biosk = nullptr;
  char* dirpath = nullptr;
  TESSREL_DIR_CTX* dirctx = nullptr;
  CONF_VALUE* v = nullptr;
  long eline = 0;
  bool created = false;
};

// Handles an include directive whose text starts at p; 1 to go on, 0 to fail the load.
int do_include(Load& L, char* psection, char* p) {
  CONF* conf = L.conf;
  const char* include_dir = tsrl_safe_getenv("TESSREL_CONF_INCLUDE");
  if (include_dir == nullptr) include_dir = conf->includedir;
  if (*p == '=') p = eat_ws(conf, p + 1);
  trim_ws(conf, p);
  char* include = nullptr;
  if (!str_copy(conf, psection, &include, p)) return 0;
  tsrl::Owned<char> path(include);
  if (include_dir != nullptr && include[0] != '/') {
    const size_t dlen = std::strlen(include_dir);
    const bool slash = dlen == 0 || include_dir[dlen - 1] != '/';
    const size_t len = dlen + slash + std::strlen(include) + 1;
    char* joined = static_cast<char*>(TSRL_malloc(len));
    if (joined == nullptr) return 0;
    std::snprintf(joined, len, "%s%s%s", include_dir, slash ? "/" : "", include);
    path.reset(joined);
  }
  if (conf->flag_abspath && path.get()[0] != '/') {
    ERR_raise(ERR_LIB_CONF, CONF_R_RELATIVE_PATH);
    return 0;
  }
  // A file that includes itself, directly or through others, would otherwise be opened until
  // no file handle is left.
  if (tsrl::sk_num(L.biosk) >= kMaxIncludeDepth) {
    ERR_raise_data(ERR_LIB_CONF, CONF_R_RECURSIVE_DIRECTORY_INCLUDE,
                   "%s: includes nested more than %d deep", path.get(), kMaxIncludeDepth);
    return 0;
  }
  int is_dir = 0;
  if (!tsrl_conf_file_status(path.get(), &is_dir)) {
    ERR_raise_data(ERR_LIB_SYS, tsrl::cmt::task_errno_get(), "calling stat(%s)", path.get());
    return 1;
  }
  BIO* next = nullptr;
  if (is_dir) {
    if (L.dirpath != nullptr) {
      ERR_raise_data(ERR_LIB_CONF, CONF_R_RECURSIVE_DIRECTORY_INCLUDE, "%s", path.get());
      return 1;
    }
    next = next_dir_file(path.get(), &L.dirctx);
    if (next != nullptr) L.dirpath = path.release();
  } else {
    next = tsrl_conf_open_file(path.get(), "r");
  }
  if (next == nullptr) return 1;
  if (L.biosk == nullptr) L.biosk = tsrl::sk_new_null<BIO>();
  if (L.biosk == nullptr || !tsrl::sk_push(L.biosk, L.in)) {
    ERR_raise(ERR_LIB_CONF, ERR_R_CRYPTO_LIB);
    BIO_vfree(next);
    return 0;
  }
  L.in = next;
  return 1;
}

// Handles one logical line; 1 to go on, 0 to fail the load.
int do_line(Load& L, char* buf, CONF_VALUE** sv) {
  CONF* conf = L.conf;
  clear_comments(conf, buf);
  char* s = eat_ws(conf, buf);
  if (is_eof(conf, *s)) return 1;
  if (*s == '[') {
    char* start = eat_ws(conf, s + 1);
    char* ss = start;
    char* end;
    for (;;) {
      end = eat_name(conf, ss);
      char* p = eat_ws(conf, end);
      if (*p == ']') break;
      if (*p != '\0' && ss != p) {
        ss = p;
        continue;
      }
      ERR_raise(ERR_LIB_CONF, CONF_R_MISSING_CLOSE_SQUARE_BRACKET);
      return 0;
    }
    *end = '\0';
    if (!str_copy(conf, nullptr, &L.section, start)) return 0;
    *sv = tsrl_conf_get_section(conf, L.section);
    if (*sv == nullptr) *sv = tsrl_conf_new_section(conf, L.section);
    if (*sv == nullptr) {
      ERR_raise(ERR_LIB_CONF, CONF_R_UNABLE_TO_CREATE_NEW_SECTION);
      return 0;
    }
    return 1;
  }
  char* pname = s;
  char* end = eat_name(conf, s);
  char* psection = L.section;
  if (end[0] == ':' && end[1] == ':') {
    *end = '\0';
    psection = pname;
    pname = end + 2;
    end = eat_name(conf, pname);
  }
  char* p = eat_ws(conf, end);
  const bool pragma_word = std::strncmp(pname, ".pragma", 7) == 0;
  if (pragma_word && (p != pname + 7 || *p == '=')) {
    if (*p == '=') p = eat_ws(conf, p + 1);
    trim_ws(conf, p);
    char* pval = std::strchr(p, ':');
    if (pval == nullptr || pval == p || pval[1] == '\0') {
      ERR_raise(ERR_LIB_CONF, CONF_R_INVALID_PRAGMA);
      return 0;
    }
    *pval++ = '\0';
    trim_ws(conf, p);
    pval = eat_ws(conf, pval);
    if (std::strcmp(p, "dollarid") == 0) return parse_bool(pval, &conf->flag_dollarid);
    if (std::strcmp(p, "abspath") == 0) return parse_bool(pval, &conf->flag_abspath);
    if (std::strcmp(p, "includedir") == 0) {
      char* dir = TSRL_strdup(pval);
      if (dir == nullptr) return 0;
      TSRL_free(conf->includedir);
      conf->includedir = dir;
    }
    return 1;
  }
  if (!pragma_word && std::strncmp(pname, ".include", 8) == 0 && (p != pname + 8 || *p == '=')) {
    return do_include(L, psection, p);
  }
  if (*p != '=') {
    ERR_raise_data(ERR_LIB_CONF, CONF_R_MISSING_EQUAL_SIGN, "HERE-->%s", p);
    return 0;
  }
  *end = '\0';
  char* start = eat_ws(conf, p + 1);
  trim_ws(conf, start);
  L.v = static_cast<CONF_VALUE*>(TSRL_zalloc(sizeof(CONF_VALUE)));
  if (L.v == nullptr) return 0;
  L.v->name = TSRL_strdup(pname);
  if (L.v->name == nullptr) return 0;
  if (!str_copy(conf, psection, &L.v->value, start)) return 0;
  CONF_VALUE* tv = *sv;
  if (std::strcmp(psection, L.section) != 0) {
    tv = tsrl_conf_get_section(conf, psection);
    if (tv == nullptr) tv = tsrl_conf_new_section(conf, psection);
    if (tv == nullptr) {
      ERR_raise(ERR_LIB_CONF, CONF_R_UNABLE_TO_CREATE_NEW_SECTION);
      return 0;
    }
  }
  if (!tsrl_conf_add_string(conf, tv, L.v)) {
    ERR_raise(ERR_LIB_CONF, ERR_R_CONF_LIB);
    return 0;
  }
  L.v = nullptr;
  return 1;
}

int load_body(Load& L) {
  CONF* conf = L.conf;
  L.buff = BUF_MEM_new();
  if (L.buff == nullptr) {
    ERR_raise(ERR_LIB_CONF, ERR_R_BUF_LIB);
    return 0;
  }
  L.section = TSRL_strdup("default");
  if (L.section == nullptr) return 0;
  if (conf->data == nullptr) {
    if (!tsrl_conf_new_data(conf)) {
      ERR_raise(ERR_LIB_CONF, ERR_R_CONF_LIB);
      return 0;
    }
    L.created = true;
  }
  CONF_VALUE* sv = tsrl_conf_new_section(conf, L.section);
  if (sv == nullptr) {
    ERR_raise(ERR_LIB_CONF, CONF_R_UNABLE_TO_CREATE_NEW_SECTION);
    return 0;
  }
  size_t bufnum = 0;
  bool again = false;
  bool first_read = true;
  for (;;) {
    if (BUF_MEM_grow(L.buff, bufnum + kBufSize) == 0) {
      ERR_raise(ERR_LIB_CONF, ERR_R_BUF_LIB);
      return 0;
    }
    char* p = L.buff->data + bufnum;
    *p = '\0';
    if (L.in != nullptr && BIO_gets(L.in, p, kBufSize - 1) < 0) return 0;
    p[kBufSize - 1] = '\0';
    size_t ii = std::strlen(p);
    size_t i = ii;
    if (first_read) {
      first_read = false;
      if (i >= 3 && static_cast<unsigned char>(p[0]) == 0xEF &&
          static_cast<unsigned char>(p[1]) == 0xBB && static_cast<unsigned char>(p[2]) == 0xBF) {
        std::memmove(p, p + 3, i - 2);
        i -= 3;
        ii -= 3;
      }
    }
    if (i == 0 && !again) {
      // The current input is done: the next file of a directory include, else the includer.
      if (L.dirpath != nullptr) {
        if (BIO* next = next_dir_file(L.dirpath, &L.dirctx)) {
          BIO_vfree(L.in);
          L.in = next;
          continue;
        }
        TSRL_free(L.dirpath);
        L.dirpath = nullptr;
      }
      if (tsrl::sk_num(L.biosk) < 1) return 1;
      BIO_vfree(L.in);
      L.in = tsrl::sk_pop(L.biosk);
      continue;
    }
    again = false;
    while (i > 0 && (p[i - 1] == '\r' || p[i - 1] == '\n')) --i;
    if (ii != 0 && i == ii) {
      again = true;  // no line end in this chunk: the physical line goes on
    } else {
      p[i] = '\0';
      ++L.eline;
    }
    bufnum += i;
    if (!again && bufnum >= 1) {
      const char* b = L.buff->data;
      const size_t j = bufnum - 1;
      if (is_esc(conf, b[j]) && (j == 0 || !is_esc(conf, b[j - 1]))) {
        --bufnum;
        again = true;
      }
    }
    if (again) continue;
    bufnum = 0;
    if (!do_line(L, L.buff->data, &sv)) return 0;
  }
}

int def_load_bio(CONF* conf, BIO* in, long* line) {
  Load L{conf, in};
  const int ok = load_body(L);
  BUF_MEM_free(L.buff);
  TSRL_free(L.section);
  if (ok) {
    tsrl::sk_free(L.biosk);
    return 1;
  }
  // The caller's input is the one left on the stack's bottom and is not freed.
  while (tsrl::sk_num(L.biosk) > 0) {
    BIO* popped = tsrl::sk_pop(L.biosk);
    BIO_vfree(L.in);
    L.in = popped;
  }
  tsrl::sk_free(L.biosk);
  TSRL_free(L.dirpath);
  if (L.dirctx != nullptr) (void)TESSREL_DIR_end(&L.dirctx);
  if (line != nullptr) *line = L.eline;
  char btmp[24];
  std::snprintf(btmp, sizeof btmp, "%ld", L.eline);
  ERR_add_error_data(2, "line ", btmp);
  if (L.created) {
    tsrl_conf_free_data(conf);
    conf->data = nullptr;
  }
  if (L.v != nullptr) {
    TSRL_free(L.v->name);
    TSRL_free(L.v->value);
    TSRL_free(L.v);
  }
  return 0;
}

int def_load(CONF* conf, const char* name, long* line) {
  BIO* in = tsrl_conf_open_file(name, "rb");
  if (in == nullptr) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == BIO_R_NO_SUCH_FILE)
      ERR_raise(ERR_LIB_CONF, CONF_R_NO_SUCH_FILE);
    else
      ERR_raise(ERR_LIB_CONF, ERR_R_SYS_LIB);
    return 0;
  }
  const int ret = def_load_bio(conf, in, line);
  BIO_free(in);
  return ret;
}

struct Dump {
  BIO* out;
  bool ok;
};

// The formatter prints a null text as this.
size_t text_length(const char* s) { return std::strlen(s != nullptr ? s : "<NULL>"); }

// Once the output has refused a line (or part of one), the later lines are not written: a dump
// with a hole is a failed dump.
void dump_value(void* p, void* arg) {
  auto* d = static_cast<Dump*>(arg);
  if (!d->ok) return;
  const auto* a = static_cast<const CONF_VALUE*>(p);
  size_t want;
  int wrote;
  if (a->name != nullptr) {
    want = text_length(a->section) + text_length(a->name) + text_length(a->value) + 5;
    wrote = BIO_printf(d->out, "[%s] %s=%s\n", a->section, a->name, a->value);
  } else {
    want = text_length(a->section) + 5;
    wrote = BIO_printf(d->out, "[[%s]]\n", a->section);
  }
  d->ok = wrote >= 0 && static_cast<size_t>(wrote) == want;
}

int def_dump(const CONF* conf, BIO* out) {
  Dump d{out, true};
  if (conf->data != nullptr) TESSREL_LH_doall_arg(conf->data, dump_value, &d);
  return d.ok ? 1 : 0;
}

int def_is_number(const CONF* conf, char c) { return is(conf, c, kNumber) ? 1 : 0; }
int def_to_int(const CONF*, char c) { return c - '0'; }

CONF* def_create(CONF_METHOD* meth) {
  auto* conf = static_cast<CONF*>(TSRL_malloc(sizeof(CONF)));
  if (conf == nullptr) return nullptr;
  if (meth->init(conf) == 0) {
    TSRL_free(conf);
    return nullptr;
  }
  return conf;
}

int def_destroy_data(CONF* conf) {
  if (conf == nullptr) return 0;
  tsrl_conf_free_data(conf);
  return 1;
}

int def_destroy(CONF* conf) {
  if (def_destroy_data(conf) == 0) return 0;
  TSRL_free(conf);
  return 1;
}

int def_init_default(CONF* conf);
int def_init_win32(CONF* conf);

// The method records are read-only: nothing writes through the pointers callers get.
constexpr CONF_METHOD kDefaultMethod = {
    "Tessrel default", def_create, def_init_default, def_destroy, def_destroy_data,
    def_load_bio,      def_dump,   def_is_number,    def_to_int,  def_load};
constexpr CONF_METHOD kWin32Method = {"WIN32",          def_create,   def_init_win32, def_destroy,
                                      def_destroy_data, def_load_bio, def_dump,       def_is_number,
                                      def_to_int,       def_load};

int init_with(CONF* conf, const CONF_METHOD* meth, const ClassTable* table) {
  if (conf == nullptr) return 0;
  conf->meth = const_cast<CONF_METHOD*>(meth);
  conf->meth_data = const_cast<ClassTable*>(table);
  conf->data = nullptr;
  conf->flag_dollarid = 0;
  conf->flag_abspath = 0;
  conf->includedir = nullptr;
  conf->libctx = nullptr;
  return 1;
}

int def_init_default(CONF* conf) { return init_with(conf, &kDefaultMethod, &kDefaultTable); }
int def_init_win32(CONF* conf) { return init_with(conf, &kWin32Method, &kWin32Table); }

}  // namespace

extern "C" {

CONF_METHOD* NCONF_default() { return const_cast<CONF_METHOD*>(&kDefaultMethod); }
CONF_METHOD* NCONF_WIN32() { return const_cast<CONF_METHOD*>(&kWin32Method); }

}  // extern "C"
