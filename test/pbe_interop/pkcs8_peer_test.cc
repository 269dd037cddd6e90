// Encrypted private keys (PKCS#8 EncryptedPrivateKeyInfo) both ways: keys that certtool and
// botan encrypt with PBES2 (PBKDF2 or scrypt), PBES2 with 3DES and the PKCS#12 schemes decrypt
// here to the PrivateKeyInfo the peer writes in the clear; keys encrypted here decrypt there;
// certtool's encrypted keys of every type through PKCS8_decrypt_ex, and PKCS8_encrypt_ex's
// output read by certtool and botan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs12.h"
#include "tessrel/pkcs5.h"
#include "tessrel/provider.h"
#include "tessrel/x509.h"

namespace {

// Moves private keys between the library and two peer tools and checks that both sides recover the
// same key. pem_body and to_pem convert between the tools' PEM files and the DER the library works
// on. The fixture creates a fresh key for each test, with its clear DER and public key as
// reference values, and its decrypt and encrypt helpers build the PKCS#8 steps from the PBE and
// cipher calls. The last two tests use PKCS8_decrypt_ex and PKCS8_encrypt_ex instead. DER buffers
// allocated by the i2d calls are released through free_der.
void free_der(void* p) { CRYPTO_free(p, __FILE__, __LINE__); }

using namespace tsrl::test;

// Passed to the library with length -1, which means up to the terminating zero, so it must not
// contain a zero byte.
constexpr char kPass[] = "correct horse";

// The DER body of a PEM text, read through the base64 filter (which skips the armour lines).
std::string pem_body(const std::string& pem) {
  // An error and the end of the text both end the loop, so damaged PEM comes back as short or
  // empty DER and is noticed by the caller's parse or comparison.
  BIO* mem = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO_push(b64, mem);
  std::string der;
  char buf[97];
  int n;
  while ((n = BIO_read(b64, buf, sizeof(buf))) > 0) der.append(buf, static_cast<size_t>(n));
  BIO_free_all(b64);
  return der;
}

// PEM text of DER bytes, written through the base64 filter.
std::string to_pem(const std::string& der, const char* label) {
  BIO* mem = BIO_new(BIO_s_mem());
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO_push(b64, mem);
  // The flush that follows writes the last incomplete group with its padding; without it the body
  // would lose up to two bytes of the DER.
  BIO_write(b64, der.data(), static_cast<int>(der.size()));
  (void)BIO_flush(b64);
  char* p = nullptr;
  const long len = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  // p points into the memory BIO, so the body is copied before the chain is freed.
  std::string body(p, static_cast<size_t>(len));
  BIO_free_all(b64);
  // The filter ends the body with a newline, as line breaks are left on, so the END line starts on
  // a line of its own.
  return std::string("-----BEGIN ") + label + "-----\n" + body + "-----END " + label + "-----\n";
}

class Pkcs8Peer : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    default_ = TSRL_PROVIDER_load(nullptr, "default");
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    // A missing legacy provider fails the test, whereas missing tools only skip it.
    ASSERT_NE(legacy_, nullptr);
    certtool_ = find_tool("certtool");
    botan_ = find_tool("botan");
    // The skip leaves SetUp before any key is made. TearDown still runs and unloads the providers.
    if (certtool_.empty() || botan_.empty()) GTEST_SKIP() << "certtool or botan missing";
    key_ = dir_.path() + "/key.pem";
    ToolResult r =
        run_tool({certtool_, "--generate-privkey", "--key-type", "ed25519", "--outfile", key_});
    ASSERT_EQ(r.status, 0);
    // The peer's own clear DER of the key, the reference for the byte comparisons in the tests.
    r = run_tool({certtool_, "-k", "--infile", key_, "--outder"});
    ASSERT_EQ(r.status, 0);
    plain_ = r.out;
    r = run_tool({certtool_, "--pubkey-info", "--load-privkey", key_, "--outder"});
    ASSERT_EQ(r.status, 0);
    pub_ = r.out;
    // 0x30 is the DER tag of a SEQUENCE; PEM text would start with a dash, 0x2d.
    ASSERT_EQ(static_cast<unsigned char>(plain_[0]), 0x30);
  }
  void TearDown() override {
    // The null checks matter because SetUp can stop early. Errors left by failures the tests
    // expect are cleared so that they don't reach the next test.
    if (legacy_ != nullptr) TSRL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) TSRL_PROVIDER_unload(default_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Decrypts an EncryptedPrivateKeyInfo; empty on failure.
  static std::string decrypt(const std::string& der, const char* pass, int* scheme_nid) {
    // d2i moves the pointer it is given past the parsed bytes, so it works on a copy. If parsing
    // fails, *scheme_nid is left as it was.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (sig == nullptr) return {};
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* data = nullptr;
    // alg and data belong to sig, which therefore has to live until the cipher work below is done.
    X509_SIG_get0(sig, &alg, &data);
    *scheme_nid = OBJ_obj2nid(alg->algorithm);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out;
    // Derives key and IV from the password and the parameters stored with the algorithm, then sets
    // up ctx; the last argument 0 selects decryption.
    if (EVP_PBE_CipherInit(alg->algorithm, pass, -1, alg->parameter, ctx, 0) == 1) {
      // Room for the whole ciphertext plus spare space for a block the cipher may hold back.
      std::vector<unsigned char> buf(static_cast<size_t>(ASN1_STRING_length(data)) + 32);
      int n = 0;
      int m = 0;
      // Final checks the padding. out is filled only if both calls succeed, so a failed check
      // gives the empty string.
      if (EVP_CipherUpdate(ctx, buf.data(), &n, ASN1_STRING_get0_data(data),
                           ASN1_STRING_length(data)) &&
          EVP_CipherFinal_ex(ctx, buf.data() + n, &m))
        out.assign(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n + m));
    }
    EVP_CIPHER_CTX_free(ctx);
    X509_SIG_free(sig);
    return out;
  }

  // An EncryptedPrivateKeyInfo of plain_ under alg (taken over).
  std::string encrypt(X509_ALGOR* alg) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out;
    // CBC padding adds at most one block: 48 bytes grow to 64 with AES and to 56 with 3DES, well
    // within the spare 32.
    std::vector<unsigned char> buf(plain_.size() + 32);
    int n = 0;
    int m = 0;
    if (EVP_PBE_CipherInit(alg->algorithm, kPass, -1, alg->parameter, ctx, 1) == 1 &&
        EVP_CipherUpdate(ctx, buf.data(), &n, reinterpret_cast<const unsigned char*>(plain_.data()),
                         static_cast<int>(plain_.size())) &&
        EVP_CipherFinal_ex(ctx, buf.data() + n, &m)) {
      X509_SIG* sig = X509_SIG_new();
      X509_ALGOR* a = nullptr;
      ASN1_OCTET_STRING* d = nullptr;
      // The two pointers lead into sig, so the algorithm and the ciphertext are filled in place
      // and are freed with it.
      X509_SIG_getm(sig, &a, &d);
      X509_ALGOR_copy(a, alg);
      ASN1_STRING_set(d, buf.data(), n + m);
      unsigned char* der = nullptr;
      // With a null der, i2d allocates the buffer itself, which is why free_der has to release it.
      const int len = i2d_X509_SIG(sig, &der);
      if (len > 0) out.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
      free_der(der);
      X509_SIG_free(sig);
    }
    EVP_CIPHER_CTX_free(ctx);
    // Freed on success and on failure alike; sig holds its own copy. The caller must not touch alg
    // after the call.
    X509_ALGOR_free(alg);
    return out;
  }

  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
  TempDir dir_;
  std::string certtool_;
  std::string botan_;
  // Path of the generated ed25519 key, stored unencrypted as PEM.
  std::string key_;
  std::string plain_;
  // Public key of key_ in DER, used where a peer can show only that it decrypted the right key,
  // not the clear bytes.
  std::string pub_;
};

TEST_F(Pkcs8Peer, CerttoolKeysDecryptHere) {
  const struct {
    const char* cipher;
    // NID expected for the outer algorithm. PBES2 names its cipher inside the parameters, so the
    // first three rows share one NID although their ciphers differ.
    int scheme;
  } cases[] = {{"aes-256", NID_pbes2},
               {"aes-128", NID_pbes2},
               {"3des", NID_pbes2},
               {"3des-pkcs12", 146},
               {"rc2-40", 149}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    const std::string out = dir_.path() + "/enc.pem";
    const ToolResult r = run_tool({certtool_, "-k", "--to-p8", "--load-privkey", key_, "--password",
                                   kPass, "--pkcs-cipher", c.cipher, "--outfile", out});
    ASSERT_EQ(r.status, 0);
    const ToolResult cat = run_tool({find_tool("cat"), out});
    int nid = 0;
    // This call also sets nid for the scheme check below, so the two checks must stay in this
    // order.
    EXPECT_EQ(to_hex(reinterpret_cast<const unsigned char*>(
                         decrypt(pem_body(cat.out), kPass, &nid).data()),
                     plain_.size()),
              to_hex(reinterpret_cast<const unsigned char*>(plain_.data()), plain_.size()));
    EXPECT_EQ(nid, c.scheme);
    EXPECT_EQ(decrypt(pem_body(cat.out), "wrong horse", &nid), "") << "wrong password accepted";
    // The wrong password leaves errors queued; they are dropped before the next round.
    ERR_clear_error();
  }
}

TEST_F(Pkcs8Peer, BotanKeysDecryptHere) {
  for (const char* pbe : {"PBES2(AES-256/CBC,SHA-256)", "PBES2(AES-128/CBC,SHA-512)",
                          "PBES2(AES-192/CBC,SHA-384)", "PBES2(AES-256/CBC,Scrypt)"}) {
    SCOPED_TRACE(pbe);
    const std::string in = dir_.path() + "/botan.pem";
    // botan makes a new key each round, so plain_ is no reference here. --pbe-millis sets a time,
    // not an iteration count, so decryption has to take the count from the file.
    ToolResult r =
        run_tool({botan_, "keygen", "--algo=Ed25519", std::string("--passphrase=") + kPass,
                  std::string("--pbe=") + pbe, "--pbe-millis=10"});
    ASSERT_EQ(r.status, 0);
    // Saved because r is reused for the next command.
    const std::string enc_pem = r.out;
    dir_.write("botan.pem", enc_pem);
    // Reads the file written just above and prints botan's own clear DER, which the library's
    // result must equal.
    r = run_tool({botan_, "pkcs8", std::string("--pass-in=") + kPass, "--der-out", in});
    ASSERT_EQ(r.status, 0);
    int nid = 0;
    EXPECT_EQ(decrypt(pem_body(enc_pem), kPass, &nid), r.out);
    EXPECT_EQ(nid, NID_pbes2);
    ERR_clear_error();
  }
}

TEST_F(Pkcs8Peer, KeysEncryptedHereDecryptThere) {
  // A typed null for the salt and IV arguments; null with length 0 has the library generate random
  // values.
  unsigned char* none = nullptr;
  struct Case {
    const char* name;
    X509_ALGOR* alg;
    bool certtool;  // gnutls reads no scrypt
    bool botan;     // botan reads PBES2 only
  };
  // All algorithms are built before the loop, and each is used up by its one call to encrypt. The
  // scrypt row, with N 16384, r 8 and p 1, needs 128 * 8 * 16384 bytes, 16 MiB, for its main
  // table.
  Case cases[] = {
      {"pbes2 aes-256 sha256", PKCS5_pbe2_set(EVP_aes_256_cbc(), 2048, none, 0), true, true},
      {"pbes2 aes-128 sha1",
       PKCS5_pbe2_set_iv(EVP_aes_128_cbc(), 1000, none, 0, none, NID_hmacWithSHA1), true, true},
      {"pbes2 3des sha512", PKCS5_pbe2_set_iv(EVP_des_ede3_cbc(), 1000, none, 0, none, 801), true,
       true},
      {"pkcs12 3des", PKCS5_pbe_set(146, 2048, nullptr, 0), true, false},
      {"pbes2 scrypt", PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, none, 16384, 8, 1),
       false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.alg, nullptr);
    // Frees c.alg, so the null check has to come first and the pointer is dead from here on.
    const std::string der = encrypt(c.alg);
    ASSERT_FALSE(der.empty());
    const std::string path = dir_.write("ours.pem", to_pem(der, "ENCRYPTED PRIVATE KEY"));
    ToolResult r;
    if (c.botan) {
      r = run_tool({botan_, "pkcs8", std::string("--pass-in=") + kPass, "--der-out", path});
      EXPECT_EQ(r.status, 0);
      // botan prints the decrypted key itself, so the whole DER can be compared, a stricter check
      // than the public key.
      EXPECT_EQ(r.out, plain_);
    }
    if (c.certtool) {
      // certtool writes keys out encrypted again; the public key it derives shows the decryption.
      r = run_tool({certtool_, "--pubkey-info", "--pkcs8", "--password", kPass, "--load-privkey",
                    path, "--outder"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, pub_);
    }
  }
}

// A certtool key of each type, encrypted by certtool, decrypts here to a PrivateKeyInfo from which
// certtool derives the same public key as from its own encrypted file.
TEST_F(Pkcs8Peer, EveryKeyTypeDecryptsThroughPkcs8Decrypt) {
  for (const char* type :
       {"rsa", "rsa-pss", "dsa", "ecdsa", "ed25519", "ed448", "x25519", "x448"}) {
    SCOPED_TRACE(type);
    const std::string enc = dir_.path() + "/typed.pem";
    // The key is encrypted from the start and no clear copy is written, so the public key is what
    // both routes are compared by.
    ToolResult r = run_tool({certtool_, "--generate-privkey", "--key-type", type, "--pkcs8",
                             "--password", kPass, "--outfile", enc});
    ASSERT_EQ(r.status, 0);
    const ToolResult want = run_tool(
        {certtool_, "--pubkey-info", "--load-privkey", enc, "--password", kPass, "--outder"});
    ASSERT_EQ(want.status, 0);
    const std::string der = pem_body(run_tool({find_tool("cat"), enc}).out);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(sig, nullptr);
    // Tried first on purpose: sig must come through the failed attempt unchanged, as the next call
    // decrypts the same object.
    EXPECT_EQ(PKCS8_decrypt_ex(sig, "wrong horse", -1, nullptr, nullptr), nullptr);
    ERR_clear_error();
    PKCS8_PRIV_KEY_INFO* p8 = PKCS8_decrypt_ex(sig, kPass, -1, nullptr, nullptr);
    X509_SIG_free(sig);
    ASSERT_NE(p8, nullptr);
    unsigned char* out = nullptr;
    // Encodes the parsed structure again, so this checks the library's parsing and writing of each
    // key type as well as its decryption.
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &out);
    PKCS8_PRIV_KEY_INFO_free(p8);
    ASSERT_GT(n, 0);
    const std::string plain(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    free_der(out);
    const std::string path = dir_.write("plain.pem", to_pem(plain, "PRIVATE KEY"));
    r = run_tool({certtool_, "--pubkey-info", "--load-privkey", path, "--outder"});
    EXPECT_EQ(r.status, 0);
    // Compared as hex so that a mismatch in binary data can be read in the test output.
    EXPECT_EQ(to_hex(reinterpret_cast<const unsigned char*>(r.out.data()), r.out.size()),
              to_hex(reinterpret_cast<const unsigned char*>(want.out.data()), want.out.size()));
  }
}

TEST_F(Pkcs8Peer, Pkcs8EncryptOutputDecryptsThere) {
  const auto* p = reinterpret_cast<const unsigned char*>(plain_.data());
  // Parsed once and shared by all rows: PKCS8_encrypt_ex only reads p8, and the test frees it
  // after the loop.
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(plain_.size()));
  ASSERT_NE(p8, nullptr);
  struct Case {
    const char* name;
    // -1 selects PBES2 with the default PRF, and a PRF's NID selects PBES2 with that PRF. A
    // PKCS#12 scheme NID fixes the cipher by itself, so that row passes no cipher.
    int pbe_nid;
    const EVP_CIPHER* cipher;
    bool botan;  // botan reads PBES2 only
  };
  const Case cases[] = {
      {"pbes2 default prf", -1, EVP_aes_256_cbc(), true},
      {"pbes2 hmacWithSHA512", 801, EVP_aes_128_cbc(), true},
      {"pkcs12 3des", 146, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null salt of length 0 and an iteration count of 0 leave both to the library, so the peers
    // must read them from the output.
    X509_SIG* sig =
        PKCS8_encrypt_ex(c.pbe_nid, c.cipher, kPass, -1, nullptr, 0, 0, p8, nullptr, nullptr);
    ASSERT_NE(sig, nullptr);
    unsigned char* out = nullptr;
    const int n = i2d_X509_SIG(sig, &out);
    X509_SIG_free(sig);
    ASSERT_GT(n, 0);
    const std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    free_der(out);
    const std::string path = dir_.write("ours.pem", to_pem(der, "ENCRYPTED PRIVATE KEY"));
    ToolResult r;
    if (c.botan) {
      r = run_tool({botan_, "pkcs8", std::string("--pass-in=") + kPass, "--der-out", path});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, plain_);
    }
    // Runs for every row, since certtool reads both PBES2 and the PKCS#12 scheme, while the botan
    // step is limited to PBES2.
    r = run_tool({certtool_, "--pubkey-info", "--pkcs8", "--password", kPass, "--load-privkey",
                  path, "--outder"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, pub_);
  }
  PKCS8_PRIV_KEY_INFO_free(p8);
}

}  // namespace
