/*
 * Builds a provider out of static dispatch tables whose callbacks refuse at a chosen step. Loading
 * registers refusing_init, which hands back the provider table; its query function then maps an
 * operation to a list of algorithms, and each of those names its own callbacks. The callbacks
 * share one dummy context and one set of counters, which loading resets. The fixture loads the
 * default provider beside this one and makes it the preferred source.
 */
#include "support/refusing_provider.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tessrel/core_dispatch.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::test {
namespace {

// Shared by every context and library context, without locking; a new load starts it again from
// zero.
RefusalCounts g_counts;

// The operations keep no state: every context is this one object.
int g_context;
// A null context would read as a failed allocation, so creation and duplication hand out a real
// address. It is static, which is why freeing does nothing.
void* new_context(void*) { return &g_context; }
void* dup_context(void*) { return &g_context; }
void free_context(void*) {}
int ok_params(void*, const TSRL_PARAM[]) { return 1; }

// Digests.
int digest_init(void*, const TSRL_PARAM[]) { return 1; }
int digest_update(void*, const unsigned char*, size_t) { return 1; }
int nosize_final(void*, unsigned char*, size_t* outl, size_t) {
  // Reports success with length 0, so a caller that checks just the return value goes on with an
  // empty digest.
  ++g_counts.digest_finals;
  *outl = 0;
  return 1;
}
// Fails without setting the length, so the caller must not read it afterwards.
int failing_final(void*, unsigned char*, size_t*, size_t) {
  ++g_counts.digest_finals;
  return 0;
}
// Answers the parameters the caller asked for and skips the rest; it fails when a value cannot be
// stored. The size is the one thing in which the two digests' constants differ.
int digest_consts(TSRL_PARAM params[], size_t size) {
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "blocksize")) != nullptr && !TSRL_PARAM_set_size_t(p, 64))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "size")) != nullptr && !TSRL_PARAM_set_size_t(p, size))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "xof")) != nullptr && !TSRL_PARAM_set_int(p, 0)) return 0;
  return 1;
}
// A get_params entry receives nothing but the parameter array, so each digest needs a function of
// its own to fix its size.
int nosize_params(TSRL_PARAM params[]) { return digest_consts(params, 0); }
int sized_params(TSRL_PARAM params[]) { return digest_consts(params, 32); }

// Key derivations.
int kdf_derive(void*, unsigned char*, size_t, const TSRL_PARAM[]) {
  // Counted before the refusal, so a test can tell that the derivation got here and did not fail
  // earlier or run in the default provider.
  ++g_counts.kdf_derives;
  return 0;
}
void kdf_reset(void*) {}
int kdf_get_ctx_params(void*, TSRL_PARAM params[]) {
  // The largest size tells the caller that the output has no fixed length, so a request is not
  // turned down for its length before it reaches kdf_derive.
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size")) return TSRL_PARAM_set_size_t(p, SIZE_MAX);
  return 1;
}
// The names a caller may set; the null key ends the list. The values are dropped, as ok_params
// accepts everything.
constexpr TSRL_PARAM kKdfSettable[] = {
    {"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {"properties", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {"key", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {"salt", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {"info", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {"mode", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* kdf_settable(void*, void*) { return kKdfSettable; }
constexpr TSRL_PARAM kKdfGettable[] = {
    {"size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* kdf_gettable(void*, void*) { return kKdfGettable; }

// The cipher.
int cipher_init(void*, const unsigned char* key, size_t, const unsigned char* iv, size_t,
                const TSRL_PARAM[]) {
  // An init with neither key nor IV succeeds, so a caller can select the cipher first and key it
  // later. An IV alone is refused and counted as well.
  if (key == nullptr && iv == nullptr) return 1;
  ++g_counts.cipher_keyed_inits;
  return 0;
}
int cipher_update(void*, unsigned char*, size_t*, size_t, const unsigned char*, size_t) {
  return 0;
}
int cipher_final(void*, unsigned char*, size_t*, size_t) { return 0; }
int cipher_params(TSRL_PARAM params[]) {
  TSRL_PARAM* p;
  // One value serves all three names because block, IV and key are each 16 bytes long.
  for (const char* name : {"blocksize", "ivlen", "keylen"})
    if ((p = TSRL_PARAM_locate(params, name)) != nullptr && !TSRL_PARAM_set_size_t(p, 16)) return 0;
  if ((p = TSRL_PARAM_locate(params, "mode")) != nullptr && !TSRL_PARAM_set_uint(p, 2))
    return 0;  // CBC
  return 1;
}
// No context has state of its own, so it answers with the cipher's constants.
int cipher_ctx_params(void*, TSRL_PARAM params[]) { return cipher_params(params); }

// A dispatch entry stores every function under one generic pointer type. The caller casts it back
// according to the entry's number, so a function's signature must fit the number it stands beside;
// the compiler cannot check this.
#define FN(f) reinterpret_cast<void (*)()>(f)
const TSRL_DISPATCH kNoSize[] = {
    {TSRL_FUNC_DIGEST_NEWCTX, FN(new_context)},       {TSRL_FUNC_DIGEST_INIT, FN(digest_init)},
    {TSRL_FUNC_DIGEST_UPDATE, FN(digest_update)},     {TSRL_FUNC_DIGEST_FINAL, FN(nosize_final)},
    {TSRL_FUNC_DIGEST_FREECTX, FN(free_context)},     {TSRL_FUNC_DIGEST_DUPCTX, FN(dup_context)},
    {TSRL_FUNC_DIGEST_GET_PARAMS, FN(nosize_params)}, {0, nullptr},
};
// Differs from kNoSize in two entries, the final and the parameters: it promises 32 bytes and then
// fails to deliver them.
const TSRL_DISPATCH kFailingFinal[] = {
    {TSRL_FUNC_DIGEST_NEWCTX, FN(new_context)},      {TSRL_FUNC_DIGEST_INIT, FN(digest_init)},
    {TSRL_FUNC_DIGEST_UPDATE, FN(digest_update)},    {TSRL_FUNC_DIGEST_FINAL, FN(failing_final)},
    {TSRL_FUNC_DIGEST_FREECTX, FN(free_context)},    {TSRL_FUNC_DIGEST_DUPCTX, FN(dup_context)},
    {TSRL_FUNC_DIGEST_GET_PARAMS, FN(sized_params)}, {0, nullptr},
};
const TSRL_DISPATCH kKdf[] = {
    {TSRL_FUNC_KDF_NEWCTX, FN(new_context)},
    {TSRL_FUNC_KDF_DUPCTX, FN(dup_context)},
    {TSRL_FUNC_KDF_FREECTX, FN(free_context)},
    {TSRL_FUNC_KDF_RESET, FN(kdf_reset)},
    {TSRL_FUNC_KDF_DERIVE, FN(kdf_derive)},
    {TSRL_FUNC_KDF_SET_CTX_PARAMS, FN(ok_params)},
    {TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, FN(kdf_settable)},
    {TSRL_FUNC_KDF_GET_CTX_PARAMS, FN(kdf_get_ctx_params)},
    {TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, FN(kdf_gettable)},
    {0, nullptr},
};
// The cipher operations by number: 1 newctx, 2 and 3 the inits, 4 update, 5 final, 7 freectx,
// 8 dupctx, 9 get_params, 10 get_ctx_params, 11 set_ctx_params.
const TSRL_DISPATCH kCipher[] = {
    {1, FN(new_context)},   {2, FN(cipher_init)},   {3, FN(cipher_init)},
    {4, FN(cipher_update)}, {5, FN(cipher_final)},  {7, FN(free_context)},
    {8, FN(dup_context)},   {9, FN(cipher_params)}, {10, FN(cipher_ctx_params)},
    {11, FN(ok_params)},    {0, nullptr},
};

const TSRL_ALGORITHM kDigests[] = {
    {"REFUSE-NOSIZE", kRefusingProps, kNoSize, "a digest of no size"},
    {"REFUSE-FINAL", kRefusingProps, kFailingFinal, "a digest whose final fails"},
    {nullptr, nullptr, nullptr, nullptr},
};
// Both names share one table, since the refusal does not depend on the derivation. The default
// provider may offer the same names, so a test has to ask for kRefusingProps to get these.
const TSRL_ALGORITHM kKdfs[] = {
    {"X963KDF", kRefusingProps, kKdf, "a derivation that fails"},
    {"HKDF", kRefusingProps, kKdf, "a derivation that fails"},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kCiphers[] = {
    {"REFUSE-CIPHER", kRefusingProps, kCipher, "a cipher that takes no key"},
    {nullptr, nullptr, nullptr, nullptr},
};

const TSRL_ALGORITHM* query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  // Null means that the provider has nothing for the operation, so a fetch has to look elsewhere.
  switch (operation_id) {
    case TSRL_OP_DIGEST:
      return kDigests;
    case TSRL_OP_KDF:
      return kKdfs;
    case TSRL_OP_CIPHER:
      return kCiphers;
    default:
      return nullptr;
  }
}
void teardown(void*) {}
const TSRL_DISPATCH kProvider[] = {
    {TSRL_FUNC_PROVIDER_TEARDOWN, FN(teardown)},
    {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(query)},
    {0, nullptr},
};
#undef FN

int refusing_init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out,
                  void** provctx) {
  *out = kProvider;
  *provctx = nullptr;
  // The provider context can stay null because the callbacks ignore it.
  return 1;
}

}  // namespace

RefusalCounts& refusal_counts() { return g_counts; }

TSRL_PROVIDER* load_refusing_provider(TSRL_LIB_CTX* libctx) {
  // The counters are reset before anything can fail, so they read zero after a failed load too.
  g_counts = RefusalCounts{};
  // The builtin must be registered before the load, and under the same name, because the load
  // finds it by that name.
  if (TSRL_PROVIDER_add_builtin(libctx, "refusing", refusing_init) != 1) return nullptr;
  return TSRL_PROVIDER_load(libctx, "refusing");
}

// A failed assertion returns from here at once, leaving the later provider pointers null; TearDown
// still runs and tests them for that reason.
void RefusingTest::SetUp() {
  LibCtxTest::SetUp();
  default_ = TSRL_PROVIDER_load(ctx_, "default");
  ASSERT_NE(default_, nullptr);
  refusing_ = load_refusing_provider(ctx_);
  ASSERT_NE(refusing_, nullptr);
  // A fetch that names no provider finds the working algorithm of a name both offer.
  ASSERT_EQ(EVP_set_default_properties(ctx_, "?provider=default"), 1);
}

// The providers are unloaded in reverse order, before the base class tears down the context they
// were loaded into.
void RefusingTest::TearDown() {
  if (refusing_ != nullptr) TSRL_PROVIDER_unload(refusing_);
  if (default_ != nullptr) TSRL_PROVIDER_unload(default_);
  LibCtxTest::TearDown();
}

}  // namespace tsrl::test
