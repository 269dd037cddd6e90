// General names (RFC 5280 section 4.2.1.6): the GeneralName CHOICE with its other-name and
// EDI-party forms, the GeneralNames list, and their comparison, copying and field access.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "internal/err_raise.h"
#include "tessrel/asn1t.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// The value is tagged explicitly, so its own type tag survives inside the [0] wrapper; the decoder
// needs that tag because the field can hold any type.
constexpr ASN1_TEMPLATE kOtherNameFields[] = {
    {0, 0, offsetof(OTHERNAME, type_id), "type_id", ASN1_OBJECT_it},
    {ASN1_TFLG_EXPLICIT, 0, offsetof(OTHERNAME, value), "value", ASN1_ANY_it},
};

// Only nameAssigner is optional, and partyName is required. Both are explicitly tagged because a
// DirectoryString is itself a choice, whose own tag tells which string form is present.
constexpr ASN1_TEMPLATE kEdiPartyFields[] = {
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(EDIPARTYNAME, nameAssigner),
     "nameAssigner", DIRECTORYSTRING_it},
    {ASN1_TFLG_EXPLICIT, 1, offsetof(EDIPARTYNAME, partyName), "partyName", DIRECTORYSTRING_it},
};

// The alternatives, each tagged with its type number; the index is the type.
constexpr ASN1_TEMPLATE kGeneralNameAlternatives[] = {
    {ASN1_TFLG_IMPLICIT, GEN_OTHERNAME, offsetof(GENERAL_NAME, d.otherName), "d.otherName",
     OTHERNAME_it},
    {ASN1_TFLG_IMPLICIT, GEN_EMAIL, offsetof(GENERAL_NAME, d.rfc822Name), "d.rfc822Name",
     ASN1_IA5STRING_it},
    {ASN1_TFLG_IMPLICIT, GEN_DNS, offsetof(GENERAL_NAME, d.dNSName), "d.dNSName",
     ASN1_IA5STRING_it},
    {ASN1_TFLG_IMPLICIT, GEN_X400, offsetof(GENERAL_NAME, d.x400Address), "d.x400Address",
     ASN1_SEQUENCE_it},
    {ASN1_TFLG_EXPLICIT, GEN_DIRNAME, offsetof(GENERAL_NAME, d.directoryName), "d.directoryName",
     X509_NAME_it},
    {ASN1_TFLG_IMPLICIT, GEN_EDIPARTY, offsetof(GENERAL_NAME, d.ediPartyName), "d.ediPartyName",
     EDIPARTYNAME_it},
    {ASN1_TFLG_IMPLICIT, GEN_URI, offsetof(GENERAL_NAME, d.uniformResourceIdentifier),
     "d.uniformResourceIdentifier", ASN1_IA5STRING_it},
    {ASN1_TFLG_IMPLICIT, GEN_IPADD, offsetof(GENERAL_NAME, d.iPAddress), "d.iPAddress",
     ASN1_OCTET_STRING_it},
    {ASN1_TFLG_IMPLICIT, GEN_RID, offsetof(GENERAL_NAME, d.registeredID), "d.registeredID",
     ASN1_OBJECT_it},
};
// The choice item reaches the selector through its offset alone, so a change in the width of the
// field would not show up as a type error there.
static_assert(sizeof(GENERAL_NAME::type) == 4, "the choice selector is 32 bits");

constexpr ASN1_TEMPLATE kGeneralNamesTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "GeneralNames",
                                                 GENERAL_NAME_it};

// A missing nameAssigner sorts before a present one, and two missing ones count as equal so that
// partyName decides. A null argument or a missing partyName gives -1 even when both sides lack it,
// so such values never compare equal.
int edipartyname_cmp(const EDIPARTYNAME* a, const EDIPARTYNAME* b) {
  if (a == nullptr || b == nullptr) return -1;
  if (a->nameAssigner == nullptr && b->nameAssigner != nullptr) return -1;
  if (a->nameAssigner != nullptr && b->nameAssigner == nullptr) return 1;
  if (a->nameAssigner != nullptr) {
    const int res = ASN1_STRING_cmp(a->nameAssigner, b->nameAssigner);
    if (res != 0) return res;
  }
  if (a->partyName == nullptr || b->partyName == nullptr) return -1;
  return ASN1_STRING_cmp(a->partyName, b->partyName);
}

// The type numbers run without gaps from GEN_OTHERNAME (0) to GEN_RID (8), so a range test is
// enough. A new alternative outside that range would need this test changed.
bool known_type(int type) { return type >= GEN_OTHERNAME && type <= GEN_RID; }

}  // namespace

extern "C" const ASN1_ITEM* OTHERNAME_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kOtherNameFields, 2, nullptr,
      sizeof(OTHERNAME),   "OTHERNAME"};
  return &kItem;
}

extern "C" const ASN1_ITEM* EDIPARTYNAME_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,  V_ASN1_SEQUENCE, kEdiPartyFields, 2, nullptr,
      sizeof(EDIPARTYNAME), "EDIPARTYNAME"};
  return &kItem;
}

extern "C" const ASN1_ITEM* GENERAL_NAME_it(void) {
  // For a choice, the second field is the offset of the selector and not a tag. The count of 9
  // must follow the table of alternatives.
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_CHOICE,
                                      offsetof(GENERAL_NAME, type),
                                      kGeneralNameAlternatives,
                                      9,
                                      nullptr,
                                      sizeof(GENERAL_NAME),
                                      "GENERAL_NAME"};
  return &kItem;
}

extern "C" const ASN1_ITEM* GENERAL_NAMES_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_PRIMITIVE, -1, &kGeneralNamesTemplate, 0, nullptr, 0, "GENERAL_NAMES"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(OTHERNAME)
TSRL_ASN1_ITEM_FUNCTIONS(EDIPARTYNAME)
TSRL_ASN1_ITEM_FUNCTIONS(GENERAL_NAME)
TSRL_ASN1_ITEM_FUNCTIONS(GENERAL_NAMES)

extern "C" GENERAL_NAME* GENERAL_NAME_dup(const GENERAL_NAME* gen) {
  // Copies by encoding and decoding again, so the result shares no memory with the source, and a
  // name that cannot be encoded yields null.
  return static_cast<GENERAL_NAME*>(ASN1_item_dup(GENERAL_NAME_it(), gen));
}

// The identifier decides first; values are compared only when the identifiers are equal.
extern "C" int OTHERNAME_cmp(const OTHERNAME* a, const OTHERNAME* b) {
  if (a == nullptr || b == nullptr) return -1;
  const int res = OBJ_cmp(a->type_id, b->type_id);
  if (res != 0) return res;
  return ASN1_TYPE_cmp(a->value, b->value);
}

// Zero means equal. Names of different types give -1 in either argument order, so the result
// cannot be used to sort mixed names.
extern "C" int GENERAL_NAME_cmp(const GENERAL_NAME* a, const GENERAL_NAME* b) {
  // Checking that the types agree comes first because the switch reads the same union member from
  // both sides.
  if (a == nullptr || b == nullptr || a->type != b->type) return -1;
  switch (a->type) {
    case GEN_OTHERNAME:
      return OTHERNAME_cmp(a->d.otherName, b->d.otherName);
    case GEN_EMAIL:
      return ASN1_STRING_cmp(a->d.rfc822Name, b->d.rfc822Name);
    case GEN_DNS:
      return ASN1_STRING_cmp(a->d.dNSName, b->d.dNSName);
    case GEN_X400:
      return ASN1_STRING_cmp(a->d.x400Address, b->d.x400Address);
    case GEN_URI:
      return ASN1_STRING_cmp(a->d.uniformResourceIdentifier, b->d.uniformResourceIdentifier);
    case GEN_DIRNAME:
      return X509_NAME_cmp(a->d.directoryName, b->d.directoryName);
    case GEN_EDIPARTY:
      return edipartyname_cmp(a->d.ediPartyName, b->d.ediPartyName);
    case GEN_IPADD:
      return ASN1_OCTET_STRING_cmp(a->d.iPAddress, b->d.iPAddress);
    case GEN_RID:
      return OBJ_cmp(a->d.registeredID, b->d.registeredID);
    default:
      return -1;
  }
}

// Takes over the value without copying it, and does not free what the name held before. The value
// must be of the kind that belongs to the type, since the void pointer hides a mismatch.
extern "C" void GENERAL_NAME_set0_value(GENERAL_NAME* gen, int type, void* value) {
  // Every member of the union is a pointer: the value goes into the common slot.
  if (known_type(type)) gen->d.ptr = static_cast<char*>(value);
  // The type is stored even when it is out of range. The slot then keeps its old pointer, and
  // GENERAL_NAME_get0_value returns null for the name.
  gen->type = type;
}

// The pointer still belongs to the name and must not be freed by the caller. The type is reported
// even when no value is returned.
extern "C" void* GENERAL_NAME_get0_value(const GENERAL_NAME* gen, int* type) {
  if (type != nullptr) *type = gen->type;
  return known_type(gen->type) ? gen->d.ptr : nullptr;
}

// On success the name owns both the identifier and the value; on failure the caller still owns
// them and the name is unchanged.
extern "C" int GENERAL_NAME_set0_othername(GENERAL_NAME* gen, ASN1_OBJECT* oid, ASN1_TYPE* value) {
  OTHERNAME* oth = OTHERNAME_new();
  if (oth == nullptr) return 0;
  // A new other name may come with a value of its own, which would leak if the slot were simply
  // overwritten.
  ASN1_TYPE_free(oth->value);
  oth->type_id = oid;
  oth->value = value;
  GENERAL_NAME_set0_value(gen, GEN_OTHERNAME, oth);
  return 1;
}

extern "C" int GENERAL_NAME_get0_otherName(const GENERAL_NAME* gen, ASN1_OBJECT** poid,
                                           ASN1_TYPE** pvalue) {
  // The outputs are written only for an other name, so after a result of 0 they hold whatever the
  // caller put there. The pointers handed out stay owned by the name.
  if (gen->type != GEN_OTHERNAME) return 0;
  if (poid != nullptr) *poid = gen->d.otherName->type_id;
  if (pvalue != nullptr) *pvalue = gen->d.otherName->value;
  return 1;
}

// Replaces the target with a directory name that holds a copy, leaving the source with the caller.
// The target may hold null at first, but the pointer to it may not be null.
extern "C" int GENERAL_NAME_set1_X509_NAME(GENERAL_NAME** tgt, const X509_NAME* name) {
  if (tgt == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_INVALID_NULL_ARGUMENT);
  GENERAL_NAME* gen = GENERAL_NAME_new();
  if (gen == nullptr) return 0;
  // A null source gives an empty name and not an error.
  X509_NAME* copy = name != nullptr ? X509_NAME_dup(name) : X509_NAME_new();
  if (copy == nullptr) {
    GENERAL_NAME_free(gen);
    return 0;
  }
  GENERAL_NAME_set0_value(gen, GEN_DIRNAME, copy);
  // The old name is freed last, after every step that can fail, so a failure leaves the target
  // untouched. The source may even lie inside the old name, as its copy has been made by then.
  GENERAL_NAME_free(*tgt);
  *tgt = gen;
  return 1;
}
