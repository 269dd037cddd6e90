// The proof of possession: its creation for each method, signature proofs with RSA, ECDSA and
// Ed25519 keys and their verification, and the certificate a server returns encrypted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crmf/crmf_fixture.h"
#include "internal/asn1.h"
#include "support/hex.h"
#include "tessrel/asn1t.h"
#include "tessrel/rand.h"

namespace tsrl::test::crmf {
namespace {

// Follows a proof of possession from its creation in a request to its verification in a list, then
// the opening of a certificate returned as an EncryptedValue. Verification takes a list and an
// index, so the first fixture wraps a request in a list of one. The second fixture builds its
// EncryptedValue by hand from cipher and RSA calls, so the decrypting code is checked against an
// independent encryptor. Failures are told apart by the last entry, or the whole content, of the
// error queue, which has to be drained between steps.
class CrmfPopoTest : public CrmfTest {
 protected:
  // A list holding crm (taken over).
  static CrmfPtr<TSRL_CRMF_MSGS> list_of(CrmfPtr<TSRL_CRMF_MSG> crm) {
    CrmfPtr<TSRL_CRMF_MSGS> msgs(TSRL_CRMF_MSGS_new());
    // The push returns the new length, so 0 or less is a failure. Ownership moves only after it
    // succeeded: until then crm still frees the message, and after release() only the list does.
    if (!msgs || TESSREL_sk_push(msgs.get(), crm.get()) <= 0) return {};
    crm.release();
    return msgs;
  }
  // The pointer is borrowed: the list keeps the message, which must not be used after the list is
  // gone.
  static TSRL_CRMF_MSG* first(TSRL_CRMF_MSGS* msgs) {
    return static_cast<TSRL_CRMF_MSG*>(TESSREL_sk_value(msgs, 0));
  }
  // Only for proofs of type TSRL_CRMF_POPO_SIGNATURE: value.signature is read without a look at
  // the type.
  static int algorithm_nid(const TSRL_CRMF_POPO* popo) {
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, popo->value.signature->algorithmIdentifier);
    return OBJ_obj2nid(obj);
  }
  // Tells a parameter encoded as NULL (V_ASN1_NULL) from one that is absent (V_ASN1_UNDEF). It has
  // the same precondition as algorithm_nid().
  static int algorithm_param_type(const TSRL_CRMF_POPO* popo) {
    int type = 0;
    X509_ALGOR_get0(nullptr, &type, nullptr, popo->value.signature->algorithmIdentifier);
    return type;
  }
};

TEST_F(CrmfPopoTest, SignatureProofsVerifyForEachKeyType) {
  struct Case {
    const char* key;
    const EVP_MD* digest;
    int algorithm;
    int param_type;  // V_ASN1_UNDEF: no parameter
  };
  const Case cases[] = {
      {"rsa.key", EVP_sha256(), NID_sha256WithRSAEncryption, V_ASN1_NULL},
      {"ec.key", EVP_sha384(), NID_ecdsa_with_SHA384, V_ASN1_UNDEF},
      // Ed25519 signs without a digest, whatever is asked for.
      {"ed25519.key", EVP_sha256(), NID_ED25519, V_ASN1_UNDEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CrmfPtr<EVP_PKEY> key = load_key(c.key);
    ASSERT_TRUE(key);
    CrmfPtr<TSRL_CRMF_MSG> crm = request(3, key.get());
    ASSERT_TRUE(crm);
    ASSERT_EQ(TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_SIGNATURE, crm.get(), key.get(), c.digest,
                                        nullptr, nullptr),
              1);
    ASSERT_NE(crm->popo, nullptr);
    ASSERT_EQ(crm->popo->type, TSRL_CRMF_POPO_SIGNATURE);
    // No separate signing input: the signature covers the request itself, which is why the change
    // of its number below breaks it.
    EXPECT_EQ(crm->popo->value.signature->poposkInput, nullptr);
    EXPECT_EQ(algorithm_nid(crm->popo), c.algorithm);
    EXPECT_EQ(algorithm_param_type(crm->popo), c.param_type);
    // Through its encoding, as a server gets it.
    const Der der = encode(crm.get(), i2d_TSRL_CRMF_MSG);
    CrmfPtr<TSRL_CRMF_MSGS> msgs = list_of(decode(der, d2i_TSRL_CRMF_MSG));
    ASSERT_TRUE(msgs);
    EXPECT_EQ(TSRL_CRMF_MSGS_verify_popo(msgs.get(), 0, 0, nullptr, nullptr), 1);
    // A changed request no longer verifies.
    ASSERT_EQ(TSRL_CRMF_MSG_set_certReqId(first(msgs.get()), 4), 1);
    EXPECT_EQ(TSRL_CRMF_MSGS_verify_popo(msgs.get(), 0, 0, nullptr, nullptr), 0);
    // The entries of the expected failure are dropped so that the next key starts with an empty
    // queue.
    drain_errors();
  }
}

TEST_F(CrmfPopoTest, SignatureByAKeyOtherThanTheTemplatesFails) {
  CrmfPtr<EVP_PKEY> key = load_key("rsa.key"), other = load_key("other_rsa.key");
  CrmfPtr<TSRL_CRMF_MSG> crm = request(1, key.get());
  // Creation refuses a key that is not the template's.
  ASSERT_EQ(TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_RAVERIFIED, crm.get(), nullptr, nullptr,
                                      nullptr, nullptr),
            1);
  // The earlier proof is there so that the refused call has something to lose; the same pointer
  // afterwards shows that it was kept.
  TSRL_CRMF_POPO* before = crm->popo;
  EXPECT_EQ(TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_SIGNATURE, crm.get(), other.get(),
                                      EVP_sha256(), nullptr, nullptr),
            0);
  EXPECT_EQ(crm->popo, before);
  const std::vector<std::string> errors = drain_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), entry(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH));
  // A proof made with the right key, whose template then names another key, fails.
  ASSERT_EQ(TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_SIGNATURE, crm.get(), key.get(), EVP_sha256(),
                                      nullptr, nullptr),
            1);
  // Changes the template after signing. Both the signed bytes and the key to verify with are now
  // different, so the test asks for some error and not for a particular one.
  ASSERT_EQ(TSRL_CRMF_CERTTEMPLATE_fill(crm->certReq->certTemplate, other.get(), nullptr, nullptr,
                                        nullptr),
            1);
  CrmfPtr<TSRL_CRMF_MSGS> msgs = list_of(std::move(crm));
  // The accept flag is 1 here, but it concerns raVerified proofs and does not help a bad
  // signature.
  EXPECT_EQ(TSRL_CRMF_MSGS_verify_popo(msgs.get(), 0, 1, nullptr, nullptr), 0);
  EXPECT_FALSE(drain_errors().empty());
}

TEST_F(CrmfPopoTest, OtherMethodsHaveTheirFixedEncodings) {
  CrmfPtr<TSRL_CRMF_MSG> crm = request(1, nullptr);
  ASSERT_EQ(TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_RAVERIFIED, crm.get(), nullptr, nullptr,
                                      nullptr, nullptr),
            1);
  // Tag [0], primitive, with length 0: an implicitly tagged NULL.
  EXPECT_EQ(to_hex(encode(crm->popo, i2d_TSRL_CRMF_POPO)), "8000");
  // keyEncipherment [2] EXPLICIT, subsequentMessage [1] IMPLICIT INTEGER encrCert.
  ASSERT_EQ(TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_KEYENCIPHERMENT, crm.get(), nullptr, nullptr,
                                      nullptr, nullptr),
            1);
  // a2 03 is the outer [2] around three bytes, and 81 01 00 is the inner [1] with one content
  // byte, 0 for encrCert.
  EXPECT_EQ(to_hex(encode(crm->popo, i2d_TSRL_CRMF_POPO)), "a203810100");
  // Unsupported methods keep the proof there was.
  TSRL_CRMF_POPO* kept = crm->popo;
  // Key agreement is a choice of the ASN.1 type but cannot be created here; 4 and -2 match none of
  // its choices, whose tags run from 0 to 3.
  for (int method : {TSRL_CRMF_POPO_KEYAGREEMENT, 4, -2}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(TSRL_CRMF_MSG_create_popo(method, crm.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(drain_errors(), std::vector<std::string>{entry(
                                  ERR_LIB_CRMF, CRMF_R_UNSUPPORTED_METHOD_FOR_CREATING_POPO)});
    EXPECT_EQ(crm->popo, kept);
  }
  // A signature needs a key and a digest. This refusal and the next, for a null message, are
  // covered together by the check that the old proof is still in place.
  EXPECT_EQ(TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_SIGNATURE, crm.get(), nullptr, nullptr,
                                      nullptr, nullptr),
            0);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{entry(ERR_LIB_CRMF, CRMF_R_NULL_ARGUMENT)});
  EXPECT_EQ(TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_RAVERIFIED, nullptr, nullptr, nullptr, nullptr,
                                      nullptr),
            0);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{entry(ERR_LIB_CRMF, CRMF_R_NULL_ARGUMENT)});
  EXPECT_EQ(crm->popo, kept);
  // Succeeds by removing the proof, so it has to follow the comparisons with kept.
  ASSERT_EQ(
      TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_NONE, crm.get(), nullptr, nullptr, nullptr, nullptr),
      1);
  EXPECT_EQ(crm->popo, nullptr);
}

TEST_F(CrmfPopoTest, VerificationFailuresNameTheirReason) {
  CrmfPtr<EVP_PKEY> key = load_key("ec.key");
  // Makes a request with the given proof in a list of one. The template's key is also the signing
  // key; it is null for the methods that do not sign. The check is an EXPECT because an ASSERT
  // cannot be used in a function that returns a value.
  auto msgs_with = [&](int method, EVP_PKEY* tmpl_key, const char* subject) {
    CrmfPtr<TSRL_CRMF_MSG> crm = request(1, tmpl_key, subject);
    EXPECT_EQ(
        TSRL_CRMF_MSG_create_popo(method, crm.get(), tmpl_key, EVP_sha256(), nullptr, nullptr), 1);
    return list_of(std::move(crm));
  };
  // Expects verification to fail and returns the newest error entry. An empty queue gives an empty
  // string, since back() on an empty vector is undefined.
  auto reason_of = [&](const TSRL_CRMF_MSGS* msgs, int rid, int accept) {
    EXPECT_EQ(TSRL_CRMF_MSGS_verify_popo(msgs, rid, accept, nullptr, nullptr), 0);
    const std::vector<std::string> errors = drain_errors();
    return errors.empty() ? std::string() : errors.back();
  };
  CrmfPtr<TSRL_CRMF_MSGS> ra = msgs_with(TSRL_CRMF_POPO_RAVERIFIED, nullptr, "x");
  // The same proof passes with the accept flag set and is refused without it, so the flag alone
  // decides.
  EXPECT_EQ(TSRL_CRMF_MSGS_verify_popo(ra.get(), 0, 1, nullptr, nullptr), 1);
  EXPECT_EQ(reason_of(ra.get(), 0, 0), entry(ERR_LIB_CRMF, CRMF_R_POPO_RAVERIFIED_NOT_ACCEPTED));
  // Index 1 lies past the end of a list of one; the missing message is reported as a null
  // argument.
  EXPECT_EQ(reason_of(ra.get(), 1, 1), entry(ERR_LIB_CRMF, CRMF_R_NULL_ARGUMENT));
  EXPECT_EQ(reason_of(nullptr, 0, 1), entry(ERR_LIB_CRMF, CRMF_R_NULL_ARGUMENT));

  CrmfPtr<TSRL_CRMF_MSGS> enc = msgs_with(TSRL_CRMF_POPO_KEYENCIPHERMENT, nullptr, "x");
  // This proof can be created but not verified.
  EXPECT_EQ(reason_of(enc.get(), 0, 1), entry(ERR_LIB_CRMF, CRMF_R_UNSUPPORTED_POPO_METHOD));
  CrmfPtr<TSRL_CRMF_MSGS> none = msgs_with(TSRL_CRMF_POPO_NONE, nullptr, "x");
  EXPECT_EQ(reason_of(none.get(), 0, 1), entry(ERR_LIB_CRMF, CRMF_R_POPO_MISSING));

  // A signature over a request without subject, and one whose template lost its key.
  CrmfPtr<TSRL_CRMF_MSGS> nosubject = msgs_with(TSRL_CRMF_POPO_SIGNATURE, key.get(), nullptr);
  // Creating the proof succeeded without a subject; it is the verification that insists on one.
  EXPECT_EQ(reason_of(nosubject.get(), 0, 1), entry(ERR_LIB_CRMF, CRMF_R_POPO_MISSING_SUBJECT));
  CrmfPtr<TSRL_CRMF_MSGS> nokey = msgs_with(TSRL_CRMF_POPO_SIGNATURE, key.get(), "x");
  TSRL_CRMF_CERTTEMPLATE* tmpl = first(nokey.get())->certReq->certTemplate;
  X509_PUBKEY_free(tmpl->publicKey);
  // The template still belongs to the list, which would free the key a second time if the pointer
  // stayed.
  tmpl->publicKey = nullptr;
  // Removing the key also changed the signed bytes, yet the reason must be the missing key and not
  // a bad signature.
  EXPECT_EQ(reason_of(nokey.get(), 0, 1), entry(ERR_LIB_CRMF, CRMF_R_POPO_MISSING_PUBLIC_KEY));
}

// A proof signed over its POPOSigningKeyInput (sender name and public key), as RFC 4211 section
// 4.1 allows when the template has no subject.
TEST_F(CrmfPopoTest, SigningKeyInputIsCheckedAgainstTheTemplate) {
  CrmfPtr<EVP_PKEY> key = load_key("ec.key"), other = load_key("ed25519.key");
  struct Case {
    const char* what;
    // Borrowed from key and other, which outlive the cases.
    EVP_PKEY* input_key;  // null: no public key in the input
    int result;
    int reason;
  };
  const Case cases[] = {
      {"same key", key.get(), 1, 0},
      {"other key", other.get(), 0, CRMF_R_POPO_INCONSISTENT_PUBLIC_KEY},
      {"no key", nullptr, 0, CRMF_R_POPO_MISSING_PUBLIC_KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrmfPtr<TSRL_CRMF_MSG> crm = request(1, key.get(), nullptr);
    TSRL_CRMF_POPOSIGNINGKEYINPUT* in = input_popo(crm.get());
    in->authInfo->type = TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO_SENDER;
    // release() hands the name over to the signing input, so that it is not freed at the end of
    // this statement.
    in->authInfo->value.sender = dns_name("client.example").release();
    // Without a key the input is not signed either: the missing key has to be reported before any
    // signature is looked at.
    if (c.input_key != nullptr) {
      ASSERT_EQ(X509_PUBKEY_set(&in->publicKey, c.input_key), 1);
      // Signed last, since the signature covers the input filled in above. It is made with the
      // template's key even when the input names the other one, so the mismatch of the two keys is
      // what gets refused.
      ASSERT_TRUE(sign_input(crm.get(), key.get()));
    }
    CrmfPtr<TSRL_CRMF_MSGS> msgs = list_of(std::move(crm));
    EXPECT_EQ(TSRL_CRMF_MSGS_verify_popo(msgs.get(), 0, 0, nullptr, nullptr), c.result);
    const std::vector<std::string> errors = drain_errors();
    if (c.reason == 0)
      EXPECT_TRUE(errors.empty());
    else
      EXPECT_EQ(errors, std::vector<std::string>{entry(ERR_LIB_CRMF, c.reason)});
  }
}

// An EncryptedValue holding a certificate: AES-128-CBC under a random key, the key encrypted to
// the RSA key with PKCS#1 v1.5, the IV as the algorithm's parameter.
class CrmfEncCertTest : public CrmfTest {
 protected:
  void SetUp() override {
    CrmfTest::SetUp();
    key_ = load_key("rsa.key");
    cert_ = load_cert("ee.pem");
    ASSERT_TRUE(key_ && cert_);
    // make() encrypts to key_ and cert_der() encodes cert_, so both must be loaded by now.
    ecert_ = make(cert_der(), 16);
    ASSERT_TRUE(ecert_);
  }
  void TearDown() override {
    // Released here in reverse order, before the base class cleans up; left to the destructor,
    // they would outlive its TearDown.
    ecert_.reset();
    cert_.reset();
    key_.reset();
    CrmfTest::TearDown();
  }
  Der cert_der() { return encode(cert_.get(), i2d_X509); }

  // Encrypts plain with the full 16-byte IV but stores only the first ivlen bytes of it, so 15
  // gives a value whose one defect is a short IV. ivlen must not exceed 16, the size of the array.
  // A failed cipher or key operation gives null.
  CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> make(const Der& plain, int ivlen) {
    unsigned char k[16], iv[16];
    if (RAND_bytes(k, sizeof(k)) != 1 || RAND_bytes(iv, sizeof(iv)) != 1) return {};
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // CBC padding adds 1 to 16 bytes, so one extra block is enough: 40 bytes become 48.
    Der enc(plain.size() + 16);
    int n = 0, tail = 0;
    const bool ok =
        EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, k, iv) == 1 &&
        EVP_EncryptUpdate(c, enc.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(c, enc.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok) return {};
    // Update and final write in turn; for 40 bytes they give 32 and 16. The unused rest is cut
    // off, as it would spoil the ciphertext.
    enc.resize(static_cast<size_t>(n + tail));
    CrmfPtr<EVP_PKEY_CTX> pc(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    size_t eklen = 0;
    // The call with a null output only asks for the size; the second one encrypts and sets the
    // actual length.
    if (!pc || EVP_PKEY_encrypt_init(pc.get()) != 1 ||
        EVP_PKEY_encrypt(pc.get(), nullptr, &eklen, k, sizeof(k)) != 1)
      return {};
    Der ek(eklen);
    if (EVP_PKEY_encrypt(pc.get(), ek.data(), &eklen, k, sizeof(k)) != 1) return {};
    CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> ev(TSRL_CRMF_ENCRYPTEDVALUE_new());
    ASN1_OCTET_STRING* ivs = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(ivs, iv, ivlen);
    // The algorithm and the encrypted key are optional fields and have to be allocated; encValue
    // is already there in a new structure. The algorithm takes over ivs, so it is not freed here.
    ev->symmAlg = X509_ALGOR_new();
    X509_ALGOR_set0(ev->symmAlg, OBJ_nid2obj(NID_AES_128_CBC), V_ASN1_OCTET_STRING, ivs);
    ev->encSymmKey = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set(ev->encSymmKey, ek.data(), static_cast<int>(eklen));
    ASN1_BIT_STRING_set(ev->encValue, enc.data(), static_cast<int>(enc.size()));
    // Ciphertext may end in zero bytes, which a BIT STRING drops unless it counts whole bytes.
    tsrl_asn1_string_set_bits_left(ev->encSymmKey, 0);
    tsrl_asn1_string_set_bits_left(ev->encValue, 0);
    return ev;
  }
  // Expects decryption to fail and returns the newest error entry, or an empty string if there is
  // none. A certificate returned against expectation is still freed by got.
  std::string failure(const TSRL_CRMF_ENCRYPTEDVALUE* ev, EVP_PKEY* key) {
    CrmfPtr<X509> got(TSRL_CRMF_ENCRYPTEDVALUE_get1_encCert(ev, nullptr, nullptr, key));
    EXPECT_FALSE(got);
    const std::vector<std::string> errors = drain_errors();
    return errors.empty() ? std::string() : errors.back();
  }

  CrmfPtr<EVP_PKEY> key_;
  CrmfPtr<X509> cert_;
  // The intact value the tests start from: cert_ encrypted to key_. Some steps damage it, which is
  // harmless to other tests because SetUp() makes a new one.
  CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> ecert_;
};

TEST_F(CrmfEncCertTest, DecryptsTheCertificate) {
  // Through the encoding, with the implicit tags of symmAlg and encSymmKey.
  const Der der = encode(ecert_.get(), i2d_TSRL_CRMF_ENCRYPTEDVALUE);
  ASSERT_GT(der.size(), 4U);
  // The content is longer than 255 bytes, so the outer header takes 4 bytes. No field before
  // symmAlg is set, which puts its tag, constructed [1], at index 4.
  EXPECT_EQ(der[4], 0xA1);  // 30 82 xx xx, then symmAlg [1]
  CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> back = decode(der, d2i_TSRL_CRMF_ENCRYPTEDVALUE);
  ASSERT_TRUE(back);
  CrmfPtr<X509> got(
      TSRL_CRMF_ENCRYPTEDVALUE_get1_encCert(back.get(), nullptr, nullptr, key_.get()));
  ASSERT_TRUE(got);
  EXPECT_EQ(X509_cmp(got.get(), cert_.get()), 0);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(CrmfEncCertTest, FailuresNameTheirReason) {
  CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> short_iv = make(cert_der(), 15);
  EXPECT_EQ(failure(short_iv.get(), key_.get()), entry(ERR_LIB_CRMF, CRMF_R_MALFORMED_IV));
  // Not a certificate inside.
  CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> junk = make(Der(40, 0x30), 16);
  // Decryption itself works here. The 40 bytes 0x30 read as a SEQUENCE that claims 0x30 = 48 bytes
  // of content, while only 38 follow its header.
  EXPECT_EQ(failure(junk.get(), key_.get()),
            entry(ERR_LIB_CRMF, CRMF_R_ERROR_DECODING_CERTIFICATE));
  // A value that is not a whole number of blocks.
  CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> cut =
      decode(encode(ecert_.get(), i2d_TSRL_CRMF_ENCRYPTEDVALUE), d2i_TSRL_CRMF_ENCRYPTEDVALUE);
  // A copy made through the encoding, so that ecert_ stays whole for the steps below.
  ASSERT_TRUE(cut);
  // The bytes are copied out first, because the call below writes to the very string they come
  // from.
  const Der value(ASN1_STRING_get0_data(cut->encValue),
                  ASN1_STRING_get0_data(cut->encValue) + ASN1_STRING_length(cut->encValue));
  // One byte short of a multiple of 16, so the last block is incomplete.
  ASSERT_EQ(ASN1_BIT_STRING_set(cut->encValue, const_cast<unsigned char*>(value.data()),
                                static_cast<int>(value.size()) - 1),
            1);
  EXPECT_EQ(failure(cut.get(), key_.get()),
            entry(ERR_LIB_CRMF, CRMF_R_ERROR_DECRYPTING_CERTIFICATE));
  // The key of another recipient.
  CrmfPtr<EVP_PKEY> other = load_key("other_rsa.key");
  // No particular reason is asked for: a wrong RSA key may show at the key decryption or only in a
  // later step.
  EXPECT_FALSE(failure(ecert_.get(), other.get()).empty());
  // An algorithm that names no cipher.
  X509_ALGOR_set0(ecert_->symmAlg, OBJ_txt2obj("1.3.6.1.4.1.99.9", 1), V_ASN1_UNDEF, nullptr);
  EXPECT_EQ(failure(ecert_.get(), key_.get()), entry(ERR_LIB_CRMF, CRMF_R_UNSUPPORTED_CIPHER));
  // The algorithm still names no cipher, yet the null key is what gets reported: arguments are
  // checked before the cipher is looked up.
  EXPECT_EQ(failure(ecert_.get(), nullptr), entry(ERR_LIB_CRMF, CRMF_R_NULL_ARGUMENT));
  EXPECT_EQ(failure(nullptr, key_.get()), entry(ERR_LIB_CRMF, CRMF_R_NULL_ARGUMENT));
  X509_ALGOR_free(ecert_->symmAlg);
  // Cleared after the free so that TearDown() does not free it again. A value without symmAlg is
  // reported like a null argument.
  ecert_->symmAlg = nullptr;
  EXPECT_EQ(failure(ecert_.get(), key_.get()), entry(ERR_LIB_CRMF, CRMF_R_NULL_ARGUMENT));
}

}  // namespace
}  // namespace tsrl::test::crmf
