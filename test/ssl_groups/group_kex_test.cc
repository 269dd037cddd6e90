// Key exchange over each TLS group: key pairs for a group, parameters-only keys taking the
// peer's share, the shared secret kept as the premaster (its length per group, the TLS 1.3
// padding of finite-field secrets), and the failures of a missing key or an unknown group.
#include <gtest/gtest.h>

#include <string>

#include "internal/mem.h"
#include "ssl/ssl_groups.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// An ffdhe2048 pair whose shared secret has one leading zero byte, with the secret, computed
// with Python's integers: private x = 0xddb566ca...b5dc (of the peer y = 0xe4def500...75ad).
constexpr const char kDhPrivX[] = "ddb566ca6e0beb77c9443ce9fb86e56f4e3e57d8aff36d5ee697b5dc";
constexpr const char kDhPubX[] =
    "cfb43e6a6ae9d0f69d54eb6f0ff882d829f0d2984f6be6ce76f3ce5fe090f22d"
    "6d4f2795b028797e28a5bfc7b68155e5c318e626b529c1f73f03e0d739cf256d"
    "e21dcccb92c98acd68c3f1e5c2a062221443c9937a44a43a9c5d852389e376f7"
    "d586c3096aa17e46fb123bbbbde4f23ea09a05c618b6a5311825647b71f17b14"
    "02cda12e90cf556bf2afa022ce2df2adf0519aeba542c169c7ca991d4c5fe398"
    "1db1ecacdcdd41457567007d3ec0b27bc2d89403fecaa452c3ac3b412afb4ed7"
    "c4e81639467f22376119dc29bfd5e810970fe26bb578fb10e9914a19204a1e62"
    "5f36bffc940e7284750691e17200f95ad39ac90e65c6512b9bd615b19461f532";
constexpr const char kDhPubY[] =
    "d2e8865e1b8938be7b466ce444637a2a2439795b44f754dd2f60227e878702b0"
    "290f918d13747aa8e67b5c9bc70e9c695b6c23887401d7432f90c03ba93f356b"
    "41ca7c400e987b841aec0c2fc668d522906fa11fd0e9eb4bb695cf41e67373fa"
    "34a88c5ee896d81e9bfb76da04543f50c567ae9689a16edec68f0806cc1fe347"
    "99c2c720a15456cd464dbeb6563d5c59cffeb296b1d94a59dc2c0413ed075b57"
    "c31c8dd8ccffe8855884e208df340773fde5aebaeb6f8aea6a482972276b3c4d"
    "0ef6f348120346184bbc68035b33c1dfd76a3606f1d3e7de4238d4a7d654b159"
    "aa180b8b7e0a34da50978ae78a4f9358f2a295dab33b44f0671eac9042e1a65b";
constexpr const char kDhSecret[] =
    "00e3509600a00f4dd5ad5d4d670cf13b2518ecd44c02c2fd0d54ef2380c23f90"
    "aea4a3459a1bf41a8b0c11b2d5a7bef1fd1823a3dd66e88fa2368c4bc3a923e9"
    "138d69548dd9c1fd63264102db6bb61b09d6dfb82834626b62f62d43001da405"
    "43730b9c45b0b7cf892ade0fe0d20d517559f512ed8e6f20de43b3b81ab79ff0"
    "71ebd6c9cbc6add2fcf4fb2be2fd901662670be9895960dc691e651e020a2852"
    "1dbadd6c906df76d4310451e00871b2709c12a596ab00c57b4ba9f2dcd86f894"
    "baa7819c231c640681a0dff63e1041c0856466c668a405123136a49b8e5ffa41"
    "490e42f8dde1bf7a0f60ffcc611083d2e550b7eb607f9fc36b847395b16972d7";

class GroupKex : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    // A fatal error sends its alert: give it somewhere to go.
    BIO* sink = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, sink, sink);
    sc_ = tsrl_ssl_connection(ssl_);
    use(tlsv1_3_client_method());
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  void use(const SSL_METHOD* m) { sc_->ssl.method = m; }
  // The premaster secret the last derivation kept.
  Bytes take_pms() {
    Bytes out(sc_->s3.pms, sc_->s3.pms + sc_->s3.pmslen);
    TSRL_clear_free(sc_->s3.pms, sc_->s3.pmslen);
    sc_->s3.pms = nullptr;
    sc_->s3.pmslen = 0;
    return out;
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

// The peer's public key as it arrives in a key share.
Bytes share_of(EVP_PKEY* pkey) {
  unsigned char* pub = nullptr;
  size_t n = EVP_PKEY_get1_encoded_public_key(pkey, &pub);
  Bytes out(pub, pub + n);
  TSRL_free(pub);
  return out;
}

TEST_F(GroupKex, BothSidesOfEveryGroupReachOneSecretOfTheGroupsSize) {
  struct Case {
    uint16_t id;
    size_t share, secret;
  };
  const Case cases[] = {
      {0x001D, 32, 32},     {0x001E, 56, 56},   {0x0017, 65, 32},   {0x0018, 97, 48},
      {0x0019, 133, 66},    {0x001F, 65, 32},   {0x0020, 97, 48},   {0x0021, 129, 64},
      {0x0100, 256, 256},   {0x0101, 384, 384}, {0x0102, 512, 512}, {0x0103, 768, 768},
      {0x0104, 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tls1_group_name_of(ctx_, c.id));
    EVP_PKEY* client = ssl_generate_pkey_group(sc_, c.id);
    EVP_PKEY* server = ssl_generate_pkey_group(sc_, c.id);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(server, nullptr);
    // Each side takes the other's share into a parameters-only key of the group.
    EVP_PKEY* at_server = ssl_generate_param_group(sc_, c.id);
    EVP_PKEY* at_client = ssl_generate_param_group(sc_, c.id);
    ASSERT_NE(at_server, nullptr);
    ASSERT_NE(at_client, nullptr);
    const Bytes cshare = share_of(client), sshare = share_of(server);
    EXPECT_EQ(cshare.size(), c.share);
    ASSERT_EQ(tls13_set_peer_share(at_server, cshare.data(), cshare.size()), 1);
    ASSERT_EQ(tls13_set_peer_share(at_client, sshare.data(), sshare.size()), 1);

    ASSERT_EQ(ssl_derive(sc_, server, at_server, 0), 1);
    const Bytes server_secret = take_pms();
    ASSERT_EQ(ssl_derive(sc_, client, at_client, 0), 1);
    const Bytes client_secret = take_pms();
    EXPECT_EQ(server_secret.size(), c.secret);
    EXPECT_EQ(server_secret, client_secret);
    // A key's group is its group name's: the TLS 1.3 brainpool groups are their curves, and
    // X25519 and X448 keys have no group name.
    EXPECT_EQ(tls1_get_group_id(client), c.id == 0x001F                     ? 0x001A
                                         : c.id == 0x0020                   ? 0x001B
                                         : c.id == 0x0021                   ? 0x001C
                                         : c.id == 0x001D || c.id == 0x001E ? 0
                                                                            : c.id);
    // A key pair with the peer's parameters joins the same group.
    EVP_PKEY* again = ssl_generate_pkey(sc_, at_client);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(share_of(again).size(), c.share);
    for (EVP_PKEY* k : {client, server, at_server, at_client, again}) EVP_PKEY_free(k);
  }
}

TEST_F(GroupKex, KeySharesOfTheWrongFormAreRefused) {
  EVP_PKEY* ec = ssl_generate_param_group(sc_, 0x0017);
  EVP_PKEY* dh = ssl_generate_param_group(sc_, 0x0100);
  EVP_PKEY* p256 = ssl_generate_pkey_group(sc_, 0x0017);
  ASSERT_NE(ec, nullptr);
  ASSERT_NE(dh, nullptr);
  ASSERT_NE(p256, nullptr);
  Bytes point = share_of(p256);
  ASSERT_EQ(point.size(), 65u);
  ASSERT_EQ(point[0], 0x04);
  Bytes compressed(point.begin(), point.begin() + 33);
  compressed[0] = static_cast<unsigned char>(0x02 | (point[64] & 1));
  EXPECT_EQ(tls13_set_peer_share(ec, compressed.data(), compressed.size()), 0);
  EXPECT_EQ(tls13_set_peer_share(ec, point.data(), 2), 0);
  // A finite-field share is the full prime length, no shorter.
  const Bytes y = from_hex(kDhPubY);
  EXPECT_EQ(tls13_set_peer_share(dh, y.data() + 1, y.size() - 1), 0);
  EXPECT_EQ(tls13_set_peer_share(dh, y.data(), y.size()), 1);
  EXPECT_EQ(tls13_set_peer_share(ec, point.data(), point.size()), 1);
  for (EVP_PKEY* k : {ec, dh, p256}) EVP_PKEY_free(k);
}

// The private key x of the fixture.
EVP_PKEY* fixture_private_key() {
  BIGNUM* priv = nullptr;
  if (!BN_hex2bn(&priv, kDhPrivX)) return nullptr;
  const Bytes x_pub = from_hex(kDhPubX);
  BIGNUM* pub = BN_bin2bn(x_pub.data(), static_cast<int>(x_pub.size()), nullptr);
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  TSRL_PARAM_BLD_push_utf8_string(bld, "group", "ffdhe2048", 0);
  TSRL_PARAM_BLD_push_BN(bld, "priv", priv);
  TSRL_PARAM_BLD_push_BN(bld, "pub", pub);
  TSRL_PARAM* params = TSRL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  EVP_PKEY* pkey = nullptr;
  if (pctx == nullptr || EVP_PKEY_fromdata_init(pctx) <= 0 ||
      EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_KEYPAIR, params) <= 0)
    pkey = nullptr;
  EVP_PKEY_CTX_free(pctx);
  TSRL_PARAM_free(params);
  TSRL_PARAM_BLD_free(bld);
  BN_free(priv);
  BN_free(pub);
  return pkey;
}

TEST_F(GroupKex, FiniteFieldSecretsKeepTheirLeadingZerosInTls13Only) {
  EVP_PKEY* ours = fixture_private_key();
  ASSERT_NE(ours, nullptr);
  EVP_PKEY* peer = ssl_generate_param_group(sc_, 0x0100);
  ASSERT_NE(peer, nullptr);
  const Bytes y = from_hex(kDhPubY);
  ASSERT_EQ(tls13_set_peer_share(peer, y.data(), y.size()), 1);
  const Bytes want = from_hex(kDhSecret);
  ASSERT_EQ(want[0], 0);

  ASSERT_EQ(ssl_derive(sc_, ours, peer, 0), 1);
  EXPECT_EQ(to_hex(take_pms()), to_hex(want));
  // Below TLS 1.3, and on the version-flexible method before a version is chosen, the secret
  // loses its leading zero (RFC 5246 section 8.1.2).
  for (const SSL_METHOD* m : {tlsv1_2_client_method(), TLS_method()}) {
    use(m);
    ASSERT_EQ(ssl_derive(sc_, ours, peer, 0), 1);
    EXPECT_EQ(to_hex(take_pms()), to_hex(Bytes(want.begin() + 1, want.end())));
  }
  EVP_PKEY_free(ours);
  EVP_PKEY_free(peer);
}

TEST_F(GroupKex, MissingKeysAndUnknownGroupsFail) {
  EVP_PKEY* k = ssl_generate_pkey_group(sc_, 0x001D);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(ssl_derive(sc_, k, nullptr, 0), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_INTERNAL_ERROR & 0x7FFFFF);
  // The failure ends the handshake.
  EXPECT_TRUE(tsrl_ssl_in_init(sc_));
  EXPECT_NE(sc_->statem.state, 0);
  EXPECT_EQ(ssl_derive(sc_, nullptr, k, 0), 0);
  EXPECT_EQ(ssl_encapsulate(sc_, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(ssl_decapsulate(sc_, nullptr, nullptr, 0, 0), 0);
  // X25519 is a key exchange, not an encapsulation.
  unsigned char* ct = nullptr;
  size_t ctlen = 0;
  EXPECT_EQ(ssl_encapsulate(sc_, k, &ct, &ctlen, 0), 0);
  EXPECT_EQ(ct, nullptr);
  EXPECT_EQ(sc_->s3.pms, nullptr);
  ERR_clear_error();
  // A group without a row: a key pair fails with an internal error, parameters silently.
  EXPECT_EQ(ssl_generate_pkey_group(sc_, 0x0022), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_INTERNAL_ERROR & 0x7FFFFF);
  ERR_clear_error();
  EXPECT_EQ(ssl_generate_param_group(sc_, 0x0022), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(ssl_generate_pkey(sc_, nullptr), nullptr);
  EVP_PKEY_free(k);
}

}  // namespace
}  // namespace tsrl::test
