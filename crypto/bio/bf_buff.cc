// The "buffer" filter: buffers both directions in blocks, so that many small reads and writes
// become few calls on the BIO below, and offers line reading, peeking and line counting.
// Its buffers may hold what went over a proxy tunnel (credentials among it), so they are wiped
// when they are released.
#include <algorithm>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/mem.h"

namespace {

// Puts an input and an output buffer, held in a BIO_F_BUFFER_CTX behind the BIO's ptr, between the
// caller and next_bio. Reads and line reads drain the input buffer and call refill once it is
// empty; writes collect in the output buffer until it overflows or buffer_flush sends it. Each
// buffer is described by an offset and a length, so a partly accepted write can go on where it
// stopped. Calls that reach next_bio copy its retry flags up, so the caller sees why a transfer
// stopped. buffer_ctrl answers from the buffers where it can and passes other commands down.
constexpr int kDefaultBufferSize = 4096;

BIO_F_BUFFER_CTX* ctx_of(BIO* b) { return static_cast<BIO_F_BUFFER_CTX*>(b->ptr); }

// The result of a data call whose next BIO answered r <= 0 after num bytes had moved.
int moved_or(int num, int r) { return (r < 0 && num == 0) ? r : num; }

int buffer_new(BIO* bi) {
  // The zeroed context starts with all offsets and lengths at 0, that is, with both buffers empty.
  auto* ctx = static_cast<BIO_F_BUFFER_CTX*>(TSRL_zalloc(sizeof(BIO_F_BUFFER_CTX)));
  if (ctx == nullptr) return 0;
  // ibuf_size is how much refill asks for, ibuf_alloc how much memory there is.
  // buffer_set_read_data may raise only the second, so ibuf_size never exceeds ibuf_alloc.
  ctx->ibuf_size = ctx->ibuf_alloc = kDefaultBufferSize;
  ctx->obuf_size = kDefaultBufferSize;
  ctx->ibuf = static_cast<char*>(TSRL_malloc(kDefaultBufferSize));
  ctx->obuf = static_cast<char*>(TSRL_malloc(kDefaultBufferSize));
  if (ctx->ibuf == nullptr || ctx->obuf == nullptr) {
    TSRL_free(ctx->ibuf);
    TSRL_free(ctx->obuf);
    TSRL_free(ctx);
    return 0;
  }
  bi->init = 1;
  bi->ptr = ctx;
  bi->flags = 0;
  return 1;
}

// Output still waiting is wiped, not sent; a caller that wants it delivered must flush first.
int buffer_free(BIO* a) {
  if (a == nullptr) return 0;
  BIO_F_BUFFER_CTX* ctx = ctx_of(a);
  if (ctx != nullptr) {
    // Wiped by ibuf_alloc, not ibuf_size, so that a buffer enlarged by buffer_set_read_data is
    // covered to its end.
    TSRL_clear_free(ctx->ibuf, static_cast<size_t>(ctx->ibuf_alloc));
    TSRL_clear_free(ctx->obuf, static_cast<size_t>(ctx->obuf_size));
    TSRL_free(ctx);
  }
  a->ptr = nullptr;
  a->init = 0;
  a->flags = 0;
  return 1;
}

// Reads from the next BIO into the input buffer.
int refill(BIO* b, BIO_F_BUFFER_CTX* ctx) {
  // Called only with the input buffer empty, since it overwrites from the start. On 0 or an error
  // the buffer stays empty.
  const int i = BIO_read(b->next_bio, ctx->ibuf, ctx->ibuf_size);
  if (i > 0) {
    ctx->ibuf_off = 0;
    ctx->ibuf_len = i;
  }
  return i;
}

// Goes on until outl bytes are delivered or the next BIO stops. With 100 bytes buffered and 300
// wanted, 100 are copied, the buffer is refilled, and 200 more come from it if that many arrived.
int buffer_read(BIO* b, char* out, int outl) {
  if (out == nullptr) return 0;
  BIO_F_BUFFER_CTX* ctx = ctx_of(b);
  if (ctx == nullptr || b->next_bio == nullptr) return 0;
  tsrl::bio::clear_retry_flags(b);
  int num = 0;
  for (;;) {
    if (ctx->ibuf_len > 0) {
      const int i = std::min(ctx->ibuf_len, outl);
      std::memcpy(out, ctx->ibuf + ctx->ibuf_off, static_cast<size_t>(i));
      ctx->ibuf_off += i;
      ctx->ibuf_len -= i;
      num += i;
      out += i;
      outl -= i;
      if (outl == 0) return num;
    }
    // A request larger than the buffer bypasses it.
    if (outl > ctx->ibuf_size) {
      // The buffer is empty by now, so reading straight into out keeps the byte order. With 100
      // buffered and 5000 wanted at the default size, 100 are copied and the remaining 4900 exceed
      // 4096, so they are read directly.
      for (;;) {
        const int i = BIO_read(b->next_bio, out, outl);
        if (i <= 0) {
          BIO_copy_next_retry(b);
          // Bytes already delivered win over the error: after 100 bytes a -1 returns 100, while
          // with none it returns -1. The retry flags are set in both cases.
          return moved_or(num, i);
        }
        num += i;
        out += i;
        outl -= i;
        if (outl == 0) return num;
      }
    }
    const int i = refill(b, ctx);
    if (i <= 0) {
      BIO_copy_next_retry(b);
      return moved_or(num, i);
    }
    // A read of 0 bytes only fills the buffer.
    if (outl == 0) return num;
  }
}

// Returns how many bytes were taken, whether sent or only buffered. At the default size with 4000
// waiting, a write of 5000 first adds 96 and sends 4096; the remaining 4904 go directly to the
// next BIO, and whatever it leaves below 4096 is buffered.
int buffer_write(BIO* b, const char* in, int inl) {
  if (in == nullptr || inl <= 0) return 0;
  BIO_F_BUFFER_CTX* ctx = ctx_of(b);
  if (ctx == nullptr || b->next_bio == nullptr) return 0;
  tsrl::bio::clear_retry_flags(b);
  int num = 0;
  for (;;) {
    // Sent bytes at the front still count as used, because waiting data is not moved down; the
    // space returns when the offset is reset.
    int room = ctx->obuf_size - (ctx->obuf_off + ctx->obuf_len);
    if (room >= inl) {
      std::memcpy(ctx->obuf + ctx->obuf_off + ctx->obuf_len, in, static_cast<size_t>(inl));
      ctx->obuf_len += inl;
      return num + inl;
    }
    if (ctx->obuf_len != 0) {
      // Fill the buffer up, then send it all.
      if (room > 0) {
        std::memcpy(ctx->obuf + ctx->obuf_off + ctx->obuf_len, in, static_cast<size_t>(room));
        in += room;
        inl -= room;
        // These bytes now belong to the buffer and count as taken even if the send below fails. In
        // the example above the caller would get 96 and must offer only the other 4904 again.
        num += room;
        ctx->obuf_len += room;
      }
      while (ctx->obuf_len > 0) {
        const int i = BIO_write(b->next_bio, ctx->obuf + ctx->obuf_off, ctx->obuf_len);
        if (i <= 0) {
          BIO_copy_next_retry(b);
          return moved_or(num, i);
        }
        ctx->obuf_off += i;
        ctx->obuf_len -= i;
      }
    }
    // Everything is sent, so the whole buffer is free again. Without this reset, room would stay
    // too small on the next round and the loop could not finish.
    ctx->obuf_off = 0;
    // Whole buffers' worth go straight through.
    while (inl >= ctx->obuf_size) {
      const int i = BIO_write(b->next_bio, in, inl);
      if (i <= 0) {
        BIO_copy_next_retry(b);
        return moved_or(num, i);
      }
      num += i;
      in += i;
      inl -= i;
      if (inl == 0) return num;
    }
  }
}

int buffer_puts(BIO* b, const char* str) {
  return buffer_write(b, str, static_cast<int>(std::strlen(str)));
}

// Returns the length without the NUL and keeps the newline. With "ab\ncd" buffered, size 10 gives
// "ab\n" and 3, while size 3 gives "ab" and 2, leaving the newline for the next call.
int buffer_gets(BIO* b, char* buf, int size) {
  BIO_F_BUFFER_CTX* ctx = ctx_of(b);
  if (buf == nullptr || ctx == nullptr || b->next_bio == nullptr) return 0;
  tsrl::bio::clear_retry_flags(b);
  // Without room for the terminating NUL nothing can be returned; the copy loop below would
  // never finish with input buffered.
  if (size < 1) return 0;
  // One byte is kept back for the terminating NUL.
  int room = size - 1;
  int num = 0;
  char* p = buf;
  for (;;) {
    if (ctx->ibuf_len > 0) {
      const char* q = ctx->ibuf + ctx->ibuf_off;
      const int avail = std::min(ctx->ibuf_len, room);
      int i = 0;
      bool newline = false;
      while (i < avail) {
        const char c = q[i++];
        *p++ = c;
        if (c == '\n') {
          newline = true;
          break;
        }
      }
      num += i;
      room -= i;
      ctx->ibuf_len -= i;
      ctx->ibuf_off += i;
      if (newline || room == 0) {
        *p = '\0';
        return num;
      }
    } else {
      const int i = refill(b, ctx);
      if (i <= 0) {
        BIO_copy_next_retry(b);
        *p = '\0';
        // An unfinished line is handed over as it is: the caller gets the characters copied so
        // far, without a newline.
        return moved_or(num, i);
      }
    }
  }
}

// Sends the waiting output, then flushes the next BIO.
long buffer_flush(BIO* b, BIO_F_BUFFER_CTX* ctx, int cmd, long num, void* ptr) {
  if (b->next_bio == nullptr) return 0;
  // Offset and length advance with each accepted piece, so when the next BIO stops, a repeated
  // flush sends just the rest.
  while (ctx->obuf_len > 0) {
    tsrl::bio::clear_retry_flags(b);
    const int r = BIO_write(b->next_bio, ctx->obuf + ctx->obuf_off, ctx->obuf_len);
    BIO_copy_next_retry(b);
    if (r <= 0) return r;
    ctx->obuf_off += r;
    ctx->obuf_len -= r;
  }
  ctx->obuf_len = 0;
  ctx->obuf_off = 0;
  // Reached only with the output buffer empty; flushing the next BIO earlier would leave these
  // bytes behind.
  const long ret = BIO_ctrl(b->next_bio, cmd, num, ptr);
  BIO_copy_next_retry(b);
  return ret;
}

// BIO_C_SET_BUFF_SIZE: a null pointer sets both sizes, a pointer to 0 the input size, to any
// other int the output size. Only sizes above the default replace a buffer.
long buffer_set_size(BIO_F_BUFFER_CTX* ctx, long num, void* ptr) {
  int ibs = ctx->ibuf_size;
  int obs = ctx->obuf_size;
  if (ptr == nullptr) {
    ibs = obs = static_cast<int>(num);
  } else if (*static_cast<int*>(ptr) == 0) {
    ibs = static_cast<int>(num);
  } else {
    obs = static_cast<int>(num);
  }
  char* p1 = ctx->ibuf;
  char* p2 = ctx->obuf;
  // Sizes of 4096 or less are ignored, yet the call still returns 1. A buffer of 16384 can thus go
  // down to 8192 but not back to the default.
  if (ibs > kDefaultBufferSize && ibs != ctx->ibuf_size) {
    p1 = static_cast<char*>(TSRL_malloc(static_cast<size_t>(ibs)));
    if (p1 == nullptr) return 0;
  }
  if (obs > kDefaultBufferSize && obs != ctx->obuf_size) {
    p2 = static_cast<char*>(TSRL_malloc(static_cast<size_t>(obs)));
    if (p2 == nullptr) {
      // Both allocations come before either exchange, so a failure leaves the old buffers and
      // their contents untouched.
      if (p1 != ctx->ibuf) TSRL_free(p1);
      return 0;
    }
  }
  // A pointer that differs marks a buffer to be replaced. Its contents are dropped, not carried
  // over, and the new one starts empty.
  if (p1 != ctx->ibuf) {
    TSRL_clear_free(ctx->ibuf, static_cast<size_t>(ctx->ibuf_alloc));
    ctx->ibuf = p1;
    ctx->ibuf_off = ctx->ibuf_len = 0;
    ctx->ibuf_size = ctx->ibuf_alloc = ibs;
  }
  if (p2 != ctx->obuf) {
    TSRL_clear_free(ctx->obuf, static_cast<size_t>(ctx->obuf_size));
    ctx->obuf = p2;
    ctx->obuf_off = ctx->obuf_len = 0;
    ctx->obuf_size = obs;
  }
  return 1;
}

// BIO_C_SET_BUFF_READ_DATA: the caller's bytes become the buffered input.
long buffer_set_read_data(BIO_F_BUFFER_CTX* ctx, long num, const void* ptr) {
  if (num < 0 || (num > 0 && ptr == nullptr)) return 0;
  // Grows the memory only. ibuf_size keeps its value, so later refills ask for the same amount as
  // before.
  if (num > ctx->ibuf_alloc) {
    auto* p = static_cast<char*>(TSRL_malloc(static_cast<size_t>(num)));
    if (p == nullptr) return 0;
    TSRL_clear_free(ctx->ibuf, static_cast<size_t>(ctx->ibuf_alloc));
    ctx->ibuf = p;
    ctx->ibuf_alloc = static_cast<int32_t>(num);
  }
  // Replaces any input still unread; num 0 just empties the buffer.
  ctx->ibuf_off = 0;
  ctx->ibuf_len = static_cast<int32_t>(num);
  if (num > 0) std::memcpy(ctx->ibuf, ptr, static_cast<size_t>(num));
  return 1;
}

long buffer_ctrl(BIO* b, int cmd, long num, void* ptr) {
  BIO_F_BUFFER_CTX* ctx = ctx_of(b);
  if (ctx == nullptr) return 0;
  BIO* next = b->next_bio;
  switch (cmd) {
    case BIO_CTRL_RESET:
      // Both directions are discarded, unsent output included, before the reset is passed down.
      ctx->ibuf_off = ctx->ibuf_len = 0;
      ctx->obuf_off = ctx->obuf_len = 0;
      return next == nullptr ? 0 : BIO_ctrl(next, cmd, num, ptr);
    case BIO_CTRL_EOF:
      // Not at the end while buffered input remains, whatever the next BIO would say.
      if (ctx->ibuf_len > 0) return 0;
      return BIO_ctrl(next, cmd, num, ptr);  // -1 without a next BIO
    case BIO_CTRL_INFO:
      return ctx->obuf_len;
    case BIO_CTRL_PENDING:
      // Own bytes hide those below; the two amounts are not added up.
      if (ctx->ibuf_len > 0) return ctx->ibuf_len;
      return next == nullptr ? 0 : BIO_ctrl(next, cmd, num, ptr);
    case BIO_CTRL_WPENDING:
      if (ctx->obuf_len > 0) return ctx->obuf_len;
      return next == nullptr ? 0 : BIO_ctrl(next, cmd, num, ptr);
    case BIO_CTRL_FLUSH:
      return buffer_flush(b, ctx, cmd, num, ptr);
    case BIO_CTRL_DUP: {
      auto* dbio = static_cast<BIO*>(ptr);
      // Only the sizes are passed to the duplicate, not the buffered bytes.
      return BIO_set_read_buffer_size(dbio, ctx->ibuf_size) > 0 &&
             BIO_set_write_buffer_size(dbio, ctx->obuf_size) > 0;
    }
    case BIO_CTRL_PEEK: {
      if (num < 0 || ptr == nullptr) return 0;
      // A read of 0 bytes triggers one refill without consuming anything. If nothing arrives, the
      // peek returns 0.
      if (ctx->ibuf_len == 0) {
        char unused[1];
        (void)buffer_read(b, unused, 0);
      }
      // Limited to what is buffered: with 20 bytes there, a peek for 100 returns 20 and asks for
      // no more. The offset is not moved, so the next read sees the same bytes.
      const long n = std::min<long>(num, ctx->ibuf_len);
      std::memcpy(ptr, ctx->ibuf + ctx->ibuf_off, static_cast<size_t>(n));
      return n;
    }
    case BIO_C_DO_STATE_MACHINE: {
      if (next == nullptr) return 0;
      tsrl::bio::clear_retry_flags(b);
      const long ret = BIO_ctrl(next, cmd, num, ptr);
      BIO_copy_next_retry(b);
      return ret;
    }
    case BIO_C_GET_BUFF_NUM_LINES: {
      // Counts only unread input, starting at the current offset.
      const char* p = ctx->ibuf + ctx->ibuf_off;
      return static_cast<long>(std::count(p, p + ctx->ibuf_len, '\n'));
    }
    case BIO_C_SET_BUFF_SIZE:
      return buffer_set_size(ctx, num, ptr);
    case BIO_C_SET_BUFF_READ_DATA:
      return buffer_set_read_data(ctx, num, ptr);
    default:
      return next == nullptr ? 0 : BIO_ctrl(next, cmd, num, ptr);
  }
}

// One constant table serves all BIOs of this type; what differs between them lives in the context
// that buffer_new attaches.
constexpr BIO_METHOD kBufferMethod = {
    BIO_TYPE_BUFFER, "buffer",    bwrite_conv, buffer_write,
    bread_conv,      buffer_read, buffer_puts, buffer_gets,
    buffer_ctrl,     buffer_new,  buffer_free, tsrl::bio::pass_through_callback_ctrl,
    nullptr,         nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_f_buffer(void) { return &kBufferMethod; }

}  // extern "C"
