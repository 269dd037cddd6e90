// Extension values that are a set of named bits: key usage (RFC 5280 section 4.2.1.3) and the
// Netscape certificate type.
#include <cstring>

#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"

namespace {

using tsrl::v3::item_method;

// Translates between a BIT STRING and a list of names, with a table per extension and one pair of
// functions for both. Each method carries its table in usr_data, where names_of finds it, so the
// conversions know nothing of the particular extension. Printing walks the table and tests bits;
// parsing walks the entries and searches the table.
constexpr BIT_STRING_BITNAME kNsCertType[] = {
    {0, "SSL Client", "client"},      {1, "SSL Server", "server"},       {2, "S/MIME", "email"},
    {3, "Object Signing", "objsign"}, {4, "Unused", "reserved"},         {5, "SSL CA", "sslCA"},
    {6, "S/MIME CA", "emailCA"},      {7, "Object Signing CA", "objCA"}, {-1, nullptr, nullptr},
};

// Bit 0 is the top bit of the first octet: digitalSignature and keyEncipherment, bits 0 and 2,
// give 0x80 + 0x20 = 0xA0. Bit 8, decipherOnly, needs a second octet. The row with -1 must stay
// last, as it alone ends the loops.
constexpr BIT_STRING_BITNAME kKeyUsage[] = {
    {0, "Digital Signature", "digitalSignature"},
    {1, "Non Repudiation", "nonRepudiation"},
    {2, "Key Encipherment", "keyEncipherment"},
    {3, "Data Encipherment", "dataEncipherment"},
    {4, "Key Agreement", "keyAgreement"},
    {5, "Certificate Sign", "keyCertSign"},
    {6, "CRL Sign", "cRLSign"},
    {7, "Encipher Only", "encipherOnly"},
    {8, "Decipher Only", "decipherOnly"},
    {-1, nullptr, nullptr},
};

constexpr tsrl::v3::Conversions kNamedBits = {.i2v = tsrl::v3::i2v<i2v_ASN1_BIT_STRING>,
                                              .v2i = tsrl::v3::v2i<v2i_ASN1_BIT_STRING>};

// The method must carry a table, because callers read the first row without a check.
const BIT_STRING_BITNAME* names_of(const X509V3_EXT_METHOD* method) {
  return static_cast<const BIT_STRING_BITNAME*>(method->usr_data);
}

void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_nscert =
    item_method(NID_nsCertType, 0, ASN1_BIT_STRING_it, kNamedBits, kNsCertType);
constexpr X509V3_EXT_METHOD tsrl_v3_key_usage =
    item_method(NID_keyUsage, 0, ASN1_BIT_STRING_it, kNamedBits, kKeyUsage);

extern "C" {

// Lists long names in table order; a set bit that has no row is not shown.
TESSREL_STACK* i2v_ASN1_BIT_STRING(X509V3_EXT_METHOD* method, ASN1_BIT_STRING* bits,
                                   TESSREL_STACK* ret) {
  TESSREL_STACK* const given = ret;
  for (const auto* row = names_of(method); row->bitnum != -1; ++row) {
    if (!ASN1_BIT_STRING_get_bit(bits, row->bitnum)) continue;
    if (!X509V3_add_value(row->lname, nullptr, &ret)) {
      // A list the caller passed in is left to the caller even on failure.
      if (ret != given) TESSREL_sk_pop_free(ret, conf_free);
      return nullptr;
    }
  }
  return ret;
}

// Only the entry's name counts; its value is ignored. An empty list gives a string with no bits
// set.
ASN1_BIT_STRING* v2i_ASN1_BIT_STRING(X509V3_EXT_METHOD* method, X509V3_CTX* /*ctx*/,
                                     TESSREL_STACK* nval) {
  ASN1_BIT_STRING* bs = ASN1_BIT_STRING_new();
  if (bs == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  for (int i = 0; i < TESSREL_sk_num(nval); ++i) {
    const auto* val = static_cast<const CONF_VALUE*>(TESSREL_sk_value(nval, i));
    const char* name = val->name != nullptr ? val->name : "";
    const BIT_STRING_BITNAME* row = names_of(method);
    // Short and long names both match, with case significant: "cRLSign" and "CRL Sign" each find
    // bit 6.
    for (; row->bitnum != -1; ++row)
      if (strcmp(row->sname, name) == 0 || strcmp(row->lname, name) == 0) break;
    // Stopping on the end row means no name matched, and the bits set so far are dropped.
    if (row->bitnum == -1) {
      ASN1_BIT_STRING_free(bs);
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_UNKNOWN_BIT_STRING_ARGUMENT, "%s",
                            name);
    }
    // Naming a bit twice is harmless, since it is just set again.
    if (!ASN1_BIT_STRING_set_bit(bs, row->bitnum, 1)) {
      ASN1_BIT_STRING_free(bs);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    }
  }
  return bs;
}

}  // extern "C"
