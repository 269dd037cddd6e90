// The core BIO: the reference-counted handle through which the core passes a BIO to providers,
// and the receiving side of a library context made from a core dispatch table.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "tessrel/bio.h"
#include "tessrel/core.h"

// Core side: the functions behind core dispatch ids 40 to 46 and 48 to 50.
TSRL_CORE_BIO* tsrl_core_bio_new_file(const char* filename, const char* mode);
TSRL_CORE_BIO* tsrl_core_bio_new_mem_buf(const void* buf, int len);
TSRL_CORE_BIO* tsrl_core_bio_new_from_bio(BIO* bio);
[[nodiscard]] int tsrl_core_bio_read_ex(TSRL_CORE_BIO* cb, void* data, size_t dlen,
                                        size_t* readbytes);
[[nodiscard]] int tsrl_core_bio_write_ex(TSRL_CORE_BIO* cb, const void* data, size_t dlen,
                                         size_t* written);
[[nodiscard]] int tsrl_core_bio_up_ref(TSRL_CORE_BIO* cb);
[[nodiscard]] int tsrl_core_bio_free(TSRL_CORE_BIO* cb);
[[nodiscard]] int tsrl_core_bio_vprintf(TSRL_CORE_BIO* cb, const char* format, va_list args);
[[nodiscard]] int tsrl_core_bio_puts(TSRL_CORE_BIO* cb, const char* buf);
[[nodiscard]] int tsrl_core_bio_gets(TSRL_CORE_BIO* cb, char* buf, int size);
[[nodiscard]] int tsrl_core_bio_ctrl(TSRL_CORE_BIO* cb, int cmd, long larg, void* parg);

// Receiving side: the BIO functions a library context keeps (context data index 17).
struct BIO_CORE_GLOBALS {
  int (*c_bio_read_ex)(TSRL_CORE_BIO*, void*, size_t, size_t*);
  int (*c_bio_write_ex)(TSRL_CORE_BIO*, const void*, size_t, size_t*);
  int (*c_bio_gets)(TSRL_CORE_BIO*, char*, int);
  int (*c_bio_puts)(TSRL_CORE_BIO*, const char*);
  int (*c_bio_ctrl)(TSRL_CORE_BIO*, int, long, void*);
  int (*c_bio_up_ref)(TSRL_CORE_BIO*);
  int (*c_bio_free)(TSRL_CORE_BIO*);
};

[[nodiscard]] void* tsrl_bio_core_globals_new(TSRL_LIB_CTX* ctx);
void tsrl_bio_core_globals_free(void* vbcg);
[[nodiscard]] int tsrl_core_bio_init_from_dispatch(TSRL_LIB_CTX* libctx, const TSRL_DISPATCH* fns);
