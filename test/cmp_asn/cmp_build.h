// CMP messages of every body type built field by field for the message suites, with owning
// pointers and DER in and out.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "crypto/cmp/cmp_local.h"
#include "tessrel/cmp.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test::cmp {

using Der = std::vector<unsigned char>;

// One deleter covers the owning pointers below: overload resolution on the pointer's static type
// picks the matching free function. A Ptr of a type with no overload here fails to compile as soon
// as it has to destroy something, so a new owned type needs its line added.
struct Free {
  void operator()(X509* a) const { X509_free(a); }
  void operator()(X509_CRL* a) const { X509_CRL_free(a); }
  void operator()(X509_REQ* a) const { X509_REQ_free(a); }
  void operator()(X509_NAME* a) const { X509_NAME_free(a); }
  void operator()(ASN1_STRING* a) const { ASN1_STRING_free(a); }
  void operator()(TSRL_CMP_ITAV* a) const { TSRL_CMP_ITAV_free(a); }
  void operator()(TSRL_CMP_PKISI* a) const { TSRL_CMP_PKISI_free(a); }
  void operator()(TSRL_CMP_CRLSTATUS* a) const { TSRL_CMP_CRLSTATUS_free(a); }
  void operator()(TSRL_CRMF_ATTRIBUTETYPEANDVALUE* a) const {
    TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(a);
  }
  void operator()(TSRL_CRMF_CERTTEMPLATE* a) const { TSRL_CRMF_CERTTEMPLATE_free(a); }
  void operator()(TSRL_CRMF_ENCRYPTEDVALUE* a) const { TSRL_CRMF_ENCRYPTEDVALUE_free(a); }
  void operator()(TSRL_CMP_CAKEYUPDANNCONTENT* a) const { TSRL_CMP_CAKEYUPDANNCONTENT_free(a); }
  // Messages are released through their item template, the same route make_msg allocates them by;
  // the cast is there because the item functions work on ASN1_VALUE.
  void operator()(TSRL_CMP_MSG* a) const {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), TSRL_CMP_MSG_it());
  }
};
template <typename T>
using Ptr = std::unique_ptr<T, Free>;

// "lib:reason" of the newest error, with its text when it has one; the queue emptied.
inline std::string last_error() {
  const char* data = nullptr;
  int flags = 0;
  // Peeking leaves the entry in the queue, and data may point into the queue's own storage, so the
  // text is copied into out before the clear. With an empty queue the code is 0 and the result is
  // "0:0".
  const unsigned long e = ERR_peek_last_error_data(&data, &flags);
  std::string out = std::to_string(ERR_GET_LIB(e)) + ":" + std::to_string(ERR_GET_REASON(e));
  if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0')
    out += std::string(" ") + data;
  ERR_clear_error();
  return out;
}
// Gives the form last_error returns for an error without text, so the two compare equal; when the
// error has text, last_error adds a space and that text.
inline std::string err(int lib, int reason) {
  return std::to_string(lib) + ":" + std::to_string(reason);
}

// A null out makes the encoder allocate the buffer itself, which is why it is copied into the
// vector and then freed here. A failed encoding gives an empty Der.
inline Der encode_item(const ASN1_ITEM* it, const void* a) {
  unsigned char* out = nullptr;
  const int n = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(a), &out, it);
  Der der;
  if (n > 0) der.assign(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  return der;
}

// The value of the whole of der, or null (also when bytes are left over).
inline void* decode_item(const ASN1_ITEM* it, const Der& der) {
  const unsigned char* p = der.data();
  ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), it);
  // The decoder moves p past what it consumed. With a 10-byte value followed by one stray byte, p
  // stops at offset 10 instead of 11, so the value is freed and the input counts as undecodable.
  if (v != nullptr && p != der.data() + der.size()) {
    ASN1_item_free(v, it);
    return nullptr;
  }
  return v;
}

// Takes ownership of the decoded message; the pointer is null when decode_item rejects the input,
// including input with trailing bytes.
inline Ptr<TSRL_CMP_MSG> decode_msg(const Der& der) {
  return Ptr<TSRL_CMP_MSG>(static_cast<TSRL_CMP_MSG*>(decode_item(TSRL_CMP_MSG_it(), der)));
}

inline X509_NAME* cn_name(const char* cn) {
  X509_NAME* n = X509_NAME_new();
  // The first -1 has the length taken from the terminating NUL, the second appends at the end of
  // the name, and 0 starts a new RDN for the entry.
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1,
                             -1, 0);
  return n;
}

inline GENERAL_NAME* dir_name(const char* cn) {
  GENERAL_NAME* g = nullptr;
  X509_NAME* n = cn_name(cn);
  // The set1 call copies the name, so n is still owned here and is freed next. It also replaces
  // whatever g points to, so g has to start as null.
  GENERAL_NAME_set1_X509_NAME(&g, n);
  X509_NAME_free(n);
  return g;
}

inline ASN1_INTEGER* integer(long v) {
  ASN1_INTEGER* a = ASN1_INTEGER_new();
  ASN1_INTEGER_set(a, v);
  return a;
}

// The length is passed explicitly, so zero bytes inside the string are kept.
inline ASN1_OCTET_STRING* octets(const std::string& s) {
  ASN1_OCTET_STRING* a = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(a, reinterpret_cast<const unsigned char*>(s.data()),
                        static_cast<int>(s.size()));
  return a;
}

inline ASN1_UTF8STRING* utf8(const char* s) {
  ASN1_UTF8STRING* a = ASN1_UTF8STRING_new();
  ASN1_STRING_set(a, s, -1);
  return a;
}

inline TESSREL_STACK* texts(std::initializer_list<const char*> items) {
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  for (const char* s : items) TESSREL_sk_push(sk, utf8(s));
  return sk;
}

// The stack holds the pointer itself, not a copy, so ownership of item moves to the structure the
// stack is put in. The void pointer hides the type: the caller must pass the element type that
// field expects.
inline TESSREL_STACK* one(void* item) {
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  TESSREL_sk_push(sk, item);
  return sk;
}

inline ASN1_GENERALIZEDTIME* gentime(const char* text) {
  ASN1_GENERALIZEDTIME* t = ASN1_GENERALIZEDTIME_new();
  // The text needs the four-digit year form, as in "20261230120000Z" for noon UTC on 30 December
  // 2026; the shorter two-digit form would turn the object into a UTCTime.
  ASN1_TIME_set_string(t, text);
  return t;
}

inline X509_ALGOR* algor(int nid) {
  X509_ALGOR* a = X509_ALGOR_new();
  // V_ASN1_UNDEF leaves the parameters absent, which encodes differently from an explicit NULL.
  X509_ALGOR_set0(a, OBJ_nid2obj(nid), V_ASN1_UNDEF, nullptr);
  return a;
}

// A status info of the given status, one status string and the failure bits given.
inline TSRL_CMP_PKISI* pkisi(int status, const char* text, std::initializer_list<int> bits) {
  TSRL_CMP_PKISI* si = TSRL_CMP_PKISI_new();
  ASN1_INTEGER_set(si->status, status);
  // A null text or an empty bit list leaves the optional field null, so it is absent from the
  // encoding and not present but empty.
  if (text != nullptr) si->statusString = texts({text});
  if (bits.size() > 0) {
    si->failInfo = ASN1_BIT_STRING_new();
    // Bit 0 is the top bit of the first octet, and the string grows as needed. Bits {0, 9} give
    // octets 80 40, and bits {4, 26} give 08 00 00 20.
    for (int b : bits) ASN1_BIT_STRING_set_bit(si->failInfo, b, 1);
  }
  return si;
}

// The certificates, CRL and request the messages carry (certtool's, test/cmp_asn/make_data.sh).
struct Fixtures {
  Ptr<X509> ca, leaf;
  Ptr<X509_CRL> crl;
  Ptr<X509_REQ> req;
};

// A file that cannot be opened reads as an empty Der, which load turns into null.
inline Der data_file(const char* name) {
  std::ifstream in(std::string(TESSREL_SOURCE_DIR "/test/cmp_asn/data/") + name, std::ios::binary);
  return Der(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// T is deduced from the d2i function passed in. The decoder gets a separate pointer because it
// advances it, and the caller owns the result.
template <typename T>
T* load(const char* name, T* (*d2i)(T**, const unsigned char**, long)) {
  const Der der = data_file(name);
  const unsigned char* p = der.data();
  return der.empty() ? nullptr : d2i(nullptr, &p, static_cast<long>(der.size()));
}

// Nothing is reported here for a missing or unparsable file; its member is simply null.
inline Fixtures make_fixtures() {
  Fixtures f;
  f.ca.reset(load("ca.der", d2i_X509));
  f.leaf.reset(load("leaf.der", d2i_X509));
  f.crl.reset(load("crl.der", d2i_X509_CRL));
  f.req.reset(load("req.der", d2i_X509_REQ));
  return f;
}

inline TSRL_CRMF_MSGS* crmf_msgs(long id, const char* cn) {
  TSRL_CRMF_MSG* m = TSRL_CRMF_MSG_new();
  ASN1_INTEGER_set(m->certReq->certReqId, id);
  m->certReq->certTemplate->subject = cn_name(cn);
  return one(m);
}

inline TSRL_CMP_CERTREPMESSAGE* certrep(const Fixtures& f, bool with_ca_pubs) {
  auto* rep = TSRL_CMP_CERTREPMESSAGE_new();
  if (with_ca_pubs) rep->caPubs = one(X509_dup(f.ca.get()));
  auto* resp = TSRL_CMP_CERTRESPONSE_new();
  ASN1_INTEGER_set(resp->certReqId, 0);
  // The constructor has already allocated the mandatory status, so it is freed before being
  // replaced or it would leak. Optional members such as certifiedKeyPair start null and are
  // assigned directly. The other builders follow the same rule.
  TSRL_CMP_PKISI_free(resp->status);
  resp->status = pkisi(TSRL_CMP_PKISTATUS_accepted, nullptr, {});
  resp->certifiedKeyPair = TSRL_CMP_CERTIFIEDKEYPAIR_new();
  // The type selects which union member the encoder and the free function use, so it must agree
  // with the member set next.
  resp->certifiedKeyPair->certOrEncCert->type = TSRL_CMP_CERTORENCCERT_CERTIFICATE;
  // The response owns a duplicate, so freeing the message leaves the fixture intact for further
  // messages.
  resp->certifiedKeyPair->certOrEncCert->value.certificate = X509_dup(f.leaf.get());
  TESSREL_sk_push(rep->response, resp);
  return rep;
}

inline TSRL_CMP_CERTIFIEDKEYPAIR* keypair_enc() {
  auto* kp = TSRL_CMP_CERTIFIEDKEYPAIR_new();
  kp->certOrEncCert->type = TSRL_CMP_CERTORENCCERT_ENCRYPTEDCERT;
  auto* ev = TSRL_CRMF_ENCRYPTEDVALUE_new();
  ev->symmAlg = algor(NID_AES_128_CBC);
  unsigned char value[] = {1, 2, 3};
  // The bytes are copied into the bit string, so the local array may go out of scope.
  ASN1_BIT_STRING_set(ev->encValue, value, 3);
  kp->certOrEncCert->value.encryptedCert = ev;
  return kp;
}

inline TSRL_CRMF_CERTID* certid(const char* issuer_cn, long serial) {
  auto* id = TSRL_CRMF_CERTID_new();
  GENERAL_NAME_free(id->issuer);
  id->issuer = dir_name(issuer_cn);
  ASN1_INTEGER_set(id->serialNumber, serial);
  return id;
}

// The value goes in as the NULL itself, which is what the info type's value member holds.
inline TSRL_CMP_ITAV* implicit_confirm() {
  return TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_implicitConfirm),
                              reinterpret_cast<ASN1_TYPE*>(ASN1_NULL_new()));
}

// The body of the given type, each holding values the interop peer reads back.
inline TSRL_CMP_PKIBODY* make_body(int type, const Fixtures& f) {
  auto* b = TSRL_CMP_PKIBODY_new();
  b->type = type;
  // The reference aliases the union in b, so each case must fill the member that fits the type
  // already stored.
  auto& v = b->value;
  switch (type) {
    case TSRL_CMP_PKIBODY_IR:
    case TSRL_CMP_PKIBODY_CR:
    case TSRL_CMP_PKIBODY_KUR:
    case TSRL_CMP_PKIBODY_KRR:
    case TSRL_CMP_PKIBODY_CCR:
      // The five request types share one content type, so writing through ir serves them all. The
      // type number doubles as the certReqId: a cr, type 2, carries id 2.
      v.ir = crmf_msgs(type, "CMP Client");
      break;
    case TSRL_CMP_PKIBODY_IP:
    case TSRL_CMP_PKIBODY_CP:
    case TSRL_CMP_PKIBODY_KUP:
    case TSRL_CMP_PKIBODY_CCP:
      // Only ip carries caPubs; cp, kup and ccp leave it absent.
      v.ip = certrep(f, type == TSRL_CMP_PKIBODY_IP);
      break;
    case TSRL_CMP_PKIBODY_P10CR:
      v.p10cr = X509_REQ_dup(f.req.get());
      break;
    case TSRL_CMP_PKIBODY_POPDECC: {
      auto* c = TSRL_CMP_CHALLENGE_new();
      c->owf = algor(NID_sha256);
      ASN1_OCTET_STRING_set(c->witness, reinterpret_cast<const unsigned char*>("wit"), 3);
      ASN1_OCTET_STRING_set(c->challenge, reinterpret_cast<const unsigned char*>("chal"), 4);
      v.popdecc = one(c);
      break;
    }
    case TSRL_CMP_PKIBODY_POPDECR:
      v.popdecr = one(integer(42));
      break;
    case TSRL_CMP_PKIBODY_KRP: {
      auto* k = TSRL_CMP_KEYRECREPCONTENT_new();
      TSRL_CMP_PKISI_free(k->status);
      k->status = pkisi(TSRL_CMP_PKISTATUS_grantedWithMods, "recovered", {});
      k->newSigCert = X509_dup(f.leaf.get());
      k->caCerts = one(X509_dup(f.ca.get()));
      // Uses the encrypted arm of the certificate choice, where certrep uses the plain one.
      k->keyPairHist = one(keypair_enc());
      v.krp = k;
      break;
    }
    case TSRL_CMP_PKIBODY_RR: {
      auto* d = TSRL_CMP_REVDETAILS_new();
      // Serial 2 and this issuer name the same certificate that the rp body lists in revCerts.
      d->certDetails->serialNumber = integer(2);
      d->certDetails->issuer = cn_name("CMP Test CA");
      v.rr = one(d);
      break;
    }
    case TSRL_CMP_PKIBODY_RP: {
      auto* r = TSRL_CMP_REVREPCONTENT_new();
      // The status list is mandatory and already allocated, so the entry is pushed onto it, while
      // revCerts and crls need new stacks.
      TESSREL_sk_push(r->status, pkisi(TSRL_CMP_PKISTATUS_rejection, "no", {4, 26}));
      r->revCerts = one(certid("CMP Test CA", 2));
      r->crls = one(X509_CRL_dup(f.crl.get()));
      v.rp = r;
      break;
    }
    case TSRL_CMP_PKIBODY_CKUANN: {
      auto* c = TSRL_CMP_CAKEYUPDANNCONTENT_new();
      // Looping over the addresses lets each preallocated certificate be freed and its slot
      // refilled. All three slots end up with separate copies of the same CA certificate.
      for (X509** x : {&c->oldWithNew, &c->newWithOld, &c->newWithNew}) {
        X509_free(*x);
        *x = X509_dup(f.ca.get());
      }
      v.ckuann = c;
      break;
    }
    case TSRL_CMP_PKIBODY_CANN:
      v.cann = X509_dup(f.leaf.get());
      break;
    case TSRL_CMP_PKIBODY_RANN: {
      auto* r = TSRL_CMP_REVANNCONTENT_new();
      ASN1_INTEGER_set(r->status, TSRL_CMP_PKISTATUS_revocationWarning);
      TSRL_CRMF_CERTID_free(r->certId);
      r->certId = certid("CMP Test CA", 7);
      ASN1_TIME_set_string(r->willBeRevokedAt, "20270101000000Z");
      ASN1_TIME_set_string(r->badSinceDate, "20260601000000Z");
      v.rann = r;
      break;
    }
    case TSRL_CMP_PKIBODY_CRLANN:
      v.crlann = one(X509_CRL_dup(f.crl.get()));
      break;
    case TSRL_CMP_PKIBODY_PKICONF:
      v.pkiconf = ASN1_TYPE_new();
      ASN1_TYPE_set(v.pkiconf, V_ASN1_NULL, nullptr);
      break;
    case TSRL_CMP_PKIBODY_NESTED: {
      auto* inner = reinterpret_cast<TSRL_CMP_MSG*>(ASN1_item_new(TSRL_CMP_MSG_it()));
      ASN1_INTEGER_set(inner->header->pvno, 2);
      GENERAL_NAME_free(inner->header->sender);
      inner->header->sender = dir_name("inner");
      GENERAL_NAME_free(inner->header->recipient);
      inner->header->recipient = dir_name("inner peer");
      TSRL_CMP_PKIBODY_free(inner->body);
      // The recursion ends after one level because the pkiconf case builds no further message. The
      // inner header gets just its version, sender and recipient.
      inner->body = make_body(TSRL_CMP_PKIBODY_PKICONF, f);
      v.nested = one(inner);
      break;
    }
    case TSRL_CMP_PKIBODY_GENM:
      v.genm = one(TSRL_CMP_ITAV_new_caCerts(nullptr));
      break;
    case TSRL_CMP_PKIBODY_GENP: {
      TESSREL_STACK* certs = one(X509_dup(f.ca.get()));
      v.genp = one(TSRL_CMP_ITAV_new_caCerts(certs));
      // The info value keeps its own copies, so the temporary stack and its certificate are
      // released here. The root certificate below is likewise passed without a duplicate.
      TESSREL_sk_pop_free(certs, [](void* x) { X509_free(static_cast<X509*>(x)); });
      TESSREL_sk_push(v.genp, TSRL_CMP_ITAV_new_rootCaCert(f.ca.get()));
      break;
    }
    case TSRL_CMP_PKIBODY_ERROR: {
      auto* e = TSRL_CMP_ERRORMSGCONTENT_new();
      TSRL_CMP_PKISI_free(e->pKIStatusInfo);
      e->pKIStatusInfo = pkisi(TSRL_CMP_PKISTATUS_rejection, "bad", {0, 9});
      e->errorCode = integer(7);
      e->errorDetails = texts({"detail one", "detail two"});
      v.error = e;
      break;
    }
    case TSRL_CMP_PKIBODY_CERTCONF: {
      auto* s = TSRL_CMP_CERTSTATUS_new();
      ASN1_OCTET_STRING_set(s->certHash, reinterpret_cast<const unsigned char*>("hash"), 4);
      // Matches the certReqId of 0 that certrep puts in its response.
      ASN1_INTEGER_set(s->certReqId, 0);
      s->statusInfo = pkisi(TSRL_CMP_PKISTATUS_accepted, nullptr, {});
      v.certConf = one(s);
      break;
    }
    case TSRL_CMP_PKIBODY_POLLREQ: {
      auto* p = TSRL_CMP_POLLREQ_new();
      ASN1_INTEGER_set(p->certReqId, 5);
      v.pollReq = one(p);
      break;
    }
    case TSRL_CMP_PKIBODY_POLLREP: {
      auto* p = TSRL_CMP_POLLREP_new();
      // The same id as in the pollReq body, so the reply pairs with that request; checkAfter is in
      // seconds.
      ASN1_INTEGER_set(p->certReqId, 5);
      ASN1_INTEGER_set(p->checkAfter, 60);
      p->reason = texts({"busy"});
      v.pollRep = one(p);
      break;
    }
    // An unknown type yields a body with its type set and no value filled in.
    default:
      break;
  }
  return b;
}

// A message of the body type with every header field set; protection and extra certificates
// when asked.
inline Ptr<TSRL_CMP_MSG> make_msg(int type, const Fixtures& f, bool protect) {
  Ptr<TSRL_CMP_MSG> msg(reinterpret_cast<TSRL_CMP_MSG*>(ASN1_item_new(TSRL_CMP_MSG_it())));
  TSRL_CMP_PKIHEADER* h = msg->header;
  ASN1_INTEGER_set(h->pvno, 2);
  GENERAL_NAME_free(h->sender);
  h->sender = dir_name("CMP Client");
  GENERAL_NAME_free(h->recipient);
  h->recipient = dir_name("CMP Test CA");
  h->messageTime = gentime("20261230120000Z");
  // Set whether or not protect is true, so an unprotected message still names a protection
  // algorithm.
  h->protectionAlg = algor(NID_id_PasswordBasedMAC);
  h->senderKID = octets("sender-kid");
  h->recipKID = octets("recip-kid");
  // The transaction id and both nonces are 16 characters each, giving 16 octets apiece.
  h->transactionID = octets("0123456789abcdef");
  h->senderNonce = octets("sender-nonce-16b");
  h->recipNonce = octets("recip-nonce-16by");
  h->freeText = texts({"free", "text"});
  h->generalInfo = one(implicit_confirm());
  TSRL_CMP_PKIBODY_free(msg->body);
  msg->body = make_body(type, f);
  if (protect) {
    msg->protection = ASN1_BIT_STRING_new();
    // Two fixed octets, not a MAC computed over the header and body: they give the field a known
    // value to encode and read back.
    unsigned char bits[] = {0xAA, 0x55};
    ASN1_BIT_STRING_set(msg->protection, bits, 2);
    msg->extraCerts = one(X509_dup(f.ca.get()));
  }
  return msg;
}

// The body types by their alternative names, in type order.
inline constexpr const char* kBodyNames[] = {
    "ir",     "ip",      "cr",     "cp",   "p10cr", "popdecc", "popdecr",  "kur",     "kup",
    "krr",    "krp",     "rr",     "rp",   "ccr",   "ccp",     "ckuann",   "cann",    "rann",
    "crlann", "pkiconf", "nested", "genm", "genp",  "error",   "certConf", "pollReq", "pollRep"};

}  // namespace tsrl::test::cmp
