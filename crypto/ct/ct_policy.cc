// The policy evaluation context: the certificate, its issuer, the known logs and the time.
#include "crypto/ct/ct_local.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/timer.h"

namespace {

// SCTs up to five minutes ahead of our clock are accepted: the log's clock may run ahead.
constexpr uint64_t kFutureAllowanceNs = uint64_t{300} * 1000000000;
constexpr uint64_t kNsPerMs = 1000000;

// Works in nanoseconds and returns milliseconds. A clock at 1000 s gives 1000 s + 300 s = 1300000
// ms.
uint64_t default_eval_time_ms() {
  const TSRL_TIME now = tsrl_time_now();
  // Near the top of the range the sum is held at UINT64_MAX, as a wrapped value would be a time
  // far in the past.
  const uint64_t later =
      now > UINT64_MAX - kFutureAllowanceNs ? UINT64_MAX : now + kFutureAllowanceNs;
  return later / kNsPerMs;
}

}  // namespace

extern "C" CT_POLICY_EVAL_CTX* CT_POLICY_EVAL_CTX_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  auto* ctx = static_cast<CT_POLICY_EVAL_CTX*>(TSRL_zalloc(sizeof(CT_POLICY_EVAL_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->libctx = libctx;
  if (propq != nullptr) {
    ctx->propq = TSRL_strdup(propq);
    if (ctx->propq == nullptr) {
      TSRL_free(ctx);
      return nullptr;
    }
  }
  // The time is taken once, on creation; a context kept for long needs
  // CT_POLICY_EVAL_CTX_set_time.
  ctx->epoch_time_in_ms = default_eval_time_ms();
  return ctx;
}

extern "C" CT_POLICY_EVAL_CTX* CT_POLICY_EVAL_CTX_new() {
  return CT_POLICY_EVAL_CTX_new_ex(nullptr, nullptr);
}

// Drops the references to both certificates but not the log store, which is only borrowed.
extern "C" void CT_POLICY_EVAL_CTX_free(CT_POLICY_EVAL_CTX* ctx) {
  if (ctx == nullptr) return;
  X509_free(ctx->cert);
  X509_free(ctx->issuer);
  TSRL_free(ctx->propq);
  TSRL_free(ctx);
}

// A second call releases the reference the first one took.
extern "C" int CT_POLICY_EVAL_CTX_set1_cert(CT_POLICY_EVAL_CTX* ctx, X509* cert) {
  // The new reference is taken before the old one is dropped, so setting the same certificate
  // again cannot free it. Null clears the field.
  if (cert != nullptr && !X509_up_ref(cert)) return 0;
  X509_free(ctx->cert);
  ctx->cert = cert;
  return 1;
}

// Follows the same order of references as the certificate setter.
extern "C" int CT_POLICY_EVAL_CTX_set1_issuer(CT_POLICY_EVAL_CTX* ctx, X509* issuer) {
  if (issuer != nullptr && !X509_up_ref(issuer)) return 0;
  X509_free(ctx->issuer);
  ctx->issuer = issuer;
  return 1;
}

// The store is not copied or owned, so it must outlive its use through this context.
extern "C" void CT_POLICY_EVAL_CTX_set_shared_CTLOG_STORE(CT_POLICY_EVAL_CTX* ctx,
                                                          CTLOG_STORE* log_store) {
  ctx->log_store = log_store;
}

// Replaces the default as it stands; the five minutes are not added to the given time.
extern "C" void CT_POLICY_EVAL_CTX_set_time(CT_POLICY_EVAL_CTX* ctx, uint64_t time_in_ms) {
  ctx->epoch_time_in_ms = time_in_ms;
}

extern "C" X509* CT_POLICY_EVAL_CTX_get0_cert(const CT_POLICY_EVAL_CTX* ctx) { return ctx->cert; }
extern "C" X509* CT_POLICY_EVAL_CTX_get0_issuer(const CT_POLICY_EVAL_CTX* ctx) {
  return ctx->issuer;
}
extern "C" const CTLOG_STORE* CT_POLICY_EVAL_CTX_get0_log_store(const CT_POLICY_EVAL_CTX* ctx) {
  return ctx->log_store;
}
extern "C" uint64_t CT_POLICY_EVAL_CTX_get_time(const CT_POLICY_EVAL_CTX* ctx) {
  return ctx->epoch_time_in_ms;
}
