// The certificate-request structures: the tagging of the template and the proofs, the value
// table of controls, every structure through its encoding, and damaged input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crmf/crmf_fixture.h"
#include "support/hex.h"

namespace tsrl::test::crmf {
namespace {

// CertReqMessages with one request: certReqId 5, a template holding only the subject CN=a
// ([5] EXPLICIT), and an raVerified proof ([0] IMPLICIT NULL).
const char kMsgsHex[] =
    "301b"
    "3019"
    "3015"
    "020105"
    "3010a50e300c310a30080603550403"
    "0c0161"
    "8000";

class CrmfStructTest : public CrmfTest {};

// The reverse encoding is compared with the whole input, so tags, lengths and order must all
// survive, not just the fields looked at here. msg is borrowed from the list and valid only while
// msgs lives.
TEST_F(CrmfStructTest, MessagesDecodeAndEncodeAgain) {
  const Der der = from_hex(kMsgsHex);
  CrmfPtr<TSRL_CRMF_MSGS> msgs = decode(der, d2i_TSRL_CRMF_MSGS);
  ASSERT_TRUE(msgs);
  ASSERT_EQ(TESSREL_sk_num(msgs.get()), 1);
  auto* msg = static_cast<TSRL_CRMF_MSG*>(TESSREL_sk_value(msgs.get(), 0));
  ASSERT_NE(msg->certReq, nullptr);
  EXPECT_EQ(TSRL_CRMF_MSG_get_certReqId(msg), 5);
  ASSERT_NE(msg->certReq->certTemplate->subject, nullptr);
  EXPECT_EQ(msg->certReq->certTemplate->issuer, nullptr);
  ASSERT_NE(msg->popo, nullptr);
  EXPECT_EQ(msg->popo->type, TSRL_CRMF_POPO_RAVERIFIED);
  EXPECT_EQ(encode(msgs.get(), i2d_TSRL_CRMF_MSGS), der);
  CrmfPtr<TSRL_CRMF_MSG> copy(TSRL_CRMF_MSG_dup(msg));
  ASSERT_TRUE(copy);
  // The outer SEQUENCE header is two bytes, 30 1b, so what follows it is exactly the encoding of
  // the one message. This would stop holding if the list grew past 127 bytes and needed a longer
  // length form.
  EXPECT_EQ(encode(copy.get(), i2d_TSRL_CRMF_MSG), Der(der.begin() + 2, der.end()));
}

TEST_F(CrmfStructTest, SubjectIsExplicitAndKeyImplicit) {
  CrmfPtr<EVP_PKEY> key = load_key("ed25519.key");
  CrmfPtr<TSRL_CRMF_MSG> crm = request(1, key.get(), "a");
  ASSERT_TRUE(crm);
  // The size adds up as a 2-byte outer header, 16 bytes for the subject (a5 0e and 14 bytes of
  // content) and 44 for the key (a6 2a and 42 bytes), 62 in all. The first 30 bytes are fixed by
  // the name and the algorithm; the last 32 are the raw key and are not compared.
  const Der der = encode(crm->certReq->certTemplate, i2d_TSRL_CRMF_CERTTEMPLATE);
  // [5] { Name } then [6] holding the SubjectPublicKeyInfo's contents: id-Ed25519, 32 bytes.
  ASSERT_EQ(der.size(), 62U);
  // After a5 0e the Name keeps its own 30 0c header, since an explicit tag wraps it. After a6 2a
  // the algorithm's 30 05 follows at once, since an implicit tag takes the place of the SEQUENCE
  // header of the key structure.
  EXPECT_EQ(to_hex(Der(der.begin(), der.begin() + 30)),
            "303ca50e300c310a300806035504030c0161a62a300506032b6570032100");
  CrmfPtr<TSRL_CRMF_MSG> back = decode(encode(crm.get(), i2d_TSRL_CRMF_MSG), d2i_TSRL_CRMF_MSG);
  ASSERT_TRUE(back);
  // The template is borrowed from back, so back has to outlive each use of t.
  const TSRL_CRMF_CERTTEMPLATE* t = TSRL_CRMF_MSG_get0_tmpl(back.get());
  EXPECT_EQ(X509_NAME_cmp(t->subject, crm->certReq->certTemplate->subject), 0);
  EXPECT_EQ(X509_PUBKEY_eq(t->publicKey, crm->certReq->certTemplate->publicKey), 1);
  // Optional fields that were not sent must come back as null pointers, not as empty objects.
  EXPECT_EQ(t->issuer, nullptr);
  EXPECT_EQ(t->version, nullptr);
  EXPECT_EQ(t->extensions, nullptr);
}

// The object identifier in front decides which ASN.1 type the value must have. A known type with
// the wrong kind of value, or with none, is refused; an unknown type is accepted with a value or
// without one.
TEST_F(CrmfStructTest, ControlValuesAreChosenByType) {
  struct Case {
    const char* what;
    const char* hex;  // one AttributeTypeAndValue
    bool ok;
    // Zero both for refused rows and for unknown types, which have no typed member to inspect.
    int nid;
  };
  // The rows can be checked by hand: in the first, 0f is 15 bytes, made of 11 for the identifier
  // and 4 for 0c 02 68 69. In the rsaKeyLen row, 02 02 08 00 is the INTEGER 0x0800, or 2048.
  const Case cases[] = {
      {"regToken as UTF8String", "300f06092b06010505070501010c026869", true,
       NID_id_regCtrl_regToken},
      {"regToken as INTEGER", "300e06092b0601050507050101020105", false, 0},
      {"rsaKeyLen as INTEGER", "300f06092b060105050705010c02020800", true,
       NID_id_regCtrl_rsaKeyLen},
      {"rsaKeyLen as UTF8String", "300f06092b060105050705010c0c026869", false, 0},
      {"unknown type with a value", "300d06082b06010401630101020105", true, 0},
      {"unknown type without value", "300a06082b06010401630101", true, 0},
      {"regToken without value", "300b06092b0601050507050101", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Der der = from_hex(c.hex);
    CrmfPtr<TSRL_CRMF_ATTRIBUTETYPEANDVALUE> a = decode(der, d2i_TSRL_CRMF_ATTRIBUTETYPEANDVALUE);
    EXPECT_EQ(static_cast<bool>(a), c.ok);
    // A refusal must also leave an error behind, and there is then no object to inspect or encode.
    if (!c.ok) {
      EXPECT_FALSE(drain_errors().empty());
      continue;
    }
    // The member read has to match the type that was decoded, because value holds just the one
    // chosen by the identifier.
    if (c.nid == NID_id_regCtrl_regToken) {
      ASSERT_NE(a->value.regToken, nullptr);
      EXPECT_EQ(ASN1_STRING_type(a->value.regToken), V_ASN1_UTF8STRING);
      EXPECT_EQ(ASN1_STRING_length(a->value.regToken), 2);
    } else if (c.nid == NID_id_regCtrl_rsaKeyLen) {
      EXPECT_EQ(ASN1_INTEGER_get(a->value.rsaKeyLen), 2048);
    }
    // This runs for unknown types too, so their value, or its absence, has to be kept exactly as
    // it was read.
    EXPECT_EQ(encode(a.get(), i2d_TSRL_CRMF_ATTRIBUTETYPEANDVALUE), der);
    CrmfPtr<TSRL_CRMF_ATTRIBUTETYPEANDVALUE> copy(TSRL_CRMF_ATTRIBUTETYPEANDVALUE_dup(a.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(encode(copy.get(), i2d_TSRL_CRMF_ATTRIBUTETYPEANDVALUE), der);
  }
}

// One structure as DER, with its typed decoder and encoder.
struct Piece {
  std::string name;
  // Empty when the source pointer was null, which the round-trip test reports as a failure.
  Der der;
  // Returns false if decoding fails. The second argument receives the new encoding and may be null
  // when only the decoding matters.
  std::function<bool(const Der&, Der*)> decode_encode;
};

// T ties the value, decoder and encoder together, so a mismatched pair does not compile. The value
// is encoded at once and the lambda captures only the two function pointers, so a Piece stays
// usable after the value is freed.
template <typename T>
Piece piece(const std::string& name, const T* value, T* (*d2i)(T**, const unsigned char**, long),
            int (*i2d)(const T*, unsigned char**)) {
  return {name, value != nullptr ? encode(value, i2d) : Der(),
          [d2i, i2d](const Der& der, Der* again) {
            // The decoder moves p forward, so it gets a local pointer. Where p ends up is not
            // checked: a value that ends before the input does still counts as decoded.
            const unsigned char* p = der.data();
            CrmfPtr<T> v(d2i(nullptr, &p, static_cast<long>(der.size())));
            if (!v) return false;
            if (again != nullptr) *again = encode(v.get(), i2d);
            return true;
          }};
}

// Every structure, from the full message and from values built here.
std::vector<Piece> pieces(const TSRL_CRMF_MSG* full) {
  // The message must carry a signature proof with a poposkInput that uses publicKeyMAC, and a
  // pkiPublicationInfo control with at least one entry. These are followed below without null
  // checks.
  const TSRL_CRMF_CERTTEMPLATE* t = full->certReq->certTemplate;
  const TSRL_CRMF_POPOSIGNINGKEY* sk = full->popo->value.signature;
  // These pointers are borrowed from the message. Each is turned into bytes during this
  // initialization, so nothing in the vector refers to the message afterwards.
  std::vector<Piece> out = {
      piece("CertReqMsg", full, d2i_TSRL_CRMF_MSG, i2d_TSRL_CRMF_MSG),
      piece("CertRequest", full->certReq, d2i_TSRL_CRMF_CERTREQUEST, i2d_TSRL_CRMF_CERTREQUEST),
      piece("CertTemplate", t, d2i_TSRL_CRMF_CERTTEMPLATE, i2d_TSRL_CRMF_CERTTEMPLATE),
      piece("OptionalValidity", t->validity, d2i_TSRL_CRMF_OPTIONALVALIDITY,
            i2d_TSRL_CRMF_OPTIONALVALIDITY),
      piece("PKIPublicationInfo", TSRL_CRMF_MSG_get0_regCtrl_pkiPublicationInfo(full),
            d2i_TSRL_CRMF_PKIPUBLICATIONINFO, i2d_TSRL_CRMF_PKIPUBLICATIONINFO),
      piece("SinglePubInfo",
            static_cast<const TSRL_CRMF_SINGLEPUBINFO*>(
                TESSREL_sk_value(TSRL_CRMF_MSG_get0_regCtrl_pkiPublicationInfo(full)->pubInfos, 0)),
            d2i_TSRL_CRMF_SINGLEPUBINFO, i2d_TSRL_CRMF_SINGLEPUBINFO),
      piece("CertId", TSRL_CRMF_MSG_get0_regCtrl_oldCertID(full), d2i_TSRL_CRMF_CERTID,
            i2d_TSRL_CRMF_CERTID),
      piece("ProofOfPossession", full->popo, d2i_TSRL_CRMF_POPO, i2d_TSRL_CRMF_POPO),
      piece("POPOSigningKey", sk, d2i_TSRL_CRMF_POPOSIGNINGKEY, i2d_TSRL_CRMF_POPOSIGNINGKEY),
      piece("POPOSigningKeyInput", sk->poposkInput, d2i_TSRL_CRMF_POPOSIGNINGKEYINPUT,
            i2d_TSRL_CRMF_POPOSIGNINGKEYINPUT),
      piece("authInfo publicKeyMAC", sk->poposkInput->authInfo,
            d2i_TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO, i2d_TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO),
      piece("PKMACValue", sk->poposkInput->authInfo->value.publicKeyMAC, d2i_TSRL_CRMF_PKMACVALUE,
            i2d_TSRL_CRMF_PKMACVALUE),
  };
  // Both lists hold the same element type. The index starts again at 0 for regInfo, so a trace
  // name such as "AttributeTypeAndValue 0" can stand for an entry of either list.
  for (const TESSREL_STACK* list : {full->certReq->controls, full->regInfo})
    for (int i = 0; i < TESSREL_sk_num(list); ++i)
      out.push_back(
          piece("AttributeTypeAndValue " + std::to_string(i),
                static_cast<const TSRL_CRMF_ATTRIBUTETYPEANDVALUE*>(TESSREL_sk_value(list, i)),
                d2i_TSRL_CRMF_ATTRIBUTETYPEANDVALUE, i2d_TSRL_CRMF_ATTRIBUTETYPEANDVALUE));

  // Two entries make this a list with more than one element. Copies are pushed because the list
  // takes over what it is given, while full still belongs to the caller.
  CrmfPtr<TSRL_CRMF_MSGS> msgs(TSRL_CRMF_MSGS_new());
  TESSREL_sk_push(msgs.get(), TSRL_CRMF_MSG_dup(full));
  TESSREL_sk_push(msgs.get(), TSRL_CRMF_MSG_dup(full));
  out.push_back(piece("CertReqMessages", msgs.get(), d2i_TSRL_CRMF_MSGS, i2d_TSRL_CRMF_MSGS));

  CrmfPtr<TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO> sender(
      TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO_new());
  // The type has to be set along with the value, since it tells the encoder which alternative to
  // write. release() hands the name over to the structure.
  sender->type = TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO_SENDER;
  sender->value.sender = dns_name("client.example").release();
  out.push_back(piece("authInfo sender", sender.get(), d2i_TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO,
                      i2d_TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO));

  // One pass for each alternative of POPOPrivKey. Each is encoded alone and then once more inside
  // a ProofOfPossession, where a further tag is put around it.
  for (int type = 0; type <= 4; ++type) {
    CrmfPtr<TSRL_CRMF_POPOPRIVKEY> pk(TSRL_CRMF_POPOPRIVKEY_new());
    pk->type = type;
    // Three alternatives need a value of their own kind; the two that reach the final else both
    // carry a BIT STRING and are set through the same member.
    if (type == TSRL_CRMF_POPOPRIVKEY_SUBSEQUENTMESSAGE)
      pk->value.subsequentMessage = integer(1).release();
    else if (type == TSRL_CRMF_POPOPRIVKEY_AGREEMAC)
      pk->value.agreeMAC = static_cast<TSRL_CRMF_PKMACVALUE*>(
          ASN1_item_dup(TSRL_CRMF_PKMACVALUE_it(), sk->poposkInput->authInfo->value.publicKeyMAC));
    else if (type == TSRL_CRMF_POPOPRIVKEY_ENCRYPTEDKEY)
      pk->value.encryptedKey = ASN1_NULL_new();
    else
      pk->value.thisMessage = bits("\x0a\x0b", 2);
    // This has to come before pk.release() below: after that pk.get() is null and the piece would
    // be empty.
    out.push_back(piece("POPOPrivKey " + std::to_string(type), pk.get(), d2i_TSRL_CRMF_POPOPRIVKEY,
                        i2d_TSRL_CRMF_POPOPRIVKEY));
    // Inside keyEncipherment and keyAgreement.
    CrmfPtr<TSRL_CRMF_POPO> popo(TSRL_CRMF_POPO_new());
    // Types 0, 2 and 4 go under keyEncipherment, 1 and 3 under keyAgreement.
    popo->type = type % 2 == 0 ? TSRL_CRMF_POPO_KEYENCIPHERMENT : TSRL_CRMF_POPO_KEYAGREEMENT;
    // The same member is written for both proof types, which relies on keyEncipherment and
    // keyAgreement sharing their storage. Ownership of the key structure moves to popo here.
    popo->value.keyEncipherment = pk.release();
    out.push_back(
        piece("ProofOfPossession " + std::to_string(popo->type) + "/" + std::to_string(type),
              popo.get(), d2i_TSRL_CRMF_POPO, i2d_TSRL_CRMF_POPO));
  }

  CrmfPtr<TSRL_CRMF_PBMPARAMETER> pbm(TSRL_CRMF_PBMPARAMETER_new());
  ASN1_OCTET_STRING_set(pbm->salt, reinterpret_cast<const unsigned char*>("salt salt"), 9);
  // V_ASN1_UNDEF leaves the parameters out altogether, which encodes differently from an explicit
  // NULL (05 00).
  X509_ALGOR_set0(pbm->owf, OBJ_nid2obj(NID_sha256), V_ASN1_UNDEF, nullptr);
  ASN1_INTEGER_set(pbm->iterationCount, 500);
  X509_ALGOR_set0(pbm->mac, OBJ_nid2obj(NID_HMAC_SHA1), V_ASN1_UNDEF, nullptr);
  out.push_back(
      piece("PBMParameter", pbm.get(), d2i_TSRL_CRMF_PBMPARAMETER, i2d_TSRL_CRMF_PBMPARAMETER));

  CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> ev = full_encrypted_value();
  out.push_back(piece("EncryptedValue", ev.get(), d2i_TSRL_CRMF_ENCRYPTEDVALUE,
                      i2d_TSRL_CRMF_ENCRYPTEDVALUE));

  CrmfPtr<TSRL_CRMF_ENCKEYWITHID> ekid(TSRL_CRMF_ENCKEYWITHID_new());
  // Borrowed from ekid, which still owns it. The structure comes already allocated with its
  // parent, so only its fields are filled in.
  TSRL_CRMF_PRIVATEKEYINFO* pki = ekid->privateKey;
  ASN1_INTEGER_set(pki->version, 0);
  X509_ALGOR_set0(pki->privateKeyAlgorithm, OBJ_nid2obj(NID_ED25519), V_ASN1_UNDEF, nullptr);
  // The four bytes are themselves an OCTET STRING: tag 04, length 02, then "zz". The hex escape
  // ends at the first z because that is not a hex digit.
  ASN1_OCTET_STRING_set(pki->privateKey, reinterpret_cast<const unsigned char*>("\x04\x02zz"), 4);
  pki->attributes = TESSREL_sk_new_null();
  // The lambda is called on the spot to build the string, which the attribute then takes over. The
  // attribute list is optional, so it has to be created before anything can be pushed.
  TESSREL_sk_push(pki->attributes, X509_ATTRIBUTE_create(NID_emailAddress, V_ASN1_IA5STRING, [] {
                    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
                    ASN1_STRING_set(s, "a@example", -1);
                    return s;
                  }()));
  // Encoded alone first, then again below as a part of EncKeyWithID.
  out.push_back(
      piece("PrivateKeyInfo", pki, d2i_TSRL_CRMF_PRIVATEKEYINFO, i2d_TSRL_CRMF_PRIVATEKEYINFO));
  // The identifier is optional and is allocated here; the string form is used inside EncKeyWithID
  // and the general name form is encoded by itself further down.
  ekid->identifier = TSRL_CRMF_ENCKEYWITHID_IDENTIFIER_new();
  ekid->identifier->type = TSRL_CRMF_ENCKEYWITHID_IDENTIFIER_STRING;
  ekid->identifier->value.string = utf8("key one").release();
  out.push_back(
      piece("EncKeyWithID", ekid.get(), d2i_TSRL_CRMF_ENCKEYWITHID, i2d_TSRL_CRMF_ENCKEYWITHID));
  CrmfPtr<TSRL_CRMF_ENCKEYWITHID_IDENTIFIER> gn(TSRL_CRMF_ENCKEYWITHID_IDENTIFIER_new());
  gn->type = TSRL_CRMF_ENCKEYWITHID_IDENTIFIER_GENERALNAME;
  gn->value.generalName = dns_name("key.example").release();
  out.push_back(piece("EncKeyWithID identifier", gn.get(), d2i_TSRL_CRMF_ENCKEYWITHID_IDENTIFIER,
                      i2d_TSRL_CRMF_ENCKEYWITHID_IDENTIFIER));
  // The local owners free their structures on return. The pieces hold only bytes and function
  // pointers, so they stay valid.
  return out;
}

TEST_F(CrmfStructTest, EveryStructureDecodesWhatItEncodes) {
  CrmfPtr<TSRL_CRMF_MSG> full = full_message();
  ASSERT_TRUE(full);
  // The signature proof over the signing-key input verifies.
  CrmfPtr<TSRL_CRMF_MSGS> one(TSRL_CRMF_MSGS_new());
  // Verification takes a list and a position in it, so a copy is wrapped in a list of one and full
  // stays available for pieces().
  TESSREL_sk_push(one.get(), TSRL_CRMF_MSG_dup(full.get()));
  EXPECT_EQ(TSRL_CRMF_MSGS_verify_popo(one.get(), 0, 0, nullptr, nullptr), 1);
  for (const Piece& p : pieces(full.get())) {
    SCOPED_TRACE(p.name);
    // An empty encoding means that a structure was missing from the message or could not be
    // encoded; decoding it would prove nothing.
    ASSERT_FALSE(p.der.empty());
    Der again;
    ASSERT_TRUE(p.decode_encode(p.der, &again));
    EXPECT_EQ(again, p.der);
  }
  // Successful decoding and verification must not leave stray errors in the queue.
  EXPECT_TRUE(drain_errors().empty());
}

// Works on the same pieces as the round trip, so a structure added to pieces() is covered here
// without further work.
TEST_F(CrmfStructTest, DamagedInputIsRefusedOrReadSafely) {
  CrmfPtr<TSRL_CRMF_MSG> full = full_message();
  ASSERT_TRUE(full);
  for (const Piece& p : pieces(full.get())) {
    SCOPED_TRACE(p.name);
    // Every proper prefix is refused, with an error of the codec.
    for (size_t n = 0; n < p.der.size(); ++n) {
      // n starts at 0, so empty input is tried as well. Nothing is encoded again, as the refusal
      // is all that counts here.
      EXPECT_FALSE(p.decode_encode(Der(p.der.begin(), p.der.begin() + n), nullptr)) << n;
      const unsigned long e = ERR_peek_last_error();
      EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_ASN1) << n;
      // Without this an error from one length could satisfy the check for the next.
      ERR_clear_error();
    }
    // A changed byte is refused with an error, or read as a value that encodes again.
    for (size_t i = 0; i < p.der.size(); ++i) {
      // The three masks change the lowest bit, the highest bit and every bit. On a length byte 1b,
      // for instance, 0x80 gives 9b, which no longer means 27 bytes of content but announces 27
      // further length bytes.
      for (unsigned char flip : {0x01, 0x80, 0xFF}) {
        Der bad = p.der;
        bad[i] ^= flip;
        Der again;
        // Both outcomes are allowed: a changed letter inside a string is still a valid value,
        // while a changed tag usually is not. The new encoding need not equal the damaged input,
        // it only has to exist.
        if (p.decode_encode(bad, &again))
          EXPECT_FALSE(again.empty()) << i;
        else
          EXPECT_NE(ERR_peek_last_error(), 0UL) << i;
        ERR_clear_error();
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test::crmf
