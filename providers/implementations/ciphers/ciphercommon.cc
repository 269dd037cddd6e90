// The generic operations of the provider ciphers: context set-up, init, the stream update and
// final, the one-shot call and the parameters with their descriptor lists.
#include "internal/ciphercommon.h"

#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/param_names.h"
#include "internal/provider_ctx.h"
#include "tessrel/proverr.h"
#include "tessrel/rand.h"

namespace {

// A descriptor carries a key, a type and a size but no data. The 4 is the byte size of a 32-bit
// integer, while the octet macros below use 0 because their length varies.
#define UINT_PARAM(key) \
  { key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED }
#define INT_PARAM(key) \
  { key, TSRL_PARAM_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED }
#define OCTET_PARAM(key) \
  { key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define OCTET_PTR_PARAM(key) \
  { key, TSRL_PARAM_OCTET_PTR, nullptr, 0, TSRL_PARAM_UNMODIFIED }
// The null key ends a list. Walks such as the one in find_generic_settable have no other stop.
#define END_PARAM \
  { nullptr, 0, nullptr, 0, 0 }

// These keys must match the ones tsrl_cipher_generic_get_params answers. A key added to one
// belongs in the other.
const TSRL_PARAM kGettableParams[] = {
    UINT_PARAM("mode"),       UINT_PARAM("keylen"),
    UINT_PARAM("ivlen"),      UINT_PARAM("blocksize"),
    INT_PARAM("aead"),        INT_PARAM("custom-iv"),
    INT_PARAM("cts"),         INT_PARAM("tls-multi"),
    INT_PARAM("has-randkey"), END_PARAM,
};

// Matches tsrl_cipher_generic_get_ctx_params. "tls-mac" is a pointer type because the getter hands
// out the context's MAC pointer, where the two IV entries are described as octet strings.
const TSRL_PARAM kGettableCtxParams[] = {
    UINT_PARAM("keylen"), UINT_PARAM("ivlen"),       UINT_PARAM("padding"),      UINT_PARAM("num"),
    OCTET_PARAM("iv"),    OCTET_PARAM("updated-iv"), OCTET_PTR_PARAM("tls-mac"), END_PARAM,
};

// The five keys that set_generic_params applies.
const TSRL_PARAM kSettableCtxParams[] = {
    UINT_PARAM("padding"),     UINT_PARAM("num"),          UINT_PARAM("use-bits"),
    UINT_PARAM("tls-version"), UINT_PARAM("tls-mac-size"), END_PARAM,
};

// For ciphers whose key length can change: "keylen" is read by
// tsrl_cipher_var_keylen_set_ctx_params, not by the generic setter.
const TSRL_PARAM kVarKeylenSettableCtxParams[] = {
    UINT_PARAM("padding"),
    UINT_PARAM("num"),
    UINT_PARAM("keylen"),
    END_PARAM,
};

// AEAD ciphers have tag and TLS record keys here in place of the generic list's padding, num and
// tls-mac.
const TSRL_PARAM kAeadGettableCtxParams[] = {
    UINT_PARAM("keylen"),       UINT_PARAM("ivlen"),
    UINT_PARAM("taglen"),       OCTET_PARAM("iv"),
    OCTET_PARAM("updated-iv"),  OCTET_PARAM("tag"),
    UINT_PARAM("tlsaadpad"),    OCTET_PARAM("tlsivgen"),
    UINT_PARAM("iv-generated"), END_PARAM,
};

// "tag" is settable as well as gettable, since decryption needs the expected tag from the caller
// while encryption produces one.
const TSRL_PARAM kAeadSettableCtxParams[] = {
    UINT_PARAM("ivlen"),       OCTET_PARAM("tag"),      OCTET_PARAM("tlsaad"),
    OCTET_PARAM("tlsivfixed"), OCTET_PARAM("tlsivinv"), END_PARAM,
};

// Out of line, so that the per-message inits that hand over to it save nothing themselves.
[[gnu::noinline]] int cipher_generic_init_internal(PROV_CIPHER_CTX* ctx, const unsigned char* key,
                                                   size_t keylen, const unsigned char* iv,
                                                   size_t ivlen, const TSRL_PARAM params[],
                                                   int enc) {
  // State left by an earlier message is dropped first, even if the init then fails. The direction
  // is set before hw->init, which may choose its key schedule by it, as the AES-XTS one does.
  ctx->num = 0;
  ctx->bufsz = 0;
  ctx->updated = 0;
  ctx->enc = enc ? 1 : 0;
  if (!tsrl_prov_is_running()) return 0;
  // ECB uses no IV, so one that is given is ignored and its length is not checked.
  if (iv != nullptr && ctx->mode != kModeEcb) {
    if (!tsrl_cipher_generic_initiv(ctx, iv, ivlen)) return 0;
  }
  // Without a new IV, CBC, CFB and OFB restart from the IV given last; CTR keeps counting.
  if (iv == nullptr && ctx->iv_set &&
      (ctx->mode == kModeCbc || ctx->mode == kModeCfb || ctx->mode == kModeOfb))
    std::memcpy(ctx->iv, ctx->original_iv, ctx->ivlen);
  // A null key keeps the current key and key_set, so one key can serve many messages with only the
  // IV changing.
  if (key != nullptr) {
    // With a variable length the caller's keylen becomes the context's, and hw->init is left to
    // accept or refuse it. Otherwise it must match exactly: 32 bytes fail on a context with a
    // keylen of 16.
    if (ctx->variable_keylength) {
      ctx->keylen = keylen;
    } else if (keylen != ctx->keylen) {
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    }
    if (!ctx->hw->init(ctx, key, ctx->keylen)) return 0;
    ctx->key_set = 1;
  }
  // Parameters come last, so a "num" in the list survives the reset to 0 above.
  return tsrl_cipher_generic_set_ctx_params(ctx, params);
}

// The trailer of a decrypted TLS record that the stream update leaves out of the reported
// length: the padding (stitched ciphers), fixed bytes, then the MAC, which stays readable.
int strip_tls_trailer(PROV_CIPHER_CTX* ctx, unsigned char* out, size_t* outl) {
  // Each step shortens *outl from the end. With 64 bytes of output, a last byte of 11, a
  // removetlsfixed of 16 and a tlsmacsize of 20, the length goes 64, 52, 36, 16 and tlsmac is out
  // + 16.
  if (ctx->removetlspad) {
    // Without this check an empty output would index one byte before the buffer.
    if (*outl == 0) return 0;
    const size_t padnum = out[*outl - 1];
    // The padding length byte does not count itself, hence the extra 1. As in the steps below, the
    // comparison comes first because the unsigned subtraction would otherwise wrap to a huge
    // length.
    if (*outl < padnum + 1) return 0;
    *outl -= padnum + 1;
  }
  if (ctx->removetlsfixed > 0) {
    if (*outl < ctx->removetlsfixed) return 0;
    *outl -= ctx->removetlsfixed;
  }
  if (ctx->tlsmacsize > 0) {
    if (*outl < ctx->tlsmacsize) return 0;
    // Points into the caller's output buffer and is not owned, so alloced stays unchanged. The
    // pointer is usable only while that buffer exists and is not overwritten.
    ctx->tlsmac = out + *outl - ctx->tlsmacsize;
    *outl -= ctx->tlsmacsize;
  }
  return 1;
}

// The first entry of each key the generic setter takes, found in one walk of the list.
struct GenericSettable {
  // A slot that stays null means the key was absent, and the matching context field is then left
  // alone.
  const TSRL_PARAM* padding = nullptr;
  const TSRL_PARAM* use_bits = nullptr;
  const TSRL_PARAM* tls_version = nullptr;
  const TSRL_PARAM* tls_mac_size = nullptr;
  const TSRL_PARAM* num = nullptr;
};

// Switches on the first letter, so that a string comparison runs only for possible matches. params
// must not be null, though it may be an empty list.
GenericSettable find_generic_settable(const TSRL_PARAM* params) {
  GenericSettable f;
  auto take = [](const TSRL_PARAM*& slot, const TSRL_PARAM* p, const char* key) {
    // The test for an empty slot makes the first entry win: "padding" 0 followed by "padding" 1
    // gives 0.
    if (slot == nullptr && std::strcmp(p->key, key) == 0) slot = p;
  };
  for (const TSRL_PARAM* p = params; p->key != nullptr; ++p) {
    switch (p->key[0]) {
      case 'p':
        take(f.padding, p, "padding");
        break;
      case 'u':
        take(f.use_bits, p, "use-bits");
        break;
      case 't':
        // Two keys share the letter t, so both are tried, and at most one of them matches.
        take(f.tls_version, p, "tls-version");
        take(f.tls_mac_size, p, "tls-mac-size");
        break;
      case 'n':
        take(f.num, p, "num");
        break;
      default:
        break;
    }
  }
  return f;
}

// Whether key is the given name, compared in line: the loop stops at the first difference, so
// it reads no further into key than its own terminator.
template <size_t N>
bool is_key(const char* key, const char (&name)[N]) {
  // N includes the terminator, which is compared too. For "padding" N is 8: "paddings" differs at
  // index 7 and "pad" at index 3, so neither a longer nor a shorter key matches.
  for (size_t i = 0; i < N; ++i)
    if (key[i] != name[i]) return false;
  return true;
}

// A request of pointer type is given the address of the context's own IV. Other types go to the
// octet string setter.
int set_iv_param(TSRL_PARAM* p, unsigned char* iv, size_t ivlen) {
  if (p->data_type == TSRL_PARAM_OCTET_PTR) return TSRL_PARAM_set_octet_ptr(p, iv, ivlen);
  return TSRL_PARAM_set_octet_string(p, iv, ivlen);
}

// The list walked once for the five keys (the first entry of a key counts), then applied in
// order.
[[gnu::noinline]] int set_generic_params(PROV_CIPHER_CTX* ctx, const TSRL_PARAM params[]) {
  // A failure part way keeps what was applied before it: an unreadable "tls-version" returns 0
  // with a new padding value already in place.
  const GenericSettable found = find_generic_settable(params);
  unsigned int v;
  const TSRL_PARAM* p = found.padding;
  if (p != nullptr) {
    if (!TSRL_PARAM_get_uint(p, &v))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // Any nonzero value is stored as 1, as for use_bits below. The TLS fields and num keep their
    // full value and are therefore read straight into the context.
    ctx->pad = v != 0 ? 1 : 0;
  }
  p = found.use_bits;
  if (p != nullptr) {
    if (!TSRL_PARAM_get_uint(p, &v))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    ctx->use_bits = v != 0 ? 1 : 0;
  }
  p = found.tls_version;
  if (p != nullptr && !TSRL_PARAM_get_uint(p, &ctx->tlsversion))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
  p = found.tls_mac_size;
  if (p != nullptr && !TSRL_PARAM_get_size_t(p, &ctx->tlsmacsize))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
  p = found.num;
  if (p != nullptr && !TSRL_PARAM_get_uint(p, &ctx->num))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
  return 1;
}

}  // namespace

// Expects zeroed memory: flags are only turned on, and key_set, iv_set, tlsmac and alloced are not
// touched. The caller's type must begin with a PROV_CIPHER_CTX, because the void pointer is cast
// directly. Sizes come in bits and are stored in bytes, so 512, 8 and 128 become 64, 1 and 16.
void tsrl_cipher_generic_initkey(void* vctx, size_t kbits, size_t blkbits, size_t ivbits,
                                 unsigned int mode, uint64_t flags, const PROV_CIPHER_HW* hw,
                                 void* provctx) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if ((flags & kCipherFlagInverseCipher) != 0) ctx->inverse_cipher = 1;
  if ((flags & kCipherFlagVariableLength) != 0) ctx->variable_keylength = 1;
  // Padding is on unless a parameter turns it off.
  ctx->pad = 1;
  ctx->keylen = kbits / 8;
  ctx->ivlen = ivbits / 8;
  ctx->hw = hw;
  ctx->mode = mode;
  ctx->blocksize = blkbits / 8;
  // Without a provider context, libctx keeps the value it had.
  if (provctx != nullptr) ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
}

namespace {

// The per-message init: a new IV of the common length with no key and no parameters. Any
// other init takes the general one.
[[gnu::always_inline]] inline bool is_new_iv_init(const PROV_CIPHER_CTX* ctx,
                                                  const unsigned char* key, const unsigned char* iv,
                                                  size_t ivlen, const TSRL_PARAM params[]) {
  // Both lengths are compared, so that a context with a shorter IV goes to the general init and
  // gets its length error there. ECB is excluded because the general init ignores its IV.
  return key == nullptr && params == nullptr && iv != nullptr && ivlen == kMaxIvLength &&
         ctx->ivlen == kMaxIvLength && ctx->mode != kModeEcb;
}

// The per-message init as the general init would run it. The running check comes last, so that
// the call ends the init and nothing is saved around it.
[[gnu::always_inline]] inline int new_iv_init(PROV_CIPHER_CTX* ctx, const unsigned char* iv,
                                              int enc) {
  // Must reset the same fields as cipher_generic_init_internal, or the two paths would leave
  // different state. enc is stored as given, since the two callers pass only 1 or 0.
  ctx->num = 0;
  ctx->bufsz = 0;
  ctx->updated = 0;
  ctx->enc = enc;
  ctx->iv_set = 1;
  std::memcpy(ctx->iv, iv, kMaxIvLength);
  std::memcpy(ctx->original_iv, iv, kMaxIvLength);
  return tsrl_prov_is_running();
}

}  // namespace

// The short path and the general one have to give the same result for the same arguments. A new
// side effect in the general init therefore belongs in new_iv_init too, if it applies to an init
// with only an IV.
int tsrl_cipher_generic_einit(void* vctx, const unsigned char* key, size_t keylen,
                              const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (is_new_iv_init(ctx, key, iv, ivlen, params)) return new_iv_init(ctx, iv, 1);
  return cipher_generic_init_internal(ctx, key, keylen, iv, ivlen, params, 1);
}

// Differs from the encrypting init only in the direction passed on.
int tsrl_cipher_generic_dinit(void* vctx, const unsigned char* key, size_t keylen,
                              const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (is_new_iv_init(ctx, key, iv, ivlen, params)) return new_iv_init(ctx, iv, 0);
  return cipher_generic_init_internal(ctx, key, keylen, iv, ivlen, params, 0);
}

// The IV is kept twice. ctx->iv is the working value that can change as data is processed, while
// original_iv stays as given, for a restart without a new IV and for the "iv" parameter.
int tsrl_cipher_generic_initiv(PROV_CIPHER_CTX* ctx, const unsigned char* iv, size_t ivlen) {
  // The length has to match exactly, and the second test keeps the copies within the array. A
  // refused IV leaves the old one in place.
  if (ivlen != ctx->ivlen || ivlen > sizeof(ctx->iv))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
  ctx->iv_set = 1;
  if (ivlen == kMaxIvLength) {
    // The common length as a constant, so that the copies are made in line.
    std::memcpy(ctx->iv, iv, kMaxIvLength);
    std::memcpy(ctx->original_iv, iv, kMaxIvLength);
  } else {
    std::memcpy(ctx->iv, iv, ivlen);
    std::memcpy(ctx->original_iv, iv, ivlen);
  }
  return 1;
}

// Processes the whole input at once and buffers nothing, so the output is as long as the input
// except for a decrypted TLS record.
int tsrl_cipher_generic_stream_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                                      const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!ctx->key_set) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  // Empty input succeeds without calling the cipher, but still requires a key.
  if (inl == 0) {
    *outl = 0;
    return 1;
  }
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  if (!ctx->hw->cipher(ctx, out, in, inl))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  *outl = inl;
  // Needs *outl to hold the full length already, because the trailer is measured back from it.
  // Only decryption with a TLS version set takes this step.
  if (!ctx->enc && ctx->tlsversion > 0) return strip_tls_trailer(ctx, out, outl);
  return 1;
}

// The stream update leaves nothing buffered, so the final call only checks state and reports zero
// bytes.
int tsrl_cipher_generic_stream_final(void* vctx, unsigned char*, size_t* outl, size_t) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!ctx->key_set) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  *outl = 0;
  return 1;
}

// Unlike the stream update, it strips no TLS trailer and passes empty input on to the cipher. For
// a block size of 16 in CBC, 32 bytes are accepted and 33 refused.
int tsrl_cipher_generic_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                               const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!ctx->key_set) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // The block modes take whole blocks only: the two AES families would otherwise treat a
  // partial last block differently.
  if ((ctx->mode == kModeEcb || ctx->mode == kModeCbc) && ctx->blocksize > 1 &&
      inl % ctx->blocksize != 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_WRONG_FINAL_BLOCK_LENGTH);
  if (!ctx->hw->cipher(ctx, out, in, inl))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  *outl = inl;
  return 1;
}

// Answers from the algorithm's constants alone, without a context. A key the caller did not ask
// for is skipped, and the first value that cannot be stored ends the call with an error.
int tsrl_cipher_generic_get_params(TSRL_PARAM params[], unsigned int md, uint64_t flags,
                                   size_t kbits, size_t blkbits, size_t ivbits) {
  struct FlagKey {
    const char* key;
    uint64_t bit;
  };
  static constexpr FlagKey kFlags[] = {{"aead", kCipherFlagAead},
                                       {"custom-iv", kCipherFlagCustomIv},
                                       {"cts", kCipherFlagCts},
                                       {"tls-multi", kCipherFlagTlsMulti},
                                       {"has-randkey", kCipherFlagRandKey}};
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "mode");
  if (p != nullptr && !TSRL_PARAM_set_uint(p, md))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  for (const FlagKey& f : kFlags) {
    p = TSRL_PARAM_locate(params, f.key);
    // The flag is reduced to 1 or 0 before it becomes an int, since a high bit of the 64-bit mask
    // would not fit.
    if (p != nullptr && !TSRL_PARAM_set_int(p, (flags & f.bit) != 0 ? 1 : 0))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  const struct {
    const char* key;
    size_t bits;
  } sizes[] = {{"keylen", kbits}, {"blocksize", blkbits}, {"ivlen", ivbits}};
  // The three sizes arrive in bits and are reported in bytes: an ivbits of 128 gives an "ivlen" of
  // 16.
  for (const auto& s : sizes) {
    p = TSRL_PARAM_locate(params, s.key);
    if (p != nullptr && !TSRL_PARAM_set_size_t(p, s.bits / 8))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  return 1;
}

// Reports the context's current values, so "keylen" can differ from the algorithm's default after
// a variable-length init.
int tsrl_cipher_generic_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "ivlen");
  if (p != nullptr && !TSRL_PARAM_set_size_t(p, ctx->ivlen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  p = TSRL_PARAM_locate(params, "padding");
  if (p != nullptr && !TSRL_PARAM_set_uint(p, ctx->pad))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  // "iv" is the value given at init and "updated-iv" below is the working one. They can differ
  // once data has been processed.
  p = TSRL_PARAM_locate(params, "iv");
  if (p != nullptr && !set_iv_param(p, ctx->original_iv, ctx->ivlen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  p = TSRL_PARAM_locate(params, "updated-iv");
  if (p != nullptr && !set_iv_param(p, ctx->iv, ctx->ivlen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  p = TSRL_PARAM_locate(params, "num");
  if (p != nullptr && !TSRL_PARAM_set_uint(p, ctx->num))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  p = TSRL_PARAM_locate(params, "keylen");
  if (p != nullptr && !TSRL_PARAM_set_size_t(p, ctx->keylen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  // Hands out the pointer that strip_tls_trailer or tsrl_cipher_generic_dup_tls_mac stored. The
  // MAC bytes are not copied.
  p = TSRL_PARAM_locate(params, "tls-mac");
  if (p != nullptr && !TSRL_PARAM_set_octet_ptr(p, ctx->tlsmac, ctx->tlsmacsize))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  return 1;
}

// A null list succeeds and changes nothing. The short path tests the first key before looking at
// the second entry, because an empty list has only its terminator. It also requires the exact type
// and size, and any other form of "padding" goes to the walk.
int tsrl_cipher_generic_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (params == nullptr) return 1;
  // The front end sends "padding" alone at every init of a context without padding: that list
  // is taken directly (its key known by address first), any other by the full walk.
  if (params[0].key != nullptr && params[1].key == nullptr &&
      params[0].data_type == TSRL_PARAM_UNSIGNED_INTEGER &&
      params[0].data_size == sizeof(unsigned int) && params[0].data != nullptr &&
      (params[0].key == kParamKeyPadding || is_key(params[0].key, "padding"))) {
    unsigned int pad;
    // Copied bytewise because data is an untyped pointer with no promise of alignment.
    std::memcpy(&pad, params[0].data, sizeof(pad));
    ctx->pad = pad != 0 ? 1 : 0;
    return 1;
  }
  return set_generic_params(ctx, params);
}

// The generic keys are applied first, and if they fail the key length stays as it was.
int tsrl_cipher_var_keylen_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (params == nullptr) return 1;
  if (!tsrl_cipher_generic_set_ctx_params(vctx, params)) return 0;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen");
  if (p != nullptr) {
    size_t keylen;
    if (!TSRL_PARAM_get_size_t(p, &keylen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // A different length makes the present key unusable: going from 16 to 5 clears key_set, and
    // updates fail until an init brings a new key. Setting the same length again keeps the key.
    if (ctx->keylen != keylen) {
      ctx->keylen = keylen;
      ctx->key_set = 0;
    }
  }
  return 1;
}

// Frees the MAC only if the context owns it. With alloced at 0, tlsmac may point into a caller's
// buffer, which must not be freed here. Clearing both fields makes a second call harmless.
void tsrl_cipher_generic_reset_ctx(PROV_CIPHER_CTX* ctx) {
  if (ctx != nullptr && ctx->alloced) {
    TSRL_free(ctx->tlsmac);
    ctx->alloced = 0;
    ctx->tlsmac = nullptr;
  }
}

// Runs after the context has been copied bytewise, when dst still holds the source's pointer and
// its alloced flag. An owned MAC has to be duplicated, or both contexts would free the same
// memory.
int tsrl_cipher_generic_dup_tls_mac(PROV_CIPHER_CTX* dst, const PROV_CIPHER_CTX* src) {
  if (!src->alloced) {
    // A pointer into the source's caller's buffer: the copy may read it as the source could.
    return 1;
  }
  // Cleared before the allocation, so that if it fails, dst does not claim the source's buffer.
  dst->tlsmac = nullptr;
  dst->alloced = 0;
  // Asks for at least one byte, because an allocation of size zero may return null and would look
  // like a failure.
  auto* mac = static_cast<unsigned char*>(TSRL_malloc(src->tlsmacsize > 0 ? src->tlsmacsize : 1));
  if (mac == nullptr) return 0;
  std::memcpy(mac, src->tlsmac, src->tlsmacsize);
  dst->tlsmac = mac;
  dst->alloced = 1;
  return 1;
}

// This function and the ones below return constant arrays that live as long as the program, so
// callers must not free them.
const TSRL_PARAM* tsrl_cipher_generic_gettable_params(void*) { return kGettableParams; }
const TSRL_PARAM* tsrl_cipher_generic_gettable_ctx_params(void*, void*) {
  return kGettableCtxParams;
}
const TSRL_PARAM* tsrl_cipher_generic_settable_ctx_params(void*, void*) {
  return kSettableCtxParams;
}
const TSRL_PARAM* tsrl_cipher_var_keylen_settable_ctx_params(void*, void*) {
  return kVarKeylenSettableCtxParams;
}
const TSRL_PARAM* tsrl_cipher_aead_gettable_ctx_params(void*, void*) {
  return kAeadGettableCtxParams;
}
const TSRL_PARAM* tsrl_cipher_aead_settable_ctx_params(void*, void*) {
  return kAeadSettableCtxParams;
}

// IVs and the TLS padding check's filler are public values: the public generator serves them.
int tsrl_prov_cipher_random(TSRL_LIB_CTX* libctx, unsigned char* buf, size_t len) {
  // RAND_bytes_ex can return a negative value as well as 0 on failure. The comparison turns both
  // into 0, so callers can test the result as a plain truth value.
  return RAND_bytes_ex(libctx, buf, len, 0) > 0;
}
