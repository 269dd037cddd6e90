// Decoder methods and chains over the toy provider: fetch rules, the chain search from text
// through DER to a key, the start input type, errors of decoders that do or do not recognise
// their input, the extension of a chain, and decoding from memory.
#include "tessrel/decoder.h"

#include <cstring>
#include <string>
#include <vector>

#include "ed_fixture.h"

namespace edtest {
namespace {

using DecoderTest = EdTest;

TEST_F(DecoderTest, FetchRules) {
  TSRL_DECODER* pem = TSRL_DECODER_fetch(ctx_, "DER", "input=PEM");
  ASSERT_NE(pem, nullptr);  // no newctx, no freectx: accepted
  EXPECT_STREQ(TSRL_DECODER_get0_description(pem), "text to DER");
  EXPECT_EQ(TSRL_DECODER_is_a(pem, "der"), 1);
  TSRL_DECODER_free(pem);
  ERR_clear_error();
  EXPECT_EQ(TSRL_DECODER_fetch(ctx_, "NO-SUCH-DECODER", nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(ERR_R_UNSUPPORTED));
  EXPECT_NE(last_error_data().find("Name (NO-SUCH-DECODER : 0), Properties (<null>)"),
            std::string::npos);
}

// A table without decode is refused when the provider's decoders are built: the fetch that
// builds them reports "fetch failed" after "invalid provider functions".
TEST_F(DecoderTest, TableWithoutDecodeIsRefused) {
  TSRL_LIB_CTX* lc = TSRL_LIB_CTX_new();
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(lc, "toy", toyed::toy_init), 1);
  TSRL_PROVIDER* p = TSRL_PROVIDER_load(lc, "toy");
  ERR_clear_error();
  EXPECT_EQ(TSRL_DECODER_fetch(lc, "BROKEN-DECODE", nullptr), nullptr);
  EXPECT_EQ(ERR_GET_LIB(last_error()), ERR_LIB_TSRL_DECODER);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(ERR_R_FETCH_FAILED));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), ERR_GET_REASON(ERR_R_INVALID_PROVIDER_FUNCTIONS));
  ERR_clear_error();
  TSRL_PROVIDER_unload(p);
  TSRL_LIB_CTX_free(lc);
}

// What the construct callback saw.
struct Seen {
  std::vector<std::string> calls;  // "raw:<structure>" or "key"
  toyed::Key* key = nullptr;
};

int record_construct(TSRL_DECODER_INSTANCE*, const TSRL_PARAM* params, void* arg) {
  auto* s = static_cast<Seen*>(arg);
  const TSRL_PARAM* ref = TSRL_PARAM_locate_const(params, "reference");
  if (ref == nullptr) {
    const char* st = "-";
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "data-structure"))
      (void)TSRL_PARAM_get_utf8_string_ptr(p, &st);
    s->calls.push_back(std::string("raw:") + st);
    return 0;
  }
  s->calls.push_back("key");
  // Take the key over, as a key management's load does.
  toyed::Key** slot = static_cast<toyed::Key**>(ref->data);
  s->key = *slot;
  *slot = nullptr;
  return 1;
}

class HandDecoder : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    ctx = TSRL_DECODER_CTX_new();
    ASSERT_EQ(TSRL_DECODER_CTX_set_construct(ctx, record_construct), 1);
    ASSERT_EQ(TSRL_DECODER_CTX_set_construct_data(ctx, &seen), 1);
  }
  void TearDown() override {
    TSRL_DECODER_CTX_free(ctx);
    delete seen.key;
    for (TSRL_DECODER* d : held) TSRL_DECODER_free(d);
    DecoderTest::TearDown();
  }
  void add(const char* name, const char* propq) {
    TSRL_DECODER* d = TSRL_DECODER_fetch(ctx_, name, propq);
    ASSERT_NE(d, nullptr);
    held.push_back(d);
    ASSERT_EQ(TSRL_DECODER_CTX_add_decoder(ctx, d), 1);
    // The first fetch built every decoder of the provider, refusing the broken one loudly.
    ERR_clear_error();
  }
  int decode(const std::string& in) {
    BIO* b = BIO_new_mem_buf(in.data(), static_cast<int>(in.size()));
    const int ok = TSRL_DECODER_from_bio(ctx, b);
    BIO_free(b);
    return ok;
  }
  TSRL_DECODER_CTX* ctx = nullptr;
  Seen seen;
  std::vector<TSRL_DECODER*> held;
};

// The text decoder (added last) runs first on text; its DER goes to construct first, then to
// the key decoder, whose key construct takes.
TEST_F(HandDecoder, TextThroughDerToKey) {
  add("TOY", "structure=PrivateKeyInfo");
  add("DER", "input=PEM");
  const toyed::Key k = toyed::make_key(3);
  EXPECT_EQ(decode(toyed::pem_of(toyed::der_of(k, true), "TOY PRIVATE KEY")), 1);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"raw:PrivateKeyInfo", "key"}));
  ASSERT_NE(seen.key, nullptr);
  EXPECT_TRUE(seen.key->has_priv);
  EXPECT_EQ(std::memcmp(seen.key->priv, k.priv, 8), 0);
  EXPECT_EQ(toyed::g_rec.pem_decodes, 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// DER input: the text decoder does not recognise it and leaves no error; the key decoder reads
// it at the top level from the same position.
TEST_F(HandDecoder, DerSkipsTheTextDecoder) {
  add("TOY", "structure=PrivateKeyInfo");
  add("DER", "input=PEM");
  const toyed::Key k = toyed::make_key(4);
  EXPECT_EQ(decode(toyed::der_of(k, true)), 1);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"key"}));
  EXPECT_EQ(toyed::g_rec.pem_decodes, 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(HandDecoder, StartInputTypeKeepsOtherDecodersOut) {
  add("TOY", "structure=PrivateKeyInfo");
  add("DER", "input=PEM");
  ASSERT_EQ(TSRL_DECODER_CTX_set_input_type(ctx, "der"), 1);
  EXPECT_EQ(decode(toyed::der_of(toyed::make_key(5), true)), 1);
  EXPECT_EQ(toyed::g_rec.pem_decodes, 0);
}

struct UnsupportedCase {
  const char* input_type;
  const char* input_structure;
  const char* message;
};

// Input nobody recognises: 0 and exactly one "unsupported" entry saying what was expected.
TEST_F(HandDecoder, UnrecognisedInputGivesOneUnsupportedEntry) {
  add("TOY", "structure=PrivateKeyInfo");
  add("DER", "input=PEM");
  const UnsupportedCase cases[] = {
      {nullptr, nullptr, "No supported data to decode. "},
      {"DER", nullptr, "No supported data to decode. Input type: DER"},
      {nullptr, "PrivateKeyInfo", "No supported data to decode. Input structure: PrivateKeyInfo"},
      {"PEM", "PrivateKeyInfo",
       "No supported data to decode.  Input type: PEM, Input structure: PrivateKeyInfo"},
  };
  for (const UnsupportedCase& c : cases) {
    SCOPED_TRACE(c.message);
    ctx->start_input_type = c.input_type;
    ctx->input_structure = c.input_structure;
    ERR_clear_error();
    EXPECT_EQ(decode("not a key at all"), 0);
    EXPECT_EQ(ERR_GET_LIB(last_error()), ERR_LIB_TSRL_DECODER);
    EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(ERR_R_UNSUPPORTED));
    EXPECT_EQ(last_error_data(), c.message);
    EXPECT_EQ(drain_errors(), 1);
  }
}

// A decoder that fails hard ends the search; its errors stay and no "unsupported" is added.
TEST_F(HandDecoder, HardFailureKeepsItsErrors) {
  add("TOY", "structure=PrivateKeyInfo");
  add("DER", "input=PEM");
  toyed::g_rec.pem_decoder_fails = true;
  ERR_clear_error();
  EXPECT_EQ(decode(toyed::der_of(toyed::make_key(6), true)), 0);
  EXPECT_TRUE(seen.calls.empty());
  EXPECT_EQ(toyed::g_rec.decodes, 0);  // the key decoder was not reached
  EXPECT_EQ(ERR_GET_LIB(last_error()), ERR_LIB_USER);
  EXPECT_EQ(ERR_GET_REASON(last_error()), 7);
  EXPECT_EQ(drain_errors(), 1);
}

TEST_F(HandDecoder, NoDecodersMessage) {
  ERR_clear_error();
  EXPECT_EQ(decode("x"), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), TSRL_DECODER_R_DECODER_NOT_FOUND);
  EXPECT_EQ(last_error_data().rfind("No decoders were found.", 0), 0u);
  EXPECT_EQ(TSRL_DECODER_from_bio(ctx, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

// add_extra brings the decoders that feed the ones present; a second call adds nothing.
TEST_F(HandDecoder, AddExtraCompletesTheChain) {
  TSRL_DECODER_CTX* empty = TSRL_DECODER_CTX_new();
  EXPECT_EQ(TSRL_DECODER_CTX_add_extra(empty, ctx_, nullptr), 1);
  EXPECT_EQ(TSRL_DECODER_CTX_get_num_decoders(empty), 0);
  TSRL_DECODER_CTX_free(empty);

  add("TOY", "structure=PrivateKeyInfo");
  EXPECT_EQ(TSRL_DECODER_CTX_add_extra(ctx, ctx_, nullptr), 1);
  ASSERT_EQ(TSRL_DECODER_CTX_get_num_decoders(ctx), 2);
  auto* added = static_cast<TSRL_DECODER_INSTANCE*>(TESSREL_sk_value(ctx->decoder_insts, 1));
  EXPECT_STRCASEEQ(TSRL_DECODER_INSTANCE_get_input_type(added), "PEM");
  int was_set = -1;
  EXPECT_EQ(TSRL_DECODER_INSTANCE_get_input_structure(added, &was_set), nullptr);
  EXPECT_EQ(was_set, 0);
  EXPECT_EQ(TSRL_DECODER_CTX_add_extra(ctx, ctx_, nullptr), 1);
  EXPECT_EQ(TSRL_DECODER_CTX_get_num_decoders(ctx), 2);
  EXPECT_EQ(decode(toyed::pem_of(toyed::der_of(toyed::make_key(7), true), "TOY PRIVATE KEY")), 1);
  EXPECT_EQ(seen.calls.back(), "key");
}

// From memory: the pointer moves past the block read; a failure leaves it alone.
TEST_F(HandDecoder, FromDataAdvancesPastOneBlock) {
  add("TOY", "structure=PrivateKeyInfo");
  add("DER", "input=PEM");
  const std::string first =
      toyed::pem_of(toyed::der_of(toyed::make_key(8), true), "TOY PRIVATE KEY");
  const std::string second =
      toyed::pem_of(toyed::der_of(toyed::make_key(9), true), "TOY PRIVATE KEY");
  const std::string both = first + second;
  const auto* p = reinterpret_cast<const unsigned char*>(both.data());
  size_t len = both.size();
  ASSERT_EQ(TSRL_DECODER_from_data(ctx, &p, &len), 1);
  EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(both.data()) + first.size());
  EXPECT_EQ(len, second.size());
  delete seen.key;
  seen.key = nullptr;
  ASSERT_EQ(TSRL_DECODER_from_data(ctx, &p, &len), 1);
  ASSERT_NE(seen.key, nullptr);
  EXPECT_EQ(seen.key->pub[0], 9);
  EXPECT_EQ(len, 0u);
  const std::string junk = "junk";
  const auto* q = reinterpret_cast<const unsigned char*>(junk.data());
  size_t qlen = junk.size();
  EXPECT_EQ(TSRL_DECODER_from_data(ctx, &q, &qlen), 0);
  EXPECT_EQ(q, reinterpret_cast<const unsigned char*>(junk.data()));
  EXPECT_EQ(qlen, junk.size());
  EXPECT_EQ(TSRL_DECODER_from_data(ctx, nullptr, &qlen), 0);
}

// Instances of a decoder without newctx have no context and free none; copies of instances
// never share a context.
TEST_F(HandDecoder, InstanceContextsAndCopies) {
  add("DER", "input=PEM");
  add("TOY", "structure=PrivateKeyInfo");
  EXPECT_EQ(toyed::g_rec.newctx, 1);
  auto* pem = static_cast<TSRL_DECODER_INSTANCE*>(TESSREL_sk_value(ctx->decoder_insts, 0));
  auto* key = static_cast<TSRL_DECODER_INSTANCE*>(TESSREL_sk_value(ctx->decoder_insts, 1));
  EXPECT_EQ(TSRL_DECODER_INSTANCE_get_decoder_ctx(pem), nullptr);
  TSRL_DECODER_INSTANCE* copy = tsrl_decoder_instance_dup(key);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(TSRL_DECODER_INSTANCE_get_decoder_ctx(copy),
            TSRL_DECODER_INSTANCE_get_decoder_ctx(key));
  EXPECT_EQ(toyed::g_rec.newctx, 2);
  TSRL_DECODER_INSTANCE* pem_copy = tsrl_decoder_instance_dup(pem);
  ASSERT_NE(pem_copy, nullptr);
  EXPECT_EQ(TSRL_DECODER_INSTANCE_get_decoder_ctx(pem_copy), nullptr);
  tsrl_decoder_instance_free(pem_copy);
  tsrl_decoder_instance_free(copy);
  EXPECT_EQ(toyed::g_rec.freectx, 1);
}

// The export call hands the reference to the instance's decoder, whose export gives the key's
// parameters to the callback; each missing argument is refused before the decoder is reached.
TEST_F(HandDecoder, ExportThroughTheInstance) {
  add("TOY", "structure=PrivateKeyInfo");
  auto* inst = static_cast<TSRL_DECODER_INSTANCE*>(TESSREL_sk_value(ctx->decoder_insts, 0));
  toyed::Key key;
  key.has_pub = true;
  toyed::Key* ref = &key;
  int calls = 0;
  TSRL_CALLBACK* count = [](const TSRL_PARAM* params, void* arg) {
    if (TSRL_PARAM_locate_const(params, "pub") != nullptr) ++*static_cast<int*>(arg);
    return 1;
  };
  EXPECT_EQ(TSRL_DECODER_export(inst, &ref, sizeof ref, count, &calls), 1);
  EXPECT_EQ(calls, 1);
  struct Missing {
    TSRL_DECODER_INSTANCE* inst;
    const void* ref;
    TSRL_CALLBACK* cb;
    void* arg;
  };
  for (const Missing& m :
       {Missing{nullptr, &ref, count, &calls}, Missing{inst, nullptr, count, &calls},
        Missing{inst, &ref, nullptr, &calls}, Missing{inst, &ref, count, nullptr}}) {
    EXPECT_EQ(TSRL_DECODER_export(m.inst, m.ref, sizeof ref, m.cb, m.arg), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
    ERR_clear_error();
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace edtest
