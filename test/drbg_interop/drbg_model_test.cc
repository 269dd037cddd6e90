// Differential runs of CTR-DRBG (with and without the derivation function, AES-128/192/256),
// Hash-DRBG and HMAC-DRBG (SHA-1 and SHA-2) against a model of NIST SP 800-90A over
// python3-pycryptodome: random personalisation strings, entropy and nonce lengths, additional
// inputs, reseeds and request sizes, with and without prediction resistance, each generator fed
// through a "TEST-RAND" parent that hands out the case's entropy.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/rand.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::to_hex;

// Builds random generator cases, sends them all to the Python model as lines of text in one run,
// then replays each through the library and compares the hex output. The case holds every random
// input, so both sides work from the same bytes. On our side a parent generator is reloaded with
// the case's entropy before each step that seeds the child. Results are matched by position, so
// the model must answer with one line per case in order.
struct Mechanism {
  const char* kind;  // the model's name
  const char* drbg;
  const char* algo;       // as the model names it
  const char* param;      // as the generator is configured
  size_t keylen;          // CTR only
  unsigned int strength;  // bits
};

constexpr Mechanism kMechanisms[] = {
    {"CTR", "CTR-DRBG", "AES-128", "AES-128-CTR", 16, 128},
    {"CTR", "CTR-DRBG", "AES-192", "AES-192-CTR", 24, 192},
    {"CTR", "CTR-DRBG", "AES-256", "AES-256-CTR", 32, 256},
    {"HASH", "HASH-DRBG", "SHA1", "SHA1", 0, 128},
    {"HASH", "HASH-DRBG", "SHA224", "SHA224", 0, 192},
    {"HASH", "HASH-DRBG", "SHA256", "SHA256", 0, 256},
    {"HASH", "HASH-DRBG", "SHA384", "SHA384", 0, 256},
    {"HASH", "HASH-DRBG", "SHA512", "SHA512", 0, 256},
    {"HMAC", "HMAC-DRBG", "SHA1", "SHA1", 0, 128},
    {"HMAC", "HMAC-DRBG", "SHA224", "SHA224", 0, 192},
    {"HMAC", "HMAC-DRBG", "SHA256", "SHA256", 0, 256},
    {"HMAC", "HMAC-DRBG", "SHA384", "SHA384", 0, 256},
    {"HMAC", "HMAC-DRBG", "SHA512", "SHA512", 0, 256},
};

// The inputs of one run. Empty reseed_entropy means no explicit reseed; e1 and e2 are the entropy
// for the two generate requests and are filled only with prediction resistance, while a1 and a2
// are their additional inputs.
struct Case {
  const Mechanism* m;
  int df;
  bool pr;
  Bytes pers, entropy, nonce, reseed_entropy, reseed_adin, e1, a1, e2, a2;
  size_t outlen;
};

class DrbgModel : public tsrl::test::LibCtxTest {
 protected:
  // The generators were fetched from ctx_, so they are freed before the base class takes its turn.
  void TearDown() override {
    free_ctxs();
    LibCtxTest::TearDown();
  }
  // The child goes before the parent it draws from. Clearing both pointers lets run() and
  // TearDown() each call this without freeing anything twice.
  void free_ctxs() {
    EVP_RAND_CTX_free(drbg_);
    EVP_RAND_CTX_free(parent_);
    drbg_ = parent_ = nullptr;
  }
  // An empty vector's data() may be null; this gives a real address to go with the zero length.
  static const unsigned char* ptr(const Bytes& b) {
    static const unsigned char kEmpty[1] = {0};
    return b.empty() ? kEmpty : b.data();
  }
  // Replaces the entropy the parent will hand out next. The parameters point at the caller's
  // buffers and at the local strength, so all of them must live until the set call returns. The
  // nonce is null for reseeds and left out when empty.
  bool load(const Bytes& entropy, const Bytes* nonce) {
    unsigned int strength = 256;
    std::vector<TSRL_PARAM> p;
    p.push_back(TSRL_PARAM_construct_octet_string(
        "test_entropy", const_cast<unsigned char*>(ptr(entropy)), entropy.size()));
    if (nonce != nullptr && !nonce->empty())
      p.push_back(TSRL_PARAM_construct_octet_string(
          "test_nonce", const_cast<unsigned char*>(nonce->data()), nonce->size()));
    p.push_back(TSRL_PARAM_construct_uint("strength", &strength));
    p.push_back(TSRL_PARAM_construct_end());
    return EVP_RAND_CTX_set_params(parent_, p.data()) == 1;
  }
  // Our side of a case: the second generate request, or "failed".
  std::string run(const Case& c) {
    free_ctxs();
    EVP_RAND* test = EVP_RAND_fetch(ctx_, "TEST-RAND", nullptr);
    if (test == nullptr) return "failed";
    parent_ = EVP_RAND_CTX_new(test, nullptr);
    EVP_RAND_free(test);
    // The parent claims 256 bits, the highest strength in the table, so one setting serves every
    // mechanism.
    unsigned int strength = 256;
    TSRL_PARAM sp[] = {TSRL_PARAM_construct_uint("strength", &strength),
                       TSRL_PARAM_construct_end()};
    if (parent_ == nullptr || !load(c.entropy, &c.nonce) ||
        !EVP_RAND_instantiate(parent_, 0, 0, nullptr, 0, sp))
      return "failed";
    EVP_RAND* rand = EVP_RAND_fetch(ctx_, c.m->drbg, nullptr);
    if (rand == nullptr) return "failed";
    drbg_ = EVP_RAND_CTX_new(rand, parent_);
    EVP_RAND_free(rand);
    if (drbg_ == nullptr) return "failed";
    // The parameter list keeps pointers to algo, mac and df, so they must stay alive until the
    // instantiate call below.
    std::string algo = c.m->param;
    char mac[] = "HMAC";
    int df = c.df;
    std::vector<TSRL_PARAM> params;
    // A non-zero key length marks CTR; Hash and HMAC take a digest instead, and HMAC also names
    // its MAC.
    if (c.m->keylen != 0) {
      params.push_back(TSRL_PARAM_construct_utf8_string("cipher", algo.data(), 0));
      params.push_back(TSRL_PARAM_construct_int("use_derivation_function", &df));
    } else {
      params.push_back(TSRL_PARAM_construct_utf8_string("digest", algo.data(), 0));
      if (std::string(c.m->kind) == "HMAC")
        params.push_back(TSRL_PARAM_construct_utf8_string("mac", mac, 0));
    }
    params.push_back(TSRL_PARAM_construct_end());
    if (!EVP_RAND_instantiate(drbg_, 0, c.pr, ptr(c.pers), c.pers.size(), params.data()))
      return "failed";
    // With prediction resistance this step is left out, since fresh entropy is loaded before each
    // generate request instead.
    if (!c.pr && !c.reseed_entropy.empty() &&
        (!load(c.reseed_entropy, nullptr) ||
         !EVP_RAND_reseed(drbg_, 0, nullptr, 0, ptr(c.reseed_adin), c.reseed_adin.size())))
      return "failed";
    Bytes out(c.outlen);
    // The order matters: each load must come just before the request that uses it, and || stops at
    // the first failure. The second request overwrites the first one's output, but its result
    // still depends on the state the first left behind.
    if ((c.pr && !load(c.e1, nullptr)) ||
        !EVP_RAND_generate(drbg_, out.data(), out.size(), 0, c.pr, ptr(c.a1), c.a1.size()) ||
        (c.pr && !load(c.e2, nullptr)) ||
        !EVP_RAND_generate(drbg_, out.data(), out.size(), 0, c.pr, ptr(c.a2), c.a2.size()))
      return "failed";
    return to_hex(out);
  }
  EVP_RAND_CTX* parent_ = nullptr;
  EVP_RAND_CTX* drbg_ = nullptr;
};

Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// Both ends are included, and hi must not be below lo: between(rng, 8, 32) adds 0 to 24 to 8.
size_t between(std::mt19937_64& rng, size_t lo, size_t hi) {
  return lo + static_cast<size_t>(rng() % (hi - lo + 1));
}

// A case within the generator's limits: without the derivation function CTR-DRBG takes exactly
// seedlen bytes of entropy and at most seedlen of the other inputs.
Case random_case(std::mt19937_64& rng, const Mechanism& m, int df, bool pr) {
  // Positional, so the values must follow the order of the fields in Case: nine empty byte
  // strings, then the length.
  Case c{&m, df, pr, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0};
  const bool nodf = m.keylen != 0 && df == 0;
  // Key length plus one AES block: 32, 40 or 48 bytes. It is used only for CTR without the
  // derivation function.
  const size_t seedlen = m.keylen + 16;
  // Otherwise at least the mechanism's strength in bytes: 192 bits gives 24 to 64.
  auto entropy = [&] {
    return random_bytes(rng, nodf ? seedlen : between(rng, m.strength / 8, 64));
  };
  auto input = [&] {
    // About a third of the optional inputs are empty, to cover the case where none is given.
    const size_t n = rng() % 3 == 0 ? 0 : between(rng, 1, nodf ? seedlen : 64);
    return random_bytes(rng, n);
  };
  c.pers = input();
  c.entropy = entropy();
  // The minimum is half the strength: 128 bits gives 8 to 32 bytes. Without the derivation
  // function the nonce stays empty.
  if (!nodf) c.nonce = random_bytes(rng, between(rng, m.strength / 16, 32));
  if (pr) {
    c.e1 = entropy();
    c.e2 = entropy();
  } else if (rng() % 2 == 0) {
    c.reseed_entropy = entropy();
    c.reseed_adin = input();
  }
  c.a1 = input();
  c.a2 = input();
  c.outlen = between(rng, 1, 300);
  return c;
}

// Fields are separated by spaces, so an empty one needs a visible mark or the later ones would
// shift.
std::string field(const Bytes& b) { return b.empty() ? "-" : to_hex(b); }

TEST_F(DrbgModel, RandomCasesAgainstTheModel) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  std::vector<Case> cases;
  for (const Mechanism& m : kMechanisms)
    for (int df : {0, 1}) {
      // Leaves 144 CTR cases (3 ciphers, 2 df, 2 pr, 12 each) and 240 for the ten digest rows, 384
      // in all.
      if (m.keylen == 0 && df == 1) continue;  // no derivation function choice
      for (bool pr : {false, true})
        for (int i = 0; i < 12; ++i) cases.push_back(random_case(rng, m, df, pr));
    }
  std::string input;
  for (const Case& c : cases) {
    input += std::string(c.m->kind) + " " + c.m->algo + " " + std::to_string(c.df) + " " +
             (c.pr ? "1" : "0") + " " + field(c.pers) + " " + field(c.entropy) + " " +
             field(c.nonce) + " " + field(c.reseed_entropy) + " " + field(c.reseed_adin) + " " +
             field(c.e1) + " " + field(c.a1) + " " + field(c.e2) + " " + field(c.a2) + " " +
             std::to_string(c.outlen) + "\n";
  }
  const tsrl::test::ToolResult model =
      tsrl::test::run_tool({TSRL_MODEL_PYTHON, TSRL_DRBG_MODEL}, input);
  ASSERT_EQ(model.status, 0);
  std::vector<std::string> expected;
  for (size_t pos = 0; pos < model.out.size();) {
    const size_t end = model.out.find('\n', pos);
    // If the last line has no newline, end is npos and the count is still large enough to take the
    // rest.
    expected.push_back(model.out.substr(pos, end - pos));
    pos = end == std::string::npos ? model.out.size() : end + 1;
  }
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.m->drbg) + " " + c.m->algo + " df " + std::to_string(c.df) + " pr " +
                 std::to_string(c.pr) + " case " + std::to_string(i));
    // A step that fails in run() yields "failed", which cannot equal a hex string, and the
    // library's last error is printed with it.
    EXPECT_EQ(run(c), expected[i]) << ERR_reason_error_string(ERR_peek_last_error());
  }
}

}  // namespace
