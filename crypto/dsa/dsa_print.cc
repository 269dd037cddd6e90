// The text form of a DSA domain, public key or private key: a heading with the size of p, the
// key values and the domain's numbers; and the text of a DSA signature.
#include "internal/asn1.h"
#include "internal/dsa.h"
#include "internal/scope_exit.h"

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

int tsrl_dsa_sig_print(BIO* bp, const X509_ALGOR*, const ASN1_STRING* sig, int indent, ASN1_PCTX*) {
  if (sig == nullptr) return BIO_puts(bp, "\n") > 0 ? 1 : 0;
  const unsigned char* p = sig->data;
  DSA_SIG* dsa_sig = d2i_DSA_SIG(nullptr, &p, sig->length);
  if (dsa_sig == nullptr) {
    if (BIO_puts(bp, "\n") <= 0) return 0;
    return X509_signature_dump(bp, sig, indent);
  }
  auto free_sig = tsrl::scope_exit([&] { DSA_SIG_free(dsa_sig); });
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  DSA_SIG_get0(dsa_sig, &r, &s);
  if (BIO_write(bp, "\n", 1) != 1) return 0;
  return ASN1_bn_print(bp, "r:   ", r, nullptr, indent) &&
                 ASN1_bn_print(bp, "s:   ", s, nullptr, indent)
             ? 1
             : 0;
}
