// The provider's RSA cipher through EVP_PKEY_encrypt and EVP_PKEY_decrypt: its parameters, the
// OAEP, none and PKCS#1 v1.5 paddings, implicit rejection, and the TLS pre-master secret mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asym_cipher_fixture.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rsa.h"

namespace tsrl::test::asym {
namespace {

// Runs RSA encryption and decryption on one 1024-bit provider key that SetUp rebuilds from a fixed
// seed. Tests configure a context with parameter arrays, either for a single call through once or
// on a kept context through started, set and run, then check the result, output, length and error
// queue. Tables of cases drive the padding-name, OAEP and TLS version tests, and a derived fixture
// supplies contexts in the TLS mode. Checks for an empty error queue need ERR_clear_error before
// the operation under test. Two tests generate the RSA key again from the same seed, and one of
// them decrypts with the fixture's key.
constexpr uint64_t kSeed = 0x51c0ffee;

class RsaCipherTest : public AsymCipherTest {
 protected:
  void SetUp() override {
    AsymCipherTest::SetUp();
    key_ = rsa_pkey(1024, kSeed);
    ASSERT_TRUE(key_);
  }
  void TearDown() override {
    // Members are destroyed after TearDown has run, so the key is released here, before the base
    // class tears down its part of the fixture.
    key_.reset();
    AsymCipherTest::TearDown();
  }
  // Peeking leaves the error on the queue. If the call under test raised nothing, an older error
  // would be read instead.
  static unsigned long last_error() { return ERR_peek_last_error(); }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

  // "pad-mode" read as an integer and as a string ("" when left unset).
  static int mode_int(EVP_PKEY_CTX* c) {
    // The starting value is none of the modes the tests expect, so a read that leaves the
    // parameter unset shows up as a mismatch.
    int mode = -99;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_int("pad-mode", &mode), TSRL_PARAM_construct_end()};
    EXPECT_EQ(EVP_PKEY_CTX_get_params(c, p), 1);
    return mode;
  }
  // The zeroed buffer makes an unset parameter and an empty string look alike. A test that must
  // tell them apart needs its own marked buffer, as PadModeNumbers has.
  static std::string text(EVP_PKEY_CTX* c, const char* key) {
    char buf[64] = {};
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string(key, buf, sizeof(buf)),
                      TSRL_PARAM_construct_end()};
    EXPECT_EQ(EVP_PKEY_CTX_get_params(c, p), 1);
    return buf;
  }
  static unsigned uint_of(EVP_PKEY_CTX* c, const char* key) {
    unsigned v = 99;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_uint(key, &v), TSRL_PARAM_construct_end()};
    EXPECT_EQ(EVP_PKEY_CTX_get_params(c, p), 1);
    return v;
  }
  // The parameter carries the address of its value, so the caller's variable must still be alive
  // when this is called.
  static int set(EVP_PKEY_CTX* c, TSRL_PARAM p) {
    TSRL_PARAM params[] = {p, TSRL_PARAM_construct_end()};
    return EVP_PKEY_CTX_set_params(c, params);
  }
  // The modulus length in bytes, 128 for the fixture's key. It is also the length of a ciphertext
  // and of a block used without padding.
  int num() const { return RSA_size(rsa_of(key_.get())); }
  // The TLS client's pre-master secret: the version it offered, then 46 bytes.
  static Bytes premaster(unsigned version) {
    Bytes pms(48);
    pms[0] = static_cast<unsigned char>(version >> 8);
    pms[1] = static_cast<unsigned char>(version);
    // The filler depends on the index alone, so the same version gives the same secret again. Byte
    // 2 is 2 * 29 + 1 = 59, and byte 47 is 1364, cut to 84.
    for (size_t i = 2; i < pms.size(); ++i) pms[i] = static_cast<unsigned char>(i * 29 + 1);
    return pms;
  }

  // A PKCS#1 v1.5 ciphertext whose block is not well formed: the raw encryption of a block
  // that starts 00 01 (a signature block) instead of 00 02.
  Bytes bad_pkcs1_ciphertext() {
    Bytes block(static_cast<size_t>(num()), 0xff);
    // The leading zero keeps the block, read as a number, below the modulus, which the raw
    // encryption needs.
    block[0] = 0;
    block[1] = 1;
    // In a 128-byte block this puts the zero separator at index 122, with five bytes of data after
    // it. The block therefore has a complete layout, and what is wrong is its type byte.
    block[block.size() - 6] = 0;
    const TSRL_PARAM none[] = {utf8("pad-mode", "none"), TSRL_PARAM_construct_end()};
    const Outcome enc = once(key_.get(), true, block, none);
    EXPECT_EQ(enc.result, 1);
    return enc.out;
  }

  PkeyPtr key_;
};

// The first reads show the defaults right after a start. The later ones show that a new init on
// the same context discards what was set before it.
TEST_F(RsaCipherTest, InitResetsPaddingAndRejection) {
  PctxPtr c = started(key_.get(), true);
  ASSERT_TRUE(c);
  EXPECT_EQ(mode_int(c.get()), RSA_PKCS1_PADDING);
  EXPECT_EQ(text(c.get(), "pad-mode"), "pkcs1");
  EXPECT_EQ(uint_of(c.get(), "implicit-rejection"), 1u);
  EXPECT_EQ(text(c.get(), "digest"), "");
  EXPECT_EQ(text(c.get(), "mgf1-digest"), "");
  // A later init starts from the defaults again.
  unsigned off = 0;
  ASSERT_EQ(set(c.get(), utf8("pad-mode", "none")), 1);
  ASSERT_EQ(set(c.get(), uint_param("implicit-rejection", &off)), 1);
  // The context changes from encryption to decryption here, so the reset is checked across
  // operations and not just for a repeated init.
  ASSERT_EQ(EVP_PKEY_decrypt_init(c.get()), 1);
  EXPECT_EQ(mode_int(c.get()), RSA_PKCS1_PADDING);
  EXPECT_EQ(uint_of(c.get(), "implicit-rejection"), 1u);
}

// One name given to "pad-mode" and the state expected afterwards. The digest column is compared
// with "mgf1-digest" too, because the mask's digest follows the label's when it has not been set.
struct PadCase {
  const char* name;
  int set_ok;
  int mode;              // read back as an integer after the set
  const char* readback;  // as a string
  const char* digest;    // "digest" after the set
};
// Two spellings, "oaep" and "oeap", select the same mode, and both read back as "oaep". Selecting
// it also fills in SHA1 as the digest, while the other modes leave the digest unset.
constexpr PadCase kPadCases[] = {
    {"pkcs1", 1, RSA_PKCS1_PADDING, "pkcs1", ""},
    {"none", 1, RSA_NO_PADDING, "none", ""},
    {"oaep", 1, RSA_PKCS1_OAEP_PADDING, "oaep", "SHA1"},
    {"oeap", 1, RSA_PKCS1_OAEP_PADDING, "oaep", "SHA1"},
    // Unknown or differently written names are refused and leave the mode as it was.
    {"OAEP", 0, RSA_PKCS1_PADDING, "pkcs1", ""},
    {"pss", 0, RSA_PKCS1_PADDING, "pkcs1", ""},
    {"", 0, RSA_PKCS1_PADDING, "pkcs1", ""},
};

TEST_F(RsaCipherTest, PadModeNames) {
  for (const PadCase& pc : kPadCases) {
    // A new context for each row means that a refused name is checked against the default mode and
    // not against what the previous row set.
    PctxPtr c = started(key_.get(), true);
    ASSERT_TRUE(c);
    EXPECT_EQ(set(c.get(), utf8("pad-mode", pc.name)), pc.set_ok) << pc.name;
    EXPECT_EQ(mode_int(c.get()), pc.mode) << pc.name;
    EXPECT_EQ(text(c.get(), "pad-mode"), pc.readback) << pc.name;
    EXPECT_EQ(text(c.get(), "digest"), pc.digest) << pc.name;
    EXPECT_EQ(text(c.get(), "mgf1-digest"), pc.digest) << pc.name;
    ERR_clear_error();
  }
}

TEST_F(RsaCipherTest, PadModeNumbers) {
  PctxPtr c = started(key_.get(), false);
  ASSERT_TRUE(c);
  // PSS is a signature padding, so the cipher refuses its number just as it refuses the name
  // "pss".
  int pss = RSA_PKCS1_PSS_PADDING;
  EXPECT_EQ(set(c.get(), TSRL_PARAM_construct_int("pad-mode", &pss)), 0);
  EXPECT_EQ(mode_int(c.get()), RSA_PKCS1_PADDING);
  // A pad-mode of another type is refused.
  unsigned as_uint = RSA_NO_PADDING;
  EXPECT_EQ(set(c.get(), TSRL_PARAM_construct_uint("pad-mode", &as_uint)), 0);
  int tls = RSA_PKCS1_WITH_TLS_PADDING;
  ASSERT_EQ(set(c.get(), TSRL_PARAM_construct_int("pad-mode", &tls)), 1);
  EXPECT_EQ(mode_int(c.get()), RSA_PKCS1_WITH_TLS_PADDING);
  // The TLS mode has no name: a string read raises an error and leaves that parameter unset,
  // while the other keys of the same call are still read.
  ERR_clear_error();
  // The marker text shows whether the failed read wrote to the buffer; a zeroed buffer could not.
  char buf[16] = "unset";
  unsigned rejection = 99;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("pad-mode", buf, sizeof(buf)),
                    TSRL_PARAM_construct_uint("implicit-rejection", &rejection),
                    TSRL_PARAM_construct_end()};
  // The call as a whole still reports success, so the return value alone does not reveal that
  // "pad-mode" could not be given as a string.
  EXPECT_EQ(EVP_PKEY_CTX_get_params(c.get(), p), 1);
  EXPECT_STREQ(buf, "unset");
  EXPECT_FALSE(TSRL_PARAM_modified(&p[0]));
  EXPECT_EQ(rejection, 1u);
  EXPECT_EQ(ERR_GET_LIB(last_error()), ERR_LIB_PROV);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));
  // ... and the decryption asks for a pre-master secret's 48 bytes.
  size_t len = 0;
  const Bytes ct(static_cast<size_t>(num()), 1);
  // A null output pointer makes this a size query. The answer is 48 and not the 128 bytes of the
  // modulus, and the ciphertext is just filler of the right length.
  EXPECT_EQ(EVP_PKEY_decrypt(c.get(), nullptr, &len, ct.data(), ct.size()), 1);
  EXPECT_EQ(len, 48u);
}

// One OAEP set-up. A null digest or a zero label length means that the parameter is left out of
// the array altogether.
struct OaepCase {
  const char* digest;  // null: the default, SHA-1
  const char* mgf1;    // null: the OAEP digest
  size_t label_len;
};
// OAEP with an h-byte digest on this 128-byte modulus carries at most 128 - 2h - 2 bytes. SHA2-384
// leaves 30, enough for the 20-byte message below. SHA2-512 would leave no room as the label's
// digest, so it appears just as the mask's digest, which does not count towards the limit.
constexpr OaepCase kOaepCases[] = {
    {nullptr, nullptr, 0},
    {"SHA2-256", nullptr, 0},
    {"SHA2-256", "SHA1", 5},
    {"SHA1", "SHA2-512", 0},
    {"SHA2-384", "SHA2-384", 17},
    {"SHA3-256", nullptr, 1},
    {"SHA2-512/256", "SHA2-224", 40},
};

TEST_F(RsaCipherTest, OaepRoundTripsWithLabelsAndMgf1Digests) {
  for (const OaepCase& oc : kOaepCases) {
    SCOPED_TRACE(std::string(oc.digest ? oc.digest : "default") + "/" +
                 (oc.mgf1 ? oc.mgf1 : "same") + "/" + std::to_string(oc.label_len));
    Bytes label(oc.label_len);
    for (size_t i = 0; i < label.size(); ++i) label[i] = static_cast<unsigned char>(0xa0 + i);
    std::vector<TSRL_PARAM> params = {utf8("pad-mode", "oaep")};
    if (oc.digest != nullptr) params.push_back(utf8("digest", oc.digest));
    if (oc.mgf1 != nullptr) params.push_back(utf8("mgf1-digest", oc.mgf1));
    // The parameter points into label, which must stay alive and unchanged for the calls below.
    // The label also has to be the last entry before the terminator, because the wrong-label array
    // is built by position.
    if (oc.label_len > 0) params.push_back(octets("oaep-label", label));
    params.push_back(TSRL_PARAM_construct_end());
    const Bytes msg = bytes_of("a message under OAEP");
    const Outcome enc = once(key_.get(), true, msg, params.data());
    ASSERT_EQ(enc.result, 1);
    ASSERT_EQ(enc.out.size(), static_cast<size_t>(num()));
    const Outcome dec = once(key_.get(), false, enc.out, params.data());
    ASSERT_EQ(dec.result, 1);
    EXPECT_EQ(dec.out, msg);
    // Any other label, or the default digests, does not decrypt it.
    Bytes other = label;
    // One extra byte makes the label differ in every row; an empty label becomes the single byte
    // 00.
    other.push_back(0);
    std::vector<TSRL_PARAM> wrong = params;
    // With a label, its entry is replaced in place: the row SHA2-256/SHA1/5 has five entries, and
    // index 5 - 2 = 3 is the label. Without one, the new entry goes in just before the terminator,
    // since anything after the terminator would not be read.
    if (oc.label_len > 0)
      wrong[wrong.size() - 2] = octets("oaep-label", other);
    else
      wrong.insert(wrong.end() - 1, octets("oaep-label", other));
    EXPECT_NE(once(key_.get(), false, enc.out, wrong.data()).result, 1);
    // The first row already uses the default digests, so this set-up would decrypt its ciphertext
    // correctly and has to be skipped there.
    if (oc.digest != nullptr || oc.mgf1 != nullptr) {
      const TSRL_PARAM plain[] = {utf8("pad-mode", "oaep"), octets("oaep-label", label),
                                  TSRL_PARAM_construct_end()};
      EXPECT_NE(once(key_.get(), false, enc.out, plain).result, 1);
    }
    ERR_clear_error();
  }
}

TEST_F(RsaCipherTest, OaepParametersReadBack) {
  PctxPtr c = started(key_.get(), false);
  ASSERT_TRUE(c);
  const Bytes label = bytes_of("label");
  // The digest comes before the mode on purpose: selecting OAEP must keep a digest that is already
  // set and not replace it with the SHA1 default.
  const TSRL_PARAM params[] = {utf8("digest", "SHA2-256"), utf8("pad-mode", "oaep"),
                               octets("oaep-label", label), TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_CTX_set_params(c.get(), params), 1);
  EXPECT_EQ(text(c.get(), "digest"), "SHA2-256");
  // The mask's digest was not set, so it reads as the label's digest until the next step gives it
  // a value of its own.
  EXPECT_EQ(text(c.get(), "mgf1-digest"), "SHA2-256");
  ASSERT_EQ(set(c.get(), utf8("mgf1-digest", "SHA1")), 1);
  EXPECT_EQ(text(c.get(), "mgf1-digest"), "SHA1");
  // An octet pointer parameter hands back an address and a size and fills no buffer, so ptr is to
  // be used while the context still holds the label.
  void* ptr = nullptr;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_ptr("oaep-label", &ptr, 0),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_CTX_get_params(c.get(), p), 1);
  ASSERT_EQ(p[0].return_size, label.size());
  EXPECT_EQ(std::memcmp(ptr, label.data(), label.size()), 0);
  // A digest the providers lack fails the set.
  EXPECT_EQ(set(c.get(), utf8("digest", "NO-SUCH-DIGEST")), 0);
  EXPECT_EQ(set(c.get(), utf8("mgf1-digest", "NO-SUCH-DIGEST")), 0);
}

TEST_F(RsaCipherTest, NoPaddingIsTheRawPermutation) {
  const TSRL_PARAM params[] = {utf8("pad-mode", "none"), TSRL_PARAM_construct_end()};
  Bytes block(static_cast<size_t>(num()));
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i);
  // The leading zero keeps the block below the modulus. Without it the raw operation could refuse
  // the input.
  block[0] = 0;
  const Outcome enc = once(key_.get(), true, block, params);
  ASSERT_EQ(enc.result, 1);
  // Against the textbook operation of the same key: c = m^e mod n.
  const RSA* r = rsa_of(key_.get());
  BN_CTX* bnctx = BN_CTX_new();
  rsa::BnPtr m(BN_bin2bn(block.data(), static_cast<int>(block.size()), nullptr)), c(BN_new());
  ASSERT_EQ(BN_mod_exp(c.get(), m.get(), RSA_get0_e(r), RSA_get0_n(r), bnctx), 1);
  BN_CTX_free(bnctx);
  Bytes want(block.size());
  // The padded conversion writes the full 128 bytes, with zeros in front when the result is a
  // shorter number. The cipher's output has a fixed length, so the comparison needs this.
  ASSERT_EQ(BN_bn2binpad(c.get(), want.data(), static_cast<int>(want.size())), num());
  EXPECT_EQ(enc.out, want);
  const Outcome dec = once(key_.get(), false, enc.out, params);
  ASSERT_EQ(dec.result, 1);
  EXPECT_EQ(dec.out, block);
  // Without padding the input must be exactly one block.
  EXPECT_NE(once(key_.get(), true, Bytes(block.begin() + 1, block.end()), params).result, 1);
}

TEST_F(RsaCipherTest, OutputBuffersBelowTheModulusAreRefused) {
  for (const char* mode : {"pkcs1", "oaep", "none"}) {
    const TSRL_PARAM params[] = {utf8("pad-mode", mode), TSRL_PARAM_construct_end()};
    // Without padding the input has to fill the modulus exactly, 128 bytes here. The other two
    // modes get a 10-byte message that fits their overhead.
    Bytes msg(std::strcmp(mode, "none") == 0 ? static_cast<size_t>(num()) : 10, 0);
    PctxPtr e = started(key_.get(), true, params);
    ASSERT_TRUE(e);
    // One byte short, 127 for this key. The 0x77 fill reveals any write made before the refusal.
    Bytes out(static_cast<size_t>(num()) - 1, 0x77);
    size_t len = out.size();
    EXPECT_EQ(EVP_PKEY_encrypt(e.get(), out.data(), &len, msg.data(), msg.size()), 0) << mode;
    EXPECT_EQ(last_reason(), PROV_R_BAD_LENGTH) << mode;
    EXPECT_EQ(out, Bytes(out.size(), 0x77)) << mode;
    // The same context then runs with a large enough buffer, so a refused length must not end the
    // operation.
    const Outcome enc = run(e.get(), true, msg);
    ASSERT_EQ(enc.result, 1) << mode;
    PctxPtr d = started(key_.get(), false, params);
    ASSERT_TRUE(d);
    len = out.size();
    // Decryption also asks for a modulus-sized buffer, even though the pkcs1 and oaep plaintexts
    // here have just 10 bytes.
    EXPECT_EQ(EVP_PKEY_decrypt(d.get(), out.data(), &len, enc.out.data(), enc.out.size()), 0);
    EXPECT_EQ(last_reason(), PROV_R_BAD_LENGTH) << mode;
    ERR_clear_error();
  }
}

TEST_F(RsaCipherTest, ImplicitRejectionIsOnByDefault) {
  const Bytes msg = bytes_of("pkcs1 v1.5");
  const Outcome enc = once(key_.get(), true, msg);
  ASSERT_EQ(enc.result, 1);
  EXPECT_EQ(once(key_.get(), false, enc.out).out, msg);
  const Bytes bad = bad_pkcs1_ciphertext();
  ASSERT_FALSE(bad.empty());
  // A bad block decrypts to a substitute that depends on the key and the ciphertext only, and
  // leaves nothing on the error queue to tell it apart.
  ERR_clear_error();
  const Outcome first = once(key_.get(), false, bad);
  ASSERT_EQ(first.result, 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(once(key_.get(), false, bad).out, first.out);
  // PKCS#1 v1.5 framing takes at least 11 bytes: 00 02, eight bytes of padding and a zero. A
  // substitute longer than 128 - 11 = 117 bytes could not have come from a real block and would
  // give itself away.
  EXPECT_LE(first.out.size(), static_cast<size_t>(num()) - 11);
  // Turned off, the same ciphertext is a decryption failure.
  unsigned off = 0;
  const TSRL_PARAM params[] = {uint_param("implicit-rejection", &off), TSRL_PARAM_construct_end()};
  PctxPtr c = started(key_.get(), false, params);
  ASSERT_TRUE(c);
  EXPECT_EQ(uint_of(c.get(), "implicit-rejection"), 0u);
  const Outcome refused = run(c.get(), false, bad);
  EXPECT_EQ(refused.result, 0);
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
  // The context stays usable after the failure, and a well-formed ciphertext still decrypts with
  // implicit rejection off.
  EXPECT_EQ(run(c.get(), false, enc.out).out, msg);
}

// Implicit rejection has to be off here. With it on, the bad block would decrypt to a substitute
// and the call would succeed, so there would be no failure to observe.
TEST_F(RsaCipherTest, FailedDecryptionLeavesTheLengthAlone) {
  unsigned off = 0;
  const TSRL_PARAM params[] = {uint_param("implicit-rejection", &off), TSRL_PARAM_construct_end()};
  PctxPtr c = started(key_.get(), false, params);
  ASSERT_TRUE(c);
  const Bytes bad = bad_pkcs1_ciphertext();
  Bytes out(static_cast<size_t>(num()));
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_decrypt(c.get(), out.data(), &len, bad.data(), bad.size()), 0);
  EXPECT_EQ(len, out.size());
}

class RsaTlsTest : public RsaCipherTest {
 protected:
  // A decryption context in the TLS mode with the versions given (0: not set).
  PctxPtr tls_ctx(unsigned client, unsigned alternative) {
    int mode = RSA_PKCS1_WITH_TLS_PADDING;
    std::vector<TSRL_PARAM> p = {TSRL_PARAM_construct_int("pad-mode", &mode)};
    // The version parameters hold addresses, so the values are kept in members and not in the
    // arguments. A later call overwrites both.
    client_ = client;
    alt_ = alternative;
    if (client != 0) p.push_back(uint_param("tls-client-version", &client_));
    if (alternative != 0) p.push_back(uint_param("tls-negotiated-version", &alt_));
    p.push_back(TSRL_PARAM_construct_end());
    return started(key_.get(), false, p.data());
  }
  // Uses the defaults of a fresh encryption, PKCS#1 v1.5, which is the padding that the TLS mode
  // removes.
  Bytes encrypted(const Bytes& pms) {
    const Outcome enc = once(key_.get(), true, pms);
    EXPECT_EQ(enc.result, 1);
    return enc.out;
  }
  unsigned client_ = 0, alt_ = 0;
};

struct TlsCase {
  const char* what;
  unsigned offered;      // version bytes inside the pre-master secret
  unsigned client;       // "tls-client-version"
  unsigned alternative;  // "tls-negotiated-version"
  bool secret_returned;  // else 48 other bytes
};
// The client's version is enough by itself, and the alternative is a second accepted value. In the
// row with neither version, 0302 lies between 0301 and 0303 and is still rejected, so the check is
// for equality and not for a range. The last row swaps 03 01 into 01 03, which catches a
// comparison with the bytes reversed.
constexpr TlsCase kTlsCases[] = {
    {"client version", 0x0303, 0x0303, 0, true},
    {"client version, another alternative", 0x0303, 0x0303, 0x0302, true},
    {"the alternative version", 0x0301, 0x0303, 0x0301, true},
    {"neither version", 0x0302, 0x0303, 0x0301, false},
    {"no alternative", 0x0301, 0x0303, 0, false},
    {"bytes in the other order", 0x0103, 0x0301, 0, false},
};

TEST_F(RsaTlsTest, VersionChecksGiveTheSecretOrRandomBytes) {
  for (const TlsCase& tc : kTlsCases) {
    SCOPED_TRACE(tc.what);
    const Bytes pms = premaster(tc.offered);
    const Bytes ct = encrypted(pms);
    PctxPtr c = tls_ctx(tc.client, tc.alternative);
    ASSERT_TRUE(c);
    ERR_clear_error();
    const Outcome o = run(c.get(), false, ct);
    // Result, length and error queue must be the same whether or not the version matches, so a
    // caller cannot tell a rejected secret from a good one by them.
    ASSERT_EQ(o.result, 1);
    ASSERT_EQ(o.out.size(), 48u);
    EXPECT_EQ(ERR_peek_error(), 0u);
    if (tc.secret_returned) {
      EXPECT_EQ(o.out, pms);
    } else {
      EXPECT_NE(o.out, pms);
      // Fresh bytes each time, not a function of the ciphertext.
      EXPECT_NE(run(c.get(), false, ct).out, o.out);
    }
  }
}

TEST_F(RsaTlsTest, BadBlocksAndBuffers) {
  // A block of the wrong length (47 bytes of secret) is answered with 48 random bytes.
  Bytes short_pms = premaster(0x0303);
  // The version bytes stay correct, so the length is the one thing wrong with this secret.
  short_pms.pop_back();
  PctxPtr c = tls_ctx(0x0303, 0);
  ASSERT_TRUE(c);
  ERR_clear_error();
  const Outcome o = run(c.get(), false, encrypted(short_pms));
  ASSERT_EQ(o.result, 1);
  EXPECT_EQ(o.out.size(), 48u);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A buffer of 47 bytes is refused.
  const Bytes ct = encrypted(premaster(0x0303));
  Bytes out(47);
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_decrypt(c.get(), out.data(), &len, ct.data(), ct.size()), 0);
  EXPECT_EQ(last_reason(), PROV_R_BAD_LENGTH);
  // Without a client version the mode cannot check anything.
  PctxPtr none = tls_ctx(0, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(run(none.get(), false, ct).result, 0);
  EXPECT_EQ(last_reason(), PROV_R_BAD_TLS_CLIENT_VERSION);
  // A ciphertext that is not below the modulus fails the raw decryption.
  EXPECT_EQ(run(c.get(), false, Bytes(ct.size(), 0xff)).result, 0);
  // A full block of ff is 2^1024 - 1, which cannot be below a 1024-bit modulus. This failure is
  // reported openly, unlike a bad block, because anyone with the public key can see it.
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_DECRYPT);
}

TEST_F(RsaCipherTest, DuplicatesOwnTheirLabel) {
  const Bytes label = bytes_of("the label of the copy");
  const TSRL_PARAM params[] = {utf8("pad-mode", "oaep"), utf8("digest", "SHA2-256"),
                               octets("oaep-label", label), TSRL_PARAM_construct_end()};
  const Bytes msg = bytes_of("duplicated");
  const Outcome enc = once(key_.get(), true, msg, params);
  ASSERT_EQ(enc.result, 1);
  // Both orders are needed: if the two contexts shared one label, freeing either of them would
  // leave the other with a dangling pointer.
  for (bool free_original_first : {true, false}) {
    PctxPtr c = started(key_.get(), false, params);
    ASSERT_TRUE(c);
    PctxPtr copy(EVP_PKEY_CTX_dup(c.get()));
    ASSERT_TRUE(copy);
    if (free_original_first) c.reset();
    EXPECT_EQ(run(copy.get(), false, enc.out).out, msg);
    if (!free_original_first) {
      copy.reset();
      EXPECT_EQ(run(c.get(), false, enc.out).out, msg);
    }
  }
}

TEST_F(RsaCipherTest, PssKeysAreRefused) {
  RsaPtr r = rsa::generated_key(1024, 2, kSeed);
  ASSERT_TRUE(r);
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  ASSERT_EQ(TSRL_PARAM_BLD_push_BN(bld, "n", RSA_get0_n(r.get())), 1);
  ASSERT_EQ(TSRL_PARAM_BLD_push_BN(bld, "e", RSA_get0_e(r.get())), 1);
  TSRL_PARAM* params = TSRL_PARAM_BLD_to_param(bld);
  TSRL_PARAM_BLD_free(bld);
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(ctx_, "RSA-PSS", "provider=default");
  EVP_PKEY* raw = nullptr;
  ASSERT_NE(kctx, nullptr);
  ASSERT_EQ(EVP_PKEY_fromdata_init(kctx), 1);
  // The key is built from an ordinary n and e, so the refusals below come from its RSA-PSS type
  // and not from its numbers.
  ASSERT_EQ(EVP_PKEY_fromdata(kctx, &raw, 0x86, params), 1);
  EVP_PKEY_CTX_free(kctx);
  TSRL_PARAM_free(params);
  PkeyPtr pss(raw);
  PctxPtr c(EVP_PKEY_CTX_new_from_pkey(ctx_, pss.get(), nullptr));
  ASSERT_TRUE(c);
  EXPECT_LE(EVP_PKEY_encrypt_init(c.get()), 0);
  EXPECT_LE(EVP_PKEY_decrypt_init(c.get()), 0);
  // A refused start leaves no operation to run.
  size_t len = 0;
  const Bytes in(16, 1);
  EXPECT_LE(EVP_PKEY_encrypt(c.get(), nullptr, &len, in.data(), in.size()), 0);
}

TEST_F(RsaCipherTest, ParameterListsAndPublicKeys) {
  PctxPtr c = started(key_.get(), true);
  ASSERT_TRUE(c);
  const TSRL_PARAM* settable = EVP_PKEY_CTX_settable_params(c.get());
  ASSERT_NE(settable, nullptr);
  std::vector<std::string> names;
  for (const TSRL_PARAM* p = settable; p->key != nullptr; ++p) names.emplace_back(p->key);
  // The comparison covers order as well as content, so a parameter added to or moved within the
  // cipher's list has to be changed here too.
  EXPECT_EQ(names, (std::vector<std::string>{"digest", "digest-props", "pad-mode", "mgf1-digest",
                                             "mgf1-properties", "oaep-label", "tls-client-version",
                                             "tls-negotiated-version", "implicit-rejection"}));
  // Encryption needs the public half only.
  RsaPtr r = rsa::generated_key(1024, 2, kSeed);
  // The size and seed are those of SetUp, so this is the public half of key_, and key_ can decrypt
  // what it encrypts.
  RsaPtr pub =
      rsa::public_key(rsa::bytes_of(RSA_get0_n(r.get())), rsa::bytes_of(RSA_get0_e(r.get())));
  PkeyPtr pubkey = rsa_pkey(pub.get());
  ASSERT_TRUE(pubkey);
  const Bytes msg = bytes_of("to the public key");
  const Outcome enc = once(pubkey.get(), true, msg);
  ASSERT_EQ(enc.result, 1);
  EXPECT_EQ(once(key_.get(), false, enc.out).out, msg);
}

}  // namespace
}  // namespace tsrl::test::asym
