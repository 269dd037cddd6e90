// Shared by the built-in providers: algorithm tables whose rows are offered only once their
// implementation exists, capability-filtered tables, buffer duplication, the "TLS-GROUP"
// capability, and the providers' entry points.
#pragma once

#include <array>
#include <cstddef>

#include "internal/core_dispatch.h"
#include "tessrel/core.h"
#include "tessrel/crypto.h"

// An algorithm row with a run-time condition; a null condition means always offered.
struct TSRL_ALGORITHM_CAPABLE {
  TSRL_ALGORITHM alg;
  int (*capable)(void);
};

namespace tsrl::prov {

// A row without an implementation is not offered: fetching it finds nothing, so no row can lead
// to a placeholder. Rows are switched on by naming their dispatch table.
template <typename Row>
constexpr const TSRL_DISPATCH* implementation_of(const Row& r) {
  if constexpr (requires { r.alg; })
    return r.alg.implementation;
  else
    return r.implementation;
}

// Whether a row names a table. GCC's null-pointer sanitizer makes the comparison of an object's
// address with null non-constant; such an address is a table.
template <typename Row>
constexpr bool offered_row(const Row& r) {
  if (__builtin_constant_p(implementation_of(r) != nullptr)) return implementation_of(r) != nullptr;
  return true;
}

template <typename Row, std::size_t N>
constexpr std::size_t count_offered(const Row (&rows)[N]) {
  std::size_t n = 0;
  for (const Row& r : rows) n += offered_row(r) ? 1 : 0;
  return n;
}

// The rows that have an implementation, in table order, then the terminating row.
template <const auto& Rows>
constexpr auto offered() {
  using Row = std::remove_cvref_t<decltype(Rows[0])>;
  std::array<Row, count_offered(Rows) + 1> out{};
  std::size_t i = 0;
  for (const Row& r : Rows)
    if (offered_row(r)) out[i++] = r;
  return out;
}

// One operation a provider offers: its id and the function giving its table (a function, so
// that a table filtered per opener can answer).
struct Operation {
  int id;
  const TSRL_ALGORITHM* (*algorithms)();
};

// The query function of every built-in provider: the table of the operation asked for, from
// the provider's list, which queries may cache.
template <const auto& Operations>
const TSRL_ALGORITHM* query(void*, int operation_id, int* no_cache) {
  *no_cache = 0;
  for (const Operation& op : Operations)
    if (op.id == operation_id) return op.algorithms();
  return nullptr;
}

// The parameter entries of every built-in provider, answering with its name.
const TSRL_PARAM* gettable_params(void*);
template <const char* Name>
int get_params(void*, TSRL_PARAM params[]);

}  // namespace tsrl::prov

typedef struct evp_md_st EVP_MD;
typedef struct engine_st ENGINE;

// Replaces the held engine (releasing it) by the one the "engine" parameter names, with a
// functional reference; no parameter leaves none. 0 for a bad parameter or an engine that cannot
// be found or initialised.
[[nodiscard]] int tsrl_prov_load_engine(ENGINE** engine, const TSRL_PARAM params[]);

// The digest a provider implementation runs on, chosen by its "digest", "properties" and
// "engine" parameters: the digest in use, the fetched digest the holder owns, and the engine.
struct PROV_DIGEST {
  const EVP_MD* md;
  EVP_MD* alloc_md;
  ENGINE* engine;
};

// 1 when the parameters name no digest or the named one was loaded; 0 on a bad parameter or a
// digest that cannot be had. A failed fetch leaves no error behind when a digest results.
[[nodiscard]] int tsrl_prov_digest_load_from_params(PROV_DIGEST* pd, const TSRL_PARAM params[],
                                                    TSRL_LIB_CTX* ctx);
void tsrl_prov_digest_reset(PROV_DIGEST* pd);
[[nodiscard]] int tsrl_prov_digest_copy(PROV_DIGEST* dst, const PROV_DIGEST* src);
const EVP_MD* tsrl_prov_digest_fetch(PROV_DIGEST* pd, TSRL_LIB_CTX* libctx, const char* mdname,
                                     const char* propquery);
const EVP_MD* tsrl_prov_digest_md(const PROV_DIGEST* pd);
ENGINE* tsrl_prov_digest_get0_engine(const PROV_DIGEST* pd);

typedef struct evp_cipher_st EVP_CIPHER;

// The cipher a provider implementation runs on, chosen by its "cipher", "properties" and
// "engine" parameters: the cipher in use, the fetched cipher the holder owns, and the engine.
struct PROV_CIPHER {
  const EVP_CIPHER* cipher;
  EVP_CIPHER* alloc_cipher;
  ENGINE* engine;
};

// 1 when the parameters name no cipher or the named one was loaded; 0 on a bad parameter or a
// cipher that cannot be had. A failed fetch leaves no error behind when a cipher results.
[[nodiscard]] int tsrl_prov_cipher_load_from_params(PROV_CIPHER* pc, const TSRL_PARAM params[],
                                                    TSRL_LIB_CTX* ctx);
void tsrl_prov_cipher_reset(PROV_CIPHER* pc);
[[nodiscard]] int tsrl_prov_cipher_copy(PROV_CIPHER* dst, const PROV_CIPHER* src);
const EVP_CIPHER* tsrl_prov_cipher_get0_cipher(const PROV_CIPHER* pc);
ENGINE* tsrl_prov_cipher_get0_engine(const PROV_CIPHER* pc);

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

// Sets "digest", "cipher", "properties", "engine" and "key" on a MAC context, one entry for
// each value given; a null name may come from params' entry of that key (a UTF-8 string).
[[nodiscard]] int tsrl_prov_set_macctx(EVP_MAC_CTX* macctx, const TSRL_PARAM params[],
                                       const char* ciphername, const char* mdname,
                                       const char* engine, const char* properties,
                                       const unsigned char* key, size_t keylen);
// Makes *macctx anew from macname (or params' "mac") under params' "properties", or keeps the
// one held when no name is known; then applies the digest, cipher, properties and engine. On a
// failure to apply them the context is freed and *macctx set to null.
[[nodiscard]] int tsrl_prov_macctx_load_from_params(EVP_MAC_CTX** macctx, const TSRL_PARAM params[],
                                                    const char* macname, const char* ciphername,
                                                    const char* mdname, TSRL_LIB_CTX* libctx);

// Copies, once, the rows whose condition holds; out must have room for every row of in.
void tsrl_prov_filter_algorithms(const TSRL_ALGORITHM_CAPABLE* in, TSRL_ALGORITHM* out);

[[nodiscard]] int tsrl_prov_memdup(const void* src, size_t src_len, unsigned char** dest,
                                   size_t* dest_len);

// Replaces a held password or salt (wiping it) with the entry's octets: size 0 is a valid empty
// value (a held one-byte buffer); a null data pointer with a non-zero size leaves nothing held.
[[nodiscard]] int tsrl_prov_set_membuf(unsigned char** buf, size_t* len, const TSRL_PARAM* p);

// Replaces a held buffer (wiping it) with a copy of the entry's octets.
[[nodiscard]] int tsrl_prov_replace_octets(const TSRL_PARAM* p, unsigned char** buf, size_t* len);

// The default provider's capability function (provider dispatch id 1030).
[[nodiscard]] int tsrl_prov_get_capabilities(void* provctx, const char* capability,
                                             TSRL_CALLBACK* cb, void* arg);

// Security strength is never lowered on this platform, and the providers never enter an error
// state.
[[nodiscard]] int tsrl_prov_is_running();
void tsrl_set_error_state(const char* type);

// What every built-in provider answers: "name", "version", "buildinfo" and "status".
[[nodiscard]] const TSRL_PARAM* tsrl_prov_builtin_gettable_params();
[[nodiscard]] int tsrl_prov_builtin_get_params(TSRL_PARAM params[], const char* name);

inline const TSRL_PARAM* tsrl::prov::gettable_params(void*) {
  return tsrl_prov_builtin_gettable_params();
}
template <const char* Name>
int tsrl::prov::get_params(void*, TSRL_PARAM params[]) {
  return tsrl_prov_builtin_get_params(params, Name);
}

// The context of the default and base providers: the core's library context for the handle
// and a core BIO method; the teardown frees both.
[[nodiscard]] int tsrl_prov_builtin_ctx_new(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                                            void** provctx);
void tsrl_prov_builtin_teardown(void* provctx);

// The built-in providers.
[[nodiscard]] int tsrl_default_provider_init(const TSRL_CORE_HANDLE* handle,
                                             const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
                                             void** provctx);
[[nodiscard]] int tsrl_base_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                                          const TSRL_DISPATCH** out, void** provctx);
[[nodiscard]] int tsrl_null_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                                          const TSRL_DISPATCH** out, void** provctx);
// The legacy provider makes a child library context of the one it is loaded into.
[[nodiscard]] int tsrl_legacy_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                                            const TSRL_DISPATCH** out, void** provctx);
extern const TSRL_DISPATCH tsrl_legacy_provider_dispatch[];
