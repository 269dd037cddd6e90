// A key's attributes (PKCS#8 and PKCS#12 carry them with a private key): the attribute list
// calls over the key's stack, created on the first addition.
#include "internal/evp_pkey.h"
#include "tessrel/x509.h"

extern "C" {

// These calls forward to the X509at functions with the key's attributes field and keep no state or
// lock of their own. Lookups and deletion pass the stack pointer, which stays null on a key that
// has had no addition, while the add calls pass the field's address so that a new stack can be
// stored in the key.
int EVP_PKEY_get_attr_count(const EVP_PKEY* key) { return X509at_get_attr_count(key->attributes); }

int EVP_PKEY_get_attr_by_NID(const EVP_PKEY* key, int nid, int lastpos) {
  return X509at_get_attr_by_NID(key->attributes, nid, lastpos);
}

int EVP_PKEY_get_attr_by_OBJ(const EVP_PKEY* key, const ASN1_OBJECT* obj, int lastpos) {
  return X509at_get_attr_by_OBJ(key->attributes, obj, lastpos);
}

X509_ATTRIBUTE* EVP_PKEY_get_attr(const EVP_PKEY* key, int loc) {
  return X509at_get_attr(key->attributes, loc);
}

X509_ATTRIBUTE* EVP_PKEY_delete_attr(EVP_PKEY* key, int loc) {
  return X509at_delete_attr(key->attributes, loc);
}

int EVP_PKEY_add1_attr(EVP_PKEY* key, X509_ATTRIBUTE* attr) {
  // The list call answers with a pointer, null on failure; the comparison turns it into the 1 or 0
  // that the add calls here return.
  return X509at_add1_attr(&key->attributes, attr) != nullptr;
}

int EVP_PKEY_add1_attr_by_OBJ(EVP_PKEY* key, const ASN1_OBJECT* obj, int type,
                              const unsigned char* bytes, int len) {
  return X509at_add1_attr_by_OBJ(&key->attributes, obj, type, bytes, len) != nullptr;
}

int EVP_PKEY_add1_attr_by_NID(EVP_PKEY* key, int nid, int type, const unsigned char* bytes,
                              int len) {
  return X509at_add1_attr_by_NID(&key->attributes, nid, type, bytes, len) != nullptr;
}

int EVP_PKEY_add1_attr_by_txt(EVP_PKEY* key, const char* attrname, int type,
                              const unsigned char* bytes, int len) {
  return X509at_add1_attr_by_txt(&key->attributes, attrname, type, bytes, len) != nullptr;
}

}  // extern "C"
