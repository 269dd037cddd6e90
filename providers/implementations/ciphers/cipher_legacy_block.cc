// Blowfish, CAST5, IDEA, RC2 and RC5 for the legacy provider, one family: each context is the
// common cipher context followed by the cipher's key schedule, each mode a hardware table whose
// key set-up builds the schedule and whose cipher call runs the primitive's own mode routine.
// RC2 adds the effective key bits with their algorithm-identifier parameters, RC5 the rounds.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/cipher_table.h"
#include "internal/ciphercommon.h"
#include "internal/ciphers_legacy.h"
#include "internal/core_dispatch.h"
#include "internal/der.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/packet.h"
#include "internal/wiped.h"
#include "tessrel/blowfish.h"
#include "tessrel/cast.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/idea.h"
#include "tessrel/proverr.h"
#include "tessrel/rc2.h"
#include "tessrel/rc5.h"

namespace {

// The primitives take signed lengths: the mode routines feed them at most 2^30 bytes a call.
constexpr size_t kChunk = size_t{1} << 30;

// The common context has to stay the first member: own() turns a PROV_CIPHER_CTX pointer into a
// pointer to the whole structure by a plain cast, so anything placed before base would shift ks
// and corrupt it.
template <typename Ks>
struct LegacyCtx {
  PROV_CIPHER_CTX base;
  Ks ks;
};
// Same layout rule as LegacyCtx. key_bits is separate from base.keylen: a 16-byte key may be
// expanded with only 40 effective bits. Changing it leaves an existing ks as it is until Rc2::init
// runs again.
struct Rc2Ctx {
  PROV_CIPHER_CTX base;
  RC2_KEY ks;
  size_t key_bits;  // effective key bits for the next key
};
// Same layout rule as LegacyCtx. Rc5::init reads rounds when it expands a key, so a new value has
// no effect on a schedule already built.
struct Rc5Ctx {
  PROV_CIPHER_CTX base;
  RC5_KEY ks;
  unsigned int rounds;  // for the next key
};

// Key lengths beyond what a primitive reads are cut by the primitive itself; this only keeps
// the conversion to its signed length argument in range.
int key_int(size_t keylen) { return static_cast<int>(keylen < 1024 ? keylen : 1024); }

// Each cipher is a struct of static functions with the same names and signatures, which the hw_
// templates call without knowing the primitive. A new cipher needs Ctx, the two flags, init and
// the four mode calls. base.iv is handed over as a pointer, so the primitive's updated chaining
// value stays in the context for the next call.
struct Bf {
  using Ctx = LegacyCtx<BF_KEY>;
  // Makes Alg add the variable-length flag when it sets up the context.
  static constexpr bool kVarKeylen = true;
  // Decides whether Alg::newctx hands the provider context on to the generic set-up or gives it
  // nullptr.
  static constexpr bool kPassProvctx = true;
  // The primitive reports no result, so this returns success for every key.
  static int init(Ctx* c, const unsigned char* key, size_t keylen) {
    BF_set_key(&c->ks, key_int(keylen), key);
    return 1;
  }
  static void ecb(const unsigned char* in, unsigned char* out, Ctx* c, int enc) {
    BF_ecb_encrypt(in, out, &c->ks, enc);
  }
  static void cbc(const unsigned char* in, unsigned char* out, long n, Ctx* c, int enc) {
    BF_cbc_encrypt(in, out, n, &c->ks, c->base.iv, enc);
  }
  static void ofb(const unsigned char* in, unsigned char* out, long n, Ctx* c, int* num) {
    BF_ofb64_encrypt(in, out, n, &c->ks, c->base.iv, num);
  }
  static void cfb(const unsigned char* in, unsigned char* out, long n, Ctx* c, int* num, int enc) {
    BF_cfb64_encrypt(in, out, n, &c->ks, c->base.iv, num, enc);
  }
};

struct Cast {
  using Ctx = LegacyCtx<CAST_KEY>;
  static constexpr bool kVarKeylen = true;
  static constexpr bool kPassProvctx = true;
  static int init(Ctx* c, const unsigned char* key, size_t keylen) {
    CAST_set_key(&c->ks, key_int(keylen), key);
    return 1;
  }
  static void ecb(const unsigned char* in, unsigned char* out, Ctx* c, int enc) {
    CAST_ecb_encrypt(in, out, &c->ks, enc);
  }
  static void cbc(const unsigned char* in, unsigned char* out, long n, Ctx* c, int enc) {
    CAST_cbc_encrypt(in, out, n, &c->ks, c->base.iv, enc);
  }
  static void ofb(const unsigned char* in, unsigned char* out, long n, Ctx* c, int* num) {
    CAST_ofb64_encrypt(in, out, n, &c->ks, c->base.iv, num);
  }
  static void cfb(const unsigned char* in, unsigned char* out, long n, Ctx* c, int* num, int enc) {
    CAST_cfb64_encrypt(in, out, n, &c->ks, c->base.iv, num, enc);
  }
};

// IDEA runs backwards only for ECB and CBC decryption; the schedule follows the direction at
// the time of the key, so a context keyed to encrypt needs the key again to decrypt.
struct Idea {
  using Ctx = LegacyCtx<IDEA_KEY_SCHEDULE>;
  static constexpr bool kVarKeylen = false;
  static constexpr bool kPassProvctx = true;
  static int init(Ctx* c, const unsigned char* key, size_t) {
    // OFB and CFB run the block cipher forwards in both directions, so they need the encryption
    // schedule even when decrypting. Both base.enc and base.mode must therefore be set before the
    // key arrives here.
    if (c->base.enc || c->base.mode == kModeOfb || c->base.mode == kModeCfb) {
      IDEA_set_encrypt_key(key, &c->ks);
    } else {
      // The decryption schedule is computed from an encryption schedule, which is needed only for
      // this step and so goes into a temporary instead of the context.
      tsrl::WipedValue<IDEA_KEY_SCHEDULE> tmp;
      IDEA_set_encrypt_key(key, tmp.get());
      IDEA_set_decrypt_key(tmp.get(), &c->ks);
    }
    return 1;
  }
  // The direction is left unnamed because the primitive takes none: the schedule chosen in init
  // alone decides whether blocks are encrypted or decrypted. CBC still needs enc, since the
  // chaining XOR happens on a different side of the block operation.
  static void ecb(const unsigned char* in, unsigned char* out, Ctx* c, int) {
    IDEA_ecb_encrypt(in, out, &c->ks);
  }
  static void cbc(const unsigned char* in, unsigned char* out, long n, Ctx* c, int enc) {
    IDEA_cbc_encrypt(in, out, n, &c->ks, c->base.iv, enc);
  }
  static void ofb(const unsigned char* in, unsigned char* out, long n, Ctx* c, int* num) {
    IDEA_ofb64_encrypt(in, out, n, &c->ks, c->base.iv, num);
  }
  static void cfb(const unsigned char* in, unsigned char* out, long n, Ctx* c, int* num, int enc) {
    IDEA_cfb64_encrypt(in, out, n, &c->ks, c->base.iv, num, enc);
  }
};

struct Rc2 {
  using Ctx = Rc2Ctx;
  static constexpr bool kVarKeylen = true;
  static constexpr bool kPassProvctx = false;
  static int init(Ctx* c, const unsigned char* key, size_t keylen) {
    // The expansion needs at least one key byte.
    if (keylen == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    // The effective bits come from a caller's size_t, so values of 4096 and above are passed as 0
    // to keep the conversion to int in range: 4095 goes through unchanged, 4096 becomes 0.
    RC2_set_key(&c->ks, key_int(keylen), key,
                static_cast<int>(c->key_bits < 4096 ? c->key_bits : 0));
    return 1;
  }
  static void ecb(const unsigned char* in, unsigned char* out, Ctx* c, int enc) {
    RC2_ecb_encrypt(in, out, &c->ks, enc);
  }
  static void cbc(const unsigned char* in, unsigned char* out, long n, Ctx* c, int enc) {
    RC2_cbc_encrypt(in, out, n, &c->ks, c->base.iv, enc);
  }
  static void ofb(const unsigned char* in, unsigned char* out, long n, Ctx* c, int* num) {
    RC2_ofb64_encrypt(in, out, n, &c->ks, c->base.iv, num);
  }
  static void cfb(const unsigned char* in, unsigned char* out, long n, Ctx* c, int* num, int enc) {
    RC2_cfb64_encrypt(in, out, n, &c->ks, c->base.iv, num, enc);
  }
};

struct Rc5 {
  using Ctx = Rc5Ctx;
  static constexpr bool kVarKeylen = true;
  static constexpr bool kPassProvctx = false;
  static int init(Ctx* c, const unsigned char* key, size_t keylen) {
    // The length test comes first, so the conversion to int is never reached with more than 255. A
    // refusal by the primitive itself is reported with the same key length error.
    if (keylen > 255 ||
        !RC5_set_key(&c->ks, static_cast<int>(keylen), key, static_cast<int>(c->rounds)))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    return 1;
  }
  static void ecb(const unsigned char* in, unsigned char* out, Ctx* c, int enc) {
    RC5_ecb_encrypt(in, out, &c->ks, enc);
  }
  static void cbc(const unsigned char* in, unsigned char* out, long n, Ctx* c, int enc) {
    RC5_cbc_encrypt(in, out, n, &c->ks, c->base.iv, enc);
  }
  static void ofb(const unsigned char* in, unsigned char* out, long n, Ctx* c, int* num) {
    RC5_ofb64_encrypt(in, out, n, &c->ks, c->base.iv, num);
  }
  static void cfb(const unsigned char* in, unsigned char* out, long n, Ctx* c, int* num, int enc) {
    RC5_cfb64_encrypt(in, out, n, &c->ks, c->base.iv, num, enc);
  }
};

// Recovers the cipher's own context from the common one. It holds only because base is the first
// member of every Ctx, and T must be the cipher the context was allocated for.
template <typename T>
typename T::Ctx* own(PROV_CIPHER_CTX* c) {
  return reinterpret_cast<typename T::Ctx*>(c);
}

template <typename T>
int hw_init(PROV_CIPHER_CTX* c, const unsigned char* key, size_t keylen) {
  return T::init(own<T>(c), key, keylen);
}

// Feeds the primitive one block at a time, as its ECB call takes no length. A tail shorter than a
// block is left unprocessed and still counts as success: with 8-byte blocks and len 20, blocks at
// 0 and 8 are handled and the last 4 bytes of out are not written.
template <typename T>
int hw_ecb(PROV_CIPHER_CTX* c, unsigned char* out, const unsigned char* in, size_t len) {
  if (len < c->blocksize) return 1;
  for (size_t i = 0; i + c->blocksize <= len; i += c->blocksize)
    T::ecb(in + i, out + i, own<T>(c), c->enc);
  return 1;
}

// Splits long input into pieces of kChunk bytes. Because kChunk is a multiple of the 8-byte block
// and the chaining value lives in base.iv, the result is the same as for one unbroken call.
template <typename T>
int hw_cbc(PROV_CIPHER_CTX* c, unsigned char* out, const unsigned char* in, size_t len) {
  // An input of 2^30 + 24 bytes takes one turn here and leaves 24 bytes for the call below; an
  // exact multiple leaves nothing.
  for (; len >= kChunk; len -= kChunk, in += kChunk, out += kChunk)
    T::cbc(in, out, static_cast<long>(kChunk), own<T>(c), c->enc);
  // Skipped for a zero remainder, so empty input leaves the IV alone.
  if (len > 0) T::cbc(in, out, static_cast<long>(len), own<T>(c), c->enc);
  return 1;
}

// Keystream mode that can stop at any byte. c->num holds how far the current keystream block has
// been used; it is loaded before the loop and stored after it, so a message split over several
// calls continues mid-block. With 8-byte blocks, 5 bytes from a fresh start leave num at 5, and
// the next call uses the 3 remaining keystream bytes first.
template <typename T>
int hw_ofb(PROV_CIPHER_CTX* c, unsigned char* out, const unsigned char* in, size_t len) {
  int num = static_cast<int>(c->num);
  while (len > 0) {
    // Where long has 32 bits, a larger size would not fit the primitive's length argument.
    const size_t n = len < kChunk ? len : kChunk;
    T::ofb(in, out, static_cast<long>(n), own<T>(c), &num);
    in += n;
    out += n;
    len -= n;
  }
  c->num = static_cast<unsigned int>(num);
  return 1;
}

// Works as hw_ofb does, with the position carried in c->num, but the direction matters: the
// feedback is the ciphertext, which is the output when encrypting and the input when decrypting.
template <typename T>
int hw_cfb(PROV_CIPHER_CTX* c, unsigned char* out, const unsigned char* in, size_t len) {
  int num = static_cast<int>(c->num);
  while (len > 0) {
    const size_t n = len < kChunk ? len : kChunk;
    T::cfb(in, out, static_cast<long>(n), own<T>(c), &num, c->enc);
    in += n;
    out += n;
    len -= n;
  }
  c->num = static_cast<unsigned int>(num);
  return 1;
}

// One hardware table per mode for cipher T. All four share the key set-up and differ in the cipher
// call. They are static members, so their addresses can serve as template arguments to Alg.
template <typename T>
struct Hw {
  static constexpr PROV_CIPHER_HW kEcb = {hw_init<T>, hw_ecb<T>, nullptr};
  static constexpr PROV_CIPHER_HW kCbc = {hw_init<T>, hw_cbc<T>, nullptr};
  static constexpr PROV_CIPHER_HW kOfb = {hw_init<T>, hw_ofb<T>, nullptr};
  static constexpr PROV_CIPHER_HW kCfb = {hw_init<T>, hw_cfb<T>, nullptr};
};

// Binds a cipher to a mode and its sizes, given in bits. newctx and get_params draw on the same
// constants, so the sizes reported for an algorithm match those its contexts start with. Inside
// this template Hw names the table pointer, not the struct template above.
template <typename T, unsigned int Mode, size_t Kbits, size_t Blkbits, size_t Ivbits,
          const PROV_CIPHER_HW* Hw>
struct Alg {
  static constexpr uint64_t kFlags = T::kVarKeylen ? kCipherFlagVariableLength : 0;
  // Returns nullptr when the provider is not running or memory runs out. The context starts
  // zeroed, so fields not set below begin at 0.
  static void* newctx(void* provctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<typename T::Ctx*>(TSRL_zalloc(sizeof(typename T::Ctx)));
    if (ctx == nullptr) return nullptr;
    tsrl_cipher_generic_initkey(ctx, Kbits, Blkbits, Ivbits, Mode, kFlags, Hw,
                                T::kPassProvctx ? provctx : nullptr);
    // Defaults for the extra fields, in place before any key can be set. RC2 starts with as many
    // effective bits as the nominal key size, so 40 for a 40-bit variant. The test is made at
    // compile time because the other contexts have no such fields.
    if constexpr (std::is_same_v<T, Rc2>) ctx->key_bits = Kbits;
    if constexpr (std::is_same_v<T, Rc5>) ctx->rounds = RC5_12_ROUNDS;
    return ctx;
  }
  // The variable-length flag is the framework's own: it is not reported.
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, Mode, 0, Kbits, Blkbits, Ivbits);
  }
};

// Entries for the lists of supported parameters: they carry a name, a type and a size, but no
// data.
#define UINT_PARAM(key) \
  { key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED }
#define OCTET_PARAM(key) \
  { key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
// The null key ends a parameter list; a list without it would be read past its end.
#define END_PARAM \
  { nullptr, 0, nullptr, 0, 0 }

// RC2's algorithm parameters (RFC 2268 section 6): SEQUENCE { INTEGER version, OCTET STRING
// iv }, the version encoding the effective key bits.
constexpr struct {
  // Looked up in both directions below, so bits and versions must each stay unique. The version is
  // a code, not a size: 58 means 128 bits.
  size_t bits;
  unsigned int version;
} kRc2Versions[] = {{128, 58}, {64, 120}, {40, 160}};

// Upper bound of the encoding: 2 bytes of SEQUENCE header, 4 for the INTEGER (header and at most
// two content bytes), 2 of OCTET STRING header, then the IV. A version needing three content bytes
// would require a larger bound.
constexpr size_t kRc2ParamsMax = 2 + 4 + 2 + kMaxIvLength;

// Exact match only: 64 gives 120, while 56 raises an error and leaves *version unset.
[[nodiscard]] int rc2_keybits_to_magic(size_t bits, unsigned int* version) {
  for (const auto& v : kRc2Versions)
    if (v.bits == bits) {
      *version = v.version;
      return 1;
    }
  return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNSUPPORTED_KEY_SIZE);
}

// The reverse lookup: 160 gives 40. An unknown version is an error and *bits stays unset.
[[nodiscard]] int rc2_magic_to_keybits(unsigned long version, size_t* bits) {
  for (const auto& v : kRc2Versions)
    if (v.version == version) {
      *bits = v.bits;
      return 1;
    }
  return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNSUPPORTED_KEY_SIZE);
}

// The DER encoding into out (room for kRc2ParamsMax bytes); its length.
size_t rc2_encode_params(unsigned int version, const unsigned char* iv, size_t ivlen,
                         unsigned char* out) {
  unsigned char integer[3];
  size_t ilen = 0;
  // Content bytes of the INTEGER, most significant first. The versions in kRc2Versions are all
  // below 256, so this byte is not used for them.
  if (version > 0xff) integer[ilen++] = static_cast<unsigned char>(version >> 8);
  // DER integers are signed, so a leading byte with its top bit set would read as negative. 160 is
  // 0xA0 and becomes 00 A0; 58 is 0x3A and stays a single byte.
  if (ilen == 0 && (version & 0x80) != 0) integer[ilen++] = 0;  // stays non-negative
  integer[ilen++] = static_cast<unsigned char>(version);
  size_t n = 0;
  out[n++] = DER_P_SEQUENCE | DER_F_CONSTRUCTED;
  // Single-byte length form, valid only while the content is shorter than 128 bytes. With version
  // 58 and an 8-byte IV it is 2 + 1 + 2 + 8 = 13, and the whole encoding takes 15 bytes; version
  // 160 adds one.
  out[n++] = static_cast<unsigned char>(2 + ilen + 2 + ivlen);
  out[n++] = DER_P_INTEGER;
  out[n++] = static_cast<unsigned char>(ilen);
  std::memcpy(out + n, integer, ilen);
  n += ilen;
  out[n++] = DER_P_OCTET_STRING;
  out[n++] = static_cast<unsigned char>(ivlen);
  // An ECB context has no IV, which gives an empty OCTET STRING.
  if (ivlen > 0) std::memcpy(out + n, iv, ivlen);
  return n + ivlen;
}

// Reads the parameters strictly: one SEQUENCE of a minimal non-negative INTEGER and an OCTET
// STRING, nothing after either.
[[nodiscard]] int rc2_decode_params(const unsigned char* der, size_t len, unsigned long* version,
                                    PACKET* iv) {
  PACKET pkt, seq, num;
  unsigned int tag;
  // The tests run left to right and each read moves the cursor on, so their order is the grammar.
  // The remaining-bytes checks refuse data after the SEQUENCE and after the OCTET STRING inside
  // it. The INTEGER is held to 1 to 4 bytes. iv can already be filled in when a later test fails,
  // so a caller may use it only after a return of 1.
  if (!PACKET_buf_init(&pkt, der, len) || !PACKET_get_1(&pkt, &tag) ||
      tag != (DER_P_SEQUENCE | DER_F_CONSTRUCTED) || !tsrl_decode_der_length(&pkt, &seq) ||
      PACKET_remaining(&pkt) != 0 || !PACKET_get_1(&seq, &tag) || tag != DER_P_INTEGER ||
      !tsrl_decode_der_length(&seq, &num) || PACKET_remaining(&num) == 0 ||
      PACKET_remaining(&num) > 4 || !PACKET_get_1(&seq, &tag) || tag != DER_P_OCTET_STRING ||
      !tsrl_decode_der_length(&seq, iv) || PACKET_remaining(&seq) != 0)
    return 0;
  const unsigned char* d = PACKET_data(&num);
  const size_t n = PACKET_remaining(&num);
  // A set top bit means a negative number. A leading zero byte is accepted only where it is needed
  // to prevent that: 00 A0 passes, 00 3A is refused as not minimal, and A0 alone is refused as
  // negative.
  if ((d[0] & 0x80) != 0 || (n > 1 && d[0] == 0 && (d[1] & 0x80) == 0)) return 0;
  unsigned long v = 0;
  // Big-endian accumulation: 00 A0 gives 0, then 160. Four bytes at most fit even a 32-bit
  // unsigned long.
  for (size_t i = 0; i < n; ++i) v = (v << 8) | d[i];
  *version = v;
  return 1;
}

// What callers are told they can query. "keybits" and "algorithm-id-params" are answered by
// rc2_get_ctx_params itself, so a name added here needs code there.
const TSRL_PARAM kRc2GettableCtxParams[] = {
    UINT_PARAM("keylen"),
    UINT_PARAM("ivlen"),
    UINT_PARAM("padding"),
    UINT_PARAM("num"),
    OCTET_PARAM("iv"),
    OCTET_PARAM("updated-iv"),
    UINT_PARAM("keybits"),
    OCTET_PARAM("algorithm-id-params"),
    END_PARAM,
};
// The last two names are handled in rc2_set_ctx_params, the others are left to the generic setter
// it calls first.
const TSRL_PARAM kRc2SettableCtxParams[] = {
    UINT_PARAM("padding"),
    UINT_PARAM("num"),
    UINT_PARAM("keylen"),
    UINT_PARAM("keybits"),
    OCTET_PARAM("algorithm-id-params"),
    END_PARAM,
};
const TSRL_PARAM kRc5GettableCtxParams[] = {
    UINT_PARAM("keylen"), UINT_PARAM("ivlen"),       UINT_PARAM("padding"), UINT_PARAM("num"),
    OCTET_PARAM("iv"),    OCTET_PARAM("updated-iv"), UINT_PARAM("rounds"),  END_PARAM,
};
const TSRL_PARAM kRc5SettableCtxParams[] = {
    UINT_PARAM("padding"), UINT_PARAM("num"), UINT_PARAM("keylen"), UINT_PARAM("rounds"), END_PARAM,
};

// The accessors ignore both arguments: the lists are static and the same for every context.
const TSRL_PARAM* rc2_gettable_ctx_params(void*, void*) { return kRc2GettableCtxParams; }
const TSRL_PARAM* rc2_settable_ctx_params(void*, void*) { return kRc2SettableCtxParams; }
const TSRL_PARAM* rc5_gettable_ctx_params(void*, void*) { return kRc5GettableCtxParams; }
const TSRL_PARAM* rc5_settable_ctx_params(void*, void*) { return kRc5SettableCtxParams; }

// "algorithm-id-params" (and its older name "alg_id_param"): key bits without a version give
// no encoding, and a buffer too small for the encoding is refused with nothing written.
int rc2_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<Rc2Ctx*>(vctx);
  if (!tsrl_cipher_generic_get_ctx_params(vctx, params)) return 0;
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "keybits");
  // Reports the effective bits, which can differ from the key length.
  if (p != nullptr && !TSRL_PARAM_set_size_t(p, ctx->key_bits))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  TSRL_PARAM* ps[2] = {TSRL_PARAM_locate(params, "algorithm-id-params"),
                       TSRL_PARAM_locate(params, "alg_id_param")};
  // Leaving here when no encoding is asked for keeps the other queries working for key bits that
  // have no version.
  if (ps[0] == nullptr && ps[1] == nullptr) return 1;
  // Both names are checked for their type before either is written.
  for (TSRL_PARAM* q : ps)
    if (q != nullptr && q->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  unsigned int version;
  if (!rc2_keybits_to_magic(ctx->key_bits, &version)) return 0;
  unsigned char der[kRc2ParamsMax];
  const size_t n = rc2_encode_params(version, ctx->base.iv, ctx->base.ivlen, der);
  for (TSRL_PARAM* q : ps) {
    if (q == nullptr) continue;
    // A null buffer is a size query: only the length is returned, for example 15 for 128 bits with
    // an 8-byte IV.
    if (q->data == nullptr) {
      q->return_size = n;
    } else if (!TSRL_PARAM_set_octet_string(q, der, n)) {
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    }
  }
  return 1;
}

// Applies the shared parameters first, then RC2's own. When both are given, "algorithm-id-params"
// is handled after "keybits" and its effective bits win.
int rc2_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<Rc2Ctx*>(vctx);
  // init_then_params passes the caller's pointer on unchecked, so a null list must count as
  // nothing to do.
  if (params == nullptr) return 1;
  if (!tsrl_cipher_var_keylen_set_ctx_params(vctx, params)) return 0;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keybits");
  if (p != nullptr && !TSRL_PARAM_get_size_t(p, &ctx->key_bits))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
  p = TSRL_PARAM_locate_const(params, "algorithm-id-params");
  if (p != nullptr) {
    unsigned long version;
    PACKET iv;
    size_t bits;
    // The type and pointer tests have to precede the decoding, which reads the data. The encoded
    // IV must be exactly as long as the context's, so an ECB context accepts only an empty OCTET
    // STRING. Whatever step fails, the bits and key length below are left unchanged.
    if (p->data_type != TSRL_PARAM_OCTET_STRING || p->data == nullptr ||
        ctx->base.ivlen > kMaxIvLength ||
        !rc2_decode_params(static_cast<const unsigned char*>(p->data), p->data_size, &version,
                           &iv) ||
        PACKET_remaining(&iv) != ctx->base.ivlen ||
        !tsrl_cipher_generic_initiv(&ctx->base, PACKET_data(&iv), ctx->base.ivlen) ||
        !rc2_magic_to_keybits(version, &bits))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    // The version sets both the effective bits and the key length: 120 gives 64 bits and 8 bytes,
    // 160 gives 40 bits and 5 bytes. The next key is expected in that length, while the IV has
    // already been loaded.
    ctx->key_bits = bits;
    ctx->base.keylen = bits / 8;
  }
  return 1;
}

// Lets the generic getter answer first and adds only "rounds".
int rc5_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<Rc5Ctx*>(vctx);
  if (!tsrl_cipher_generic_get_ctx_params(vctx, params)) return 0;
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "rounds");
  if (p != nullptr && !TSRL_PARAM_set_uint(p, ctx->rounds))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  return 1;
}

// Shared parameters first, then "rounds". A null list succeeds without change.
int rc5_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<Rc5Ctx*>(vctx);
  if (params == nullptr) return 1;
  if (!tsrl_cipher_var_keylen_set_ctx_params(vctx, params)) return 0;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "rounds");
  if (p != nullptr) {
    // Read into a local so that an unreadable or unsupported value leaves the context's rounds as
    // they were.
    unsigned int rounds;
    if (!TSRL_PARAM_get_uint(p, &rounds))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // Three round counts are accepted; anything else, such as 10, is an error here instead of at
    // the next key.
    if (rounds != RC5_8_ROUNDS && rounds != RC5_12_ROUNDS && rounds != RC5_16_ROUNDS)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNSUPPORTED_NUMBER_OF_ROUNDS);
    ctx->rounds = rounds;
  }
  return 1;
}

// RC2 and RC5 take the caller's parameters after the key: they apply to the next key.
template <int (*SetParams)(void*, const TSRL_PARAM*), int Enc>
int init_then_params(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                     size_t ivlen, const TSRL_PARAM params[]) {
  // The generic call gets a null parameter list so that it applies none; SetParams handles them
  // all afterwards. A key passed together with "keybits" 64 is thus expanded with the earlier
  // bits, and 64 counts from the following key on. An IV inside "algorithm-id-params" takes effect
  // at once and replaces the iv argument.
  const int ok = Enc ? tsrl_cipher_generic_einit(vctx, key, keylen, iv, ivlen, nullptr)
                     : tsrl_cipher_generic_dinit(vctx, key, keylen, iv, ivlen, nullptr);
  // The parameters are not touched when the initialisation failed.
  return ok && SetParams(vctx, params);
}

}  // namespace

#define FN(id, fn) TSRL_DISPATCH_ENTRY(id, fn)

namespace {

// The parameter operations of each kind of member.
struct VarKeylenParams {  // Blowfish, CAST5
  // LEGACY_CIPHER picks these members by name, so every parameter struct must define the same six.
  // The listed settable names should match what set_ctx accepts.
  static constexpr auto einit = tsrl_cipher_generic_einit;
  static constexpr auto dinit = tsrl_cipher_generic_dinit;
  static constexpr auto get_ctx = tsrl_cipher_generic_get_ctx_params;
  static constexpr auto set_ctx = tsrl_cipher_var_keylen_set_ctx_params;
  static constexpr auto gettable_ctx = tsrl_cipher_generic_gettable_ctx_params;
  static constexpr auto settable_ctx = tsrl_cipher_var_keylen_settable_ctx_params;
};
// The key length cannot be changed, so the setter and its list are the plain generic ones.
struct FixedKeylenParams {  // IDEA
  static constexpr auto einit = tsrl_cipher_generic_einit;
  static constexpr auto dinit = tsrl_cipher_generic_dinit;
  static constexpr auto get_ctx = tsrl_cipher_generic_get_ctx_params;
  static constexpr auto set_ctx = tsrl_cipher_generic_set_ctx_params;
  static constexpr auto gettable_ctx = tsrl_cipher_generic_gettable_ctx_params;
  static constexpr auto settable_ctx = tsrl_cipher_generic_settable_ctx_params;
};
// Both directions go through init_then_params with the same setter that set_ctx uses, so
// parameters mean the same at initialisation and in a separate call.
struct Rc2Params {
  static constexpr auto einit = init_then_params<rc2_set_ctx_params, 1>;
  static constexpr auto dinit = init_then_params<rc2_set_ctx_params, 0>;
  static constexpr auto get_ctx = rc2_get_ctx_params;
  static constexpr auto set_ctx = rc2_set_ctx_params;
  static constexpr auto gettable_ctx = rc2_gettable_ctx_params;
  static constexpr auto settable_ctx = rc2_settable_ctx_params;
};
// As for RC2, with the setter that validates the rounds.
struct Rc5Params {
  static constexpr auto einit = init_then_params<rc5_set_ctx_params, 1>;
  static constexpr auto dinit = init_then_params<rc5_set_ctx_params, 0>;
  static constexpr auto get_ctx = rc5_get_ctx_params;
  static constexpr auto set_ctx = rc5_set_ctx_params;
  static constexpr auto gettable_ctx = rc5_gettable_ctx_params;
  static constexpr auto settable_ctx = rc5_settable_ctx_params;
};

}  // namespace

// Defines one dispatch table. The Alg expressions stand in parentheses because the preprocessor
// would otherwise split them at the commas of their template arguments. extern gives the const
// array external linkage, which it would lack by default. ops expands to the entries for the
// update calls, and the zero entry ends the table. Freeing and duplicating are instantiated with
// the cipher's own Ctx so that the schedule and extra fields are covered.
#define LEGACY_CIPHER(name, T, P, mode, kbits, blkbits, ivbits, hw, ops)                        \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                                      \
      FN(kCipherFuncNewctx, (Alg<T, mode, kbits, blkbits, ivbits, &Hw<T>::hw>::newctx)),        \
      FN(kCipherFuncGetParams, (Alg<T, mode, kbits, blkbits, ivbits, &Hw<T>::hw>::get_params)), \
      FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),                                        \
      FN(kCipherFuncFreectx, tsrl::cipher_table::free_context<typename T::Ctx>),                \
      FN(kCipherFuncDupctx, tsrl::cipher_table::dup_context<typename T::Ctx>),                  \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),                       \
      ops,                                                                                      \
      FN(kCipherFuncEncryptInit, P::einit),                                                     \
      FN(kCipherFuncDecryptInit, P::dinit),                                                     \
      FN(kCipherFuncGetCtxParams, P::get_ctx),                                                  \
      FN(kCipherFuncSetCtxParams, P::set_ctx),                                                  \
      FN(kCipherFuncGettableCtxParams, P::gettable_ctx),                                        \
      FN(kCipherFuncSettableCtxParams, P::settable_ctx),                                        \
      {0, nullptr},                                                                             \
  };
// The four modes with a nominal 128-bit key. ECB has no IV. OFB and CFB declare an 8-bit block, as
// they take input of any byte length, and use the stream update in place of the block one.
#define LEGACY_FAMILY(prefix, T, P)                                                          \
  LEGACY_CIPHER(prefix##_ecb, T, P, kModeEcb, 128, 64, 0, kEcb, TSRL_CIPHER_BLOCK_UPDATE)    \
  LEGACY_CIPHER(prefix##_cbc, T, P, kModeCbc, 128, 64, 64, kCbc, TSRL_CIPHER_BLOCK_UPDATE)   \
  LEGACY_CIPHER(prefix##_ofb64, T, P, kModeOfb, 128, 8, 64, kOfb, TSRL_CIPHER_STREAM_UPDATE) \
  LEGACY_CIPHER(prefix##_cfb64, T, P, kModeCfb, 128, 8, 64, kCfb, TSRL_CIPHER_STREAM_UPDATE)

// Each family yields four tables, such as tsrl_bf_ecb_functions. The two extra RC2 entries are CBC
// with a nominal key of 40 or 64 bits, which newctx also takes as the initial effective bits.
LEGACY_FAMILY(bf, Bf, VarKeylenParams)
LEGACY_FAMILY(cast5, Cast, VarKeylenParams)
LEGACY_FAMILY(idea, Idea, FixedKeylenParams)
LEGACY_FAMILY(rc2, Rc2, Rc2Params)
LEGACY_CIPHER(rc2_40_cbc, Rc2, Rc2Params, kModeCbc, 40, 64, 64, kCbc, TSRL_CIPHER_BLOCK_UPDATE)
LEGACY_CIPHER(rc2_64_cbc, Rc2, Rc2Params, kModeCbc, 64, 64, 64, kCbc, TSRL_CIPHER_BLOCK_UPDATE)
LEGACY_FAMILY(rc5, Rc5, Rc5Params)
