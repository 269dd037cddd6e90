// Attributes and the small structures that carry them: an attribute's DER (the friendlyName
// attribute of the RFC 8410 section 10.3 key), creation from NIDs, objects and text, value
// access, the stack rules (one attribute per type, searches from a position, unique and
// single-valued lookups, copies), the value printer, PrivateKeyInfo (RFC 8410 section 10.3)
// with its wipe on free, Validity, and the attributes of a public key surviving a duplicate.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "internal/asn1.h"
#include "internal/evp_pkey.h"
#include "internal/x509.h"
#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/wipe_check.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

constexpr int kNidFriendlyName = 156;  // 1.2.840.113549.1.9.20
constexpr int kNidEmail = 48;          // 1.2.840.113549.1.9.1
constexpr int kNidLocalKeyId = 157;    // 1.2.840.113549.1.9.21
constexpr int kNidMember = 875;        // 2.5.4.31

// RFC 8410 section 10.3: the attribute of the second example key, "Curdle Chairs" under the
// object identifier printed there, 1.2.840.113549.1.9.9.20.
constexpr const char* kCurdleOid = "1.2.840.113549.1.9.9.20";
// The outer length 0x1d is 29: 12 octets of object identifier and 17 of SET. The SET holds one
// UTF8String of 13 characters. The friendlyName form below has an identifier one octet shorter,
// hence 0x1c.
constexpr const char* kCurdleAttr =
    "301d060a2a864886f70d01090914310f0c0d437572646c6520436861697273";
// The same value as a friendlyName attribute (RFC 2985 section 5.5.1, 1.2.840.113549.1.9.20).
constexpr const char* kFriendlyNameAttr =
    "301c06092a864886f70d010914310f0c0d437572646c6520436861697273";
// RFC 8410 section 10.3: the first example key, a version 0 PrivateKeyInfo.
constexpr const char* kEd25519Key =
    "302e020100300506032b657004220420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f4475"
    "5842";
// The second example key of that section without its trailing [1] public key (the structure
// here ends at the attributes), the outer length shortened by those 35 octets.
constexpr const char* kEd25519KeyWithAttr =
    "304f020101300506032b657004220420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f4475"
    "5842a01f301d060a2a864886f70d01090914310f0c0d437572646c6520436861697273";

struct AttrFree {
  void operator()(X509_ATTRIBUTE* a) const { X509_ATTRIBUTE_free(a); }
};
using AttrPtr = std::unique_ptr<X509_ATTRIBUTE, AttrFree>;

// The stack's free callback takes a void pointer, so this adapter restores the type.
void attr_free_void(void* a) { X509_ATTRIBUTE_free(static_cast<X509_ATTRIBUTE*>(a)); }
// Frees the attributes along with the stack, so an attribute still on an owned stack must not also
// sit in an AttrPtr.
struct StackFree {
  void operator()(TESSREL_STACK* s) const { TESSREL_sk_pop_free(s, attr_free_void); }
};
using StackPtr = std::unique_ptr<TESSREL_STACK, StackFree>;

// Encodes into a buffer that the encoder allocates because out starts null, and frees it after
// making the hex text. An encoding error gives an empty string, so a comparison with expected
// octets fails instead of reading a null buffer.
template <typename T>
std::string der_hex(const T* a, int (*i2d)(const T*, unsigned char**)) {
  unsigned char* out = nullptr;
  const int n = i2d(a, &out);
  std::string hex = n > 0 ? to_hex(out, static_cast<size_t>(n)) : "";
  CRYPTO_free(out, __FILE__, __LINE__);
  return hex;
}

// Only changes the pointer type for functions that take unsigned characters. The length is passed
// separately, so it has to be kept in step with the literal.
const unsigned char* text(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

class Attributes : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Peeks at the newest error and leaves it queued. An error from an earlier step therefore stays
  // visible until the queue is cleared or a newer one is added.
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  // Gives the text attached to the newest error, such as "name=friendlyName", or an empty string
  // when there is no data pointer.
  static std::string last_data() {
    const char* data = nullptr;
    int flags = 0;
    ERR_peek_last_error_data(&data, &flags);
    return data != nullptr ? data : "";
  }
};

struct ObjFree {
  void operator()(ASN1_OBJECT* o) const { ASN1_OBJECT_free(o); }
};
using ObjPtr = std::unique_ptr<ASN1_OBJECT, ObjFree>;

TEST_F(Attributes, AttributeOfRfc8410EncodesAndDecodes) {
  ObjPtr oid(OBJ_txt2obj(kCurdleOid, 1));
  ASSERT_NE(oid, nullptr);
  // The object stays with its ObjPtr and is used again below for the comparison. The 13 is the
  // length of the text without its terminator.
  AttrPtr a(
      X509_ATTRIBUTE_create_by_OBJ(nullptr, oid.get(), V_ASN1_UTF8STRING, "Curdle Chairs", 13));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(der_hex<X509_ATTRIBUTE>(a.get(), i2d_X509_ATTRIBUTE), kCurdleAttr);
  AttrPtr fn(X509_ATTRIBUTE_create_by_NID(nullptr, kNidFriendlyName, V_ASN1_UTF8STRING,
                                          "Curdle Chairs", 13));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(der_hex<X509_ATTRIBUTE>(fn.get(), i2d_X509_ATTRIBUTE), kFriendlyNameAttr);

  const Bytes der = from_hex(kCurdleAttr);
  // The decoder moves the pointer it is given past what it read, so it gets p and the vector keeps
  // the start of the buffer.
  const unsigned char* p = der.data();
  AttrPtr b(d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(OBJ_cmp(X509_ATTRIBUTE_get0_object(b.get()), oid.get()), 0);
  ASSERT_EQ(X509_ATTRIBUTE_count(b.get()), 1);
  // The string is borrowed from the attribute: it is not freed here and is valid only while b
  // lives.
  auto* s =
      static_cast<ASN1_STRING*>(X509_ATTRIBUTE_get0_data(b.get(), 0, V_ASN1_UTF8STRING, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->data), s->length), "Curdle Chairs");
  AttrPtr c(X509_ATTRIBUTE_dup(b.get()));
  EXPECT_EQ(der_hex<X509_ATTRIBUTE>(c.get(), i2d_X509_ATTRIBUTE), kCurdleAttr);
}

TEST_F(Attributes, CreationFormsAndTheirRefusals) {
  // Text is converted to the string type the attribute prescribes: IA5String for an e-mail
  // address (RFC 2985 section 5.2.1).
  AttrPtr mail(X509_ATTRIBUTE_create_by_NID(nullptr, kNidEmail, MBSTRING_ASC, "a@example.org", -1));
  ASSERT_NE(mail, nullptr);
  // MBSTRING_ASC describes the input text and is not a tag to store, so the tag is read back to
  // see which string type was chosen.
  EXPECT_EQ(ASN1_TYPE_get(X509_ATTRIBUTE_get0_type(mail.get(), 0)), V_ASN1_IA5STRING);

  // By text: a short name, a long name or the dotted form.
  for (const char* name : {"friendlyName", "1.2.840.113549.1.9.20"}) {
    // Both spellings must resolve to the same object as NID 156, so the octets have to equal those
    // of the attribute made from the NID.
    AttrPtr t(
        X509_ATTRIBUTE_create_by_txt(nullptr, name, V_ASN1_UTF8STRING, text("Curdle Chairs"), 13));
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(der_hex<X509_ATTRIBUTE>(t.get(), i2d_X509_ATTRIBUTE), kFriendlyNameAttr) << name;
  }
  EXPECT_EQ(
      X509_ATTRIBUTE_create_by_txt(nullptr, "noSuchAttribute", V_ASN1_UTF8STRING, text("x"), 1),
      nullptr);
  EXPECT_EQ(last_reason(), X509_R_INVALID_FIELD_NAME);
  // The error data repeats the rejected name, so that a caller can report which field was wrong.
  EXPECT_EQ(last_data(), "name=noSuchAttribute");
  EXPECT_EQ(X509_ATTRIBUTE_create_by_NID(nullptr, 99999, V_ASN1_UTF8STRING, "x", 1), nullptr);
  EXPECT_EQ(last_reason(), X509_R_UNKNOWN_NID);

  // Type 0 makes an attribute without a value, an empty SET.
  AttrPtr empty(X509_ATTRIBUTE_create_by_NID(nullptr, kNidLocalKeyId, 0, nullptr, 0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(X509_ATTRIBUTE_count(empty.get()), 0);
  // The length 0x0d is 13: 11 octets of object identifier and the two of the empty SET, 31 00.
  EXPECT_EQ(der_hex<X509_ATTRIBUTE>(empty.get(), i2d_X509_ATTRIBUTE),
            "300d06092a864886f70d0109153100");

  // Length -1 without a text flag copies the object given as data.
  ASN1_OBJECT* oid = OBJ_nid2obj(kNidEmail);
  // This gives the empty attribute its first value, so the count goes from 0 to 1.
  ASSERT_EQ(X509_ATTRIBUTE_set1_data(empty.get(), V_ASN1_OBJECT, oid, -1), 1);
  ASSERT_EQ(X509_ATTRIBUTE_count(empty.get()), 1);
  auto* got =
      static_cast<ASN1_OBJECT*>(X509_ATTRIBUTE_get0_data(empty.get(), 0, V_ASN1_OBJECT, nullptr));
  ASSERT_NE(got, nullptr);
  // Compares the objects by content; the stored one need not be the same pointer as the one passed
  // in.
  EXPECT_EQ(OBJ_cmp(got, oid), 0);

  // X509_ATTRIBUTE_create takes over a value of the given type.
  ASN1_STRING* v = ASN1_STRING_type_new(V_ASN1_OCTET_STRING);
  ASSERT_EQ(ASN1_STRING_set(v, "\x01\x02", 2), 1);
  // After success v belongs to the attribute and is freed with it, so the test must not free it
  // again. The length 0x11 is 17: 11 octets of identifier and 6 of SET.
  AttrPtr made(X509_ATTRIBUTE_create(kNidLocalKeyId, V_ASN1_OCTET_STRING, v));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(der_hex<X509_ATTRIBUTE>(made.get(), i2d_X509_ATTRIBUTE),
            "301106092a864886f70d01091531040402"
            "0102");

  // An attribute passed in is filled in place and stays the caller's.
  X509_ATTRIBUTE* mine = X509_ATTRIBUTE_new();
  ASSERT_NE(mine, nullptr);
  // The returned pointer is mine itself and not a second object. Wrapping it in an AttrPtr as well
  // would free it twice.
  EXPECT_EQ(
      X509_ATTRIBUTE_create_by_NID(&mine, kNidFriendlyName, V_ASN1_UTF8STRING, "Curdle Chairs", 13),
      mine);
  EXPECT_EQ(der_hex<X509_ATTRIBUTE>(mine, i2d_X509_ATTRIBUTE), kFriendlyNameAttr);
  X509_ATTRIBUTE_free(mine);
}

TEST_F(Attributes, ValueAccessRefusals) {
  // The attribute has one value, an ASN.1 NULL. That differs from type 0, which makes an attribute
  // with no value at all.
  AttrPtr a(X509_ATTRIBUTE_create_by_NID(nullptr, kNidLocalKeyId, V_ASN1_NULL, nullptr, 0));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(ASN1_TYPE_get(X509_ATTRIBUTE_get0_type(a.get(), 0)), V_ASN1_NULL);
  // NULL and BOOLEAN values have no data pointer to give: "wrong type" even for a NULL value.
  EXPECT_EQ(X509_ATTRIBUTE_get0_data(a.get(), 0, V_ASN1_NULL, nullptr), nullptr);
  EXPECT_EQ(last_reason(), X509_R_WRONG_TYPE);
  EXPECT_EQ(X509_ATTRIBUTE_get0_data(a.get(), 0, V_ASN1_OCTET_STRING, nullptr), nullptr);
  EXPECT_EQ(last_reason(), X509_R_WRONG_TYPE);
  // The next check expects an empty queue, so the wrong-type errors above have to go first.
  ERR_clear_error();
  // Index 1 is past the only value. The lookup gives null without queuing an error, unlike a type
  // mismatch on a value that exists.
  EXPECT_EQ(X509_ATTRIBUTE_get0_data(a.get(), 1, V_ASN1_OCTET_STRING, nullptr), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(X509_ATTRIBUTE_get0_type(nullptr, 0), nullptr);
  // Both sides go through the same macro so that only their reason parts are compared.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(X509_ATTRIBUTE_count(nullptr), 0);
  EXPECT_EQ(X509_ATTRIBUTE_set1_object(a.get(), nullptr), 0);

  // A BOOLEAN given as bytes keeps its truth value (and the bytes are not kept: the opener's
  // leak check would see them). The SET OF is written in DER order.
  ASSERT_EQ(X509_ATTRIBUTE_set1_data(a.get(), V_ASN1_BOOLEAN, "\xff", 1), 1);
  ASSERT_EQ(X509_ATTRIBUTE_set1_data(a.get(), V_ASN1_BOOLEAN, "\x00", 1), 1);
  // Each set1_data call added a value, so the SET holds NULL, TRUE and FALSE in order of
  // insertion. Encoding sorts them by their octets: 01 01 00, then 01 01 ff, then 05 00. That is 8
  // octets of SET content, and the outer length 0x15 is 11 + 2 + 8 = 21.
  EXPECT_EQ(der_hex<X509_ATTRIBUTE>(a.get(), i2d_X509_ATTRIBUTE),
            "301506092a864886f70d0109153108010100"
            "0101ff0500");
}

class AttributeStacks : public Attributes {
 protected:
  // friendlyName, localKeyId, friendlyName again (added without the one-per-type rule).
  StackPtr three() {
    // The first add creates the stack because sk is null; the later ones append to it. The tests
    // below rely on the resulting positions 0, 1 and 2.
    TESSREL_STACK* sk = nullptr;
    EXPECT_NE(X509at_add1_attr_by_NID(&sk, kNidFriendlyName, V_ASN1_UTF8STRING, text("one"), 3),
              nullptr);
    EXPECT_NE(X509at_add1_attr_by_NID(&sk, kNidLocalKeyId, V_ASN1_OCTET_STRING, text("\x07"), 1),
              nullptr);
    // The tsrl_ form is needed for the repeated type: the X509at_ form refuses an attribute whose
    // type is already on the stack.
    EXPECT_NE(
        tsrl_x509at_add1_attr_by_NID(&sk, kNidFriendlyName, V_ASN1_UTF8STRING, text("two"), 3),
        nullptr);
    return StackPtr(sk);
  }
};

TEST_F(AttributeStacks, SearchFromAPosition) {
  StackPtr sk = three();
  ASSERT_EQ(X509at_get_attr_count(sk.get()), 3);
  struct Case {
    int nid, lastpos, want;
  };
  // A search begins just after lastpos. For friendlyName at 0 and 2, lastpos -1 finds 0, lastpos 0
  // finds 2 and lastpos 2 finds nothing. A value below -1, such as -5, also starts at the
  // beginning.
  constexpr Case kCases[] = {
      {kNidFriendlyName, -5, 0}, {kNidFriendlyName, -1, 0}, {kNidFriendlyName, 0, 2},
      {kNidFriendlyName, 2, -1}, {kNidLocalKeyId, -1, 1},   {kNidLocalKeyId, 1, -1},
      {kNidEmail, -1, -1},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(X509at_get_attr_by_NID(sk.get(), c.nid, c.lastpos), c.want)
        << c.nid << " after " << c.lastpos;
  // -2 means the NID itself is unknown, while -1 means a known type that was not found. A caller
  // that tests only for -1 would take -2 for a hit.
  EXPECT_EQ(X509at_get_attr_by_NID(sk.get(), 99999, -1), -2);
  EXPECT_EQ(X509at_get_attr_by_OBJ(nullptr, OBJ_nid2obj(kNidEmail), -1), -1);
  // A missing stack counts as -1, whereas a missing attribute has 0 values, as ValueAccessRefusals
  // expects.
  EXPECT_EQ(X509at_get_attr_count(nullptr), -1);

  // Valid positions run from 0 to 2, so the count itself is already out of range.
  EXPECT_EQ(X509at_get_attr(sk.get(), 3), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(X509at_get_attr(nullptr, 0), nullptr);
  EXPECT_EQ(X509at_delete_attr(sk.get(), -1), nullptr);
  // Deleting hands the attribute back to the caller, who has to free it, and later entries move
  // down by one.
  X509_ATTRIBUTE* gone = X509at_delete_attr(sk.get(), 1);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(OBJ_obj2nid(gone->object), kNidLocalKeyId);
  X509_ATTRIBUTE_free(gone);
  EXPECT_EQ(X509at_get_attr_count(sk.get()), 2);
}

TEST_F(AttributeStacks, OneAttributePerTypeUnlessAskedOtherwise) {
  TESSREL_STACK* raw = nullptr;
  AttrPtr a(X509_ATTRIBUTE_create_by_NID(nullptr, kNidFriendlyName, V_ASN1_UTF8STRING, "x", 1));
  ASSERT_NE(X509at_add1_attr(&raw, a.get()), nullptr);  // the stack is created
  // From here sk owns the stack and raw is a second pointer to it, kept because the add functions
  // take the address of the holder. Only sk frees it.
  StackPtr sk(raw);
  ASSERT_EQ(X509at_get_attr_count(sk.get()), 1);
  EXPECT_NE(X509at_get_attr(sk.get(), 0), a.get());  // a copy was added

  EXPECT_EQ(X509at_add1_attr(&raw, a.get()), nullptr);
  EXPECT_EQ(last_reason(), X509_R_DUPLICATE_ATTRIBUTE);
  EXPECT_EQ(last_data(), "name=friendlyName");
  EXPECT_EQ(
      X509at_add1_attr_by_OBJ(&raw, OBJ_nid2obj(kNidFriendlyName), V_ASN1_UTF8STRING, text("y"), 1),
      nullptr);
  EXPECT_EQ(last_reason(), X509_R_DUPLICATE_ATTRIBUTE);
  EXPECT_EQ(X509at_add1_attr_by_txt(&raw, "friendlyName", V_ASN1_UTF8STRING, text("y"), 1),
            nullptr);
  EXPECT_EQ(X509at_add1_attr_by_NID(&raw, 99999, V_ASN1_UTF8STRING, text("y"), 1), nullptr);
  EXPECT_EQ(last_reason(), X509_R_DUPLICATE_ATTRIBUTE);
  // The refused adds left the stack as it was, with its single attribute.
  EXPECT_EQ(X509at_get_attr_count(sk.get()), 1);

  // The tsrl_ form accepts the same type again and returns the existing stack, so sk still points
  // to the right one.
  EXPECT_EQ(tsrl_x509at_add1_attr(&raw, a.get()), sk.get());
  EXPECT_EQ(X509at_get_attr_count(sk.get()), 2);

  // A failed add into a holder without a stack leaves it without one.
  TESSREL_STACK* none = nullptr;
  EXPECT_EQ(X509at_add1_attr_by_txt(&none, "noSuchAttribute", V_ASN1_UTF8STRING, text("y"), 1),
            nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(X509at_add1_attr(nullptr, a.get()), nullptr);
  EXPECT_EQ(X509at_add1_attr(&none, nullptr), nullptr);
}

TEST_F(AttributeStacks, UniqueAndSingleValuedLookups) {
  StackPtr sk = three();
  const ASN1_OBJECT* fn = OBJ_nid2obj(kNidFriendlyName);
  const ASN1_OBJECT* id = OBJ_nid2obj(kNidLocalKeyId);
  auto* first =
      static_cast<ASN1_STRING*>(X509at_get0_data_by_OBJ(sk.get(), fn, -1, V_ASN1_UTF8STRING));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->data), first->length), "one");
  // Position -2 asks for a type that occurs exactly once. friendlyName is at 0 and 2, so the
  // lookup fails although position -1 found "one".
  EXPECT_EQ(X509at_get0_data_by_OBJ(sk.get(), fn, -2, V_ASN1_UTF8STRING), nullptr);  // twice
  EXPECT_NE(X509at_get0_data_by_OBJ(sk.get(), id, -2, V_ASN1_OCTET_STRING), nullptr);
  // Position -3 adds a further demand: the attribute must also hold exactly one value, which
  // localKeyId does at this point.
  EXPECT_NE(X509at_get0_data_by_OBJ(sk.get(), id, -3, V_ASN1_OCTET_STRING), nullptr);
  // A second value makes the single-value lookup fail.
  X509_ATTRIBUTE* at = X509at_get_attr(sk.get(), 1);
  // The attribute is borrowed from the stack and changed in place. It now holds two values, so -2
  // still succeeds because the type is unique, while -3 fails.
  ASSERT_EQ(X509_ATTRIBUTE_set1_data(at, V_ASN1_OCTET_STRING, "\x08", 1), 1);
  EXPECT_NE(X509at_get0_data_by_OBJ(sk.get(), id, -2, V_ASN1_OCTET_STRING), nullptr);
  EXPECT_EQ(X509at_get0_data_by_OBJ(sk.get(), id, -3, V_ASN1_OCTET_STRING), nullptr);
}

TEST_F(AttributeStacks, CopiesKeepOrderAndRefuseRepeatedTypes) {
  StackPtr sk = three();
  EXPECT_EQ(tsrl_x509at_dup(sk.get()), nullptr);  // friendlyName twice
  // Removing the second friendlyName leaves two different types, which can be copied. The removed
  // attribute is no longer the stack's and is freed here.
  X509_ATTRIBUTE_free(X509at_delete_attr(sk.get(), 2));
  StackPtr copy(tsrl_x509at_dup(sk.get()));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(X509at_get_attr_count(copy.get()), 2);
  for (int i = 0; i < 2; ++i) {
    // Different pointers with equal encodings show that the attributes themselves were copied, not
    // just the list of pointers.
    EXPECT_NE(X509at_get_attr(copy.get(), i), X509at_get_attr(sk.get(), i));
    EXPECT_EQ(der_hex<X509_ATTRIBUTE>(X509at_get_attr(copy.get(), i), i2d_X509_ATTRIBUTE),
              der_hex<X509_ATTRIBUTE>(X509at_get_attr(sk.get(), i), i2d_X509_ATTRIBUTE));
  }
  TESSREL_STACK* empty = TESSREL_sk_new_null();
  // An empty stack gives null, just as a refused copy does, so the result alone does not tell a
  // caller which of them happened.
  EXPECT_EQ(tsrl_x509at_dup(empty), nullptr);
  TESSREL_sk_free(empty);
  EXPECT_EQ(tsrl_x509at_dup(nullptr), nullptr);
}

class AttributePrint : public Attributes {
 protected:
  // The base fixture is set up first and torn down last, so the BIO lives entirely within it.
  void SetUp() override {
    Attributes::SetUp();
    bio_ = BIO_new(BIO_s_mem());
    ASSERT_NE(bio_, nullptr);
  }
  void TearDown() override {
    BIO_free(bio_);
    Attributes::TearDown();
  }
  // The value decoded from DER, printed; the result and the text.
  std::pair<int, std::string> print(int nid, const char* der_hex_value, int indent) {
    const Bytes der = from_hex(der_hex_value);
    const unsigned char* p = der.data();
    ASN1_TYPE* t = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(t, nullptr) << der_hex_value;
    // A value that does not decode gives a result no case expects, and the printer is not called
    // with a null value.
    if (t == nullptr) return {-1, ""};
    const int r = tsrl_print_attribute_value(bio_, nid, t, indent);
    ASN1_TYPE_free(t);
    // The result is kept in r before the value is freed. The text is taken out after each print
    // because the cases of a test share one BIO.
    return {r, bio::drain(bio_)};
  }
  BIO* bio_ = nullptr;
};

TEST_F(AttributePrint, EachValueKind) {
  struct Case {
    int nid;
    const char* der;
    int indent;
    int result;
    const char* text;
  };
  // Some cases worth tracing: 02 02 00 ff is 255, the leading 00 keeping it positive; an integer
  // of nine octets is printed as hex pairs instead of decimal; an empty OCTET STRING still prints
  // its indent of three spaces; tag 0x1e is the 30 in the unsupported message. The last case is a
  // SEQUENCE that is not a name, so the result is 0 and the text is a message.
  const Case kCases[] = {
      {kNidLocalKeyId, "0101ff", 2, 1, "  TRUE"},
      {kNidLocalKeyId, "010100", 0, 1, "FALSE"},
      {kNidLocalKeyId, "020200ff", 1, 1, " 255"},
      {kNidLocalKeyId, "0a0102", 0, 1, "2"},
      {kNidLocalKeyId, "02090100000000000000ab", 0, 1, "01:00:00:00:00:00:00:00:AB"},
      {kNidLocalKeyId, "040301abff", 0, 1, "01:AB:FF"},
      {kNidLocalKeyId, "0400", 3, 1, "   "},
      {kNidLocalKeyId, "0500", 0, 1, "NULL"},
      {kNidLocalKeyId, "06092a864886f70d010901", 0, 1, "1.2.840.113549.1.9.1 (emailAddress)"},
      {kNidLocalKeyId, "0c0548656c6c6f", 2, 1, "  Hello"},
      {kNidLocalKeyId, "170d3236313232383030303030305a", 0, 1, "261228000000Z"},
      {kNidLocalKeyId, "1e0400480069", 0, 1, "<Unsupported tag 30>"},
      // A member attribute holds a name: O=Example, CN=A.
      {kNidMember,
       "301e3110300e060355040a0c074578616d706c65310a300806035504030c01"
       "41",
       0, 1, "O=Example, CN=A"},
      {kNidMember, "3003020101", 0, 0, "(COULD NOT DECODE DISTINGUISHED NAME)\n"},
  };
  for (const Case& c : kCases) {
    const auto [r, out] = print(c.nid, c.der, c.indent);
    EXPECT_EQ(r, c.result) << c.der;
    EXPECT_EQ(out, c.text) << c.der;
  }
  // Another SEQUENCE is dumped as DER.
  const auto [r, out] = print(kNidLocalKeyId, "3003020101", 0);
  EXPECT_EQ(r, 1);
  // Looks only for the type name, so the test does not depend on the layout of the dump. The same
  // octets failed under the member attribute, where a name is required.
  EXPECT_NE(out.find("INTEGER"), std::string::npos) << out;
}

struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;

// A failed decode gives an empty pointer, so callers assert on the result before using it.
P8Ptr p8_from(const char* hex) {
  const Bytes der = from_hex(hex);
  const unsigned char* p = der.data();
  return P8Ptr(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
}

TEST_F(Attributes, PrivateKeyInfoOfRfc8410) {
  P8Ptr key = p8_from(kEd25519Key);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(der_hex<PKCS8_PRIV_KEY_INFO>(key.get(), i2d_PKCS8_PRIV_KEY_INFO), kEd25519Key);
  const ASN1_OBJECT* alg = nullptr;
  const unsigned char* pk = nullptr;
  int pklen = 0;
  const X509_ALGOR* algor = nullptr;
  // The outputs point into the key and are not freed here; they are valid only while the key
  // lives.
  ASSERT_EQ(PKCS8_pkey_get0(&alg, &pk, &pklen, &algor, key.get()), 1);
  EXPECT_EQ(OBJ_obj2nid(alg), 1087);  // ED25519, 1.3.101.112
  // These are the contents of the outer OCTET STRING: 34 octets, made up of the inner header 04 20
  // and the 32 octets of the key.
  EXPECT_EQ(to_hex(pk, static_cast<size_t>(pklen)),
            "0420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");
  EXPECT_EQ(algor->parameter, nullptr);
  // The key octets and their length are each written only when asked for.
  const unsigned char* octets = nullptr;
  ASSERT_EQ(PKCS8_pkey_get0(nullptr, &octets, nullptr, nullptr, key.get()), 1);
  EXPECT_EQ(octets, pk);
  int octets_len = -1;
  ASSERT_EQ(PKCS8_pkey_get0(nullptr, nullptr, &octets_len, nullptr, key.get()), 1);
  EXPECT_EQ(octets_len, pklen);
  EXPECT_EQ(PKCS8_pkey_get0_attrs(key.get()), nullptr);

  P8Ptr with = p8_from(kEd25519KeyWithAttr);
  ASSERT_NE(with, nullptr);
  EXPECT_EQ(der_hex<PKCS8_PRIV_KEY_INFO>(with.get(), i2d_PKCS8_PRIV_KEY_INFO), kEd25519KeyWithAttr);
  // The attribute stack is borrowed from the structure, so it is held in a plain pointer and not
  // in a StackPtr.
  const TESSREL_STACK* attrs = PKCS8_pkey_get0_attrs(with.get());
  ASSERT_EQ(X509at_get_attr_count(attrs), 1);
  EXPECT_EQ(der_hex<X509_ATTRIBUTE>(X509at_get_attr(attrs, 0), i2d_X509_ATTRIBUTE), kCurdleAttr);

  // Built field by field, the same octets.
  P8Ptr built(PKCS8_PRIV_KEY_INFO_new());
  ASSERT_NE(built, nullptr);
  const Bytes inner =
      from_hex("0420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");
  // PKCS8_pkey_set0 takes this buffer over, so it has to come from the library's allocator. The
  // vector's own memory would be freed twice.
  auto* penc = static_cast<unsigned char*>(CRYPTO_malloc(inner.size(), __FILE__, __LINE__));
  ASSERT_NE(penc, nullptr);
  std::memcpy(penc, inner.data(), inner.size());
  // Version 1 matches the 02 01 01 in the expected octets; the first example has version 0.
  // V_ASN1_UNDEF leaves the algorithm parameter out, as in the decoded key.
  ASSERT_EQ(PKCS8_pkey_set0(built.get(), OBJ_nid2obj(1087), 1, V_ASN1_UNDEF, nullptr, penc,
                            static_cast<int>(inner.size())),
            1);
  ObjPtr oid(OBJ_txt2obj(kCurdleOid, 1));
  ASSERT_EQ(PKCS8_pkey_add1_attr_by_OBJ(built.get(), oid.get(), V_ASN1_UTF8STRING,
                                        text("Curdle Chairs"), 13),
            1);
  EXPECT_EQ(der_hex<PKCS8_PRIV_KEY_INFO>(built.get(), i2d_PKCS8_PRIV_KEY_INFO),
            kEd25519KeyWithAttr);
  // The one-per-type rule holds here too: a second attribute under the same object is refused,
  // while friendlyName below is a different type and is accepted.
  EXPECT_EQ(
      PKCS8_pkey_add1_attr_by_OBJ(built.get(), oid.get(), V_ASN1_UTF8STRING, text("again"), 5), 0);
  EXPECT_EQ(PKCS8_pkey_add1_attr_by_NID(built.get(), kNidFriendlyName, V_ASN1_UTF8STRING,
                                        text("Curdle Chairs"), 13),
            1);
}

TEST_F(Attributes, PrivateKeyInfoWipesItsKeyWhenFreed) {
  P8Ptr key = p8_from(kEd25519Key);
  ASSERT_NE(key, nullptr);
  WipeCheck wipes;
  // The key buffer has to be marked while the structure still exists, because after the reset
  // key->pkey can no longer be reached.
  ASSERT_TRUE(wipes.mark(key->pkey->data));
  key.reset();
  EXPECT_TRUE(wipes.verify());
}

TEST_F(Attributes, ValidityRoundTrip) {
  // Two UTCTimes, 2026-12-28 and 2027-12-28 at midnight (RFC 5280 section 4.1.2.5.1 form).
  constexpr const char* kVal = "301e170d3236313232383030303030305a170d3237313232383030303030305a";
  const Bytes der = from_hex(kVal);
  const unsigned char* p = der.data();
  X509_VAL* v = d2i_X509_VAL(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(ASN1_STRING_type(v->notBefore), V_ASN1_UTCTIME);
  EXPECT_EQ(der_hex<X509_VAL>(v, i2d_X509_VAL), kVal);
  X509_VAL_free(v);
  // One time only is no validity.
  const Bytes half = from_hex("300f170d3236313232383030303030305a");
  // The first decode moved p, so it is set to the start of the new buffer. The length 0x0f is 15,
  // room for one UTCTime of 2 + 13 octets, where the full form has 30.
  p = half.data();
  EXPECT_EQ(d2i_X509_VAL(nullptr, &p, static_cast<long>(half.size())), nullptr);
}

TEST_F(Attributes, KeyAttributesSurviveADuplicate) {
  EVP_PKEY* pk = EVP_PKEY_new();
  ASSERT_NE(pk, nullptr);
  // The add creates the stack in the key's own field, so the key owns it and the test frees only
  // the key.
  ASSERT_NE(X509at_add1_attr_by_NID(&pk->attributes, kNidFriendlyName, V_ASN1_UTF8STRING,
                                    text("Curdle Chairs"), 13),
            nullptr);
  EVP_PKEY* dup = EVP_PKEY_dup(pk);
  ASSERT_NE(dup, nullptr);
  ASSERT_EQ(X509at_get_attr_count(dup->attributes), 1);
  // The duplicate needs a stack of its own, since both keys are freed separately.
  EXPECT_NE(dup->attributes, pk->attributes);
  EXPECT_EQ(der_hex<X509_ATTRIBUTE>(X509at_get_attr(dup->attributes, 0), i2d_X509_ATTRIBUTE),
            kFriendlyNameAttr);
  EVP_PKEY_free(dup);
  // Two attributes of one type cannot be copied, so neither can the key.
  ASSERT_NE(tsrl_x509at_add1_attr_by_NID(&pk->attributes, kNidFriendlyName, V_ASN1_UTF8STRING,
                                         text("x"), 1),
            nullptr);
  // The duplicate fails as a whole and does not come back with attributes missing. The source key
  // is still the test's to free.
  EXPECT_EQ(EVP_PKEY_dup(pk), nullptr);
  EVP_PKEY_free(pk);
}

}  // namespace
}  // namespace tsrl::test
