#include "asn1_items.h"

#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

constexpr ASN1_TEMPLATE kRecordFields[] = {
    {0, 0, offsetof(Record, num), "num", ASN1_INTEGER_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Record, flag), "flag", ASN1_FBOOLEAN_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Record, octets), "octets", ASN1_OCTET_STRING_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_EXPLICIT, 0, offsetof(Record, name), "name",
     ASN1_UTF8STRING_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_IMPLICIT | ASN1_TFLG_SET_OF, 1, offsetof(Record, ints), "ints",
     ASN1_INTEGER_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(Record, seq), "seq", ASN1_INTEGER_it},
    {ASN1_TFLG_EMBED, 0, offsetof(Record, label), "label", ASN1_IA5STRING_it},
};

constexpr ASN1_TEMPLATE kPickAlternatives[] = {
    {0, 0, offsetof(Pick, d.i), "i", ASN1_INTEGER_it},
    {ASN1_TFLG_IMPLICIT, 0, offsetof(Pick, d.s), "s", ASN1_OCTET_STRING_it},
    {ASN1_TFLG_EXPLICIT, 1, offsetof(Pick, d.r), "r", Record_it},
};

constexpr ASN1_ADB_TABLE kTypedTable[] = {
    {kNidSha256, {0, 0, offsetof(Typed, value), "value", ASN1_INTEGER_it}},
    {NID_sha1, {0, 0, offsetof(Typed, value), "value", ASN1_OCTET_STRING_it}},
    {NID_sha1, {0, 0, offsetof(Typed, value), "value", ASN1_BOOLEAN_it}},
};
constexpr ASN1_TEMPLATE kTypedDefault = {0, 0, offsetof(Typed, value), "value", ASN1_ANY_it};
constexpr ASN1_TEMPLATE kTypedNull = {0, 0, offsetof(Typed, value), "value", ASN1_NULL_it};
constexpr ASN1_ADB kTypedAdb = {0, offsetof(Typed, kind), nullptr,    kTypedTable,
                                3, &kTypedDefault,        &kTypedNull};
const ASN1_ITEM* typed_adb() { return reinterpret_cast<const ASN1_ITEM*>(&kTypedAdb); }
constexpr ASN1_TEMPLATE kTypedFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Typed, kind), "kind", ASN1_OBJECT_it},
    {ASN1_TFLG_ADB_OID, -1, 0, "Typed", typed_adb},
};

int rewrite_selector(int32_t* sel) {
  if (*sel == 674) return 0;
  if (*sel == NID_sha1) *sel = kNidSha256;
  return 1;
}
constexpr ASN1_ADB kRewrittenAdb = {
    0, offsetof(Typed, kind), rewrite_selector, kTypedTable, 3, nullptr, nullptr};
const ASN1_ITEM* rewritten_adb() { return reinterpret_cast<const ASN1_ITEM*>(&kRewrittenAdb); }
constexpr ASN1_TEMPLATE kRewrittenFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Typed, kind), "kind", ASN1_OBJECT_it},
    {ASN1_TFLG_ADB_OID, -1, 0, "Rewritten", rewritten_adb},
};

constexpr ASN1_TEMPLATE kCountedFields[] = {
    {0, 0, offsetof(Counted, a), "a", ASN1_INTEGER_it},
    {0, 0, offsetof(Counted, b), "b", ASN1_INTEGER_it},
};

// The log lives in the test program, outside the library.
CallbackLog g_log;

int counted_cb(int op, ASN1_VALUE**, const ASN1_ITEM*, void*) {
  g_log.seen |= 1u << op;
  if (op == g_log.refuse) return 0;
  if (op == g_log.answer_two) return 2;
  return 1;
}
constexpr ASN1_AUX kCountedAux = {nullptr,
                                  ASN1_AFLG_REFCOUNT | ASN1_AFLG_ENCODING,
                                  offsetof(Counted, references),
                                  offsetof(Counted, lock),
                                  counted_cb,
                                  offsetof(Counted, enc),
                                  nullptr};

constexpr ASN1_TEMPLATE kNestFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Nest, inner), "inner", Nest_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Nest, leaf), "leaf", ASN1_INTEGER_it},
};

constexpr ASN1_TEMPLATE kNativeFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Natives, t), "t", ASN1_TBOOLEAN_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Natives, f), "f", ASN1_FBOOLEAN_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Natives, n), "n", ASN1_NULL_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Natives, big), "big", BIGNUM_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_IMPLICIT, 0, offsetof(Natives, cbig), "cbig", CBIGNUM_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_IMPLICIT, 1, offsetof(Natives, i32), "i32", INT32_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_IMPLICIT, 2, offsetof(Natives, u32), "u32", UINT32_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_IMPLICIT, 3, offsetof(Natives, z32), "z32", ZINT32_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_IMPLICIT, 4, offsetof(Natives, i64), "i64", INT64_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_IMPLICIT, 5, offsetof(Natives, u64), "u64", UINT64_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_IMPLICIT, 6, offsetof(Natives, l), "l", LONG_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_IMPLICIT, 7, offsetof(Natives, zl), "zl", ZLONG_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_IMPLICIT | ASN1_TFLG_EMBED, 8, offsetof(Natives, ze), "ze",
     ZINT64_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Natives, last), "last", ASN1_INTEGER_it},
};

constexpr ASN1_TEMPLATE kOrdered = {ASN1_TFLG_SET_ORDER, 0, 0, "Ordered", ASN1_INTEGER_it};
constexpr ASN1_TEMPLATE kPlain = {ASN1_TFLG_SET_OF, 0, 0, "Plain", ASN1_INTEGER_it};

}  // namespace

CallbackLog& callback_log() { return g_log; }

const ASN1_ITEM* Record_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kRecordFields, 7, nullptr, sizeof(Record), "Record"};
  return &kItem;
}
const ASN1_ITEM* Pick_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(Pick, type), kPickAlternatives, 3, nullptr, sizeof(Pick), "Pick"};
  return &kItem;
}
const ASN1_ITEM* Typed_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kTypedFields, 2, nullptr, sizeof(Typed), "Typed"};
  return &kItem;
}
const ASN1_ITEM* Rewritten_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kRewrittenFields, 2, nullptr,
      sizeof(Typed),       "Rewritten"};
  return &kItem;
}
const ASN1_ITEM* Counted_it() {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kCountedFields, 2,
                                      &kCountedAux,        sizeof(Counted), "Counted"};
  return &kItem;
}
const ASN1_ITEM* Nest_it() {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kNestFields, 2, nullptr,
                                      sizeof(Nest),        "Nest"};
  return &kItem;
}
const ASN1_ITEM* Natives_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kNativeFields, 14, nullptr, sizeof(Natives), "Natives"};
  return &kItem;
}
const ASN1_ITEM* Ordered_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_PRIMITIVE, -1, &kOrdered, 0, nullptr, 0, "Ordered"};
  return &kItem;
}
const ASN1_ITEM* Plain_it() {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kPlain, 0, nullptr, 0, "Plain"};
  return &kItem;
}

}  // namespace tsrl::test
