// RC4-HMAC-MD5 for the legacy provider: RC4 that computes the HMAC-MD5 (RFC 2104) record MAC
// of the TLS cipher suites itself. "mackey" prepares the HMAC key; per record, "tlsaad" gives
// the 13-byte TLS header and one update covers the payload and the 16-byte MAC. Encryption
// appends the MAC and encrypts both; decryption checks the MAC in constant time and wipes the
// record when it differs. Outside a TLS record it is plain RC4.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/cipher_table.h"
#include "internal/ciphercommon.h"
#include "internal/ciphers_legacy.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/tls_record.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"
#include "tessrel/md5.h"
#include "tessrel/proverr.h"

namespace {

namespace rec = tsrl::tls_record;

// Fits the record code in tls_record to the provider interface: the hw table kHw wraps it, the
// parameter setter passes it the MAC key and the TLS headers, and the cipher call passes it the
// data. What must last between calls lives in rc4, so the order is an init with the key, then
// "mackey", then for each record "tlsaad" followed by its data. The direction in base.enc is read
// both when a header is taken and when data is processed, so the init has to come before the
// header. base is first because own() casts from it.
struct PROV_RC4_HMAC_MD5_CTX {
  PROV_CIPHER_CTX base;
  rec::Rc4HmacMd5 rc4;  // the key, the MAC states and the announced record
  // What tls_init returned for the last accepted header, read back as "tlsaadpad"; it is 0 until
  // then, as the context starts zeroed.
  size_t tls_aad_pad;
};

// The generic table with two more hooks behind it. base must be first, since the context stores
// only a pointer to that part and hw_of casts it back to the whole table.
struct PROV_CIPHER_HW_RC4_HMAC_MD5 {
  PROV_CIPHER_HW base;
  // The extra record length (the MAC) for an accepted TLS header, else 0.
  size_t (*tls_init)(PROV_CIPHER_CTX* ctx, const unsigned char* aad, size_t aad_len);
  void (*init_mackey)(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t len);
};

PROV_RC4_HMAC_MD5_CTX* own(PROV_CIPHER_CTX* c) {
  return reinterpret_cast<PROV_RC4_HMAC_MD5_CTX*>(c);
}
// Valid only for a context whose hw points into a table of this larger type, which
// rc4_hmac_md5_newctx sees to by passing &kHw.base.
const PROV_CIPHER_HW_RC4_HMAC_MD5* hw_of(const PROV_CIPHER_CTX* c) {
  return reinterpret_cast<const PROV_CIPHER_HW_RC4_HMAC_MD5*>(c->hw);
}

int hw_initkey(PROV_CIPHER_CTX* c, const unsigned char* key, size_t keylen) {
  // The key length is handed on as an int, so anything above the largest 32-bit int is refused
  // before the cast.
  if (keylen == 0 || keylen > 0x7fffffff)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  rec::rc4_hmac_md5_set_key(&own(c)->rc4, key, static_cast<int>(keylen));
  c->removetlsfixed = rec::kTagLen;  // the stream update leaves the MAC out of a record's length
  return 1;
}

void hw_init_mackey(PROV_CIPHER_CTX* c, const unsigned char* key, size_t len) {
  rec::rc4_hmac_md5_set_mac_key(&own(c)->rc4, key, len);
}

size_t hw_tls_init(PROV_CIPHER_CTX* c, const unsigned char* aad, size_t aad_len) {
  // The yes or no of the record code becomes a size: 16 for an accepted header and 0 for a refused
  // one, which the parameter setter treats as an error.
  return rec::rc4_hmac_md5_take_aad(&own(c)->rc4, aad, aad_len, c->enc != 0) ? rec::kTagLen : 0;
}

int hw_cipher(PROV_CIPHER_CTX* c, unsigned char* out, const unsigned char* in, size_t len) {
  return rec::rc4_hmac_md5_cipher(&own(c)->rc4, c->enc != 0, out, in, len) ? 1 : 0;
}

// The copy slot is null because this cipher brings its own duplicate routine, rc4_hmac_md5_dupctx.
constexpr PROV_CIPHER_HW_RC4_HMAC_MD5 kHw = {
    {hw_initkey, hw_cipher, nullptr}, hw_tls_init, hw_init_mackey};

void* rc4_hmac_md5_newctx(void*) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<PROV_RC4_HMAC_MD5_CTX*>(TSRL_zalloc(sizeof(PROV_RC4_HMAC_MD5_CTX)));
  if (ctx == nullptr) return nullptr;
  tsrl_cipher_generic_initkey(ctx, 128, 8, 0, kModeStream,
                              kCipherFlagAead | kCipherFlagVariableLength, &kHw.base, nullptr);
  // Marks that no header has been announced. It has to be set by hand, since a zeroed payload_len
  // would not say "no record"; until a "tlsaad" arrives, data is plain RC4.
  ctx->rc4.payload_len = rec::kNoRecord;
  return ctx;
}

// The copy takes over the RC4 position, the MAC states and an announced record, so both contexts
// can go on separately from the same point.
void* rc4_hmac_md5_dupctx(void* vctx) {
  auto* in = static_cast<PROV_RC4_HMAC_MD5_CTX*>(vctx);
  if (in == nullptr) return nullptr;
  auto* ret = static_cast<PROV_RC4_HMAC_MD5_CTX*>(TSRL_malloc(sizeof(*in)));
  if (ret == nullptr) return nullptr;
  std::memcpy(ret, in, sizeof(*in));
  // Must follow the memcpy, which would otherwise overwrite whatever this call sets up in the base
  // of the copy.
  if (!tsrl_cipher_generic_dup_tls_mac(&ret->base, &in->base)) {
    // The copy already holds key material, so it is wiped as well as freed; the source context
    // stays with its owner.
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  return ret;
}

int rc4_hmac_md5_get_params(TSRL_PARAM params[]) {
  return tsrl_cipher_generic_get_params(params, kModeStream, kCipherFlagAead, 128, 8, 0);
}

// Parameters are handled in the fixed order below, whatever their order in the array, and absent
// ones are skipped. The first failure returns 0 but does not undo earlier steps: with a good
// "tlsaad" and an unreadable "tls-version", the header has already been taken.
int rc4_hmac_md5_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_RC4_HMAC_MD5_CTX*>(vctx);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen");
  if (p != nullptr) {
    size_t sz;
    if (!TSRL_PARAM_get_size_t(p, &sz))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // The length can be confirmed but not changed: a value equal to the current one passes and
    // nothing is stored.
    if (sz != ctx->base.keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  }
  p = TSRL_PARAM_locate_const(params, "ivlen");
  if (p != nullptr) {
    size_t sz;
    if (!TSRL_PARAM_get_size_t(p, &sz))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // The context is created with 0 IV bits, so 0 is the value that matches.
    if (sz != ctx->base.ivlen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
  }
  p = TSRL_PARAM_locate_const(params, "tlsaad");
  if (p != nullptr) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // Goes through the hook, which keeps the header in the context for the data that follows;
    // nothing is encrypted or decrypted yet.
    const size_t pad =
        hw_of(&ctx->base)
            ->tls_init(&ctx->base, static_cast<const unsigned char*>(p->data), p->data_size);
    if (pad == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DATA);
    ctx->tls_aad_pad = pad;
  }
  p = TSRL_PARAM_locate_const(params, "mackey");
  if (p != nullptr) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // The hook returns nothing, so no key length is refused here. HMAC takes keys of any length
    // and first hashes one longer than the 64-byte MD5 block.
    hw_of(&ctx->base)
        ->init_mackey(&ctx->base, static_cast<const unsigned char*>(p->data), p->data_size);
  }
  p = TSRL_PARAM_locate_const(params, "tls-version");
  // The value is written straight into the base, where the generic cipher code can find it.
  if (p != nullptr && !TSRL_PARAM_get_uint(p, &ctx->base.tlsversion))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
  return 1;
}

int rc4_hmac_md5_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_RC4_HMAC_MD5_CTX*>(vctx);
  // The three readable sizes are gathered in one table, so a single loop can look up each name;
  // names the caller did not ask for are skipped. A new size_t value needs only another row.
  const struct {
    const char* key;
    size_t value;
  } kSizes[] = {
      {"keylen", ctx->base.keylen}, {"ivlen", ctx->base.ivlen}, {"tlsaadpad", ctx->tls_aad_pad}};
  for (const auto& s : kSizes) {
    TSRL_PARAM* p = TSRL_PARAM_locate(params, s.key);
    if (p != nullptr && !TSRL_PARAM_set_size_t(p, s.value))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  return 1;
}

// These entries describe a parameter and carry no value, hence the null data pointer. The octet
// form below gives size 0, as its length is not fixed.
#define UINT_PARAM(key) \
  { key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED }
#define OCTET_PARAM(key) \
  { key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define END_PARAM \
  { nullptr, 0, nullptr, 0, 0 }

const TSRL_PARAM kGettableCtxParams[] = {
    UINT_PARAM("keylen"),
    UINT_PARAM("ivlen"),
    UINT_PARAM("tlsaadpad"),
    END_PARAM,
};
const TSRL_PARAM kSettableCtxParams[] = {
    UINT_PARAM("keylen"),
    UINT_PARAM("ivlen"),
    OCTET_PARAM("tlsaad"),
    END_PARAM,
};
const TSRL_PARAM* gettable_ctx_params(void*, void*) { return kGettableCtxParams; }
const TSRL_PARAM* settable_ctx_params(void*, void*) { return kSettableCtxParams; }

// The init must run first: it settles the direction and the key, and a "tlsaad" among the
// parameters is taken according to c->enc. With && the parameters are left alone when the init
// fails.
int rc4_hmac_md5_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                       size_t ivlen, const TSRL_PARAM params[]) {
  return tsrl_cipher_generic_einit(vctx, key, keylen, iv, ivlen, nullptr) &&
         rc4_hmac_md5_set_ctx_params(vctx, params);
}
int rc4_hmac_md5_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                       size_t ivlen, const TSRL_PARAM params[]) {
  return tsrl_cipher_generic_dinit(vctx, key, keylen, iv, ivlen, nullptr) &&
         rc4_hmac_md5_set_ctx_params(vctx, params);
}

}  // namespace

#define FN(id, fn) TSRL_DISPATCH_ENTRY(id, fn)
// Update and final are the generic stream ones, while duplication and both parameter calls are
// this cipher's own. extern makes the const table visible to other files.
extern const TSRL_DISPATCH tsrl_rc4_hmac_md5_functions[] = {
    FN(kCipherFuncNewctx, rc4_hmac_md5_newctx),
    FN(kCipherFuncFreectx, tsrl::cipher_table::free_context<PROV_RC4_HMAC_MD5_CTX>),
    FN(kCipherFuncDupctx, rc4_hmac_md5_dupctx),
    FN(kCipherFuncEncryptInit, rc4_hmac_md5_einit),
    FN(kCipherFuncDecryptInit, rc4_hmac_md5_dinit),
    FN(kCipherFuncUpdate, tsrl_cipher_generic_stream_update),
    FN(kCipherFuncFinal, tsrl_cipher_generic_stream_final),
    FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),
    FN(kCipherFuncGetParams, rc4_hmac_md5_get_params),
    FN(kCipherFuncGetCtxParams, rc4_hmac_md5_get_ctx_params),
    FN(kCipherFuncSetCtxParams, rc4_hmac_md5_set_ctx_params),
    FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),
    FN(kCipherFuncGettableCtxParams, gettable_ctx_params),
    FN(kCipherFuncSettableCtxParams, settable_ctx_params),
    {0, nullptr},
};
