// The ECDSA signature value and its DER form, ECDSA-Sig-Value of RFC 3279 section 2.2.3 (the
// same SEQUENCE { INTEGER r, INTEGER s } as DSA's), and the longest encoding for a key.
#include "crypto/ec/ec_local.h"
#include "internal/der.h"
#include "internal/ecdsa.h"
#include "internal/mem.h"
#include "internal/packet.h"
#include "internal/scope_exit.h"

namespace {

// The encoding's length, measured without writing; -1 on failure.
int der_length(const ECDSA_SIG* sig) {
  WPACKET pkt;
  size_t len = 0;
  if (!WPACKET_init_null(&pkt, 0)) return -1;
  if (!tsrl_encode_der_dsa_sig(&pkt, sig->r, sig->s) || !WPACKET_get_total_written(&pkt, &len) ||
      !WPACKET_finish(&pkt) || len > 0x7fffffff) {
    WPACKET_cleanup(&pkt);
    return -1;
  }
  return static_cast<int>(len);
}

}  // namespace

int tsrl_ecdsa_sig_to_der(const ECDSA_SIG* sig, unsigned char* out, size_t outsize) {
  if (sig == nullptr || sig->r == nullptr || sig->s == nullptr || out == nullptr) return -1;
  const int len = der_length(sig);
  if (len < 0 || static_cast<size_t>(len) > outsize) return -1;
  WPACKET pkt;
  if (!WPACKET_init_static_len(&pkt, out, static_cast<size_t>(len), 0)) return -1;
  if (!tsrl_encode_der_dsa_sig(&pkt, sig->r, sig->s) || !WPACKET_finish(&pkt)) {
    WPACKET_cleanup(&pkt);
    return -1;
  }
  return len;
}

extern "C" {

ECDSA_SIG* ECDSA_SIG_new(void) { return static_cast<ECDSA_SIG*>(TSRL_zalloc(sizeof(ECDSA_SIG))); }

void ECDSA_SIG_free(ECDSA_SIG* sig) {
  if (sig == nullptr) return;
  BN_clear_free(sig->r);
  BN_clear_free(sig->s);
  TSRL_free(sig);
}

void ECDSA_SIG_get0(const ECDSA_SIG* sig, const BIGNUM** pr, const BIGNUM** ps) {
  if (pr != nullptr) *pr = sig->r;
  if (ps != nullptr) *ps = sig->s;
}

const BIGNUM* ECDSA_SIG_get0_r(const ECDSA_SIG* sig) { return sig->r; }
const BIGNUM* ECDSA_SIG_get0_s(const ECDSA_SIG* sig) { return sig->s; }

int ECDSA_SIG_set0(ECDSA_SIG* sig, BIGNUM* r, BIGNUM* s) {
  if (r == nullptr || s == nullptr) return 0;
  BN_clear_free(sig->r);
  BN_clear_free(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

int i2d_ECDSA_SIG(const ECDSA_SIG* sig, unsigned char** ppout) {
  if (sig == nullptr || sig->r == nullptr || sig->s == nullptr) return -1;
  const int len = der_length(sig);
  if (len < 0 || ppout == nullptr) return len;
  // The caller's buffer has no size here: it was sized with ECDSA_size, and exactly the measured
  // encoding is written. The library's own writers bound it through tsrl_ecdsa_sig_to_der.
  if (*ppout != nullptr) {
    if (tsrl_ecdsa_sig_to_der(sig, *ppout, static_cast<size_t>(len)) != len) return -1;
    *ppout += len;
    return len;
  }
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)));
  if (buf == nullptr) return -1;
  if (tsrl_ecdsa_sig_to_der(sig, buf, static_cast<size_t>(len)) != len) {
    TSRL_free(buf);
    return -1;
  }
  *ppout = buf;
  return len;
}

ECDSA_SIG* d2i_ECDSA_SIG(ECDSA_SIG** psig, const unsigned char** ppin, long len) {
  if (len < 0 || ppin == nullptr || *ppin == nullptr) return nullptr;
  const bool owned = psig == nullptr || *psig == nullptr;
  ECDSA_SIG* sig = owned ? ECDSA_SIG_new() : *psig;
  if (sig == nullptr) return nullptr;
  auto fail = tsrl::scope_exit([&] {
    if (owned) ECDSA_SIG_free(sig);
  });
  if (sig->r == nullptr && (sig->r = BN_new()) == nullptr) return nullptr;
  if (sig->s == nullptr && (sig->s = BN_new()) == nullptr) return nullptr;
  if (tsrl_decode_der_dsa_sig(sig->r, sig->s, ppin, static_cast<size_t>(len)) == 0) return nullptr;
  fail.release();
  if (psig != nullptr && *psig == nullptr) *psig = sig;
  return sig;
}

int ECDSA_size(const EC_KEY* eckey) {
  if (eckey == nullptr) return 0;
  const EC_GROUP* group = EC_KEY_get0_group(eckey);
  if (group == nullptr) return 0;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (order == nullptr) return 0;
  // r and s are below the order: both equal to it gives the longest encoding.
  ECDSA_SIG sig = {const_cast<BIGNUM*>(order), const_cast<BIGNUM*>(order)};
  const int len = der_length(&sig);
  return len < 0 ? 0 : len;
}

}  // extern "C"
