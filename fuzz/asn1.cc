// The template decoder on outside bytes, through items of every kind: a record with EXPLICIT,
// IMPLICIT, OPTIONAL, DEFAULT, SET OF and SEQUENCE OF fields, a CHOICE, ANY DEFINED BY, a
// multi-string, native numbers and SEQUENCE OF ANY. What decodes is encoded, decoded and
// encoded again: the two encodings must agree, and a copy must encode the same.
#include "internal/asn1.h"

#include <cstddef>
#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Holds one CHOICE value: the codec keeps in type the index of the live union arm, counted in
// kInner's order, so 0 means i, 1 text and 2 list. Reordering kInner changes what a stored index
// means.
struct Inner {
  int32_t type;
  union {
    ASN1_INTEGER* i;
    ASN1_STRING* text;
    TESSREL_STACK* list;
  } d;
};

// A SEQUENCE with one member per kOuter field; kind and value must agree, since the type behind
// value is looked up from kind both when encoding and when freeing.
struct Outer {
  ASN1_OBJECT* kind;
  ASN1_VALUE* value;  // selected by kind
  ASN1_BOOLEAN flag;
  Inner* pick;
  TESSREL_STACK* set;
  BIGNUM* big;
  long small;
  int64_t wide;
  ASN1_BIT_STRING* bits;
  ASN1_STRING* name;
};

// Templates refer to items through functions, so kOuter can name Inner_it before its body appears.
const ASN1_ITEM* Inner_it();
const ASN1_ITEM* Outer_it();
const ASN1_ITEM* Dirstr_it() { return DIRECTORYSTRING_it(); }

// The arms are told apart by their leading tag alone: 02 selects i, 80 the implicitly tagged text,
// A1 the explicitly wrapped list. Two arms with the same tag would make the later one unreachable.
constexpr ASN1_TEMPLATE kInner[] = {
    {0, 0, offsetof(Inner, d.i), "i", ASN1_INTEGER_it},
    {ASN1_TFLG_IMPLICIT, 0, offsetof(Inner, d.text), "text", ASN1_UTF8STRING_it},
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_SEQUENCE_OF, 1, offsetof(Inner, d.list), "list", ASN1_ANY_it},
};

// Every row targets the same member, value, and only its type varies: after the sha1 OID an OCTET
// STRING must follow, after rsaEncryption a NULL.
constexpr ASN1_ADB_TABLE kOuterTable[] = {
    {NID_sha1, {0, 0, offsetof(Outer, value), "value", ASN1_OCTET_STRING_it}},
    {NID_rsaEncryption, {0, 0, offsetof(Outer, value), "value", ASN1_NULL_it}},
};
// Used for an OID with no row in the table, so an unlisted kind still decodes, with whatever
// element follows it.
constexpr ASN1_TEMPLATE kOuterDefault = {0, 0, offsetof(Outer, value), "value", ASN1_ANY_it};
// The 2 is the row count of kOuterTable and must grow with it.
constexpr ASN1_ADB kOuterAdb = {0, offsetof(Outer, kind), nullptr, kOuterTable,
                                2, &kOuterDefault,        nullptr};
// The cast only fits the pointer into a template's item slot; the ASN1_TFLG_ADB_OID flag on that
// entry makes the codec read it as an ASN1_ADB again.
const ASN1_ITEM* outer_adb() { return reinterpret_cast<const ASN1_ITEM*>(&kOuterAdb); }

// kind has to precede the ADB entry, because the selector must be decoded before the type of value
// can be chosen. The optional fields carry distinct tags, so a missing one is recognised from the
// next tag.
constexpr ASN1_TEMPLATE kOuter[] = {
    {0, 0, offsetof(Outer, kind), "kind", ASN1_OBJECT_it},
    {ASN1_TFLG_ADB_OID, -1, 0, "Outer", outer_adb},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Outer, flag), "flag", ASN1_FBOOLEAN_it},
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 2, offsetof(Outer, pick), "pick", Inner_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SET_OF | ASN1_TFLG_OPTIONAL, 3, offsetof(Outer, set), "set",
     ASN1_INTEGER_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 4, offsetof(Outer, big), "big", BIGNUM_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 5, offsetof(Outer, small), "small", ZLONG_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL | ASN1_TFLG_EMBED, 6, offsetof(Outer, wide), "wide",
     ZINT64_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Outer, bits), "bits", ASN1_BIT_STRING_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Outer, name), "name", Dirstr_it},
};

// For a CHOICE the second member is the offset of the selector, where a SEQUENCE has its tag; the
// 3 must match the length of kInner.
const ASN1_ITEM* Inner_it() {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_CHOICE, offsetof(Inner, type), kInner, 3,
                                      nullptr,           sizeof(Inner),         "Inner"};
  return &kItem;
}

const ASN1_ITEM* Outer_it() {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kOuter, 10, nullptr,
                                      sizeof(Outer),       "Outer"};
  return &kItem;
}

// Trailing bytes after the value are allowed. The input itself is never compared with the output,
// as it may be a non-canonical form, such as an unsorted SET OF; only encodings made here are
// compared.
void check_item(const uint8_t* data, size_t size, const ASN1_ITEM* it) {
  const unsigned char* p = data;
  ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(size), it);
  if (v == nullptr) {
    if (p != data) tsrl::fuzz::fail("a failed decoding moved the cursor");
    return;
  }
  if (p < data || p > data + size) tsrl::fuzz::fail("cursor outside the input");
  unsigned char* first = nullptr;
  // A null first makes the encoder allocate the buffer, which is freed here on both ways out.
  const int n1 = ASN1_item_i2d(v, &first, it);
  if (n1 > 0) {
    if (ASN1_item_i2d(v, nullptr, it) != n1)
      tsrl::fuzz::fail("measured and written lengths differ");
    // Decoding advances its cursor, so q moves while first stays put for the comparisons and the
    // free.
    const unsigned char* q = first;
    // Empties the queue so that the reasons read below come from this decoding only; a stale
    // end-of-contents error would excuse a real failure.
    ERR_clear_error();
    ASN1_VALUE* w = ASN1_item_d2i(nullptr, &q, n1, it);
    if (w == nullptr) {
      // An ANY of universal tag 0 (a constructed 20 00, say) is kept and written as 00 00, which
      // a reader takes for an end-of-contents marker; everything else must decode again.
      bool eoc = false;
      unsigned long e;
      while ((e = ERR_get_error()) != 0) eoc |= ERR_GET_REASON(e) == ASN1_R_UNEXPECTED_EOC;
      if (!eoc) tsrl::fuzz::fail("our own encoding does not decode");
      CRYPTO_free(first, __FILE__, __LINE__);
      ASN1_item_free(v, it);
      return;
    }
    unsigned char* second = nullptr;
    const int n2 = ASN1_item_i2d(w, &second, it);
    // Lengths are compared first, so memcmp never runs on a buffer of another size or after a
    // failed encoding.
    if (n2 != n1 || memcmp(first, second, static_cast<size_t>(n1)) != 0)
      tsrl::fuzz::fail("re-encoding differs");
    ASN1_VALUE* copy = static_cast<ASN1_VALUE*>(ASN1_item_dup(it, w));
    if (copy != nullptr) {
      unsigned char* third = nullptr;
      const int n3 = ASN1_item_i2d(copy, &third, it);
      if (n3 != n1 || memcmp(first, third, static_cast<size_t>(n1)) != 0)
        tsrl::fuzz::fail("a copy encodes differently");
      CRYPTO_free(third, __FILE__, __LINE__);
      ASN1_item_free(copy, it);
    }
    CRYPTO_free(second, __FILE__, __LINE__);
    ASN1_item_free(w, it);
  }
  CRYPTO_free(first, __FILE__, __LINE__);
  ASN1_item_free(v, it);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  for (const ASN1_ITEM* it : {Outer_it(), Inner_it(), ASN1_SEQUENCE_ANY_it(), ASN1_SET_ANY_it(),
                              ASN1_ANY_it(), ASN1_OCTET_STRING_it(), DIRECTORYSTRING_it()})
    check_item(data, size, it);
  // The stream reader takes one object, never more than the input holds.
  if (size > 0) {
    BIO* mem = BIO_new_mem_buf(data, static_cast<int>(size));
    BUF_MEM* b = nullptr;
    // A missing BIO is folded into the reader's failure value, -1. For input 05 00 FF the object
    // is the two bytes 05 00, and the FF is left over.
    const int n = mem != nullptr ? asn1_d2i_read_bio(mem, &b) : -1;
    if (n >= 0) {
      if (static_cast<size_t>(n) > size || memcmp(b->data, data, static_cast<size_t>(n)) != 0)
        tsrl::fuzz::fail("the stream reader's object is not the input's prefix");
      BUF_MEM_free(b);
    }
    BIO_free(mem);
  }
  // Rejected inputs leave entries in the error queue, which would otherwise carry over into the
  // next call in the same process.
  ERR_clear_error();
  return 0;
}
