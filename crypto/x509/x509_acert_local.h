// The attribute-certificate records inside the x509 module.
#pragma once

#include "internal/x509.h"
#include "tessrel/x509_acert.h"

struct TSRL_object_digest_info_st {
  ASN1_ENUMERATED digestedObjectType;
  ASN1_OBJECT* otherObjectTypeID;  // null when absent
  X509_ALGOR digestAlgorithm;
  ASN1_BIT_STRING objectDigest;
};

struct TSRL_issuer_serial_st {
  GENERAL_NAMES* issuer;
  ASN1_INTEGER serial;
  ASN1_BIT_STRING* issuerUID;  // null when absent
};

struct X509_acert_issuer_v2form_st {
  GENERAL_NAMES* issuerName;                  // null when absent
  TSRL_ISSUER_SERIAL* baseCertificateId;      // null when absent
  TSRL_OBJECT_DIGEST_INFO* objectDigestInfo;  // null when absent
};

struct X509_acert_issuer_st {
  int32_t type;  // X509_ACERT_ISSUER_V1 or _V2; -1 for none chosen
  union {
    GENERAL_NAMES* v1Form;
    X509_ACERT_ISSUER_V2FORM* v2Form;
  } u;
};

struct X509_holder_st {
  TSRL_ISSUER_SERIAL* baseCertificateID;      // null when absent
  GENERAL_NAMES* entityName;                  // null when absent
  TSRL_OBJECT_DIGEST_INFO* objectDigestInfo;  // null when absent
};

struct X509_acert_info_st {
  ASN1_INTEGER version;
  X509_holder_st holder;
  X509_acert_issuer_st* issuer;  // a CHOICE, kept as its own record
  X509_ALGOR signature;
  ASN1_INTEGER serialNumber;
  X509_VAL validityPeriod;
  TESSREL_STACK* attributes;   // of X509_ATTRIBUTE
  ASN1_BIT_STRING* issuerUID;  // null when absent
  TESSREL_STACK* extensions;   // of X509_EXTENSION; null when absent
};

struct X509_acert_st {
  X509_ACERT_INFO* acinfo;
  X509_ALGOR sig_alg;
  ASN1_BIT_STRING signature;
};

struct TSRL_ietf_attr_syntax_value_st {
  int32_t type;  // TSRL_IETFAS_*
  union {
    ASN1_OCTET_STRING* octets;
    ASN1_OBJECT* oid;
    ASN1_UTF8STRING* string;
  } u;
};

struct TSRL_ietf_attr_syntax_st {
  GENERAL_NAMES* policyAuthority;  // null when absent
  int32_t type;                    // the common selector of the values; not encoded
  TESSREL_STACK* values;           // of TSRL_IETF_ATTR_SYNTAX_VALUE
};

// Targeting information (RFC 5755 section 4.3.2).
struct TSRL_target_cert_st {
  TSRL_ISSUER_SERIAL* targetCertificate;
  GENERAL_NAME* targetName;                 // null when absent
  TSRL_OBJECT_DIGEST_INFO* certDigestInfo;  // null when absent
};

struct TSRL_target_st {
  int32_t type;  // 0 name, 1 group, 2 certificate
  union {
    GENERAL_NAME* targetName;
    GENERAL_NAME* targetGroup;
    TSRL_TARGET_CERT* targetCert;
  } choice;
};

// Admissions (the professional-information extension of the German signature law profile).
struct NamingAuthority_st {
  ASN1_OBJECT* namingAuthorityId;      // null when absent
  ASN1_IA5STRING* namingAuthorityUrl;  // null when absent
  ASN1_STRING* namingAuthorityText;    // a DirectoryString; null when absent
};

struct ProfessionInfo_st {
  NAMING_AUTHORITY* namingAuthority;         // null when absent
  TESSREL_STACK* professionItems;            // of DirectoryString
  TESSREL_STACK* professionOIDs;             // of ASN1_OBJECT; null when absent
  ASN1_PRINTABLESTRING* registrationNumber;  // null when absent
  ASN1_OCTET_STRING* addProfessionInfo;      // null when absent
};

struct Admissions_st {
  GENERAL_NAME* admissionAuthority;   // null when absent
  NAMING_AUTHORITY* namingAuthority;  // null when absent
  TESSREL_STACK* professionInfos;     // of PROFESSION_INFO
};

struct AdmissionSyntax_st {
  GENERAL_NAME* admissionAuthority;     // null when absent
  TESSREL_STACK* contentsOfAdmissions;  // of ADMISSIONS
};
