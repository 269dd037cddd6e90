/*
 * Provides cipher algorithms that report their key, block and IV lengths but cannot be used:
 * creating a context gives null, and initialising, updating or finishing gives 0. The init
 * function hands out kDispatch, whose query returns the cipher rows for TSRL_OP_CIPHER and null
 * for other operations. The tables are constant and the provider context is null, so there is
 * nothing to release.
 */
#include "support/name_only_ciphers.h"

#include <cstddef>

#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"

namespace tsrl::test {
namespace {

void* no_ctx(void*) { return nullptr; }
void free_ctx(void*) {}
int no_init(void*, const unsigned char*, size_t, const unsigned char*, size_t, const TSRL_PARAM*) {
  return 0;
}
int no_update(void*, unsigned char*, size_t*, size_t, const unsigned char*, size_t) { return 0; }
int no_final(void*, unsigned char*, size_t*, size_t) { return 0; }

// The lengths are template arguments because the function receives no context to read them from:
// get_params<24, 8> answers 24, 8 and an IV length of 0. A parameter that was not asked for is
// skipped, and only a failed set gives 0.
template <size_t KeyLen, size_t BlockSize>
int get_params(TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "keylen"); p != nullptr)
    if (!TSRL_PARAM_set_size_t(p, KeyLen)) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "blocksize"); p != nullptr)
    if (!TSRL_PARAM_set_size_t(p, BlockSize)) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "ivlen"); p != nullptr)
    if (!TSRL_PARAM_set_size_t(p, 0)) return 0;
  return 1;
}

// Dispatch entries share one generic pointer type, so the compiler cannot check that a function
// fits its id. The instantiation of get_params needs its own parentheses below, or its comma would
// split the macro argument.
#define FN(f) reinterpret_cast<void (*)()>(f)
// Cipher operation ids: 1 newctx, 2 and 3 the initialisations, 4 update, 5 final, 7 freectx,
// 9 get_params.
#define NAME_ONLY_CIPHER(keylen, bs)                                                            \
  {                                                                                             \
    {1, FN(no_ctx)}, {2, FN(no_init)}, {3, FN(no_init)}, {4, FN(no_update)}, {5, FN(no_final)}, \
        {7, FN(free_ctx)}, {9, FN((get_params<keylen, bs>))}, {                                 \
      0, nullptr                                                                                \
    }                                                                                           \
  }
const TSRL_DISPATCH kWrap16[] = NAME_ONLY_CIPHER(16, 8);
// Serves two rows, AES-192-WRAP and DES3-WRAP, as both have 24-byte keys and 8-byte blocks.
const TSRL_DISPATCH kWrap24[] = NAME_ONLY_CIPHER(24, 8);
const TSRL_DISPATCH kWrap32[] = NAME_ONLY_CIPHER(32, 8);

constexpr const char* kProps = "provider=name-only-ciphers";
// Colons separate the names of one algorithm, and the null row ends the list.
const TSRL_ALGORITHM kCiphers[] = {
    {"AES-128-WRAP:id-aes128-wrap:AES128-WRAP:2.16.840.1.101.3.4.1.5", kProps, kWrap16, nullptr},
    {"AES-192-WRAP:id-aes192-wrap:AES192-WRAP:2.16.840.1.101.3.4.1.25", kProps, kWrap24, nullptr},
    {"AES-256-WRAP:id-aes256-wrap:AES256-WRAP:2.16.840.1.101.3.4.1.45", kProps, kWrap32, nullptr},
    {"DES3-WRAP:id-smime-alg-CMS3DESwrap", kProps, kWrap24, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

const TSRL_ALGORITHM* query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  return operation_id == TSRL_OP_CIPHER ? kCiphers : nullptr;
}
void teardown(void*) {}

const TSRL_DISPATCH kDispatch[] = {
    {TSRL_FUNC_PROVIDER_TEARDOWN, FN(teardown)},
    {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(query)},
    {0, nullptr},
};
#undef NAME_ONLY_CIPHER
#undef FN

}  // namespace

int name_only_ciphers_init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out,
                           void** provctx) {
  *out = kDispatch;
  *provctx = nullptr;
  return 1;
}

}  // namespace tsrl::test
