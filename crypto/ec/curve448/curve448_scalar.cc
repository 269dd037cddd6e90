// Scalars modulo the Ed448 group order q in fourteen 32-bit words, multiplied in Montgomery form
// (R = 2^448). Borrow chains and masks only: constant time.
#include <cstring>

#include "internal/curve448.h"

namespace {

// Keeps scalars as plain residues below q and enters Montgomery form just inside a product. Sums,
// differences and products all end in subx, which brings the result back below q by a masked
// addition. The decoders accept unreduced bytes and reduce them by multiplying by one, so what
// they return meets the precondition of the other functions.
constexpr c448_scalar kQ = {{0xab5844f3, 0x2378c292, 0x8dc58f55, 0x216cc272, 0xaed63690, 0xc44edb49,
                             0x7cca23e9, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff,
                             0xffffffff, 0x3fffffff}};
// R^2 mod q.
constexpr c448_scalar kR2 = {{0x049b9b60, 0xe3539257, 0xc1b195d9, 0x7af32c4b, 0x88ea1859,
                              0x0d66de23, 0x5ee4d838, 0xae17cf72, 0xa3c47c44, 0x1a9cc14b,
                              0xe4d070af, 0x2052bcb7, 0xf823b729, 0x3402a939}};
// -1/q mod 2^32.
constexpr uint32_t kMontgomeryFactor = 0xae918bc5;

// out = accum - sub (accum with an extra top word), plus q when that borrowed.
void subx(c448_scalar& out, const uint32_t* accum, const c448_scalar& sub, uint32_t extra) {
  // For sub = q, an accum of q + 5 ends with chain 0 and leaves 5. An accum of 5 wraps and ends
  // with chain -1, and adding q back gives 5 again. Each limb is read before its slot in out is
  // written, so out may be either operand.
  int64_t chain = 0;
  for (int i = 0; i < C448_SCALAR_LIMBS; ++i) {
    chain = chain + accum[i] - sub.limb[i];
    out.limb[i] = static_cast<uint32_t>(chain);
    chain >>= 32;
  }
  // An extra of 1 cancels a chain of -1. That works while accum, top word included, is below sub +
  // 2^448.
  const uint32_t borrow = static_cast<uint32_t>(chain) + extra;  // 0 or all ones
  uint64_t carry = 0;
  for (int i = 0; i < C448_SCALAR_LIMBS; ++i) {
    carry = carry + out.limb[i] + (kQ.limb[i] & borrow);
    out.limb[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
}

// Computes a * b / R mod q. b must be below q but a may be any 448-bit value, since the sum before
// subx is then below 2q. out is first written in subx, so it may alias a or b.
void montmul(c448_scalar& out, const c448_scalar& a, const c448_scalar& b) {
  uint32_t accum[C448_SCALAR_LIMBS + 1] = {};
  uint32_t hi_carry = 0;
  for (int i = 0; i < C448_SCALAR_LIMBS; ++i) {
    uint32_t mand = a.limb[i];
    uint64_t chain = 0;
    int j = 0;
    for (; j < C448_SCALAR_LIMBS; ++j) {
      // Cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1.
      chain += static_cast<uint64_t>(mand) * b.limb[j] + accum[j];
      accum[j] = static_cast<uint32_t>(chain);
      chain >>= 32;
    }
    accum[j] = static_cast<uint32_t>(chain);
    // This multiple of q makes the lowest word zero, so the loop below can drop it and shift the
    // rest down one word.
    mand = accum[0] * kMontgomeryFactor;
    chain = 0;
    for (j = 0; j < C448_SCALAR_LIMBS; ++j) {
      chain += static_cast<uint64_t>(mand) * kQ.limb[j] + accum[j];
      if (j > 0) accum[j - 1] = static_cast<uint32_t>(chain);
      chain >>= 32;
    }
    chain += accum[j];
    chain += hi_carry;
    accum[j - 1] = static_cast<uint32_t>(chain);
    hi_carry = static_cast<uint32_t>(chain >> 32);
  }
  subx(out, accum, kQ, hi_carry);
  TESSREL_cleanse(accum, sizeof accum);
}

// Up to 56 bytes, little-endian, unreduced.
void decode_short(c448_scalar& s, const unsigned char* ser, size_t nbytes) {
  unsigned char buf[C448_SCALAR_BYTES] = {};
  std::memcpy(buf, ser, nbytes);
  for (int i = 0; i < C448_SCALAR_LIMBS; ++i) s.limb[i] = tsrl::bytes::load_le32(buf + 4 * i);
  TESSREL_cleanse(buf, sizeof buf);
}

}  // namespace

const c448_scalar c448_scalar_zero = {{0}};
const c448_scalar c448_scalar_one = {{1}};

void c448_scalar_mul(c448_scalar& out, const c448_scalar& a, const c448_scalar& b) {
  montmul(out, a, b);
  // The first product carries a factor 1/R; multiplying by R^2 / R removes it.
  montmul(out, out, kR2);
}

void c448_scalar_sub(c448_scalar& out, const c448_scalar& a, const c448_scalar& b) {
  subx(out, a.limb, b, 0);
}

void c448_scalar_add(c448_scalar& out, const c448_scalar& a, const c448_scalar& b) {
  uint32_t sum[C448_SCALAR_LIMBS];
  uint64_t chain = 0;
  for (int i = 0; i < C448_SCALAR_LIMBS; ++i) {
    chain = chain + a.limb[i] + b.limb[i];
    sum[i] = static_cast<uint32_t>(chain);
    chain >>= 32;
  }
  subx(out, sum, kQ, static_cast<uint32_t>(chain));
  TESSREL_cleanse(sum, sizeof sum);
}

// q is odd, so adding it to an odd value makes the sum even without changing the residue. With 13
// as modulus, 3 becomes (3 + 13) / 2 = 8, and 2 * 8 = 16 is 3 again.
void c448_scalar_halve(c448_scalar& out, const c448_scalar& a) {
  const uint32_t mask = tsrl::ct::lsb_mask<uint32_t>(a.limb[0]);
  uint64_t chain = 0;
  for (int i = 0; i < C448_SCALAR_LIMBS; ++i) {
    chain = chain + a.limb[i] + (kQ.limb[i] & mask);
    out.limb[i] = static_cast<uint32_t>(chain);
    chain >>= 32;
  }
  for (int i = 0; i < C448_SCALAR_LIMBS - 1; ++i)
    out.limb[i] = (out.limb[i] >> 1) | (out.limb[i + 1] << 31);
  out.limb[C448_SCALAR_LIMBS - 1] =
      (out.limb[C448_SCALAR_LIMBS - 1] >> 1) | static_cast<uint32_t>(chain << 31);
}

c448_mask_t c448_scalar_decode(c448_scalar& s, const unsigned char* ser) {
  decode_short(s, ser, C448_SCALAR_BYTES);
  int64_t accum = 0;
  // Has to run before the reduction below overwrites s.
  for (int i = 0; i < C448_SCALAR_LIMBS; ++i) accum = (accum + s.limb[i] - kQ.limb[i]) >> 32;
  c448_scalar_mul(s, s, c448_scalar_one);  // reduces
  // accum is -1 exactly when the value was below q.
  return tsrl::ct::nonzero_mask<uint32_t>(static_cast<uint32_t>(accum));
}

// Works from the top block down in base 2^448. For 114 bytes i starts at 112, so the first block
// has 2 bytes and two full blocks follow.
void c448_scalar_decode_long(c448_scalar& s, const unsigned char* ser, size_t ser_len) {
  if (ser_len == 0) {
    s = c448_scalar_zero;
    return;
  }
  size_t i = ser_len - (ser_len % C448_SCALAR_BYTES);
  // A length divisible by 56 would leave an empty top block, so the last full block is taken
  // instead.
  if (i == ser_len) i -= C448_SCALAR_BYTES;
  c448_scalar t1, t2;
  decode_short(t1, ser + i, ser_len - i);
  if (ser_len == C448_SCALAR_BYTES) {
    c448_scalar_mul(s, t1, c448_scalar_one);
    c448_scalar_destroy(t1);
    return;
  }
  while (i > 0) {
    i -= C448_SCALAR_BYTES;
    // Multiplies by R, that is, shifts t1 up by one block modulo q. t1 may still be unreduced
    // here, which the first operand allows.
    montmul(t1, t1, kR2);
    (void)c448_scalar_decode(t2, ser + i);
    c448_scalar_add(t1, t1, t2);
  }
  s = t1;
  c448_scalar_destroy(t1);
  c448_scalar_destroy(t2);
}

void c448_scalar_encode(unsigned char* ser, const c448_scalar& s) {
  for (int i = 0; i < C448_SCALAR_LIMBS; ++i) tsrl::bytes::store_le32(ser + 4 * i, s.limb[i]);
}

void c448_scalar_destroy(c448_scalar& s) { TESSREL_cleanse(&s, sizeof s); }
