// The in-memory records of the CMP message structures (one member per field, in wire order) and
// the item functions the library keeps to itself.
#pragma once

#include <cstdint>

#include "internal/stack.h"
#include "tessrel/asn1t.h"
#include "tessrel/cmp.h"
#include "tessrel/crmf.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

using TSRL_CMP_MSGS = TESSREL_STACK;  // of TSRL_CMP_MSG

struct tsrl_cmp_pkisi_st {
  TSRL_CMP_PKISTATUS* status;
  TESSREL_STACK* statusString;  // of ASN1_UTF8STRING, or null
  ASN1_BIT_STRING* failInfo;    // or null
};

struct TSRL_CMP_CAKEYUPDANNCONTENT {
  X509* oldWithNew;
  X509* newWithOld;
  X509* newWithNew;
};

struct TSRL_CMP_ROOTCAKEYUPDATE {
  X509* newWithNew;
  X509* newWithOld;  // [0], or null
  X509* oldWithNew;  // [1], or null
};

struct TSRL_CMP_CERTREQTEMPLATE {
  TSRL_CRMF_CERTTEMPLATE* certTemplate;
  TSRL_CMP_ATAVS* keySpec;  // or null
};

struct TSRL_CMP_CRLSOURCE {
  int type;  // TSRL_CMP_CRLSOURCE_DPN or TSRL_CMP_CRLSOURCE_ISSUER
  union {
    DIST_POINT_NAME* dpn;
    GENERAL_NAMES* issuer;
  } value;
};

struct tsrl_cmp_crlstatus_st {
  TSRL_CMP_CRLSOURCE* source;
  ASN1_TIME* thisUpdate;  // or null
};

// The value is chosen by infoType; every member may be null (the type alone).
struct tsrl_cmp_itav_st {
  ASN1_OBJECT* infoType;
  union {
    X509* caProtEncCert;
    TESSREL_STACK* signKeyPairTypes;  // of X509_ALGOR
    TESSREL_STACK* encKeyPairTypes;   // of X509_ALGOR
    X509_ALGOR* preferredSymmAlg;
    TSRL_CMP_CAKEYUPDANNCONTENT* caKeyUpdateInfo;
    X509_CRL* currentCRL;
    TESSREL_STACK* unsupportedOIDs;  // of ASN1_OBJECT
    ASN1_OBJECT* keyPairParamReq;
    X509_ALGOR* keyPairParamRep;
    TSRL_CRMF_ENCRYPTEDVALUE* revPassphrase;
    ASN1_NULL* implicitConfirm;
    ASN1_GENERALIZEDTIME* confirmWaitTime;
    TSRL_CMP_MSGS* origPKIMessage;
    TESSREL_STACK* suppLangTagsValue;  // of ASN1_UTF8STRING
    TESSREL_STACK* caCerts;            // of X509
    TSRL_CMP_ROOTCAKEYUPDATE* rootCaKeyUpdate;
    TSRL_CMP_CERTREQTEMPLATE* certReqTemplate;
    X509* rootCaCert;
    TESSREL_STACK* certProfile;    // of ASN1_UTF8STRING
    TESSREL_STACK* crlStatusList;  // of TSRL_CMP_CRLSTATUS
    TESSREL_STACK* crls;           // of X509_CRL
    ASN1_TYPE* other;
  } infoValue;
};

struct tsrl_cmp_pkiheader_st {
  ASN1_INTEGER* pvno;
  GENERAL_NAME* sender;
  GENERAL_NAME* recipient;
  ASN1_GENERALIZEDTIME* messageTime;  // [0], or null
  X509_ALGOR* protectionAlg;          // [1], or null
  ASN1_OCTET_STRING* senderKID;       // [2], or null
  ASN1_OCTET_STRING* recipKID;        // [3], or null
  ASN1_OCTET_STRING* transactionID;   // [4], or null
  ASN1_OCTET_STRING* senderNonce;     // [5], or null
  ASN1_OCTET_STRING* recipNonce;      // [6], or null
  TESSREL_STACK* freeText;            // [7] of ASN1_UTF8STRING, or null
  TESSREL_STACK* generalInfo;         // [8] of TSRL_CMP_ITAV, or null
};

struct TSRL_CMP_CERTIFIEDKEYPAIR;

struct TSRL_CMP_CERTORENCCERT {
  int type;  // TSRL_CMP_CERTORENCCERT_CERTIFICATE or _ENCRYPTEDCERT
  union {
    X509* certificate;
    TSRL_CRMF_ENCRYPTEDVALUE* encryptedCert;
  } value;
};

struct TSRL_CMP_CERTIFIEDKEYPAIR {
  TSRL_CMP_CERTORENCCERT* certOrEncCert;
  TSRL_CRMF_ENCRYPTEDVALUE* privateKey;           // [0], or null
  TSRL_CRMF_PKIPUBLICATIONINFO* publicationInfo;  // [1], or null
};

struct TSRL_CMP_CERTRESPONSE {
  ASN1_INTEGER* certReqId;
  TSRL_CMP_PKISI* status;
  TSRL_CMP_CERTIFIEDKEYPAIR* certifiedKeyPair;  // or null
  ASN1_OCTET_STRING* rspInfo;                   // or null
};

struct TSRL_CMP_CERTREPMESSAGE {
  TESSREL_STACK* caPubs;    // [1] of X509, or null
  TESSREL_STACK* response;  // of TSRL_CMP_CERTRESPONSE
};

struct TSRL_CMP_CHALLENGE {
  X509_ALGOR* owf;  // or null
  ASN1_OCTET_STRING* witness;
  ASN1_OCTET_STRING* challenge;
};

struct TSRL_CMP_KEYRECREPCONTENT {
  TSRL_CMP_PKISI* status;
  X509* newSigCert;            // [0], or null
  TESSREL_STACK* caCerts;      // [1] of X509, or null
  TESSREL_STACK* keyPairHist;  // [2] of TSRL_CMP_CERTIFIEDKEYPAIR, or null
};

struct TSRL_CMP_REVDETAILS {
  TSRL_CRMF_CERTTEMPLATE* certDetails;
  TESSREL_STACK* crlEntryDetails;  // X509_EXTENSIONS, or null
};

struct TSRL_CMP_REVREPCONTENT {
  TESSREL_STACK* status;    // of TSRL_CMP_PKISI
  TESSREL_STACK* revCerts;  // [0] of TSRL_CRMF_CERTID, or null
  TESSREL_STACK* crls;      // [1] of X509_CRL, or null
};

struct TSRL_CMP_REVANNCONTENT {
  ASN1_INTEGER* status;
  TSRL_CRMF_CERTID* certId;
  ASN1_GENERALIZEDTIME* willBeRevokedAt;
  ASN1_GENERALIZEDTIME* badSinceDate;
  TESSREL_STACK* crlDetails;  // X509_EXTENSIONS, or null
};

struct TSRL_CMP_ERRORMSGCONTENT {
  TSRL_CMP_PKISI* pKIStatusInfo;
  ASN1_INTEGER* errorCode;      // or null
  TESSREL_STACK* errorDetails;  // of ASN1_UTF8STRING, or null
};

struct TSRL_CMP_CERTSTATUS {
  ASN1_OCTET_STRING* certHash;
  ASN1_INTEGER* certReqId;
  TSRL_CMP_PKISI* statusInfo;  // or null
  X509_ALGOR* hashAlg;         // [0], or null
};

struct TSRL_CMP_POLLREQ {
  ASN1_INTEGER* certReqId;
};

struct TSRL_CMP_POLLREP {
  ASN1_INTEGER* certReqId;
  ASN1_INTEGER* checkAfter;
  TESSREL_STACK* reason;  // of ASN1_UTF8STRING, or null
};

struct TSRL_CMP_PKIBODY {
  int type;  // TSRL_CMP_PKIBODY_*
  union {
    TSRL_CRMF_MSGS* ir;
    TSRL_CMP_CERTREPMESSAGE* ip;
    TSRL_CRMF_MSGS* cr;
    TSRL_CMP_CERTREPMESSAGE* cp;
    X509_REQ* p10cr;
    TESSREL_STACK* popdecc;  // of TSRL_CMP_CHALLENGE
    TESSREL_STACK* popdecr;  // of ASN1_INTEGER
    TSRL_CRMF_MSGS* kur;
    TSRL_CMP_CERTREPMESSAGE* kup;
    TSRL_CRMF_MSGS* krr;
    TSRL_CMP_KEYRECREPCONTENT* krp;
    TESSREL_STACK* rr;  // of TSRL_CMP_REVDETAILS
    TSRL_CMP_REVREPCONTENT* rp;
    TSRL_CRMF_MSGS* ccr;
    TSRL_CMP_CERTREPMESSAGE* ccp;
    TSRL_CMP_CAKEYUPDANNCONTENT* ckuann;
    X509* cann;
    TSRL_CMP_REVANNCONTENT* rann;
    TESSREL_STACK* crlann;  // of X509_CRL
    ASN1_TYPE* pkiconf;
    TSRL_CMP_MSGS* nested;
    TESSREL_STACK* genm;  // of TSRL_CMP_ITAV
    TESSREL_STACK* genp;  // of TSRL_CMP_ITAV
    TSRL_CMP_ERRORMSGCONTENT* error;
    TESSREL_STACK* certConf;  // of TSRL_CMP_CERTSTATUS
    TESSREL_STACK* pollReq;   // of TSRL_CMP_POLLREQ
    TESSREL_STACK* pollRep;   // of TSRL_CMP_POLLREP
  } value;
};

struct TSRL_CMP_PROTECTEDPART {
  TSRL_CMP_PKIHEADER* header;
  TSRL_CMP_PKIBODY* body;
};

struct tsrl_cmp_msg_st {
  TSRL_CMP_PKIHEADER* header;
  TSRL_CMP_PKIBODY* body;
  ASN1_BIT_STRING* protection;  // [0], or null
  TESSREL_STACK* extraCerts;    // [1] of X509, or null
  // Not encoded: the context the message's fetches use.
  TSRL_LIB_CTX* libctx;  // borrowed
  char* propq;           // owned, or null
};

// Item functions of the structures the library keeps to itself.
#define TSRL_CMP_ITEM_FUNCTIONS(name)                                        \
  extern "C" const ASN1_ITEM* name##_it(void);                               \
  extern "C" name* name##_new(void);                                         \
  extern "C" void name##_free(name* a);                                      \
  extern "C" name* d2i_##name(name** a, const unsigned char** in, long len); \
  extern "C" int i2d_##name(const name* a, unsigned char** out);

TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_ITAV)
// The item of the value that the info type nid selects; null for a type whose value is any.
const ASN1_ITEM* tsrl_cmp_itav_value_item(int nid);
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_POLLREQ)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_POLLREP)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_CERTREPMESSAGE)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_PKIBODY)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_PROTECTEDPART)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_ERRORMSGCONTENT)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_REVANNCONTENT)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_CHALLENGE)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_CAKEYUPDANNCONTENT)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_CERTSTATUS)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_CERTRESPONSE)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_ROOTCAKEYUPDATE)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_CERTREQTEMPLATE)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_CRLSOURCE)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_CRLSTATUS)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_CERTORENCCERT)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_CERTIFIEDKEYPAIR)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_REVDETAILS)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_REVREPCONTENT)
TSRL_CMP_ITEM_FUNCTIONS(TSRL_CMP_KEYRECREPCONTENT)

#undef TSRL_CMP_ITEM_FUNCTIONS

// The item getters of the list types and of the structures that have no functions.
extern "C" const ASN1_ITEM* TSRL_CMP_MSGS_it(void);
extern "C" const ASN1_ITEM* TSRL_CMP_POPODECKEYCHALLCONTENT_it(void);
extern "C" const ASN1_ITEM* TSRL_CMP_POPODECKEYRESPCONTENT_it(void);
extern "C" const ASN1_ITEM* TSRL_CMP_REVREQCONTENT_it(void);
extern "C" const ASN1_ITEM* TSRL_CMP_CRLANNCONTENT_it(void);
extern "C" const ASN1_ITEM* TSRL_CMP_GENMSGCONTENT_it(void);
extern "C" const ASN1_ITEM* TSRL_CMP_GENREPCONTENT_it(void);
extern "C" const ASN1_ITEM* TSRL_CMP_CERTCONFIRMCONTENT_it(void);
extern "C" const ASN1_ITEM* TSRL_CMP_POLLREQCONTENT_it(void);
extern "C" const ASN1_ITEM* TSRL_CMP_POLLREPCONTENT_it(void);

// The INTEGER as an int; -2 (also a valid value) after an error when it does not fit.
int tsrl_cmp_asn1_get_int(const ASN1_INTEGER* a);

// Appends item to *list, creating the list when absent; a list created here is freed again and
// *list reset when the append fails. 1 or 0.
int tsrl_cmp_sk_push_creating(TESSREL_STACK** list, void* item);

// Header operations (a null header fails with 0 or null).
int tsrl_cmp_hdr_set_pvno(TSRL_CMP_PKIHEADER* hdr, int pvno);
int tsrl_cmp_hdr_get_pvno(const TSRL_CMP_PKIHEADER* hdr);
int tsrl_cmp_hdr_get_protection_nid(const TSRL_CMP_PKIHEADER* hdr);
ASN1_OCTET_STRING* tsrl_cmp_hdr_get0_senderNonce(const TSRL_CMP_PKIHEADER* hdr);
int tsrl_cmp_general_name_is_NULL_DN(const GENERAL_NAME* name);
int tsrl_cmp_hdr_set1_sender(TSRL_CMP_PKIHEADER* hdr, const X509_NAME* name);
int tsrl_cmp_hdr_set1_recipient(TSRL_CMP_PKIHEADER* hdr, const X509_NAME* name);
int tsrl_cmp_hdr_update_messageTime(TSRL_CMP_PKIHEADER* hdr);
int tsrl_cmp_hdr_push0_freeText(TSRL_CMP_PKIHEADER* hdr, ASN1_UTF8STRING* text);
int tsrl_cmp_hdr_push1_freeText(TSRL_CMP_PKIHEADER* hdr, const ASN1_UTF8STRING* text);
int tsrl_cmp_hdr_generalInfo_push0_item(TSRL_CMP_PKIHEADER* hdr, TSRL_CMP_ITAV* itav);
int tsrl_cmp_hdr_generalInfo_push1_items(TSRL_CMP_PKIHEADER* hdr, const TESSREL_STACK* itavs);
int tsrl_cmp_hdr_set_implicitConfirm(TSRL_CMP_PKIHEADER* hdr);
int tsrl_cmp_hdr_has_implicitConfirm(const TSRL_CMP_PKIHEADER* hdr);
int tsrl_cmp_hdr_set1_senderKID(TSRL_CMP_PKIHEADER* hdr, const ASN1_OCTET_STRING* skid);
// A new header from the context: version, names, time, nonces and the transaction id (made in the
// context when it has none). 0 for a null argument, without error, or when a step fails.
int tsrl_cmp_hdr_init(TSRL_CMP_CTX* ctx, TSRL_CMP_PKIHEADER* hdr);
int tsrl_cmp_hdr_set_transactionID(TSRL_CMP_CTX* ctx, TSRL_CMP_PKIHEADER* hdr);
namespace tsrl::cmp {
// Frees a list with its certificates, info-type-and-value items or texts.
inline void free_certs(TESSREL_STACK* sk) { TESSREL_sk_pop_free(sk, sk_free_as<X509, X509_free>); }
inline void free_itavs(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, sk_free_as<TSRL_CMP_ITAV, TSRL_CMP_ITAV_free>);
}
inline void free_texts(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, sk_free_as<ASN1_STRING, ASN1_STRING_free>);
}
// *target := len new random bytes from the context's library context.
int set_random(ASN1_OCTET_STRING** target, const TSRL_CMP_CTX* ctx, size_t len);
}  // namespace tsrl::cmp

// Status information.
int tsrl_cmp_pkisi_get_status(const TSRL_CMP_PKISI* si);
TESSREL_STACK* tsrl_cmp_pkisi_get0_statusString(const TSRL_CMP_PKISI* si);
int tsrl_cmp_pkisi_get_pkifailureinfo(const TSRL_CMP_PKISI* si);
int tsrl_cmp_pkisi_check_pkifailureinfo(const TSRL_CMP_PKISI* si, int bit);
const char* tsrl_cmp_PKIStatus_to_string(int status);
namespace tsrl::cmp {
// The text of a status, failure-info code and status strings in buf; null when it does not fit.
char* snprint_PKIStatusInfo_parts(int status, int fail_info, const TESSREL_STACK* status_strings,
                                  char* buf, size_t bufsize);
}  // namespace tsrl::cmp

// Protection of outgoing messages: msg protected in place as the context says; the protection
// its header's algorithm asks for; the sender's certificates added to it.
int tsrl_cmp_msg_protect(TSRL_CMP_CTX* ctx, TSRL_CMP_MSG* msg);
ASN1_BIT_STRING* tsrl_cmp_calc_protection(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg);
int tsrl_cmp_msg_add_extraCerts(TSRL_CMP_CTX* ctx, TSRL_CMP_MSG* msg);

// Utilities.
int tsrl_cmp_sk_ASN1_UTF8STRING_push_str(TESSREL_STACK* sk, const char* text, int len);
int tsrl_cmp_X509_STORE_add1_certs(X509_STORE* store, const TESSREL_STACK* certs,
                                   int only_self_signed);

// Messages (the constructors return a new message, protected unless said otherwise, or null).
TSRL_CMP_MSG* TSRL_CMP_MSG_new(TSRL_LIB_CTX* libctx, const char* propq);
int tsrl_cmp_msg_set0_libctx(TSRL_CMP_MSG* msg, TSRL_LIB_CTX* libctx, const char* propq);
int tsrl_cmp_msg_set_bodytype(TSRL_CMP_MSG* msg, int type);
const char* tsrl_cmp_bodytype_to_string(int type);
int tsrl_cmp_is_error_with_waiting(const TSRL_CMP_MSG* msg);
TSRL_CMP_CERTRESPONSE* tsrl_cmp_certrepmessage_get0_certresponse(
    const TSRL_CMP_CERTREPMESSAGE* crepmsg, int rid);
TSRL_CMP_POLLREP* tsrl_cmp_pollrepcontent_get0_pollrep(const TESSREL_STACK* prc, int rid);
TSRL_CMP_PKISI* tsrl_cmp_revrepcontent_get_pkisi(const TSRL_CMP_REVREPCONTENT* rrep, int rsid);
TSRL_CRMF_CERTID* tsrl_cmp_revrepcontent_get_CertId(const TSRL_CMP_REVREPCONTENT* rrep, int rsid);
X509* tsrl_cmp_certresponse_get1_cert(const TSRL_CMP_CTX* ctx, const TSRL_CMP_CERTRESPONSE* crep);
int tsrl_cmp_certstatus_set0_certHash(TSRL_CMP_CERTSTATUS* certStatus, ASN1_OCTET_STRING* hash);
int tsrl_cmp_msg_gen_push0_ITAV(TSRL_CMP_MSG* msg, TSRL_CMP_ITAV* itav);
int tsrl_cmp_msg_gen_push1_ITAVs(TSRL_CMP_MSG* msg, const TESSREL_STACK* itavs);
TSRL_CMP_MSG* tsrl_cmp_msg_create(TSRL_CMP_CTX* ctx, int bodytype);
TSRL_CMP_MSG* tsrl_cmp_certreq_new(TSRL_CMP_CTX* ctx, int bodytype, const TSRL_CRMF_MSG* crm);
TSRL_CMP_MSG* tsrl_cmp_certrep_new(TSRL_CMP_CTX* ctx, int bodytype, int certReqId,
                                   const TSRL_CMP_PKISI* si, X509* cert,
                                   const EVP_PKEY* encryption_recip, TESSREL_STACK* chain,
                                   TESSREL_STACK* caPubs, int unprotectedErrors);
TSRL_CMP_MSG* tsrl_cmp_rr_new(TSRL_CMP_CTX* ctx);
TSRL_CMP_MSG* tsrl_cmp_rp_new(TSRL_CMP_CTX* ctx, const TSRL_CMP_PKISI* si,
                              const TSRL_CRMF_CERTID* cid, int unprotectedErrors);
TSRL_CMP_MSG* tsrl_cmp_pkiconf_new(TSRL_CMP_CTX* ctx);
TSRL_CMP_MSG* tsrl_cmp_genm_new(TSRL_CMP_CTX* ctx);
TSRL_CMP_MSG* tsrl_cmp_genp_new(TSRL_CMP_CTX* ctx, const TESSREL_STACK* itavs);
TSRL_CMP_MSG* tsrl_cmp_error_new(TSRL_CMP_CTX* ctx, const TSRL_CMP_PKISI* si, int64_t errorCode,
                                 const char* details, int unprotected);
TSRL_CMP_MSG* tsrl_cmp_certConf_new(TSRL_CMP_CTX* ctx, int certReqId, int fail_info,
                                    const char* text);
TSRL_CMP_MSG* tsrl_cmp_pollReq_new(TSRL_CMP_CTX* ctx, int crid);
TSRL_CMP_MSG* tsrl_cmp_pollRep_new(TSRL_CMP_CTX* ctx, int crid, int64_t poll_after);

// Validation of received messages. The exception callback may accept a message whose protection
// is missing (invalid_protection 0) or invalid (1): a result above 0 accepts; cb_arg is the
// caller's (the expected body type of the client, the accept-unprotected setting of the server).
using tsrl_cmp_allow_unprotected_cb_t = int (*)(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg,
                                                int invalid_protection, int cb_arg);
int tsrl_cmp_msg_check_update(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg,
                              tsrl_cmp_allow_unprotected_cb_t cb, int cb_arg);
int tsrl_cmp_verify_popo(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg, int accept_RAVerified);
namespace tsrl::cmp {
// Whether a received MAC equals the expected one: the same string type and length, whole bytes
// (no unused bits, so that one MAC has one encoding), and the bytes compared in constant time
// (the expected MAC comes from the shared secret).
bool same_protection(const ASN1_BIT_STRING* expected, const ASN1_BIT_STRING* got);
}  // namespace tsrl::cmp
