// The text form of a DH domain, public key or private key: a heading with the size of p, the
// key values, the domain's numbers and the recommended private length.
#include "internal/dh.h"
#include "internal/err_raise.h"

namespace {

constexpr int kMaxIndent = 128;

bool write_dh(BIO* bp, const DH* dh, int indent, int kind) {
  static constexpr const char* kHeadings[] = {"DH Parameters", "DH Public-Key", "DH Private-Key"};
  if (!BIO_indent(bp, indent, kMaxIndent) ||
      BIO_printf(bp, "%s: (%d bit)\n", kHeadings[kind], DH_bits(dh)) <= 0)
    return false;
  indent += 4;
  if (kind == 2 && !ASN1_bn_print(bp, "private-key:", dh->priv_key, nullptr, indent)) return false;
  if (kind >= 1 && !ASN1_bn_print(bp, "public-key:", dh->pub_key, nullptr, indent)) return false;
  if (!tsrl_ffc_params_print(bp, &dh->params, indent)) return false;
  if (dh->length != 0 &&
      (!BIO_indent(bp, indent, kMaxIndent) ||
       BIO_printf(bp, "recommended-private-length: %d bits\n", static_cast<int>(dh->length)) <= 0))
    return false;
  return true;
}

}  // namespace

int tsrl_dh_print(BIO* bp, const DH* dh, int indent, int kind) {
  if (kind < 0 || kind > 2 || dh->params.p == nullptr || (kind == 2 && dh->priv_key == nullptr) ||
      (kind >= 1 && dh->pub_key == nullptr))
    return TSRL_FAIL(0, ERR_LIB_DH, ERR_R_PASSED_NULL_PARAMETER);
  if (!write_dh(bp, dh, indent, kind)) return TSRL_FAIL(0, ERR_LIB_DH, ERR_R_BUF_LIB);
  return 1;
}

extern "C" int DHparams_print(BIO* bp, const DH* dh) { return tsrl_dh_print(bp, dh, 4, 0); }
