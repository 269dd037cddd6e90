// Keys made at run time by certtool (gnutls-bin) and botan, read through the DER entry points
// and the PEM key readers, and written back for the peers to read: the public key certtool
// prints for what we wrote must be the one it prints for its own file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/bio_test_util.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"

namespace tsrl::test {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

std::string slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// A memory stream holding its own copy of the text.
Bio mem_of(const std::string& text) {
  Bio b(BIO_new(BIO_s_mem()));
  EXPECT_EQ(BIO_write(b.get(), text.data(), static_cast<int>(text.size())),
            static_cast<int>(text.size()));
  return b;
}

// The pass-phrase callback of the readers and writers: the phrase in u, each call counted.
struct Phrase {
  std::string text;
  int calls = 0;
};
int phrase_cb(char* buf, int size, int, void* u) {
  auto* p = static_cast<Phrase*>(u);
  ++p->calls;
  const int n = static_cast<int>(p->text.size());
  if (n > size) return -1;
  std::memcpy(buf, p->text.data(), static_cast<size_t>(n));
  return n;
}

// certtool's key types with their key ids, and whether certtool writes them in the type's own
// form (a "<TYPE> PRIVATE KEY" block) rather than PKCS#8.
struct KeyType {
  const char* certtool;
  int id;
  bool traditional;
};
constexpr KeyType kTypes[] = {
    {"rsa", EVP_PKEY_RSA, true},          {"rsa-pss", EVP_PKEY_RSA_PSS, false},
    {"dsa", EVP_PKEY_DSA, true},          {"ecdsa", EVP_PKEY_EC, true},
    {"ed25519", EVP_PKEY_ED25519, false}, {"ed448", EVP_PKEY_ED448, false},
    {"x25519", EVP_PKEY_X25519, false},   {"x448", EVP_PKEY_X448, false},
};

class KeyPeer : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    certtool_ = find_tool("certtool");
    botan_ = find_tool("botan");
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Runs certtool; its standard output.
  std::string certtool(std::vector<std::string> args, int expect_status = 0) {
    args.insert(args.begin(), certtool_);
    const ToolResult r = run_tool(args);
    EXPECT_EQ(r.status, expect_status) << args[1];
    return r.out;
  }

  // A new key of the type in a file: PEM or DER, plain or PKCS#8 encrypted with `password`.
  std::string generate(const KeyType& t, bool der, const std::string& password = {}) {
    const std::string path =
        dir_.path() + "/" + t.certtool + (der ? ".der" : ".pem") + (password.empty() ? "" : ".enc");
    std::vector<std::string> args = {"--generate-privkey", "--key-type", t.certtool,
                                     "--no-text",          "--outfile",  path};
    if (t.id == EVP_PKEY_RSA || t.id == EVP_PKEY_RSA_PSS || t.id == EVP_PKEY_DSA)
      args.insert(args.end(), {"--bits", "2048"});
    if (der) args.push_back("--outder");
    if (!password.empty()) args.insert(args.end(), {"--pkcs8", "--password", password});
    certtool(args);
    return path;
  }

  // The SubjectPublicKeyInfo certtool sees in a private-key file, as PEM.
  std::string peer_pubkey(const std::string& path, bool der, const std::string& password = {}) {
    std::vector<std::string> args = {"--pubkey-info", "--no-text", "--load-privkey", path};
    if (der) args.push_back("--inder");
    if (!password.empty()) args.insert(args.end(), {"--password", password});
    const std::string out = certtool(args);
    EXPECT_NE(out.find("-----BEGIN PUBLIC KEY-----"), std::string::npos) << path;
    return out;
  }

  std::string write_file(const std::string& name, const std::string& data) {
    return dir_.write(name, data);
  }

  std::string certtool_;
  std::string botan_;
  TempDir dir_;
};

TEST_F(KeyPeer, EveryTypeInDerAndPem) {
  for (const KeyType& t : kTypes) {
    SCOPED_TRACE(t.certtool);
    const std::string pem_path = generate(t, false);
    const std::string pem = slurp(pem_path);
    const std::string spki = peer_pubkey(pem_path, false);

    Bio in = mem_of(pem);
    Pkey key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_id(key.get()), t.id);
    EXPECT_EQ(pem.find(t.traditional ? "-----BEGIN PRIVATE KEY" : "-----BEGIN RSA PRIVATE"),
              std::string::npos);

    // The DER form of another key: by guess and by type.
    const std::string der_path = generate(t, true);
    const std::string der = slurp(der_path);
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const long len = static_cast<long>(der.size());
    const unsigned char* p = start;
    Pkey guessed(d2i_AutoPrivateKey(nullptr, &p, len));
    ASSERT_NE(guessed, nullptr);
    EXPECT_EQ(p, start + len);
    EXPECT_EQ(EVP_PKEY_get_id(guessed.get()), t.id);
    p = start;
    Pkey typed(d2i_PrivateKey(t.id, nullptr, &p, len));
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(typed.get(), guessed.get()), 1);

    // Written back: PEM through the writer, DER through i2d_PrivateKey.
    Bio out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
              1);
    const std::string ours_pem =
        write_file(std::string(t.certtool) + ".ours.pem", bio::pending_text(out.get()));
    EXPECT_EQ(peer_pubkey(ours_pem, false), spki);
    unsigned char* enc = nullptr;
    const int n = i2d_PrivateKey(guessed.get(), &enc);
    ASSERT_GT(n, 0);
    const std::string ours_der = write_file(std::string(t.certtool) + ".ours.der",
                                            std::string(reinterpret_cast<char*>(enc), n));
    CRYPTO_free(enc, __FILE__, __LINE__);
    EXPECT_EQ(peer_pubkey(ours_der, true), peer_pubkey(der_path, true));

    // The type's own PEM form is written byte for byte as certtool writes it. certtool pads
    // the EC private key with a zero byte when its top bit is set, where RFC 5915 fixes the
    // length at the order's: for EC it reads ours instead.
    if (t.traditional) {
      Bio trad(BIO_new(BIO_s_mem()));
      ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(trad.get(), key.get(), nullptr, nullptr, 0,
                                                     nullptr, nullptr),
                1);
      const std::string ours = bio::pending_text(trad.get());
      if (t.id != EVP_PKEY_EC) {
        EXPECT_EQ(ours, pem);
      } else {
        EXPECT_EQ(ours.rfind("-----BEGIN EC PRIVATE KEY-----", 0), 0u);
        EXPECT_EQ(peer_pubkey(write_file("ec.trad.pem", ours), false), spki);
      }
    }
  }
}

TEST_F(KeyPeer, EncryptedPkcs8FromCerttool) {
  for (const KeyType& t : {kTypes[0], kTypes[3], kTypes[4]}) {
    SCOPED_TRACE(t.certtool);
    const std::string path = generate(t, false, "pass phrase");
    const std::string pem = slurp(path);
    ASSERT_NE(pem.find("ENCRYPTED PRIVATE KEY"), std::string::npos);

    // Asked once, though both the decoders and the legacy reader may want it.
    Phrase right{"pass phrase"};
    Bio in = mem_of(pem);
    Pkey key(PEM_read_bio_PrivateKey(in.get(), nullptr, phrase_cb, &right));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(right.calls, 1);
    EXPECT_EQ(EVP_PKEY_get_id(key.get()), t.id);
    Bio pub(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PEM_write_bio_PUBKEY(pub.get(), key.get()), 1);
    EXPECT_EQ(bio::pending_text(pub.get()), peer_pubkey(path, false, "pass phrase"));

    Phrase wrong{"pass phrasf"};
    in = mem_of(pem);
    EXPECT_EQ(PEM_read_bio_PrivateKey(in.get(), nullptr, phrase_cb, &wrong), nullptr);
    EXPECT_NE(ERR_peek_error(), 0u);
    ERR_clear_error();

    // The DER form through the PKCS#8 reader.
    const std::string der_path = generate(t, true, "pass phrase");
    Bio der(BIO_new_file(der_path.c_str(), "rb"));
    ASSERT_NE(der, nullptr);
    EVP_PKEY* placed = EVP_PKEY_new();
    Phrase again{"pass phrase"};
    EVP_PKEY* got = d2i_PKCS8PrivateKey_bio(der.get(), &placed, phrase_cb, &again);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, placed);
    EXPECT_EQ(EVP_PKEY_get_id(got), t.id);
    EVP_PKEY_free(got);
  }
}

TEST_F(KeyPeer, EncryptedWritersReadByCerttool) {
  const int pbe_nid = OBJ_sn2nid("PBE-SHA1-3DES");
  ASSERT_NE(pbe_nid, NID_undef);
  for (const KeyType& t : {kTypes[0], kTypes[3], kTypes[4]}) {
    SCOPED_TRACE(t.certtool);
    const std::string path = generate(t, false);
    const std::string spki = peer_pubkey(path, false);
    Bio in = mem_of(slurp(path));
    Pkey key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(key, nullptr);
    char pw[] = "secret words";

    struct Writer {
      const char* name;
      bool der;
      int (*write)(BIO*, const EVP_PKEY*, int pbe_nid, char* pw);
    };
    const Writer writers[] = {
        {"PEM_write_bio_PrivateKey with a cipher and a pass phrase", false,
         [](BIO* b, const EVP_PKEY* k, int, char* w) {
           return PEM_write_bio_PrivateKey(b, k, EVP_aes_256_cbc(),
                                           reinterpret_cast<unsigned char*>(w),
                                           static_cast<int>(strlen(w)), nullptr, nullptr);
         }},
        {"PEM_write_bio_PrivateKey with the pass phrase as user data", false,
         [](BIO* b, const EVP_PKEY* k, int, char* w) {
           return PEM_write_bio_PrivateKey(b, k, EVP_aes_128_cbc(), nullptr, 0, nullptr, w);
         }},
        {"PEM_write_bio_PKCS8PrivateKey with a callback", false,
         [](BIO* b, const EVP_PKEY* k, int, char* w) {
           Phrase ph{w};
           return PEM_write_bio_PKCS8PrivateKey(b, k, EVP_aes_256_cbc(), nullptr, 0, phrase_cb,
                                                &ph);
         }},
        {"PEM_write_bio_PKCS8PrivateKey_nid", false,
         [](BIO* b, const EVP_PKEY* k, int nid, char* w) {
           return PEM_write_bio_PKCS8PrivateKey_nid(b, k, nid, w, static_cast<int>(strlen(w)),
                                                    nullptr, nullptr);
         }},
        {"i2d_PKCS8PrivateKey_bio", true,
         [](BIO* b, const EVP_PKEY* k, int, char* w) {
           return i2d_PKCS8PrivateKey_bio(b, k, EVP_aes_128_cbc(), w, static_cast<int>(strlen(w)),
                                          nullptr, nullptr);
         }},
        {"i2d_PKCS8PrivateKey_nid_bio", true,
         [](BIO* b, const EVP_PKEY* k, int nid, char* w) {
           return i2d_PKCS8PrivateKey_nid_bio(b, k, nid, w, static_cast<int>(strlen(w)), nullptr,
                                              nullptr);
         }},
    };
    int i = 0;
    for (const Writer& w : writers) {
      SCOPED_TRACE(w.name);
      Bio out(BIO_new(BIO_s_mem()));
      ASSERT_EQ(w.write(out.get(), key.get(), pbe_nid, pw), 1);
      const std::string text = bio::pending_text(out.get());
      if (!w.der) {
        EXPECT_EQ(text.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
      }
      const std::string file =
          write_file(std::string(t.certtool) + ".w" + std::to_string(i++), text);
      EXPECT_EQ(peer_pubkey(file, w.der, pw), spki);
      // And back here, with the wrong phrase refused.
      Bio back = mem_of(text);
      Phrase right{pw};
      Pkey again(w.der ? d2i_PKCS8PrivateKey_bio(back.get(), nullptr, phrase_cb, &right)
                       : PEM_read_bio_PrivateKey(back.get(), nullptr, phrase_cb, &right));
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(EVP_PKEY_eq(again.get(), key.get()), 1);
      Phrase wrong{"secret wordz"};
      back = mem_of(text);
      EXPECT_EQ(w.der ? d2i_PKCS8PrivateKey_bio(back.get(), nullptr, phrase_cb, &wrong)
                      : PEM_read_bio_PrivateKey(back.get(), nullptr, phrase_cb, &wrong),
                nullptr);
      ERR_clear_error();
    }
  }
}

TEST_F(KeyPeer, BotanKeysBothWays) {
  if (botan_.empty()) GTEST_SKIP() << "botan is not installed";
  struct Algo {
    const char* algo;
    const char* params;
    int id;
  };
  const Algo algos[] = {{"RSA", "2048", EVP_PKEY_RSA},
                        {"ECDSA", "secp256r1", EVP_PKEY_EC},
                        {"DSA", "dsa/jce/1024", EVP_PKEY_DSA},
                        {"Ed25519", "", EVP_PKEY_ED25519}};
  for (const Algo& a : algos) {
    SCOPED_TRACE(a.algo);
    for (const bool encrypted : {false, true}) {
      std::vector<std::string> args = {botan_, "keygen", std::string("--algo=") + a.algo};
      if (*a.params != '\0') args.push_back(std::string("--params=") + a.params);
      if (encrypted) args.push_back("--passphrase=botan phrase");
      const ToolResult gen = run_tool(args);
      ASSERT_EQ(gen.status, 0);
      Phrase ph{"botan phrase"};
      Bio in = mem_of(gen.out);
      Pkey key(PEM_read_bio_PrivateKey(in.get(), nullptr, phrase_cb, &ph));
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(EVP_PKEY_get_id(key.get()), a.id);
      EXPECT_EQ(ph.calls, encrypted ? 1 : 0);
      const std::string key_file = write_file(std::string(a.algo) + ".botan", gen.out);
      const ToolResult pub =
          run_tool({botan_, "pkcs8", "--pub-out",
                    std::string("--pass-in=") + (encrypted ? ph.text : ""), key_file});
      ASSERT_EQ(pub.status, 0);
      Bio ours(BIO_new(BIO_s_mem()));
      ASSERT_EQ(PEM_write_bio_PUBKEY(ours.get(), key.get()), 1);
      EXPECT_EQ(bio::pending_text(ours.get()), pub.out);

      // Ours, encrypted, read by botan.
      Bio out(BIO_new(BIO_s_mem()));
      char pw[] = "to botan";
      ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), pw,
                                              static_cast<int>(strlen(pw)), nullptr, nullptr),
                1);
      const std::string ours_file =
          write_file(std::string(a.algo) + ".ours", bio::pending_text(out.get()));
      const ToolResult read =
          run_tool({botan_, "pkcs8", "--pub-out", "--pass-in=to botan", ours_file});
      ASSERT_EQ(read.status, 0);
      EXPECT_EQ(read.out, pub.out);
    }
  }
}

TEST_F(KeyPeer, ParametersOfDhDsaAndEc) {
  // DH from certtool, both through the key reader and the DH reader.
  const std::string dh_pem = certtool({"--generate-dh-params", "--bits", "2048", "--no-text"});
  const size_t begin = dh_pem.find("-----BEGIN DH PARAMETERS-----");
  ASSERT_NE(begin, std::string::npos);
  const std::string dh_block = dh_pem.substr(begin);
  Bio in = mem_of(dh_block);
  Pkey dh(PEM_read_bio_Parameters(in.get(), nullptr));
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(dh.get()), EVP_PKEY_DH);
  Bio out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_Parameters(out.get(), dh.get()), 1);
  EXPECT_EQ(bio::pending_text(out.get()), dh_block);
  in = mem_of(dh_block);
  DH* plain = PEM_read_bio_DHparams(in.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  out.reset(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_DHparams(out.get(), plain), 1);
  EXPECT_EQ(bio::pending_text(out.get()), dh_block);
  DH_free(plain);

  // Its DER body by type.
  unsigned char* body = nullptr;
  const int body_len = i2d_KeyParams(dh.get(), &body);
  ASSERT_GT(body_len, 0);
  const unsigned char* p = body;
  Pkey dh_der(d2i_KeyParams(EVP_PKEY_DH, nullptr, &p, body_len));
  CRYPTO_free(body, __FILE__, __LINE__);
  ASSERT_NE(dh_der, nullptr);
  EXPECT_EQ(EVP_PKEY_parameters_eq(dh_der.get(), dh.get()), 1);

  // DSA parameters of a certtool key: written, read back and the same.
  in = mem_of(slurp(generate(kTypes[2], false)));
  Pkey dsa(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(dsa, nullptr);
  out.reset(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_Parameters(out.get(), dsa.get()), 1);
  const std::string dsa_params = bio::pending_text(out.get());
  EXPECT_EQ(dsa_params.rfind("-----BEGIN DSA PARAMETERS-----", 0), 0u);
  in = mem_of(dsa_params);
  Pkey dsa_back(PEM_read_bio_Parameters(in.get(), nullptr));
  ASSERT_NE(dsa_back, nullptr);
  EXPECT_EQ(EVP_PKEY_parameters_eq(dsa_back.get(), dsa.get()), 1);

  // The named-curve parameters of RFC 5480 section 2.1.1.1 (P-256).
  const std::string ec_params =
      "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n";
  in = mem_of(ec_params);
  Pkey ec(PEM_read_bio_Parameters(in.get(), nullptr));
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(ec.get()), EVP_PKEY_EC);
  out.reset(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_Parameters(out.get(), ec.get()), 1);
  EXPECT_EQ(bio::pending_text(out.get()), ec_params);
}

TEST_F(KeyPeer, PublicKeysAndMixedFiles) {
  const std::string path = generate(kTypes[3], false);
  const std::string spki = peer_pubkey(path, false);
  // A public key before the private key: the private-key reader passes over it.
  Bio in = mem_of(spki + slurp(path));
  Pkey key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(key, nullptr);
  Bio out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_PUBKEY(out.get(), key.get()), 1);
  EXPECT_EQ(bio::pending_text(out.get()), spki);

  // The typed readers keep the key of their type.
  in = mem_of(slurp(path));
  EC_KEY* ec = PEM_read_bio_ECPrivateKey(in.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(ec, nullptr);
  EC_KEY_free(ec);
  in = mem_of(slurp(path));
  EXPECT_EQ(PEM_read_bio_RSAPrivateKey(in.get(), nullptr, nullptr, nullptr), nullptr);
  ERR_clear_error();
  in = mem_of(slurp(generate(kTypes[0], false)));
  RSA* rsa = RSA_new();
  RSA* placed = rsa;
  ASSERT_EQ(PEM_read_bio_RSAPrivateKey(in.get(), &placed, nullptr, nullptr), placed);
  EXPECT_NE(placed, rsa);  // the old one was freed and replaced
  RSA_free(placed);
}

// Reading a SubjectPublicKeyInfo needs its decoders (not in this tree yet).
TEST_F(KeyPeer, DISABLED_PublicKeyReader) {
  const std::string path = generate(kTypes[3], false);
  const std::string spki = peer_pubkey(path, false);
  Bio in = mem_of(spki);
  Pkey pub(PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(pub, nullptr);
  Bio out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_PUBKEY(out.get(), pub.get()), 1);
  EXPECT_EQ(bio::pending_text(out.get()), spki);
}

// A stream over a string that reads forward only and cannot tell its position.
struct ForwardOnly {
  std::string text;
  size_t off = 0;
};
int forward_read(BIO* b, char* out, int outl) {
  auto* f = static_cast<ForwardOnly*>(BIO_get_data(b));
  const size_t n = std::min(static_cast<size_t>(outl), f->text.size() - f->off);
  std::memcpy(out, f->text.data() + f->off, n);
  f->off += n;
  return static_cast<int>(n);
}
long forward_ctrl(BIO* b, int cmd, long, void*) {
  auto* f = static_cast<ForwardOnly*>(BIO_get_data(b));
  if (cmd == BIO_CTRL_EOF) return f->off == f->text.size() ? 1 : 0;
  return cmd == BIO_C_FILE_TELL || cmd == BIO_C_FILE_SEEK ? -1 : 0;
}

TEST_F(KeyPeer, StreamWithoutPosition) {
  // The reader puts a read buffer in front for the call and takes it away again.
  ForwardOnly data{slurp(generate(kTypes[4], false))};
  BIO_METHOD* meth = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "forward only");
  ASSERT_NE(meth, nullptr);
  ASSERT_EQ(BIO_meth_set_read(meth, forward_read), 1);
  ASSERT_EQ(BIO_meth_set_ctrl(meth, forward_ctrl), 1);
  ASSERT_EQ(BIO_meth_set_create(meth,
                                [](BIO* b) {
                                  BIO_set_init(b, 1);
                                  return 1;
                                }),
            1);
  BIO* in = BIO_new(meth);
  ASSERT_NE(in, nullptr);
  BIO_set_data(in, &data);
  ASSERT_LT(BIO_tell(in), 0);
  Pkey key(PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(key.get()), EVP_PKEY_ED25519);
  EXPECT_EQ(BIO_next(in), nullptr);
  BIO_free(in);
  BIO_meth_free(meth);
}

}  // namespace
}  // namespace tsrl::test
