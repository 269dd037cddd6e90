// The text form of a DSA domain, public key or private key: a heading with the size of p, the
// key values and the domain's numbers.
#include "internal/dsa.h"

int tsrl_dsa_print(BIO* bp, const DSA* dsa, int indent, int form) {
  constexpr int kMaxIndent = 128;
  static constexpr const char* kHeadings[] = {"DSA-Parameters", "Public-Key", "Private-Key"};
  if (form < 0 || form > 2) return 0;
  const BIGNUM* priv = form == 2 ? dsa->priv_key : nullptr;
  const BIGNUM* pub = form >= 1 ? dsa->pub_key : nullptr;
  const int bits = dsa->params.p != nullptr ? DSA_bits(dsa) : 0;
  if (priv != nullptr && !BIO_indent(bp, indent, kMaxIndent)) return 0;
  if (BIO_printf(bp, "%s: (%d bit)\n", kHeadings[form], bits) <= 0) return 0;
  if (!ASN1_bn_print(bp, "priv:", priv, nullptr, indent)) return 0;
  if (!ASN1_bn_print(bp, "pub: ", pub, nullptr, indent)) return 0;
  return tsrl_ffc_params_print(bp, &dsa->params, indent) ? 1 : 0;
}
