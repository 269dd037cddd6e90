// The "legacy" provider: old ciphers, digests and KDFs, running in a child library context of
// the one that loaded it. Rows whose implementation is null are not offered until it exists.
#include "internal/builtin_providers.h"
#include "internal/ciphers_des.h"
#include "internal/ciphers_legacy.h"
#include "internal/ciphers_seed.h"
#include "internal/core_dispatch.h"
#include "internal/kdfs.h"
#include "internal/prov_digests.h"
#include "internal/provider_algorithms.h"
#include "internal/provider_ctx.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"

namespace {

constexpr char kProps[] = "provider=legacy";

constexpr TSRL_ALGORITHM kDigestRows[] = {
    {"MD2:1.2.840.113549.2.2", kProps, tsrl_md2_functions, nullptr},
    {"MD4:1.2.840.113549.2.4", kProps, tsrl_md4_functions, nullptr},
    {"MDC2:2.5.8.3.101", kProps, tsrl_mdc2_functions, nullptr},
    {"WHIRLPOOL:1.0.10118.3.0.55", kProps, tsrl_wp_functions, nullptr},
    {"RIPEMD-160:RIPEMD160:RIPEMD:RMD160:1.3.36.3.2.1", kProps, tsrl_ripemd160_functions, nullptr},
};

constexpr TSRL_ALGORITHM kCipherRows[] = {
    {"CAST5-ECB", kProps, tsrl_cast5_ecb_functions, nullptr},
    {"CAST5-CBC:CAST-CBC:CAST:1.2.840.113533.7.66.10", kProps, tsrl_cast5_cbc_functions, nullptr},
    {"CAST5-OFB", kProps, tsrl_cast5_ofb64_functions, nullptr},
    {"CAST5-CFB", kProps, tsrl_cast5_cfb64_functions, nullptr},
    {"BF-ECB", kProps, tsrl_bf_ecb_functions, nullptr},
    {"BF-CBC:BF:BLOWFISH:1.3.6.1.4.1.3029.1.2", kProps, tsrl_bf_cbc_functions, nullptr},
    {"BF-OFB", kProps, tsrl_bf_ofb64_functions, nullptr},
    {"BF-CFB", kProps, tsrl_bf_cfb64_functions, nullptr},
    {"IDEA-ECB", kProps, tsrl_idea_ecb_functions, nullptr},
    {"IDEA-CBC:IDEA:1.3.6.1.4.1.188.7.1.1.2", kProps, tsrl_idea_cbc_functions, nullptr},
    {"IDEA-OFB:IDEA-OFB64", kProps, tsrl_idea_ofb64_functions, nullptr},
    {"IDEA-CFB:IDEA-CFB64", kProps, tsrl_idea_cfb64_functions, nullptr},
    {"SEED-ECB:1.2.410.200004.1.3", kProps, tsrl_seed128ecb_functions, nullptr},
    {"SEED-CBC:SEED:1.2.410.200004.1.4", kProps, tsrl_seed128cbc_functions, nullptr},
    {"SEED-OFB:SEED-OFB128:1.2.410.200004.1.6", kProps, tsrl_seed128ofb128_functions, nullptr},
    {"SEED-CFB:SEED-CFB128:1.2.410.200004.1.5", kProps, tsrl_seed128cfb128_functions, nullptr},
    {"RC2-ECB", kProps, tsrl_rc2_ecb_functions, nullptr},
    {"RC2-CBC:RC2:RC2-128:1.2.840.113549.3.2", kProps, tsrl_rc2_cbc_functions, nullptr},
    {"RC2-40-CBC:RC2-40", kProps, tsrl_rc2_40_cbc_functions, nullptr},
    {"RC2-64-CBC:RC2-64", kProps, tsrl_rc2_64_cbc_functions, nullptr},
    {"RC2-CFB", kProps, tsrl_rc2_cfb64_functions, nullptr},
    {"RC2-OFB", kProps, tsrl_rc2_ofb64_functions, nullptr},
    {"RC4:1.2.840.113549.3.4", kProps, tsrl_rc4_functions, nullptr},
    {"RC4-40", kProps, tsrl_rc4_40_functions, nullptr},
    {"RC4-HMAC-MD5", kProps, tsrl_rc4_hmac_md5_functions, nullptr},
    {"RC5-ECB", kProps, tsrl_rc5_ecb_functions, nullptr},
    {"RC5-CBC:RC5:1.2.840.113549.3.8", kProps, tsrl_rc5_cbc_functions, nullptr},
    {"RC5-OFB", kProps, tsrl_rc5_ofb64_functions, nullptr},
    {"RC5-CFB", kProps, tsrl_rc5_cfb64_functions, nullptr},
    {"DESX-CBC:DESX", kProps, tsrl_desx_cbc_functions, nullptr},
    {"DES-ECB:1.3.14.3.2.6", kProps, tsrl_des_ecb_functions, nullptr},
    {"DES-CBC:DES:1.3.14.3.2.7", kProps, tsrl_des_cbc_functions, nullptr},
    {"DES-OFB:1.3.14.3.2.8", kProps, tsrl_des_ofb_functions, nullptr},
    {"DES-CFB:1.3.14.3.2.9", kProps, tsrl_des_cfb_functions, nullptr},
    {"DES-CFB1", kProps, tsrl_des_cfb1_functions, nullptr},
    {"DES-CFB8", kProps, tsrl_des_cfb8_functions, nullptr},
};

constexpr TSRL_ALGORITHM kKdfRows[] = {
    {"PBKDF1", kProps, tsrl_kdf_pbkdf1_functions, nullptr},
    {"PVKKDF", kProps, tsrl_kdf_pvk_functions, nullptr},
};

constexpr auto kDigests = tsrl::prov::offered<kDigestRows>();
constexpr auto kCiphers = tsrl::prov::offered<kCipherRows>();
constexpr auto kKdfs = tsrl::prov::offered<kKdfRows>();

constexpr char kName[] = "Tessrel Legacy Provider";

constexpr tsrl::prov::Operation kOperations[] = {
    {TSRL_OP_DIGEST, [] { return kDigests.data(); }},
    {TSRL_OP_CIPHER, [] { return kCiphers.data(); }},
    {TSRL_OP_KDF, [] { return kKdfs.data(); }},
};

// The child context is the provider's own.
void legacy_teardown(void* provctx) {
  auto* ctx = static_cast<PROV_CTX*>(provctx);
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
  TSRL_LIB_CTX* libctx = ctx != nullptr ? TSRL_LIB_CTX_new_child(handle, in) : nullptr;
  if (libctx == nullptr) {
    tsrl_prov_ctx_free(ctx);
    *provctx = nullptr;
    return 0;
  }
  tsrl_prov_ctx_set0_libctx(ctx, libctx);
  tsrl_prov_ctx_set0_handle(ctx, handle);
  *provctx = ctx;
  *out = tsrl_legacy_provider_dispatch;
  return 1;
}
