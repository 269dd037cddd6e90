// The trust data a certificate may carry: friendly name, key identifier and the uses it is
// trusted or rejected for, created on first need.
#include "internal/x509.h"
#include "tessrel/objects.h"

namespace {

// Keeps the optional trust record of a certificate behind a few shared helpers that take a pointer
// to member, so alias and keyid share one path and the trust and reject lists another. Setters
// create the record through aux_get when it is missing, while getters and clearing never create
// it. Clearing empties a field but leaves the record in place. Getters return pointers still owned
// by the certificate.
X509_CERT_AUX* aux_get(X509* x) {
  if (x == nullptr) return nullptr;
  if (x->aux == nullptr) x->aux = X509_CERT_AUX_new();
  return x->aux;
}

// Sets the alias or key identifier of the trust data; a null value frees it.
int set1_string(X509* x, ASN1_STRING* X509_CERT_AUX::*field, ASN1_STRING* (*make)(),
                void (*release)(ASN1_STRING*), const unsigned char* data, int len) {
  if (data == nullptr) {
    if (x == nullptr || x->aux == nullptr) return 1;
    release(x->aux->*field);
    x->aux->*field = nullptr;
    return 1;
  }
  X509_CERT_AUX* aux = aux_get(x);
  if (aux == nullptr) return 0;
  if (aux->*field == nullptr && (aux->*field = make()) == nullptr) return 0;
  return ASN1_STRING_set(aux->*field, data, len);
}

// A null result leaves *len unwritten, so callers must test the pointer before using the length.
unsigned char* get0_string(const X509* x, ASN1_STRING* X509_CERT_AUX::*field, int* len) {
  if (x == nullptr || x->aux == nullptr || x->aux->*field == nullptr) return nullptr;
  if (len != nullptr) *len = (x->aux->*field)->length;
  return (x->aux->*field)->data;
}

// Appends a copy of obj to a list of the trust data, creating the list.
int add1_object(X509* x, TESSREL_STACK* X509_CERT_AUX::*list, const ASN1_OBJECT* obj) {
  ASN1_OBJECT* copy = nullptr;
  // The copy is made first, so a failed duplication changes nothing on the certificate.
  if (obj != nullptr && (copy = OBJ_dup(obj)) == nullptr) return 0;
  X509_CERT_AUX* aux = aux_get(x);
  if (aux == nullptr ||
      (aux->*list == nullptr && (aux->*list = TESSREL_sk_new_null()) == nullptr)) {
    ASN1_OBJECT_free(copy);
    return 0;
  }
  // A null obj still creates the list, leaving an empty one rather than none. Only the trust list
  // can get here this way, since X509_add1_reject_object refuses null.
  if (copy == nullptr) return 1;
  if (TESSREL_sk_push(aux->*list, copy) <= 0) {
    ASN1_OBJECT_free(copy);
    return 0;
  }
  return 1;
}

void clear_list(X509* x, TESSREL_STACK* X509_CERT_AUX::*list) {
  if (x == nullptr || x->aux == nullptr) return;
  TESSREL_sk_pop_free(x->aux->*list,
                      [](void* o) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(o)); });
  // Null makes the field absent again, and lets add1_object start a new list.
  x->aux->*list = nullptr;
}

ASN1_STRING* new_utf8() { return ASN1_UTF8STRING_new(); }
ASN1_STRING* new_octets() { return ASN1_OCTET_STRING_new(); }
void free_string(ASN1_STRING* s) { ASN1_STRING_free(s); }

}  // namespace

// Tells whether a trust record exists, not whether any use is trusted: setting an alias alone is
// enough, and clearing the lists does not undo it. x must not be null.
extern "C" int X509_trusted(const X509* x) { return x->aux != nullptr ? 1 : 0; }

extern "C" int X509_alias_set1(X509* x, const unsigned char* name, int len) {
  return set1_string(x, &X509_CERT_AUX::alias, new_utf8, free_string, name, len);
}

extern "C" int X509_keyid_set1(X509* x, const unsigned char* id, int len) {
  return set1_string(x, &X509_CERT_AUX::keyid, new_octets, free_string, id, len);
}

extern "C" unsigned char* X509_alias_get0(X509* x, int* len) {
  return get0_string(x, &X509_CERT_AUX::alias, len);
}

extern "C" unsigned char* X509_keyid_get0(X509* x, int* len) {
  return get0_string(x, &X509_CERT_AUX::keyid, len);
}

extern "C" int X509_add1_trust_object(X509* x, const ASN1_OBJECT* obj) {
  return add1_object(x, &X509_CERT_AUX::trust, obj);
}

extern "C" int X509_add1_reject_object(X509* x, const ASN1_OBJECT* obj) {
  return obj != nullptr && add1_object(x, &X509_CERT_AUX::reject, obj);
}

extern "C" void X509_trust_clear(X509* x) { clear_list(x, &X509_CERT_AUX::trust); }

extern "C" void X509_reject_clear(X509* x) { clear_list(x, &X509_CERT_AUX::reject); }

// Null means there is no record or no list, which is distinct from an empty list.
extern "C" TESSREL_STACK* X509_get0_trust_objects(X509* x) {
  return x->aux != nullptr ? x->aux->trust : nullptr;
}

extern "C" TESSREL_STACK* X509_get0_reject_objects(X509* x) {
  return x->aux != nullptr ? x->aux->reject : nullptr;
}
