// The template codec over structures made by independent tools: certtool's certificates, keys
// and requests round-trip byte for byte as trees of SEQUENCE/SET OF ANY and through this suite's
// items; pyasn1's BER decodes to the values its DER encoder writes; SET OF order matches
// asn1crypto; asn1Decoding parses what our encoder writes.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "codec_items.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/stack.h"

namespace tsrl::test {
namespace {

// The object table's number of prime256v1 (1.2.840.10045.3.1.7).
constexpr int kNidPrime256v1 = 415;

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes encode(const void* v, const ASN1_ITEM* it) {
  unsigned char* out = nullptr;
  const int n = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(v), &out, it);
  if (n <= 0) return {};
  Bytes b(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

template <typename T>
T* decode(const Bytes& der, const ASN1_ITEM* it) {
  const unsigned char* p = der.data();
  auto* v = reinterpret_cast<T*>(ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), it));
  if (v != nullptr) {
    EXPECT_EQ(p, der.data() + der.size());
  }
  return v;
}

// Decodes one element as SEQUENCE OF ANY, SET OF ANY or, for a constructed element of another
// class, an IMPLICIT-tagged SEQUENCE OF ANY; every constructed child is rebuilt the same way and
// the list encoded again. Primitive elements go through ANY.
Bytes retree(const Bytes& element, int* lists) {
  const unsigned char* p = element.data();
  long len;
  int tag, xclass;
  const int r = ASN1_get_object(&p, &len, &tag, &xclass, static_cast<long>(element.size()));
  EXPECT_EQ(r & 0x80, 0);
  if (!(r & V_ASN1_CONSTRUCTED)) {
    ASN1_TYPE* t = decode<ASN1_TYPE>(element, ASN1_ANY_it());
    EXPECT_NE(t, nullptr);
    Bytes out = encode(t, ASN1_ANY_it());
    ASN1_TYPE_free(t);
    return out;
  }
  const ASN1_TEMPLATE tt = {
      ASN1_TFLG_IMPTAG | static_cast<uint32_t>(xclass) | ASN1_TFLG_SEQUENCE_OF, tag, 0, "Tagged",
      ASN1_ANY_it};
  const ASN1_ITEM tagged = {ASN1_ITYPE_PRIMITIVE, -1, &tt, 0, nullptr, 0, "Tagged"};
  const ASN1_ITEM* it = &tagged;
  if (xclass == V_ASN1_UNIVERSAL && tag == V_ASN1_SEQUENCE) it = ASN1_SEQUENCE_ANY_it();
  if (xclass == V_ASN1_UNIVERSAL && tag == V_ASN1_SET) it = ASN1_SET_ANY_it();
  auto* sk = decode<TESSREL_STACK>(element, it);
  if (sk == nullptr) {
    ADD_FAILURE() << "list did not decode: " << to_hex(element);
    return {};
  }
  ++*lists;
  for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
    auto* child = static_cast<ASN1_TYPE*>(TESSREL_sk_value(sk, i));
    if (child->type == V_ASN1_SEQUENCE || child->type == V_ASN1_SET ||
        child->type == V_ASN1_OTHER) {
      ASN1_STRING* whole = child->value.asn1_string;
      const Bytes rebuilt = retree(Bytes(whole->data, whole->data + whole->length), lists);
      EXPECT_TRUE(ASN1_STRING_set(whole, rebuilt.data(), static_cast<int>(rebuilt.size())));
    }
  }
  Bytes out = encode(sk, it);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(sk), it);
  return out;
}

class CerttoolFiles : public OpenerTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string d = dir_->path() + "/";
    const std::string tmpl = dir_->write(
        "t.tmpl",
        "cn = \"Tessrel Codec Test\"\norganization = \"Example Org\"\nunit = \"A\"\nunit = \"B\"\n"
        "country = GR\nserial = 7\nexpiration_days = 30\nca\nsigning_key\ncert_signing_key\n"
        "dns_name = \"a.example\"\ndns_name = \"b.example\"\nemail = \"x@example.org\"\n"
        "ip_address = \"192.0.2.1\"\ncrl_dist_points = \"http://crl.example/ca.crl\"\n"
        "challenge_password = \"pass\"\n");
    const std::string ct = TSRL_CERTTOOL;
    auto run = [&](std::vector<std::string> argv) {
      argv.insert(argv.begin(), ct);
      const ToolResult r = run_tool(argv);
      if (r.status != 0) ok_ = false;
    };
    run({"--generate-privkey", "--key-type", "rsa", "--bits", "2048", "--outfile", d + "k.pem"});
    run({"-k", "--infile", d + "k.pem", "--outder", "--outfile", d + "rsa.der"});
    run({"--generate-self-signed", "--load-privkey", d + "k.pem", "--template", tmpl, "--outder",
         "--outfile", d + "cert.der"});
    run({"--generate-request", "--load-privkey", d + "k.pem", "--template", tmpl, "--outder",
         "--outfile", d + "req.der"});
    run({"--generate-privkey", "--key-type", "ecdsa", "--outder", "--outfile", d + "ec.der"});
    run({"--generate-privkey", "--key-type", "ed25519", "--outder", "--outfile", d + "ed.der"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    OpenerTest::SetUp();
    ASSERT_TRUE(ok_) << "certtool failed";
  }
  static Bytes file(const char* name) { return read_file(dir_->path() + "/" + name); }

  static inline TempDir* dir_ = nullptr;
  static inline bool ok_ = true;
};

TEST_F(CerttoolFiles, EveryFileRoundTripsAsATreeOfAnyValues) {
  // The files and the number of lists each holds at least.
  const std::pair<const char*, int> files[] = {
      {"cert.der", 8}, {"req.der", 8}, {"rsa.der", 1}, {"ec.der", 3}, {"ed.der", 2}};
  for (const auto& [name, min_lists] : files) {
    SCOPED_TRACE(name);
    const Bytes der = file(name);
    ASSERT_GT(der.size(), 40u);
    int lists = 0;
    EXPECT_EQ(to_hex(retree(der, &lists)), to_hex(der));
    EXPECT_GE(lists, min_lists);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CerttoolFiles, CertificateRoundTripsThroughItsItems) {
  const Bytes der = file("cert.der");
  auto* c = decode<Certificate>(der, Certificate_it());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(c->tbs->version), 2);
  EXPECT_EQ(ASN1_INTEGER_get(c->tbs->serial), 7);
  EXPECT_EQ(TESSREL_sk_num(c->tbs->subject), 5);  // C, O, OU, OU, CN
  EXPECT_EQ(c->tbs->validity->not_before->type, V_ASN1_UTCTIME);
  ASSERT_NE(c->tbs->extensions, nullptr);
  EXPECT_GE(TESSREL_sk_num(c->tbs->extensions), 4);
  bool critical = false;
  for (int i = 0; i < TESSREL_sk_num(c->tbs->extensions); ++i)
    critical |= static_cast<Extension*>(TESSREL_sk_value(c->tbs->extensions, i))->critical != 0;
  EXPECT_TRUE(critical);  // basic constraints
  EXPECT_EQ(OBJ_obj2nid(c->tbs->spki->algorithm->algorithm), NID_rsaEncryption);
  EXPECT_EQ(c->tbs->enc.modified, 0);
  EXPECT_EQ(to_hex(encode(c, Certificate_it())), to_hex(der));
  // Rebuilt field by field once the kept encoding is marked stale: still certtool's DER.
  c->tbs->enc.modified = 1;
  EXPECT_EQ(to_hex(encode(c, Certificate_it())), to_hex(der));
  // The kept encoding is used verbatim: a change not marked as such does not show.
  ASN1_INTEGER_set(c->tbs->serial, 8);
  c->tbs->enc.modified = 0;
  EXPECT_EQ(to_hex(encode(c, Certificate_it())), to_hex(der));
  c->tbs->enc.modified = 1;
  EXPECT_NE(to_hex(encode(c, Certificate_it())), to_hex(der));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), Certificate_it());

  // Truncated and over-long inputs: clear errors and no value.
  for (size_t cut : {size_t{1}, size_t{2}, der.size() / 2, der.size() - 1}) {
    SCOPED_TRACE(cut);
    ERR_clear_error();
    const unsigned char* p = der.data();
    EXPECT_EQ(ASN1_item_d2i(nullptr, &p, static_cast<long>(cut), Certificate_it()), nullptr);
    EXPECT_NE(ERR_peek_error(), 0u);
  }
  Bytes longer = der;
  longer[3] = static_cast<unsigned char>(longer[3] + 1);  // outer length one past the content
  longer.push_back(0);
  ERR_clear_error();
  const unsigned char* p = longer.data();
  EXPECT_EQ(ASN1_item_d2i(nullptr, &p, static_cast<long>(longer.size()), Certificate_it()),
            nullptr);
  const unsigned long e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_REASON(e), ASN1_R_SEQUENCE_LENGTH_MISMATCH);
  ERR_clear_error();
}

TEST_F(CerttoolFiles, RequestAndKeysRoundTripThroughTheirItems) {
  const Bytes req = file("req.der");
  auto* r = decode<Request>(req, Request_it());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(r->info->version), 0);
  EXPECT_GE(TESSREL_sk_num(r->info->attributes), 1);  // challenge password, extension request
  EXPECT_EQ(to_hex(encode(r, Request_it())), to_hex(req));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(r), Request_it());

  const Bytes rsa = file("rsa.der");
  auto* k = decode<RsaKey>(rsa, RsaKey_it());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->version, 0u);
  EXPECT_EQ(BN_num_bits(k->n), 2048);
  EXPECT_TRUE(BN_is_word(k->e, 65537));
  EXPECT_EQ(BN_get_flags(k->n, BN_FLG_CONSTTIME), 0);
  EXPECT_NE(BN_get_flags(k->d, BN_FLG_CONSTTIME), 0);
  // n = p * q, from the decoded numbers.
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* pq = BN_new();
  ASSERT_TRUE(BN_mul(pq, k->p, k->q, ctx));
  EXPECT_EQ(BN_cmp(pq, k->n), 0);
  BN_free(pq);
  BN_CTX_free(ctx);
  EXPECT_EQ(to_hex(encode(k, RsaKey_it())), to_hex(rsa));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(k), RsaKey_it());

  const Bytes ec = file("ec.der");
  auto* e = decode<EcKey>(ec, EcKey_it());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->version, 1);
  // The scalar's octets: gnutls may keep a leading zero octet, or write a scalar below 2^248 in
  // fewer than 32.
  EXPECT_GT(e->key->length, 0);
  EXPECT_LE(e->key->length, 33);
  ASSERT_NE(e->curve, nullptr);
  EXPECT_EQ(OBJ_obj2nid(e->curve), kNidPrime256v1);
  ASSERT_NE(e->pub, nullptr);
  EXPECT_EQ(e->pub->length, 65);
  EXPECT_EQ(to_hex(encode(e, EcKey_it())), to_hex(ec));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(e), EcKey_it());
}

struct PeerLine {
  std::string name, first, second;
};

std::vector<PeerLine> peer_lines() {
  const ToolResult r = run_tool(
      {TSRL_CODEC_PYTHON, TESSREL_SOURCE_DIR "/test/asn1_codec_interop/ber_vectors.py", "21"});
  std::vector<PeerLine> out;
  if (r.status != 0) return out;
  std::istringstream in(r.out);
  PeerLine l;
  while (in >> l.name >> l.first >> l.second) out.push_back(l);
  return out;
}

using Asn1CodecPeers = OpenerTest;

TEST_F(Asn1CodecPeers, PyasnBerDecodesToItsDerAndAsn1cryptoSetOrderMatches) {
  const std::vector<PeerLine> lines = peer_lines();
  ASSERT_EQ(lines.size(), 750u);
  int indefinite = 0, chunked = 0, sets = 0;
  for (const PeerLine& l : lines) {
    SCOPED_TRACE(l.name);
    const Bytes expected = from_hex(l.second);
    if (l.name.rfind("record-", 0) == 0) {
      const Bytes ber = from_hex(l.first);
      auto* v = decode<BerRecord>(ber, BerRecord_it());
      ASSERT_NE(v, nullptr);
      // A BOOLEAN keeps the content octet it was sent (pyasn1's BER writes TRUE as 01); the DER
      // form of TRUE is FF (X.690 11.1), which is what a caller stores to write it.
      EXPECT_TRUE(v->flag == 0 || v->flag == 1);
      if (v->flag) v->flag = 0xFF;
      EXPECT_EQ(to_hex(encode(v, BerRecord_it())), to_hex(expected));
      ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(v), BerRecord_it());
      if (ber[1] == 0x80) ++indefinite;
      if (l.name.find("chunked") != std::string::npos && l.first.find("2480") != std::string::npos)
        ++chunked;
      continue;
    }
    // A SET OF built from the elements in their random order is written in DER order.
    const ASN1_ITEM* it = l.name.rfind("intset-", 0) == 0 ? IntegerSet_it() : OctetSet_it();
    const ASN1_ITEM* elem_it = it == IntegerSet_it() ? ASN1_INTEGER_it() : ASN1_OCTET_STRING_it();
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    std::istringstream parts(l.first);
    std::string part;
    while (l.first != "-" && std::getline(parts, part, '.')) {
      ASN1_STRING* s = decode<ASN1_STRING>(from_hex(part), elem_it);
      ASSERT_NE(s, nullptr);
      TESSREL_sk_push(sk, s);
    }
    EXPECT_EQ(to_hex(encode(sk, it)), to_hex(expected));
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(sk), it);
    ++sets;
  }
  EXPECT_EQ(indefinite, 300);
  EXPECT_GT(chunked, 50);
  EXPECT_EQ(sets, 300);
}

// What our encoder writes, parsed by a second parser with a module written from RFC 5280's
// definitions (asn1Decoding from libtasn1-bin).
TEST_F(Asn1CodecPeers, Asn1DecodingParsesOurEncoding) {
  const std::string tool = find_tool("asn1Decoding");
  if (tool.empty()) GTEST_SKIP() << "asn1Decoding (libtasn1-bin) is not installed";
  TempDir dir;
  const std::string module = dir.write("codec.asn",
                                       "Codec DEFINITIONS EXPLICIT TAGS ::= BEGIN\n"
                                       "BerRecord ::= SEQUENCE {\n"
                                       "  num INTEGER,\n"
                                       "  flag BOOLEAN DEFAULT FALSE,\n"
                                       "  octets OCTET STRING OPTIONAL,\n"
                                       "  name [0] EXPLICIT UTF8String OPTIONAL,\n"
                                       "  ints [1] IMPLICIT SET OF INTEGER OPTIONAL,\n"
                                       "  seq SEQUENCE OF INTEGER,\n"
                                       "  label IA5String }\n"
                                       "END\n");
  const std::vector<PeerLine> lines = peer_lines();
  ASSERT_FALSE(lines.empty());
  int parsed = 0;
  for (const PeerLine& l : lines) {
    if (l.name.rfind("record-", 0) != 0 || l.name.find("indefinite") == std::string::npos) continue;
    SCOPED_TRACE(l.name);
    auto* v = decode<BerRecord>(from_hex(l.first), BerRecord_it());
    ASSERT_NE(v, nullptr);
    const Bytes ours = encode(v, BerRecord_it());
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(v), BerRecord_it());
    const std::string path = dir.write("rec.der", std::string(ours.begin(), ours.end()));
    const ToolResult r = run_tool({tool, "-s", module, path, "Codec.BerRecord"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("name:label  type:IA5_STR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("name:seq  type:SEQ_OF"), std::string::npos) << r.out;
    if (++parsed == 40) break;
  }
  EXPECT_EQ(parsed, 40);
}

}  // namespace
}  // namespace tsrl::test
