// Envelopes, the older RSA key encryption and the sign finals against pycryptodome: our sealed
// keys decrypted and our data deciphered by its PKCS#1 v1.5 and AES, its envelopes opened here;
// our RSA PKCS#1 v1.5, ECDSA and DSA signatures (and PEM_SignFinal's base64) verified by it, its
// signatures verified here, a changed message refused on both sides.
#include <sstream>

#include "envelope_fixture.h"
#include "support/json.h"
#include "support/peer_tool.h"
#include "support/vectors.h"
#include "tessrel/ec.h"
#include "tessrel/pem.h"

namespace tsrl::test::envelope {
namespace {

std::string hex_of(const BIGNUM* b) { return to_hex(rsa::bytes_of(b)); }

// The key as the peer script's command fields.
std::string rsa_fields(EVP_PKEY* k) {
  const RSA* r = EVP_PKEY_get0_RSA(k);
  return "rsa " + hex_of(RSA_get0_n(r)) + " " + hex_of(RSA_get0_e(r)) + " " + hex_of(RSA_get0_d(r));
}
std::string ec_fields(EVP_PKEY* k, const char* curve) {
  return std::string("ec ") + curve + " " +
         hex_of(EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(k)));
}

// Runs the lines through the peer; one answer a line.
std::vector<std::string> peer(const std::string& lines) {
  const ToolResult r = run_tool({TSRL_PEER_PYTHON, TSRL_ENVELOPE_PEER}, lines);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class EnvelopePeer : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    legacy_ = legacy_rsa(2048, 0xe1e1);
    provided_ = generated("RSA");
    ASSERT_TRUE(legacy_ && provided_);
  }
  void TearDown() override {
    legacy_.reset();
    provided_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  Pkey legacy_;
  Pkey provided_;
};

// Our envelopes, taken apart by the peer: each recipient's key by PKCS#1 v1.5 decryption, the
// data by AES with that key.
TEST_F(EnvelopePeer, OurEnvelopesOpenThere) {
  std::mt19937_64 rng = seeded_rng();
  struct Case {
    const char* cipher;
    const char* mode;
  };
  for (const Case& c :
       {Case{"AES-128-CBC", "cbc"}, Case{"AES-256-CBC", "cbc"}, Case{"AES-256-GCM", "gcm"}}) {
    SCOPED_TRACE(c.cipher);
    Cipher cipher(EVP_CIPHER_fetch(nullptr, c.cipher, nullptr));
    ASSERT_TRUE(cipher);
    const Bytes msg = random_data(rng, 1 + rng() % 100);
    auto env = seal(cipher.get(), {legacy_.get(), provided_.get()}, msg);
    ASSERT_TRUE(env);
    std::string lines = "rsa-decrypt " + rsa_fields(legacy_.get()) + " " + to_hex(env->keys[0]) +
                        "\nrsa-decrypt " + rsa_fields(provided_.get()) + " " +
                        to_hex(env->keys[1]) + "\n";
    const std::vector<std::string> keys = peer(lines);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_EQ(keys[0].size(), 2 * static_cast<size_t>(EVP_CIPHER_get_key_length(cipher.get())));
    std::string data = std::string(c.mode) + "-decrypt " + keys[0] + " " + to_hex(env->iv) + " " +
                       to_hex(env->data);
    if (!env->tag.empty()) data += " " + to_hex(env->tag);
    const std::vector<std::string> plain = peer(data + "\n");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], to_hex(msg));
  }
}

// The peer's envelope (its random key PKCS#1 v1.5-encrypted to our key, the data in
// AES-128-CBC), opened here, and the older key encryption both ways.
TEST_F(EnvelopePeer, TheirEnvelopesAndKeysOpenHere) {
  std::mt19937_64 rng = seeded_rng();
  const Bytes key = random_data(rng, 16), iv = random_data(rng, 16);
  const Bytes msg = random_data(rng, 77);
  std::ostringstream lines;
  for (EVP_PKEY* k : {legacy_.get(), provided_.get()})
    lines << "rsa-encrypt " << rsa_fields(k) << " " << to_hex(key) << "\n";
  lines << "cbc-encrypt " << to_hex(key) << " " << to_hex(iv) << " " << to_hex(msg) << "\n";
  // Our older encryption, decrypted there.
  Bytes old_ct(256);
  ASSERT_EQ(EVP_PKEY_encrypt_old(old_ct.data(), key.data(), 16, provided_.get()), 256);
  lines << "rsa-decrypt " << rsa_fields(provided_.get()) << " " << to_hex(old_ct) << "\n";
  const std::vector<std::string> out = peer(lines.str());
  ASSERT_EQ(out.size(), 4u);
  const Bytes data = from_hex(out[2]);
  EVP_PKEY* keys[] = {legacy_.get(), provided_.get()};
  for (int i = 0; i < 2; ++i) {
    const Bytes ek = from_hex(out[static_cast<size_t>(i)]);
    auto got = open(EVP_aes_128_cbc(), ek, iv, keys[i], data);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(*got, msg) << i;
    Bytes dec(256);
    ASSERT_EQ(EVP_PKEY_decrypt_old(dec.data(), ek.data(), static_cast<int>(ek.size()), keys[i]),
              16);
    dec.resize(16);
    EXPECT_EQ(dec, key) << i;
  }
  EXPECT_EQ(out[3], to_hex(key));
}

struct SignerCase {
  std::string fields;  // the private key as the peer's fields
  EVP_PKEY* key;
  const char* md;
};

// Signs and verifies every case both ways through one peer run.
void both_ways(const std::vector<SignerCase>& cases, std::mt19937_64& rng) {
  std::ostringstream lines;
  std::vector<Bytes> msgs;
  for (const SignerCase& c : cases) {
    msgs.push_back(random_data(rng, 1 + rng() % 200));
    const Bytes sig = sign_final(c.key, c.md, msgs.back());
    ASSERT_FALSE(sig.empty()) << c.md;
    Bytes other = msgs.back();
    other[0] ^= 1;
    lines << "verify " << c.fields << " " << c.md << " " << to_hex(msgs.back()) << " "
          << to_hex(sig) << "\n";
    lines << "verify " << c.fields << " " << c.md << " " << to_hex(other) << " " << to_hex(sig)
          << "\n";
    lines << "sign " << c.fields << " " << c.md << " " << to_hex(msgs.back()) << "\n";
  }
  const std::vector<std::string> out = peer(lines.str());
  ASSERT_EQ(out.size(), 3 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].fields.substr(0, 6) + cases[i].md);
    EXPECT_EQ(out[3 * i], "ok");
    EXPECT_EQ(out[3 * i + 1], "bad");
    const Bytes theirs = from_hex(out[3 * i + 2]);
    EXPECT_EQ(verify_final(cases[i].key, cases[i].md, msgs[i], theirs), 1);
    Bytes other = msgs[i];
    other[0] ^= 1;
    EXPECT_EQ(verify_final(cases[i].key, cases[i].md, other, theirs), 0);
    ERR_clear_error();
  }
}

TEST_F(EnvelopePeer, RsaAndEcdsaSignatures) {
  std::mt19937_64 rng = seeded_rng();
  Pkey p256 = generated("EC", "P-256");
  Pkey p384 = generated("EC", "P-384");
  ASSERT_TRUE(p256 && p384);
  both_ways({{rsa_fields(legacy_.get()), legacy_.get(), "SHA2-256"},
             {rsa_fields(provided_.get()), provided_.get(), "SHA2-256"},
             {rsa_fields(provided_.get()), provided_.get(), "SHA1"},
             {ec_fields(p256.get(), "P-256"), p256.get(), "SHA2-256"},
             {ec_fields(p384.get(), "P-384"), p384.get(), "SHA2-384"}},
            rng);
}

// DSA over RFC 6979 appendix A.2.2's 2048-bit domain and key.
TEST_F(EnvelopePeer, DsaSignatures) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string error;
  auto doc = json::parse_file(dir + "/standards/rfc6979.json", &error);
  ASSERT_TRUE(doc) << error;
  const json::Value& v = doc->find("vectors")->array()[1];
  ASSERT_EQ(v.str("section"), "A.2.2");
  Pkey k = dsasig::dsa_key(nullptr, v.str("p"), v.str("q"), v.str("g"), v.str("y"), v.str("x"));
  ASSERT_TRUE(k);
  const std::string fields = "dsa " + v.str("p") + " " + v.str("q") + " " + v.str("g") + " " +
                             v.str("y") + " " + v.str("x");
  std::mt19937_64 rng = seeded_rng();
  both_ways({{fields, k.get(), "SHA2-256"}, {fields, k.get(), "SHA1"}}, rng);
}

// PEM_SignFinal's text is the base64 of a PKCS#1 v1.5 signature the peer accepts.
TEST_F(EnvelopePeer, PemSignFinalText) {
  const Bytes msg = bytes_of("signed through the PEM helpers");
  MdCtx c(EVP_MD_CTX_new());
  ASSERT_EQ(PEM_SignInit(c.get(), const_cast<EVP_MD*>(EVP_sha256())), 1);
  ASSERT_EQ(PEM_SignUpdate(c.get(), msg.data(), static_cast<unsigned int>(msg.size())), 1);
  std::string text(4 * ((256 + 2) / 3) + 1, '\0');
  unsigned int len = 0;
  ASSERT_EQ(
      PEM_SignFinal(c.get(), reinterpret_cast<unsigned char*>(text.data()), &len, provided_.get()),
      1);
  text.resize(len);
  Bytes other = msg;
  other[0] ^= 1;
  const std::string fields = rsa_fields(provided_.get());
  const std::vector<std::string> out =
      peer("verify-b64 " + fields + " SHA2-256 " + to_hex(msg) + " " + text + "\nverify-b64 " +
           fields + " SHA2-256 " + to_hex(other) + " " + text + "\n");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "ok");
  EXPECT_EQ(out[1], "bad");
}

}  // namespace
}  // namespace tsrl::test::envelope
