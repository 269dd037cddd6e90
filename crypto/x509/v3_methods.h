// The built-in extension method records, one per row of the standard table. Each extension
// type's file defines its records; the table in v3_lib.cc lists them in NID order.
#pragma once

#include "tessrel/x509v3.h"

extern const X509V3_EXT_METHOD tsrl_v3_nscert;
extern const X509V3_EXT_METHOD tsrl_v3_ns_ia5_list[7];  // the Netscape IA5String types
extern const X509V3_EXT_METHOD tsrl_v3_skey_id;
extern const X509V3_EXT_METHOD tsrl_v3_key_usage;
extern const X509V3_EXT_METHOD tsrl_v3_pkey_usage_period;
extern const X509V3_EXT_METHOD tsrl_v3_bcons;
extern const X509V3_EXT_METHOD tsrl_v3_crl_num;
extern const X509V3_EXT_METHOD tsrl_v3_akey_id;
extern const X509V3_EXT_METHOD tsrl_v3_ext_ku;
extern const X509V3_EXT_METHOD tsrl_v3_delta_crl;
extern const X509V3_EXT_METHOD tsrl_v3_crl_reason;
extern const X509V3_EXT_METHOD tsrl_v3_audit_identity;
extern const X509V3_EXT_METHOD tsrl_v3_ocsp_accresp;
extern const X509V3_EXT_METHOD tsrl_v3_no_rev_avail;
extern const X509V3_EXT_METHOD tsrl_v3_inhibit_anyp;
extern const X509V3_EXT_METHOD tsrl_v3_utf8_list[1];  // subjectSignTool
extern const X509V3_EXT_METHOD tsrl_v3_issuer_sign_tool;
extern const X509V3_EXT_METHOD tsrl_v3_bacons;
extern const X509V3_EXT_METHOD tsrl_v3_source_authority;
extern const X509V3_EXT_METHOD tsrl_v3_acc_cert_policies;
extern const X509V3_EXT_METHOD tsrl_v3_acc_priv_policies;
extern const X509V3_EXT_METHOD tsrl_v3_indirect_issuer;
extern const X509V3_EXT_METHOD tsrl_v3_no_assertion;
extern const X509V3_EXT_METHOD tsrl_v3_single_use;
extern const X509V3_EXT_METHOD tsrl_v3_group_ac;
// Attribute lists (v3_attrs.cc).
extern const X509V3_EXT_METHOD tsrl_v3_subject_directory_attributes;
extern const X509V3_EXT_METHOD tsrl_v3_associated_info;
// Targeting information and admissions (v3_ac_tgt.cc, v3_admis.cc).
extern const X509V3_EXT_METHOD tsrl_v3_targeting_information;
extern const X509V3_EXT_METHOD tsrl_v3_ext_admission;
extern const X509V3_EXT_METHOD tsrl_v3_crld;
extern const X509V3_EXT_METHOD tsrl_v3_freshest_crl;
extern const X509V3_EXT_METHOD tsrl_v3_idp;
extern const X509V3_EXT_METHOD tsrl_v3_alt[3];  // subjectAltName, issuerAltName, certificateIssuer
extern const X509V3_EXT_METHOD tsrl_v3_issued_on_behalf_of;
// nameConstraints, delegatedNameConstraints, holderNameConstraints
extern const X509V3_EXT_METHOD tsrl_v3_name_constraints[3];
extern const X509V3_EXT_METHOD tsrl_v3_cpols;
extern const X509V3_EXT_METHOD tsrl_v3_policy_mappings;
extern const X509V3_EXT_METHOD tsrl_v3_policy_constraints;
extern const X509V3_EXT_METHOD tsrl_v3_user_notice;
// RFC 3779 resources (v3_addr.cc, v3_asid.cc).
extern const X509V3_EXT_METHOD tsrl_v3_addr;
extern const X509V3_EXT_METHOD tsrl_v3_asid;
// OCSP and CRL entry extensions (crypto/ocsp/v3_ocsp.cc).
extern const X509V3_EXT_METHOD tsrl_v3_ocsp_nonce;
extern const X509V3_EXT_METHOD tsrl_v3_ocsp_crlid;
extern const X509V3_EXT_METHOD tsrl_v3_ocsp_nocheck;
extern const X509V3_EXT_METHOD tsrl_v3_ocsp_acutoff;
extern const X509V3_EXT_METHOD tsrl_v3_ocsp_serviceloc;
extern const X509V3_EXT_METHOD tsrl_v3_crl_invdate;
extern const X509V3_EXT_METHOD tsrl_v3_crl_hold;
// Proxy certificate information, Strong Extranet IDs, TLS feature (v3_pci.cc, v3_sxnet.cc,
// v3_tlsf.cc).
extern const X509V3_EXT_METHOD tsrl_v3_pci;
extern const X509V3_EXT_METHOD tsrl_v3_sxnet;
extern const X509V3_EXT_METHOD tsrl_v3_tls_feature;
// Authority and subject information access (v3_info.cc).
extern const X509V3_EXT_METHOD tsrl_v3_info;
extern const X509V3_EXT_METHOD tsrl_v3_sinfo;
// Certificate transparency (crypto/ct/ct_x509v3.cc).
extern const X509V3_EXT_METHOD tsrl_v3_ct_precert_scts;
extern const X509V3_EXT_METHOD tsrl_v3_ct_precert_poison;
extern const X509V3_EXT_METHOD tsrl_v3_ct_cert_scts;
