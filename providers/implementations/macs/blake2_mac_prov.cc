// "BLAKE2BMAC" and "BLAKE2SMAC": the keyed modes of RFC 7693 (section 2.9). The key length goes
// into the parameter block and the key, zero-padded to a block, is absorbed first; digest length,
// salt and personalisation come from the parameter block as set before init. The output length
// is fixed at init: a "size" that differs from it afterwards is refused, so the length reported
// and the length written always agree.
#include <cstring>

#include "internal/blake2.h"
#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/macs.h"
#include "internal/mem.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

// Computes a keyed MAC with either BLAKE2 variant from one set of templates. Blake2b and Blake2s
// give each variant's types, limits and functions the same names, so the templates are written
// once against B. The calls share a MacCtx<B>: setting parameters fills params and key,
// blake2_mac_init builds the running state from them, update feeds it and final writes the tag.
// inited_length ties the steps together, being nonzero only from a successful init until the final
// that writes the tag or another init.
struct Blake2b {
  using Ctx = BLAKE2B_CTX;
  using Param = BLAKE2B_PARAM;
  static constexpr size_t kKeyBytes = BLAKE2B_KEYBYTES, kOutBytes = BLAKE2B_OUTBYTES,
                          kSaltBytes = BLAKE2B_SALTBYTES, kPersonalBytes = BLAKE2B_PERSONALBYTES,
                          kBlockBytes = BLAKE2B_BLOCKBYTES;
  static void param_init(Param* p) { tsrl_blake2b_param_init(p); }
  static void set_digest_length(Param* p, uint8_t n) { tsrl_blake2b_param_set_digest_length(p, n); }
  static void set_key_length(Param* p, uint8_t n) { tsrl_blake2b_param_set_key_length(p, n); }
  static void set_personal(Param* p, const uint8_t* d, size_t n) {
    tsrl_blake2b_param_set_personal(p, d, n);
  }
  static void set_salt(Param* p, const uint8_t* d, size_t n) {
    tsrl_blake2b_param_set_salt(p, d, n);
  }
  static int init_key(Ctx* c, const Param* p, const void* key) {
    return tsrl_blake2b_init_key(c, p, key);
  }
  static int update(Ctx* c, const void* d, size_t n) { return tsrl_blake2b_update(c, d, n); }
  static int final(unsigned char* md, Ctx* c) { return tsrl_blake2b_final(md, c); }
};

// Must keep the same member names and signatures as Blake2b, because the templates use either one.
// The limits differ: BLAKE2s takes keys and tags of up to 32 bytes, BLAKE2b up to 64.
struct Blake2s {
  using Ctx = BLAKE2S_CTX;
  using Param = BLAKE2S_PARAM;
  static constexpr size_t kKeyBytes = BLAKE2S_KEYBYTES, kOutBytes = BLAKE2S_OUTBYTES,
                          kSaltBytes = BLAKE2S_SALTBYTES, kPersonalBytes = BLAKE2S_PERSONALBYTES,
                          kBlockBytes = BLAKE2S_BLOCKBYTES;
  static void param_init(Param* p) { tsrl_blake2s_param_init(p); }
  static void set_digest_length(Param* p, uint8_t n) { tsrl_blake2s_param_set_digest_length(p, n); }
  static void set_key_length(Param* p, uint8_t n) { tsrl_blake2s_param_set_key_length(p, n); }
  static void set_personal(Param* p, const uint8_t* d, size_t n) {
    tsrl_blake2s_param_set_personal(p, d, n);
  }
  static void set_salt(Param* p, const uint8_t* d, size_t n) {
    tsrl_blake2s_param_set_salt(p, d, n);
  }
  static int init_key(Ctx* c, const Param* p, const void* key) {
    return tsrl_blake2s_init_key(c, p, key);
  }
  static int update(Ctx* c, const void* d, size_t n) { return tsrl_blake2s_update(c, d, n); }
  static int final(unsigned char* md, Ctx* c) { return tsrl_blake2s_final(md, c); }
};

// Settings (params and key) are kept apart from the running state (ctx), so a later init can start
// again from them without being given the key.
template <typename B>
struct MacCtx {
  typename B::Ctx ctx;
  typename B::Param params;
  // Padded with zeros to its full size; the real length is in params.key_length, where 0 means
  // that no key is set.
  unsigned char key[B::kKeyBytes];
  size_t inited_length;  // the output length init fixed; 0 before init
};

// The zeroed allocation leaves inited_length at 0, so final refuses to run until an init has
// succeeded.
template <typename B>
void* blake2_mac_new(void*) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* m = static_cast<MacCtx<B>*>(TSRL_zalloc(sizeof(MacCtx<B>)));
  if (m != nullptr) B::param_init(&m->params);
  return m;
}

// Copies the key, the settings and the running state, so a copy taken in the middle of a message
// can be continued and finished apart from the original. Plain malloc is enough since every byte
// is overwritten.
template <typename B>
void* blake2_mac_dup(void* vsrc) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* dst = static_cast<MacCtx<B>*>(TSRL_malloc(sizeof(MacCtx<B>)));
  if (dst != nullptr) std::memcpy(dst, vsrc, sizeof(MacCtx<B>));
  return dst;
}

// Wipes the memory before releasing it because the context holds the key.
template <typename B>
void blake2_mac_free(void* vctx) {
  TSRL_clear_free(vctx, sizeof(MacCtx<B>));
}

// Accepts 1 to kKeyBytes bytes. The length is checked before anything is written, so a refused key
// leaves the previous one in place.
template <typename B>
int blake2_setkey(MacCtx<B>* m, const unsigned char* key, size_t keylen) {
  if (keylen > B::kKeyBytes || keylen == 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  std::memcpy(m->key, key, keylen);
  // Removes what a longer earlier key left behind: when a 16-byte key follows a 32-byte one, bytes
  // 0 to 15 are replaced and the rest become zero.
  std::memset(m->key + keylen, 0, B::kKeyBytes - keylen);
  B::set_key_length(&m->params, static_cast<uint8_t>(keylen));
  return 1;
}

// Writes to params and key but never to ctx, so a new key, salt or personalisation set after init
// takes effect only at the next init.
template <typename B>
int blake2_mac_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* m = static_cast<MacCtx<B>*>(vctx);
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "size")) {
    size_t size;
    // The range is checked before the cast to uint8_t below, which would turn 257 into 1.
    if (!TSRL_PARAM_get_size_t(p, &size) || size < 1 || size > B::kOutBytes)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NOT_XOF_OR_INVALID_LENGTH);
    // After an init with 32, setting 32 again succeeds and 16 fails. During init this test does
    // not apply, since inited_length has just been set to 0.
    if (m->inited_length != 0 && size != m->inited_length)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NOT_XOF_OR_INVALID_LENGTH);
    B::set_digest_length(&m->params, static_cast<uint8_t>(size));
  }
  // blake2_setkey raises its own error, so one is raised here only for a wrong data type;
  // otherwise a bad length would be reported twice.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "key"))
    if (p->data_type != TSRL_PARAM_OCTET_STRING ||
        !blake2_setkey(m, static_cast<const unsigned char*>(p->data), p->data_size))
      return p->data_type != TSRL_PARAM_OCTET_STRING
                 ? TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH)
                 : 0;
  // A value shorter than the field is accepted, here and for the salt; only a longer one is
  // refused.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "custom")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING || p->data_size > B::kPersonalBytes)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_CUSTOM_LENGTH);
    B::set_personal(&m->params, static_cast<const uint8_t*>(p->data), p->data_size);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "salt")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING || p->data_size > B::kSaltBytes)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH);
    B::set_salt(&m->params, static_cast<const uint8_t*>(p->data), p->data_size);
  }
  return 1;
}

template <typename B>
int blake2_mac_init(void* vctx, const unsigned char* key, size_t keylen,
                    const TSRL_PARAM params[]) {
  auto* m = static_cast<MacCtx<B>*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // A new init may set a new size: the length fixed by the previous init is released first.
  m->inited_length = 0;
  // Applied before the key argument, so when both supply a key the argument wins.
  if (!blake2_mac_set_ctx_params<B>(m, params)) return 0;
  if (key != nullptr) {
    if (!blake2_setkey(m, key, keylen)) return 0;
  } else if (m->params.key_length == 0) {
    // A null key argument means reusing the key stored by a "key" parameter or an earlier init, so
    // this fails only when there is none.
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  }
  const int ok = B::init_key(&m->ctx, &m->params, m->key);
  // Set only on success, so after a failed init final produces no tag.
  if (ok) m->inited_length = m->params.digest_length;
  return ok;
}

template <typename B>
int blake2_mac_update(void* vctx, const unsigned char* data, size_t datalen) {
  // An empty update changes nothing and does not touch data, which may then be null.
  if (datalen == 0) return 1;
  return B::update(&static_cast<MacCtx<B>*>(vctx)->ctx, data, datalen);
}

template <typename B>
int blake2_mac_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* m = static_cast<MacCtx<B>*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (m->inited_length == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  // Tested before any state changes, so the caller can try again with a larger buffer: with a
  // 32-byte tag, an outsize of 20 fails and a second call with 32 still works.
  if (outsize < m->inited_length) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  *outl = m->inited_length;
  // Allows one tag per init, since B::final uses up the state. It also lets a different "size" be
  // set again.
  m->inited_length = 0;
  return B::final(out, &m->ctx);
}

template <typename B>
int blake2_mac_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* m = static_cast<MacCtx<B>*>(vctx);
  TSRL_PARAM* p;
  // Read from params rather than inited_length, so the size can be queried before init too. After
  // init the two agree, because a differing size is refused.
  if ((p = TSRL_PARAM_locate(params, "size")) != nullptr &&
      !TSRL_PARAM_set_size_t(p, m->params.digest_length))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "block-size")) != nullptr &&
      !TSRL_PARAM_set_size_t(p, B::kBlockBytes))
    return 0;
  return 1;
}

const TSRL_PARAM kGettableCtx[] = {TSRL_MAC_SIZE_PARAM("size"), TSRL_MAC_SIZE_PARAM("block-size"),
                                   TSRL_MAC_END_PARAM};
// The key, personalisation and salt can be set but are not in the gettable list, and
// blake2_mac_get_ctx_params does not return them.
const TSRL_PARAM kSettableCtx[] = {TSRL_MAC_SIZE_PARAM("size"), TSRL_MAC_OCTET_PARAM("key"),
                                   TSRL_MAC_OCTET_PARAM("custom"), TSRL_MAC_OCTET_PARAM("salt"),
                                   TSRL_MAC_END_PARAM};

const TSRL_PARAM* blake2_gettable_ctx_params(void*, void*) { return kGettableCtx; }
const TSRL_PARAM* blake2_settable_ctx_params(void*, void*) { return kSettableCtx; }

}  // namespace

// Expands to a braced initialiser ending in the {0, nullptr} terminator. The two functions that
// list parameters are not templates because both variants use the same names.
#define TSRL_BLAKE2_MAC_TABLE(B)                                                    \
  {                                                                                 \
    TSRL_MAC_FN(TSRL_FUNC_MAC_NEWCTX, blake2_mac_new<B>),                           \
        TSRL_MAC_FN(TSRL_FUNC_MAC_DUPCTX, blake2_mac_dup<B>),                       \
        TSRL_MAC_FN(TSRL_FUNC_MAC_FREECTX, blake2_mac_free<B>),                     \
        TSRL_MAC_FN(TSRL_FUNC_MAC_INIT, blake2_mac_init<B>),                        \
        TSRL_MAC_FN(TSRL_FUNC_MAC_UPDATE, blake2_mac_update<B>),                    \
        TSRL_MAC_FN(TSRL_FUNC_MAC_FINAL, blake2_mac_final<B>),                      \
        TSRL_MAC_FN(TSRL_FUNC_MAC_GETTABLE_CTX_PARAMS, blake2_gettable_ctx_params), \
        TSRL_MAC_FN(TSRL_FUNC_MAC_GET_CTX_PARAMS, blake2_mac_get_ctx_params<B>),    \
        TSRL_MAC_FN(TSRL_FUNC_MAC_SETTABLE_CTX_PARAMS, blake2_settable_ctx_params), \
        TSRL_MAC_FN(TSRL_FUNC_MAC_SET_CTX_PARAMS, blake2_mac_set_ctx_params<B>), {  \
      0, nullptr                                                                    \
    }                                                                               \
  }

// Each table casts the context to the MacCtx of its own variant, so a context created through one
// table must not be passed to functions of the other.
const TSRL_DISPATCH tsrl_blake2bmac_functions[] = TSRL_BLAKE2_MAC_TABLE(Blake2b);
const TSRL_DISPATCH tsrl_blake2smac_functions[] = TSRL_BLAKE2_MAC_TABLE(Blake2s);
