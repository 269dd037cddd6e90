// CCM TLS records (RFC 6655): a 4-byte fixed nonce part from the key block and 8 explicit bytes
// with each record (the sequence number, when sealing), the tag after the payload.
#include <cstring>

#include "internal/tls_record.h"
#include "tessrel/crypto.h"

namespace tsrl::tls_record {

Status ccm_record(const CcmOps& ops, unsigned char (&nonce)[16], size_t nonce_len, size_t tag_len,
                  bool enc, const unsigned char* aad, size_t aad_len, unsigned char* rec,
                  size_t len, size_t* out_len) {
  if (rec == nullptr || len < kExplicitIvLen + tag_len) return Status::kFailed;
  if (enc) std::memcpy(rec, aad, kExplicitIvLen);
  std::memcpy(nonce + kFixedIvLen, rec, kExplicitIvLen);
  const size_t plen = len - kExplicitIvLen - tag_len;
  if (!ops.setiv(ops.ctx, nonce, nonce_len, plen)) return Status::kFailed;
  if (!ops.setaad(ops.ctx, aad, aad_len)) return Status::kFailed;
  unsigned char* payload = rec + kExplicitIvLen;
  if (enc) {
    if (!ops.seal(ops.ctx, payload, payload, plen, payload + plen, tag_len)) return Status::kFailed;
    *out_len = len;
    return Status::kOk;
  }
  // The expected tag follows the payload in the record itself.
  if (!ops.open(ops.ctx, payload, payload, plen, payload + plen, tag_len)) {
    TESSREL_cleanse(payload, plen);
    return Status::kFailed;
  }
  *out_len = plen;
  return Status::kOk;
}

}  // namespace tsrl::tls_record
