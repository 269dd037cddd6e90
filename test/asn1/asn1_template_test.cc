// The template codec over the items of asn1_items.h: creation and freeing, DER and BER decoding
// with every error the decoder reports, DER encoding with SET OF order, defaults and the kept
// encoding, and the native-number items.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "asn1_items.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/stack.h"

namespace tsrl::test {
namespace {

using Asn1Template = OpenerTest;

// Decodes a whole buffer into a new value, which the caller frees with the same item. The decoder
// moves p past what it read, so consumed is the size of the element; after a failure p has not
// moved and consumed is 0.
template <typename T>
T* decode(const Bytes& der, const ASN1_ITEM* it, long* consumed = nullptr) {
  const unsigned char* p = der.data();
  auto* v = reinterpret_cast<T*>(ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), it));
  if (consumed != nullptr) *consumed = p - der.data();
  return v;
}

// Passing a null out pointer by address makes the encoder allocate the buffer. A failed or empty
// encoding comes back as empty Bytes, so a comparison with the expected hex fails visibly.
Bytes encode(const void* v, const ASN1_ITEM* it) {
  unsigned char* out = nullptr;
  const int n = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(v), &out, it);
  if (n <= 0) return {};
  Bytes b(out, out + n);
  // The measured length equals the written one.
  EXPECT_EQ(ASN1_item_i2d(static_cast<const ASN1_VALUE*>(v), nullptr, it), n);
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

// The reasons recorded on the queue, oldest first, and the data of the last record.
struct Recorded {
  // The two vectors run in parallel: data[i] belongs to reasons[i].
  std::vector<int> reasons;
  std::vector<std::string> data;
};
Recorded drain() {
  Recorded r;
  const char* data;
  int flags;
  unsigned long e;
  // Each call removes the oldest record, so the loop leaves the queue empty for the next check.
  while ((e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
    r.reasons.push_back(ERR_GET_REASON(e));
    // The data pointer counts as text just when the flag says so. Otherwise an empty string is
    // stored, to keep both vectors the same length.
    r.data.push_back((flags & ERR_TXT_STRING) && data != nullptr ? data : "");
  }
  return r;
}

// The reason of the newest record; the queue is emptied.
int last_reason() {
  // The record has to be read before the queue is cleared.
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return ERR_GET_REASON(e);
}

// Looks at the whole list, because the levels around a failure add records after the one that
// names the cause.
bool has_reason(const Recorded& r, int reason) {
  for (int x : r.reasons)
    if (x == reason) return true;
  return false;
}

TEST_F(Asn1Template, NewRecordHasMandatoryPartsEmptyAndOptionalPartsAbsent) {
  auto* r = reinterpret_cast<Record*>(ASN1_item_new(Record_it()));
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->num, nullptr);
  EXPECT_EQ(r->num->type, V_ASN1_INTEGER);
  EXPECT_EQ(r->num->length, 0);
  EXPECT_EQ(r->flag, 0);  // DEFAULT FALSE
  EXPECT_EQ(r->octets, nullptr);
  EXPECT_EQ(r->name, nullptr);
  EXPECT_EQ(r->ints, nullptr);
  ASSERT_NE(r->seq, nullptr);
  EXPECT_EQ(TESSREL_sk_num(r->seq), 0);
  EXPECT_EQ(r->label.type, V_ASN1_IA5STRING);
  // The label is part of the record itself and not a pointer. The flag marks it as such, so that
  // freeing the record does not try to free the label as a separate block.
  EXPECT_EQ(r->label.flags, ASN1_STRING_FLAG_EMBED);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(r), Record_it());

  auto* c = reinterpret_cast<Pick*>(ASN1_item_new(Pick_it()));
  ASSERT_NE(c, nullptr);
  // -1 means that no alternative is chosen. Such a value has nothing to write, so its encoding is
  // 0 octets long and not an error.
  EXPECT_EQ(c->type, -1);
  EXPECT_EQ(ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(c), nullptr, Pick_it()), 0);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), Pick_it());

  auto* n = reinterpret_cast<Natives*>(ASN1_item_new(Natives_it()));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->t, 1);
  EXPECT_EQ(n->f, 0);
  // INT32_MAX and 0 are the starting values here, and NativeNumberItems shows the decoder refusing
  // just these: 7f ff ff ff for LONG and 0 for ZLONG. A decoded number can therefore not be
  // mistaken for an unset one.
  EXPECT_EQ(n->l, INT32_MAX);
  EXPECT_EQ(n->zl, 0);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(n), Natives_it());
  // Creating and freeing, even with no alternative chosen, must leave no record behind.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// A record with every field present, written by hand from X.690.
const Bytes kRecordDer = from_hex(
    "30 25"
    "   02 01 05"                 // num
    "   01 01 ff"                 // flag TRUE
    "   04 02 aa bb"              // octets
    "   a0 04 0c 02 68 69"        // [0] EXPLICIT UTF8String "hi"
    "   a1 06 02 01 03 02 01 07"  // [1] IMPLICIT SET OF INTEGER {3, 7}
    "   30 06 02 01 01 02 01 02"  // SEQUENCE OF INTEGER {1, 2}
    "   16 03 61 62 63");         // IA5String "abc"

TEST_F(Asn1Template, RecordRoundTripsThroughEveryKindOfField) {
  long used = 0;
  auto* r = decode<Record>(kRecordDer, Record_it(), &used);
  ASSERT_NE(r, nullptr);
  // The fields take 3 + 3 + 4 + 6 + 8 + 8 + 5 = 37 octets (0x25), and the outer header adds 2.
  EXPECT_EQ(used, static_cast<long>(kRecordDer.size()));
  EXPECT_EQ(ASN1_INTEGER_get(r->num), 5);
  EXPECT_EQ(r->flag, 255);  // the content octet itself
  ASSERT_NE(r->octets, nullptr);
  EXPECT_EQ(r->octets->length, 2);
  ASSERT_NE(r->name, nullptr);
  // Reading the data as a C string relies on the terminator that the decoder puts after the
  // content.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->name->data)), "hi");
  ASSERT_EQ(TESSREL_sk_num(r->ints), 2);
  ASSERT_EQ(TESSREL_sk_num(r->seq), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->label.data)), "abc");
  EXPECT_EQ(to_hex(encode(r, Record_it())), to_hex(kRecordDer));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(r), Record_it());

  // Decoding into an existing value fills it in place; a failure frees it and clears the slot.
  ASN1_VALUE* v = ASN1_item_new(Record_it());
  const unsigned char* p = kRecordDer.data();
  // Getting the same pointer back shows that the existing record was reused and no second one was
  // made.
  ASSERT_EQ(ASN1_item_d2i(&v, &p, static_cast<long>(kRecordDer.size()), Record_it()), v);
  Bytes bad = kRecordDer;
  // Offset 2 is the first octet after the header 30 25, the tag of num.
  bad[2] = 0x04;  // num is no longer an INTEGER
  // The successful decode moved p to the end, so it must be set back before the next one.
  p = bad.data();
  EXPECT_EQ(ASN1_item_d2i(&v, &p, static_cast<long>(bad.size()), Record_it()), nullptr);
  // The decoder has already freed the record, so the test must not free v again.
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(p, bad.data());  // the cursor stays
  const Recorded rec = drain();
  ASSERT_GE(rec.reasons.size(), 2u);
  // The oldest record is the cause and the newest the outermost context, which is why the reason
  // is checked at the front and the field name at the back.
  EXPECT_EQ(rec.reasons.front(), ASN1_R_WRONG_TAG);
  EXPECT_EQ(rec.data.back(), "Field=num, Type=Record");
}

TEST_F(Asn1Template, MinimalRecordOmitsAbsentAndDefaultFields) {
  // The seven content octets are num 0 (3), an empty SEQUENCE OF (2) and an empty label (2). The
  // mandatory list and string are written even when empty.
  const Bytes der = from_hex("30 07 02 01 00 30 00 16 00");
  auto* r = decode<Record>(der, Record_it());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flag, 0);
  EXPECT_EQ(r->octets, nullptr);
  EXPECT_EQ(to_hex(encode(r, Record_it())), to_hex(der));
  // BOOLEAN DEFAULT FALSE: 0 is omitted, 1 written as 01 01 01.
  r->flag = 1;
  // The flag adds 01 01 01, three octets, so the length grows from 07 to 0a. The content octet is
  // the stored number itself and is not normalised to ff.
  EXPECT_EQ(to_hex(encode(r, Record_it())),
            "300a0201000101013000"
            "1600");
  // A mandatory absent field cannot be encoded; an absent mandatory SET OF is omitted.
  ASN1_INTEGER_free(r->num);
  // The pointer is cleared along with the free; the encoder and the final free would otherwise use
  // released memory.
  r->num = nullptr;
  ERR_clear_error();
  EXPECT_EQ(ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(r), nullptr, Record_it()), -1);
  EXPECT_EQ(last_reason(), ASN1_R_ILLEGAL_ZERO_CONTENT);
  // The record is made complete again, so that the next encoding tests the missing list alone.
  r->num = ASN1_INTEGER_new();
  ASSERT_TRUE(ASN1_INTEGER_set(r->num, 1));
  r->flag = 0;
  // The list holds no elements, so freeing the container releases everything.
  TESSREL_sk_free(r->seq);
  r->seq = nullptr;
  EXPECT_EQ(to_hex(encode(r, Record_it())),
            "3005020101"
            "1600");
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(r), Record_it());
}

// One refused input. The item is given by its accessor function, and hex is the whole encoding
// with its header.
struct DecodeError {
  const char* name;
  const ASN1_ITEM* (*it)();
  const char* hex;
  int reason;  // must appear among the records
};

TEST_F(Asn1Template, EveryDecodeErrorIsReported) {
  // In the first row the length 9 covers a minimal record of 7 octets plus 05 00. The two rows
  // with the same octets claim 9 and supply 3; they check that a single decode leaves both
  // TOO_LONG and BAD_OBJECT_HEADER. The time rows hold 12 and 14 digits with no zone letter after
  // them.
  const DecodeError cases[] = {
      {"trailing octets", Record_it, "30 09 02 01 00 30 00 16 00 05 00",
       ASN1_R_SEQUENCE_LENGTH_MISMATCH},
      {"mandatory missing", Record_it, "30 03 02 01 00", ASN1_R_FIELD_MISSING},
      {"last field mandatory", Nest_it, "30 03 04 01 00", ASN1_R_WRONG_TAG},
      {"eoc in definite", Record_it, "30 09 02 01 00 00 00 30 00 16 00", ASN1_R_UNEXPECTED_EOC},
      {"missing eoc", Record_it, "30 80 02 01 00 30 00 16 00", ASN1_R_MISSING_EOC},
      {"explicit primitive", Record_it, "30 0b 02 01 00 80 02 0c 00 30 00 16 00",
       ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED},
      {"explicit length", Record_it, "30 0d 02 01 00 a0 04 0c 00 05 00 30 00 16 00",
       ASN1_R_EXPLICIT_LENGTH_MISMATCH},
      {"sequence primitive", Record_it, "10 00", ASN1_R_SEQUENCE_NOT_CONSTRUCTED},
      {"sequence of primitive", Record_it, "30 07 02 01 00 10 00 16 00",
       ASN1_R_SEQUENCE_NOT_CONSTRUCTED},
      {"implicit set of primitive", Record_it, "30 09 02 01 00 81 00 30 00 16 00",
       ASN1_R_SEQUENCE_NOT_CONSTRUCTED},
      {"set of item primitive", Plain_it, "11 03 02 01 05", ASN1_R_SEQUENCE_NOT_CONSTRUCTED},
      {"header past input", Record_it, "30 09 02 01 00", ASN1_R_TOO_LONG},
      {"header past input", Record_it, "30 09 02 01 00", ASN1_R_BAD_OBJECT_HEADER},
      {"truncated header", Record_it, "30", ASN1_R_HEADER_TOO_LONG},
      {"empty input", Record_it, "", ASN1_R_TOO_SMALL},
      {"boolean length", ASN1_BOOLEAN_it, "01 02 ff ff", ASN1_R_BOOLEAN_IS_WRONG_LENGTH},
      {"null length", ASN1_NULL_it, "05 01 00", ASN1_R_NULL_IS_WRONG_LENGTH},
      {"utctime short", ASN1_UTCTIME_it, "17 0c 393930313031303030303030",
       ASN1_R_UTCTIME_IS_TOO_SHORT},
      {"gentime short", ASN1_GENERALIZEDTIME_it, "18 0e 3139393930313031303030303030",
       ASN1_R_GENERALIZEDTIME_IS_TOO_SHORT},
      {"bmp odd", ASN1_BMPSTRING_it, "1e 03 00 41 00", ASN1_R_BMPSTRING_IS_WRONG_LENGTH},
      {"universal", ASN1_UNIVERSALSTRING_it, "1c 03 00 00 41",
       ASN1_R_UNIVERSALSTRING_IS_WRONG_LENGTH},
      {"integer constructed", ASN1_INTEGER_it, "22 03 02 01 05", ASN1_R_TYPE_NOT_PRIMITIVE},
      {"captured seq primitive", ASN1_SEQUENCE_it, "10 00", ASN1_R_TYPE_NOT_CONSTRUCTED},
      {"mstring class", DIRECTORYSTRING_it, "80 01 41", ASN1_R_MSTRING_NOT_UNIVERSAL},
      {"mstring tag", DIRECTORYSTRING_it, "02 01 05", ASN1_R_MSTRING_WRONG_TAG},
      {"choice none", Pick_it, "05 00", ASN1_R_NO_MATCHING_CHOICE_TYPE},
      {"wrong tag", ASN1_OCTET_STRING_it, "02 01 05", ASN1_R_WRONG_TAG},
      {"any missing eoc", ASN1_ANY_it, "30 80 02 01 05", ASN1_R_MISSING_EOC},
      {"string missing eoc", ASN1_OCTET_STRING_it, "24 80 04 01 41", ASN1_R_MISSING_EOC},
      {"string eoc in definite", ASN1_OCTET_STRING_it, "24 05 04 01 41 00 00",
       ASN1_R_UNEXPECTED_EOC},
      {"adb no match", Typed_it, "30 0b 06 09 2a864886f70d010101", ASN1_R_FIELD_MISSING},
  };
  for (const DecodeError& c : cases) {
    SCOPED_TRACE(c.name);
    // Records of the previous row must not satisfy the check of this one.
    ERR_clear_error();
    const Bytes der = from_hex(c.hex);
    const unsigned char* p = der.data();
    ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), c.it());
    EXPECT_EQ(v, nullptr);
    // The cursor must not move on failure, so a caller can try another item at the same place.
    EXPECT_EQ(p, der.data());
    const Recorded rec = drain();
    EXPECT_TRUE(has_reason(rec, c.reason))
        << "first recorded: " << (rec.reasons.empty() ? 0 : rec.reasons.front());
    // v is null when the row holds. The call releases the value if a decode succeeds against
    // expectation, so that this failure does not bring a leak with it.
    ASN1_item_free(v, c.it());
  }
}

TEST_F(Asn1Template, OptionalSecondLookIsAbsentWithoutRecords) {
  // An optional multi-string or choice that does not match is absent, not an error.
  const Bytes der = from_hex("02 01 05");
  ASN1_VALUE* v = nullptr;
  const unsigned char* p = der.data();
  // The context is carried from one call to the next. Both start at the same octet, so it must
  // begin zeroed.
  ASN1_TLC ctx{};
  // The arguments -1 and 0 ask for no implicit tag, and the 1 marks the item as optional. The
  // result -1 means absent, as opposed to 0 for an error, and p stays where it is for the next
  // call.
  EXPECT_EQ(ASN1_item_ex_d2i(&v, &p, 3, DIRECTORYSTRING_it(), -1, 0, 1, &ctx), -1);
  EXPECT_EQ(ASN1_item_ex_d2i(&v, &p, 3, Pick_it(), -1, 0, 1, &ctx), 1);  // INTEGER alternative
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASN1_item_ex_free(&v, Pick_it());
  // Null slot or item.
  p = der.data();
  EXPECT_EQ(ASN1_item_ex_d2i(nullptr, &p, 3, Pick_it(), -1, 0, 0, &ctx), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

// Wraps core in the given number of SEQUENCE headers, from the inside out. A content below 128
// octets gets a one-octet length and a larger one the form 82 hh ll, so the content must stay
// below 65536 octets. The callers here remain in the short form: 30 levels around 3 octets make
// 63.
Bytes nested_sequences(int levels, const Bytes& core) {
  Bytes b = core;
  for (int i = 0; i < levels; ++i) {
    Bytes h = {0x30};
    if (b.size() < 128) {
      h.push_back(static_cast<unsigned char>(b.size()));
    } else {
      h.push_back(0x82);
      h.push_back(static_cast<unsigned char>(b.size() >> 8));
      h.push_back(static_cast<unsigned char>(b.size()));
    }
    h.insert(h.end(), b.begin(), b.end());
    b = h;
  }
  return b;
}

TEST_F(Asn1Template, ThirtyItemLevelsDecodeAndOneMoreIsTooDeep) {
  // 29 sequences and the INTEGER inside them make the 30 item levels of the test name.
  const Bytes ok = nested_sequences(29, from_hex("02 01 07"));
  auto* n = decode<Nest>(ok, Nest_it());
  ASSERT_NE(n, nullptr);
  int depth = 1;
  // The count begins at 1 for the outermost value and stops at the one with no inner, which holds
  // the INTEGER. It gives 29, because the INTEGER is no Nest of its own.
  for (Nest* x = n; x->inner != nullptr; x = x->inner) ++depth;
  EXPECT_EQ(depth, 29);
  EXPECT_EQ(to_hex(encode(n, Nest_it())), to_hex(ok));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(n), Nest_it());

  ERR_clear_error();
  const Bytes deep = nested_sequences(30, from_hex("02 01 07"));
  EXPECT_EQ(decode<Nest>(deep, Nest_it()), nullptr);
  const Recorded rec = drain();
  // The queue keeps the newest records: one "nested asn1 error" per level, naming the field.
  ASSERT_FALSE(rec.reasons.empty());
  EXPECT_EQ(rec.reasons.back(), ERR_GET_REASON(ERR_R_NESTED_ASN1_ERROR));
  EXPECT_EQ(rec.data.back(), "Field=inner, Type=Nest");
}

// Each level is a constructed OCTET STRING made of a one-character chunk "C" and the previous
// level. The chunk takes 3 octets, hence size() + 3. A level adds 5 octets, so even 7 levels make
// 4 + 35 = 39 and the length fits in one octet.
Bytes constructed_string(int levels) {
  Bytes b = from_hex("04 02 41 42");
  for (int i = 0; i < levels; ++i) {
    Bytes h = {0x24, static_cast<unsigned char>(b.size() + 3), 0x04, 0x01, 0x43};
    h.insert(h.end(), b.begin(), b.end());
    b = h;
  }
  return b;
}

TEST_F(Asn1Template, ConstructedStringsNestFiveLevelsBelowTheOuterString) {
  // The outer string plus five constructed levels below it decode to the concatenation.
  auto* s = decode<ASN1_OCTET_STRING>(constructed_string(6), ASN1_OCTET_STRING_it());
  ASSERT_NE(s, nullptr);
  // Six levels put six C characters in front of the innermost AB.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), static_cast<size_t>(s->length)),
            "CCCCCCAB");
  EXPECT_EQ(s->data[s->length], 0);
  ASN1_OCTET_STRING_free(s);
  // One level more than above is refused, so the two calls pin the limit from both sides.
  ERR_clear_error();
  EXPECT_EQ(decode<ASN1_OCTET_STRING>(constructed_string(7), ASN1_OCTET_STRING_it()), nullptr);
  EXPECT_TRUE(has_reason(drain(), ASN1_R_NESTED_ASN1_STRING));
  // Indefinite chunks of any tag are accepted.
  s = decode<ASN1_OCTET_STRING>(from_hex("24 80 04 01 61 0c 01 62 24 80 04 01 63 00 00 00 00"),
                                ASN1_OCTET_STRING_it());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), 3), "abc");
  // The chunks a, b and c come from an OCTET STRING, a UTF8String and a nested indefinite string.
  // Encoding does not bring the chunks back: it writes one primitive string of length 3.
  EXPECT_EQ(to_hex(encode(s, ASN1_OCTET_STRING_it())), "0403616263");
  ASN1_OCTET_STRING_free(s);
}

TEST_F(Asn1Template, AnyCapturesElementsAndKeepsUniversalValues) {
  struct Case {
    const char* hex;
    // The expected type is that of the ASN1_TYPE wrapper. 02 01 80 is -128, and the wrapper still
    // says V_ASN1_INTEGER. 9f 81 00 01 00 uses the long tag form: 81 00 is tag 1 * 128 + 0 = 128,
    // followed by length 1 and the content 00.
    int type;
  } cases[] = {{"a1 03 02 01 05", V_ASN1_OTHER},
               {"30 03 02 01 05", V_ASN1_SEQUENCE},
               {"31 00", V_ASN1_SET},
               {"01 01 ff", V_ASN1_BOOLEAN},
               {"05 00", V_ASN1_NULL},
               {"06 03 55 04 03", V_ASN1_OBJECT},
               {"02 01 80", V_ASN1_INTEGER},
               {"0c 02 68 69", V_ASN1_UTF8STRING},
               {"9f 81 00 01 00", V_ASN1_OTHER}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes der = from_hex(c.hex);
    ASN1_TYPE* t = decode<ASN1_TYPE>(der, ASN1_ANY_it());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, c.type);
    // These types keep the element as one opaque string with its tag and length, so the length
    // equals the size of the input.
    if (c.type == V_ASN1_OTHER || c.type == V_ASN1_SEQUENCE) {
      EXPECT_EQ(t->value.asn1_string->length, static_cast<int>(der.size()));  // header included
    }
    EXPECT_EQ(to_hex(encode(t, ASN1_ANY_it())), to_hex(der));
    ASN1_TYPE_free(t);
  }
  // Indefinite captured SEQUENCE keeps its BER octets whole.
  const Bytes ber = from_hex("30 80 02 01 05 30 80 00 00 00 00");
  ASN1_TYPE* t = decode<ASN1_TYPE>(ber, ASN1_ANY_it());
  ASSERT_NE(t, nullptr);
  // The 11 octets are the outer header (2), the INTEGER (3), the inner sequence with its own end
  // marker (4) and the outer end marker (2). The inner marker must not be taken for the end of the
  // outer sequence.
  EXPECT_EQ(t->value.sequence->length, static_cast<int>(ber.size()));
  ASN1_TYPE_free(t);
}

TEST_F(Asn1Template, SetOfIsWrittenInEncodingOrder) {
  auto* sk = TESSREL_sk_new_null();
  // The encodings are 02 01 05, 02 01 03 and 02 02 01 00. Compared octet by octet, 256 comes last
  // because its length octet is larger. The content is 3 + 3 + 4 = 10 octets, or 0a.
  for (long v : {5L, 3L, 256L}) {
    ASN1_INTEGER* i = ASN1_INTEGER_new();
    ASSERT_TRUE(ASN1_INTEGER_set(i, v));
    // The stack takes over the integer, which is released with the whole list at the end.
    ASSERT_GT(TESSREL_sk_push(sk, i), 0);
  }
  EXPECT_EQ(to_hex(encode(sk, Plain_it())),
            "310a020103020105020201"
            "00");
  // Without the order flag the stack keeps its order; with it, it takes the sorted order.
  EXPECT_EQ(ASN1_INTEGER_get(static_cast<ASN1_INTEGER*>(TESSREL_sk_value(sk, 0))), 5);
  EXPECT_EQ(to_hex(encode(sk, Ordered_it())),
            "310a020103020105020201"
            "00");
  // Encoding has changed the caller's stack although encode() takes a const pointer: 3 has moved
  // to the front. Indexes taken before such an encoding no longer hold.
  EXPECT_EQ(ASN1_INTEGER_get(static_cast<ASN1_INTEGER*>(TESSREL_sk_value(sk, 0))), 3);
  EXPECT_EQ(ASN1_INTEGER_get(static_cast<ASN1_INTEGER*>(TESSREL_sk_value(sk, 2))), 256);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(sk), Plain_it());
  // A SEQUENCE OF keeps stack order.
  auto* r = decode<Record>(from_hex("30 0d 02 01 00 30 06 02 01 09 02 01 01 16 00"), Record_it());
  ASSERT_NE(r, nullptr);
  // 9 stays in front of 1, although its encoding is the larger one.
  EXPECT_EQ(to_hex(encode(r, Record_it())),
            "300d0201003006020109020101"
            "1600");
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(r), Record_it());
}

// Elements with equal encodings keep their stack order when the order flag sorts the stack; 40
// of them, more than a sort handles by plain insertion.
TEST_F(Asn1Template, SortedSetKeepsEqualElementsInStackOrder) {
  // The count is tied to the header below: 40 elements of 3 octets make 120, or 0x78, still a
  // one-octet length. From 43 elements on, the length would reach 129 and need the long form.
  constexpr int kCount = 40;
  auto* sk = TESSREL_sk_new_null();
  // The pointers are kept in push order, since elements of equal value can be told apart by
  // address alone.
  std::vector<const void*> twos, sevens;
  for (int k = 0; k < kCount; ++k) {
    ASN1_INTEGER* v = ASN1_INTEGER_new();
    ASSERT_TRUE(ASN1_INTEGER_set(v, k % 3 == 0 ? 2 : 7));
    ASSERT_GT(TESSREL_sk_push(sk, v), 0);
    (k % 3 == 0 ? twos : sevens).push_back(v);
  }
  // The expected encoding lists the 14 twos (k = 0, 3, ... 39) and then the 26 sevens.
  std::string der = "3178";
  for (size_t k = 0; k < twos.size(); ++k) der += "020102";
  for (size_t k = 0; k < sevens.size(); ++k) der += "020107";
  EXPECT_EQ(to_hex(encode(sk, Ordered_it())), der);
  // Comparing pointers shows that the sort is stable; comparing values could not tell.
  for (size_t k = 0; k < twos.size(); ++k)
    EXPECT_EQ(TESSREL_sk_value(sk, static_cast<int>(k)), twos[k]) << k;
  for (size_t k = 0; k < sevens.size(); ++k)
    EXPECT_EQ(TESSREL_sk_value(sk, static_cast<int>(twos.size() + k)), sevens[k]) << k;
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(sk), Ordered_it());
}

TEST_F(Asn1Template, ChoiceDecodesEachAlternativeAndRefusesTags) {
  struct Case {
    const char* hex;
    // The selector is the index of the chosen alternative, counted from 0. In the third row, a1 09
    // wraps a complete minimal record of 9 octets.
    int selector;
  } cases[] = {{"02 01 05", 0}, {"80 02 aa bb", 1}, {"a1 09 30 07 02 01 00 30 00 16 00", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes der = from_hex(c.hex);
    auto* v = decode<Pick>(der, Pick_it());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.selector);
    EXPECT_EQ(to_hex(encode(v, Pick_it())), to_hex(der));
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(v), Pick_it());
  }
  const Pick* none = nullptr;
  ERR_clear_error();
  auto* v = reinterpret_cast<Pick*>(ASN1_item_new(Pick_it()));
  // The encoder takes the address of the slot and not the value, so it needs a pointer variable of
  // the const type.
  none = v;
  // Asks for an implicit context tag 3. A CHOICE has no tag of its own that the new one could
  // replace, so the encoder refuses before it looks at the alternatives.
  EXPECT_EQ(ASN1_item_ex_i2d(reinterpret_cast<const ASN1_VALUE**>(&none), nullptr, Pick_it(), 3,
                             V_ASN1_CONTEXT_SPECIFIC),
            -1);
  EXPECT_EQ(last_reason(), ASN1_R_BAD_TEMPLATE);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(v), Pick_it());
}

TEST_F(Asn1Template, AnyDefinedBySelectsByObject) {
  // sha256 selects INTEGER; sha1 selects OCTET STRING (the first of two entries); another object
  // takes the default ANY; no object at all takes NULL.
  struct Case {
    const char* hex;
    // The type expected in the value's string. -4 marks the row that takes the default ANY, where
    // the value is an ASN1_TYPE wrapper and must be read through a different struct.
    int value_type;
  } cases[] = {{"30 0e 06 09 608648016503040201 02 01 05", V_ASN1_INTEGER},
               {"30 0b 06 05 2b0e03021a 04 02 aa bb", V_ASN1_OCTET_STRING},
               {"30 0b 06 03 550403 0c 04 74657374", -4},
               {"30 02 05 00", V_ASN1_NULL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes der = from_hex(c.hex);
    auto* t = decode<Typed>(der, Typed_it());
    ASSERT_NE(t, nullptr);
    if (c.value_type == -4) {
      EXPECT_EQ(reinterpret_cast<ASN1_TYPE*>(t->value)->type, V_ASN1_UTF8STRING);
    } else if (c.value_type == V_ASN1_NULL) {
      // A NULL is represented by the pointer value 1, which marks it as present and must not be
      // dereferenced.
      EXPECT_EQ(t->value, reinterpret_cast<ASN1_VALUE*>(1));
    } else {
      EXPECT_EQ(reinterpret_cast<ASN1_STRING*>(t->value)->type, c.value_type);
    }
    EXPECT_EQ(to_hex(encode(t, Typed_it())), to_hex(der));
    // Freed by its selected type although the selector comes first (ASan would see a mismatch).
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(t), Typed_it());
  }
  // An object the table does not hold with no default: the report flag decides the record.
  Typed probe{OBJ_nid2obj(kNidSha256), nullptr};
  // The second template of the item is the one whose type depends on the object.
  const ASN1_TEMPLATE* adbtt = &Typed_it()->templates[1];
  EXPECT_NE(tsrl_asn1_do_adb(reinterpret_cast<ASN1_VALUE*>(&probe), adbtt, 1), nullptr);
  // A template that does not depend on a selector comes back unchanged, so callers can pass any
  // field through this function.
  EXPECT_EQ(tsrl_asn1_do_adb(reinterpret_cast<ASN1_VALUE*>(&probe), &Typed_it()->templates[0], 1),
            &Typed_it()->templates[0]);
}

TEST_F(Asn1Template, SelectorCallbackRewritesOrRefuses) {
  // sha1 is rewritten to sha256, which selects INTEGER.
  auto* t = decode<Typed>(from_hex("30 0b 06 05 2b0e03021a 02 02 01 00"), Rewritten_it());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(reinterpret_cast<ASN1_STRING*>(t->value)->type, V_ASN1_INTEGER);
  // The object written is still sha1. The callback changes which template is selected and leaves
  // the stored object alone.
  EXPECT_EQ(to_hex(encode(t, Rewritten_it())), "300b06052b0e03021a02020100");
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(t), Rewritten_it());
  // sha512 is refused by the callback; an unknown object finds no entry and no default.
  for (const char* hex :
       {"30 0f 06 09 608648016503040203 02 02 01 00", "30 07 06 03 550403 05 00"}) {
    SCOPED_TRACE(hex);
    ERR_clear_error();
    EXPECT_EQ(decode<Typed>(from_hex(hex), Rewritten_it()), nullptr);
    EXPECT_TRUE(has_reason(drain(), ASN1_R_UNSUPPORTED_ANY_DEFINED_BY_TYPE));
  }
  // An absent selector without a template for it: null, recorded only when asked.
  Typed probe{nullptr, nullptr};
  const ASN1_TEMPLATE* adbtt = &Rewritten_it()->templates[1];
  ERR_clear_error();
  EXPECT_EQ(tsrl_asn1_do_adb(reinterpret_cast<ASN1_VALUE*>(&probe), adbtt, 0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(tsrl_asn1_do_adb(reinterpret_cast<ASN1_VALUE*>(&probe), adbtt, 1), nullptr);
  EXPECT_EQ(last_reason(), ASN1_R_UNSUPPORTED_ANY_DEFINED_BY_TYPE);
}

TEST_F(Asn1Template, ReferenceCountsCallbacksAndTheKeptEncoding) {
  // The log is one shared object that the callbacks write to, so it is reset before use and the
  // changes made through this reference steer them.
  CallbackLog& log = callback_log();
  log = CallbackLog{};
  // Non-minimal lengths: re-encoded exactly while unmodified.
  const Bytes ber = from_hex("30 81 08 02 81 01 05 02 81 01 06");
  auto* c = decode<Counted>(ber, Counted_it());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->references, 1);
  EXPECT_NE(c->lock, nullptr);
  EXPECT_EQ(to_hex(encode(c, Counted_it())), to_hex(ber));
  // Setting this mark drops the use of the kept octets. The next encoding is built from the fields
  // and has minimal lengths: 30 06 in place of 30 81 08.
  c->enc.modified = 1;
  EXPECT_EQ(to_hex(encode(c, Counted_it())), "3006020105020106");
  // One bit for each operation. The comparison is for equality, so it also proves that no free
  // operation has been reported yet.
  const unsigned expected = (1u << ASN1_OP_NEW_PRE) | (1u << ASN1_OP_NEW_POST) |
                            (1u << ASN1_OP_D2I_PRE) | (1u << ASN1_OP_D2I_POST) |
                            (1u << ASN1_OP_I2D_PRE) | (1u << ASN1_OP_I2D_POST);
  EXPECT_EQ(log.seen, expected);

  // Two holders: the first free drops a reference, the second releases the value.
  ASN1_VALUE* v = reinterpret_cast<ASN1_VALUE*>(c);
  // Adds a reference and answers with the new count.
  EXPECT_EQ(tsrl_asn1_do_lock(&v, 1, Counted_it()), 2);
  ASN1_item_free(v, Counted_it());
  // Reading c is still allowed here because the second reference keeps the value alive.
  EXPECT_EQ(c->references, 1);
  EXPECT_EQ(log.seen & (1u << ASN1_OP_FREE_PRE), 0u);
  // A callback answering 2 to the free keeps everything.
  log.answer_two = ASN1_OP_FREE_PRE;
  ASN1_item_free(v, Counted_it());
  EXPECT_NE(log.seen & (1u << ASN1_OP_FREE_PRE), 0u);
  // The count has dropped to 0 and yet the memory is still there, as the callback has taken charge
  // of the release.
  EXPECT_EQ(c->references, 0);
  log.answer_two = -1;
  // Without this the next free would start from 0 and take the count below it.
  c->references = 1;  // what the callback's owner would do before releasing it itself
  ASN1_item_free(v, Counted_it());
  EXPECT_NE(log.seen & (1u << ASN1_OP_FREE_POST), 0u);

  // Refusals: creation fails with "aux error", decoding likewise, encoding returns 0.
  for (int op : {ASN1_OP_NEW_PRE, ASN1_OP_NEW_POST, ASN1_OP_D2I_PRE, ASN1_OP_D2I_POST}) {
    SCOPED_TRACE(op);
    // A fresh log also removes the refusal set by the previous round.
    log = CallbackLog{};
    log.refuse = op;
    ERR_clear_error();
    EXPECT_EQ(decode<Counted>(ber, Counted_it()), nullptr);
    EXPECT_TRUE(has_reason(drain(), ASN1_R_AUX_ERROR));
  }
  log = CallbackLog{};
  c = decode<Counted>(ber, Counted_it());
  ASSERT_NE(c, nullptr);
  // The value must count as modified, so that the encoder has to build it anew and cannot answer
  // with the kept octets.
  c->enc.modified = 1;
  log.refuse = ASN1_OP_I2D_PRE;
  EXPECT_EQ(ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(c), nullptr, Counted_it()), 0);
  // The refusal is lifted before the value is freed, so that it cannot affect the release.
  log.refuse = -1;
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), Counted_it());
}

TEST_F(Asn1Template, NativeNumberItems) {
  // ok says whether the decode succeeds, and reason is looked at for refused rows alone. The
  // refused rows sit just past a limit: 00 80 00 00 00 is 2^31, one above the largest INT32, and
  // ff 7f ff ff ff ff ff ff ff is -2^63 - 1, one below the smallest INT64.
  struct Case {
    const char* hex;  // content of the whole Natives SEQUENCE
    bool ok;
    int reason;
  } cases[] = {
      {"30 03 02 01 05", true, 0},
      {"30 04 02 02 00 80", true, 0},        // BIGNUM 128
      {"30 06 81 04 80 00 00 00", true, 0},  // INT32 -2^31
      {"30 07 81 05 00 80 00 00 00", false, ASN1_R_TOO_LARGE},
      {"30 03 82 01 ff", false, ASN1_R_ILLEGAL_NEGATIVE_VALUE},
      {"30 0a 84 08 80 00 00 00 00 00 00 00", true, 0},  // INT64 -2^63
      {"30 0b 84 09 ff 7f ff ff ff ff ff ff ff", false, ASN1_R_TOO_SMALL},
      {"30 0b 84 09 00 80 00 00 00 00 00 00 00", false, ASN1_R_TOO_LARGE},
      {"30 0b 85 09 00 ff ff ff ff ff ff ff ff", true, 0},  // UINT64 2^64-1
      {"30 02 81 00", true, 0},                             // empty content: 0
      {"30 03 86 01 ff", true, 0},                          // LONG -1
      {"30 04 86 02 00 05", false, ASN1_R_ILLEGAL_PADDING},
      {"30 07 86 05 01 00 00 00 00", false, ASN1_R_INTEGER_TOO_LARGE_FOR_LONG},
      {"30 06 86 04 7f ff ff ff", false, ASN1_R_INTEGER_TOO_LARGE_FOR_LONG},
      {"30 03 87 01 00", false, ASN1_R_INTEGER_TOO_LARGE_FOR_LONG},  // ZLONG 0
      {"30 03 01 01 00", true, 0},  // TRUE DEFAULT false written: kept as read
      {"30 03 88 01 fb", true, 0},  // embedded ZINT64 -5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    ERR_clear_error();
    const Bytes der = from_hex(c.hex);
    auto* n = decode<Natives>(der, Natives_it());
    if (!c.ok) {
      EXPECT_EQ(n, nullptr);
      EXPECT_TRUE(has_reason(drain(), c.reason));
      // There is no value to encode or free in a refused row.
      continue;
    }
    ASSERT_NE(n, nullptr);
    // DER re-encoding: explicit-default booleans and non-DER empty content aside, identical.
    if (std::string(c.hex) != "30 03 01 01 00" && std::string(c.hex) != "30 02 81 00") {
      EXPECT_EQ(to_hex(encode(n, Natives_it())), to_hex(der));
    }
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(n), Natives_it());
  }

  // Encodings from values.
  auto* n = reinterpret_cast<Natives*>(ASN1_item_new(Natives_it()));
  ASSERT_NE(n, nullptr);
  // The record takes over this number and the block below, and the ASN1_item_free of the record
  // releases both.
  n->big = BN_new();
  ASSERT_TRUE(BN_set_word(n->big, 255));
  n->l = -129;
  // Allocated zeroed, so the field is present with the value 0, which the encoding below leaves
  // out.
  n->z32 = static_cast<int32_t*>(CRYPTO_zalloc(4, __FILE__, __LINE__));
  n->f = 255;
  // 01 01 ff is the 255 stored last, 02 02 00 ff is the number 255 with a leading zero to keep it
  // positive, and 86 02 ff 7f is -129. Together they make 3 + 4 + 4 = 11 octets, or 0b.
  EXPECT_EQ(to_hex(encode(n, Natives_it())), "300b0101ff020200ff8602ff7f");
  *n->z32 = -1;
  n->n = reinterpret_cast<ASN1_NULL*>(1);
  // The NULL adds 05 00 and the -1 adds 83 01 ff, so the length goes from 11 to 16, or 10 in hex.
  EXPECT_EQ(to_hex(encode(n, Natives_it())), "30100101ff0500020200ff8301ff8602ff7f");
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(n), Natives_it());

  n = decode<Natives>(from_hex("30 03 88 01 fb"), Natives_it());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->ze, -5);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(n), Natives_it());

  // CBIGNUM decoded from input carries the constant-time flag; BIGNUM does not.
  n = decode<Natives>(from_hex("30 07 02 01 01 80 02 00 ff"), Natives_it());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(BN_get_flags(n->big, BN_FLG_CONSTTIME), 0);
  EXPECT_NE(BN_get_flags(n->cbig, BN_FLG_CONSTTIME), 0);
  EXPECT_TRUE(BN_is_word(n->cbig, 255));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(n), Natives_it());
}

TEST_F(Asn1Template, UniversalTypedFunctions) {
  // The value is the constant pointer 1, a sign of presence with no memory behind it.
  ASN1_NULL* null = ASN1_NULL_new();
  EXPECT_EQ(null, reinterpret_cast<ASN1_NULL*>(1));
  unsigned char buf[4];
  unsigned char* p = buf;
  // The call moves p past the two octets, so the result is read from buf.
  EXPECT_EQ(i2d_ASN1_NULL(null, &p), 2);
  EXPECT_EQ(to_hex(buf, 2), "0500");
  // A null pointer means an absent value, which has no octets to write.
  EXPECT_EQ(i2d_ASN1_NULL(nullptr, nullptr), 0);
  ASN1_NULL_free(null);

  ASN1_STRING* m = DIRECTORYSTRING_new();
  ASSERT_NE(m, nullptr);
  // A string that may take several types has none until a decode sets it from the tag; below, tag
  // 13 makes it a PrintableString.
  EXPECT_EQ(m->type, -1);
  EXPECT_EQ(m->flags, ASN1_STRING_FLAG_MSTRING);
  DIRECTORYSTRING_free(m);
  const Bytes ps = from_hex("13 02 41 42");
  const unsigned char* q = ps.data();
  m = d2i_DIRECTORYSTRING(nullptr, &q, 4);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, V_ASN1_PRINTABLESTRING);
  DIRECTORYSTRING_free(m);

  // NDEF: an NDEF sequence item asked for streaming writes indefinite lengths.
  const Bytes seqany = from_hex("30 05 02 01 05 05 00");
  q = seqany.data();
  ERR_clear_error();
  // The header announces 5 content octets, and a limit of 6 leaves room for 4.
  EXPECT_EQ(d2i_ASN1_SEQUENCE_ANY(nullptr, &q, 6), nullptr);  // truncated
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_NESTED_ASN1_ERROR));
  ERR_clear_error();
  q = seqany.data();
  TESSREL_STACK* list = d2i_ASN1_SEQUENCE_ANY(nullptr, &q, 7);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(TESSREL_sk_num(list), 2);
  unsigned char* out = nullptr;
  ASSERT_EQ(i2d_ASN1_SEQUENCE_ANY(list, &out), 7);
  EXPECT_EQ(to_hex(out, 7), "30050201050500");
  CRYPTO_free(out, __FILE__, __LINE__);
  // Freeing through the item releases the elements together with the list.
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(list), ASN1_SEQUENCE_ANY_it());
  ERR_clear_error();
}

TEST_F(Asn1Template, JoinsUtf8Strings) {
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  // The empty string is there to show that it still counts as an element and gets a separator
  // before it.
  for (const char* s : {"ab", "c", ""}) {
    ASN1_UTF8STRING* u = ASN1_UTF8STRING_new();
    // With length -1 the text is measured up to its terminator.
    ASSERT_TRUE(ASN1_STRING_set(u, s, -1));
    TESSREL_sk_push(sk, u);
  }
  char* t = tsrl_sk_ASN1_UTF8STRING2text(sk, ", ", 0);
  ASSERT_NE(t, nullptr);
  // The last argument is a limit on the length, and 0 sets none. The result has 7 characters: 2 +
  // 2 + 1 + 2 + 0.
  EXPECT_EQ(std::string(t), "ab, c, ");
  CRYPTO_free(t, __FILE__, __LINE__);
  // A limit of 6 is one short of the 7 needed, and the answer is null and not a shortened text.
  EXPECT_EQ(tsrl_sk_ASN1_UTF8STRING2text(sk, ", ", 6), nullptr);
  // A null separator joins the strings directly. The 3 characters fit a limit of 3 exactly, so the
  // terminator does not count towards it.
  t = tsrl_sk_ASN1_UTF8STRING2text(sk, nullptr, 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t), "abc");
  CRYPTO_free(t, __FILE__, __LINE__);
  // Frees the strings as well as the stack, since the join left them with the caller.
  TESSREL_sk_pop_free(sk, reinterpret_cast<TESSREL_sk_freefunc>(ASN1_STRING_free));
}

}  // namespace
}  // namespace tsrl::test
