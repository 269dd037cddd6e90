// The MPI form: a 4-byte big-endian length, then the big-endian magnitude with the sign in the
// top bit of its first byte.
#include "internal/bn.h"
#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"

extern "C" {

int BN_bn2mpi(const BIGNUM* a, unsigned char* d) {
  const int bits = BN_num_bits(a);
  const int num = (bits + 7) / 8;
  // A magnitude whose top bit is set gets a 0x00 byte in front, so the sign bit stays free.
  const int ext = (bits > 0 && (bits & 0x07) == 0) ? 1 : 0;
  if (d == nullptr) return num + 4 + ext;
  const unsigned l = static_cast<unsigned>(num + ext);
  tsrl::bytes::store_be32(d, l);
  if (ext) d[4] = 0;
  BN_bn2bin(a, d + 4 + ext);
  if (a->neg) d[4] |= 0x80;
  return num + 4 + ext;
}

BIGNUM* BN_mpi2bn(const unsigned char* d, int n, BIGNUM* ain) {
  if (n < 4 || (d[0] & 0x80) != 0) return TSRL_FAIL(nullptr, ERR_LIB_BN, BN_R_INVALID_LENGTH);
  const long len = static_cast<long>(tsrl::bytes::load_be32(d));
  if (len + 4 != n) return TSRL_FAIL(nullptr, ERR_LIB_BN, BN_R_ENCODING_ERROR);
  BIGNUM* a = ain != nullptr ? ain : BN_new();
  if (a == nullptr) return nullptr;
  if (len == 0) {
    a->neg = 0;
    a->top = 0;
    return a;
  }
  d += 4;
  const bool neg = (*d & 0x80) != 0;
  if (BN_bin2bn(d, static_cast<int>(len), a) == nullptr) {
    if (ain == nullptr) BN_free(a);
    return nullptr;
  }
  if (neg) {
    a->neg = 1;
    BN_clear_bit(a, BN_num_bits(a) - 1);  // the sign bit; zero stays non-negative
  }
  return a;
}

}  // extern "C"
