// Encoder methods and chains over the toy provider: fetch rules, instances, the chain search
// with one and two hops, selection, output types and structures, and the data forms.
#include "tessrel/encoder.h"

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "ed_fixture.h"
#include "support/wipe_check.h"

namespace edtest {
namespace {

using EncoderTest = EdTest;

struct FetchCase {
  const char* name;
  const char* propq;
  bool found;
  int reason;  // when not found
};

// A table with newctx but no freectx, or without encode, is refused ("fetch failed" after
// "invalid provider functions"); one with neither newctx nor freectx is accepted. Each case
// runs first in a context of its own: the first fetch builds every encoder of the provider.
TEST_F(EncoderTest, FetchRules) {
  const FetchCase cases[] = {
      {"TOY", "structure=PrivateKeyInfo", true, 0},
      {"TOY-ALIAS", "structure=SubjectPublicKeyInfo", true, 0},
      {"DER", nullptr, true, 0},
      {"BROKEN-NEWCTX", nullptr, false, ERR_R_FETCH_FAILED},
      {"BROKEN-ENCODE", nullptr, false, ERR_R_FETCH_FAILED},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSRL_LIB_CTX* lc = TSRL_LIB_CTX_new();
    ASSERT_EQ(TSRL_PROVIDER_add_builtin(lc, "toy", toyed::toy_init), 1);
    TSRL_PROVIDER* p = TSRL_PROVIDER_load(lc, "toy");
    ERR_clear_error();
    TSRL_ENCODER* e = TSRL_ENCODER_fetch(lc, c.name, c.propq);
    EXPECT_EQ(e != nullptr, c.found);
    if (!c.found) {
      EXPECT_EQ(ERR_GET_LIB(last_error()), ERR_LIB_TSRL_ENCODER);
      EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(c.reason));
    }
    if (c.reason == ERR_R_FETCH_FAILED) {
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), ERR_GET_REASON(ERR_R_INVALID_PROVIDER_FUNCTIONS));
    }
    ERR_clear_error();
    TSRL_ENCODER_free(e);
    TSRL_PROVIDER_unload(p);
    TSRL_LIB_CTX_free(lc);
  }
}

// A name no provider offers, after the provider's encoders were built: "unsupported".
TEST_F(EncoderTest, UnknownNameIsUnsupported) {
  TSRL_ENCODER_free(TSRL_ENCODER_fetch(ctx_, "DER", nullptr));
  ERR_clear_error();
  EXPECT_EQ(TSRL_ENCODER_fetch(ctx_, "NO-SUCH-ENCODER", "provider=toy"), nullptr);
  EXPECT_EQ(ERR_GET_LIB(last_error()), ERR_LIB_TSRL_ENCODER);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(ERR_R_UNSUPPORTED));
  EXPECT_NE(last_error_data().find(", Name (NO-SUCH-ENCODER : 0), Properties (provider=toy)"),
            std::string::npos);
}

TEST_F(EncoderTest, Accessors) {
  TSRL_ENCODER* e = TSRL_ENCODER_fetch(ctx_, "TOY-ALIAS", "structure=PrivateKeyInfo");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(TSRL_ENCODER_get0_name(e), "TOY");
  EXPECT_STREQ(TSRL_ENCODER_get0_description(e), "toy to DER");
  EXPECT_STREQ(TSRL_ENCODER_get0_properties(e), "provider=toy,output=DER,structure=PrivateKeyInfo");
  EXPECT_EQ(TSRL_ENCODER_get0_provider(e), toy_);
  EXPECT_EQ(TSRL_ENCODER_is_a(e, "toy-alias"), 1);
  EXPECT_EQ(TSRL_ENCODER_is_a(e, "DER"), 0);
  std::set<std::string> names;
  EXPECT_EQ(
      TSRL_ENCODER_names_do_all(
          e, [](const char* n, void* a) { static_cast<std::set<std::string>*>(a)->insert(n); },
          &names),
      1);
  EXPECT_EQ(names, (std::set<std::string>{"TOY", "TOY-ALIAS"}));
  EXPECT_EQ(TSRL_ENCODER_up_ref(e), 1);
  TSRL_ENCODER_free(e);
  TSRL_ENCODER_free(e);
  EXPECT_EQ(TSRL_ENCODER_get0_provider(nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(TSRL_ENCODER_names_do_all(nullptr, nullptr, nullptr), 0);
}

TEST_F(EncoderTest, DoAllProvidedSeesEveryEncoder) {
  std::multiset<std::string> seen;
  TSRL_ENCODER_do_all_provided(
      ctx_,
      [](TSRL_ENCODER* e, void* a) {
        const char* d = TSRL_ENCODER_get0_description(e);
        static_cast<std::multiset<std::string>*>(a)->insert(d != nullptr ? d : "-");
      },
      &seen);
  // The refused tables are not among them; the one without output property ("-") is.
  EXPECT_EQ(seen, (std::multiset<std::string>{"toy to DER", "toy public to DER", "DER to text",
                                              "toy to text", "-"}));
}

// An encoder without newctx and freectx gets a null context, and freeing its instance calls
// no freectx; one with them gets its context and frees it.
TEST_F(EncoderTest, InstancesWithAndWithoutContext) {
  TSRL_ENCODER* plain = TSRL_ENCODER_fetch(ctx_, "TOY", "structure=SubjectPublicKeyInfo");
  TSRL_ENCODER* full = TSRL_ENCODER_fetch(ctx_, "TOY", "structure=PrivateKeyInfo");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(full, nullptr);
  TSRL_ENCODER_CTX* ctx = TSRL_ENCODER_CTX_new();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(TSRL_ENCODER_CTX_add_encoder(ctx, plain), 1);
  EXPECT_EQ(TSRL_ENCODER_CTX_add_encoder(ctx, full), 1);
  EXPECT_EQ(TSRL_ENCODER_CTX_get_num_encoders(ctx), 2);
  EXPECT_EQ(toyed::g_rec.newctx, 1);
  auto* i0 = static_cast<TSRL_ENCODER_INSTANCE*>(TESSREL_sk_value(ctx->encoder_insts, 0));
  auto* i1 = static_cast<TSRL_ENCODER_INSTANCE*>(TESSREL_sk_value(ctx->encoder_insts, 1));
  EXPECT_EQ(TSRL_ENCODER_INSTANCE_get_encoder_ctx(i0), nullptr);
  EXPECT_NE(TSRL_ENCODER_INSTANCE_get_encoder_ctx(i1), nullptr);
  // Unquoted property values are kept in lower case; every comparison ignores case.
  EXPECT_STRCASEEQ(TSRL_ENCODER_INSTANCE_get_output_type(i0), "DER");
  EXPECT_STRCASEEQ(TSRL_ENCODER_INSTANCE_get_output_structure(i0), "SubjectPublicKeyInfo");
  EXPECT_EQ(TSRL_ENCODER_INSTANCE_get_encoder(i1), full);
  EXPECT_EQ(TSRL_ENCODER_INSTANCE_get_encoder(nullptr), nullptr);
  const TSRL_PARAM none[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(TSRL_ENCODER_CTX_set_params(ctx, none), 1);
  TSRL_ENCODER_CTX_free(ctx);
  EXPECT_EQ(toyed::g_rec.freectx, 1);
  TSRL_ENCODER_free(plain);
  TSRL_ENCODER_free(full);
}

TEST_F(EncoderTest, MissingOutputPropertyRefusesTheInstance) {
  TSRL_ENCODER* e = TSRL_ENCODER_fetch(ctx_, "NO-OUTPUT", nullptr);
  ASSERT_NE(e, nullptr);
  TSRL_ENCODER_CTX* ctx = TSRL_ENCODER_CTX_new();
  EXPECT_EQ(TSRL_ENCODER_CTX_add_encoder(ctx, e), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(ERR_R_INVALID_PROPERTY_DEFINITION));
  EXPECT_NE(last_error_data().find("mandatory 'output' property is missing for encoder NO-OUTPUT"),
            std::string::npos);
  EXPECT_EQ(TSRL_ENCODER_CTX_get_num_encoders(ctx), 0);
  TSRL_ENCODER_CTX_free(ctx);
  TSRL_ENCODER_free(e);
}

TEST_F(EncoderTest, ContextSetters) {
  TSRL_ENCODER_CTX* ctx = TSRL_ENCODER_CTX_new();
  EXPECT_EQ(TSRL_ENCODER_CTX_set_selection(ctx, 0), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(TSRL_ENCODER_CTX_set_selection(nullptr, 1), 0);
  EXPECT_EQ(TSRL_ENCODER_CTX_set_output_type(ctx, nullptr), 0);
  EXPECT_EQ(TSRL_ENCODER_CTX_set_params(nullptr, nullptr), 0);
  EXPECT_EQ(TSRL_ENCODER_CTX_set_params(ctx, nullptr), 1);  // no instances
  EXPECT_EQ(TSRL_ENCODER_CTX_get_num_encoders(nullptr), 0);
  EXPECT_EQ(TSRL_ENCODER_CTX_add_extra(ctx, ctx_, nullptr), 1);
  // No instance: the "No encoders were found" entry.
  ERR_clear_error();
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(TSRL_ENCODER_to_bio(ctx, out), 0);
  EXPECT_EQ(ERR_GET_LIB(last_error()), ERR_LIB_TSRL_ENCODER);
  EXPECT_EQ(ERR_GET_REASON(last_error()), TSRL_ENCODER_R_ENCODER_NOT_FOUND);
  EXPECT_EQ(last_error_data().rfind("No encoders were found.", 0), 0u);
  // Instances but no construct: "init fail".
  TSRL_ENCODER* e = TSRL_ENCODER_fetch(ctx_, "TOY", "structure=PrivateKeyInfo");
  ASSERT_EQ(TSRL_ENCODER_CTX_add_encoder(ctx, e), 1);
  EXPECT_EQ(TSRL_ENCODER_to_bio(ctx, out), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(ERR_R_INIT_FAIL));
  BIO_free(out);
  TSRL_ENCODER_free(e);
  TSRL_ENCODER_CTX_free(ctx);
}

// A hand-made chain: construct hands out a toy key, cleanup counts.
struct Hand {
  toyed::Key key;
  int constructs = 0;
  int cleanups = 0;
};

const void* hand_construct(TSRL_ENCODER_INSTANCE*, void* arg) {
  auto* h = static_cast<Hand*>(arg);
  ++h->constructs;
  return &h->key;
}
void hand_cleanup(void* arg) { ++static_cast<Hand*>(arg)->cleanups; }

class HandChain : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    ctx = TSRL_ENCODER_CTX_new();
    hand = static_cast<Hand*>(CRYPTO_zalloc(sizeof(Hand), __FILE__, __LINE__));
    new (hand) Hand{toyed::make_key(1), 0, 0};
    ASSERT_EQ(TSRL_ENCODER_CTX_set_construct(ctx, hand_construct), 1);
    ASSERT_EQ(TSRL_ENCODER_CTX_set_construct_data(ctx, hand), 1);
    ASSERT_EQ(TSRL_ENCODER_CTX_set_cleanup(ctx, hand_cleanup), 1);
    ASSERT_EQ(TSRL_ENCODER_CTX_set_selection(ctx, EVP_PKEY_KEYPAIR), 1);
  }
  void TearDown() override {
    TSRL_ENCODER_CTX_free(ctx);  // frees hand, the construct data
    for (TSRL_ENCODER* e : held) TSRL_ENCODER_free(e);
    EncoderTest::TearDown();
  }
  void add(const char* name, const char* propq) {
    TSRL_ENCODER* e = TSRL_ENCODER_fetch(ctx_, name, propq);
    ASSERT_NE(e, nullptr);
    held.push_back(e);
    ASSERT_EQ(TSRL_ENCODER_CTX_add_encoder(ctx, e), 1);
    ERR_clear_error();  // the first fetch refused the broken tables loudly
  }
  std::string run(int* ok) {
    unsigned char* out = nullptr;
    size_t len = 0;
    *ok = TSRL_ENCODER_to_data(ctx, &out, &len);
    std::string s = out != nullptr ? bytes(out, len) : "";
    CRYPTO_free(out, __FILE__, __LINE__);
    return s;
  }
  TSRL_ENCODER_CTX* ctx = nullptr;
  Hand* hand = nullptr;
  std::vector<TSRL_ENCODER*> held;
};

// Of two encoders that fit the top level, the one added last runs.
TEST_F(HandChain, LastAddedRunsFirst) {
  add("TOY", "structure=SubjectPublicKeyInfo");
  add("TOY", "structure=PrivateKeyInfo");
  ASSERT_EQ(TSRL_ENCODER_CTX_set_output_type(ctx, "der"), 1);
  int ok = 0;
  const std::string out = run(&ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(out, toyed::der_of(hand->key, true));
  EXPECT_EQ(hand->constructs, 1);
  EXPECT_EQ(hand->cleanups, 1);
}

// Two hops: the key encoder writes DER into memory, the DER encoder gets it as abstract
// parameters with the key encoder's name and output structure, and writes the caller's output.
// The key of make_key(1): public 01..08, private a1..a8.
TEST_F(HandChain, TwoHopChainPassesTypeStructureAndData) {
  add("TOY", "structure=PrivateKeyInfo");
  add("DER", nullptr);
  ASSERT_EQ(TSRL_ENCODER_CTX_set_output_type(ctx, "PEM"), 1);
  int ok = 0;
  const std::string out = run(&ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(out,
            "-----BEGIN TOY PRIVATE KEY-----\n"
            "544b030102030405060708a1a2a3a4a5a6a7a8\n"
            "-----END TOY PRIVATE KEY-----\n");
  EXPECT_EQ(toyed::g_rec.last_data_type, "TOY");
  EXPECT_STRCASEEQ(toyed::g_rec.last_data_structure.c_str(), "PrivateKeyInfo");
  EXPECT_EQ(toyed::g_rec.encodes, 2);
}

// The encoder without a context of its own runs in a chain too.
TEST_F(HandChain, EncoderWithoutContextRunsBelowTheTop) {
  add("TOY", "structure=SubjectPublicKeyInfo");
  add("DER", nullptr);
  ASSERT_EQ(TSRL_ENCODER_CTX_set_output_type(ctx, "PEM"), 1);
  int ok = 0;
  EXPECT_EQ(run(&ok), toyed::pem_of(toyed::der_of(hand->key, false), "TOY PUBLIC KEY"));
  EXPECT_EQ(ok, 1);
  EXPECT_STRCASEEQ(toyed::g_rec.last_data_structure.c_str(), "SubjectPublicKeyInfo");
}

struct ChoiceCase {
  const char* output_type;
  const char* output_structure;
  int ok;
  const char* expected;  // "priv", "pub", "pem-priv" or ""
};

TEST_F(HandChain, OutputTypeAndStructureChooseTheChain) {
  add("TOY", "structure=SubjectPublicKeyInfo");
  add("TOY", "structure=PrivateKeyInfo");
  add("DER", nullptr);
  const ChoiceCase cases[] = {
      {"DER", "SubjectPublicKeyInfo", 1, "pub"},     {"DER", "privatekeyinfo", 1, "priv"},
      {"PEM", "SubjectPublicKeyInfo", 1, "pem-pub"}, {"PEM", nullptr, 1, "pem-priv"},
      {"DER", "EncryptedPrivateKeyInfo", 0, ""},     {"TEXT", nullptr, 0, ""},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(std::string(c.output_type) + "/" +
                 (c.output_structure ? c.output_structure : "-"));
    ctx->output_type = c.output_type;
    ctx->output_structure = c.output_structure;
    ERR_clear_error();
    int ok = -1;
    const std::string out = run(&ok);
    EXPECT_EQ(ok, c.ok);
    const std::string expected =
        std::string(c.expected) == "pub"    ? toyed::der_of(hand->key, false)
        : std::string(c.expected) == "priv" ? toyed::der_of(hand->key, true)
        : std::string(c.expected) == "pem-pub"
            ? toyed::pem_of(toyed::der_of(hand->key, false), "TOY PUBLIC KEY")
        : std::string(c.expected) == "pem-priv"
            ? toyed::pem_of(toyed::der_of(hand->key, true), "TOY PRIVATE KEY")
            : "";
    EXPECT_EQ(out, expected);
    // A chain that does not fit is no error.
    if (c.ok == 0) {
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
  }
  // Every object construct gave was cleaned up again.
  EXPECT_EQ(hand->constructs, hand->cleanups);
}

TEST_F(HandChain, ToDataForms) {
  add("TOY", "structure=PrivateKeyInfo");
  ASSERT_EQ(TSRL_ENCODER_CTX_set_output_type(ctx, "DER"), 1);
  const std::string der = toyed::der_of(hand->key, true);
  // Length only.
  size_t len = 0;
  EXPECT_EQ(TSRL_ENCODER_to_data(ctx, nullptr, &len), 1);
  EXPECT_EQ(len, der.size());
  // A buffer one byte too small: nothing written, pointer and room unchanged.
  unsigned char buf[64] = {};
  unsigned char* p = buf;
  len = der.size() - 1;
  EXPECT_EQ(TSRL_ENCODER_to_data(ctx, &p, &len), 0);
  EXPECT_EQ(p, buf);
  EXPECT_EQ(len, der.size() - 1);
  EXPECT_EQ(buf[0], 0);
  // Room enough: written, pointer advanced, room reduced.
  len = sizeof(buf);
  EXPECT_EQ(TSRL_ENCODER_to_data(ctx, &p, &len), 1);
  EXPECT_EQ(p, buf + der.size());
  EXPECT_EQ(len, sizeof(buf) - der.size());
  EXPECT_EQ(bytes(buf, der.size()), der);
  EXPECT_EQ(TSRL_ENCODER_to_data(ctx, &p, nullptr), 0);
}

// With a cipher, the text encoder asks the context's pass phrase and encrypts.
TEST_F(HandChain, CipherAndPassphraseEncrypt) {
  add("TOY", "structure=PrivateKeyInfo");
  add("DER", nullptr);
  ASSERT_EQ(TSRL_ENCODER_CTX_set_output_type(ctx, "PEM"), 1);
  EXPECT_EQ(TSRL_ENCODER_CTX_set_cipher(ctx, "AES-256-CBC", nullptr), 1);
  EXPECT_EQ(TSRL_ENCODER_CTX_set_passphrase(ctx, reinterpret_cast<const unsigned char*>("pw"), 2),
            1);
  int ok = 0;
  EXPECT_EQ(run(&ok), toyed::pem_of(toyed::der_of(hand->key, true), "TOY PRIVATE KEY", "pw"));
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(toyed::g_rec.passphrase_asks, 1);
}

// A construct callback that gives nothing makes the run fail without cleanup.
TEST_F(HandChain, ConstructFailureFailsTheRun) {
  add("TOY", "structure=PrivateKeyInfo");
  ASSERT_EQ(TSRL_ENCODER_CTX_set_construct(
                ctx, [](TSRL_ENCODER_INSTANCE*, void*) -> const void* { return nullptr; }),
            1);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(TSRL_ENCODER_to_bio(ctx, out), 0);
  EXPECT_EQ(hand->cleanups, 0);
  BIO_free(out);
}

// The private key's DER travels between the two encoders in library memory; it is wiped when
// freed (the opener checks the tracked bytes at close).
TEST_F(HandChain, IntermediatePrivateDerIsWiped) {
  const unsigned char secret[8] = {0x3c, 0x91, 0x07, 0xe5, 0x5a, 0xd2, 0x68, 0xbf};
  std::memcpy(hand->key.priv, secret, 8);
  tsrl::test::track_key_bytes(secret);
  add("TOY", "structure=PrivateKeyInfo");
  add("DER", nullptr);
  ASSERT_EQ(TSRL_ENCODER_CTX_set_output_type(ctx, "PEM"), 1);
  int ok = 0;
  const std::string out = run(&ok);
  EXPECT_EQ(ok, 1);
  // The construct data holds the key itself: clear it, then nothing else may hold it.
  std::memset(hand->key.priv, 0, 8);
  EXPECT_FALSE(tsrl::test::pool_holds(secret));
}

}  // namespace
}  // namespace edtest
