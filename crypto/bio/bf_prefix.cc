// The "prefix" filter: puts a text prefix and an indent of spaces at the start of every output
// line, so that nested printers can indent what they print without knowing it.
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/mem.h"
#include "internal/o_str.h"

namespace {

struct PREFIX_CTX {
  char* prefix;       // owned copy, or null
  uint32_t indent;    // spaces after the prefix
  int32_t linestart;  // the next byte written starts a line
};

PREFIX_CTX* ctx_of(BIO* b) { return static_cast<PREFIX_CTX*>(b->ptr); }

int prefix_create(BIO* b) {
  auto* ctx = static_cast<PREFIX_CTX*>(TSRL_zalloc(sizeof(PREFIX_CTX)));
  if (ctx == nullptr) return 0;
  ctx->linestart = 1;
  b->ptr = ctx;
  b->init = 1;
  return 1;
}

int prefix_destroy(BIO* b) {
  PREFIX_CTX* ctx = ctx_of(b);
  if (ctx != nullptr) {
    TSRL_free(ctx->prefix);
    TSRL_free(ctx);
  }
  b->ptr = nullptr;
  return 1;
}

int prefix_read(BIO* b, char* in, size_t size, size_t* numread) {
  return BIO_read_ex(b->next_bio, in, size, numread);
}

// Writes all of the bytes, repeating for partial writes.
bool write_all(BIO* next, const char* p, size_t n, size_t* total) {
  while (n > 0) {
    size_t w = 0;
    if (!BIO_write_ex(next, p, n, &w)) return false;
    p += w;
    n -= w;
    *total += w;
  }
  return true;
}

int prefix_write(BIO* b, const char* out, size_t outl, size_t* numwritten) {
  PREFIX_CTX* ctx = ctx_of(b);
  if (ctx == nullptr) return 0;
  // Without a prefix or indent the data passes as it is; only the line start is tracked.
  if ((ctx->prefix == nullptr || *ctx->prefix == '\0') && ctx->indent == 0) {
    if (outl > 0) ctx->linestart = out[outl - 1] == '\n';
    return BIO_write_ex(b->next_bio, out, outl, numwritten);
  }
  *numwritten = 0;
  while (outl > 0) {
    if (ctx->linestart) {
      size_t unused = 0;
      if (ctx->prefix != nullptr &&
          !BIO_write_ex(b->next_bio, ctx->prefix, std::strlen(ctx->prefix), &unused))
        return 0;
      (void)BIO_printf(b->next_bio, "%*s", static_cast<int>(ctx->indent), "");
      ctx->linestart = 0;
    }
    const auto* nl = static_cast<const char*>(std::memchr(out, '\n', outl));
    const size_t piece = nl != nullptr ? static_cast<size_t>(nl - out) + 1 : outl;
    if (!write_all(b->next_bio, out, piece, numwritten)) return 0;
    out += piece;
    outl -= piece;
    if (nl != nullptr) ctx->linestart = 1;
  }
  return 1;
}

long prefix_ctrl(BIO* b, int cmd, long num, void* ptr) {
  if (b == nullptr) return -1;
  PREFIX_CTX* ctx = ctx_of(b);
  if (ctx == nullptr) return -1;
  switch (cmd) {
    case BIO_CTRL_SET_PREFIX: {
      char* copy = nullptr;
      if (ptr != nullptr) {
        copy = TSRL_strdup(static_cast<const char*>(ptr));
        if (copy == nullptr) return 0;
      }
      TSRL_free(ctx->prefix);
      ctx->prefix = copy;
      return 1;
    }
    case BIO_CTRL_SET_INDENT:
      if (num < 0) return 0;
      ctx->indent = static_cast<uint32_t>(num);
      return 1;
    case BIO_CTRL_GET_INDENT:
      return static_cast<long>(ctx->indent);
    case BIO_CTRL_RESET:
    case BIO_C_FILE_SEEK:
      ctx->linestart = 1;
      [[fallthrough]];
    default:
      return b->next_bio == nullptr ? 0 : BIO_ctrl(b->next_bio, cmd, num, ptr);
  }
}

long prefix_callback_ctrl(BIO* b, int cmd, BIO_info_cb* fp) {
  return BIO_callback_ctrl(b->next_bio, cmd, fp);
}

int prefix_gets(BIO* b, char* buf, int size) { return BIO_gets(b->next_bio, buf, size); }

// Written through the filter itself, so that the prefix applies.
int prefix_puts(BIO* b, const char* str) {
  return BIO_write(b, str, static_cast<int>(std::strlen(str)));
}

constexpr BIO_METHOD kPrefixMethod = {
    BIO_TYPE_BUFFER, "prefix",    prefix_write, nullptr,       prefix_read,    nullptr,
    prefix_puts,     prefix_gets, prefix_ctrl,  prefix_create, prefix_destroy, prefix_callback_ctrl,
    nullptr,         nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_f_prefix(void) { return &kPrefixMethod; }

}  // extern "C"
