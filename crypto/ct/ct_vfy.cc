// Checking an SCT's signature over the rebuilt signed data, and validating SCTs under a policy.
#include <cstring>

#include "crypto/ct/ct_local.h"
#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/x509.h"

namespace {

// The signature type of a certificate timestamp (RFC 6962 section 3.2).
constexpr unsigned char kSignatureTypeCertTimestamp = 0;

// Feeds the signed data of the SCT: everything the log signed before the signature itself.
int sct_feed_signed_data(EVP_MD_CTX* ctx, const SCT* sct, const SCT_CTX* sctx) {
  // Twelve bytes: version at 0, signature type at 1, the timestamp at 2 to 9 and the entry type at
  // 10 and 11, both big-endian.
  unsigned char head[1 + 1 + 8 + 2];
  head[0] = static_cast<unsigned char>(sct->version);
  head[1] = kSignatureTypeCertTimestamp;
  tsrl::bytes::store_be64(head + 2, sct->timestamp);
  tsrl::bytes::store_be16(head + 10, static_cast<uint16_t>(sct->entry_type));
  if (!EVP_DigestVerifyUpdate(ctx, head, sizeof head)) return 0;

  const unsigned char* der = nullptr;
  size_t derlen = 0;
  if (sct->entry_type == CT_LOG_ENTRY_TYPE_X509) {
    der = sctx->certder;
    derlen = sctx->certderlen;
  } else {
    // A precertificate entry puts the issuer key hash ahead of the TBS, binding the SCT to the
    // issuer; an X.509 entry has no such field.
    if (!EVP_DigestVerifyUpdate(ctx, sctx->ihash, sctx->ihashlen)) return 0;
    der = sctx->preder;
    derlen = sctx->prederlen;
  }
  // No DER to sign over (an X.509 entry for a precertificate, or the reverse): no match.
  if (der == nullptr || derlen > 0xFFFFFF) return 0;
  // The length goes in as three big-endian bytes, hence the 0xFFFFFF limit above; 1000 becomes 00
  // 03 E8.
  const unsigned char len3[3] = {static_cast<unsigned char>(derlen >> 16),
                                 static_cast<unsigned char>(derlen >> 8),
                                 static_cast<unsigned char>(derlen)};
  if (!EVP_DigestVerifyUpdate(ctx, len3, sizeof len3)) return 0;
  if (!EVP_DigestVerifyUpdate(ctx, der, derlen)) return 0;

  // The extension length is part of the signed data even when it is 0; only the empty body is
  // skipped.
  unsigned char extlen[2];
  tsrl::bytes::store_be16(extlen, static_cast<uint16_t>(sct->ext_len));
  if (!EVP_DigestVerifyUpdate(ctx, extlen, sizeof extlen)) return 0;
  return sct->ext_len == 0 || EVP_DigestVerifyUpdate(ctx, sct->ext, sct->ext_len);
}

}  // namespace

// Runs the cheap checks before any cryptography and gives 1 only for a good signature. The final
// call's result is passed through and may be negative, so callers must compare with 1 instead of
// testing for non-zero.
int SCT_CTX_verify(const SCT_CTX* sctx, const SCT* sct) {
  if (!SCT_is_complete(sct) || sctx->pkey == nullptr ||
      sct->entry_type == CT_LOG_ENTRY_TYPE_NOT_SET ||
      (sct->entry_type == CT_LOG_ENTRY_TYPE_PRECERT && sctx->ihash == nullptr))
    return TSRL_FAIL(0, ERR_LIB_CT, CT_R_SCT_NOT_SET);
  // SCT_is_complete accepts another version that has its raw encoding, so such an SCT gets this
  // far and is turned away here.
  if (sct->version != SCT_VERSION_V1) return TSRL_FAIL(0, ERR_LIB_CT, CT_R_SCT_UNSUPPORTED_VERSION);
  // The log ID is the SHA-256 of the log's public key. Comparing the lengths first keeps memcmp
  // within both buffers.
  if (sct->log_id_len != sctx->pkeyhashlen ||
      memcmp(sct->log_id, sctx->pkeyhash, sctx->pkeyhashlen) != 0)
    return TSRL_FAIL(0, ERR_LIB_CT, CT_R_SCT_LOG_ID_MISMATCH);
  // An equal time passes: at time 1000 a timestamp of 1000 is accepted and 1001 is refused.
  if (sct->timestamp > sctx->epoch_time_in_ms)
    return TSRL_FAIL(0, ERR_LIB_CT, CT_R_SCT_FUTURE_TIMESTAMP);

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return 0;
  auto free_ctx = tsrl::scope_exit([&] { EVP_MD_CTX_free(ctx); });
  if (!EVP_DigestVerifyInit_ex(ctx, nullptr, "SHA2-256", sctx->libctx, sctx->propq, sctx->pkey,
                               nullptr))
    return 0;
  if (!sct_feed_signed_data(ctx, sct, sctx)) return 0;
  const int ret = EVP_DigestVerifyFinal(ctx, sct->sig, sct->sig_len);
  // Only 0 means a signature mismatch; a negative result is returned without this error.
  if (ret == 0) ERR_raise(ERR_LIB_CT, CT_R_SCT_INVALID_SIGNATURE);
  return ret;
}

// Returns 1 for a valid SCT, 0 when it is not valid, with the reason in validation_status, and -1
// when the check could not be carried out, in which case the status keeps its earlier value.
extern "C" int SCT_validate(SCT* sct, const CT_POLICY_EVAL_CTX* ctx) {
  if (sct->version != SCT_VERSION_V1) {
    sct->validation_status = SCT_VALIDATION_STATUS_UNKNOWN_VERSION;
    return 0;
  }
  // Without a store no log is known.
  const CTLOG* log = ctx->log_store == nullptr
                         ? nullptr
                         : CTLOG_STORE_get0_log_by_id(ctx->log_store, sct->log_id, sct->log_id_len);
  if (log == nullptr) {
    sct->validation_status = SCT_VALIDATION_STATUS_UNKNOWN_LOG;
    return 0;
  }

  SCT_CTX* sctx = SCT_CTX_new(ctx->libctx, ctx->propq);
  if (sctx == nullptr) return -1;
  X509_PUBKEY* log_pkey = nullptr;
  X509_PUBKEY* issuer_pkey = nullptr;
  // Captures by reference, so keys assigned after this point are released too, on every later
  // return.
  auto cleanup = tsrl::scope_exit([&] {
    X509_PUBKEY_free(issuer_pkey);
    X509_PUBKEY_free(log_pkey);
    SCT_CTX_free(sctx);
  });
  // The log's key is wrapped as an X509_PUBKEY because the log ID is a hash over that encoding.
  if (X509_PUBKEY_set(&log_pkey, CTLOG_get0_public_key(log)) != 1) return -1;
  if (!SCT_CTX_set1_pubkey(sctx, log_pkey)) return -1;

  if (SCT_get_log_entry_type(sct) == CT_LOG_ENTRY_TYPE_PRECERT) {
    // The issuer's key hash is part of a precertificate entry, so without an issuer the signature
    // cannot be checked.
    if (ctx->issuer == nullptr) {
      sct->validation_status = SCT_VALIDATION_STATUS_UNVERIFIED;
      return 0;
    }
    EVP_PKEY* issuer_key = X509_get0_pubkey(ctx->issuer);
    if (issuer_key == nullptr || X509_PUBKEY_set(&issuer_pkey, issuer_key) != 1) return -1;
    if (!SCT_CTX_set1_issuer_pubkey(sctx, issuer_pkey)) return -1;
  }

  // Must precede verification: a new context has time 0, which would make every non-zero timestamp
  // lie in the future.
  SCT_CTX_set_time(sctx, ctx->epoch_time_in_ms);

  // A certificate unusable for transparency leaves its SCTs unverified, not in error.
  if (!SCT_CTX_set1_cert(sctx, ctx->cert, nullptr))
    sct->validation_status = SCT_VALIDATION_STATUS_UNVERIFIED;
  else
    sct->validation_status = SCT_CTX_verify(sctx, sct) == 1 ? SCT_VALIDATION_STATUS_VALID
                                                            : SCT_VALIDATION_STATUS_INVALID;
  return sct->validation_status == SCT_VALIDATION_STATUS_VALID;
}

// Validates the whole list even after one SCT fails, so that each gets its own status: results 1,
// 0, 1 give 0. A negative result stops at once and leaves the remaining SCTs unvisited. A null or
// empty list counts as valid.
extern "C" int SCT_LIST_validate(const TESSREL_STACK* scts, CT_POLICY_EVAL_CTX* ctx) {
  if (scts == nullptr) return 1;
  int are_scts_valid = 1;
  const int n = TESSREL_sk_num(scts);
  for (int i = 0; i < n; ++i) {
    auto* sct = static_cast<SCT*>(TESSREL_sk_value(scts, i));
    if (sct == nullptr) continue;
    const int is_sct_valid = SCT_validate(sct, ctx);
    if (is_sct_valid < 0) return is_sct_valid;
    are_scts_valid &= is_sct_valid;
  }
  return are_scts_valid;
}
