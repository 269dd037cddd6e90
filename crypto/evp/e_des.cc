// The static DES, two- and three-key Triple-DES, DES-X and CMS Triple-DES key-wrap cipher
// records over the DES mode routines. Keys are taken as given: no parity or weak-key test.
#include <cstring>

#include "internal/evp_legacy.h"
#include "internal/scope_exit.h"
#include "internal/sha.h"
#include "internal/wiped.h"
#include "tessrel/buffer.h"
#include "tessrel/des.h"
#include "tessrel/rand.h"

namespace {

using namespace tsrl::evp_legacy;

// Adapts the DES family to EVP records. Init functions expand 8, 16 or 24 key bytes into
// schedules, and the cipher functions pass those schedules to the DES mode routines, with the
// chaining value kept in the context's IV so that successive calls continue one stream. Two-key
// and three-key Triple-DES share one state type and several cipher functions, differing in how the
// key is loaded. The key wrap reuses the Triple-DES CBC function for both of its passes, resetting
// the context IV between them.
struct DesState {
  DES_key_schedule ks;
};

// The two-key form stores a copy of the first schedule in ks3, so code using this state need not
// know which form it has.
struct Des3State {
  DES_key_schedule ks1, ks2, ks3;
};

// When encrypting, inw is XORed into each block before DES and outw after it.
struct DesxState {
  DES_key_schedule ks;
  DES_cblock inw;
  DES_cblock outw;
};

// Points into the context itself, so the mode routines update the chaining value in place for the
// next piece or call.
DES_cblock* iv_of(EVP_CIPHER_CTX* ctx) { return reinterpret_cast<DES_cblock*>(ctx->iv); }
// The DES interface's "const" block type carries no qualifier.
const_DES_cblock* block_at(const unsigned char* p) {
  return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(p));
}

// ---- DES

int des_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  DES_set_key_unchecked(block_at(key), &state<DesState>(ctx)->ks);
  return 1;
}

int des_ecb_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const DesState* s = state<DesState>(ctx);
  // len is unsigned, so without this test len - 8 would wrap for short input. Trailing bytes short
  // of a block are ignored: 20 bytes give blocks at 0 and 8.
  if (len < 8) return 1;
  for (size_t i = 0; i <= len - 8; i += 8)
    DES_ecb_encrypt(block_at(in + i), reinterpret_cast<DES_cblock*>(out + i), &s->ks, ctx->encrypt);
  return 1;
}

int des_cbc_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const DesState* s = state<DesState>(ctx);
  // The DES routine takes its length as a long, which can be 32 bits, so long input goes through
  // in pieces. The chain carries over through the context IV.
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    DES_chained_cbc_encrypt(i, o, static_cast<long>(n), &s->ks, iv_of(ctx), ctx->encrypt);
  });
  return 1;
}

int des_cfb64_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const DesState* s = state<DesState>(ctx);
  // The position inside the current 8-byte feedback block. It is carried across pieces and saved
  // afterwards, so a later call can resume mid-block.
  int num = ctx->num;
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    DES_cfb64_encrypt(i, o, static_cast<long>(n), &s->ks, iv_of(ctx), &num, ctx->encrypt);
  });
  ctx->num = num;
  return 1;
}

int des_ofb_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const DesState* s = state<DesState>(ctx);
  int num = ctx->num;
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    DES_ofb64_encrypt(i, o, static_cast<long>(n), &s->ks, iv_of(ctx), &num);
  });
  ctx->num = num;
  return 1;
}

int des_cfb8_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const DesState* s = state<DesState>(ctx);
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    // Eight-bit feedback completes a step with every byte, so no position needs saving.
    DES_cfb_encrypt(i, o, 8, static_cast<long>(n), &s->ks, iv_of(ctx), ctx->encrypt);
  });
  return 1;
}

// One 1-bit CFB step per input bit, most significant bit first; the output byte keeps its
// other bits. `step` runs the cipher's 1-bit CFB on a one-byte buffer.
template <typename Step>
void cfb1_bits(const unsigned char* in, unsigned char* out, size_t bits, Step&& step) {
  for (size_t n = 0; n < bits; ++n) {
    // Bit 9, for example, is in byte 1 under mask 0x40. The bit is moved to the top of the
    // one-byte buffer because the 1-bit CFB step works there.
    const auto mask = static_cast<unsigned char>(0x80 >> (n % 8));
    unsigned char c[1] = {static_cast<unsigned char>((in[n / 8] & mask) != 0 ? 0x80 : 0)};
    unsigned char d[1];
    step(c, d);
    // Each input bit is read before the same output bit is written, so in-place use works. With 3
    // bits, the low 5 bits of the output byte stay as they were.
    out[n / 8] = static_cast<unsigned char>((out[n / 8] & ~mask) | ((d[0] & 0x80) != 0 ? mask : 0));
  }
}

// DES-CFB1 always counts bytes.
int des_cfb1_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const DesState* s = state<DesState>(ctx);
  // Pieces of at most 2^27 bytes keep n * 8 at or below 2^30, which fits even a 32-bit size_t.
  in_pieces(len, size_t{1} << 27, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    cfb1_bits(i, o, n * 8, [&](const unsigned char* c, unsigned char* d) {
      DES_cfb_encrypt(c, d, 1, 1, &s->ks, iv_of(ctx), ctx->encrypt);
    });
  });
  return 1;
}

int des_ctrl(EVP_CIPHER_CTX*, int type, int, void* ptr) {
  // Returns -1 for an unsupported control, as distinct from 0 when the random generator fails.
  if (type != EVP_CTRL_RAND_KEY) return -1;
  if (RAND_priv_bytes(static_cast<unsigned char*>(ptr), 8) <= 0) return 0;
  // DES ignores the low bit of each key byte, so setting parity costs no effective key strength.
  DES_set_odd_parity(static_cast<DES_cblock*>(ptr));
  return 1;
}

// ---- Triple DES

int des_ede_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  Des3State* s = state<Des3State>(ctx);
  DES_set_key_unchecked(block_at(key), &s->ks1);
  DES_set_key_unchecked(block_at(key + 8), &s->ks2);
  // Encrypt, decrypt, encrypt with the first key used again at the end is what makes this the
  // two-key form.
  s->ks3 = s->ks1;
  return 1;
}

int des_ede3_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  Des3State* s = state<Des3State>(ctx);
  DES_set_key_unchecked(block_at(key), &s->ks1);
  DES_set_key_unchecked(block_at(key + 8), &s->ks2);
  DES_set_key_unchecked(block_at(key + 16), &s->ks3);
  return 1;
}

int des_ede_ecb_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                       size_t len) {
  const Des3State* s = state<Des3State>(ctx);
  if (len < 8) return 1;
  for (size_t i = 0; i <= len - 8; i += 8)
    DES_ede3_ecb_encrypt(block_at(in + i), reinterpret_cast<DES_cblock*>(out + i), &s->ks1, &s->ks2,
                         &s->ks3, ctx->encrypt);
  return 1;
}

// Also serves as the CBC step of the key wrap below, which relies on the chaining value left in
// the context IV between calls.
int des_ede_cbc_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                       size_t len) {
  const Des3State* s = state<Des3State>(ctx);
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    DES_ede3_cbc_encrypt(i, o, static_cast<long>(n), &s->ks1, &s->ks2, &s->ks3, iv_of(ctx),
                         ctx->encrypt);
  });
  return 1;
}

int des_ede_cfb64_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                         size_t len) {
  const Des3State* s = state<Des3State>(ctx);
  int num = ctx->num;
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    DES_ede3_cfb64_encrypt(i, o, static_cast<long>(n), &s->ks1, &s->ks2, &s->ks3, iv_of(ctx), &num,
                           ctx->encrypt);
  });
  ctx->num = num;
  return 1;
}

int des_ede_ofb_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                       size_t len) {
  const Des3State* s = state<Des3State>(ctx);
  int num = ctx->num;
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    DES_ede3_ofb64_encrypt(i, o, static_cast<long>(n), &s->ks1, &s->ks2, &s->ks3, iv_of(ctx), &num);
  });
  ctx->num = num;
  return 1;
}

int des_ede3_cfb8_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                         size_t len) {
  const Des3State* s = state<Des3State>(ctx);
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    DES_ede3_cfb_encrypt(i, o, 8, static_cast<long>(n), &s->ks1, &s->ks2, &s->ks3, iv_of(ctx),
                         ctx->encrypt);
  });
  return 1;
}

// DES-EDE3-CFB1 counts bits when the context says so.
int des_ede3_cfb1_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                         size_t len) {
  const Des3State* s = state<Des3State>(ctx);
  // A length of 3 means three bits with the flag set and 24 bits without it.
  const size_t bits = (ctx->flags & EVP_CIPH_FLAG_LENGTH_BITS) != 0 ? len : len * 8;
  cfb1_bits(in, out, bits, [&](const unsigned char* c, unsigned char* d) {
    DES_ede3_cfb_encrypt(c, d, 1, 1, &s->ks1, &s->ks2, &s->ks3, iv_of(ctx), ctx->encrypt);
  });
  return 1;
}

int des3_ctrl(EVP_CIPHER_CTX* ctx, int type, int, void* ptr) {
  if (type != EVP_CTRL_RAND_KEY) return -1;
  const int n = EVP_CIPHER_CTX_get_key_length(ctx);
  if (n < 0) return 0;
  auto* key = static_cast<unsigned char*>(ptr);
  if (RAND_priv_bytes(key, n) <= 0) return 0;
  // Parity is set one DES key at a time: a 16-byte key gives offsets 0 and 8, a 24-byte key also
  // 16. Bytes beyond 24 or short of a full 8 keep their random values.
  for (int off = 0; off + 8 <= n && off < 24; off += 8)
    DES_set_odd_parity(reinterpret_cast<DES_cblock*>(key + off));
  return 1;
}

// ---- DES-X

int desx_cbc_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  DesxState* s = state<DesxState>(ctx);
  DES_set_key_unchecked(block_at(key), &s->ks);
  // The 24 key bytes are the DES key, then the input whitening block, then the output one.
  std::memcpy(s->inw, key + 8, 8);
  std::memcpy(s->outw, key + 16, 8);
  return 1;
}

int desx_cbc_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const DesxState* s = state<DesxState>(ctx);
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    DESX_cbc_encrypt(i, o, static_cast<long>(n), &s->ks, iv_of(ctx), block_at(s->inw),
                     block_at(s->outw), ctx->encrypt);
  });
  return 1;
}

// ---- The CMS Triple-DES key wrap (RFC 3217)

constexpr size_t kSha1Len = 20;
constexpr unsigned char kWrapIv[8] = {0x4a, 0xdd, 0xa2, 0x2c, 0x79, 0xe8, 0x21, 0x05};

int des_ede3_wrap(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t inl) {
  // A null output asks for the size: the input plus an 8-byte IV and an 8-byte checksum.
  if (out == nullptr) return static_cast<int>(inl + 16);
  tsrl::Wiped<unsigned char, kSha1Len> sha;
  // The checksum first: in place, the move below overwrites the key.
  tsrl_sha1(in, inl, sha.data());
  // memmove, because out may be the same buffer as in. The layout becomes IV, key, then the first
  // 8 bytes of its SHA-1.
  std::memmove(out + 8, in, inl);
  std::memcpy(out + 8 + inl, sha.data(), 8);
  if (RAND_bytes(ctx->iv, 8) <= 0) return -1;
  // The random IV travels at the front in clear for now; the second pass encrypts it. It also
  // stays in the context, where the first pass uses it.
  std::memcpy(out, ctx->iv, 8);
  des_ede_cbc_cipher(ctx, out + 8, out + 8, inl + 8);
  // Reversing all bytes between the passes makes the second one chain from the other end. For a
  // 24-byte key the first pass covers bytes 8 to 39 and the second all 40.
  BUF_reverse(out, nullptr, inl + 16);
  std::memcpy(ctx->iv, kWrapIv, 8);
  des_ede_cbc_cipher(ctx, out, out, inl + 16);
  return static_cast<int>(inl + 16);
}

int des_ede3_unwrap(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t inl) {
  // The shortest wrapped form is one block each of IV, key and checksum.
  if (inl < 24) return -1;
  if (out == nullptr) return static_cast<int>(inl - 16);
  tsrl::Wiped<unsigned char, 8> icv;
  tsrl::Wiped<unsigned char, 8> iv;
  tsrl::Wiped<unsigned char, kSha1Len> sha;
  // Registered before the IV is first written, so success and failure both leave it cleared.
  auto wipe_iv = tsrl::scope_exit([&] { TESSREL_cleanse(ctx->iv, 8); });
  std::memcpy(ctx->iv, kWrapIv, 8);
  // Three calls undo the outer pass: first block, middle, last block. They must run in this order
  // because each takes its chaining value from the one before. Since wrapping reversed the bytes,
  // the first block is the encrypted checksum and the last is the IV.
  des_ede_cbc_cipher(ctx, icv.data(), in, 8);
  // In place the data moves down one block first, so that each step reads ahead of its writes.
  const unsigned char* mid = in + 8;
  const unsigned char* last = in + inl - 8;
  if (out == in) {
    // For 40 bytes, the 32 after the first block move to offset 0; the middle is then bytes 0 to
    // 23 and the last block 24 to 31.
    std::memmove(out, out + 8, inl - 8);
    mid = out;
    last = out + inl - 16;
  }
  des_ede_cbc_cipher(ctx, out, mid, inl - 16);
  des_ede_cbc_cipher(ctx, iv.data(), last, 8);
  // Reversing each part separately, with first and last swapping roles, equals reversing the whole
  // buffer.
  BUF_reverse(icv.data(), nullptr, 8);
  BUF_reverse(out, nullptr, inl - 16);
  // The recovered random IV starts the inner pass. The key is decrypted before the checksum,
  // because the checksum block chains from the key's last ciphertext block.
  BUF_reverse(ctx->iv, iv.data(), 8);
  des_ede_cbc_cipher(ctx, out, out, inl - 16);
  des_ede_cbc_cipher(ctx, icv.data(), icv.data(), 8);
  tsrl_sha1(out, inl - 16, sha.data());
  // The comparison takes the same time wherever the bytes differ. On a mismatch the unwrapped
  // bytes are erased before returning -1.
  if (CRYPTO_memcmp(sha.data(), icv.data(), 8) == 0) return static_cast<int>(inl - 16);
  TESSREL_cleanse(out, inl - 16);
  return -1;
}

// The final step (no input) writes nothing.
int des_ede3_wrap_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                         size_t inl) {
  if (in == nullptr) return 0;
  if (inl >= kMaxChunk || inl % 8 != 0) return -1;
  // Identical buffers are allowed, as both directions move the data before overwriting it; a
  // partial overlap is refused.
  if (evp_is_partially_overlapping(out, in, static_cast<int>(inl)))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PARTIALLY_OVERLAPPING);
  return ctx->encrypt ? des_ede3_wrap(ctx, out, in, inl) : des_ede3_unwrap(ctx, out, in, inl);
}

// ---- Records

constexpr unsigned long kRandKey = EVP_CIPH_RAND_KEY;

// The three builders fix the key length at 8, 16 or 24 bytes with the matching init function.
// kRandKey accompanies a control that can generate a key.
constexpr EVP_CIPHER des(int nid, int block, int iv, unsigned long mode, LegacyCipherDo fn) {
  return evp_with_asn1_iv(evp_static_cipher(nid, block, 8, iv, mode | kRandKey, des_init_key, fn,
                                            nullptr, sizeof(DesState), des_ctrl));
}
constexpr EVP_CIPHER ede(int nid, int block, int iv, unsigned long mode, LegacyCipherDo fn) {
  return evp_static_cipher(nid, block, 16, iv, mode | kRandKey, des_ede_init_key, fn, nullptr,
                           sizeof(Des3State), des3_ctrl);
}
constexpr EVP_CIPHER ede3(int nid, int block, int iv, unsigned long mode, LegacyCipherDo fn) {
  return evp_static_cipher(nid, block, 24, iv, mode | kRandKey, des_ede3_init_key, fn, nullptr,
                           sizeof(Des3State), des3_ctrl);
}

constexpr EVP_CIPHER kDesEcb = des(29, 8, 0, EVP_CIPH_ECB_MODE, des_ecb_cipher);
constexpr EVP_CIPHER kDesCfb = des(30, 1, 8, EVP_CIPH_CFB_MODE, des_cfb64_cipher);
constexpr EVP_CIPHER kDesCbc = des(31, 8, 8, EVP_CIPH_CBC_MODE, des_cbc_cipher);
constexpr EVP_CIPHER kDesOfb = des(45, 1, 8, EVP_CIPH_OFB_MODE, des_ofb_cipher);
constexpr EVP_CIPHER kDesCfb1 = des(656, 1, 8, EVP_CIPH_CFB_MODE, des_cfb1_cipher);
constexpr EVP_CIPHER kDesCfb8 = des(657, 1, 8, EVP_CIPH_CFB_MODE, des_cfb8_cipher);
constexpr EVP_CIPHER kDesEde = ede(32, 8, 0, EVP_CIPH_ECB_MODE, des_ede_ecb_cipher);
constexpr EVP_CIPHER kDesEdeCbc = ede(43, 8, 8, EVP_CIPH_CBC_MODE, des_ede_cbc_cipher);
constexpr EVP_CIPHER kDesEdeCfb = ede(60, 1, 8, EVP_CIPH_CFB_MODE, des_ede_cfb64_cipher);
constexpr EVP_CIPHER kDesEdeOfb = ede(62, 1, 8, EVP_CIPH_OFB_MODE, des_ede_ofb_cipher);
// The three-key records reuse the two-key cipher functions; the init function is what loads a
// separate third key.
constexpr EVP_CIPHER kDesEde3 = ede3(33, 8, 0, EVP_CIPH_ECB_MODE, des_ede_ecb_cipher);
constexpr EVP_CIPHER kDesEde3Cbc = ede3(44, 8, 8, EVP_CIPH_CBC_MODE, des_ede_cbc_cipher);
constexpr EVP_CIPHER kDesEde3Cfb = ede3(61, 1, 8, EVP_CIPH_CFB_MODE, des_ede_cfb64_cipher);
constexpr EVP_CIPHER kDesEde3Ofb = ede3(63, 1, 8, EVP_CIPH_OFB_MODE, des_ede_ofb_cipher);
constexpr EVP_CIPHER kDesEde3Cfb1 = ede3(658, 1, 8, EVP_CIPH_CFB_MODE, des_ede3_cfb1_cipher);
constexpr EVP_CIPHER kDesEde3Cfb8 = ede3(659, 1, 8, EVP_CIPH_CFB_MODE, des_ede3_cfb8_cipher);
constexpr EVP_CIPHER kDesxCbc =
    evp_with_asn1_iv(evp_static_cipher(80, 8, 24, 8, EVP_CIPH_CBC_MODE, desx_cbc_init_key,
                                       desx_cbc_cipher, nullptr, sizeof(DesxState), nullptr));
// The IV length is 0 because wrapping generates its own IV and carries it inside the output. The
// cipher function returns a byte count or -1 instead of a success flag.
constexpr EVP_CIPHER kDes3Wrap = evp_static_cipher(
    246, 8, 24, 0, EVP_CIPH_WRAP_MODE | EVP_CIPH_CUSTOM_IV | EVP_CIPH_FLAG_CUSTOM_CIPHER,
    des_ede3_init_key, des_ede3_wrap_cipher, nullptr, sizeof(Des3State), nullptr);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_des_ecb(void) { return &kDesEcb; }
const EVP_CIPHER* EVP_des_cfb(void) { return &kDesCfb; }
const EVP_CIPHER* EVP_des_cbc(void) { return &kDesCbc; }
const EVP_CIPHER* EVP_des_ofb(void) { return &kDesOfb; }
const EVP_CIPHER* EVP_des_cfb1(void) { return &kDesCfb1; }
const EVP_CIPHER* EVP_des_cfb8(void) { return &kDesCfb8; }
const EVP_CIPHER* EVP_des_ede(void) { return &kDesEde; }
// An alias: both names return the same record, so their pointers compare equal. The three-key ECB
// getters do likewise.
const EVP_CIPHER* EVP_des_ede_ecb(void) { return &kDesEde; }
const EVP_CIPHER* EVP_des_ede_cbc(void) { return &kDesEdeCbc; }
const EVP_CIPHER* EVP_des_ede_cfb(void) { return &kDesEdeCfb; }
const EVP_CIPHER* EVP_des_ede_ofb(void) { return &kDesEdeOfb; }
const EVP_CIPHER* EVP_des_ede3(void) { return &kDesEde3; }
const EVP_CIPHER* EVP_des_ede3_ecb(void) { return &kDesEde3; }
const EVP_CIPHER* EVP_des_ede3_cbc(void) { return &kDesEde3Cbc; }
const EVP_CIPHER* EVP_des_ede3_cfb(void) { return &kDesEde3Cfb; }
const EVP_CIPHER* EVP_des_ede3_ofb(void) { return &kDesEde3Ofb; }
const EVP_CIPHER* EVP_des_ede3_cfb1(void) { return &kDesEde3Cfb1; }
const EVP_CIPHER* EVP_des_ede3_cfb8(void) { return &kDesEde3Cfb8; }
const EVP_CIPHER* EVP_desx_cbc(void) { return &kDesxCbc; }
const EVP_CIPHER* EVP_des3_wrap(void) { return &kDes3Wrap; }
}
