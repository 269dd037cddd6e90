// Vector-permutation AES with SSSE3, the host's byte permute (tables in vpaes_tables.h).
//
// Constant time: no branch and no memory address depends on key or data; every look-up is a
// 16-entry byte permute of a register.
//
// Key record: the round-count field as for the table-driven AES, and round count + 1 round keys
// of 16 bytes in the representation of the rounds (FIPS 197 byte order before the basis change):
//   encryption: slot 0 = rep(k0); slot r = SR^-r(rep(kr)) ^ rep(0x63); last = kNr ^ 0x63;
//   decryption: slot 0 = drep(kNr) ^ drep'(0x05); slot r = SR^r(drep(InvMixColumns(kNr-r)))
//               ^ drep'(0x05); last = k0.
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/aes/vpaes_tables.h"
#include "internal/aes.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

#define TSRL_SSSE3 __attribute__((target("ssse3")))

namespace {

namespace vp = tsrl::aes::vp;

TSRL_SSSE3 inline __m128i load(const vp::Row& r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.data()));
}
TSRL_SSSE3 inline __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
TSRL_SSSE3 inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
TSRL_SSSE3 inline __m128i perm(const vp::Row& table, __m128i index) {
  return _mm_shuffle_epi8(load(table), index);
}
TSRL_SSSE3 inline __m128i low_nibbles(__m128i x) { return _mm_and_si128(x, _mm_set1_epi8(0x0f)); }
TSRL_SSSE3 inline __m128i high_nibbles(__m128i x) {
  return _mm_and_si128(_mm_srli_epi32(x, 4), _mm_set1_epi8(0x0f));
}
TSRL_SSSE3 inline __m128i apply(const vp::NibbleMap& m, __m128i x) {
  return _mm_xor_si128(perm(m.lo, low_nibbles(x)), perm(m.hi, high_nibbles(x)));
}

struct Inverted {
  __m128i io, jo;
};

// x^-1 of every byte, as the pair (io, jo) the output tables take.
TSRL_SSSE3 inline Inverted invert(__m128i x) {
  const __m128i i = high_nibbles(x), k = low_nibbles(x);
  const __m128i j = _mm_xor_si128(i, k);
  const __m128i ak = perm(vp::kInvA, k);
  const __m128i iak = _mm_xor_si128(perm(vp::kInv, i), ak);
  const __m128i jak = _mm_xor_si128(perm(vp::kInv, j), ak);
  return {_mm_xor_si128(perm(vp::kInv, iak), j), _mm_xor_si128(perm(vp::kInv, jak), i)};
}

TSRL_SSSE3 inline __m128i output(const vp::OutputPair& p, const Inverted& v) {
  return _mm_xor_si128(perm(p.u, v.io), perm(p.t, v.jo));
}

// The key record may sit at any address: its fields are reached through byte offsets.
const unsigned char* slots(const AES_KEY* key) {
  return reinterpret_cast<const unsigned char*>(key) + offsetof(AES_KEY, round_keys);
}
unsigned char* slots(AES_KEY* key) {
  return reinterpret_cast<unsigned char*>(key) + offsetof(AES_KEY, round_keys);
}
int rounds_of(const AES_KEY* key) {
  int32_t r;
  std::memcpy(&r, reinterpret_cast<const unsigned char*>(key) + offsetof(AES_KEY, rounds), 4);
  return r;
}
void set_rounds(AES_KEY* key, int32_t r) {
  std::memcpy(reinterpret_cast<unsigned char*>(key) + offsetof(AES_KEY, rounds), &r, 4);
}

TSRL_SSSE3 inline __m128i round_key(const AES_KEY* key, int r) { return load(slots(key) + 16 * r); }

TSRL_SSSE3 __m128i encrypt_core(__m128i x, const AES_KEY* key) {
  const int rounds = rounds_of(key);
  x = _mm_xor_si128(apply(vp::kEncIn, x), round_key(key, 0));
  for (int r = 1; r < rounds; ++r) {
    const Inverted v = invert(x);
    const __m128i a = output(vp::kEncSb1, v);
    const __m128i a2 = output(vp::kEncSb2, v);
    const vp::Row& fwd = vp::kFrames.enc_fwd[r & 3];
    // MixColumns: 2a + 3a' + a'' + a''' with ' a rotation of each column.
    const __m128i t = _mm_xor_si128(a2, _mm_shuffle_epi8(a, load(fwd)));
    const __m128i u = _mm_xor_si128(t, _mm_shuffle_epi8(a, load(vp::kFrames.enc_bwd[r & 3])));
    x = _mm_xor_si128(_mm_xor_si128(u, _mm_shuffle_epi8(t, load(fwd))), round_key(key, r));
  }
  const __m128i s = output(vp::kEncSbo, invert(x));
  return _mm_xor_si128(_mm_shuffle_epi8(s, load(vp::kFrames.sr[rounds & 3])),
                       round_key(key, rounds));
}

TSRL_SSSE3 __m128i decrypt_core(__m128i x, const AES_KEY* key) {
  const int rounds = rounds_of(key);
  x = _mm_xor_si128(apply(vp::kDecIn, x), round_key(key, 0));
  for (int r = 1; r < rounds; ++r) {
    const Inverted v = invert(x);
    const __m128i fwd = load(vp::kFrames.dec_fwd[r & 3]);
    // InvMixColumns by Horner's rule: ((9q' + 13q)' + 11q)' + 14q.
    __m128i acc = output(vp::kDecSb9, v);
    acc = _mm_xor_si128(_mm_shuffle_epi8(acc, fwd), output(vp::kDecSbd, v));
    acc = _mm_xor_si128(_mm_shuffle_epi8(acc, fwd), output(vp::kDecSbb, v));
    acc = _mm_xor_si128(_mm_shuffle_epi8(acc, fwd), output(vp::kDecSbe, v));
    x = _mm_xor_si128(acc, round_key(key, r));
  }
  const __m128i q = output(vp::kDecSbo, invert(x));
  return _mm_xor_si128(_mm_shuffle_epi8(q, load(vp::kFrames.sr[(4 - (rounds & 3)) & 3])),
                       round_key(key, rounds));
}

// SubWord of the low word of a register, in the normal basis.
TSRL_SSSE3 uint32_t sub_word(uint32_t w) {
  const __m128i v = _mm_cvtsi32_si128(static_cast<int>(w));
  const __m128i s =
      _mm_xor_si128(output(vp::kEncSbo, invert(apply(vp::kEncIn, v))), _mm_set1_epi8(0x63));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// The FIPS 197 key expansion into bytes. Words are held little-endian, so byte 0 of a word is
// its low byte: RotWord is a right rotation and the round constant goes into the low byte.
TSRL_SSSE3 void expand_key(const unsigned char* user, int bits, unsigned char out[240]) {
  constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
  const int nk = bits / 32, total = 4 * (nk + 7);
  tsrl::Wiped<uint32_t, 60> w;
  std::memcpy(w, user, 4 * static_cast<size_t>(nk));
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0)
      t = sub_word((t >> 8) | (t << 24)) ^ kRcon[i / nk - 1];
    else if (nk == 8 && i % 8 == 4)
      t = sub_word(t);
    w[i] = w[i - nk] ^ t;
  }
  std::memcpy(out, w, 4 * static_cast<size_t>(total));
}

[[nodiscard]] int check_args(const unsigned char* user, int bits, const AES_KEY* key) {
  if (!user || !key) return -1;
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  return 0;
}

TSRL_SSSE3 void schedule_encrypt(const unsigned char* user, int bits, AES_KEY* key) {
  const int rounds = bits / 32 + 6;
  tsrl::Wiped<unsigned char, 240> k;
  expand_key(user, bits, k);
  unsigned char* slot = slots(key);
  const __m128i c = _mm_set1_epi8(static_cast<char>(vp::kEncConst));
  store(slot, apply(vp::kEncIn, load(k)));
  for (int r = 1; r < rounds; ++r) {
    const __m128i rep = apply(vp::kEncIn, load(k + 16 * r));
    store(slot + 16 * r,
          _mm_xor_si128(_mm_shuffle_epi8(rep, load(vp::kFrames.sr[(4 - (r & 3)) & 3])), c));
  }
  store(slot + 16 * rounds, _mm_xor_si128(load(k + 16 * rounds), _mm_set1_epi8(0x63)));
  set_rounds(key, rounds);
}

TSRL_SSSE3 void schedule_decrypt(const unsigned char* user, int bits, AES_KEY* key) {
  const int rounds = bits / 32 + 6;
  tsrl::Wiped<unsigned char, 240> k;
  expand_key(user, bits, k);
  unsigned char* slot = slots(key);
  const __m128i c = _mm_set1_epi8(static_cast<char>(vp::kDecConst));
  const __m128i rot = load(vp::kRotate);
  store(slot, _mm_xor_si128(apply(vp::kDecIn, load(k + 16 * rounds)), c));
  for (int r = 1; r < rounds; ++r) {
    const __m128i rk = load(k + 16 * (rounds - r));
    __m128i acc = apply(vp::kDecKey9, rk);
    acc = _mm_xor_si128(_mm_shuffle_epi8(acc, rot), apply(vp::kDecKeyd, rk));
    acc = _mm_xor_si128(_mm_shuffle_epi8(acc, rot), apply(vp::kDecKeyb, rk));
    acc = _mm_xor_si128(_mm_shuffle_epi8(acc, rot), apply(vp::kDecKeye, rk));
    store(slot + 16 * r, _mm_xor_si128(_mm_shuffle_epi8(acc, load(vp::kFrames.sr[r & 3])), c));
  }
  store(slot + 16 * rounds, load(k));
  set_rounds(key, rounds);
}

}  // namespace

extern "C" {

int vpaes_set_encrypt_key(const unsigned char* userKey, int bits, AES_KEY* key) {
  if (const int status = check_args(userKey, bits, key)) return status;
  schedule_encrypt(userKey, bits, key);
  return 0;
}

int vpaes_set_decrypt_key(const unsigned char* userKey, int bits, AES_KEY* key) {
  if (const int status = check_args(userKey, bits, key)) return status;
  schedule_decrypt(userKey, bits, key);
  return 0;
}

TSRL_SSSE3 void vpaes_encrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key) {
  store(out, encrypt_core(load(in), key));
}

TSRL_SSSE3 void vpaes_decrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key) {
  store(out, decrypt_core(load(in), key));
}

TSRL_SSSE3 void vpaes_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                                  const AES_KEY* key, unsigned char* ivec, int enc) {
  if (length < 16) return;
  __m128i iv = load(ivec);
  if (enc) {
    for (; length >= 16; length -= 16, in += 16, out += 16) {
      iv = encrypt_core(_mm_xor_si128(load(in), iv), key);
      store(out, iv);
    }
  } else {
    // The ciphertext block is kept before the output is written: in and out may be the same.
    for (; length >= 16; length -= 16, in += 16, out += 16) {
      const __m128i c = load(in);
      store(out, _mm_xor_si128(decrypt_core(c, key), iv));
      iv = c;
    }
  }
  store(ivec, iv);
}

}  // extern "C"
