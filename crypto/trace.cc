// The tracing interface without tracing: the library keeps no channels, so every set-up call
// fails and no category is enabled. Category names and numbers and the bounded, masked string
// printer work.
#include "tessrel/trace.h"

#include <array>
#include <string_view>

#include "internal/cryptlib.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/o_str.h"

namespace {

// Translates trace categories between numbers and names and prints data to a BIO, while the calls
// that would configure or open a trace channel are fixed stubs. Both lookups read one constant
// table whose row position equals the category number, so number to name is a direct index and
// name to number is a scan. The string printer does not depend on the table or on any earlier
// set-up call. Nothing here keeps state between calls.
struct Category {
  int num;
  const char* name;
};

constexpr std::array<Category, TSRL_TRACE_CATEGORY_NUM> kCategories = {{
    {TSRL_TRACE_CATEGORY_ALL, "ALL"},
    {TSRL_TRACE_CATEGORY_TRACE, "TRACE"},
    {TSRL_TRACE_CATEGORY_INIT, "INIT"},
    {TSRL_TRACE_CATEGORY_TLS, "TLS"},
    {TSRL_TRACE_CATEGORY_TLS_CIPHER, "TLS_CIPHER"},
    {TSRL_TRACE_CATEGORY_CONF, "CONF"},
    {TSRL_TRACE_CATEGORY_ENGINE_TABLE, "ENGINE_TABLE"},
    {TSRL_TRACE_CATEGORY_ENGINE_REF_COUNT, "ENGINE_REF_COUNT"},
    {TSRL_TRACE_CATEGORY_PKCS5V2, "PKCS5V2"},
    {TSRL_TRACE_CATEGORY_PKCS12_KEYGEN, "PKCS12_KEYGEN"},
    {TSRL_TRACE_CATEGORY_PKCS12_DECRYPT, "PKCS12_DECRYPT"},
    {TSRL_TRACE_CATEGORY_X509V3_POLICY, "X509V3_POLICY"},
    {TSRL_TRACE_CATEGORY_BN_CTX, "BN_CTX"},
    {TSRL_TRACE_CATEGORY_CMP, "CMP"},
    {TSRL_TRACE_CATEGORY_STORE, "STORE"},
    {TSRL_TRACE_CATEGORY_DECODER, "DECODER"},
    {TSRL_TRACE_CATEGORY_ENCODER, "ENCODER"},
    {TSRL_TRACE_CATEGORY_REF_COUNT, "REF_COUNT"},
    {TSRL_TRACE_CATEGORY_HTTP, "HTTP"},
}};

// Runs at compile time for the assertion below. A swapped row stops the build, and so does a
// missing one, because the rows left over at the end of the array are zero-filled and carry number
// 0.
constexpr bool rows_in_order() {
  for (size_t i = 0; i < kCategories.size(); ++i)
    if (kCategories[i].num != static_cast<int>(i)) return false;
  return true;
}
static_assert(rows_in_order(), "each row carries its own index");

// Also sizes the stack buffer in TSRL_trace_string, which holds this many bytes plus one added
// line feed.
constexpr size_t kTraceLimit = 80;

}  // namespace

extern "C" {

const char* TSRL_trace_get_category_name(int num) {
  if (num < 0 || static_cast<size_t>(num) >= kCategories.size()) return nullptr;
  if (kCategories[static_cast<size_t>(num)].num != num) return nullptr;
  return kCategories[static_cast<size_t>(num)].name;
}

// The match ignores case, so "tls" finds the "TLS" row. A null or unknown name gives -1, which
// cannot be mistaken for a row since those start at 0.
int TSRL_trace_get_category_num(const char* name) {
  if (name == nullptr) return -1;
  for (const Category& c : kCategories)
    if (TESSREL_strcasecmp(name, c.name) == 0) return c.num;
  return -1;
}

int TSRL_trace_set_channel(int, BIO*) { return 0; }
int TSRL_trace_set_prefix(int, const char*) { return 0; }
int TSRL_trace_set_suffix(int, const char*) { return 0; }
int TSRL_trace_set_callback(int, TSRL_trace_cb, void*) { return 0; }
int TSRL_trace_enabled(int) { return 0; }
BIO* TSRL_trace_begin(int) { return nullptr; }
void TSRL_trace_end(int, BIO*) {}

int TSRL_trace_string(BIO* out, int text, int full, const unsigned char* data, size_t size) {
  int ret = 0;
  if (!full && size > kTraceLimit) {
    ret = BIO_printf(out, "[len %zu limited to %d]: ", size, static_cast<int>(kTraceLimit));
    size = kTraceLimit;
  }
  // The precision bounds the read, so data needs no terminating NUL. Text goes out as it is,
  // without masking or an added line feed.
  if (text) return BIO_printf(out, "%.*s", static_cast<int>(size), data);
  // Control characters other than line feeds print as spaces; the output ends a line.
  const bool add_lf = size == 0 || data[size - 1] != '\n';
  // With 80 bytes and no final line feed this is 81, exactly the size of the stack buffer. With
  // size 0 it is 1, and a lone line feed is printed without data being read.
  const size_t n = size + (add_lf ? 1 : 0);
  char masked[kTraceLimit + 1];
  char* buf = n <= sizeof masked ? masked : static_cast<char*>(TSRL_malloc(n));
  // The heap is needed only for more than 80 bytes, which means full was set and no length prefix
  // was printed, so ret is still 0 here.
  if (buf == nullptr) return ret;
  for (size_t i = 0; i < size; ++i)
    buf[i] = data[i] != '\n' && tsrl_iscntrl(data[i]) ? ' ' : static_cast<char>(data[i]);
  if (add_lf) buf[size] = '\n';
  ret = BIO_printf(out, "%.*s", static_cast<int>(n), buf);
  if (buf != masked) TSRL_free(buf);
  return ret;
}

}  // extern "C"

void tsrl_trace_cleanup() {}
