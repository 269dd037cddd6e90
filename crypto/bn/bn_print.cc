// Hexadecimal printing to a stream, one byte per write.
#include "internal/bn.h"
#include "tessrel/bio.h"

using tsrl::bn::kBits;

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

extern "C" int BN_print(BIO* bp, const BIGNUM* a) {
  if (a->neg && BIO_write(bp, "-", 1) != 1) return 0;
  if (BN_is_zero(a) && BIO_write(bp, "0", 1) != 1) return 0;
  // Leading zero nibbles are skipped, so the digit count may be odd.
  bool started = false;
  for (int i = a->top - 1; i >= 0; --i) {
    for (int j = kBits - 4; j >= 0; j -= 4) {
      const int v = static_cast<int>((a->d[i] >> j) & 0x0F);
      if (started || v != 0) {
        if (BIO_write(bp, &kHexDigits[v], 1) != 1) return 0;
        started = true;
      }
    }
  }
  return 1;
}
