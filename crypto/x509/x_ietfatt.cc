// The IETF attribute syntax (RFC 5755 section 4.4): an optional policy authority and a list of
// values that are all octets, all object identifiers or all UTF-8 strings; its item, access,
// additions and text form.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/x509_acert_local.h"
#include "internal/err_raise.h"
#include "tessrel/asn1t.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// The row order matters: the CHOICE selector is a row index, so TSRL_IETFAS_OCTETS,
// TSRL_IETFAS_OID and TSRL_IETFAS_STRING must equal the positions of their rows here.
constexpr ASN1_TEMPLATE kValueAlternatives[] = {
    {0, 0, offsetof(TSRL_IETF_ATTR_SYNTAX_VALUE, u.octets), "u.octets", ASN1_OCTET_STRING_it},
    {0, 0, offsetof(TSRL_IETF_ATTR_SYNTAX_VALUE, u.oid), "u.oid", ASN1_OBJECT_it},
    {0, 0, offsetof(TSRL_IETF_ATTR_SYNTAX_VALUE, u.string), "u.string", ASN1_UTF8STRING_it},
};

// The record's own type member has no row, so it is never on the wire and the decoder does not
// fill it; d2i_TSRL_IETF_ATTR_SYNTAX derives it from the values.
constexpr ASN1_TEMPLATE kSyntaxFields[] = {
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0,
     offsetof(TSRL_IETF_ATTR_SYNTAX, policyAuthority), "policyAuthority", GENERAL_NAME_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(TSRL_IETF_ATTR_SYNTAX, values), "values",
     TSRL_IETF_ATTR_SYNTAX_VALUE_it},
};

using SyntaxFunctions = tsrl::asn1::ItemFunctions<TSRL_IETF_ATTR_SYNTAX, TSRL_IETF_ATTR_SYNTAX_it>;
using ValueFunctions =
    tsrl::asn1::ItemFunctions<TSRL_IETF_ATTR_SYNTAX_VALUE, TSRL_IETF_ATTR_SYNTAX_VALUE_it>;

// Does no range check: callers keep i below the number of values.
const TSRL_IETF_ATTR_SYNTAX_VALUE* value_at(const TSRL_IETF_ATTR_SYNTAX* a, int i) {
  return static_cast<const TSRL_IETF_ATTR_SYNTAX_VALUE*>(TESSREL_sk_value(a->values, i));
}

}  // namespace

// For a CHOICE the second member is the offset of the selector instead of a tag; it tells the
// library which member of the union u is live when a value is encoded or freed.
extern "C" const ASN1_ITEM* TSRL_IETF_ATTR_SYNTAX_VALUE_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_CHOICE,
                                      offsetof(TSRL_IETF_ATTR_SYNTAX_VALUE, type),
                                      kValueAlternatives,
                                      3,
                                      nullptr,
                                      sizeof(TSRL_IETF_ATTR_SYNTAX_VALUE),
                                      "TSRL_IETF_ATTR_SYNTAX_VALUE"};
  return &kItem;
}

extern "C" const ASN1_ITEM* TSRL_IETF_ATTR_SYNTAX_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,           V_ASN1_SEQUENCE,        kSyntaxFields, 2, nullptr,
      sizeof(TSRL_IETF_ATTR_SYNTAX), "TSRL_IETF_ATTR_SYNTAX"};
  return &kItem;
}

extern "C" TSRL_IETF_ATTR_SYNTAX_VALUE* TSRL_IETF_ATTR_SYNTAX_VALUE_new(void) {
  return ValueFunctions::make();
}
extern "C" void TSRL_IETF_ATTR_SYNTAX_VALUE_free(TSRL_IETF_ATTR_SYNTAX_VALUE* a) {
  ValueFunctions::drop(a);
}
extern "C" TSRL_IETF_ATTR_SYNTAX* TSRL_IETF_ATTR_SYNTAX_new(void) {
  return SyntaxFunctions::make();
}
extern "C" void TSRL_IETF_ATTR_SYNTAX_free(TSRL_IETF_ATTR_SYNTAX* a) { SyntaxFunctions::drop(a); }
extern "C" int i2d_TSRL_IETF_ATTR_SYNTAX(const TSRL_IETF_ATTR_SYNTAX* a, unsigned char** out) {
  return SyntaxFunctions::encode(a, out);
}

// The values must share one type, which the record then remembers.
extern "C" TSRL_IETF_ATTR_SYNTAX* d2i_TSRL_IETF_ATTR_SYNTAX(TSRL_IETF_ATTR_SYNTAX** a,
                                                            const unsigned char** in, long len) {
  // The template accepts a mixed list, since each value is a CHOICE by itself, so the common type
  // has to be checked after decoding.
  TSRL_IETF_ATTR_SYNTAX* ret = SyntaxFunctions::decode(a, in, len);
  if (ret == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(ret->values); ++i) {
    const int type = value_at(ret, i)->type;
    if (i == 0) {
      // The first value decides: types OID, OID pass, while OID, STRING fail at i = 1. An empty
      // list passes and takes no type from here.
      ret->type = type;
    } else if (type != ret->type) {
      TSRL_IETF_ATTR_SYNTAX_free(ret);
      // The decoder may have stored the record in *a as well, so the pointer is cleared to keep
      // the caller from using or freeing the released record.
      if (a != nullptr) *a = nullptr;
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_PASSED_INVALID_ARGUMENT);
    }
  }
  return ret;
}

// The list stays owned by the record; null means that the optional field is absent.
extern "C" const GENERAL_NAMES* TSRL_IETF_ATTR_SYNTAX_get0_policyAuthority(
    const TSRL_IETF_ATTR_SYNTAX* a) {
  return a->policyAuthority;
}

// Takes ownership of names and frees the list held before. Passing null removes the field.
extern "C" void TSRL_IETF_ATTR_SYNTAX_set0_policyAuthority(TSRL_IETF_ATTR_SYNTAX* a,
                                                           GENERAL_NAMES* names) {
  GENERAL_NAMES_free(a->policyAuthority);
  a->policyAuthority = names;
}

extern "C" int TSRL_IETF_ATTR_SYNTAX_get_value_num(const TSRL_IETF_ATTR_SYNTAX* a) {
  return a->values == nullptr ? 0 : TESSREL_sk_num(a->values);
}

// Returns a pointer that the record still owns; its real type is told by *type. With two values,
// an ind of -1 or 2 gives null and leaves *type unwritten.
extern "C" void* TSRL_IETF_ATTR_SYNTAX_get0_value(const TSRL_IETF_ATTR_SYNTAX* a, int ind,
                                                  int* type) {
  if (ind < 0 || ind >= TSRL_IETF_ATTR_SYNTAX_get_value_num(a)) return nullptr;
  const TSRL_IETF_ATTR_SYNTAX_VALUE* v = value_at(a, ind);
  if (type != nullptr) *type = v->type;
  switch (v->type) {
    case TSRL_IETFAS_OCTETS:
      return v->u.octets;
    case TSRL_IETFAS_OID:
      return v->u.oid;
    case TSRL_IETFAS_STRING:
      return v->u.string;
    default:
      return nullptr;
  }
}

// On success the record owns data, without copying it; on each failure data stays with the caller,
// who must then free it.
extern "C" int TSRL_IETF_ATTR_SYNTAX_add1_value(TSRL_IETF_ATTR_SYNTAX* a, int type, void* data) {
  if (data == nullptr) return 0;
  if (a->values == nullptr && (a->values = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  // The first value sets the common type, also in the empty list a new record holds.
  if (TESSREL_sk_num(a->values) == 0) a->type = type;
  // Refused before anything is allocated: a record that already holds an OID does not take a
  // string.
  if (type != a->type) return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_PASSED_INVALID_ARGUMENT);
  // A new CHOICE has no alternative chosen and no member allocated, so storing a pointer in the
  // union below loses nothing.
  TSRL_IETF_ATTR_SYNTAX_VALUE* v = TSRL_IETF_ATTR_SYNTAX_VALUE_new();
  if (v == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  switch (type) {
    case TSRL_IETFAS_OCTETS:
      v->u.octets = static_cast<ASN1_OCTET_STRING*>(data);
      break;
    case TSRL_IETFAS_OID:
      v->u.oid = static_cast<ASN1_OBJECT*>(data);
      break;
    case TSRL_IETFAS_STRING:
      v->u.string = static_cast<ASN1_UTF8STRING*>(data);
      break;
    default:
      // data has not been attached yet, so this frees just the empty value.
      TSRL_IETF_ATTR_SYNTAX_VALUE_free(v);
      return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_PASSED_INVALID_ARGUMENT);
  }
  // Set only after the union member is filled, so that selector and pointer agree when the value
  // enters the list.
  v->type = type;
  if (TESSREL_sk_push(a->values, v) <= 0) {
    // The data stays the caller's: release the record without it.
    v->u.octets = nullptr;
    // With -1 no alternative is selected, so the free below does not look into the union.
    v->type = -1;
    TSRL_IETF_ATTR_SYNTAX_VALUE_free(v);
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  }
  return 1;
}

// Policy authority names take a line each. The values follow one another on a single line, each
// after its own indent, and one newline ends them: indent 2 with strings a and b gives two spaces,
// a, two spaces, b.
extern "C" int TSRL_IETF_ATTR_SYNTAX_print(BIO* bp, TSRL_IETF_ATTR_SYNTAX* a, int indent) {
  for (int i = 0; i < TESSREL_sk_num(a->policyAuthority); ++i) {
    const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(a->policyAuthority, i));
    // An indent of 0 prints nothing and returns 0, which is no error, so the indent is tested with
    // < 0 and the newline with <= 0.
    if (BIO_printf(bp, "%*s", indent, "") < 0 || GENERAL_NAME_print(bp, gen) <= 0 ||
        BIO_printf(bp, "\n") <= 0)
      return 0;
  }
  for (int i = 0; i < TSRL_IETF_ATTR_SYNTAX_get_value_num(a); ++i) {
    int type = -1;
    void* v = TSRL_IETF_ATTR_SYNTAX_get0_value(a, i, &type);
    if (v == nullptr || BIO_printf(bp, "%*s", indent, "") < 0) return 0;
    if (type == TSRL_IETFAS_OID) {
      char text[80];
      // The last argument 0 lets a known object appear by its name instead of its dotted number;
      // text longer than the buffer is cut.
      OBJ_obj2txt(text, sizeof(text), static_cast<const ASN1_OBJECT*>(v), 0);
      if (BIO_printf(bp, "%.*s", 80, text) < 0) return 0;
    } else if (ASN1_STRING_print(bp, static_cast<const ASN1_STRING*>(v)) <= 0) {
      return 0;
    }
  }
  return BIO_printf(bp, "\n") > 0 ? 1 : 0;
}
