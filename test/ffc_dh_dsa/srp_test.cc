// SRP: the RFC 5054 appendix A groups and the appendix B values, the refusal of degenerate
// public values, the SRP base64 form, verifier creation and the verifier file.
#include "tessrel/srp.h"

#include <cstdio>
#include <fstream>

#include "crypto/srp/srp_local.h"
#include "ffc_test_support.h"

namespace tsrl::test::ffc {
namespace {

// Loads the RFC 5054 vectors afresh for each test. A missing vector directory skips the test and
// an unreadable file fails it; in both cases gtest does not run the body, so test bodies can use
// doc_ unchecked.
class SrpTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    const std::string dir = vectors_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared vectors";
    std::string why;
    auto doc = json::parse_file(dir + "/standards/rfc5054_srp.json", &why);
    ASSERT_TRUE(doc.has_value()) << why;
    doc_ = std::move(*doc);
  }
  // Refers into doc_, so it is valid only after SetUp has loaded the document.
  const json::Value& tv() const { return *doc_.find("test_vector"); }
  Bn tv_bn(const char* f) const { return hex_bn(tv().str(f)); }
  json::Value doc_;
};

TEST_F(SrpTest, BuiltInGroupsAreTheRfcGroups) {
  // The order must follow the groups in the data file, since the loop pairs the two by position.
  const char* ids[] = {"1024", "1536", "2048", "3072", "4096", "6144", "8192"};
  int i = 0;
  for (const auto& g : doc_.find("groups")->array()) {
    SCOPED_TRACE(ids[i]);
    SRP_gN* gn = SRP_get_default_gN(ids[i]);
    ASSERT_NE(gn, nullptr);
    EXPECT_EQ(BN_cmp(gn->N, hex_bn(g.str("N")).get()), 0);
    EXPECT_EQ(BN_cmp(gn->g, hex_bn(g.str("g")).get()), 0);
    // The reverse lookup: the numbers alone must lead back to the same id.
    EXPECT_STREQ(SRP_check_known_gN_param(gn->g, gn->N), ids[i]);
    ++i;
  }
  // Catches a data file with too few groups, which the loop itself would accept silently.
  EXPECT_EQ(i, 7);
  // A null id selects the largest group.
  EXPECT_STREQ(SRP_get_default_gN(nullptr)->id, "8192");
  EXPECT_TRUE(BN_is_word(SRP_get_default_gN("1024")->g, 2));
  EXPECT_EQ(SRP_get_default_gN("512"), nullptr);
  // N is known here but g is not its partner, so a match needs both numbers.
  Bn five(BN_new());
  ASSERT_TRUE(BN_set_word(five.get(), 5));
  EXPECT_EQ(SRP_check_known_gN_param(five.get(), SRP_get_default_gN("2048")->N), nullptr);
}

// Follows one exchange in order, each step feeding the next: x from salt, name and password, then
// v = g^x, A and B, u from both, and last the secret on each side. Every intermediate value is
// compared with the RFC, so a failure points at the first wrong step.
TEST_F(SrpTest, AppendixBValues) {
  const SRP_gN* gn = SRP_get_default_gN("1024");
  Bn s = tv_bn("s");
  Bn x(SRP_Calc_x(s.get(), tv().str("I").c_str(), tv().str("P").c_str()));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(bn_hex(x.get()), tv().str("x"));
  // The function takes the salt by address and uses the one it finds there. A copy is passed so
  // that s keeps its own number.
  BIGNUM* salt = BN_dup(s.get());
  BIGNUM* v = nullptr;
  ASSERT_EQ(
      SRP_create_verifier_BN(tv().str("I").c_str(), tv().str("P").c_str(), &salt, &v, gn->N, gn->g),
      1);
  EXPECT_EQ(bn_hex(v), tv().str("v"));
  Bn a = tv_bn("a"), b = tv_bn("b");
  Bn A(SRP_Calc_A(a.get(), gn->N, gn->g));
  Bn B(SRP_Calc_B(b.get(), gn->N, gn->g, v));
  EXPECT_EQ(bn_hex(A.get()), tv().str("A"));
  EXPECT_EQ(bn_hex(B.get()), tv().str("B"));
  Bn u(SRP_Calc_u(A.get(), B.get(), gn->N));
  EXPECT_EQ(bn_hex(u.get()), tv().str("u"));
  // The server gets there from v and b, the client from x and a; reaching one secret from
  // different inputs is the point of the protocol.
  Bn server(SRP_Calc_server_key(A.get(), v, u.get(), b.get(), gn->N));
  Bn client(SRP_Calc_client_key(gn->N, B.get(), gn->g, x.get(), a.get(), u.get()));
  EXPECT_EQ(bn_hex(server.get()), tv().str("premaster_secret"));
  EXPECT_EQ(bn_hex(client.get()), tv().str("premaster_secret"));
  EXPECT_EQ(SRP_Verify_A_mod_N(A.get(), gn->N), 1);
  BN_free(salt);
  BN_clear_free(v);
}

// A public value that is 0 mod N would force the shared secret to a constant whatever the password
// is: with A = 0 mod N the server's (A * v^u)^b is 0. The verify call, both key calculations and u
// must each refuse it.
TEST_F(SrpTest, DegeneratePublicValuesAreRefused) {
  const SRP_gN* gn = SRP_get_default_gN("1024");
  Bn a = tv_bn("a"), b = tv_bn("b"), v = tv_bn("v"), x = tv_bn("x"), u = tv_bn("u");
  Bn A(SRP_Calc_A(a.get(), gn->N, gn->g));
  Bn zero(BN_new()), n(BN_dup(gn->N)), two_n(BN_dup(gn->N));
  ASSERT_TRUE(BN_lshift1(two_n.get(), two_n.get()));
  // n equals N in value but is another object, while gn->N is the very pointer passed as the
  // modulus, so both a comparison by value and the aliased case are covered.
  const BIGNUM* bads[] = {zero.get(), n.get(), two_n.get(), gn->N};
  for (const BIGNUM* bad : bads) {
    EXPECT_EQ(SRP_Verify_A_mod_N(bad, gn->N), 0);
    EXPECT_EQ(SRP_Calc_server_key(bad, v.get(), u.get(), b.get(), gn->N), nullptr);
    EXPECT_EQ(SRP_Calc_client_key(gn->N, bad, gn->g, x.get(), a.get(), u.get()), nullptr);
    // The bad value is tried in both positions, since u has to check A and B alike.
    EXPECT_EQ(SRP_Calc_u(bad, A.get(), gn->N), nullptr);
    EXPECT_EQ(SRP_Calc_u(A.get(), bad, gn->N), nullptr);
  }
  // Above N (and not 0 mod N) is refused by u as well.
  Bn above(BN_dup(gn->N));
  // N + 1 is 1 mod N, so a test for a zero residue would let it through; the refusal comes from
  // the range.
  ASSERT_TRUE(BN_add_word(above.get(), 1));
  EXPECT_EQ(SRP_Calc_u(above.get(), A.get(), gn->N), nullptr);
  EXPECT_EQ(SRP_Calc_x(nullptr, "u", "p"), nullptr);
}

TEST_F(SrpTest, SrpBase64) {
  char out[64];
  const unsigned char one[1] = {0x01};
  // One byte is 8 bits and takes two 6-bit digits, with the spare bits in front: 0x01 gives 0 and
  // 1, hence "01". There is no "=" padding.
  ASSERT_TRUE(srp_b64_encode(one, 1, out, sizeof(out)));
  EXPECT_STREQ(out, "01");
  unsigned char back[64];
  EXPECT_EQ(srp_b64_decode("01", back, sizeof(back)), 1);
  EXPECT_EQ(back[0], 0x01);
  // White space ahead of the data is skipped.
  EXPECT_EQ(srp_b64_decode(" \t\n01", back, sizeof(back)), 1);
  const unsigned char twenty[20] = {0xff, 1,  2,  3,  4,  5,  6,  7,  8,  9,
                                    10,   11, 12, 13, 14, 15, 16, 17, 18, 0xfe};
  ASSERT_TRUE(srp_b64_encode(twenty, 20, out, sizeof(out)));
  // 20 bytes are 160 bits, which need 27 digits (162 bits); the two spare bits are zeros at the
  // front.
  EXPECT_EQ(std::string(out).size(), 27u);
  ASSERT_EQ(srp_b64_decode(out, back, sizeof(back)), 20);
  EXPECT_EQ(Bytes(back, back + 20), Bytes(twenty, twenty + 20));
  // The alphabet starts with the digits and ends with "./": 0x000fff is "00//".
  const unsigned char three[3] = {0x00, 0x0f, 0xff};
  // The 24 bits split into 0, 0, 63, 63, and 63 is the last character of the alphabet.
  ASSERT_TRUE(srp_b64_encode(three, 3, out, sizeof(out)));
  EXPECT_STREQ(out, "00//");
  // A text of 1 mod 4 digits, as writers that drop leading zero digits leave it, starts with a
  // one-digit group of one byte.
  const struct {
    const char* text;
    Bytes bytes;
  } short_first[] = {
      {"1", {0x01}},
      {".", {0x3e}},
      {"10000", {0x01, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : short_first) {
    SCOPED_TRACE(c.text);
    const int n = srp_b64_decode(c.text, back, sizeof(back));
    ASSERT_EQ(n, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(Bytes(back, back + n), c.bytes);
  }
  // A "-" is outside the alphabet: text after it is not dropped as after the end of the data.
  for (const char* text : {"0001-xyz", "0001\n-", "-0001"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(srp_b64_decode(text, back, sizeof(back)), -1);
  }
  // A 16-byte salt whose first byte is below 64 written without its leading zero digit.
  const unsigned char salt16[16] = {0x3f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xfd};
  // 22 digits hold 132 bits, 4 more than the salt. The first digit is those four zeros and the top
  // two bits of 0x3f, so it is "0". Without it 21 digits remain: a group of one for the byte 0x3f,
  // and five full groups for the other 15 bytes.
  ASSERT_TRUE(srp_b64_encode(salt16, 16, out, sizeof(out)));
  ASSERT_EQ(std::string(out).size(), 22u);
  ASSERT_EQ(out[0], '0');
  ASSERT_EQ(srp_b64_decode(out + 1, back, sizeof(back)), 16);
  EXPECT_EQ(Bytes(back, back + 16), Bytes(salt16, salt16 + 16));
}

TEST_F(SrpTest, CreateVerifierFromText) {
  // With a null salt the function makes one itself; the 27 characters checked below match a
  // 20-byte salt.
  char* salt = nullptr;
  char* verifier = nullptr;
  const char* id = SRP_create_verifier("alice", "password123", &salt, &verifier, nullptr, "1024");
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(id, "1024");
  ASSERT_NE(salt, nullptr);
  EXPECT_EQ(std::string(salt).size(), 27u);
  // The verifier decodes to g^x for that salt.
  unsigned char sbuf[64], vbuf[256];
  const int slen = srp_b64_decode(salt, sbuf, sizeof(sbuf));
  const int vlen = srp_b64_decode(verifier, vbuf, sizeof(vbuf));
  ASSERT_GT(slen, 0);
  ASSERT_GT(vlen, 0);
  Bn s(BN_bin2bn(sbuf, slen, nullptr));
  // A second pointer to the number s owns. Since it is not null, the call uses this salt rather
  // than making a new one, and s still frees it.
  BIGNUM* sp = s.get();
  BIGNUM* v = nullptr;
  const SRP_gN* gn = SRP_get_default_gN("1024");
  ASSERT_EQ(SRP_create_verifier_BN("alice", "password123", &sp, &v, gn->N, gn->g), 1);
  Bn stored(BN_bin2bn(vbuf, vlen, nullptr));
  EXPECT_EQ(BN_cmp(v, stored.get()), 0);
  BN_clear_free(v);
  CRYPTO_free(salt, __FILE__, __LINE__);
  CRYPTO_free(verifier, __FILE__, __LINE__);
  EXPECT_EQ(SRP_create_verifier("alice", "pw", &salt, &verifier, nullptr, "512"), nullptr);
}

class SrpFile : public SrpTest {
 protected:
  // Runs after a failed or skipped test too; if no file was written, the failed remove has no
  // effect.
  void TearDown() override {
    std::remove(path_.c_str());
    SrpTest::TearDown();
  }
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // path is returned. Each call replaces the earlier contents. The path is returned as a copy
  // because the loader takes a writable char pointer.
  std::string write(const std::string& text) {
    std::ofstream(path_) << text;
    return path_;
  }
  // One file per test: ctest runs the tests of this fixture as parallel processes.
  std::string path_ = std::string(TESSREL_BINARY_DIR) + "/srp_vfy_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
};

// A row of the text database: fields separated by tabs.
std::string row(const std::string& type, const std::string& v, const std::string& s,
                const std::string& id, const std::string& gid, const std::string& info) {
  // The meaning of the second and third fields depends on the type: verifier and salt in a "V"
  // row, N and g in an "I" row.
  return type + "\t" + v + "\t" + s + "\t" + id + "\t" + gid + "\t" + info + "\n";
}

// One file covers several row kinds: a group of its own, a user listed twice, a user of the file's
// group, a user of an unknown group and a row of type "R". Loading succeeds as a whole, and the
// lookups show which rows took effect.
TEST_F(SrpFile, ReadWrittenVerifiersAndTheLaterRowWins) {
  char* salt1 = nullptr;
  char* ver1 = nullptr;
  char* salt2 = nullptr;
  char* ver2 = nullptr;
  ASSERT_NE(SRP_create_verifier("bob", "one", &salt1, &ver1, nullptr, "1536"), nullptr);
  ASSERT_NE(SRP_create_verifier("bob", "two", &salt2, &ver2, nullptr, "1536"), nullptr);
  // A group row of our own, and users of it and of a built-in group.
  const SRP_gN* g2048 = SRP_get_default_gN("2048");
  unsigned char nb[512];
  char n64[1024], g64[16];
  const int nlen = BN_bn2bin(g2048->N, nb);
  ASSERT_TRUE(srp_b64_encode(nb, static_cast<size_t>(nlen), n64, sizeof(n64)));
  // As a single byte, 2 is encoded as "02".
  const unsigned char two = 2;
  ASSERT_TRUE(srp_b64_encode(&two, 1, g64, sizeof(g64)));
  const std::string text =
      row("I", n64, g64, "mine", "", "") + row("V", ver1, salt1, "bob", "1536", "first") +
      row("V", ver2, salt2, "bob", "1536", "second") + row("V", ver1, salt1, "carol", "mine", "") +
      row("V", ver1, salt1, "dave", "nosuchgroup", "") + row("R", ver1, salt1, "erin", "1536", "");
  SRP_VERIFIER_DB* db = SRP_VERIFIER_DB_new(nullptr);
  ASSERT_NE(db, nullptr);
  std::string path = write(text);
  ASSERT_EQ(SRP_VERIFIER_DB_init(db, path.data()), SRP_NO_ERROR);
  // This lookup returns the record the database holds, so it is not freed here; the get1 form used
  // for carol returns one that the caller must free.
  SRP_USER_RECORD* bob = SRP_VERIFIER_DB_get_by_user(db, "bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_STREQ(bob->info, "second");
  // Compares pointers: a user of a built-in group shares that group's N. Carol's N was decoded
  // from the file, so it is compared by value.
  EXPECT_EQ(bob->N, SRP_get_default_gN("1536")->N);
  // The stored verifier is g^x for the stored salt and the second password.
  BIGNUM* s = BN_dup(bob->s);
  BIGNUM* v = nullptr;
  ASSERT_EQ(SRP_create_verifier_BN("bob", "two", &s, &v, bob->N, bob->g), 1);
  EXPECT_EQ(BN_cmp(v, bob->v), 0);
  BN_free(s);
  BN_clear_free(v);
  SRP_USER_RECORD* carol = SRP_VERIFIER_DB_get1_by_user(db, "carol");
  ASSERT_NE(carol, nullptr);
  EXPECT_EQ(BN_cmp(carol->N, g2048->N), 0);
  SRP_USER_RECORD_free(carol);
  // A user whose group cannot be found is left out without failing the load.
  EXPECT_EQ(SRP_VERIFIER_DB_get_by_user(db, "dave"), nullptr);
  EXPECT_EQ(SRP_VERIFIER_DB_get_by_user(db, "erin"), nullptr);
  EXPECT_EQ(SRP_VERIFIER_DB_get1_by_user(db, "nobody"), nullptr);  // no seed key
  SRP_VERIFIER_DB_free(db);
  for (char* p : {salt1, ver1, salt2, ver2}) CRYPTO_free(p, __FILE__, __LINE__);
}

// With a seed key, an unknown name gets an invented record instead of null, so the answer does not
// give away that the user is missing.
TEST_F(SrpFile, SeedKeyHidesUnknownUsers) {
  char seed[] = "a seed key";
  SRP_VERIFIER_DB* db = SRP_VERIFIER_DB_new(seed);
  std::string path = write(row("V", "00z/", "01", "zed", "1024", ""));
  ASSERT_EQ(SRP_VERIFIER_DB_init(db, path.data()), SRP_NO_ERROR);
  // The default group is the 8192-bit one, even though the only row in the file uses "1024".
  EXPECT_EQ(db->default_N, SRP_get_default_gN("8192")->N);
  SRP_USER_RECORD* f1 = SRP_VERIFIER_DB_get1_by_user(db, "ghost");
  SRP_USER_RECORD* f2 = SRP_VERIFIER_DB_get1_by_user(db, "ghost");
  ASSERT_NE(f1, nullptr);
  ASSERT_NE(f2, nullptr);
  // The salt must repeat for the same name, as a real user's would, while the verifier is
  // different on each call.
  EXPECT_EQ(BN_cmp(f1->s, f2->s), 0);
  EXPECT_NE(BN_cmp(f1->v, f2->v), 0);
  // The salt is SHA1(seed key || name).
  EXPECT_EQ(BN_cmp(hex_bn(to_hex(digest("SHA1", bytes_of("a seed keyghost")))).get(), f1->s), 0);
  SRP_USER_RECORD_free(f1);
  SRP_USER_RECORD_free(f2);
  SRP_VERIFIER_DB_free(db);
}

TEST_F(SrpFile, InitResults) {
  SRP_VERIFIER_DB* db = SRP_VERIFIER_DB_new(nullptr);
  char missing[] = "/nonexistent/dir/none.txt";
  EXPECT_EQ(SRP_VERIFIER_DB_init(db, missing), SRP_ERR_OPEN_FILE);
  // "!" is not in the alphabet, so the row has its six fields but its numbers cannot be decoded.
  std::string path = write(row("V", "!!!!", "01", "bad", "1024", ""));
  EXPECT_EQ(SRP_VERIFIER_DB_init(db, path.data()), SRP_ERR_VBASE_BN_LIB);
  // Two tabs make three fields where a row needs six.
  path = write("V\tonly three\tfields\n");
  EXPECT_EQ(SRP_VERIFIER_DB_init(db, path.data()), SRP_ERR_VBASE_INCOMPLETE_FILE);
  SRP_VERIFIER_DB_free(db);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test::ffc
