// Reading a distinguished name's entries: the count, the entry at a position, and an entry's
// attribute type, value and RDN number.
#include "internal/x509.h"

extern "C" int X509_NAME_entry_count(const X509_NAME* name) {
  return name == nullptr ? 0 : TESSREL_sk_num(name->entries);
}

extern "C" X509_NAME_ENTRY* X509_NAME_get_entry(const X509_NAME* name, int loc) {
  if (name == nullptr || loc < 0 || loc >= TESSREL_sk_num(name->entries)) return nullptr;
  return static_cast<X509_NAME_ENTRY*>(TESSREL_sk_value(name->entries, loc));
}

extern "C" ASN1_OBJECT* X509_NAME_ENTRY_get_object(const X509_NAME_ENTRY* ne) {
  return ne == nullptr ? nullptr : ne->object;
}

extern "C" ASN1_STRING* X509_NAME_ENTRY_get_data(const X509_NAME_ENTRY* ne) {
  return ne == nullptr ? nullptr : ne->value;
}

extern "C" int X509_NAME_ENTRY_set(const X509_NAME_ENTRY* ne) { return ne->set; }
