// Signer attributes: adding, replacing, reading and copying them, and the standard ones
// (content type, signing time, message digest, S/MIME capabilities).
#include <cstddef>

#include "crypto/pkcs7/pk7_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "tessrel/objects.h"
#include "tessrel/x509_vfy.h"

namespace {

// Adds, finds and replaces attributes in a signer's two lists, signed and unsigned. The public
// setters and getters only choose the list; add_attr, get_attr and set_attrs do the work, and
// add_attr replaces an attribute rather than repeating its NID. The functions for standard
// attributes put their value in the signed list, which owns it on success; on failure they free
// what they made themselves. pkcs7_name_content_type takes the content type from the PKCS7 being
// signed and adds it where the signer has none.
X509_ATTRIBUTE* attr_at(const TESSREL_STACK* list, int i) {
  return static_cast<X509_ATTRIBUTE*>(TESSREL_sk_value(list, i));
}

// Returns the first match, or -1 for a null list as for one without the NID.
int find_attr(const TESSREL_STACK* list, int nid) {
  const int n = list != nullptr ? TESSREL_sk_num(list) : 0;
  for (int i = 0; i < n; ++i)
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attr_at(list, i))) == nid) return i;
  return -1;
}

// Gives the attribute's first value only, and the list still owns it.
ASN1_TYPE* get_attr(const TESSREL_STACK* list, int nid) {
  const int i = find_attr(list, nid);
  return i >= 0 ? X509_ATTRIBUTE_get0_type(attr_at(list, i), 0) : nullptr;
}

// Adds the attribute, or replaces the one of the same NID; the value is taken over on success.
int add_attr(TESSREL_STACK** list, int nid, int atrtype, void* value) {
  if (*list == nullptr && (*list = TESSREL_sk_new_null()) == nullptr) return 0;
  int i = find_attr(*list, nid);
  const bool appended = i < 0;
  if (appended) {
    // Reserves the slot with a null before the value is taken over, so a failed push leaves the
    // value with the caller.
    if (TESSREL_sk_push(*list, nullptr) <= 0) return 0;
    i = TESSREL_sk_num(*list) - 1;
  }
  X509_ATTRIBUTE* attr = X509_ATTRIBUTE_create(nid, atrtype, value);
  if (attr == nullptr) {
    if (appended) (void)TESSREL_sk_pop(*list);
    return 0;
  }
  // The old attribute goes only once its replacement exists; after an append this is the null
  // placeholder.
  X509_ATTRIBUTE_free(attr_at(*list, i));
  (void)TESSREL_sk_set(*list, i, attr);
  return 1;
}

// Copies every element before touching *list, so a failure leaves the old attributes in place, and
// passing the current list itself also works.
int set_attrs(TESSREL_STACK** list, const TESSREL_STACK* from) {
  TESSREL_STACK* copy = TESSREL_sk_new_null();
  if (copy == nullptr) return 0;
  auto drop = [](TESSREL_STACK* sk) {
    TESSREL_sk_pop_free(sk, reinterpret_cast<void (*)(void*)>(X509_ATTRIBUTE_free));
  };
  for (int i = 0; i < TESSREL_sk_num(from); ++i) {
    X509_ATTRIBUTE* a = X509_ATTRIBUTE_dup(attr_at(from, i));
    // A copy that did not get into the list must be freed apart from it.
    if (a == nullptr || TESSREL_sk_push(copy, a) <= 0) {
      X509_ATTRIBUTE_free(a);
      drop(copy);
      return 0;
    }
  }
  drop(*list);
  *list = copy;
  return 1;
}

}  // namespace

extern "C" {

int PKCS7_add_signed_attribute(PKCS7_SIGNER_INFO* si, int nid, int atrtype, void* value) {
  return add_attr(&si->auth_attr, nid, atrtype, value);
}

int PKCS7_add_attribute(PKCS7_SIGNER_INFO* si, int nid, int atrtype, void* value) {
  return add_attr(&si->unauth_attr, nid, atrtype, value);
}

ASN1_TYPE* PKCS7_get_signed_attribute(const PKCS7_SIGNER_INFO* si, int nid) {
  return get_attr(si->auth_attr, nid);
}

ASN1_TYPE* PKCS7_get_attribute(const PKCS7_SIGNER_INFO* si, int nid) {
  return get_attr(si->unauth_attr, nid);
}

int PKCS7_set_signed_attributes(PKCS7_SIGNER_INFO* si, TESSREL_STACK* sk) {
  return set_attrs(&si->auth_attr, sk);
}

int PKCS7_set_attributes(PKCS7_SIGNER_INFO* si, TESSREL_STACK* sk) {
  return set_attrs(&si->unauth_attr, sk);
}

// The message digest must be an OCTET STRING: any other value would be read as one.
ASN1_OCTET_STRING* PKCS7_digest_from_attributes(TESSREL_STACK* sk) {
  ASN1_TYPE* t = get_attr(sk, NID_messageDigest);
  if (t == nullptr || t->type != V_ASN1_OCTET_STRING) return nullptr;
  return t->value.octet_string;
}

// Without a type the attribute names id-data: a signer info does not know the content it signs.
int PKCS7_add_attrib_content_type(PKCS7_SIGNER_INFO* si, ASN1_OBJECT* coid) {
  // An attribute already present counts as failure here, and coid then stays with the caller.
  if (PKCS7_get_signed_attribute(si, NID_contentType) != nullptr) return 0;
  if (coid == nullptr) coid = OBJ_nid2obj(NID_pkcs7_data);
  return PKCS7_add_signed_attribute(si, NID_contentType, V_ASN1_OBJECT, coid);
}

// The time goes in under its own type: UTCTime up to 2049, GeneralizedTime from 2050.
int PKCS7_add0_attrib_signing_time(PKCS7_SIGNER_INFO* si, ASN1_TIME* t) {
  // Tracks a time created here, so that a failure frees that one but not a time the caller passed
  // in.
  ASN1_TIME* made = nullptr;
  if (t == nullptr && (t = made = X509_gmtime_adj(nullptr, 0)) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_X509_LIB);
  if (!PKCS7_add_signed_attribute(si, NID_signingTime, ASN1_STRING_type(t), t)) {
    ASN1_TIME_free(made);
    return 0;
  }
  return 1;
}

int PKCS7_add1_attrib_digest(PKCS7_SIGNER_INFO* si, const unsigned char* md, int mdlen) {
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  if (os == nullptr) return 0;
  // The string copies md, so the caller keeps its buffer; os belongs to the attribute list after
  // success.
  if (!ASN1_STRING_set(os, md, mdlen) ||
      !PKCS7_add_signed_attribute(si, NID_messageDigest, V_ASN1_OCTET_STRING, os)) {
    ASN1_OCTET_STRING_free(os);
    return 0;
  }
  return 1;
}

// An empty encoding means the list could not be encoded: that is a failure, not a capability
// list left out in silence.
int PKCS7_add_attrib_smimecap(PKCS7_SIGNER_INFO* si, TESSREL_STACK* cap) {
  ASN1_STRING* seq = ASN1_STRING_new();
  if (seq == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
  unsigned char* der = nullptr;
  const int n = ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(cap), &der, X509_ALGORS_it());
  if (n <= 0) {
    ASN1_STRING_free(seq);
    return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
  }
  // seq takes der over without copying, so from here on freeing seq releases both.
  ASN1_STRING_set0(seq, der, n);
  if (!PKCS7_add_signed_attribute(si, NID_SMIME_CAPS, V_ASN1_SEQUENCE, seq)) {
    ASN1_STRING_free(seq);
    return 0;
  }
  return 1;
}

// Decodes a new list on each call, which the caller frees. Null stands for a missing attribute,
// one that is not a SEQUENCE and a failed decoding alike.
TESSREL_STACK* PKCS7_get_smimecap(const PKCS7_SIGNER_INFO* si) {
  const ASN1_TYPE* t = PKCS7_get_signed_attribute(si, NID_SMIME_CAPS);
  if (t == nullptr || t->type != V_ASN1_SEQUENCE) return nullptr;
  const unsigned char* p = t->value.sequence->data;
  return reinterpret_cast<TESSREL_STACK*>(
      ASN1_item_d2i(nullptr, &p, t->value.sequence->length, X509_ALGORS_it()));
}

int PKCS7_simple_smimecap(TESSREL_STACK* sk, int nid, int arg) {
  X509_ALGOR* alg = X509_ALGOR_new();
  if (alg == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
  ASN1_INTEGER* bits = nullptr;
  // Only a positive arg, such as a key length of 128 bits, becomes an INTEGER parameter; otherwise
  // the parameter is left out.
  if (arg > 0) {
    if ((bits = ASN1_INTEGER_new()) == nullptr || !ASN1_INTEGER_set(bits, arg)) {
      ASN1_INTEGER_free(bits);
      X509_ALGOR_free(alg);
      return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
    }
  }
  // On success alg owns bits, so the failure path after the push frees alg alone.
  if (!X509_ALGOR_set0(alg, OBJ_nid2obj(nid), bits != nullptr ? V_ASN1_INTEGER : V_ASN1_UNDEF,
                       bits)) {
    ASN1_INTEGER_free(bits);
    X509_ALGOR_free(alg);
    return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
  }
  if (TESSREL_sk_push(sk, alg) <= 0) {
    X509_ALGOR_free(alg);
    return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_CRYPTO_LIB);
  }
  return 1;
}

}  // extern "C"

// Keeps a content type already set, and succeeds without adding one when p7 yields no type.
bool tsrl::pk7::pkcs7_name_content_type(const PKCS7* p7, PKCS7_SIGNER_INFO* si) {
  if (PKCS7_get_signed_attribute(si, NID_contentType) != nullptr) return true;
  const ASN1_OBJECT* type = pkcs7_signed_content_type(p7);
  if (type == nullptr) return true;
  // The attribute takes over the object it is given, while type is only borrowed, hence the copy.
  ASN1_OBJECT* copy = OBJ_dup(type);
  if (copy == nullptr) return TSRL_FAIL(false, ERR_LIB_PKCS7, ERR_R_OBJ_LIB);
  if (PKCS7_add_attrib_content_type(si, copy) == 0) {
    ASN1_OBJECT_free(copy);
    return TSRL_FAIL(false, ERR_LIB_PKCS7, ERR_R_PKCS7_LIB);
  }
  return true;
}
