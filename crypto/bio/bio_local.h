// The BIO record, shared by the BIO types of this directory.
#pragma once

#include <cstdint>
#include <ctime>

#include "internal/bio.h"
#include "internal/bsd_socket.h"
#include "internal/func_name.h"
#include "internal/timer.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

struct bio_st {
  TSRL_LIB_CTX* libctx;
  const BIO_METHOD* method;
  BIO_callback_fn callback;
  BIO_callback_fn_ex callback_ex;
  char* cb_arg;
  int32_t init;
  int32_t shutdown;
  int32_t flags;
  int32_t retry_reason;
  int32_t num;
  void* ptr;
  bio_st* next_bio;
  bio_st* prev_bio;
  int32_t references;  // changed only by tsrl::refcount_add
  uint64_t num_read;
  uint64_t num_write;
  CRYPTO_EX_DATA ex_data;
};

struct bio_addrinfo_st {
  int32_t bai_family;
  int32_t bai_socktype;
  int32_t bai_protocol;
  size_t bai_addrlen;
  BIO_ADDR* bai_addr;
  bio_addrinfo_st* bai_next;
};

// The private data of the "buffer" and "readbuffer" filters. ibuf_alloc is the input buffer's
// allocated size, which can exceed ibuf_size after BIO_C_SET_BUFF_READ_DATA; the buffers are
// wiped with it when they are released.
struct BIO_F_BUFFER_CTX {
  int32_t ibuf_size;
  int32_t obuf_size;
  char* ibuf;
  int32_t ibuf_len;
  int32_t ibuf_off;
  char* obuf;
  int32_t obuf_len;
  int32_t obuf_off;
  int32_t ibuf_alloc;
};

namespace tsrl::bio {

inline constexpr int kRetryBits = BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY;

inline void clear_retry_flags(BIO* b) { b->flags &= ~kRetryBits; }
inline void set_retry_read(BIO* b) { b->flags |= BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY; }
inline void set_retry_write(BIO* b) { b->flags |= BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY; }
inline void set_retry_special(BIO* b) { b->flags |= BIO_FLAGS_IO_SPECIAL | BIO_FLAGS_SHOULD_RETRY; }

// Message i of a batch whose records are stride bytes apart.
inline BIO_MSG* msg_at(BIO_MSG* msg, size_t stride, size_t i) {
  return reinterpret_cast<BIO_MSG*>(reinterpret_cast<unsigned char*>(msg) + stride * i);
}

// The calendar time in whole seconds.
inline time_t now_seconds() { return static_cast<time_t>(tsrl_time_now() / 1000000000u); }

// Records the system error of a failed socket call: the task's error number and the text
// naming the call, such as "calling connect()", at the raising site TSRL_RAISE_SYS passes.
inline void raise_sys(const char* file, int line, const char* func, const char* calling) {
  const int err = tsrl::net::error_number();
  ERR_new();
  ERR_set_debug(file, line, func);
  ERR_set_error(ERR_LIB_SYS, err, "%s", calling);
}
#define TSRL_RAISE_SYS(calling) tsrl::bio::raise_sys(__FILE__, __LINE__, TSRL_FUNC_NAME, (calling))

// The pass-through operations of a filter to the BIO after it (bf_null.cc). A filter without a
// next BIO answers 0. The control runs the state machine with the retry flags copied back and
// refuses duplication (a filter copied by BIO_dup_chain gets no state of its own).
long pass_through_ctrl(BIO* b, int cmd, long num, void* ptr);
long pass_through_callback_ctrl(BIO* b, int cmd, BIO_info_cb* fp);
int pass_through_gets(BIO* b, char* buf, int size);
int pass_through_puts(BIO* b, const char* str);

// Frees the type-index lock (bio_meth.cc).
void type_index_cleanup();
// Frees the name-lookup lock (bio_addr.cc).
void lookup_lock_cleanup();
// The host and service texts of an address, both newly allocated; on failure both are null
// and the result is 0 (bio_addr.cc).
[[nodiscard]] int addr_strings(const BIO_ADDR* ap, int numeric, char** host, char** service);

}  // namespace tsrl::bio
