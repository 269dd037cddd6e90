// The time-stamping authority's response context: its settings, the status of the response being
// built and the default callbacks.
#include <limits>

#include "crypto/ts/ts_local.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/timer.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"

namespace {

// Keeps the settings that a time-stamping authority applies to its responses, and records status
// and failure bits on the response being built. Settings are made before TS_RESP_create_response
// runs; the status functions work on the response that call installs, so they belong inside it,
// for example in callbacks. A new context gets default callbacks for serial, time and extensions,
// each of which records its own rejection before failing.
constexpr int kTimeStampSignPurpose = 9;

// A fresh random 64-bit serial: RFC 3161 requires every token's serial to be unique.
ASN1_INTEGER* def_serial_cb(TS_RESP_CTX* ctx, void*) {
  unsigned char bytes[8];
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  uint64_t value = 0;
  if (serial != nullptr && RAND_bytes(bytes, sizeof(bytes)) == 1) {
    // The first byte ends up highest: 0x12 then 0x34 gives 0x1234 after two rounds. The value is
    // unsigned, so the serial cannot be negative.
    for (unsigned char b : bytes) value = value << 8 | b;
    if (ASN1_INTEGER_set_uint64(serial, value) == 1) return serial;
  }
  // Every failure above arrives here, including the one where serial is null, which
  // ASN1_INTEGER_free accepts.
  ASN1_INTEGER_free(serial);
  ERR_raise(ERR_LIB_TS, ERR_R_ASN1_LIB);
  TS_RESP_CTX_set_status_info(ctx, TS_STATUS_REJECTION, "Error during serial number generation.");
  return nullptr;
}

int def_time_cb(TS_RESP_CTX* ctx, void*, long* sec, long* usec) {
  TSRL_TIME now = tsrl_time_now();
  if (now == 0) {
    ERR_raise(ERR_LIB_TS, TS_R_TIME_SYSCALL_ERROR);
    TS_RESP_CTX_set_status_info(ctx, TS_STATUS_REJECTION, "Time is not available.");
    TS_RESP_CTX_add_failure_info(ctx, TS_INFO_TIME_NOT_AVAILABLE);
    return 0;
  }
  // Any fraction of a microsecond counts as a whole one.
  constexpr TSRL_TIME kMax = std::numeric_limits<TSRL_TIME>::max();
  // The clamp keeps the addition from wrapping. With nanoseconds, 1000000001 becomes 1000001000,
  // giving sec 1 and usec 1, while exactly 1000000000 still gives usec 0.
  now = now > kMax - 999 ? kMax : now + 999;
  *sec = static_cast<long>(now / 1000000000);
  *usec = static_cast<long>((now % 1000000000) / 1000);
  return 1;
}

int def_extension_cb(TS_RESP_CTX* ctx, X509_EXTENSION*, void*) {
  // Refuses whatever extension it is given, so a request carrying one is rejected unless another
  // callback has been installed.
  TS_RESP_CTX_set_status_info(ctx, TS_STATUS_REJECTION, "Unsupported extension.");
  TS_RESP_CTX_add_failure_info(ctx, TS_INFO_UNACCEPTED_EXTENSION);
  return 0;
}

void free_accuracy(TS_RESP_CTX* ctx) {
  ASN1_INTEGER_free(ctx->seconds);
  ASN1_INTEGER_free(ctx->millis);
  ASN1_INTEGER_free(ctx->micros);
  // TS_RESP_CTX_set_accuracy relies on the nulls: accuracy_part leaves a zero part untouched.
  ctx->seconds = ctx->millis = ctx->micros = nullptr;
}

// A new INTEGER for a non-zero part; stays null for zero. False on failure.
bool accuracy_part(ASN1_INTEGER*& field, int value) {
  if (value == 0) return true;
  // If setting the value fails, the new object stays in field for the caller to free.
  field = ASN1_INTEGER_new();
  return field != nullptr && ASN1_INTEGER_set(field, value) == 1;
}

}  // namespace

extern "C" {

TS_RESP_CTX* TS_RESP_CTX_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  // Zeroed memory supplies the other defaults: no signer, policies or accuracy, no flags and
  // whole-second times.
  auto* ctx = static_cast<TS_RESP_CTX*>(TSRL_zalloc(sizeof(TS_RESP_CTX)));
  if (ctx == nullptr) return nullptr;
  if (propq != nullptr && (ctx->propq = TSRL_strdup(propq)) == nullptr) {
    TSRL_free(ctx);
    return nullptr;
  }
  // Borrowed: TS_RESP_CTX_free leaves it alone, so it must outlive the context.
  ctx->libctx = libctx;
  ctx->serial_cb = def_serial_cb;
  ctx->time_cb = def_time_cb;
  ctx->extension_cb = def_extension_cb;
  return ctx;
}

TS_RESP_CTX* TS_RESP_CTX_new(void) { return TS_RESP_CTX_new_ex(nullptr, nullptr); }

void TS_RESP_CTX_free(TS_RESP_CTX* ctx) {
  if (ctx == nullptr) return;
  TSRL_free(ctx->propq);
  X509_free(ctx->signer_cert);
  EVP_PKEY_free(ctx->signer_key);
  tsrl::ts::free_certs(ctx->certs);
  TESSREL_sk_pop_free(ctx->policies,
                      [](void* o) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(o)); });
  ASN1_OBJECT_free(ctx->default_policy);
  // The digests are borrowed, so only the stack is freed.
  TESSREL_sk_free(ctx->mds);
  free_accuracy(ctx);
  TSRL_free(ctx);
}

int TS_RESP_CTX_set_signer_cert(TS_RESP_CTX* ctx, X509* signer) {
  // Tested before anything changes, so an unsuitable certificate leaves the former signer in
  // place.
  if (X509_check_purpose(signer, kTimeStampSignPurpose, 0) != 1)
    return TSRL_FAIL(0, ERR_LIB_TS, TS_R_INVALID_SIGNER_CERTIFICATE_PURPOSE);
  // The new reference is taken before the old one is dropped; otherwise setting the same
  // certificate again could destroy it.
  X509_up_ref(signer);
  X509_free(ctx->signer_cert);
  ctx->signer_cert = signer;
  return 1;
}

int TS_RESP_CTX_set_signer_key(TS_RESP_CTX* ctx, EVP_PKEY* key) {
  // Whether the key fits the certificate is checked only in sign_token, so the two can be set in
  // either order.
  EVP_PKEY_up_ref(key);
  EVP_PKEY_free(ctx->signer_key);
  ctx->signer_key = key;
  return 1;
}

int TS_RESP_CTX_set_signer_digest(TS_RESP_CTX* ctx, const EVP_MD* signer_digest) {
  // Just the pointer is kept, so the digest must outlive its use by ctx.
  ctx->signer_md = signer_digest;
  return 1;
}

int TS_RESP_CTX_set_ess_cert_id_digest(TS_RESP_CTX* ctx, const EVP_MD* md) {
  ctx->ess_cert_id_digest = md;
  return 1;
}

int TS_RESP_CTX_set_def_policy(TS_RESP_CTX* ctx, const ASN1_OBJECT* def_policy) {
  ASN1_OBJECT_free(ctx->default_policy);
  ctx->default_policy = def_policy != nullptr ? OBJ_dup(def_policy) : nullptr;
  return ctx->default_policy != nullptr ? 1 : TSRL_FAIL(0, ERR_LIB_TS, ERR_R_OBJ_LIB);
}

int TS_RESP_CTX_set_certs(TS_RESP_CTX* ctx, TESSREL_STACK* certs) {
  tsrl::ts::free_certs(ctx->certs);
  ctx->certs = nullptr;
  // Null clears the list and counts as success.
  if (certs == nullptr) return 1;
  // Makes a new stack holding one more reference to each certificate; the caller keeps its own
  // stack.
  ctx->certs = X509_chain_up_ref(certs);
  return ctx->certs != nullptr ? 1 : TSRL_FAIL(0, ERR_LIB_TS, ERR_R_X509_LIB);
}

int TS_RESP_CTX_add_policy(TS_RESP_CTX* ctx, const ASN1_OBJECT* policy) {
  if (ctx->policies == nullptr && (ctx->policies = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_CRYPTO_LIB);
  ASN1_OBJECT* copy = policy != nullptr ? OBJ_dup(policy) : nullptr;
  if (copy == nullptr) return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_OBJ_LIB);
  // The list owns the copy only once the push succeeds, so a failed push must free it here.
  if (TESSREL_sk_push(ctx->policies, copy) <= 0) {
    ASN1_OBJECT_free(copy);
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_CRYPTO_LIB);
  }
  return 1;
}

int TS_RESP_CTX_add_md(TS_RESP_CTX* ctx, const EVP_MD* md) {
  if (ctx->mds == nullptr && (ctx->mds = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_CRYPTO_LIB);
  // md is stored without a reference and must stay valid as long as ctx uses it. check_request
  // accepts only digests added here, so with none added it refuses each request.
  if (TESSREL_sk_push(ctx->mds, md) <= 0) return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_CRYPTO_LIB);
  return 1;
}

// Replaces all three parts together: 1, 500, 0 stores seconds and millis and leaves micros null. A
// range error keeps the old values, whereas a later failure clears all three.
int TS_RESP_CTX_set_accuracy(TS_RESP_CTX* ctx, int secs, int millis, int micros) {
  // RFC 3161 bounds millis and micros to 1..999; zero leaves the part out.
  if (millis < 0 || millis > 999 || micros < 0 || micros > 999)
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_PASSED_INVALID_ARGUMENT);
  free_accuracy(ctx);
  if (!accuracy_part(ctx->seconds, secs) || !accuracy_part(ctx->millis, millis) ||
      !accuracy_part(ctx->micros, micros)) {
    free_accuracy(ctx);
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_ASN1_LIB);
  }
  return 1;
}

void TS_RESP_CTX_add_flags(TS_RESP_CTX* ctx, int flags) {
  // Bits accumulate over calls; this function cannot clear one.
  ctx->flags |= static_cast<unsigned>(flags);
}

int TS_RESP_CTX_set_clock_precision_digits(TS_RESP_CTX* ctx, unsigned clock_precision_digits) {
  // Fails without raising an error and keeps the former precision.
  if (clock_precision_digits > TS_MAX_CLOCK_PRECISION_DIGITS) return 0;
  ctx->clock_precision_digits = clock_precision_digits;
  return 1;
}

void TS_RESP_CTX_set_serial_cb(TS_RESP_CTX* ctx, TS_serial_cb cb, void* data) {
  // fill_tst_info frees the serial that cb returns, so cb must hand over a new object each time.
  ctx->serial_cb = cb;
  ctx->serial_cb_data = data;
}

void TS_RESP_CTX_set_time_cb(TS_RESP_CTX* ctx, TS_time_cb cb, void* data) {
  ctx->time_cb = cb;
  ctx->time_cb_data = data;
}

void TS_RESP_CTX_set_extension_cb(TS_RESP_CTX* ctx, TS_extension_cb cb, void* data) {
  // Called for each extension of a request in turn; a return of 0 refuses the request.
  ctx->extension_cb = cb;
  ctx->extension_cb_data = data;
}

int TS_RESP_CTX_set_status_info(TS_RESP_CTX* ctx, int status, const char* text) {
  // Starting from an empty object means that any failure bits recorded earlier are lost.
  tsrl::ts::Ptr<TS_STATUS_INFO, TS_STATUS_INFO_free> info(TS_STATUS_INFO_new());
  if (info == nullptr) return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_TS_LIB);
  if (TS_STATUS_INFO_set_status(info.get(), status) != 1)
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_ASN1_LIB);
  if (text != nullptr) {
    tsrl::ts::Ptr<ASN1_STRING, ASN1_STRING_free> utf8(ASN1_STRING_type_new(V_ASN1_UTF8STRING));
    if (utf8 == nullptr || ASN1_STRING_set(utf8.get(), text, -1) != 1)
      return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_ASN1_LIB);
    if ((info->text = TESSREL_sk_new_null()) == nullptr ||
        TESSREL_sk_push(info->text, utf8.get()) <= 0)
      return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_CRYPTO_LIB);
    // Until the push succeeds utf8 frees the string; from then on info does, through its text
    // list.
    utf8.release();
  }
  // The response gets a copy, and info itself is freed on return.
  if (TS_RESP_set_status_info(ctx->response, info.get()) != 1)
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_TS_LIB);
  return 1;
}

int TS_RESP_CTX_set_status_info_cond(TS_RESP_CTX* ctx, int status, const char* text) {
  // Keeps the first refusal: once "Bad message digest." is recorded, a later general text changes
  // nothing and the call still returns 1.
  if (ASN1_INTEGER_get(ctx->response->status_info->status) != TS_STATUS_GRANTED) return 1;
  return TS_RESP_CTX_set_status_info(ctx, status, text);
}

int TS_RESP_CTX_add_failure_info(TS_RESP_CTX* ctx, int failure) {
  // Works on the stored status in place, so several calls add up to several bits.
  TS_STATUS_INFO* info = ctx->response->status_info;
  if (info->failure_info == nullptr && (info->failure_info = ASN1_BIT_STRING_new()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_ASN1_LIB);
  if (ASN1_BIT_STRING_set_bit(info->failure_info, failure, 1) != 1)
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_ASN1_LIB);
  return 1;
}

// Null outside a running TS_RESP_create_response; the request stays owned by that call.
TS_REQ* TS_RESP_CTX_get_request(TS_RESP_CTX* ctx) { return ctx->request; }
TS_TST_INFO* TS_RESP_CTX_get_tst_info(TS_RESP_CTX* ctx) { return ctx->tst_info; }

}  // extern "C"
