// Text output of EC keys and domain parameters: the key header with its private and public
// octets, then the curve by name or, for an explicit group, field, coefficients, generator,
// order, cofactor and seed.
#include <algorithm>

#include "ec_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/objects.h"

namespace {

// Writes keys and curve parameters as indented text to a BIO. The public entries choose a kind or
// a form: EC_KEY_print and ECParameters_print go through do_EC_KEY_print, which prints the header
// and key octets and ends with ECPKParameters_print, and that in turn picks print_named or
// print_explicit. Key octets are exported before the first write, so a failed export leaves no
// partial text. A failed write ends the output where it stands and returns 0.
constexpr int kMaxIndent = 128;

// Kinds of do_EC_KEY_print.
constexpr int kPrintPrivate = 0;
constexpr int kPrintPublic = 1;
constexpr int kPrintParameters = 2;

// The label on a line of its own, then the bytes 15 to a line, four spaces deeper.
int eck_print_bin(BIO* fp, const char* name, const unsigned char* buf, size_t len, int off) {
  // An absent buffer prints nothing, not even the label, and still counts as success.
  if (buf == nullptr) return 1;
  // printf reads a negative width as left-justified padding, so an off of -8 would print 8 spaces;
  // the clamp makes it 0. An off of 200 becomes 128, with the bytes at 132.
  const int n = off > 0 ? std::min(off, kMaxIndent) : 0;
  if (BIO_printf(fp, "%*s%s", n, "", name) <= 0) return 0;
  for (size_t i = 0; i < len; ++i) {
    // The line break comes before each group, which also ends the label's line. For 32 bytes it
    // falls at i = 0, 15 and 30, giving lines of 15, 15 and 2.
    if (i % 15 == 0 && BIO_printf(fp, "\n%*s", n + 4, "") <= 0) return 0;
    // Every byte but the very last is followed by a colon, so a full line that has a successor
    // ends in one.
    if (BIO_printf(fp, "%02x%s", buf[i], i + 1 == len ? "" : ":") <= 0) return 0;
  }
  return BIO_write(fp, "\n", 1) == 1;
}

int print_named(BIO* bp, const EC_GROUP* x, int off) {
  const int nid = EC_GROUP_get_curve_name(x);
  // The group asks to be written by name but has none, so there is nothing to print.
  if (nid == 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!BIO_indent(bp, off, kMaxIndent) || BIO_printf(bp, "ASN1 OID: %s", OBJ_nid2sn(nid)) <= 0 ||
      BIO_printf(bp, "\n") <= 0)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BIO_LIB);
  // Not every curve has a NIST name; without one the line is left out and the call still succeeds.
  if (const char* nist = EC_curve_nid2nist(nid); nist != nullptr) {
    if (!BIO_indent(bp, off, kMaxIndent) || BIO_printf(bp, "NIST CURVE: %s\n", nist) <= 0)
      return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BIO_LIB);
  }
  return 1;
}

const char* generator_label(point_conversion_form_t form) {
  switch (form) {
    case POINT_CONVERSION_COMPRESSED:
      return "Generator (compressed):";
    case POINT_CONVERSION_UNCOMPRESSED:
      return "Generator (uncompressed):";
    default:
      return "Generator (hybrid):";
  }
}

int print_explicit(BIO* bp, const EC_GROUP* x, int off, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* p = BN_CTX_get(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  // Once BN_CTX_get fails, later calls in the same frame fail too, so testing the last number
  // covers all three.
  if (b == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  if (!EC_GROUP_get_curve(x, p, a, b, ctx)) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  const EC_POINT* point = EC_GROUP_get0_generator(x);
  const BIGNUM* order = EC_GROUP_get0_order(x);
  if (point == nullptr || order == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  const point_conversion_form_t form = EC_GROUP_get_point_conversion_form(x);
  unsigned char* gen = nullptr;
  const size_t gen_len = EC_POINT_point2buf(x, point, form, &gen, ctx);
  if (gen_len == 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  // Set only after the length check, so gen_len is the true size of the buffer that is wiped and
  // freed.
  auto wipe_gen = tsrl::scope_exit([&] { TSRL_clear_free(gen, gen_len); });
  const BIGNUM* cofactor = EC_GROUP_get0_cofactor(x);
  const unsigned char* seed = EC_GROUP_get0_seed(x);
  const size_t seed_len = EC_GROUP_get_seed_len(x);

  const int field = EC_GROUP_get_field_type(x);
  const bool char_two = field == kNidCharTwoField;
  if (!BIO_indent(bp, off, kMaxIndent) ||
      BIO_printf(bp, "Field Type: %s\n", OBJ_nid2sn(field)) <= 0)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BIO_LIB);
  if (char_two) {
    const int basis = EC_GROUP_get_basis_type(x);
    // A characteristic-two field without a known basis cannot be described; the Field Type line
    // has already been written by then.
    if (basis == 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
    if (!BIO_indent(bp, off, kMaxIndent) ||
        BIO_printf(bp, "Basis Type: %s\n", OBJ_nid2sn(basis)) <= 0)
      return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BIO_LIB);
  }
  // The chain fixes the order of the output and stops at the first failed write. Cofactor and seed
  // are optional, so a null one counts as printed. For a characteristic-two field p holds the
  // reduction polynomial, hence the other label.
  const bool ok =
      ASN1_bn_print(bp, char_two ? "Polynomial:" : "Prime:", p, nullptr, off) &&
      ASN1_bn_print(bp, "A:   ", a, nullptr, off) && ASN1_bn_print(bp, "B:   ", b, nullptr, off) &&
      eck_print_bin(bp, generator_label(form), gen, gen_len, off) &&
      ASN1_bn_print(bp, "Order: ", order, nullptr, off) &&
      (cofactor == nullptr || ASN1_bn_print(bp, "Cofactor: ", cofactor, nullptr, off)) &&
      (seed == nullptr || eck_print_bin(bp, "Seed:", seed, seed_len, off));
  return ok ? 1 : TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BIO_LIB);
}

int do_EC_KEY_print(BIO* bp, const EC_KEY* x, int off, int kind) {
  const EC_GROUP* group = x != nullptr ? EC_KEY_get0_group(x) : nullptr;
  if (group == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  unsigned char* pub = nullptr;
  size_t pub_len = 0;
  unsigned char* priv = nullptr;
  size_t priv_len = 0;
  // The lengths and pointers are captured by reference, so the guard sees the values set later and
  // wipes the full private export on every return path.
  auto release = tsrl::scope_exit([&] {
    TSRL_free(pub);
    TSRL_clear_free(priv, priv_len);
  });
  // A key without a public point is still printable; pub stays null and its section is skipped
  // below.
  if (kind != kPrintParameters && EC_KEY_get0_public_key(x) != nullptr) {
    pub_len = EC_KEY_key2buf(x, EC_KEY_get_conv_form(x), &pub, nullptr);
    if (pub_len == 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  }
  // Private octets are exported for the private kind alone, so the other two kinds never hold them
  // in memory.
  if (kind == kPrintPrivate && EC_KEY_get0_private_key(x) != nullptr) {
    priv_len = EC_KEY_priv2buf(x, &priv);
    if (priv_len == 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  }
  const char* label = kind == kPrintParameters ? "ECDSA-Parameters"
                      : kind == kPrintPublic   ? "Public-Key"
                                               : "Private-Key";
  // The same limits that BIO_indent gets, for the section titles that are indented through printf.
  const int indent = std::clamp(off, 0, kMaxIndent);
  // A private print of a 256-bit key gives "Private-Key: (256 bit)", then the priv and pub
  // sections, each with its bytes four columns deeper, then the curve.
  const bool ok = BIO_indent(bp, off, kMaxIndent) &&
                  BIO_printf(bp, "%s: (%d bit)\n", label, EC_GROUP_order_bits(group)) > 0 &&
                  (priv == nullptr || (BIO_printf(bp, "%*spriv:\n", indent, "") > 0 &&
                                       ASN1_buf_print(bp, priv, priv_len, off + 4))) &&
                  (pub == nullptr || (BIO_printf(bp, "%*spub:\n", indent, "") > 0 &&
                                      ASN1_buf_print(bp, pub, pub_len, off + 4))) &&
                  ECPKParameters_print(bp, group, off);
  return ok ? 1 : TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
}

}  // namespace

int tsrl_ec_key_print(BIO* bp, const EC_KEY* x, int off, int kind) {
  return do_EC_KEY_print(bp, x, off, kind);
}

extern "C" {

int ECPKParameters_print(BIO* bp, const EC_GROUP* x, int off) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  // The flag decides the form, not the presence of a name: a group with a known curve name is
  // still written out in full when the flag is 0.
  if (EC_GROUP_get_asn1_flag(x) != 0) return print_named(bp, x, off);
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  const int ok = print_explicit(bp, x, off, ctx);
  BN_CTX_free(ctx);
  return ok;
}

// A key that holds no private scalar is printed as a public key, with the matching label.
int EC_KEY_print(BIO* bp, const EC_KEY* x, int off) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  return do_EC_KEY_print(bp, x, off,
                         EC_KEY_get0_private_key(x) != nullptr ? kPrintPrivate : kPrintPublic);
}

// A null key is caught in do_EC_KEY_print; the indent is fixed at 4.
int ECParameters_print(BIO* bp, const EC_KEY* x) {
  return do_EC_KEY_print(bp, x, 4, kPrintParameters);
}

}  // extern "C"
