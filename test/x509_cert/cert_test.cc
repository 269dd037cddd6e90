// The certificate object: signing and verifying with every key type, byte-exact re-encoding,
// setters that rebuild the body and refresh comparisons, the trusted-certificate form, the
// signature information, stack helpers, and malformed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "internal/x509.h"
#include "support/cert_build.h"
#include "support/cert_keys.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

// One way of signing: the key to generate, the digest to sign with, and the signature algorithm
// NID the finished certificate must report. An empty group goes with key types that take no curve
// name.
struct KeyCase {
  const char* label;
  const char* type;
  const char* group;
  const char* md;  // null: the algorithm has its own digest
  int sig_nid;
};

// The order matters, since tests pick entries by index: 0 is RSA, 1 is P-256, 2 is P-384 and 3 is
// Ed25519. Add new cases at the end.
const KeyCase kKeys[] = {
    {"rsa_sha256", "RSA", "", "SHA256", 668},
    {"p256_sha256", "EC", "prime256v1", "SHA256", 794},
    {"p384_sha384", "EC", "secp384r1", "SHA384", 795},
    {"ed25519", "ED25519", "", nullptr, 1087},
    {"ed448", "ED448", "", nullptr, 1088},
};

// The fixture owns the keys it generates, so tests free their certificates but never a key from
// key(). A key stays valid until TearDown, even after a certificate using it is gone.
class CertTest : public OpenerTest {
 protected:
  void TearDown() override {
    for (EVP_PKEY* k : keys_) EVP_PKEY_free(k);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // A new key is generated on each call, so two calls with the same case give two different keys.
  // A failed generation is recorded as null, which EVP_PKEY_free ignores.
  EVP_PKEY* key(const KeyCase& c) {
    EVP_PKEY* k = cert_key_generate(c.type, c.group);
    keys_.push_back(k);
    return k;
  }
  // Null is passed on to the signing call for the Edwards-curve keys, which accept no separate
  // digest.
  static const EVP_MD* md_of(const KeyCase& c) {
    return c.md != nullptr ? EVP_get_digestbyname(c.md) : nullptr;
  }
  // The advanced pointer is dropped, so bytes after the certificate would go unnoticed here. Tests
  // that care about the end position call d2i_X509 themselves.
  static X509* decode(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  }
  std::vector<EVP_PKEY*> keys_;
};

TEST_F(CertTest, SignVerifyAndReencodeEveryKeyType) {
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.label);
    EVP_PKEY* k = key(c);
    ASSERT_NE(k, nullptr);
    X509* x = cert_build(k, k, md_of(c), "Root", "Root", 7);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(X509_get_signature_nid(x), c.sig_nid);
    // The algorithm is written twice, outside the signed body and inside it. X509_verify returns 0
    // when the two differ, so signing has to fill in both.
    EXPECT_EQ(X509_ALGOR_cmp(&x->sig_alg, &x->cert_info.signature), 0);
    EXPECT_EQ(X509_verify(x, k), 1);
    const Bytes der = cert_der(x);
    X509* y = decode(der);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(cert_der(y), der);
    EXPECT_EQ(X509_verify(y, k), 1);
    EXPECT_EQ(X509_cmp(x, y), 0);
    // A flipped bit in the signature's last byte (a value byte in every form, where one in the
    // middle of an ECDSA signature's DER can hit the header of s), then one in the serial number
    // of the body.
    y->signature.data[y->signature.length - 1] ^= 0x01;
    EXPECT_EQ(X509_verify(y, k), 0);
    // The serial is changed in a copy of the encoding, which is then decoded again. Flipping bit
    // 0x40 turns 7 into 0x47, or 71: still one byte and still positive, so the lengths around it
    // hold and the certificate decodes. The signature is intact but no longer matches the body.
    Bytes body = der;
    const ASN1_INTEGER* sn = X509_get0_serialNumber(x);
    const auto at = std::search(body.begin(), body.end(), sn->data, sn->data + sn->length);
    ASSERT_NE(at, body.end());
    *at ^= 0x40;
    X509* z = decode(body);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(X509_verify(z, k), 0);
    EXPECT_NE(X509_cmp(x, z), 0);
    // Swapping the arguments must give the exact negative, as sorting by this comparison needs a
    // consistent order.
    EXPECT_EQ(X509_cmp(x, z), -X509_cmp(z, x));
    X509_free(x);
    X509_free(y);
    X509_free(z);
  }
}

TEST_F(CertTest, VerifyRefusesMismatchedAlgorithmsAndKeys) {
  EVP_PKEY* rsa = key(kKeys[0]);
  EVP_PKEY* ec = key(kKeys[1]);
  X509* x = cert_build(rsa, rsa, md_of(kKeys[0]), "A", "A", 1);
  ASSERT_NE(x, nullptr);
  // The outer identifier no longer equals the inner one: 0 and no error.
  ERR_clear_error();
  // The outer identifier alone is replaced; the signature and the signed body are still good.
  ASSERT_TRUE(
      X509_ALGOR_set0(&x->sig_alg, OBJ_nid2obj(NID_sha1WithRSAEncryption), V_ASN1_NULL, nullptr));
  EXPECT_EQ(X509_verify(x, rsa), 0);
  EXPECT_EQ(ERR_peek_error(), 0UL);
  // Both identifiers naming ECDSA, with an RSA key: wrong key type.
  X509_free(x);
  x = cert_build(ec, ec, md_of(kKeys[1]), "A", "A", 1);
  ASSERT_NE(x, nullptr);
  // Here the result is -1 with a reason in the queue: the check could not be made with this key. A
  // result of 0 means it was made, or stopped at the identifier comparison, and did not succeed.
  EXPECT_EQ(X509_verify(x, rsa), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_WRONG_PUBLIC_KEY_TYPE);
  // An identifier without a cross-table entry: unknown signature algorithm.
  for (X509_ALGOR* a : {&x->sig_alg, &x->cert_info.signature})
    ASSERT_TRUE(X509_ALGOR_set0(a, OBJ_txt2obj("1.2.3.4", 1), V_ASN1_UNDEF, nullptr));
  // Both identifiers had to change, because changing one would end at the mismatch above with 0.
  // The loop makes a new OID in each round since set0 takes ownership; a shared one would be freed
  // twice.
  EXPECT_EQ(X509_verify(x, ec), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_UNKNOWN_SIGNATURE_ALGORITHM);
  // Unused bits in the signature BIT STRING are refused before any arithmetic.
  X509_free(x);
  x = cert_build(ec, ec, md_of(kKeys[1]), "A", "A", 1);
  // The low three bits of the flags count the unused bits and BITS_LEFT marks that count as valid.
  // The old count is cleared before 1 is put in. Key and algorithm match, so the unused bit is the
  // sole cause of the refusal.
  x->signature.flags = (x->signature.flags & ~0x07L) | ASN1_STRING_FLAG_BITS_LEFT | 1;
  EXPECT_EQ(X509_verify(x, ec), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_INVALID_BIT_STRING_BITS_LEFT);
  X509_free(x);
}

TEST_F(CertTest, SettersRebuildTheBodyAndComparisonSeesTheChange) {
  EVP_PKEY* k = key(kKeys[1]);
  X509* x = cert_build(k, k, md_of(kKeys[1]), "A", "A", 1000);
  ASSERT_NE(x, nullptr);
  const Bytes der = cert_der(x);
  X509* y = decode(der);
  ASSERT_NE(y, nullptr);
  // Decoding keeps the original body bytes and marks them unmodified, so encoding can reuse them.
  // A setter has to raise this mark, or the old body would be written out again.
  EXPECT_EQ(y->cert_info.enc.modified, 0);
  // A filled extension cache (as the cache code leaves it) is dropped by the setter.
  y->ex_cached = 1;
  y->ex_flags = kExflagSet;
  ASN1_INTEGER* other = ASN1_INTEGER_new();
  ASSERT_TRUE(ASN1_INTEGER_set(other, 1001));
  ASSERT_TRUE(X509_set_serialNumber(y, other));
  // The certificate made its own copy of the serial, so freeing this one does not affect it.
  ASN1_INTEGER_free(other);
  EXPECT_EQ(y->ex_cached, 0);
  EXPECT_EQ(y->ex_flags & kExflagSet, 0U);
  const Bytes changed = cert_der(y);
  EXPECT_NE(changed, der);
  // Reading the serial from the new encoding proves that the bytes changed, not merely the field
  // in memory.
  X509* reread = decode(changed);
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(reread)), 1001);
  X509_free(reread);
  // Two certificates that differ only in their serial no longer compare equal, either way.
  EXPECT_NE(X509_cmp(x, y), 0);
  EXPECT_EQ(X509_cmp(x, y), -X509_cmp(y, x));
  // The old signature does not cover the new body; signing again does.
  EXPECT_EQ(X509_verify(y, k), 0);
  // X509_sign returns the signature's length, so success is a positive value and not necessarily
  // 1.
  ASSERT_GT(X509_sign(y, k, md_of(kKeys[1])), 0);
  EXPECT_EQ(X509_verify(y, k), 1);
  // Version: 0 removes the field, 2 writes it again.
  ASSERT_TRUE(X509_set_version(y, 0));
  EXPECT_EQ(y->cert_info.version, nullptr);
  EXPECT_EQ(X509_get_version(y), 0);
  ASSERT_TRUE(X509_set_version(y, 2));
  EXPECT_EQ(X509_get_version(y), 2);
  X509_free(x);
  X509_free(y);
}

TEST_F(CertTest, SigningWithoutExtensionsKeepsVersionOne) {
  EVP_PKEY* k = key(kKeys[3]);
  X509* x = cert_build(k, k, nullptr, "A", "A", 1);
  ASSERT_NE(x, nullptr);
  // Signing must not raise the version of a certificate that has no extensions. The version is
  // checked on a decoded copy, so it is the signed encoding that is shown to lack the field.
  ASSERT_TRUE(X509_set_version(x, 0));
  ASSERT_GT(X509_sign(x, k, nullptr), 0);
  X509* y = decode(cert_der(x));
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->cert_info.version, nullptr);
  EXPECT_EQ(X509_verify(y, k), 1);
  X509_free(x);
  X509_free(y);
}

TEST_F(CertTest, TrustedCertificateForm) {
  EVP_PKEY* k = key(kKeys[1]);
  X509* x = cert_build(k, k, md_of(kKeys[1]), "A", "A", 5);
  ASSERT_NE(x, nullptr);
  const Bytes der = cert_der(x);
  unsigned char* plain = nullptr;
  // Without any trust data the trusted form adds nothing and equals the plain certificate byte for
  // byte.
  ASSERT_EQ(i2d_X509_AUX(x, &plain), static_cast<int>(der.size()));
  EXPECT_EQ(Bytes(plain, plain + der.size()), der);
  CRYPTO_free(plain, __FILE__, __LINE__);

  EXPECT_EQ(X509_trusted(x), 0);
  // A null object creates the trust record without adding a purpose to it. That is enough for
  // X509_trusted to report 1, and the count of 1 after decoding below comes from the OID added
  // next.
  ASSERT_TRUE(X509_add1_trust_object(x, nullptr));
  EXPECT_EQ(X509_trusted(x), 1);
  ASSERT_TRUE(X509_add1_trust_object(x, OBJ_txt2obj("1.3.6.1.5.5.7.3.1", 1)));
  ASSERT_TRUE(X509_alias_set1(x, reinterpret_cast<const unsigned char*>("my cert"), -1));
  unsigned char* both = nullptr;
  const int n = i2d_X509_AUX(x, &both);
  ASSERT_GT(n, static_cast<int>(der.size()));
  Bytes full(both, both + n);
  CRYPTO_free(both, __FILE__, __LINE__);
  const unsigned char* p = full.data();
  X509* y = d2i_X509_AUX(nullptr, &p, static_cast<long>(full.size()));
  ASSERT_NE(y, nullptr);
  // The trust data follows the certificate in the same buffer, and the pointer must end up past
  // both parts.
  EXPECT_EQ(p, full.data() + full.size());
  int len = 0;
  const unsigned char* alias = X509_alias_get0(y, &len);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(alias), static_cast<size_t>(len)), "my cert");
  EXPECT_EQ(TESSREL_sk_num(X509_get0_trust_objects(y)), 1);
  // The plain DER alone decodes with no trust data; garbage after it fails.
  X509_free(y);
  p = der.data();
  y = d2i_X509_AUX(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(X509_trusted(y), 0);
  X509_free(y);
  Bytes junk = der;
  // These bytes start an OCTET STRING of length 5 with a single byte behind it, so they cannot be
  // read as trust data. The certificate in front is good, yet the call fails as a whole.
  junk.insert(junk.end(), {0x04, 0x05, 0x00});
  p = junk.data();
  EXPECT_EQ(d2i_X509_AUX(nullptr, &p, static_cast<long>(junk.size())), nullptr);
  // A failed decode leaves the caller's pointer at the start, even though the certificate part had
  // been readable.
  EXPECT_EQ(p, junk.data());
  X509_free(x);
}

TEST_F(CertTest, SignatureInformationAndType) {
  EVP_PKEY* rsa = key(kKeys[0]);
  EVP_PKEY* ec = key(kKeys[1]);
  X509* x = cert_build(rsa, ec, md_of(kKeys[1]), "Leaf", "CA", 2);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(X509_certificate_type(x, rsa), 0x431);
  X509* r = cert_build(rsa, rsa, md_of(kKeys[0]), "R", "R", 3);
  ASSERT_NE(r, nullptr);
  // This fills siginf from the certificate's signature algorithm, so it has to run before the
  // values are read.
  ASSERT_EQ(x509_sig_info_init(r), 1);
  int mdnid = 0, pknid = 0, secbits = 0;
  uint32_t flags = 0;
  EXPECT_EQ(X509_SIG_INFO_get(&r->siginf, &mdnid, &pknid, &secbits, &flags), 1);
  EXPECT_EQ(mdnid, 672);
  EXPECT_EQ(pknid, 6);
  // 128 bits is half of SHA-256's 256-bit output, the usual measure of collision strength.
  EXPECT_EQ(secbits, 128);
  EXPECT_EQ(flags, static_cast<uint32_t>(X509_SIG_INFO_VALID | X509_SIG_INFO_TLS));
  // md5WithRSAEncryption: 39 bits, not for TLS.
  ASSERT_TRUE(X509_ALGOR_set0(&r->sig_alg, OBJ_nid2obj(8), V_ASN1_NULL, nullptr));
  // siginf does not follow sig_alg by itself and has to be computed again. Only the outer
  // identifier was replaced, so that is the one it is taken from. The TLS flag is gone, while
  // VALID still says that the fields were filled in.
  ASSERT_EQ(x509_sig_info_init(r), 1);
  EXPECT_EQ(r->siginf.secbits, 39);
  EXPECT_EQ(r->siginf.flags, static_cast<uint32_t>(X509_SIG_INFO_VALID));
  X509_free(x);
  X509_free(r);
}

TEST_F(CertTest, DigestsOfTheSignatureAlgorithm) {
  struct Case {
    const KeyCase& key;
    size_t len;
    int fallback;
  };
  // The expected lengths are those of SHA-256, SHA-384 and, for Ed25519, a 64-byte digest.
  // Ed25519's identifier names no separate digest, so there the function picks one and reports
  // this through fallback.
  const Case cases[] = {{kKeys[0], 32, 0}, {kKeys[2], 48, 0}, {kKeys[3], 64, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.label);
    EVP_PKEY* k = key(c.key);
    X509* x = cert_build(k, k, md_of(c.key), "A", "A", 1);
    ASSERT_NE(x, nullptr);
    EVP_MD* used = nullptr;
    int fallback = -1;
    // The caller owns both results, the digest value and the algorithm in used. The value must
    // equal an ordinary digest of the certificate computed with used, which ties the two outputs
    // together.
    ASN1_OCTET_STRING* d = X509_digest_sig(x, &used, &fallback);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(static_cast<size_t>(ASN1_STRING_length(d)), c.len);
    EXPECT_EQ(fallback, c.fallback);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    ASSERT_EQ(X509_digest(x, used, md, &mdlen), 1);
    EXPECT_EQ(Bytes(md, md + mdlen),
              Bytes(ASN1_STRING_get0_data(d), ASN1_STRING_get0_data(d) + c.len));
    ASN1_OCTET_STRING_free(d);
    EVP_MD_free(used);
    X509_free(x);
  }
}

TEST_F(CertTest, StacksAddOnceKeepOrderAndShareReferences) {
  EVP_PKEY* k = key(kKeys[1]);
  X509* a = cert_build(k, k, md_of(kKeys[1]), "A", "A", 1);
  X509* b = cert_build(k, k, md_of(kKeys[1]), "B", "A", 2);
  X509* d = cert_build(k, k, md_of(kKeys[1]), "D", "A", 3);
  ASSERT_TRUE(a != nullptr && b != nullptr && d != nullptr);
  // An equal certificate in a separate object: the duplicate check has to compare contents, not
  // pointers.
  X509* a_copy = decode(cert_der(a));
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  ASSERT_EQ(X509_add_cert(sk, d, X509_ADD_FLAG_UP_REF), 1);
  TESSREL_STACK* ab = TESSREL_sk_new_null();
  // These plain pushes take no reference, so ab merely borrows a and b. That is why it is released
  // below with sk_free, which leaves its elements alone.
  TESSREL_sk_push(ab, a);
  TESSREL_sk_push(ab, b);
  // The group goes in front of d and keeps its own order, giving a, b, d and not b, a, d.
  ASSERT_EQ(X509_add_certs(sk, ab, X509_ADD_FLAG_PREPEND | X509_ADD_FLAG_UP_REF), 1);
  ASSERT_EQ(TESSREL_sk_num(sk), 3);
  EXPECT_EQ(TESSREL_sk_value(sk, 0), a);
  EXPECT_EQ(TESSREL_sk_value(sk, 1), b);
  EXPECT_EQ(TESSREL_sk_value(sk, 2), d);
  // An equal certificate is not added again.
  EXPECT_EQ(X509_add_cert(sk, a_copy, X509_ADD_FLAG_NO_DUP | X509_ADD_FLAG_UP_REF), 1);
  EXPECT_EQ(TESSREL_sk_num(sk), 3);
  EXPECT_EQ(X509_find_by_subject(sk, X509_get_subject_name(b)), b);
  EXPECT_EQ(X509_find_by_issuer_and_serial(sk, X509_get_issuer_name(d), X509_get0_serialNumber(d)),
            d);
  EXPECT_EQ(X509_add_cert(nullptr, a, 0), 0);
  TESSREL_STACK* shared = X509_chain_up_ref(sk);
  ASSERT_NE(shared, nullptr);
  auto free_all = [](void* x) { X509_free(static_cast<X509*>(x)); };
  // For a the references are the one held here, one from sk and one from shared, three in total.
  // The two pop_free calls drop it to 2 and then to 1, so the certificates stay usable until the
  // final X509_free calls.
  TESSREL_sk_pop_free(shared, free_all);
  TESSREL_sk_pop_free(sk, free_all);
  TESSREL_sk_free(ab);
  EXPECT_EQ(a->references, 1);
  X509_free(a);
  X509_free(b);
  X509_free(d);
  X509_free(a_copy);
}

TEST_F(CertTest, PrivateKeyAgainstCertificate) {
  EVP_PKEY* rsa = key(kKeys[0]);
  EVP_PKEY* ec = key(kKeys[1]);
  // A second P-256 key gives the case where the key type matches and the values do not, which has
  // a different reason code from an RSA and EC mix-up.
  EVP_PKEY* other_ec = key(kKeys[1]);
  X509* x = cert_build(rsa, rsa, md_of(kKeys[0]), "A", "A", 1);
  X509* y = cert_build(ec, ec, md_of(kKeys[1]), "B", "B", 2);
  ASSERT_TRUE(x != nullptr && y != nullptr);
  EXPECT_EQ(X509_check_private_key(x, rsa), 1);
  EXPECT_EQ(X509_check_private_key(x, ec), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_KEY_TYPE_MISMATCH);
  EXPECT_EQ(X509_check_private_key(y, other_ec), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_KEY_VALUES_MISMATCH);
  // A missing certificate is reported as a failure with its own reason, not treated as a mismatch.
  EXPECT_EQ(X509_check_private_key(nullptr, ec), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_UNABLE_TO_GET_CERTS_PUBLIC_KEY);
  X509_free(x);
  X509_free(y);
}

TEST_F(CertTest, CopiesKeepTheLibraryContextAndStreamsCarryTheDer) {
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
  ASSERT_NE(ctx, nullptr);
  X509* x = X509_new_ex(ctx, "provider=default");
  ASSERT_NE(x, nullptr);
  EVP_PKEY* k = key(kKeys[3]);
  X509* signed_cert = cert_build(k, k, nullptr, "A", "A", 9);
  ASSERT_NE(signed_cert, nullptr);
  const Bytes der = cert_der(signed_cert);
  const unsigned char* p = der.data();
  // Decoding into an existing object returns that same object, and its library context survives
  // the replacement of its contents.
  ASSERT_EQ(d2i_X509(&x, &p, static_cast<long>(der.size())), x);
  EXPECT_EQ(x->libctx, ctx);
  X509* copy = X509_dup(x);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->libctx, ctx);
  ASSERT_NE(copy->propq, nullptr);
  // The property string is duplicated, not shared: a different pointer with the same text. Sharing
  // it would have both certificates free the same memory.
  EXPECT_NE(copy->propq, x->propq);
  EXPECT_STREQ(copy->propq, "provider=default");
  EXPECT_EQ(cert_der(copy), der);
  EXPECT_EQ(X509_verify(copy, k), 1);

  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_EQ(i2d_X509_bio(mem, copy), 1);
  X509* back = d2i_X509_bio(mem, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(cert_der(back), der);
  BIO_free(mem);
  X509_free(back);
  X509_free(copy);
  X509_free(x);
  X509_free(signed_cert);
  // The context goes last, because x and copy pointed to it while they lived.
  TSRL_LIB_CTX_free(ctx);
}

// X509_set_pubkey through the key encoders: the certificate holds the very key, and its
// structure is the one built from the key's components.
TEST_F(CertTest, SetPubkeyHoldsTheKeyAndItsStructure) {
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.label);
    EVP_PKEY* k = key(c);
    X509* x = X509_new();
    ASSERT_EQ(X509_set_pubkey(x, k), 1);
    EXPECT_EQ(X509_get0_pubkey(x), k);
    // The body encoding now counts as out of date, so the next encoding has to be built from the
    // fields.
    EXPECT_EQ(x->cert_info.enc.modified, 1);
    X509_PUBKEY* built = cert_spki_of(k);
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    // The two structures are compared through their DER, as pointers inside them may differ even
    // when the keys are equal.
    const int la = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &a);
    const int lb = i2d_X509_PUBKEY(built, &b);
    ASSERT_GT(la, 0);
    EXPECT_EQ(Bytes(a, a + la), Bytes(b, b + lb));
    CRYPTO_free(a, __FILE__, __LINE__);
    CRYPTO_free(b, __FILE__, __LINE__);
    X509_PUBKEY_free(built);
    X509_free(x);
  }
}

TEST_F(CertTest, MalformedInputFailsCleanly) {
  EVP_PKEY* k = key(kKeys[1]);
  X509* x = cert_build(k, k, md_of(kKeys[1]), "A", "A", 1);
  ASSERT_NE(x, nullptr);
  const Bytes der = cert_der(x);
  X509_free(x);
  // Tries each shorter length from 0 up to one byte less than the certificate. The whole buffer
  // stays allocated, so it is the length argument that limits the decoder.
  for (size_t n = 0; n < der.size(); ++n) {
    const unsigned char* p = der.data();
    X509* y = d2i_X509(nullptr, &p, static_cast<long>(n));
    EXPECT_EQ(y, nullptr) << "truncated at " << n;
    X509_free(y);
  }
  ERR_clear_error();
  // Trailing data: the certificate is read and the rest left.
  Bytes trailing = der;
  trailing.push_back(0x00);
  const unsigned char* p = trailing.data();
  X509* y = d2i_X509(nullptr, &p, static_cast<long>(trailing.size()));
  ASSERT_NE(y, nullptr);
  // Unlike the trusted form, plain decoding accepts bytes after the certificate and stops exactly
  // behind it, so callers can read a sequence of items.
  EXPECT_EQ(p, trailing.data() + der.size());
  X509_free(y);
  // Outer lengths one too short and one too long.
  ASSERT_EQ(der[1], 0x82);
  for (int delta : {-1, 1}) {
    Bytes bad = der;
    // The extra byte keeps a length that is one too long inside the buffer. The decoder then has
    // to fail because the contents do not fill the declared length, not because the input ran out.
    bad.push_back(0x00);
    const int len = (bad[2] << 8 | bad[3]) + delta;
    bad[2] = static_cast<unsigned char>(len >> 8);
    bad[3] = static_cast<unsigned char>(len);
    p = bad.data();
    EXPECT_EQ(d2i_X509(nullptr, &p, static_cast<long>(bad.size())), nullptr) << delta;
  }
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
