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
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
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
