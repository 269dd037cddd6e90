// The "linebuffer" filter: output is held until a whole line is there, then everything up to and
// including the newline goes to the next BIO in one call; input passes through.
#include <algorithm>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/mem.h"

namespace {

// Keeps a single output buffer between the caller and next_bio and uses the newline as the signal
// to send. linebuffer_write splits its input into lines, joins the first with what is waiting and
// holds an unfinished tail; linebuffer_flush sends that tail on request. Waiting bytes start at
// the front of the buffer, and consume restores this after each partial send. Nothing is stored
// for input, so reads, line reads and the input-side controls go to next_bio.
constexpr int kDefaultBufferSize = 10240;

struct BIO_LINEBUFFER_CTX {
  char* obuf;
  int32_t obuf_size;
  // Bytes waiting from obuf[0] on; between 0 and obuf_size. There is no offset field because
  // consume moves the rest to the front.
  int32_t obuf_len;
};

BIO_LINEBUFFER_CTX* ctx_of(BIO* b) { return static_cast<BIO_LINEBUFFER_CTX*>(b->ptr); }

// Progress takes priority over an error: with 0 bytes moved -1 stays -1, with 7 moved the result
// is 7.
int moved_or(int num, int r) { return (r < 0 && num == 0) ? r : num; }

int linebuffer_new(BIO* bi) {
  auto* ctx = static_cast<BIO_LINEBUFFER_CTX*>(TSRL_zalloc(sizeof(BIO_LINEBUFFER_CTX)));
  if (ctx == nullptr) return 0;
  ctx->obuf = static_cast<char*>(TSRL_malloc(kDefaultBufferSize));
  if (ctx->obuf == nullptr) {
    TSRL_free(ctx);
    return 0;
  }
  ctx->obuf_size = kDefaultBufferSize;
  ctx->obuf_len = 0;
  // Set only after both allocations have succeeded, so a BIO whose set-up failed is not marked as
  // ready.
  bi->init = 1;
  bi->ptr = ctx;
  bi->flags = 0;
  return 1;
}

// An unfinished line is wiped along with the buffer, not sent; flush first to deliver it.
int linebuffer_free(BIO* a) {
  if (a == nullptr) return 0;
  BIO_LINEBUFFER_CTX* ctx = ctx_of(a);
  if (ctx != nullptr) {
    TSRL_clear_free(ctx->obuf, static_cast<size_t>(ctx->obuf_size));
    TSRL_free(ctx);
  }
  a->ptr = nullptr;
  a->init = 0;
  a->flags = 0;
  return 1;
}

int linebuffer_read(BIO* b, char* out, int outl) {
  if (out == nullptr || b->next_bio == nullptr) return 0;
  const int ret = BIO_read(b->next_bio, out, outl);
  tsrl::bio::clear_retry_flags(b);
  BIO_copy_next_retry(b);
  return ret;
}

// Drops the first n waiting bytes.
void consume(BIO_LINEBUFFER_CTX* ctx, int n) {
  // The ranges can overlap, hence memmove; when everything was sent there is nothing to move.
  if (n < ctx->obuf_len)
    std::memmove(ctx->obuf, ctx->obuf + n, static_cast<size_t>(ctx->obuf_len - n));
  ctx->obuf_len -= n;
}

// Returns the bytes taken, sent or held. With "ab" waiting, writing "c\nde" completes and sends
// "abc\n", then holds "de" and returns 4.
int linebuffer_write(BIO* b, const char* in, int inl) {
  if (in == nullptr || inl <= 0) return 0;
  BIO_LINEBUFFER_CTX* ctx = ctx_of(b);
  if (ctx == nullptr || b->next_bio == nullptr) return 0;
  tsrl::bio::clear_retry_flags(b);
  int num = 0;
  bool newline;
  do {
    const auto* nl = static_cast<const char*>(std::memchr(in, '\n', static_cast<size_t>(inl)));
    newline = nl != nullptr;
    // The newline counts as part of the line; without one, all remaining input is treated as the
    // line.
    int line = newline ? static_cast<int>(nl - in) + 1 : inl;

    // Complete the waiting output with the line (or as much of it as fits) and send it.
    while (ctx->obuf_len > 0 && (newline || line > ctx->obuf_size - ctx->obuf_len)) {
      // Remembered so that a failed send can give this round's bytes back. The caller, told they
      // were not taken, will offer them again, and keeping them would send them twice.
      const int before = ctx->obuf_len;
      // May be 0: after a partial send of a completed line, the loop runs again just to push out
      // the rest.
      const int take = std::min(line, ctx->obuf_size - ctx->obuf_len);
      std::memcpy(ctx->obuf + ctx->obuf_len, in, static_cast<size_t>(take));
      ctx->obuf_len += take;
      const int i = BIO_write(b->next_bio, ctx->obuf, ctx->obuf_len);
      if (i <= 0) {
        // The bytes of this round were not taken after all.
        ctx->obuf_len = before;
        BIO_copy_next_retry(b);
        return moved_or(num, i);
      }
      in += take;
      inl -= take;
      line -= take;
      num += take;
      consume(ctx, i);
    }

    // With nothing waiting, a whole line (or one too long to hold) goes straight through.
    if ((newline || line > ctx->obuf_size) && line > 0) {
      // May accept only part of the line. If a newline was found, the outer loop finds it again in
      // what is left and carries on.
      const int i = BIO_write(b->next_bio, in, line);
      if (i <= 0) {
        BIO_copy_next_retry(b);
        return moved_or(num, i);
      }
      num += i;
      in += i;
      inl -= i;
    }
  } while (newline && inl > 0);

  // The rest has no newline: hold what fits for the next call.
  const int take = std::min(inl, ctx->obuf_size - ctx->obuf_len);
  // Can take less than what is left. At the default size, if the next BIO accepts 1000 of 12000
  // bytes without a newline, 11000 remain, 10240 are held, and the call returns 11240.
  if (take > 0) {
    std::memcpy(ctx->obuf + ctx->obuf_len, in, static_cast<size_t>(take));
    ctx->obuf_len += take;
    num += take;
  }
  return num;
}

int linebuffer_puts(BIO* b, const char* str) {
  return linebuffer_write(b, str, static_cast<int>(std::strlen(str)));
}

int linebuffer_gets(BIO* b, char* buf, int size) {
  return b->next_bio == nullptr ? 0 : BIO_gets(b->next_bio, buf, size);
}

long linebuffer_flush(BIO* b, BIO_LINEBUFFER_CTX* ctx, int cmd, long num, void* ptr) {
  if (b->next_bio == nullptr) return 0;
  // Each accepted piece is removed at once, so a flush that stops midway can be repeated without
  // sending bytes twice.
  while (ctx->obuf_len > 0) {
    tsrl::bio::clear_retry_flags(b);
    const int r = BIO_write(b->next_bio, ctx->obuf, ctx->obuf_len);
    BIO_copy_next_retry(b);
    if (r <= 0) return r;
    consume(ctx, r);
  }
  const long ret = BIO_ctrl(b->next_bio, cmd, num, ptr);
  BIO_copy_next_retry(b);
  return ret;
}

// Only sizes above the default replace the buffer; the waiting bytes move along, cut to the
// new size.
long linebuffer_set_size(BIO_LINEBUFFER_CTX* ctx, long num) {
  // A size that is too small or unchanged counts as success and changes nothing.
  if (num <= kDefaultBufferSize || num == ctx->obuf_size) return 1;
  const int size = static_cast<int>(num);
  auto* p = static_cast<char*>(TSRL_malloc(static_cast<size_t>(size)));
  // Allocation comes first, so on failure the old buffer and its waiting bytes are still in place.
  if (p == nullptr) return 0;
  if (ctx->obuf_len > size) ctx->obuf_len = size;
  std::memcpy(p, ctx->obuf, static_cast<size_t>(ctx->obuf_len));
  TSRL_clear_free(ctx->obuf, static_cast<size_t>(ctx->obuf_size));
  ctx->obuf = p;
  ctx->obuf_size = size;
  return 1;
}

// Has no cases for pending input or end of file: no input is held here, so the default branch lets
// the next BIO answer.
long linebuffer_ctrl(BIO* b, int cmd, long num, void* ptr) {
  BIO_LINEBUFFER_CTX* ctx = ctx_of(b);
  if (ctx == nullptr) return 0;
  BIO* next = b->next_bio;
  switch (cmd) {
    case BIO_CTRL_RESET:
      // Drops an unfinished line without sending it.
      ctx->obuf_len = 0;
      return next == nullptr ? 0 : BIO_ctrl(next, cmd, num, ptr);
    case BIO_CTRL_INFO:
      return ctx->obuf_len;
    case BIO_CTRL_WPENDING:
      if (ctx->obuf_len > 0) return ctx->obuf_len;
      return next == nullptr ? 0 : BIO_ctrl(next, cmd, num, ptr);
    case BIO_CTRL_FLUSH:
      return linebuffer_flush(b, ctx, cmd, num, ptr);
    case BIO_CTRL_DUP:
      // The duplicate gets the buffer size, not the waiting bytes. For a default-sized buffer the
      // request changes nothing and still succeeds.
      return BIO_int_ctrl(static_cast<BIO*>(ptr), BIO_C_SET_BUFF_SIZE, ctx->obuf_size, 1) > 0;
    case BIO_C_DO_STATE_MACHINE: {
      if (next == nullptr) return 0;
      // Cleared, then copied from the next BIO, so that the flags describe this call and not an
      // earlier one.
      tsrl::bio::clear_retry_flags(b);
      const long ret = BIO_ctrl(next, cmd, num, ptr);
      BIO_copy_next_retry(b);
      return ret;
    }
    case BIO_C_SET_BUFF_SIZE:
      return linebuffer_set_size(ctx, num);
    default:
      return next == nullptr ? 0 : BIO_ctrl(next, cmd, num, ptr);
  }
}

constexpr BIO_METHOD kLineBufferMethod = {
    BIO_TYPE_LINEBUFFER,
    "linebuffer",
    bwrite_conv,
    linebuffer_write,
    bread_conv,
    linebuffer_read,
    linebuffer_puts,
    linebuffer_gets,
    linebuffer_ctrl,
    linebuffer_new,
    linebuffer_free,
    tsrl::bio::pass_through_callback_ctrl,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_f_linebuffer(void) { return &kLineBufferMethod; }

}  // extern "C"
