// The extension method registry: the standard table's order, lookups, records and aliases
// registered at run time (also from eight tasks at once), decoding and encoding by NID, and the
// add-by-value operation with each of its modes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using V3Registry = OpenerTest;

// Peeks at the newest queue entry and leaves it there, so a test can check the library, then the
// reason, and clear the queue itself.
int last_lib() { return ERR_GET_LIB(ERR_peek_last_error()); }

// Copies the content of the extension's OCTET STRING, without its own tag and length. The copy
// goes by length because DER may hold zero bytes, and it outlives the extension.
std::string ext_der(const X509_EXTENSION* ex) {
  const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ex));
  return std::string(reinterpret_cast<const char*>(v->data), static_cast<size_t>(v->length));
}

// Bit 0 is the most significant bit of the first byte, so {0, 2} gives 0x80 + 0x20 = 0xA0. The
// caller frees the result.
ASN1_BIT_STRING* bits(std::initializer_list<int> set) {
  ASN1_BIT_STRING* b = ASN1_BIT_STRING_new();
  for (int n : set) EXPECT_EQ(ASN1_BIT_STRING_set_bit(b, n, 1), 1);
  return b;
}

// Has the void* signature that TESSREL_sk_pop_free calls for each element, so freeing a list also
// frees its extensions.
void ext_free(void* p) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(p)); }

TEST_F(V3Registry, StandardTableIsOrderedByItsRecordsNids) {
  size_t n = 0;
  const X509V3_EXT_METHOD* const* table = tsrl_v3_standard_table(&n);
  // The count is fixed here, so a record added to or taken from the standard table needs this
  // number changed with it.
  ASSERT_EQ(n, 66u);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(OBJ_nid2sn(table[i]->ext_nid));
    // Each record is known to the object table, is its NID's lookup, and has a value type.
    EXPECT_NE(OBJ_nid2obj(table[i]->ext_nid), nullptr);
    // Compares addresses: the lookup must hand out the table's own record, not a copy with equal
    // fields.
    EXPECT_EQ(X509V3_EXT_get_nid(table[i]->ext_nid), table[i]);
    // A record converts its value either through an ASN.1 item or through its own d2i and i2d
    // pair. With only half of the pair it could not make the round trip.
    EXPECT_TRUE(table[i]->it != nullptr || (table[i]->d2i != nullptr && table[i]->i2d != nullptr));
    // The flag shows up on aliases made at run time, as a later test checks. A record of the
    // static table must not carry it.
    EXPECT_EQ(table[i]->ext_flags & X509V3_EXT_DYNAMIC, 0u);
    if (i > 0) {
      // Strictly less, so that two records with one NID fail here just as a wrong order does.
      EXPECT_LT(table[i - 1]->ext_nid, table[i]->ext_nid);
    }
  }
}

TEST_F(V3Registry, IssuedOnBehalfOfIsOneGeneralNamePrintedOnItsLine) {
  GENERAL_NAME* gen = GENERAL_NAME_new();
  ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
  ASSERT_EQ(ASN1_STRING_set(dns, "ca.example", 10), 1);
  // The name takes over the string, which is why only gen is freed below.
  GENERAL_NAME_set0_value(gen, GEN_DNS, dns);
  X509_EXTENSION* ex = X509V3_EXT_i2d(NID_issuedOnBehalfOf, 0, gen);
  // The extension holds encoded bytes and not the name itself, so the name can go before the bytes
  // are checked.
  GENERAL_NAME_free(gen);
  ASSERT_NE(ex, nullptr);
  // The value is the bare GeneralName: [2] IA5String.
  EXPECT_EQ(ext_der(ex), std::string("\x82\x0a"
                                     "ca.example",
                                     12));
  BIO* out = BIO_new(BIO_s_mem());
  // The last argument is the indent; it accounts for the four leading spaces of the expected text.
  ASSERT_EQ(X509V3_EXT_print(out, ex, 0, 4), 1);
  // The pending count sizes the string, so a single read drains the whole output and stray extra
  // text would show in the comparison.
  std::string text(BIO_ctrl_pending(out), '\0');
  ASSERT_EQ(BIO_read(out, text.data(), static_cast<int>(text.size())),
            static_cast<int>(text.size()));
  EXPECT_EQ(text, "    DNS:ca.example\n");
  BIO_free(out);
  X509_EXTENSION_free(ex);
}

TEST_F(V3Registry, LookupsOfMissingNids) {
  EXPECT_EQ(X509V3_EXT_get_nid(-1), nullptr);
  EXPECT_EQ(X509V3_EXT_get_nid(NID_sha256), nullptr);
  // A missing NID is a normal answer and not a failure: null comes back and nothing is queued.
  EXPECT_EQ(ERR_peek_error(), 0u);
  const X509V3_EXT_METHOD* ku = X509V3_EXT_get_nid(NID_keyUsage);
  ASSERT_NE(ku, nullptr);
  EXPECT_EQ(ku->ext_nid, NID_keyUsage);
  // An extension whose object has no NID has no method.
  X509_EXTENSION* ex = X509_EXTENSION_new();
  ASN1_OBJECT* dotted = OBJ_txt2obj("1.2.3.4.5.6.7", 1);
  // The extension does not take over the object: the test goes on to free both.
  ASSERT_EQ(X509_EXTENSION_set_object(ex, dotted), 1);
  EXPECT_EQ(X509V3_EXT_get(ex), nullptr);
  // Decoding stops at the missing method and also stays silent, so null without an error entry
  // means "no method", while a bad value queues an error.
  EXPECT_EQ(X509V3_EXT_d2i(ex), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASN1_OBJECT_free(dotted);
  X509_EXTENSION_free(ex);
}

TEST_F(V3Registry, RegisteredRecordsAndAliases) {
  // A record of the caller's, an alias of a built-in record, and an alias over the standard
  // table's own NID, which the table hides.
  X509V3_EXT_METHOD own = *X509V3_EXT_get_nid(NID_nsComment);
  // The copied record keeps the IA5String handlers of nsComment; only the NID it answers to
  // changes.
  own.ext_nid = NID_sha256;
  ASSERT_EQ(X509V3_EXT_add(&own), 1);
  // The registry keeps the caller's pointer instead of a copy, so own must stay alive and
  // unchanged until the clean-up.
  EXPECT_EQ(X509V3_EXT_get_nid(NID_sha256), &own);
  ASSERT_EQ(X509V3_EXT_add_alias(NID_sha384, NID_keyUsage), 1);
  const X509V3_EXT_METHOD* alias = X509V3_EXT_get_nid(NID_sha384);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->ext_flags & X509V3_EXT_DYNAMIC, static_cast<uint32_t>(X509V3_EXT_DYNAMIC));
  // An alias carries the handlers and the user data of its source, so it prints and parses just
  // like keyUsage under another NID.
  EXPECT_EQ(alias->i2v, X509V3_EXT_get_nid(NID_keyUsage)->i2v);
  EXPECT_EQ(alias->usr_data, X509V3_EXT_get_nid(NID_keyUsage)->usr_data);
  // The call succeeds even though it changes nothing a lookup can see, because the standard table
  // answers first.
  ASSERT_EQ(X509V3_EXT_add_alias(NID_nsComment, NID_keyUsage), 1);
  EXPECT_EQ(X509V3_EXT_get_nid(NID_nsComment)->ext_nid, NID_nsComment);
  EXPECT_NE(X509V3_EXT_get_nid(NID_nsComment)->i2s, nullptr);  // still the IA5String record
  // Aliasing an NID without a record copies nothing.
  EXPECT_EQ(X509V3_EXT_add_alias(NID_sha512, NID_md5), 0);
  EXPECT_EQ(last_reason(), X509V3_R_EXTENSION_NOT_FOUND);
  // The failed call leaves no half-made record behind for the new NID.
  EXPECT_EQ(X509V3_EXT_get_nid(NID_sha512), nullptr);
  ERR_clear_error();

  // A list ended by NID -1 registers each record; a registered extension encodes and decodes
  // through it.
  X509V3_EXT_METHOD list[3] = {own, own, {}};
  list[0].ext_nid = NID_SHA224;
  list[1].ext_nid = NID_sha1;
  // The value-initialised third record has NID 0, which is not the end mark, so -1 must be set by
  // hand or the walk would run past the array.
  list[2].ext_nid = -1;
  ASSERT_EQ(X509V3_EXT_add_list(list), 1);
  // As with a single record, the array elements themselves are registered, so the array has to
  // outlive their use.
  EXPECT_EQ(X509V3_EXT_get_nid(NID_SHA224), &list[0]);
  EXPECT_EQ(X509V3_EXT_get_nid(NID_sha1), &list[1]);
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  ASSERT_EQ(ASN1_STRING_set(text, "hi", 2), 1);
  X509_EXTENSION* ex = X509V3_EXT_i2d(NID_SHA224, 0, text);
  ASSERT_NE(ex, nullptr);
  // Tag 0x16 for IA5String, length 2, then the two letters. The explicit length 4 keeps the
  // comparison exact.
  EXPECT_EQ(ext_der(ex), std::string("\x16\x02hi", 4));
  // The result is a void* whose real type depends on the record found for the NID; the cast is
  // right because list[0] was copied from nsComment. The caller owns the value.
  auto* back = static_cast<ASN1_IA5STRING*>(X509V3_EXT_d2i(ex));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ASN1_STRING_cmp(back, text), 0);
  ASN1_IA5STRING_free(back);
  ASN1_IA5STRING_free(text);
  X509_EXTENSION_free(ex);

  // The clean-up frees the aliases (the pool's leak check would see them) and forgets all.
  X509V3_EXT_cleanup();
  // own and list are locals, so their addresses must leave the registry before this function
  // returns.
  EXPECT_EQ(X509V3_EXT_get_nid(NID_sha256), nullptr);
  EXPECT_EQ(X509V3_EXT_get_nid(NID_sha384), nullptr);
  // Only run-time registrations are dropped; the standard table still answers.
  EXPECT_NE(X509V3_EXT_get_nid(NID_keyUsage), nullptr);
  // Cleaning an already empty registry must be accepted too.
  X509V3_EXT_cleanup();
}

// A record without an item: its own new, free, d2i and i2d, called through the record.
struct Counted {
  long v;
};
// Memory comes from operator new, so it must go back through counted_free and not through the
// library's allocator.
void* counted_new() { return new Counted{0}; }
void counted_free(void* p) { delete static_cast<Counted*>(p); }
// The first parameter, a value to reuse, is ignored and a new object is made on success. The inner
// decoder moves *in past the bytes it read, and on bad input null is returned before anything is
// allocated.
void* counted_d2i(void*, const unsigned char** in, long len) {
  ASN1_INTEGER* i = d2i_ASN1_INTEGER(nullptr, in, len);
  if (i == nullptr) return nullptr;
  auto* c = new Counted{ASN1_INTEGER_get(i)};
  ASN1_INTEGER_free(i);
  return c;
}
// Passing out straight through keeps the usual i2d contract: a null out only measures, otherwise
// the bytes are written, and both calls return the same length.
int counted_i2d(const void* p, unsigned char** out) {
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASN1_INTEGER_set(i, static_cast<const Counted*>(p)->v);
  const int n = i2d_ASN1_INTEGER(i, out);
  ASN1_INTEGER_free(i);
  return n;
}

TEST_F(V3Registry, RecordWithOwnCodec) {
  // Value-initialisation leaves the item pointer null, so encoding and decoding have to go through
  // the functions set below.
  X509V3_EXT_METHOD m{};
  m.ext_nid = NID_sha256;
  m.ext_new = counted_new;
  m.ext_free = counted_free;
  m.d2i = counted_d2i;
  m.i2d = counted_i2d;
  ASSERT_EQ(X509V3_EXT_add(&m), 1);
  // A stack object will do, as the encoder only reads the value and never takes ownership of it.
  Counted c{300};
  X509_EXTENSION* ex = X509V3_EXT_i2d(NID_sha256, 1, &c);
  ASSERT_NE(ex, nullptr);
  // 300 is 0x012C, so the INTEGER has two content bytes, 01 and 2C.
  EXPECT_EQ(ext_der(ex), std::string("\x02\x02\x01\x2c", 4));
  EXPECT_EQ(X509_EXTENSION_get_critical(ex), 1);
  auto* back = static_cast<Counted*>(X509V3_EXT_d2i(ex));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->v, 300);
  // With no item in the record the value is released through m.ext_free, which pairs the delete
  // with the new in counted_d2i.
  tsrl_v3_value_free(&m, back);
  X509_EXTENSION_free(ex);
  // Has to run before m goes out of scope, since the registry still holds its address.
  X509V3_EXT_cleanup();
}

TEST_F(V3Registry, EightTasksRegisterAndLookUp) {
  // Each task registers aliases of its own NIDs while all of them look up every NID; the table
  // stays ordered, so every lookup finds what was registered before it.
  // NIDs past the object table: the registry takes any number.
  int nids[8][4];
  // Task 3, for example, gets 200030 to 200033. The steps of ten keep the ranges apart, so no two
  // tasks register the same NID.
  for (int t = 0; t < 8; ++t)
    for (int k = 0; k < 4; ++k) nids[t][k] = 200000 + 10 * t + k;
  // Fetched on the test's thread and handed to the tasks, so that all eight guards refer to the
  // same data block and thus to one registry.
  std::byte* block = opener().data();
  std::atomic<int> wrong{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads start. The rest goes by
    // reference and stays valid because the threads are joined before those locals end.
    tasks.emplace_back([&, t] {
      frame::DataBaseGuard guard(block);
      for (int k = 0; k < 4; ++k) {
        // Failures are summed in an atomic, as eight threads may add to it at once, and the sum is
        // checked a single time after the joins.
        if (X509V3_EXT_add_alias(nids[t][k], NID_keyUsage) != 1) ++wrong;
        // Goes back over everything this task has registered so far. Inserts by other tasks may
        // move entries meanwhile, so the NID inside the record is compared too, which would catch
        // a neighbour returned by mistake.
        for (int j = 0; j <= k; ++j) {
          const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nids[t][j]);
          if (m == nullptr || m->ext_nid != nids[t][j]) ++wrong;
        }
        // None of the tasks registers this number, so it must stay missing however the table
        // changes.
        if (X509V3_EXT_get_nid(NID_basicConstraints + 100000) != nullptr) ++wrong;
        if (X509V3_EXT_get_nid(NID_keyUsage) == nullptr) ++wrong;
      }
    });
  }
  // The joins come before the counter is read and before nids and wrong go out of scope.
  for (auto& th : tasks) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Once all tasks are done, all 32 aliases must be present; an insert lost to a race would show
  // here.
  for (const auto& row : nids)
    for (int nid : row) EXPECT_NE(X509V3_EXT_get_nid(nid), nullptr) << nid;
  X509V3_EXT_cleanup();
}

TEST_F(V3Registry, EncodeByNid) {
  // keyUsage with digitalSignature and keyEncipherment: BIT STRING, 5 unused bits, 0xA0 (X.690
  // section 8.6 with the trailing zero bits dropped, as DER requires for named bits).
  ASN1_BIT_STRING* ku = bits({0, 2});
  X509_EXTENSION* ex = X509V3_EXT_i2d(NID_keyUsage, 1, ku);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ex)), NID_keyUsage);
  EXPECT_EQ(X509_EXTENSION_get_critical(ex), 1);
  EXPECT_EQ(ext_der(ex), std::string("\x03\x02\x05\xa0", 4));
  // A null buffer pointer asks the encoder to allocate, and the result is released with TSRL_free.
  unsigned char* der = nullptr;
  const int n = i2d_X509_EXTENSION(ex, &der);
  // Extension ::= SEQUENCE { 2.5.29.15, TRUE, OCTET STRING { ... } } (RFC 5280 section 4.1)
  const std::string want("\x30\x0e\x06\x03\x55\x1d\x0f\x01\x01\xff\x04\x04\x03\x02\x05\xa0", 16);
  // The outer length 0x0e is 14: 5 bytes of object identifier, 3 of BOOLEAN and 6 of OCTET STRING.
  // The BOOLEAN is there because the extension is critical.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n)), want);
  TSRL_free(der);
  X509_EXTENSION_free(ex);
  ASN1_BIT_STRING_free(ku);

  EXPECT_EQ(X509V3_EXT_i2d(NID_sha256, 0, nullptr), nullptr);
  // The reason names the NID without a method, not the null value that was passed along.
  EXPECT_EQ(last_reason(), X509V3_R_UNKNOWN_EXTENSION);
  ERR_clear_error();
}

// The first value announces two content bytes and has one, the second carries the OCTET STRING
// tag, the third has no bytes at all, and the fourth announces five and has two.
TEST_F(V3Registry, DecodeFailuresReturnNull) {
  // Truncated, wrongly tagged and empty values of keyUsage do not decode.
  for (const std::string& v : {std::string("\x03\x02\x05", 3), std::string("\x04\x02\x05\xa0", 4),
                               std::string(), std::string("\x03\x05\x05\xa0", 4)}) {
    // Setting the octets does not parse them, so malformed DER gets into an extension without
    // complaint and is noticed only on decoding.
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(v.data()),
                          static_cast<int>(v.size()));
    X509_EXTENSION* ex = X509_EXTENSION_create_by_NID(nullptr, NID_keyUsage, 0, data);
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(X509V3_EXT_d2i(ex), nullptr);
    X509_EXTENSION_free(ex);
    ASN1_OCTET_STRING_free(data);
    ERR_clear_error();
  }
}

// A list of extensions: keyUsage, nsComment, keyUsage (critical).
TESSREL_STACK* sample_list() {
  // Starts null; the first addition creates the stack and stores it here. The caller frees the
  // list and its elements with ext_free.
  TESSREL_STACK* list = nullptr;
  // The two keyUsage values share no bits, so a test can tell by bit 0 or bit 6 which one it was
  // given.
  ASN1_BIT_STRING* a = bits({0});
  ASN1_BIT_STRING* b = bits({5, 6});
  ASN1_IA5STRING* c = ASN1_IA5STRING_new();
  ASN1_STRING_set(c, "note", 4);
  // Append is the mode that lets a second keyUsage in; the default mode would refuse it as already
  // existing.
  EXPECT_EQ(X509V3_add1_i2d(&list, NID_keyUsage, a, 0, X509V3_ADD_APPEND), 1);
  EXPECT_EQ(X509V3_add1_i2d(&list, NID_nsComment, c, 0, X509V3_ADD_APPEND), 1);
  EXPECT_EQ(X509V3_add1_i2d(&list, NID_keyUsage, b, 1, X509V3_ADD_APPEND), 1);
  // The list holds encoded copies, so the source values are no longer needed.
  ASN1_BIT_STRING_free(a);
  ASN1_BIT_STRING_free(b);
  ASN1_IA5STRING_free(c);
  return list;
}

TEST_F(V3Registry, GetD2iWithAndWithoutPosition) {
  TESSREL_STACK* list = sample_list();
  ASSERT_EQ(X509v3_get_ext_count(list), 3);
  // 7 is none of the results expected below, so a crit left unwritten would be noticed.
  int crit = 7;
  // Without a position the caller expects a single match. Two of them are ambiguous, which gives
  // null and -2 instead of the first one.
  EXPECT_EQ(X509V3_get_d2i(list, NID_keyUsage, &crit, nullptr), nullptr);
  EXPECT_EQ(crit, -2);
  // The search starts after idx and stores the index it finds, so repeated calls walk the matches:
  // -1 leads to 0, then to 2, then back to -1.
  int idx = -1;
  auto* first = static_cast<ASN1_BIT_STRING*>(X509V3_get_d2i(list, NID_keyUsage, &crit, &idx));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(crit, 0);
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(first, 0), 1);
  auto* second = static_cast<ASN1_BIT_STRING*>(X509V3_get_d2i(list, NID_keyUsage, &crit, &idx));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(idx, 2);
  EXPECT_EQ(crit, 1);
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(second, 6), 1);
  EXPECT_EQ(X509V3_get_d2i(list, NID_keyUsage, &crit, &idx), nullptr);
  // The end of the walk looks the same as an absent extension. As idx is -1 again, one more call
  // would start over from the front.
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(crit, -1);
  // One of a kind without a position; absent; a null list.
  auto* note = static_cast<ASN1_IA5STRING*>(X509V3_get_d2i(list, NID_nsComment, &crit, nullptr));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(crit, 0);
  EXPECT_EQ(X509V3_get_d2i(list, NID_basicConstraints, &crit, nullptr), nullptr);
  EXPECT_EQ(crit, -1);
  // Starts at neither -1 nor a valid index, to show that a null list still resets the position.
  idx = 5;
  EXPECT_EQ(X509V3_get_d2i(nullptr, NID_keyUsage, &crit, &idx), nullptr);
  EXPECT_EQ(crit, -1);
  EXPECT_EQ(idx, -1);
  // Decoded values belong to the caller and are freed apart from the list they came from.
  ASN1_BIT_STRING_free(first);
  ASN1_BIT_STRING_free(second);
  ASN1_IA5STRING_free(note);
  TESSREL_sk_pop_free(list, ext_free);
}

TEST_F(V3Registry, AddByValueModes) {
  // Bit 1 is set in neither keyUsage of the sample list, so finding it afterwards proves that the
  // new value was stored.
  ASN1_BIT_STRING* v = bits({1});
  struct Case {
    unsigned long flags;
    // A reason of 0 means that no error is expected. The two pairs cover a list that holds the NID
    // and one that does not.
    int present_ret, present_reason, absent_ret, absent_reason;
    int present_count;  // extensions of keyUsage afterwards, when present
    bool replaced;      // the first keyUsage holds the new value afterwards
  };
  // The sample list begins with two keyUsage entries: a count of 3 means appended, 1 deleted, and
  // 2 either replaced in place or left alone, which the last column tells apart. The rows for 6
  // and 15 expect the same results as replace.
  const Case cases[] = {
      {X509V3_ADD_DEFAULT, 0, X509V3_R_EXTENSION_EXISTS, 1, 0, 2, false},
      {X509V3_ADD_APPEND, 1, 0, 1, 0, 3, false},
      {X509V3_ADD_REPLACE, 1, 0, 1, 0, 2, true},
      {X509V3_ADD_REPLACE_EXISTING, 1, 0, 0, X509V3_R_EXTENSION_NOT_FOUND, 2, true},
      {X509V3_ADD_KEEP_EXISTING, 1, 0, 1, 0, 2, false},
      {X509V3_ADD_DELETE, 1, 0, 0, X509V3_R_EXTENSION_NOT_FOUND, 1, false},
      {6, 1, 0, 1, 0, 2, true},
      {15, 1, 0, 1, 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Present: the sample list holds two keyUsage extensions, the first at index 0.
    TESSREL_STACK* list = sample_list();
    EXPECT_EQ(X509V3_add1_i2d(&list, NID_keyUsage, v, 0, c.flags), c.present_ret);
    // Where no reason is expected this compares 0 with 0; it does not assert an empty queue.
    EXPECT_EQ(c.present_reason == 0 ? 0 : last_reason(), c.present_reason);
    ERR_clear_error();
    int count = 0;
    // Feeds each found index back in as the new start: 0, then 2, then a negative result ends the
    // loop with a count of 2.
    for (int i = -1; (i = X509v3_get_ext_by_NID(list, NID_keyUsage, i)) >= 0;) ++count;
    EXPECT_EQ(count, c.present_count);
    auto* first = static_cast<ASN1_BIT_STRING*>(X509V3_EXT_d2i(X509v3_get_ext(list, 0)));
    ASSERT_NE(first, nullptr);
    // After a delete, index 0 holds nsComment, whose value has no usage bits to test.
    if (c.flags != X509V3_ADD_DELETE) {
      EXPECT_EQ(ASN1_BIT_STRING_get_bit(first, 1), c.replaced);
    }
    ASN1_BIT_STRING_free(first);
    // With the silent bit a refusal leaves no error entry.
    if (c.present_ret == 0) {
      // The silent bit is combined with the mode and does not replace it. The first refusal left
      // the list as it was, so the same refusal happens again.
      EXPECT_EQ(X509V3_add1_i2d(&list, NID_keyUsage, v, 0, c.flags | X509V3_ADD_SILENT), 0);
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
    TESSREL_sk_pop_free(list, ext_free);

    // Absent: an empty list pointer.
    TESSREL_STACK* none = nullptr;
    EXPECT_EQ(X509V3_add1_i2d(&none, NID_keyUsage, v, 0, c.flags), c.absent_ret);
    EXPECT_EQ(c.absent_reason == 0 ? 0 : last_reason(), c.absent_reason);
    // A success adds exactly one extension and a refusal none, so the return value doubles as the
    // expected count.
    EXPECT_EQ(X509v3_get_ext_count(none), c.absent_ret);
    if (c.absent_ret == 0) {
      ERR_clear_error();
      EXPECT_EQ(X509V3_add1_i2d(&none, NID_keyUsage, v, 0, c.flags | X509V3_ADD_SILENT), 0);
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
    // After a refusal the pointer is still null, so this call is also made with no list at all.
    TESSREL_sk_pop_free(none, ext_free);
    ERR_clear_error();
  }
  // A NID without a method: the encoding fails.
  TESSREL_STACK* none = nullptr;
  EXPECT_EQ(X509V3_add1_i2d(&none, NID_sha256, v, 0, X509V3_ADD_DEFAULT), 0);
  // This is the newest entry, the one queued for the failed addition, and the list pointer must
  // stay null as well.
  EXPECT_EQ(last_reason(), X509V3_R_ERROR_CREATING_EXTENSION);
  EXPECT_EQ(none, nullptr);
  ERR_clear_error();
  ASN1_BIT_STRING_free(v);
}

TEST_F(V3Registry, ExtensionListOperations) {
  TESSREL_STACK* list = sample_list();
  EXPECT_EQ(X509v3_get_ext_count(nullptr), 0);
  EXPECT_EQ(X509v3_get_ext(list, 3), nullptr);
  EXPECT_EQ(X509v3_get_ext(list, -1), nullptr);
  EXPECT_EQ(X509v3_get_ext(nullptr, 0), nullptr);
  EXPECT_EQ(X509v3_delete_ext(list, 3), nullptr);
  // The search begins after the given index, and anything below -1 counts as the start. From 0 the
  // next keyUsage is at 2, and from 2 there is none.
  EXPECT_EQ(X509v3_get_ext_by_NID(list, NID_keyUsage, -7), 0);
  EXPECT_EQ(X509v3_get_ext_by_NID(list, NID_keyUsage, 0), 2);
  EXPECT_EQ(X509v3_get_ext_by_NID(list, NID_keyUsage, 2), -1);
  EXPECT_EQ(X509v3_get_ext_by_NID(nullptr, NID_keyUsage, -1), -1);
  // -2 tells a NID without an object apart from -1, an object that the list does not hold.
  EXPECT_EQ(X509v3_get_ext_by_NID(list, 100000, -1), -2);
  ERR_clear_error();
  // Any nonzero argument asks for critical extensions, and only index 2 is one. Zero asks for the
  // others, and the search after index 0 finds 1.
  EXPECT_EQ(X509v3_get_ext_by_critical(list, 5, -1), 2);
  EXPECT_EQ(X509v3_get_ext_by_critical(list, 0, 0), 1);
  // Insertion positions: outside 0..count appends.
  X509_EXTENSION* probe = X509v3_get_ext(list, 1);
  // probe is still owned by the list; the function copies it, so passing an element of the same
  // list is fine. The copy lands at index 3.
  EXPECT_EQ(X509v3_add_ext(&list, probe, 1000), list);
  EXPECT_EQ(X509v3_get_ext_by_NID(list, NID_nsComment, 1), 3);
  EXPECT_EQ(X509v3_add_ext(&list, probe, -5), list);
  EXPECT_EQ(X509v3_get_ext_by_NID(list, NID_nsComment, 3), 4);
  // Position 0 is within range, so this copy goes to the front and moves the others up by one;
  // probe itself is now at index 2.
  EXPECT_EQ(X509v3_add_ext(&list, probe, 0), list);
  EXPECT_EQ(X509v3_get_ext_by_NID(list, NID_nsComment, -1), 0);
  EXPECT_NE(X509v3_get_ext(list, 0), probe);  // a copy
  EXPECT_EQ(X509v3_get_ext_count(list), 6);
  EXPECT_EQ(X509v3_add_ext(nullptr, probe, 0), nullptr);
  EXPECT_EQ(last_lib(), ERR_LIB_X509);
  ERR_clear_error();

  // Adding a list replaces every extension of the same object, then appends.
  TESSREL_STACK* target = sample_list();
  TESSREL_STACK* one = nullptr;
  ASSERT_NE(X509v3_add_ext(&one, X509v3_get_ext(list, 0), -1), nullptr);  // nsComment
  ASSERT_NE(X509v3_add_ext(&one, X509v3_get_ext(list, 1), -1), nullptr);  // keyUsage
  // All three entries of target match an object in the added list, so what is left is that list's
  // content in its own order, nsComment at 0 and keyUsage at 1.
  EXPECT_EQ(X509v3_add_extensions(&target, one), target);
  ASSERT_EQ(X509v3_get_ext_count(target), 2);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509v3_get_ext(target, 0))), NID_nsComment);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509v3_get_ext(target, 1))), NID_keyUsage);
  EXPECT_EQ(X509v3_add_extensions(nullptr, one), nullptr);
  EXPECT_EQ(last_lib(), ERR_LIB_X509);
  ERR_clear_error();
  // Both lists are freed in full, which is right only because target received copies.
  TESSREL_sk_pop_free(one, ext_free);
  TESSREL_sk_pop_free(target, ext_free);

  // Deleting detaches the extension and passes it to the caller, who has to free it. The list
  // shrinks from 6 to 5.
  X509_EXTENSION* del = X509v3_delete_ext(list, 0);
  ASSERT_NE(del, nullptr);
  X509_EXTENSION_free(del);
  EXPECT_EQ(X509v3_get_ext_count(list), 5);
  TESSREL_sk_pop_free(list, ext_free);
}

TEST_F(V3Registry, ExtensionAccessors) {
  X509_EXTENSION* ex = X509_EXTENSION_new();
  // Any nonzero value is stored as 255, the DER form of TRUE, and read back as 1, so 7 does not
  // survive as 7.
  EXPECT_EQ(X509_EXTENSION_set_critical(ex, 7), 1);
  EXPECT_EQ(X509_EXTENSION_get_critical(ex), 1);
  EXPECT_EQ(ex->critical, 255);
  EXPECT_EQ(X509_EXTENSION_set_critical(ex, 0), 1);
  EXPECT_EQ(X509_EXTENSION_get_critical(ex), 0);
  // A null extension is answered with 0 or null by setters and getters alike.
  EXPECT_EQ(X509_EXTENSION_set_critical(nullptr, 1), 0);
  EXPECT_EQ(X509_EXTENSION_get_critical(nullptr), 0);
  EXPECT_EQ(X509_EXTENSION_get_object(nullptr), nullptr);
  EXPECT_EQ(X509_EXTENSION_get_data(nullptr), nullptr);
  EXPECT_EQ(X509_EXTENSION_set_object(ex, nullptr), 0);
  EXPECT_EQ(X509_EXTENSION_set_object(nullptr, OBJ_nid2obj(NID_keyUsage)), 0);
  X509_EXTENSION_free(ex);

  // Creation into the caller's extension, into a new one stored for the caller, and by an NID
  // without an object.
  ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
  // The length is given explicitly because the second byte is zero.
  ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
  X509_EXTENSION* mine = X509_EXTENSION_new();
  // A non-null *mine is filled in and returned; no second extension is made.
  EXPECT_EQ(X509_EXTENSION_create_by_NID(&mine, NID_keyUsage, 1, data), mine);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(mine)), NID_keyUsage);
  EXPECT_EQ(ASN1_STRING_cmp(X509_EXTENSION_get_data(mine), data), 0);
  // With a null pointer inside, a new extension is stored in made. The returned pointer is that
  // same object, so it is freed once, through made.
  X509_EXTENSION* made = nullptr;
  EXPECT_NE(X509_EXTENSION_create_by_OBJ(&made, OBJ_nid2obj(NID_nsComment), 0, data), nullptr);
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(X509_EXTENSION_create_by_NID(nullptr, 100000, 0, data), nullptr);
  EXPECT_EQ(last_lib(), ERR_LIB_X509);
  EXPECT_EQ(last_reason(), X509_R_UNKNOWN_NID);
  ERR_clear_error();
  X509_EXTENSION_free(mine);
  X509_EXTENSION_free(made);
  ASN1_OCTET_STRING_free(data);
}

// Runs the list operations again through a certificate, which owns the extension list and frees it
// in X509_free.
TEST_F(V3Registry, CertificateFamily) {
  X509* x = X509_new();
  ASN1_BIT_STRING* ku = bits({0, 5});
  EXPECT_EQ(X509_get_ext_count(x), 0);
  EXPECT_EQ(X509_add1_ext_i2d(x, NID_keyUsage, ku, 1, X509V3_ADD_DEFAULT), 1);
  // The default mode refuses the NID just added, so the count below stays at 1.
  EXPECT_EQ(X509_add1_ext_i2d(x, NID_keyUsage, ku, 1, X509V3_ADD_DEFAULT), 0);
  ERR_clear_error();
  EXPECT_EQ(X509_get_ext_count(x), 1);
  EXPECT_EQ(X509_get_ext_by_NID(x, NID_keyUsage, -1), 0);
  EXPECT_EQ(X509_get_ext_by_OBJ(x, OBJ_nid2obj(NID_keyUsage), -1), 0);
  EXPECT_EQ(X509_get_ext_by_critical(x, 1, -1), 0);
  // X509_get_ext lends the certificate's own element and X509_add_ext copies it, which gives the
  // duplicate needed for the -2 case.
  ASSERT_EQ(X509_add_ext(x, X509_get_ext(x, 0), -1), 1);
  EXPECT_EQ(X509_get_ext_count(x), 2);
  int crit = 0;
  EXPECT_EQ(X509_get_ext_d2i(x, NID_keyUsage, &crit, nullptr), nullptr);
  EXPECT_EQ(crit, -2);
  // Removing the copy makes keyUsage unique again, so the lookup without a position below can
  // succeed.
  X509_EXTENSION* gone = X509_delete_ext(x, 1);
  ASSERT_NE(gone, nullptr);
  X509_EXTENSION_free(gone);
  auto* back = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_keyUsage, &crit, nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(crit, 1);
  EXPECT_EQ(ASN1_STRING_cmp(back, ku), 0);
  ASN1_BIT_STRING_free(back);
  ASN1_BIT_STRING_free(ku);
  X509_free(x);
}

}  // namespace
}  // namespace tsrl::test
