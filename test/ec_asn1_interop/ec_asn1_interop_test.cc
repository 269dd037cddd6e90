// EC keys and parameters across independent readers and writers: keys made by certtool are read
// here and checked against certtool's own listing; our ECPrivateKey is listed by certtool and
// read by python3-ecdsa and asn1crypto; our named and explicit ECPKParameters are read by both
// python libraries and compared value by value.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

// One deleter for the three handle types; the overload is chosen by the pointer's type.
struct Free {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
  void operator()(BIGNUM* a) const { BN_free(a); }
};
using Key = std::unique_ptr<EC_KEY, Free>;
using Group = std::unique_ptr<EC_GROUP, Free>;
using Num = std::unique_ptr<BIGNUM, Free>;

// Python is run from this fixed path, while certtool is looked up by find_tool.
const char kPython[] = "/usr/bin/python3";

struct Curve {
  const char* certtool;  // certtool's curve name
  const char* sn;        // our short name
  const char* ecdsa;     // python3-ecdsa's name
};
// The same three curves under three naming schemes. The 521-bit curve does not fill whole bytes:
// its numbers take 66 bytes with 7 bits spare, which tests the handling of leading zeros.
constexpr Curve kCurves[] = {{"secp256r1", "prime256v1", "NIST256p"},
                             {"secp384r1", "secp384r1", "NIST384p"},
                             {"secp521r1", "secp521r1", "NIST521p"}};

// A colon-separated hex block of certtool's listing after "label:", without leading zero bytes.
std::string certtool_field(const std::string& listing, const std::string& label) {
  // The newline in front ties the label to the start of a line, so "x" does not match the end of a
  // longer label. A label on the very first line is therefore not found.
  const size_t at = listing.find("\n" + label + ":");
  if (at == std::string::npos) return {};
  std::string hex;
  // From here i always stands on the newline before the next candidate line, and the block lasts
  // while that line begins with a tab.
  size_t i = listing.find('\n', at + 1);
  for (size_t end; i != std::string::npos && i + 1 < listing.size() && listing[i + 1] == '\t';
       i = end) {
    end = listing.find('\n', i + 1);
    // Starts at i + 2 to skip the newline and the tab. Only hex digits are kept, so "00:ab:"
    // followed by "cd" on the next line gives "00abcd", and then "abcd" after the trimming below.
    for (size_t j = i + 2; j < (end == std::string::npos ? listing.size() : end); ++j)
      if (std::isxdigit(static_cast<unsigned char>(listing[j]))) hex += listing[j];
  }
  while (hex.size() > 2 && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);
  // The trimming stops at two digits, so a value of zero stays "00" instead of becoming empty.
  return hex;
}

// Gives a number the same shape as certtool_field does, lower case, whole bytes and no leading
// zero bytes, so the two can be compared as strings.
std::string bn_hex(const BIGNUM* a) {
  char* s = BN_bn2hex(a);
  std::string r(s);
  CRYPTO_free(s, __FILE__, __LINE__);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (r.size() > 2 && r.compare(0, 2, "00") == 0) r.erase(0, 2);
  // An odd count of digits gets one zero in front: "abc" becomes "0abc".
  if (r.size() % 2 != 0) r.insert(0, "0");
  return r;
}

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Hex digits without leading zeros, as python prints a number.
std::string digits(std::string s) {
  while (s.size() > 1 && s[0] == '0') s.erase(0, 1);
  // The last digit is kept, so "0" stays "0" while "0abc" becomes "abc".
  return s;
}

struct Coordinates {
  std::string d, x, y;
};
// The key must hold both halves, since the private scalar is printed along with the affine point.
Coordinates ours(const EC_KEY* k) {
  Num x(BN_new()), y(BN_new());
  EC_POINT_get_affine_coordinates(EC_KEY_get0_group(k), EC_KEY_get0_public_key(k), x.get(), y.get(),
                                  nullptr);
  return {bn_hex(EC_KEY_get0_private_key(k)), bn_hex(x.get()), bn_hex(y.get())};
}

Bytes der_of(const EC_KEY* k) {
  unsigned char* out = nullptr;
  // The encoder allocates the buffer because out starts null. A result of zero or less gives empty
  // bytes.
  const int n = i2d_ECPrivateKey(k, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

Bytes params_of(const EC_GROUP* g) {
  unsigned char* out = nullptr;
  // Whether this yields the curve's name or its values depends on the group's asn1 flag at the
  // time of the call.
  const int n = i2d_ECPKParameters(g, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

// The script's data goes in through standard input. A failing script is recorded together with its
// output, but the test goes on with whatever was printed.
std::string python(const std::string& script, const std::string& input) {
  ToolResult r = run_tool({kPython, "-c", script}, input);
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

class EcAsn1Interop : public OpenerTest {};

TEST_F(EcAsn1Interop, CerttoolKeysReadHere) {
  TempDir dir;
  for (const Curve& c : kCurves) {
    SCOPED_TRACE(c.certtool);
    const std::string path = dir.path() + "/" + c.certtool + ".der";
    ToolResult gen =
        run_tool({find_tool("certtool"), "--generate-privkey", "--key-type=ecdsa",
                  std::string("--curve=") + c.certtool, "--outder", "--outfile", path});
    ASSERT_EQ(gen.status, 0) << gen.out;
    const std::string der = read_file(path);
    ASSERT_FALSE(der.empty());
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Key k(d2i_ECPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(k);
    // The decoder moves p forward, so this shows that it used the whole file and left nothing
    // over.
    EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(der.data()) + der.size());
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(k.get())), OBJ_sn2nid(c.sn));
    EXPECT_EQ(EC_KEY_check_key(k.get()), 1);
    // certtool lists the file it wrote, so its own view of the values is set against ours.
    ToolResult info = run_tool({find_tool("certtool"), "--key-info", "--inder", "--infile", path});
    ASSERT_EQ(info.status, 0);
    const Coordinates v = ours(k.get());
    EXPECT_EQ(certtool_field(info.out, "private key"), v.d);
    EXPECT_EQ(certtool_field(info.out, "x"), v.x);
    EXPECT_EQ(certtool_field(info.out, "y"), v.y);
    // Written again (the scalar in the order's width), it reads back to the same key.
    const Bytes again = der_of(k.get());
    // A separate cursor, because the decoder moves the pointer it is given.
    const unsigned char* q = again.data();
    Key back(d2i_ECPrivateKey(nullptr, &q, static_cast<long>(again.size())));
    ASSERT_TRUE(back);
    EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(back.get()), EC_KEY_get0_private_key(k.get())), 0);
  }
}

TEST_F(EcAsn1Interop, OurKeysReadByCerttoolEcdsaAndAsn1crypto) {
  TempDir dir;
  for (const Curve& c : kCurves) {
    SCOPED_TRACE(c.sn);
    Key k(EC_KEY_new_by_curve_name(OBJ_sn2nid(c.sn)));
    ASSERT_TRUE(k);
    ASSERT_EQ(EC_KEY_generate_key(k.get()), 1);
    const Bytes der = der_of(k.get());
    const Coordinates v = ours(k.get());
    const std::string path =
        dir.write(std::string(c.sn) + ".der", std::string(der.begin(), der.end()));
    ToolResult info = run_tool({find_tool("certtool"), "--key-info", "--inder", "--infile", path});
    ASSERT_EQ(info.status, 0) << info.out;
    // Both sides are put in capitals, so only the curve's name counts and not how certtool cases
    // it.
    EXPECT_NE(upper(info.out).find(upper(std::string("curve:\t") + c.certtool)), std::string::npos)
        << info.out;
    EXPECT_EQ(certtool_field(info.out, "private key"), v.d);
    EXPECT_EQ(certtool_field(info.out, "x"), v.x);
    EXPECT_EQ(certtool_field(info.out, "y"), v.y);

    // The DER travels as hex text, which keeps binary data off the pipe. The script answers with
    // four words: curve name, scalar, x and y.
    const std::string ecdsa_out = python(
        "import sys, ecdsa\n"
        "k = ecdsa.SigningKey.from_der(bytes.fromhex(sys.stdin.read()))\n"
        "p = k.get_verifying_key().pubkey.point\n"
        "print(k.curve.name, '%x' % k.privkey.secret_multiplier, '%x' % p.x(), '%x' % p.y())\n",
        to_hex(der));
    std::istringstream e(ecdsa_out);
    std::string name, d, x, y;
    // A word that is missing leaves its string empty, so a short answer fails in the comparisons
    // below.
    e >> name >> d >> x >> y;
    EXPECT_EQ(name, c.ecdsa);
    // Python prints a number without leading zeros while bn_hex pads to whole bytes, so both sides
    // are stripped.
    EXPECT_EQ(digits(d), digits(v.d));
    EXPECT_EQ(digits(x), digits(v.x));
    EXPECT_EQ(digits(y), digits(v.y));

    // asn1crypto reads the structure field by field; the point is our i2o form.
    unsigned char* point = nullptr;
    const int plen = i2o_ECPublicKey(k.get(), &point);
    const std::string point_hex = to_hex(point, static_cast<size_t>(plen));
    CRYPTO_free(point, __FILE__, __LINE__);
    const std::string a1 = python(
        "import sys\n"
        "from asn1crypto import keys\n"
        "k = keys.ECPrivateKey.load(bytes.fromhex(sys.stdin.read()))\n"
        "n = k.native\n"
        "print(n['version'], n['parameters'], '%x' % n['private_key'], n['public_key'].hex())\n",
        to_hex(der));
    std::istringstream s(a1);
    std::string version, params, priv, pub;
    s >> version >> params >> priv >> pub;
    EXPECT_EQ(version, "ecPrivkeyVer1");
    // asn1crypto uses the name secp256r1, as certtool does, so our short name would not match for
    // the first curve.
    EXPECT_EQ(params, c.certtool);
    EXPECT_EQ(digits(priv), digits(v.d));
    EXPECT_EQ(pub, point_hex);
  }
}

// Named and explicit parameters of prime and binary curves as the two libraries read them.
TEST_F(EcAsn1Interop, ParametersReadByEcdsaAndAsn1crypto) {
  // Four prime curves and three binary ones, so that both kinds of field description are covered.
  const char* curves[] = {"prime256v1", "secp384r1", "secp256k1", "brainpoolP256r1",
                          "sect233k1",  "sect283r1", "sect163k1"};
  for (const char* sn : curves) {
    SCOPED_TRACE(sn);
    Group g(EC_GROUP_new_by_curve_name(OBJ_sn2nid(sn)));
    ASSERT_TRUE(g);
    const Bytes named = params_of(g.get());
    // The same group is encoded twice, and only this flag differs. The named form has to be taken
    // first.
    EC_GROUP_set_asn1_flag(g.get(), TSRL_EC_EXPLICIT_CURVE);
    const Bytes expl = params_of(g.get());
    ASSERT_FALSE(named.empty());
    ASSERT_FALSE(expl.empty());

    // asn1crypto: the named form names the curve; the explicit form carries our values.
    Num p(BN_new()), a(BN_new()), b(BN_new());
    ASSERT_EQ(EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), nullptr), 1);
    // For a prime field the script prints the prime in hex, for a binary field the degree in
    // decimal. An absent seed is printed as "-", because an empty word would vanish when the line
    // is split.
    const std::string out = python(
        "import sys\n"
        "from asn1crypto import keys\n"
        "named, expl = sys.stdin.read().split()\n"
        "print(keys.ECDomainParameters.load(bytes.fromhex(named)).native)\n"
        "e = keys.ECDomainParameters.load(bytes.fromhex(expl)).native\n"
        "f = e['field_id']\n"
        "prime = f['field_type'] == 'prime_field'\n"
        "print(e['version'], f['field_type'], '%x' % f['parameters'] if prime else\n"
        "      f['parameters']['m'], e['curve']['a'].hex(), e['curve']['b'].hex(),\n"
        "      e['base'].hex(), '%x' % e['order'], e['cofactor'],\n"
        "      (e['curve']['seed'] or b'').hex() or '-')\n",
        to_hex(named) + " " + to_hex(expl));
    std::istringstream s(out);
    std::string name, version, field_type, field, ca, cb, base, order, cofactor, seed;
    // Ten words are read in the order they were printed: the name from the first print, the other
    // nine from the second.
    s >> name >> version >> field_type >> field >> ca >> cb >> base >> order >> cofactor >> seed;
    std::string want_name = sn;
    // This is the one curve in the list whose name differs by more than case; the comparison in
    // capitals deals with the rest.
    if (want_name == "prime256v1") want_name = "secp256r1";
    EXPECT_EQ(upper(name), upper(want_name));
    EXPECT_EQ(version, "ecdpVer1");
    const bool prime = EC_GROUP_get_field_type(g.get()) == 406;
    EXPECT_EQ(field_type, prime ? "prime_field" : "characteristic_two_field");
    EXPECT_EQ(digits(field),
              prime ? digits(bn_hex(p.get())) : std::to_string(EC_GROUP_get_degree(g.get())));
    // Rounds the degree up to whole bytes: 233 bits give (233 + 7) / 8 = 30, and 163 give 21.
    const int width = (EC_GROUP_get_degree(g.get()) + 7) / 8;
    Bytes fixed(static_cast<size_t>(width));
    // Coefficients are encoded at the full field width, so a = 0 on secp256k1 must appear as 32
    // zero bytes. The padded write fills the entire buffer, which lets it be used again for b.
    BN_bn2binpad(a.get(), fixed.data(), width);
    EXPECT_EQ(ca, to_hex(fixed));
    BN_bn2binpad(b.get(), fixed.data(), width);
    EXPECT_EQ(cb, to_hex(fixed));
    unsigned char* gen = nullptr;
    const size_t glen = EC_POINT_point2buf(g.get(), EC_GROUP_get0_generator(g.get()),
                                           POINT_CONVERSION_UNCOMPRESSED, &gen, nullptr);
    EXPECT_EQ(base, to_hex(gen, glen));
    CRYPTO_free(gen, __FILE__, __LINE__);
    EXPECT_EQ(digits(order), digits(bn_hex(EC_GROUP_get0_order(g.get()))));
    // Compared in decimal, which is how the script prints the cofactor.
    EXPECT_EQ(cofactor, std::to_string(BN_get_word(EC_GROUP_get0_cofactor(g.get()))));
    const size_t seed_len = EC_GROUP_get_seed_len(g.get());
    EXPECT_EQ(seed, seed_len ? to_hex(EC_GROUP_get0_seed(g.get()), seed_len) : "-");

    // python3-ecdsa matches the explicit prime parameters back to its own curve.
    if (prime) {
      // Passing ['explicit'] as the only accepted encoding makes the library take the second input
      // as values, not as a name.
      const std::string ec = python(
          "import sys, ecdsa\n"
          "named, expl = sys.stdin.read().split()\n"
          "a = ecdsa.curves.Curve.from_der(bytes.fromhex(named))\n"
          "b = ecdsa.curves.Curve.from_der(bytes.fromhex(expl), ['explicit'])\n"
          "print(a.name, b.name)\n",
          to_hex(named) + " " + to_hex(expl));
      std::istringstream n(ec);
      std::string from_named, from_explicit;
      n >> from_named >> from_explicit;
      EXPECT_EQ(from_named, from_explicit);
      // Without this, two empty names from a script that printed nothing would count as equal.
      EXPECT_FALSE(from_named.empty());
    }
  }
}

}  // namespace
}  // namespace tsrl::test
