/* Attribute certificates (RFC 5755 section 4.1): the holder, the issuer, a validity period of
 * GeneralizedTimes, attributes and extensions, signed like a certificate; and the IETF
 * attribute syntax of role and group values (RFC 5755 section 4.4). */
#ifndef TESSREL_X509_ACERT_H
#define TESSREL_X509_ACERT_H

#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the opaque types and calls that build, read, sign, verify and print attribute
   certificates, together with the syntaxes carried in their attributes and extensions. The structs
   are only forward-declared, so callers go through the accessors. To make a certificate, fill in
   holder, issuer, serial number, validity, attributes and extensions first and sign last, because
   the signature covers those fields. Names carry the ownership rule: get0 lends a pointer into the
   parent, while set0 hands a value over to it. */
typedef struct X509_acert_st X509_ACERT;
typedef struct X509_acert_info_st X509_ACERT_INFO;
typedef struct TSRL_object_digest_info_st TSRL_OBJECT_DIGEST_INFO;
typedef struct TSRL_issuer_serial_st TSRL_ISSUER_SERIAL;
typedef struct X509_acert_issuer_v2form_st X509_ACERT_ISSUER_V2FORM;
typedef struct TSRL_ietf_attr_syntax_st TSRL_IETF_ATTR_SYNTAX;
typedef struct TSRL_ietf_attr_syntax_value_st TSRL_IETF_ATTR_SYNTAX_VALUE;

/* The encoded number is one below the version's name, so version 2 is the integer 1.
   X509_ACERT_set_version takes a plain long, and passing 2 there would not mean version 2. */
#define X509_ACERT_VERSION_2 1
/* The selector of the issuer CHOICE. */
#define X509_ACERT_ISSUER_V1 0
/* This is the form X509_ACERT_set1_issuerName leaves behind and the form
   X509_ACERT_get0_issuerName reads, so a v1 issuer yields no name through that getter. */
#define X509_ACERT_ISSUER_V2 1
/* The selectors of an IETF attribute syntax value. */
#define TSRL_IETFAS_OCTETS 0
#define TSRL_IETFAS_OID 1
/* The selector accompanies an untyped pointer in TSRL_IETF_ATTR_SYNTAX_get0_value and
   TSRL_IETF_ATTR_SYNTAX_add1_value. The compiler cannot compare the two, so selector 1 passed with
   a string builds without complaint. */
#define TSRL_IETFAS_STRING 2

DECLARE_ASN1_FUNCTIONS(X509_ACERT)
DECLARE_ASN1_FUNCTIONS(X509_ACERT_INFO)
DECLARE_ASN1_ITEM(X509_ACERT_ISSUER_V2FORM)
X509_ACERT_ISSUER_V2FORM *X509_ACERT_ISSUER_V2FORM_new(void);
void X509_ACERT_ISSUER_V2FORM_free(X509_ACERT_ISSUER_V2FORM *a);
/* Issuer and serial number belong together, since a serial number is unique only within one
   issuer. The issuer's unique identifier is an optional third part. */
DECLARE_ASN1_ITEM(TSRL_ISSUER_SERIAL)
TSRL_ISSUER_SERIAL *TSRL_ISSUER_SERIAL_new(void);
void TSRL_ISSUER_SERIAL_free(TSRL_ISSUER_SERIAL *a);
/* Ties a holder to the hash of an object, such as a public key or a certificate, instead of to a
   name. */
DECLARE_ASN1_ITEM(TSRL_OBJECT_DIGEST_INFO)
TSRL_OBJECT_DIGEST_INFO *TSRL_OBJECT_DIGEST_INFO_new(void);
void TSRL_OBJECT_DIGEST_INFO_free(TSRL_OBJECT_DIGEST_INFO *a);
DECLARE_ASN1_FUNCTIONS(TSRL_IETF_ATTR_SYNTAX)
DECLARE_ASN1_ITEM(TSRL_IETF_ATTR_SYNTAX_VALUE)
TSRL_IETF_ATTR_SYNTAX_VALUE *TSRL_IETF_ATTR_SYNTAX_VALUE_new(void);
void TSRL_IETF_ATTR_SYNTAX_VALUE_free(TSRL_IETF_ATTR_SYNTAX_VALUE *a);
X509_ACERT *X509_ACERT_dup(const X509_ACERT *x);

X509_ACERT *PEM_read_bio_X509_ACERT(BIO *bp, X509_ACERT **x, pem_password_cb *cb, void *u);
int PEM_write_bio_X509_ACERT(BIO *bp, const X509_ACERT *x);
X509_ACERT *d2i_X509_ACERT_bio(BIO *bp, X509_ACERT **acert);
int i2d_X509_ACERT_bio(BIO *bp, const X509_ACERT *acert);
/* Signing fills both algorithm fields; verifying needs them equal: 1 good, 0 bad, -1 error. */
int X509_ACERT_sign(X509_ACERT *x, EVP_PKEY *pkey, const EVP_MD *md);
/* Takes no key or digest of its own: both must already be set up in ctx. Use it when the signature
   needs settings that the pkey and md pair cannot express. */
int X509_ACERT_sign_ctx(X509_ACERT *x, EVP_MD_CTX *ctx);
/* Compare the result with 1. A plain truth test would take the error value -1 for a good
   signature. */
int X509_ACERT_verify(X509_ACERT *a, EVP_PKEY *r);

long X509_ACERT_get_version(const X509_ACERT *x);
const ASN1_INTEGER *X509_ACERT_get0_serialNumber(const X509_ACERT *x);
const GENERAL_NAMES *X509_ACERT_get0_holder_entityName(const X509_ACERT *x);
/* The holder can be given by base certificate, by entity name or by object digest. Each is
   optional in the syntax, so code reading a certificate has to be ready for any of the three to be
   absent. */
const TSRL_ISSUER_SERIAL *X509_ACERT_get0_holder_baseCertId(const X509_ACERT *x);
const TSRL_OBJECT_DIGEST_INFO *X509_ACERT_get0_holder_digest(const X509_ACERT *x);
/* The issuer's directory name: only for a v2Form issuer naming exactly one directory name. */
const X509_NAME *X509_ACERT_get0_issuerName(const X509_ACERT *x);
const ASN1_BIT_STRING *X509_ACERT_get0_issuerUID(const X509_ACERT *x);
const ASN1_GENERALIZEDTIME *X509_ACERT_get0_notBefore(const X509_ACERT *x);
const ASN1_GENERALIZEDTIME *X509_ACERT_get0_notAfter(const X509_ACERT *x);
/* The algorithm stored inside the signed part. X509_ACERT_get0_signature gives the outer one that
   stands beside the signature; verification needs the two to agree. */
const X509_ALGOR *X509_ACERT_get0_info_sigalg(const X509_ACERT *x);
void X509_ACERT_get0_signature(const X509_ACERT *x, const ASN1_BIT_STRING **psig,
                               const X509_ALGOR **palg);
int X509_ACERT_get_signature_nid(const X509_ACERT *x);
const TESSREL_STACK *X509_ACERT_get0_extensions(const X509_ACERT *x);
/* The result's real type depends on nid, so the caller must cast it to the structure of that
   extension. crit and idx are outputs beside the decoded value. */
void *X509_ACERT_get_ext_d2i(const X509_ACERT *x, int nid, int *crit, int *idx);

int X509_ACERT_set_version(X509_ACERT *x, long version);
int X509_ACERT_set1_serialNumber(X509_ACERT *x, const ASN1_INTEGER *serial);
/* Only GeneralizedTime values are taken: another type gives 0 without an error. */
int X509_ACERT_set1_notBefore(X509_ACERT *x, const ASN1_GENERALIZEDTIME *time);
int X509_ACERT_set1_notAfter(X509_ACERT *x, const ASN1_GENERALIZEDTIME *time);
/* The issuer becomes (or stays) a v2Form naming a copy of name. */
int X509_ACERT_set1_issuerName(X509_ACERT *x, const X509_NAME *name);
/* The certificate takes over the value passed to this and the next two setters, so the caller must
   not free it or give it to a second certificate. They return void and cannot report a failure. */
void X509_ACERT_set0_holder_entityName(X509_ACERT *x, GENERAL_NAMES *name);
void X509_ACERT_set0_holder_baseCertId(X509_ACERT *x, TSRL_ISSUER_SERIAL *isss);
void X509_ACERT_set0_holder_digest(X509_ACERT *x, TSRL_OBJECT_DIGEST_INFO *dinfo);
int X509_ACERT_add1_ext_i2d(X509_ACERT *x, int nid, void *value, int crit, unsigned long flags);

int X509_ACERT_get_attr_count(const X509_ACERT *x);
/* Gives a position, not an attribute; X509_ACERT_get_attr turns it into one. Passing the last
   position found as lastpos continues the search, which is how several attributes of one type are
   visited. */
int X509_ACERT_get_attr_by_NID(const X509_ACERT *x, int nid, int lastpos);
int X509_ACERT_get_attr_by_OBJ(const X509_ACERT *x, const ASN1_OBJECT *obj, int lastpos);
X509_ATTRIBUTE *X509_ACERT_get_attr(const X509_ACERT *x, int loc);
/* The removed attribute is handed back and is then the caller's to free. Later attributes move
   down, so positions saved before the call may no longer fit. */
X509_ATTRIBUTE *X509_ACERT_delete_attr(X509_ACERT *x, int loc);
int X509_ACERT_add1_attr(X509_ACERT *x, X509_ATTRIBUTE *attr);
int X509_ACERT_add1_attr_by_OBJ(X509_ACERT *x, const ASN1_OBJECT *obj, int type, const void *bytes,
                                int len);
int X509_ACERT_add1_attr_by_NID(X509_ACERT *x, int nid, int type, const void *bytes, int len);
int X509_ACERT_add1_attr_by_txt(X509_ACERT *x, const char *attrname, int type,
                                const unsigned char *bytes, int len);
/* Attributes from the name-value pairs of a configuration section; "ASN1:" values are built
 * with the generator syntax, others become OCTET STRINGs. */
int X509_ACERT_add_attr_nconf(CONF *conf, const char *section, X509_ACERT *acert);

const X509_NAME *TSRL_ISSUER_SERIAL_get0_issuer(const TSRL_ISSUER_SERIAL *isss);
const ASN1_INTEGER *TSRL_ISSUER_SERIAL_get0_serial(const TSRL_ISSUER_SERIAL *isss);
const ASN1_BIT_STRING *TSRL_ISSUER_SERIAL_get0_issuerUID(const TSRL_ISSUER_SERIAL *isss);
int TSRL_ISSUER_SERIAL_set1_issuer(TSRL_ISSUER_SERIAL *isss, const X509_NAME *issuer);
int TSRL_ISSUER_SERIAL_set1_serial(TSRL_ISSUER_SERIAL *isss, const ASN1_INTEGER *serial);
int TSRL_ISSUER_SERIAL_set1_issuerUID(TSRL_ISSUER_SERIAL *isss, const ASN1_BIT_STRING *uid);
/* Reports the kind of digested object, the hash algorithm and the hash through three outputs. The
   two pointers are const views into o and last no longer than it does. */
void TSRL_OBJECT_DIGEST_INFO_get0_digest(const TSRL_OBJECT_DIGEST_INFO *o, int *digest_type,
                                         const X509_ALGOR **digest_alg,
                                         const ASN1_BIT_STRING **digest);
int TSRL_OBJECT_DIGEST_INFO_set1_digest(TSRL_OBJECT_DIGEST_INFO *o, int digest_type,
                                        X509_ALGOR *digest_alg, ASN1_BIT_STRING *digest);

const GENERAL_NAMES *TSRL_IETF_ATTR_SYNTAX_get0_policyAuthority(const TSRL_IETF_ATTR_SYNTAX *a);
/* names passes to the syntax, so the caller gives up its own claim on it. */
void TSRL_IETF_ATTR_SYNTAX_set0_policyAuthority(TSRL_IETF_ATTR_SYNTAX *a, GENERAL_NAMES *names);
int TSRL_IETF_ATTR_SYNTAX_get_value_num(const TSRL_IETF_ATTR_SYNTAX *a);
/* Read type before using the pointer: it tells whether the value is octets, an object identifier
   or a string. The pointer is borrowed from the syntax and must not be freed. */
void *TSRL_IETF_ATTR_SYNTAX_get0_value(const TSRL_IETF_ATTR_SYNTAX *a, int ind, int *type);
/* The syntax takes data on success; on failure it stays the caller's. */
int TSRL_IETF_ATTR_SYNTAX_add1_value(TSRL_IETF_ATTR_SYNTAX *a, int type, void *data);
int TSRL_IETF_ATTR_SYNTAX_print(BIO *bp, TSRL_IETF_ATTR_SYNTAX *a, int indent);

/* AttributesSyntax ::= SEQUENCE OF Attribute: the subject directory attributes and associated
 * information extension values. */
typedef TESSREL_STACK TSRL_ATTRIBUTES_SYNTAX;
DECLARE_ASN1_FUNCTIONS(TSRL_ATTRIBUTES_SYNTAX)

/* The attribute-certificate targeting information (RFC 5755 section 4.3.2). */
typedef struct TSRL_target_cert_st TSRL_TARGET_CERT;
/* One entry of the targeting list, naming a server or service, or a group of them, at which the
   attribute certificate is meant to be used. */
typedef struct TSRL_target_st TSRL_TARGET;
typedef TESSREL_STACK TSRL_TARGETS;
/* An outer list whose elements are TSRL_TARGETS lists. Both names are typedefs of TESSREL_STACK,
   so the compiler accepts one for the other; only the matching ASN.1 functions keep the nesting
   right. */
typedef TESSREL_STACK TSRL_TARGETING_INFORMATION;
DECLARE_ASN1_FUNCTIONS(TSRL_TARGET)
DECLARE_ASN1_FUNCTIONS(TSRL_TARGETS)
DECLARE_ASN1_FUNCTIONS(TSRL_TARGETING_INFORMATION)
DECLARE_ASN1_ITEM(TSRL_TARGET_CERT)

/* The admission syntax of professional certificates, with naming authorities and profession
 * information. A get0 returns the field; a set0 frees the old value and takes the new one. */
typedef struct NamingAuthority_st NAMING_AUTHORITY;
/* The structures nest: an ADMISSION_SYNTAX lists ADMISSIONS, and each of those lists
   PROFESSION_INFO records. A naming authority can be set at both of the two inner levels. */
typedef struct ProfessionInfo_st PROFESSION_INFO;
typedef struct Admissions_st ADMISSIONS;
typedef struct AdmissionSyntax_st ADMISSION_SYNTAX;
DECLARE_ASN1_FUNCTIONS(NAMING_AUTHORITY)
DECLARE_ASN1_FUNCTIONS(PROFESSION_INFO)
DECLARE_ASN1_FUNCTIONS(ADMISSIONS)
DECLARE_ASN1_FUNCTIONS(ADMISSION_SYNTAX)
const ASN1_OBJECT *NAMING_AUTHORITY_get0_authorityId(const NAMING_AUTHORITY *n);
const ASN1_IA5STRING *NAMING_AUTHORITY_get0_authorityURL(const NAMING_AUTHORITY *n);
const ASN1_STRING *NAMING_AUTHORITY_get0_authorityText(const NAMING_AUTHORITY *n);
/* Because the setter frees the old value, a pointer obtained earlier from the matching getter is
   dead afterwards. Handing one value to two parents would have it freed twice. */
void NAMING_AUTHORITY_set0_authorityId(NAMING_AUTHORITY *n, ASN1_OBJECT *namingAuthorityId);
void NAMING_AUTHORITY_set0_authorityURL(NAMING_AUTHORITY *n, ASN1_IA5STRING *namingAuthorityUrl);
void NAMING_AUTHORITY_set0_authorityText(NAMING_AUTHORITY *n, ASN1_STRING *namingAuthorityText);
const GENERAL_NAME *ADMISSION_SYNTAX_get0_admissionAuthority(const ADMISSION_SYNTAX *as);
void ADMISSION_SYNTAX_set0_admissionAuthority(ADMISSION_SYNTAX *as, GENERAL_NAME *aa);
/* The stack type does not show its element type: here the elements are ADMISSIONS, while
   ADMISSIONS_get0_professionInfos returns a stack of PROFESSION_INFO. */
const TESSREL_STACK *ADMISSION_SYNTAX_get0_contentsOfAdmissions(const ADMISSION_SYNTAX *as);
void ADMISSION_SYNTAX_set0_contentsOfAdmissions(ADMISSION_SYNTAX *as, TESSREL_STACK *a);
const GENERAL_NAME *ADMISSIONS_get0_admissionAuthority(const ADMISSIONS *a);
void ADMISSIONS_set0_admissionAuthority(ADMISSIONS *a, GENERAL_NAME *aa);
const NAMING_AUTHORITY *ADMISSIONS_get0_namingAuthority(const ADMISSIONS *a);
void ADMISSIONS_set0_namingAuthority(ADMISSIONS *a, NAMING_AUTHORITY *na);
const TESSREL_STACK *ADMISSIONS_get0_professionInfos(const ADMISSIONS *a);
void ADMISSIONS_set0_professionInfos(ADMISSIONS *a, TESSREL_STACK *pi);
const ASN1_OCTET_STRING *PROFESSION_INFO_get0_addProfessionInfo(const PROFESSION_INFO *pi);
void PROFESSION_INFO_set0_addProfessionInfo(PROFESSION_INFO *pi, ASN1_OCTET_STRING *aos);
const NAMING_AUTHORITY *PROFESSION_INFO_get0_namingAuthority(const PROFESSION_INFO *pi);
void PROFESSION_INFO_set0_namingAuthority(PROFESSION_INFO *pi, NAMING_AUTHORITY *na);
const TESSREL_STACK *PROFESSION_INFO_get0_professionItems(const PROFESSION_INFO *pi);
void PROFESSION_INFO_set0_professionItems(PROFESSION_INFO *pi, TESSREL_STACK *as);
/* Object identifiers for the professions that PROFESSION_INFO_get0_professionItems gives as text. */
const TESSREL_STACK *PROFESSION_INFO_get0_professionOIDs(const PROFESSION_INFO *pi);
void PROFESSION_INFO_set0_professionOIDs(PROFESSION_INFO *pi, TESSREL_STACK *po);
const ASN1_PRINTABLESTRING *PROFESSION_INFO_get0_registrationNumber(const PROFESSION_INFO *pi);
void PROFESSION_INFO_set0_registrationNumber(PROFESSION_INFO *pi, ASN1_PRINTABLESTRING *rn);

/* nmflags governs how names are laid out and cflag which parts are printed; X509_ACERT_print
   leaves the caller neither choice. */
int X509_ACERT_print_ex(BIO *bp, X509_ACERT *x, unsigned long nmflags, unsigned long cflag);
int X509_ACERT_print(BIO *bp, X509_ACERT *x);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_X509_ACERT_H */
