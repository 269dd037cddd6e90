// Password-based encryption: the scheme table, the cipher set-up from an AlgorithmIdentifier,
// the parameter builders, PBES2 against the Wycheproof files, PBKDF2 against RFC 6070 and the
// refusals of bad outside parameters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "internal/x509.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/asn1.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"
#include "tessrel/provider.h"
#include "tessrel/x509.h"

namespace {

// Checks password-based encryption from the scheme table up to whole round trips. On the usual
// path a builder makes an AlgorithmIdentifier, crypt() hands it to EVP_PBE_CipherInit_ex to set up
// a context from the password, and one cipher pass follows; the reason for a refusal is read from
// the error queue. For bad input the tests unpack the nested parameters, change a field and pack
// them again from the inside out. Entries added to the application's scheme table outlast the
// call, so the tests that add them empty it again.
void free_der(void* p) { CRYPTO_free(p, __FILE__, __LINE__); }

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// Holds the two providers and one cipher context that the calls of a test share, so code that
// needs an empty context has to reset it first.
class Pbe : public tsrl::test::OpenerTest {
 protected:
  // The PKCS#5 v1.5 and PKCS#12 schemes use the legacy provider's MD2, DES, RC2 and RC4.
  void SetUp() override {
    OpenerTest::SetUp();
    default_ = TSRL_PROVIDER_load(nullptr, "default");
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    // A failed load ends the test before its body, but TearDown still runs, hence the null checks
    // there.
    ASSERT_NE(default_, nullptr);
    ASSERT_NE(legacy_, nullptr);
  }
  void TearDown() override {
    // The context goes before the providers, whose ciphers it may still be using.
    EVP_CIPHER_CTX_free(ctx_);
    if (legacy_ != nullptr) TSRL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) TSRL_PROVIDER_unload(default_);
    // Errors left behind by refused input must not reach the next test.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
  // Made on first use and then kept; what an earlier call left in it stays there until a reset.
  EVP_CIPHER_CTX* ctx() {
    if (ctx_ == nullptr) ctx_ = EVP_CIPHER_CTX_new();
    return ctx_;
  }
  // Looks at the newest error without removing it, so an old one stays visible until the queue is
  // cleared.
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  static int last_lib() { return ERR_GET_LIB(ERR_peek_last_error()); }
  static std::string der(const X509_ALGOR* a) {
    // A null pointer asks the encoder to allocate the buffer, which this function then has to
    // free. A failed encoding gives an empty string.
    unsigned char* out = nullptr;
    const int n = i2d_X509_ALGOR(a, &out);
    std::string hex = n > 0 ? to_hex(out, static_cast<size_t>(n)) : "";
    free_der(out);
    return hex;
  }
  // Runs the cipher set-up of alg and one pass of the cipher over in.
  Bytes crypt(const X509_ALGOR* alg, const std::string& pass, const Bytes& in, int enc) {
    // Without the reset a cipher or key from an earlier call could carry over.
    EVP_CIPHER_CTX_reset(ctx());
    if (EVP_PBE_CipherInit_ex(alg->algorithm, pass.data(), static_cast<int>(pass.size()),
                              alg->parameter, ctx(), enc, nullptr, nullptr) != 1)
      return {};
    // Leaves room for the padding, which adds at most one block.
    Bytes out(in.size() + 64);
    int n = 0;
    int m = 0;
    // Update writes n bytes and Final puts m more after them. A wrong password can show up in
    // Final as bad padding; the result is then empty, as for a failed set-up, and the error queue
    // tells the two apart.
    if (!EVP_CipherUpdate(ctx(), out.data(), &n, in.data(), static_cast<int>(in.size())) ||
        !EVP_CipherFinal_ex(ctx(), out.data() + n, &m))
      return {};
    out.resize(static_cast<size_t>(n + m));
    return out;
  }
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// A global, because the table takes a plain function pointer that cannot carry state. Tests set it
// to 0 before they count.
int recorded_calls = 0;
int recording_keygen(EVP_CIPHER_CTX*, const char*, int, ASN1_TYPE*, const EVP_CIPHER*,
                     const EVP_MD*, int) {
  ++recorded_calls;
  // An unusual result, so that a test can see it handed back unchanged.
  return 7;
}

TEST_F(Pbe, TableLookups) {
  int cnid = 0;
  int mnid = 0;
  EVP_PBE_KEYGEN* keygen = nullptr;
  EVP_PBE_KEYGEN_EX* keygen_ex = nullptr;
  // PBES2 names its cipher and PRF in its parameters, so the table row holds -1 for both.
  ASSERT_EQ(EVP_PBE_find_ex(EVP_PBE_TYPE_OUTER, NID_pbes2, &cnid, &mnid, &keygen, &keygen_ex), 1);
  EXPECT_EQ(cnid, -1);
  EXPECT_EQ(mnid, -1);
  EXPECT_EQ(keygen, &PKCS5_v2_PBE_keyivgen);
  EXPECT_EQ(keygen_ex, &PKCS5_v2_PBE_keyivgen_ex);
  ASSERT_EQ(EVP_PBE_find(EVP_PBE_TYPE_PRF, NID_hmacWithSHA256, nullptr, &mnid, nullptr), 1);
  EXPECT_EQ(mnid, 672);
  ASSERT_EQ(EVP_PBE_find(EVP_PBE_TYPE_OUTER, 146, &cnid, &mnid, &keygen), 1);
  EXPECT_EQ(cnid, 44);
  EXPECT_EQ(mnid, 64);
  EXPECT_EQ(keygen, &PKCS12_PBE_keyivgen);
  EXPECT_EQ(EVP_PBE_find(EVP_PBE_TYPE_OUTER, NID_undef, nullptr, nullptr, nullptr), 0);
  // The type is part of the key: PBES2 is listed as an outer scheme, so the same NID is not found
  // as a key-derivation function.
  EXPECT_EQ(EVP_PBE_find(EVP_PBE_TYPE_KDF, NID_pbes2, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(EVP_PBE_find(EVP_PBE_TYPE_PRF, 672, nullptr, nullptr, nullptr), 0);

  int type = -1;
  int nid = 0;
  // Index 33 is the last row and 34 the first past the end, so adding or removing a built-in row
  // means changing these numbers.
  ASSERT_EQ(EVP_PBE_get(&type, &nid, 33), 1);
  EXPECT_EQ(type, EVP_PBE_TYPE_KDF);
  EXPECT_EQ(nid, NID_id_scrypt);
  EXPECT_EQ(EVP_PBE_get(&type, &nid, 34), 0);
  // Every entry of the enumeration is found again by its own lookup, in (type, NID) order.
  int prev_type = -1;
  int prev_nid = 0;
  for (size_t i = 0; EVP_PBE_get(&type, &nid, i); ++i) {
    EXPECT_EQ(EVP_PBE_find(type, nid, nullptr, nullptr, nullptr), 1) << i;
    // Strictly rising order also means that no pair appears twice. Starting from type -1 lets the
    // first row pass.
    EXPECT_TRUE(type > prev_type || (type == prev_type && nid > prev_nid)) << i;
    prev_type = type;
    prev_nid = nid;
  }
}

TEST_F(Pbe, ApplicationEntryOverridesAndHasNoExtendedGenerator) {
  ASSERT_EQ(EVP_PBE_alg_add_type(EVP_PBE_TYPE_OUTER, 10, -1, -1, recording_keygen), 1);
  EVP_PBE_KEYGEN* keygen = nullptr;
  // Starts out non-null, so the null expected below must have been written by the lookup.
  EVP_PBE_KEYGEN_EX* keygen_ex = &PKCS5_PBE_keyivgen_ex;
  int cnid = 0;
  ASSERT_EQ(EVP_PBE_find_ex(EVP_PBE_TYPE_OUTER, 10, &cnid, nullptr, &keygen, &keygen_ex), 1);
  EXPECT_EQ(keygen, &recording_keygen);
  EXPECT_EQ(keygen_ex, nullptr);
  EXPECT_EQ(cnid, -1);
  recorded_calls = 0;
  // The 7 shows that the generator's result comes back as it is, not turned into 1.
  EXPECT_EQ(EVP_PBE_CipherInit(OBJ_nid2obj(10), "pw", -1, nullptr, ctx(), 1), 7);
  EXPECT_EQ(recorded_calls, 1);
  // The built-in MD5-DES entry is back once the application table is gone.
  EVP_PBE_cleanup();
  ASSERT_EQ(EVP_PBE_find_ex(EVP_PBE_TYPE_OUTER, 10, &cnid, nullptr, &keygen, &keygen_ex), 1);
  EXPECT_EQ(cnid, 31);
  EXPECT_EQ(keygen_ex, &PKCS5_PBE_keyivgen_ex);
}

TEST_F(Pbe, ApplicationKdfWithoutExtendedGeneratorIsRefusedByPbes2) {
  // An application's entry for PBKDF2 as a key-derivation function hides the built-in one.
  ASSERT_EQ(EVP_PBE_alg_add_type(EVP_PBE_TYPE_KDF, NID_id_pbkdf2, -1, -1, recording_keygen), 1);
  X509_ALGOR* alg = PKCS5_pbe2_set(EVP_aes_128_cbc(), 1, nullptr, 0);
  ASSERT_NE(alg, nullptr);
  recorded_calls = 0;
  // The application's entry has no extended generator. PBES2 asks for that form and stops without
  // one; it does not fall back to the plain generator, which is why the call count stays 0.
  EXPECT_EQ(EVP_PBE_CipherInit(alg->algorithm, "pw", 2, alg->parameter, ctx(), 1), 0);
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION);
  EXPECT_EQ(recorded_calls, 0);
  X509_ALGOR_free(alg);
  EVP_PBE_cleanup();
}

TEST_F(Pbe, UnknownSchemes) {
  EXPECT_EQ(EVP_PBE_CipherInit(nullptr, "pw", 2, nullptr, ctx(), 1), 0);
  const char* data = nullptr;
  int flags = 0;
  // data points into storage of the error queue, so it is compared before the queue is cleared.
  const unsigned long e = ERR_peek_last_error_data(&data, &flags);
  EXPECT_EQ(ERR_GET_REASON(e), EVP_R_UNKNOWN_PBE_ALGORITHM);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "TYPE=NULL");
  ERR_clear_error();
  // An object outside the table, named by its text.
  EXPECT_EQ(EVP_PBE_CipherInit(OBJ_nid2obj(672), "pw", 2, nullptr, ctx(), 1), 0);
  ERR_peek_last_error_data(&data, &flags);
  EXPECT_STREQ(data, "TYPE=sha256");
  ERR_clear_error();
  // The 1 accepts dotted numbers and no names. This object has no name in the library, so the
  // error text shows the numbers.
  ASN1_OBJECT* unknown = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(EVP_PBE_CipherInit(unknown, "pw", 2, nullptr, ctx(), 1), 0);
  ERR_peek_last_error_data(&data, &flags);
  EXPECT_STREQ(data, "TYPE=1.3.6.1.4.1.99999.1");
  ASN1_OBJECT_free(unknown);
}

TEST_F(Pbe, Pbkdf2ObjectAsSchemeNeedsACipherFirst) {
  X509_ALGOR* kdf = PKCS5_pbkdf2_set(1, nullptr, 0, 0, 0);
  ASSERT_NE(kdf, nullptr);
  // PBKDF2 derives a key but names no cipher, so there is nothing to derive the key for until the
  // context has one.
  EXPECT_EQ(EVP_PBE_CipherInit(kdf->algorithm, "pw", 2, kdf->parameter, ctx(), 1), 0);
  EXPECT_EQ(last_reason(), EVP_R_NO_CIPHER_SET);
  ERR_clear_error();
  // Sets the cipher alone, without key or IV; the same call as before then succeeds.
  ASSERT_EQ(EVP_CipherInit_ex(ctx(), EVP_aes_128_cbc(), nullptr, nullptr, nullptr, 1), 1);
  EXPECT_EQ(EVP_PBE_CipherInit(kdf->algorithm, "pw", 2, kdf->parameter, ctx(), 1), 1);
  X509_ALGOR_free(kdf);
}

TEST_F(Pbe, Pbkdf2HmacSha1Rfc6070) {
  struct Case {
    // One case has zero bytes inside password and salt. It is built with explicit lengths, as a
    // plain literal would end after pass.
    std::string pass;
    std::string salt;
    int iter;
    const char* dk;
  };
  const Case cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dk);
    // The expected hex fixes the output length: 50 digits ask for 25 bytes, which is more than one
    // 20-byte SHA-1 block.
    Bytes out(std::strlen(c.dk) / 2);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(c.pass.data(), static_cast<int>(c.pass.size()),
                                     reinterpret_cast<const unsigned char*>(c.salt.data()),
                                     static_cast<int>(c.salt.size()), c.iter,
                                     static_cast<int>(out.size()), out.data()),
              1);
    EXPECT_EQ(to_hex(out), c.dk);
  }
  // A null password with a length is the empty password; -1 measures the string.
  Bytes a(20);
  Bytes b(20);
  Bytes c(20);
  const auto* salt = reinterpret_cast<const unsigned char*>("salt");
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(nullptr, 5, salt, 4, 1, EVP_sha1(), 20, a.data()), 1);
  ASSERT_EQ(PKCS5_PBKDF2_HMAC("", 0, salt, 4, 1, EVP_sha1(), 20, b.data()), 1);
  EXPECT_EQ(a, b);
  ASSERT_EQ(PKCS5_PBKDF2_HMAC("password", -1, salt, 4, 1, EVP_sha1(), 20, c.data()), 1);
  EXPECT_EQ(to_hex(c), "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
}

TEST_F(Pbe, ScryptRfc7914AndLimits) {
  // RFC 7914 section 12, the second and third vectors.
  Bytes out(64);
  // N = 1024, r = 8, p = 16; the 0 after them selects the default memory limit.
  ASSERT_EQ(EVP_PBE_scrypt("password", 8, reinterpret_cast<const unsigned char*>("NaCl"), 4, 1024,
                           8, 16, 0, out.data(), out.size()),
            1);
  EXPECT_EQ(to_hex(out),
            "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
            "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640");
  ASSERT_EQ(
      EVP_PBE_scrypt("pleaseletmein", 13, reinterpret_cast<const unsigned char*>("SodiumChloride"),
                     14, 16384, 8, 1, 0, out.data(), out.size()),
      1);
  EXPECT_EQ(to_hex(out),
            "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
            "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887");
  // 4294967296 is 2^32, one more than 32 bits can hold. It is refused as r here and as p below.
  EXPECT_EQ(EVP_PBE_scrypt(nullptr, 0, nullptr, 0, 16, 4294967296ull, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), EVP_R_PARAMETER_TOO_LARGE);
  EXPECT_EQ(EVP_PBE_scrypt(nullptr, 0, nullptr, 0, 16, 1, 4294967296ull, 0, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), EVP_R_PARAMETER_TOO_LARGE);
  // The dry run: N = 16384, r = 8 needs 16 MiB, inside the default limit of 32 MiB; 2^16 with
  // r = 8 needs 64 MiB and is refused unless the limit is raised.
  EXPECT_EQ(EVP_PBE_scrypt(nullptr, 0, nullptr, 0, 16384, 8, 1, 0, nullptr, 0), 1);
  // A refusal by the memory limit is queued once.
  ERR_clear_error();
  EXPECT_EQ(EVP_PBE_scrypt(nullptr, 0, nullptr, 0, 65536, 8, 1, 0, nullptr, 0), 0);
  // ERR_get_error takes the oldest error off the queue, so a second call that gives 0 proves there
  // was just one.
  const unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e), EVP_R_MEMORY_LIMIT_EXCEEDED);
  EXPECT_EQ(ERR_get_error(), 0u);
  // 128 << 20 raises the limit to 128 MiB, above the 64 MiB needed.
  EXPECT_EQ(EVP_PBE_scrypt(nullptr, 0, nullptr, 0, 65536, 8, 1, 128ull << 20, nullptr, 0), 1);
  // N must be a power of two, and 1000 is not one.
  EXPECT_EQ(EVP_PBE_scrypt(nullptr, 0, nullptr, 0, 1000, 8, 1, 0, nullptr, 0), 0);
}

TEST_F(Pbe, Pbes1BuilderDefaults) {
  // A count of 0 and a null salt ask for the defaults: 2048 iterations, encoded as 08 00, and 8
  // salt bytes.
  X509_ALGOR* alg = PKCS5_pbe_set(10, 0, nullptr, 0);
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(OBJ_obj2nid(alg->algorithm), 10);
  auto* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(PBEPARAM_it(), alg->parameter));
  ASSERT_NE(pbe, nullptr);
  EXPECT_EQ(ASN1_STRING_length(pbe->salt), 8);
  unsigned char* out = nullptr;
  const int n = i2d_ASN1_INTEGER(pbe->iter, &out);
  EXPECT_EQ(to_hex(out, static_cast<size_t>(n)), "02020800");
  free_der(out);
  PBEPARAM_free(pbe);
  X509_ALGOR_free(alg);
  // A given salt and count are taken as they are.
  alg = PKCS5_pbe_set(10, 5, reinterpret_cast<const unsigned char*>("12345678"), 8);
  ASSERT_NE(alg, nullptr);
  // The outer length 1a is 26: 11 bytes of object identifier and 15 of parameters. The latter are
  // a 2-byte header, 10 bytes for the salt and 3 for the count.
  EXPECT_EQ(der(alg),
            "301a06092a864886f70d01050330"
            "0d04083132333435363738020105");
  X509_ALGOR_free(alg);
}

TEST_F(Pbe, Pbkdf2BuilderDefaultsAndErrors) {
  X509_ALGOR* alg = PKCS5_pbkdf2_set(0, nullptr, 0, NID_hmacWithSHA1, 0);
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(OBJ_obj2nid(alg->algorithm), NID_id_pbkdf2);
  auto* kdf =
      static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), alg->parameter));
  ASSERT_NE(kdf, nullptr);
  EXPECT_EQ(kdf->salt->type, V_ASN1_OCTET_STRING);
  EXPECT_EQ(ASN1_STRING_length(kdf->salt->value.octet_string), 16);
  EXPECT_EQ(ASN1_INTEGER_get(kdf->iter), 2048);
  EXPECT_EQ(kdf->keylength, nullptr);
  // HMAC-SHA-1 is the default PRF in PBKDF2 parameters, and DER leaves defaults out, so naming it
  // gives no prf field.
  EXPECT_EQ(kdf->prf, nullptr);
  PBKDF2PARAM_free(kdf);
  X509_ALGOR_free(alg);

  unsigned char salt[4] = {1, 2, 3, 4};
  // In the encoding, 03e8 is 1000 and 20 is 32. The parameters take 6 + 4 + 3 + 14 = 27 bytes,
  // hence the length 1b.
  alg = PKCS5_pbkdf2_set(1000, salt, 4, NID_hmacWithSHA256, 32);
  ASSERT_NE(alg, nullptr);
  // RFC 8018 appendix A.2: salt, count 1000, keyLength 32, prf hmacWithSHA256 with NULL.
  EXPECT_EQ(der(alg),
            "302806092a864886f70d01050c301b040401020304020203e8020120300c06082a864886f70d0209"
            "0500");
  X509_ALGOR_free(alg);

  // A null salt with length 0 would mean the default salt, but a negative length is refused.
  EXPECT_EQ(PKCS5_pbkdf2_set(0, nullptr, -1, 0, 0), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
}

TEST_F(Pbe, Pbes2BuilderShapes) {
  X509_ALGOR* alg = PKCS5_pbe2_set(EVP_aes_256_cbc(), 0, nullptr, 0);
  ASSERT_NE(alg, nullptr);
  auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(PBE2PARAM_it(), alg->parameter));
  ASSERT_NE(pbe2, nullptr);
  EXPECT_EQ(OBJ_obj2nid(pbe2->encryption->algorithm), 427);
  ASSERT_NE(pbe2->encryption->parameter, nullptr);
  EXPECT_EQ(pbe2->encryption->parameter->type, V_ASN1_OCTET_STRING);
  EXPECT_EQ(ASN1_STRING_length(pbe2->encryption->parameter->value.octet_string), 16);
  auto* kdf = static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), pbe2->keyfunc->parameter));
  ASSERT_NE(kdf, nullptr);
  // HMAC-SHA-256 is not the default of the encoding, so the field has to be there.
  ASSERT_NE(kdf->prf, nullptr);
  EXPECT_EQ(OBJ_obj2nid(kdf->prf->algorithm), NID_hmacWithSHA256);
  // AES-256 has a fixed key size, so no length is written.
  EXPECT_EQ(kdf->keylength, nullptr);
  PBKDF2PARAM_free(kdf);
  PBE2PARAM_free(pbe2);
  X509_ALGOR_free(alg);

  // RC2-CBC carries its key length in the PBKDF2 parameters.
  alg = PKCS5_pbe2_set(EVP_rc2_cbc(), 0, nullptr, 0);
  // Not an ASSERT, so that the ChaCha20 checks below still run when this identifier is not built.
  if (alg != nullptr) {
    pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(PBE2PARAM_it(), alg->parameter));
    ASSERT_NE(pbe2, nullptr);
    kdf = static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), pbe2->keyfunc->parameter));
    ASSERT_NE(kdf, nullptr);
    ASSERT_NE(kdf->keylength, nullptr);
    EXPECT_EQ(ASN1_INTEGER_get(kdf->keylength), 16);
    PBKDF2PARAM_free(kdf);
    PBE2PARAM_free(pbe2);
    X509_ALGOR_free(alg);
  } else {
    ADD_FAILURE() << "RC2-CBC PBES2 identifier not built";
  }
  ERR_clear_error();
  // An AlgorithmIdentifier names its cipher by object identifier, so a cipher without one cannot
  // be described and the builder gives null.
  EXPECT_EQ(PKCS5_pbe2_set(EVP_chacha20(), 0, nullptr, 0), nullptr);
  EXPECT_EQ(last_lib(), ERR_LIB_ASN1);
  EXPECT_EQ(last_reason(), ASN1_R_CIPHER_HAS_NO_OBJECT_IDENTIFIER);
}

TEST_F(Pbe, ScryptBuilderAndKeyLengthChecks) {
  EXPECT_EQ(PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 1000, 8, 1), nullptr);
  EXPECT_EQ(last_reason(), ASN1_R_INVALID_SCRYPT_PARAMETERS);
  ERR_clear_error();
  const unsigned char salt[4] = {'s', 'a', 'l', 't'};
  // With a null IV the builder supplies one. It travels in alg, so the decryption further down
  // uses the same.
  X509_ALGOR* alg = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, 4, nullptr, 16384, 8, 1);
  ASSERT_NE(alg, nullptr);
  auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(PBE2PARAM_it(), alg->parameter));
  ASSERT_NE(pbe2, nullptr);
  EXPECT_EQ(OBJ_obj2nid(pbe2->keyfunc->algorithm), NID_id_scrypt);
  // RFC 7914 section 7.1: salt, N = 16384 (02 02 40 00), r = 8, p = 1, no key length.
  const ASN1_STRING* seq = pbe2->keyfunc->parameter->value.sequence;
  // The length 10 stands for 16 bytes: 6 for the salt, 4 for N and 3 each for r and p.
  EXPECT_EQ(to_hex(ASN1_STRING_get0_data(seq), static_cast<size_t>(ASN1_STRING_length(seq))),
            "3010040473616c7402024000020108020101");
  PBE2PARAM_free(pbe2);

  const Bytes msg = bytes_of("scrypt-protected text");
  const Bytes ct = crypt(alg, "pleaseletmein", msg, 1);
  ASSERT_FALSE(ct.empty());
  EXPECT_EQ(crypt(alg, "pleaseletmein", ct, 0), msg);
  X509_ALGOR_free(alg);

  // A keyLength of 16 does not fit an AES-256 context.
  SCRYPT_PARAMS* sp = SCRYPT_PARAMS_new();
  ASSERT_NE(sp, nullptr);
  ASSERT_TRUE(ASN1_STRING_set(sp->salt, salt, 4));
  ASSERT_TRUE(ASN1_INTEGER_set(sp->costParameter, 16));
  ASSERT_TRUE(ASN1_INTEGER_set(sp->blockSize, 1));
  ASSERT_TRUE(ASN1_INTEGER_set(sp->parallelizationParameter, 1));
  // An optional field is null in a new structure, so it needs an integer of its own before a value
  // can be set.
  sp->keyLength = ASN1_INTEGER_new();
  ASSERT_TRUE(ASN1_INTEGER_set(sp->keyLength, 16));
  ASN1_TYPE* param = ASN1_TYPE_pack_sequence(SCRYPT_PARAMS_it(), sp, nullptr);
  ASSERT_NE(param, nullptr);
  EVP_CIPHER_CTX_reset(ctx());
  // The generator is called directly, past the PBES2 code that would choose the cipher, so the
  // test sets one itself.
  ASSERT_EQ(EVP_CipherInit_ex(ctx(), EVP_aes_256_cbc(), nullptr, nullptr, nullptr, 1), 1);
  EXPECT_EQ(PKCS5_v2_scrypt_keyivgen(ctx(), "pw", 2, param, nullptr, nullptr, 1), 0);
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_KEYLENGTH);
  ERR_clear_error();
  // N that is not a power of two is refused before any derivation.
  ASSERT_TRUE(ASN1_INTEGER_set(sp->keyLength, 32));
  // The key length now fits, which leaves N as the one thing wrong. param is an encoded copy, so
  // the change shows only after packing again.
  ASSERT_TRUE(ASN1_INTEGER_set(sp->costParameter, 1000));
  ASN1_TYPE_free(param);
  param = ASN1_TYPE_pack_sequence(SCRYPT_PARAMS_it(), sp, nullptr);
  EXPECT_EQ(PKCS5_v2_scrypt_keyivgen(ctx(), "pw", 2, param, nullptr, nullptr, 1), 0);
  EXPECT_EQ(last_reason(), EVP_R_ILLEGAL_SCRYPT_PARAMETERS);
  ERR_clear_error();
  EVP_CIPHER_CTX_reset(ctx());
  // The same bad N gives another reason: the reset took the cipher away, and that check comes
  // first.
  EXPECT_EQ(PKCS5_v2_scrypt_keyivgen(ctx(), "pw", 2, param, nullptr, nullptr, 1), 0);
  EXPECT_EQ(last_reason(), EVP_R_NO_CIPHER_SET);
  ASN1_TYPE_free(param);
  SCRYPT_PARAMS_free(sp);
}

// PBES2 with PBKDF2 over HMAC-SHA-1 .. SHA-512 and AES-CBC: the identifier built from the
// vector's salt, count and IV decrypts its ciphertext and encrypts its message.
TEST_F(Pbe, WycheproofPbes2) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  struct File {
    const char* prf;
    int prf_nid;
  };
  const File prfs[] = {{"sha1", NID_hmacWithSHA1},
                       {"sha224", 798},
                       {"sha256", NID_hmacWithSHA256},
                       {"sha384", 800},
                       {"sha512", 801}};
  const struct {
    int bits;
    const EVP_CIPHER* (*cipher)();
  } aes[] = {{128, EVP_aes_128_cbc}, {192, EVP_aes_192_cbc}, {256, EVP_aes_256_cbc}};
  int checked = 0;
  for (const auto& f : prfs) {
    for (const auto& a : aes) {
      const std::string path =
          dir + "/wycheproof/pbes2_hmac" + f.prf + "_aes_" + std::to_string(a.bits) + "_test.json";
      std::string error;
      auto doc = tsrl::test::json::parse_file(path, &error);
      ASSERT_TRUE(doc) << path << ": " << error;
      for (const auto& group : doc->find("testGroups")->array()) {
        for (const auto& t : group.find("tests")->array()) {
          SCOPED_TRACE(path + " tcId " + std::to_string(t.integer("tcId")));
          Bytes pass = from_hex(t.str("password"));
          Bytes salt = from_hex(t.str("salt"));
          Bytes iv = from_hex(t.str("iv"));
          const Bytes msg = from_hex(t.str("msg"));
          const Bytes ct = from_hex(t.str("ct"));
          X509_ALGOR* alg =
              PKCS5_pbe2_set_iv(a.cipher(), static_cast<int>(t.integer("iterationCount")),
                                salt.data(), static_cast<int>(salt.size()), iv.data(), f.prf_nid);
          ASSERT_NE(alg, nullptr);
          // Through the encoding, as a received identifier would come.
          unsigned char* enc = nullptr;
          const int n = i2d_X509_ALGOR(alg, &enc);
          const unsigned char* p = enc;
          // Decoding moves p past what it read, so enc still has the start for freeing. The buffer
          // and alg can go before got is used.
          X509_ALGOR* got = d2i_X509_ALGOR(nullptr, &p, n);
          free_der(enc);
          X509_ALGOR_free(alg);
          ASSERT_NE(got, nullptr);
          const std::string pw(pass.begin(), pass.end());
          const bool valid = t.str("result") != "invalid";
          const Bytes plain = crypt(got, pw, ct, 0);
          if (valid) {
            EXPECT_EQ(to_hex(plain), to_hex(msg));
            EXPECT_EQ(to_hex(crypt(got, pw, msg, 1)), to_hex(ct));
          } else {
            // It is enough that the message does not come out: crypt() may give an empty result or
            // other bytes.
            EXPECT_NE(to_hex(plain), to_hex(msg));
          }
          ERR_clear_error();
          X509_ALGOR_free(got);
          ++checked;
        }
      }
    }
  }
  // Keeps the test from passing on files that hold few or no vectors.
  EXPECT_GT(checked, 500);
}

// Received parameters pick the scheme, so their counts and lengths are checked before use.
TEST_F(Pbe, BadIterationCountsAreRefused) {
  const Bytes msg = bytes_of("0123456789abcdef");
  // Zero, negative numbers and one beyond 64 bits. The last fits no 64-bit integer, so the counts
  // are kept as text and go through a BIGNUM.
  for (const char* count : {"0", "-1", "-2147483648", "99999999999999999999"}) {
    SCOPED_TRACE(count);
    X509_ALGOR* alg = PKCS5_pbe2_set(EVP_aes_128_cbc(), 1, nullptr, 0);
    ASSERT_NE(alg, nullptr);
    auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(PBE2PARAM_it(), alg->parameter));
    auto* kdf = static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), pbe2->keyfunc->parameter));
    BIGNUM* bn = nullptr;
    ASSERT_GT(BN_dec2bn(&bn, count), 0);
    // PKCS5_pbkdf2_set turns a count of 0 into 2048, so the bad value is written into the finished
    // parameters instead.
    ASSERT_NE(BN_to_ASN1_INTEGER(bn, kdf->iter), nullptr);
    BN_free(bn);
    // Packing goes from the inside out: the PBKDF2 parameters into pbe2, then pbe2 into alg. The
    // old value is freed first, as the pointer to it is about to be replaced.
    ASN1_TYPE_free(pbe2->keyfunc->parameter);
    pbe2->keyfunc->parameter = ASN1_TYPE_pack_sequence(PBKDF2PARAM_it(), kdf, nullptr);
    ASN1_TYPE_free(alg->parameter);
    alg->parameter = ASN1_TYPE_pack_sequence(PBE2PARAM_it(), pbe2, nullptr);
    EXPECT_TRUE(crypt(alg, "pw", msg, 1).empty());
    EXPECT_EQ(last_reason(), EVP_R_INVALID_VALUE);
    ERR_clear_error();
    PBKDF2PARAM_free(kdf);
    PBE2PARAM_free(pbe2);
    X509_ALGOR_free(alg);

    // The same count in a PBES1 and a PKCS#12 parameter.
    for (int nid : {10, 146}) {
      PBEPARAM* pbe = PBEPARAM_new();
      ASSERT_TRUE(ASN1_STRING_set(pbe->salt, "saltsalt", 8));
      bn = nullptr;
      ASSERT_GT(BN_dec2bn(&bn, count), 0);
      ASSERT_NE(BN_to_ASN1_INTEGER(bn, pbe->iter), nullptr);
      BN_free(bn);
      ASN1_TYPE* param = ASN1_TYPE_pack_sequence(PBEPARAM_it(), pbe, nullptr);
      EVP_CIPHER_CTX_reset(ctx());
      EXPECT_EQ(EVP_PBE_CipherInit(OBJ_nid2obj(nid), "pw", 2, param, ctx(), 1), 0) << nid;
      EXPECT_EQ(last_reason(), EVP_R_INVALID_VALUE) << nid;
      ERR_clear_error();
      ASN1_TYPE_free(param);
      PBEPARAM_free(pbe);
    }
  }
}

TEST_F(Pbe, MalformedPbes2Parameters) {
  X509_ALGOR* good = PKCS5_pbe2_set(EVP_aes_128_cbc(), 1, nullptr, 0);
  ASSERT_NE(good, nullptr);
  // Not a SEQUENCE at all.
  ASN1_TYPE* octets = ASN1_TYPE_new();
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASSERT_TRUE(ASN1_STRING_set(os, "x", 1));
  // Hands os over to octets, so freeing octets later frees both.
  ASN1_TYPE_set(octets, V_ASN1_OCTET_STRING, os);
  EXPECT_EQ(EVP_PBE_CipherInit(good->algorithm, "pw", 2, octets, ctx(), 1), 0);
  EXPECT_EQ(last_reason(), EVP_R_DECODE_ERROR);
  ERR_clear_error();
  // The PBES1 generator decodes a different structure but reports the same reason.
  EXPECT_EQ(EVP_PBE_CipherInit(OBJ_nid2obj(10), "pw", 2, octets, ctx(), 1), 0);
  EXPECT_EQ(last_reason(), EVP_R_DECODE_ERROR);
  ERR_clear_error();
  ASN1_TYPE_free(octets);

  auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(PBE2PARAM_it(), good->parameter));
  // Packs the current state of p into a new identifier, which the caller frees. It is an encoded
  // copy, so pbe2 can be changed back while the identifier is still in use.
  auto rebuilt = [&](PBE2PARAM* p) {
    X509_ALGOR* a = X509_ALGOR_new();
    a->algorithm = OBJ_nid2obj(NID_pbes2);
    a->parameter = ASN1_TYPE_pack_sequence(PBE2PARAM_it(), p, nullptr);
    return a;
  };
  // An unknown key-derivation OID.
  ASN1_OBJECT* saved = pbe2->keyfunc->algorithm;
  // A made-up object stands in for the real one, which is kept in saved. Once the case is done the
  // made-up one is freed and the real one put back, so that each case has one thing wrong.
  pbe2->keyfunc->algorithm = OBJ_txt2obj("1.3.6.1.4.1.99999.2", 1);
  X509_ALGOR* bad = rebuilt(pbe2);
  EXPECT_TRUE(crypt(bad, "pw", bytes_of("abc"), 1).empty());
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION);
  ERR_clear_error();
  X509_ALGOR_free(bad);
  ASN1_OBJECT_free(pbe2->keyfunc->algorithm);
  pbe2->keyfunc->algorithm = saved;
  // An unknown cipher OID.
  saved = pbe2->encryption->algorithm;
  pbe2->encryption->algorithm = OBJ_txt2obj("1.3.6.1.4.1.99999.3", 1);
  bad = rebuilt(pbe2);
  EXPECT_TRUE(crypt(bad, "pw", bytes_of("abc"), 1).empty());
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_CIPHER);
  ERR_clear_error();
  X509_ALGOR_free(bad);
  ASN1_OBJECT_free(pbe2->encryption->algorithm);
  pbe2->encryption->algorithm = saved;
  // An IV longer than the cipher's.
  ASN1_OCTET_STRING* iv = pbe2->encryption->parameter->value.octet_string;
  Bytes longer(32, 0x11);
  // AES-CBC takes an IV of 16 bytes, so 32 cannot fit.
  ASSERT_TRUE(ASN1_STRING_set(iv, longer.data(), 32));
  bad = rebuilt(pbe2);
  EXPECT_TRUE(crypt(bad, "pw", bytes_of("abc"), 1).empty());
  EXPECT_EQ(last_reason(), EVP_R_CIPHER_PARAMETER_ERROR);
  ERR_clear_error();
  X509_ALGOR_free(bad);

  // PBKDF2 parameters: a key length that differs, an unknown PRF, a salt of another type.
  ASSERT_TRUE(ASN1_STRING_set(iv, longer.data(), 16));
  // With the IV back at 16 bytes, the refusals from here on come from the PBKDF2 parameters.
  auto* kdf = static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), pbe2->keyfunc->parameter));
  // Packs k into pbe2 and then pbe2 into a new identifier. pbe2 keeps the changed parameters until
  // the next call.
  auto with_kdf = [&](PBKDF2PARAM* k) {
    ASN1_TYPE_free(pbe2->keyfunc->parameter);
    pbe2->keyfunc->parameter = ASN1_TYPE_pack_sequence(PBKDF2PARAM_it(), k, nullptr);
    return rebuilt(pbe2);
  };
  kdf->keylength = ASN1_INTEGER_new();
  // AES-128 takes a 16-byte key, so a stated length of 32 does not match.
  ASSERT_TRUE(ASN1_INTEGER_set(kdf->keylength, 32));
  bad = with_kdf(kdf);
  EXPECT_TRUE(crypt(bad, "pw", bytes_of("abc"), 1).empty());
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_KEYLENGTH);
  ERR_clear_error();
  X509_ALGOR_free(bad);
  ASN1_INTEGER_free(kdf->keylength);
  // Absent again, so that the key length is not a second fault in the PRF case.
  kdf->keylength = nullptr;
  X509_ALGOR_free(kdf->prf);
  kdf->prf = X509_ALGOR_new();
  // 672 is a digest; TableLookups shows that it is not found as a PRF.
  ASSERT_TRUE(X509_ALGOR_set0(kdf->prf, OBJ_nid2obj(672), V_ASN1_NULL, nullptr));
  bad = with_kdf(kdf);
  EXPECT_TRUE(crypt(bad, "pw", bytes_of("abc"), 1).empty());
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_PRF);
  ERR_clear_error();
  X509_ALGOR_free(bad);
  X509_ALGOR_free(kdf->prf);
  // An absent prf stands for the default, which leaves the salt as the one field that is wrong.
  kdf->prf = nullptr;
  ASN1_TYPE_free(kdf->salt);
  kdf->salt = ASN1_TYPE_new();
  // NULL is a valid ASN1_TYPE, so the parameters still pack and decode, but it holds no salt
  // bytes.
  ASN1_TYPE_set(kdf->salt, V_ASN1_NULL, nullptr);
  bad = with_kdf(kdf);
  EXPECT_TRUE(crypt(bad, "pw", bytes_of("abc"), 1).empty());
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_SALT_TYPE);
  ERR_clear_error();
  X509_ALGOR_free(bad);
  PBKDF2PARAM_free(kdf);
  PBE2PARAM_free(pbe2);
  X509_ALGOR_free(good);
}

// PBES1 for every PKCS#5 v1.5 row and the PKCS#12 rows: what one context encrypts, a context
// set up from the same identifier decrypts, and a wrong password does not.
TEST_F(Pbe, EveryOuterSchemeRoundTrips) {
  const Bytes msg = bytes_of("The quick brown fox jumps over the lazy dog");
  for (int nid : {9, 10, 68, 144, 145, 146, 147, 148, 149, 168, 169, 170}) {
    SCOPED_TRACE(nid);
    // The builder fills in the missing salt and keeps it in alg, so both directions derive the
    // same key.
    X509_ALGOR* alg = PKCS5_pbe_set(nid, 3, nullptr, 0);
    ASSERT_NE(alg, nullptr);
    const Bytes ct = crypt(alg, "secret", msg, 1);
    ASSERT_FALSE(ct.empty()) << ERR_GET_REASON(ERR_peek_last_error());
    EXPECT_NE(ct, msg);
    EXPECT_EQ(crypt(alg, "secret", ct, 0), msg);
    // Bad padding gives an empty result, and padding that happens to fit gives other bytes; both
    // differ from msg.
    EXPECT_NE(crypt(alg, "Secret", ct, 0), msg);
    ERR_clear_error();
    X509_ALGOR_free(alg);
  }
}

}  // namespace
