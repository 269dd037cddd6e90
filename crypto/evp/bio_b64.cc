// The base64 filter: encodes what is written (lines of 64 characters, or one unbroken line with
// BIO_FLAGS_BASE64_NO_NEWLINES) and decodes what is read, looking first for the line where the
// base64 text starts so that armour lines before it are passed over.
#include <algorithm>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/mem.h"
#include "tessrel/evp_encode.h"
#include "tessrel/varkel.h"

namespace {

constexpr int kChunk = 1024;
// The encoded length of kChunk bytes with line breaks, and some room.
constexpr int kBufSize = 1502;

enum Direction : int32_t { kNone = 0, kEncoding = 1, kDecoding = 2 };

struct BIO_B64_STATE {
  int32_t buf_len;
  int32_t buf_off;
  int32_t tmp_len;
  int32_t skip_to_newline;
  int32_t direction;
  int32_t seeking_start;
  int32_t cont_state;
  EVP_ENCODE_CTX* coder;
  unsigned char buf[kBufSize];
  unsigned char tmp[kChunk];
};

#define B64_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : TESSREL_die("assertion failed: " #cond, __FILE__, __LINE__))

BIO_B64_STATE* state_of(BIO* b) { return static_cast<BIO_B64_STATE*>(b->ptr); }

int b64_new(BIO* b) {
  auto* ctx = static_cast<BIO_B64_STATE*>(TSRL_zalloc(sizeof(BIO_B64_STATE)));
  if (ctx == nullptr) return 0;
  ctx->seeking_start = 1;
  ctx->cont_state = 1;
  if ((ctx->coder = EVP_ENCODE_CTX_new()) == nullptr) {
    TSRL_free(ctx);
    return 0;
  }
  b->ptr = ctx;
  b->init = 1;
  return 1;
}

int b64_free(BIO* b) {
  if (b == nullptr || b->ptr == nullptr) return 0;
  BIO_B64_STATE* ctx = state_of(b);
  EVP_ENCODE_CTX_free(ctx->coder);
  TSRL_free(ctx);
  b->ptr = nullptr;
  b->init = 0;
  return 1;
}

bool no_newlines(const BIO* b) { return (b->flags & BIO_FLAGS_BASE64_NO_NL) != 0; }

// Writes what buf holds to the next BIO; false with *ret set when the next BIO took nothing.
bool drain(BIO* b, BIO* next, BIO_B64_STATE* ctx, int* ret) {
  while (ctx->buf_len > ctx->buf_off) {
    const int i = BIO_write(next, ctx->buf + ctx->buf_off, ctx->buf_len - ctx->buf_off);
    if (i <= 0) {
      BIO_copy_next_retry(b);
      *ret = i;
      return false;
    }
    B64_CHECK(i <= ctx->buf_len - ctx->buf_off);
    ctx->buf_off += i;
  }
  ctx->buf_off = 0;
  ctx->buf_len = 0;
  return true;
}

int b64_write(BIO* b, const char* in, int inl) {
  BIO_B64_STATE* ctx = state_of(b);
  BIO* next = b->next_bio;
  if (ctx == nullptr || next == nullptr) return 0;
  tsrl::bio::clear_retry_flags(b);
  if (ctx->direction != kEncoding) {
    ctx->direction = kEncoding;
    ctx->buf_len = ctx->buf_off = ctx->tmp_len = 0;
    EVP_EncodeInit(ctx->coder);
  }
  B64_CHECK(ctx->buf_off < (int)sizeof(ctx->buf));
  B64_CHECK(ctx->buf_len <= (int)sizeof(ctx->buf));
  B64_CHECK(ctx->buf_len >= ctx->buf_off);
  int wr = 0;
  if (!drain(b, next, ctx, &wr)) return wr;
  if (in == nullptr || inl <= 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  int taken = 0;
  while (inl > 0) {
    int n = std::min(inl, kChunk);
    if (no_newlines(b)) {
      if (ctx->tmp_len > 0) {
        B64_CHECK(ctx->tmp_len <= 3);
        const int k = std::min(3 - ctx->tmp_len, n);
        std::memcpy(ctx->tmp + ctx->tmp_len, p, static_cast<size_t>(k));
        ctx->tmp_len += k;
        taken += k;
        p += k;
        inl -= k;
        if (ctx->tmp_len < 3) return taken;
        ctx->buf_len = EVP_EncodeBlock(ctx->buf, ctx->tmp, 3);
        ctx->tmp_len = 0;
      } else {
        if (n < 3) {
          std::memcpy(ctx->tmp, p, static_cast<size_t>(n));
          ctx->tmp_len = n;
          return taken + n;
        }
        n -= n % 3;
        ctx->buf_len = EVP_EncodeBlock(ctx->buf, p, n);
        taken += n;
        p += n;
        inl -= n;
      }
    } else {
      int outl = 0;
      if (!EVP_EncodeUpdate(ctx->coder, ctx->buf, &outl, p, n)) return taken == 0 ? -1 : taken;
      ctx->buf_len = outl;
      taken += n;
      p += n;
      inl -= n;
    }
    ctx->buf_off = 0;
    if (!drain(b, next, ctx, &wr)) return taken > 0 ? taken : wr;
  }
  return taken;
}

// Decodes what tmp holds into buf; false when the call is to end (an error).
bool decode_tmp(BIO_B64_STATE* ctx, int* r) {
  int outl = 0;
  const int rv = EVP_DecodeUpdate(ctx->coder, ctx->buf, &outl, ctx->tmp, ctx->tmp_len);
  ctx->tmp_len = 0;
  ctx->buf_off = 0;
  ctx->cont_state = rv;
  if (rv < 0) {
    ctx->buf_len = 0;
    *r = ctx->seeking_start ? 0 : rv;
    return false;
  }
  ctx->buf_len = outl;
  return true;
}

// Looks for the first line of base64 text in tmp. True when it was found (and moved to the
// front of tmp); otherwise tmp keeps only an unfinished last line. At the end of the input that
// unfinished line is tried too, so that text without a final line feed is not lost.
bool find_start(BIO_B64_STATE* ctx, bool at_end) {
  unsigned char* line = ctx->tmp;
  unsigned char* const end = ctx->tmp + ctx->tmp_len;
  bool any_line = false;
  while (line < end) {
    auto* nl =
        static_cast<unsigned char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (nl == nullptr && !at_end) break;
    any_line = any_line || nl != nullptr;
    unsigned char* const next_line = nl != nullptr ? nl + 1 : end;
    if (ctx->skip_to_newline) {
      ctx->skip_to_newline = 0;
      line = next_line;
      continue;
    }
    int outl = 0;
    const int rv =
        EVP_DecodeUpdate(ctx->coder, ctx->buf, &outl, line, static_cast<int>(next_line - line));
    EVP_DecodeInit(ctx->coder);
    if (outl > 0 || rv > 0) {
      ctx->seeking_start = 0;
      ctx->tmp_len = static_cast<int32_t>(end - line);
      std::memmove(ctx->tmp, line, static_cast<size_t>(ctx->tmp_len));
      return true;
    }
    line = next_line;
  }
  if (!any_line && ctx->tmp_len == kChunk) {
    ctx->skip_to_newline = 1;
    ctx->tmp_len = 0;
  } else if (line == end) {
    ctx->tmp_len = 0;
  } else {
    ctx->tmp_len = static_cast<int32_t>(end - line);
    std::memmove(ctx->tmp, line, static_cast<size_t>(ctx->tmp_len));
  }
  return false;
}

int b64_read(BIO* b, char* out, int outl) {
  BIO_B64_STATE* ctx = state_of(b);
  BIO* next = b->next_bio;
  if (out == nullptr || ctx == nullptr || next == nullptr) return 0;
  tsrl::bio::clear_retry_flags(b);
  if (ctx->direction != kDecoding) {
    ctx->direction = kDecoding;
    ctx->buf_len = ctx->buf_off = ctx->tmp_len = 0;
    EVP_DecodeInit(ctx->coder);
  }
  int delivered = 0;
  auto deliver = [&] {
    B64_CHECK(ctx->buf_len >= ctx->buf_off);
    const int i = std::min(ctx->buf_len - ctx->buf_off, outl);
    B64_CHECK(ctx->buf_off + i < (int)sizeof(ctx->buf));
    std::memcpy(out, ctx->buf + ctx->buf_off, static_cast<size_t>(i));
    delivered += i;
    out += i;
    outl -= i;
    ctx->buf_off += i;
    if (ctx->buf_off == ctx->buf_len) ctx->buf_len = ctx->buf_off = 0;
  };
  if (ctx->buf_len > 0) deliver();
  int r = ctx->cont_state < 0 ? ctx->cont_state : 0;
  while (outl > 0 && ctx->cont_state > 0) {
    const int n = BIO_read(next, ctx->tmp + ctx->tmp_len, kChunk - ctx->tmp_len);
    const bool more_reads = n > 0;
    const bool at_end = n <= 0 && !BIO_should_retry(next);
    // The end of the input: an unfinished group is an error.
    auto finish = [&] {
      if (EVP_ENCODE_CTX_num(ctx->coder) != 0) r = -1;
      EVP_DecodeInit(ctx->coder);
      ctx->cont_state = r;
    };
    if (n <= 0) {
      r = n;
      if (!at_end && ctx->tmp_len == 0) break;
      if (at_end && ctx->tmp_len == 0) {
        finish();
        break;
      }
      if (at_end) ctx->cont_state = n;
    } else {
      ctx->tmp_len += n;
    }
    if (ctx->seeking_start && !no_newlines(b)) {
      if (!find_start(ctx, at_end)) {
        if (more_reads) continue;
        break;
      }
    } else if (!ctx->seeking_start && ctx->tmp_len < kChunk && more_reads) {
      continue;
    }
    if (!decode_tmp(ctx, &r)) break;
    if (ctx->buf_len > 0) deliver();
    // The decoder may still wait for more, but nothing more comes: settle the end now, so that
    // a caller that stops at a result of 0 or less learns of an unfinished group.
    if (at_end && ctx->cont_state > 0) finish();
    if (!more_reads) break;
  }
  BIO_copy_next_retry(b);
  return delivered > 0 ? delivered : r;
}

int b64_puts(BIO* b, const char* str) {
  return b64_write(b, str, static_cast<int>(std::strlen(str)));
}

long b64_ctrl(BIO* b, int cmd, long num, void* ptr) {
  BIO_B64_STATE* ctx = state_of(b);
  BIO* next = b->next_bio;
  if (ctx == nullptr || next == nullptr) return 0;
  switch (cmd) {
    case BIO_CTRL_RESET:
      ctx->seeking_start = 1;
      ctx->cont_state = 1;
      ctx->direction = kNone;
      return BIO_ctrl(next, cmd, num, ptr);
    case BIO_CTRL_EOF:
      return ctx->cont_state <= 0 ? 1 : BIO_ctrl(next, cmd, num, ptr);
    case BIO_CTRL_PENDING:
      B64_CHECK(ctx->buf_len >= ctx->buf_off);
      if (ctx->buf_len - ctx->buf_off > 0) return ctx->buf_len - ctx->buf_off;
      return BIO_ctrl(next, cmd, num, ptr);
    case BIO_CTRL_WPENDING:
      B64_CHECK(ctx->buf_len >= ctx->buf_off);
      if (ctx->buf_len - ctx->buf_off > 0) return ctx->buf_len - ctx->buf_off;
      if (ctx->direction != kNone && EVP_ENCODE_CTX_num(ctx->coder) != 0) return 1;
      return BIO_ctrl(next, cmd, num, ptr);
    case BIO_CTRL_FLUSH:
      for (;;) {
        while (ctx->buf_len != ctx->buf_off) {
          const int pending = ctx->buf_len - ctx->buf_off;
          const int i = b64_write(b, nullptr, 0);
          if (i < 0) return i;
          if (ctx->buf_len - ctx->buf_off == pending) return i;
        }
        if (no_newlines(b) && ctx->tmp_len != 0) {
          ctx->buf_off = 0;
          ctx->buf_len = EVP_EncodeBlock(ctx->buf, ctx->tmp, ctx->tmp_len);
          ctx->tmp_len = 0;
          continue;
        }
        if (!no_newlines(b) && ctx->direction != kNone && EVP_ENCODE_CTX_num(ctx->coder) != 0) {
          int outl = 0;
          ctx->buf_off = 0;
          EVP_EncodeFinal(ctx->coder, ctx->buf, &outl);
          ctx->buf_len = outl;
          continue;
        }
        break;
      }
      {
        const long ret = BIO_ctrl(next, cmd, num, ptr);
        BIO_copy_next_retry(b);
        return ret;
      }
    case BIO_CTRL_DUP:
      return 1;
    case BIO_C_DO_STATE_MACHINE: {
      tsrl::bio::clear_retry_flags(b);
      const long ret = BIO_ctrl(next, cmd, num, ptr);
      BIO_copy_next_retry(b);
      return ret;
    }
    default:
      return BIO_ctrl(next, cmd, num, ptr);
  }
}

constexpr BIO_METHOD kBase64Method = {
    BIO_TYPE_BASE64, "base64 encoding", bwrite_conv, b64_write,
    bread_conv,      b64_read,          b64_puts,    nullptr,
    b64_ctrl,        b64_new,           b64_free,    tsrl::bio::pass_through_callback_ctrl,
    nullptr,         nullptr,
};

}  // namespace

extern "C" const BIO_METHOD* BIO_f_base64(void) { return &kBase64Method; }
