// The "readbuffer" filter: input only. It keeps every byte it has read from its start, so a stream
// that cannot seek (a pipe, a socket) can be rewound or sought backwards; the buffer only grows.
#include <algorithm>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/mem.h"

namespace {

constexpr int kDefaultBufferSize = 4096;

BIO_F_BUFFER_CTX* ctx_of(BIO* b) { return static_cast<BIO_F_BUFFER_CTX*>(b->ptr); }

int moved_or(int num, int r) { return (r < 0 && num == 0) ? r : num; }

int readbuffer_new(BIO* bi) {
  auto* ctx = static_cast<BIO_F_BUFFER_CTX*>(TSRL_zalloc(sizeof(BIO_F_BUFFER_CTX)));
  if (ctx == nullptr) return 0;
  ctx->ibuf = static_cast<char*>(TSRL_zalloc(kDefaultBufferSize));
  if (ctx->ibuf == nullptr) {
    TSRL_free(ctx);
    return 0;
  }
  ctx->ibuf_size = ctx->ibuf_alloc = kDefaultBufferSize;
  ctx->obuf_size = kDefaultBufferSize;  // not used
  bi->init = 1;
  bi->ptr = ctx;
  bi->flags = 0;
  return 1;
}

int readbuffer_free(BIO* a) {
  if (a == nullptr) return 0;
  BIO_F_BUFFER_CTX* ctx = ctx_of(a);
  if (ctx != nullptr) {
    TSRL_clear_free(ctx->ibuf, static_cast<size_t>(ctx->ibuf_alloc));
    TSRL_free(ctx);
  }
  a->ptr = nullptr;
  a->init = 0;
  a->flags = 0;
  return 1;
}

// Makes room for n more bytes behind the read position, in whole blocks.
bool readbuffer_resize(BIO_F_BUFFER_CTX* ctx, int n) {
  const int64_t want = (static_cast<int64_t>(n) + ctx->ibuf_off + kDefaultBufferSize - 1) /
                       kDefaultBufferSize * kDefaultBufferSize;
  if (want <= ctx->ibuf_size) return true;
  if (want > INT32_MAX) return false;
  auto* p = static_cast<char*>(TSRL_clear_realloc(ctx->ibuf, static_cast<size_t>(ctx->ibuf_alloc),
                                                  static_cast<size_t>(want)));
  if (p == nullptr) return false;
  ctx->ibuf = p;
  ctx->ibuf_size = ctx->ibuf_alloc = static_cast<int32_t>(want);
  return true;
}

// Copies unread bytes to the caller; the read position advances, the bytes stay held.
int take_unread(BIO_F_BUFFER_CTX* ctx, char* out, int outl) {
  const int i = std::min(ctx->ibuf_len, outl);
  std::memcpy(out, ctx->ibuf + ctx->ibuf_off, static_cast<size_t>(i));
  ctx->ibuf_off += i;
  ctx->ibuf_len -= i;
  return i;
}

int readbuffer_read(BIO* b, char* out, int outl) {
  if (out == nullptr || outl == 0) return 0;
  BIO_F_BUFFER_CTX* ctx = ctx_of(b);
  if (ctx == nullptr || b->next_bio == nullptr) return 0;
  tsrl::bio::clear_retry_flags(b);
  int num = 0;
  for (;;) {
    const int i = take_unread(ctx, out, outl);
    num += i;
    out += i;
    outl -= i;
    if (outl == 0) return num;
    // The bytes already moved are the answer when the buffer cannot grow.
    if (!readbuffer_resize(ctx, outl)) return num;
    const int r = BIO_read(b->next_bio, ctx->ibuf + ctx->ibuf_off, outl);
    if (r <= 0) {
      BIO_copy_next_retry(b);
      return moved_or(num, r);
    }
    ctx->ibuf_len += r;
  }
}

int readbuffer_write(BIO*, const char*, int) { return 0; }
int readbuffer_puts(BIO*, const char*) { return 0; }

int readbuffer_gets(BIO* b, char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  BIO_F_BUFFER_CTX* ctx = ctx_of(b);
  if (ctx == nullptr || b->next_bio == nullptr) return 0;
  tsrl::bio::clear_retry_flags(b);
  int room = size - 1;
  int num = 0;
  char* p = buf;
  // Bytes held but not yet read come first.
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
    ctx->ibuf_off += i;
    ctx->ibuf_len -= i;
    num += i;
    room -= i;
    if (newline || room == 0) {
      *p = '\0';
      return num;
    }
  }
  if (!readbuffer_resize(ctx, room + 1)) {
    *p = '\0';
    return num;
  }
  // One byte at a time, so that nothing past the newline is taken from the next BIO.
  while (room > 0) {
    char* slot = ctx->ibuf + ctx->ibuf_off;
    const int r = BIO_read(b->next_bio, slot, 1);
    if (r <= 0) {
      BIO_copy_next_retry(b);
      *p = '\0';
      return moved_or(num, r);
    }
    *p++ = *slot;
    ++ctx->ibuf_off;
    ++num;
    --room;
    if (*slot == '\n') break;
  }
  *p = '\0';
  return num;
}

long readbuffer_ctrl(BIO* b, int cmd, long num, void* ptr) {
  BIO_F_BUFFER_CTX* ctx = ctx_of(b);
  if (ctx == nullptr) return 0;
  switch (cmd) {
    case BIO_CTRL_EOF:
      if (ctx->ibuf_len > 0) return 0;
      if (b->next_bio == nullptr) return 1;
      return BIO_ctrl(b->next_bio, cmd, num, ptr);
    case BIO_CTRL_RESET:
    case BIO_C_FILE_SEEK: {
      // Back (or forward) within what is held; the bytes after the position are read again.
      const long held = static_cast<long>(ctx->ibuf_off) + ctx->ibuf_len;
      if (num < 0 || num > held) return 0;
      ctx->ibuf_off = static_cast<int32_t>(num);
      ctx->ibuf_len = static_cast<int32_t>(held - num);
      return 1;
    }
    case BIO_CTRL_INFO:
    case BIO_C_FILE_TELL:
      return ctx->ibuf_off;
    case BIO_CTRL_PENDING:
      if (ctx->ibuf_len > 0) return ctx->ibuf_len;
      return b->next_bio == nullptr ? 0 : BIO_ctrl(b->next_bio, cmd, num, ptr);
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;
  }
}

constexpr BIO_METHOD kReadBufferMethod = {
    BIO_TYPE_BUFFER, "readbuffer",    bwrite_conv,     readbuffer_write,
    bread_conv,      readbuffer_read, readbuffer_puts, readbuffer_gets,
    readbuffer_ctrl, readbuffer_new,  readbuffer_free, tsrl::bio::pass_through_callback_ctrl,
    nullptr,         nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_f_readbuffer(void) { return &kReadBufferMethod; }

}  // extern "C"
