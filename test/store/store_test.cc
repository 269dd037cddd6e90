// The object store over a toy store loader and application loaders: opening by URI and scheme,
// records of every kind the loader yields, the expected type, search criteria, post-processing,
// load errors, and the loader registry.
#include "internal/store.h"

#include <cstring>
#include <string>
#include <vector>

#include "internal/evp_pkey.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs12.h"
#include "tessrel/provider.h"
#include "tessrel/store.h"
#include "tessrel/ui.h"
#include "tessrel/x509.h"
#include "toy_provider.h"
#include "toy_store.h"

namespace {

// Gives each test a library context with two providers: one for the toy keys and one for the
// loader behind "toy:" URIs. The loader notes what it was told in toystore::g_rec, which the tests
// read and sometimes fill before opening.
class StoreTest : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    // The records are global and outlive a test, so they are reset before the providers are loaded
    // and can write to them.
    toyed::g_rec.reset();
    toystore::g_rec.reset();
    ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "toy", toyed::toy_init), 1);
    ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "toystore", toystore::init), 1);
    ASSERT_NE(toy_ = TSRL_PROVIDER_load(ctx_, "toy"), nullptr);
    ASSERT_NE(store_ = TSRL_PROVIDER_load(ctx_, "toystore"), nullptr);
  }
  void TearDown() override {
    // The providers belong to the context, so they are unloaded, the last one first, before the
    // base class takes its turn.
    TSRL_PROVIDER_unload(store_);
    TSRL_PROVIDER_unload(toy_);
    LibCtxTest::TearDown();
  }
  TSRL_STORE_CTX* open(const char* uri, TSRL_STORE_post_process_info_fn post = nullptr,
                       void* post_data = nullptr) {
    return TSRL_STORE_open_ex(uri, ctx_, nullptr, nullptr, nullptr, nullptr, post, post_data);
  }
  // The cast holds only for keys of the toy provider; other providers keep data of their own
  // behind the same pointer.
  static toyed::Key* key_of(EVP_PKEY* pk) { return static_cast<toyed::Key*>(pk->keydata); }
  static std::string last_error_data() {
    const char* data = nullptr;
    int flags = 0;
    // Both an empty queue and an error without data become an empty string, as a std::string must
    // not be built from null.
    if (ERR_peek_last_error_data(&data, &flags) == 0 || data == nullptr) return "";
    return data;
  }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  TSRL_PROVIDER* toy_ = nullptr;
  TSRL_PROVIDER* store_ = nullptr;
};

TEST_F(StoreTest, LoaderFetchRules) {
  TSRL_STORE_LOADER* l = TSRL_STORE_LOADER_fetch(ctx_, "toy", nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(TSRL_STORE_LOADER_is_a(l, "toy"), 1);
  EXPECT_EQ(TSRL_STORE_LOADER_is_a(l, "file"), 0);
  EXPECT_STREQ(TSRL_STORE_LOADER_get0_description(l), "toy store");
  EXPECT_STREQ(TSRL_STORE_LOADER_get0_properties(l), "provider=toystore");
  EXPECT_EQ(TSRL_STORE_LOADER_get0_provider(l), store_);
  // The extra reference is balanced by the second of the two frees below.
  EXPECT_EQ(TSRL_STORE_LOADER_up_ref(l), 1);
  TSRL_STORE_LOADER_free(l);
  TSRL_STORE_LOADER_free(l);
  EXPECT_EQ(TSRL_STORE_LOADER_fetch(ctx_, "nope", "provider=x"), nullptr);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_UNSUPPORTED));
  // rfind with position 0 checks that the text starts with the hint.
  EXPECT_EQ(last_error_data().rfind("No store loader found.", 0), 0u);
  EXPECT_NE(last_error_data().find("Scheme (nope : 0), Properties (provider=x)"),
            std::string::npos);
}

// Without eof the table is refused when the provider's loaders are built: that fetch reports
// "fetch failed", without the hint about loading providers.
TEST_F(StoreTest, IncompleteLoaderIsRefused) {
  // In a fresh context no loaders have been built, so the first fetch builds them and the reason
  // for refusing one lands in the queue of that call.
  TSRL_LIB_CTX* lc = TSRL_LIB_CTX_new();
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(lc, "toystore", toystore::init), 1);
  TSRL_PROVIDER* p = TSRL_PROVIDER_load(lc, "toystore");
  ERR_clear_error();
  EXPECT_EQ(TSRL_STORE_LOADER_fetch(lc, "half", nullptr), nullptr);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_FETCH_FAILED));
  EXPECT_EQ(last_error_data().find("No store loader found"), std::string::npos);
  EXPECT_NE(last_error_data().find("Scheme (half : "), std::string::npos);
  // This looks at the oldest error, while last_reason looks at the newest: the cause was queued
  // first and the fetch failure after it.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), TSRL_STORE_R_LOADER_INCOMPLETE);
  ERR_clear_error();
  TSRL_PROVIDER_unload(p);
  TSRL_LIB_CTX_free(lc);
}

// A name, a key by reference, a key pair and a public key by value, then the end.
TEST_F(StoreTest, LoadsEveryKind) {
  // After the colon, each letter yields one record in order: n a name, r a key by reference, v a
  // key pair by value, p a public key.
  TSRL_STORE_CTX* sc = open("toy:nrvp");
  ASSERT_NE(sc, nullptr);
  std::vector<int> types;
  std::vector<TSRL_STORE_INFO*> infos;
  // Null ends the loop both at the end of the store and on an error, so eof and error are checked
  // afterwards to tell which it was.
  while (TSRL_STORE_INFO* info = TSRL_STORE_load(sc)) {
    types.push_back(TSRL_STORE_INFO_get_type(info));
    infos.push_back(info);
  }
  EXPECT_EQ(TSRL_STORE_eof(sc), 1);
  EXPECT_EQ(TSRL_STORE_error(sc), 0);
  ASSERT_EQ(types, (std::vector<int>{TSRL_STORE_INFO_NAME, TSRL_STORE_INFO_PKEY,
                                     TSRL_STORE_INFO_PKEY, TSRL_STORE_INFO_PUBKEY}));
  EXPECT_STREQ(TSRL_STORE_INFO_get0_NAME(infos[0]), "name/0");
  EXPECT_STREQ(TSRL_STORE_INFO_get0_NAME_description(infos[0]), "even");
  // The number given to make_key is the position of the letter in the URI: r is at 1, v at 2 and p
  // at 3. The last key is made without its private part.
  const toyed::Key k1 = toyed::make_key(1), k2 = toyed::make_key(2), k3 = toyed::make_key(3, false);
  EVP_PKEY* by_ref = TSRL_STORE_INFO_get0_PKEY(infos[1]);
  ASSERT_NE(by_ref, nullptr);
  EXPECT_EQ(std::memcmp(key_of(by_ref)->priv, k1.priv, 8), 0);
  EVP_PKEY* by_value = TSRL_STORE_INFO_get0_PKEY(infos[2]);
  ASSERT_NE(by_value, nullptr);
  EXPECT_EQ(std::memcmp(key_of(by_value)->priv, k2.priv, 8), 0);
  EVP_PKEY* pub = TSRL_STORE_INFO_get0_PUBKEY(infos[3]);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(std::memcmp(key_of(pub)->pub, k3.pub, 8), 0);
  EXPECT_FALSE(key_of(pub)->has_priv);
  // The get0 calls only lend the keys and names, so the records can go only after the last
  // comparison.
  for (TSRL_STORE_INFO* i : infos) TSRL_STORE_INFO_free(i);
  EXPECT_EQ(TSRL_STORE_close(sc), 1);
  // The loader counts its closes, which shows that the close reached it exactly once.
  EXPECT_EQ(toystore::g_rec.closes, 1);
  EXPECT_EQ(TSRL_STORE_close(nullptr), 1);
}

// With PUBKEY expected, names still come, a key pair is skipped, and a key pair by value is
// read for its public part; the loader is told what is expected.
TEST_F(StoreTest, ExpectedTypeFilters) {
  TSRL_STORE_CTX* sc = open("toy:nrv");
  ASSERT_NE(sc, nullptr);
  // An unknown type is refused and leaves the context usable: the valid call below still succeeds.
  EXPECT_EQ(TSRL_STORE_expect(sc, 7), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(TSRL_STORE_expect(sc, -1), 0);
  EXPECT_EQ(TSRL_STORE_expect(sc, TSRL_STORE_INFO_PUBKEY), 1);
  EXPECT_EQ(toystore::g_rec.expect, TSRL_STORE_INFO_PUBKEY);
  TSRL_STORE_INFO* a = TSRL_STORE_load(sc);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(TSRL_STORE_INFO_get_type(a), TSRL_STORE_INFO_NAME);
  // One load passes over the key pair by reference and returns the public key read from the v
  // object.
  TSRL_STORE_INFO* b = TSRL_STORE_load(sc);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(TSRL_STORE_INFO_get_type(b), TSRL_STORE_INFO_PUBKEY);
  EXPECT_FALSE(key_of(TSRL_STORE_INFO_get0_PUBKEY(b))->has_priv);
  // The end after filtered records is a plain end, not an error.
  EXPECT_EQ(TSRL_STORE_load(sc), nullptr);
  EXPECT_EQ(TSRL_STORE_error(sc), 0);
  // Loading has started: no more expect or find.
  EXPECT_EQ(TSRL_STORE_expect(sc, 0), 0);
  EXPECT_EQ(last_reason(), TSRL_STORE_R_LOADING_STARTED);
  TSRL_STORE_SEARCH* s = TSRL_STORE_SEARCH_by_alias("a");
  EXPECT_EQ(TSRL_STORE_find(sc, s), 0);
  EXPECT_EQ(last_reason(), TSRL_STORE_R_LOADING_STARTED);
  // The refused find did not take over the criterion, so it is still released here.
  TSRL_STORE_SEARCH_free(s);
  TSRL_STORE_INFO_free(a);
  TSRL_STORE_INFO_free(b);
  TSRL_STORE_close(sc);
}

// Data nothing reads yields "unsupported" and a load error; the next load goes on.
TEST_F(StoreTest, UnreadObjectIsALoadError) {
  TSRL_STORE_CTX* sc = open("toy:cn");
  ASSERT_NE(sc, nullptr);
  ERR_clear_error();
  EXPECT_EQ(TSRL_STORE_load(sc), nullptr);
  // The null result alone could also mean the end; the error state tells that an object was there
  // and could not be read.
  EXPECT_EQ(TSRL_STORE_error(sc), 1);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_TSRL_STORE);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_UNSUPPORTED));
  TSRL_STORE_INFO* n = TSRL_STORE_load(sc);
  ASSERT_NE(n, nullptr);
  // A load that succeeds resets the error state of the one before.
  EXPECT_EQ(TSRL_STORE_error(sc), 0);
  EXPECT_STREQ(TSRL_STORE_INFO_get0_NAME(n), "name/1");
  // The name stands at the odd position 1 and so has no description. The get0 call reports that as
  // null, while get1 always hands out a string of its own here, which the caller must free.
  EXPECT_EQ(TSRL_STORE_INFO_get0_NAME_description(n), nullptr);
  char* desc = TSRL_STORE_INFO_get1_NAME_description(n);
  EXPECT_STREQ(desc, "");
  CRYPTO_free(desc, __FILE__, __LINE__);
  TSRL_STORE_INFO_free(n);
  TSRL_STORE_close(sc);
}

// Key data no decoder takes (labelled with a type no provider knows) is read as a
// SubjectPublicKeyInfo, then as a PrivateKeyInfo, decrypted with the pass phrase asked through
// the store's prompt method when it is encrypted, as far as the expected type allows.
class StoreFallbackTest : public StoreTest {
 protected:
  // Passed as the user data of the prompt method: it supplies the pass phrase and counts how often
  // it was asked for.
  struct Answer {
    const char* pass;
    int prompts = 0;
  };
  void SetUp() override {
    StoreTest::SetUp();
    // The toy provider is not enough here: the EC key generated below, and the cipher fetched in
    // pkcs8, are standard algorithms.
    ASSERT_NE(default_ = TSRL_PROVIDER_load(ctx_, "default"), nullptr);
    // The callback returns the length of the pass phrase without writing a terminator, or -1 if
    // the phrase does not fit the buffer.
    ASSERT_NE(ui_ = UI_UTIL_wrap_read_pem_callback(
                  [](char* buf, int size, int, void* u) -> int {
                    auto* a = static_cast<Answer*>(u);
                    ++a->prompts;
                    const int n = static_cast<int>(std::strlen(a->pass));
                    if (n > size) return -1;
                    std::memcpy(buf, a->pass, static_cast<size_t>(n));
                    return n;
                  },
                  0),
              nullptr);
    EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(ctx_, "EC", nullptr);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(g), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(g, NID_X9_62_prime256v1), 1);
    ASSERT_EQ(EVP_PKEY_keygen(g, &pk_), 1);
    EVP_PKEY_CTX_free(g);
    // With this label no decoder claims the data, so the load has to get past the decoders to the
    // attempts named above the class.
    toystore::g_rec.data_type = "NO-SUCH-TYPE";
  }
  void TearDown() override {
    // The key, the prompt method and the provider go before the base class gives up the context
    // they were made in. Errors queued by loads that were meant to fail are dropped as well.
    EVP_PKEY_free(pk_);
    UI_destroy_method(ui_);
    TSRL_PROVIDER_unload(default_);
    ERR_clear_error();
    StoreTest::TearDown();
  }
  // Takes over the encoded buffer and frees it after copying. A failed encoding, with a length of
  // zero or less, becomes an empty string.
  static std::string der_of(int len, unsigned char* der) {
    std::string out(reinterpret_cast<const char*>(der), len > 0 ? static_cast<size_t>(len) : 0);
    CRYPTO_free(der, __FILE__, __LINE__);
    return out;
  }
  std::string spki() const {
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(pk_, &der);
    return der_of(len, der);
  }
  // Encodes the same key either as a plain PrivateKeyInfo, when no pass phrase is given, or as an
  // encrypted one under AES-128-CBC.
  std::string pkcs8(const char* pass) const {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(pk_);
    EXPECT_NE(p8, nullptr);
    unsigned char* der = nullptr;
    int len = 0;
    if (pass == nullptr) {
      len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    } else {
      EVP_CIPHER* aes = EVP_CIPHER_fetch(ctx_, "AES-128-CBC", nullptr);
      X509_SIG* enc = PKCS8_encrypt_ex(-1, aes, pass, static_cast<int>(std::strlen(pass)), nullptr,
                                       0, 1000, p8, ctx_, nullptr);
      EXPECT_NE(enc, nullptr);
      len = i2d_X509_SIG(enc, &der);
      X509_SIG_free(enc);
      EVP_CIPHER_free(aes);
    }
    PKCS8_PRIV_KEY_INFO_free(p8);
    return der_of(len, der);
  }
  // The type of the record the data gives (-1 for none) with the expected type; the key, when
  // one came, must be the generated one.
  int load_data(const std::string& data, int expected, Answer* answer) {
    // The "d" in the URI makes the loader hand out this data, so it is stored before the store is
    // opened.
    toystore::g_rec.data = data;
    TSRL_STORE_CTX* sc =
        TSRL_STORE_open_ex("toy:d", ctx_, nullptr, ui_, answer, nullptr, nullptr, nullptr);
    EXPECT_NE(sc, nullptr);
    // -2 is not a result any caller expects, so a failed open cannot pass for "no record", which
    // is -1.
    if (sc == nullptr) return -2;
    // 0 stands for no expectation. The call has to come before the first load, after which it
    // would be refused.
    if (expected != 0) {
      EXPECT_EQ(TSRL_STORE_expect(sc, expected), 1);
    }
    // The checks below read the newest error, and it must come from the load and not from the
    // encoding or opening.
    ERR_clear_error();
    TSRL_STORE_INFO* info = TSRL_STORE_load(sc);
    int type = -1;
    if (info != nullptr) {
      type = TSRL_STORE_INFO_get_type(info);
      // For a record of any other type the key stays null, and the comparison below then fails the
      // test.
      EVP_PKEY* got = type == TSRL_STORE_INFO_PKEY     ? TSRL_STORE_INFO_get0_PKEY(info)
                      : type == TSRL_STORE_INFO_PUBKEY ? TSRL_STORE_INFO_get0_PUBKEY(info)
                                                       : nullptr;
      EXPECT_EQ(EVP_PKEY_eq(got, pk_), 1);
      EXPECT_EQ(TSRL_STORE_error(sc), 0);
    } else {
      // Data without a record must give one definite failure: the error state set and
      // "unsupported" as the newest error.
      EXPECT_EQ(TSRL_STORE_error(sc), 1);
      EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_TSRL_STORE);
      EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_UNSUPPORTED));
    }
    TSRL_STORE_INFO_free(info);
    TSRL_STORE_close(sc);
    return type;
  }
  TSRL_PROVIDER* default_ = nullptr;
  UI_METHOD* ui_ = nullptr;
  EVP_PKEY* pk_ = nullptr;
};

TEST_F(StoreFallbackTest, KeysTheDecodersLeft) {
  // The three encodings are made once and hold the same key, so each row can be checked against
  // pk_.
  const std::string pub = spki(), plain = pkcs8(nullptr), enc = pkcs8("right");
  struct Row {
    const char* what;
    // The rows refer to the strings above without copying them. The temporary in the last row
    // lives as long as the array, because it is bound by brace initialization of an aggregate.
    const std::string& data;
    int expected;
    const char* pass;
    int record;   // -1: none, "unsupported"
    int prompts;  // asked of the prompt method
  };
  // The expected type is settled before a pass phrase is asked for: an encrypted key with PARAMS
  // expected gives no prompt at all. A private key is not turned into a public one here, so plain
  // PKCS#8 with PUBKEY expected gives no record. After a wrong pass phrase there is no second
  // prompt.
  const Row rows[] = {
      {"public key", pub, 0, "right", TSRL_STORE_INFO_PUBKEY, 0},
      {"public key, PUBKEY expected", pub, TSRL_STORE_INFO_PUBKEY, "right", TSRL_STORE_INFO_PUBKEY,
       0},
      {"public key, PKEY expected", pub, TSRL_STORE_INFO_PKEY, "right", -1, 0},
      {"plain PKCS#8", plain, 0, "right", TSRL_STORE_INFO_PKEY, 0},
      {"plain PKCS#8, PUBKEY expected", plain, TSRL_STORE_INFO_PUBKEY, "right", -1, 0},
      {"encrypted PKCS#8", enc, 0, "right", TSRL_STORE_INFO_PKEY, 1},
      {"encrypted PKCS#8, PKEY expected", enc, TSRL_STORE_INFO_PKEY, "right", TSRL_STORE_INFO_PKEY,
       1},
      {"encrypted PKCS#8, wrong pass phrase", enc, 0, "wrong", -1, 1},
      {"encrypted PKCS#8, PARAMS expected", enc, TSRL_STORE_INFO_PARAMS, "right", -1, 0},
      {"not a key", std::string("\x30\x03\x02\x01\x05", 5), 0, "right", -1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new answer for each row starts the prompt count at 0.
    Answer answer{r.pass};
    EXPECT_EQ(load_data(r.data, r.expected, &answer), r.record);
    EXPECT_EQ(answer.prompts, r.prompts);
  }
}

// Labelled with a type whose decoders exist but cannot read it: the same keys; the pass phrase
// the decryption decoder asked for is asked once.
TEST_F(StoreFallbackTest, LabelWhoseDecodersRefuseTheData) {
  // This type has decoders, so they do look at the data before it is left to the other attempts.
  toystore::g_rec.data_type = "TOY";
  Answer answer{"right"};
  EXPECT_EQ(load_data(spki(), 0, &answer), TSRL_STORE_INFO_PUBKEY);
  EXPECT_EQ(load_data(pkcs8("right"), 0, &answer), TSRL_STORE_INFO_PKEY);
  // Both loads share the answer. The public key needs no pass phrase, so the single prompt belongs
  // to the encrypted key, although both a decoder and the later attempt want it.
  EXPECT_EQ(answer.prompts, 1);
}

// A PKCS#12 bundle gives its key; the pass phrase is asked only when the MAC does not verify
// without one, and a wrong one is a load error.
TEST_F(StoreFallbackTest, Pkcs12Bundles) {
  // Packs the generated key, without a certificate, into a bundle protected by the given pass
  // phrase and returns its encoding.
  auto bundle = [&](const char* pass) {
    PKCS12* p12 =
        PKCS12_create_ex(pass, nullptr, pk_, nullptr, nullptr, 0, 0, 1000, 1000, 0, ctx_, nullptr);
    EXPECT_NE(p12, nullptr);
    unsigned char* der = nullptr;
    const int len = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    return der_of(len, der);
  };
  toystore::g_rec.data_object_type = 0;  // unknown: every form is tried
  Answer right{"right"};
  EXPECT_EQ(load_data(bundle("right"), 0, &right), TSRL_STORE_INFO_PKEY);
  EXPECT_EQ(right.prompts, 1);
  Answer none{"unused"};
  EXPECT_EQ(load_data(bundle(""), 0, &none), TSRL_STORE_INFO_PKEY);
  // A prompt count of 0 shows that the MAC was tried before the user was asked.
  EXPECT_EQ(none.prompts, 0);
  // Opened by hand and not through load_data, since the test has to look through the whole error
  // queue.
  toystore::g_rec.data = bundle("right");
  Answer wrong{"wrong"};
  TSRL_STORE_CTX* sc =
      TSRL_STORE_open_ex("toy:d", ctx_, nullptr, ui_, &wrong, nullptr, nullptr, nullptr);
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(TSRL_STORE_load(sc), nullptr);
  EXPECT_EQ(TSRL_STORE_error(sc), 1);
  bool mac_error = false;
  // The MAC error may have others around it, so each queued error is taken out and examined. The
  // loop ends at 0, with the queue empty.
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
    mac_error |= ERR_GET_LIB(e) == ERR_LIB_TSRL_STORE &&
                 ERR_GET_REASON(e) == TSRL_STORE_R_ERROR_VERIFYING_PKCS12_MAC;
  EXPECT_TRUE(mac_error);
  TSRL_STORE_close(sc);
}

// A pass phrase that cannot be read leaves the data encrypted: no record, and no prompt error
// kept beside "unsupported".
TEST_F(StoreFallbackTest, UnreadPassPhraseGivesNoKey) {
  const std::string enc = pkcs8("right");
  const std::string long_pass(2000, 'x');
  // The answer keeps only a pointer, so long_pass must outlive the load. Its 2000 characters do
  // not fit the prompt buffer, and the callback returns -1.
  Answer too_long{long_pass.c_str()};
  EXPECT_EQ(load_data(enc, 0, &too_long), -1);
  EXPECT_EQ(too_long.prompts, 1);
  // load_data cleared the queue before the load and found "unsupported" as the newest error. An
  // oldest error equal to it shows that nothing different was queued first.
  EXPECT_EQ(ERR_peek_error(), ERR_peek_last_error());
}

TEST_F(StoreTest, PostProcessDropsRecords) {
  int seen = 0;
  // The callback owns the record it is given, so it must free it when it does not pass it on. Null
  // means "drop this one", and the load goes on to the next record.
  auto drop = [](TSRL_STORE_INFO* info, void* arg) -> TSRL_STORE_INFO* {
    ++*static_cast<int*>(arg);
    TSRL_STORE_INFO_free(info);
    return nullptr;
  };
  TSRL_STORE_CTX* sc = open("toy:nnvn", drop, &seen);
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(TSRL_STORE_load(sc), nullptr);
  // A single load ran through all four records, calling the function for each, before it returned
  // null at the end.
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(TSRL_STORE_eof(sc), 1);
  TSRL_STORE_close(sc);
}

TEST_F(StoreTest, SearchCriteria) {
  TSRL_STORE_CTX* sc = open("toy:n");
  ASSERT_NE(sc, nullptr);
  // The answers come from what the toy loader can search by: names and aliases only. A criterion
  // that does not exist, such as 9, is simply unsupported.
  EXPECT_EQ(TSRL_STORE_supports_search(sc, TSRL_STORE_SEARCH_BY_NAME), 1);
  EXPECT_EQ(TSRL_STORE_supports_search(sc, TSRL_STORE_SEARCH_BY_ALIAS), 1);
  EXPECT_EQ(TSRL_STORE_supports_search(sc, TSRL_STORE_SEARCH_BY_ISSUER_SERIAL), 0);
  EXPECT_EQ(TSRL_STORE_supports_search(sc, TSRL_STORE_SEARCH_BY_KEY_FINGERPRINT), 0);
  EXPECT_EQ(TSRL_STORE_supports_search(sc, 9), 0);
  TSRL_STORE_SEARCH* alias = TSRL_STORE_SEARCH_by_alias("my key");
  EXPECT_EQ(TSRL_STORE_SEARCH_get_type(alias), TSRL_STORE_SEARCH_BY_ALIAS);
  size_t len = 0;
  // For an alias, the bytes and the string are the same memory. The length of "my key" is 6,
  // without the terminator.
  EXPECT_EQ(TSRL_STORE_SEARCH_get0_bytes(alias, &len),
            reinterpret_cast<const unsigned char*>(TSRL_STORE_SEARCH_get0_string(alias)));
  EXPECT_EQ(len, 6u);
  // A criterion must be set before the first load; here nothing is loaded at all, and the test
  // checks what reached the loader.
  EXPECT_EQ(TSRL_STORE_find(sc, alias), 1);
  EXPECT_EQ(toystore::g_rec.last_alias, "my key");
  // An empty distinguished name is the DER SEQUENCE 30 00.
  X509_NAME* name = X509_NAME_new();
  TSRL_STORE_SEARCH* by_name = TSRL_STORE_SEARCH_by_name(name);
  // The criterion refers to the caller's name and does not copy it, so the name is freed after the
  // criterion.
  EXPECT_EQ(TSRL_STORE_SEARCH_get0_name(by_name), name);
  EXPECT_EQ(TSRL_STORE_find(sc, by_name), 1);
  // The length is given because the second byte is zero and would otherwise end the string.
  EXPECT_EQ(toystore::g_rec.last_subject_der, std::string("\x30\x00", 2));
  EXPECT_EQ(TSRL_STORE_find(sc, nullptr), 0);
  TSRL_STORE_SEARCH_free(by_name);
  TSRL_STORE_SEARCH_free(alias);
  X509_NAME_free(name);
  TSRL_STORE_close(sc);
}

TEST_F(StoreTest, FingerprintMustMatchTheDigestSize) {
  const EVP_MD* md = EVP_sha256();
  const unsigned char bytes[32] = {};
  ERR_clear_error();
  // SHA-256 gives 32 bytes, so a fingerprint of 20 cannot belong to it and is refused when the
  // criterion is made, not when the store is searched.
  EXPECT_EQ(TSRL_STORE_SEARCH_by_key_fingerprint(md, bytes, 20), nullptr);
  EXPECT_EQ(last_reason(), TSRL_STORE_R_FINGERPRINT_SIZE_DOES_NOT_MATCH_DIGEST);
  // The digest's own name is used, so the check does not depend on how the library spells it.
  EXPECT_EQ(last_error_data(),
            std::string(EVP_MD_get0_name(md)) + " size is 32, fingerprint size is 20");
  TSRL_STORE_SEARCH* s = TSRL_STORE_SEARCH_by_key_fingerprint(md, bytes, 32);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(TSRL_STORE_SEARCH_get0_digest(s), md);
  TSRL_STORE_SEARCH_free(s);
}

TEST_F(StoreTest, OpenFailuresAndDelete) {
  ERR_clear_error();
  // Here the scheme has a loader, but the loader refuses the URI. In the next call no loader
  // exists for the scheme, which is reported as unsupported.
  EXPECT_EQ(open("toy:!"), nullptr);
  EXPECT_EQ(open("nosuchscheme://x"), nullptr);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_UNSUPPORTED));
  ERR_clear_error();
  // Without a scheme there is no loader to ask. The delete fails quietly: it returns 0 and leaves
  // the error queue empty.
  EXPECT_EQ(TSRL_STORE_delete("no-colon-here", ctx_, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(TSRL_STORE_delete("toy:deletable", ctx_, nullptr, nullptr, nullptr, nullptr), 1);
  // The result of the loader's delete is passed on, so a URI it does not accept gives 0.
  EXPECT_EQ(TSRL_STORE_delete("toy:other", ctx_, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(StoreTest, ControlsReachTheLoader) {
  TSRL_STORE_CTX* sc = open("toy:");
  ASSERT_NE(sc, nullptr);
  int on = 1;
  // This command takes a pointer to an int, while the custom one below has no argument.
  EXPECT_EQ(TSRL_STORE_ctrl(sc, TSRL_STORE_C_USE_SECMEM, &on), 1);
  EXPECT_EQ(TSRL_STORE_ctrl(sc, TSRL_STORE_C_CUSTOM_START), 1);
  EXPECT_EQ(TSRL_STORE_load(sc), nullptr);  // empty: at its end at once
  EXPECT_EQ(TSRL_STORE_error(sc), 0);
  TSRL_STORE_close(sc);
}

// Application loaders that record the URIs they are opened with.
struct AppLog {
  std::vector<std::string> opens;
};
// The open function reaches the log through this global, so it must be set before a store is
// opened with these loaders.
AppLog* g_log = nullptr;

struct AppCtx {
  // The number of records still to come: 1 after opening, 0 at the end.
  int left;
};

TSRL_STORE_LOADER_CTX* app_open(const TSRL_STORE_LOADER* l, const char* uri, const UI_METHOD*,
                                void*) {
  // The entry holds the scheme of the loader and the URI exactly as received, which shows both
  // which loaders were tried and in what order.
  g_log->opens.push_back(std::string(TSRL_STORE_LOADER_get0_scheme(l)) + " " + uri);
  // The "file" loader always fails, so that the tests can see whether another scheme is tried
  // after it and which error remains.
  if (std::strcmp(TSRL_STORE_LOADER_get0_scheme(l), "file") == 0) {
    ERR_raise(ERR_LIB_TSRL_STORE, TSRL_STORE_R_PATH_MUST_BE_ABSOLUTE);
    return nullptr;
  }
  auto* c = static_cast<AppCtx*>(CRYPTO_zalloc(sizeof(AppCtx), __FILE__, __LINE__));
  c->left = 1;
  // The library treats the context as opaque and only hands it back, so the casts here and in the
  // functions below must match.
  return reinterpret_cast<TSRL_STORE_LOADER_CTX*>(c);
}
TSRL_STORE_INFO* app_load(TSRL_STORE_LOADER_CTX* lc, const UI_METHOD*, void*) {
  auto* c = reinterpret_cast<AppCtx*>(lc);
  if (c->left == 0) return nullptr;
  --c->left;
  // The record takes over the name and frees it later, so it must come from the library's
  // allocator. The 4 bytes include the terminator.
  char* name = static_cast<char*>(CRYPTO_malloc(4, __FILE__, __LINE__));
  std::memcpy(name, "app", 4);
  return TSRL_STORE_INFO_new_NAME(name);
}
int app_eof(TSRL_STORE_LOADER_CTX* lc) { return reinterpret_cast<AppCtx*>(lc)->left == 0; }
// Running out of records is not an error, so this loader has none to report once it is open.
int app_error(TSRL_STORE_LOADER_CTX*) { return 0; }
int app_close(TSRL_STORE_LOADER_CTX* lc) {
  // The context was allocated in app_open, and close is the one place that releases it.
  CRYPTO_free(lc, __FILE__, __LINE__);
  return 1;
}

// Sets the five functions: open, load, eof, error and close. RegistryRules shows that a loader
// lacking error is refused at registration. The caller owns the result, also while it is
// registered.
TSRL_STORE_LOADER* app_loader(const char* scheme) {
  TSRL_STORE_LOADER* l = TSRL_STORE_LOADER_new(nullptr, scheme);
  TSRL_STORE_LOADER_set_open(l, app_open);
  TSRL_STORE_LOADER_set_load(l, app_load);
  TSRL_STORE_LOADER_set_eof(l, app_eof);
  TSRL_STORE_LOADER_set_error(l, app_error);
  TSRL_STORE_LOADER_set_close(l, app_close);
  return l;
}

// Adds two application loaders to the fixture. The registry takes no library context, so whatever
// is registered here would stay visible to later tests if it were not removed.
class AppLoaderTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    g_log = &log;
    file = app_loader("file");
    abc = app_loader("abc");
    ASSERT_EQ(TSRL_STORE_register_loader(file), 1);
    ASSERT_EQ(TSRL_STORE_register_loader(abc), 1);
  }
  void TearDown() override {
    (void)TSRL_STORE_unregister_loader("file");
    (void)TSRL_STORE_unregister_loader("abc");
    // A test may have removed a loader already, in which case the unregistering above queued an
    // error that does not matter.
    ERR_clear_error();
    // The loaders are freed only after they have left the registry, which would otherwise keep
    // pointers to freed memory.
    TSRL_STORE_LOADER_free(file);
    TSRL_STORE_LOADER_free(abc);
    // The log is a member of the fixture and goes away with it.
    g_log = nullptr;
    StoreTest::TearDown();
  }
  AppLog log;
  TSRL_STORE_LOADER* file = nullptr;
  TSRL_STORE_LOADER* abc = nullptr;
};

// For each URI: the log entries expected, in order, and whether the store opens in the end.
struct SchemeCase {
  const char* uri;
  std::vector<std::string> opens;
  bool opened;
};

TEST_F(AppLoaderTest, SchemesTried) {
  // The colon is at index 301. The string must outlive the table, which keeps a pointer to its
  // characters.
  const std::string long_path = "/" + std::string(300, 'a') + ":b";
  const SchemeCase cases[] = {
      {"/etc/key.pem", {"file /etc/key.pem"}, false},
      {"file:/etc/key.pem", {"file file:/etc/key.pem"}, false},
      {"FILE:x", {"file FILE:x"}, false},
      {"file://host/x", {"file file://host/x"}, false},
      {"abc:x", {"file abc:x", "abc abc:x"}, true},
      {"abc://x", {"abc abc://x"}, true},
      // The colon lies past the first 255 characters: no scheme, and the loader gets it whole.
      {long_path.c_str(), {"file " + long_path}, false},
  };
  for (const SchemeCase& c : cases) {
    SCOPED_TRACE(std::string(c.uri).substr(0, 40));
    log.opens.clear();
    // The checks for success need an empty queue, so errors of the previous row must not remain.
    ERR_clear_error();
    TSRL_STORE_CTX* sc = open(c.uri);
    // The whole list is compared, so an extra attempt or a different order fails as well.
    EXPECT_EQ(log.opens, c.opens);
    EXPECT_EQ(sc != nullptr, c.opened);
    if (sc != nullptr) {
      // The failed "file" attempt left nothing behind.
      EXPECT_EQ(ERR_peek_error(), 0u);
      TSRL_STORE_INFO* info = TSRL_STORE_load(sc);
      ASSERT_NE(info, nullptr);
      EXPECT_STREQ(TSRL_STORE_INFO_get0_NAME(info), "app");
      TSRL_STORE_INFO_free(info);
      // The loader had one record, so the second load returns null and the store is at its end.
      EXPECT_EQ(TSRL_STORE_load(sc), nullptr);
      EXPECT_EQ(TSRL_STORE_eof(sc), 1);
      TSRL_STORE_close(sc);
    } else {
      EXPECT_EQ(last_reason(), TSRL_STORE_R_PATH_MUST_BE_ABSOLUTE);
    }
  }
}

struct RegisterCase {
  const char* scheme;
  bool ok;
};

// A scheme may contain letters, digits, plus, minus and dot, as in "my+scheme.2", but must not
// start with a digit. An underscore or a space is refused.
TEST_F(AppLoaderTest, RegistryRules) {
  const RegisterCase cases[] = {{"my+scheme.2", true}, {"A-b", true},        {"2scheme", false},
                                {"my_scheme", false},  {"my scheme", false}, {"", true}};
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.scheme);
    TSRL_STORE_LOADER* l = app_loader(c.scheme);
    ERR_clear_error();
    EXPECT_EQ(TSRL_STORE_register_loader(l), c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_EQ(last_reason(), TSRL_STORE_R_INVALID_SCHEME);
      EXPECT_EQ(last_error_data(), std::string("scheme=") + c.scheme);
    } else {
      // Unregistering hands back the same pointer that was registered, so the one free below
      // serves accepted and refused loaders alike.
      EXPECT_EQ(TSRL_STORE_unregister_loader(c.scheme), l);
    }
    TSRL_STORE_LOADER_free(l);
  }
  // A loader without error is incomplete.
  TSRL_STORE_LOADER* half = TSRL_STORE_LOADER_new(nullptr, "half");
  // All functions but error are set, so that one alone causes the refusal.
  TSRL_STORE_LOADER_set_open(half, app_open);
  TSRL_STORE_LOADER_set_load(half, app_load);
  TSRL_STORE_LOADER_set_eof(half, app_eof);
  TSRL_STORE_LOADER_set_close(half, app_close);
  EXPECT_EQ(TSRL_STORE_register_loader(half), 0);
  EXPECT_EQ(last_reason(), TSRL_STORE_R_LOADER_INCOMPLETE);
  TSRL_STORE_LOADER_free(half);
  // A null scheme is refused when the loader is made, before registration could check its
  // characters.
  EXPECT_EQ(TSRL_STORE_LOADER_new(nullptr, nullptr), nullptr);
  EXPECT_EQ(last_reason(), TSRL_STORE_R_INVALID_SCHEME);
}

TEST_F(AppLoaderTest, ReplaceLookupUnregister) {
  TSRL_STORE_LOADER* second = app_loader("abc");
  // Registering a scheme again succeeds and replaces the earlier loader, which is not freed.
  EXPECT_EQ(TSRL_STORE_register_loader(second), 1);
  EXPECT_EQ(tsrl_store_get0_loader_int("abc"), second);
  // Case-sensitive: "File" is not "file".
  ERR_clear_error();
  EXPECT_EQ(tsrl_store_get0_loader_int("File"), nullptr);
  EXPECT_EQ(last_reason(), TSRL_STORE_R_UNREGISTERED_SCHEME);
  EXPECT_EQ(last_error_data(), "scheme=File");
  EXPECT_EQ(TSRL_STORE_unregister_loader("abc"), second);
  // The loader that was replaced does not come back once its successor is removed; the scheme is
  // now unknown.
  EXPECT_EQ(TSRL_STORE_unregister_loader("abc"), nullptr);
  EXPECT_EQ(last_reason(), TSRL_STORE_R_UNREGISTERED_SCHEME);
  TSRL_STORE_LOADER_free(second);
  ASSERT_EQ(TSRL_STORE_register_loader(abc), 1);  // for the tear-down
}

// The walk runs over a snapshot: a function that unregisters loaders still sees each once.
TEST_F(AppLoaderTest, DoAllLoadersWalksASnapshot) {
  struct Walk {
    std::vector<std::string> seen;
  } walk;
  EXPECT_EQ(TSRL_STORE_do_all_loaders(
                [](const TSRL_STORE_LOADER* l, void* arg) {
                  static_cast<Walk*>(arg)->seen.push_back(TSRL_STORE_LOADER_get0_scheme(l));
                  (void)TSRL_STORE_unregister_loader(TSRL_STORE_LOADER_get0_scheme(l));
                },
                &walk),
            1);
  // Both loaders appear although each was unregistered during the walk, in the order SetUp
  // registered them.
  EXPECT_EQ(walk.seen, (std::vector<std::string>{"file", "abc"}));
  walk.seen.clear();
  // The first walk emptied the registry. Walking over nothing still counts as success and calls
  // the function for no loader.
  EXPECT_EQ(TSRL_STORE_do_all_loaders(
                [](const TSRL_STORE_LOADER* l, void* arg) {
                  static_cast<Walk*>(arg)->seen.push_back(TSRL_STORE_LOADER_get0_scheme(l));
                },
                &walk),
            1);
  EXPECT_TRUE(walk.seen.empty());
  // Puts the fixture's loaders back, so that the tear-down finds the registry as SetUp left it.
  ASSERT_EQ(TSRL_STORE_register_loader(file), 1);
  ASSERT_EQ(TSRL_STORE_register_loader(abc), 1);
}

TEST(StoreInfoTest, RecordsAndTypeNames) {
  // The index is the type number. 0 and 7 lie just outside the valid range of 1 to 6 and must give
  // null.
  const char* const names[] = {nullptr, "Name",        "Parameters", "Public key",
                               "Pkey",  "Certificate", "CRL",        nullptr};
  for (int t = 0; t <= 7; ++t) {
    SCOPED_TRACE(t);
    if (names[t] == nullptr)
      EXPECT_EQ(TSRL_STORE_INFO_type_string(t), nullptr);
    else
      EXPECT_STREQ(TSRL_STORE_INFO_type_string(t), names[t]);
  }
}

// Records can be made and read without a store, so these tests need neither a context nor the toy
// providers.
class StoreInfoRecords : public tsrl::test::OpenerTest {};

// With the wrong type, the get0 calls just return null, while the get1 calls also queue an error
// that names the type they wanted.
TEST_F(StoreInfoRecords, WrongTypeGetters) {
  char* name = static_cast<char*>(CRYPTO_malloc(2, __FILE__, __LINE__));
  std::memcpy(name, "n", 2);
  // The record takes over the buffer itself, as the same pointer comes back below, so it is
  // released with the record and not separately.
  TSRL_STORE_INFO* info = TSRL_STORE_INFO_new_NAME(name);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(TSRL_STORE_INFO_get0_data(TSRL_STORE_INFO_NAME, info), name);
  EXPECT_EQ(TSRL_STORE_INFO_get0_data(TSRL_STORE_INFO_PKEY, info), nullptr);
  EXPECT_EQ(TSRL_STORE_INFO_get0_PKEY(info), nullptr);
  EXPECT_EQ(TSRL_STORE_INFO_get1_PKEY(info), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TSRL_STORE_R_NOT_A_PRIVATE_KEY);
  EXPECT_EQ(TSRL_STORE_INFO_get1_PUBKEY(info), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TSRL_STORE_R_NOT_A_PUBLIC_KEY);
  EXPECT_EQ(TSRL_STORE_INFO_get1_PARAMS(info), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TSRL_STORE_R_NOT_PARAMETERS);
  char* copy = TSRL_STORE_INFO_get1_NAME(info);
  EXPECT_STREQ(copy, "n");
  // The get1 call made a copy, which belongs to the caller.
  CRYPTO_free(copy, __FILE__, __LINE__);
  // A key without contents is enough, since only its address is compared. The record takes over
  // this reference.
  EVP_PKEY* pk = EVP_PKEY_new();
  TSRL_STORE_INFO* keyinfo = TSRL_STORE_INFO_new_PKEY(pk);
  EXPECT_EQ(TSRL_STORE_INFO_set0_NAME_description(keyinfo, nullptr), 0);
  EXPECT_EQ(TSRL_STORE_INFO_get1_NAME(keyinfo), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TSRL_STORE_R_NOT_A_NAME);
  // For keys, get1 does not copy: it returns the same object with one more reference, which must
  // be released separately.
  EVP_PKEY* again = TSRL_STORE_INFO_get1_PKEY(keyinfo);
  EXPECT_EQ(again, pk);
  EVP_PKEY_free(again);
  TSRL_STORE_INFO_free(keyinfo);
  TSRL_STORE_INFO_free(info);
  TSRL_STORE_INFO_free(nullptr);
  // The errors above were provoked on purpose and should not remain in the queue after the test.
  ERR_clear_error();
}

}  // namespace
