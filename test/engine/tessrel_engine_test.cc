// The built-in test engine "tessrel": its selectors, and its RC4, RC4-40 and SHA-1 records used
// through the cipher and digest front ends, explicitly and as table defaults, against known
// answers and against the providers' implementations. Also the random front end's engine.
#include <random>

#include "engine_support.h"
#include "internal/evp.h"
#include "internal/provider_cipher.h"
#include "internal/provider_digest.h"
#include "support/cryptopp_vectors.h"
#include "support/hex.h"
#include "support/seed.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/objects.h"
#include "tessrel/provider.h"
#include "tessrel/rand.h"
#include "tessrel/rsa.h"

namespace {

using namespace tsrl::test::engine;
using Bytes = std::vector<uint8_t>;

constexpr int kNidRc4 = 5;
constexpr int kNidRc4_40 = 97;
constexpr int kNidSha1 = 64;

// One deleter serves both context types by overload. Freeing a context also gives back the engine
// reference it holds, which the reference counts below rely on.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

class TessrelEngineTest : public EngineTest {
 protected:
  // The base set-up runs first, then the providers and the engine are loaded. Only the cipher,
  // digest and random tables are emptied afterwards: the public-key ones stay registered, and
  // PublicKeyMethodsAreTheLibrarysOwn depends on that.
  void SetUp() override {
    EngineTest::SetUp();
    default_ = TSRL_PROVIDER_load(nullptr, "default");
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    ASSERT_NE(default_, nullptr);
    ASSERT_NE(legacy_, nullptr);
    ENGINE_load_tessrel();
    // The lookup returns a structural reference, which keeps the engine alive without initialising
    // it. TearDown gives it back.
    e_ = ENGINE_by_id("tessrel");
    ASSERT_NE(e_, nullptr);
    // Loading registers the engine in every table; the tests choose when it is a default.
    ENGINE_unregister_ciphers(e_);
    ENGINE_unregister_digests(e_);
    ENGINE_unregister_RAND(e_);
  }
  // Undoes SetUp in reverse: the engine reference goes first, then the providers, and the base
  // fixture last.
  void TearDown() override {
    ENGINE_free(e_);
    TSRL_PROVIDER_unload(legacy_);
    TSRL_PROVIDER_unload(default_);
    EngineTest::TearDown();
  }

  // RC4 keystream over the message with the given record, engine and key length.
  static Bytes rc4(const EVP_CIPHER* c, ENGINE* impl, const Bytes& key, const Bytes& in,
                   const EVP_CIPHER** used = nullptr) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The first call fixes the record and engine but passes no key, since the key length must be
    // set before any key bytes are read. The key follows in a second init that leaves cipher and
    // engine as they are. An empty result means a step failed or the input was empty.
    if (EVP_EncryptInit_ex(ctx.get(), c, impl, nullptr, nullptr) != 1) return {};
    if (EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1) return {};
    if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nullptr) != 1) return {};
    // Read from the context, as an engine may have put its own record in place of the one passed
    // in.
    if (used != nullptr) *used = EVP_CIPHER_CTX_get0_cipher(ctx.get());
    Bytes out(in.size());
    int n = 0, total = 0;
    // Two updates, so the keystream state must carry over.
    const int half = static_cast<int>(in.size() / 2);
    // An odd length splits unevenly: 77 bytes go in as 38 and 39. The second write starts at
    // total, right after the first output.
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), half) != 1) return {};
    total += n;
    if (EVP_EncryptUpdate(ctx.get(), out.data() + total, &n, in.data() + half,
                          static_cast<int>(in.size()) - half) != 1)
      return {};
    total += n;
    out.resize(static_cast<size_t>(total));
    return out;
  }

  static Bytes sha1(const EVP_MD* md, ENGINE* impl, const Bytes& in,
                    const EVP_MD** used = nullptr) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (EVP_DigestInit_ex(ctx.get(), md, impl) != 1) return {};
    if (used != nullptr) *used = ctx->digest;  // the record in use, not the one asked for
    // Splitting the input makes the hash state carry over between updates; three bytes go in as 1
    // and 2.
    const size_t half = in.size() / 2;
    if (EVP_DigestUpdate(ctx.get(), in.data(), half) != 1) return {};
    if (EVP_DigestUpdate(ctx.get(), in.data() + half, in.size() - half) != 1) return {};
    // The buffer has room for the longest digest and is cut to the length reported, 20 bytes for
    // SHA-1.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return {};
    out.resize(len);
    return out;
  }

  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
  ENGINE* e_ = nullptr;
};

TEST_F(TessrelEngineTest, SelectorsListTheirNidsAndRefuseOthers) {
  const int* nids = nullptr;
  ENGINE_CIPHERS_PTR ciphers = ENGINE_get_ciphers(e_);
  ASSERT_NE(ciphers, nullptr);
  // A null record pointer asks for the list, so the NID argument is ignored and the return value
  // is a count.
  ASSERT_EQ(ciphers(e_, nullptr, &nids, 0), 2);
  EXPECT_EQ(nids[0], kNidRc4);
  EXPECT_EQ(nids[1], kNidRc4_40);
  EXPECT_EQ(nids[2], 0);
  // Starting from a non-null record shows that the refusal itself clears the pointer.
  const EVP_CIPHER* c = EVP_rc4();
  EXPECT_EQ(ciphers(e_, &c, nullptr, 4), 0);
  EXPECT_EQ(c, nullptr);
  ENGINE_DIGESTS_PTR digests = ENGINE_get_digests(e_);
  ASSERT_EQ(digests(e_, nullptr, &nids, 0), 1);
  EXPECT_EQ(nids[0], kNidSha1);

  const EVP_CIPHER* r4 = ENGINE_get_cipher(e_, kNidRc4);
  const EVP_CIPHER* r40 = ENGINE_get_cipher(e_, kNidRc4_40);
  ASSERT_NE(r4, nullptr);
  ASSERT_NE(r40, nullptr);
  EXPECT_EQ(EVP_CIPHER_get_block_size(r4), 1);
  EXPECT_EQ(EVP_CIPHER_get_key_length(r4), 16);
  EXPECT_EQ(EVP_CIPHER_get_key_length(r40), 5);
  EXPECT_EQ(EVP_CIPHER_get_iv_length(r4), 0);
  EXPECT_EQ(EVP_CIPHER_get_flags(r4) & EVP_CIPH_VARIABLE_LENGTH, EVP_CIPH_VARIABLE_LENGTH);
  const EVP_MD* md = ENGINE_get_digest(e_, kNidSha1);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_size(md), 20);
  EXPECT_EQ(EVP_MD_get_block_size(md), 64);
  EXPECT_EQ(EVP_MD_get_pkey_type(md), 65);
}

// RFC 6229 section 2, the first 16 keystream bytes (offset 0) of two of its keys.
TEST_F(TessrelEngineTest, Rc4RecordsGiveTheRfc6229Keystream) {
  const Bytes zeros(16, 0);
  // The key has 5 bytes, so this record is used at its default length. Encrypting zeros outputs
  // the bare keystream, as XOR with zero changes nothing.
  EXPECT_EQ(tsrl::test::to_hex(rc4(EVP_rc4_40(), e_, tsrl::test::from_hex("0102030405"), zeros)),
            "b2396305f03dc027ccc3524a0a1118a8");
  EXPECT_EQ(tsrl::test::to_hex(rc4(
                EVP_rc4(), e_, tsrl::test::from_hex("0102030405060708090a0b0c0d0e0f10"), zeros)),
            "9ac7cc9a609d1ef7b2932899cde41b97");
}

TEST_F(TessrelEngineTest, Rc4ThroughTheEngineMatchesTheLegacyProvider) {
  // The property query pins the fetch to the legacy provider, so the reference result comes from
  // code other than the engine's.
  EVP_CIPHER* prov = EVP_CIPHER_fetch(nullptr, "RC4", "provider=legacy");
  ASSERT_NE(prov, nullptr);
  auto rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 20; round++) {
    // Key lengths 1 to 16: the variable-length flag lets the record copy only those bytes.
    Bytes key(static_cast<size_t>(1 + rng() % 16));
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    // Lengths run from 0 to 299, so empty messages and odd splits both occur.
    Bytes msg(static_cast<size_t>(rng() % 300));
    for (auto& b : msg) b = static_cast<uint8_t>(rng());
    SCOPED_TRACE(tsrl::test::to_hex(key));
    // No engine is passed, and SetUp took the engine out of the cipher table, so this really runs
    // the provider's RC4. Were the engine still registered, it would be compared with itself.
    const Bytes want = rc4(prov, nullptr, key, msg);
    // The helper returns an empty vector on failure; without this check two failing calls would
    // compare as equal.
    ASSERT_EQ(want.size(), msg.size());
    const EVP_CIPHER* used = nullptr;
    EXPECT_EQ(rc4(EVP_rc4(), e_, key, msg, &used), want);
    // Equal output alone would not show who produced it; the record in the context proves that the
    // engine did.
    EXPECT_EQ(used, ENGINE_get_cipher(e_, kNidRc4));
  }
  EVP_CIPHER_free(prov);
  EVP_CIPHER* prov40 = EVP_CIPHER_fetch(nullptr, "RC4-40", "provider=legacy");
  ASSERT_NE(prov40, nullptr);
  const Bytes key = tsrl::test::from_hex("a1b2c3d4e5");
  const Bytes msg(77, 0x5a);
  EXPECT_EQ(rc4(EVP_rc4_40(), e_, key, msg), rc4(prov40, nullptr, key, msg));
  EVP_CIPHER_free(prov40);
}

TEST_F(TessrelEngineTest, DefaultCipherEngineServesStaticAndFetchedRecords) {
  const Bytes key = tsrl::test::from_hex("0102030405060708090a0b0c0d0e0f10");
  const Bytes msg(16, 0);
  // Taken before registration, which adds no reference by itself. The first lookup initialises the
  // engine and leaves one reference with the table, hence before + 1 at the end.
  const int before = funct_refs(e_);
  ASSERT_EQ(ENGINE_register_ciphers(e_), 1);
  const EVP_CIPHER* used = nullptr;
  EXPECT_EQ(tsrl::test::to_hex(rc4(EVP_rc4(), nullptr, key, msg, &used)),
            "9ac7cc9a609d1ef7b2932899cde41b97");
  EXPECT_EQ(used, ENGINE_get_cipher(e_, kNidRc4));
  EVP_CIPHER* prov = EVP_CIPHER_fetch(nullptr, "RC4", "provider=legacy");
  ASSERT_NE(prov, nullptr);
  // The engine is looked up by the cipher's NID, so a default engine takes over even when the
  // caller passes a record fetched from a provider.
  EXPECT_EQ(tsrl::test::to_hex(rc4(prov, nullptr, key, msg, &used)),
            "9ac7cc9a609d1ef7b2932899cde41b97");
  EXPECT_EQ(used, ENGINE_get_cipher(e_, kNidRc4));
  EVP_CIPHER_free(prov);
  // The contexts gave their references back; the table keeps its default.
  EXPECT_EQ(funct_refs(e_), before + 1);
}

// The public-key methods are the library's own; keys made on the engine hold it and work, and
// the load's registration makes it the default of new RSA keys.
TEST_F(TessrelEngineTest, PublicKeyMethodsAreTheLibrarysOwn) {
  EXPECT_EQ(ENGINE_get_RSA(e_), RSA_get_default_method());
  EXPECT_EQ(ENGINE_get_DSA(e_), DSA_get_default_method());
  EXPECT_EQ(ENGINE_get_DH(e_), DH_get_default_method());
  EXPECT_EQ(ENGINE_get_EC(e_), EC_KEY_Tessrel());
  ASSERT_NE(ENGINE_get_RSA(e_), nullptr);
  ASSERT_NE(ENGINE_get_EC(e_), nullptr);

  // Filler, not a hash of anything: it only has SHA-1's length of 20 bytes, and signing and
  // verifying must agree on it.
  const Bytes dgst(20, 0x5c);
  RSA* rsa = RSA_new_method(e_);
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(RSA_get0_engine(rsa), e_);
  EXPECT_EQ(RSA_get_method(rsa), RSA_get_default_method());
  BIGNUM* f4 = BN_new();
  ASSERT_EQ(BN_set_word(f4, 65537), 1);
  ASSERT_EQ(RSA_generate_key_ex(rsa, 1024, f4, nullptr), 1);
  BN_free(f4);
  // RSA_size gives the modulus length in bytes, 128 for this 1024-bit key, which is the room a
  // signature needs.
  Bytes sig(static_cast<size_t>(RSA_size(rsa)));
  unsigned int len = 0;
  ASSERT_EQ(RSA_sign(kNidSha1, dgst.data(), 20, sig.data(), &len, rsa), 1);
  EXPECT_EQ(RSA_verify(kNidSha1, dgst.data(), 20, sig.data(), len, rsa), 1);
  RSA_free(rsa);

  EC_KEY* ec = EC_KEY_new_method(e_);
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(EC_KEY_get0_engine(ec), e_);
  EXPECT_EQ(EC_KEY_get_method(ec), EC_KEY_Tessrel());
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  // The curve must be set before a key can be generated. The key keeps its own copy of the group,
  // so the local one can be freed straight away.
  ASSERT_EQ(EC_KEY_set_group(ec, group), 1);
  EC_GROUP_free(group);
  ASSERT_EQ(EC_KEY_generate_key(ec), 1);
  // ECDSA_size is an upper bound, since the encoded signature varies in length; verification
  // therefore gets the len that signing reported, not the size of the buffer.
  Bytes esig(static_cast<size_t>(ECDSA_size(ec)));
  ASSERT_EQ(ECDSA_sign(0, dgst.data(), 20, esig.data(), &len, ec), 1);
  EXPECT_EQ(ECDSA_verify(0, dgst.data(), 20, esig.data(), static_cast<int>(len), ec), 1);
  EC_KEY_free(ec);

  DSA* dsa = DSA_new_method(e_);
  ASSERT_NE(dsa, nullptr);
  EXPECT_EQ(DSA_get0_engine(dsa), e_);
  EXPECT_EQ(DSA_get_method(dsa), DSA_get_default_method());
  DSA_free(dsa);
  DH* dh = DH_new_method(e_);
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(DH_get0_engine(dh), e_);
  DH_free(dh);

  // Registered by the load: the first new RSA key takes the engine as its default.
  RSA* plain = RSA_new();
  ASSERT_NE(plain, nullptr);
  // Nothing named the engine here. The key found it through the RSA table, which SetUp leaves
  // registered.
  EXPECT_EQ(RSA_get0_engine(plain), e_);
  RSA_free(plain);
}

TEST_F(TessrelEngineTest, CipherContextCopyTakesItsOwnEngineReference) {
  CipherCtx a(EVP_CIPHER_CTX_new());
  const Bytes key(16, 0x33);
  ASSERT_EQ(EVP_EncryptInit_ex(a.get(), EVP_rc4(), e_, key.data(), nullptr), 1);
  // This count already includes the reference of context a, so the copy should bring it to held +
  // 1, and freeing both contexts to held - 1.
  const int held = funct_refs(e_);
  CipherCtx b(EVP_CIPHER_CTX_new());
  ASSERT_EQ(EVP_CIPHER_CTX_copy(b.get(), a.get()), 1);
  EXPECT_EQ(funct_refs(e_), held + 1);
  const Bytes in(40, 9);
  Bytes oa(40), ob(40);
  int n = 0;
  ASSERT_EQ(EVP_EncryptUpdate(a.get(), oa.data(), &n, in.data(), 40), 1);
  ASSERT_EQ(EVP_EncryptUpdate(b.get(), ob.data(), &n, in.data(), 40), 1);
  // a has already moved 40 bytes along its keystream when b starts. If the two shared one state, b
  // would continue at byte 40 and the outputs would differ.
  EXPECT_EQ(oa, ob);
  b.reset();
  a.reset();
  EXPECT_EQ(funct_refs(e_), held - 1);
}

TEST_F(TessrelEngineTest, Sha1ThroughTheEngineMatchesFips180AndTheProvider) {
  bool ok = false;
  const auto records = tsrl::test::cryptopp::load("sha1_160_fips_180.txt", &ok);
  TSRL_NEED_CRYPTOPP(ok, "sha1_160_fips_180.txt");
  EVP_MD* prov = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  ASSERT_NE(prov, nullptr);
  int checked = 0;
  for (const auto& r : records) {
    // Records without both a message and a digest cannot be checked; the count after the loop
    // makes sure that skipping did not empty the test.
    if (!r.has("Digest") || !r.has("Message")) continue;
    SCOPED_TRACE(r.where());
    const Bytes msg = r.bytes("Message");
    const Bytes want = r.bytes("Digest");
    const EVP_MD* used = nullptr;
    EXPECT_EQ(sha1(EVP_sha1(), e_, msg, &used), want);
    EXPECT_EQ(used, ENGINE_get_digest(e_, kNidSha1));
    // With the digest table emptied in SetUp, a null engine means the provider computes this one.
    EXPECT_EQ(sha1(prov, nullptr, msg), want);
    checked++;
  }
  EXPECT_GT(checked, 10);
  EVP_MD_free(prov);
}

TEST_F(TessrelEngineTest, DefaultDigestEngineAndContextCopies) {
  const Bytes abc = {'a', 'b', 'c'};
  ASSERT_EQ(ENGINE_set_default_digests(e_), 1);
  // Setting the default has already initialised the engine, so the table's own reference is part
  // of this figure and only contexts change it from here on.
  const int before = funct_refs(e_);
  const EVP_MD* used = nullptr;
  EXPECT_EQ(tsrl::test::to_hex(sha1(EVP_sha1(), nullptr, abc, &used)),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(used, ENGINE_get_digest(e_, kNidSha1));
  MdCtx a(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestInit_ex(a.get(), EVP_sha1(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(a.get(), "ab", 2), 1);
  MdCtx b(EVP_MD_CTX_new());
  // Copied after "ab", so b carries that state on its own: it alone receives "c" and must give the
  // digest of "abc".
  ASSERT_EQ(EVP_MD_CTX_copy_ex(b.get(), a.get()), 1);
  // One reference for each live context, a and the copy b. The context inside the sha1 helper is
  // already freed and no longer counts.
  EXPECT_EQ(funct_refs(e_), before + 2);
  ASSERT_EQ(EVP_DigestUpdate(b.get(), "c", 1), 1);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(b.get(), out, &len), 1);
  EXPECT_EQ(tsrl::test::to_hex(out, len), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Re-initialising for the same digest keeps the engine without a new lookup.
  ASSERT_EQ(EVP_DigestInit_ex(a.get(), EVP_sha1(), nullptr), 1);
  EXPECT_EQ(funct_refs(e_), before + 2);
  a.reset();
  b.reset();
  EXPECT_EQ(funct_refs(e_), before);
  // An explicit engine that hands out no digest for the NID fails the initialisation.
  MdCtx c(EVP_MD_CTX_new());
  // Naming an engine is binding: the call must not fall back to another MD5 when the engine offers
  // only SHA-1.
  EXPECT_EQ(EVP_DigestInit_ex(c.get(), EVP_md5(), e_), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_INITIALIZATION_ERROR);
  // The failed attempt must give back any reference it took on the way.
  EXPECT_EQ(funct_refs(e_), before);
}

// Fills the buffer with one fixed byte, so a caller can tell that the output came from this method
// and not from a real generator.
int counted_bytes(unsigned char* buf, int num) {
  memset(buf, 0xA5, static_cast<size_t>(num));
  counts().init += 1000;  // marks a call
  return 1;
}
// The same function fills the bytes and pseudo-random slots; the other slots are null.
const RAND_METHOD kCounted = {nullptr, counted_bytes, nullptr, nullptr, counted_bytes, nullptr};

TEST_F(TessrelEngineTest, RandomFrontEndUsesAnEngineMethodAndReleasesIt) {
  ENGINE* r = make_engine("rand");
  ENGINE_set_RAND(r, &kCounted);
  ASSERT_EQ(RAND_set_rand_engine(r), 1);
  EXPECT_EQ(funct_refs(r), 1);
  unsigned char buf[8] = {};
  ASSERT_EQ(RAND_bytes(buf, sizeof(buf)), 1);
  EXPECT_EQ(buf[0], 0xA5);
  // An engine without a random method is refused and leaves the current one.
  ENGINE* none = make_engine("none");
  EXPECT_EQ(RAND_set_rand_engine(none), 0);
  // Refusing the engine must leave no functional reference behind, even if it was initialised in
  // order to look for a method.
  EXPECT_EQ(funct_refs(none), 0);
  EXPECT_EQ(RAND_get_rand_method(), &kCounted);
  ENGINE_free(none);
  // Setting a method outright releases the kept engine.
  counts().finish = 0;
  // Null clears the current method as well, so the next request chooses afresh and can find a
  // default engine.
  ASSERT_EQ(RAND_set_rand_method(nullptr), 1);
  EXPECT_EQ(funct_refs(r), 0);
  // The counters are shared by engines from make_engine; zeroing them just before ensures that
  // this finish belongs to r alone.
  EXPECT_EQ(counts().finish, 1);
  // With the engine registered as the random default, the front end picks its method up.
  ASSERT_EQ(ENGINE_set_default_RAND(r), 1);
  EXPECT_EQ(RAND_get_rand_method(), &kCounted);
  ENGINE_unregister_RAND(r);
  ASSERT_EQ(RAND_set_rand_engine(e_), 1);
  // The tessrel engine carries the library's own random method, so switching to it brings back the
  // built-in generator.
  EXPECT_EQ(RAND_get_rand_method(), RAND_builtin_method());
  ASSERT_EQ(RAND_bytes(buf, sizeof(buf)), 1);
  ENGINE_free(r);
}

}  // namespace

namespace {

// Provider implementations hold the engine their "engine" parameter names.
TEST_F(TessrelEngineTest, ProviderHoldersTakeAFunctionalReferenceOnTheNamedEngine) {
  const int before = funct_refs(e_);
  char id[] = "tessrel";
  // Length 0 makes the constructor measure the string itself. The parameter points at the local
  // array and does not copy it, so id must outlive params.
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("engine", id, 0),
                         TSRL_PARAM_construct_end()};
  PROV_DIGEST pd{};
  ASSERT_EQ(tsrl_prov_digest_load_from_params(&pd, params, nullptr), 1);
  EXPECT_EQ(tsrl_prov_digest_get0_engine(&pd), e_);
  PROV_CIPHER pc{};
  ASSERT_EQ(tsrl_prov_cipher_load_from_params(&pc, params, nullptr), 1);
  EXPECT_EQ(tsrl_prov_cipher_get0_engine(&pc), e_);
  PROV_DIGEST copy{};
  ASSERT_EQ(tsrl_prov_digest_copy(&copy, &pd), 1);
  // Three holders, three references: the digest, the cipher and the copy each own one, so each
  // needs its own reset.
  EXPECT_EQ(funct_refs(e_), before + 3);
  tsrl_prov_digest_reset(&copy);
  tsrl_prov_digest_reset(&pd);
  tsrl_prov_cipher_reset(&pc);
  EXPECT_EQ(funct_refs(e_), before);
  // The loader engine can never be initialised, so naming it fails and holds nothing.
  char dyn[] = "dynamic";
  // Only the first parameter is replaced; the end marker after it still closes the array.
  params[0] = TSRL_PARAM_construct_utf8_string("engine", dyn, 0);
  EXPECT_EQ(tsrl_prov_digest_load_from_params(&pd, params, nullptr), 0);
  // pd was reset above and held no engine, so null here shows that the failed load stored nothing
  // in it.
  EXPECT_EQ(tsrl_prov_digest_get0_engine(&pd), nullptr);
}

}  // namespace
