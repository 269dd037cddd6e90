// The octet length a salt was read with, kept in bits of the number's flags that no flag of the
// number record uses, so that it survives the calls that hand the salt on as a number.
#include "internal/bn.h"
#include "internal/srp.h"

namespace {

constexpr int kOctetsShift = 16;
constexpr int kOctetsMask = 0xff << kOctetsShift;  // a salt goes on the wire with a 1-byte length

}  // namespace

void tsrl_srp_salt_set_octets(BIGNUM* s, size_t octets) {
  if (s == nullptr) return;
  const size_t kept = octets > 0xff ? 0 : octets;
  s->flags = (s->flags & ~kOctetsMask) | static_cast<int>(kept << kOctetsShift);
}

size_t tsrl_srp_salt_octets(const BIGNUM* s) {
  if (s == nullptr) return 0;
  const size_t own = static_cast<size_t>((BN_num_bits(s) + 7) / 8);
  const size_t read = static_cast<size_t>((s->flags & kOctetsMask) >> kOctetsShift);
  return read > own ? read : own;
}
