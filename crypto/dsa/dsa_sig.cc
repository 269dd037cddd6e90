// DSA signature values and their DER form, Dss-Sig-Value of RFC 3279 section 2.2.2.
#include "internal/der.h"
#include "internal/dsa.h"
#include "internal/mem.h"
#include "internal/packet.h"

extern "C" {

// Holds the pair r and s of a signature and converts it to and from DER. A new value is zeroed,
// with both numbers null until DSA_SIG_set0 or decoding fills them, and encoding refuses it until
// then. The structure owns its numbers and wipes them when it frees them.
DSA_SIG* DSA_SIG_new(void) { return static_cast<DSA_SIG*>(TSRL_zalloc(sizeof(DSA_SIG))); }

void DSA_SIG_free(DSA_SIG* sig) {
  if (sig == nullptr) return;
  BN_clear_free(sig->r);
  BN_clear_free(sig->s);
  TSRL_free(sig);
}

// Lends the numbers out: they stay owned by sig and die with it.
void DSA_SIG_get0(const DSA_SIG* sig, const BIGNUM** pr, const BIGNUM** ps) {
  if (pr != nullptr) *pr = sig->r;
  if (ps != nullptr) *ps = sig->s;
}

// Takes ownership of r and s on success; on 0 nothing changes and the caller still owns both.
int DSA_SIG_set0(DSA_SIG* sig, BIGNUM* r, BIGNUM* s) {
  if (r == nullptr || s == nullptr) return 0;
  BN_clear_free(sig->r);
  BN_clear_free(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

int i2d_DSA_SIG(const DSA_SIG* sig, unsigned char** ppout) {
  if (sig == nullptr || sig->r == nullptr || sig->s == nullptr) return -1;
  WPACKET pkt;
  size_t len = 0;
  // Measured first, so that a caller's buffer or an allocation gets exactly the encoding.
  if (!WPACKET_init_null(&pkt, 0)) return -1;
  if (!tsrl_encode_der_dsa_sig(&pkt, sig->r, sig->s) || !WPACKET_get_total_written(&pkt, &len) ||
      !WPACKET_finish(&pkt)) {
    WPACKET_cleanup(&pkt);
    return -1;
  }
  if (ppout == nullptr) return static_cast<int>(len);
  unsigned char* buf = *ppout;
  // With a null *ppout the new buffer is handed to the caller, pointing at its start; a supplied
  // buffer is filled and its pointer moved past the encoding.
  const bool allocate = buf == nullptr;
  if (allocate && (buf = static_cast<unsigned char*>(TSRL_malloc(len))) == nullptr) return -1;
  if (!WPACKET_init_static_len(&pkt, buf, len, 0)) {
    if (allocate) TSRL_free(buf);
    return -1;
  }
  if (!tsrl_encode_der_dsa_sig(&pkt, sig->r, sig->s) || !WPACKET_finish(&pkt)) {
    WPACKET_cleanup(&pkt);
    if (allocate) TSRL_free(buf);
    return -1;
  }
  *ppout = allocate ? buf : buf + len;
  return static_cast<int>(len);
}

DSA_SIG* d2i_DSA_SIG(DSA_SIG** psig, const unsigned char** ppin, long len) {
  if (len < 0) return nullptr;
  DSA_SIG* sig = psig != nullptr && *psig != nullptr ? *psig : DSA_SIG_new();
  if (sig == nullptr) return nullptr;
  // A value the caller passed in is not freed on failure.
  const bool owned = psig == nullptr || *psig == nullptr;
  if (sig->r == nullptr) sig->r = BN_new();
  if (sig->s == nullptr) sig->s = BN_new();
  if (sig->r == nullptr || sig->s == nullptr ||
      tsrl_decode_der_dsa_sig(sig->r, sig->s, ppin, static_cast<size_t>(len)) == 0) {
    if (owned) DSA_SIG_free(sig);
    return nullptr;
  }
  if (psig != nullptr && *psig == nullptr) *psig = sig;
  return sig;
}

}  // extern "C"
