// The static records of the authenticated and wrapping modes: AES and ARIA in GCM and CCM (with
// their TLS record modes), AES in XTS and OCB, and the AES key wraps of RFC 3394 and RFC 5649. They
// buffer and finish themselves and take their parameters through numbered controls.
#include <cstring>

#include "internal/aes.h"
#include "internal/aria.h"
#include "internal/evp_legacy.h"
#include "internal/mem.h"
#include "internal/modes.h"
#include "internal/scope_exit.h"
#include "internal/tls_record.h"
#include "internal/wiped.h"
#include "tessrel/rand.h"

namespace {

using namespace tsrl::evp_legacy;
namespace rec = tsrl::tls_record;

// Builds one constant EVP_CIPHER per algorithm, mode and key size, and hands out its address
// through a C getter. The functions of a record share a state struct that state<T>() fetches from
// the cipher context. Key and IV may arrive together or apart, and the ordinary data paths of GCM,
// CCM, OCB and XTS refuse data until both are present. GCM and CCM are templates over a key
// policy; their TLS AAD control turns the next cipher call into one whole in-place record. In GCM,
// CCM and OCB a null output marks AAD, and in GCM and OCB a null input finishes the message.
int key_bits(const EVP_CIPHER_CTX* ctx) { return EVP_CIPHER_CTX_get_key_length(ctx) * 8; }

// ---- GCM and CCM, over AES or ARIA

// AES: the vector-permutation or table-driven encryption schedule; the builder's result is not
// looked at. The TLS records of one key are counted.
struct AesPolicy {
  using Key = AES_KEY;
  // Decides at compile time whether gcm_tls_cipher hands the TLS module a record counter or a null
  // pointer.
  static constexpr bool kCountRecords = true;
  // Hands back the block function along with the schedule, because the mode drivers call the
  // cipher through that pointer. Only the forward direction is prepared: GCM and CCM run the block
  // cipher forwards for decryption too.
  static bool set_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, Key* ks, block128_fn* block) {
    const int bits = key_bits(ctx);
    if (bits <= 0) return TSRL_FAIL(false, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
    const tsrl::aes::Impl& impl = tsrl::aes::impl();
    (void)impl.set_encrypt_key(key, bits, ks);
    *block = impl.encrypt;
    return true;
  }
};

// ARIA: the encryption schedule in either direction.
struct AriaPolicy {
  using Key = ARIA_KEY;
  static constexpr bool kCountRecords = false;
  static bool set_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, Key* ks, block128_fn* block) {
    *block = tsrl_aria_encrypt;
    // The key length is not tested beforehand as in AesPolicy; a negative result is the failure
    // signal. *block is already set by then, so the return value decides whether the schedule is
    // usable.
    if (tsrl_aria_set_encrypt_key(key, key_bits(ctx), ks) < 0)
      return TSRL_FAIL(false, ERR_LIB_EVP, EVP_R_ARIA_KEY_SETUP_FAILED);
    return true;
  }
};

// ---- GCM

template <typename P>
struct GcmState {
  typename P::Key ks;
  // Set once ks and gcm are keyed. Until then gcm_init_key can only store an IV, not apply it.
  int key_set;
  // An IV is ready for a message. The final call and each TLS record clear it, so the next message
  // has to bring its own.
  int iv_set;
  // Holds a pointer to ks, which has to be redirected when the state is copied.
  GCM128_CONTEXT gcm;
  // Points at the context's own buffer or at a heap block owned by this state; comparing it with
  // the context's iv tells which, and so whether to free it.
  unsigned char* iv;
  int ivlen;
  // -1 until a tag is supplied for decryption or computed by encryption. The tag bytes themselves
  // lie in the context's buf.
  int taglen;
  // Nonzero once EVP_CTRL_AEAD_SET_IV_FIXED has loaded the IV; EVP_CTRL_GCM_SET_IV_INV requires
  // it.
  int iv_gen;
  // -1 outside TLS. Any value from 0 up makes gcm_cipher treat its next call as a complete record.
  int tls_aad_len;
  uint64_t tls_enc_records;
};

// The TLS record module drives the GCM state through these; its context is the cipher context.
template <typename P>
bool gcm_setiv(void* c, const unsigned char* iv, size_t ivlen) {
  CRYPTO_gcm128_setiv(&state<GcmState<P>>(static_cast<EVP_CIPHER_CTX*>(c))->gcm, iv, ivlen);
  // CRYPTO_gcm128_setiv has no result to pass on, so this callback can only report success.
  return true;
}

// Decryption computes the tag into the context's buffer and compares it in constant time.
template <typename P>
bool gcm_one_shot(void* c, unsigned char* aad, size_t aad_len, const unsigned char* in, size_t len,
                  unsigned char* out, unsigned char* tag) {
  // Runs one whole message on an IV that is already set. The order is fixed by GCM's hash: AAD,
  // then data, then the tag.
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(c);
  GCM128_CONTEXT* gcm = &state<GcmState<P>>(ctx)->gcm;
  if (CRYPTO_gcm128_aad(gcm, aad, aad_len) != 0) return false;
  if (ctx->encrypt) {
    if (CRYPTO_gcm128_encrypt(gcm, in, out, len) != 0) return false;
    CRYPTO_gcm128_tag(gcm, tag, rec::kTagLen);
    return true;
  }
  if (CRYPTO_gcm128_decrypt(gcm, in, out, len) != 0) return false;
  // gcm_tls_cipher passes the record's AAD in this same buffer, so the tag may overwrite it only
  // now that the AAD has been absorbed.
  CRYPTO_gcm128_tag(gcm, ctx->buf, rec::kTagLen);
  // The plaintext is already in out at this point; a false result means it must not be used.
  return CRYPTO_memcmp(ctx->buf, tag, rec::kTagLen) == 0;
}

// The opaque argument is the context rather than the state, because gcm_one_shot also needs the
// direction and buf.
template <typename P>
rec::GcmOps gcm_ops(EVP_CIPHER_CTX* ctx) {
  return {ctx, gcm_setiv<P>, gcm_one_shot<P>};
}

// Built anew for each call, since EVP_CTRL_AEAD_SET_IVLEN can replace both the buffer and its
// length.
template <typename P>
rec::GcmIv gcm_iv(GcmState<P>* g) {
  return {g->iv, static_cast<size_t>(g->ivlen), g->iv_gen != 0};
}

// Takes key and IV in one call or in two, in either order. An IV that comes first is only stored,
// and the key call applies it; once a key is in place, a new IV goes straight into the GCM state.
// With neither given the call succeeds and changes nothing.
template <typename P>
int gcm_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, int) {
  GcmState<P>* g = state<GcmState<P>>(ctx);
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    block128_fn block = nullptr;
    if (!P::set_key(ctx, key, &g->ks, &block)) return 0;
    CRYPTO_gcm128_init(&g->gcm, &g->ks, block);
    // CRYPTO_gcm128_init starts the state afresh, so an IV stored before the key has to be applied
    // now.
    if (iv == nullptr && g->iv_set) iv = g->iv;
    if (iv != nullptr) {
      CRYPTO_gcm128_setiv(&g->gcm, iv, static_cast<size_t>(g->ivlen));
      g->iv_set = 1;
    }
    g->key_set = 1;
    return 1;
  }
  if (g->key_set)
    CRYPTO_gcm128_setiv(&g->gcm, iv, static_cast<size_t>(g->ivlen));
  else
    std::memcpy(g->iv, iv, static_cast<size_t>(g->ivlen));
  g->iv_set = 1;
  // An IV given outright ends the fixed-part scheme; IV generation then has to be set up again
  // through EVP_CTRL_AEAD_SET_IV_FIXED.
  g->iv_gen = 0;
  return 1;
}

// Returns 1 when done, 0 when refused and -1 for an unknown control. The TLS AAD control is the
// exception: on success it returns the tag length.
template <typename P>
int gcm_ctrl(EVP_CIPHER_CTX* c, int type, int arg, void* ptr) {
  GcmState<P>* g = state<GcmState<P>>(c);
  switch (type) {
    case EVP_CTRL_INIT:
      g->key_set = 0;
      g->iv_set = 0;
      g->ivlen = c->cipher->iv_len;
      g->iv = c->iv;
      g->taglen = -1;
      g->iv_gen = 0;
      g->tls_aad_len = -1;
      return 1;
    case EVP_CTRL_GET_IVLEN:
      *static_cast<int*>(ptr) = g->ivlen;
      return 1;
    case EVP_CTRL_AEAD_SET_IVLEN:
      if (arg <= 0) return 0;
      // IVs longer than the context's buffer live in their own.
      if (arg > EVP_MAX_IV_LENGTH && arg > g->ivlen) {
        // Only a heap block from an earlier long IV is freed. Setting 40 and then 30 allocates
        // once, and the 30 bytes use the front of the 40-byte block. Old IV bytes are not carried
        // into a new block, so the length has to be set before the IV.
        if (g->iv != c->iv) TSRL_free(g->iv);
        g->iv = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(arg)));
        if (g->iv == nullptr) {
          // The earlier block may already be freed, so pointer and length go back together to the
          // built-in buffer and the record's default length.
          g->iv = c->iv;
          g->ivlen = c->cipher->iv_len;
          return 0;
        }
      }
      g->ivlen = arg;
      return 1;
    case EVP_CTRL_AEAD_SET_TAG:
      // Only decryption takes a tag from outside. It has to be in place before the final call,
      // which checks it; lengths from 1 to 16 are accepted.
      if (arg <= 0 || arg > 16 || c->encrypt) return 0;
      std::memcpy(c->buf, ptr, static_cast<size_t>(arg));
      g->taglen = arg;
      return 1;
    case EVP_CTRL_AEAD_GET_TAG:
      // taglen stays -1 until the first encrypting final call has put a tag in buf, so asking
      // before that is refused. An arg below 16 yields the leading bytes of the tag.
      if (arg <= 0 || arg > 16 || !c->encrypt || g->taglen < 0) return 0;
      std::memcpy(ptr, c->buf, static_cast<size_t>(arg));
      return 1;
    case EVP_CTRL_AEAD_SET_IV_FIXED:
      // -1 stands for a complete IV: all ivlen bytes come from ptr, and nothing is drawn at
      // random.
      if (arg == -1) {
        std::memcpy(g->iv, ptr, static_cast<size_t>(g->ivlen));
        g->iv_gen = 1;
        return 1;
      }
      if (arg < 0 ||
          !rec::gcm_fixed_iv_fits(static_cast<size_t>(g->ivlen), static_cast<size_t>(arg)))
        return 0;
      std::memcpy(g->iv, ptr, static_cast<size_t>(arg));
      // When encrypting, the rest of the IV starts at a random value: a 12-byte IV with a 4-byte
      // fixed part draws 8 bytes. When decrypting, that rest is left for EVP_CTRL_GCM_SET_IV_INV
      // to fill in.
      if (c->encrypt && RAND_bytes(g->iv + arg, g->ivlen - arg) <= 0) return 0;
      g->iv_gen = 1;
      return 1;
    case EVP_CTRL_GCM_IV_GEN:
      // A length of zero or less is passed on as 0, since casting a negative arg to size_t would
      // make it huge.
      if (g->key_set == 0 ||
          !rec::gcm_next_iv(gcm_ops<P>(c), gcm_iv(g), static_cast<unsigned char*>(ptr),
                            arg <= 0 ? 0 : static_cast<size_t>(arg)))
        return 0;
      g->iv_set = 1;
      return 1;
    case EVP_CTRL_GCM_SET_IV_INV:
      if (g->iv_gen == 0 || g->key_set == 0 || c->encrypt) return 0;
      if (arg <= 0 || arg > g->ivlen) return 0;
      // The sender's explicit part replaces the tail of the IV. With ivlen 12 and arg 8, bytes 4
      // to 11 change and the fixed bytes 0 to 3 stay.
      std::memcpy(g->iv + g->ivlen - arg, ptr, static_cast<size_t>(arg));
      CRYPTO_gcm128_setiv(&g->gcm, g->iv, static_cast<size_t>(g->ivlen));
      g->iv_set = 1;
      return 1;
    case EVP_CTRL_AEAD_TLS1_AAD: {
      if (arg != static_cast<int>(rec::kAadLen)) return 0;
      g->tls_aad_len = arg;
      if constexpr (P::kCountRecords) g->tls_enc_records = 0;
      size_t len;
      if (!rec::take_aad(c->buf, static_cast<const unsigned char*>(ptr), rec::kExplicitIvLen,
                         rec::kTagLen, c->encrypt != 0, &len))
        return 0;
      // Tells the caller how many bytes the tag adds to the record.
      return static_cast<int>(rec::kTagLen);
    }
    case EVP_CTRL_COPY: {
      auto* out = static_cast<EVP_CIPHER_CTX*>(ptr);
      GcmState<P>* go = state<GcmState<P>>(out);
      // The copied state still carries the source's key pointer, so it is moved to the copy's own
      // schedule; otherwise the copy would depend on the source staying alive. A pointer to
      // anything but the source's ks cannot be moved this way, and the copy is refused. Null means
      // that no key has been set yet.
      if (g->gcm.key != nullptr) {
        if (g->gcm.key != &g->ks) return 0;
        go->gcm.key = &go->ks;
      }
      if (g->iv == c->iv) {
        go->iv = out->iv;
      } else {
        // A heap IV is duplicated because each context frees its own in gcm_cleanup; sharing the
        // block would free it twice.
        go->iv = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(g->ivlen)));
        if (go->iv == nullptr) return 0;
        std::memcpy(go->iv, g->iv, static_cast<size_t>(g->ivlen));
      }
      return 1;
    }
    default:
      return -1;
  }
}

// One TLS record in place: explicit IV, payload, tag.
template <typename P>
int gcm_tls_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  GcmState<P>* g = state<GcmState<P>>(ctx);
  // The length covers the explicit IV and the tag in both directions, so an encrypting caller must
  // leave room for them in the buffer.
  if (out != in || len < rec::kExplicitIvLen + rec::kTagLen) return -1;
  // Runs on each exit below, success or failure: a record uses up its AAD and IV, and the next one
  // has to supply new ones.
  auto done = tsrl::scope_exit([&] {
    g->iv_set = 0;
    g->tls_aad_len = -1;
  });
  uint64_t* records = nullptr;
  if constexpr (P::kCountRecords) records = &g->tls_enc_records;
  size_t n = 0;
  switch (rec::gcm_record(gcm_ops<P>(ctx), gcm_iv(g), records, ctx->encrypt != 0, ctx->buf,
                          static_cast<size_t>(g->tls_aad_len), out, len, &n)) {
    case rec::Status::kOk:
      return static_cast<int>(n);
    case rec::Status::kTooManyRecords:
      return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_TOO_MANY_RECORDS);
    case rec::Status::kFailed:
      break;
  }
  return -1;
}

// One entry for four jobs. With a TLS AAD pending, the call is a whole record; otherwise input
// without output is AAD, input with output is data, and no input is the final step. AAD and data
// return len, the final step returns 0, and failure is -1.
template <typename P>
int gcm_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  GcmState<P>* g = state<GcmState<P>>(ctx);
  if (!g->key_set) return -1;
  // Comes before the iv_set test because the record path gets its IV applied through the callbacks
  // in gcm_ops.
  if (g->tls_aad_len >= 0) return gcm_tls_cipher<P>(ctx, out, in, len);
  if (!g->iv_set) return -1;
  if (in != nullptr) {
    if (out == nullptr) {
      if (CRYPTO_gcm128_aad(&g->gcm, in, len) != 0) return -1;
    } else if (ctx->encrypt) {
      if (CRYPTO_gcm128_encrypt(&g->gcm, in, out, len) != 0) return -1;
    } else if (CRYPTO_gcm128_decrypt(&g->gcm, in, out, len) != 0) {
      return -1;
    }
    return static_cast<int>(len);
  }
  if (ctx->encrypt) {
    CRYPTO_gcm128_tag(&g->gcm, ctx->buf, 16);
    g->taglen = 16;
    g->iv_set = 0;
    return 0;
  }
  // With no expected tag there is nothing to verify against, so the final step fails. Plaintext
  // written by earlier calls counts as authentic only once this step has returned 0.
  if (g->taglen < 0) return -1;
  if (CRYPTO_gcm128_finish(&g->gcm, ctx->buf, static_cast<size_t>(g->taglen)) != 0) return -1;
  g->iv_set = 0;
  return 0;
}

template <typename P>
int gcm_cleanup(EVP_CIPHER_CTX* c) {
  GcmState<P>* g = state<GcmState<P>>(c);
  if (g == nullptr) return 0;
  TESSREL_cleanse(&g->gcm, sizeof(g->gcm));
  if (g->iv != c->iv) TSRL_free(g->iv);
  // With the pointer back on the context's own buffer, a second cleanup does not free the heap
  // block again.
  g->iv = c->iv;
  return 1;
}

// ---- CCM

template <typename P>
struct CcmState {
  typename P::Key ks;
  int key_set;
  int iv_set;
  // When decrypting, the expected tag is in the context's buf; when encrypting, a computed tag can
  // be fetched.
  int tag_set;
  // The message length has entered the CCM state. CCM authenticates the length in its very first
  // block, so it must be known before AAD or data.
  int len_set;
  // Bytes of the length field. The nonce gets the rest of 15: L = 3 leaves a 12-byte nonce and
  // limits a message to less than 2^24 bytes.
  int L;
  // Tag length in bytes; the controls keep it even and between 4 and 16.
  int M;
  int tls_aad_len;
  CCM128_CONTEXT ccm;
};

// Key and IV are independent here. The IV is only stored in the context and reaches the CCM state
// in ccm_cipher, once the message length is known.
template <typename P>
int ccm_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, int) {
  CcmState<P>* s = state<CcmState<P>>(ctx);
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    block128_fn block = nullptr;
    if (!P::set_key(ctx, key, &s->ks, &block)) return 0;
    // M and L are built into the CCM state at this point, so the controls that change them have to
    // run before the key is set.
    CRYPTO_ccm128_init(&s->ccm, static_cast<unsigned>(s->M), static_cast<unsigned>(s->L), &s->ks,
                       block);
    s->key_set = 1;
  }
  if (iv != nullptr) {
    // The number of bytes read follows from L, so the nonce length must also be settled before the
    // IV is passed.
    std::memcpy(ctx->iv, iv, static_cast<size_t>(15 - s->L));
    s->iv_set = 1;
  }
  return 1;
}

template <typename P>
int ccm_ctrl(EVP_CIPHER_CTX* c, int type, int arg, void* ptr) {
  CcmState<P>* s = state<CcmState<P>>(c);
  switch (type) {
    case EVP_CTRL_INIT:
      s->key_set = s->iv_set = s->tag_set = s->len_set = 0;
      // Until a control changes it, the nonce is 15 - 8 = 7 bytes long, whatever IV length the
      // record states. A 12-byte nonce has to be requested through EVP_CTRL_AEAD_SET_IVLEN.
      s->L = 8;
      s->M = 12;
      s->tls_aad_len = -1;
      return 1;
    case EVP_CTRL_GET_IVLEN:
      *static_cast<int*>(ptr) = 15 - s->L;
      return 1;
    case EVP_CTRL_AEAD_TLS1_AAD: {
      if (arg != static_cast<int>(rec::kAadLen)) return 0;
      s->tls_aad_len = arg;
      size_t len;
      // Uses M as it stands now, so the tag length has to be set before the TLS AAD.
      if (!rec::take_aad(c->buf, static_cast<const unsigned char*>(ptr), rec::kExplicitIvLen,
                         static_cast<size_t>(s->M), c->encrypt != 0, &len))
        return 0;
      return s->M;
    }
    case EVP_CTRL_AEAD_SET_IV_FIXED:
      // Loads only the fixed head of the nonce and leaves iv_set alone; the record path does not
      // look at that flag.
      if (arg != 4) return 0;
      std::memcpy(c->iv, ptr, 4);
      return 1;
    case EVP_CTRL_AEAD_SET_IVLEN:
      // Nonce length and L are two views of one value: a nonce of 12 becomes L = 3. The range
      // check below therefore admits nonces of 7 to 13 bytes.
      arg = 15 - arg;
      [[fallthrough]];
    case EVP_CTRL_CCM_SET_L:
      if (arg < 2 || arg > 8) return 0;
      s->L = arg;
      return 1;
    case EVP_CTRL_AEAD_SET_TAG:
      if ((arg & 1) != 0 || arg < 4 || arg > 16) return 0;
      // An encrypting caller may set only the length, with a null ptr; the tag itself comes out of
      // the encryption.
      if (c->encrypt && ptr != nullptr) return 0;
      if (ptr != nullptr) {
        s->tag_set = 1;
        std::memcpy(c->buf, ptr, static_cast<size_t>(arg));
      }
      s->M = arg;
      return 1;
    case EVP_CTRL_AEAD_GET_TAG:
      if (!c->encrypt || !s->tag_set) return 0;
      if (arg <= 0 || arg > 16 ||
          !CRYPTO_ccm128_tag(&s->ccm, static_cast<unsigned char*>(ptr), static_cast<size_t>(arg)))
        return 0;
      // Fetching the tag ends the message. A second fetch is refused, and the next message needs a
      // new IV and length, while the key stays.
      s->tag_set = s->iv_set = s->len_set = 0;
      return 1;
    case EVP_CTRL_COPY: {
      CcmState<P>* so = state<CcmState<P>>(static_cast<EVP_CIPHER_CTX*>(ptr));
      // Only the key pointer needs redirecting: the nonce and the tag lie in the context, not
      // behind pointers in this state.
      if (s->ccm.key != nullptr) {
        if (s->ccm.key != &s->ks) return 0;
        so->ccm.key = &so->ks;
      }
      return 1;
    }
    default:
      return -1;
  }
}

// The TLS record module drives the CCM state through these; its context is the CCM state.
template <typename P>
bool ccm_setiv(void* c, const unsigned char* nonce, size_t nonce_len, size_t msg_len) {
  // The CRYPTO call signals success with 0, the reverse of what these callbacks return.
  return CRYPTO_ccm128_setiv(&static_cast<CcmState<P>*>(c)->ccm, nonce, nonce_len, msg_len) == 0;
}
template <typename P>
bool ccm_setaad(void* c, const unsigned char* aad, size_t aad_len) {
  CRYPTO_ccm128_aad(&static_cast<CcmState<P>*>(c)->ccm, aad, aad_len);
  return true;
}
template <typename P>
bool ccm_seal(void* c, const unsigned char* in, unsigned char* out, size_t len, unsigned char* tag,
              size_t tag_len) {
  CCM128_CONTEXT* ccm = &static_cast<CcmState<P>*>(c)->ccm;
  return CRYPTO_ccm128_encrypt(ccm, in, out, len) == 0 && CRYPTO_ccm128_tag(ccm, tag, tag_len);
}
template <typename P>
bool ccm_open(void* c, const unsigned char* in, unsigned char* out, size_t len,
              const unsigned char* tag, size_t tag_len) {
  CCM128_CONTEXT* ccm = &static_cast<CcmState<P>*>(c)->ccm;
  if (CRYPTO_ccm128_decrypt(ccm, in, out, len) != 0) return false;
  // 16 bytes are enough because EVP_CTRL_AEAD_SET_TAG lets M grow no larger.
  tsrl::Wiped<unsigned char, 16> computed;
  return CRYPTO_ccm128_tag(ccm, computed.data(), tag_len) &&
         CRYPTO_memcmp(computed.data(), tag, tag_len) == 0;
}

template <typename P>
int ccm_tls_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  CcmState<P>* s = state<CcmState<P>>(ctx);
  if (out != in) return -1;
  // Here the state itself is the opaque argument; the nonce, AAD and direction from the context
  // are passed to ccm_record separately.
  const rec::CcmOps ops = {s, ccm_setiv<P>, ccm_setaad<P>, ccm_seal<P>, ccm_open<P>};
  size_t n = 0;
  if (rec::ccm_record(ops, ctx->iv, static_cast<size_t>(15 - s->L), static_cast<size_t>(s->M),
                      ctx->encrypt != 0, ctx->buf, static_cast<size_t>(s->tls_aad_len), out, len,
                      &n) != rec::Status::kOk)
    return -1;
  return static_cast<int>(n);
}

// CCM needs the length up front, so the payload of a message comes in a single call. Both pointers
// null announce the length, input alone is AAD, and input with output is the payload. Encryption
// then leaves the tag to be fetched, whereas decryption checks it within the same call.
template <typename P>
int ccm_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  CcmState<P>* s = state<CcmState<P>>(ctx);
  if (!s->key_set) return -1;
  if (s->tls_aad_len >= 0) return ccm_tls_cipher<P>(ctx, out, in, len);
  // A final call has nothing left to do, as the tag was made or checked along with the payload.
  if (in == nullptr && out != nullptr) return 0;
  if (!s->iv_set) return -1;
  const auto nlen = static_cast<size_t>(15 - s->L);
  if (out == nullptr) {
    if (in == nullptr) {
      // The message length, announced before the AAD.
      if (CRYPTO_ccm128_setiv(&s->ccm, ctx->iv, nlen, len) != 0) return -1;
      s->len_set = 1;
      return static_cast<int>(len);
    }
    // Nonempty AAD needs the announced length first; empty AAD passes without it.
    if (!s->len_set && len != 0) return -1;
    CRYPTO_ccm128_aad(&s->ccm, in, len);
    return static_cast<int>(len);
  }
  // The tag is verified in the same call that decrypts, so it has to be present before any data is
  // touched.
  if (!ctx->encrypt && !s->tag_set) return -1;
  // Without AAD the length need not be announced: it is taken from this one payload call.
  if (!s->len_set) {
    if (CRYPTO_ccm128_setiv(&s->ccm, ctx->iv, nlen, len) != 0) return -1;
    s->len_set = 1;
  }
  if (ctx->encrypt) {
    if (CRYPTO_ccm128_encrypt(&s->ccm, in, out, len) != 0) return -1;
    s->tag_set = 1;
    return static_cast<int>(len);
  }
  int ret = -1;
  if (CRYPTO_ccm128_decrypt(&s->ccm, in, out, len) == 0) {
    tsrl::Wiped<unsigned char, 16> tag;
    const auto m = static_cast<size_t>(s->M);
    if (CRYPTO_ccm128_tag(&s->ccm, tag.data(), m) && CRYPTO_memcmp(tag.data(), ctx->buf, m) == 0)
      ret = static_cast<int>(len);
  }
  // The plaintext reaches out before the tag can be compared, so a failure wipes it again. For
  // in-place decryption this means the ciphertext is gone too.
  if (ret == -1) TESSREL_cleanse(out, len);
  // Success or failure, the message is spent, and the next one needs a new IV and tag.
  s->iv_set = s->tag_set = s->len_set = 0;
  return ret;
}

// ---- XTS

struct XtsState {
  AES_KEY ks1;  // data key
  AES_KEY ks2;  // tweak key
  // Its key1 and key2 pointers double as flags: null until a key and an IV, respectively, have
  // been given.
  XTS128_CONTEXT xts;
};

// The key is two AES keys of equal size back to back, the first for data and the second for the
// tweak. A 64-byte key splits at byte 32 into two 256-bit keys.
int aes_xts_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv,
                     int enc) {
  XtsState* x = state<XtsState>(ctx);
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    const int len = EVP_CIPHER_CTX_get_key_length(ctx);
    if (len <= 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
    const int half = len / 2;
    // IEEE 1619 forbids equal halves; decryption of existing data stays possible.
    if (enc && CRYPTO_memcmp(key, key + half, static_cast<size_t>(half)) == 0)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_XTS_DUPLICATED_KEYS);
    const tsrl::aes::Impl& impl = tsrl::aes::impl();
    const int bits = half * 8;
    // Only the data key depends on the direction. The tweak is encrypted for decryption as well,
    // so ks2 always gets an encryption schedule.
    if (enc) {
      (void)impl.set_encrypt_key(key, bits, &x->ks1);
      x->xts.block1 = impl.encrypt;
    } else {
      (void)impl.set_decrypt_key(key, bits, &x->ks1);
      x->xts.block1 = impl.decrypt;
    }
    (void)impl.set_encrypt_key(key + half, bits, &x->ks2);
    x->xts.block2 = impl.encrypt;
    x->xts.key1 = &x->ks1;
  }
  if (iv != nullptr) {
    // Set here and not with the key, so aes_xts_cipher refuses data until a tweak has been
    // supplied.
    x->xts.key2 = &x->ks2;
    std::memcpy(ctx->iv, iv, 16);
  }
  return 1;
}

int aes_xts_ctrl(EVP_CIPHER_CTX* c, int type, int, void* ptr) {
  XtsState* x = state<XtsState>(c);
  if (type == EVP_CTRL_INIT) {
    x->xts.key1 = x->xts.key2 = nullptr;
    return 1;
  }
  if (type != EVP_CTRL_COPY) return -1;
  XtsState* xo = state<XtsState>(static_cast<EVP_CIPHER_CTX*>(ptr));
  // A pointer that is set moves to the copy's own schedule; a null one stays null, so the copy is
  // exactly as ready as its source.
  if (x->xts.key1 != nullptr) {
    if (x->xts.key1 != &x->ks1) return 0;
    xo->xts.key1 = &xo->ks1;
  }
  if (x->xts.key2 != nullptr) {
    if (x->xts.key2 != &x->ks2) return 0;
    xo->xts.key2 = &xo->ks2;
  }
  return 1;
}

// Each call processes one complete data unit under the tweak in ctx->iv, and the unit must hold at
// least one 16-byte block. The result is 1 or 0, not a byte count.
int aes_xts_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  XtsState* x = state<XtsState>(ctx);
  if (x->xts.key1 == nullptr || x->xts.key2 == nullptr || out == nullptr || in == nullptr ||
      len < 16)
    return 0;
  // 2^24 bytes are 2^20 blocks of 16 bytes, the most that the XTS standard allows in one data
  // unit.
  if (len > (size_t{1} << 24)) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_XTS_DATA_UNIT_IS_TOO_LARGE);
  return CRYPTO_xts128_encrypt(&x->xts, ctx->iv, in, out, len, ctx->encrypt) == 0 ? 1 : 0;
}

// ---- OCB

struct OcbState {
  // Both schedules are needed: OCB decryption runs the cipher backwards on full data blocks but
  // still forwards for offsets and AAD.
  AES_KEY ksenc;
  AES_KEY ksdec;
  int key_set;
  int iv_set;
  OCB128_CONTEXT ocb;
  // Points at the context's own buffer throughout, since IV lengths stop at 15 and need no heap
  // block.
  unsigned char* iv;
  unsigned char tag[16];
  // Data and AAD are separate streams, each with its own unfinished block. Between calls each fill
  // count is between 0 and 15.
  unsigned char data_buf[16];
  unsigned char aad_buf[16];
  int data_buf_len;
  int aad_buf_len;
  int ivlen;
  int taglen;
};

int aes_ocb_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, int) {
  OcbState* o = state<OcbState>(ctx);
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    const int bits = key_bits(ctx);
    if (bits <= 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
    const tsrl::aes::Impl& impl = tsrl::aes::impl();
    (void)impl.set_encrypt_key(key, bits, &o->ksenc);
    (void)impl.set_decrypt_key(key, bits, &o->ksdec);
    if (!CRYPTO_ocb128_init(&o->ocb, &o->ksenc, &o->ksdec, impl.encrypt, impl.decrypt, nullptr))
      return 0;
    if (iv == nullptr && o->iv_set) iv = o->iv;
    if (iv != nullptr) {
      // The tag length is part of what OCB derives its starting offset from, so it has to be
      // settled before the IV is applied.
      if (CRYPTO_ocb128_setiv(&o->ocb, iv, static_cast<size_t>(o->ivlen),
                              static_cast<size_t>(o->taglen)) != 1)
        return 0;
      o->iv_set = 1;
    }
    o->key_set = 1;
    return 1;
  }
  if (o->key_set)
    (void)CRYPTO_ocb128_setiv(&o->ocb, iv, static_cast<size_t>(o->ivlen),
                              static_cast<size_t>(o->taglen));
  else
    std::memcpy(o->iv, iv, static_cast<size_t>(o->ivlen));
  o->iv_set = 1;
  return 1;
}

int aes_ocb_ctrl(EVP_CIPHER_CTX* c, int type, int arg, void* ptr) {
  OcbState* o = state<OcbState>(c);
  switch (type) {
    case EVP_CTRL_INIT:
      o->key_set = 0;
      o->iv_set = 0;
      o->ivlen = c->cipher->iv_len;
      o->iv = c->iv;
      o->taglen = 16;
      o->data_buf_len = 0;
      o->aad_buf_len = 0;
      return 1;
    case EVP_CTRL_GET_IVLEN:
      *static_cast<int*>(ptr) = o->ivlen;
      return 1;
    case EVP_CTRL_AEAD_SET_IVLEN:
      if (arg <= 0 || arg > 15) return 0;
      o->ivlen = arg;
      return 1;
    case EVP_CTRL_AEAD_SET_TAG:
      if (ptr == nullptr) {
        // The cast turns a negative length into a huge one, so a single comparison rejects both
        // ends: -1 becomes 4294967295.
        if (static_cast<unsigned>(arg) > 16) return 0;
        o->taglen = arg;
        return 1;
      }
      // The expected tag must have exactly the length set earlier, 16 by default; a null ptr
      // changes that length first.
      if (arg != o->taglen || c->encrypt) return 0;
      std::memcpy(o->tag, ptr, static_cast<size_t>(arg));
      return 1;
    case EVP_CTRL_AEAD_GET_TAG:
      if (arg != o->taglen || !c->encrypt) return 0;
      std::memcpy(ptr, o->tag, static_cast<size_t>(arg));
      return 1;
    case EVP_CTRL_COPY: {
      OcbState* oo = state<OcbState>(static_cast<EVP_CIPHER_CTX*>(ptr));
      // The IV pointer moves to the copy's own buffer, and the call below is given the copy's
      // schedules so that it does not lean on the source's keys.
      if (o->iv == c->iv) oo->iv = static_cast<EVP_CIPHER_CTX*>(ptr)->iv;
      return CRYPTO_ocb128_copy_ctx(&oo->ocb, &o->ocb, &oo->ksenc, &oo->ksdec);
    }
    default:
      return -1;
  }
}

// Returns nonzero on success. A length that is not a multiple of 16 closes its stream, so partial
// blocks are passed only from the final call.
int ocb_step(OcbState* o, int enc, bool aad, const unsigned char* in, unsigned char* out,
             size_t n) {
  if (aad) return CRYPTO_ocb128_aad(&o->ocb, in, n);
  return enc ? CRYPTO_ocb128_encrypt(&o->ocb, in, out, n)
             : CRYPTO_ocb128_decrypt(&o->ocb, in, out, n);
}

// Processes whole blocks and holds back the rest, so the result can differ from len. Two data
// calls of 10 bytes each return 0 and then 16; 4 bytes stay buffered, and the final call returns
// 4.
int aes_ocb_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  OcbState* o = state<OcbState>(ctx);
  if (!o->iv_set || !o->key_set) return -1;
  int written = 0;
  if (in != nullptr) {
    const bool aad = out == nullptr;
    unsigned char* buf = aad ? o->aad_buf : o->data_buf;
    int* buf_len = aad ? &o->aad_buf_len : &o->data_buf_len;
    // Output lags behind input by the buffered bytes, hence the offset: when working in place, in
    // equals out + *buf_len.
    if (!aad && evp_is_partially_overlapping(out + *buf_len, in, static_cast<int>(len)))
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PARTIALLY_OVERLAPPING);
    if (*buf_len > 0) {
      const auto remaining = static_cast<size_t>(16 - *buf_len);
      // Still short of a full block: the bytes are only collected and nothing is written.
      if (remaining > len) {
        std::memcpy(buf + *buf_len, in, len);
        *buf_len += static_cast<int>(len);
        return 0;
      }
      std::memcpy(buf + *buf_len, in, remaining);
      if (!ocb_step(o, ctx->encrypt, aad, buf, out, 16)) return -1;
      written += 16;
      len -= remaining;
      in += remaining;
      if (!aad) out += 16;
      *buf_len = 0;
    }
    const size_t trailing = len % 16;
    if (len != trailing) {
      if (!ocb_step(o, ctx->encrypt, aad, in, out, len - trailing)) return -1;
      written += static_cast<int>(len - trailing);
      in += len - trailing;
    }
    if (trailing > 0) {
      std::memcpy(buf, in, trailing);
      *buf_len = static_cast<int>(trailing);
    }
    return written;
  }
  // No input means the final step. Leftover partial blocks go in now, when no more data can follow
  // them, and the tag comes after both streams.
  if (o->data_buf_len > 0) {
    if (!ocb_step(o, ctx->encrypt, false, o->data_buf, out, static_cast<size_t>(o->data_buf_len)))
      return -1;
    written = o->data_buf_len;
    o->data_buf_len = 0;
  }
  if (o->aad_buf_len > 0) {
    if (!ocb_step(o, ctx->encrypt, true, o->aad_buf, nullptr, static_cast<size_t>(o->aad_buf_len)))
      return -1;
    o->aad_buf_len = 0;
  }
  if (!ctx->encrypt) {
    if (o->taglen < 0) return -1;
    // Decryption compares against the supplied tag here and fails on a mismatch. Encryption
    // computes all 16 bytes, of which EVP_CTRL_AEAD_GET_TAG hands out taglen.
    if (CRYPTO_ocb128_finish(&o->ocb, o->tag, static_cast<size_t>(o->taglen)) != 0) return -1;
  } else if (CRYPTO_ocb128_tag(&o->ocb, o->tag, 16) != 1) {
    return -1;
  }
  o->iv_set = 0;
  return written;
}

int aes_ocb_cleanup(EVP_CIPHER_CTX* c) {
  CRYPTO_ocb128_cleanup(&state<OcbState>(c)->ocb);
  return 1;
}

// ---- Key wrap

struct WrapState {
  AES_KEY ks;
  const unsigned char* iv;  // none: the standard's default IV
};

int aes_wrap_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv,
                      int enc) {
  WrapState* w = state<WrapState>(ctx);
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    const int bits = key_bits(ctx);
    if (bits <= 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
    // Unwrapping runs AES backwards, so enc picks the schedule and has to agree with ctx->encrypt,
    // which later picks the routine.
    if (enc)
      (void)AES_set_encrypt_key(key, bits, &w->ks);
    else
      (void)AES_set_decrypt_key(key, bits, &w->ks);
    // A new key without an IV goes back to the default IV, so one set for an earlier key does not
    // linger.
    if (iv == nullptr) w->iv = nullptr;
  }
  if (iv != nullptr) {
    const int n = EVP_CIPHER_CTX_get_iv_length(ctx);
    if (n < 0 || n > EVP_MAX_IV_LENGTH) return 0;
    std::memcpy(ctx->iv, iv, static_cast<size_t>(n));
    w->iv = ctx->iv;
  }
  return 1;
}

// Adapts AES_encrypt to the untyped key pointer that the wrap routines pass to their block
// function.
void aes_block_encrypt(const unsigned char* in, unsigned char* out, const void* key) {
  AES_encrypt(in, out, static_cast<const AES_KEY*>(key));
}
void aes_block_decrypt(const unsigned char* in, unsigned char* out, const void* key) {
  AES_decrypt(in, out, static_cast<const AES_KEY*>(key));
}

int aes_wrap_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                    size_t inlen) {
  WrapState* w = state<WrapState>(ctx);
  // The padded records are the ones with a 4-byte IV, so the IV length tells the two algorithms
  // apart.
  const bool pad = EVP_CIPHER_CTX_get_iv_length(ctx) == 4;
  if (in == nullptr) return 0;
  if (inlen == 0) return -1;
  // Wrapped data is made of 8-byte units and has at least two, the check value and one unit of
  // key. Without padding, the input for wrapping must be whole units as well.
  if (!ctx->encrypt && (inlen < 16 || (inlen & 7) != 0)) return -1;
  if (!pad && (inlen & 7) != 0) return -1;
  // Keeps the result within int. Wrapping adds at most 7 bytes of padding and 8 of check value:
  // the largest input let through, 2147483631, gives 2147483640.
  if (inlen > static_cast<size_t>(INT32_MAX) - 16) return -1;
  if (evp_is_partially_overlapping(out, in, static_cast<int>(inlen)))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PARTIALLY_OVERLAPPING);
  // A null output asks for the size. Wrapping 20 bytes with padding gives 24 + 8 = 32, and 16
  // bytes without it give 24. For a padded unwrap, inlen - 8 is only an upper bound, as the
  // padding length is unknown before decryption.
  if (out == nullptr) {
    if (!ctx->encrypt) return static_cast<int>(inlen - 8);
    return static_cast<int>(pad ? ((inlen + 7) / 8) * 8 + 8 : inlen + 8);
  }
  size_t r;
  if (pad)
    r = ctx->encrypt ? CRYPTO_128_wrap_pad(&w->ks, w->iv, out, in, inlen, aes_block_encrypt)
                     : CRYPTO_128_unwrap_pad(&w->ks, w->iv, out, in, inlen, aes_block_decrypt);
  else
    r = ctx->encrypt ? CRYPTO_128_wrap(&w->ks, w->iv, out, in, inlen, aes_block_encrypt)
                     : CRYPTO_128_unwrap(&w->ks, w->iv, out, in, inlen, aes_block_decrypt);
  // The wrap routines report failure, including a failed integrity check, as 0; here it becomes
  // -1.
  return r != 0 ? static_cast<int>(r) : -1;
}

// ---- Records

constexpr unsigned long kAeadFlags =
    EVP_CIPH_FLAG_AEAD_CIPHER | EVP_CIPH_FLAG_CUSTOM_CIPHER | EVP_CIPH_CUSTOM_IV_LENGTH |
    EVP_CIPH_CUSTOM_COPY | EVP_CIPH_CTRL_INIT | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CUSTOM_IV;
// Leaves out EVP_CIPH_FLAG_CUSTOM_CIPHER, which the other two sets have, because aes_xts_cipher
// does not return a byte count.
constexpr unsigned long kXtsFlags = EVP_CIPH_XTS_MODE | EVP_CIPH_CUSTOM_COPY | EVP_CIPH_CTRL_INIT |
                                    EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CUSTOM_IV;
// No EVP_CIPH_CTRL_INIT here, as the wrap records have no control function to receive it.
constexpr unsigned long kWrapFlags = EVP_CIPH_WRAP_MODE | EVP_CIPH_FLAG_CUSTOM_CIPHER |
                                     EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CUSTOM_IV;

template <typename P = AesPolicy>
constexpr EVP_CIPHER gcm(int nid, int key) {
  return evp_static_cipher(nid, 1, key, 12, EVP_CIPH_GCM_MODE | kAeadFlags, gcm_init_key<P>,
                           gcm_cipher<P>, gcm_cleanup<P>, sizeof(GcmState<P>), gcm_ctrl<P>);
}
template <typename P = AesPolicy>
constexpr EVP_CIPHER ccm(int nid, int key) {
  return evp_static_cipher(nid, 1, key, 12, EVP_CIPH_CCM_MODE | kAeadFlags, ccm_init_key<P>,
                           ccm_cipher<P>, nullptr, sizeof(CcmState<P>), ccm_ctrl<P>);
}
constexpr EVP_CIPHER xts(int nid, int key) {
  return evp_static_cipher(nid, 1, key, 16, kXtsFlags, aes_xts_init_key, aes_xts_cipher, nullptr,
                           sizeof(XtsState), aes_xts_ctrl);
}
// Block size 16, where GCM and CCM state 1: OCB buffers input, and a call can write more bytes
// than it was given.
constexpr EVP_CIPHER ocb(int nid, int key) {
  return evp_static_cipher(nid, 16, key, 12, EVP_CIPH_OCB_MODE | kAeadFlags, aes_ocb_init_key,
                           aes_ocb_cipher, aes_ocb_cleanup, sizeof(OcbState), aes_ocb_ctrl);
}
constexpr EVP_CIPHER wrap(int nid, int key, int iv) {
  return evp_static_cipher(nid, 8, key, iv, kWrapFlags, aes_wrap_init_key, aes_wrap_cipher, nullptr,
                           sizeof(WrapState), nullptr);
}

constexpr EVP_CIPHER kGcm128 = gcm(895, 16), kGcm192 = gcm(898, 24), kGcm256 = gcm(901, 32);
constexpr EVP_CIPHER kCcm128 = ccm(896, 16), kCcm192 = ccm(899, 24), kCcm256 = ccm(902, 32);
constexpr EVP_CIPHER kAriaGcm128 = gcm<AriaPolicy>(1123, 16),
                     kAriaGcm192 = gcm<AriaPolicy>(1124, 24),
                     kAriaGcm256 = gcm<AriaPolicy>(1125, 32);
constexpr EVP_CIPHER kAriaCcm128 = ccm<AriaPolicy>(1120, 16),
                     kAriaCcm192 = ccm<AriaPolicy>(1121, 24),
                     kAriaCcm256 = ccm<AriaPolicy>(1122, 32);
// Key sizes count both halves, so XTS with AES-128 takes 32 bytes and with AES-256 takes 64.
constexpr EVP_CIPHER kXts128 = xts(913, 32), kXts256 = xts(914, 64);
constexpr EVP_CIPHER kOcb128 = ocb(958, 16), kOcb192 = ocb(959, 24), kOcb256 = ocb(960, 32);
constexpr EVP_CIPHER kWrap128 = wrap(788, 16, 8), kWrap192 = wrap(789, 24, 8),
                     kWrap256 = wrap(790, 32, 8);
// The 4-byte IV length is what switches aes_wrap_cipher to padding, so it cannot be changed on its
// own.
constexpr EVP_CIPHER kWrapPad128 = wrap(897, 16, 4), kWrapPad192 = wrap(900, 24, 4),
                     kWrapPad256 = wrap(903, 32, 4);

}  // namespace

extern "C" {
// The records are constants with static storage: a getter returns the same address each time, and
// callers have nothing to free.
const EVP_CIPHER* EVP_aria_128_gcm(void) { return &kAriaGcm128; }
const EVP_CIPHER* EVP_aria_192_gcm(void) { return &kAriaGcm192; }
const EVP_CIPHER* EVP_aria_256_gcm(void) { return &kAriaGcm256; }
const EVP_CIPHER* EVP_aria_128_ccm(void) { return &kAriaCcm128; }
const EVP_CIPHER* EVP_aria_192_ccm(void) { return &kAriaCcm192; }
const EVP_CIPHER* EVP_aria_256_ccm(void) { return &kAriaCcm256; }
const EVP_CIPHER* EVP_aes_128_gcm(void) { return &kGcm128; }
const EVP_CIPHER* EVP_aes_192_gcm(void) { return &kGcm192; }
const EVP_CIPHER* EVP_aes_256_gcm(void) { return &kGcm256; }
const EVP_CIPHER* EVP_aes_128_ccm(void) { return &kCcm128; }
const EVP_CIPHER* EVP_aes_192_ccm(void) { return &kCcm192; }
const EVP_CIPHER* EVP_aes_256_ccm(void) { return &kCcm256; }
const EVP_CIPHER* EVP_aes_128_xts(void) { return &kXts128; }
const EVP_CIPHER* EVP_aes_256_xts(void) { return &kXts256; }
const EVP_CIPHER* EVP_aes_128_ocb(void) { return &kOcb128; }
const EVP_CIPHER* EVP_aes_192_ocb(void) { return &kOcb192; }
const EVP_CIPHER* EVP_aes_256_ocb(void) { return &kOcb256; }
const EVP_CIPHER* EVP_aes_128_wrap(void) { return &kWrap128; }
const EVP_CIPHER* EVP_aes_192_wrap(void) { return &kWrap192; }
const EVP_CIPHER* EVP_aes_256_wrap(void) { return &kWrap256; }
const EVP_CIPHER* EVP_aes_128_wrap_pad(void) { return &kWrapPad128; }
const EVP_CIPHER* EVP_aes_192_wrap_pad(void) { return &kWrapPad192; }
const EVP_CIPHER* EVP_aes_256_wrap_pad(void) { return &kWrapPad256; }
}
