// The cipher front end: contexts, initialisation for a direction with key and IV, update and
// final with block buffering and padding, the raw cipher call, the length, padding and flag
// setters, controls translated into provider parameters, copy, reset and free. A provider
// cipher runs through its dispatch operations; an application-built record runs its own
// routines with the buffering done here.
#include <climits>
#include <cstring>

#include "internal/constant_time.h"
#include "internal/evp_cipher.h"
#include "internal/mem.h"
#include "internal/param_names.h"
#include "internal/provider.h"
#include "tessrel/crypto.h"
#include "tessrel/engine.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"

namespace {

// Drives a cipher through init, update and final on one context, choosing between two paths by
// whether the cipher record has a provider. On the provider path the context holds algctx, the
// provider's state, and a counted reference in fetched_cipher. On the legacy path it holds
// cipher_data, perhaps an engine reference, and the partial input in buf and held-back block in
// final. Init settles path and direction, and the encrypting and decrypting calls reject a context
// set for the other direction. Lengths learned from the cipher are cached in key_len and iv_len.
bool is_legacy(const EVP_CIPHER* c) { return c->prov == nullptr; }

// The output room a provider cipher is told of: the input plus a block. A key wrap writes more
// than its input: the Triple-DES wrap (RFC 3217) an IV and an ICV, two blocks; AES key wrap with
// padding (RFC 5649) the input rounded up to the 8-byte semiblock plus one, which two blocks of
// 8 bytes also cover. Its callers' buffers hold that.
size_t out_room(const EVP_CIPHER_CTX* ctx, size_t inl) {
  const size_t bs = static_cast<size_t>(ctx->cipher->block_size);
  // For example, 32 bytes into a wrap with 8-byte blocks report a room of 48, while 20 bytes into
  // an ordinary cipher with 16-byte blocks report 36.
  if ((ctx->cipher->flags & EVP_CIPH_MODE) == EVP_CIPH_WRAP_MODE)
    return inl + 2 * (bs < 8 ? 8 : bs);
  if (bs == 1) return inl;
  return inl + bs;
}

template <typename F, typename... A>
auto call(F fn, A... args) {
  return tsrl::bridge::call(fn, args...);
}

// The meaning of the result depends on the cipher: with EVP_CIPH_FLAG_CUSTOM_CIPHER it is a byte
// count and a negative value is failure, otherwise zero is failure and nonzero success.
int legacy_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t n) {
  return call(ctx->cipher->do_cipher, ctx, out, in, n);
}

// Zero is a real IV length, so "not known" needs -1; zeroing alone would make
// EVP_CIPHER_CTX_get_iv_length answer 0 without asking the cipher. Nothing is released here, so
// callers free what the pointers hold first.
void clear_ctx(EVP_CIPHER_CTX* ctx) {
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->iv_len = -1;
}

// The buffering update of the legacy path (both directions).
int encrypt_decrypt_update(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl,
                           const unsigned char* in, int inl) {
  const int bl = ctx->cipher->block_size;
  int cmpl = inl;
  // With this flag inl counts bits, but the overlap test needs bytes: 12 bits round up to 2.
  if ((ctx->flags & EVP_CIPH_FLAG_LENGTH_BITS) != 0) cmpl = inl / 8 + (inl % 8 != 0 ? 1 : 0);
  // A custom cipher does its own buffering and reports how much it wrote, so buf and buf_len stay
  // out of it.
  if ((ctx->cipher->flags & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0) {
    if (bl == 1 && evp_is_partially_overlapping(out, in, cmpl))
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PARTIALLY_OVERLAPPING);
    const int r = legacy_cipher(ctx, out, in, static_cast<size_t>(inl));
    if (r < 0) return 0;
    *outl = r;
    return 1;
  }
  if (inl <= 0) {
    *outl = 0;
    return inl == 0;
  }
  // Output starts with the bytes already in buf, so with 5 bytes held in[0] corresponds to out[5],
  // and the comparison is made from there.
  if (evp_is_partially_overlapping(out + ctx->buf_len, in, cmpl))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PARTIALLY_OVERLAPPING);
  // With nothing buffered and whole blocks coming in, the data needs no copy. The mask is the
  // block size minus one: 48 & 15 is 0 and goes this way, 50 & 15 is 2 and does not.
  if (ctx->buf_len == 0 && (inl & ctx->block_mask) == 0) {
    if (legacy_cipher(ctx, out, in, static_cast<size_t>(inl))) {
      *outl = inl;
      return 1;
    }
    *outl = 0;
    return 0;
  }
  int i = ctx->buf_len;
  if (i != 0) {
    // The comparison is strict, so input that exactly completes the block is processed now and not
    // stored.
    if (bl - i > inl) {
      std::memcpy(&ctx->buf[i], in, static_cast<size_t>(inl));
      ctx->buf_len += inl;
      *outl = 0;
      return 1;
    }
    const int j = bl - i;
    // The completed block comes on top of the whole blocks in the rest, and the sum has to fit the
    // int in outl.
    if (((inl - j) & ~(bl - 1)) > INT_MAX - bl)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_OUTPUT_WOULD_OVERFLOW);
    std::memcpy(&ctx->buf[i], in, static_cast<size_t>(j));
    inl -= j;
    in += j;
    if (!legacy_cipher(ctx, out, ctx->buf, static_cast<size_t>(bl))) return 0;
    out += bl;
    *outl = bl;
  } else {
    *outl = 0;
  }
  // The mask works as a remainder because legacy_init admits just block sizes 1, 8 and 16. With
  // 16-byte blocks, 6 bytes held and 30 coming in, 10 complete the first block, 16 go straight
  // through and 4 are kept, so outl is 32 and buf_len 4.
  i = inl & (bl - 1);
  inl -= i;
  if (inl > 0) {
    if (!legacy_cipher(ctx, out, in, static_cast<size_t>(inl))) return 0;
    *outl += inl;
  }
  if (i != 0) std::memcpy(ctx->buf, &in[inl], static_cast<size_t>(i));
  ctx->buf_len = i;
  return 1;
}

// The legacy path's set-up of a new cipher record. An explicit engine gets a functional
// reference of its own; a default engine found for the cipher arrives holding one. Either
// engine's record for the NID stands in for the cipher, and the context keeps the reference.
int legacy_install(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                   ENGINE* default_engine) {
  if (ctx->cipher != nullptr) {
    // The reset also wipes the direction that cipher_init_general has just stored, so it is
    // carried across together with the flags.
    const int enc = ctx->encrypt;
    const unsigned long flags = ctx->flags;
    if (!EVP_CIPHER_CTX_reset(ctx)) {
      ENGINE_finish(default_engine);
      return 0;
    }
    ctx->encrypt = enc;
    ctx->flags = flags;
  }
  ctx->engine = nullptr;
  if (impl != nullptr) {
    if (!ENGINE_init(impl)) {
      ENGINE_finish(default_engine);
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    }
    ENGINE_finish(default_engine);
  } else {
    impl = default_engine;
  }
  if (impl != nullptr) {
    const EVP_CIPHER* c = ENGINE_get_cipher(impl, cipher->nid);
    if (c == nullptr) {
      ENGINE_finish(impl);
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    }
    cipher = c;
    // From here the context owns the engine reference and EVP_CIPHER_CTX_reset gives it back; the
    // failures before this point have to finish it by hand.
    ctx->engine = impl;
  }
  ctx->cipher = cipher;
  if (cipher->ctx_size > 0) {
    ctx->cipher_data = TSRL_zalloc(static_cast<size_t>(cipher->ctx_size));
    if (ctx->cipher_data == nullptr) {
      // With the cipher cleared, a later reset does not run cleanup on data that was not
      // allocated.
      ctx->cipher = nullptr;
      return 0;
    }
  } else {
    ctx->cipher_data = nullptr;
  }
  ctx->key_len = cipher->key_len;
  // Of the old flags just the wrap permission survives, so on this path a no-padding setting has
  // to be made after the init that installs the cipher.
  ctx->flags &= EVP_CIPHER_CTX_FLAG_WRAP_ALLOW;
  // The control comes last, so that the cipher's handler finds cipher_data, key_len and the flags
  // already set.
  if ((cipher->flags & EVP_CIPH_CTRL_INIT) != 0 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_INIT, 0, nullptr) <= 0) {
    ctx->cipher = nullptr;
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  }
  return 1;
}

// The padding setting sent to a provider cipher: by the setter, and again at every init of a
// context without padding, with the flag already in place.
int send_padding(const EVP_CIPHER_CTX* ctx, unsigned int pad) {
  TSRL_PARAM p[] = {
      {kParamKeyPadding, TSRL_PARAM_UNSIGNED_INTEGER, &pad, sizeof(pad), TSRL_PARAM_UNMODIFIED},
      {nullptr, 0, nullptr, 0, 0}};
  return evp_cipher_call_set_ctx_params(ctx->cipher, ctx->algctx, p) != 0 ? 1 : 0;
}

// Puts the provider cipher in place: a new cipher (or the provider form of a static record)
// with a provider context of its own. Out of line, as a new IV for the cipher in place needs
// none of it.
[[gnu::noinline]] int provider_install(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher) {
  if (cipher != nullptr && ctx->cipher != nullptr) {
    if (ctx->cipher->cleanup != nullptr && !call(ctx->cipher->cleanup, ctx)) return 0;
    if (ctx->cipher_data != nullptr && ctx->cipher->ctx_size > 0)
      TESSREL_cleanse(ctx->cipher_data, static_cast<size_t>(ctx->cipher->ctx_size));
    TSRL_free(ctx->cipher_data);
    ctx->cipher_data = nullptr;
    // Direction and flags must outlive the reset: provider_init reads both afterwards, the flags
    // to send the no-padding setting to the new cipher and the direction to choose its init.
    const int enc = ctx->encrypt;
    const unsigned long flags = ctx->flags;
    if (!EVP_CIPHER_CTX_reset(ctx)) return 0;
    ctx->encrypt = enc;
    ctx->flags = flags;
  }
  if (cipher == nullptr) cipher = ctx->cipher;
  // A static record is replaced by the provider cipher of its short name ("NULL" for NID 0).
  if (cipher->prov == nullptr) {
    const char* name = cipher->nid == 0 ? "NULL" : OBJ_nid2sn(cipher->nid);
    EVP_CIPHER* provciph = name != nullptr ? EVP_CIPHER_fetch(nullptr, name, "") : nullptr;
    if (provciph == nullptr) return 0;
    cipher = provciph;
    // The fetched cipher arrives with a reference that the context takes over. The comparison
    // below then finds it equal to fetched_cipher and takes no second one.
    EVP_CIPHER_free(ctx->fetched_cipher);
    ctx->fetched_cipher = provciph;
  }
  if (cipher->prov == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  // The context counts its own reference, so the caller may free its handle after init. The new
  // reference is taken before the old one is dropped, which leaves the context's pointer valid if
  // taking it fails.
  if (cipher != ctx->fetched_cipher) {
    auto* fetched = const_cast<EVP_CIPHER*>(cipher);
    if (!EVP_CIPHER_up_ref(fetched)) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    EVP_CIPHER_free(ctx->fetched_cipher);
    ctx->fetched_cipher = fetched;
  }
  ctx->cipher = cipher;
  // A changed cipher finds algctx cleared by the reset above and gets a fresh provider context; an
  // init without a new cipher keeps the one in place.
  if (ctx->algctx == nullptr) {
    ctx->algctx = evp_call_op(cipher, cipher->newctx, tsrl_provider_ctx(cipher->prov));
    if (ctx->algctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  }
  return 1;
}

// The key and IV lengths among an init's parameters, sent first so that the key and IV are
// taken with them.
[[gnu::noinline]] int send_lengths(EVP_CIPHER_CTX* ctx, const TSRL_PARAM params[]) {
  // Three slots hold at most keylen, ivlen and the end marker. EVP_CIPHER_CTX_set_params also
  // renews the cached lengths, which provider_init reads next: without this step an init that
  // changes ivlen from 12 to 16 would still announce an IV of 12 bytes.
  TSRL_PARAM lens[3] = {};
  int n = 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen")) lens[n++] = *p;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "ivlen")) lens[n++] = *p;
  lens[n] = TSRL_PARAM_construct_end();
  if (n > 0 && !EVP_CIPHER_CTX_set_params(ctx, lens))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_LENGTH);
  return 1;
}

// The order is fixed: cipher in place, then padding, then lengths, then the provider's init, which
// is told the lengths those steps settled. A null key or IV goes on with length 0, which lets key
// and IV be given in separate inits.
int provider_init(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key,
                  const unsigned char* iv, const TSRL_PARAM params[]) {
  // No install is needed when the cipher in place is the one the context holds a reference to and
  // has its provider context. A static record in ctx->cipher fails this test and is exchanged for
  // its fetched form.
  if (cipher != nullptr || ctx->cipher->prov == nullptr || ctx->cipher != ctx->fetched_cipher ||
      ctx->algctx == nullptr) {
    if (!provider_install(ctx, cipher)) return 0;
  }
  cipher = ctx->cipher;
  if ((ctx->flags & EVP_CIPH_NO_PADDING) != 0 && !send_padding(ctx, 0)) return 0;
  if (params != nullptr && !send_lengths(ctx, params)) return 0;
  const CipherInitFn init = ctx->encrypt ? cipher->einit : cipher->dinit;
  if (init == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  const size_t keylen =
      key != nullptr ? static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(ctx)) : 0;
  const size_t ivlen = iv != nullptr ? static_cast<size_t>(EVP_CIPHER_CTX_get_iv_length(ctx)) : 0;
  return evp_call_op(cipher, init, ctx->algctx, key, keylen, iv, ivlen, params);
}

// Serves a new cipher as well as a re-init with cipher null, which keeps the legacy record in
// place. What a provider cipher left in the context is released first.
int legacy_init(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, ENGINE* default_engine,
                const unsigned char* key, const unsigned char* iv) {
  // This pointer is about to lose the reference that keeps it valid. If no replacement is given,
  // the null test further down ends the init.
  if (ctx->cipher != nullptr && ctx->cipher == ctx->fetched_cipher) ctx->cipher = nullptr;
  // The provider context of the cipher set aside goes with it.
  if (ctx->algctx != nullptr && ctx->fetched_cipher != nullptr) {
    evp_call_op(ctx->fetched_cipher, ctx->fetched_cipher->freectx, ctx->algctx);
    ctx->algctx = nullptr;
  }
  EVP_CIPHER_free(ctx->fetched_cipher);
  ctx->fetched_cipher = nullptr;
  if (cipher != nullptr && !legacy_install(ctx, cipher, impl, default_engine)) return 0;
  if (ctx->cipher == nullptr) return 0;
  const int bs = ctx->cipher->block_size;
  // The buffers hold at most one block of 1, 8 or 16 bytes.
  if (bs != 1 && bs != 8 && bs != 16) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  // Wrap modes have to be allowed explicitly. The permission can be set before the init, since
  // legacy_install keeps this flag.
  if ((ctx->flags & EVP_CIPHER_CTX_FLAG_WRAP_ALLOW) == 0 &&
      EVP_CIPHER_get_mode(ctx->cipher) == EVP_CIPH_WRAP_MODE)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_WRAP_MODE_NOT_ALLOWED);
  // A cipher with EVP_CIPH_CUSTOM_IV deals with the IV in its own init; for the rest it is copied
  // here as the mode requires.
  if ((EVP_CIPHER_get_flags(ctx->cipher) & EVP_CIPH_CUSTOM_IV) == 0) {
    switch (EVP_CIPHER_get_mode(ctx->cipher)) {
      case EVP_CIPH_STREAM_CIPHER:
      case EVP_CIPH_ECB_MODE:
        break;
      case EVP_CIPH_CFB_MODE:
      case EVP_CIPH_OFB_MODE:
        ctx->num = 0;
        [[fallthrough]];
      case EVP_CIPH_CBC_MODE: {
        const int n = EVP_CIPHER_CTX_get_iv_length(ctx);
        if (n < 0 || n > EVP_MAX_IV_LENGTH)
          return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_IV_LENGTH);
        // oiv remembers the IV as given, iv is the working copy that chaining changes. An init
        // with a null IV therefore starts again from the last IV given, not from where the
        // previous message stopped.
        if (iv != nullptr) std::memcpy(ctx->oiv, iv, static_cast<size_t>(n));
        std::memcpy(ctx->iv, ctx->oiv, static_cast<size_t>(n));
        break;
      }
      case EVP_CIPH_CTR_MODE: {
        ctx->num = 0;
        // Unlike in the CBC case, a null IV leaves ctx->iv as it stands and nothing is restored
        // from oiv; just num goes back to 0.
        if (iv != nullptr) {
          const int n = EVP_CIPHER_CTX_get_iv_length(ctx);
          if (n <= 0 || n > EVP_MAX_IV_LENGTH)
            return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_IV_LENGTH);
          std::memcpy(ctx->iv, iv, static_cast<size_t>(n));
        }
        break;
      }
      default:
        return 0;
    }
  }
  // An application's init may report failure as a negative value as well as 0.
  if ((key != nullptr || (ctx->cipher->flags & EVP_CIPH_ALWAYS_CALL_INIT) != 0) &&
      call(ctx->cipher->init, ctx, key, iv, ctx->encrypt) <= 0)
    return 0;
  // Buffered bytes or a held-back block of an earlier message must not run into the next one.
  ctx->buf_len = 0;
  ctx->final_used = 0;
  ctx->block_mask = bs - 1;
  return 1;
}

// Re-initialisation of a context whose engine already serves the cipher: only the key and IV.
int legacy_reinit(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv) {
  return legacy_init(ctx, nullptr, nullptr, nullptr, key, iv);
}

// PKCS#7 padding of the held-back block, checked over the whole block with masks. Returns the
// number of padding bytes, or 0 for a bad padding.
int padding_length(const unsigned char* block, int b) {
  using tsrl::ct::eq_mask;
  using tsrl::ct::ge_mask;
  // The last byte claims the padding length. A claim of 0 or of more than the block size clears
  // the mask, yet the loop still visits every byte, so the work does not depend on where a
  // mismatch sits.
  const unsigned n = block[b - 1];
  const unsigned bs = static_cast<unsigned>(b);
  unsigned good = ~eq_mask(n, 0u) & ge_mask(bs, n);
  for (unsigned i = 0; i < bs; ++i) {
    // Counted from the end, byte i is covered when i is below n and must then equal n. An ending
    // of 03 03 03 covers three matching bytes and keeps the mask; 02 03 03 fails at the third and
    // clears it, which makes the result 0.
    const unsigned covered = ge_mask(n, i + 1);
    good &= ~(covered & ~eq_mask<unsigned>(block[bs - 1 - i], n));
  }
  // The barrier keeps the optimiser from reasoning about the mask and turning it back into a
  // branch.
  return static_cast<int>(tsrl::ct::value_barrier(good) & n);
}

// The update and final of a provider whose operations are not native code, through the bridge;
// out of line, so that the native calls pass their arguments in registers.
[[gnu::noinline]] int bridged_update(const EVP_CIPHER_CTX* ctx, unsigned char* out, size_t* outl,
                                     const unsigned char* in, size_t inl) {
  return tsrl::bridge::call_settled(false, ctx->cipher->cupdate, ctx->algctx, out, outl,
                                    out_room(ctx, inl), in, inl);
}
[[gnu::noinline]] int bridged_final(const EVP_CIPHER_CTX* ctx, unsigned char* out, size_t* outl,
                                    size_t room) {
  return tsrl::bridge::call_settled(false, ctx->cipher->cfinal, ctx->algctx, out, outl, room);
}

// The encryption final of the legacy path: the held-back block padded, or none without
// padding. Out of line, so that the provider path keeps few registers.
[[gnu::noinline]] int legacy_encrypt_final(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  if ((ctx->cipher->flags & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0) {
    // A null input of length 0 tells a custom cipher to finish.
    const int r = legacy_cipher(ctx, out, nullptr, 0);
    if (r < 0) return 0;
    *outl = r;
    return 1;
  }
  const int b = ctx->cipher->block_size;
  // The caller has already set outl to 0, so the returns that write nothing leave it alone.
  if (b == 1) return 1;
  const int bl = ctx->buf_len;
  if ((ctx->flags & EVP_CIPH_NO_PADDING) != 0) {
    if (bl != 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
    return 1;
  }
  // Padding is added even to a complete message: with 16-byte blocks, 13 bytes held get three
  // bytes of value 3, and none held gives a whole block of sixteen bytes of value 16. The
  // decrypting side can thus tell from the last byte how much to remove.
  const int n = b - bl;
  for (int i = bl; i < b; ++i) ctx->buf[i] = static_cast<unsigned char>(n);
  const int ret = legacy_cipher(ctx, out, ctx->buf, static_cast<size_t>(b));
  if (ret) *outl = b;
  return ret;
}

// The padding setting applied again at the per-message init of a context without padding: a
// constant list, so that no list is built per message.
constexpr unsigned int kNoPaddingValue = 0;
const TSRL_PARAM kNoPadding[] = {
    {kParamKeyPadding, TSRL_PARAM_UNSIGNED_INTEGER, const_cast<unsigned int*>(&kNoPaddingValue),
     sizeof(kNoPaddingValue), TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};

}  // namespace

// The unsigned difference covers both directions at once. With len 16 and 64-bit pointers, ptr1 4
// bytes after ptr2 gives 4, below 16, and 4 bytes before it wraps to 2^64 - 4, above 2^64 - 16;
// both overlap. Equal pointers are not partial overlap, buffers exactly 16 apart do not touch, and
// a len of 0 or less gives 0.
int evp_is_partially_overlapping(const void* ptr1, const void* ptr2, int len) {
  const auto a = reinterpret_cast<uintptr_t>(ptr1);
  const auto b = reinterpret_cast<uintptr_t>(ptr2);
  const uintptr_t diff = a - b;
  return len > 0 && diff != 0 &&
         (diff < static_cast<uintptr_t>(len) ||
          diff > (0 - static_cast<uintptr_t>(static_cast<unsigned>(len))));
}

namespace {

// Every init but the per-message one: out of line, so that the per-message init saves none of
// the registers this one needs.
[[gnu::noinline]] int cipher_init_general(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher,
                                          ENGINE* impl, const unsigned char* key,
                                          const unsigned char* iv, int enc,
                                          const TSRL_PARAM params[]) {
  // An enc of -1 keeps the direction of the last init; other values are brought to 0 or 1.
  if (enc != -1) ctx->encrypt = enc != 0 ? 1 : 0;
  if (cipher == nullptr && ctx->cipher == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
  // The engine in place already serves this NID, so its record and reference are kept and impl is
  // not consulted. A fresh install would reset the context first.
  if (ctx->engine != nullptr && ctx->cipher != nullptr &&
      (cipher == nullptr || cipher->nid == ctx->cipher->nid))
    return legacy_reinit(ctx, key, iv);
  // A default engine registered for the cipher's NID takes precedence over the providers.
  ENGINE* default_engine =
      cipher != nullptr && impl == nullptr ? ENGINE_get_cipher_engine(cipher->nid) : nullptr;
  // With no new cipher, the one in place decides the path. An engine or a record of application
  // origin leads to the legacy path; everything else, a static record included, goes to a
  // provider.
  const EVP_CIPHER* which = cipher != nullptr ? cipher : ctx->cipher;
  if (ctx->engine != nullptr || default_engine != nullptr || impl != nullptr ||
      which->origin == EVP_ORIG_METH)
    return legacy_init(ctx, cipher, impl, default_engine, key, iv);
  return provider_init(ctx, cipher, key, iv, params);
}

// A new IV (or none) for the native provider cipher in place, with no key and no parameters,
// is the per-message init: the no-padding setting is applied again and the provider's init
// called, as nothing else of the general path applies. Every other init, and every case the
// per-message one leaves, goes to the general path; each hand-off ends this function, so that
// it saves no registers. In line in each init entry point, which then makes no call of its own.
[[gnu::always_inline]] inline int cipher_init(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher,
                                              ENGINE* impl, const unsigned char* key,
                                              const unsigned char* iv, int enc,
                                              const TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  const EVP_CIPHER* c = ctx->cipher;
  // Beyond the tests that let provider_init skip the install, this one asks for dispatch_native,
  // because the operations below are called directly and not through evp_call_op.
  if (cipher != nullptr || impl != nullptr || key != nullptr || params != nullptr || c == nullptr ||
      c->prov == nullptr || !c->dispatch_native || ctx->engine != nullptr ||
      c != ctx->fetched_cipher || ctx->algctx == nullptr || c->origin == EVP_ORIG_METH)
    return cipher_init_general(ctx, cipher, impl, key, iv, enc, params);
  // The direction stays in a local until the last hand-off is past, as the general path works it
  // out from enc itself.
  const int encrypt = enc == -1 ? ctx->encrypt : enc != 0 ? 1 : 0;
  const CipherInitFn init = encrypt ? c->einit : c->dinit;
  const bool no_padding = (ctx->flags & EVP_CIPH_NO_PADDING) != 0;
  // A cipher without the needed operation goes on too, so that provider_init reports a null init
  // and it is not called here.
  if (init == nullptr || (no_padding && c->set_ctx_params == nullptr))
    return cipher_init_general(ctx, cipher, impl, key, iv, enc, params);
  ctx->encrypt = encrypt;
  if (no_padding && !c->set_ctx_params(ctx->algctx, kNoPadding)) return 0;
  // The cached IV length saves a query per message; the getter is asked just while the cache says
  // not known.
  size_t ivlen = 0;
  if (iv != nullptr)
    ivlen = static_cast<size_t>(ctx->iv_len >= 0 ? ctx->iv_len : EVP_CIPHER_CTX_get_iv_length(ctx));
  return init(ctx->algctx, nullptr, 0, iv, ivlen, nullptr);
}

}  // namespace

// The entry point that accepts an engine and a parameter list together; the public ones take one
// or the other, or neither.
int evp_cipher_init_internal(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                             const unsigned char* key, const unsigned char* iv, int enc,
                             const TSRL_PARAM params[]) {
  return cipher_init(ctx, cipher, impl, key, iv, enc, params);
}

extern "C" {

// Zeroed memory makes the pointers null, so the first init finds nothing to release.
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(TSRL_zalloc(sizeof(EVP_CIPHER_CTX)));
  if (ctx != nullptr) ctx->iv_len = -1;
  return ctx;
}

// Brings the context back to the state EVP_CIPHER_CTX_new gives it, ready for another cipher; null
// counts as success. If a legacy cleanup fails, the reset stops there and returns 0 with the
// context still filled.
int EVP_CIPHER_CTX_reset(EVP_CIPHER_CTX* ctx) {
  if (ctx == nullptr) return 1;
  if (ctx->cipher != nullptr && !is_legacy(ctx->cipher)) {
    // The provider context goes before the cipher reference, because freectx is an operation of
    // that cipher and needs it alive.
    if (ctx->algctx != nullptr && ctx->cipher->freectx != nullptr)
      evp_call_op(ctx->cipher, ctx->cipher->freectx, ctx->algctx);
    EVP_CIPHER_free(ctx->fetched_cipher);
    clear_ctx(ctx);
    return 1;
  }
  if (ctx->cipher != nullptr) {
    if (ctx->cipher->cleanup != nullptr && !call(ctx->cipher->cleanup, ctx)) return 0;
    // cipher_data lies outside the context, so cleansing the context further down would not reach
    // the key material in it.
    if (ctx->cipher_data != nullptr && ctx->cipher->ctx_size > 0)
      TESSREL_cleanse(ctx->cipher_data, static_cast<size_t>(ctx->cipher->ctx_size));
  }
  TSRL_free(ctx->cipher_data);
  // A context whose fetched cipher was set aside by a legacy re-init still holds it.
  if (ctx->algctx != nullptr && ctx->fetched_cipher != nullptr)
    evp_call_op(ctx->fetched_cipher, ctx->fetched_cipher->freectx, ctx->algctx);
  EVP_CIPHER_free(ctx->fetched_cipher);
  ENGINE_finish(ctx->engine);
  // The legacy path keeps message bytes and IVs inside the context itself, so it is cleansed as a
  // whole before clear_ctx sets the starting values.
  TESSREL_cleanse(ctx, sizeof(*ctx));
  clear_ctx(ctx);
  return 1;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) {
  if (ctx == nullptr) return;
  (void)EVP_CIPHER_CTX_reset(ctx);
  TSRL_free(ctx);
}

// Giving a cipher resets the context first, so earlier flags such as no padding are gone, while
// the _ex forms skip this reset. A null context passes the reset and is then refused by
// cipher_init.
int EVP_CipherInit(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key,
                   const unsigned char* iv, int enc) {
  if (cipher != nullptr && !EVP_CIPHER_CTX_reset(ctx)) return 0;
  return cipher_init(ctx, cipher, nullptr, key, iv, enc, nullptr);
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                      const unsigned char* key, const unsigned char* iv, int enc) {
  return cipher_init(ctx, cipher, impl, key, iv, enc, nullptr);
}

// Any non-null params, even an empty list, takes the general path, so a plain change of IV is
// cheapest with null.
int EVP_CipherInit_ex2(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key,
                       const unsigned char* iv, int enc, const TSRL_PARAM params[]) {
  return cipher_init(ctx, cipher, nullptr, key, iv, enc, params);
}

int EVP_EncryptInit(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key,
                    const unsigned char* iv) {
  return EVP_CipherInit(ctx, cipher, key, iv, 1);
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                       const unsigned char* key, const unsigned char* iv) {
  return cipher_init(ctx, cipher, impl, key, iv, 1, nullptr);
}

int EVP_EncryptInit_ex2(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key,
                        const unsigned char* iv, const TSRL_PARAM params[]) {
  return cipher_init(ctx, cipher, nullptr, key, iv, 1, params);
}

int EVP_DecryptInit(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key,
                    const unsigned char* iv) {
  return EVP_CipherInit(ctx, cipher, key, iv, 0);
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                       const unsigned char* key, const unsigned char* iv) {
  return cipher_init(ctx, cipher, impl, key, iv, 0, nullptr);
}

int EVP_DecryptInit_ex2(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key,
                        const unsigned char* iv, const TSRL_PARAM params[]) {
  return cipher_init(ctx, cipher, nullptr, key, iv, 0, params);
}

// Setting outl to 0 ahead of the later checks means that a caller adding up the counts does not
// add an old value when one of them fails.
int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                      int inl) {
  if (ctx == nullptr || outl == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  *outl = 0;
  if (!ctx->encrypt) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
  if (ctx->cipher == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
  if (is_legacy(ctx->cipher)) return encrypt_decrypt_update(ctx, out, outl, in, inl);
  // A negative inl has to be refused here, as the conversion to size_t would turn it into a huge
  // length.
  if (ctx->cipher->cupdate == nullptr || ctx->cipher->block_size < 1 || inl < 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
  size_t soutl = 0;
  const size_t n = static_cast<size_t>(inl);
  const int ret = ctx->cipher->dispatch_native
                      ? ctx->cipher->cupdate(ctx->algctx, out, &soutl, out_room(ctx, n), in, n)
                      : bridged_update(ctx, out, &soutl, in, n);
  if (ret) {
    // The provider counts in size_t and this interface in int, so a larger count is an error and
    // is not cut off.
    if (soutl > INT_MAX) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
    *outl = static_cast<int>(soutl);
  }
  return ret;
}

// On the legacy path with padding, input that ends on a block boundary has its last block held
// back in ctx->final, as it may be the padding. With 16-byte blocks, a first update of 32 bytes
// gives out 16; another of 16 gives out the held block and holds the new one.
int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                      int inl) {
  if (ctx == nullptr || outl == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  *outl = 0;
  if (ctx->encrypt) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
  if (ctx->cipher == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
  if (!is_legacy(ctx->cipher)) {
    if (ctx->cipher->cupdate == nullptr || EVP_CIPHER_CTX_get_block_size(ctx) < 1 || inl < 0)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
    size_t soutl = 0;
    const size_t n = static_cast<size_t>(inl);
    const int ret = ctx->cipher->dispatch_native
                        ? ctx->cipher->cupdate(ctx->algctx, out, &soutl, out_room(ctx, n), in, n)
                        : bridged_update(ctx, out, &soutl, in, n);
    if (ret) {
      if (soutl > INT_MAX) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
      *outl = static_cast<int>(soutl);
    }
    return ret;
  }
  const int b = ctx->cipher->block_size;
  int cmpl = inl;
  if ((ctx->flags & EVP_CIPH_FLAG_LENGTH_BITS) != 0) cmpl = inl / 8 + (inl % 8 != 0 ? 1 : 0);
  if ((ctx->cipher->flags & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0) {
    if (b == 1 && evp_is_partially_overlapping(out, in, cmpl))
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PARTIALLY_OVERLAPPING);
    const int r = legacy_cipher(ctx, out, in, static_cast<size_t>(inl));
    if (r < 0) {
      *outl = 0;
      return 0;
    }
    *outl = r;
    return 1;
  }
  // Empty input must leave here: with buf empty, the code below would take a block off an outl of
  // 0 and make it negative.
  if (inl <= 0) {
    *outl = 0;
    return inl == 0;
  }
  // Without padding there is no last block to examine, so none is held back.
  if ((ctx->flags & EVP_CIPH_NO_PADDING) != 0)
    return encrypt_decrypt_update(ctx, out, outl, in, inl);
  bool fix_len = false;
  if (ctx->final_used) {
    // The held block is written to out before the input is read, so even out equal to in, which is
    // accepted otherwise, would overwrite input not yet decrypted.
    if (out == in || evp_is_partially_overlapping(out, in, b))
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PARTIALLY_OVERLAPPING);
    // The released block adds b bytes to what this update yields, and the total has to fit an int.
    if ((inl & ~(b - 1)) > INT_MAX - b)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_OUTPUT_WOULD_OVERFLOW);
    std::memcpy(out, ctx->final, static_cast<size_t>(b));
    out += b;
    fix_len = true;
  }
  if (!encrypt_decrypt_update(ctx, out, outl, in, inl)) return 0;
  // The last block is taken back out of the count and kept, but its bytes have already been
  // written to out. The caller's buffer therefore needs room for the input plus one block.
  if (b > 1 && ctx->buf_len == 0) {
    *outl -= b;
    ctx->final_used = 1;
    std::memcpy(ctx->final, &out[*outl], static_cast<size_t>(b));
  } else {
    ctx->final_used = 0;
  }
  // out was moved past the released block, so the count so far leaves that block out.
  if (fix_len) *outl += b;
  return 1;
}

int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                     int inl) {
  // A context before its first init has encrypt 0, so it goes to the decrypting call, which
  // reports the missing cipher.
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  return ctx->encrypt ? EVP_EncryptUpdate(ctx, out, outl, in, inl)
                      : EVP_DecryptUpdate(ctx, out, outl, in, inl);
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  if (ctx == nullptr || outl == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  *outl = 0;
  if (!ctx->encrypt) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
  if (ctx->cipher == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
  if (!is_legacy(ctx->cipher)) {
    const int bs = ctx->cipher->block_size;
    if (bs < 1 || ctx->cipher->cfinal == nullptr)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
    size_t soutl = 0;
    // With a block size of 1 no room is announced for the final; a block cipher may write its last
    // block here.
    const size_t room = bs == 1 ? size_t{0} : static_cast<size_t>(bs);
    const int ret = ctx->cipher->dispatch_native
                        ? ctx->cipher->cfinal(ctx->algctx, out, &soutl, room)
                        : bridged_final(ctx, out, &soutl, room);
    if (ret) {
      if (soutl > INT_MAX) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
      *outl = static_cast<int>(soutl);
    }
    return ret;
  }
  return legacy_encrypt_final(ctx, out, outl);
}

int EVP_EncryptFinal(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  return EVP_EncryptFinal_ex(ctx, out, outl);
}

// For a padded legacy message this is where the held-back block is checked and its data given out,
// so the plaintext is incomplete until this call succeeds.
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  if (ctx == nullptr || outl == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  *outl = 0;
  if (ctx->encrypt) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
  if (ctx->cipher == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
  if (!is_legacy(ctx->cipher)) {
    const int bs = EVP_CIPHER_CTX_get_block_size(ctx);
    if (bs < 1 || ctx->cipher->cfinal == nullptr)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
    size_t soutl = 0;
    const size_t room = bs == 1 ? size_t{0} : static_cast<size_t>(bs);
    const int ret = ctx->cipher->dispatch_native
                        ? ctx->cipher->cfinal(ctx->algctx, out, &soutl, room)
                        : bridged_final(ctx, out, &soutl, room);
    if (ret) {
      if (soutl > INT_MAX) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
      *outl = static_cast<int>(soutl);
    }
    return ret;
  }
  if ((ctx->cipher->flags & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0) {
    const int r = legacy_cipher(ctx, out, nullptr, 0);
    if (r < 0) return 0;
    *outl = r;
    return 1;
  }
  const int b = ctx->cipher->block_size;
  if ((ctx->flags & EVP_CIPH_NO_PADDING) != 0) {
    // Bytes left in buf mean that the total input was not a multiple of the block size.
    if (ctx->buf_len != 0)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
    return 1;
  }
  if (b == 1) return 1;
  // A padded message is at least one whole block. With 16-byte blocks, an empty message has no
  // held block and one of 20 bytes leaves 4 in buf, and both end here before the padding is looked
  // at.
  if (ctx->buf_len != 0 || !ctx->final_used)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_WRONG_FINAL_BLOCK_LENGTH);
  const int n = padding_length(ctx->final, b);
  // Success shows that the padding is well formed, not that the key was right: about one random
  // block in 256 ends in a byte of value 1.
  if (n == 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  // n lies between 1 and b, so a block of pure padding gives an outl of 0 and still succeeds.
  std::memcpy(out, ctx->final, static_cast<size_t>(b - n));
  *outl = b - n;
  return 1;
}

int EVP_DecryptFinal(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  return EVP_DecryptFinal_ex(ctx, out, outl);
}

int EVP_CipherFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  return ctx->encrypt ? EVP_EncryptFinal_ex(ctx, out, outl) : EVP_DecryptFinal_ex(ctx, out, outl);
}

int EVP_CipherFinal(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  return EVP_CipherFinal_ex(ctx, out, outl);
}

// The raw call checks neither direction nor padding, and its result varies. A legacy cipher
// returns what its routine does, and a provider with ccipher gives the byte count or -1. Without
// ccipher the result is the status of update or, for a null input, of final, and the byte count is
// not handed out.
int EVP_Cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, unsigned int inl) {
  if (ctx == nullptr || ctx->cipher == nullptr) return 0;
  if (is_legacy(ctx->cipher)) return legacy_cipher(ctx, out, in, inl);
  const int bs = ctx->cipher->block_size;
  if (bs == 0) return 0;
  const size_t room = out_room(ctx, inl);
  size_t outl = 0;
  if (ctx->cipher->ccipher != nullptr) {
    if (!evp_call_op(ctx->cipher, ctx->cipher->ccipher, ctx->algctx, out, &outl, room, in,
                     static_cast<size_t>(inl)))
      return -1;
    return static_cast<int>(outl);
  }
  if (in != nullptr)
    return evp_call_op(ctx->cipher, ctx->cipher->cupdate, ctx->algctx, out, &outl, room, in,
                       static_cast<size_t>(inl));
  return evp_call_op(ctx->cipher, ctx->cipher->cfinal, ctx->algctx, out, &outl,
                     bs == 1 ? size_t{0} : static_cast<size_t>(bs));
}

int EVP_CIPHER_CTX_get_block_size(const EVP_CIPHER_CTX* ctx) {
  return ctx != nullptr && ctx->cipher != nullptr ? ctx->cipher->block_size : 0;
}

// A provider is asked once and the answer cached, so this writes to a context passed as const and
// must not race with other uses of it. A key_len of 0 or less counts as not known for a provider
// cipher. The result is -1 if the query fails or the length exceeds INT_MAX.
int EVP_CIPHER_CTX_get_key_length(const EVP_CIPHER_CTX* ctx) {
  if (ctx == nullptr || ctx->cipher == nullptr) return 0;
  if (ctx->key_len > 0 || is_legacy(ctx->cipher)) return ctx->key_len;
  size_t v = 0;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("keylen", &v), TSRL_PARAM_construct_end()};
  if (evp_cipher_call_get_ctx_params(ctx->cipher, ctx->algctx, p) <= 0 || v > INT_MAX) return -1;
  const_cast<EVP_CIPHER_CTX*>(ctx)->key_len = static_cast<int>(v);
  return ctx->key_len;
}

int EVP_CIPHER_CTX_get_iv_length(const EVP_CIPHER_CTX* ctx) {
  if (ctx == nullptr || ctx->cipher == nullptr) return 0;
  if (ctx->iv_len >= 0) return ctx->iv_len;
  int len = ctx->cipher->iv_len;
  if (ctx->cipher->get_ctx_params != nullptr) {
    size_t v = static_cast<size_t>(len);
    TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("ivlen", &v), TSRL_PARAM_construct_end()};
    const int rv = evp_cipher_call_get_ctx_params(ctx->cipher, ctx->algctx, p);
    // The record's own length stands if the provider leaves the parameter untouched or the query
    // returns -1. Another failure returns -1 with nothing cached, so the next call asks again.
    if (rv > 0) {
      if (TSRL_PARAM_modified(p)) {
        if (v > INT_MAX) return -1;
        len = static_cast<int>(v);
      }
    } else if (rv != -1) {
      return -1;
    }
  } else if ((EVP_CIPHER_get_flags(ctx->cipher) & EVP_CIPH_CUSTOM_IV_LENGTH) != 0) {
    if (EVP_CIPHER_CTX_ctrl(const_cast<EVP_CIPHER_CTX*>(ctx), EVP_CTRL_GET_IVLEN, 0, &len) <= 0)
      return -1;
  }
  const_cast<EVP_CIPHER_CTX*>(ctx)->iv_len = len;
  return len;
}

int EVP_CIPHER_CTX_set_key_length(EVP_CIPHER_CTX* ctx, int keylen) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->cipher == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
  if (!is_legacy(ctx->cipher)) {
    // Asking for the length already in force succeeds even if the cipher cannot change it.
    if (EVP_CIPHER_CTX_get_key_length(ctx) == keylen) return 1;
    // Providers may pass over parameters they do not know, so the name is looked up first;
    // otherwise an ignored length could look accepted.
    if (keylen < 0 ||
        TSRL_PARAM_locate_const(EVP_CIPHER_settable_ctx_params(ctx->cipher), "keylen") == nullptr)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
    size_t len = static_cast<size_t>(keylen);
    TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("keylen", &len), TSRL_PARAM_construct_end()};
    if (evp_cipher_call_set_ctx_params(ctx->cipher, ctx->algctx, p) <= 0) return 0;
    ctx->key_len = keylen;
    return 1;
  }
  // The control is asked before the comparison below, so such a cipher sees even an unchanged
  // length.
  if ((ctx->cipher->flags & EVP_CIPH_CUSTOM_KEY_LENGTH) != 0)
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_KEY_LENGTH, keylen, nullptr);
  if (EVP_CIPHER_CTX_get_key_length(ctx) == keylen) return 1;
  if (keylen > 0 && (ctx->cipher->flags & EVP_CIPH_VARIABLE_LENGTH) != 0) {
    ctx->key_len = keylen;
    return 1;
  }
  return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
}

// The flag is stored first and stays whatever the send returns, since a later provider init sends
// the no-padding setting again. A legacy cipher needs no message, as the update and final here
// read the flag.
int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* ctx, int pad) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (pad)
    ctx->flags &= ~static_cast<unsigned long>(EVP_CIPH_NO_PADDING);
  else
    ctx->flags |= EVP_CIPH_NO_PADDING;
  if (ctx->cipher != nullptr && is_legacy(ctx->cipher)) return 1;
  return send_padding(ctx, pad != 0 ? 1 : 0);
}

// The provider hears of the bits flag when it goes from clear to set, so setting it twice sends
// nothing more. The legacy update reads the flag from the context.
void EVP_CIPHER_CTX_set_flags(EVP_CIPHER_CTX* ctx, int flags) {
  if (ctx == nullptr) return;
  const bool was_bits = (ctx->flags & EVP_CIPH_FLAG_LENGTH_BITS) != 0;
  ctx->flags |= static_cast<unsigned long>(flags);
  if (!was_bits && (ctx->flags & EVP_CIPH_FLAG_LENGTH_BITS) != 0) {
    unsigned int one = 1;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("use-bits", &one), TSRL_PARAM_construct_end()};
    (void)EVP_CIPHER_CTX_set_params(ctx, p);
  }
}

// Clearing sends use-bits as 0 just when the flag was set before, which keeps the provider
// counting in the same unit as the context.
void EVP_CIPHER_CTX_clear_flags(EVP_CIPHER_CTX* ctx, int flags) {
  if (ctx == nullptr) return;
  const bool was_bits = (ctx->flags & EVP_CIPH_FLAG_LENGTH_BITS) != 0;
  ctx->flags &= ~static_cast<unsigned long>(flags);
  if (was_bits && (ctx->flags & EVP_CIPH_FLAG_LENGTH_BITS) == 0) {
    unsigned int zero = 0;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("use-bits", &zero), TSRL_PARAM_construct_end()};
    (void)EVP_CIPHER_CTX_set_params(ctx, p);
  }
}

// The result holds the matching flag bits themselves, so test it against 0 and not against 1.
int EVP_CIPHER_CTX_test_flags(const EVP_CIPHER_CTX* ctx, int flags) {
  return ctx != nullptr ? static_cast<int>(ctx->flags & static_cast<unsigned long>(flags)) : 0;
}

// Lengths the provider has accepted are copied into the cache, because the next init announces the
// cached values with the key and IV.
int EVP_CIPHER_CTX_set_params(EVP_CIPHER_CTX* ctx, const TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->cipher == nullptr || ctx->cipher->set_ctx_params == nullptr) return 0;
  int r = evp_call_op(ctx->cipher, ctx->cipher->set_ctx_params, ctx->algctx, params);
  if (r > 0) {
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen")) {
      // A value that cannot be read as an int marks the length as not known and turns the result
      // into 0, although the provider has already taken the list.
      if (!TSRL_PARAM_get_int(p, &ctx->key_len)) {
        r = 0;
        ctx->key_len = -1;
      }
    }
  }
  if (r > 0) {
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "ivlen")) {
      if (!TSRL_PARAM_get_int(p, &ctx->iv_len)) {
        r = 0;
        ctx->iv_len = -1;
      }
    }
  }
  return r;
}

int EVP_CIPHER_CTX_get_params(EVP_CIPHER_CTX* ctx, TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->cipher != nullptr && ctx->cipher->get_ctx_params != nullptr)
    return evp_call_op(ctx->cipher, ctx->cipher->get_ctx_params, ctx->algctx, params);
  return 0;
}

const TSRL_PARAM* EVP_CIPHER_CTX_settable_params(EVP_CIPHER_CTX* ctx) {
  if (ctx == nullptr || ctx->cipher == nullptr || ctx->cipher->settable_ctx_params == nullptr)
    return nullptr;
  return evp_call_op(ctx->cipher, ctx->cipher->settable_ctx_params, ctx->algctx,
                     tsrl_provider_ctx(ctx->cipher->prov));
}

const TSRL_PARAM* EVP_CIPHER_CTX_gettable_params(EVP_CIPHER_CTX* ctx) {
  if (ctx == nullptr || ctx->cipher == nullptr || ctx->cipher->gettable_ctx_params == nullptr)
    return nullptr;
  return evp_call_op(ctx->cipher, ctx->cipher->gettable_ctx_params, ctx->algctx,
                     tsrl_provider_ctx(ctx->cipher->prov));
}

int EVP_CIPHER_CTX_rand_key(EVP_CIPHER_CTX* ctx, unsigned char* key) {
  if (ctx == nullptr || key == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // Some ciphers cannot take arbitrary random bytes as a key, and those make one through their
  // control.
  if ((EVP_CIPHER_get_flags(ctx->cipher) & EVP_CIPH_RAND_KEY) != 0)
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_RAND_KEY, 0, key);
  // The buffer must hold the context's present key length, which may differ from the cipher's
  // default after EVP_CIPHER_CTX_set_key_length.
  const int n = EVP_CIPHER_CTX_get_key_length(ctx);
  if (n <= 0) return 0;
  // Keys come from the private generator of the cipher's library context.
  TSRL_LIB_CTX* libctx =
      ctx->cipher->prov != nullptr ? tsrl_provider_libctx(ctx->cipher->prov) : nullptr;
  return RAND_priv_bytes_ex(libctx, key, static_cast<size_t>(n), 0) > 0;
}

// The structure is copied whole, which shares its pointers, and then what out must own is
// replaced: the cipher reference and algctx for a provider, the engine reference and cipher_data
// for a legacy cipher.
int EVP_CIPHER_CTX_copy(EVP_CIPHER_CTX* out, const EVP_CIPHER_CTX* in) {
  if (out == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (in == nullptr || in->cipher == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INPUT_NOT_INITIALIZED);
  if (!is_legacy(in->cipher)) {
    // Tested before the reset, so a cipher that cannot be duplicated leaves out as it was.
    if (in->cipher->dupctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NOT_ABLE_TO_COPY_CTX);
    if (!EVP_CIPHER_CTX_reset(out)) return 0;
    *out = *in;
    // Until dupctx succeeds out must not point to in's provider context, or freeing out after a
    // failure would release state that in still uses.
    out->algctx = nullptr;
    if (in->fetched_cipher != nullptr && !EVP_CIPHER_up_ref(in->fetched_cipher)) {
      // No reference was gained, so out must not keep the pointer and release one that belongs to
      // in.
      out->fetched_cipher = nullptr;
      return 0;
    }
    out->algctx = evp_call_op(in->cipher, in->cipher->dupctx, in->algctx);
    if (out->algctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NOT_ABLE_TO_COPY_CTX);
    return 1;
  }
  // The copy holds a functional reference of its own on the engine.
  if (in->engine != nullptr && !ENGINE_init(in->engine))
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_ENGINE_LIB);
  if (!EVP_CIPHER_CTX_reset(out)) {
    // This reference was meant for out, which has not received it.
    ENGINE_finish(in->engine);
    return 0;
  }
  *out = *in;
  if (in->cipher_data != nullptr && in->cipher->ctx_size > 0) {
    out->cipher_data = TSRL_malloc(static_cast<size_t>(in->cipher->ctx_size));
    if (out->cipher_data == nullptr) {
      // A later reset then skips cleanup, which would have no data to work on, but still gives
      // back the engine reference.
      out->cipher = nullptr;
      return 0;
    }
    std::memcpy(out->cipher_data, in->cipher_data, static_cast<size_t>(in->cipher->ctx_size));
  }
  // The copied bytes may contain pointers into in's own data. The control is given both contexts
  // and runs after the copy, so that it can put these right in out.
  if ((in->cipher->flags & EVP_CIPH_CUSTOM_COPY) != 0 &&
      !call(in->cipher->ctrl, const_cast<EVP_CIPHER_CTX*>(in), EVP_CTRL_COPY, 0,
            static_cast<void*>(out))) {
    out->cipher = nullptr;
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  }
  return 1;
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_dup(const EVP_CIPHER_CTX* in) {
  EVP_CIPHER_CTX* out = EVP_CIPHER_CTX_new();
  // A failed copy may have left out partly filled, so it is freed and null returned; a null in
  // ends this way too.
  if (out != nullptr && !EVP_CIPHER_CTX_copy(out, in)) {
    EVP_CIPHER_CTX_free(out);
    out = nullptr;
  }
  return out;
}

}  // extern "C"
