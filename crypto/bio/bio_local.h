// The BIO record, shared by the BIO types of this directory.
#pragma once

#include <cstdint>

#include "internal/bio.h"
#include "tessrel/crypto.h"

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

namespace tsrl::bio {

inline constexpr int kRetryBits = BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY;

inline void clear_retry_flags(BIO* b) { b->flags &= ~kRetryBits; }
inline void set_retry_read(BIO* b) { b->flags |= BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY; }

// Frees the type-index lock (bio_meth.cc).
void type_index_cleanup();

}  // namespace tsrl::bio
