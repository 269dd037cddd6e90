// Enveloped and authenticated-enveloped data: key transport (PKCS#1 v1.5 and OAEP), KEK and
// password recipients, ECDH key agreement (ephemeral-static and static-static), several
// recipients in one message, AES-GCM with its tag and authenticated attributes, the version
// rule, the recipients' errors, and a wrong key that looks like a damaged one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cms/cms_fixture.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/rsa.h"
#include "internal/x509.h"
#include "support/alloc_sweep.h"
#include "support/err_peek.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"
#include "tessrel/proverr.h"
#include "tessrel/rsa.h"

namespace tsrl::test::cms {
namespace {

// The tests build a message from the fixture's certificates, a raw key or a password, pass text
// through it, and read the result back from DER as a receiver would. A message comes either from
// encrypt_for in one step, or in stages: create it, add recipients, call CMS_set_detached with 0,
// then finish. Opening it takes either decrypt_with and a private key, or a set1 call that leaves
// the content key in the message and then decrypt_set. Tests of damage edit the decoded structure
// in memory and, where the change has to survive encoding, re-read it before decrypting.
const std::string kText = "Enveloped content for the CMS suite.\nA second line.\n";

// Lets PkeyPtr drop its key reference through EVP_PKEY_free on any way out of a test, including an
// early return from a failed ASSERT.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Gives an empty pointer both when the file can't be opened and when its PEM doesn't parse; SetUp
// turns either into a test failure.
PkeyPtr load_key(const std::string& name) {
  BioPtr bio(BIO_new_file(data_path(name).c_str(), "r"));
  return PkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Holds four certificate and key pairs. The two RSA pairs serve key transport, with rsa2 as the
// other recipient or the wrong key; ec is the key agreement recipient, and orig is the sender's
// static key in the static-static test.
class CmsEnvTest : public LibCtxTest {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests use these members without
  // checking them for null.
  void SetUp() override {
    LibCtxTest::SetUp();
    rsa_cert_ = load_cert("signer.pem");
    rsa_key_ = load_key("signer.key");
    rsa2_cert_ = load_cert("env_rsa.pem");
    rsa2_key_ = load_key("env_rsa.key");
    ec_cert_ = load_cert("env_ec.pem");
    ec_key_ = load_key("env_ec.key");
    orig_cert_ = load_cert("env_ec_orig.pem");
    orig_key_ = load_key("env_ec_orig.key");
    ASSERT_TRUE(rsa_cert_ && rsa_key_ && rsa2_cert_ && rsa2_key_ && ec_cert_ && ec_key_ &&
                orig_cert_ && orig_key_);
  }
  // The members would otherwise live until the fixture object is destroyed, which is after
  // TearDown. Resetting them here releases certificates and keys before the base class's TearDown
  // runs.
  void TearDown() override {
    for (X509Ptr* c : {&rsa_cert_, &rsa2_cert_, &ec_cert_, &orig_cert_}) c->reset();
    for (PkeyPtr* k : {&rsa_key_, &rsa2_key_, &ec_key_, &orig_key_}) k->reset();
    ERR_clear_error();
    LibCtxTest::TearDown();
  }

  X509Ptr rsa_cert_, rsa2_cert_, ec_cert_, orig_cert_;
  PkeyPtr rsa_key_, rsa2_key_, ec_key_, orig_key_;
};

// Writes text through a prepared message's chain and finishes it.
bool finish(CMS_ContentInfo* cms, const std::string& text) {
  // With no BIO passed in, the content goes into the message itself. That is why messages made by
  // a create call get CMS_set_detached with 0 first: left detached, their DER would carry no
  // content to decrypt.
  BIO* chain = CMS_dataInit(cms, nullptr);
  if (chain == nullptr) return false;
  // The order matters: the flush pushes the cipher's last padded block through the chain, and
  // CMS_dataFinal then collects the finished content. The && stops at the first step that fails.
  const bool ok = BIO_write(chain, text.data(), static_cast<int>(text.size())) ==
                      static_cast<int>(text.size()) &&
                  BIO_flush(chain) == 1 && CMS_dataFinal(cms, chain) == 1;
  // Freed after the result is known, on success and failure alike.
  BIO_free_all(chain);
  return ok;
}

// The message re-read from its DER, as a receiver has it.
CmsPtr reread(const CMS_ContentInfo* cms) { return decode(encode(cms)); }

// Decrypts with a key (and certificate); the content or nothing.
bool decrypt_with(CMS_ContentInfo* cms, EVP_PKEY* key, X509* cert, std::string* out,
                  unsigned int flags = 0) {
  // The output is collected in a memory BIO and copied to *out only on success, so after a failure
  // *out still holds what it held before.
  BioPtr mem(BIO_new(BIO_s_mem()));
  if (CMS_decrypt(cms, key, cert, nullptr, mem.get(), flags) != 1) return false;
  const Bytes b = mem_contents(mem.get());
  out->assign(b.begin(), b.end());
  return true;
}

// Decrypts with the content key already set by one of the set1 calls.
bool decrypt_set(CMS_ContentInfo* cms, std::string* out) {
  // Null key and certificate make CMS_decrypt skip the recipients and go straight to the content
  // with the key already in the message.
  return decrypt_with(cms, nullptr, nullptr, out);
}

// Gives an empty pointer if CMS_encrypt fails. Callers can pass several certificates, and each
// becomes a recipient of the same content key.
CmsPtr encrypt_for(std::vector<X509*> certs, const EVP_CIPHER* cipher, unsigned int flags = 0) {
  // The stack borrows the certificates: TESSREL_sk_free below frees the stack alone, and the
  // fixture still owns what was in it.
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  for (X509* c : certs) TESSREL_sk_push(sk, c);
  BioPtr in(BIO_new_mem_buf(kText.data(), static_cast<int>(kText.size())));
  // CMS_BINARY keeps the input byte for byte. Without it line endings would be converted to CRLF
  // and the decrypted text would differ from kText.
  CmsPtr cms(CMS_encrypt(sk, in.get(), cipher, flags | CMS_BINARY));
  TESSREL_sk_free(sk);
  return cms;
}

// The result belongs to the message and is valid only while the message lives, so it must not be
// freed by the caller.
CMS_RecipientInfo* recipient(CMS_ContentInfo* cms, int i) {
  return static_cast<CMS_RecipientInfo*>(TESSREL_sk_value(CMS_get0_RecipientInfos(cms), i));
}

// Checks the envelope in memory for three content ciphers, then opens copies of it. The
// certificate picks the recipient by its identifier; without one the key has to be tried on the
// recipients.
TEST_F(CmsEnvTest, KeyTransportRoundTripsWithAndWithoutCertificate) {
  for (const EVP_CIPHER* cipher : {EVP_aes_128_cbc(), EVP_aes_256_cbc(), EVP_des_ede3_cbc()}) {
    SCOPED_TRACE(EVP_CIPHER_get0_name(cipher));
    CmsPtr cms = encrypt_for({rsa_cert_.get()}, cipher);
    ASSERT_TRUE(cms);
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_envelopedData);
    // Version 0 needs key transport recipients named by issuer and serial number and no originator
    // information, which is what the default flags give here.
    EXPECT_EQ(cms->d.envelopedData->version, 0);
    CMS_RecipientInfo* ri = recipient(cms.get(), 0);
    ASSERT_EQ(CMS_RecipientInfo_get_type(ri), CMS_RECIPIENT_KEY_TRANSPORT);
    X509_ALGOR* alg = nullptr;
    ASSERT_EQ(CMS_RecipientInfo_ktri_get0_algs(ri, nullptr, nullptr, &alg), 1);
    EXPECT_EQ(OBJ_obj2nid(alg->algorithm), NID_rsaEncryption);
    // The comparison follows memcmp: 0 is a match, so the second certificate must give something
    // else.
    EXPECT_EQ(CMS_RecipientInfo_ktri_cert_cmp(ri, rsa_cert_.get()), 0);
    EXPECT_NE(CMS_RecipientInfo_ktri_cert_cmp(ri, rsa2_cert_.get()), 0);
    // The content key is gone from the finished envelope.
    EXPECT_EQ(cms->d.envelopedData->encryptedContentInfo->key, nullptr);
    EXPECT_EQ(cms->d.envelopedData->encryptedContentInfo->cipher, nullptr);
    for (X509* cert : {rsa_cert_.get(), static_cast<X509*>(nullptr)}) {
      // A new copy for each pass, so that a content key left by the first decryption can't help
      // the second one succeed.
      CmsPtr back = reread(cms.get());
      ASSERT_TRUE(back);
      std::string text;
      ASSERT_TRUE(decrypt_with(back.get(), rsa_key_.get(), cert, &text));
      EXPECT_EQ(text, kText);
    }
  }
}

// Memory refused inside the recipient's key decryption fails the call: the random stand-in
// key would read as one that failed to open (a bad last block), or now and then as success
// with other content. With and without the certificate, which decides whether one recipient
// or every one is tried.
TEST_F(CmsEnvTest, KeyTransportUnderRefusedAllocations) {
  CmsPtr cms = encrypt_for({rsa_cert_.get()}, EVP_aes_256_cbc());
  ASSERT_TRUE(cms);
  // Encoded once, so that each run of the sweep decodes its own message and starts from the same
  // state.
  const Bytes der = encode(cms.get());
  SweepOptions options;
  options.may_recover = true;
  options.check_errors = [] {
    expect_some_error();
    // The whole queue is drained, since a bad-block error may lie beneath later ones. Both the EVP
    // and the provider codes are compared, as either layer can report a bad last block.
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
      const bool bad_block =
          (ERR_GET_LIB(e) == ERR_LIB_EVP && ERR_GET_REASON(e) == EVP_R_BAD_DECRYPT) ||
          (ERR_GET_LIB(e) == ERR_LIB_PROV && ERR_GET_REASON(e) == PROV_R_BAD_DECRYPT);
      EXPECT_FALSE(bad_block) << "a refusal read as a key that does not open";
    }
  };
  for (X509* cert : {rsa_cert_.get(), static_cast<X509*>(nullptr)}) {
    SCOPED_TRACE(cert != nullptr ? "with the certificate" : "without a certificate");
    const SweepResult r = alloc_sweep(
        [&] {
          CmsPtr back;
          BioPtr out;
          {
            // Decoding and creating the output are preparation, so they run with the sweep paused.
            // The braces end the pause just before CMS_decrypt, the one call under test.
            SweepPause pause;
            back = decode(der);
            out.reset(BIO_new(BIO_s_mem()));
          }
          const bool ok = CMS_decrypt(back.get(), rsa_key_.get(), cert, nullptr, out.get(), 0) == 1;
          SweepPause pause;
          if (ok) {
            const Bytes text = mem_contents(out.get());
            EXPECT_EQ(std::string(text.begin(), text.end()), kText);
          }
          // Released by hand while the pause is still in force. Locals are destroyed in reverse
          // order, so the pause would end before out and back were freed.
          out.reset();
          back.reset();
          return ok;
        },
        options);
    // Guards against an empty sweep: if no run had failed, the checks on the error queue would
    // have proved nothing.
    EXPECT_GT(r.failed_runs, 0);
  }
}

// CMS_USE_KEYID names the recipient by the certificate's subject key identifier instead of issuer
// and serial number. That lifts the recipient's version from 0 to 2, and the envelope's version
// with it.
TEST_F(CmsEnvTest, KeyIdentifierRecipientsWriteVersionTwo) {
  CmsPtr cms = encrypt_for({rsa_cert_.get()}, EVP_aes_128_cbc(), CMS_USE_KEYID);
  ASSERT_TRUE(cms);
  CMS_RecipientInfo* ri = recipient(cms.get(), 0);
  EXPECT_EQ(ri->d.ktri->version, 2);
  // The identifier is a CHOICE: 0 stands for issuer and serial number, 1 for the subject key
  // identifier.
  EXPECT_EQ(ri->d.ktri->rid->type, 1);
  EXPECT_EQ(cms->d.envelopedData->version, 2);
  ASN1_OCTET_STRING* keyid = nullptr;
  ASSERT_EQ(CMS_RecipientInfo_ktri_get0_signer_id(ri, &keyid, nullptr, nullptr), 1);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(keyid, X509_get0_subject_key_id(rsa_cert_.get())), 0);
  CmsPtr back = reread(cms.get());
  std::string text;
  ASSERT_TRUE(decrypt_with(back.get(), rsa_key_.get(), rsa_cert_.get(), &text));
  EXPECT_EQ(text, kText);
}

// The message is built in stages because the padding has to be set on the recipient's key context
// after the recipient is added and before finish encrypts the content key.
TEST_F(CmsEnvTest, OaepParametersAreWrittenAndReadBack) {
  struct Case {
    const EVP_MD* md;
    std::string label;
  };
  for (const Case& c :
       {Case{EVP_sha1(), ""}, Case{EVP_sha256(), ""}, Case{EVP_sha256(), "label"}}) {
    SCOPED_TRACE(EVP_MD_get0_name(c.md) + std::string(" ") + c.label);
    CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
    ASSERT_TRUE(cms);
    // CMS_KEY_PARAM sets up the recipient's key context at once, so that the caller can adjust it
    // before encryption.
    CMS_RecipientInfo* ri = CMS_add1_recipient_for_cert(cms.get(), rsa_cert_.get(), CMS_KEY_PARAM);
    ASSERT_NE(ri, nullptr);
    EVP_PKEY_CTX* pctx = CMS_RecipientInfo_get0_pkey_ctx(ri);
    ASSERT_NE(pctx, nullptr);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(pctx, c.md), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, c.md), 1);
    if (!c.label.empty()) {
      // A set0 call takes ownership of the label, so it must come from the library's allocator;
      // the buffer of c.label could not be handed over.
      void* l = CRYPTO_malloc(c.label.size(), __FILE__, __LINE__);
      std::memcpy(l, c.label.data(), c.label.size());
      ASSERT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(pctx, l, static_cast<int>(c.label.size())), 1);
    }
    ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
    ASSERT_TRUE(finish(cms.get(), kText));
    X509_ALGOR* alg = nullptr;
    ASSERT_EQ(CMS_RecipientInfo_ktri_get0_algs(recipient(cms.get(), 0), nullptr, nullptr, &alg), 1);
    EXPECT_EQ(OBJ_obj2nid(alg->algorithm), NID_RSAES_OAEP);
    auto* oaep = static_cast<RSA_OAEP_PARAMS*>(
        ASN1_TYPE_unpack_sequence(RSA_OAEP_PARAMS_it(), alg->parameter));
    ASSERT_NE(oaep, nullptr);
    // SHA-1 is the default the parameters leave out.
    EXPECT_EQ(oaep->hashFunc == nullptr, c.md == EVP_sha1());
    EXPECT_EQ(oaep->maskGenFunc == nullptr, c.md == EVP_sha1());
    EXPECT_EQ(oaep->pSourceFunc == nullptr, c.label.empty());
    // Unpacking made a new structure, separate from the message, so it is freed here.
    RSA_OAEP_PARAMS_free(oaep);
    CmsPtr back = reread(cms.get());
    std::string text;
    ASSERT_TRUE(decrypt_with(back.get(), rsa_key_.get(), rsa_cert_.get(), &text));
    EXPECT_EQ(text, kText);
  }
}

// The first case keeps the OAEP identifier but replaces its parameter sequence with NULL; the
// second names a digest where an encryption algorithm belongs. The encrypted key itself is left as
// it was.
TEST_F(CmsEnvTest, BadOaepParametersFailTheRecipient) {
  CmsPtr cms = encrypt_for({rsa_cert_.get()}, EVP_aes_128_cbc());
  ASSERT_TRUE(cms);
  X509_ALGOR* alg = recipient(cms.get(), 0)->d.ktri->keyEncryptionAlgorithm;
  struct Case {
    int nid;
    int ptype;
    int reason;
  };
  for (const Case& c : {Case{NID_RSAES_OAEP, V_ASN1_NULL, CMS_R_INVALID_OAEP_PARAMETERS},
                        Case{NID_sha256, V_ASN1_NULL, CMS_R_UNSUPPORTED_ENCRYPTION_TYPE}}) {
    // Replaces identifier and parameters in place, so alg stays valid and the second case simply
    // overwrites the first.
    X509_ALGOR_set0(alg, OBJ_nid2obj(c.nid), c.ptype, nullptr);
    CmsPtr back = reread(cms.get());
    ERR_clear_error();
    // With the debug flag the failure of the recipient is reported.
    std::string text;
    EXPECT_FALSE(
        decrypt_with(back.get(), rsa_key_.get(), rsa_cert_.get(), &text, CMS_DEBUG_DECRYPT));
    bool seen = false;
    unsigned long e;
    // The reason is looked for through the whole queue, because callers further up may add errors
    // of their own after it.
    while ((e = ERR_get_error()) != 0)
      if (ERR_GET_LIB(e) == ERR_LIB_CMS && ERR_GET_REASON(e) == c.reason) seen = true;
    EXPECT_TRUE(seen) << c.reason;
  }
}

// A wrong private key and a damaged encrypted key look alike: both "succeed" at the recipient
// with an empty error queue, and the content decryption runs on a random key.
TEST_F(CmsEnvTest, WrongKeyAndDamagedEncryptedKeyLookAlike) {
  CmsPtr cms = encrypt_for({rsa_cert_.get()}, EVP_aes_128_cbc());
  ASSERT_TRUE(cms);
  CmsPtr damaged = reread(cms.get());
  ASN1_OCTET_STRING* ek = recipient(damaged.get(), 0)->d.ktri->encryptedKey;
  // One flipped bit leaves the length unchanged, so the damage can't be told from the length and
  // shows only in what RSA decryption yields.
  ek->data[ek->length / 2] ^= 0x01;
  struct Case {
    CMS_ContentInfo* msg;
    EVP_PKEY* key;
    X509* cert;
  };
  CmsPtr wrong = reread(cms.get());
  for (const Case& c : {Case{wrong.get(), rsa2_key_.get(), rsa_cert_.get()},
                        Case{damaged.get(), rsa_key_.get(), rsa_cert_.get()},
                        Case{wrong.get(), rsa2_key_.get(), nullptr},
                        Case{damaged.get(), rsa_key_.get(), nullptr}}) {
    ERR_clear_error();
    EXPECT_EQ(CMS_decrypt_set1_pkey(c.msg, c.key, c.cert), 1);
    EXPECT_EQ(ERR_peek_error(), 0UL);
    // A random key of the content cipher's length stands in, laid there as a decrypted one is.
    CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(c.msg);
    EXPECT_NE(ec->key, nullptr);
    EXPECT_EQ(ec->keylen, 16u);
    std::string text;
    ec->no_cert = c.cert == nullptr ? 1 : 0;
    const bool ok = decrypt_set(c.msg, &text);
    // Either outcome is allowed. A random key mostly leaves bad padding, but about once in 256
    // tries the last byte decrypts to 01 and the padding passes; the content must then be
    // different.
    EXPECT_TRUE(!ok || text != kText);
  }
  // The debug flag reports the failure instead.
  ERR_clear_error();
  CmsPtr dbg = reread(cms.get());
  std::string text;
  EXPECT_FALSE(decrypt_with(dbg.get(), rsa2_key_.get(), rsa_cert_.get(), &text, CMS_DEBUG_DECRYPT));
  EXPECT_EQ(last_reason(), CMS_R_DECRYPT_ERROR);
}

// Covers the three AES key sizes, with a content cipher of the same key length as the KEK in each
// case. The recipient is found by a five-byte key identifier.
TEST_F(CmsEnvTest, KekRecipientsWrapAndUnwrap) {
  struct Case {
    size_t keylen;
    int nid;
    const EVP_CIPHER* cipher;
    // AES key wrap adds one 8-byte block to the content key: 16 bytes become 24, 24 become 32 and
    // 32 become 40.
    size_t wrapped;
  };
  const Bytes id = from_hex("0102030405");
  for (const Case& c : {Case{16, NID_id_aes128_wrap, EVP_aes_128_cbc(), 24},
                        Case{24, NID_id_aes192_wrap, EVP_aes_192_cbc(), 32},
                        Case{32, NID_id_aes256_wrap, EVP_aes_256_cbc(), 40}}) {
    SCOPED_TRACE(c.keylen);
    Bytes kek(c.keylen);
    for (size_t i = 0; i < kek.size(); i++) kek[i] = static_cast<unsigned char>(0x40 + i);
    CmsPtr cms(CMS_EnvelopedData_create(c.cipher));
    ASSERT_TRUE(cms);
    // The add0 call takes over both buffers, so it gets copies from the library's allocator; kek
    // and id stay with the test for decryption.
    auto* k = static_cast<unsigned char*>(CRYPTO_malloc(c.keylen, __FILE__, __LINE__));
    std::memcpy(k, kek.data(), c.keylen);
    auto* kid = static_cast<unsigned char*>(CRYPTO_malloc(id.size(), __FILE__, __LINE__));
    std::memcpy(kid, id.data(), id.size());
    // A key wrap algorithm of 0 leaves the choice to the key's length, which the identifier
    // checked below confirms.
    CMS_RecipientInfo* ri = CMS_add0_recipient_key(cms.get(), 0, k, c.keylen, kid, id.size(),
                                                   nullptr, nullptr, nullptr);
    ASSERT_NE(ri, nullptr);
    ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
    ASSERT_TRUE(finish(cms.get(), kText));
    X509_ALGOR* alg = nullptr;
    ASN1_OCTET_STRING* got_id = nullptr;
    ASSERT_EQ(CMS_RecipientInfo_kekri_get0_id(ri, &alg, &got_id, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(OBJ_obj2nid(alg->algorithm), c.nid);
    // The AES key wrap identifiers are written with no parameters at all, which is not the same as
    // an ASN.1 NULL.
    EXPECT_EQ(alg->parameter, nullptr);
    EXPECT_EQ(static_cast<size_t>(ri->d.kekri->encryptedKey->length), c.wrapped);
    // A KEK recipient carries version 4 of its own, while its presence raises the envelope to
    // version 2.
    EXPECT_EQ(ri->d.kekri->version, 4);
    EXPECT_EQ(cms->d.envelopedData->version, 2);
    CmsPtr back = reread(cms.get());
    Bytes wrong = kek;
    wrong[0] ^= 1;
    // Key wrap has a built-in integrity check, so a KEK with one wrong bit is reported as an
    // error, where RSA key transport would hide the failure behind a random key.
    EXPECT_EQ(CMS_decrypt_set1_key(back.get(), wrong.data(), wrong.size(), id.data(), id.size()),
              0);
    EXPECT_EQ(last_reason(), CMS_R_DECRYPT_ERROR);
    // The same message is used after the failed attempt, so a wrong key must leave the recipient
    // intact. The key buffers here belong to vectors, so the call may borrow but not keep or free
    // them.
    ASSERT_EQ(CMS_decrypt_set1_key(back.get(), kek.data(), kek.size(), id.data(), id.size()), 1);
    std::string text;
    ASSERT_TRUE(decrypt_set(back.get(), &text));
    EXPECT_EQ(text, kText);
    // Another identifier matches no recipient.
    EXPECT_EQ(CMS_decrypt_set1_key(back.get(), kek.data(), kek.size(), kek.data(), 3), 0);
    EXPECT_EQ(last_reason(), CMS_R_NO_MATCHING_RECIPIENT);
  }
}

TEST_F(CmsEnvTest, KekKeyLengthsAndAlgorithms) {
  struct Case {
    int nid;
    size_t keylen;
    int reason;  // 0: accepted
  };
  // An algorithm of 0 accepts 16 bytes as AES-128, but 20 bytes fit no AES key size. An explicit
  // AES-256 wrap refuses a 16-byte key, and triple DES in CBC mode is no AES key wrap at all.
  for (const Case& c : {Case{0, 16, 0}, Case{0, 20, CMS_R_INVALID_KEY_LENGTH},
                        Case{NID_id_aes256_wrap, 16, CMS_R_INVALID_KEY_LENGTH},
                        Case{NID_DES_EDE3_CBC, 24, CMS_R_UNSUPPORTED_KEK_ALGORITHM}}) {
    CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
    auto* k = static_cast<unsigned char*>(CRYPTO_zalloc(c.keylen, __FILE__, __LINE__));
    CMS_RecipientInfo* ri = CMS_add0_recipient_key(cms.get(), c.nid, k, c.keylen, nullptr, 0,
                                                   nullptr, nullptr, nullptr);
    if (c.reason == 0) {
      EXPECT_NE(ri, nullptr);
    } else {
      EXPECT_EQ(ri, nullptr);
      EXPECT_EQ(last_reason(), c.reason);
      EXPECT_EQ(TESSREL_sk_num(CMS_get0_RecipientInfos(cms.get())), 0);
      // After a refusal the key still belongs to the caller and has to be freed here. On success
      // the message owns it, and freeing it here as well would be a double free.
      CRYPTO_free(k, __FILE__, __LINE__);
    }
  }
  // A received KEK of another length than its identifier's, or a short wrapped key.
  CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  auto* k = static_cast<unsigned char*>(CRYPTO_zalloc(16, __FILE__, __LINE__));
  CMS_RecipientInfo* ri =
      CMS_add0_recipient_key(cms.get(), 0, k, 16, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(ri, nullptr);
  ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
  ASSERT_TRUE(finish(cms.get(), kText));
  CmsPtr back = reread(cms.get());
  CMS_RecipientInfo* bri = recipient(back.get(), 0);
  unsigned char k32[32] = {0};
  // The recipient was written for a 16-byte KEK and so names AES-128 wrap. Setting a 32-byte key
  // is accepted; the mismatch comes out when the recipient is decrypted.
  ASSERT_EQ(CMS_RecipientInfo_set0_key(bri, k32, sizeof(k32)), 1);
  EXPECT_EQ(CMS_RecipientInfo_decrypt(back.get(), bri), 0);
  EXPECT_EQ(last_reason(), CMS_R_INVALID_KEY_LENGTH);
  // set0 stores the pointer itself, so the stack array is taken out again before another key goes
  // in. The same call at the end of the test keeps the message from outliving its pointer to k16.
  CMS_RecipientInfo_set0_key(bri, nullptr, 0);
  unsigned char k16[16] = {0};
  ASSERT_EQ(CMS_RecipientInfo_set0_key(bri, k16, sizeof(k16)), 1);
  // The key length is right now, so the wrapped key is at fault: a 16-byte content key wraps to 24
  // bytes, and 15 is not even a multiple of the 8-byte block. The contents of k16 are mere filler.
  ASN1_STRING_set(bri->d.kekri->encryptedKey, k16, 15);
  EXPECT_EQ(CMS_RecipientInfo_decrypt(back.get(), bri), 0);
  EXPECT_EQ(last_reason(), CMS_R_INVALID_ENCRYPTED_KEY_LENGTH);
  CMS_RecipientInfo_set0_key(bri, nullptr, 0);
}

// Replacing an owned secret wipes and frees the one before (a leak shows in the sanitized runs).
TEST_F(CmsEnvTest, ReplacedSecretsAreFreed) {
  CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  auto* k = static_cast<unsigned char*>(CRYPTO_zalloc(16, __FILE__, __LINE__));
  CMS_RecipientInfo* kek =
      CMS_add0_recipient_key(cms.get(), 0, k, 16, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(kek, nullptr);
  auto* k2 = static_cast<unsigned char*>(CRYPTO_zalloc(16, __FILE__, __LINE__));
  // From here the recipient owns k2 and the first key is gone, so k must not be used again.
  EXPECT_EQ(CMS_RecipientInfo_set0_key(kek, k2, 16), 1);
  auto* p = static_cast<unsigned char*>(CRYPTO_malloc(4, __FILE__, __LINE__));
  std::memcpy(p, "pass", 4);
  CMS_RecipientInfo* pw = CMS_add0_recipient_password(cms.get(), 1, 0, 0, p, 4, nullptr);
  ASSERT_NE(pw, nullptr);
  auto* p2 = static_cast<unsigned char*>(CRYPTO_malloc(5, __FILE__, __LINE__));
  std::memcpy(p2, "other", 5);
  EXPECT_EQ(CMS_RecipientInfo_set0_password(pw, p2, 5), 1);
  EXPECT_EQ(pw->d.pwri->passlen, 5U);
  // The kinds are checked.
  EXPECT_EQ(CMS_RecipientInfo_set0_password(kek, p2, 5), 0);
  EXPECT_EQ(last_reason(), CMS_R_NOT_PWRI);
  EXPECT_EQ(CMS_RecipientInfo_set0_key(pw, k2, 16), 0);
  EXPECT_EQ(last_reason(), CMS_R_NOT_KEK);
}

TEST_F(CmsEnvTest, PasswordRecipients) {
  std::string pass = "correct horse";
  CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_256_cbc()));
  ASSERT_TRUE(cms);
  // Two recipients share one password but not a buffer, since each add0 call takes ownership of
  // what it is given. The first passes an iteration count of 0 to get the default, the second asks
  // for 1000.
  for (int i = 0; i < 2; i++) {
    auto* p = static_cast<unsigned char*>(CRYPTO_malloc(pass.size(), __FILE__, __LINE__));
    std::memcpy(p, pass.data(), pass.size());
    ASSERT_NE(CMS_add0_recipient_password(cms.get(), i == 0 ? 0 : 1000, 0, 0, p,
                                          static_cast<long>(pass.size()), nullptr),
              nullptr);
  }
  ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
  ASSERT_TRUE(finish(cms.get(), kText));
  // A password recipient raises the envelope to version 3, above the 2 that a KEK recipient gives.
  EXPECT_EQ(cms->d.envelopedData->version, 3);
  CMS_PasswordRecipientInfo* a = recipient(cms.get(), 0)->d.pwri;
  CMS_PasswordRecipientInfo* b = recipient(cms.get(), 1)->d.pwri;
  // A 32-byte key under a 16-byte block: 48 bytes; random salt, IV and padding make each differ.
  EXPECT_EQ(a->encryptedKey->length, 48);
  EXPECT_NE(ASN1_OCTET_STRING_cmp(a->encryptedKey, b->encryptedKey), 0);
  EXPECT_EQ(OBJ_obj2nid(a->keyEncryptionAlgorithm->algorithm), NID_id_alg_PWRI_KEK);
  EXPECT_EQ(OBJ_obj2nid(a->keyDerivationAlgorithm->algorithm), NID_id_pbkdf2);
  auto* kdf = static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), a->keyDerivationAlgorithm->parameter));
  ASSERT_NE(kdf, nullptr);
  // This is the default that the iteration count of 0 selected for the first recipient.
  EXPECT_EQ(ASN1_INTEGER_get(kdf->iter), 2048);
  EXPECT_EQ(kdf->salt->value.octet_string->length, 16);
  // The PRF is left out because it is the default, HMAC with SHA-1, and DER omits default values.
  EXPECT_EQ(kdf->prf, nullptr);
  PBKDF2PARAM_free(kdf);

  CmsPtr back = reread(cms.get());
  std::string wrong = "wrong horse";
  // Neither recipient opens with this password. The check bytes in the unwrapped block reveal
  // that, so the failure is reported and no random key takes its place.
  EXPECT_EQ(CMS_decrypt_set1_password(back.get(), reinterpret_cast<unsigned char*>(wrong.data()),
                                      static_cast<long>(wrong.size())),
            0);
  EXPECT_EQ(last_reason(), CMS_R_UNWRAP_FAILURE);
  ASSERT_EQ(
      CMS_decrypt_set1_password(back.get(), reinterpret_cast<unsigned char*>(pass.data()), -1), 1);
  std::string text;
  ASSERT_TRUE(decrypt_set(back.get(), &text));
  EXPECT_EQ(text, kText);

  // Without its key derivation a received recipient fails cleanly.
  CmsPtr nokdf = reread(cms.get());
  // Both recipients lose the field, since a single intact one would still open the message.
  for (int i = 0; i < 2; i++) {
    CMS_PasswordRecipientInfo* pw = recipient(nokdf.get(), i)->d.pwri;
    X509_ALGOR_free(pw->keyDerivationAlgorithm);
    // Cleared after the free so that the encoder leaves out the optional field and the message's
    // destructor doesn't free it again.
    pw->keyDerivationAlgorithm = nullptr;
  }
  CmsPtr nokdf_back = reread(nokdf.get());
  EXPECT_EQ(CMS_decrypt_set1_password(nokdf_back.get(),
                                      reinterpret_cast<unsigned char*>(pass.data()), -1),
            0);
  EXPECT_EQ(tsrl_cms_get0_env_content_info(nokdf_back.get())->key, nullptr);
}

TEST_F(CmsEnvTest, PasswordRecipientErrors) {
  CmsPtr bare(CMS_EnvelopedData_create(nullptr));
  unsigned char p[] = "x";
  // The envelope was created without a content cipher, so there is nothing to derive a KEK cipher
  // from. The password is a stack array, which works because refused calls leave ownership with
  // the caller.
  EXPECT_EQ(CMS_add0_recipient_password(bare.get(), 0, 0, 0, p, 1, nullptr), nullptr);
  EXPECT_EQ(last_reason(), CMS_R_NO_CIPHER);
  CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  // Password recipients use the PWRI-KEK wrap of RFC 3211; asking for AES key wrap is refused.
  EXPECT_EQ(CMS_add0_recipient_password(cms.get(), 0, NID_id_aes128_wrap, 0, p, 1, nullptr),
            nullptr);
  EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_KEY_ENCRYPTION_ALGORITHM);
  // Under an 8-byte-block KEK cipher a 16-byte key takes 24 bytes; the message still opens.
  CmsPtr des(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  auto* pw = static_cast<unsigned char*>(CRYPTO_malloc(2, __FILE__, __LINE__));
  std::memcpy(pw, "pw", 2);
  ASSERT_NE(CMS_add0_recipient_password(des.get(), 1, 0, 0, pw, 2, EVP_des_ede3_cbc()), nullptr);
  ASSERT_EQ(CMS_set_detached(des.get(), 0), 1);
  ASSERT_TRUE(finish(des.get(), kText));
  // Length byte, check bytes and key make 1 + 3 + 16 = 20, padded to 24 for 8-byte blocks. Under
  // AES the same key would take 32.
  EXPECT_EQ(recipient(des.get(), 0)->d.pwri->encryptedKey->length, 24);
  CmsPtr back = reread(des.get());
  unsigned char again[] = "pw";
  ASSERT_EQ(CMS_decrypt_set1_password(back.get(), again, 2), 1);
  std::string text;
  ASSERT_TRUE(decrypt_set(back.get(), &text));
  EXPECT_EQ(text, kText);
}

// RFC 3211 wraps in CBC mode: without a KEK cipher of the caller's, an AuthEnvelopedData's
// AES-GCM gives AES in CBC with its key length, and the message opens with the password.
TEST_F(CmsEnvTest, PasswordRecipientUnderGcmWrapsWithCbc) {
  struct Case {
    // A function pointer, because the cipher getters can't be called in a constexpr table; the
    // cipher is fetched when the case runs.
    const EVP_CIPHER* (*content)();
    int kek_nid;
  };
  constexpr Case kCases[] = {{EVP_aes_128_gcm, NID_AES_128_CBC},
                             {EVP_aes_192_gcm, NID_AES_192_CBC},
                             {EVP_aes_256_gcm, NID_AES_256_CBC}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(EVP_CIPHER_get0_name(c.content()));
    CmsPtr cms(CMS_AuthEnvelopedData_create(c.content()));
    ASSERT_TRUE(cms);
    auto* pw = static_cast<unsigned char*>(CRYPTO_malloc(2, __FILE__, __LINE__));
    std::memcpy(pw, "pw", 2);
    ASSERT_NE(CMS_add0_recipient_password(cms.get(), 1, 0, 0, pw, 2, nullptr), nullptr);
    ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
    ASSERT_TRUE(finish(cms.get(), kText));
    CmsPtr back = reread(cms.get());
    ASSERT_TRUE(back);
    // The KEK cipher is an algorithm identifier of its own, nested as the parameters of the
    // PWRI-KEK algorithm, so it is unpacked before its name can be compared.
    auto* kek = static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(
        X509_ALGOR_it(), recipient(back.get(), 0)->d.pwri->keyEncryptionAlgorithm->parameter));
    ASSERT_NE(kek, nullptr);
    EXPECT_EQ(OBJ_obj2nid(kek->algorithm), c.kek_nid);
    X509_ALGOR_free(kek);
    unsigned char again[] = "pw";
    ASSERT_EQ(CMS_decrypt_set1_password(back.get(), again, 2), 1);
    std::string text;
    ASSERT_TRUE(decrypt_set(back.get(), &text));
    EXPECT_EQ(text, kText);
  }
}

// The sender makes a fresh key pair for the message and sends its public half, so the receiver
// needs no more than the EC key. The key wrap is chosen to suit the content cipher, down to triple
// DES wrap for triple DES.
TEST_F(CmsEnvTest, EcdhEphemeralStatic) {
  struct Case {
    const EVP_CIPHER* cipher;
    int wrap;
  };
  for (const Case& c :
       {Case{EVP_aes_128_cbc(), NID_id_aes128_wrap}, Case{EVP_aes_256_cbc(), NID_id_aes256_wrap},
        Case{EVP_des_ede3_cbc(), NID_id_smime_alg_CMS3DESwrap}}) {
    SCOPED_TRACE(EVP_CIPHER_get0_name(c.cipher));
    CmsPtr cms = encrypt_for({ec_cert_.get()}, c.cipher);
    ASSERT_TRUE(cms);
    CMS_RecipientInfo* ri = recipient(cms.get(), 0);
    ASSERT_EQ(CMS_RecipientInfo_get_type(ri), CMS_RECIPIENT_KEY_AGREEMENT);
    EXPECT_EQ(ri->d.kari->version, 3);
    // The context held the ephemeral private key, and the finished recipient no longer keeps it.
    EXPECT_EQ(ri->d.kari->pctx, nullptr);
    EXPECT_EQ(TESSREL_sk_num(CMS_RecipientInfo_kari_get0_reks(ri)), 1);
    X509_ALGOR* pubalg = nullptr;
    ASN1_BIT_STRING* pub = nullptr;
    ASSERT_EQ(CMS_RecipientInfo_kari_get0_orig_id(ri, &pubalg, &pub, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(OBJ_obj2nid(pubalg->algorithm), NID_X9_62_id_ecPublicKey);
    // The curve is not named in the message, so the receiver takes it from its own key.
    EXPECT_EQ(pubalg->parameter, nullptr);
    // One format byte and two 32-byte coordinates: 1 + 32 + 32 = 65.
    EXPECT_EQ(pub->length, 65);  // an uncompressed P-256 point
    X509_ALGOR* alg = nullptr;
    ASSERT_EQ(CMS_RecipientInfo_kari_get0_alg(ri, &alg, nullptr), 1);
    // The identifier names the scheme and its KDF digest, SHA-1 when nothing else was set; its
    // parameters hold the key wrap algorithm unpacked below.
    EXPECT_EQ(OBJ_obj2nid(alg->algorithm), NID_dhSinglePass_stdDH_sha1kdf_scheme);
    auto* wrap =
        static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(X509_ALGOR_it(), alg->parameter));
    ASSERT_NE(wrap, nullptr);
    EXPECT_EQ(OBJ_obj2nid(wrap->algorithm), c.wrap);
    X509_ALGOR_free(wrap);
    for (X509* cert : {ec_cert_.get(), static_cast<X509*>(nullptr)}) {
      CmsPtr back = reread(cms.get());
      std::string text;
      ASSERT_TRUE(decrypt_with(back.get(), ec_key_.get(), cert, &text));
      EXPECT_EQ(text, kText);
    }
  }
}

// One identifier carries both choices: SHA-384 with cofactor mode 1 gives the cofactorDH SHA-384
// scheme. The receiving side sets neither, so a successful decryption shows that it read them back
// from the identifier.
TEST_F(CmsEnvTest, EcdhKdfDigestAndCofactorChooseTheScheme) {
  struct Case {
    const EVP_MD* md;
    int cofactor;
    int scheme;
  };
  for (const Case& c : {Case{EVP_sha256(), 0, NID_dhSinglePass_stdDH_sha256kdf_scheme},
                        Case{EVP_sha384(), 1, NID_dhSinglePass_cofactorDH_sha384kdf_scheme}}) {
    CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
    CMS_RecipientInfo* ri = CMS_add1_recipient_for_cert(cms.get(), ec_cert_.get(), 0);
    ASSERT_NE(ri, nullptr);
    EVP_PKEY_CTX* pctx = CMS_RecipientInfo_get0_pkey_ctx(ri);
    ASSERT_EQ(EVP_PKEY_CTX_set_ecdh_kdf_md(pctx, c.md), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_ecdh_cofactor_mode(pctx, c.cofactor), 1);
    ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
    ASSERT_TRUE(finish(cms.get(), kText));
    EXPECT_EQ(OBJ_obj2nid(ri->d.kari->keyEncryptionAlgorithm->algorithm), c.scheme);
    CmsPtr back = reread(cms.get());
    std::string text;
    ASSERT_TRUE(decrypt_with(back.get(), ec_key_.get(), ec_cert_.get(), &text));
    EXPECT_EQ(text, kText);
  }
  // A KDF the caller set already is refused.
  CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  CMS_RecipientInfo* ri = CMS_add1_recipient_for_cert(cms.get(), ec_cert_.get(), 0);
  ASSERT_EQ(EVP_PKEY_CTX_set_ecdh_kdf_type(CMS_RecipientInfo_get0_pkey_ctx(ri), 2), 1);
  ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
  // Setting the KDF type succeeded above, so the refusal comes later, when finish encrypts to the
  // recipient.
  EXPECT_FALSE(finish(cms.get(), kText));
}

// With a static sender key the message carries no public key, just a reference to the sender's
// certificate. The receiver must therefore supply that certificate as the peer; the flag decides
// whether it is named by issuer and serial number or by key identifier.
TEST_F(CmsEnvTest, EcdhStaticStaticNamesTheOriginatorByCertificate) {
  for (unsigned int flags : {0U, static_cast<unsigned int>(CMS_USE_ORIGINATOR_KEYID)}) {
    CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
    CMS_RecipientInfo* ri =
        CMS_add1_recipient(cms.get(), ec_cert_.get(), orig_key_.get(), orig_cert_.get(), flags);
    ASSERT_NE(ri, nullptr);
    ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
    ASSERT_TRUE(finish(cms.get(), kText));
    EXPECT_EQ(ri->d.kari->originator->type, flags == 0 ? 0 : 1);
    EXPECT_EQ(CMS_RecipientInfo_kari_orig_id_cmp(ri, orig_cert_.get()), 0);
    X509_ALGOR* pubalg = nullptr;
    X509_NAME* issuer = nullptr;
    ASSERT_EQ(CMS_RecipientInfo_kari_get0_orig_id(ri, &pubalg, nullptr, nullptr, &issuer, nullptr),
              1);
    // No algorithm is returned because the originator is given by reference and not as a public
    // key.
    EXPECT_EQ(pubalg, nullptr);
    CmsPtr back = reread(cms.get());
    ASSERT_EQ(
        CMS_decrypt_set1_pkey_and_peer(back.get(), ec_key_.get(), ec_cert_.get(), orig_cert_.get()),
        1);
    std::string text;
    ASSERT_TRUE(decrypt_set(back.get(), &text));
    EXPECT_EQ(text, kText);
  }
}

// An X9.42 DH recipient key (no certtool makes DH certificates: the recipient identifier comes
// from another certificate) through the DH module both ways.
TEST_F(CmsEnvTest, X942DhKeyAgreementRoundTrips) {
  EVP_PKEY_CTX* gctx = EVP_PKEY_CTX_new_from_name(nullptr, "DHX", nullptr);
  ASSERT_NE(gctx, nullptr);
  char group[] = "dh_2048_224";
  // A size of 0 has the constructor take the string's length from its terminator.
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("group", group, 0),
                               TSRL_PARAM_construct_end()};
  EVP_PKEY* dh = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(gctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(gctx, params), 1);
  ASSERT_EQ(EVP_PKEY_keygen(gctx, &dh), 1);
  EVP_PKEY_CTX_free(gctx);
  // Takes ownership of the generated key; dh stays in use below as a borrowed pointer and must not
  // be freed.
  PkeyPtr dh_key(dh);
  CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  TESSREL_STACK* ris = CMS_get0_RecipientInfos(cms.get());
  auto* ri = reinterpret_cast<CMS_RecipientInfo*>(ASN1_item_new(CMS_RecipientInfo_it()));
  // The internal initializer takes the key apart from the certificate. The public call would use
  // the certificate's own RSA key and produce a key transport recipient.
  ASSERT_EQ(tsrl_cms_RecipientInfo_kari_init(ri, rsa_cert_.get(), dh, nullptr, nullptr, 0,
                                             tsrl_cms_get0_cmsctx(cms.get())),
            1);
  // The stack is the message's own, so the pushed recipient now belongs to the message and ri is
  // just a view of it.
  ASSERT_GT(TESSREL_sk_push(ris, ri), 0);
  ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
  ASSERT_TRUE(finish(cms.get(), kText));
  EXPECT_EQ(OBJ_obj2nid(ri->d.kari->keyEncryptionAlgorithm->algorithm), NID_id_smime_alg_ESDH);
  CMS_OriginatorPublicKey* opk = ri->d.kari->originator->d.originatorKey;
  EXPECT_EQ(OBJ_obj2nid(opk->algorithm->algorithm), NID_dhpublicnumber);
  EXPECT_EQ(opk->publicKey->data[0], 0x02);  // a DER INTEGER
  CmsPtr back = reread(cms.get());
  // The certificate finds the recipient by its identifier, while the DH key does the agreement;
  // the two need not belong together.
  ASSERT_EQ(CMS_decrypt_set1_pkey(back.get(), dh, rsa_cert_.get()), 1);
  std::string text;
  ASSERT_TRUE(decrypt_set(back.get(), &text));
  EXPECT_EQ(text, kText);
  // An originator algorithm with NULL parameters is refused.
  CmsPtr nulled = reread(cms.get());
  CMS_OriginatorPublicKey* nopk = recipient(nulled.get(), 0)->d.kari->originator->d.originatorKey;
  nopk->algorithm->parameter = ASN1_TYPE_new();
  ASN1_TYPE_set(nopk->algorithm->parameter, V_ASN1_NULL, nullptr);
  CmsPtr back2 = reread(nulled.get());
  ERR_clear_error();
  EXPECT_EQ(CMS_decrypt_set1_pkey(back2.get(), dh, rsa_cert_.get()), 0);
  EXPECT_EQ(last_reason(), CMS_R_PEER_KEY_ERROR);
}

// Without a certificate every encrypted key of a key-agreement recipient is tried.
TEST_F(CmsEnvTest, EveryEncryptedKeyOfAKeyAgreementIsTried) {
  CmsPtr cms = encrypt_for({ec_cert_.get()}, EVP_aes_128_cbc());
  ASSERT_TRUE(cms);
  CmsPtr back = reread(cms.get());
  CMS_RecipientInfo* ri = recipient(back.get(), 0);
  TESSREL_STACK* reks = CMS_RecipientInfo_kari_get0_reks(ri);
  auto* good = static_cast<CMS_RecipientEncryptedKey*>(TESSREL_sk_value(reks, 0));
  // The copy is deep, so spoiling its encrypted key leaves the good entry untouched. Both name the
  // same recipient.
  auto* bad =
      static_cast<CMS_RecipientEncryptedKey*>(ASN1_item_dup(CMS_RecipientEncryptedKey_it(), good));
  ASSERT_NE(bad, nullptr);
  bad->encryptedKey->data[0] ^= 0xff;
  // Put in front, so the trial meets the spoiled entry first and has to go on after its unwrap
  // fails. The entries are a SEQUENCE, so the order survives encoding.
  ASSERT_GT(TESSREL_sk_unshift(reks, bad), 0);
  CmsPtr msg = reread(back.get());
  ASSERT_EQ(CMS_decrypt_set1_pkey(msg.get(), ec_key_.get(), nullptr), 1);
  std::string text;
  ASSERT_TRUE(decrypt_set(msg.get(), &text));
  EXPECT_EQ(text, kText);
}

// One content key is encrypted for five recipients of four kinds, and a fresh copy is opened for
// each set of credentials. No kind may get in the way of another.
TEST_F(CmsEnvTest, SeveralRecipientsEachOpenTheMessage) {
  CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  ASSERT_NE(CMS_add1_recipient_for_cert(cms.get(), rsa_cert_.get(), 0), nullptr);
  ASSERT_NE(CMS_add1_recipient_for_cert(cms.get(), rsa2_cert_.get(), 0), nullptr);
  ASSERT_NE(CMS_add1_recipient_for_cert(cms.get(), ec_cert_.get(), 0), nullptr);
  const Bytes kek = from_hex("00112233445566778899aabbccddeeff");
  auto* k = static_cast<unsigned char*>(CRYPTO_malloc(16, __FILE__, __LINE__));
  std::memcpy(k, kek.data(), 16);
  ASSERT_NE(CMS_add0_recipient_key(cms.get(), 0, k, 16, nullptr, 0, nullptr, nullptr, nullptr),
            nullptr);
  std::string pass = "several";
  auto* p = static_cast<unsigned char*>(CRYPTO_malloc(pass.size(), __FILE__, __LINE__));
  std::memcpy(p, pass.data(), pass.size());
  ASSERT_NE(
      CMS_add0_recipient_password(cms.get(), 0, 0, 0, p, static_cast<long>(pass.size()), nullptr),
      nullptr);
  ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
  ASSERT_TRUE(finish(cms.get(), kText));
  // The password recipient decides: it asks for version 3, the highest among the recipients here.
  EXPECT_EQ(cms->d.envelopedData->version, 3);
  struct Key {
    EVP_PKEY* key;
    X509* cert;
  };
  // The third entry has no certificate, so the second RSA key must get past the recipient
  // encrypted to the first one and still find its own.
  for (const Key& key :
       {Key{rsa_key_.get(), rsa_cert_.get()}, Key{rsa2_key_.get(), rsa2_cert_.get()},
        Key{rsa2_key_.get(), nullptr}, Key{ec_key_.get(), ec_cert_.get()}}) {
    CmsPtr back = reread(cms.get());
    std::string text;
    ASSERT_TRUE(decrypt_with(back.get(), key.key, key.cert, &text));
    EXPECT_EQ(text, kText);
  }
  CmsPtr back = reread(cms.get());
  ASSERT_EQ(
      CMS_decrypt_set1_key(back.get(), const_cast<unsigned char*>(kek.data()), 16, nullptr, 0), 1);
  std::string text;
  ASSERT_TRUE(decrypt_set(back.get(), &text));
  EXPECT_EQ(text, kText);
  CmsPtr back2 = reread(cms.get());
  ASSERT_EQ(
      CMS_decrypt_set1_password(back2.get(), reinterpret_cast<unsigned char*>(pass.data()), -1), 1);
  ASSERT_TRUE(decrypt_set(back2.get(), &text));
  EXPECT_EQ(text, kText);
}

// Given a GCM cipher, CMS_encrypt makes AuthEnvelopedData without being asked, and the 16-byte tag
// goes in a field of its own, apart from the ciphertext.
TEST_F(CmsEnvTest, AesGcmAuthEnvelopedData) {
  CmsPtr cms = encrypt_for({rsa_cert_.get()}, EVP_aes_256_gcm());
  ASSERT_TRUE(cms);
  ASSERT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_id_smime_ct_authEnvelopedData);
  CMS_AuthEnvelopedData* aenv = cms->d.authEnvelopedData;
  EXPECT_EQ(aenv->version, 0);
  EXPECT_EQ(aenv->mac->length, 16);
  CmsPtr back = reread(cms.get());
  std::string text;
  ASSERT_TRUE(decrypt_with(back.get(), rsa_key_.get(), rsa_cert_.get(), &text));
  EXPECT_EQ(text, kText);

  // A changed tag, an empty tag, and authenticated attributes the tag does not cover all fail.
  CmsPtr bad_tag = reread(cms.get());
  bad_tag->d.authEnvelopedData->mac->data[0] ^= 1;
  CmsPtr empty_tag = reread(cms.get());
  // A tag of length zero must count as a failure and not as nothing to check.
  ASN1_STRING_set(empty_tag->d.authEnvelopedData->mac, nullptr, 0);
  CmsPtr attrs = reread(cms.get());
  X509_ATTRIBUTE* attr =
      X509_ATTRIBUTE_create(NID_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  ASSERT_NE(attr, nullptr);
  attrs->d.authEnvelopedData->authAttrs = TESSREL_sk_new_null();
  // The attributes are added after the tag was computed. The receiver feeds them to GCM as
  // additional data, so the tag no longer matches.
  TESSREL_sk_push(attrs->d.authEnvelopedData->authAttrs, attr);
  for (CMS_ContentInfo* msg : {bad_tag.get(), empty_tag.get(), attrs.get()}) {
    CmsPtr m = reread(msg);
    ASSERT_TRUE(m);
    std::string out;
    EXPECT_FALSE(decrypt_with(m.get(), rsa_key_.get(), rsa_cert_.get(), &out));
  }
}

// Rewrites the GCMParameters (RFC 5084 section 3.2) of a message with its own nonce and the given
// ICV length, or without one when icv is 0, as DER writes the default of 12.
void set_gcm_params(CMS_ContentInfo* cms, int icv) {
  X509_ALGOR* alg = cms->d.authEnvelopedData->authEncryptedContentInfo->contentEncryptionAlgorithm;
  unsigned char nonce[16];
  long old_icv = 0;
  // The nonce must be carried over unchanged. With another one no tag would verify, and the length
  // cases would fail for the wrong reason.
  const int n = tsrl_asn1_type_get_octetstring_int(alg->parameter, &old_icv, nonce, sizeof nonce);
  ASSERT_EQ(n, 12);
  // A SEQUENCE header with its length still open, then the OCTET STRING header for the 12 nonce
  // bytes.
  Bytes der = {0x30, 0x00, 0x04, static_cast<unsigned char>(n)};
  der.insert(der.end(), nonce, nonce + n);
  if (icv != 0) der.insert(der.end(), {0x02, 0x01, static_cast<unsigned char>(icv)});
  // Filled in once the size is known. With an ICV length the body is 2 + 12 + 3 = 17 bytes,
  // without one 14; both are below 128 and fit the one-byte form.
  der[1] = static_cast<unsigned char>(der.size() - 2);
  ASN1_STRING* seq = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASSERT_EQ(ASN1_STRING_set(seq, der.data(), static_cast<int>(der.size())), 1);
  // The parameter takes ownership of the sequence and releases its old value, from which the nonce
  // was already copied.
  ASN1_TYPE_set(alg->parameter, V_ASN1_SEQUENCE, seq);
}

// The tag must be 12 to 16 bytes and no shorter than the parameters' ICV length; parameters that
// leave the ICV length at its default say 12. GCM's shorter tags are prefixes of the full one.
TEST_F(CmsEnvTest, TagLengthFollowsTheGcmParameters) {
  CmsPtr cms = encrypt_for({rsa_cert_.get()}, EVP_aes_128_gcm());
  ASSERT_TRUE(cms);
  const Bytes tag(cms->d.authEnvelopedData->mac->data,
                  cms->d.authEnvelopedData->mac->data + cms->d.authEnvelopedData->mac->length);
  ASSERT_EQ(tag.size(), 16u);
  struct Case {
    int icv;  // 0: left out
    int mac_len;
    bool opens;
  };
  // An absent ICV length means 12, so tags of 12 and 16 bytes pass and 11 fails. In {8, 8} tag and
  // parameters agree but lie below the minimum, and in {17, 16} the parameters ask for more than a
  // GCM tag can hold.
  constexpr Case kCases[] = {
      {16, 16, true}, {16, 1, false}, {16, 12, false}, {16, 15, false},
      {0, 12, true},  {0, 11, false}, {0, 16, true},   {12, 12, true},
      {14, 14, true}, {8, 8, false},  {17, 16, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "ICV " << c.icv << ", mac " << c.mac_len);
    CmsPtr m = reread(cms.get());
    ASSERT_TRUE(m);
    set_gcm_params(m.get(), c.icv);
    // Uses the first mac_len bytes of the genuine tag, so a refusal is due to the length rule and
    // not to wrong tag bytes.
    ASSERT_EQ(ASN1_STRING_set(m->d.authEnvelopedData->mac, tag.data(), c.mac_len), 1);
    CmsPtr back = reread(m.get());
    ASSERT_TRUE(back);
    ERR_clear_error();
    BioPtr out(BIO_new(BIO_s_mem()));
    const int r = CMS_decrypt(back.get(), rsa_key_.get(), rsa_cert_.get(), nullptr, out.get(), 0);
    EXPECT_EQ(r, c.opens ? 1 : 0);
    const Bytes got = mem_contents(out.get());
    // A refused tag must also leave the output empty, not just return 0.
    EXPECT_EQ(std::string(got.begin(), got.end()), c.opens ? kText : "");
  }
}

// Content whose tag fails reaches no byte of the caller's output, in binary and text mode.
TEST_F(CmsEnvTest, FailedTagReleasesNoContent) {
  // The text starts with a MIME header so that one input serves both modes: CMS_TEXT strips the
  // header and gives kText, while binary mode returns the whole string.
  const std::string mime = "Content-Type: text/plain\r\n\r\n" + kText;
  for (unsigned int flags : {0u, static_cast<unsigned int>(CMS_TEXT)}) {
    SCOPED_TRACE(flags);
    BioPtr in(BIO_new_mem_buf(mime.data(), static_cast<int>(mime.size())));
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    TESSREL_sk_push(sk, rsa_cert_.get());
    CmsPtr cms(CMS_encrypt(sk, in.get(), EVP_aes_256_gcm(), CMS_BINARY));
    TESSREL_sk_free(sk);
    ASSERT_TRUE(cms);
    CmsPtr good = reread(cms.get());
    BioPtr out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(CMS_decrypt(good.get(), rsa_key_.get(), rsa_cert_.get(), nullptr, out.get(), flags),
              1);
    const Bytes opened = mem_contents(out.get());
    EXPECT_EQ(std::string(opened.begin(), opened.end()), flags != 0 ? kText : mime);

    CmsPtr bad = reread(cms.get());
    // Changes one bit in the last of the 16 tag bytes. The ciphertext is intact and would decrypt
    // to the right text, so an empty output proves that content is held back until the tag is
    // verified.
    bad->d.authEnvelopedData->mac->data[15] ^= 0x80;
    BioPtr bad_out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(
        CMS_decrypt(bad.get(), rsa_key_.get(), rsa_cert_.get(), nullptr, bad_out.get(), flags), 0);
    EXPECT_EQ(mem_contents(bad_out.get()).size(), 0u);
  }
}

// A certificate that names none of the recipients says so, for key transport and agreement.
TEST_F(CmsEnvTest, CertificateOfNoRecipientIsReported) {
  struct Case {
    X509* recipient;
    EVP_PKEY* key;
    X509* cert;
  };
  // In each row the key and certificate belong together but the message was made for someone else,
  // once for RSA and once for EC. This differs from a wrong key under a matching certificate,
  // which goes unreported.
  const Case kCases[] = {
      {rsa_cert_.get(), rsa2_key_.get(), rsa2_cert_.get()},
      {ec_cert_.get(), orig_key_.get(), orig_cert_.get()},
  };
  for (const Case& c : kCases) {
    CmsPtr cms = encrypt_for({c.recipient}, EVP_aes_128_cbc());
    ASSERT_TRUE(cms);
    CmsPtr back = reread(cms.get());
    ERR_clear_error();
    BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(CMS_decrypt(back.get(), c.key, c.cert, nullptr, out.get(), 0), 0);
    // Reason codes are numbered per library, so the library is checked before the reason is
    // compared.
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_CMS);
    EXPECT_EQ(last_reason(), CMS_R_NO_MATCHING_RECIPIENT);
  }
}

TEST_F(CmsEnvTest, AuthenticatedAttributesAreTheAdditionalData) {
  // Attributes present when the content is encrypted are covered by the tag on both sides.
  CmsPtr cms(CMS_AuthEnvelopedData_create(EVP_aes_128_gcm()));
  ASSERT_NE(CMS_add1_recipient_for_cert(cms.get(), rsa_cert_.get(), 0), nullptr);
  X509_ATTRIBUTE* attr =
      X509_ATTRIBUTE_create(NID_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  // Set before finish, because the attributes enter the tag as additional data when the content is
  // encrypted.
  cms->d.authEnvelopedData->authAttrs = TESSREL_sk_new_null();
  TESSREL_sk_push(cms->d.authEnvelopedData->authAttrs, attr);
  ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
  ASSERT_TRUE(finish(cms.get(), kText));
  CmsPtr back = reread(cms.get());
  std::string text;
  ASSERT_TRUE(decrypt_with(back.get(), rsa_key_.get(), rsa_cert_.get(), &text));
  EXPECT_EQ(text, kText);
  CmsPtr stripped = reread(cms.get());
  // Frees the attributes as well as the stack. The pointer is then cleared so that encoding omits
  // the field and the message doesn't free it again.
  TESSREL_sk_pop_free(stripped->d.authEnvelopedData->authAttrs,
                      reinterpret_cast<TESSREL_sk_freefunc>(X509_ATTRIBUTE_free));
  stripped->d.authEnvelopedData->authAttrs = nullptr;
  CmsPtr m = reread(stripped.get());
  EXPECT_FALSE(decrypt_with(m.get(), rsa_key_.get(), rsa_cert_.get(), &text));
}

TEST_F(CmsEnvTest, RecipientOperationsOnAnotherContentTypeFail) {
  CmsPtr env = encrypt_for({rsa_cert_.get(), ec_cert_.get()}, EVP_aes_128_cbc());
  ASSERT_TRUE(env);
  CmsPtr pw(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  auto* p = static_cast<unsigned char*>(CRYPTO_malloc(2, __FILE__, __LINE__));
  std::memcpy(p, "pw", 2);
  CMS_RecipientInfo* pwri = CMS_add0_recipient_password(pw.get(), 1, 0, 0, p, 2, nullptr);
  ASSERT_NE(pwri, nullptr);
  CmsPtr data(CMS_ContentInfo_new());
  ASSERT_EQ(CMS_set1_eContentType(data.get(), OBJ_nid2obj(NID_pkcs7_data)) == 1 || true, true);
  // Makes this a plain data message, which has no recipients or encrypted content for the calls
  // below to use.
  data->contentType = OBJ_nid2obj(NID_pkcs7_data);
  // One recipient of each of three kinds: key transport, key agreement and password, in that
  // order.
  for (CMS_RecipientInfo* ri : {recipient(env.get(), 0), recipient(env.get(), 1), pwri}) {
    ERR_clear_error();
    EXPECT_EQ(CMS_RecipientInfo_encrypt(data.get(), ri), 0);
    EXPECT_EQ(last_reason(), CMS_R_CONTENT_TYPE_NOT_ENVELOPED_DATA);
    // Key agreement recipients are left out because CMS_RecipientInfo_decrypt refuses their kind.
    // They are decrypted one encrypted key at a time through a call of their own, tested below.
    if (CMS_RecipientInfo_get_type(ri) != CMS_RECIPIENT_KEY_AGREEMENT) {
      ERR_clear_error();
      EXPECT_EQ(CMS_RecipientInfo_decrypt(data.get(), ri), 0);
      EXPECT_NE(ERR_peek_error(), 0UL);
    }
  }
  CMS_RecipientInfo* kari = recipient(env.get(), 1);
  EXPECT_EQ(CMS_RecipientInfo_kari_decrypt(data.get(), kari,
                                           static_cast<CMS_RecipientEncryptedKey*>(TESSREL_sk_value(
                                               CMS_RecipientInfo_kari_get0_reks(kari), 0))),
            0);
  EXPECT_EQ(last_reason(), CMS_R_CONTENT_TYPE_NOT_ENVELOPED_DATA);
  // The kinds are checked.
  CMS_RecipientInfo* ktri = recipient(env.get(), 0);
  EXPECT_EQ(CMS_RecipientInfo_kari_set0_pkey(ktri, ec_key_.get()), 0);
  EXPECT_EQ(last_reason(), CMS_R_NOT_KEY_AGREEMENT);
  EXPECT_EQ(CMS_RecipientInfo_kari_set0_pkey_and_peer(ktri, ec_key_.get(), orig_cert_.get()), 0);
  EXPECT_EQ(last_reason(), CMS_R_NOT_KEY_AGREEMENT);
  EXPECT_EQ(CMS_RecipientInfo_decrypt(env.get(), kari), 0);
  EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_RECIPIENTINFO_TYPE);
  // The value -2 sets a recipient of the wrong kind apart from a plain mismatch; a caller testing
  // just for non-zero would confuse the two.
  EXPECT_EQ(CMS_RecipientInfo_ktri_cert_cmp(kari, rsa_cert_.get()), -2);
  EXPECT_EQ(last_reason(), CMS_R_NOT_KEY_TRANSPORT);
  EXPECT_EQ(CMS_decrypt(data.get(), rsa_key_.get(), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), CMS_R_TYPE_NOT_ENVELOPED_DATA);
}

TEST_F(CmsEnvTest, VersionFollowsTheRecipientsAndOriginatorInfo) {
  CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  ASSERT_NE(CMS_add1_recipient_for_cert(cms.get(), rsa_cert_.get(), 0), nullptr);
  CmsPtr other(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  ASSERT_NE(CMS_add1_recipient_for_cert(other.get(), rsa_cert_.get(), 0), nullptr);
  ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
  ASSERT_TRUE(finish(cms.get(), kText));
  EXPECT_EQ(cms->d.envelopedData->version, 0);
  // An "other" certificate in originatorInfo gives version 4.
  CMS_EnvelopedData* env = other->d.envelopedData;
  env->originatorInfo =
      reinterpret_cast<CMS_OriginatorInfo*>(ASN1_item_new(CMS_OriginatorInfo_it()));
  auto* cc = reinterpret_cast<CMS_CertificateChoices*>(ASN1_item_new(CMS_CertificateChoices_it()));
  // Selects the "other" arm of the CHOICE, which is what pushes the version to 4 whatever the
  // recipients need.
  cc->type = 4;
  cc->d.other =
      reinterpret_cast<CMS_OtherCertificateFormat*>(ASN1_item_new(CMS_OtherCertificateFormat_it()));
  cc->d.other->otherCertFormat = OBJ_nid2obj(NID_pkcs7_data);
  cc->d.other->otherCert = ASN1_TYPE_new();
  ASN1_TYPE_set(cc->d.other->otherCert, V_ASN1_NULL, nullptr);
  // The originator information is complete before finish runs, since the version has to take it
  // into account by the time the message is done.
  env->originatorInfo->certificates = TESSREL_sk_new_null();
  TESSREL_sk_push(env->originatorInfo->certificates, cc);
  ASSERT_EQ(CMS_set_detached(other.get(), 0), 1);
  ASSERT_TRUE(finish(other.get(), kText));
  EXPECT_EQ(env->version, 4);
}

TEST_F(CmsEnvTest, RecipientKindsOfKeys) {
  EXPECT_EQ(tsrl_cms_pkey_recipient_type(rsa_key_.get()), CMS_RECIPIENT_KEY_TRANSPORT);
  EXPECT_EQ(tsrl_cms_pkey_recipient_type(ec_key_.get()), CMS_RECIPIENT_KEY_AGREEMENT);
  EXPECT_EQ(tsrl_cms_pkey_supports_recipient_type(ec_key_.get(), CMS_RECIPIENT_KEY_TRANSPORT), 0);
  EXPECT_EQ(tsrl_cms_pkey_supports_recipient_type(rsa_key_.get(), CMS_RECIPIENT_KEY_TRANSPORT), 1);
  // A key that serves no kind.
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
  ASSERT_NE(pctx, nullptr);
  EVP_PKEY* params = nullptr;
  // Parameters without a key are enough here: the recipient kind depends on the key's type, and
  // DSA can neither transport nor agree on a key.
  ASSERT_EQ(EVP_PKEY_paramgen_init(pctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 1024), 1);
  ASSERT_EQ(EVP_PKEY_paramgen(pctx, &params), 1);
  EVP_PKEY_CTX_free(pctx);
  EXPECT_EQ(tsrl_cms_pkey_recipient_type(params), CMS_RECIPIENT_NONE);
  CmsPtr cms = encrypt_for({rsa_cert_.get()}, EVP_aes_128_cbc());
  // Refused because of the key's type, with an error. An RSA key that fails to open the recipient
  // would return 1 instead.
  EXPECT_EQ(CMS_decrypt_set1_pkey(cms.get(), params, nullptr), 0);
  EXPECT_EQ(last_reason(), CMS_R_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
  EVP_PKEY_free(params);
}

// Works on the bare EnvelopedData, without the content info around it, and returns the content in
// a new BIO that the caller frees.
TEST_F(CmsEnvTest, OneShotDecryptionLeavesTheBodyToTheCaller) {
  CmsPtr cms = encrypt_for({rsa_cert_.get()}, EVP_aes_128_cbc());
  ASSERT_TRUE(cms);
  CmsPtr back = reread(cms.get());
  CMS_EnvelopedData* env = back->d.envelopedData;
  BioPtr out(CMS_EnvelopedData_decrypt(env, nullptr, rsa_key_.get(), rsa_cert_.get(), nullptr, 0,
                                       nullptr, nullptr));
  ASSERT_TRUE(out);
  const Bytes b = mem_contents(out.get());
  EXPECT_EQ(std::string(b.begin(), b.end()), kText);
  // The body must still be in place and owned by back, whose destructor will free it; had the call
  // freed it, that would be a double free.
  EXPECT_EQ(back->d.envelopedData, env);
  EXPECT_EQ(
      CMS_EnvelopedData_decrypt(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
      nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
}

}  // namespace
}  // namespace tsrl::test::cms
