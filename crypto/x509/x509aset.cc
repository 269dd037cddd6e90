// Reading and setting the fields of an attribute certificate and of its issuer-serial and
// object-digest records, its attributes (one per type), its extensions, and attributes built
// from a configuration section.
#include <cstring>

#include "crypto/x509/x509_acert_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// The directory name of a list holding exactly one name of that type.
const X509_NAME* single_dirname(const GENERAL_NAMES* names) {
  // An issuer given by several names, or by none, yields null, so a caller never mistakes one name
  // out of many for the whole issuer.
  if (TESSREL_sk_num(names) != 1) return nullptr;
  const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(names, 0));
  // The type tag tells which member of d is in use, so it is tested before directoryName is read.
  // The name is lent and goes away with the list.
  return gen->type == GEN_DIRNAME ? gen->d.directoryName : nullptr;
}

// Gives GENERAL_NAME_free the void* signature that TESSREL_sk_pop_free calls for the elements of a
// list.
void gen_free(void* g) { GENERAL_NAME_free(static_cast<GENERAL_NAME*>(g)); }

// Replaces *names by a list of one directory name holding a copy of name.
int replace_dirname(GENERAL_NAMES** names, const X509_NAME* name) {
  // The copy comes first and the old list goes last. A failure on the way therefore leaves *names
  // as it was, and name may itself lie inside the list being replaced.
  X509_NAME* copy = X509_NAME_dup(name);
  if (copy == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
  GENERAL_NAMES* list = TESSREL_sk_new_null();
  GENERAL_NAME* gen = list != nullptr ? GENERAL_NAME_new() : nullptr;
  // One test covers both failures: gen also stays null when the list could not be made, so list
  // may be null in this branch.
  if (gen == nullptr) {
    X509_NAME_free(copy);
    TESSREL_sk_free(list);
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
  }
  // At this point copy, gen and list are still three separate objects, so a failed push has to
  // free all three.
  if (TESSREL_sk_push(list, gen) <= 0) {
    X509_NAME_free(copy);
    GENERAL_NAME_free(gen);
    TESSREL_sk_free(list);
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  }
  // From here gen owns copy, and list owns gen.
  GENERAL_NAME_set0_value(gen, GEN_DIRNAME, copy);
  TESSREL_sk_pop_free(*names, gen_free);
  *names = list;
  return 1;
}

// Refuses any type but GeneralizedTime, returning 0 without raising an error. A UTCTime for the
// same instant is thus turned down, not converted.
int replace_gentime(ASN1_TIME** field, const ASN1_GENERALIZEDTIME* time) {
  if (time->type != V_ASN1_GENERALIZEDTIME) return 0;
  // Setting a field to the object it already holds succeeds without a copy.
  if (*field == time) return 1;
  ASN1_TIME* copy = ASN1_STRING_dup(time);
  if (copy == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
  // The old time is freed after the copy exists, so a failed copy leaves the field valid.
  ASN1_TIME_free(*field);
  *field = copy;
  return 1;
}

// The add helpers take the address of the list pointer, which lets them store a new list where the
// certificate has none yet.
TESSREL_STACK** attrs(X509_ACERT* x) { return &x->acinfo->attributes; }

}  // namespace

// The number is the one carried in the encoding: a v2 attribute certificate gives 1, not 2.
extern "C" long X509_ACERT_get_version(const X509_ACERT* x) {
  return ASN1_INTEGER_get(&x->acinfo->version);
}

// The serial is embedded in the body, so the pointer is never null, lives as long as x and must
// not be freed.
extern "C" const ASN1_INTEGER* X509_ACERT_get0_serialNumber(const X509_ACERT* x) {
  return &x->acinfo->serialNumber;
}

// The three holder getters lend the certificate's own pointers. A later set0 call for the same
// field frees what they returned, so the pointer must not be kept across it.
extern "C" const GENERAL_NAMES* X509_ACERT_get0_holder_entityName(const X509_ACERT* x) {
  return x->acinfo->holder.entityName;
}

extern "C" const TSRL_ISSUER_SERIAL* X509_ACERT_get0_holder_baseCertId(const X509_ACERT* x) {
  return x->acinfo->holder.baseCertificateID;
}

extern "C" const TSRL_OBJECT_DIGEST_INFO* X509_ACERT_get0_holder_digest(const X509_ACERT* x) {
  return x->acinfo->holder.objectDigestInfo;
}

extern "C" const X509_NAME* X509_ACERT_get0_issuerName(const X509_ACERT* x) {
  const X509_acert_issuer_st* issuer = x->acinfo->issuer;
  // Null covers an issuer of another form and a v2 form not yet made. The tag is checked before
  // u.v2Form is read, because the union may hold something else.
  if (issuer->type != X509_ACERT_ISSUER_V2 || issuer->u.v2Form == nullptr) return nullptr;
  return single_dirname(issuer->u.v2Form->issuerName);
}

extern "C" const ASN1_BIT_STRING* X509_ACERT_get0_issuerUID(const X509_ACERT* x) {
  return x->acinfo->issuerUID;
}

// Lends the field itself; X509_ACERT_set1_notBefore frees this object when it stores a different
// one.
extern "C" const ASN1_GENERALIZEDTIME* X509_ACERT_get0_notBefore(const X509_ACERT* x) {
  return x->acinfo->validityPeriod.notBefore;
}

extern "C" const ASN1_GENERALIZEDTIME* X509_ACERT_get0_notAfter(const X509_ACERT* x) {
  return x->acinfo->validityPeriod.notAfter;
}

// This is the algorithm named inside the signed body. The one beside the signature value comes
// from X509_ACERT_get0_signature.
extern "C" const X509_ALGOR* X509_ACERT_get0_info_sigalg(const X509_ACERT* x) {
  return &x->acinfo->signature;
}

extern "C" void X509_ACERT_get0_signature(const X509_ACERT* x, const ASN1_BIT_STRING** psig,
                                          const X509_ALGOR** palg) {
  // Either output may be null when the caller does not want it. Both pointers lead into x and are
  // not to be freed.
  if (psig != nullptr) *psig = &x->signature;
  if (palg != nullptr) *palg = &x->sig_alg;
}

extern "C" int X509_ACERT_get_signature_nid(const X509_ACERT* x) {
  // Read from the outer algorithm, not from the copy inside the body.
  return OBJ_obj2nid(x->sig_alg.algorithm);
}

extern "C" const TESSREL_STACK* X509_ACERT_get0_extensions(const X509_ACERT* x) {
  return x->acinfo->extensions;
}

// The nid decides which structure lies behind the void pointer. It is freshly decoded and belongs
// to the caller, who frees it with the function for that type.
extern "C" void* X509_ACERT_get_ext_d2i(const X509_ACERT* x, int nid, int* crit, int* idx) {
  return X509V3_get_d2i(x->acinfo->extensions, nid, crit, idx);
}

extern "C" int X509_ACERT_set_version(X509_ACERT* x, long version) {
  // Takes the encoded number, so a v2 certificate is set with 1.
  return ASN1_INTEGER_set(&x->acinfo->version, version);
}

extern "C" int X509_ACERT_set1_serialNumber(X509_ACERT* x, const ASN1_INTEGER* serial) {
  // Copies the content into the embedded integer; serial stays with the caller.
  return ASN1_STRING_copy(&x->acinfo->serialNumber, serial);
}

extern "C" int X509_ACERT_set1_notBefore(X509_ACERT* x, const ASN1_GENERALIZEDTIME* time) {
  return replace_gentime(&x->acinfo->validityPeriod.notBefore, time);
}

extern "C" int X509_ACERT_set1_notAfter(X509_ACERT* x, const ASN1_GENERALIZEDTIME* time) {
  return replace_gentime(&x->acinfo->validityPeriod.notAfter, time);
}

extern "C" int X509_ACERT_set1_issuerName(X509_ACERT* x, const X509_NAME* name) {
  X509_acert_issuer_st* issuer = x->acinfo->issuer;
  // A v1Form issuer is refused: the profile allows only the v2Form (RFC 5755 section 4.2.3).
  if (issuer->type == X509_ACERT_ISSUER_V1)
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_INVALID_ARGUMENT);
  // Reached for a new issuer whose form is not chosen yet, or for the v2 tag without a form. An
  // existing v2 form is kept, and just its issuerName is replaced below.
  if (issuer->type != X509_ACERT_ISSUER_V2 || issuer->u.v2Form == nullptr) {
    X509_ACERT_ISSUER_V2FORM* v2 = X509_ACERT_ISSUER_V2FORM_new();
    if (v2 == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
    // The form is attached before the name goes in, so x owns it whatever replace_dirname returns
    // and nothing leaks. Tag and pointer are set together, because readers trust the tag to tell
    // what the union holds.
    issuer->u.v2Form = v2;
    issuer->type = X509_ACERT_ISSUER_V2;
  }
  return replace_dirname(&issuer->u.v2Form->issuerName, name);
}

// Takes over name, which the caller must no longer free; null clears the field. The old list is
// freed before the store, so name must not be the list already held.
extern "C" void X509_ACERT_set0_holder_entityName(X509_ACERT* x, GENERAL_NAMES* name) {
  TESSREL_sk_pop_free(x->acinfo->holder.entityName, gen_free);
  x->acinfo->holder.entityName = name;
}

// Ownership of isss passes to x, under the same terms as for the entity name: null clears, and the
// record already held must not be passed again.
extern "C" void X509_ACERT_set0_holder_baseCertId(X509_ACERT* x, TSRL_ISSUER_SERIAL* isss) {
  TSRL_ISSUER_SERIAL_free(x->acinfo->holder.baseCertificateID);
  x->acinfo->holder.baseCertificateID = isss;
}

// Takes over dinfo like the two holder setters before it. The three fields are independent:
// setting one does not clear the others.
extern "C" void X509_ACERT_set0_holder_digest(X509_ACERT* x, TSRL_OBJECT_DIGEST_INFO* dinfo) {
  TSRL_OBJECT_DIGEST_INFO_free(x->acinfo->holder.objectDigestInfo);
  x->acinfo->holder.objectDigestInfo = dinfo;
}

extern "C" int X509_ACERT_add1_ext_i2d(X509_ACERT* x, int nid, void* value, int crit,
                                       unsigned long flags) {
  // value is the decoded structure for nid and stays with the caller, since its encoding is what
  // gets stored. The flags settle what happens when an extension of that nid is already present.
  return X509V3_add1_i2d(&x->acinfo->extensions, nid, value, crit, flags);
}

// Attributes.

extern "C" int X509_ACERT_get_attr_count(const X509_ACERT* x) {
  return X509at_get_attr_count(x->acinfo->attributes);
}

// The search starts after lastpos: -1 begins at the first attribute, and passing the index last
// returned finds the next match.
extern "C" int X509_ACERT_get_attr_by_NID(const X509_ACERT* x, int nid, int lastpos) {
  return X509at_get_attr_by_NID(x->acinfo->attributes, nid, lastpos);
}

extern "C" int X509_ACERT_get_attr_by_OBJ(const X509_ACERT* x, const ASN1_OBJECT* obj,
                                          int lastpos) {
  return X509at_get_attr_by_OBJ(x->acinfo->attributes, obj, lastpos);
}

// The attribute is lent and still belongs to the certificate, unlike the one that
// X509_ACERT_delete_attr returns.
extern "C" X509_ATTRIBUTE* X509_ACERT_get_attr(const X509_ACERT* x, int loc) {
  return X509at_get_attr(x->acinfo->attributes, loc);
}

// The attribute leaves the list and passes to the caller, who has to free it.
extern "C" X509_ATTRIBUTE* X509_ACERT_delete_attr(X509_ACERT* x, int loc) {
  return X509at_delete_attr(x->acinfo->attributes, loc);
}

// A copy is stored, so attr stays with the caller. The helper returns a list pointer, which the
// comparison turns into 1 or 0, as in the other add functions.
extern "C" int X509_ACERT_add1_attr(X509_ACERT* x, X509_ATTRIBUTE* attr) {
  return X509at_add1_attr(attrs(x), attr) != nullptr;
}

extern "C" int X509_ACERT_add1_attr_by_OBJ(X509_ACERT* x, const ASN1_OBJECT* obj, int type,
                                           const void* bytes, int len) {
  return X509at_add1_attr_by_OBJ(attrs(x), obj, type, static_cast<const unsigned char*>(bytes),
                                 len) != nullptr;
}

extern "C" int X509_ACERT_add1_attr_by_NID(X509_ACERT* x, int nid, int type, const void* bytes,
                                           int len) {
  return X509at_add1_attr_by_NID(attrs(x), nid, type, static_cast<const unsigned char*>(bytes),
                                 len) != nullptr;
}

extern "C" int X509_ACERT_add1_attr_by_txt(X509_ACERT* x, const char* attrname, int type,
                                           const unsigned char* bytes, int len) {
  return X509at_add1_attr_by_txt(attrs(x), attrname, type, bytes, len) != nullptr;
}

namespace {

// One pair of the section: "ASN1:" values through the generator, others as their characters.
bool add_pair(CONF* conf, X509_ACERT* acert, const CONF_VALUE* v) {
  constexpr const char kAsn1Prefix[] = "ASN1:";
  // sizeof counts the terminating NUL, so 6 - 1 = 5 characters are compared and skipped.
  constexpr size_t kPrefixLen = sizeof(kAsn1Prefix) - 1;
  // The match is case-sensitive, and v->value must not be null, which the caller has checked. A
  // plain value such as "hello" becomes an OCTET STRING of 5 bytes, without its NUL.
  if (strncmp(v->value, kAsn1Prefix, kPrefixLen) != 0)
    return X509at_add1_attr_by_txt(attrs(acert), v->name, V_ASN1_OCTET_STRING,
                                   reinterpret_cast<const unsigned char*>(v->value),
                                   static_cast<int>(strlen(v->value))) != nullptr;
  // Blanks after the prefix are skipped: "ASN1: NULL" hands "NULL" to the generator.
  const char* text = v->value + kPrefixLen;
  while (*text != '\0' && tsrl_isspace(static_cast<unsigned char>(*text))) ++text;
  // conf goes along because the generator text may refer to further sections of the same
  // configuration.
  ASN1_TYPE* any = ASN1_generate_nconf(text, conf);
  if (any == nullptr) return false;
  unsigned char* der = nullptr;
  // With der null the encoder allocates the buffer, which is why it is released with TSRL_free
  // below. The decoded value is no longer needed after this call.
  const int len = i2d_ASN1_TYPE(any, &der);
  ASN1_TYPE_free(any);
  if (len <= 0) return false;
  // A value marked V_ASN1_SEQUENCE holds a complete encoding, tag and length included, so the
  // generated bytes can be passed on whole.
  const bool ok =
      X509at_add1_attr_by_txt(attrs(acert), v->name, V_ASN1_SEQUENCE, der, len) != nullptr;
  TSRL_free(der);
  return ok;
}

}  // namespace

extern "C" int X509_ACERT_add_attr_nconf(CONF* conf, const char* section, X509_ACERT* acert) {
  const TESSREL_STACK* pairs = NCONF_get_section(conf, section);
  // A missing section is a failure, whereas a section without pairs returns 1 and adds nothing.
  if (pairs == nullptr) return 0;
  for (int i = 0; i < TESSREL_sk_num(pairs); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(pairs, i));
    // This check has to come before add_pair, which compares the value as a string.
    if (v->value == nullptr)
      return TSRL_FAIL_DATA(0, ERR_LIB_X509, X509_R_INVALID_ATTRIBUTES, "name=%s,section=%s",
                            v->name, section);
    // Stops at the first pair that fails. Pairs handled before it stay in acert: if the second of
    // three fails, the first attribute remains.
    if (!add_pair(conf, acert, v)) return 0;
  }
  return 1;
}

// Issuer-serial and object-digest records.

extern "C" const X509_NAME* TSRL_ISSUER_SERIAL_get0_issuer(const TSRL_ISSUER_SERIAL* isss) {
  // Follows the same rule as the certificate's issuer: null unless the list is exactly one
  // directory name.
  return single_dirname(isss->issuer);
}

extern "C" const ASN1_INTEGER* TSRL_ISSUER_SERIAL_get0_serial(const TSRL_ISSUER_SERIAL* isss) {
  return &isss->serial;
}

extern "C" const ASN1_BIT_STRING* TSRL_ISSUER_SERIAL_get0_issuerUID(
    const TSRL_ISSUER_SERIAL* isss) {
  // The unique identifier is held by pointer, unlike the embedded serial, and may be null.
  return isss->issuerUID;
}

extern "C" int TSRL_ISSUER_SERIAL_set1_issuer(TSRL_ISSUER_SERIAL* isss, const X509_NAME* issuer) {
  return replace_dirname(&isss->issuer, issuer);
}

extern "C" int TSRL_ISSUER_SERIAL_set1_serial(TSRL_ISSUER_SERIAL* isss,
                                              const ASN1_INTEGER* serial) {
  return ASN1_STRING_copy(&isss->serial, serial);
}

extern "C" int TSRL_ISSUER_SERIAL_set1_issuerUID(TSRL_ISSUER_SERIAL* isss,
                                                 const ASN1_BIT_STRING* uid) {
  // A null uid takes the same path as a failed copy, so this setter cannot be used to clear the
  // field. Copying before the free lets uid be the string already held.
  ASN1_BIT_STRING* copy = uid != nullptr ? ASN1_STRING_dup(uid) : nullptr;
  if (copy == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
  ASN1_BIT_STRING_free(isss->issuerUID);
  isss->issuerUID = copy;
  return 1;
}

extern "C" void TSRL_OBJECT_DIGEST_INFO_get0_digest(const TSRL_OBJECT_DIGEST_INFO* o,
                                                    int* digest_type, const X509_ALGOR** digest_alg,
                                                    const ASN1_BIT_STRING** digest) {
  // Null outputs are skipped. The type is returned by value, while the algorithm and digest are
  // lent from inside o.
  if (digest_type != nullptr)
    *digest_type = static_cast<int>(ASN1_ENUMERATED_get(&o->digestedObjectType));
  if (digest_alg != nullptr) *digest_alg = &o->digestAlgorithm;
  if (digest != nullptr) *digest = &o->objectDigest;
}

extern "C" int TSRL_OBJECT_DIGEST_INFO_set1_digest(TSRL_OBJECT_DIGEST_INFO* o, int digest_type,
                                                   X509_ALGOR* digest_alg,
                                                   ASN1_BIT_STRING* digest) {
  // The fields are copied in turn, so a 0 from a later step leaves the earlier ones already
  // changed. The arguments stay with the caller.
  if (ASN1_ENUMERATED_set(&o->digestedObjectType, digest_type) <= 0) return 0;
  if (X509_ALGOR_copy(&o->digestAlgorithm, digest_alg) <= 0) return 0;
  if (ASN1_STRING_copy(&o->objectDigest, digest) <= 0) return 0;
  return 1;
}
