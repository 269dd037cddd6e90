// The CMS structures on the wire: certtool's SignedData messages decoded and re-encoded to the
// same bytes, other content types kept as they came, the choices' tagging, the two encodings
// of signed attributes, receipt requests and the key-agreement SharedInfo of RFC 5753.
#include <gtest/gtest.h>

#include <string>

#include "cms/cms_der.h"
#include "cms/cms_fixture.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "tessrel/objects.h"

namespace tsrl::test::cms {
namespace {

class CmsAsn1Test : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

template <typename T>
Bytes item_der(const T* v, const ASN1_ITEM* it) {
  unsigned char* out = nullptr;
  const int n = ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(v), &out, it);
  if (n <= 0) return {};
  Bytes b(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

template <typename T>
T* item_decode(const Bytes& der, const ASN1_ITEM* it) {
  const unsigned char* p = der.data();
  return reinterpret_cast<T*>(ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), it));
}

struct Message {
  const char* file;
  int signers;
  int certs;
  int crls;
  bool detached;
};

TEST_F(CmsAsn1Test, CerttoolSignedDataRoundTrips) {
  const Message kMessages[] = {
      {"signed_attached.der", 1, 1, 0, false},
      {"signed_detached.der", 1, 1, 0, true},
      {"signed_time.der", 1, 1, 0, false},
      {"certs_only.der", 0, 2, 1, true},
  };
  for (const Message& m : kMessages) {
    SCOPED_TRACE(m.file);
    const Bytes der = data_file(m.file);
    ASSERT_FALSE(der.empty());
    CmsPtr cms = decode(der);
    ASSERT_TRUE(cms) << ERR_peek_last_error();
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_signedData);
    const CMS_SignedData* sd = cms->d.signedData;
    EXPECT_EQ(TESSREL_sk_num(sd->signerInfos), m.signers);
    EXPECT_EQ(TESSREL_sk_num(sd->certificates), m.certs);
    EXPECT_EQ(m.crls == 0 ? -1 : m.crls, TESSREL_sk_num(sd->crls));
    EXPECT_EQ(sd->encapContentInfo->eContent == nullptr, m.detached);
    EXPECT_EQ(sd->encapContentInfo->partial, 0);
    if (m.signers == 1) {
      const auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sd->signerInfos, 0));
      EXPECT_EQ(si->version, 1);
      ASSERT_EQ(si->sid->type, 0);
      EXPECT_EQ(ASN1_INTEGER_get(si->sid->d.issuerAndSerialNumber->serialNumber), 21);
      EXPECT_EQ(si->signature->length, 256);
      // The signer's certificate is the certificate alternative of the list.
      const auto* cch = static_cast<CMS_CertificateChoices*>(TESSREL_sk_value(sd->certificates, 0));
      ASSERT_EQ(cch->type, 0);
      X509Ptr signer = load_cert("signer.pem");
      EXPECT_EQ(X509_cmp(cch->d.certificate, signer.get()), 0);
    }
    EXPECT_EQ(to_hex(encode(cms.get())), to_hex(der));
  }
}

TEST_F(CmsAsn1Test, OtherContentTypesAreKeptAsTheyCame) {
  const Bytes oid_1234 = from_hex("2a0304");
  const Bytes der = content_info(oid_1234, from_hex("020105"));
  CmsPtr cms = decode(der);
  ASSERT_TRUE(cms);
  ASSERT_NE(cms->d.other, nullptr);
  EXPECT_EQ(cms->d.other->type, V_ASN1_INTEGER);
  EXPECT_EQ(encode(cms.get()), der);

  // Indefinite lengths on input; the [0] of an unknown type is always written definite.
  CmsPtr ber = decode(from_hex("308006032a0304a080020105000000000000"));
  ASSERT_TRUE(ber);
  EXPECT_EQ(encode(ber.get()), der);
}

TEST_F(CmsAsn1Test, ContentInfoWithoutContentDoesNotDecode) {
  for (const Bytes& type : {from_hex("2a0304"), kOidData, kOidSigned}) {
    EXPECT_FALSE(decode(tlv(0x30, oid(type)))) << to_hex(type);
    ERR_clear_error();
  }
  // The content of a known type must be of that type.
  EXPECT_FALSE(decode(content_info(kOidSigned, tlv(0x04, from_hex("00")))));
}

TEST_F(CmsAsn1Test, SharedInfoOfRfc5753) {
  X509_ALGOR* wrap = X509_ALGOR_new();
  ASSERT_NE(wrap, nullptr);
  ASSERT_EQ(X509_ALGOR_set0(wrap, OBJ_nid2obj(NID_id_aes128_wrap), V_ASN1_UNDEF, nullptr), 1);
  struct Case {
    const char* ukm;  // hex, or null for none
    int keylen;
    const char* der;
  };
  const Case kCases[] = {
      // keyInfo, no entityUInfo, suppPubInfo 128 bits.
      {nullptr, 16, "3015300b0609608648016503040105a206040400000080"},
      {"0102", 16,
       "301b300b0609608648016503040105a0040402"
       "0102"
       "a206040400000080"},
      // The key length goes in as bits, big-endian.
      {nullptr, 32, "3015300b0609608648016503040105a206040400000100"},
      {nullptr, 0x2000001, "3015300b0609608648016503040105a206040410000008"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.der);
    ASN1_OCTET_STRING* ukm = nullptr;
    if (c.ukm != nullptr) {
      ukm = ASN1_OCTET_STRING_new();
      const Bytes u = from_hex(c.ukm);
      ASSERT_EQ(ASN1_OCTET_STRING_set(ukm, u.data(), static_cast<int>(u.size())), 1);
    }
    unsigned char* out = nullptr;
    const int n = CMS_SharedInfo_encode(&out, wrap, ukm, c.keylen);
    ASSERT_GT(n, 0);
    EXPECT_EQ(to_hex(Bytes(out, out + n)), c.der);
    CRYPTO_free(out, __FILE__, __LINE__);
    ASN1_OCTET_STRING_free(ukm);
  }
  X509_ALGOR_free(wrap);
}

// A KeyAgreeRecipientInfo whose originator is its key: [1] inside the [0] EXPLICIT wrapper.
TEST_F(CmsAsn1Test, KeyAgreementOriginatorKeyIsTaggedInsideItsWrapper) {
  const Bytes ec_alg = tlv(0x30, oid(from_hex("2a8648ce3d0201")));
  const Bytes originator_key = tlv(0xa1, cat({ec_alg, tlv(0x03, from_hex("000401"))}));
  const Bytes kek_alg = tlv(
      0x30, cat({oid(from_hex("2b8104010b01")), tlv(0x30, oid(from_hex("608648016503040105")))}));
  const Bytes rek =
      tlv(0x30, cat({tlv(0xa0, tlv(0x04, from_hex("0a0b"))), tlv(0x04, from_hex("ccdd"))}));
  const Bytes kari =
      tlv(0xa1, cat({from_hex("020103"), tlv(0xa0, originator_key),
                     tlv(0xa1, tlv(0x04, from_hex("1122"))), kek_alg, tlv(0x30, rek)}));
  auto* ri = item_decode<CMS_RecipientInfo>(kari, CMS_RecipientInfo_it());
  ASSERT_NE(ri, nullptr);
  ASSERT_EQ(ri->type, 1);
  const CMS_KeyAgreeRecipientInfo* k = ri->d.kari;
  EXPECT_EQ(k->version, 3);
  EXPECT_EQ(k->originator->type, 2);
  EXPECT_EQ(k->originator->d.originatorKey->publicKey->length, 2);
  ASSERT_NE(k->ukm, nullptr);
  EXPECT_EQ(k->ukm->length, 2);
  // The creation hook gave it a key-wrap cipher context and no key-agreement context.
  EXPECT_NE(k->cipher_ctx, nullptr);
  EXPECT_EQ(k->pctx, nullptr);
  ASSERT_EQ(TESSREL_sk_num(k->recipientEncryptedKeys), 1);
  const auto* key =
      static_cast<CMS_RecipientEncryptedKey*>(TESSREL_sk_value(k->recipientEncryptedKeys, 0));
  EXPECT_EQ(key->rid->type, 1);
  const Bytes again = item_der(ri, CMS_RecipientInfo_it());
  EXPECT_EQ(to_hex(again), to_hex(kari));
  // A1 (the recipient alternative), the version, then A0 A1.
  ASSERT_GT(again.size(), 8U);
  EXPECT_EQ(again[5], 0xa0);
  EXPECT_EQ(again[7], 0xa1);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(ri), CMS_RecipientInfo_it());
}

TEST_F(CmsAsn1Test, RecipientInfoAlternatives) {
  const Bytes ias = tlv(0x30, cat({tlv(0x30, Bytes{}), from_hex("020105")}));
  const Bytes alg = tlv(0x30, cat({oid(from_hex("2a864886f70d010101")), from_hex("0500")}));
  const Bytes kek_alg = tlv(0x30, oid(from_hex("608648016503040105")));
  struct Case {
    Bytes der;
    int type;
  };
  const Case kCases[] = {
      {tlv(0x30, cat({from_hex("020100"), ias, alg, tlv(0x04, from_hex("aa"))})), 0},
      {tlv(0xa2, cat({from_hex("020104"), tlv(0x30, tlv(0x04, from_hex("01"))), kek_alg,
                      tlv(0x04, from_hex("bb"))})),
       2},
      // A password recipient without its optional key derivation algorithm.
      {tlv(0xa3, cat({from_hex("020100"), kek_alg, tlv(0x04, from_hex("cc"))})), 3},
      {tlv(0xa4, cat({oid(from_hex("2a0304")), from_hex("0500")})), 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    auto* ri = item_decode<CMS_RecipientInfo>(c.der, CMS_RecipientInfo_it());
    ASSERT_NE(ri, nullptr);
    EXPECT_EQ(ri->type, c.type);
    if (c.type == 3) {
      EXPECT_EQ(ri->d.pwri->keyDerivationAlgorithm, nullptr);
    }
    EXPECT_EQ(to_hex(item_der(ri, CMS_RecipientInfo_it())), to_hex(c.der));
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(ri), CMS_RecipientInfo_it());
  }
}

// certtool signed its attributes in DER order: the verify encoding hashes them as received,
// the sign encoding sorts them and keeps the sorted order in the signer info.
TEST_F(CmsAsn1Test, SignedAttributesInReceivedAndInDerOrder) {
  const Bytes der = data_file("signed_time.der");
  CmsPtr cms = decode(der);
  ASSERT_TRUE(cms);
  auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(cms->d.signedData->signerInfos, 0));
  TESSREL_STACK* attrs = si->signedAttrs;
  ASSERT_EQ(TESSREL_sk_num(attrs), 3);

  // The received [0] with the universal SET tag in its place is what was signed.
  const Bytes as_signed = item_der(attrs, CMS_Attributes_Verify_it());
  ASSERT_FALSE(as_signed.empty());
  EXPECT_EQ(as_signed[0], 0x31);
  Bytes received = as_signed;
  received[0] = 0xa0;
  EXPECT_NE(std::search(der.begin(), der.end(), received.begin(), received.end()), der.end());

  // Out of order: the verify form keeps that order, the sign form restores DER order.
  void* first = TESSREL_sk_value(attrs, 0);
  void* last = TESSREL_sk_value(attrs, 2);
  TESSREL_sk_set(attrs, 0, last);
  TESSREL_sk_set(attrs, 2, first);
  const Bytes shuffled = item_der(attrs, CMS_Attributes_Verify_it());
  EXPECT_NE(shuffled, as_signed);
  EXPECT_EQ(shuffled.size(), as_signed.size());
  EXPECT_EQ(to_hex(item_der(attrs, CMS_Attributes_Sign_it())), to_hex(as_signed));
  EXPECT_EQ(TESSREL_sk_value(attrs, 0), first);
  EXPECT_EQ(TESSREL_sk_value(attrs, 2), last);
}

TEST_F(CmsAsn1Test, ReceiptRequests) {
  const Bytes names = tlv(0x30, tlv(0x30, tlv(0x81, {'a', '@', 'b', '.', 'c'})));
  struct Case {
    Bytes from;
    int type;
  };
  const Case kCases[] = {
      {from_hex("800101"), 0},
      {from_hex("800100"), 0},
      {tlv(0xa1, tlv(0x30, tlv(0x81, {'x', '@', 'y'}))), 1},
  };
  for (const Case& c : kCases) {
    const Bytes der = tlv(0x30, cat({tlv(0x04, {'i', 'd'}), c.from, names}));
    SCOPED_TRACE(to_hex(der));
    auto* rr = item_decode<CMS_ReceiptRequest>(der, CMS_ReceiptRequest_it());
    ASSERT_NE(rr, nullptr);
    ASSERT_EQ(rr->receiptsFrom->type, c.type);
    if (c.type == 0) {
      EXPECT_EQ(rr->receiptsFrom->d.allOrFirstTier, c.from[2]);
    }
    if (c.type == 1) {
      EXPECT_EQ(TESSREL_sk_num(rr->receiptsFrom->d.receiptList), 1);
    }
    EXPECT_EQ(TESSREL_sk_num(rr->receiptsTo), 1);
    EXPECT_EQ(to_hex(item_der(rr, CMS_ReceiptRequest_it())), to_hex(der));
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(rr), CMS_ReceiptRequest_it());
  }
  // The item is found by name, as the codec's item list gives it.
  EXPECT_EQ(ASN1_ITEM_lookup("CMS_ReceiptRequest"), CMS_ReceiptRequest_it());
  EXPECT_EQ(ASN1_ITEM_lookup("CMS_ContentInfo"), CMS_ContentInfo_it());
  EXPECT_EQ(ASN1_ITEM_lookup("CMS_EnvelopedData"), CMS_EnvelopedData_it());
}

TEST_F(CmsAsn1Test, ReceiptAndOtherStructuresRoundTrip) {
  const Bytes receipt = tlv(0x30, cat({from_hex("020101"), oid(kOidData), tlv(0x04, {'i', 'd'}),
                                       tlv(0x04, from_hex("0102"))}));
  auto* r = item_decode<CMS_Receipt>(receipt, CMS_Receipt_it());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->version, 1);
  EXPECT_EQ(item_der(r, CMS_Receipt_it()), receipt);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(r), CMS_Receipt_it());

  // A compressed data message and an authenticated data message decode and re-encode.
  const Bytes compressed = content_info(
      kOidCompressed,
      tlv(0x30, cat({from_hex("020100"), tlv(0x30, oid(kOidZlib)), encap_data({'z'})})));
  CmsPtr c = decode(compressed);
  ASSERT_TRUE(c);
  EXPECT_EQ(encode(c.get()), compressed);
  const Bytes auth = content_info(
      kOidAuthData,
      tlv(0x30, cat({from_hex("020100"), tlv(0x31, Bytes{}), tlv(0x30, oid(kOidHmacSha256)),
                     encap_data({'a'}), tlv(0x04, from_hex("00112233"))})));
  CmsPtr a = decode(auth);
  ASSERT_TRUE(a);
  EXPECT_EQ(encode(a.get()), auth);
}

TEST_F(CmsAsn1Test, StandAloneSignedData) {
  CMS_SignedData* sd = CMS_SignedData_new();
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->version, 0);
  EXPECT_NE(sd->encapContentInfo, nullptr);
  CMS_SignedData_free(sd);
  CMS_SignedData_free(nullptr);
}

}  // namespace
}  // namespace tsrl::test::cms
