// The records of the OCSP messages (RFC 6960), field for field in the order of their items.
#ifndef TESSREL_CRYPTO_OCSP_OCSP_LOCAL_H
#define TESSREL_CRYPTO_OCSP_OCSP_LOCAL_H

#include "internal/asn1.h"
#include "internal/x509.h"
#include "tessrel/ocsp.h"
#include "tessrel/x509v3.h"

// Plain records that nest as the messages do. A request holds its signed part inline, with a list
// that leads to one certificate id per entry; an outer response holds its basic response as
// encoded bytes, which must be decoded into a record of their own. The lists are untyped stacks,
// so a reader must cast the entries to the right record. An absent optional item is a null
// pointer.
struct ocsp_cert_id_st {
  X509_ALGOR hashAlgorithm;
  ASN1_OCTET_STRING issuerNameHash;
  ASN1_OCTET_STRING issuerKeyHash;
  ASN1_INTEGER serialNumber;
};

struct ocsp_one_request_st {
  OCSP_CERTID *reqCert;
  TESSREL_STACK *singleRequestExtensions;
};

struct ocsp_req_info_st {
  // Null stands for the default number 0, which is version 1.
  ASN1_INTEGER *version;
  GENERAL_NAME *requestorName;
  TESSREL_STACK *requestList;
  TESSREL_STACK *requestExtensions;
};

struct ocsp_signature_st {
  X509_ALGOR signatureAlgorithm;
  ASN1_BIT_STRING *signature;
  TESSREL_STACK *certs;
};

struct ocsp_request_st {
  OCSP_REQINFO tbsRequest;
  OCSP_SIGNATURE *optionalSignature;
};

struct ocsp_resp_bytes_st {
  ASN1_OBJECT *responseType;
  ASN1_OCTET_STRING *response;
};

struct ocsp_response_st {
  ASN1_ENUMERATED *responseStatus;
  OCSP_RESPBYTES *responseBytes;
};

struct ocsp_revoked_info_st {
  ASN1_GENERALIZEDTIME *revocationTime;
  ASN1_ENUMERATED *revocationReason;
};

struct ocsp_cert_status_st {
  // Tells which union member is live, so read it before value; good and unknown are both plain
  // ASN1_NULL pointers.
  int type;
  union {
    ASN1_NULL *good;
    OCSP_REVOKEDINFO *revoked;
    ASN1_NULL *unknown;
  } value;
};

struct ocsp_single_response_st {
  OCSP_CERTID *certId;
  OCSP_CERTSTATUS *certStatus;
  ASN1_GENERALIZEDTIME *thisUpdate;
  ASN1_GENERALIZEDTIME *nextUpdate;
  TESSREL_STACK *singleExtensions;
};

struct ocsp_response_data_st {
  ASN1_INTEGER *version;
  OCSP_RESPID responderId;
  ASN1_GENERALIZEDTIME *producedAt;
  TESSREL_STACK *responses;
  TESSREL_STACK *responseExtensions;
};

struct ocsp_basic_response_st {
  OCSP_RESPDATA tbsResponseData;
  X509_ALGOR signatureAlgorithm;
  ASN1_BIT_STRING *signature;
  TESSREL_STACK *certs;
};

#endif  // TESSREL_CRYPTO_OCSP_OCSP_LOCAL_H
