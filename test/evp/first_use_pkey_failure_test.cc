// A refused allocation during an opener's first public-key operation fails that call only: for
// each N, a fresh opener runs the operation with its N-th allocation refused, and then, with
// memory back, the same operation must give its known answer in the same opener.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "internal/frame.h"
#include "support/alloc_sweep.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/sanitizer.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// RFC 8032 section 7.1, test 1: the key and the signature of the empty message.
constexpr char kEdSecret[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr char kEdSig[] =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b";

bool ed25519_signature() {
  const Bytes secret = from_hex(kEdSecret);
  EVP_PKEY* pk = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t len = sizeof sig;
  const bool ok = pk != nullptr && md != nullptr &&
                  EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pk) == 1 &&
                  EVP_DigestSign(md, sig, &len, nullptr, 0) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pk);
  if (!ok) return false;
  EXPECT_EQ(to_hex(sig, len), kEdSig);
  return true;
}

// RFC 7748 section 6.1.
bool x25519_agreement() {
  const Bytes alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob_pub =
      from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, alice.data(), 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bob_pub.data(), 32);
  EVP_PKEY_CTX* ctx = own != nullptr ? EVP_PKEY_CTX_new(own, nullptr) : nullptr;
  unsigned char secret[32];
  size_t len = sizeof secret;
  const bool ok = ctx != nullptr && peer != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, secret, &len) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
  if (!ok) return false;
  EXPECT_EQ(to_hex(secret, len),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  return true;
}

// RFC 8410 section 10.3: the Ed25519 private key in PKCS#8, decoded and written back.
bool pkcs8_round_trip() {
  const Bytes der = from_hex(
      "302e020100300506032b657004220420"
      "d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");
  const unsigned char* p = der.data();
  EVP_PKEY* pk = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  unsigned char* out = nullptr;
  const int n = pk != nullptr ? i2d_PrivateKey(pk, &out) : -1;
  EVP_PKEY_free(pk);
  const bool ok = n > 0;
  if (ok) {
    EXPECT_EQ(Bytes(out, out + n), der);
  }
  CRYPTO_free(out, __FILE__, __LINE__);
  return ok;
}

// RFC 8410 section 10.3: the same key in PEM, through the decoder chain.
bool pem_private_key() {
  static const char kPem[] =
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
      "-----END PRIVATE KEY-----\n";
  BIO* in = BIO_new_mem_buf(kPem, -1);
  EVP_PKEY* pk = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  unsigned char priv[32];
  size_t len = sizeof priv;
  const bool ok = pk != nullptr && EVP_PKEY_get_raw_private_key(pk, priv, &len) == 1;
  EVP_PKEY_free(pk);
  if (!ok) return false;
  EXPECT_EQ(to_hex(priv, len), "d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");
  return true;
}

// RFC 8410 section 10.1: an Ed25519 SubjectPublicKeyInfo.
bool spki_public_key() {
  const Bytes der = from_hex(
      "302a300506032b657003210019bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
  const unsigned char* p = der.data();
  EVP_PKEY* pk = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  unsigned char pub[32];
  size_t len = sizeof pub;
  const bool ok = pk != nullptr && EVP_PKEY_get_raw_public_key(pk, pub, &len) == 1;
  EVP_PKEY_free(pk);
  if (!ok) return false;
  EXPECT_EQ(to_hex(pub, len), "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
  return true;
}

// RFC 8410 section 10.1: the Ed25519 public key written as PEM through the encoder chain.
bool pem_public_key_written() {
  const Bytes pub = from_hex("19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size());
  BIO* out = BIO_new(BIO_s_mem());
  const bool ok = pk != nullptr && out != nullptr && PEM_write_bio_PUBKEY(out, pk) == 1;
  char text[256];
  const int n = ok ? BIO_read(out, text, sizeof text) : 0;
  const std::string pem = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
  BIO_free(out);
  EVP_PKEY_free(pk);
  if (!ok) return false;
  EXPECT_EQ(pem,
            "-----BEGIN PUBLIC KEY-----\n"
            "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
            "-----END PUBLIC KEY-----\n");
  return true;
}

// A P-256 key pair generated, and a signature of it verified.
bool ecdsa_p256() {
  EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pk = nullptr;
  bool ok = gen != nullptr && EVP_PKEY_keygen_init(gen) == 1 &&
            EVP_PKEY_CTX_set_ec_paramgen_curve_nid(gen, NID_X9_62_prime256v1) == 1 &&
            EVP_PKEY_generate(gen, &pk) == 1;
  EVP_PKEY_CTX_free(gen);
  static const unsigned char kMsg[] = "sample";
  unsigned char sig[80];
  size_t len = sizeof sig;
  EVP_MD_CTX* md = ok ? EVP_MD_CTX_new() : nullptr;
  ok = md != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pk) == 1 &&
       EVP_DigestSign(md, sig, &len, kMsg, 6) == 1;
  EVP_MD_CTX_free(md);
  md = ok ? EVP_MD_CTX_new() : nullptr;
  const int verified =
      md != nullptr && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pk) == 1
          ? EVP_DigestVerify(md, sig, len, kMsg, 6)
          : -1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pk);
  // A refused allocation in the verifier is an error, never the verdict "bad signature".
  EXPECT_NE(verified, 0);
  return ok && verified == 1;
}

// An EC key pair or public key from parameters: the group, the point and the scalar if given.
EVP_PKEY* ec_from_data(const char* pub_hex, const char* priv_hex) {
  const Bytes pub = from_hex(pub_hex);
  BIGNUM* d = nullptr;
  if (priv_hex != nullptr && BN_hex2bn(&d, priv_hex) == 0) return nullptr;
  unsigned char scalar[32] = {};
  if (d != nullptr && BN_bn2nativepad(d, scalar, sizeof scalar) != sizeof scalar) d = nullptr;
  BN_free(d);
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("group", const_cast<char*>("P-256"), 0),
      TSRL_PARAM_construct_octet_string("pub", const_cast<unsigned char*>(pub.data()), pub.size()),
      TSRL_PARAM_construct_BN("priv", scalar, sizeof scalar), TSRL_PARAM_construct_end()};
  if (priv_hex == nullptr) params[2] = TSRL_PARAM_construct_end();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pk = nullptr;
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &pk, priv_hex != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params) != 1)
    pk = nullptr;
  EVP_PKEY_CTX_free(ctx);
  return pk;
}

// RFC 5903 section 8.1: the initiator's key and the responder's public value, both from
// parameters, and their shared x-coordinate.
bool ecdh_p256_from_data() {
  EVP_PKEY* own = ec_from_data(
      "04DAD0B65394221CF9B051E1FECA5787D098DFE637FC90B9EF945D0C3772581180"
      "5271A0461CDB8252D61F1C456FA3E59AB1F45B33ACCF5F58389E0577B8990BB3",
      "C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433");
  EVP_PKEY* peer = ec_from_data(
      "04D12DFB5289C8D4F81208B70270398C342296970A0BCCB74C736FC7554494BF63"
      "56FBF3CA366CC23E8157854C13C58D6AAC23F046ADA30F8353E74F33039872AB",
      nullptr);
  EVP_PKEY_CTX* ctx = own != nullptr ? EVP_PKEY_CTX_new(own, nullptr) : nullptr;
  unsigned char secret[32];
  size_t len = sizeof secret;
  const bool ok = ctx != nullptr && peer != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, secret, &len) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
  if (!ok) return false;
  EXPECT_EQ(to_hex(secret, len),
            "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
  return true;
}

// A key of the tree's certtool-made seed corpus, read from PEM.
EVP_PKEY* corpus_key(const char* name, bool priv) {
  const std::string path = std::string(TESSREL_SOURCE_DIR) + "/fuzz/corpus/keys/" + name;
  BIO* in = BIO_new_file(path.c_str(), "r");
  EVP_PKEY* pk = in == nullptr ? nullptr
                 : priv        ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr)
                               : PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return pk;
}

// A SHA-256 signature by a certtool-made private key, verified with certtool's public key file.
// RSA verification answers 0 for an error as for a bad signature; DSA's error is -1.
bool corpus_signature(const char* priv_name, const char* pub_name, bool error_is_negative) {
  EVP_PKEY* priv = corpus_key(priv_name, true);
  EVP_PKEY* pub = priv != nullptr ? corpus_key(pub_name, false) : nullptr;
  static const unsigned char kMsg[] = "sample";
  unsigned char sig[512];
  size_t len = sizeof sig;
  EVP_MD_CTX* md = pub != nullptr ? EVP_MD_CTX_new() : nullptr;
  bool ok = md != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, priv) == 1 &&
            EVP_DigestSign(md, sig, &len, kMsg, 6) == 1;
  EVP_MD_CTX_free(md);
  md = ok ? EVP_MD_CTX_new() : nullptr;
  const int verified =
      md != nullptr && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pub) == 1
          ? EVP_DigestVerify(md, sig, len, kMsg, 6)
          : -1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pub);
  EVP_PKEY_free(priv);
  if (error_is_negative) {
    EXPECT_NE(verified, 0);
  }
  return ok && verified == 1;
}

bool rsa_signature() { return corpus_signature("certtool-rsa.pem", "certtool-rsa-pub.pem", false); }
bool rsa_pss_signature() {
  return corpus_signature("certtool-rsa-pss.pem", "certtool-rsa-pss-pub.pem", false);
}
bool dsa_signature() { return corpus_signature("certtool-dsa.pem", "certtool-dsa-pub.pem", true); }

struct Operation {
  const char* name;
  bool (*run)();
};
void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

constexpr Operation kOperations[] = {
    {"Ed25519 signature", ed25519_signature},
    {"X25519 agreement", x25519_agreement},
    {"PKCS#8 decode and encode", pkcs8_round_trip},
    {"ECDSA P-256", ecdsa_p256},
    {"PEM private key", pem_private_key},
    {"SubjectPublicKeyInfo", spki_public_key},
    {"PEM public key written", pem_public_key_written},
    {"ECDH P-256 from parameters", ecdh_p256_from_data},
    {"RSA signature", rsa_signature},
    {"RSA-PSS signature", rsa_pss_signature},
    {"DSA signature", dsa_signature},
};

constexpr uint64_t kStages = TESSREL_INIT_LOAD_CRYPTO_STRINGS | TESSREL_INIT_ADD_ALL_CIPHERS |
                             TESSREL_INIT_ADD_ALL_DIGESTS | TESSREL_INIT_LOAD_CONFIG;

class FirstPkeyUseFailure : public ::testing::TestWithParam<Operation> {
 protected:
  void SetUp() override {
    keep_.emplace();
    guard_.emplace(keep_->data());
  }
  void TearDown() override {
    guard_.reset();
    keep_.reset();
  }

 private:
  // The sweep counts the blocks of the current opener; this one stays untouched.
  std::optional<tsrl::test::Opener> keep_;
  std::optional<tsrl::frame::DataBaseGuard> guard_;
};

TEST_P(FirstPkeyUseFailure, TheNextCallSucceeds) {
  const Operation op = GetParam();
  tsrl::test::SweepOptions o;
  o.refuse = tsrl::test::Refuse::kOnlyNth;
  o.may_recover = true;  // a refused cache entry, say, is no failure of the call
  // The errors go with the fresh opener.
  o.check_errors = tsrl::test::errors_may_be_empty;
  // Under the emulator every seventh allocation: each run starts an opener of its own.
  o.stride = tsrl::test::kRunsUnderEmulator ? 7 : 1;
  o.max_allocations = 20000;
  tsrl::test::alloc_sweep(
      [op] {
        std::optional<tsrl::test::Opener> fresh;
        {
          tsrl::test::SweepPause pause;
          fresh.emplace();
          EXPECT_EQ(fresh->register_task(), 0u);
        }
        bool ok;
        {
          tsrl::frame::DataBaseGuard guard(fresh->data());
          ok = op.run();
          tsrl::test::SweepPause pause;
          ERR_clear_error();
          // A failed initialisation stage, and a failed set-up of the default context, are
          // remembered by design (each runs once per opener) and fail what needs them.
          const bool stages_up = TESSREL_init_crypto(kStages, nullptr) == 1 &&
                                 TSRL_LIB_CTX_get0_global_default() != nullptr;
          ERR_clear_error();
          if (stages_up) {
            EXPECT_TRUE(op.run()) << op.name << " again after a failed first call";
          }
          ERR_clear_error();
        }
        tsrl::test::SweepPause pause;
        fresh->release_task();
        fresh.reset();
        return ok;
      },
      o);
}

INSTANTIATE_TEST_SUITE_P(Operations, FirstPkeyUseFailure, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
