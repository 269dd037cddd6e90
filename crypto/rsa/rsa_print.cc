// Text output of RSA keys and of RSASSA-PSS parameters, as a key's restrictions or as the
// parameters of a signature.
#include "internal/rsa.h"
#include "internal/x509.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"

namespace {

// Writes RSA keys and PSS parameters to a BIO as indented text. A key goes through tsrl_rsa_print,
// which ends by calling tsrl_rsa_pss_param_print for PSS keys; that function also serves alone for
// the parameters of a signature. The small helpers turn BIO results into bools, so the conditions
// stop at the first failed write and the caller gets 0, with the text written so far left in the
// BIO.
constexpr int kMaxIndent = 128;

bool indent(BIO* bp, int n) { return BIO_indent(bp, n, kMaxIndent) != 0; }
bool puts(BIO* bp, const char* s) { return BIO_puts(bp, s) > 0; }

bool print_algorithm(BIO* bp, const X509_ALGOR* alg) {
  return i2a_ASN1_OBJECT(bp, alg->algorithm) > 0;
}

}  // namespace

// A null pss has two meanings: for a key it means no restrictions, for a signature it means the
// parameters could not be used.
int tsrl_rsa_pss_param_print(BIO* bp, int pss_key, const RSA_PSS_PARAMS* pss, int ind) {
  if (!indent(bp, ind)) return 0;
  if (pss_key) {
    if (pss == nullptr) return puts(bp, "No PSS parameter restrictions\n");
    if (!puts(bp, "PSS parameter restrictions:")) return 0;
  } else if (pss == nullptr) {
    return puts(bp, "(INVALID PSS PARAMETERS)\n");
  }
  if (!puts(bp, "\n")) return 0;
  // Restrictions sit two columns deeper than their heading; signature parameters keep the caller's
  // indent.
  if (pss_key) ind += 2;

  if (!indent(bp, ind) || !puts(bp, "Hash Algorithm: ")) return 0;
  if (!(pss->hashAlgorithm != nullptr ? print_algorithm(bp, pss->hashAlgorithm)
                                      : puts(bp, "sha1 (default)")))
    return 0;
  if (!puts(bp, "\n") || !indent(bp, ind) || !puts(bp, "Mask Algorithm: ")) return 0;
  // The SHA-1 default applies only when the whole field is absent. A mask algorithm without a
  // usable hash prints INVALID instead.
  if (pss->maskGenAlgorithm != nullptr) {
    if (!print_algorithm(bp, pss->maskGenAlgorithm) || !puts(bp, " with ")) return 0;
    if (!(pss->maskHash != nullptr ? print_algorithm(bp, pss->maskHash) : puts(bp, "INVALID")))
      return 0;
  } else if (!puts(bp, "mgf1 with sha1 (default)")) {
    return 0;
  }
  if (!puts(bp, "\n") || !indent(bp, ind)) return 0;
  if (BIO_printf(bp, "%s Salt Length: 0x", pss_key ? "Minimum" : "") <= 0) return 0;
  // The number follows a 0x prefix, so the default "14" is hexadecimal for 20 bytes.
  if (!(pss->saltLength != nullptr ? i2a_ASN1_INTEGER(bp, pss->saltLength) > 0
                                   : puts(bp, "14 (default)")))
    return 0;
  if (!puts(bp, "\n") || !indent(bp, ind) || !puts(bp, "Trailer Field: 0x")) return 0;
  if (!(pss->trailerField != nullptr ? i2a_ASN1_INTEGER(bp, pss->trailerField) > 0
                                     : puts(bp, "01 (default)")))
    return 0;
  return puts(bp, "\n");
}

// The private form needs both priv and a private exponent; without x->d the output falls back to
// the public form.
int tsrl_rsa_print(BIO* bp, const RSA* x, int pss, int off, int priv) {
  const int mod_len = x->n != nullptr ? BN_num_bits(x->n) : 0;
  const int ex_primes = RSA_get_multi_prime_extra_count(x);
  if (!indent(bp, off) || BIO_printf(bp, "%s ", pss ? "RSA-PSS" : "RSA") <= 0) return 0;
  const bool show_private = priv && x->d != nullptr;
  if (show_private) {
    // The extra count leaves out the first two primes, so a three-prime key has 1 and prints 3.
    if (BIO_printf(bp, "Private-Key: (%d bit, %d primes)\n", mod_len, ex_primes + 2) <= 0) return 0;
  } else if (BIO_printf(bp, "Public-Key: (%d bit)\n", mod_len) <= 0) {
    return 0;
  }
  if (!ASN1_bn_print(bp, show_private ? "modulus:" : "Modulus:", x->n, nullptr, off) ||
      !ASN1_bn_print(bp, show_private ? "publicExponent:" : "Exponent:", x->e, nullptr, off))
    return 0;
  if (show_private) {
    struct Labelled {
      const char* label;
      const BIGNUM* bn;
    };
    const Labelled parts[] = {{"privateExponent:", x->d}, {"prime1:", x->p},
                              {"prime2:", x->q},          {"exponent1:", x->dmp1},
                              {"exponent2:", x->dmq1},    {"coefficient:", x->iqmp}};
    for (const Labelled& l : parts)
      if (!ASN1_bn_print(bp, l.label, l.bn, nullptr, off)) return 0;
    for (int i = 0; i < ex_primes; ++i) {
      const RSA_PRIME_INFO* pinfo = tsrl::sk_value(x->prime_infos, i);
      char label[32];
      const struct {
        const char* fmt;
        const BIGNUM* bn;
      } extra[] = {{"prime%d:", pinfo->r}, {"exponent%d:", pinfo->d}, {"coefficient%d:", pinfo->t}};
      for (const auto& e : extra) {
        // Numbering continues after prime1 and prime2, so entry 0 is printed as prime3, exponent3
        // and coefficient3.
        BIO_snprintf(label, sizeof(label), e.fmt, i + 3);
        if (!ASN1_bn_print(bp, label, e.bn, nullptr, off)) return 0;
      }
    }
  }
  // A PSS key without restrictions still gets a line here, since x->pss may be null.
  if (pss && !tsrl_rsa_pss_param_print(bp, 1, x->pss, off)) return 0;
  return 1;
}
