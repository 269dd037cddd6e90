// The DRBGs against NIST SP 800-90A example values (CAVS DRBG vectors), each fed through a
// "TEST-RAND" parent that hands out the vector's entropy input and nonce.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/drbg.h"
#include "internal/rand.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/rand.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// One CAVS case: instantiate, an optional reseed, two generates; the second output is compared.
struct DrbgCase {
  const char* name;
  const char* drbg;  // "CTR-DRBG", "HASH-DRBG", "HMAC-DRBG"
  const char* algo;  // cipher or digest name
  // Without the derivation function the entropy is used directly as seed material, so it must have
  // the full seed length: 48 bytes for AES-256 (a 32-byte key and a 16-byte block), with no nonce.
  int use_df;        // CTR-DRBG only
  bool pr;           // prediction resistance: fresh entropy before each generate
  const char* entropy;
  // When empty, the parent is given no nonce parameter at all.
  const char* nonce;
  const char* pers;
  // run() chooses by pr: when it is false, a non-empty value causes one explicit reseed before the
  // generates; when it is true, the value is loaded into the parent for the first generate.
  const char* entropy_reseed;  // or entropy for the first generate with prediction resistance
  const char* addin_reseed;
  const char* entropy_pr2;  // prediction resistance: entropy for the second generate
  const char* addin1;
  const char* addin2;
  // Its length also sets the size of both requests: 128 hex digits make two requests of 64 bytes.
  const char* returned;
};

// Holds the parent and the DRBG of the current case. run() creates both and leaves them set so
// that a test can look inside the DRBG; the test then frees them and sets them to null before the
// next case.
class DrbgKat : public tsrl::test::LibCtxTest {
 protected:
  // Frees what a test that stopped early left behind; after a completed loop both pointers are
  // null. The DRBG goes before the parent it draws from.
  void TearDown() override {
    EVP_RAND_CTX_free(drbg_);
    EVP_RAND_CTX_free(parent_);
    tsrl::test::LibCtxTest::TearDown();
  }

  // Sets what the parent hands out next. The parameters hold pointers into entropy, nonce and
  // strength, so these must stay alive until the set call returns. A null nonce leaves that
  // parameter out, as on a reseed, which uses fresh entropy alone.
  void load_parent(const Bytes& entropy, const Bytes* nonce) {
    unsigned int strength = 256;
    std::vector<TSRL_PARAM> p;
    p.push_back(TSRL_PARAM_construct_octet_string(
        "test_entropy", const_cast<unsigned char*>(entropy.data()), entropy.size()));
    if (nonce != nullptr)
      p.push_back(TSRL_PARAM_construct_octet_string(
          "test_nonce", const_cast<unsigned char*>(nonce->data()), nonce->size()));
    // The parent states 256 bits so that it is strong enough for the strongest DRBGs in the table.
    p.push_back(TSRL_PARAM_construct_uint("strength", &strength));
    p.push_back(TSRL_PARAM_construct_end());
    ASSERT_TRUE(EVP_RAND_CTX_set_params(parent_, p.data()));
  }

  // Plays one case and returns the output of its second generate. The order matters: the parent
  // has to be loaded before each step in which the DRBG draws from it, namely instantiation, a
  // reseed, and each generate with prediction resistance.
  Bytes run(const DrbgCase& c) {
    EVP_RAND* test = EVP_RAND_fetch(ctx_, "TEST-RAND", nullptr);
    EXPECT_NE(test, nullptr);
    parent_ = EVP_RAND_CTX_new(test, nullptr);
    EVP_RAND_free(test);
    const Bytes entropy = from_hex(c.entropy), nonce = from_hex(c.nonce);
    load_parent(entropy, nonce.empty() ? nullptr : &nonce);
    unsigned int strength = 256;
    TSRL_PARAM sp[] = {TSRL_PARAM_construct_uint("strength", &strength),
                       TSRL_PARAM_construct_end()};
    EXPECT_TRUE(EVP_RAND_instantiate(parent_, 0, 0, nullptr, 0, sp));
    EVP_RAND* rand = EVP_RAND_fetch(ctx_, c.drbg, nullptr);
    EXPECT_NE(rand, nullptr);
    drbg_ = EVP_RAND_CTX_new(rand, parent_);
    EVP_RAND_free(rand);
    EXPECT_NE(drbg_, nullptr);
    // An empty result makes the caller's comparison fail without using the null context.
    if (drbg_ == nullptr) return {};
    // The string parameter takes a writable pointer, so the constant name is copied. The copy must
    // live until the instantiate call below reads the parameters.
    std::string algo = c.algo;
    int df = c.use_df;
    char mac[] = "HMAC";
    std::vector<TSRL_PARAM> params;
    if (std::string(c.drbg) == "CTR-DRBG") {
      params.push_back(TSRL_PARAM_construct_utf8_string("cipher", algo.data(), 0));
      params.push_back(TSRL_PARAM_construct_int("use_derivation_function", &df));
    } else {
      params.push_back(TSRL_PARAM_construct_utf8_string("digest", algo.data(), 0));
      // HMAC-DRBG needs its MAC named besides the digest; HASH-DRBG takes the digest alone.
      if (std::string(c.drbg) == "HMAC-DRBG")
        params.push_back(TSRL_PARAM_construct_utf8_string("mac", mac, 0));
    }
    params.push_back(TSRL_PARAM_construct_end());
    const Bytes pers = from_hex(c.pers);
    // An empty personalisation string is passed as a valid pointer with length 0, which states it
    // as given but empty. Empty additional input is passed as null instead.
    static const unsigned char kEmpty[1] = {0};
    EXPECT_TRUE(EVP_RAND_instantiate(drbg_, 0, c.pr, pers.empty() ? kEmpty : pers.data(),
                                     pers.size(), params.data()))
        << ERR_reason_error_string(ERR_peek_last_error());
    const Bytes expected = from_hex(c.returned);
    Bytes out(expected.size());
    const Bytes addin1 = from_hex(c.addin1), addin2 = from_hex(c.addin2);
    const Bytes er = from_hex(c.entropy_reseed), ar = from_hex(c.addin_reseed);
    const Bytes epr2 = from_hex(c.entropy_pr2);
    // With prediction resistance the same field feeds the first generate, so this explicit reseed
    // must be skipped; it would change the state and the output.
    if (!c.pr && !er.empty()) {
      load_parent(er, nullptr);
      EXPECT_TRUE(
          EVP_RAND_reseed(drbg_, 0, nullptr, 0, ar.empty() ? nullptr : ar.data(), ar.size()));
    }
    if (c.pr) load_parent(er, nullptr);
    // This output is overwritten by the second call, but the call itself is needed: it moves the
    // DRBG's state on to the point where the expected bytes are produced.
    EXPECT_TRUE(EVP_RAND_generate(drbg_, out.data(), out.size(), 0, c.pr,
                                  addin1.empty() ? nullptr : addin1.data(), addin1.size()));
    // The first generate used the earlier entropy, so the parent is loaded again. For "hmac256_pr"
    // that means c60f... before the first generate and c11d... before this one.
    if (c.pr) load_parent(epr2, nullptr);
    EXPECT_TRUE(EVP_RAND_generate(drbg_, out.data(), out.size(), 0, c.pr,
                                  addin2.empty() ? nullptr : addin2.data(), addin2.size()));
    return out;
  }

  EVP_RAND_CTX* parent_ = nullptr;
  EVP_RAND_CTX* drbg_ = nullptr;
};

// CAVS 14.3 drbgvectors, first case (COUNT = 0) of each set named.
const DrbgCase kCases[] = {
    {"ctr_aes256_df_no_reseed", "CTR-DRBG", "AES-256-CTR", 1, false,
     "36401940fa8b1fba91a1661f211d78a0b9389a74e5bccfece8d766af1a6d3b14",
     "496f25b0f1301b4f501be30380a137eb", "", "", "", "", "", "",
     "5862eb38bd558dd978a696e6df164782ddd887e7e9a6c9f3f1fbafb78941b535"
     "a64912dfd224c6dc7454e5250b3d97165e16260c2faf1cc7735cb75fb4f07e1d"},
    {"ctr_aes256_nodf_no_reseed", "CTR-DRBG", "AES-256-CTR", 0, false,
     "df5d73faa468649edda33b5cca79b0b05600419ccb7a879ddfec9db32ee494e5"
     "531b51de16a30f769262474c73bec010",
     "", "", "", "", "", "", "",
     "d1c07cd95af8a7f11012c84ce48bb8cb87189e99d40fccb1771c619bdf82ab22"
     "80b1dc2f2581f39164f7ac0c510494b3a43c41b7db17514c87b107ae793e01c5"},
    {"hmac_sha256_no_reseed", "HMAC-DRBG", "SHA256", 0, false,
     "ca851911349384bffe89de1cbdc46e6831e44d34a4fb935ee285dd14b71a7488",
     "659ba96c601dc69fc902940805ec0ca8", "", "", "", "", "", "",
     "e528e9abf2dece54d47c7e75e5fe302149f817ea9fb4bee6f4199697d04d5b89"
     "d54fbb978a15b5c443c9ec21036d2460b6f73ebad0dc2aba6e624abf07745bc1"
     "07694bb7547bb0995f70de25d6b29e2d3011bb19d27676c07162c8b5ccde0668"
     "961df86803482cb37ed6d5c0bb8d50cf1f50d476aa0458bdaba806f48be9dcb8"},
    {"hash_sha256_no_reseed", "HASH-DRBG", "SHA256", 0, false,
     "a65ad0f345db4e0effe875c3a2e71f42c7129d620ff5c119a9ef55f05185e0fb",
     "8581f9317517276e06e9607ddbcbcc2e", "", "", "", "", "", "",
     "d3e160c35b99f340b2628264d1751060e0045da383ff57a57d73a673d2b8d80d"
     "aaf6a6c35a91bb4579d73fd0c8fed111b0391306828adfed528f018121b3febd"
     "c343e797b87dbb63db1333ded9d1ece177cfa6b71fe8ab1da46624ed6415e51c"
     "cde2c7ca86e283990eeaeb91120415528b2295910281b02dd431f4c9f70427df"},
    // CAVS 14.3 drbgvectors_pr_true, first case of each set named: fresh entropy before each
    // generate request.
    {"hmac256_pr", "HMAC-DRBG", "SHA256", 0, true,
     "9969e54b4703ff31785b879a7e5c0eae0d3e309559e9fe96b0676d49d591ea4d",
     "07d20d46d064757d3023cac2376127ab", "",
     "c60f2999100f738c10f74792676a3fc4a262d13721798046e29a295181569f54", "",
     "c11d4524c9071bd3096015fcf7bc24a607f22fa065c937658a2a77a8699089f4", "", "",
     "abc015856094803a938dffd20da94843870ef935b82cfec17706b8f551b83850"
     "44235dd44b599f94b39be78dd476e0cf11309c995a7334e0a78b37bc95862350"
     "86fa3b637ba91cf8fb65efa22a589c137531aa7b2d4e2607aac27292b01c698e"
     "6e01ae679eb87c01a89c7422d4372d6d754ababb4bf896fcb1cd09d692d0283f"},
    {"ctr128_pr", "CTR-DRBG", "AES-128-CTR", 1, true, "d144c661816dca9d15288a4294d7289c",
     "437719291a6dc3a2", "", "96d89e4532c9d2087a6d9715b4ec80b1", "",
     "8bb672b5240b98659595e9c92807ebc2", "", "",
     "7019d04c4578d668a99aaafec1df279a1c0d0df7247546cc776bdf89c694dc74"
     "501070189bdc96b48923401ace0987ced2f3d5e4516774115acc8b3b8af123a8"},
    // CAVS 14.3 drbgvectors_no_reseed with additional input on both generate requests.
    {"hash256_nopr_adin", "HASH-DRBG", "SHA256", 0, false,
     "73d3fba3945f2b5fb98ff69c8a9317ae19c34cc3d6caa32d16fc42d22dd56f56",
     "cc1d30ff9e063e09ce58e69a35b3a656", "", "", "", "",
     "f4d5983da8fcfa37b7546773c7c3dd473471025dc1a0d310c18bbdf566346fdd",
     "f79e6a560e73e9d97ad169e06f8c551c44d1ce6f28cca44da8c085d15a0c5940",
     "717b93461a40aa35a4aac5e76d5b5b8aa0df397dae71585b3c7cb4f089fa4a8c"
     "a95c54c040dfbcce268134f8ba7d1ce8ad21e074cf4884301fa1d54f81422ff4"
     "db0b23f87327b81d42f84458d85b29270af86959b57844eb9ee0686f429ab05b"
     "e04ecb6aaae2d2d533253ee06cc76a07a503839fe28bd11c70a8075997ebf6be"},
};

// Uninstantiating a Hash_DRBG wipes its secret values V and C (and the scratch copy of V).
TEST_F(DrbgKat, HashDrbgUninstantiateWipesItsState) {
  for (const DrbgCase& c : kCases) {
    if (std::string(c.drbg) != "HASH-DRBG") continue;
    SCOPED_TRACE(c.name);
    // Checking the output first shows that the state examined below is that of a working DRBG.
    EXPECT_EQ(to_hex(run(c)), c.returned);
    ASSERT_NE(drbg_, nullptr);
    // h points into memory owned by drbg_. It stays readable after the uninstantiate, which clears
    // the state but keeps the context, and must not be used once the context is freed.
    const auto* h =
        static_cast<const PROV_DRBG_HASH*>(static_cast<PROV_DRBG*>(drbg_->algctx)->data);
    // The same zero block is compared with V, C and vtmp. The comparison covers length as well, so
    // it relies on the three arrays having the same size.
    const Bytes zero(sizeof h->V, 0);
    // V and C must hold something before the wipe, or finding zeros afterwards would prove
    // nothing.
    ASSERT_NE(Bytes(h->V, h->V + sizeof h->V), zero);
    ASSERT_NE(Bytes(h->C, h->C + sizeof h->C), zero);
    EXPECT_EQ(EVP_RAND_uninstantiate(drbg_), 1);
    EXPECT_EQ(Bytes(h->V, h->V + sizeof h->V), zero);
    EXPECT_EQ(Bytes(h->C, h->C + sizeof h->C), zero);
    EXPECT_EQ(Bytes(h->vtmp, h->vtmp + sizeof h->vtmp), zero);
    EVP_RAND_CTX_free(drbg_);
    EVP_RAND_CTX_free(parent_);
    drbg_ = parent_ = nullptr;
  }
}

TEST_F(DrbgKat, NistExamples) {
  for (const DrbgCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(run(c)), c.returned);
    EVP_RAND_CTX_free(drbg_);
    EVP_RAND_CTX_free(parent_);
    // Null pointers keep TearDown from freeing the last case's contexts again.
    drbg_ = parent_ = nullptr;
  }
}

}  // namespace
