// Vector-permutation AES over the build's byte permute: AltiVec vperm on PowerPC, SSSE3 pshufb
// (the host's analog) on x86 (tables in vpaes_tables.h).
//
// Constant time: no branch and no memory address depends on key or data; every look-up is a
// 16-entry byte permute of a register.
//
// Key record: the round-count field as for the table-driven AES, and round count + 1 round keys
// of 16 bytes in the representation of the rounds (FIPS 197 byte order before the basis change):
//   encryption: slot 0 = rep(k0); slot r = SR^-r(rep(kr)) ^ rep(0x63); last = kNr ^ 0x63;
//   decryption: slot 0 = drep(kNr) ^ drep'(0x05); slot r = SR^r(drep(InvMixColumns(kNr-r)))
//               ^ drep'(0x05); last = k0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/aes/vpaes_tables.h"
#include "internal/aes.h"
#include "internal/byte_permute.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

namespace vp = tsrl::aes::vp;
using tsrl::byte_permute::high_nibbles;
using tsrl::byte_permute::load;
using tsrl::byte_permute::lookup;
using tsrl::byte_permute::low_nibbles;
using tsrl::byte_permute::shuffle;
using tsrl::byte_permute::splat;
using tsrl::byte_permute::splat_word;
using tsrl::byte_permute::store;
using tsrl::byte_permute::V;
using tsrl::byte_permute::vxor;

TSRL_VP_TARGET inline V load(const vp::Row& r) { return load(r.data()); }
TSRL_VP_TARGET inline V perm(const vp::Row& table, V index) { return lookup(load(table), index); }
TSRL_VP_TARGET inline V apply(const vp::NibbleMap& m, V x) {
  return vxor(perm(m.lo, low_nibbles(x)), perm(m.hi, high_nibbles(x)));
}

struct Inverted {
  V io, jo;
};

// x^-1 of every byte, as the pair (io, jo) the output tables take.
TSRL_VP_TARGET inline Inverted invert(V x) {
  const V i = high_nibbles(x), k = low_nibbles(x);
  const V j = vxor(i, k);
  const V ak = perm(vp::kInvA, k);
  const V iak = vxor(perm(vp::kInv, i), ak);
  const V jak = vxor(perm(vp::kInv, j), ak);
  return {vxor(perm(vp::kInv, iak), j), vxor(perm(vp::kInv, jak), i)};
}

TSRL_VP_TARGET inline V output(const vp::OutputPair& p, const Inverted& v) {
  return vxor(perm(p.u, v.io), perm(p.t, v.jo));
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

TSRL_VP_TARGET inline V round_key(const AES_KEY* key, int r) { return load(slots(key) + 16 * r); }

TSRL_VP_TARGET V encrypt_core(V x, const AES_KEY* key) {
  const int rounds = rounds_of(key);
  x = vxor(apply(vp::kEncIn, x), round_key(key, 0));
  for (int r = 1; r < rounds; ++r) {
    const Inverted v = invert(x);
    const V a = output(vp::kEncSb1, v);
    const V a2 = output(vp::kEncSb2, v);
    const vp::Row& fwd = vp::kFrames.enc_fwd[r & 3];
    // MixColumns: 2a + 3a' + a'' + a''' with ' a rotation of each column.
    const V t = vxor(a2, shuffle(a, load(fwd)));
    const V u = vxor(t, shuffle(a, load(vp::kFrames.enc_bwd[r & 3])));
    x = vxor(vxor(u, shuffle(t, load(fwd))), round_key(key, r));
  }
  const V s = output(vp::kEncSbo, invert(x));
  return vxor(shuffle(s, load(vp::kFrames.sr[rounds & 3])), round_key(key, rounds));
}

TSRL_VP_TARGET V decrypt_core(V x, const AES_KEY* key) {
  const int rounds = rounds_of(key);
  x = vxor(apply(vp::kDecIn, x), round_key(key, 0));
  for (int r = 1; r < rounds; ++r) {
    const Inverted v = invert(x);
    const V fwd = load(vp::kFrames.dec_fwd[r & 3]);
    // InvMixColumns by Horner's rule: ((9q' + 13q)' + 11q)' + 14q.
    V acc = output(vp::kDecSb9, v);
    acc = vxor(shuffle(acc, fwd), output(vp::kDecSbd, v));
    acc = vxor(shuffle(acc, fwd), output(vp::kDecSbb, v));
    acc = vxor(shuffle(acc, fwd), output(vp::kDecSbe, v));
    x = vxor(acc, round_key(key, r));
  }
  const V q = output(vp::kDecSbo, invert(x));
  return vxor(shuffle(q, load(vp::kFrames.sr[(4 - (rounds & 3)) & 3])), round_key(key, rounds));
}

// K independent blocks through the decryption rounds together: the rounds of one block form a
// long chain of dependent permutes, and interleaving K chains keeps the permute unit busy. Each
// block takes exactly the steps of decrypt_core; the table rows and the round key of a round
// are loaded once for all K.
template <int K>
TSRL_VP_TARGET inline void decrypt_blocks(V (&x)[K], const AES_KEY* key) {
  const int rounds = rounds_of(key);
  const V rk0 = round_key(key, 0);
#pragma GCC unroll 8
  for (int b = 0; b < K; ++b) x[b] = vxor(apply(vp::kDecIn, x[b]), rk0);
  for (int r = 1; r < rounds; ++r) {
    const V fwd = load(vp::kFrames.dec_fwd[r & 3]);
    const V rk = round_key(key, r);
#pragma GCC unroll 8
    for (int b = 0; b < K; ++b) {
      const Inverted v = invert(x[b]);
      V acc = output(vp::kDecSb9, v);
      acc = vxor(shuffle(acc, fwd), output(vp::kDecSbd, v));
      acc = vxor(shuffle(acc, fwd), output(vp::kDecSbb, v));
      acc = vxor(shuffle(acc, fwd), output(vp::kDecSbe, v));
      x[b] = vxor(acc, rk);
    }
  }
  const V last = load(vp::kFrames.sr[(4 - (rounds & 3)) & 3]);
  const V rkn = round_key(key, rounds);
#pragma GCC unroll 8
  for (int b = 0; b < K; ++b) x[b] = vxor(shuffle(output(vp::kDecSbo, invert(x[b])), last), rkn);
}

// CBC decryption of K whole blocks: every ciphertext block is loaded before any output is
// written, so in and out may be the same buffer; iv becomes the last ciphertext block.
template <int K>
TSRL_VP_TARGET inline void cbc_decrypt_blocks(const unsigned char* in, unsigned char* out,
                                              const AES_KEY* key, V& iv) {
  V c[K], x[K];
#pragma GCC unroll 8
  for (int b = 0; b < K; ++b) x[b] = c[b] = load(in + 16 * b);
  decrypt_blocks<K>(x, key);
  store(out, vxor(x[0], iv));
#pragma GCC unroll 8
  for (int b = 1; b < K; ++b) store(out + 16 * b, vxor(x[b], c[b - 1]));
  iv = c[K - 1];
}

// SubBytes of every byte.
TSRL_VP_TARGET inline V sub_bytes(V x) {
  return vxor(output(vp::kEncSbo, invert(apply(vp::kEncIn, x))), splat(0x63));
}

// Index rows for the key expansion, in memory byte order (byte 4c + b is byte b of word c).
// Byte j of the result is byte j - n of the input, zero below n: the words move up n / 4 places.
constexpr vp::Row shift_up(int n) {
  vp::Row r{};
  for (int j = 0; j < 16; ++j) r[j] = j < n ? vp::kZeroIndex : static_cast<uint8_t>(j - n);
  return r;
}
// Every word of the result is the input's last word, rotated by one byte (RotWord) or not.
constexpr vp::Row splat_last(bool rotate) {
  vp::Row r{};
  for (int j = 0; j < 16; ++j) r[j] = static_cast<uint8_t>(12 + (rotate ? (j + 1) & 3 : j & 3));
  return r;
}
constexpr vp::Row kShift4 = shift_up(4), kShift8 = shift_up(8);
constexpr vp::Row kRotLast = splat_last(true), kLast = splat_last(false);
// The round constants (FIPS 197 section 5.2) in the first byte of every word.
constexpr std::array<vp::Row, 10> make_rcon_rows() {
  std::array<vp::Row, 10> rows{};
  uint8_t rc = 1;
  for (auto& row : rows) {
    for (int c = 0; c < 4; ++c) row[4 * c] = rc;
    rc = tsrl::aes::gf::mul(rc, 2);
  }
  return rows;
}
constexpr std::array<vp::Row, 10> kRconRows = make_rcon_rows();
static_assert(kRconRows[8][0] == 0x1b && kRconRows[9][12] == 0x36 && kRconRows[9][1] == 0);

// Four key words from the four nk words back (prev) and the word before them, the last word of
// last: w[i] = w[i - nk] ^ w[i - 1] over the row is prev's running XOR, and every word takes
// t = SubWord(picked last word) ^ rcon once.
TSRL_VP_TARGET inline V next_row(V prev, V last, const vp::Row& pick, V rcon) {
  const V t = vxor(shuffle(sub_bytes(last), load(pick)), rcon);
  V run = vxor(prev, lookup(prev, load(kShift4)));
  run = vxor(run, lookup(run, load(kShift8)));
  return vxor(run, t);
}

// The FIPS 197 key expansion (section 5.2) into bytes, in memory order. The 128- and 256-bit
// keys expand a row of four words at a time in registers; the six-word rows of a 192-bit key
// straddle the vector rows and go a word at a time, SubWord taken on the word splatted over the
// four lanes.
TSRL_VP_TARGET void expand_key(const unsigned char* user, int bits, unsigned char out[240]) {
  if (bits == 128) {
    V k = load(user);
    store(out, k);
    for (int r = 1; r <= 10; ++r) {
      k = next_row(k, k, kRotLast, load(kRconRows[r - 1]));
      store(out + 16 * r, k);
    }
    return;
  }
  if (bits == 256) {
    V a = load(user), b = load(user + 16);
    store(out, a);
    store(out + 16, b);
    for (int r = 2;; r += 2) {
      a = next_row(a, b, kRotLast, load(kRconRows[r / 2 - 1]));
      store(out + 16 * r, a);
      if (r == 14) return;
      b = next_row(b, a, kLast, splat(0));
      store(out + 16 * (r + 1), b);
    }
  }
  constexpr int nk = 6, total = 52;
  tsrl::Wiped<uint32_t, total> w;
  alignas(16) tsrl::Wiped<unsigned char, 16> sub;
  std::memcpy(w, user, 4 * nk);
  for (int i = nk, column = 0, round = 0; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (column == 0) {
      store(sub, sub_bytes(splat_word(t)));
      sub[1] ^= kRconRows[round++][0];
      std::memcpy(&t, sub + 1, 4);
    }
    w[i] = w[i - nk] ^ t;
    column = column + 1 == nk ? 0 : column + 1;
  }
  std::memcpy(out, w, 4 * total);
}

[[nodiscard]] int check_args(const unsigned char* user, int bits, const AES_KEY* key) {
  if (!user || !key) return -1;
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  return 0;
}

TSRL_VP_TARGET void schedule_encrypt(const unsigned char* user, int bits, AES_KEY* key) {
  const int rounds = bits / 32 + 6;
  tsrl::Wiped<unsigned char, 240> k;
  expand_key(user, bits, k);
  unsigned char* slot = slots(key);
  const V c = splat(vp::kEncConst);
  store(slot, apply(vp::kEncIn, load(k)));
  for (int r = 1; r < rounds; ++r) {
    const V rep = apply(vp::kEncIn, load(k + 16 * r));
    store(slot + 16 * r, vxor(shuffle(rep, load(vp::kFrames.sr[(4 - (r & 3)) & 3])), c));
  }
  store(slot + 16 * rounds, vxor(load(k + 16 * rounds), splat(0x63)));
  set_rounds(key, rounds);
}

TSRL_VP_TARGET void schedule_decrypt(const unsigned char* user, int bits, AES_KEY* key) {
  const int rounds = bits / 32 + 6;
  tsrl::Wiped<unsigned char, 240> k;
  expand_key(user, bits, k);
  unsigned char* slot = slots(key);
  const V c = splat(vp::kDecConst);
  const V rot = load(vp::kRotate);
  store(slot, vxor(apply(vp::kDecIn, load(k + 16 * rounds)), c));
  for (int r = 1; r < rounds; ++r) {
    const V rk = load(k + 16 * (rounds - r));
    V acc = apply(vp::kDecKey9, rk);
    acc = vxor(shuffle(acc, rot), apply(vp::kDecKeyd, rk));
    acc = vxor(shuffle(acc, rot), apply(vp::kDecKeyb, rk));
    acc = vxor(shuffle(acc, rot), apply(vp::kDecKeye, rk));
    store(slot + 16 * r, vxor(shuffle(acc, load(vp::kFrames.sr[r & 3])), c));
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

TSRL_VP_TARGET void vpaes_encrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key) {
  store(out, encrypt_core(load(in), key));
}

TSRL_VP_TARGET void vpaes_decrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key) {
  store(out, decrypt_core(load(in), key));
}

TSRL_VP_TARGET void vpaes_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                                      const AES_KEY* key, unsigned char* ivec, int enc) {
  if (length < 16) return;
  V iv = load(ivec);
  if (enc) {
    for (; length >= 16; length -= 16, in += 16, out += 16) {
      iv = encrypt_core(vxor(load(in), iv), key);
      store(out, iv);
    }
  } else {
    // The blocks are independent in this direction: four at a time, then the rest singly.
    for (; length >= 64; length -= 64, in += 64, out += 64) cbc_decrypt_blocks<4>(in, out, key, iv);
    // The ciphertext block is kept before the output is written: in and out may be the same.
    for (; length >= 16; length -= 16, in += 16, out += 16) {
      const V c = load(in);
      store(out, vxor(decrypt_core(c, key), iv));
      iv = c;
    }
  }
  store(ivec, iv);
}

}  // extern "C"
