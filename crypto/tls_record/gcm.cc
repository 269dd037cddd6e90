// GCM TLS records (RFC 5288): a fixed IV part from the key block, an 8-byte invocation field
// that counts the records and travels as the explicit nonce, the 16-byte tag after the payload.
#include <cstring>

#include "internal/tls_record.h"
#include "tessrel/crypto.h"

namespace tsrl::tls_record {

bool gcm_fixed_iv_fits(size_t ivlen, size_t len) {
  return len >= kFixedIvLen && ivlen >= kExplicitIvLen && len <= ivlen - kExplicitIvLen;
}

bool gcm_next_iv(const GcmOps& ops, const GcmIv& iv, unsigned char* out, size_t olen) {
  // The IV length may have changed since the fixed part was set: the counter must still fit.
  if (!iv.iv_gen || iv.ivlen < kExplicitIvLen) return false;
  if (!ops.setiv(ops.ctx, iv.iv, iv.ivlen)) return false;
  if (olen == 0 || olen > iv.ivlen) olen = iv.ivlen;
  std::memcpy(out, iv.iv + iv.ivlen - olen, olen);
  // The last 8 bytes as a big-endian counter; the carry stops at the first byte that does not
  // wrap.
  unsigned char* counter = iv.iv + iv.ivlen - kExplicitIvLen;
  for (size_t n = kExplicitIvLen; n-- > 0;)
    if (++counter[n] != 0) break;
  return true;
}

Status gcm_record(const GcmOps& ops, const GcmIv& iv, uint64_t* enc_records, bool enc,
                  unsigned char* aad, size_t aad_len, unsigned char* rec, size_t len,
                  size_t* out_len) {
  if (rec == nullptr || len < kExplicitIvLen + kTagLen) return Status::kFailed;
  if (enc) {
    if (enc_records != nullptr && ++*enc_records == 0) return Status::kTooManyRecords;
    if (!gcm_next_iv(ops, iv, rec, kExplicitIvLen)) return Status::kFailed;
  } else {
    if (!iv.iv_gen || iv.ivlen < kExplicitIvLen) return Status::kFailed;
    std::memcpy(iv.iv + iv.ivlen - kExplicitIvLen, rec, kExplicitIvLen);
    if (!ops.setiv(ops.ctx, iv.iv, iv.ivlen)) return Status::kFailed;
  }
  unsigned char* payload = rec + kExplicitIvLen;
  const size_t plen = len - kExplicitIvLen - kTagLen;
  if (!ops.one_shot(ops.ctx, aad, aad_len, payload, plen, payload, payload + plen)) {
    // No plaintext of a forged record is left behind.
    if (!enc) TESSREL_cleanse(payload, plen);
    return Status::kFailed;
  }
  *out_len = enc ? len : plen;
  return Status::kOk;
}

}  // namespace tsrl::tls_record
