// The attributes of safe bags (RFC 7292 section 4.2): friendly name, local key id, the CSP name,
// and the key usage of a PrivateKeyInfo.
#include "crypto/pkcs12/p12_local.h"
#include "tessrel/objects.h"

extern "C" {

// Adds, finds and replaces the attributes attached to safe bags and private keys. The adders hand
// their bytes to the X.509 attribute routines, which append to the bag's list, and turn the
// outcome into 1 or 0. The getters all go through PKCS12_get_attr_gen and return pointers into the
// list, so a result must not be freed and does not outlive the bag or key.
int PKCS12_add_localkeyid(PKCS12_SAFEBAG* bag, unsigned char* name, int namelen) {
  return X509at_add1_attr_by_NID(&bag->attrib, NID_localKeyID, V_ASN1_OCTET_STRING, name,
                                 namelen) != nullptr;
}

int PKCS8_add_keyusage(PKCS8_PRIV_KEY_INFO* p8, int usage) {
  // Only the low eight bits are stored: a usage of 0x180 becomes the byte 0x80.
  unsigned char byte = static_cast<unsigned char>(usage & 0xFF);
  return PKCS8_pkey_add1_attr_by_NID(p8, NID_keyUsage, V_ASN1_BIT_STRING, &byte, 1);
}

int PKCS12_add_friendlyname_asc(PKCS12_SAFEBAG* bag, const char* name, int namelen) {
  return X509at_add1_attr_by_NID(&bag->attrib, NID_friendlyName, MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(name), namelen) != nullptr;
}

int PKCS12_add_friendlyname_utf8(PKCS12_SAFEBAG* bag, const char* name, int namelen) {
  return X509at_add1_attr_by_NID(&bag->attrib, NID_friendlyName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(name), namelen) != nullptr;
}

// The name is already in BMPString form, two bytes per character with the high byte first, and
// namelen counts bytes: "AB" is 00 41 00 42 with length 4.
int PKCS12_add_friendlyname_uni(PKCS12_SAFEBAG* bag, const unsigned char* name, int namelen) {
  return X509at_add1_attr_by_NID(&bag->attrib, NID_friendlyName, MBSTRING_BMP, name, namelen) !=
         nullptr;
}

int PKCS12_add_CSPName_asc(PKCS12_SAFEBAG* bag, const char* name, int namelen) {
  return X509at_add1_attr_by_NID(&bag->attrib, NID_CSPName, MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(name), namelen) != nullptr;
}

int PKCS12_add1_attr_by_NID(PKCS12_SAFEBAG* bag, int nid, int type, const unsigned char* bytes,
                            int len) {
  return X509at_add1_attr_by_NID(&bag->attrib, nid, type, bytes, len) != nullptr;
}

int PKCS12_add1_attr_by_txt(PKCS12_SAFEBAG* bag, const char* attrname, int type,
                            const unsigned char* bytes, int len) {
  return X509at_add1_attr_by_txt(&bag->attrib, attrname, type, bytes, len) != nullptr;
}

ASN1_TYPE* PKCS12_get_attr_gen(const TESSREL_STACK* attrs, int attr_nid) {
  // Starting after index -1 searches from the first attribute. If an identifier occurs twice the
  // first one wins, and of its set of values just the one at index 0 is returned.
  const int i = X509at_get_attr_by_NID(attrs, attr_nid, -1);
  if (i < 0) return nullptr;
  return X509_ATTRIBUTE_get0_type(X509at_get_attr(attrs, i), 0);
}

const ASN1_TYPE* PKCS12_SAFEBAG_get0_attr(const PKCS12_SAFEBAG* bag, int attr_nid) {
  return PKCS12_get_attr_gen(bag->attrib, attr_nid);
}

ASN1_TYPE* PKCS12_get_attr(const PKCS12_SAFEBAG* bag, int attr_nid) {
  return PKCS12_get_attr_gen(bag->attrib, attr_nid);
}

ASN1_TYPE* PKCS8_get_attr(PKCS8_PRIV_KEY_INFO* p8, int attr_nid) {
  return PKCS12_get_attr_gen(PKCS8_pkey_get0_attrs(p8), attr_nid);
}

char* PKCS12_get_friendlyname(PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* atype = PKCS12_SAFEBAG_get0_attr(bag, NID_friendlyName);
  // The attribute may hold another type in a foreign file; the value union is read as a BMPString
  // only after this test.
  if (atype == nullptr || atype->type != V_ASN1_BMPSTRING) return nullptr;
  // The converted string is a new allocation that the caller frees, unlike the results of the
  // getters above.
  return TESSREL_uni2utf8(atype->value.bmpstring->data, atype->value.bmpstring->length);
}

const TESSREL_STACK* PKCS12_SAFEBAG_get0_attrs(const PKCS12_SAFEBAG* bag) { return bag->attrib; }

// The old list goes with all its attributes: the bag owned them.
void PKCS12_SAFEBAG_set0_attrs(PKCS12_SAFEBAG* bag, TESSREL_STACK* attrs) {
  // Setting the list the bag already has must not free it, or the bag would keep a dangling
  // pointer. Afterwards the bag owns attrs; null leaves it without attributes.
  if (bag->attrib != attrs)
    TESSREL_sk_pop_free(bag->attrib, reinterpret_cast<TESSREL_sk_freefunc>(X509_ATTRIBUTE_free));
  bag->attrib = attrs;
}

}  // extern "C"
