// Constant time under memcheck: the server's secrets b and v and the client's secrets a and x are
// marked undefined, so any branch or memory index of either side's SRP key and master secret that
// depends on them is reported. The parent
// test runs this program's child test under valgrind; it does nothing outside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/tls_srp.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/bn.h"
#include "tessrel/rand.h"
#include "tessrel/srp.h"
#include "tessrel/ssl.h"

namespace {

namespace mc = tsrl::test::memcheck;
using tsrl::test::KeyConn;

constexpr const char* kChildEnv = "TESSREL_SRP_CT_CHILD";
constexpr const char* kPassword = "password123";

// Public events derived from secrets: the length of the shared key K, which the premaster
// secret carries without its leading zero bytes (RFC 5054 section 2.6). It shows as the
// normalisation of the results that make K, as K's size in bytes, as the size of its buffer (and
// so in the links of the allocator's blocks freed after it) and its encoding, and as the sizes the
// derivation of the master secret then takes (the derivation's own constant time is checked by the
// key-schedule suite).
constexpr const char* kSuppressions = R"(
{
   public-length-of-the-shared-key
   Memcheck:Cond
   fun:*bn_correct_top*
   ...
   fun:*srp_generate_*_master_secret*
}
{
   public-length-of-the-premaster-block-in-the-pool
   Memcheck:Value8
   fun:*exec_pool_free*
   ...
   fun:*srp_generate_*_master_secret*
}
{
   public-length-of-the-premaster-block-in-the-pool-size
   Memcheck:Cond
   fun:*exec_pool_free*
   ...
   fun:*srp_generate_*_master_secret*
}
{
   public-length-of-the-shared-key-computed-alone
   Memcheck:Cond
   fun:*bn_correct_top*
   ...
   fun:BN_mod_exp_mont_consttime
   fun:SRP_Calc_*_key*
}
{
   public-length-of-the-shared-key-in-bytes
   Memcheck:Cond
   fun:BN_num_bits
   ...
   fun:*srp_generate_*_master_secret*
}
{
   public-length-of-the-premaster-buffer
   Memcheck:Cond
   ...
   fun:*master_secret_from_key*
}
{
   public-length-of-the-premaster-buffer-address
   Memcheck:Value8
   ...
   fun:*master_secret_from_key*
}
{
   public-length-of-the-premaster
   Memcheck:Cond
   ...
   fun:*ssl_generate_master_secret*
   fun:*srp_generate_*_master_secret*
}
{
   public-length-of-the-premaster-address
   Memcheck:Value8
   ...
   fun:*ssl_generate_master_secret*
   fun:*srp_generate_*_master_secret*
}
)";

TEST(SrpConstTime, KeyExchangeUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "SrpConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 2 tests"), std::string::npos) << run.log;
}

char* give_password(SSL*, void*) { return TSRL_strdup(kPassword); }

class SrpConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    OpenerTest::SetUp();
    set_up_ = true;
  }
  void TearDown() override {
    server_.reset();
    client_.reset();
    if (set_up_) OpenerTest::TearDown();
  }
  static void secret(const BIGNUM* a) {
    mc::secret(a->d, static_cast<size_t>(a->top) * sizeof(BN_ULONG));
  }
  static std::unique_ptr<KeyConn> conn(bool server) {
    auto c = std::make_unique<KeyConn>(server ? tlsv1_2_server_method() : tlsv1_2_client_method(),
                                       server);
    if (!c->ok() || !c->set_suite("TLS_SRP_SHA_WITH_AES_128_CBC_SHA")) return nullptr;
    c->sc()->version = TLS1_2_VERSION;
    TSRL_free(c->sc()->srp_ctx.login);
    c->sc()->srp_ctx.login = TSRL_strdup("alice");
    return c;
  }
  bool set_up_ = false;
  std::unique_ptr<KeyConn> server_, client_;
};

TEST_F(SrpConstTimeChild, BothMasterSecrets) {
  server_ = conn(true);
  client_ = conn(false);
  ASSERT_NE(server_, nullptr);
  ASSERT_NE(client_, nullptr);
  SSL_CONNECTION* s = server_->sc();
  SSL_CONNECTION* c = client_->sc();
  ASSERT_EQ(RAND_bytes(s->s3.client_random, 32), 1);
  ASSERT_EQ(RAND_bytes(s->s3.server_random, 32), 1);
  std::memcpy(c->s3.client_random, s->s3.client_random, 32);
  std::memcpy(c->s3.server_random, s->s3.server_random, 32);

  // The server's values for the user, then what its ServerKeyExchange tells the client.
  ASSERT_EQ(SSL_set_srp_server_param_pw(&s->ssl, "alice", kPassword, "2048"), 1);
  int ad = 0;
  ASSERT_EQ(SSL_srp_server_param_with_username(&s->ssl, &ad), 0);
  SRP_CTX& cs = c->srp_ctx;
  for (auto [to, from] : {std::pair{&cs.N, s->srp_ctx.N}, std::pair{&cs.g, s->srp_ctx.g},
                          std::pair{&cs.s, s->srp_ctx.s}, std::pair{&cs.B, s->srp_ctx.B}}) {
    BN_free(*to);
    *to = BN_dup(from);
    ASSERT_NE(*to, nullptr);
  }
  ASSERT_EQ(ssl_srp_calc_a_param_intern(c), 1);
  s->srp_ctx.A = BN_dup(cs.A);
  ASSERT_NE(s->srp_ctx.A, nullptr);
  cs.SRP_give_srp_client_pwd_callback = give_password;

  // Both sides with their secrets: the server's b and v, the client's a (its x comes from the
  // password inside, see ClientKeyWithSecretX); both give the same master secret.
  secret(s->srp_ctx.b);
  secret(s->srp_ctx.v);
  secret(cs.a);
  ASSERT_EQ(srp_generate_server_master_secret(s), 1);
  ASSERT_EQ(srp_generate_client_master_secret(c), 1);
  SSL_SESSION* ss = s->session;
  SSL_SESSION* cls = c->session;
  mc::reveal(ss->master_key, sizeof(ss->master_key));
  mc::reveal(cls->master_key, sizeof(cls->master_key));
  ASSERT_EQ(ss->master_key_length, 48u);
  ASSERT_EQ(cls->master_key_length, 48u);
  EXPECT_EQ(std::memcmp(ss->master_key, cls->master_key, 48), 0);
}

// The premaster secrets alone, with x marked as well: the client's u x, a + u x and g^x, the
// server's v^u.
TEST_F(SrpConstTimeChild, ClientKeyWithSecretX) {
  const SRP_gN* gn = SRP_get_default_gN("2048");
  ASSERT_NE(gn, nullptr);
  BIGNUM* s = nullptr;
  BIGNUM* v = nullptr;
  ASSERT_EQ(SRP_create_verifier_BN("alice", kPassword, &s, &v, gn->N, gn->g), 1);
  BIGNUM* x = SRP_Calc_x(s, "alice", kPassword);
  BIGNUM* a = BN_new();
  BIGNUM* b = BN_new();
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(BN_rand(a, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY), 1);
  ASSERT_EQ(BN_rand(b, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY), 1);
  BIGNUM* A = SRP_Calc_A(a, gn->N, gn->g);
  BIGNUM* B = SRP_Calc_B(b, gn->N, gn->g, v);
  BIGNUM* u = SRP_Calc_u(A, B, gn->N);
  ASSERT_NE(u, nullptr);
  for (const BIGNUM* n : {x, a, b, v}) secret(n);
  BIGNUM* client = SRP_Calc_client_key(gn->N, B, gn->g, x, a, u);
  BIGNUM* server = SRP_Calc_server_key(A, v, u, b, gn->N);
  ASSERT_NE(client, nullptr);
  ASSERT_NE(server, nullptr);
  mc::reveal(client->d, static_cast<size_t>(client->top) * sizeof(BN_ULONG));
  mc::reveal(server->d, static_cast<size_t>(server->top) * sizeof(BN_ULONG));
  EXPECT_EQ(BN_cmp(client, server), 0);
  for (BIGNUM* n : {s, v, x, a, b, A, B, u, client, server}) BN_clear_free(n);
}

}  // namespace
