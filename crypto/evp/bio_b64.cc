// The base64 filter: encodes what is written (lines of 64 characters, or one unbroken line with
// BIO_FLAGS_BASE64_NO_NEWLINES) and decodes what is read, looking first for the line where the
// base64 text starts so that armour and header lines before it are passed over.
#include <algorithm>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/evp_encode.h"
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
  int32_t padded;      // decoding: a padded group ended the data; only blanks may follow
  int32_t line_start;  // decoding, after the start: tmp begins a line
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

// Armour lines (RFC 7468 section 2) begin with five hyphens.
constexpr char kArmour[] = "-----";
constexpr int kArmourLen = static_cast<int>(sizeof kArmour - 1);

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A field name (RFC 5322 section 2.2): printable characters other than ":" and the space.
bool is_ftext(unsigned char c) { return c >= 33 && c <= 126 && c != ':'; }

// At an error or the end of the input the coder may still hold whole groups (it decodes a
// pass's characters only once they make whole groups, or 64 of them): they are decoded after
// what buf holds, so that the data before a fault does not depend on how the source split the
// text. The coder is reset.
void decode_pending(BIO_B64_STATE* ctx) {
  const EVP_ENCODE_CTX* coder = ctx->coder;
  const int whole = coder->num - coder->num % 4;
  if (whole > 0) {
    EVP_ENCODE_CTX fresh;
    EVP_DecodeInit(&fresh);
    int outl = 0;
    if (EVP_DecodeUpdate(&fresh, ctx->buf + ctx->buf_len, &outl, coder->enc_data, whole) >= 0)
      ctx->buf_len += outl;
  }
  EVP_DecodeInit(ctx->coder);
}

// The end of the input: a group left open makes the text bad; otherwise the stream ends with the
// next BIO's result.
void end_of_input(BIO_B64_STATE* ctx, int read_result) {
  if (EVP_ENCODE_CTX_num(ctx->coder) != 0) {
    decode_pending(ctx);
    ctx->cont_state = -1;
    return;
  }
  EVP_DecodeInit(ctx->coder);
  ctx->cont_state = read_result;
}

// What a "-" at tmp[at] is to the text. Without line breaks it is a character outside the
// alphabet. With them only an armour line ends the text; a "-" that begins a line may begin one
// whose hyphens have not all arrived yet.
enum class Dash { kNone, kArmour, kUndecided, kFault };

Dash classify_dash(const BIO_B64_STATE* ctx, bool no_nl, int at, bool at_end) {
  if (at == ctx->tmp_len) return Dash::kNone;
  const bool begins_line = at == 0 ? ctx->line_start != 0 : ctx->tmp[at - 1] == '\n';
  if (no_nl || !begins_line) return Dash::kFault;
  const int have = std::min(ctx->tmp_len - at, kArmourLen);
  if (std::memcmp(ctx->tmp + at, kArmour, static_cast<size_t>(have)) != 0) return Dash::kFault;
  if (have == kArmourLen) return Dash::kArmour;
  return at_end ? Dash::kFault : Dash::kUndecided;
}

// Decodes what tmp holds into buf and sets cont_state: 1 while more may come, 0 at the end of the
// data, -1 for bad text. As RFC 4648 section 3.3 has it, a character outside the alphabet, and
// data after the padding, make the text bad, wherever the reads of the source happen to end; the
// whole groups before the fault are the data. The text ends cleanly at an armour line, with only
// blanks between its padding and that line. The decoder never sees a "-": it would take one
// anywhere as the end of the data.
void decode_tmp(BIO_B64_STATE* ctx, bool no_nl, bool at_end) {
  const int n = ctx->tmp_len;
  const auto* dash =
      static_cast<const unsigned char*>(std::memchr(ctx->tmp, '-', static_cast<size_t>(n)));
  const int take = dash == nullptr ? n : static_cast<int>(dash - ctx->tmp);
  const Dash kind = classify_dash(ctx, no_nl, take, at_end);
  ctx->buf_off = 0;
  ctx->buf_len = 0;
  bool bad = false;
  if (ctx->padded) {
    bad = !std::all_of(ctx->tmp, ctx->tmp + take, is_blank);
  } else if (take > 0) {  // an empty pass would tell the decoder that the input ended
    int outl = 0;
    const int rv = EVP_DecodeUpdate(ctx->coder, ctx->buf, &outl, ctx->tmp, take);
    ctx->buf_len = outl;
    bad = rv < 0;
    // Ended by its padding: the decoder took the blanks after it, later passes are checked here.
    if (rv == 0) ctx->padded = 1;
  }
  if (take > 0) ctx->line_start = ctx->tmp[take - 1] == '\n';
  ctx->tmp_len = 0;
  if (bad || kind == Dash::kFault) {
    decode_pending(ctx);
    ctx->cont_state = -1;
  } else if (kind == Dash::kArmour) {
    end_of_input(ctx, 0);  // a group left open before the armour line makes the text bad
  } else {
    if (kind == Dash::kUndecided) {
      ctx->tmp_len = n - take;
      std::memmove(ctx->tmp, ctx->tmp + take, static_cast<size_t>(ctx->tmp_len));
    }
    ctx->cont_state = 1;
  }
}

// Before the text starts only lines that hold no base64 text are passed over: blank lines,
// armour lines and header lines ("Proc-Type: 4,ENCRYPTED"). A line that holds base64 text and
// then a fault is bad text, and the text starts there.
bool passed_over(const unsigned char* line, const unsigned char* end) {
  if (std::all_of(line, end, is_blank)) return true;
  if (end - line >= kArmourLen && std::memcmp(line, kArmour, kArmourLen) == 0) return true;
  const unsigned char* colon = std::find_if_not(line, end, is_ftext);
  return colon != line && colon != end && *colon == ':';
}

// The text starts at the front of tmp.
bool start_here(BIO_B64_STATE* ctx, const unsigned char* line) {
  ctx->seeking_start = 0;
  ctx->line_start = 1;
  ctx->tmp_len = static_cast<int32_t>(ctx->tmp + ctx->tmp_len - line);
  std::memmove(ctx->tmp, line, static_cast<size_t>(ctx->tmp_len));
  return true;
}

// Looks for the first line of base64 text in tmp. True when it was found (and moved to the
// front of tmp); otherwise tmp keeps only an unfinished last line. At the end of the input that
// unfinished line is tried too, so that text without a final line feed is not lost. A line
// longer than the buffer is judged by its first kChunk bytes.
bool find_start(BIO_B64_STATE* ctx, bool at_end) {
  unsigned char* line = ctx->tmp;
  unsigned char* const end = ctx->tmp + ctx->tmp_len;
  while (line < end) {
    auto* nl =
        static_cast<unsigned char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (nl == nullptr && !at_end) break;
    unsigned char* const next_line = nl != nullptr ? nl + 1 : end;
    if (ctx->skip_to_newline) {
      ctx->skip_to_newline = 0;
    } else if (!passed_over(line, next_line)) {
      return start_here(ctx, line);
    }
    line = next_line;
  }
  if (line == ctx->tmp && ctx->tmp_len == kChunk) {
    if (!ctx->skip_to_newline && !std::all_of(line, end, is_blank)) {
      if (!passed_over(line, end)) return start_here(ctx, line);
      ctx->skip_to_newline = 1;
    }
    ctx->tmp_len = 0;
    return false;
  }
  ctx->tmp_len = static_cast<int32_t>(end - line);
  std::memmove(ctx->tmp, line, static_cast<size_t>(ctx->tmp_len));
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
    ctx->padded = 0;
    ctx->skip_to_newline = 0;
    EVP_DecodeInit(ctx->coder);
  }
  // Without line breaks the text starts at the first byte: there are no armour lines to skip.
  if (no_newlines(b)) ctx->seeking_start = 0;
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
  int r = 0;  // the last read's result
  while (outl > 0 && ctx->cont_state > 0) {
    const int n = BIO_read(next, ctx->tmp + ctx->tmp_len, kChunk - ctx->tmp_len);
    const bool more_reads = n > 0;
    const bool at_end = n <= 0 && !BIO_should_retry(next);
    if (n > 0) {
      ctx->tmp_len += n;
    } else {
      r = n;
      if (ctx->tmp_len == 0) {
        if (at_end) end_of_input(ctx, n);
        if (ctx->buf_len > 0) deliver();
        break;
      }
    }
    if (ctx->seeking_start) {
      if (!find_start(ctx, at_end)) {
        if (more_reads) continue;
        if (at_end) ctx->cont_state = n;  // no base64 text before the end
        break;
      }
    } else if (ctx->tmp_len < kChunk && more_reads) {
      continue;
    }
    decode_tmp(ctx, no_newlines(b), at_end);
    // Settle the end now, so that a caller that stops at a result of 0 or less learns of a group
    // left open.
    if (at_end && ctx->cont_state > 0) end_of_input(ctx, n);
    if (ctx->buf_len > 0) deliver();
    if (!more_reads) break;
  }
  // Once the data has ended or turned out bad there is nothing to wait for: the next BIO's
  // retry request is passed on only while the stream goes on.
  if (ctx->cont_state > 0) BIO_copy_next_retry(b);
  if (delivered > 0) return delivered;
  return ctx->cont_state > 0 ? r : ctx->cont_state;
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
