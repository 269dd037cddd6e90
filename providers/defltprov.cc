// The "default" provider: the fallback, with nearly every algorithm. Its tables list every
// row; a row whose implementation is null is not offered until that implementation exists.
#include "internal/asymciphers.h"
#include "internal/builtin_providers.h"
#include "internal/ciphers_aes.h"
#include "internal/ciphers_aes_modes.h"
#include "internal/ciphers_aria.h"
#include "internal/ciphers_camellia.h"
#include "internal/ciphers_chacha.h"
#include "internal/ciphers_des.h"
#include "internal/ciphers_sm4.h"
#include "internal/core_dispatch.h"
#include "internal/drbg.h"
#include "internal/ec_kmgmt.h"
#include "internal/file_store.h"
#include "internal/kdfs.h"
#include "internal/keymgmts.h"
#include "internal/macs.h"
#include "internal/object_ids.h"
#include "internal/opener_static.h"
#include "internal/prov_decoders.h"
#include "internal/prov_digests.h"
#include "internal/prov_dsa_ecdsa_sig.h"
#include "internal/prov_ecx_kmgmt.h"
#include "internal/prov_eddsa_sig.h"
#include "internal/prov_encoders.h"
#include "internal/prov_exchange.h"
#include "internal/prov_kem.h"
#include "internal/prov_key2text.h"
#include "internal/prov_mac_sig.h"
#include "internal/prov_rsa_sig.h"
#include "internal/prov_sm2_sig.h"
#include "internal/provider_algorithms.h"
#include "internal/provider_ctx.h"
#include "tessrel/core_dispatch.h"

namespace {

// Declares the default provider as constant data and hands it to the core. The row tables pair
// algorithm names with a property string and an implementation's dispatch table; offered() turns
// them into the arrays that are published, and kOperations maps an operation id to one of those
// arrays. Ciphers take one more step, because their rows can carry a run-time condition: the init
// function copies the accepted ones into g_ciphers, which is what a cipher query returns. Init
// also imports the core's functions and creates the provider context before it publishes
// kDispatch, through which the core reaches everything else.
constexpr char kProps[] = "provider=default";

// Names are separated by colons, and the TSRL_OID_ macros are string literals joined on at compile
// time, which is why the colon stands inside the literal before them. Rows such as MD5-SHA1 or
// KECCAK-256 have no object identifier and so no trailing colon. The names matter beyond fetching:
// tsrl_digest_standard_nid finds a NID by asking a digest for names such as SHA2-256, and
// tsrl_digest_rsa_sign_nid asks for RIPEMD160, here a second name. Dropping such a name would make
// those lookups return 0.
constexpr TSRL_ALGORITHM kDigestRows[] = {
    {"SHA1:SHA-1:SSL3-SHA1:" TSRL_OID_SHA1, kProps, tsrl_sha1_functions, nullptr},
    {"SHA2-224:SHA-224:SHA224:" TSRL_OID_SHA224, kProps, tsrl_sha224_functions, nullptr},
    {"SHA2-256:SHA-256:SHA256:" TSRL_OID_SHA256, kProps, tsrl_sha256_functions, nullptr},
    {"SHA2-256/192:SHA-256/192:SHA256-192", kProps, tsrl_sha256_192_functions, nullptr},
    {"SHA2-384:SHA-384:SHA384:" TSRL_OID_SHA384, kProps, tsrl_sha384_functions, nullptr},
    {"SHA2-512:SHA-512:SHA512:" TSRL_OID_SHA512, kProps, tsrl_sha512_functions, nullptr},
    {"SHA2-512/224:SHA-512/224:SHA512-224:" TSRL_OID_SHA512_224, kProps, tsrl_sha512_224_functions,
     nullptr},
    {"SHA2-512/256:SHA-512/256:SHA512-256:" TSRL_OID_SHA512_256, kProps, tsrl_sha512_256_functions,
     nullptr},
    {"SHA3-224:" TSRL_OID_SHA3_224, kProps, tsrl_sha3_224_functions, nullptr},
    {"SHA3-256:" TSRL_OID_SHA3_256, kProps, tsrl_sha3_256_functions, nullptr},
    {"SHA3-384:" TSRL_OID_SHA3_384, kProps, tsrl_sha3_384_functions, nullptr},
    {"SHA3-512:" TSRL_OID_SHA3_512, kProps, tsrl_sha3_512_functions, nullptr},
    {"KECCAK-224", kProps, tsrl_keccak_224_functions, nullptr},
    {"KECCAK-256", kProps, tsrl_keccak_256_functions, nullptr},
    {"KECCAK-384", kProps, tsrl_keccak_384_functions, nullptr},
    {"KECCAK-512", kProps, tsrl_keccak_512_functions, nullptr},
    {"KECCAK-KMAC-128:KECCAK-KMAC128", kProps, tsrl_keccak_kmac_128_functions, nullptr},
    {"KECCAK-KMAC-256:KECCAK-KMAC256", kProps, tsrl_keccak_kmac_256_functions, nullptr},
    {"SHAKE-128:SHAKE128:" TSRL_OID_SHAKE128, kProps, tsrl_shake_128_functions, nullptr},
    {"SHAKE-256:SHAKE256:" TSRL_OID_SHAKE256, kProps, tsrl_shake_256_functions, nullptr},
    {"BLAKE2S-256:BLAKE2s256:" TSRL_OID_BLAKE2s256, kProps, tsrl_blake2s256_functions, nullptr},
    {"BLAKE2B-512:BLAKE2b512:" TSRL_OID_BLAKE2b512, kProps, tsrl_blake2b512_functions, nullptr},
    {"SM3:" TSRL_OID_SM3, kProps, tsrl_sm3_functions, nullptr},
    {"MD5:SSL3-MD5:" TSRL_OID_MD5, kProps, tsrl_md5_functions, nullptr},
    {"MD5-SHA1", kProps, tsrl_md5_sha1_functions, nullptr},
    {"RIPEMD-160:RIPEMD160:RIPEMD:RMD160:" TSRL_OID_RIPEMD160, kProps, tsrl_ripemd160_functions,
     nullptr},
    {"NULL", kProps, tsrl_nullmd_functions, nullptr},
};

// The stitched AES-CBC with HMAC ciphers need processor support this platform lacks.
int no_stitched_aes_hmac() { return 0; }

// The inner braces are the published row and the outer field is its condition, where null means
// unconditional. The short aliases need care: AES128, ARIA128, CAMELLIA128, SM4 and DES3 stand for
// the CBC mode, but DES-EDE3 and DES-EDE stand for ECB. Moving an alias to another row would
// silently change the mode a caller gets. XTS has rows for 128 and 256 bits and none for 192. The
// four CBC-HMAC rows are held back twice, by a null implementation and by a condition that returns
// 0.
constexpr TSRL_ALGORITHM_CAPABLE kCipherRows[] = {
    {{"NULL", kProps, tsrl_null_functions, nullptr}, nullptr},
    {{"AES-256-ECB:" TSRL_OID_AES_256_ECB, kProps, tsrl_aes256ecb_functions, nullptr}, nullptr},
    {{"AES-192-ECB:" TSRL_OID_AES_192_ECB, kProps, tsrl_aes192ecb_functions, nullptr}, nullptr},
    {{"AES-128-ECB:" TSRL_OID_AES_128_ECB, kProps, tsrl_aes128ecb_functions, nullptr}, nullptr},
    {{"AES-256-CBC:AES256:" TSRL_OID_AES_256_CBC, kProps, tsrl_aes256cbc_functions, nullptr},
     nullptr},
    {{"AES-192-CBC:AES192:" TSRL_OID_AES_192_CBC, kProps, tsrl_aes192cbc_functions, nullptr},
     nullptr},
    {{"AES-128-CBC:AES128:" TSRL_OID_AES_128_CBC, kProps, tsrl_aes128cbc_functions, nullptr},
     nullptr},
    {{"AES-128-CBC-CTS", kProps, tsrl_aes128cbc_cts_functions, nullptr}, nullptr},
    {{"AES-192-CBC-CTS", kProps, tsrl_aes192cbc_cts_functions, nullptr}, nullptr},
    {{"AES-256-CBC-CTS", kProps, tsrl_aes256cbc_cts_functions, nullptr}, nullptr},
    {{"AES-256-OFB:" TSRL_OID_AES_256_OFB, kProps, tsrl_aes256ofb_functions, nullptr}, nullptr},
    {{"AES-192-OFB:" TSRL_OID_AES_192_OFB, kProps, tsrl_aes192ofb_functions, nullptr}, nullptr},
    {{"AES-128-OFB:" TSRL_OID_AES_128_OFB, kProps, tsrl_aes128ofb_functions, nullptr}, nullptr},
    {{"AES-256-CFB:" TSRL_OID_AES_256_CFB, kProps, tsrl_aes256cfb_functions, nullptr}, nullptr},
    {{"AES-192-CFB:" TSRL_OID_AES_192_CFB, kProps, tsrl_aes192cfb_functions, nullptr}, nullptr},
    {{"AES-128-CFB:" TSRL_OID_AES_128_CFB, kProps, tsrl_aes128cfb_functions, nullptr}, nullptr},
    {{"AES-256-CFB1", kProps, tsrl_aes256cfb1_functions, nullptr}, nullptr},
    {{"AES-192-CFB1", kProps, tsrl_aes192cfb1_functions, nullptr}, nullptr},
    {{"AES-128-CFB1", kProps, tsrl_aes128cfb1_functions, nullptr}, nullptr},
    {{"AES-256-CFB8", kProps, tsrl_aes256cfb8_functions, nullptr}, nullptr},
    {{"AES-192-CFB8", kProps, tsrl_aes192cfb8_functions, nullptr}, nullptr},
    {{"AES-128-CFB8", kProps, tsrl_aes128cfb8_functions, nullptr}, nullptr},
    {{"AES-256-CTR", kProps, tsrl_aes256ctr_functions, nullptr}, nullptr},
    {{"AES-192-CTR", kProps, tsrl_aes192ctr_functions, nullptr}, nullptr},
    {{"AES-128-CTR", kProps, tsrl_aes128ctr_functions, nullptr}, nullptr},
    {{"AES-256-XTS:" TSRL_OID_AES_256_XTS, kProps, tsrl_aes256xts_functions, nullptr}, nullptr},
    {{"AES-128-XTS:" TSRL_OID_AES_128_XTS, kProps, tsrl_aes128xts_functions, nullptr}, nullptr},
    {{"AES-256-OCB", kProps, tsrl_aes256ocb_functions, nullptr}, nullptr},
    {{"AES-192-OCB", kProps, tsrl_aes192ocb_functions, nullptr}, nullptr},
    {{"AES-128-OCB", kProps, tsrl_aes128ocb_functions, nullptr}, nullptr},
    {{"AES-128-SIV", kProps, tsrl_aes128siv_functions, nullptr}, nullptr},
    {{"AES-192-SIV", kProps, tsrl_aes192siv_functions, nullptr}, nullptr},
    {{"AES-256-SIV", kProps, tsrl_aes256siv_functions, nullptr}, nullptr},
    {{"AES-128-GCM-SIV", kProps, tsrl_aes128gcm_siv_functions, nullptr}, nullptr},
    {{"AES-192-GCM-SIV", kProps, tsrl_aes192gcm_siv_functions, nullptr}, nullptr},
    {{"AES-256-GCM-SIV", kProps, tsrl_aes256gcm_siv_functions, nullptr}, nullptr},
    {{"AES-256-GCM:id-aes256-GCM:" TSRL_OID_id_aes256_GCM, kProps, tsrl_aes256gcm_functions,
      nullptr},
     nullptr},
    {{"AES-192-GCM:id-aes192-GCM:" TSRL_OID_id_aes192_GCM, kProps, tsrl_aes192gcm_functions,
      nullptr},
     nullptr},
    {{"AES-128-GCM:id-aes128-GCM:" TSRL_OID_id_aes128_GCM, kProps, tsrl_aes128gcm_functions,
      nullptr},
     nullptr},
    {{"AES-256-CCM:id-aes256-CCM:" TSRL_OID_id_aes256_CCM, kProps, tsrl_aes256ccm_functions,
      nullptr},
     nullptr},
    {{"AES-192-CCM:id-aes192-CCM:" TSRL_OID_id_aes192_CCM, kProps, tsrl_aes192ccm_functions,
      nullptr},
     nullptr},
    {{"AES-128-CCM:id-aes128-CCM:" TSRL_OID_id_aes128_CCM, kProps, tsrl_aes128ccm_functions,
      nullptr},
     nullptr},
    {{"AES-256-WRAP:id-aes256-wrap:AES256-WRAP:" TSRL_OID_id_aes256_wrap, kProps,
      tsrl_aes256wrap_functions, nullptr},
     nullptr},
    {{"AES-192-WRAP:id-aes192-wrap:AES192-WRAP:" TSRL_OID_id_aes192_wrap, kProps,
      tsrl_aes192wrap_functions, nullptr},
     nullptr},
    {{"AES-128-WRAP:id-aes128-wrap:AES128-WRAP:" TSRL_OID_id_aes128_wrap, kProps,
      tsrl_aes128wrap_functions, nullptr},
     nullptr},
    {{"AES-256-WRAP-PAD:id-aes256-wrap-pad:AES256-WRAP-PAD:" TSRL_OID_id_aes256_wrap_pad, kProps,
      tsrl_aes256wrappad_functions, nullptr},
     nullptr},
    {{"AES-192-WRAP-PAD:id-aes192-wrap-pad:AES192-WRAP-PAD:" TSRL_OID_id_aes192_wrap_pad, kProps,
      tsrl_aes192wrappad_functions, nullptr},
     nullptr},
    {{"AES-128-WRAP-PAD:id-aes128-wrap-pad:AES128-WRAP-PAD:" TSRL_OID_id_aes128_wrap_pad, kProps,
      tsrl_aes128wrappad_functions, nullptr},
     nullptr},
    {{"AES-256-WRAP-INV:AES256-WRAP-INV", kProps, tsrl_aes256wrapinv_functions, nullptr}, nullptr},
    {{"AES-192-WRAP-INV:AES192-WRAP-INV", kProps, tsrl_aes192wrapinv_functions, nullptr}, nullptr},
    {{"AES-128-WRAP-INV:AES128-WRAP-INV", kProps, tsrl_aes128wrapinv_functions, nullptr}, nullptr},
    {{"AES-256-WRAP-PAD-INV:AES256-WRAP-PAD-INV", kProps, tsrl_aes256wrappadinv_functions, nullptr},
     nullptr},
    {{"AES-192-WRAP-PAD-INV:AES192-WRAP-PAD-INV", kProps, tsrl_aes192wrappadinv_functions, nullptr},
     nullptr},
    {{"AES-128-WRAP-PAD-INV:AES128-WRAP-PAD-INV", kProps, tsrl_aes128wrappadinv_functions, nullptr},
     nullptr},
    {{"AES-128-CBC-HMAC-SHA1", kProps, nullptr, nullptr}, no_stitched_aes_hmac},
    {{"AES-256-CBC-HMAC-SHA1", kProps, nullptr, nullptr}, no_stitched_aes_hmac},
    {{"AES-128-CBC-HMAC-SHA256", kProps, nullptr, nullptr}, no_stitched_aes_hmac},
    {{"AES-256-CBC-HMAC-SHA256", kProps, nullptr, nullptr}, no_stitched_aes_hmac},
    {{"ARIA-256-GCM:" TSRL_OID_ARIA_256_GCM, kProps, tsrl_aria256gcm_functions, nullptr}, nullptr},
    {{"ARIA-192-GCM:" TSRL_OID_ARIA_192_GCM, kProps, tsrl_aria192gcm_functions, nullptr}, nullptr},
    {{"ARIA-128-GCM:" TSRL_OID_ARIA_128_GCM, kProps, tsrl_aria128gcm_functions, nullptr}, nullptr},
    {{"ARIA-256-CCM:" TSRL_OID_ARIA_256_CCM, kProps, tsrl_aria256ccm_functions, nullptr}, nullptr},
    {{"ARIA-192-CCM:" TSRL_OID_ARIA_192_CCM, kProps, tsrl_aria192ccm_functions, nullptr}, nullptr},
    {{"ARIA-128-CCM:" TSRL_OID_ARIA_128_CCM, kProps, tsrl_aria128ccm_functions, nullptr}, nullptr},
    {{"ARIA-256-ECB:" TSRL_OID_ARIA_256_ECB, kProps, tsrl_aria256ecb_functions, nullptr}, nullptr},
    {{"ARIA-192-ECB:" TSRL_OID_ARIA_192_ECB, kProps, tsrl_aria192ecb_functions, nullptr}, nullptr},
    {{"ARIA-128-ECB:" TSRL_OID_ARIA_128_ECB, kProps, tsrl_aria128ecb_functions, nullptr}, nullptr},
    {{"ARIA-256-CBC:ARIA256:" TSRL_OID_ARIA_256_CBC, kProps, tsrl_aria256cbc_functions, nullptr},
     nullptr},
    {{"ARIA-192-CBC:ARIA192:" TSRL_OID_ARIA_192_CBC, kProps, tsrl_aria192cbc_functions, nullptr},
     nullptr},
    {{"ARIA-128-CBC:ARIA128:" TSRL_OID_ARIA_128_CBC, kProps, tsrl_aria128cbc_functions, nullptr},
     nullptr},
    {{"ARIA-256-OFB:" TSRL_OID_ARIA_256_OFB, kProps, tsrl_aria256ofb_functions, nullptr}, nullptr},
    {{"ARIA-192-OFB:" TSRL_OID_ARIA_192_OFB, kProps, tsrl_aria192ofb_functions, nullptr}, nullptr},
    {{"ARIA-128-OFB:" TSRL_OID_ARIA_128_OFB, kProps, tsrl_aria128ofb_functions, nullptr}, nullptr},
    {{"ARIA-256-CFB:" TSRL_OID_ARIA_256_CFB, kProps, tsrl_aria256cfb_functions, nullptr}, nullptr},
    {{"ARIA-192-CFB:" TSRL_OID_ARIA_192_CFB, kProps, tsrl_aria192cfb_functions, nullptr}, nullptr},
    {{"ARIA-128-CFB:" TSRL_OID_ARIA_128_CFB, kProps, tsrl_aria128cfb_functions, nullptr}, nullptr},
    {{"ARIA-256-CFB1", kProps, tsrl_aria256cfb1_functions, nullptr}, nullptr},
    {{"ARIA-192-CFB1", kProps, tsrl_aria192cfb1_functions, nullptr}, nullptr},
    {{"ARIA-128-CFB1", kProps, tsrl_aria128cfb1_functions, nullptr}, nullptr},
    {{"ARIA-256-CFB8", kProps, tsrl_aria256cfb8_functions, nullptr}, nullptr},
    {{"ARIA-192-CFB8", kProps, tsrl_aria192cfb8_functions, nullptr}, nullptr},
    {{"ARIA-128-CFB8", kProps, tsrl_aria128cfb8_functions, nullptr}, nullptr},
    {{"ARIA-256-CTR:" TSRL_OID_ARIA_256_CTR, kProps, tsrl_aria256ctr_functions, nullptr}, nullptr},
    {{"ARIA-192-CTR:" TSRL_OID_ARIA_192_CTR, kProps, tsrl_aria192ctr_functions, nullptr}, nullptr},
    {{"ARIA-128-CTR:" TSRL_OID_ARIA_128_CTR, kProps, tsrl_aria128ctr_functions, nullptr}, nullptr},
    {{"CAMELLIA-256-ECB:" TSRL_OID_CAMELLIA_256_ECB, kProps, tsrl_camellia256ecb_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-192-ECB:" TSRL_OID_CAMELLIA_192_ECB, kProps, tsrl_camellia192ecb_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-128-ECB:" TSRL_OID_CAMELLIA_128_ECB, kProps, tsrl_camellia128ecb_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-256-CBC:CAMELLIA256:" TSRL_OID_CAMELLIA_256_CBC, kProps,
      tsrl_camellia256cbc_functions, nullptr},
     nullptr},
    {{"CAMELLIA-192-CBC:CAMELLIA192:" TSRL_OID_CAMELLIA_192_CBC, kProps,
      tsrl_camellia192cbc_functions, nullptr},
     nullptr},
    {{"CAMELLIA-128-CBC:CAMELLIA128:" TSRL_OID_CAMELLIA_128_CBC, kProps,
      tsrl_camellia128cbc_functions, nullptr},
     nullptr},
    {{"CAMELLIA-128-CBC-CTS", kProps, tsrl_camellia128cbc_cts_functions, nullptr}, nullptr},
    {{"CAMELLIA-192-CBC-CTS", kProps, tsrl_camellia192cbc_cts_functions, nullptr}, nullptr},
    {{"CAMELLIA-256-CBC-CTS", kProps, tsrl_camellia256cbc_cts_functions, nullptr}, nullptr},
    {{"CAMELLIA-256-OFB:" TSRL_OID_CAMELLIA_256_OFB, kProps, tsrl_camellia256ofb_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-192-OFB:" TSRL_OID_CAMELLIA_192_OFB, kProps, tsrl_camellia192ofb_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-128-OFB:" TSRL_OID_CAMELLIA_128_OFB, kProps, tsrl_camellia128ofb_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-256-CFB:" TSRL_OID_CAMELLIA_256_CFB, kProps, tsrl_camellia256cfb_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-192-CFB:" TSRL_OID_CAMELLIA_192_CFB, kProps, tsrl_camellia192cfb_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-128-CFB:" TSRL_OID_CAMELLIA_128_CFB, kProps, tsrl_camellia128cfb_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-256-CFB1", kProps, tsrl_camellia256cfb1_functions, nullptr}, nullptr},
    {{"CAMELLIA-192-CFB1", kProps, tsrl_camellia192cfb1_functions, nullptr}, nullptr},
    {{"CAMELLIA-128-CFB1", kProps, tsrl_camellia128cfb1_functions, nullptr}, nullptr},
    {{"CAMELLIA-256-CFB8", kProps, tsrl_camellia256cfb8_functions, nullptr}, nullptr},
    {{"CAMELLIA-192-CFB8", kProps, tsrl_camellia192cfb8_functions, nullptr}, nullptr},
    {{"CAMELLIA-128-CFB8", kProps, tsrl_camellia128cfb8_functions, nullptr}, nullptr},
    {{"CAMELLIA-256-CTR:" TSRL_OID_CAMELLIA_256_CTR, kProps, tsrl_camellia256ctr_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-192-CTR:" TSRL_OID_CAMELLIA_192_CTR, kProps, tsrl_camellia192ctr_functions,
      nullptr},
     nullptr},
    {{"CAMELLIA-128-CTR:" TSRL_OID_CAMELLIA_128_CTR, kProps, tsrl_camellia128ctr_functions,
      nullptr},
     nullptr},
    {{"DES-EDE3-ECB:DES-EDE3", kProps, tsrl_tdes_ede3_ecb_functions, nullptr}, nullptr},
    {{"DES-EDE3-CBC:DES3:" TSRL_OID_DES_EDE3_CBC, kProps, tsrl_tdes_ede3_cbc_functions, nullptr},
     nullptr},
    {{"DES-EDE3-OFB", kProps, tsrl_tdes_ede3_ofb_functions, nullptr}, nullptr},
    {{"DES-EDE3-CFB", kProps, tsrl_tdes_ede3_cfb_functions, nullptr}, nullptr},
    {{"DES-EDE3-CFB8", kProps, tsrl_tdes_ede3_cfb8_functions, nullptr}, nullptr},
    {{"DES-EDE3-CFB1", kProps, tsrl_tdes_ede3_cfb1_functions, nullptr}, nullptr},
    {{"DES3-WRAP:id-smime-alg-CMS3DESwrap:" TSRL_OID_id_smime_alg_CMS3DESwrap, kProps,
      tsrl_tdes_wrap_cbc_functions, nullptr},
     nullptr},
    {{"DES-EDE-ECB:DES-EDE:" TSRL_OID_DES_EDE, kProps, tsrl_tdes_ede2_ecb_functions, nullptr},
     nullptr},
    {{"DES-EDE-CBC", kProps, tsrl_tdes_ede2_cbc_functions, nullptr}, nullptr},
    {{"DES-EDE-OFB", kProps, tsrl_tdes_ede2_ofb_functions, nullptr}, nullptr},
    {{"DES-EDE-CFB", kProps, tsrl_tdes_ede2_cfb_functions, nullptr}, nullptr},
    {{"SM4-GCM:" TSRL_OID_SM4_GCM, kProps, tsrl_sm4gcm_functions, nullptr}, nullptr},
    {{"SM4-CCM:" TSRL_OID_SM4_CCM, kProps, tsrl_sm4ccm_functions, nullptr}, nullptr},
    {{"SM4-ECB:" TSRL_OID_SM4_ECB, kProps, tsrl_sm4ecb_functions, nullptr}, nullptr},
    {{"SM4-CBC:SM4:" TSRL_OID_SM4_CBC, kProps, tsrl_sm4cbc_functions, nullptr}, nullptr},
    {{"SM4-CTR:" TSRL_OID_SM4_CTR, kProps, tsrl_sm4ctr_functions, nullptr}, nullptr},
    {{"SM4-OFB:SM4-OFB128:" TSRL_OID_SM4_OFB, kProps, tsrl_sm4ofb_functions, nullptr}, nullptr},
    {{"SM4-CFB:SM4-CFB128:" TSRL_OID_SM4_CFB, kProps, tsrl_sm4cfb_functions, nullptr}, nullptr},
    {{"SM4-XTS:" TSRL_OID_SM4_XTS, kProps, tsrl_sm4xts_functions, nullptr}, nullptr},
    {{"ChaCha20", kProps, tsrl_chacha20_functions, nullptr}, nullptr},
    {{"ChaCha20-Poly1305", kProps, tsrl_chacha20_poly1305_functions, nullptr}, nullptr},
};

// These rows serve the MAC operation itself. HMAC, SIPHASH, POLY1305 and CMAC appear again under
// the same names in kKeymgmtRows and kSignatureRows with other dispatch tables, and the operation
// id keeps the three uses apart. A name changed here also changes what
// tsrl_prov_macctx_load_from_params can fetch, since it looks a MAC up by the name in its "mac"
// parameter or its macname argument.
constexpr TSRL_ALGORITHM kMacRows[] = {
    {"BLAKE2BMAC:" TSRL_OID_BLAKE2BMAC, kProps, tsrl_blake2bmac_functions, nullptr},
    {"BLAKE2SMAC:" TSRL_OID_BLAKE2SMAC, kProps, tsrl_blake2smac_functions, nullptr},
    {"CMAC", kProps, tsrl_cmac_functions, nullptr},
    {"GMAC:" TSRL_OID_GMAC, kProps, tsrl_gmac_functions, nullptr},
    {"HMAC", kProps, tsrl_hmac_functions, nullptr},
    {"KMAC-128:KMAC128:" TSRL_OID_KMAC128, kProps, tsrl_kmac128_functions, nullptr},
    {"KMAC-256:KMAC256:" TSRL_OID_KMAC256, kProps, tsrl_kmac256_functions, nullptr},
    {"SIPHASH", kProps, tsrl_siphash_functions, nullptr},
    {"POLY1305", kProps, tsrl_poly1305_functions, nullptr},
};

// Two aliases look alike but lead to different functions: X942KDF-CONCAT belongs to the X963KDF
// row, while plain X942KDF belongs to X942KDF-ASN1. TLS13-KDF has a dispatch table of its own,
// separate from HKDF. HKDF, TLS1-PRF and SCRYPT are also listed as key management and key
// exchange, so a change to one of those names has to be made in all three tables to keep them in
// step.
constexpr TSRL_ALGORITHM kKdfRows[] = {
    {"HKDF", kProps, tsrl_kdf_hkdf_functions, nullptr},
    {"TLS13-KDF", kProps, tsrl_kdf_tls1_3_kdf_functions, nullptr},
    {"SSKDF", kProps, tsrl_kdf_sskdf_functions, nullptr},
    {"PBKDF2:" TSRL_OID_PBKDF2, kProps, tsrl_kdf_pbkdf2_functions, nullptr},
    {"PKCS12KDF", kProps, tsrl_kdf_pkcs12_functions, nullptr},
    {"SSHKDF", kProps, tsrl_kdf_sshkdf_functions, nullptr},
    {"X963KDF:X942KDF-CONCAT", kProps, tsrl_kdf_x963_kdf_functions, nullptr},
    {"TLS1-PRF", kProps, tsrl_kdf_tls1_prf_functions, nullptr},
    {"KBKDF", kProps, tsrl_kdf_kbkdf_functions, nullptr},
    {"X942KDF-ASN1:X942KDF", kProps, tsrl_kdf_x942_kdf_functions, nullptr},
    {"SCRYPT:id-scrypt:" TSRL_OID_id_scrypt, kProps, tsrl_kdf_scrypt_functions, nullptr},
    {"KRB5KDF", kProps, tsrl_kdf_krb5kdf_functions, nullptr},
    {"HMAC-DRBG-KDF", kProps, tsrl_kdf_hmac_drbg_functions, nullptr},
    {"ARGON2I", kProps, tsrl_kdf_argon2i_functions, nullptr},
    {"ARGON2D", kProps, tsrl_kdf_argon2d_functions, nullptr},
    {"ARGON2ID", kProps, tsrl_kdf_argon2id_functions, nullptr},
};

// None of these rows has an object identifier, so they are found by name alone. HMAC-DRBG here is
// the random generator; the derivation function built under a similar name is HMAC-DRBG-KDF in
// kKdfRows. SEED-SRC and TEST-RAND carry the same property string as the DRBGs, so a property
// query cannot tell them apart and the name has to.
constexpr TSRL_ALGORITHM kRandRows[] = {
    {"CTR-DRBG", kProps, tsrl_drbg_ctr_functions, nullptr},
    {"HASH-DRBG", kProps, tsrl_drbg_hash_functions, nullptr},
    {"HMAC-DRBG", kProps, tsrl_drbg_hmac_functions, nullptr},
    {"SEED-SRC", kProps, tsrl_seed_src_functions, nullptr},
    {"TEST-RAND", kProps, tsrl_test_rng_functions, nullptr},
};

// The three KDF rows share one key-management table, as do HMAC, SIPHASH and POLY1305.
constexpr TSRL_ALGORITHM kKeymgmtRows[] = {
    {"DH:dhKeyAgreement:" TSRL_OID_dhKeyAgreement, kProps, tsrl_dh_keymgmt_functions,
     "Tessrel PKCS#3 DH implementation"},
    {"DHX:X9.42 DH:dhpublicnumber:" TSRL_OID_dhpublicnumber, kProps, tsrl_dhx_keymgmt_functions,
     "Tessrel X9.42 DH implementation"},
    {"DSA:dsaEncryption:" TSRL_OID_DSA, kProps, tsrl_dsa_keymgmt_functions,
     "Tessrel DSA implementation"},
    {"RSA:rsaEncryption:" TSRL_OID_rsaEncryption, kProps, tsrl_rsa_keymgmt_functions,
     "Tessrel RSA implementation"},
    {"RSA-PSS:RSASSA-PSS:" TSRL_OID_RSASSA_PSS, kProps, tsrl_rsapss_keymgmt_functions,
     "Tessrel RSA-PSS implementation"},
    {"EC:id-ecPublicKey:" TSRL_OID_id_ecPublicKey, kProps, tsrl_ec_keymgmt_functions,
     "Tessrel EC implementation"},
    {"X25519:" TSRL_OID_X25519, kProps, tsrl_x25519_keymgmt_functions,
     "Tessrel X25519 implementation"},
    {"X448:" TSRL_OID_X448, kProps, tsrl_x448_keymgmt_functions, "Tessrel X448 implementation"},
    {"ED25519:" TSRL_OID_ED25519, kProps, tsrl_ed25519_keymgmt_functions,
     "Tessrel ED25519 implementation"},
    {"ED448:" TSRL_OID_ED448, kProps, tsrl_ed448_keymgmt_functions, "Tessrel ED448 implementation"},
    {"TLS1-PRF", kProps, tsrl_kdf_legacy_keymgmt_functions,
     "Tessrel TLS1_PRF via EVP_PKEY implementation"},
    {"HKDF", kProps, tsrl_kdf_legacy_keymgmt_functions, "Tessrel HKDF via EVP_PKEY implementation"},
    {"SCRYPT:id-scrypt:" TSRL_OID_id_scrypt, kProps, tsrl_kdf_legacy_keymgmt_functions,
     "Tessrel SCRYPT via EVP_PKEY implementation"},
    {"HMAC", kProps, tsrl_mac_legacy_keymgmt_functions, "Tessrel HMAC via EVP_PKEY implementation"},
    {"SIPHASH", kProps, tsrl_mac_legacy_keymgmt_functions,
     "Tessrel SIPHASH via EVP_PKEY implementation"},
    {"POLY1305", kProps, tsrl_mac_legacy_keymgmt_functions,
     "Tessrel POLY1305 via EVP_PKEY implementation"},
    {"CMAC", kProps, tsrl_cmac_legacy_keymgmt_functions,
     "Tessrel CMAC via EVP_PKEY implementation"},
    {"SM2:" TSRL_OID_SM2, kProps, tsrl_sm2_keymgmt_functions, "Tessrel SM2 implementation"},
};

// The names mostly repeat those of the key types in kKeymgmtRows, down to the aliases and object
// identifier of DH. ECDH is the exception: its keys are managed under EC, and no key type is
// called ECDH. DHX has a key type but no row of its own here. TLS1-PRF, HKDF and SCRYPT are
// derivation functions reached through the key exchange operation, the counterpart of the key
// types that share tsrl_kdf_legacy_keymgmt_functions.
constexpr TSRL_ALGORITHM kKeyexchRows[] = {
    {"DH:dhKeyAgreement:" TSRL_OID_dhKeyAgreement, kProps, tsrl_dh_keyexch_functions, nullptr},
    {"ECDH", kProps, tsrl_ecdh_keyexch_functions, nullptr},
    {"X25519:" TSRL_OID_X25519, kProps, tsrl_x25519_keyexch_functions, nullptr},
    {"X448:" TSRL_OID_X448, kProps, tsrl_x448_keyexch_functions, nullptr},
    {"TLS1-PRF", kProps, tsrl_tls1prf_keyexch_functions, nullptr},
    {"HKDF", kProps, tsrl_hkdf_keyexch_functions, nullptr},
    {"SCRYPT:id-scrypt:" TSRL_OID_id_scrypt, kProps, tsrl_scrypt_keyexch_functions, nullptr},
};

// Two kinds of row stand side by side. DSA, RSA, ECDSA and SM2 name just the key algorithm, while
// rows such as RSA-SHA2-256 name a fixed pair of key algorithm and digest and have their own
// dispatch table and object identifier. The digest sets differ: RIPEMD160, SM3, SHA2-512/224 and
// SHA2-512/256 are paired with RSA only. RSA-PSS is a key type without a row of that name here.
// The MAC rows at the end have one table each, although HMAC, SIPHASH and POLY1305 share their key
// management.
constexpr TSRL_ALGORITHM kSignatureRows[] = {
    {"DSA:dsaEncryption:" TSRL_OID_DSA, kProps, tsrl_dsa_signature_functions, nullptr},
    {"DSA-SHA1:DSA-SHA-1:dsaWithSHA1:" TSRL_OID_DSA_SHA1, kProps, tsrl_dsa_sha1_signature_functions,
     nullptr},
    {"DSA-SHA2-224:DSA-SHA224:dsa_with_SHA224:" TSRL_OID_dsa_with_SHA224, kProps,
     tsrl_dsa_sha224_signature_functions, nullptr},
    {"DSA-SHA2-256:DSA-SHA256:dsa_with_SHA256:" TSRL_OID_dsa_with_SHA256, kProps,
     tsrl_dsa_sha256_signature_functions, nullptr},
    {"DSA-SHA2-384:DSA-SHA384:dsa_with_SHA384:id-dsa-with-sha384:" TSRL_OID_id_dsa_with_sha384,
     kProps, tsrl_dsa_sha384_signature_functions, nullptr},
    {"DSA-SHA2-512:DSA-SHA512:dsa_with_SHA512:id-dsa-with-sha512:" TSRL_OID_id_dsa_with_sha512,
     kProps, tsrl_dsa_sha512_signature_functions, nullptr},
    {"DSA-SHA3-224:dsa_with_SHA3-224:id-dsa-with-sha3-224:" TSRL_OID_id_dsa_with_sha3_224, kProps,
     tsrl_dsa_sha3_224_signature_functions, nullptr},
    {"DSA-SHA3-256:dsa_with_SHA3-256:id-dsa-with-sha3-256:" TSRL_OID_id_dsa_with_sha3_256, kProps,
     tsrl_dsa_sha3_256_signature_functions, nullptr},
    {"DSA-SHA3-384:dsa_with_SHA3-384:id-dsa-with-sha3-384:" TSRL_OID_id_dsa_with_sha3_384, kProps,
     tsrl_dsa_sha3_384_signature_functions, nullptr},
    {"DSA-SHA3-512:dsa_with_SHA3-512:id-dsa-with-sha3-512:" TSRL_OID_id_dsa_with_sha3_512, kProps,
     tsrl_dsa_sha3_512_signature_functions, nullptr},
    {"RSA:rsaEncryption:" TSRL_OID_rsaEncryption, kProps, tsrl_rsa_signature_functions, nullptr},
    {"RSA-RIPEMD160:ripemd160WithRSA:" TSRL_OID_RSA_RIPEMD160, kProps,
     tsrl_rsa_ripemd160_signature_functions, nullptr},
    {"RSA-SHA1:RSA-SHA-1:sha1WithRSAEncryption:" TSRL_OID_RSA_SHA1, kProps,
     tsrl_rsa_sha1_signature_functions, nullptr},
    {"RSA-SHA2-224:RSA-SHA224:sha224WithRSAEncryption:" TSRL_OID_RSA_SHA224, kProps,
     tsrl_rsa_sha224_signature_functions, nullptr},
    {"RSA-SHA2-256:RSA-SHA256:sha256WithRSAEncryption:" TSRL_OID_RSA_SHA256, kProps,
     tsrl_rsa_sha256_signature_functions, nullptr},
    {"RSA-SHA2-384:RSA-SHA384:sha384WithRSAEncryption:" TSRL_OID_RSA_SHA384, kProps,
     tsrl_rsa_sha384_signature_functions, nullptr},
    {"RSA-SHA2-512:RSA-SHA512:sha512WithRSAEncryption:" TSRL_OID_RSA_SHA512, kProps,
     tsrl_rsa_sha512_signature_functions, nullptr},
    {"RSA-SHA2-512/224:RSA-SHA512-224:sha512-224WithRSAEncryption:" TSRL_OID_RSA_SHA512_224, kProps,
     tsrl_rsa_sha512_224_signature_functions, nullptr},
    {"RSA-SHA2-512/256:RSA-SHA512-256:sha512-256WithRSAEncryption:" TSRL_OID_RSA_SHA512_256, kProps,
     tsrl_rsa_sha512_256_signature_functions, nullptr},
    {"RSA-SHA3-224:id-rsassa-pkcs1-v1_5-with-sha3-224:" TSRL_OID_id_rsassa_pkcs1_v1_5_with_sha3_224,
     kProps, tsrl_rsa_sha3_224_signature_functions, nullptr},
    {"RSA-SHA3-256:id-rsassa-pkcs1-v1_5-with-sha3-256:" TSRL_OID_id_rsassa_pkcs1_v1_5_with_sha3_256,
     kProps, tsrl_rsa_sha3_256_signature_functions, nullptr},
    {"RSA-SHA3-384:id-rsassa-pkcs1-v1_5-with-sha3-384:" TSRL_OID_id_rsassa_pkcs1_v1_5_with_sha3_384,
     kProps, tsrl_rsa_sha3_384_signature_functions, nullptr},
    {"RSA-SHA3-512:id-rsassa-pkcs1-v1_5-with-sha3-512:" TSRL_OID_id_rsassa_pkcs1_v1_5_with_sha3_512,
     kProps, tsrl_rsa_sha3_512_signature_functions, nullptr},
    {"RSA-SM3:sm3WithRSAEncryption:" TSRL_OID_RSA_SM3, kProps, tsrl_rsa_sm3_signature_functions,
     nullptr},
    {"ED25519:" TSRL_OID_ED25519, kProps, tsrl_ed25519_signature_functions, nullptr},
    {"ED25519ph", kProps, tsrl_ed25519ph_signature_functions, nullptr},
    {"ED25519ctx", kProps, tsrl_ed25519ctx_signature_functions, nullptr},
    {"ED448:" TSRL_OID_ED448, kProps, tsrl_ed448_signature_functions, nullptr},
    {"ED448ph", kProps, tsrl_ed448ph_signature_functions, nullptr},
    {"ECDSA", kProps, tsrl_ecdsa_signature_functions, nullptr},
    {"ECDSA-SHA1:ECDSA-SHA-1:ecdsa-with-SHA1:" TSRL_OID_ecdsa_with_SHA1, kProps,
     tsrl_ecdsa_sha1_signature_functions, nullptr},
    {"ECDSA-SHA2-224:ECDSA-SHA224:ecdsa-with-SHA224:" TSRL_OID_ecdsa_with_SHA224, kProps,
     tsrl_ecdsa_sha224_signature_functions, nullptr},
    {"ECDSA-SHA2-256:ECDSA-SHA256:ecdsa-with-SHA256:" TSRL_OID_ecdsa_with_SHA256, kProps,
     tsrl_ecdsa_sha256_signature_functions, nullptr},
    {"ECDSA-SHA2-384:ECDSA-SHA384:ecdsa-with-SHA384:" TSRL_OID_ecdsa_with_SHA384, kProps,
     tsrl_ecdsa_sha384_signature_functions, nullptr},
    {"ECDSA-SHA2-512:ECDSA-SHA512:ecdsa-with-SHA512:" TSRL_OID_ecdsa_with_SHA512, kProps,
     tsrl_ecdsa_sha512_signature_functions, nullptr},
    {"ECDSA-SHA3-224:ecdsa_with_SHA3-224:id-ecdsa-with-sha3-224:" TSRL_OID_id_ecdsa_with_sha3_224,
     kProps, tsrl_ecdsa_sha3_224_signature_functions, nullptr},
    {"ECDSA-SHA3-256:ecdsa_with_SHA3-256:id-ecdsa-with-sha3-256:" TSRL_OID_id_ecdsa_with_sha3_256,
     kProps, tsrl_ecdsa_sha3_256_signature_functions, nullptr},
    {"ECDSA-SHA3-384:ecdsa_with_SHA3-384:id-ecdsa-with-sha3-384:" TSRL_OID_id_ecdsa_with_sha3_384,
     kProps, tsrl_ecdsa_sha3_384_signature_functions, nullptr},
    {"ECDSA-SHA3-512:ecdsa_with_SHA3-512:id-ecdsa-with-sha3-512:" TSRL_OID_id_ecdsa_with_sha3_512,
     kProps, tsrl_ecdsa_sha3_512_signature_functions, nullptr},
    {"SM2:" TSRL_OID_SM2, kProps, tsrl_sm2_signature_functions, nullptr},
    {"HMAC", kProps, tsrl_mac_legacy_hmac_signature_functions, nullptr},
    {"SIPHASH", kProps, tsrl_mac_legacy_siphash_signature_functions, nullptr},
    {"POLY1305", kProps, tsrl_mac_legacy_poly1305_signature_functions, nullptr},
    {"CMAC", kProps, tsrl_mac_legacy_cmac_signature_functions, nullptr},
};

// Both names repeat the key type's row in kKeymgmtRows, aliases and object identifier included.
// RSA occurs with the same name string in the signature and KEM tables as well, so the operation
// id, not the name, decides which of the RSA dispatch tables a caller receives.
constexpr TSRL_ALGORITHM kAsymCipherRows[] = {
    {"RSA:rsaEncryption:" TSRL_OID_rsaEncryption, kProps, tsrl_rsa_asym_cipher_functions, nullptr},
    {"SM2:" TSRL_OID_SM2, kProps, tsrl_sm2_asym_cipher_functions, nullptr},
};

// X25519 and X448 share one table.
constexpr TSRL_ALGORITHM kKemRows[] = {
    {"RSA:rsaEncryption:" TSRL_OID_rsaEncryption, kProps, tsrl_rsa_asym_kem_functions, nullptr},
    {"X25519:" TSRL_OID_X25519, kProps, tsrl_ecx_asym_kem_functions, nullptr},
    {"X448:" TSRL_OID_X448, kProps, tsrl_ecx_asym_kem_functions, nullptr},
    {"EC:id-ecPublicKey:" TSRL_OID_id_ecPublicKey, kProps, tsrl_ec_asym_kem_functions, nullptr},
};

// Builds one row from an entry of the two included lists. All arguments but impl must be string
// literals, because the property string is joined at compile time: fips "yes" with selection "a=b"
// gives "provider=default,fips=yes,a=b". The comma after the closing brace belongs to the macro,
// so the entries in the lists need no separator. The property string is spelled out instead of
// using kProps since a constant array cannot be joined to a literal.
#define CODEC(name, fips, selection, impl) \
  {name, "provider=default,fips=" fips "," selection, impl, nullptr},
// The list is expanded inside the braces, so its entries become the array's elements through the
// CODEC definition in force at this point. Another definition of CODEC before the same include
// would give rows with a different property string from the same entries.
constexpr TSRL_ALGORITHM kEncoderRows[] = {
#include "providers/common/encoders.inc"
};
// Uses the same CODEC as the encoder table, so the macro has to stay defined until this include
// has been read; it is removed straight afterwards to keep the short name from leaking into the
// code below.
constexpr TSRL_ALGORITHM kDecoderRows[] = {
#include "providers/common/decoders.inc"
};
#undef CODEC

// Like the codec rows, this one carries a fips property beside the provider name, which the rows
// built on kProps lack. The name "file" is the single store scheme offered.
constexpr TSRL_ALGORITHM kStoreRows[] = {
    {"file", "provider=default,fips=yes", tsrl_file_store_functions, nullptr},
};

// Worked out at compile time, so a digest query hands out constant data and nothing has to be
// built at start. The query returns a bare pointer without a length, while kDigestRows has no
// closing row; the end of the published list therefore has to come from offered().
constexpr auto kDigests = tsrl::prov::offered<kDigestRows>();
// The elements keep their conditions, unlike those of the other published arrays, so this one is
// not given to the core directly. It is the input of tsrl_prov_filter_algorithms, which stops at a
// row with null names; kCipherRows has no such row, so the end mark comes from offered(). Its size
// also fixes the size of g_ciphers.
constexpr auto kCiphers = tsrl::prov::offered<kCipherRows>();
// No row of kMacRows is written with a null implementation, so leaving out unimplemented rows
// changes nothing here today. A row added with nullptr as its third field would be listed in the
// source without being offered.
constexpr auto kMacs = tsrl::prov::offered<kMacRows>();
// The template argument is the row array itself and not a copy, which works because a
// namespace-scope constexpr array has static storage.
constexpr auto kKdfs = tsrl::prov::offered<kKdfRows>();
// A generator added to kRandRows reaches the core through this array without a further edit,
// because kOperations refers to the array and not to single rows.
constexpr auto kRands = tsrl::prov::offered<kRandRows>();
// Rows that share a dispatch table, such as HKDF and SCRYPT, remain separate entries, since their
// names and descriptions differ. This is the one table whose fourth field holds a description; the
// others leave it null.
constexpr auto kKeymgmt = tsrl::prov::offered<kKeymgmtRows>();
// Kept apart from kKeymgmt although many names coincide, because the core asks for one operation
// at a time and gets one array back.
constexpr auto kKeyexch = tsrl::prov::offered<kKeyexchRows>();
// Both the plain and the digest-specific rows end up in this one array, so a caller picks between
// them by name: RSA for the key algorithm alone, RSA-SHA2-256 for the fixed pair.
constexpr auto kSignatures = tsrl::prov::offered<kSignatureRows>();
// Holds the RSA and SM2 rows under the asymmetric cipher operation; the same two names in
// kSignatures lead to other functions.
constexpr auto kAsymCiphers = tsrl::prov::offered<kAsymCipherRows>();
// X25519 and X448 stay two entries although they share a dispatch table, so either name can be
// found.
constexpr auto kKems = tsrl::prov::offered<kKemRows>();
// What it contains follows from the included list, so an encoder is added there and not in this
// file.
constexpr auto kEncoders = tsrl::prov::offered<kEncoderRows>();
// Separate from the encoders even though both lists go through CODEC, because encoding and
// decoding are different operations with their own ids.
constexpr auto kDecoders = tsrl::prov::offered<kDecoderRows>();
// Goes through offered() like the rest despite its single row, so that its reader gets the same
// form of list as for any other operation.
constexpr auto kStores = tsrl::prov::offered<kStoreRows>();

// The ciphers whose condition holds, copied once per opener.
using CipherTable = std::array<TSRL_ALGORITHM, kCiphers.size()>;
// It is as long as kCiphers, end mark included, so the copy fits even if every condition holds.
// The zeroed start matters twice: null names in the first entry tell tsrl_prov_filter_algorithms
// that the table has not been filled yet, and a query made before that would see an empty,
// properly ended list.
TSRL_OPENER_STATIC(CipherTable, g_ciphers, CipherTable{});

// A named array and not a literal in place, because it is passed as a template argument to
// get_params, and the language does not accept a string literal there.
constexpr char kName[] = "Tessrel Default Provider";

// One entry for each published array, with the operation id beside a function that returns the
// first row. The functions capture nothing, so they can be stored as plain function pointers in
// constant data. The cipher entry names its return type because g_ciphers is writable and its
// data() would otherwise give a pointer to non-const rows, unlike the constant arrays. It also
// looks g_ciphers up at the time of the query. A new operation needs a row table, an offered()
// array and an entry here; without the entry its algorithms cannot be queried.
constexpr tsrl::prov::Operation kOperations[] = {
    {TSRL_OP_DIGEST, [] { return kDigests.data(); }},
    {TSRL_OP_CIPHER, []() -> const TSRL_ALGORITHM* { return g_ciphers->data(); }},
    {TSRL_OP_MAC, [] { return kMacs.data(); }},
    {TSRL_OP_KDF, [] { return kKdfs.data(); }},
    {TSRL_OP_RAND, [] { return kRands.data(); }},
    {TSRL_OP_KEYMGMT, [] { return kKeymgmt.data(); }},
    {TSRL_OP_KEYEXCH, [] { return kKeyexch.data(); }},
    {TSRL_OP_SIGNATURE, [] { return kSignatures.data(); }},
    {TSRL_OP_ASYM_CIPHER, [] { return kAsymCiphers.data(); }},
    {TSRL_OP_KEM, [] { return kKems.data(); }},
    {TSRL_OP_ENCODER, [] { return kEncoders.data(); }},
    {TSRL_OP_DECODER, [] { return kDecoders.data(); }},
    {TSRL_OP_STORE, [] { return kStores.data(); }},
};

// The functions the core may call on this provider, ended by function id 0, the same convention
// tsrl_prov_seeding_import relies on when it reads the core's table. The array has static storage,
// so the pointer given out by the init function stays valid after that function returns. The name
// and the operation list are bound in as template arguments, which lets the shared get_params and
// query code serve this provider without looking anything up in its context.
const TSRL_DISPATCH kDispatch[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_TEARDOWN, tsrl_prov_builtin_teardown),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GETTABLE_PARAMS, tsrl::prov::gettable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GET_PARAMS, tsrl::prov::get_params<kName>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_QUERY_OPERATION, tsrl::prov::query<kOperations>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GET_CAPABILITIES, tsrl_prov_get_capabilities),
    {0, nullptr},
};

}  // namespace

// Returns 1 on success and 0 on failure, and *out is written only after the steps that can fail
// have passed. It can run more than once: the seeding import accepts functions equal to those
// already bound and refuses different ones, and a cipher table that is already filled is kept.
int tsrl_default_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                               const TSRL_DISPATCH** out, void** provctx) {
  // The imports come before the context is made, so a refusal here leaves no context to free. The
  // seeding import reads the first entry of in at once, so in must point to a table ended by
  // function id 0. If the first import fails the second is not attempted.
  if (!tsrl_prov_core_bio_import(in) || !tsrl_prov_seeding_import(in)) return 0;
  // From here on a context may exist, and no later step can fail, so there is no path that would
  // have to free it again.
  if (!tsrl_prov_builtin_ctx_new(handle, in, provctx)) return 0;
  *out = kDispatch;
  // Has to happen before the core's first cipher query, which reads g_ciphers and would otherwise
  // find it empty. The conditions are evaluated on the first call that fills the table, so a
  // condition that changes its answer later has no effect on the ciphers offered from it.
  tsrl_prov_filter_algorithms(kCiphers.data(), g_ciphers->data());
  return 1;
}
