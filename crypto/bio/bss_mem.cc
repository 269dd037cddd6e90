// The memory BIO: a source/sink over a BUF_MEM. Two records describe it: buf holds the data and
// readp the unread part (a window into buf). For a read-only BIO over caller bytes the roles
// swap: buf is the moving window and readp keeps the initial view for reset.
#include <climits>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"

namespace {

struct BIO_BUF_MEM {
  BUF_MEM* buf;
  BUF_MEM* readp;
};

bool read_only(const BIO* b) { return (b->flags & BIO_FLAGS_MEM_RDONLY) != 0; }

BIO_BUF_MEM* private_of(BIO* b) { return static_cast<BIO_BUF_MEM*>(b->ptr); }

// The record that moves as bytes are read.
BUF_MEM* window(BIO* b) {
  BIO_BUF_MEM* bbm = private_of(b);
  return read_only(b) ? bbm->buf : bbm->readp;
}

int mem_init(BIO* bi, uint32_t flags) {
  auto* bb = static_cast<BIO_BUF_MEM*>(TSRL_zalloc(sizeof(BIO_BUF_MEM)));
  if (bb == nullptr) return 0;
  if ((bb->buf = BUF_MEM_new_ex(flags)) == nullptr) {
    TSRL_free(bb);
    return 0;
  }
  if ((bb->readp = static_cast<BUF_MEM*>(TSRL_zalloc(sizeof(BUF_MEM)))) == nullptr) {
    BUF_MEM_free(bb->buf);
    TSRL_free(bb);
    return 0;
  }
  *bb->readp = *bb->buf;
  bi->shutdown = 1;
  bi->init = 1;
  bi->num = -1;
  bi->ptr = bb;
  return 1;
}

int mem_new(BIO* bi) { return mem_init(bi, 0); }
int secmem_new(BIO* bi) { return mem_init(bi, BUF_MEM_FLAG_SECURE); }

// Releases buf when the BIO owns it; the caller's bytes behind a read-only BIO are never freed.
void mem_buf_free(BIO* a) {
  if (a->shutdown && a->init && a->ptr != nullptr) {
    BIO_BUF_MEM* bb = private_of(a);
    if (read_only(a)) bb->buf->data = nullptr;
    BUF_MEM_free(bb->buf);
    bb->buf = nullptr;
  }
}

int mem_free(BIO* a) {
  if (a == nullptr || a->ptr == nullptr) return 0;
  mem_buf_free(a);
  BIO_BUF_MEM* bb = private_of(a);
  TSRL_free(bb->readp);
  TSRL_free(bb);
  a->ptr = nullptr;
  return 1;
}

// Moves the unread bytes of a writable BIO to the start of buf.
void mem_buf_sync(BIO* b) {
  if (!b->init || b->ptr == nullptr) return;
  BIO_BUF_MEM* bbm = private_of(b);
  if (bbm->readp->data != bbm->buf->data) {
    std::memmove(bbm->buf->data, bbm->readp->data, bbm->readp->length);
    bbm->buf->length = bbm->readp->length;
    bbm->readp->data = bbm->buf->data;
  }
}

int mem_read(BIO* b, char* out, int outl) {
  BUF_MEM* bm = window(b);
  tsrl::bio::clear_retry_flags(b);
  int ret =
      (outl >= 0 && static_cast<size_t>(outl) > bm->length) ? static_cast<int>(bm->length) : outl;
  if (out != nullptr && ret > 0) {
    std::memcpy(out, bm->data, static_cast<size_t>(ret));
    bm->length -= static_cast<size_t>(ret);
    bm->max -= static_cast<size_t>(ret);
    bm->data += ret;
  } else if (bm->length == 0) {
    // A writable BIO may still be filled, so its end of data asks to retry.
    ret = b->num;
    if (ret != 0) tsrl::bio::set_retry_read(b);
  }
  return ret;
}

int mem_write(BIO* b, const char* in, int inl) {
  if (read_only(b)) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_WRITE_TO_READ_ONLY_BIO);
  tsrl::bio::clear_retry_flags(b);
  if (inl == 0) return 0;
  if (in == nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  if (inl < 0) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
  BIO_BUF_MEM* bbm = private_of(b);
  const size_t blen = bbm->readp->length;
  mem_buf_sync(b);
  if (BUF_MEM_grow_clean(bbm->buf, blen + static_cast<size_t>(inl)) == 0) return -1;
  std::memcpy(bbm->buf->data + blen, in, static_cast<size_t>(inl));
  *bbm->readp = *bbm->buf;
  return inl;
}

int mem_puts(BIO* bp, const char* str) {
  const size_t n = std::strlen(str);
  if (n > INT_MAX) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_LENGTH_TOO_LONG);
  return mem_write(bp, str, static_cast<int>(n));
}

int mem_gets(BIO* bp, char* buf, int size) {
  BUF_MEM* bm = window(bp);
  tsrl::bio::clear_retry_flags(bp);
  if (size <= 0) return 0;  // no room even for the terminator
  size_t j = bm->length;
  if (static_cast<size_t>(size - 1) < j) j = static_cast<size_t>(size - 1);
  if (j == 0) {
    *buf = '\0';
    return 0;
  }
  size_t i = 0;
  while (i < j) {
    if (bm->data[i++] == '\n') break;
  }
  const int ret = mem_read(bp, buf, static_cast<int>(i));
  if (ret > 0) buf[ret] = '\0';
  return ret;
}

long mem_ctrl(BIO* b, int cmd, long num, void* ptr) {
  BIO_BUF_MEM* bbm = private_of(b);
  BUF_MEM* bm = window(b);
  // The record that holds the start of the data.
  BUF_MEM* bo = read_only(b) ? bbm->readp : bbm->buf;
  const long off = static_cast<long>(bm->data - bo->data);
  const long remain = static_cast<long>(bm->length);
  switch (cmd) {
    case BIO_CTRL_RESET: {
      BUF_MEM* data = bbm->buf;
      if (data->data != nullptr) {
        if (read_only(b)) {
          *bbm->buf = *bbm->readp;
        } else {
          if ((b->flags & BIO_FLAGS_NONCLEAR_RST) == 0) {
            std::memset(data->data, 0, data->max);
            data->length = 0;
          }
          *bbm->readp = *bbm->buf;
        }
      }
      return 1;
    }
    case BIO_C_FILE_SEEK:
      if (num < 0 || num > off + remain) return -1;
      bm->data = bo->data + num;
      bm->length = bo->length - static_cast<size_t>(num);
      bm->max = bo->max - static_cast<size_t>(num);
      return num;
    case BIO_C_FILE_TELL:
      return off;
    case BIO_CTRL_EOF:
      return bm->length == 0 ? 1 : 0;
    case BIO_C_SET_BUF_MEM_EOF_RETURN:
      b->num = static_cast<int32_t>(num);
      return 1;
    case BIO_CTRL_INFO:
      if (ptr != nullptr) *static_cast<char**>(ptr) = bm->data;
      return static_cast<long>(bm->length);
    case BIO_C_SET_BUF_MEM:
      // Adopting nothing would leave the BIO without a buffer.
      if (ptr == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
      mem_buf_free(b);
      b->shutdown = static_cast<int32_t>(num);
      bbm->buf = static_cast<BUF_MEM*>(ptr);
      *bbm->readp = *bbm->buf;
      return 1;
    case BIO_C_GET_BUF_MEM_PTR:
      if (ptr != nullptr) {
        if (!read_only(b)) mem_buf_sync(b);
        *static_cast<BUF_MEM**>(ptr) = bbm->buf;
      }
      return 1;
    case BIO_CTRL_GET_CLOSE:
      return b->shutdown;
    case BIO_CTRL_SET_CLOSE:
      b->shutdown = static_cast<int32_t>(num);
      return 1;
    case BIO_CTRL_WPENDING:
      return 0;
    case BIO_CTRL_PENDING:
      return static_cast<long>(bm->length);
    case BIO_CTRL_DUP:
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

constexpr BIO_METHOD kMemMethod = {
    BIO_TYPE_MEM, "memory buffer", bwrite_conv, mem_write, bread_conv, mem_read, mem_puts,
    mem_gets,     mem_ctrl,        mem_new,     mem_free,  nullptr,    nullptr,  nullptr,
};

constexpr BIO_METHOD kSecMemMethod = {
    BIO_TYPE_MEM, "secure memory buffer",
    bwrite_conv,  mem_write,
    bread_conv,   mem_read,
    mem_puts,     mem_gets,
    mem_ctrl,     secmem_new,
    mem_free,     nullptr,
    nullptr,      nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_s_mem(void) { return &kMemMethod; }

const BIO_METHOD* BIO_s_secmem(void) { return &kSecMemMethod; }

BIO* BIO_new_mem_buf(const void* buf, int len) {
  if (buf == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  const size_t sz = len < 0 ? std::strlen(static_cast<const char*>(buf)) : static_cast<size_t>(len);
  BIO* ret = BIO_new(BIO_s_mem());
  if (ret == nullptr) return nullptr;
  BIO_BUF_MEM* bb = private_of(ret);
  // The BIO never writes through this pointer: the read-only flag stops every writer.
  bb->buf->data = const_cast<char*>(static_cast<const char*>(buf));
  bb->buf->length = sz;
  bb->buf->max = sz;
  *bb->readp = *bb->buf;
  ret->flags |= BIO_FLAGS_MEM_RDONLY;
  // Static data will not grow: the end of it is plain end of data, without retry.
  ret->num = 0;
  return ret;
}

}  // extern "C"
