// The log lines of CMP: written through the context's callback when its verbosity admits them,
// the error queue handed to a callback, the plain output of one line to a BIO, and the splitting
// of a log line into its parts.
#include <cstdarg>
#include <cstring>

#include "crypto/cmp/cmp_ctx_local.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/trace.h"

namespace {

// The text and its terminating zero must both fit, so tsrl_cmp_print_log passes on at most 2047
// characters.
constexpr size_t kLogMax = 2048;
constexpr size_t kErrorMessageMax = 4096;
constexpr size_t kSystemTextMax = 256;
constexpr const char* kUnknownFunction = "(unknown function)";

struct LevelWord {
  const char* word;
  int level;
};
constexpr LevelWord kLevelWords[] = {
    {"EMERG", TSRL_CMP_LOG_EMERG}, {"ALERT", TSRL_CMP_LOG_ALERT},  {"CRIT", TSRL_CMP_LOG_CRIT},
    {"ERROR", TSRL_CMP_LOG_ERR},   {"WARN", TSRL_CMP_LOG_WARNING}, {"NOTE", TSRL_CMP_LOG_NOTICE},
    {"INFO", TSRL_CMP_LOG_INFO},   {"DEBUG", TSRL_CMP_LOG_DEBUG},
};

// The words of the plain output, by level.
constexpr const char* kPrintWords[] = {"EMERG",   "ALERT", "CRIT", "error",
                                       "warning", "NOTE",  "info", "DEBUG"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The component of an error line: the function name where it says something, else the library.
const char* component_of(unsigned long e, const char* func) {
  // A null, empty or placeholder name counts as no name, and the library text is then preferred.
  // Without a library text the placeholder is what the line shows.
  const bool has_func =
      func != nullptr && *func != '\0' && std::strcmp(func, kUnknownFunction) != 0;
  const char* lib = ERR_lib_error_string(e);
  if (lib != nullptr) return has_func ? func : lib;
  // The queue gives an absent function name as empty.
  return func != nullptr && *func != '\0' ? func : kUnknownFunction;
}

}  // namespace

namespace tsrl::cmp {

// Reads the level word before the first colon, with or without "CMP " in front. For "CMP WARN: x"
// start moves to "WARN", len is 4 and the result is TSRL_CMP_LOG_WARNING. Length and case must
// match exactly, so "ERR:" and "error:" both give -1.
int parse_level(const char* text) {
  const char* end = std::strchr(text, ':');
  if (end == nullptr) return -1;
  const char* start = text;
  if (std::strncmp(start, "CMP ", 4) == 0) start += 4;
  const size_t len = static_cast<size_t>(end - start);
  if (len > 5) return -1;
  for (const LevelWord& w : kLevelWords)
    if (std::strlen(w.word) == len && std::strncmp(start, w.word, len) == 0) return w.level;
  return -1;
}

}  // namespace tsrl::cmp

const char* tsrl_cmp_log_parse_metadata(const char* buf, int* level, char** func, char** file,
                                        int* line) {
  *level = -1;
  *func = nullptr;
  *file = nullptr;
  *line = 0;
  if (buf == nullptr) return buf;
  const char* first = std::strchr(buf, ':');
  if (first == nullptr) return buf;
  *level = tsrl::cmp::parse_level(buf);
  // A line that opens with a level word carries no function, file or line number, so it is
  // returned whole with the level set.
  if (*level >= 0) return buf;
  const char* second = std::strchr(first + 1, ':');
  if (second == nullptr) return buf;
  const char* p = second + 1;
  int number = 0;
  bool digits = false;
  // Bounded so that a long run of digits cannot overflow.
  for (; is_digit(*p); ++p) {
    digits = true;
    // The value stops growing at nine digits: 12345678901 gives 123456789, and the remaining
    // digits are just passed over.
    if (number < 100000000) number = number * 10 + (*p - '0');
  }
  if (!digits || *p != ':') return buf;
  const char* level_text = p + 1;
  *level = tsrl::cmp::parse_level(level_text);
  if (*level < 0) return buf;
  *func = TSRL_strndup(buf, static_cast<size_t>(first - buf));
  *file = TSRL_strndup(first + 1, static_cast<size_t>(second - first - 1));
  // One copy can fail without the other, so both are released and cleared. The null result tells
  // this failure apart from text that could not be split.
  if (*func == nullptr || *file == nullptr) {
    TSRL_free(*func);
    TSRL_free(*file);
    *func = *file = nullptr;
    return nullptr;
  }
  *line = number;
  const char* colon = std::strchr(level_text, ':');
  if (colon == nullptr) return nullptr;
  const char* msg = colon + 1;
  if (*msg == ' ') ++msg;
  return msg;
}

// A line that is suppressed, for want of a context or callback or because its level exceeds the
// verbosity, counts as success and gives 1. Otherwise the callback's own result is returned.
int tsrl_cmp_print_log(TSRL_CMP_severity level, const TSRL_CMP_CTX* ctx, const char* func,
                       const char* file, int line, const char* /*level_word*/, const char* format,
                       ...) {
  if (ctx == nullptr || ctx->log_cb == nullptr || level > ctx->log_verbosity) return 1;
  if (format == nullptr) return 0;
  if (func == nullptr) func = "(unset function name)";
  if (file == nullptr) file = "(unset file name)";
  char msg[kLogMax];
  va_list args;
  va_start(args, format);
  const int n = BIO_vsnprintf(msg, sizeof(msg), format, args);
  va_end(args);
  // Empty text, a formatting error and text that does not fit all give 0 before the callback is
  // reached, so a long message is dropped and not cut.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(msg)) return 0;
  return ctx->log_cb(func, file, line, level, msg);
}

extern "C" int TSRL_CMP_log_open(void) { return 1; }

extern "C" void TSRL_CMP_log_close(void) {
  TSRL_trace_set_channel(TSRL_TRACE_CATEGORY_CMP, nullptr);
}

extern "C" int TSRL_CMP_print_to_bio(BIO* bio, const char* /*component*/, const char* /*file*/,
                                     int /*line*/, TSRL_CMP_severity level, const char* msg) {
  // The level indexes kPrintWords directly, so both ends of the range are tested first.
  const char* word = level >= 0 && level < static_cast<int>(std::size(kPrintWords))
                         ? kPrintWords[level]
                         : "(unknown level)";
  return BIO_printf(bio, "CMP %s: %s\n", word, msg) >= 0;
}

// Reads the error queue until it is empty. With a null callback the loop still runs, which
// discards the queued errors silently.
extern "C" void TSRL_CMP_print_errors_cb(TSRL_CMP_log_cb_t log_fn) {
  const char* file = nullptr;
  const char* func = nullptr;
  const char* data = nullptr;
  int line = 0;
  int flags = 0;
  unsigned long e;
  while ((e = ERR_get_error_all(&file, &line, &func, &data, &flags)) != 0) {
    if (log_fn == nullptr) continue;
    const char* component = component_of(e, func);
    // This buffer and number_text live outside the branches that fill them because reason may
    // point into either until msg is built.
    char system_text[kSystemTextMax];
    const char* reason = nullptr;
    if (ERR_SYSTEM_ERROR(e)) {
      if (TESSREL_strerror_r(ERR_GET_REASON(e), system_text, sizeof(system_text)))
        reason = system_text;
    } else {
      reason = ERR_reason_error_string(e);
    }
    char number_text[32];
    if (reason == nullptr) {
      BIO_snprintf(number_text, sizeof(number_text), "reason(%lu)",
                   static_cast<unsigned long>(ERR_GET_REASON(e)));
      reason = number_text;
    }
    char msg[kErrorMessageMax];
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0)
      BIO_snprintf(msg, sizeof(msg), "%s:%s", reason, data);
    else
      BIO_snprintf(msg, sizeof(msg), "%s", reason);
    // A callback result of 0 or less ends the loop. The error just reported is already off the
    // queue, while later ones stay on it.
    if (log_fn(component, file, line, TSRL_CMP_LOG_ERR, msg) <= 0) break;
  }
}

extern "C" void TSRL_CMP_CTX_print_errors(const TSRL_CMP_CTX* ctx) {
  // Returning here leaves the queue untouched. A null context, or one without a callback, goes on
  // to empty it without output.
  if (ctx != nullptr && ctx->log_verbosity < TSRL_CMP_LOG_ERR) return;
  TSRL_CMP_print_errors_cb(ctx != nullptr ? ctx->log_cb : nullptr);
}
