// Shared pieces of the certificate-request suites: owning pointers, DER in and out, and the
// error queue as the tests read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/asn1t.h"
#include "tessrel/crmf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test::crmf {

// One deleter for the types these suites own; overload resolution on the pointer type picks the
// matching free function. A type without an overload does not compile as a CrmfPtr once its
// deleter is needed, so a new type needs a line here.
struct CrmfFree {
  void operator()(TSRL_CRMF_MSG* a) const { TSRL_CRMF_MSG_free(a); }
  void operator()(TSRL_CRMF_MSGS* a) const { TSRL_CRMF_MSGS_free(a); }
  void operator()(TSRL_CRMF_CERTID* a) const { TSRL_CRMF_CERTID_free(a); }
  void operator()(TSRL_CRMF_CERTTEMPLATE* a) const { TSRL_CRMF_CERTTEMPLATE_free(a); }
  void operator()(TSRL_CRMF_CERTREQUEST* a) const { TSRL_CRMF_CERTREQUEST_free(a); }
  void operator()(TSRL_CRMF_PKIPUBLICATIONINFO* a) const { TSRL_CRMF_PKIPUBLICATIONINFO_free(a); }
  void operator()(TSRL_CRMF_SINGLEPUBINFO* a) const { TSRL_CRMF_SINGLEPUBINFO_free(a); }
  void operator()(TSRL_CRMF_ATTRIBUTETYPEANDVALUE* a) const {
    TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(a);
  }
  void operator()(TSRL_CRMF_PBMPARAMETER* a) const { TSRL_CRMF_PBMPARAMETER_free(a); }
  void operator()(TSRL_CRMF_ENCRYPTEDVALUE* a) const { TSRL_CRMF_ENCRYPTEDVALUE_free(a); }
  void operator()(TSRL_CRMF_POPO* a) const { TSRL_CRMF_POPO_free(a); }
  void operator()(TSRL_CRMF_ENCKEYWITHID* a) const { TSRL_CRMF_ENCKEYWITHID_free(a); }
  void operator()(TSRL_CRMF_ENCKEYWITHID_IDENTIFIER* a) const {
    TSRL_CRMF_ENCKEYWITHID_IDENTIFIER_free(a);
  }
  void operator()(TSRL_CRMF_PRIVATEKEYINFO* a) const { TSRL_CRMF_PRIVATEKEYINFO_free(a); }
  void operator()(TSRL_CRMF_POPOPRIVKEY* a) const { TSRL_CRMF_POPOPRIVKEY_free(a); }
  void operator()(TSRL_CRMF_POPOSIGNINGKEY* a) const { TSRL_CRMF_POPOSIGNINGKEY_free(a); }
  void operator()(TSRL_CRMF_POPOSIGNINGKEYINPUT* a) const { TSRL_CRMF_POPOSIGNINGKEYINPUT_free(a); }
  void operator()(TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO* a) const {
    TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO_free(a);
  }
  void operator()(TSRL_CRMF_PKMACVALUE* a) const { TSRL_CRMF_PKMACVALUE_free(a); }
  void operator()(TSRL_CRMF_OPTIONALVALIDITY* a) const { TSRL_CRMF_OPTIONALVALIDITY_free(a); }
  // Integers, bit strings, UTF8 strings and times alike.
  void operator()(ASN1_STRING* a) const { ASN1_STRING_free(a); }
  void operator()(ASN1_OBJECT* a) const { ASN1_OBJECT_free(a); }
  void operator()(GENERAL_NAME* a) const { GENERAL_NAME_free(a); }
  void operator()(X509_NAME* a) const { X509_NAME_free(a); }
  void operator()(X509_PUBKEY* a) const { X509_PUBKEY_free(a); }
  void operator()(X509_EXTENSION* a) const { X509_EXTENSION_free(a); }
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
  void operator()(X509* a) const { X509_free(a); }
  void operator()(EVP_PKEY* a) const { EVP_PKEY_free(a); }
  void operator()(EVP_PKEY_CTX* a) const { EVP_PKEY_CTX_free(a); }
  // Frees the whole chain, not just the first BIO.
  void operator()(BIO* a) const { BIO_free_all(a); }
  // For buffers the library allocated and handed out, such as encodings. Memory from new or malloc
  // must not be put in a CrmfPtr.
  void operator()(unsigned char* a) const { CRYPTO_free(a, __FILE__, __LINE__); }
};
// Sole owner of a library object. Pass get() to calls that copy (set1, fill) and release() to
// calls that take the object over (set0, push0); mixing them up frees an object twice or leaks it.
template <typename T>
using CrmfPtr = std::unique_ptr<T, CrmfFree>;

using Der = std::vector<unsigned char>;

// Runs the encoder twice, first with no output to learn the length and then into a buffer of that
// size. An empty result means failure, so a caller can compare encodings without a separate
// status.
template <typename T>
Der encode(const T* a, int (*i2d)(const T*, unsigned char**)) {
  const int n = i2d(a, nullptr);
  if (n <= 0) return {};
  Der out(static_cast<size_t>(n));
  // The encoder moves the pointer it is given past what it wrote, so it gets a copy and the
  // vector's own pointer is untouched.
  unsigned char* p = out.data();
  if (i2d(a, &p) != n) return {};
  return out;
}

// Accepts the input only if it is used up completely: the decoder leaves p after the last byte it
// read, and any trailing byte turns the result into null.
template <typename T>
CrmfPtr<T> decode(const Der& der, T* (*d2i)(T**, const unsigned char**, long)) {
  const unsigned char* p = der.data();
  CrmfPtr<T> a(d2i(nullptr, &p, static_cast<long>(der.size())));
  if (a && p != der.data() + der.size()) a.reset();
  return a;
}

// Null when the allocation or the setting fails, so callers have one thing to test. The other
// small builders below follow the same rule.
inline CrmfPtr<ASN1_INTEGER> integer(long v) {
  CrmfPtr<ASN1_INTEGER> n(ASN1_INTEGER_new());
  if (n && ASN1_INTEGER_set(n.get(), v) != 1) n.reset();
  return n;
}

// The length -1 makes the library measure the text, so it must end in a zero byte and cannot
// contain one.
inline CrmfPtr<ASN1_UTF8STRING> utf8(const char* text) {
  CrmfPtr<ASN1_UTF8STRING> s(ASN1_UTF8STRING_new());
  if (s && ASN1_STRING_set(s.get(), text, -1) != 1) s.reset();
  return s;
}

// A name of common-name entries, in order, as UTF8 strings.
inline CrmfPtr<X509_NAME> name(const std::vector<std::string>& cns) {
  // Each entry is appended at the end as a component of its own, which keeps the order of the
  // list. An empty list gives an empty name, and a failed entry gives null with the partly built
  // name freed.
  CrmfPtr<X509_NAME> n(X509_NAME_new());
  for (const std::string& cn : cns)
    if (!n || X509_NAME_add_entry_by_txt(n.get(), "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                         0) != 1)
      return {};
  return n;
}

inline CrmfPtr<GENERAL_NAME> dns_name(const char* host) {
  CrmfPtr<GENERAL_NAME> g(GENERAL_NAME_new());
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  if (!g || s == nullptr || ASN1_STRING_set(s, host, -1) != 1) {
    // The general name has not taken the string yet, so its deleter would not free it; that has to
    // happen by hand on this path.
    ASN1_IA5STRING_free(s);
    return {};
  }
  // From here the general name owns the string, and both go away together.
  GENERAL_NAME_set0_value(g.get(), GEN_DNS, s);
  return g;
}

// The error queue, emptied: each entry as "lib:reason" followed by " data" when it has one.
inline std::vector<std::string> drain_errors() {
  std::vector<std::string> out;
  const char* data = nullptr;
  int flags = 0;
  // Entries come out oldest first, and a code of zero means the queue is empty. Reading removes
  // them, so a second call right after returns an empty list.
  for (unsigned long e; (e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0;) {
    std::string entry = std::to_string(ERR_GET_LIB(e)) + ":" + std::to_string(ERR_GET_REASON(e));
    // The data pointer is text only when the flag says so, so the flag is tested before the first
    // character is read.
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0')
      entry += std::string(" ") + data;
    out.push_back(entry);
  }
  return out;
}

// "lib:reason" of the entry the tests expect.
inline std::string entry(int lib, int reason) {
  // Has the form drain_errors gives an entry without data. An equality check against it therefore
  // also demands that the error carried no extra text.
  return std::to_string(lib) + ":" + std::to_string(reason);
}

// TESSREL_SOURCE_DIR has to be a string literal, since it is joined to the path at compile time.
inline std::string data_path(const std::string& file) {
  return std::string(TESSREL_SOURCE_DIR "/test/crmf/data/") + file;
}

// Null when the file cannot be opened or holds no readable key. The errors of the failed call are
// left in the queue for the caller. The file is closed on return.
inline CrmfPtr<EVP_PKEY> load_key(const std::string& file) {
  CrmfPtr<BIO> bio(BIO_new_file(data_path(file).c_str(), "r"));
  return CrmfPtr<EVP_PKEY>(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                               : nullptr);
}

inline CrmfPtr<X509> load_cert(const std::string& file) {
  CrmfPtr<BIO> bio(BIO_new_file(data_path(file).c_str(), "r"));
  return CrmfPtr<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// A request message with id rid whose template holds the subject CN=subject and the public
// half of key (either may be left out).
inline CrmfPtr<TSRL_CRMF_MSG> request(int rid, EVP_PKEY* key, const char* subject = "crmf ee") {
  // The template is filled from objects this function or its caller still owns: fill copies the
  // name and the key, so subj can be freed on return. A null key or subject is passed on as null
  // and leaves that field of the new template absent.
  CrmfPtr<TSRL_CRMF_MSG> crm(TSRL_CRMF_MSG_new());
  if (!crm || TSRL_CRMF_MSG_set_certReqId(crm.get(), rid) != 1) return {};
  CrmfPtr<X509_NAME> subj = subject != nullptr ? name({subject}) : CrmfPtr<X509_NAME>();
  if (subject != nullptr && !subj) return {};
  if (TSRL_CRMF_CERTTEMPLATE_fill(TSRL_CRMF_MSG_get0_tmpl(crm.get()), key, subj.get(), nullptr,
                                  nullptr) != 1)
    return {};
  return crm;
}

// The default type leaves the parameters out of the encoding altogether, while V_ASN1_NULL writes
// an explicit NULL. The two give different DER, which matters to tests that compare bytes.
inline CrmfPtr<X509_ALGOR> algor(int nid, int ptype = V_ASN1_UNDEF) {
  CrmfPtr<X509_ALGOR> a(X509_ALGOR_new());
  if (a && X509_ALGOR_set0(a.get(), OBJ_nid2obj(nid), ptype, nullptr) != 1) a.reset();
  return a;
}

// Returns a raw pointer because the callers store it straight into a struct field that then owns
// it. The bytes are copied, so the const_cast only satisfies the parameter type. n counts bytes,
// not bits.
inline ASN1_BIT_STRING* bits(const char* bytes, int n) {
  ASN1_BIT_STRING* b = ASN1_BIT_STRING_new();
  if (b != nullptr &&
      ASN1_BIT_STRING_set(b, reinterpret_cast<unsigned char*>(const_cast<char*>(bytes)), n) != 1) {
    ASN1_BIT_STRING_free(b);
    return nullptr;
  }
  return b;
}

// An encrypted value with every field: intendedAlg id-ecPublicKey, symmAlg aes-128-cbc without
// IV, encSymmKey "key bits", keyAlg rsaEncryption with NULL, valueHint "hint", encValue "value".
inline CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> full_encrypted_value() {
  CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> ev(TSRL_CRMF_ENCRYPTEDVALUE_new());
  // The fields belong to the encrypted value, so each helper's result is released into it and is
  // freed along with ev.
  ev->intendedAlg = algor(NID_X9_62_id_ecPublicKey).release();
  ev->symmAlg = algor(NID_AES_128_CBC).release();
  ev->encSymmKey = bits("key bits", 8);
  ev->keyAlg = algor(NID_rsaEncryption, V_ASN1_NULL).release();
  // The hint is an optional field and has to be allocated first, whereas encValue exists from the
  // start and is only set.
  ev->valueHint = ASN1_OCTET_STRING_new();
  if (ASN1_OCTET_STRING_set(ev->valueHint, reinterpret_cast<const unsigned char*>("hint"), 4) !=
          1 ||
      ASN1_BIT_STRING_set(ev->encValue,
                          reinterpret_cast<unsigned char*>(const_cast<char*>("value")), 5) != 1)
    return {};
  return ev;
}

// A signature proof with an empty signing-key input (no public key), replacing crm's proof;
// returns the input to fill.
inline TSRL_CRMF_POPOSIGNINGKEYINPUT* input_popo(TSRL_CRMF_MSG* crm) {
  TSRL_CRMF_POPO* popo = TSRL_CRMF_POPO_new();
  popo->type = TSRL_CRMF_POPO_SIGNATURE;
  popo->value.signature = TSRL_CRMF_POPOSIGNINGKEY_new();
  // The message owns its proof, so the old one is freed before the pointer is replaced.
  TSRL_CRMF_POPO_free(crm->popo);
  crm->popo = popo;
  TSRL_CRMF_POPOSIGNINGKEYINPUT* in = TSRL_CRMF_POPOSIGNINGKEYINPUT_new();
  popo->value.signature->poposkInput = in;
  // A new input comes with an empty public key object. It is freed and set to null so that the
  // field counts as not given. The pointer must be cleared too, or freeing the message would free
  // the key again.
  X509_PUBKEY_free(in->publicKey);
  in->publicKey = nullptr;
  return in;
}

// Signs crm's signing-key input with key under SHA-256.
inline bool sign_input(TSRL_CRMF_MSG* crm, EVP_PKEY* key) {
  // Needs a proof set up by input_popo. The signature covers the encoding of the input as it is
  // now, so every field must be filled in before this call; a later change makes the signature
  // wrong. The signing call returns the signature's length, hence the test for more than zero.
  TSRL_CRMF_POPOSIGNINGKEY* sk = crm->popo->value.signature;
  return ASN1_item_sign_ex(TSRL_CRMF_POPOSIGNINGKEYINPUT_it(), sk->algorithmIdentifier, nullptr,
                           sk->signature, sk->poposkInput, nullptr, key, EVP_sha256(), nullptr,
                           nullptr) > 0;
}

// A request message with every field of the template, a control of each type and one of an
// unknown type, both kinds of registration information, and a signature proof over a signing-key
// input that carries a public-key MAC. The keys are ec.key (template, proof) and ed25519.key
// (protocolEncrKey).
inline CrmfPtr<TSRL_CRMF_MSG> full_message() {
  // The keys are checked only after the request is built. That works because request accepts a
  // null key, and the check then rejects the message.
  CrmfPtr<EVP_PKEY> key = load_key("ec.key"), encr = load_key("ed25519.key");
  CrmfPtr<TSRL_CRMF_MSG> crm = request(7, key.get(), "subject");
  if (!key || !encr || !crm) return {};
  TSRL_CRMF_CERTTEMPLATE* t = crm->certReq->certTemplate;
  CrmfPtr<X509_NAME> issuer = name({"issuer"});
  CrmfPtr<ASN1_INTEGER> serial = integer(0x1234);
  // The second fill adds only the issuer and the serial number; the null arguments keep the key
  // and subject that request put in.
  if (TSRL_CRMF_CERTTEMPLATE_fill(t, nullptr, nullptr, issuer.get(), serial.get()) != 1) return {};
  t->version = integer(2).release();
  t->signingAlg = algor(NID_sha256WithRSAEncryption, V_ASN1_NULL).release();
  ASN1_TIME* before = ASN1_TIME_new();
  ASN1_TIME* after = ASN1_TIME_new();
  ASN1_TIME_set_string(before, "20270101000000Z");
  ASN1_TIME_set_string(after, "20370101000000Z");
  // The message takes over both times, so they are not freed here.
  if (TSRL_CRMF_MSG_set0_validity(crm.get(), before, after) != 1) return {};
  t->issuerUID = bits("\x01\x03", 2);
  t->subjectUID = bits("\x03", 1);
  CrmfPtr<ASN1_OBJECT> ext_oid(OBJ_txt2obj("1.3.6.1.4.1.99.7", 1));
  CrmfPtr<ASN1_OCTET_STRING> ext_value(ASN1_OCTET_STRING_new());
  // The extension's content is the two bytes of a DER NULL, a small value that is itself valid
  // DER.
  ASN1_OCTET_STRING_set(ext_value.get(), reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
  if (TSRL_CRMF_MSG_push0_extension(
          crm.get(), X509_EXTENSION_create_by_OBJ(nullptr, ext_oid.get(), 1, ext_value.get())) != 1)
    return {};

  // The values for the set1 calls below are copied into the message, so they stay in owning
  // pointers and are freed on return.
  CrmfPtr<ASN1_UTF8STRING> token = utf8("token"), auth = utf8("auth"), pairs = utf8("k?v%");
  CrmfPtr<TSRL_CRMF_PKIPUBLICATIONINFO> pi(TSRL_CRMF_PKIPUBLICATIONINFO_new());
  // A raw pointer, because the push0 call below hands it over to pi.
  TSRL_CRMF_SINGLEPUBINFO* spi = TSRL_CRMF_SINGLEPUBINFO_new();
  CrmfPtr<ASN1_INTEGER> old_serial = integer(5);
  CrmfPtr<TSRL_CRMF_CERTID> old(TSRL_CRMF_CERTID_gen(issuer.get(), old_serial.get()));
  X509_PUBKEY* encr_pub = nullptr;
  CrmfPtr<TSRL_CRMF_MSG> other = request(8, nullptr, "other");
  if (TSRL_CRMF_MSG_set_PKIPublicationInfo_action(pi.get(), 1) != 1 ||
      TSRL_CRMF_MSG_set0_SinglePubInfo(spi, 3, dns_name("ldap.example").release()) != 1 ||
      TSRL_CRMF_MSG_PKIPublicationInfo_push0_SinglePubInfo(pi.get(), spi) != 1 ||
      X509_PUBKEY_set(&encr_pub, encr.get()) != 1 || !old || !other)
    return {};
  // X509_PUBKEY_set allocated the object through the raw pointer, and from here it has an owner.
  // The set1 call copies it, so encr_pub stays valid for that call and is freed at the end.
  CrmfPtr<X509_PUBKEY> encr_owned(encr_pub);
  if (TSRL_CRMF_MSG_set1_regCtrl_regToken(crm.get(), token.get()) != 1 ||
      TSRL_CRMF_MSG_set1_regCtrl_authenticator(crm.get(), auth.get()) != 1 ||
      TSRL_CRMF_MSG_set1_regCtrl_pkiPublicationInfo(crm.get(), pi.get()) != 1 ||
      TSRL_CRMF_MSG_set1_regCtrl_oldCertID(crm.get(), old.get()) != 1 ||
      TSRL_CRMF_MSG_set1_regCtrl_protocolEncrKey(crm.get(), encr_pub) != 1 ||
      TSRL_CRMF_MSG_set1_regInfo_utf8Pairs(crm.get(), pairs.get()) != 1 ||
      TSRL_CRMF_MSG_set1_regInfo_certReq(crm.get(), other->certReq) != 1)
    return {};
  // A control of a type outside the table, with an INTEGER 5.
  TSRL_CRMF_ATTRIBUTETYPEANDVALUE* unknown = TSRL_CRMF_ATTRIBUTETYPEANDVALUE_new();
  // A new entry comes with a type object already in place, which has to be freed before another is
  // stored.
  ASN1_OBJECT_free(unknown->type);
  unknown->type = OBJ_txt2obj("1.3.6.1.4.1.99.1", 1);
  unknown->value.other = ASN1_TYPE_new();
  // The ASN1_TYPE takes over the integer, hence the release.
  ASN1_TYPE_set(unknown->value.other, V_ASN1_INTEGER, integer(5).release());
  // Pushes straight onto the list, past the setters, since they cover only known types. The list
  // must already exist: it is created with the first control, so this has to come after the
  // regCtrl setters above. The message then owns the entry.
  TESSREL_sk_push(crm->certReq->controls, unknown);

  TSRL_CRMF_POPOSIGNINGKEYINPUT* in = input_popo(crm.get());
  in->authInfo->type = TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO_PUBLICKEYMAC;
  in->authInfo->value.publicKeyMAC = TSRL_CRMF_PKMACVALUE_new();
  // As with the control's type above, the default algorithm is freed before its replacement goes
  // in.
  X509_ALGOR_free(in->authInfo->value.publicKeyMAC->algId);
  in->authInfo->value.publicKeyMAC->algId = algor(NID_hmacWithSHA1).release();
  ASN1_BIT_STRING_set(in->authInfo->value.publicKeyMAC->value,
                      reinterpret_cast<unsigned char*>(const_cast<char*>("MACMACMAC")), 9);
  // A copy, because the template and the proof input each free their own key. It is the same key
  // that signs below, so the template, the input and the signature agree.
  in->publicKey = X509_PUBKEY_dup(t->publicKey);
  // Signing comes last because the signature covers the MAC and the public key just set.
  if (!sign_input(crm.get(), key.get())) return {};
  return crm;
}

class CrmfTest : public OpenerTest {
 protected:
  void TearDown() override {
    // Many of these tests provoke errors on purpose. The queue outlives a test, so it is emptied
    // here, or leftovers would show up in the next test's drain_errors.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

}  // namespace tsrl::test::crmf
