// The digest as the integer ECDSA signs and verifies (SEC 1 section 4.1.3 step 5): its leftmost
// bits, as many as the order has.
#include "crypto/ec/ec_local.h"
#include "internal/ecdsa.h"
#include "internal/err_raise.h"

int tsrl_ecdsa_digest_to_bn(BIGNUM* m, const BIGNUM* order, const unsigned char* dgst, int dlen,
                            int* used_len) {
  if (dlen < 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_INVALID_ARGUMENT);
  const int bits = BN_num_bits(order);
  int len = dlen;
  // Whole bytes first, then the bits of the last byte beyond the order's length.
  if (8 * static_cast<long long>(len) > bits) len = (bits + 7) / 8;
  if (BN_bin2bn(dgst, len, m) == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  if (8 * len > bits && !BN_rshift(m, m, 8 - (bits & 7)))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  if (used_len != nullptr) *used_len = len;
  return 1;
}
