// Slots whose list names a function the library builds under another name or only as a call
// with fixed arguments: each leads to the function of its role, called through the interface.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "frame/slot_fixture.h"
#include "internal/interface_stub.h"
#include "support/cert_build.h"
#include "support/hex.h"
#include "tessrel/asn1t.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/http.h"
#include "tessrel/info.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"
#include "tessrel/x509_acert.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;

// This slot takes the class as its first argument, so one slot reaches the counter of any class.
constexpr uint32_t kCryptoGetExNewIndex = 537;

class InterfaceRoles : public tsrl::test::SlotTest {
 protected:
  // The reason of the last error on the opener's queue, which is then emptied.
  int last_reason() {
    // ERR_get_error takes the earliest entry off the queue, so a test that wants the reason of one
    // call must start that call with an empty queue. The clear then drops whatever the same call
    // queued after it.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    return ERR_GET_REASON(e);
  }
};

// A renamed function shares the stub of the slot that carries its own name.
TEST_F(InterfaceRoles, RenamedFunctionsShareTheirOwnSlotsStub) {
  // Each pair is a slot listed under a changed name and the slot carrying the function's own name.
  const struct { uint32_t listed, own; } cases[] = {{531, 4165}, {532, 4166}, {2725, 4479}};
  for (const auto& c : cases) {
    // Two empty slots would also compare equal, so the listed one must first be shown to be
    // filled.
    EXPECT_NE(a_->vectors[c.listed], nullptr) << c.listed;
    EXPECT_EQ(a_->vectors[c.listed], a_->vectors[c.own]) << c.listed;
  }
  EXPECT_EQ(call<unsigned long>(532), 0x30400000UL);
  // The slot and the direct call get the same selector, so the test needs no copy of the version
  // text.
  EXPECT_STREQ(call<const char*>(531, 0), Tessrel_version(0));
  // The chain check of a connection; nothing to check without one.
  EXPECT_EQ(call<int>(4053, static_cast<SSL*>(nullptr), static_cast<X509*>(nullptr),
                      static_cast<EVP_PKEY*>(nullptr), static_cast<TESSREL_STACK*>(nullptr)),
            0);
}

// The application-data classes of slots 1544 to 2052 draw from the shared counter of each class.
TEST_F(InterfaceRoles, ExIndexSlotsUseTheirClass) {
  // The casts give each null the type of its callback pointer; a bare nullptr would go to the slot
  // call as std::nullptr_t.
  const auto no_new = static_cast<CRYPTO_EX_new*>(nullptr);
  const auto no_dup = static_cast<CRYPTO_EX_dup*>(nullptr);
  const auto no_free = static_cast<CRYPTO_EX_free*>(nullptr);
  const struct {
    uint32_t slot;
    int class_index;
  } cases[] = {{1544, CRYPTO_EX_INDEX_SSL},
               {1547, CRYPTO_EX_INDEX_SSL_SESSION},
               {1550, CRYPTO_EX_INDEX_SSL_CTX},
               {1783, CRYPTO_EX_INDEX_X509},
               {2052, CRYPTO_EX_INDEX_X509_STORE_CTX}};
  for (const auto& c : cases) {
    // The class slot draws first and the general slot second, from the class it should have used.
    // If i is 3, j must be 4; a slot wired to another class would break the sequence. Only the
    // difference is tested, because indices already drawn in the process move the starting value.
    // No other registration in the class may come between the two calls.
    const int i = call<int>(c.slot, 0L, static_cast<void*>(nullptr), no_new, no_dup, no_free);
    const int j = call<int>(kCryptoGetExNewIndex, c.class_index, 0L, static_cast<void*>(nullptr),
                            no_new, no_dup, no_free);
    EXPECT_GE(i, 0) << c.slot;
    EXPECT_EQ(j, i + 1) << c.slot;
  }
  // The older TLS initialisations succeed.
  EXPECT_EQ(call<int>(1426), 1);
  EXPECT_EQ(call<int>(1519), 1);
}

TEST_F(InterfaceRoles, CipherFlagsAndAbsentCiphers) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(call<unsigned long>(3425, ctx), 0UL);  // no cipher yet
  const unsigned char key[16] = {}, iv[16] = {};
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv), 1);
  const unsigned long flags = call<unsigned long>(3425, ctx);
  // The flags word can carry other bits beside the mode, so only the mode field is compared.
  EXPECT_EQ(flags & EVP_CIPH_MODE, static_cast<unsigned long>(EVP_CIPH_CBC_MODE));
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(call<unsigned long>(3425, static_cast<EVP_CIPHER_CTX*>(nullptr)), 0UL);
  // These slots can be called like the others but answer null, so a caller has to test the pointer
  // before using the cipher.
  for (const uint32_t slot : {3217u, 3220u, 3967u, 3970u})
    EXPECT_EQ(call<const EVP_CIPHER*>(slot), nullptr) << slot;
}

// SEQUENCE OF AlgorithmIdentifier: sha256 (RFC 5754) with a NULL parameter, and Ed25519
// (RFC 8410) without one.
TEST_F(InterfaceRoles, AlgorithmIdentifierSequences) {
  // The lengths nest: the first element is 2 + 13 = 15 bytes, the second 2 + 5 = 7, and the outer
  // length 0x16 is their sum, 22. Changing an element means adjusting its own length and the outer
  // one.
  const Bytes der = from_hex(
      "3016"
      "300d06096086480165030402010500"
      "300506032b6570");
  // Decoding advances the pointer it is given, so it gets a copy and der keeps its start for the
  // comparison below.
  const unsigned char* p = der.data();
  TESSREL_STACK* algs =
      call<TESSREL_STACK*>(3440, static_cast<TESSREL_STACK**>(nullptr), &p, long(der.size()));
  ASSERT_NE(algs, nullptr);
  ASSERT_EQ(TESSREL_sk_num(algs), 2);
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(&obj, &ptype, nullptr, static_cast<X509_ALGOR*>(TESSREL_sk_value(algs, 0)));
  EXPECT_EQ(OBJ_obj2nid(obj), NID_sha256);
  EXPECT_EQ(ptype, V_ASN1_NULL);
  X509_ALGOR_get0(&obj, &ptype, nullptr, static_cast<X509_ALGOR*>(TESSREL_sk_value(algs, 1)));
  EXPECT_EQ(OBJ_obj2nid(obj), NID_ED25519);
  // V_ASN1_UNDEF means the parameter is absent, which differs from the explicit NULL of the first
  // element. Both forms must survive decoding for the encoding below to match byte for byte.
  EXPECT_EQ(ptype, V_ASN1_UNDEF);
  // A null output pointer makes the encoder allocate the buffer, which the test then owns and
  // releases with CRYPTO_free.
  unsigned char* out = nullptr;
  const int n = call<int>(3438, static_cast<const TESSREL_STACK*>(algs), &out);
  ASSERT_EQ(n, static_cast<int>(der.size()));
  EXPECT_EQ(Bytes(out, out + n), der);
  CRYPTO_free(out, __FILE__, __LINE__);
  const ASN1_ITEM* it = call<const ASN1_ITEM*>(3917);
  ASSERT_NE(it, nullptr);
  EXPECT_STREQ(it->sname, "X509_ALGORS");
  // The item describes the whole sequence, so this one call frees the list together with both of
  // its elements.
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(algs), it);
}

// Gives -1, 0 or 1 from two comparisons; for 4 and 5 it is 0 - 1 = -1. Subtracting the values
// themselves could overflow for operands far apart.
int compare_ints(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

TEST_F(InterfaceRoles, SearchRandomMethodAndBigNumbers) {
  // The value 11 stands at indexes 4 and 5, so a search that stops at any match can be told from
  // one that returns the first. The table must stay in ascending order for the search to work.
  const int sorted[] = {2, 3, 5, 7, 11, 11, 13};
  int key = 11;
  const auto* hit =
      call<const int*>(3614, static_cast<const void*>(&key), static_cast<const void*>(sorted), 7,
                       int(sizeof(int)), compare_ints, OBJ_BSEARCH_FIRST_VALUE_ON_MATCH);
  EXPECT_EQ(hit, &sorted[4]);
  key = 4;
  // There is no 4 in the table. With this flag the search returns a neighbour instead of null,
  // here the 5 at index 2.
  EXPECT_EQ(call<const int*>(3614, static_cast<const void*>(&key), static_cast<const void*>(sorted),
                             7, int(sizeof(int)), compare_ints, OBJ_BSEARCH_VALUE_ON_NOMATCH),
            &sorted[2]);

  // The built-in random method draws bytes from the default context.
  const auto* meth = call<const RAND_METHOD*>(4349);
  ASSERT_NE(meth, nullptr);
  ASSERT_NE(meth->bytes, nullptr);
  unsigned char buf[32] = {};
  EXPECT_EQ(meth->bytes(buf, sizeof buf), 1);
  // 32 random bytes are all zero with a chance of 2^-256, so a difference shows that the buffer
  // was really filled.
  EXPECT_NE(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, 0));

  // 3^5 mod 7 = 5 and 2^10 mod 11 = 1; an even modulus fails its half and so the whole.
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *r1 = BN_new(), *r2 = BN_new(), *a1 = BN_new(), *p1 = BN_new(), *m1 = BN_new();
  BIGNUM *a2 = BN_new(), *p2 = BN_new(), *m2 = BN_new();
  ASSERT_TRUE(BN_set_word(a1, 3) && BN_set_word(p1, 5) && BN_set_word(m1, 7) &&
              BN_set_word(a2, 2) && BN_set_word(p2, 10) && BN_set_word(m2, 11));
  const auto no_mont = static_cast<BN_MONT_CTX*>(nullptr);
  // 3^5 = 243 = 34 * 7 + 5 and 2^10 = 1024 = 93 * 11 + 1. The null Montgomery contexts mean the
  // caller supplies no precomputed values for either modulus.
  EXPECT_EQ(call<int>(6313, r1, a1, p1, m1, no_mont, r2, a2, p2, m2, no_mont, ctx), 1);
  EXPECT_TRUE(BN_is_word(r1, 5));
  EXPECT_TRUE(BN_is_word(r2, 1));
  // r2 still holds 1 from the first call. Without the reset, the check after the failing call
  // would pass even if the second half had been skipped.
  ASSERT_TRUE(BN_set_word(m1, 8) && BN_set_word(r2, 0));
  EXPECT_EQ(call<int>(6313, r1, a1, p1, m1, no_mont, r2, a2, p2, m2, no_mont, ctx), 0);
  EXPECT_TRUE(BN_is_word(r2, 1));  // the second was computed all the same
  EXPECT_EQ(last_reason(), BN_R_CALLED_WITH_EVEN_MODULUS);
  for (BIGNUM* b : {r1, r2, a1, p1, m1, a2, p2, m2}) BN_free(b);
  BN_CTX_free(ctx);
}

TEST_F(InterfaceRoles, NamingAuthorityFields) {
  NAMING_AUTHORITY* na = call<NAMING_AUTHORITY*>(5239);
  ASSERT_NE(na, nullptr);
  ASN1_OBJECT* id = OBJ_txt2obj("1.3.36.8.3.3", 1);
  ASN1_IA5STRING* url = ASN1_IA5STRING_new();
  ASN1_STRING* text = ASN1_UTF8STRING_new();
  ASSERT_TRUE(id && url && text);
  ASSERT_EQ(ASN1_STRING_set(url, "https://example.org/", -1), 1);
  ASSERT_EQ(ASN1_STRING_set(text, "Example", -1), 1);
  // The three setters take over the objects they are given, so the test frees none of them itself;
  // NAMING_AUTHORITY_free at the end releases all three.
  call<void>(5233, na, id);
  call<void>(5234, na, url);
  call<void>(5272, na, text);
  // The getters are compared by address: they must return the very objects that were set, not
  // copies.
  EXPECT_EQ(call<const ASN1_OBJECT*>(5254, static_cast<const NAMING_AUTHORITY*>(na)), id);
  EXPECT_EQ(call<const ASN1_IA5STRING*>(5240, static_cast<const NAMING_AUTHORITY*>(na)), url);
  EXPECT_EQ(call<const ASN1_STRING*>(5257, static_cast<const NAMING_AUTHORITY*>(na)), text);
  NAMING_AUTHORITY_free(na);
}

// One-call generation through the variable-argument entry, and the group of a generation.
TEST_F(InterfaceRoles, KeyGenerationByName) {
  const auto no_ctx = static_cast<TSRL_LIB_CTX*>(nullptr);
  const auto no_propq = static_cast<const char*>(nullptr);
  // What follows the type name depends on the type: a curve name for EC, a bit count for RSA,
  // nothing for ED25519.
  EVP_PKEY* ec = call<EVP_PKEY*>(5965, no_ctx, no_propq, "ec", "P-384");
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(ec), 384);
  EVP_PKEY_free(ec);
  // The bit count travels as a variable argument and is read back as size_t, so it must be passed
  // with that type; a plain int could be narrower.
  EVP_PKEY* rsa = call<EVP_PKEY*>(5965, no_ctx, no_propq, "RSA", size_t{1024});
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(rsa), 1024);
  EVP_PKEY_free(rsa);
  EVP_PKEY* ed = call<EVP_PKEY*>(5965, no_ctx, no_propq, "ED25519");
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(ed), EVP_PKEY_ED25519);
  EVP_PKEY_free(ed);
  // last_reason reads the earliest entry, so anything left by the generations above has to go
  // first.
  ERR_clear_error();
  EXPECT_EQ(call<EVP_PKEY*>(5965, no_ctx, no_propq, "DH"), nullptr);
  // Both sides go through ERR_GET_REASON, so the constant is reduced to the same form as the
  // queued code.
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));

  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(call<int>(6018, ctx, "P-256"), -2);  // no generation started
  EXPECT_EQ(last_reason(), EVP_R_COMMAND_NOT_SUPPORTED);
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  // Once generation is started, a missing name gives -1, distinct from the -2 for a context in the
  // wrong state.
  EXPECT_EQ(call<int>(6018, ctx, static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(call<int>(6018, ctx, "P-256"), 1);
  char name[16] = {};
  // The built-in generator does not report the group back, so the getter has no answer.
  EXPECT_EQ(call<int>(6019, ctx, name, sizeof name), -1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(call<int>(6019, ctx, static_cast<char*>(nullptr), sizeof name), -1);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(ctx, &key), 1);
  // The getter could not confirm the group, so the size of the generated key shows that P-256 took
  // effect.
  EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(call<int>(6019, static_cast<EVP_PKEY_CTX*>(nullptr), name, sizeof name), -2);
  ERR_clear_error();
}

// Stops at the first read that yields nothing, whether end of data or an empty pair. It therefore
// returns what has been written so far and never waits for more.
std::string drain(BIO* b) {
  std::string out;
  char buf[512];
  for (int n; (n = BIO_read(b, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The HTTP shorthands over one end of a BIO pair, the test playing the server at the other.
TEST_F(InterfaceRoles, HttpShorthandsFetchACertificate) {
  // Bytes written at one end wait in the pair until the other end reads them, so client and server
  // can take turns in one thread. Size 0 selects the default buffer size.
  BIO *ours = nullptr, *theirs = nullptr;
  ASSERT_EQ(BIO_new_bio_pair(&ours, 0, &theirs, 0), 1);
  auto* rctx = call<TSRL_HTTP_REQ_CTX*>(3980, ours, 1024);
  ASSERT_NE(rctx, nullptr);
  ASSERT_EQ(call<int>(3976, rctx, "POST", "/ocsp"), 1);
  ASN1_OCTET_STRING* body = ASN1_OCTET_STRING_new();
  ASSERT_EQ(ASN1_OCTET_STRING_set(body, reinterpret_cast<const unsigned char*>("abc"), 3), 1);
  // No content type is passed here; the application/ocsp-request header checked below is supplied
  // by the slot.
  ASSERT_EQ(
      call<int>(3977, rctx, ASN1_OCTET_STRING_it(), reinterpret_cast<const ASN1_VALUE*>(body)), 1);
  // The body can go before anything is sent, because the request already holds its encoding.
  ASN1_OCTET_STRING_free(body);

  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(key, nullptr);
  // The certificate serves twice: its subject name is the input for the hash slot, and its DER
  // form is the body of the server's answer.
  X509* cert = tsrl::test::cert_build(key, key, nullptr, "leaf", "leaf", 7);
  ASSERT_NE(cert, nullptr);
  const Bytes der = tsrl::test::cert_der(cert);
  // The subject hash in the default context, as the call with a status pointer gives it.
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(X509_get_subject_name(cert), nullptr, nullptr, &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(call<unsigned long>(1889, X509_get_subject_name(cert)), hash);
  X509* got = nullptr;
  // The first step sends the request and waits for the answer.
  EXPECT_EQ(call<int>(3997, rctx, &got), -1);
  const std::string request = drain(theirs);
  EXPECT_EQ(request.rfind("POST /ocsp HTTP/1.0\r\n", 0), 0U) << request;
  EXPECT_NE(request.find("Content-Type: application/ocsp-request\r\n"), std::string::npos);
  // The request ends with the body as DER: tag 4, length 3, then abc. The literal is split because
  // a, b and c are hex digits and would be read as part of the \x03 escape.
  EXPECT_EQ(request.substr(request.size() - 5), std::string("\x04\x03"
                                                            "abc",
                                                            5));
  // The body is built from iterators and the write takes an explicit size, so zero bytes in the
  // DER do not cut it short.
  const std::string answer =
      "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-cert\r\n"
      "Content-Length: " +
      std::to_string(der.size()) + "\r\n\r\n" + std::string(der.begin(), der.end());
  ASSERT_EQ(BIO_write(theirs, answer.data(), static_cast<int>(answer.size())),
            static_cast<int>(answer.size()));
  // Closing the write side lets the client see end of data after the answer instead of a request
  // to retry.
  ASSERT_EQ(BIO_shutdown_wr(theirs), 1);
  int r = -1;
  // -1 means the exchange needs another step, while 0 and 1 are final. The bound of 16 turns a
  // stalled exchange into a failed assertion instead of an endless loop.
  for (int i = 0; i < 16 && r == -1; ++i) r = call<int>(3997, rctx, &got);
  ASSERT_EQ(r, 1);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(X509_cmp(got, cert), 0);
  X509_free(got);
  X509_free(cert);
  EVP_PKEY_free(key);
  // The request context works over ours without owning it, so it is freed first and both ends of
  // the pair are freed separately.
  TSRL_HTTP_REQ_CTX_free(rctx);
  BIO_free(theirs);
  BIO_free(ours);
}

}  // namespace
