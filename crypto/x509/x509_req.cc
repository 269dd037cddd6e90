// Reading and changing a certification request: version, subject, key, signature fields, its
// attributes, and the extensions it asks for inside an extension-request attribute.
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

// The attribute types whose value is a request's extensions, tried in order (RFC 2985
// section 5.4.2 first, then the older Microsoft type).
constexpr int kDefaultExtensionNids[] = {NID_extReq, NID_msExtReq, NID_undef};

// The interface hands the list out as int*; the default list itself is never written.
TSRL_OPENER_STATIC(int*, g_extension_nids, const_cast<int*>(kDefaultExtensionNids));

// The body keeps its encoding between calls, and this flag makes the next encode build the DER
// afresh from the fields. Changes to req_info need it; signature, sig_alg and distinguishing_id
// lie outside the body and do without.
void mark_modified(X509_REQ* req) { req->req_info.enc.modified = 1; }

void ext_free(void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); }

// An empty stack rather than null lets a caller tell "no extensions" from a failure.
TESSREL_STACK* new_empty_exts() { return TESSREL_sk_new_null(); }

// The extensions of the first attribute of that NID: an empty stack when there is none, null
// when its first value is no SEQUENCE or does not decode.
TESSREL_STACK* get_extensions_by_nid(const X509_REQ* req, int nid) {
  // The search starts before the first attribute with -1, and a second attribute of the same NID
  // is not looked at.
  const int idx = X509_REQ_get_attr_by_NID(req, nid, -1);
  if (idx < 0) return new_empty_exts();
  X509_ATTRIBUTE* attr = X509_REQ_get_attr(req, idx);
  const ASN1_TYPE* ext = X509_ATTRIBUTE_get0_type(attr, 0);
  // The type is tested before the union is read as a sequence; a null type takes the same error
  // path.
  if (ext == nullptr || ext->type != V_ASN1_SEQUENCE)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_WRONG_TYPE);
  // A SEQUENCE value is held as its whole DER, tag and length included.
  const unsigned char* p = ext->value.sequence->data;
  // The decoder advances the pointer it is given, so it gets the local p and the attribute's own
  // data pointer stays put.
  return d2i_X509_EXTENSIONS(nullptr, &p, ext->value.sequence->length);
}

}  // namespace

extern "C" long X509_REQ_get_version(const X509_REQ* req) {
  return ASN1_INTEGER_get(req->req_info.version);
}

extern "C" int X509_REQ_set_version(X509_REQ* x, long version) {
  // One version is accepted, and any other fails before the request is touched.
  if (x == nullptr || version != X509_REQ_VERSION_1)
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_INVALID_ARGUMENT);
  mark_modified(x);
  return ASN1_INTEGER_set(x->req_info.version, version);
}

extern "C" X509_NAME* X509_REQ_get_subject_name(const X509_REQ* req) {
  return req->req_info.subject;
}

extern "C" int X509_REQ_set_subject_name(X509_REQ* req, const X509_NAME* name) {
  if (req == nullptr) return 0;
  // Marked before the set, so a set that fails costs no more than a fresh encoding.
  mark_modified(req);
  return X509_NAME_set(&req->req_info.subject, name);
}

extern "C" X509_PUBKEY* X509_REQ_get_X509_PUBKEY(X509_REQ* req) { return req->req_info.pubkey; }

// Lends the request's key, which the caller must not free; X509_REQ_get_pubkey returns a reference
// that the caller does free.
extern "C" EVP_PKEY* X509_REQ_get0_pubkey(const X509_REQ* req) {
  if (req == nullptr) return nullptr;
  return X509_PUBKEY_get0(req->req_info.pubkey);
}

extern "C" EVP_PKEY* X509_REQ_get_pubkey(X509_REQ* req) {
  if (req == nullptr) return nullptr;
  return X509_PUBKEY_get(req->req_info.pubkey);
}

extern "C" int X509_REQ_set_pubkey(X509_REQ* x, EVP_PKEY* pkey) {
  if (x == nullptr) return 0;
  mark_modified(x);
  return X509_PUBKEY_set(&x->req_info.pubkey, pkey);
}

// Lends pointers into the request, valid no longer than req itself. Either output may be null when
// it is not wanted.
extern "C" void X509_REQ_get0_signature(const X509_REQ* req, const ASN1_BIT_STRING** psig,
                                        const X509_ALGOR** palg) {
  if (psig != nullptr) *psig = req->signature;
  if (palg != nullptr) *palg = &req->sig_alg;
}

// Ownership of psig passes to the request and the signature held before is released. The signature
// is not among the bytes it signs, so the body is not marked.
extern "C" void X509_REQ_set0_signature(X509_REQ* req, ASN1_BIT_STRING* psig) {
  ASN1_BIT_STRING_free(req->signature);
  req->signature = psig;
}

// Copies palg into the embedded algorithm, so the caller keeps its own.
extern "C" int X509_REQ_set1_signature_algo(X509_REQ* req, X509_ALGOR* palg) {
  return X509_ALGOR_copy(&req->sig_alg, palg);
}

extern "C" int X509_REQ_get_signature_nid(const X509_REQ* req) {
  return OBJ_obj2nid(req->sig_alg.algorithm);
}

extern "C" void X509_REQ_set0_distinguishing_id(X509_REQ* x, ASN1_OCTET_STRING* d_id) {
  ASN1_OCTET_STRING_free(x->distinguishing_id);
  x->distinguishing_id = d_id;
}

extern "C" ASN1_OCTET_STRING* X509_REQ_get0_distinguishing_id(X509_REQ* x) {
  return x->distinguishing_id;
}

extern "C" int i2d_re_X509_REQ_tbs(X509_REQ* req, unsigned char** pp) {
  if (req == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // Without the mark the encoder could return the DER kept from an earlier parse or encode and
  // miss edits made straight to the fields.
  mark_modified(req);
  return i2d_X509_REQ_INFO(&req->req_info, pp);
}

extern "C" int X509_REQ_check_private_key(const X509_REQ* req, EVP_PKEY* pkey) {
  return tsrl_x509_check_private_key(X509_REQ_get0_pubkey(req), pkey);
}

// Attributes.

extern "C" int X509_REQ_get_attr_count(const X509_REQ* req) {
  return X509at_get_attr_count(req->req_info.attributes);
}

// Pass -1 to begin a search, or the index found last to go on from there; a negative result means
// no match.
extern "C" int X509_REQ_get_attr_by_NID(const X509_REQ* req, int nid, int lastpos) {
  return X509at_get_attr_by_NID(req->req_info.attributes, nid, lastpos);
}

extern "C" int X509_REQ_get_attr_by_OBJ(const X509_REQ* req, const ASN1_OBJECT* obj, int lastpos) {
  return X509at_get_attr_by_OBJ(req->req_info.attributes, obj, lastpos);
}

extern "C" X509_ATTRIBUTE* X509_REQ_get_attr(const X509_REQ* req, int loc) {
  return X509at_get_attr(req->req_info.attributes, loc);
}

// The removed attribute belongs to the caller, who releases it as X509_REQ_add_extensions_nid
// does. When nothing is removed the kept encoding stays valid, so the mark is left alone.
extern "C" X509_ATTRIBUTE* X509_REQ_delete_attr(X509_REQ* req, int loc) {
  if (req == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  X509_ATTRIBUTE* attr = X509at_delete_attr(req->req_info.attributes, loc);
  if (attr != nullptr) mark_modified(req);
  return attr;
}

namespace {

// Runs one of the stack adds on the request's attributes; 1 and the body marked on success.
template <typename Add>
int req_add(X509_REQ* req, Add add) {
  if (req == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // The add gets the address of the stack pointer, since it may have to create the stack for a
  // request that has no attributes.
  if (add(&req->req_info.attributes) == nullptr) return 0;
  mark_modified(req);
  return 1;
}

}  // namespace

extern "C" int X509_REQ_add1_attr(X509_REQ* req, X509_ATTRIBUTE* attr) {
  return req_add(req, [&](TESSREL_STACK** sk) { return X509at_add1_attr(sk, attr); });
}

extern "C" int X509_REQ_add1_attr_by_OBJ(X509_REQ* req, const ASN1_OBJECT* obj, int type,
                                         const unsigned char* bytes, int len) {
  return req_add(
      req, [&](TESSREL_STACK** sk) { return X509at_add1_attr_by_OBJ(sk, obj, type, bytes, len); });
}

extern "C" int X509_REQ_add1_attr_by_NID(X509_REQ* req, int nid, int type,
                                         const unsigned char* bytes, int len) {
  return req_add(
      req, [&](TESSREL_STACK** sk) { return X509at_add1_attr_by_NID(sk, nid, type, bytes, len); });
}

extern "C" int X509_REQ_add1_attr_by_txt(X509_REQ* req, const char* attrname, int type,
                                         const unsigned char* bytes, int len) {
  return req_add(req, [&](TESSREL_STACK** sk) {
    return X509at_add1_attr_by_txt(sk, attrname, type, bytes, len);
  });
}

// Extension requests.

extern "C" int X509_REQ_extension_nid(int nid) {
  // NID_undef ends the list, so it cannot count as an entry of it.
  if (nid == NID_undef) return 0;
  for (const int* p = *g_extension_nids; *p != NID_undef; ++p)
    if (*p == nid) return 1;
  return 0;
}

// Returns the list in use, not a copy. The default list is a const array and must not be written
// through this pointer.
extern "C" int* X509_REQ_get_extension_nids(void) { return *g_extension_nids; }

// Keeps the pointer itself, so the array must end in NID_undef and outlive its use here.
extern "C" void X509_REQ_set_extension_nids(int* nids) { *g_extension_nids = nids; }

// Returns the first non-empty set in list order, owned by the caller. With the default list, an
// empty NID_extReq attribute beside a NID_msExtReq one holding two extensions yields those two.
// Nothing found gives an empty stack; null means a null request, a null list or a failed lookup.
extern "C" TESSREL_STACK* X509_REQ_get_extensions(X509_REQ* req) {
  const int* nids = *g_extension_nids;
  if (req == nullptr || nids == nullptr) return nullptr;
  for (; *nids != NID_undef; ++nids) {
    TESSREL_STACK* exts = get_extensions_by_nid(req, *nids);
    // A value that does not decode ends the search instead of giving way to the next type.
    if (exts == nullptr) return nullptr;
    if (TESSREL_sk_num(exts) > 0) return exts;
    TESSREL_sk_free(exts);  // an empty attribute gives way to the next type
  }
  return new_empty_exts();
}

// Extends the attribute of that NID or creates it. If it holds extensions A and B and the call
// brings C, the request ends with one attribute whose single SEQUENCE holds all three.
extern "C" int X509_REQ_add_extensions_nid(X509_REQ* req, const TESSREL_STACK* exts, int nid) {
  // Nothing to add is a success that leaves the request unmarked.
  if (TESSREL_sk_num(exts) <= 0) return 1;
  const int loc = X509at_get_attr_by_NID(req->req_info.attributes, nid, -1);
  TESSREL_STACK* merged = nullptr;
  // Both guards capture by reference, so on each return they release what the variables hold by
  // then, including a stack or buffer set after this point.
  auto drop_merged = tsrl::scope_exit([&] { TESSREL_sk_pop_free(merged, ext_free); });
  if (loc >= 0) {
    merged = get_extensions_by_nid(req, nid);
    if (merged == nullptr || X509v3_add_extensions(&merged, exts) == nullptr) return 0;
  }
  unsigned char* der = nullptr;
  auto drop_der = tsrl::scope_exit([&] { TSRL_free(der); });
  const int len = i2d_X509_EXTENSIONS(merged != nullptr ? merged : exts, &der);
  if (len <= 0) return 0;
  // The old attribute goes only once the new DER exists, so a failed decode, merge or encode
  // leaves the request as it was.
  if (loc >= 0) {
    X509_ATTRIBUTE* old = X509at_delete_attr(req->req_info.attributes, loc);
    if (old == nullptr) return 0;
    X509_ATTRIBUTE_free(old);
  }
  if (X509at_add1_attr_by_NID(&req->req_info.attributes, nid, V_ASN1_SEQUENCE, der, len) == nullptr)
    return 0;
  mark_modified(req);
  return 1;
}

// Writes under NID_extReq whatever list is installed, so a custom list needs that NID for
// X509_REQ_get_extensions to find the result.
extern "C" int X509_REQ_add_extensions(X509_REQ* req, const TESSREL_STACK* exts) {
  return X509_REQ_add_extensions_nid(req, exts, NID_extReq);
}
