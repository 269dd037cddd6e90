// Diffie-Hellman keys: named groups, key generation by kind of domain, shared secrets, the wire
// form of public values, duplication, domain generation and the checks over tables of bad values.
#include <cstring>
#include <memory>

#include "ffc_test_support.h"

namespace tsrl::test::ffc {
namespace {

class DhTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // A key over a copy of a named group's numbers (nid left to the caller's choice).
  static Dh group_key(int uid, bool with_q = true) {
    const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(uid);
    Dh dh(DH_new());
    EXPECT_EQ(DH_set0_pqg(dh.get(), BN_dup(tsrl_ffc_named_group_get_p(g)),
                          with_q ? BN_dup(tsrl_ffc_named_group_get_q(g)) : nullptr,
                          BN_dup(tsrl_ffc_named_group_get_g(g))),
              1);
    return dh;
  }
};

TEST_F(DhTest, NamedGroupKeysAndTheirPrivateValues) {
  Dh dh(DH_new_by_nid(1126));
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(DH_get_nid(dh.get()), 1126);
  EXPECT_EQ(DH_bits(dh.get()), 2048);
  EXPECT_EQ(DH_size(dh.get()), 256);
  EXPECT_EQ(DH_security_bits(dh.get()), 112);
  EXPECT_EQ(tsrl_dh_is_named_safe_prime_group(dh.get()), 1);
  for (int i = 0; i < 4; ++i) {
    BN_clear_free(dh->priv_key);
    dh->priv_key = nullptr;
    ASSERT_EQ(DH_generate_key(dh.get()), 1);
    EXPECT_LE(BN_num_bits(DH_get0_priv_key(dh.get())), 225);
    EXPECT_FALSE(BN_is_zero(DH_get0_priv_key(dh.get())));
    EXPECT_EQ(tsrl_dh_check_pairwise(dh.get()), 1);
  }
  // A length below twice the strength is refused.
  Dh short_len(DH_new_by_nid(1126));
  ASSERT_EQ(DH_set_length(short_len.get(), 200), 1);
  EXPECT_EQ(DH_generate_key(short_len.get()), 0);
  EXPECT_EQ(first_reason(), ERR_R_BN_LIB);
  EXPECT_EQ(DH_new_by_nid(1125), nullptr);
  EXPECT_EQ(first_reason(), DH_R_INVALID_PARAMETER_NID);
  EXPECT_EQ(tsrl_dh_is_named_safe_prime_group(nullptr), 0);
}

TEST_F(DhTest, SetPqgRecognisesNamedGroups) {
  Dh dh = group_key(1126);
  EXPECT_EQ(DH_get_nid(dh.get()), 1126);
  EXPECT_EQ(dh->params.keylength, 225);
  // Without q, q is taken from the group.
  Dh noq = group_key(1213, false);
  EXPECT_EQ(DH_get_nid(noq.get()), 1213);
  ASSERT_NE(DH_get0_q(noq.get()), nullptr);
  // Another q is no named group.
  const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(1126);
  Dh other(DH_new());
  BIGNUM* q = BN_dup(tsrl_ffc_named_group_get_q(g));
  ASSERT_TRUE(BN_sub_word(q, 2));
  ASSERT_EQ(DH_set0_pqg(other.get(), BN_dup(tsrl_ffc_named_group_get_p(g)), q,
                        BN_dup(tsrl_ffc_named_group_get_g(g))),
            1);
  EXPECT_EQ(DH_get_nid(other.get()), 0);
  // p or g missing on a fresh key.
  Dh fresh(DH_new());
  BIGNUM* gg = BN_new();
  EXPECT_EQ(DH_set0_pqg(fresh.get(), nullptr, nullptr, gg), 0);
  BN_free(gg);
  // The RFC 5114 getters keep nid 0.
  Dh r(DH_get_2048_256());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(DH_get_nid(r.get()), 0);
  EXPECT_EQ(BN_num_bits(DH_get0_q(r.get())), 256);
}

TEST_F(DhTest, SafePrimeKeysWithoutQ) {
  // The RFC 2409 1024-bit prime is in no row: a plain safe-prime domain.
  Dh dh(DH_new());
  BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
  BIGNUM* g = BN_new();
  ASSERT_TRUE(BN_set_word(g, 2));
  ASSERT_EQ(DH_set0_pqg(dh.get(), p, nullptr, g), 1);
  ASSERT_EQ(DH_get_nid(dh.get()), 0);
  for (int i = 0; i < 4; ++i) {
    BN_clear_free(dh->priv_key);
    dh->priv_key = nullptr;
    ASSERT_EQ(DH_generate_key(dh.get()), 1);
    EXPECT_EQ(BN_num_bits(DH_get0_priv_key(dh.get())), 1023);
  }
  ASSERT_EQ(DH_set_length(dh.get(), 300), 1);
  BN_clear_free(dh->priv_key);
  dh->priv_key = nullptr;
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  EXPECT_EQ(BN_num_bits(DH_get0_priv_key(dh.get())), 300);
  int word = -1;
  EXPECT_EQ(tsrl_dh_check_priv_key(dh.get(), DH_get0_priv_key(dh.get()), &word), 1);
  // A key that holds a private value keeps it.
  Bn before(BN_dup(DH_get0_priv_key(dh.get())));
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  EXPECT_EQ(BN_cmp(before.get(), DH_get0_priv_key(dh.get())), 0);
}

TEST_F(DhTest, EvenPrivateValuesWhenTwoIsAResidue) {
  // p = 3 (mod 8): g = 2 generates the whole group, so x is made even.
  Bn p(BN_new()), add(BN_new()), rem(BN_new());
  ASSERT_TRUE(BN_set_word(add.get(), 8) && BN_set_word(rem.get(), 3));
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_TRUE(BN_generate_prime_ex2(p.get(), 512, 1, add.get(), rem.get(), nullptr, ctx));
  BN_CTX_free(ctx);
  Dh dh(DH_new());
  BIGNUM* g = BN_new();
  ASSERT_TRUE(BN_set_word(g, 2));
  ASSERT_EQ(DH_set0_pqg(dh.get(), p.release(), nullptr, g), 1);
  for (int i = 0; i < 8; ++i) {
    BN_clear_free(dh->priv_key);
    dh->priv_key = nullptr;
    ASSERT_EQ(DH_generate_key(dh.get()), 1);
    EXPECT_FALSE(BN_is_odd(DH_get0_priv_key(dh.get())));
    EXPECT_EQ(BN_num_bits(DH_get0_priv_key(dh.get())), 511);
  }
}

TEST_F(DhTest, SharedSecretsAgreeAndDegenerateOnesAreRefused) {
  Dh a(DH_new_by_nid(1127)), b(DH_new_by_nid(1127));
  ASSERT_EQ(DH_generate_key(a.get()), 1);
  ASSERT_EQ(DH_generate_key(b.get()), 1);
  Bytes sa(DH_size(a.get())), sb(DH_size(b.get()));
  ASSERT_EQ(DH_compute_key_padded(sa.data(), DH_get0_pub_key(b.get()), a.get()), 384);
  ASSERT_EQ(DH_compute_key_padded(sb.data(), DH_get0_pub_key(a.get()), b.get()), 384);
  EXPECT_EQ(sa, sb);
  // Peer values that make z = 0, 1 or p - 1.
  Bn pm1(BN_dup(DH_get0_p(a.get())));
  ASSERT_TRUE(BN_sub_word(pm1.get(), 1));
  Bn zero(BN_new()), one(BN_new());
  ASSERT_TRUE(BN_set_word(one.get(), 1));
  const BIGNUM* bads[] = {zero.get(), one.get(), pm1.get()};
  for (const BIGNUM* bad : bads) {
    // An odd x sends p - 1 to p - 1; force one.
    ASSERT_TRUE(BN_set_bit(a->priv_key, 0));
    EXPECT_EQ(DH_compute_key(sa.data(), bad, a.get()), -1);
    EXPECT_EQ(first_reason(), DH_R_INVALID_SECRET);
  }
  Dh nokey(DH_new_by_nid(1127));
  EXPECT_EQ(DH_compute_key(sa.data(), DH_get0_pub_key(b.get()), nokey.get()), -1);
  EXPECT_EQ(first_reason(), DH_R_NO_PRIVATE_VALUE);
}

TEST_F(DhTest, UnpaddedSecretDropsLeadingZeros) {
  // x = 2000 and the peer value g = 2 give z = 2^2000: 251 bytes in a 256-byte field.
  Dh dh(DH_new_by_nid(1126));
  BIGNUM* x = BN_new();
  ASSERT_TRUE(BN_set_word(x, 2000));
  ASSERT_EQ(DH_set0_key(dh.get(), nullptr, x), 1);
  Bn two(BN_new());
  ASSERT_TRUE(BN_set_word(two.get(), 2));
  Bytes padded(256), plain(256, 0xee);
  ASSERT_EQ(DH_compute_key_padded(padded.data(), two.get(), dh.get()), 256);
  ASSERT_EQ(DH_compute_key(plain.data(), two.get(), dh.get()), 251);
  EXPECT_EQ(Bytes(padded.begin(), padded.begin() + 5), Bytes(5, 0));
  EXPECT_EQ(padded[5], 0x01);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 251), Bytes(padded.begin() + 5, padded.end()));
  EXPECT_EQ(Bytes(plain.begin() + 251, plain.end()), Bytes(5, 0));
}

TEST_F(DhTest, ModulusSizeLimits) {
  Dh dh(DH_new());
  Bn p(BN_new());
  // A 511-bit and a 512-bit prime.
  for (const int bits : {511, 512}) {
    ASSERT_TRUE(BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr));
    BIGNUM* g = BN_new();
    ASSERT_TRUE(BN_set_word(g, 2));
    ASSERT_EQ(DH_set0_pqg(dh.get(), BN_dup(p.get()), nullptr, g), 1);
    BN_clear_free(dh->priv_key);
    dh->priv_key = nullptr;
    if (bits == 511) {
      EXPECT_EQ(DH_generate_key(dh.get()), 0);
      EXPECT_EQ(first_reason(), DH_R_MODULUS_TOO_SMALL);
    } else {
      EXPECT_EQ(DH_generate_key(dh.get()), 1);
    }
  }
}

TEST_F(DhTest, PublicValueWireForm) {
  Dh dh(DH_new_by_nid(1126));
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  EXPECT_EQ(tsrl_dh_key2buf(dh.get(), nullptr, 0, 0), 256u);
  unsigned char* buf = nullptr;
  ASSERT_EQ(tsrl_dh_key2buf(dh.get(), &buf, 0, 1), 256u);
  Bytes small(255);
  unsigned char* sp = small.data();
  EXPECT_EQ(tsrl_dh_key2buf(dh.get(), &sp, small.size(), 0), 0u);
  EXPECT_EQ(first_reason(), DH_R_INVALID_SIZE);
  Dh peer(DH_new_by_nid(1126));
  ASSERT_EQ(tsrl_dh_buf2key(peer.get(), buf, 256), 1);
  EXPECT_EQ(BN_cmp(DH_get0_pub_key(peer.get()), DH_get0_pub_key(dh.get())), 0);
  CRYPTO_free(buf, __FILE__, __LINE__);
  // p - 1 and 1 are refused and leave the held value alone.
  Bytes pm1(256);
  Bn v(BN_dup(DH_get0_p(dh.get())));
  ASSERT_TRUE(BN_sub_word(v.get(), 1));
  ASSERT_EQ(BN_bn2binpad(v.get(), pm1.data(), 256), 256);
  const unsigned char one[1] = {1};
  EXPECT_EQ(tsrl_dh_buf2key(peer.get(), pm1.data(), pm1.size()), 0);
  EXPECT_EQ(first_reason(), DH_R_INVALID_PUBKEY);
  EXPECT_EQ(tsrl_dh_buf2key(peer.get(), one, 1), 0);
  EXPECT_EQ(first_reason(), DH_R_INVALID_PUBKEY);
  EXPECT_EQ(BN_cmp(DH_get0_pub_key(peer.get()), DH_get0_pub_key(dh.get())), 0);
  Dh bare(DH_new());
  EXPECT_EQ(tsrl_dh_buf2key(bare.get(), one, 1), 0);
  EXPECT_EQ(first_reason(), DH_R_NO_PARAMETERS_SET);
}

TEST_F(DhTest, DuplicationBySelection) {
  Dh dh(DH_new_by_nid(1126));
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  EXPECT_EQ(tsrl_dh_dup(dh.get(), FFC_SELECT_PUBLIC_KEY), nullptr);
  Dh pub(tsrl_dh_dup(dh.get(), FFC_SELECT_PUBLIC_KEY | FFC_SELECT_DOMAIN_PARAMETERS));
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(DH_get0_priv_key(pub.get()), nullptr);
  EXPECT_EQ(BN_cmp(DH_get0_pub_key(pub.get()), DH_get0_pub_key(dh.get())), 0);
  EXPECT_EQ(DH_get_nid(pub.get()), 1126);
  Dh all(tsrl_dh_dup(dh.get(), 0x87));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(BN_cmp(DH_get0_priv_key(all.get()), DH_get0_priv_key(dh.get())), 0);
}

TEST_F(DhTest, SafePrimeGenerationCongruences) {
  struct Case {
    int generator;
    BN_ULONG add, rem;
  };
  for (const Case c : {Case{2, 24, 23}, Case{5, 60, 59}}) {
    Dh dh(DH_new());
    ASSERT_EQ(DH_generate_parameters_ex(dh.get(), 512, c.generator, nullptr), 1);
    EXPECT_EQ(BN_num_bits(DH_get0_p(dh.get())), 512);
    EXPECT_EQ(BN_mod_word(DH_get0_p(dh.get()), c.add), c.rem);
    EXPECT_TRUE(BN_is_word(DH_get0_g(dh.get()), static_cast<BN_ULONG>(c.generator)));
    EXPECT_EQ(DH_get0_q(dh.get()), nullptr);
    EXPECT_EQ(DH_get_length(dh.get()), 125);  // 2 * 56 rounded up to 25
    int word = -1;
    ASSERT_EQ(DH_check(dh.get(), &word), 1);
    EXPECT_EQ(word, 0);
  }
  Dh dh(DH_new());
  EXPECT_EQ(DH_generate_parameters_ex(dh.get(), 512, 1, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), DH_R_BAD_GENERATOR);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_BN_LIB);
  ERR_clear_error();
  EXPECT_EQ(DH_generate_parameters_ex(dh.get(), 511, 2, nullptr), 0);
  EXPECT_EQ(first_reason(), DH_R_MODULUS_TOO_SMALL);
  EXPECT_EQ(DH_generate_parameters_ex(dh.get(), 10001, 2, nullptr), 0);
  EXPECT_EQ(first_reason(), DH_R_MODULUS_TOO_LARGE);
}

// DH_check over domains with one fault each.
struct CheckCase {
  const char* what;
  void (*edit)(DH*);
  int word;
};

void set_g_one(DH* dh) { ASSERT_TRUE(BN_set_word(dh->params.g, 1)); }
void even_p(DH* dh) { ASSERT_TRUE(BN_add_word(dh->params.p, 1)); }
void composite_q(DH* dh) { ASSERT_TRUE(BN_mul_word(dh->params.q, 3)); }
void q_not_dividing(DH* dh) {
  // q replaced by another prime of the same size: q no longer divides p - 1.
  ASSERT_TRUE(BN_generate_prime_ex(dh->params.q, 256, 0, nullptr, nullptr, nullptr));
}
void wrong_j(DH* dh) {
  BIGNUM* j = BN_new();
  ASSERT_TRUE(BN_set_word(j, 12345));
  tsrl_ffc_params_set0_j(&dh->params, j);
}
void g_outside_subgroup(DH* dh) { ASSERT_TRUE(BN_set_word(dh->params.g, 3)); }
void q_not_below_p(DH* dh) {
  BN_free(dh->params.q);
  dh->params.q = BN_dup(dh->params.p);
  ASSERT_TRUE(BN_add_word(dh->params.q, 2));
}

TEST_F(DhTest, CheckFindsEachFault) {
  const CheckCase cases[] = {
      {"the domain as given", nullptr, 0},
      {"g = 1", set_g_one, DH_NOT_SUITABLE_GENERATOR},
      {"g outside the subgroup", g_outside_subgroup, DH_NOT_SUITABLE_GENERATOR},
      {"even p", even_p,
       DH_CHECK_P_NOT_PRIME | DH_CHECK_INVALID_Q_VALUE | DH_NOT_SUITABLE_GENERATOR},
      {"composite q", composite_q, DH_CHECK_Q_NOT_PRIME | DH_CHECK_INVALID_Q_VALUE},
      {"q not dividing p - 1", q_not_dividing,
       DH_CHECK_INVALID_Q_VALUE | DH_NOT_SUITABLE_GENERATOR},
      {"j not (p - 1) / q", wrong_j, DH_CHECK_INVALID_J_VALUE},
      {"q above p", q_not_below_p, DH_CHECK_INVALID_Q_VALUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dh dh(DH_get_2048_256());
    if (c.edit != nullptr) c.edit(dh.get());
    int word = -1;
    ASSERT_EQ(DH_check(dh.get(), &word), 1);
    // Each fault sets its own bit; the other bits listed are the ones it implies.
    if (c.word != 0) {
      EXPECT_NE(word & c.word, 0) << std::hex << word;
    }
    EXPECT_EQ(word & ~c.word, 0) << std::hex << word;
    EXPECT_EQ(DH_check_ex(dh.get()), c.word == 0 ? 1 : 0);
    ERR_clear_error();
  }
  // Named groups are trusted; a safe prime with a bad generator is not.
  Dh named(DH_new_by_nid(1128));
  int word = -1;
  EXPECT_EQ(DH_check(named.get(), &word), 1);
  EXPECT_EQ(word, 0);
  Dh plain(DH_new());
  BIGNUM* g = BN_new();
  ASSERT_TRUE(BN_set_word(g, 1));
  ASSERT_EQ(DH_set0_pqg(plain.get(), BN_get_rfc2409_prime_1024(nullptr), nullptr, g), 1);
  ASSERT_EQ(DH_check(plain.get(), &word), 1);
  EXPECT_EQ(word, DH_NOT_SUITABLE_GENERATOR);
  EXPECT_EQ(DH_check_params_ex(plain.get()), 0);
  EXPECT_EQ(first_reason(), DH_R_NOT_SUITABLE_GENERATOR);
}

TEST_F(DhTest, CheckRefusesSmallAndCompositeModuli) {
  // A composite p (a product of two primes) with g = 2 and no q.
  Bn a(BN_new()), b(BN_new()), p(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_TRUE(BN_generate_prime_ex(a.get(), 300, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(BN_generate_prime_ex(b.get(), 300, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(BN_mul(p.get(), a.get(), b.get(), ctx));
  BN_CTX_free(ctx);
  Dh dh(DH_new());
  BIGNUM* g = BN_new();
  ASSERT_TRUE(BN_set_word(g, 2));
  ASSERT_EQ(DH_set0_pqg(dh.get(), BN_dup(p.get()), nullptr, g), 1);
  int word = -1;
  ASSERT_EQ(DH_check(dh.get(), &word), 1);
  EXPECT_EQ(word, DH_CHECK_P_NOT_PRIME);
  // 300 bits: too small as well.
  ASSERT_EQ(DH_set0_pqg(dh.get(), BN_dup(a.get()), nullptr, nullptr), 1);
  ASSERT_EQ(DH_check_params(dh.get(), &word), 1);
  EXPECT_NE(word & DH_MODULUS_TOO_SMALL, 0);
}

// DH_check_pub_key over the bad values of a domain with q.
TEST_F(DhTest, PublicValueChecks) {
  Dh dh(DH_get_2048_256());
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  Bn p(BN_dup(DH_get0_p(dh.get())));
  Bn pm1(BN_dup(p.get()));
  ASSERT_TRUE(BN_sub_word(pm1.get(), 1));
  Bn zero(BN_new()), one(BN_new()), two(BN_new());
  ASSERT_TRUE(BN_set_word(one.get(), 1) && BN_set_word(two.get(), 2));
  const struct {
    const char* what;
    const BIGNUM* y;
    int word;
  } cases[] = {
      {"0", zero.get(), DH_CHECK_PUBKEY_TOO_SMALL},
      {"1", one.get(), DH_CHECK_PUBKEY_TOO_SMALL},
      {"p - 1", pm1.get(), DH_CHECK_PUBKEY_TOO_LARGE},
      {"p", p.get(), DH_CHECK_PUBKEY_TOO_LARGE},
      {"2, outside the subgroup", two.get(), DH_CHECK_PUBKEY_INVALID},
      {"a generated value", DH_get0_pub_key(dh.get()), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int word = -1;
    EXPECT_EQ(DH_check_pub_key(dh.get(), c.y, &word), 1);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(DH_check_pub_key_ex(dh.get(), c.y), c.word == 0 ? 1 : 0);
    ERR_clear_error();
    EXPECT_EQ(tsrl_dh_check_pub_key_partial(dh.get(), c.y, &word),
              c.word == 0 || c.word == DH_CHECK_PUBKEY_INVALID ? 1 : 0);
  }
}

// The safe-prime groups (p = 2q + 1) decide a peer value by its Legendre symbol. Over every
// such named group: the range ends and values past p are refused, 4 (a square) and 2 (a square,
// as p = 7 mod 8) are accepted and p - 4 (not one, -1 being none as p = 3 mod 4) refused. Over
// the smaller groups, random values get the verdict of y^q mod p = 1 computed here.
TEST_F(DhTest, SafePrimeGroupPeerValueVerdicts) {
  for (int uid : {1126, 1127, 1128, 1129, 1130, 1212, 1213, 1214, 1215, 1216, 1217}) {
    const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(uid);
    ASSERT_NE(g, nullptr);
    SCOPED_TRACE(tsrl_ffc_named_group_get_name(g));
    Dh dh(DH_new_by_nid(uid));
    ASSERT_TRUE(dh);
    const BIGNUM* p = DH_get0_p(dh.get());
    const BIGNUM* q = DH_get0_q(dh.get());
    ASSERT_TRUE(p != nullptr && q != nullptr && tsrl_ffc_is_safe_prime_group(p, q));
    ASSERT_EQ(BN_mod_word(p, 8), 7u);
    auto offset = [&](long d) {
      Bn v(BN_dup(p));
      EXPECT_EQ(d < 0 ? BN_sub_word(v.get(), static_cast<BN_ULONG>(-d))
                      : BN_add_word(v.get(), static_cast<BN_ULONG>(d)),
                1);
      return v;
    };
    auto word = [](BN_ULONG w) {
      Bn v(BN_new());
      EXPECT_EQ(BN_set_word(v.get(), w), 1);
      return v;
    };
    const Bn zero = word(0), one = word(1), two = word(2), four = word(4);
    const Bn pm1 = offset(-1), pm4 = offset(-4), pp1 = offset(1), p2 = offset(0);
    Bn twice(BN_new());
    ASSERT_EQ(BN_lshift1(twice.get(), p), 1);
    const struct {
      const char* what;
      const BIGNUM* y;
      int word;
    } cases[] = {
        {"0", zero.get(), DH_CHECK_PUBKEY_TOO_SMALL},
        {"1", one.get(), DH_CHECK_PUBKEY_TOO_SMALL},
        {"p - 1", pm1.get(), DH_CHECK_PUBKEY_TOO_LARGE},
        {"p", p2.get(), DH_CHECK_PUBKEY_TOO_LARGE},
        {"p + 1", pp1.get(), DH_CHECK_PUBKEY_TOO_LARGE},
        {"2p", twice.get(), DH_CHECK_PUBKEY_TOO_LARGE},
        {"p - 4, a non-residue", pm4.get(), DH_CHECK_PUBKEY_INVALID},
        {"2", two.get(), 0},
        {"4", four.get(), 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      int flags = -1;
      EXPECT_EQ(DH_check_pub_key(dh.get(), c.y, &flags), 1);
      EXPECT_EQ(flags, c.word);
      tsrl::dh::PeerCheck check;
      EXPECT_EQ(check.check(dh.get(), c.y), c.word == 0 ? 1 : 0);
      EXPECT_EQ(check.check(dh.get(), c.y), c.word == 0 ? 1 : 0);
      ERR_clear_error();
    }
    if (BN_num_bits(p) > 2048) continue;
    Bn y(BN_new()), t(BN_new());
    struct CtxFree {
      void operator()(BN_CTX* c) const { BN_CTX_free(c); }
    };
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    int residues = 0;
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(BN_rand_range(y.get(), pm1.get()), 1);
      if (BN_cmp(y.get(), one.get()) <= 0) continue;
      ASSERT_EQ(BN_mod_exp(t.get(), y.get(), q, p, ctx.get()), 1);
      const int expect = BN_is_one(t.get()) ? 0 : DH_CHECK_PUBKEY_INVALID;
      residues += expect == 0;
      int flags = -1;
      EXPECT_EQ(DH_check_pub_key(dh.get(), y.get(), &flags), 1);
      EXPECT_EQ(flags, expect);
    }
    // Half of all values are residues: twelve draws all alike would say the draw is broken.
    EXPECT_GT(residues, 0);
    EXPECT_LT(residues, 12);
  }
}

TEST_F(DhTest, PrivateValueAndPairwiseChecks) {
  Dh dh(DH_get_2048_256());
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  int word = -1;
  EXPECT_EQ(tsrl_dh_check_priv_key(dh.get(), DH_get0_priv_key(dh.get()), &word), 1);
  EXPECT_EQ(word, 0);
  Bn zero(BN_new());
  EXPECT_EQ(tsrl_dh_check_priv_key(dh.get(), zero.get(), &word), 0);
  EXPECT_EQ(word, static_cast<int>(FFC_ERROR_PRIVKEY_TOO_SMALL));
  EXPECT_EQ(tsrl_dh_check_priv_key(dh.get(), DH_get0_q(dh.get()), &word), 0);
  EXPECT_EQ(word, static_cast<int>(FFC_ERROR_PRIVKEY_TOO_LARGE));
  EXPECT_EQ(tsrl_dh_check_pairwise(dh.get()), 1);
  ASSERT_TRUE(BN_add_word(dh->pub_key, 1));
  EXPECT_EQ(tsrl_dh_check_pairwise(dh.get()), 0);
}

TEST_F(DhTest, MethodTables) {
  DH_METHOD* m = DH_meth_dup(DH_builtin_method());
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(DH_meth_get0_name(m), "Tessrel DH Method");
  EXPECT_EQ(DH_meth_get_flags(m), DH_FLAG_FIPS_METHOD);
  ASSERT_EQ(DH_meth_set1_name(m, "copy"), 1);
  // A key on the copy is foreign and is not duplicated.
  Dh dh(DH_new_by_nid(1126));
  ASSERT_EQ(DH_set_method(dh.get(), m), 1);
  EXPECT_EQ(tsrl_dh_is_foreign(dh.get()), 1);
  EXPECT_EQ(tsrl_dh_dup(dh.get(), 0x87), nullptr);
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  dh.reset();
  DH_meth_free(m);
  EXPECT_EQ(DH_get_default_method(), DH_builtin_method());
}

}  // namespace
}  // namespace tsrl::test::ffc

namespace tsrl::test::ffc {
namespace {

// The remembered peer check: the same value in the same domain passes without a new check, but
// a value changed in place, another value, or the same value in another domain is checked again.
TEST_F(DhTest, PeerCheckIsKeptForTheExactValueAndDomainOnly) {
  Dh dh(DH_new_by_nid(1126));
  Dh peer(DH_new_by_nid(1126));
  ASSERT_TRUE(dh && peer);
  ASSERT_EQ(DH_generate_key(peer.get()), 1);
  const BIGNUM* p = DH_get0_p(dh.get());
  Bn y(BN_dup(DH_get0_pub_key(peer.get())));
  Bn outside(BN_new());  // p - y: not a residue, as -1 is none modulo this p
  ASSERT_EQ(BN_sub(outside.get(), p, y.get()), 1);
  // ffdhe2048's p and g with another q, in which y is not of order q.
  Dh other = group_key(1126);
  BIGNUM* q2 = BN_dup(DH_get0_q(other.get()));
  ASSERT_EQ(BN_sub_word(q2, 2), 1);
  ASSERT_EQ(DH_set0_pqg(other.get(), BN_dup(p), q2, BN_dup(DH_get0_g(other.get()))), 1);

  tsrl::dh::PeerCheck check;
  EXPECT_EQ(check.check(dh.get(), y.get()), 1);
  EXPECT_EQ(check.check(dh.get(), y.get()), 1);
  EXPECT_EQ(check.check(dh.get(), outside.get()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), DH_R_INVALID_PUBKEY);
  ERR_clear_error();
  EXPECT_EQ(check.check(dh.get(), y.get()), 1);
  EXPECT_EQ(check.check(other.get(), y.get()), 0);
  ERR_clear_error();
  EXPECT_EQ(check.check(dh.get(), y.get()), 1);
  // The same number object changed in place after it passed.
  ASSERT_NE(BN_copy(y.get(), outside.get()), nullptr);
  EXPECT_EQ(check.check(dh.get(), y.get()), 0);
  ERR_clear_error();
  EXPECT_EQ(check.check(dh.get(), nullptr), 0);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test::ffc
