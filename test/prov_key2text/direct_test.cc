// The text encoders' dispatch tables called directly: what the encoder chain never passes
// (abstract key parameters, a null key, selections without a part the writer knows, an X25519
// key without its public half).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal/core_bio.h"
#include "internal/ecx.h"
#include "internal/evp_pkey.h"
#include "internal/prov_key2text.h"
#include "internal/provider_ctx.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/provider.h"
#include "text_fixture.h"

namespace key2text {
namespace {

// Calls the encode functions of the text encoders straight from their dispatch tables and checks
// the return value, the error reason and the text written. The fixture takes the provider context
// from the loaded default provider and sends output through a core BIO into a memory BIO, which
// written reads back. Some tests loop over kTables and so cover each encoder listed there; the
// others build a key and name the table they want. The memory BIO lives for a whole test, so
// output from earlier calls stays in it.
#define TSRL_KEY2TEXT_ROW(name) {#name, tsrl_##name##_to_text_encoder_functions},
struct Table {
  const char* name;
  const TSRL_DISPATCH* fns;
};
// The list macro applies the row macro to each name: dh would give {"dh",
// tsrl_dh_to_text_encoder_functions}. An encoder added to the list is thus picked up by the
// looping tests without a change here.
constexpr Table kTables[] = {TSRL_PROV_KEY2TEXT(TSRL_KEY2TEXT_ROW)};
#undef TSRL_KEY2TEXT_ROW

TSRL_FUNC_encoder_encode_fn* encode_of(const TSRL_DISPATCH* t) {
  for (; t->function_id != 0; ++t)
    if (t->function_id == TSRL_FUNC_ENCODER_ENCODE)
      return reinterpret_cast<TSRL_FUNC_encoder_encode_fn*>(t->function);
  return nullptr;
}

class Key2TextDirect : public Key2TextTest {
 protected:
  void SetUp() override {
    Key2TextTest::SetUp();
    ASSERT_NE(prov_ = TSRL_PROVIDER_load(ctx_, "default"), nullptr);
    provctx_ = TSRL_PROVIDER_get0_provider_ctx(prov_);
    ASSERT_NE(sink_ = BIO_new(BIO_s_mem()), nullptr);
    ASSERT_NE(out_ = tsrl_core_bio_new_from_bio(sink_), nullptr);
  }
  void TearDown() override {
    // The core BIO wraps sink_, so it is released before it. The provider is unloaded after both,
    // and provctx_, which belongs to it, must not be used from then on.
    EXPECT_EQ(tsrl_core_bio_free(out_), 1);
    BIO_free(sink_);
    EXPECT_EQ(TSRL_PROVIDER_unload(prov_), 1);
    Key2TextTest::TearDown();
  }
  int encode(const TSRL_DISPATCH* fns, const void* key, int selection,
             const TSRL_PARAM* abstract = nullptr) {
    TSRL_FUNC_encoder_encode_fn* fn = encode_of(fns);
    EXPECT_NE(fn, nullptr);
    // A table without an encode function gives -1, which satisfies neither the tests that expect 0
    // nor those that expect 1.
    return fn == nullptr ? -1 : fn(provctx_, out_, key, abstract, selection, nullptr, nullptr);
  }
  std::string written() {
    char* data = nullptr;
    // Looks at the memory BIO's buffer without consuming it. The text has no terminating zero, so
    // the string is built from the returned length.
    const long n = BIO_ctrl(sink_, BIO_CTRL_INFO, 0, &data);
    return std::string(data, static_cast<size_t>(n));
  }
  TSRL_PROVIDER* prov_ = nullptr;
  void* provctx_ = nullptr;
  BIO* sink_ = nullptr;
  TSRL_CORE_BIO* out_ = nullptr;
};

TEST_F(Key2TextDirect, AbstractKeyParametersAreRefusedByEveryRow) {
  int dummy = 0;
  const TSRL_PARAM abstract[] = {TSRL_PARAM_construct_int("bits", &dummy),
                                 TSRL_PARAM_construct_end()};
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    ERR_clear_error();
    // The key pointer is not null but points to a plain int, no key at all. The encoder therefore
    // has to refuse because of the parameters, and before it reads anything through the key.
    EXPECT_EQ(encode(t.fns, &dummy, kAll, abstract), 0);
    EXPECT_EQ(last_reason(), ERR_R_PASSED_INVALID_ARGUMENT);
  }
  EXPECT_EQ(written(), "");
}

TEST_F(Key2TextDirect, NullKeyIsRefusedByEveryRow) {
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    // Clearing the queue ties the reason checked below to this row; one left by the row before
    // would otherwise let a silent failure pass.
    ERR_clear_error();
    EXPECT_EQ(encode(t.fns, nullptr, kAll), 0);
    EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  }
  EXPECT_EQ(written(), "");
}

TEST_F(Key2TextDirect, TableOffersItsOperations) {
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    int ids = 0;
    for (const TSRL_DISPATCH* d = t.fns; d->function_id != 0; ++d) {
      // Each id sets one bit, so the order of the entries does not matter, while a missing
      // operation or an additional one changes the sum and fails the comparison.
      ids |= 1 << d->function_id;
      EXPECT_NE(d->function, nullptr);
    }
    EXPECT_EQ(ids, (1 << TSRL_FUNC_ENCODER_NEWCTX) | (1 << TSRL_FUNC_ENCODER_FREECTX) |
                       (1 << TSRL_FUNC_ENCODER_IMPORT_OBJECT) |
                       (1 << TSRL_FUNC_ENCODER_FREE_OBJECT) | (1 << TSRL_FUNC_ENCODER_ENCODE));
  }
}

// A DH or DSA dump needs a private, public or domain bit for its header line: with none of them
// the writer fails before printing.
TEST_F(Key2TextDirect, FiniteFieldKeysWithoutAKnownPartFail) {
  Params dh;
  dh.utf8("group", "ffdhe2048").bn("pub", "040000000000");
  EVP_PKEY* dhk = make("DH", kPub | kDomain, dh);
  ASSERT_NE(dhk, nullptr);
  Params dsa;
  // A toy group in hex: p = 23, q = 11, which divides 22, and g = 4, which has order 11. The
  // public value 8 is 4^7 mod 23.
  dsa.bn("p", "17").bn("q", "0B").bn("g", "04").bn("pub", "08");
  EVP_PKEY* dsak = make("DSA", kPub | kDomain, dsa);
  ASSERT_NE(dsak, nullptr);
  EXPECT_EQ(encode(tsrl_dh_to_text_encoder_functions, dhk->keydata, kOther), 0);
  EXPECT_EQ(encode(tsrl_dhx_to_text_encoder_functions, dhk->keydata, 0), 0);
  EXPECT_EQ(encode(tsrl_dsa_to_text_encoder_functions, dsak->keydata, kOther), 0);
  EXPECT_EQ(written(), "");
  // The same keys with a known part print.
  EXPECT_EQ(encode(tsrl_dsa_to_text_encoder_functions, dsak->keydata, kPub), 1);
  // The header's size comes from p, and 23 takes 5 bits, though the domain was not selected and
  // its numbers are not printed. The exact match also shows that the failed calls above left
  // nothing in the sink.
  EXPECT_EQ(written(), "Public-Key: (5 bit)\npub:  8 (0x8)\n");
  EVP_PKEY_free(dhk);
  EVP_PKEY_free(dsak);
}

TEST_F(Key2TextDirect, FiniteFieldKeyWithoutThePrivatePartFails) {
  Params dsa;
  dsa.bn("p", "17").bn("q", "0B").bn("g", "04").bn("pub", "08");
  EVP_PKEY* pk = make("DSA", kPub | kDomain, dsa);
  ASSERT_NE(pk, nullptr);
  // The key holds its public and domain parts, but kAll asks for the private one as well. The
  // whole dump is refused, with no partial text for the parts that are there.
  EXPECT_EQ(encode(tsrl_dsa_to_text_encoder_functions, pk->keydata, kAll), 0);
  EXPECT_EQ(last_reason(), PROV_R_NOT_A_PRIVATE_KEY);
  EXPECT_EQ(written(), "");
  EVP_PKEY_free(pk);
}

// An X25519 key without a public half has no "pub:" lines.
TEST_F(Key2TextDirect, EcxKeyWithoutPublicHalf) {
  ECX_KEY* key = tsrl_ecx_key_new(ctx_, ECX_KEY_TYPE_X25519, 0, nullptr);
  ASSERT_NE(key, nullptr);
  // Asking for neither half succeeds and prints nothing, unlike the DH and DSA writers, which fail
  // when no part they know is selected.
  EXPECT_EQ(encode(tsrl_x25519_to_text_encoder_functions, key, kAllParams), 1);
  EXPECT_EQ(written(), "");
  EXPECT_EQ(encode(tsrl_x25519_to_text_encoder_functions, key, kPub), 0);
  EXPECT_EQ(last_reason(), PROV_R_NOT_A_PUBLIC_KEY);
  EXPECT_EQ(encode(tsrl_x25519_to_text_encoder_functions, key, kPriv), 0);
  EXPECT_EQ(last_reason(), PROV_R_NOT_A_PRIVATE_KEY);
  // Allocates the private half alone; the public half stays absent, and the private dump must
  // succeed regardless.
  unsigned char* priv = tsrl_ecx_key_allocate_privkey(key);
  ASSERT_NE(priv, nullptr);
  for (size_t i = 0; i < key->keylen; ++i) priv[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(encode(tsrl_x25519_to_text_encoder_functions, key, kPriv), 1);
  // The 32 bytes 00 to 1f print 15 to a line, giving rows of 15, 15 and 2. The colon stays at the
  // end of a full row but is left off after the last byte.
  EXPECT_EQ(written(),
            "X25519 Private-Key:\npriv:\n"
            "    00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:\n"
            "    0f:10:11:12:13:14:15:16:17:18:19:1a:1b:1c:1d:\n"
            "    1e:1f\n");
  tsrl_ecx_key_free(key);
}

}  // namespace
}  // namespace key2text
