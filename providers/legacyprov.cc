// The "legacy" provider: old ciphers, digests and KDFs, running in a child library context of
// the one that loaded it. Rows whose implementation is null are not offered until it exists.
#include "internal/builtin_providers.h"
#include "internal/ciphers_des.h"
#include "internal/ciphers_legacy.h"
#include "internal/ciphers_seed.h"
#include "internal/core_dispatch.h"
#include "internal/kdfs.h"
#include "internal/object_ids.h"
#include "internal/prov_digests.h"
#include "internal/provider_algorithms.h"
#include "internal/provider_ctx.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"

namespace {

// Publishes three tables of algorithm rows through one dispatch table. Each row array passes
// through offered<> when the code is compiled, and the query entry hands out the resulting arrays
// by operation. What belongs to one loaded instance lives in a PROV_CTX: init creates it, attaches
// the child library context and returns it through *provctx, and teardown gets that same pointer
// back to release both. The tables themselves are constant and shared by every instance.
constexpr char kProps[] = "provider=legacy";

// A name string lists the aliases of one implementation, separated by colons, with the object
// identifier last where there is one. The TSRL_OID_ macros are joined by literal concatenation, so
// they must expand to string literals, and the colon before them belongs to the name part. The
// array has no closing null row, so it is the offered<> result that is handed out, not this one.
constexpr TSRL_ALGORITHM kDigestRows[] = {
    {"MD2:" TSRL_OID_MD2, kProps, tsrl_md2_functions, nullptr},
    {"MD4:" TSRL_OID_MD4, kProps, tsrl_md4_functions, nullptr},
    {"MDC2:" TSRL_OID_MDC2, kProps, tsrl_mdc2_functions, nullptr},
    {"WHIRLPOOL:" TSRL_OID_whirlpool, kProps, tsrl_wp_functions, nullptr},
    {"RIPEMD-160:RIPEMD160:RIPEMD:RMD160:" TSRL_OID_RIPEMD160, kProps, tsrl_ripemd160_functions,
     nullptr},
};

// The bare family names sit on the CBC rows: asking for "DES", "BF", "IDEA" or "RC2" selects
// DES-CBC, BF-CBC, IDEA-CBC or RC2-CBC. Moving such an alias to another row would silently change
// the mode that callers get.
constexpr TSRL_ALGORITHM kCipherRows[] = {
    {"CAST5-ECB", kProps, tsrl_cast5_ecb_functions, nullptr},
    {"CAST5-CBC:CAST-CBC:CAST:" TSRL_OID_CAST5_CBC, kProps, tsrl_cast5_cbc_functions, nullptr},
    {"CAST5-OFB", kProps, tsrl_cast5_ofb64_functions, nullptr},
    {"CAST5-CFB", kProps, tsrl_cast5_cfb64_functions, nullptr},
    {"BF-ECB", kProps, tsrl_bf_ecb_functions, nullptr},
    {"BF-CBC:BF:BLOWFISH:" TSRL_OID_BF_CBC, kProps, tsrl_bf_cbc_functions, nullptr},
    {"BF-OFB", kProps, tsrl_bf_ofb64_functions, nullptr},
    {"BF-CFB", kProps, tsrl_bf_cfb64_functions, nullptr},
    {"IDEA-ECB", kProps, tsrl_idea_ecb_functions, nullptr},
    {"IDEA-CBC:IDEA:" TSRL_OID_IDEA_CBC, kProps, tsrl_idea_cbc_functions, nullptr},
    {"IDEA-OFB:IDEA-OFB64", kProps, tsrl_idea_ofb64_functions, nullptr},
    {"IDEA-CFB:IDEA-CFB64", kProps, tsrl_idea_cfb64_functions, nullptr},
    {"SEED-ECB:" TSRL_OID_SEED_ECB, kProps, tsrl_seed128ecb_functions, nullptr},
    {"SEED-CBC:SEED:" TSRL_OID_SEED_CBC, kProps, tsrl_seed128cbc_functions, nullptr},
    {"SEED-OFB:SEED-OFB128:" TSRL_OID_SEED_OFB, kProps, tsrl_seed128ofb128_functions, nullptr},
    {"SEED-CFB:SEED-CFB128:" TSRL_OID_SEED_CFB, kProps, tsrl_seed128cfb128_functions, nullptr},
    {"RC2-ECB", kProps, tsrl_rc2_ecb_functions, nullptr},
    {"RC2-CBC:RC2:RC2-128:" TSRL_OID_RC2_CBC, kProps, tsrl_rc2_cbc_functions, nullptr},
    {"RC2-40-CBC:RC2-40", kProps, tsrl_rc2_40_cbc_functions, nullptr},
    {"RC2-64-CBC:RC2-64", kProps, tsrl_rc2_64_cbc_functions, nullptr},
    {"RC2-CFB", kProps, tsrl_rc2_cfb64_functions, nullptr},
    {"RC2-OFB", kProps, tsrl_rc2_ofb64_functions, nullptr},
    {"RC4:" TSRL_OID_RC4, kProps, tsrl_rc4_functions, nullptr},
    {"RC4-40", kProps, tsrl_rc4_40_functions, nullptr},
    {"RC4-HMAC-MD5", kProps, tsrl_rc4_hmac_md5_functions, nullptr},
    {"RC5-ECB", kProps, tsrl_rc5_ecb_functions, nullptr},
    {"RC5-CBC:RC5:" TSRL_OID_RC5_CBC, kProps, tsrl_rc5_cbc_functions, nullptr},
    {"RC5-OFB", kProps, tsrl_rc5_ofb64_functions, nullptr},
    {"RC5-CFB", kProps, tsrl_rc5_cfb64_functions, nullptr},
    {"DESX-CBC:DESX", kProps, tsrl_desx_cbc_functions, nullptr},
    {"DES-ECB:" TSRL_OID_DES_ECB, kProps, tsrl_des_ecb_functions, nullptr},
    {"DES-CBC:DES:" TSRL_OID_DES_CBC, kProps, tsrl_des_cbc_functions, nullptr},
    {"DES-OFB:" TSRL_OID_DES_OFB, kProps, tsrl_des_ofb_functions, nullptr},
    {"DES-CFB:" TSRL_OID_DES_CFB, kProps, tsrl_des_cfb_functions, nullptr},
    {"DES-CFB1", kProps, tsrl_des_cfb1_functions, nullptr},
    {"DES-CFB8", kProps, tsrl_des_cfb8_functions, nullptr},
};

// Neither row carries an object identifier, so these are found by name only.
constexpr TSRL_ALGORITHM kKdfRows[] = {
    {"PBKDF1", kProps, tsrl_kdf_pbkdf1_functions, nullptr},
    {"PVKKDF", kProps, tsrl_kdf_pvk_functions, nullptr},
};

// The row array is a template argument, so the selection happens during compilation. The results
// have static storage, which keeps the bare pointers returned by the query valid for the whole
// run.
constexpr auto kDigests = tsrl::prov::offered<kDigestRows>();
constexpr auto kCiphers = tsrl::prov::offered<kCipherRows>();
constexpr auto kKdfs = tsrl::prov::offered<kKdfRows>();

// A named array, because a string literal cannot itself be the template argument of get_params.
constexpr char kName[] = "Tessrel Legacy Provider";

// A new row table needs an entry here as well, or the query never reaches it. The lambdas capture
// nothing and return only a pointer, with no length beside it.
constexpr tsrl::prov::Operation kOperations[] = {
    {TSRL_OP_DIGEST, [] { return kDigests.data(); }},
    {TSRL_OP_CIPHER, [] { return kCiphers.data(); }},
    {TSRL_OP_KDF, [] { return kKdfs.data(); }},
};

// The child context is the provider's own.
void legacy_teardown(void* provctx) {
  auto* ctx = static_cast<PROV_CTX*>(provctx);
  // The child context goes first: its pointer is read out of ctx, which the next call releases.
  TSRL_LIB_CTX_free(tsrl_prov_ctx_get0_libctx(ctx));
  tsrl_prov_ctx_free(ctx);
}

}  // namespace

const TSRL_DISPATCH tsrl_legacy_provider_dispatch[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_TEARDOWN, legacy_teardown),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GETTABLE_PARAMS, tsrl::prov::gettable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GET_PARAMS, tsrl::prov::get_params<kName>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_QUERY_OPERATION, tsrl::prov::query<kOperations>),
    {0, nullptr},
};

// Its algorithms fetch what they need from a child context of the loading one.
int tsrl_legacy_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                              const TSRL_DISPATCH** out, void** provctx) {
  PROV_CTX* ctx = tsrl_prov_ctx_new();
  // The child is created only once ctx exists, so the single null test below covers both failures.
  TSRL_LIB_CTX* libctx = ctx != nullptr ? TSRL_LIB_CTX_new_child(handle, in) : nullptr;
  if (libctx == nullptr) {
    tsrl_prov_ctx_free(ctx);
    *provctx = nullptr;
    // A failed init leaves *provctx null and *out untouched.
    return 0;
  }
  // From here on ctx carries the child, and legacy_teardown is what releases it.
  tsrl_prov_ctx_set0_libctx(ctx, libctx);
  tsrl_prov_ctx_set0_handle(ctx, handle);
  *provctx = ctx;
  *out = tsrl_legacy_provider_dispatch;
  return 1;
}
