/* Certificate request messages of RFC 4211 (CRMF): templates, controls and registration
 * information, proofs of possession, publication information, encrypted values, and the
 * parameters of the password-based MAC. */
#ifndef TESSREL_CRMF_H
#define TESSREL_CRMF_H

#include "tessrel/asn1.h"
#include "tessrel/crmf_reasons.h"
#include "tessrel/evp.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Proof-of-possession methods: the CHOICE index of TSRL_CRMF_POPO, or no proof. */
#define TSRL_CRMF_POPO_NONE -1
#define TSRL_CRMF_POPO_RAVERIFIED 0
#define TSRL_CRMF_POPO_SIGNATURE 1
#define TSRL_CRMF_POPO_KEYENCIPHERMENT 2
#define TSRL_CRMF_POPO_KEYAGREEMENT 3

/* Alternatives of TSRL_CRMF_POPOPRIVKEY. */
#define TSRL_CRMF_POPOPRIVKEY_THISMESSAGE 0
#define TSRL_CRMF_POPOPRIVKEY_SUBSEQUENTMESSAGE 1
#define TSRL_CRMF_POPOPRIVKEY_DHMAC 2
#define TSRL_CRMF_POPOPRIVKEY_AGREEMAC 3
#define TSRL_CRMF_POPOPRIVKEY_ENCRYPTEDKEY 4

/* SubsequentMessage values. */
#define TSRL_CRMF_SUBSEQUENTMESSAGE_ENCRCERT 0
#define TSRL_CRMF_SUBSEQUENTMESSAGE_CHALLENGERESP 1

/* Alternatives of the signing-key input's authInfo and of the key identifier. */
#define TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO_SENDER 0
#define TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO_PUBLICKEYMAC 1
#define TSRL_CRMF_ENCKEYWITHID_IDENTIFIER_STRING 0
#define TSRL_CRMF_ENCKEYWITHID_IDENTIFIER_GENERALNAME 1

/* PKIPublicationInfo action and SinglePubInfo pubMethod values. */
#define TSRL_CRMF_PUB_ACTION_DONTPUBLISH 0
#define TSRL_CRMF_PUB_ACTION_PLEASEPUBLISH 1
#define TSRL_CRMF_PUB_METHOD_DONTCARE 0
#define TSRL_CRMF_PUB_METHOD_X500 1
#define TSRL_CRMF_PUB_METHOD_WEB 2
#define TSRL_CRMF_PUB_METHOD_LDAP 3

typedef struct TSRL_crmf_pkmacvalue_st {
  X509_ALGOR *algId;
  ASN1_BIT_STRING *value;
} TSRL_CRMF_PKMACVALUE;

typedef struct TSRL_crmf_optionalvalidity_st {
  ASN1_TIME *notBefore; /* [0] EXPLICIT, or null */
  ASN1_TIME *notAfter;  /* [1] EXPLICIT, or null */
} TSRL_CRMF_OPTIONALVALIDITY;

typedef struct TSRL_crmf_certtemplate_st {
  ASN1_INTEGER *version;                /* [0] IMPLICIT, or null */
  ASN1_INTEGER *serialNumber;           /* [1] IMPLICIT, or null */
  X509_ALGOR *signingAlg;               /* [2] IMPLICIT, or null */
  X509_NAME *issuer;                    /* [3] EXPLICIT, or null */
  TSRL_CRMF_OPTIONALVALIDITY *validity; /* [4] IMPLICIT, or null */
  X509_NAME *subject;                   /* [5] EXPLICIT, or null */
  X509_PUBKEY *publicKey;               /* [6] IMPLICIT, or null */
  ASN1_BIT_STRING *issuerUID;           /* [7] IMPLICIT, or null */
  ASN1_BIT_STRING *subjectUID;          /* [8] IMPLICIT, or null */
  TESSREL_STACK *extensions;            /* of X509_EXTENSION, [9] IMPLICIT, or null */
} TSRL_CRMF_CERTTEMPLATE;

typedef struct TSRL_crmf_certid_st {
  GENERAL_NAME *issuer;
  ASN1_INTEGER *serialNumber;
} TSRL_CRMF_CERTID;

typedef struct TSRL_crmf_singlepubinfo_st {
  ASN1_INTEGER *pubMethod;
  GENERAL_NAME *pubLocation;
} TSRL_CRMF_SINGLEPUBINFO;

typedef struct TSRL_crmf_pkipublicationinfo_st {
  ASN1_INTEGER *action;
  TESSREL_STACK *pubInfos; /* of TSRL_CRMF_SINGLEPUBINFO, or null */
} TSRL_CRMF_PKIPUBLICATIONINFO;

typedef struct TSRL_crmf_certrequest_st TSRL_CRMF_CERTREQUEST;

/* A control or registration-information entry: the value chosen by the type. */
typedef struct TSRL_crmf_attributetypeandvalue_st {
  ASN1_OBJECT *type;
  union {
    ASN1_UTF8STRING *regToken;
    ASN1_UTF8STRING *authenticator;
    TSRL_CRMF_PKIPUBLICATIONINFO *pkiPublicationInfo;
    TSRL_CRMF_CERTID *oldCertID;
    X509_PUBKEY *protocolEncrKey;
    X509_ALGOR *algId;
    ASN1_INTEGER *rsaKeyLen;
    ASN1_UTF8STRING *utf8Pairs;
    TSRL_CRMF_CERTREQUEST *certReq;
    ASN1_TYPE *other; /* any other type; may be null */
  } value;
} TSRL_CRMF_ATTRIBUTETYPEANDVALUE;

struct TSRL_crmf_certrequest_st {
  ASN1_INTEGER *certReqId;
  TSRL_CRMF_CERTTEMPLATE *certTemplate;
  TESSREL_STACK *controls; /* of TSRL_CRMF_ATTRIBUTETYPEANDVALUE, or null */
};

typedef struct TSRL_crmf_poposigningkeyinput_authinfo_st {
  int type; /* TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO_* */
  union {
    GENERAL_NAME *sender;               /* [0] EXPLICIT */
    TSRL_CRMF_PKMACVALUE *publicKeyMAC; /* untagged */
  } value;
} TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO;

typedef struct TSRL_crmf_poposigningkeyinput_st {
  TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO *authInfo;
  X509_PUBKEY *publicKey;
} TSRL_CRMF_POPOSIGNINGKEYINPUT;

typedef struct TSRL_crmf_poposigningkey_st {
  TSRL_CRMF_POPOSIGNINGKEYINPUT *poposkInput; /* [0] IMPLICIT, or null */
  X509_ALGOR *algorithmIdentifier;
  ASN1_BIT_STRING *signature;
} TSRL_CRMF_POPOSIGNINGKEY;

typedef struct TSRL_crmf_popoprivkey_st {
  int type; /* TSRL_CRMF_POPOPRIVKEY_* */
  union {
    ASN1_BIT_STRING *thisMessage;    /* [0] IMPLICIT */
    ASN1_INTEGER *subsequentMessage; /* [1] IMPLICIT */
    ASN1_BIT_STRING *dhMAC;          /* [2] IMPLICIT */
    TSRL_CRMF_PKMACVALUE *agreeMAC;  /* [3] IMPLICIT */
    ASN1_NULL *encryptedKey;         /* [4] IMPLICIT */
  } value;
} TSRL_CRMF_POPOPRIVKEY;

typedef struct TSRL_crmf_popo_st {
  int type; /* TSRL_CRMF_POPO_RAVERIFIED .. TSRL_CRMF_POPO_KEYAGREEMENT */
  union {
    ASN1_NULL *raVerified;                  /* [0] IMPLICIT */
    TSRL_CRMF_POPOSIGNINGKEY *signature;    /* [1] IMPLICIT */
    TSRL_CRMF_POPOPRIVKEY *keyEncipherment; /* [2] EXPLICIT */
    TSRL_CRMF_POPOPRIVKEY *keyAgreement;    /* [3] EXPLICIT */
  } value;
} TSRL_CRMF_POPO;

typedef struct TSRL_crmf_msg_st {
  TSRL_CRMF_CERTREQUEST *certReq;
  TSRL_CRMF_POPO *popo;   /* or null */
  TESSREL_STACK *regInfo; /* of TSRL_CRMF_ATTRIBUTETYPEANDVALUE, or null */
} TSRL_CRMF_MSG;

/* CertReqMessages: a stack of TSRL_CRMF_MSG that owns its messages. */
typedef TESSREL_STACK TSRL_CRMF_MSGS;

typedef struct TSRL_crmf_pbmparameter_st {
  ASN1_OCTET_STRING *salt;
  X509_ALGOR *owf;
  ASN1_INTEGER *iterationCount;
  X509_ALGOR *mac;
} TSRL_CRMF_PBMPARAMETER;

typedef struct TSRL_crmf_encryptedvalue_st {
  X509_ALGOR *intendedAlg;      /* [0] IMPLICIT, or null */
  X509_ALGOR *symmAlg;          /* [1] IMPLICIT, or null */
  ASN1_BIT_STRING *encSymmKey;  /* [2] IMPLICIT, or null */
  X509_ALGOR *keyAlg;           /* [3] IMPLICIT, or null */
  ASN1_OCTET_STRING *valueHint; /* [4] IMPLICIT, or null */
  ASN1_BIT_STRING *encValue;
} TSRL_CRMF_ENCRYPTEDVALUE;

typedef struct TSRL_crmf_privatekeyinfo_st {
  ASN1_INTEGER *version;
  X509_ALGOR *privateKeyAlgorithm;
  ASN1_OCTET_STRING *privateKey;
  TESSREL_STACK *attributes; /* SET OF X509_ATTRIBUTE, [0] IMPLICIT, or null */
} TSRL_CRMF_PRIVATEKEYINFO;

typedef struct TSRL_crmf_enckeywithid_identifier_st {
  int type; /* TSRL_CRMF_ENCKEYWITHID_IDENTIFIER_* */
  union {
    ASN1_UTF8STRING *string;
    GENERAL_NAME *generalName;
  } value;
} TSRL_CRMF_ENCKEYWITHID_IDENTIFIER;

typedef struct TSRL_crmf_enckeywithid_st {
  TSRL_CRMF_PRIVATEKEYINFO *privateKey;
  TSRL_CRMF_ENCKEYWITHID_IDENTIFIER *identifier; /* or null */
} TSRL_CRMF_ENCKEYWITHID;

DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_MSG)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_CERTID)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_PKIPUBLICATIONINFO)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_ATTRIBUTETYPEANDVALUE)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_CERTTEMPLATE)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_CERTREQUEST)
TSRL_CRMF_MSG *TSRL_CRMF_MSG_dup(const TSRL_CRMF_MSG *a);
TSRL_CRMF_CERTID *TSRL_CRMF_CERTID_dup(const TSRL_CRMF_CERTID *a);
TSRL_CRMF_PKIPUBLICATIONINFO *TSRL_CRMF_PKIPUBLICATIONINFO_dup(
    const TSRL_CRMF_PKIPUBLICATIONINFO *a);
TSRL_CRMF_ATTRIBUTETYPEANDVALUE *TSRL_CRMF_ATTRIBUTETYPEANDVALUE_dup(
    const TSRL_CRMF_ATTRIBUTETYPEANDVALUE *a);
TSRL_CRMF_CERTTEMPLATE *TSRL_CRMF_CERTTEMPLATE_dup(const TSRL_CRMF_CERTTEMPLATE *a);
TSRL_CRMF_CERTREQUEST *TSRL_CRMF_CERTREQUEST_dup(const TSRL_CRMF_CERTREQUEST *a);

DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_PKMACVALUE)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_OPTIONALVALIDITY)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_POPOSIGNINGKEYINPUT)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_POPOSIGNINGKEY)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_POPO)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_PRIVATEKEYINFO)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_ENCKEYWITHID_IDENTIFIER)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_POPOPRIVKEY)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_PBMPARAMETER)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_MSGS)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_ENCKEYWITHID)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_ENCRYPTEDVALUE)
DECLARE_ASN1_FUNCTIONS(TSRL_CRMF_SINGLEPUBINFO)

/* Controls (of the certReq) and registration information (of the message): the setters append
 * a new entry holding a copy of the value; the getters return the first entry's value. */
int TSRL_CRMF_MSG_set1_regCtrl_regToken(TSRL_CRMF_MSG *crm, const ASN1_UTF8STRING *tok);
ASN1_UTF8STRING *TSRL_CRMF_MSG_get0_regCtrl_regToken(const TSRL_CRMF_MSG *crm);
int TSRL_CRMF_MSG_set1_regCtrl_authenticator(TSRL_CRMF_MSG *crm, const ASN1_UTF8STRING *auth);
ASN1_UTF8STRING *TSRL_CRMF_MSG_get0_regCtrl_authenticator(const TSRL_CRMF_MSG *crm);
int TSRL_CRMF_MSG_set1_regCtrl_pkiPublicationInfo(TSRL_CRMF_MSG *crm,
                                                  const TSRL_CRMF_PKIPUBLICATIONINFO *pi);
TSRL_CRMF_PKIPUBLICATIONINFO *TSRL_CRMF_MSG_get0_regCtrl_pkiPublicationInfo(
    const TSRL_CRMF_MSG *crm);
int TSRL_CRMF_MSG_set1_regCtrl_oldCertID(TSRL_CRMF_MSG *crm, const TSRL_CRMF_CERTID *cid);
TSRL_CRMF_CERTID *TSRL_CRMF_MSG_get0_regCtrl_oldCertID(const TSRL_CRMF_MSG *crm);
int TSRL_CRMF_MSG_set1_regCtrl_protocolEncrKey(TSRL_CRMF_MSG *crm, const X509_PUBKEY *pubkey);
X509_PUBKEY *TSRL_CRMF_MSG_get0_regCtrl_protocolEncrKey(const TSRL_CRMF_MSG *crm);
int TSRL_CRMF_MSG_set1_regInfo_utf8Pairs(TSRL_CRMF_MSG *crm, const ASN1_UTF8STRING *pairs);
ASN1_UTF8STRING *TSRL_CRMF_MSG_get0_regInfo_utf8Pairs(const TSRL_CRMF_MSG *crm);
int TSRL_CRMF_MSG_set1_regInfo_certReq(TSRL_CRMF_MSG *crm, const TSRL_CRMF_CERTREQUEST *cr);
TSRL_CRMF_CERTREQUEST *TSRL_CRMF_MSG_get0_regInfo_certReq(const TSRL_CRMF_MSG *crm);

/* Publication information: method 0..3 (takes nm), action 0 or 1. */
int TSRL_CRMF_MSG_set0_SinglePubInfo(TSRL_CRMF_SINGLEPUBINFO *spi, int method, GENERAL_NAME *nm);
int TSRL_CRMF_MSG_PKIPublicationInfo_push0_SinglePubInfo(TSRL_CRMF_PKIPUBLICATIONINFO *pi,
                                                         TSRL_CRMF_SINGLEPUBINFO *spi);
int TSRL_CRMF_MSG_set_PKIPublicationInfo_action(TSRL_CRMF_PKIPUBLICATIONINFO *pi, int action);

/* The request message and its template. */
TSRL_CRMF_CERTTEMPLATE *TSRL_CRMF_MSG_get0_tmpl(const TSRL_CRMF_MSG *crm);
int TSRL_CRMF_MSG_set_certReqId(TSRL_CRMF_MSG *crm, int rid);
/* -1 on failure. */
int TSRL_CRMF_MSG_get_certReqId(const TSRL_CRMF_MSG *crm);
int TSRL_CRMF_MSG_set0_validity(TSRL_CRMF_MSG *crm, ASN1_TIME *notBefore, ASN1_TIME *notAfter);
/* exts: a stack of X509_EXTENSION; an empty one is freed and the field left absent. */
int TSRL_CRMF_MSG_set0_extensions(TSRL_CRMF_MSG *crm, TESSREL_STACK *exts);
int TSRL_CRMF_MSG_push0_extension(TSRL_CRMF_MSG *crm, X509_EXTENSION *ext);

/* Sets the proof of possession by method (TSRL_CRMF_POPO_*); 1 or 0. */
int TSRL_CRMF_MSG_create_popo(int method, TSRL_CRMF_MSG *crm, EVP_PKEY *pkey, const EVP_MD *digest,
                              TSRL_LIB_CTX *libctx, const char *propq);
/* 1 when the proof of the request at index rid is valid, else 0. */
int TSRL_CRMF_MSGS_verify_popo(const TSRL_CRMF_MSGS *reqs, int rid, int acceptRAVerified,
                               TSRL_LIB_CTX *libctx, const char *propq);

/* Sets the non-null ones of subject, issuer, serial and public key (copies); 1 or 0. */
int TSRL_CRMF_CERTTEMPLATE_fill(TSRL_CRMF_CERTTEMPLATE *tmpl, EVP_PKEY *pubkey,
                                const X509_NAME *subject, const X509_NAME *issuer,
                                const ASN1_INTEGER *serial);
X509_PUBKEY *TSRL_CRMF_CERTTEMPLATE_get0_publicKey(const TSRL_CRMF_CERTTEMPLATE *tmpl);
ASN1_INTEGER *TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(const TSRL_CRMF_CERTTEMPLATE *tmpl);
X509_NAME *TSRL_CRMF_CERTTEMPLATE_get0_subject(const TSRL_CRMF_CERTTEMPLATE *tmpl);
X509_NAME *TSRL_CRMF_CERTTEMPLATE_get0_issuer(const TSRL_CRMF_CERTTEMPLATE *tmpl);
TESSREL_STACK *TSRL_CRMF_CERTTEMPLATE_get0_extensions(const TSRL_CRMF_CERTTEMPLATE *tmpl);

/* A certificate id with a directoryName issuer; copies both. */
TSRL_CRMF_CERTID *TSRL_CRMF_CERTID_gen(const X509_NAME *issuer, const ASN1_INTEGER *serial);
X509_NAME *TSRL_CRMF_CERTID_get0_issuer(const TSRL_CRMF_CERTID *cid);
ASN1_INTEGER *TSRL_CRMF_CERTID_get0_serialNumber(const TSRL_CRMF_CERTID *cid);

/* The certificate of an encrypted value, decrypted with pkey; a new certificate or null. */
X509 *TSRL_CRMF_ENCRYPTEDVALUE_get1_encCert(const TSRL_CRMF_ENCRYPTEDVALUE *ecert,
                                            TSRL_LIB_CTX *libctx, const char *propq,
                                            EVP_PKEY *pkey);

/* Password-based MAC parameters with a random salt of salt_len bytes; iteration_count in
 * 100..100000. */
TSRL_CRMF_PBMPARAMETER *TSRL_CRMF_pbmp_new(TSRL_LIB_CTX *libctx, size_t salt_len, int owf_nid,
                                           size_t iteration_count, int mac_nid);
/* The MAC of msg under sec; on success *out_mac is a new buffer of *out_len bytes; 1 or 0. */
int TSRL_CRMF_pbm_new(TSRL_LIB_CTX *libctx, const char *propq, const TSRL_CRMF_PBMPARAMETER *pbmp,
                      const unsigned char *msg, size_t msg_len, const unsigned char *sec,
                      size_t sec_len, unsigned char **out_mac, size_t *out_len);

#ifdef __cplusplus
}
#endif

#endif
