// Basic constraints (RFC 5280 section 4.2.1.9) and basic attribute-certificate constraints:
// a CA or authority flag and an optional path length, shown and written as CA:TRUE, pathlen:3.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"

namespace {

// Maps two structs of the same shape to DER and to name and value pairs. The field tables drive
// the encoding, while the Constraints template supplies both text directions and takes the struct
// and its flag member as parameters. The flag's text name comes from a specialization of
// flag_name, so printing and parsing agree on it.
constexpr ASN1_TEMPLATE kBconsFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(BASIC_CONSTRAINTS, ca), "ca", ASN1_FBOOLEAN_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(BASIC_CONSTRAINTS, pathlen), "pathlen", ASN1_INTEGER_it},
};

// Table order is the order in the SEQUENCE. ASN1_FBOOLEAN defaults to FALSE and a default is left
// out, so a false flag without a path length encodes as the empty SEQUENCE 30 00.
constexpr ASN1_TEMPLATE kBaconsFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(TSRL_BASIC_ATTR_CONSTRAINTS, authority), "authority",
     ASN1_FBOOLEAN_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(TSRL_BASIC_ATTR_CONSTRAINTS, pathlen), "pathlen",
     ASN1_INTEGER_it},
};

// Both forms are a flag under one name and a path length: one reader and one writer for both.
template <typename T, ASN1_BOOLEAN T::*Flag>
struct Constraints {
  // Has no general definition: a further struct needs its own specialization.
  static const char* flag_name();

  // Appends to the caller's list, or to one the add functions start when list is null.
  static TESSREL_STACK* i2v(X509V3_EXT_METHOD* /*method*/, T* value, TESSREL_STACK* list) {
    TESSREL_STACK* const given = list;
    if (!X509V3_add_value_bool(flag_name(), value->*Flag, &list) ||
        !X509V3_add_value_int("pathlen", value->pathlen, &list)) {
      // Only a list started here is freed; one passed in stays the caller's, along with any entry
      // already added.
      if (list != given)
        TESSREL_sk_pop_free(list, [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); });
      return nullptr;
    }
    return list;
  }

  static T* v2i(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/, TESSREL_STACK* values);
};

// The specializations have to come before the uses of Bcons and Bacons below that instantiate i2v
// and v2i.
template <>
const char* Constraints<BASIC_CONSTRAINTS, &BASIC_CONSTRAINTS::ca>::flag_name() {
  return "CA";
}
template <>
const char*
Constraints<TSRL_BASIC_ATTR_CONSTRAINTS, &TSRL_BASIC_ATTR_CONSTRAINTS::authority>::flag_name() {
  return "authority";
}

// Starts from a fresh value and overwrites what the entries name, so a field that is not mentioned
// keeps its default.
template <typename T, ASN1_BOOLEAN T::*Flag>
T* Constraints<T, Flag>::v2i(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                             TESSREL_STACK* values) {
  const ASN1_ITEM* it = nullptr;
  if constexpr (std::is_same_v<T, BASIC_CONSTRAINTS>)
    it = BASIC_CONSTRAINTS_it();
  else
    it = TSRL_BASIC_ATTR_CONSTRAINTS_it();
  auto* value = reinterpret_cast<T*>(ASN1_item_new(it));
  if (value == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  // For CA:TRUE, pathlen:3 the first entry sets the flag and the second stores the integer 3 in
  // pathlen.
  for (int i = 0; i < TESSREL_sk_num(values); ++i) {
    const auto* val = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    // strcmp needs a string, so an entry without a name is compared as "" and ends as an invalid
    // name.
    const char* name = val->name != nullptr ? val->name : "";
    // Stays false for an unknown name, which sends that case through the same cleanup as an
    // unreadable value.
    bool ok = false;
    if (strcmp(name, flag_name()) == 0) {
      ok = X509V3_get_value_bool(val, &(value->*Flag)) != 0;
    } else if (strcmp(name, "pathlen") == 0) {
      ok = X509V3_get_value_int(val, &value->pathlen) != 0;
    } else {
      ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_NAME);
      ERR_add_error_data(4, "name=", val->name, ", value=", val->value);
    }
    if (!ok) {
      // One bad entry discards the whole value; a partly filled one is not returned.
      ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), it);
      return nullptr;
    }
  }
  return value;
}

using Bcons = Constraints<BASIC_CONSTRAINTS, &BASIC_CONSTRAINTS::ca>;
using Bacons = Constraints<TSRL_BASIC_ATTR_CONSTRAINTS, &TSRL_BASIC_ATTR_CONSTRAINTS::authority>;

}  // namespace

extern "C" const ASN1_ITEM* BASIC_CONSTRAINTS_it(void) {
  // Static storage keeps the returned pointer valid for the whole run. The 2 is the number of rows
  // in kBconsFields and has to change with it.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,       V_ASN1_SEQUENCE,    kBconsFields, 2, nullptr,
      sizeof(BASIC_CONSTRAINTS), "BASIC_CONSTRAINTS"};
  return &kItem;
}

extern "C" const ASN1_ITEM* TSRL_BASIC_ATTR_CONSTRAINTS_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE,
                                      V_ASN1_SEQUENCE,
                                      kBaconsFields,
                                      2,
                                      nullptr,
                                      sizeof(TSRL_BASIC_ATTR_CONSTRAINTS),
                                      "TSRL_BASIC_ATTR_CONSTRAINTS"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(BASIC_CONSTRAINTS)
TSRL_ASN1_ITEM_FUNCTIONS(TSRL_BASIC_ATTR_CONSTRAINTS)

constexpr X509V3_EXT_METHOD tsrl_v3_bcons =
    tsrl::v3::item_method(NID_basicConstraints, 0, BASIC_CONSTRAINTS_it,
                          {.i2v = tsrl::v3::i2v<Bcons::i2v>, .v2i = tsrl::v3::v2i<Bcons::v2i>});
constexpr X509V3_EXT_METHOD tsrl_v3_bacons =
    tsrl::v3::item_method(NID_basicAttConstraints, 0, TSRL_BASIC_ATTR_CONSTRAINTS_it,
                          {.i2v = tsrl::v3::i2v<Bacons::i2v>, .v2i = tsrl::v3::v2i<Bacons::v2i>});
