// Domain generation and verification: FIPS 186-4 and FIPS 186-2 domains made here verify here,
// their seeds and counters reproduce p and q, and every corrupted field is caught with its bit.
#include "ffc_test_support.h"
#include "support/hex.h"

namespace tsrl::test::ffc {
namespace {

// A generated domain, kept as text so that each test rebuilds it in its own opener.
struct Domain {
  std::string p, q, g;
  Bytes seed;
  int pcounter = -1;
  int gindex = -1;
  bool legacy = false;
};

Domain to_domain(const FFC_PARAMS& f) {
  Domain d;
  d.p = bn_hex(f.p);
  d.q = bn_hex(f.q);
  d.g = bn_hex(f.g);
  d.seed.assign(f.seed, f.seed + f.seedlen);
  d.pcounter = f.pcounter;
  d.gindex = f.gindex;
  d.legacy = (f.flags & FFC_PARAM_FLAG_VALIDATE_LEGACY) != 0;
  return d;
}

void load(FFC_PARAMS* f, const Domain& d) {
  tsrl_ffc_params_init(f);
  tsrl_ffc_params_set0_pqg(f, hex_bn(d.p).release(), hex_bn(d.q).release(), hex_bn(d.g).release());
  ASSERT_TRUE(tsrl_ffc_params_set_validate_params(f, d.seed.data(), d.seed.size(), d.pcounter));
  f->gindex = d.gindex;
  if (d.legacy) f->flags |= FFC_PARAM_FLAG_VALIDATE_LEGACY;
}

class FfcGenerate : public OpenerTest {
 protected:
  // FIPS 186-4 (L, N) = (1024, 160) with a canonical g of index 1, and FIPS 186-2 with L = 512:
  // generated once for the suite.
  static void SetUpTestSuite() {
    Opener op;
    ASSERT_EQ(op.register_task(), 0u);
    generate_domains(op);
    op.release_task();
    host::fake::reset();
  }
  static void generate_domains(Opener& op) {
    frame::DataBaseGuard guard(op.data());
    FFC_PARAMS f;
    int res = 0;
    tsrl_ffc_params_init(&f);
    f.gindex = 1;
    ASSERT_EQ(tsrl_ffc_params_FIPS186_4_generate(nullptr, &f, FFC_PARAM_TYPE_DSA, 1024, 160, &res,
                                                 nullptr),
              1)
        << std::hex << res << " " << ERR_error_string(ERR_peek_error(), nullptr);
    fips186_4_ = new Domain(to_domain(f));
    tsrl_ffc_params_cleanup(&f);
    ASSERT_EQ(tsrl_ffc_params_FIPS186_2_generate(nullptr, &f, FFC_PARAM_TYPE_DSA, 512, 160, &res,
                                                 nullptr),
              1)
        << std::hex << res;
    fips186_2_ = new Domain(to_domain(f));
    tsrl_ffc_params_cleanup(&f);
    ERR_clear_error();
  }
  static void TearDownTestSuite() {
    delete fips186_4_;
    delete fips186_2_;
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Verifies the domain after an edit; the status and the result word.
  static std::pair<int, int> verify(const Domain& d, void (*edit)(FFC_PARAMS*) = nullptr) {
    FFC_PARAMS f;
    load(&f, d);
    if (edit != nullptr) edit(&f);
    int res = 0;
    const int st =
        d.legacy
            ? tsrl_ffc_params_FIPS186_2_validate(nullptr, &f, FFC_PARAM_TYPE_DSA, &res, nullptr)
            : tsrl_ffc_params_FIPS186_4_validate(nullptr, &f, FFC_PARAM_TYPE_DSA, &res, nullptr);
    tsrl_ffc_params_cleanup(&f);
    return {st, res};
  }

  static Domain* fips186_4_;
  static Domain* fips186_2_;
};

Domain* FfcGenerate::fips186_4_ = nullptr;
Domain* FfcGenerate::fips186_2_ = nullptr;

TEST_F(FfcGenerate, GeneratedDomainsHaveTheirShape) {
  const Domain& d = *fips186_4_;
  EXPECT_EQ(BN_num_bits(hex_bn(d.p).get()), 1024);
  EXPECT_EQ(BN_num_bits(hex_bn(d.q).get()), 160);
  EXPECT_EQ(d.seed.size(), 20u);
  EXPECT_GE(d.pcounter, 0);
  EXPECT_LE(d.pcounter, 4 * 1024 - 1);
  // q divides p - 1 and g has order q.
  Bn p = hex_bn(d.p), q = hex_bn(d.q), g = hex_bn(d.g), t(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_TRUE(BN_sub_word(p.get(), 1) && BN_mod(t.get(), p.get(), q.get(), ctx));
  EXPECT_TRUE(BN_is_zero(t.get()));
  ASSERT_TRUE(BN_add_word(p.get(), 1) && BN_mod_exp(t.get(), g.get(), q.get(), p.get(), ctx));
  EXPECT_TRUE(BN_is_one(t.get()));
  BN_CTX_free(ctx);
  EXPECT_TRUE(fips186_2_->legacy);
  EXPECT_EQ(BN_num_bits(hex_bn(fips186_2_->p).get()), 512);
}

TEST_F(FfcGenerate, OwnDomainsVerify) {
  // A canonical g is regenerated: status 1; without its index only checked: status 2.
  EXPECT_EQ(verify(*fips186_4_), std::make_pair(1, 0));
  Domain plain = *fips186_4_;
  plain.gindex = -1;
  EXPECT_EQ(verify(plain), std::make_pair(2, 0));
  EXPECT_EQ(verify(*fips186_2_), std::make_pair(2, 0));
  // Flags 1: p and q only.
  EXPECT_EQ(verify(*fips186_4_, [](FFC_PARAMS* f) { f->flags = FFC_PARAM_FLAG_VALIDATE_PQ; }),
            std::make_pair(1, 0));
}

struct Corruption {
  const char* what;
  void (*edit)(FFC_PARAMS*);
  int bits;  // any of these in the result word
};

void add_two_to_p(FFC_PARAMS* f) { ASSERT_TRUE(BN_add_word(f->p, 2)); }
void add_two_to_q(FFC_PARAMS* f) { ASSERT_TRUE(BN_add_word(f->q, 2)); }
void square_g(FFC_PARAMS* f) {
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_TRUE(BN_mod_mul(f->g, f->g, f->g, f->p, ctx));
  BN_CTX_free(ctx);
}
void g_one(FFC_PARAMS* f) { ASSERT_TRUE(BN_set_word(f->g, 1)); }
void g_outside(FFC_PARAMS* f) { ASSERT_TRUE(BN_set_word(f->g, 3)); }  // 3 has order q rarely
void flip_seed(FFC_PARAMS* f) { f->seed[5] ^= 0x40; }
void counter_up(FFC_PARAMS* f) { f->pcounter += 1; }
void counter_down(FFC_PARAMS* f) { f->pcounter -= 1; }
void counter_too_big(FFC_PARAMS* f) { f->pcounter = 4 * BN_num_bits(f->p); }
void no_seed(FFC_PARAMS* f) { ASSERT_TRUE(tsrl_ffc_params_set_seed(f, nullptr, 0)); }

TEST_F(FfcGenerate, EveryCorruptedFieldOfAFips1864DomainIsCaught) {
  const Corruption cases[] = {
      {"p", add_two_to_p, FFC_CHECK_P_MISMATCH},
      {"q", add_two_to_q, FFC_CHECK_Q_MISMATCH},
      {"canonical g", square_g, FFC_CHECK_G_MISMATCH},
      {"g = 1", g_one, FFC_ERROR_NOT_SUITABLE_GENERATOR},
      {"g outside the subgroup", g_outside, FFC_ERROR_NOT_SUITABLE_GENERATOR},
      {"seed", flip_seed, FFC_CHECK_Q_NOT_PRIME | FFC_CHECK_Q_MISMATCH},
      {"counter + 1", counter_up, FFC_CHECK_COUNTER_MISMATCH},
      {"counter - 1", counter_down,
       FFC_CHECK_P_NOT_PRIME | FFC_CHECK_COUNTER_MISMATCH | FFC_CHECK_MISSING_SEED_OR_COUNTER},
      {"counter above 4L - 1", counter_too_big, FFC_CHECK_COUNTER_INVALID},
      {"no seed", no_seed, FFC_CHECK_MISSING_SEED_OR_COUNTER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [st, res] = verify(*fips186_4_, c.edit);
    EXPECT_EQ(st, 0);
    EXPECT_NE(res & c.bits, 0) << std::hex << res;
    ERR_clear_error();
  }
}

TEST_F(FfcGenerate, EveryCorruptedFieldOfAFips1862DomainIsCaught) {
  const Corruption cases[] = {
      {"p", add_two_to_p, FFC_CHECK_P_MISMATCH},
      {"q", add_two_to_q, FFC_CHECK_Q_MISMATCH},
      {"g = 1", g_one, FFC_ERROR_NOT_SUITABLE_GENERATOR},
      {"g outside the subgroup", g_outside, FFC_ERROR_NOT_SUITABLE_GENERATOR},
      // About one changed seed in 55 still gives a prime q; the search for p then stops at the
      // held counter without a prime, or finds another p.
      {"seed", flip_seed,
       FFC_CHECK_Q_NOT_PRIME | FFC_CHECK_P_NOT_PRIME | FFC_CHECK_Q_MISMATCH | FFC_CHECK_P_MISMATCH},
      {"counter + 1", counter_up, FFC_CHECK_COUNTER_MISMATCH},
      {"counter - 1", counter_down,
       FFC_CHECK_P_NOT_PRIME | FFC_CHECK_COUNTER_MISMATCH | FFC_CHECK_MISSING_SEED_OR_COUNTER},
      {"counter above 4L - 1", counter_too_big, FFC_CHECK_COUNTER_INVALID},
      {"no seed", no_seed, FFC_CHECK_MISSING_SEED_OR_COUNTER},
  };
  // The domain is drawn afresh on each run: its seed replays a failure.
  SCOPED_TRACE("domain seed " + to_hex(fips186_2_->seed));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [st, res] = verify(*fips186_2_, c.edit);
    EXPECT_EQ(st, 0);
    EXPECT_NE(res & c.bits, 0) << std::hex << res;
    ERR_clear_error();
  }
}

TEST_F(FfcGenerate, SeedAndCounterReproduceTheDomain) {
  // Generating again from the stored seed gives the same p, q and counter.
  for (const Domain* d : {fips186_4_, fips186_2_}) {
    FFC_PARAMS f;
    tsrl_ffc_params_init(&f);
    ASSERT_TRUE(tsrl_ffc_params_set_seed(&f, d->seed.data(), d->seed.size()));
    int res = 0;
    const size_t L = d->legacy ? 512 : 1024;
    const int st = d->legacy ? tsrl_ffc_params_FIPS186_2_generate(nullptr, &f, FFC_PARAM_TYPE_DSA,
                                                                  L, 160, &res, nullptr)
                             : tsrl_ffc_params_FIPS186_4_generate(nullptr, &f, FFC_PARAM_TYPE_DSA,
                                                                  L, 160, &res, nullptr);
    ASSERT_EQ(st, 1) << std::hex << res;
    EXPECT_EQ(bn_hex(f.p), d->p);
    EXPECT_EQ(bn_hex(f.q), d->q);
    EXPECT_EQ(f.pcounter, d->pcounter);
    tsrl_ffc_params_cleanup(&f);
  }
}

struct PairCase {
  int type;
  size_t L, N;
  const char* mdname;
  int res;  // the word after the pair check fails, 0 when it passes
  int lib;  // the library of the error entry, 0 for none
};

TEST_F(FfcGenerate, SizePairsAndDigests) {
  // Pairs that pass are stopped right after the check by a callback that answers 0.
  BN_GENCB* stop = BN_GENCB_new();
  BN_GENCB_set(
      stop, [](int, int, BN_GENCB*) { return 0; }, nullptr);
  const PairCase cases[] = {
      {FFC_PARAM_TYPE_DH, 2048, 160, nullptr, FFC_CHECK_BAD_LN_PAIR, ERR_LIB_DH},
      {FFC_PARAM_TYPE_DH, 1024, 160, nullptr, 0, 0},
      {FFC_PARAM_TYPE_DH, 2048, 224, nullptr, 0, 0},
      {FFC_PARAM_TYPE_DSA, 2048, 200, "SHA-256", 0, 0},
      {FFC_PARAM_TYPE_DSA, 1023, 160, nullptr, FFC_CHECK_BAD_LN_PAIR, ERR_LIB_DSA},
      {FFC_PARAM_TYPE_DSA, 2048, 192, nullptr, FFC_CHECK_INVALID_Q_VALUE, 0},
      // q above 512 bits is refused: nothing holds more than the largest digest.
      {FFC_PARAM_TYPE_DSA, 4096, 520, "SHA-512", FFC_CHECK_INVALID_Q_VALUE, 0},
      {FFC_PARAM_TYPE_DH, 256, 256, "SHA-256", FFC_CHECK_BAD_LN_PAIR, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.L) + "/" + std::to_string(c.N));
    FFC_PARAMS f;
    tsrl_ffc_params_init(&f);
    tsrl_ffc_set_digest(&f, c.mdname, nullptr);
    int res = -1;
    EXPECT_EQ(tsrl_ffc_params_FIPS186_4_generate(nullptr, &f, c.type, c.L, c.N, &res, stop), 0);
    EXPECT_EQ(res, c.res) << std::hex << res;
    const unsigned long e = ERR_peek_error();
    EXPECT_EQ(static_cast<int>(ERR_GET_LIB(e)), c.lib);
    ERR_clear_error();
    EXPECT_EQ(f.p, nullptr);  // a failed generation leaves the record as it was
    tsrl_ffc_params_cleanup(&f);
  }
  BN_GENCB_free(stop);
}

TEST_F(FfcGenerate, CallersSeedWithCompositeQFailsAtOnce) {
  FFC_PARAMS f;
  tsrl_ffc_params_init(&f);
  const unsigned char seed[20] = {};
  ASSERT_TRUE(tsrl_ffc_params_set_seed(&f, seed, sizeof(seed)));
  int res = 0;
  EXPECT_EQ(
      tsrl_ffc_params_FIPS186_4_generate(nullptr, &f, FFC_PARAM_TYPE_DSA, 1024, 160, &res, nullptr),
      0);
  EXPECT_EQ(res, static_cast<int>(FFC_CHECK_Q_NOT_PRIME));
  tsrl_ffc_params_cleanup(&f);
}

TEST_F(FfcGenerate, FullValidationWithoutSeedTestsPrimality) {
  FFC_PARAMS f;
  load(&f, *fips186_4_);
  ASSERT_TRUE(tsrl_ffc_params_set_seed(&f, nullptr, 0));
  int res = 0;
  EXPECT_EQ(tsrl_ffc_params_full_validate(nullptr, &f, FFC_PARAM_TYPE_DSA, &res), 1);
  EXPECT_EQ(tsrl_ffc_params_simple_validate(nullptr, &f, FFC_PARAM_TYPE_DSA, &res), 1);
  tsrl_ffc_params_cleanup(&f);
  // A composite q of 160 bits (two 80-bit primes with their top two bits set) with p = 1 (mod q)
  // and g of order dividing q: the generator test passes, only the primality test finds it. A
  // legacy 512-bit domain keeps the search for p short.
  Bn a(BN_new()), b(BN_new()), q(BN_new()), p(BN_new()), k(BN_new()), e(BN_new()), g(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  do {
    ASSERT_TRUE(BN_generate_prime_ex(a.get(), 80, 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(BN_generate_prime_ex(b.get(), 80, 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(BN_mul(q.get(), a.get(), b.get(), ctx));
  } while (BN_num_bits(q.get()) != 160);
  do {
    ASSERT_TRUE(BN_rand(k.get(), 352, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY));
    ASSERT_TRUE(BN_mul(p.get(), q.get(), k.get(), ctx) && BN_add_word(p.get(), 1));
  } while (BN_num_bits(p.get()) != 512 || BN_check_prime(p.get(), ctx, nullptr) != 1);
  Bn two(BN_new());
  ASSERT_TRUE(BN_set_word(two.get(), 2) && BN_mod_exp(g.get(), two.get(), k.get(), p.get(), ctx));
  BN_CTX_free(ctx);
  tsrl_ffc_params_init(&f);
  tsrl_ffc_params_set0_pqg(&f, p.release(), q.release(), g.release());
  f.flags |= FFC_PARAM_FLAG_VALIDATE_LEGACY;
  EXPECT_EQ(tsrl_ffc_params_simple_validate(nullptr, &f, FFC_PARAM_TYPE_DSA, &res), 1);
  EXPECT_EQ(tsrl_ffc_params_full_validate(nullptr, &f, FFC_PARAM_TYPE_DSA, &res), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), DSA_R_Q_NOT_PRIME);
  ERR_clear_error();
  tsrl_ffc_params_cleanup(&f);
  // A composite p.
  load(&f, *fips186_4_);
  ASSERT_TRUE(tsrl_ffc_params_set_seed(&f, nullptr, 0));
  ASSERT_TRUE(BN_add_word(f.p, 2));
  EXPECT_EQ(tsrl_ffc_params_full_validate(nullptr, &f, FFC_PARAM_TYPE_DSA, &res), 0);
  ERR_clear_error();
  tsrl_ffc_params_cleanup(&f);
}

}  // namespace
}  // namespace tsrl::test::ffc
