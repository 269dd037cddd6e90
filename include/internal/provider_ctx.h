// The provider context that the built-in providers hand to their implementations, and the
// provider side of the core BIO and seeding upcalls.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "tessrel/bio.h"
#include "tessrel/core.h"

// Carries the core handle, the library context and the core BIO method from a provider's setup to
// its implementations. The context is created empty-handed, since its constructor takes no
// arguments, and the set0 calls then fill it. The BIO and seeding wrappers take no dispatch table,
// so the two import calls have to come before the wrappers are used.
struct PROV_CTX {
  const TSRL_CORE_HANDLE* handle;
  TSRL_LIB_CTX* libctx;     // borrowed
  BIO_METHOD* corebiometh;  // owned by the provider, freed at teardown
};

[[nodiscard]] PROV_CTX* tsrl_prov_ctx_new();
void tsrl_prov_ctx_free(PROV_CTX* ctx);
void tsrl_prov_ctx_set0_libctx(PROV_CTX* ctx, TSRL_LIB_CTX* libctx);
void tsrl_prov_ctx_set0_handle(PROV_CTX* ctx, const TSRL_CORE_HANDLE* handle);
void tsrl_prov_ctx_set0_core_bio_method(PROV_CTX* ctx, BIO_METHOD* corebiometh);
[[nodiscard]] TSRL_LIB_CTX* tsrl_prov_ctx_get0_libctx(PROV_CTX* ctx);
[[nodiscard]] const TSRL_CORE_HANDLE* tsrl_prov_ctx_get0_handle(PROV_CTX* ctx);
[[nodiscard]] BIO_METHOD* tsrl_prov_ctx_get0_core_bio_method(PROV_CTX* ctx);

// Core BIO upcalls.
[[nodiscard]] int tsrl_prov_core_bio_import(const TSRL_DISPATCH* fns);
TSRL_CORE_BIO* tsrl_prov_core_bio_new_file(const char* filename, const char* mode);
TSRL_CORE_BIO* tsrl_prov_core_bio_new_membuf(const char* filename, int len);
// The byte count comes back through bytes_read, which leaves the result free to report success or
// failure.
[[nodiscard]] int tsrl_prov_core_bio_read_ex(TSRL_CORE_BIO* bio, void* data, size_t data_len,
                                             size_t* bytes_read);
[[nodiscard]] int tsrl_prov_core_bio_write_ex(TSRL_CORE_BIO* bio, const void* data, size_t data_len,
                                              size_t* written);
[[nodiscard]] int tsrl_prov_core_bio_gets(TSRL_CORE_BIO* bio, char* buf, int size);
[[nodiscard]] int tsrl_prov_core_bio_puts(TSRL_CORE_BIO* bio, const char* str);
[[nodiscard]] int tsrl_prov_core_bio_ctrl(TSRL_CORE_BIO* bio, int cmd, long num, void* ptr);
[[nodiscard]] int tsrl_prov_core_bio_up_ref(TSRL_CORE_BIO* bio);
[[nodiscard]] int tsrl_prov_core_bio_free(TSRL_CORE_BIO* bio);
// The caller still owns ap and must end it with va_end; to walk the arguments again, make a
// va_copy before this call.
[[nodiscard]] int tsrl_prov_core_bio_vprintf(TSRL_CORE_BIO* bio, const char* format, va_list ap);
// The attribute has the compiler check the arguments from the third on against the format in the
// second.
[[nodiscard]] int tsrl_prov_core_bio_printf(TSRL_CORE_BIO* bio, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[nodiscard]] BIO_METHOD* tsrl_prov_core_bio_method_new();
// Takes the provider context because the BIO method is held there, so that method must be set
// first.
BIO* tsrl_prov_bio_from_core(PROV_CTX* provctx, TSRL_CORE_BIO* corebio);

// Seeding upcalls.
[[nodiscard]] int tsrl_prov_seeding_import(const TSRL_DISPATCH* fns);
// The length is the result and the buffer comes through pout; keep both, as the cleanup call needs
// the pair.
[[nodiscard]] size_t tsrl_prov_get_entropy(PROV_CTX* prov_ctx, unsigned char** pout, int entropy,
                                           size_t min_len, size_t max_len);
void tsrl_prov_cleanup_entropy(PROV_CTX* prov_ctx, unsigned char* buf, size_t len);
// Nonce buffers have their own cleanup call, so do not hand them to the entropy one.
[[nodiscard]] size_t tsrl_prov_get_nonce(PROV_CTX* prov_ctx, unsigned char** pout, size_t min_len,
                                         size_t max_len, const void* salt, size_t salt_len);
void tsrl_prov_cleanup_nonce(PROV_CTX* prov_ctx, unsigned char* buf, size_t len);
