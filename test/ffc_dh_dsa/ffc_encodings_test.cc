// The DER forms of DH and DSA domains and keys: the crypto++ key files (TestData dh*.dat,
// dsa*.dat), the Wycheproof DSA public keys, and structures typed from PKCS#3, RFC 3279 and the
// RFC 5114 and RFC 7919 domains, decoded, re-encoded byte for byte and turned into keys.
#include <cstring>
#include <fstream>
#include <sstream>

#include "ffc_test_support.h"
#include "internal/ffc.h"
#include "support/alloc_sweep.h"
#include "support/cryptopp_testdata.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test::ffc {
namespace {

// The reason of the entry raised last (decoders below the one tested raise their own first),
// and the queue emptied.
int last_reason() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return ERR_GET_REASON(e);
}

class FfcEncodingTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

// A crypto++ key file: one DER value written as hex, possibly over several lines.
Bytes cryptopp_der(const std::string& name, bool* ok) {
  std::ifstream in(cryptopp::testdata_dir() + "/" + name);
  *ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string hex;
  for (char c : ss.str())
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  return from_hex(hex);
}

// DER typed by hand: a tag with its definite length, and INTEGERs from hex magnitudes.
Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(),
               {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes der_int(const std::string& hex) {
  Bytes mag = from_hex(hex.size() % 2 != 0 ? "0" + hex : hex);
  while (mag.size() > 1 && mag[0] == 0) mag.erase(mag.begin());
  if (mag[0] & 0x80) mag.insert(mag.begin(), 0);
  return tlv(0x02, mag);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The content of the TLV at `p` (which is advanced past it); the tag must match.
Bytes read_tlv(const unsigned char*& p, const unsigned char* end, unsigned char tag,
               Bytes* whole = nullptr) {
  const unsigned char* start = p;
  EXPECT_LT(p + 2, end);
  EXPECT_EQ(p[0], tag);
  size_t len = p[1];
  p += 2;
  if (len & 0x80) {
    const size_t n = len & 0x7f;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | *p++;
  }
  Bytes content(p, p + len);
  p += len;
  if (whole != nullptr) whole->assign(start, p);
  return content;
}

template <typename T, typename F>
Bytes encode(const T* obj, F i2d) {
  unsigned char* der = nullptr;
  const int n = i2d(obj, &der);
  EXPECT_GT(n, 0);
  Bytes out;
  if (n > 0) out.assign(der, der + n);
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

Dh decode_dh(const Bytes& der, DH* (*d2i)(DH**, const unsigned char**, long)) {
  const unsigned char* p = der.data();
  Dh dh(d2i(nullptr, &p, static_cast<long>(der.size())));
  if (dh != nullptr) {
    EXPECT_EQ(p, der.data() + der.size());
  }
  return dh;
}

const json::Value* group_named(const json::Value& doc, const std::string& prefix) {
  for (const auto& g : doc.find("groups")->array())
    if (g.str("name").rfind(prefix, 0) == 0) return &g;
  return nullptr;
}

TEST_F(FfcEncodingTest, CryptoppDhParametersRoundTrip) {
  for (const char* file : {"dh1024.dat", "dh2048.dat"}) {
    SCOPED_TRACE(file);
    bool ok = false;
    const Bytes der = cryptopp_der(file, &ok);
    TSRL_NEED_CRYPTOPP(ok, file);
    Dh dh = decode_dh(der, d2i_DHparams);
    ASSERT_NE(dh, nullptr);
    EXPECT_EQ(DH_bits(dh.get()), std::strcmp(file, "dh1024.dat") == 0 ? 1024 : 2048);
    EXPECT_EQ(DH_get_length(dh.get()), 0);
    EXPECT_EQ(DH_get0_q(dh.get()), nullptr);
    EXPECT_EQ(DH_test_flags(dh.get(), DH_FLAG_TYPE_MASK), DH_FLAG_TYPE_DH);
    EXPECT_EQ(encode(dh.get(), i2d_DHparams), der);
    // The copy keeps the domain and encodes the same.
    Dh dup(DHparams_dup(dh.get()));
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(encode(dup.get(), i2d_DHparams), der);
  }
}

TEST_F(FfcEncodingTest, DhParametersLengthAndNamedGroup) {
  auto doc = groups_data();
  ASSERT_TRUE(doc.has_value());
  const json::Value* g = group_named(*doc, "ffdhe2048");
  ASSERT_NE(g, nullptr);
  const std::string p = g->str("p");
  // PKCS#3: SEQUENCE { prime, base, privateValueLength OPTIONAL }.
  const Bytes plain = tlv(0x30, cat({der_int(p), der_int("02")}));
  const Bytes with_length = tlv(0x30, cat({der_int(p), der_int("02"), der_int("E1")}));

  Dh dh = decode_dh(plain, d2i_DHparams);
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(DH_get_length(dh.get()), 0);
  EXPECT_EQ(DH_get_nid(dh.get()), OBJ_sn2nid("ffdhe2048"));
  EXPECT_EQ(encode(dh.get(), i2d_DHparams), plain);

  ASSERT_EQ(DH_set_length(dh.get(), 225), 1);
  EXPECT_EQ(encode(dh.get(), i2d_DHparams), with_length);
  Dh back = decode_dh(with_length, d2i_DHparams);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(DH_get_length(back.get()), 225);

  // Decoding into a caller's key replaces it.
  DH* held = DH_new();
  const unsigned char* in = plain.data();
  DH* got = d2i_DHparams(&held, &in, static_cast<long>(plain.size()));
  EXPECT_EQ(got, held);
  DH_free(held);

  // A truncated structure is refused.
  const unsigned char* cut = plain.data();
  EXPECT_EQ(d2i_DHparams(nullptr, &cut, static_cast<long>(plain.size() - 1)), nullptr);
}

TEST_F(FfcEncodingTest, X942DomainParameters) {
  auto doc = groups_data();
  ASSERT_TRUE(doc.has_value());
  const json::Value* g = group_named(*doc, "RFC 5114 2048-bit MODP Group with 224");
  ASSERT_NE(g, nullptr);
  // RFC 3279 section 2.3.3: SEQUENCE { p, g, q, j OPTIONAL, validationParms OPTIONAL }.
  const Bytes pgq = cat({der_int(g->str("p")), der_int(g->str("g")), der_int(g->str("q"))});
  const Bytes seed = from_hex("000102030405060708090a0b0c0d0e0f10111213");
  const Bytes vparams = tlv(0x30, cat({tlv(0x03, cat({{0x00}, seed})), der_int("05")}));
  const Bytes bare = tlv(0x30, pgq);
  const Bytes full = tlv(0x30, cat({pgq, der_int("07"), vparams}));

  Dh dh(DH_get_2048_224());
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(encode(dh.get(), i2d_DHxparams), bare);

  Dh dhx = decode_dh(full, d2i_DHxparams);
  ASSERT_NE(dhx, nullptr);
  EXPECT_EQ(DH_test_flags(dhx.get(), DH_FLAG_TYPE_MASK), DH_FLAG_TYPE_DHX);
  EXPECT_EQ(BN_cmp(DH_get0_q(dhx.get()), DH_get0_q(dh.get())), 0);
  const FFC_PARAMS* params = tsrl_dh_get0_params(dhx.get());
  EXPECT_EQ(BN_get_word(params->j), 7u);
  ASSERT_EQ(params->seedlen, static_cast<int32_t>(seed.size()));
  EXPECT_EQ(Bytes(params->seed, params->seed + params->seedlen), seed);
  EXPECT_EQ(params->pcounter, 5);
  EXPECT_EQ(encode(dhx.get(), i2d_DHxparams), full);

  // A seed without a counter (-1) is not written.
  tsrl_ffc_params_set_pcounter(tsrl_dh_get0_params(dhx.get()), -1);
  EXPECT_EQ(encode(dhx.get(), i2d_DHxparams), tlv(0x30, cat({pgq, der_int("07")})));

  // The PKCS#3 form of an X9.42 domain is refused by the X9.42 reader (q is missing).
  const Bytes pkcs3 = tlv(0x30, cat({der_int(g->str("p")), der_int(g->str("g"))}));
  const unsigned char* in = pkcs3.data();
  EXPECT_EQ(d2i_DHxparams(nullptr, &in, static_cast<long>(pkcs3.size())), nullptr);
}

// A PrivateKeyInfo over the algorithm `nid` with `params` as SEQUENCE parameters and the key
// octets `key`.
PKCS8_PRIV_KEY_INFO* make_p8(int nid, const Bytes& params, const Bytes& key) {
  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
  ASN1_STRING* pstr = ASN1_STRING_new();
  EXPECT_EQ(ASN1_STRING_set(pstr, params.data(), static_cast<int>(params.size())), 1);
  auto* kbuf = static_cast<unsigned char*>(CRYPTO_malloc(key.size(), __FILE__, __LINE__));
  std::memcpy(kbuf, key.data(), key.size());
  EXPECT_EQ(PKCS8_pkey_set0(p8, OBJ_nid2obj(nid), 0, V_ASN1_SEQUENCE, pstr, kbuf,
                            static_cast<int>(key.size())),
            1);
  return p8;
}

struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;

TEST_F(FfcEncodingTest, DhPrivateKeyInfoGivesRfc5114PublicValue) {
  auto doc = groups_data();
  ASSERT_TRUE(doc.has_value());
  // RFC 5114 appendix A: the test private value xA has the public value yA.
  for (const char* name : {"RFC 5114 1024", "RFC 5114 2048-bit MODP Group with 224",
                           "RFC 5114 2048-bit MODP Group with 256"}) {
    SCOPED_TRACE(name);
    const json::Value* g = group_named(*doc, name);
    ASSERT_NE(g, nullptr);
    const json::Value* td = g->find("test_data");
    const Bytes params =
        tlv(0x30, cat({der_int(g->str("p")), der_int(g->str("g")), der_int(g->str("q"))}));
    P8 p8(make_p8(EVP_PKEY_DHX, params, der_int(td->str("xA"))));
    Dh dh(tsrl_dh_key_from_pkcs8(p8.get(), nullptr, nullptr));
    ASSERT_NE(dh, nullptr);
    EXPECT_EQ(DH_test_flags(dh.get(), DH_FLAG_TYPE_MASK), DH_FLAG_TYPE_DHX);
    EXPECT_EQ(BN_cmp(DH_get0_pub_key(dh.get()), hex_bn(td->str("yA")).get()), 0);
    EXPECT_EQ(BN_cmp(DH_get0_priv_key(dh.get()), hex_bn(td->str("xA")).get()), 0);
  }
  bool ok = false;
  const Bytes dh2048 = cryptopp_der("dh2048.dat", &ok);
  TSRL_NEED_CRYPTOPP(ok, "dh2048.dat");
  // PKCS#3 parameters under dhKeyAgreement; y = g^x mod p.
  P8 p8(make_p8(EVP_PKEY_DH, dh2048, der_int("1234567890ABCDEF")));
  Dh dh(tsrl_dh_key_from_pkcs8(p8.get(), nullptr, nullptr));
  ASSERT_NE(dh, nullptr);
  Bn y(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_EQ(BN_mod_exp(y.get(), DH_get0_g(dh.get()), hex_bn("1234567890ABCDEF").get(),
                       DH_get0_p(dh.get()), ctx),
            1);
  BN_CTX_free(ctx);
  EXPECT_EQ(BN_cmp(DH_get0_pub_key(dh.get()), y.get()), 0);

  // A DSA algorithm, parameters of the other form or key octets that are no INTEGER are refused.
  struct Case {
    int nid;
    Bytes params, key;
  };
  const Case bad[] = {
      {EVP_PKEY_DSA, dh2048, der_int("05")},
      {EVP_PKEY_DHX, dh2048, der_int("05")},
      {EVP_PKEY_DH, dh2048, tlv(0x04, from_hex("05"))},
  };
  for (const Case& c : bad) {
    P8 bad_p8(make_p8(c.nid, c.params, c.key));
    EXPECT_EQ(tsrl_dh_key_from_pkcs8(bad_p8.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(last_reason(), DH_R_INVALID_PARAMETER_NID);
  }
}

// The PrivateKeyInfo of a crypto++ DSA key file: its parameters and the private INTEGER.
struct DsaP8 {
  Bytes params, key;
};

DsaP8 split_dsa_p8(const Bytes& der) {
  const unsigned char* p = der.data();
  const unsigned char* end = p + der.size();
  const Bytes body = read_tlv(p, end, 0x30);
  const unsigned char* q = body.data();
  const unsigned char* qend = q + body.size();
  read_tlv(q, qend, 0x02);  // version
  const Bytes alg = read_tlv(q, qend, 0x30);
  const Bytes key = read_tlv(q, qend, 0x04);
  const unsigned char* a = alg.data();
  read_tlv(a, a + alg.size(), 0x06);
  DsaP8 out;
  read_tlv(a, a + alg.size(), 0x30, &out.params);
  out.key = key;
  return out;
}

TEST_F(FfcEncodingTest, CryptoppDsaKeys) {
  bool ok = false, ok_spki = false;
  const Bytes der = cryptopp_der("dsa1024.dat", &ok);
  const Bytes spki = cryptopp_der("dsa1024b.dat", &ok_spki);
  TSRL_NEED_CRYPTOPP(ok && ok_spki, "dsa1024.dat and dsa1024b.dat");
  const DsaP8 parts = split_dsa_p8(der);
  P8 p8(make_p8(EVP_PKEY_DSA, parts.params, parts.key));
  Dsa key(tsrl_dsa_key_from_pkcs8(p8.get(), nullptr, nullptr));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(DSA_bits(key.get()), 1024);
  EXPECT_EQ(encode(key.get(), i2d_DSAparams), parts.params);

  // The public file of the same key: its BIT STRING holds y as an INTEGER.
  const unsigned char* s = spki.data();
  const Bytes body = read_tlv(s, s + spki.size(), 0x30);
  const unsigned char* b = body.data();
  Bytes alg_whole;
  read_tlv(b, b + body.size(), 0x30, &alg_whole);
  const Bytes bits = read_tlv(b, b + body.size(), 0x03);
  const unsigned char* yp = bits.data() + 1;
  ASN1_INTEGER* yi = d2i_ASN1_INTEGER(nullptr, &yp, static_cast<long>(bits.size() - 1));
  ASSERT_NE(yi, nullptr);
  Bn y(ASN1_INTEGER_to_BN(yi, nullptr));
  ASN1_INTEGER_free(yi);
  EXPECT_EQ(BN_cmp(DSA_get0_pub_key(key.get()), y.get()), 0);

  // Traditional forms: private (version 0, p, q, g, y, x) and public (y, p, q, g).
  const Bytes pqg = parts.params;
  const Bytes pqg_content(pqg.begin() + (pqg[1] & 0x80 ? 2 + (pqg[1] & 0x7f) : 2), pqg.end());
  const Bytes yder = der_int(bn_hex(y.get()));
  const Bytes priv_der = tlv(0x30, cat({der_int("00"), pqg_content, yder, parts.key}));
  const Bytes pub_der = tlv(0x30, cat({yder, pqg_content}));
  EXPECT_EQ(encode(key.get(), i2d_DSAPrivateKey), priv_der);
  EXPECT_EQ(encode(key.get(), i2d_DSAPublicKey), pub_der);

  const unsigned char* in = priv_der.data();
  Dsa priv(d2i_DSAPrivateKey(nullptr, &in, static_cast<long>(priv_der.size())));
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(in, priv_der.data() + priv_der.size());
  EXPECT_EQ(BN_cmp(DSA_get0_priv_key(priv.get()), DSA_get0_priv_key(key.get())), 0);
  in = pub_der.data();
  Dsa pub(d2i_DSAPublicKey(nullptr, &in, static_cast<long>(pub_der.size())));
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(BN_cmp(DSA_get0_pub_key(pub.get()), y.get()), 0);
  EXPECT_EQ(DSA_get0_priv_key(pub.get()), nullptr);

  Dsa dup(DSAparams_dup(key.get()));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(DSA_get0_priv_key(dup.get()), nullptr);
  EXPECT_EQ(encode(dup.get(), i2d_DSAparams), parts.params);
}

TEST_F(FfcEncodingTest, DsaPrivateKeyInfoRefusals) {
  bool ok = false;
  const Bytes der = cryptopp_der("dsa512.dat", &ok);
  TSRL_NEED_CRYPTOPP(ok, "dsa512.dat");
  const DsaP8 parts = split_dsa_p8(der);
  P8 good(make_p8(EVP_PKEY_DSA, parts.params, parts.key));
  Dsa key(tsrl_dsa_key_from_pkcs8(good.get(), nullptr, nullptr));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(DSA_bits(key.get()), 512);

  struct Case {
    const char* what;
    Bytes params, key;
  };
  const Case bad[] = {
      {"negative x", parts.params, tlv(0x02, from_hex("FF"))},
      {"key octets not an INTEGER", parts.params, tlv(0x04, from_hex("05"))},
      {"parameters not DSA", tlv(0x30, der_int("05")), parts.key},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    P8 p8(make_p8(EVP_PKEY_DSA, c.params, c.key));
    EXPECT_EQ(tsrl_dsa_key_from_pkcs8(p8.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(last_reason(), DSA_R_DECODE_ERROR);
  }
}

// Refused for want of memory anywhere, a DH private-key read from PKCS#8 fails and keeps no
// block: the number made for x goes with a refused conversion. The DSA and X9.42 keys are swept
// through every reader in the key-codec suite.
TEST_F(FfcEncodingTest, PrivateKeyReadsUnderRefusedAllocations) {
  bool dh_ok = false;
  const Bytes dh2048 = cryptopp_der("dh2048.dat", &dh_ok);
  TSRL_NEED_CRYPTOPP(dh_ok, "dh2048.dat");
  SweepOptions options;
  options.may_recover = true;  // decoders are tried in turn
  P8 p8(make_p8(EVP_PKEY_DH, dh2048, der_int("1234567890ABCDEF")));
  ASSERT_TRUE(p8);
  const SweepResult r = alloc_sweep(
      [&] {
        Dh dh(tsrl_dh_key_from_pkcs8(p8.get(), nullptr, nullptr));
        if (dh != nullptr) {
          SweepPause pause;
          EXPECT_NE(DH_get0_pub_key(dh.get()), nullptr);
        }
        return dh != nullptr;
      },
      options);
  EXPECT_GT(r.failed_runs, 0);
}

TEST_F(FfcEncodingTest, WycheproofDsaParameters) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  int checked = 0;
  for (const char* file : {"dsa_2048_224_sha224_test.json", "dsa_2048_256_sha256_test.json",
                           "dsa_3072_256_sha256_test.json"}) {
    std::string why;
    auto doc = json::parse_file(dir + "/wycheproof/" + file, &why);
    ASSERT_TRUE(doc.has_value()) << file << ": " << why;
    for (const auto& group : doc->find("testGroups")->array()) {
      const Bytes spki = from_hex(group.str("publicKeyDer"));
      const json::Value* pk = group.find("publicKey");
      const unsigned char* s = spki.data();
      const Bytes body = read_tlv(s, s + spki.size(), 0x30);
      const unsigned char* b = body.data();
      const Bytes alg = read_tlv(b, b + body.size(), 0x30);
      const unsigned char* a = alg.data();
      read_tlv(a, a + alg.size(), 0x06);
      Bytes params;
      read_tlv(a, a + alg.size(), 0x30, &params);
      const unsigned char* in = params.data();
      Dsa dsa(d2i_DSAparams(nullptr, &in, static_cast<long>(params.size())));
      ASSERT_NE(dsa, nullptr);
      EXPECT_EQ(BN_cmp(DSA_get0_p(dsa.get()), hex_bn(pk->str("p")).get()), 0);
      EXPECT_EQ(BN_cmp(DSA_get0_q(dsa.get()), hex_bn(pk->str("q")).get()), 0);
      EXPECT_EQ(BN_cmp(DSA_get0_g(dsa.get()), hex_bn(pk->str("g")).get()), 0);
      EXPECT_EQ(encode(dsa.get(), i2d_DSAparams), params);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace tsrl::test::ffc
