// Text output of a key's parameters, private key or public key: the provider's "TEXT" encoder
// when one serves the key, else the legacy method's printer, else a line saying so.
#include "internal/asn1_ameth.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "tessrel/bio.h"
#include "tessrel/encoder.h"
#include "tessrel/objects.h"

namespace {

using LegacyPrint = int (*)(BIO* out, const EVP_PKEY* pkey, int indent, ASN1_PCTX* pctx);

// The output indented for the length of one print: the BIO's own indent when it has one, else a
// line-prefix filter pushed in front of it. The destructor puts everything back.
class IndentScope {
 public:
  IndentScope(BIO* out, int indent) : out_(out) {
    if (indent <= 0) {
      ok_ = true;
      return;
    }
    active_ = true;
    const long saved = BIO_get_indent(out_);
    saved_ = saved < 0 ? 0 : saved;
    if (BIO_set_indent(out_, indent) <= 0) {
      BIO* prefix = BIO_new(BIO_f_prefix());
      if (prefix == nullptr) {
        active_ = false;
        return;
      }
      out_ = BIO_push(prefix, out_);
      pushed_ = true;
    }
    ok_ = BIO_set_indent(out_, indent) > 0;
  }
  ~IndentScope() {
    if (!active_) return;
    (void)BIO_set_indent(out_, saved_);
    if (pushed_) {
      BIO* next = BIO_pop(out_);
      BIO_free(out_);
      out_ = next;
    }
  }
  IndentScope(const IndentScope&) = delete;
  IndentScope& operator=(const IndentScope&) = delete;

  bool ok() const { return ok_; }
  BIO* out() const { return out_; }

 private:
  BIO* out_;
  long saved_ = 0;
  bool active_ = false;
  bool pushed_ = false;
  bool ok_ = false;
};

// The deepest indent a line takes, as BIO_indent caps it: the prefix filter would otherwise
// write the caller's count of blanks before every line.
constexpr int kMaxIndent = 128;

int print_pkey(const EVP_PKEY* pk, BIO* out, int indent, int selection, LegacyPrint legacy,
               ASN1_PCTX* pctx) {
  if (pk == nullptr || out == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  IndentScope scope(out, indent < kMaxIndent ? indent : kMaxIndent);
  if (!scope.ok()) return 0;
  int ret = -2;
  TSRL_ENCODER_CTX* ctx = TSRL_ENCODER_CTX_new_for_pkey(pk, selection, "TEXT", nullptr, nullptr);
  if (TSRL_ENCODER_CTX_get_num_encoders(ctx) != 0) ret = TSRL_ENCODER_to_bio(ctx, scope.out());
  TSRL_ENCODER_CTX_free(ctx);
  if (ret != -2) return ret;
  if (legacy != nullptr) return tsrl::bridge::call(legacy, scope.out(), pk, 0, pctx);
  (void)BIO_indent(scope.out(), 0, kMaxIndent);
  return BIO_printf(scope.out(), "%s algorithm \"%s\" unsupported\n", "Public Key",
                    OBJ_nid2ln(pk->type)) > 0;
}

LegacyPrint slot(const EVP_PKEY* pk, LegacyPrint EVP_PKEY_ASN1_METHOD::*printer) {
  return pk != nullptr && pk->asn1_method != nullptr ? pk->asn1_method->*printer : nullptr;
}

}  // namespace

extern "C" {

int EVP_PKEY_print_public(BIO* out, const EVP_PKEY* pkey, int indent, ASN1_PCTX* pctx) {
  return print_pkey(pkey, out, indent, EVP_PKEY_PUBLIC_KEY,
                    slot(pkey, &EVP_PKEY_ASN1_METHOD::pub_print), pctx);
}

int EVP_PKEY_print_private(BIO* out, const EVP_PKEY* pkey, int indent, ASN1_PCTX* pctx) {
  return print_pkey(pkey, out, indent, EVP_PKEY_PRIVATE_KEY,
                    slot(pkey, &EVP_PKEY_ASN1_METHOD::priv_print), pctx);
}

int EVP_PKEY_print_params(BIO* out, const EVP_PKEY* pkey, int indent, ASN1_PCTX* pctx) {
  return print_pkey(pkey, out, indent, EVP_PKEY_KEY_PARAMETERS,
                    slot(pkey, &EVP_PKEY_ASN1_METHOD::param_print), pctx);
}

}  // extern "C"
