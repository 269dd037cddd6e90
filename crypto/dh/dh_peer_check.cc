// The remembered peer check of a key exchange. Everything held is public: the peer's value and
// the domain.
#include "internal/dh.h"

namespace tsrl::dh {
namespace {

// a and b are both null or both equal numbers.
bool same(const BIGNUM* a, const BIGNUM* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return BN_cmp(a, b) == 0;
}

}  // namespace

void PeerCheck::reset() {
  BN_free(pub_);
  BN_free(p_);
  BN_free(q_);
  pub_ = p_ = q_ = nullptr;
}

int PeerCheck::check(const DH* dh, const BIGNUM* pub_key) {
  const BIGNUM* p = DH_get0_p(dh);
  const BIGNUM* q = DH_get0_q(dh);
  if (pub_ != nullptr && pub_key != nullptr && p != nullptr && same(pub_, pub_key) && same(p_, p) &&
      same(q_, q))
    return 1;
  reset();
  if (!tsrl_dh_check_peer_pub_key(dh, pub_key)) return 0;
  // Remembered only when every copy is made; a failed copy costs a check next time, no more.
  pub_ = BN_dup(pub_key);
  p_ = p != nullptr ? BN_dup(p) : nullptr;
  q_ = q != nullptr ? BN_dup(q) : nullptr;
  if (pub_ == nullptr || p_ == nullptr || (q != nullptr && q_ == nullptr)) reset();
  return 1;
}

}  // namespace tsrl::dh
