// Key blobs and PVK files as EVP_PKEY, against the model of the published layout on
// pycryptodome (blob_peer.py): the peer's blobs and PVK files read by the b2i entries and by the
// decoder chain, and what the i2b entries and the encoder chain write read back by the peer.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/decoder.h"
#include "tessrel/dsa.h"
#include "tessrel/encoder.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/pem.h"
#include "tessrel/provider.h"
#include "tessrel/rsa.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

constexpr char kPass[] = "pvk pass phrase";
constexpr char kSalt[] = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

std::vector<std::string> peer_lines(const std::vector<std::string>& args,
                                    const std::string& input = {}) {
  std::vector<std::string> argv = {TSRL_PEER_PYTHON, TSRL_BLOB_PEER};
  argv.insert(argv.end(), args.begin(), args.end());
  const tsrl::test::ToolResult r = tsrl::test::run_tool(argv, input);
  EXPECT_EQ(r.status, 0) << args[0];
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// A fresh key of the peer: its first number (the RSA modulus or DSA prime, hex) and its blobs.
struct PeerKey {
  std::string first;
  Bytes pub, priv;
};

PeerKey peer_key(const char* kind) {
  const std::vector<std::string> lines = peer_lines({kind, "1024"});
  PeerKey k;
  if (lines.size() != 3) return k;
  k.first = lines[0].substr(0, lines[0].find(' '));
  k.pub = from_hex(lines[1]);
  k.priv = from_hex(lines[2]);
  return k;
}

std::string hex_of(const BIGNUM* b) {
  char* h = BN_bn2hex(b);
  std::string s = h;
  CRYPTO_free(h, __FILE__, __LINE__);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.substr(s.find_first_not_of('0'));
}

// The modulus or prime of a key, to compare with the peer's.
std::string first_number(const EVP_PKEY* pk) {
  if (EVP_PKEY_get_id(pk) == EVP_PKEY_RSA) return hex_of(RSA_get0_n(EVP_PKEY_get0_RSA(pk)));
  return hex_of(DSA_get0_p(EVP_PKEY_get0_DSA(pk)));
}

int pem_pass(char* buf, int size, int, void* u) {
  const std::string pass = static_cast<const char*>(u);
  if (static_cast<int>(pass.size()) > size) return -1;
  pass.copy(buf, pass.size());
  return static_cast<int>(pass.size());
}

Bytes bio_bytes(BIO* b) {
  const std::string s = tsrl::test::bio::pending_text(b);
  return Bytes(s.begin(), s.end());
}

class PkeyBlob : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    ASSERT_NE(default_ = TSRL_PROVIDER_load(ctx_, "default"), nullptr);
    ASSERT_NE(legacy_ = TSRL_PROVIDER_load(ctx_, "legacy"), nullptr);
    rsa_ = peer_key("rsa");
    dsa_ = peer_key("dsa");
    ASSERT_FALSE(rsa_.priv.empty());
    ASSERT_FALSE(dsa_.priv.empty());
  }
  void TearDown() override {
    ERR_clear_error();
    TSRL_PROVIDER_unload(legacy_);
    TSRL_PROVIDER_unload(default_);
    LibCtxTest::TearDown();
  }

  // The decoder chain from the given input type; the key or null.
  EVP_PKEY* chain_decode(const Bytes& in, const char* input_type, const char* key_type,
                         int selection, const char* pass = nullptr) {
    EVP_PKEY* pk = nullptr;
    TSRL_DECODER_CTX* dctx =
        TSRL_DECODER_CTX_new_for_pkey(&pk, input_type, nullptr, key_type, selection, ctx_, nullptr);
    EXPECT_NE(dctx, nullptr);
    if (dctx == nullptr) return nullptr;
    if (pass != nullptr) {
      EXPECT_EQ(TSRL_DECODER_CTX_set_passphrase(dctx, reinterpret_cast<const unsigned char*>(pass),
                                                std::strlen(pass)),
                1);
    }
    const unsigned char* p = in.data();
    size_t len = in.size();
    (void)TSRL_DECODER_from_data(dctx, &p, &len);
    TSRL_DECODER_CTX_free(dctx);
    return pk;
  }

  // The encoder chain's output for the key; empty on failure.
  Bytes chain_encode(EVP_PKEY* pk, const char* output_type, int selection, int level = -1) {
    TSRL_ENCODER_CTX* ectx =
        TSRL_ENCODER_CTX_new_for_pkey(pk, selection, output_type, nullptr, nullptr);
    EXPECT_NE(ectx, nullptr);
    if (ectx == nullptr) return {};
    if (level >= 0) {
      const TSRL_PARAM params[] = {TSRL_PARAM_construct_int("encrypt-level", &level),
                                   TSRL_PARAM_construct_end()};
      EXPECT_EQ(TSRL_ENCODER_CTX_set_params(ectx, params), 1);
      EXPECT_EQ(TSRL_ENCODER_CTX_set_passphrase(ectx, reinterpret_cast<const unsigned char*>(kPass),
                                                std::strlen(kPass)),
                1);
    }
    unsigned char* out = nullptr;
    size_t len = 0;
    Bytes result;
    if (TSRL_ENCODER_to_data(ectx, &out, &len) == 1) result.assign(out, out + len);
    CRYPTO_clear_free(out, len, __FILE__, __LINE__);
    TSRL_ENCODER_CTX_free(ectx);
    return result;
  }

  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
  PeerKey rsa_, dsa_;
};

// The peer's blobs through b2i and through the chain; what i2b and the encoders write is the
// peer's blob byte for byte.
TEST_F(PkeyBlob, BlobsBothWaysForRsaAndDsa) {
  struct Side {
    const char* type;
    const PeerKey& k;
    int id;
  };
  for (const Side s : {Side{"RSA", rsa_, EVP_PKEY_RSA}, Side{"DSA", dsa_, EVP_PKEY_DSA}}) {
    SCOPED_TRACE(s.type);
    for (int ispub : {0, 1}) {
      SCOPED_TRACE(ispub);
      const Bytes& blob = ispub ? s.k.pub : s.k.priv;
      const unsigned char* p = blob.data();
      EVP_PKEY* pk = ispub ? b2i_PublicKey(&p, static_cast<long>(blob.size()))
                           : b2i_PrivateKey(&p, static_cast<long>(blob.size()));
      ASSERT_NE(pk, nullptr);
      EXPECT_EQ(p, blob.data());  // the cursor stays
      EXPECT_EQ(EVP_PKEY_get_id(pk), s.id);
      EXPECT_EQ(first_number(pk), s.k.first);

      BIO* out = BIO_new(BIO_s_mem());
      const int n = ispub ? i2b_PublicKey_bio(out, pk) : i2b_PrivateKey_bio(out, pk);
      EXPECT_EQ(n, static_cast<int>(blob.size()));
      EXPECT_EQ(bio_bytes(out), blob);
      BIO_free(out);

      // The same through a stream.
      BIO* in = BIO_new_mem_buf(blob.data(), static_cast<int>(blob.size()));
      EVP_PKEY* streamed = ispub ? b2i_PublicKey_bio(in) : b2i_PrivateKey_bio(in);
      BIO_free(in);
      ASSERT_NE(streamed, nullptr);
      EXPECT_EQ(EVP_PKEY_eq(pk, streamed), 1);
      EVP_PKEY_free(streamed);

      // The decoder chain, with the input type named and without; the encoder chain writes
      // the peer's blob from the provider key it gives.
      for (const char* input : {"MSBLOB", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(input != nullptr ? input : "any input");
        EVP_PKEY* decoded = chain_decode(blob, input, nullptr, 0);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(pk, decoded), 1);
        EXPECT_EQ(EVP_PKEY_is_a(decoded, s.type), 1);
        EXPECT_EQ(chain_encode(decoded, "MSBLOB", ispub ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR),
                  blob);
        EVP_PKEY_free(decoded);
      }
      EVP_PKEY_free(pk);
    }
  }
}

TEST_F(PkeyBlob, PvkBothWaysAtEveryLevel) {
  struct Side {
    const char* type;
    const PeerKey& k;
    const char* pvk_type;  // the header's key type: 1 RSA, 2 any other
  };
  for (const Side s : {Side{"RSA", rsa_, "1"}, Side{"DSA", dsa_, "2"}}) {
    for (int level : {0, 1, 2}) {
      SCOPED_TRACE(std::string(s.type) + " level " + std::to_string(level));
      const Bytes file = from_hex(
          peer_lines({"pvk", std::to_string(level), kPass, kSalt, s.pvk_type}, to_hex(s.k.priv))
              .at(0));
      BIO* in = BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
      EVP_PKEY* pk = b2i_PVK_bio_ex(in, pem_pass, const_cast<char*>(kPass), ctx_, nullptr);
      BIO_free(in);
      ASSERT_NE(pk, nullptr);
      EXPECT_EQ(EVP_PKEY_is_a(pk, s.type), 1);
      EXPECT_EQ(first_number(pk), s.k.first);

      EVP_PKEY* decoded = chain_decode(file, "PVK", s.type, EVP_PKEY_KEYPAIR, kPass);
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(EVP_PKEY_eq(pk, decoded), 1);

      // Ours, read by the peer: the private blob after its decryption.
      BIO* out = BIO_new(BIO_s_mem());
      const int n =
          i2b_PVK_bio_ex(out, pk, level, pem_pass, const_cast<char*>(kPass), ctx_, nullptr);
      const Bytes ours = bio_bytes(out);
      BIO_free(out);
      EXPECT_EQ(n, static_cast<int>(ours.size()));
      EXPECT_EQ(ours.size(), 24u + (level != 0 ? 16u : 0u) + s.k.priv.size());
      EXPECT_EQ(peer_lines({"unpvk", std::to_string(level), kPass}, to_hex(ours)).at(0),
                to_hex(s.k.priv));
      // And the encoder chain's file, from the chain's provider key.
      const Bytes encoded = chain_encode(decoded, "PVK", EVP_PKEY_KEYPAIR, level);
      EVP_PKEY_free(decoded);
      EXPECT_EQ(peer_lines({"unpvk", std::to_string(level), kPass}, to_hex(encoded)).at(0),
                to_hex(s.k.priv));

      if (level != 0) {
        // A wrong pass phrase: "bad decrypt", no key, through both readers.
        in = BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
        EXPECT_EQ(b2i_PVK_bio_ex(in, pem_pass, const_cast<char*>("wrong"), ctx_, nullptr), nullptr);
        BIO_free(in);
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_BAD_DECRYPT);
        ERR_clear_error();
        EXPECT_EQ(chain_decode(file, "PVK", s.type, EVP_PKEY_KEYPAIR, "wrong"), nullptr);
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_BAD_DECRYPT);
        ERR_clear_error();
      }
      EVP_PKEY_free(pk);
    }
  }
}

// The blob entries' refusals.
TEST_F(PkeyBlob, RefusedBlobs) {
  // A public blob is no private key: the header's reason, then the entry's.
  const unsigned char* p = rsa_.pub.data();
  EXPECT_EQ(b2i_PrivateKey(&p, static_cast<long>(rsa_.pub.size())), nullptr);
  const unsigned long first = ERR_get_error(), second = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(first), PEM_R_EXPECTING_PRIVATE_KEY_BLOB);
  EXPECT_EQ(ERR_GET_REASON(second), PEM_R_KEYBLOB_HEADER_PARSE_ERROR);
  // Cut short in memory and in a stream.
  p = rsa_.priv.data();
  EXPECT_EQ(b2i_PrivateKey(&p, static_cast<long>(rsa_.priv.size() - 1)), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_KEYBLOB_TOO_SHORT);
  ERR_clear_error();
  BIO* in = BIO_new_mem_buf(rsa_.priv.data(), 10);
  EXPECT_EQ(b2i_PrivateKey_bio(in), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_KEYBLOB_TOO_SHORT);
  BIO_free(in);
  ERR_clear_error();
  // A stream header announcing a body over the cap.
  const Bytes huge = from_hex(
      "0702000000a4000052534132"
      "40420f00");
  in = BIO_new_mem_buf(huge.data(), static_cast<int>(huge.size()));
  EXPECT_EQ(b2i_PrivateKey_bio(in), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_HEADER_TOO_LONG);
  BIO_free(in);
  ERR_clear_error();
  // A key of another type cannot be written.
  EVP_PKEY_CTX* gctx = EVP_PKEY_CTX_new_from_name(ctx_, "EC", nullptr);
  ASSERT_NE(gctx, nullptr);
  const TSRL_PARAM group[] = {
      TSRL_PARAM_construct_utf8_string("group", const_cast<char*>("P-256"), 0),
      TSRL_PARAM_construct_end()};
  EVP_PKEY* ec = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(gctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_params(gctx, group), 1);
  EXPECT_EQ(EVP_PKEY_generate(gctx, &ec), 1);
  EVP_PKEY_CTX_free(gctx);
  ASSERT_NE(ec, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(i2b_PublicKey_bio(out, ec), -1);
  EXPECT_EQ(i2b_PrivateKey_bio(out, ec), -1);
  EXPECT_EQ(i2b_PVK_bio(out, ec, 0, nullptr, nullptr), -1);
  EXPECT_EQ(BIO_ctrl_pending(out), 0u);
  BIO_free(out);
  EVP_PKEY_free(ec);
}

}  // namespace
