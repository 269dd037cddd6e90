// The CMP message structures: every body type encoded and decoded, the tags RFC 4210 fixes,
// the message's library context, info-type-and-value records, key-spec attributes, CRL status
// records, integer reading, and truncated or altered input.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "cmp_asn/cmp_build.h"
#include "host/fake.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1_reasons.h"
#include "tessrel/crypto.h"

namespace tsrl::test::cmp {
namespace {

// Gives each test its own CA, leaf certificate, CRL and request. Tests that need a changed
// certificate or CRL work on a duplicate of these.
class CmpAsn : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    f_ = make_fixtures();
    ASSERT_TRUE(f_.ca && f_.leaf && f_.crl && f_.req);
  }
  void TearDown() override {
    // The reverse of SetUp: objects made after the base class was set up go before it is torn
    // down, so that its leak check does not count them.
    f_ = Fixtures{};
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  Fixtures f_;
};

// Expected texts for last_error(), naming library and reason. A null argument gives kNullArg from
// some functions and kNullParam from others, and the tests pin down which.
const std::string kNullArg = err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
const std::string kNullParam = err(ERR_LIB_CMP, ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
const std::string kInvalidArg = err(ERR_LIB_CMP, ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));

Der hex_der(const std::string& hex) {
  Der out;
  // Two digits make one byte, so "0500" gives 05 00. An odd last digit is dropped, and an empty
  // string gives an empty result.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The elements directly inside the outer SEQUENCE of der, as (first byte, whole element).
std::vector<Der> elements(const Der& der) {
  const unsigned char* p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  std::vector<Der> out;
  // ASN1_get_object moves p past the header and sets bit 0x80 in its result when the header is
  // bad. For 30 05 02 01 02 05 00 the length is 5 and the loop yields 02 01 02 and 05 00.
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) & 0x80) return out;
  const unsigned char* end = p + len;
  while (p < end) {
    const unsigned char* start = p;
    // The limit is what remains of the outer contents. An element claiming more than that drops
    // the whole result, so callers see a wrong count and not a partial list.
    if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) return {};
    // p stands after the element's header here, so adding len steps over the contents, while start
    // still points at the tag.
    p += len;
    out.emplace_back(start, p);
  }
  return out;
}

// Runs each body type bare and protected: encode, check the outer layout, decode, encode again,
// then duplicate and encode once more. The bytes must be the same every time.
TEST_F(CmpAsn, EveryBodyTypeEncodesUnderItsTagAndDecodesBack) {
  for (int type = 0; type <= 26; ++type) {
    for (bool protect : {false, true}) {
      SCOPED_TRACE(std::string(kBodyNames[type]) + (protect ? " protected" : ""));
      Ptr<TSRL_CMP_MSG> msg = make_msg(type, f_, protect);
      const Der der = encode_item(TSRL_CMP_MSG_it(), msg.get());
      ASSERT_FALSE(der.empty());
      const std::vector<Der> parts = elements(der);
      // Header and body are there in both forms; the protected form adds the protection and the
      // extra certificates.
      ASSERT_EQ(parts.size(), protect ? 4u : 2u);
      EXPECT_EQ(parts[0][0], 0x30);         // the header
      // 0xA0 is the context class with the constructed bit. Type 26 gives 0xBA; numbers up to 30
      // fit in this single tag byte.
      EXPECT_EQ(parts[1][0], 0xA0 + type);  // [type] EXPLICIT, constructed
      if (protect) {
        // Tag [0] around a BIT STRING of three content bytes: no unused bits, then AA 55.
        EXPECT_EQ(parts[2], (Der{0xA0, 0x05, 0x03, 0x03, 0x00, 0xAA, 0x55}));
        EXPECT_EQ(parts[3][0], 0xA1);
      }
      Ptr<TSRL_CMP_MSG> back = decode_msg(der);
      ASSERT_TRUE(back) << last_error();
      EXPECT_EQ(back->body->type, type);
      EXPECT_EQ(back->protection != nullptr, protect);
      EXPECT_EQ(back->extraCerts != nullptr, protect);
      EXPECT_EQ(encode_item(TSRL_CMP_MSG_it(), back.get()), der);
      // The duplicate is taken from the decoded message, so a field lost in either decoding or
      // copying changes the bytes compared below.
      Ptr<TSRL_CMP_MSG> copy(TSRL_CMP_MSG_dup(back.get()));
      ASSERT_TRUE(copy);
      EXPECT_EQ(encode_item(TSRL_CMP_MSG_it(), copy.get()), der);
    }
  }
}

TEST_F(CmpAsn, HeaderFieldsCarryTheirExplicitTags) {
  Ptr<TSRL_CMP_MSG> msg = make_msg(TSRL_CMP_PKIBODY_PKICONF, f_, false);
  const Der der = encode_item(TSRL_CMP_PKIHEADER_it(), msg->header);
  const std::vector<Der> parts = elements(der);
  // Three untagged fields come first, then nine tagged [0] to [8]. This body's header has all the
  // optional ones set.
  ASSERT_EQ(parts.size(), 12u);
  EXPECT_EQ(parts[0], (Der{0x02, 0x01, 0x02}));  // pvno 2
  EXPECT_EQ(parts[1][0], 0xA4);                  // directoryName sender
  EXPECT_EQ(parts[2][0], 0xA4);
  // Element 3 must start with 0xA0 and element 11 with 0xA8, so a skipped or swapped tag is
  // reported with its index.
  for (int i = 3; i < 12; ++i) EXPECT_EQ(parts[static_cast<size_t>(i)][0], 0xA0 + (i - 3)) << i;
  // The header's own functions read it back.
  const unsigned char* p = der.data();
  // d2i advances the pointer it is given, so it works on p and leaves der usable for the
  // comparison below.
  TSRL_CMP_PKIHEADER* h = d2i_TSRL_CMP_PKIHEADER(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(h->pvno), 2);
  ASSERT_NE(h->transactionID, nullptr);
  // An ASN.1 string is counted, not terminated, so the text is built from data and length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(h->transactionID)),
                        static_cast<size_t>(ASN1_STRING_length(h->transactionID))),
            "0123456789abcdef");
  unsigned char* out = nullptr;
  // With out null, i2d allocates the buffer itself and the caller has to free it.
  ASSERT_EQ(i2d_TSRL_CMP_PKIHEADER(h, &out), static_cast<int>(der.size()));
  EXPECT_EQ(Der(out, out + der.size()), der);
  CRYPTO_free(out, __FILE__, __LINE__);
  TSRL_CMP_PKIHEADER_free(h);
}

TEST_F(CmpAsn, PkiconfIsExplicitNullAndCaPubsTakesTagOne) {
  Ptr<TSRL_CMP_MSG> msg = make_msg(TSRL_CMP_PKIBODY_PKICONF, f_, false);
  // pkiconf is type 19, so its tag is 0xA0 + 19 = 0xB3; the two bytes inside are a NULL, 05 00.
  EXPECT_EQ(encode_item(TSRL_CMP_PKIBODY_it(), msg->body), (Der{0xB3, 0x02, 0x05, 0x00}));
  Ptr<TSRL_CMP_MSG> ip = make_msg(TSRL_CMP_PKIBODY_IP, f_, false);
  const Der rep = encode_item(TSRL_CMP_CERTREPMESSAGE_it(), ip->body->value.ip);
  const std::vector<Der> parts = elements(rep);
  // Two elements mean that caPubs is present. It carries tag [1] although nothing with tag [0]
  // precedes it; the plain SEQUENCE after it holds the responses.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0][0], 0xA1);
  EXPECT_EQ(parts[1][0], 0x30);
}

// The two context fields of a message are copied in different ways: the library context is shared
// by pointer, the property query is duplicated. Neither is part of the encoding, so the byte
// comparisons elsewhere would not notice a loss.
TEST_F(CmpAsn, MessageCopyKeepsContextAndOwnsItsQuery) {
  Ptr<TSRL_CMP_MSG> msg = make_msg(TSRL_CMP_PKIBODY_GENM, f_, false);
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
  ASSERT_NE(ctx, nullptr);
  msg->libctx = ctx;
  msg->propq = TSRL_strdup("provider=default");
  Ptr<TSRL_CMP_MSG> copy(TSRL_CMP_MSG_dup(msg.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->libctx, ctx);
  ASSERT_NE(copy->propq, nullptr);
  // Each message has its own string; with a shared one, freeing either message would leave the
  // other with a dangling query.
  EXPECT_NE(copy->propq, msg->propq);
  EXPECT_STREQ(copy->propq, "provider=default");
  // Without a query the copy has none.
  TSRL_free(msg->propq);
  // Cleared because the string is gone: the next duplicate would read it, and releasing msg would
  // free it a second time.
  msg->propq = nullptr;
  Ptr<TSRL_CMP_MSG> copy2(TSRL_CMP_MSG_dup(msg.get()));
  ASSERT_TRUE(copy2);
  EXPECT_EQ(copy2->propq, nullptr);
  EXPECT_EQ(TSRL_CMP_MSG_dup(nullptr), nullptr);
  // The messages only point at ctx, so they are all released before it is freed.
  copy.reset();
  copy2.reset();
  msg.reset();
  TSRL_LIB_CTX_free(ctx);
}

TEST_F(CmpAsn, InfoValueIsChosenByType) {
  struct Case {
    const char* what;
    std::string hex;
    int nid;
  };
  const Case cases[] = {
      // 1.2.3.4 is in no table: the value is kept as it came.
      {"other", "300906032a03040c02686a", NID_undef},
      {"implicitConfirm NULL", "300c06082b0601050507040d0500", NID_id_it_implicitConfirm},
      {"implicitConfirm alone", "300a06082b0601050507040d", NID_id_it_implicitConfirm},
      {"caCerts alone", "300a06082b06010505070411", NID_id_it_caCerts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Der der = hex_der(c.hex);
    Ptr<TSRL_CMP_ITAV> itav(static_cast<TSRL_CMP_ITAV*>(decode_item(TSRL_CMP_ITAV_it(), der)));
    ASSERT_TRUE(itav) << last_error();
    EXPECT_EQ(OBJ_obj2nid(TSRL_CMP_ITAV_get0_type(itav.get())), c.nid);
    // An absent value and a NULL value are different encodings, of 10 and 12 content bytes, and
    // each has to come back in the form it arrived in.
    EXPECT_EQ(encode_item(TSRL_CMP_ITAV_it(), itav.get()), der);
    Ptr<TSRL_CMP_ITAV> copy(TSRL_CMP_ITAV_dup(itav.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(encode_item(TSRL_CMP_ITAV_it(), copy.get()), der);
  }
  Ptr<TSRL_CMP_ITAV> other(
      static_cast<TSRL_CMP_ITAV*>(decode_item(TSRL_CMP_ITAV_it(), hex_der(cases[0].hex))));
  ASSERT_TRUE(other);
  // For a type outside the table the value is an ANY that keeps its own tag, here 0c for
  // UTF8String.
  const ASN1_TYPE* value = TSRL_CMP_ITAV_get0_value(other.get());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(ASN1_TYPE_get(value), V_ASN1_UTF8STRING);
  // A value of the wrong type for a known info type is refused.
  EXPECT_EQ(decode_item(TSRL_CMP_ITAV_it(), hex_der("300c06082b0601050507040d0c00")), nullptr);
  ERR_clear_error();
}

// The DER of one element: the tag, the shortest length form and the contents.
Der tlv(unsigned char tag, const Der& content) {
  Der out{tag};
  const size_t n = content.size();
  // Up to 127 the length is one byte. 200 becomes 81 c8 and 300 becomes 82 01 2c. Only two length
  // bytes are ever written, so contents must stay below 65536 bytes.
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(),
               {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
// Joins encodings end to end without a header; callers wrap the result with tlv to make a SEQUENCE
// of it.
Der cat(std::initializer_list<Der> parts) {
  Der out;
  for (const Der& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each info type of the value table reads a value of its own type and refuses an INTEGER in its
// place; a type outside the table takes either.
// The info type and value made by create and set0 from the type and an ANY: the same as the
// decoder makes of their encoding; a value of another type (an INTEGER for a typed info type, or
// the codec's NULL, which is no ANY, where no NULL belongs) is refused, with nothing changed.
// create leaves the refused type and value to the caller; set0, which tells nothing, frees them
// (the opener's leak check sees what it would leave).
void expect_made_as_decoded(const Der& type_der, const Der& value_der, bool any_value) {
  // Each call decodes a new object, since a successful create takes over what it is given and
  // every attempt below needs its own pair.
  auto type_of = [&] {
    const unsigned char* p = type_der.data();
    return d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(type_der.size()));
  };
  auto any_of = [](const Der& der) {
    const unsigned char* p = der.data();
    return d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size()));
  };
  const Der good = tlv(0x30, cat({type_der, value_der}));
  Ptr<TSRL_CMP_ITAV> made(TSRL_CMP_ITAV_create(type_of(), any_of(value_der)));
  ASSERT_TRUE(made) << last_error();
  EXPECT_EQ(encode_item(TSRL_CMP_ITAV_it(), made.get()), good);
  // Only implicitConfirm's value is a NULL among the callers' cases, and there the codec's NULL is
  // accepted.
  const bool null_value = value_der == hex_der("0500");
  for (const char* wrong : {"integer", "codec NULL"}) {
    SCOPED_TRACE(wrong);
    const bool is_integer = std::string(wrong) == "integer";
    ASN1_OBJECT* type = type_of();
    // ASN1_NULL_new returns a marker and not an ASN1_TYPE, so create must recognise it before it
    // looks for a type inside it.
    ASN1_TYPE* value =
        is_integer ? any_of(hex_der("020101")) : reinterpret_cast<ASN1_TYPE*>(ASN1_NULL_new());
    // For arc 99 the INTEGER fits because any value does, yet the codec's NULL does not. For arc
    // 13 it is the other way round.
    const bool fits = is_integer ? any_value : null_value;
    TSRL_CMP_ITAV* itav = TSRL_CMP_ITAV_create(type, value);
    EXPECT_EQ(itav != nullptr, fits);
    // On success this frees the type and value too, as the record has taken them over. After a
    // refusal itav is null and nothing is freed.
    TSRL_CMP_ITAV_free(itav);
    if (!fits) {
      EXPECT_EQ(last_error(), err(ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT));
      // set0 refuses it as well and leaves the record as it was.
      TSRL_CMP_ITAV_set0(made.get(), type, value);
      EXPECT_EQ(last_error(), err(ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT));
      // Encoding the record again shows that neither its type nor its value was replaced.
      EXPECT_EQ(encode_item(TSRL_CMP_ITAV_it(), made.get()), good);
    }
    ERR_clear_error();
  }
}

// id-it-caCerts (RFC 4210 section 5.3.19.2, id-it 17) as an object of its own, not the table's.
ASN1_OBJECT* own_caCerts_type() {
  // The encoded arcs: 2b is 1.3 (1 * 40 + 3), and the last byte, 0x11, is 17.
  unsigned char oid[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x04, 0x11};
  // ASN1_OBJECT_free leaves the library's static table objects alone, so only with an allocated
  // object does a missing or doubled free show.
  return ASN1_OBJECT_create(NID_id_it_caCerts, oid, sizeof(oid), nullptr, nullptr);
}

// The result belongs to the caller. The bytes are parsed as a single element, whatever its tag.
ASN1_TYPE* any_of_der(const Der& der) {
  const unsigned char* p = der.data();
  return d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size()));
}

// set0 refusing a value of the wrong type frees neither the type nor the value the record
// itself holds when they are handed back to it (the opener's leak check sees what it frees).
TEST_F(CmpAsn, ItavSet0RefusalFreesNothingTheRecordHolds) {
  ASN1_OBJECT* type = own_caCerts_type();
  ASSERT_NE(type, nullptr);
  Ptr<TSRL_CMP_ITAV> typed(TSRL_CMP_ITAV_create(type, nullptr));
  ASSERT_TRUE(typed);
  // The type passed in is the one the record already holds, while the INTEGER is new. set0 has to
  // free the INTEGER and must leave the type.
  TSRL_CMP_ITAV_set0(typed.get(), TSRL_CMP_ITAV_get0_type(typed.get()),
                     any_of_der(hex_der("020101")));
  EXPECT_EQ(last_error(), kInvalidArg);
  // The pointer alone would still match after a wrong free, so the next two checks read the object
  // through it.
  ASSERT_EQ(TSRL_CMP_ITAV_get0_type(typed.get()), type);
  EXPECT_EQ(OBJ_obj2nid(type), NID_id_it_caCerts);
  EXPECT_EQ(encode_item(TSRL_CMP_ITAV_it(), typed.get()), hex_der("300a06082b06010505070411"));

  // A value held under a type outside the table, handed back with a typed info type.
  ASN1_TYPE* value = any_of_der(hex_der("020101"));
  Ptr<TSRL_CMP_ITAV> other(TSRL_CMP_ITAV_create(OBJ_txt2obj("1.2.3.4", 1), value));
  ASSERT_TRUE(other);
  // Now the roles are reversed: the type is new and is freed by the refusal, the value is the
  // record's own and has to survive.
  TSRL_CMP_ITAV_set0(other.get(), own_caCerts_type(), TSRL_CMP_ITAV_get0_value(other.get()));
  EXPECT_EQ(last_error(), kInvalidArg);
  ASSERT_EQ(TSRL_CMP_ITAV_get0_value(other.get()), value);
  // 30 08 holds five bytes of type, 06 03 2a 03 04, and three of value, 02 01 01.
  EXPECT_EQ(encode_item(TSRL_CMP_ITAV_it(), other.get()), hex_der("300806032a0304020101"));
}

// The reasons a failed create or set0 of a typed info type queued, with the newest last.
std::vector<int> queued_reasons() {
  // ERR_get_error removes the oldest entry each time, so the order is kept and the queue is empty
  // afterwards.
  std::vector<int> out;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
    out.push_back(ERR_GET_REASON(e));
  return out;
}

bool has(const std::vector<int>& reasons, int reason) {
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

// A refused allocation while create or set0 decodes a caCerts value queues the allocation's
// reason; "passed invalid argument" is only for a value of the wrong type. A record made for all
// that holds the CA with its key.
TEST_F(CmpAsn, ItavAllocationFailureKeepsItsReason) {
  // The value is a SEQUENCE with one certificate; decoding it takes many allocations, each of
  // which is made to fail in turn below.
  const Der value_der = tlv(0x30, encode_item(X509_it(), f_.ca.get()));
  const int malloc_failure = ERR_GET_REASON(ERR_R_MALLOC_FAILURE);
  const int invalid = ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT);
  for (const bool with_set0 : {false, true}) {
    SCOPED_TRACE(with_set0 ? "set0" : "create");
    long failures = 0, malloc_reported = 0;
    // n is the number of allocations let through before one is refused: 0 refuses the first, 1 the
    // second. The loop ends with the first round in which none was refused, when every allocation
    // has had its turn.
    for (long n = 0;; ++n) {
      ASN1_OBJECT* type = own_caCerts_type();
      ASN1_TYPE* value = any_of_der(value_der);
      // set0 needs a record to fill. It gets a type outside the table and no value, and is made
      // before the failure is armed.
      Ptr<TSRL_CMP_ITAV> itav(with_set0 ? TSRL_CMP_ITAV_create(OBJ_txt2obj("1.2.3.4", 1), nullptr)
                                        : nullptr);
      ASSERT_TRUE(type != nullptr && value != nullptr && (itav || !with_set0));
      ERR_clear_error();
      // The counter before the call; a change afterwards tells that this round really refused an
      // allocation.
      const long refused_before = host::fake::pool_allocs_refused();
      host::fake::fail_pool_alloc_once_after(n);
      bool made = false;
      if (with_set0) {
        ASN1_OBJECT* old_type = TSRL_CMP_ITAV_get0_type(itav.get());
        TSRL_CMP_ITAV_set0(itav.get(), type, value);
        // set0 returns nothing, so success is read from the record: it holds the new type only if
        // the change was made.
        made = TSRL_CMP_ITAV_get0_type(itav.get()) == type;
        // set0 leaves what it replaces to the caller.
        if (made) ASN1_OBJECT_free(old_type);
      } else {
        itav.reset(TSRL_CMP_ITAV_create(type, value));
        made = itav != nullptr;
      }
      // Turned off before the checks, which allocate themselves, for instance when verifying a
      // signature.
      host::fake::fail_pool_alloc_after(-1);
      const bool hit = host::fake::pool_allocs_refused() != refused_before;
      const std::vector<int> reasons = queued_reasons();
      // A refused allocation need not fail the call. If a record was made, it has to be complete:
      // one certificate, with a usable key and no error left in the queue.
      if (made) {
        TESSREL_STACK* certs = nullptr;
        ASSERT_EQ(TSRL_CMP_ITAV_get0_caCerts(itav.get(), &certs), 1);
        ASSERT_EQ(TESSREL_sk_num(certs), 1) << n;
        // The CA read with its key, which verifies the certificate it issued.
        EVP_PKEY* key = X509_get0_pubkey(static_cast<X509*>(TESSREL_sk_value(certs, 0)));
        EXPECT_NE(key, nullptr) << "allocation " << n;
        EXPECT_EQ(key != nullptr ? X509_verify(f_.leaf.get(), key) : 0, 1) << "allocation " << n;
        EXPECT_TRUE(reasons.empty()) << "allocation " << n;
      } else {
        // A failure in a round without a refused allocation has some other cause, and the test
        // stops there.
        ASSERT_TRUE(hit) << n;
        ++failures;
        // A refused reallocation records no reason of its own; what its caller records stays.
        EXPECT_FALSE(reasons.empty()) << "allocation " << n;
        // The value is of the right type, so a lack of memory must not be reported as an invalid
        // argument.
        EXPECT_FALSE(has(reasons, invalid)) << "allocation " << n;
        if (has(reasons, malloc_failure)) ++malloc_reported;
        // A failed create leaves both objects to the caller. A failed set0 has freed them already,
        // so freeing them here as well would be a double free.
        if (!with_set0) {
          ASN1_OBJECT_free(type);
          ASN1_TYPE_free(value);
        }
      }
      if (!hit) break;
      // A bound for the loop in case the failures never stop.
      ASSERT_LT(n, 5000);
    }
    // Shows that the failure hook reached the decoder; without these two checks the test would
    // pass even if nothing had been refused.
    EXPECT_GT(failures, 10);
    EXPECT_GT(malloc_reported, 0);
  }
}

// Takes each info type through decode, encode, the refusal of an INTEGER, and then
// expect_made_as_decoded, which does the same by way of create and set0.
TEST_F(CmpAsn, EveryInfoTypeReadsItsValueType) {
  const Der alg = hex_der("300b0609608648016503040201");  // sha256, no parameters
  const Der oid = hex_der("0603550403");
  const Der cert = encode_item(X509_it(), f_.ca.get());
  const Der crl = encode_item(X509_CRL_it(), f_.crl.get());
  const Der utf8 = hex_der("0c02656e");
  Ptr<TSRL_CMP_MSG> msg = make_msg(TSRL_CMP_PKIBODY_PKICONF, f_, false);
  const Der message = encode_item(TSRL_CMP_MSG_it(), msg.get());
  Ptr<TSRL_CMP_CAKEYUPDANNCONTENT> ann(TSRL_CMP_CAKEYUPDANNCONTENT_new());
  // Each of the three certificates is replaced by a copy of the CA, since empty certificates could
  // not be encoded. The old one is freed first, as the structure owns what it points at.
  for (X509** x : {&ann->oldWithNew, &ann->newWithOld, &ann->newWithNew}) {
    X509_free(*x);
    *x = X509_dup(f_.ca.get());
  }
  Ptr<TSRL_CMP_CRLSTATUS> st(TSRL_CMP_CRLSTATUS_create(f_.crl.get(), nullptr, 1));
  ASSERT_TRUE(ann && st);
  Ptr<TSRL_CRMF_ENCRYPTEDVALUE> ev(TSRL_CRMF_ENCRYPTEDVALUE_new());
  unsigned char bits[] = {1};
  // One byte of content is enough for the required encValue field.
  ASN1_BIT_STRING_set(ev->encValue, bits, 1);
  Ptr<TSRL_CMP_ITAV> tmpl(
      TSRL_CMP_ITAV_new0_certReqTemplate(TSRL_CRMF_CERTTEMPLATE_new(), nullptr));
  ASSERT_TRUE(tmpl);
  // Only the encoding is wanted, so the record is built by its constructor and its value is
  // encoded by itself. tmpl goes on owning the template.
  const Der tmpl_value =
      encode_item(TSRL_CMP_CERTREQTEMPLATE_it(), tmpl->infoValue.certReqTemplate);
  struct Case {
    // Written as one byte, which works for arcs below 128.
    int arc;  // under 1.3.6.1.5.5.7.4
    Der value;
  };
  const Case cases[] = {
      {1, cert},
      {2, tlv(0x30, alg)},
      {3, tlv(0x30, cat({alg, alg}))},
      {4, alg},
      {5, encode_item(TSRL_CMP_CAKEYUPDANNCONTENT_it(), ann.get())},
      {6, crl},
      {7, tlv(0x30, oid)},
      {10, oid},
      {11, alg},
      {12, encode_item(TSRL_CRMF_ENCRYPTEDVALUE_it(), ev.get())},
      {13, hex_der("0500")},
      {14, hex_der("180f32303236313233313030303030305a")},
      {15, tlv(0x30, message)},
      {16, tlv(0x30, utf8)},
      {17, tlv(0x30, cert)},
      {18, tlv(0x30, cat({cert, tlv(0xA1, cert)}))},
      {19, tmpl_value},
      {20, cert},
      {21, tlv(0x30, utf8)},
      {22, tlv(0x30, encode_item(TSRL_CMP_CRLSTATUS_it(), st.get()))},
      {23, tlv(0x30, crl)},
      {99, utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arc);
    // 06 08 is an object identifier of eight bytes: seven for the common prefix and one for the
    // arc. Arc 17 gives the caCerts type.
    const Der type_der =
        cat({hex_der("06082b060105050704"), Der{static_cast<unsigned char>(c.arc)}});
    const Der good = tlv(0x30, cat({type_der, c.value}));
    Ptr<TSRL_CMP_ITAV> itav(static_cast<TSRL_CMP_ITAV*>(decode_item(TSRL_CMP_ITAV_it(), good)));
    ASSERT_TRUE(itav) << last_error();
    EXPECT_EQ(encode_item(TSRL_CMP_ITAV_it(), itav.get()), good);
    const Der other = tlv(0x30, cat({type_der, hex_der("020101")}));
    void* wrong = decode_item(TSRL_CMP_ITAV_it(), other);
    // 99 is not in the value table, so any element is accepted as an ANY.
    if (c.arc == 99) {
      EXPECT_NE(wrong, nullptr);
    } else {
      EXPECT_EQ(wrong, nullptr);
    }
    // Frees the record made for arc 99; for the others wrong is null and this does nothing.
    ASN1_item_free(static_cast<ASN1_VALUE*>(wrong), TSRL_CMP_ITAV_it());
    ERR_clear_error();
    expect_made_as_decoded(type_der, c.value, c.arc == 99);
  }
  // The CRL status list through its getter.
  TESSREL_STACK* list = one(TSRL_CMP_CRLSTATUS_create(f_.crl.get(), nullptr, 1));
  Ptr<TSRL_CMP_ITAV> sl(TSRL_CMP_ITAV_new0_crlStatusList(list));
  ASSERT_TRUE(sl);
  Ptr<TSRL_CMP_ITAV> back(static_cast<TSRL_CMP_ITAV*>(
      decode_item(TSRL_CMP_ITAV_it(), encode_item(TSRL_CMP_ITAV_it(), sl.get()))));
  ASSERT_TRUE(back);
  TESSREL_STACK* got = nullptr;
  ASSERT_EQ(TSRL_CMP_ITAV_get0_crlStatusList(back.get(), &got), 1);
  ASSERT_EQ(TESSREL_sk_num(got), 1);
  DIST_POINT_NAME* dpn = nullptr;
  GENERAL_NAMES* issuer = nullptr;
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(static_cast<TSRL_CMP_CRLSTATUS*>(TESSREL_sk_value(got, 0)),
                                    &dpn, &issuer, nullptr),
            1);
  // A status made from a CRL without a distribution point names the CRL's issuer, as a list of one
  // general name.
  EXPECT_EQ(TESSREL_sk_num(issuer), 1);
}

TEST_F(CmpAsn, ItavBasicsAndList) {
  EXPECT_EQ(TSRL_CMP_ITAV_create(nullptr, nullptr), nullptr);
  EXPECT_EQ(TSRL_CMP_ITAV_get0_type(nullptr), nullptr);
  EXPECT_EQ(TSRL_CMP_ITAV_get0_value(nullptr), nullptr);
  TSRL_CMP_ITAV* itav = implicit_confirm();
  ASSERT_NE(itav, nullptr);
  EXPECT_EQ(encode_item(TSRL_CMP_ITAV_it(), itav), hex_der("300c06082b0601050507040d0500"));
  // The refused push leaves itav with the caller, which is why it can still be pushed below.
  EXPECT_EQ(TSRL_CMP_ITAV_push0_stack_item(nullptr, itav), 0);
  EXPECT_EQ(last_error(), kNullArg);
  TESSREL_STACK* list = nullptr;
  EXPECT_EQ(TSRL_CMP_ITAV_push0_stack_item(&list, nullptr), 0);
  EXPECT_EQ(last_error(), kNullArg);
  // A refused push must not leave an empty list behind.
  EXPECT_EQ(list, nullptr);
  // The list is created on the first push, through the pointer given, and takes the record itself
  // and not a copy, as the pointer comparison below shows.
  ASSERT_EQ(TSRL_CMP_ITAV_push0_stack_item(&list, itav), 1);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(TSRL_CMP_ITAV_push0_stack_item(&list, TSRL_CMP_ITAV_new_caCerts(nullptr)), 1);
  EXPECT_EQ(TESSREL_sk_num(list), 2);
  EXPECT_EQ(TESSREL_sk_value(list, 0), itav);
  // The list owns both records by now, so itav must not be freed separately.
  TESSREL_sk_pop_free(list, [](void* p) { TSRL_CMP_ITAV_free(static_cast<TSRL_CMP_ITAV*>(p)); });
}

TEST_F(CmpAsn, CaCertsCopyTheListAndEmptyMeansAbsent) {
  TESSREL_STACK* empty = TESSREL_sk_new_null();
  Ptr<TSRL_CMP_ITAV> none(TSRL_CMP_ITAV_new_caCerts(empty));
  // The source list can go at once, because the record does not keep a pointer to it.
  TESSREL_sk_free(empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(encode_item(TSRL_CMP_ITAV_it(), none.get()), hex_der("300a06082b06010505070411"));
  // A marker that is no valid pointer: the getter has to overwrite it with null. An absent value
  // is still a success, with nothing to return.
  TESSREL_STACK* out = reinterpret_cast<TESSREL_STACK*>(1);
  EXPECT_EQ(TSRL_CMP_ITAV_get0_caCerts(none.get(), &out), 1);
  EXPECT_EQ(out, nullptr);

  TESSREL_STACK* certs = one(X509_dup(f_.ca.get()));
  Ptr<TSRL_CMP_ITAV> some(TSRL_CMP_ITAV_new_caCerts(certs));
  ASSERT_TRUE(some);
  ASSERT_EQ(TSRL_CMP_ITAV_get0_caCerts(some.get(), &out), 1);
  ASSERT_EQ(TESSREL_sk_num(out), 1);
  EXPECT_NE(out, certs);
  EXPECT_NE(TESSREL_sk_value(out, 0), TESSREL_sk_value(certs, 0));  // a deep copy
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(out, 0)), f_.ca.get()), 0);
  // The record has its own list and certificates, so the source is freed in full while some is
  // still alive.
  TESSREL_sk_pop_free(certs, [](void* p) { X509_free(static_cast<X509*>(p)); });
}

// Runs all the simple getters through the same three refusals: no record, no place for the result,
// and a record of another info type.
TEST_F(CmpAsn, TypedGettersCheckTheirArguments) {
  Ptr<TSRL_CMP_ITAV> ic(implicit_confirm());
  TESSREL_STACK* sk = nullptr;
  X509* x = nullptr;
  struct Case {
    const char* what;
    // One signature for getters with different results. Each lambda passes on the output it needs
    // and ignores the other.
    int (*call)(const TSRL_CMP_ITAV*, TESSREL_STACK**, X509**);
  };
  const Case cases[] = {
      {"certProfile", [](const TSRL_CMP_ITAV* i, TESSREL_STACK** s,
                         X509**) { return TSRL_CMP_ITAV_get0_certProfile(i, s); }},
      {"caCerts", [](const TSRL_CMP_ITAV* i, TESSREL_STACK** s,
                     X509**) { return TSRL_CMP_ITAV_get0_caCerts(i, s); }},
      {"crlStatusList", [](const TSRL_CMP_ITAV* i, TESSREL_STACK** s,
                           X509**) { return TSRL_CMP_ITAV_get0_crlStatusList(i, s); }},
      {"crls", [](const TSRL_CMP_ITAV* i, TESSREL_STACK** s,
                  X509**) { return TSRL_CMP_ITAV_get0_crls(i, s); }},
      {"rootCaCert", [](const TSRL_CMP_ITAV* i, TESSREL_STACK**,
                        X509** c) { return TSRL_CMP_ITAV_get0_rootCaCert(i, c); }},
      {"rootCaKeyUpdate",
       [](const TSRL_CMP_ITAV* i, TESSREL_STACK**, X509** c) {
         return TSRL_CMP_ITAV_get0_rootCaKeyUpdate(i, c, nullptr, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(nullptr, &sk, &x), 0);
    EXPECT_EQ(last_error(), kNullParam);
    // The record has the wrong type here too, so the null-parameter reason shows that outputs are
    // checked before the type.
    EXPECT_EQ(c.call(ic.get(), nullptr, nullptr), 0);
    EXPECT_EQ(last_error(), kNullParam);
    EXPECT_EQ(c.call(ic.get(), &sk, &x), 0);
    EXPECT_EQ(last_error(), kInvalidArg);
  }
}

TEST_F(CmpAsn, TypedConstructorsRoundTrip) {
  Ptr<TSRL_CMP_ITAV> root(TSRL_CMP_ITAV_new_rootCaCert(f_.ca.get()));
  X509* x = nullptr;
  ASSERT_EQ(TSRL_CMP_ITAV_get0_rootCaCert(root.get(), &x), 1);
  EXPECT_EQ(X509_cmp(x, f_.ca.get()), 0);
  Ptr<TSRL_CMP_ITAV> no_root(TSRL_CMP_ITAV_new_rootCaCert(nullptr));
  // A record without a certificate is valid: the getter succeeds and sets x to null, replacing the
  // pointer left from the call above.
  ASSERT_EQ(TSRL_CMP_ITAV_get0_rootCaCert(no_root.get(), &x), 1);
  EXPECT_EQ(x, nullptr);

  // Without the new root the links are ignored and the value is absent.
  Ptr<TSRL_CMP_ITAV> no_upd(TSRL_CMP_ITAV_new_rootCaKeyUpdate(nullptr, f_.ca.get(), f_.ca.get()));
  // Set to real certificates first, so that the null results can only have been written by the
  // getter.
  X509 *nwn = f_.ca.get(), *nwo = f_.ca.get(), *own = f_.ca.get();
  ASSERT_EQ(TSRL_CMP_ITAV_get0_rootCaKeyUpdate(no_upd.get(), &nwn, &nwo, &own), 1);
  EXPECT_EQ(nwn, nullptr);
  EXPECT_EQ(nwo, nullptr);
  EXPECT_EQ(own, nullptr);
  // The middle certificate is left out and the leaf serves as a distinguishable last one. If the
  // tags of the two optional fields were mixed up, the leaf would come back in nwo.
  Ptr<TSRL_CMP_ITAV> upd(TSRL_CMP_ITAV_new_rootCaKeyUpdate(f_.ca.get(), nullptr, f_.leaf.get()));
  const Der der = encode_item(TSRL_CMP_ITAV_it(), upd.get());
  Ptr<TSRL_CMP_ITAV> back(static_cast<TSRL_CMP_ITAV*>(decode_item(TSRL_CMP_ITAV_it(), der)));
  ASSERT_TRUE(back);
  ASSERT_EQ(TSRL_CMP_ITAV_get0_rootCaKeyUpdate(back.get(), &nwn, &nwo, &own), 1);
  EXPECT_EQ(X509_cmp(nwn, f_.ca.get()), 0);
  EXPECT_EQ(nwo, nullptr);
  EXPECT_EQ(X509_cmp(own, f_.leaf.get()), 0);

  Ptr<TSRL_CMP_ITAV> crls(TSRL_CMP_ITAV_new_crls(f_.crl.get()));
  TESSREL_STACK* sk = nullptr;
  // The list constructor takes a single CRL and wraps it in a list of one.
  ASSERT_EQ(TSRL_CMP_ITAV_get0_crls(crls.get(), &sk), 1);
  ASSERT_EQ(TESSREL_sk_num(sk), 1);
  Ptr<TSRL_CMP_ITAV> no_crls(TSRL_CMP_ITAV_new_crls(nullptr));
  ASSERT_EQ(TSRL_CMP_ITAV_get0_crls(no_crls.get(), &sk), 1);
  EXPECT_EQ(sk, nullptr);

  TESSREL_STACK* names = texts({"profile-a"});
  // new0 takes over the list, and the getter returns that same pointer, so names is not freed
  // here. In the encoding, 0x17 is 23: ten bytes of type and thirteen of value, with the nine
  // letters at the end.
  Ptr<TSRL_CMP_ITAV> prof(TSRL_CMP_ITAV_new0_certProfile(names));
  EXPECT_EQ(encode_item(TSRL_CMP_ITAV_it(), prof.get()),
            hex_der("301706082b06010505070415300b0c0970726f66696c652d61"));
  ASSERT_EQ(TSRL_CMP_ITAV_get0_certProfile(prof.get(), &sk), 1);
  EXPECT_EQ(sk, names);
}

TEST_F(CmpAsn, CertReqTemplateKeySpecs) {
  // A key-spec list without template is refused and stays the caller's.
  TESSREL_STACK* lone = TESSREL_sk_new_null();
  EXPECT_EQ(TSRL_CMP_ITAV_new0_certReqTemplate(nullptr, lone), nullptr);
  EXPECT_EQ(last_error(), kInvalidArg);
  TESSREL_sk_free(lone);
  Ptr<TSRL_CMP_ITAV> empty(TSRL_CMP_ITAV_new0_certReqTemplate(nullptr, nullptr));
  ASSERT_TRUE(empty);
  // Markers again. A record without a template is a success that has to write null to both
  // outputs.
  TSRL_CRMF_CERTTEMPLATE* tmpl = reinterpret_cast<TSRL_CRMF_CERTTEMPLATE*>(1);
  TSRL_CMP_ATAVS* ks = reinterpret_cast<TSRL_CMP_ATAVS*>(1);
  EXPECT_EQ(TSRL_CMP_ITAV_get1_certReqTemplate(empty.get(), &tmpl, &ks), 1);
  EXPECT_EQ(tmpl, nullptr);
  EXPECT_EQ(ks, nullptr);
  EXPECT_EQ(TSRL_CMP_ITAV_get1_certReqTemplate(nullptr, &tmpl, &ks), 0);
  EXPECT_EQ(last_error(), kNullArg);
  Ptr<TSRL_CMP_ITAV> ic(implicit_confirm());
  EXPECT_EQ(TSRL_CMP_ITAV_get1_certReqTemplate(ic.get(), &tmpl, &ks), 0);
  EXPECT_EQ(last_error(), kInvalidArg);

  // Builds a record with a subject and a list of key specs. With bad set, a third entry at index 2
  // has a type that is not allowed there.
  auto build = [&](bool bad) {
    TSRL_CRMF_CERTTEMPLATE* t = TSRL_CRMF_CERTTEMPLATE_new();
    t->subject = cn_name("CMP Client");
    TSRL_CMP_ATAVS* spec = nullptr;
    X509_ALGOR* sha = algor(NID_sha256);
    Ptr<TSRL_CRMF_ATTRIBUTETYPEANDVALUE> alg(TSRL_CMP_ATAV_new_algId(sha));
    // The attribute holds its own copy of the algorithm.
    X509_ALGOR_free(sha);
    Ptr<TSRL_CRMF_ATTRIBUTETYPEANDVALUE> len(TSRL_CMP_ATAV_new_rsaKeyLen(3072));
    // push1 adds a copy and creates the list when spec is null, so alg and len still free their
    // own attributes.
    EXPECT_EQ(TSRL_CMP_ATAV_push1(&spec, alg.get()), 1);
    EXPECT_EQ(TSRL_CMP_ATAV_push1(&spec, len.get()), 1);
    if (bad) {
      TSRL_CMP_ATAV* pub =
          TSRL_CMP_ATAV_create(OBJ_nid2obj(NID_id_regCtrl_pkiPublicationInfo), nullptr);
      // The type object selects which member of the value is in use, so the member set here has to
      // be the one belonging to that type.
      pub->value.pkiPublicationInfo = TSRL_CRMF_PKIPUBLICATIONINFO_new();
      EXPECT_EQ(TSRL_CMP_ATAV_push1(&spec, pub), 1);
      TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(pub);
    }
    // new0 takes over the template and the list; neither is freed here.
    return Ptr<TSRL_CMP_ITAV>(TSRL_CMP_ITAV_new0_certReqTemplate(t, spec));
  };
  Ptr<TSRL_CMP_ITAV> good = build(false);
  ASSERT_TRUE(good);
  // Through the wire and back first.
  Ptr<TSRL_CMP_ITAV> back(static_cast<TSRL_CMP_ITAV*>(
      decode_item(TSRL_CMP_ITAV_it(), encode_item(TSRL_CMP_ITAV_it(), good.get()))));
  ASSERT_TRUE(back);
  ASSERT_EQ(TSRL_CMP_ITAV_get1_certReqTemplate(back.get(), &tmpl, &ks), 1);
  ASSERT_NE(tmpl, nullptr);
  EXPECT_EQ(X509_NAME_cmp(tmpl->subject, back->infoValue.certReqTemplate->certTemplate->subject),
            0);
  // get1 returns copies, so the template and the key specs are the caller's to free, and they stay
  // valid apart from the record.
  EXPECT_NE(tmpl, back->infoValue.certReqTemplate->certTemplate);
  ASSERT_EQ(TESSREL_sk_num(ks), 2);
  EXPECT_NE(TSRL_CMP_ATAV_get0_algId(static_cast<TSRL_CMP_ATAV*>(TESSREL_sk_value(ks, 0))),
            nullptr);
  EXPECT_EQ(TSRL_CMP_ATAV_get_rsaKeyLen(static_cast<TSRL_CMP_ATAV*>(TESSREL_sk_value(ks, 1))),
            3072);
  TSRL_CRMF_CERTTEMPLATE_free(tmpl);
  TESSREL_sk_pop_free(ks, [](void* p) {
    TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(static_cast<TSRL_CRMF_ATTRIBUTETYPEANDVALUE*>(p));
  });
  // Without a key-spec pointer only the template is copied.
  ASSERT_EQ(TSRL_CMP_ITAV_get1_certReqTemplate(back.get(), &tmpl, nullptr), 1);
  TSRL_CRMF_CERTTEMPLATE_free(tmpl);

  Ptr<TSRL_CMP_ITAV> bad = build(true);
  ASSERT_TRUE(bad);
  // The two good entries come first, so the refusal happens midway through the list. The markers
  // show that both outputs are set to null even then.
  tmpl = reinterpret_cast<TSRL_CRMF_CERTTEMPLATE*>(1);
  ks = reinterpret_cast<TSRL_CMP_ATAVS*>(1);
  EXPECT_EQ(TSRL_CMP_ITAV_get1_certReqTemplate(bad.get(), &tmpl, &ks), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_INVALID_KEYSPEC) +
                              " keySpec with index 2 in certReqTemplate has invalid type " +
                              OBJ_nid2ln(NID_id_regCtrl_pkiPublicationInfo));
  EXPECT_EQ(tmpl, nullptr);
  EXPECT_EQ(ks, nullptr);

  // An entry without type.
  TSRL_CMP_ATAV* typeless =
      static_cast<TSRL_CMP_ATAV*>(TESSREL_sk_value(bad->infoValue.certReqTemplate->keySpec, 2));
  // The value is freed and cleared before the type goes, because without the type nothing would
  // tell which member it was. Clearing it also keeps the record's own cleanup from freeing it
  // again.
  TSRL_CRMF_PKIPUBLICATIONINFO_free(typeless->value.pkiPublicationInfo);
  typeless->value.other = nullptr;
  ASN1_OBJECT_free(typeless->type);
  typeless->type = nullptr;
  EXPECT_EQ(TSRL_CMP_ITAV_get1_certReqTemplate(bad.get(), &tmpl, &ks), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_INVALID_KEYSPEC) +
                              " keySpec with index 2 in certReqTemplate does not exist");
  EXPECT_EQ(tmpl, nullptr);
  EXPECT_EQ(ks, nullptr);
}

TEST_F(CmpAsn, KeySpecAttributes) {
  EXPECT_EQ(TSRL_CMP_ATAV_new_algId(nullptr), nullptr);
  EXPECT_EQ(last_error(), kNullArg);
  // A length of zero cannot be made, in line with the reader below, which answers -2 for an
  // encoded zero.
  EXPECT_EQ(TSRL_CMP_ATAV_new_rsaKeyLen(0), nullptr);
  EXPECT_EQ(last_error(), kInvalidArg);
  EXPECT_EQ(TSRL_CMP_ATAV_get0_type(nullptr), nullptr);
  EXPECT_EQ(TSRL_CMP_ATAV_get0_value(nullptr), nullptr);
  EXPECT_EQ(TSRL_CMP_ATAV_get0_algId(nullptr), nullptr);
  EXPECT_EQ(TSRL_CMP_ATAV_get_rsaKeyLen(nullptr), -1);
  EXPECT_EQ(TSRL_CMP_ATAV_push1(nullptr, nullptr), 0);
  EXPECT_EQ(last_error(), kNullArg);

  // The DER of id-regCtrl-rsaKeyLen with each INTEGER value.
  struct Case {
    const char* integer_hex;
    int want;
  };
  // The reader returns the length if it lies between 1 and INT_MAX. It gives -2 for a number that
  // is readable but outside that range, and -1 for one too large to read at all.
  const Case cases[] = {
      {"020100", -2},                  // 0
      {"020101", 1},                   // 1
      {"02047fffffff", INT_MAX},       // 2^31 - 1
      {"02050080000000", -2},          // 2^31
      {"0201ff", -2},                  // -1
      {"0209010000000000000000", -1},  // 2^64: not readable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.integer_hex);
    const std::string ih = c.integer_hex;
    const std::string body =
        "06092b06010505070501"
        "0c" +
        ih;
    char len[17];
    // The length of the body as two hex digits: for 02 01 01 it is 11 + 3 = 14, written 0e. The
    // longest case has 22 bytes, so the short form is enough.
    snprintf(len, sizeof(len), "%02zx", body.size() / 2);
    Ptr<TSRL_CRMF_ATTRIBUTETYPEANDVALUE> a(
        static_cast<TSRL_CRMF_ATTRIBUTETYPEANDVALUE*>(decode_item(
            TSRL_CRMF_ATTRIBUTETYPEANDVALUE_it(), hex_der("30" + std::string(len) + body))));
    ASSERT_TRUE(a) << last_error();
    EXPECT_EQ(TSRL_CMP_ATAV_get_rsaKeyLen(a.get()), c.want);
    // The reader reports through its return value alone and leaves nothing in the error queue,
    // even for -1 and -2.
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(TSRL_CMP_ATAV_get0_algId(a.get()), nullptr);
  }
  X509_ALGOR* sha = algor(NID_sha256);
  Ptr<TSRL_CRMF_ATTRIBUTETYPEANDVALUE> alg(TSRL_CMP_ATAV_new_algId(sha));
  ASSERT_TRUE(alg);
  EXPECT_NE(TSRL_CMP_ATAV_get0_algId(alg.get()), sha);
  EXPECT_EQ(X509_ALGOR_cmp(TSRL_CMP_ATAV_get0_algId(alg.get()), sha), 0);
  X509_ALGOR_free(sha);
  // An attribute of another type also gives -1, so callers can ask without checking the type
  // first.
  EXPECT_EQ(TSRL_CMP_ATAV_get_rsaKeyLen(alg.get()), -1);
  EXPECT_EQ(OBJ_obj2nid(TSRL_CMP_ATAV_get0_type(alg.get())), NID_id_regCtrl_algId);

  // A key-spec list through its own functions.
  Ptr<TSRL_CRMF_ATTRIBUTETYPEANDVALUE> len(TSRL_CMP_ATAV_new_rsaKeyLen(2048));
  TSRL_CMP_ATAVS* list = nullptr;
  ASSERT_EQ(TSRL_CMP_ATAV_push1(&list, len.get()), 1);
  unsigned char* out = nullptr;
  const int n = i2d_TSRL_CMP_ATAVS(list, &out);
  ASSERT_GT(n, 0);
  // 0x11 is 17, the inner SEQUENCE with its header. 0x0f is 15: eleven bytes of type and 02 02 08
  // 00, which is 2048.
  EXPECT_EQ(Der(out, out + n), hex_der("3011300f06092b060105050705010c02020800"));
  const unsigned char* p = out;
  TSRL_CMP_ATAVS* back = d2i_TSRL_CMP_ATAVS(nullptr, &p, n);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(TSRL_CMP_ATAV_get_rsaKeyLen(static_cast<TSRL_CMP_ATAV*>(TESSREL_sk_value(back, 0))),
            2048);
  TSRL_CMP_ATAVS_free(back);
  TSRL_CMP_ATAVS_free(list);
  CRYPTO_free(out, __FILE__, __LINE__);
}

// The bounds of int and one step beyond each: 80000000 is -2^31 and fits, ff7fffffff is one less
// and is too small. Nine bytes cannot be read as a number at all.
TEST_F(CmpAsn, IntegerReading) {
  struct Case {
    const char* hex;
    int want;
    int reason;
  };
  const Case cases[] = {
      {"020480000000", INT_MIN, 0},
      {"02047fffffff", INT_MAX, 0},
      {"0201fe", -2, 0},  // -2 itself is a value
      {"02050080000000", -2, ASN1_R_TOO_LARGE},
      {"0205ff7fffffff", -2, ASN1_R_TOO_SMALL},
      {"0209010000000000000000", -2, ASN1_R_INVALID_NUMBER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Der der = hex_der(c.hex);
    const unsigned char* p = der.data();
    Ptr<ASN1_STRING> a(d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(a);
    EXPECT_EQ(tsrl_cmp_asn1_get_int(a.get()), c.want);
    // -2 is both the error result and a possible value, so only the error queue tells the two
    // apart.
    if (c.reason == 0)
      EXPECT_EQ(ERR_peek_error(), 0u);
    else
      EXPECT_EQ(last_error(), err(ERR_LIB_ASN1, c.reason));
  }
}

TEST_F(CmpAsn, PkisiFunctions) {
  Ptr<TSRL_CMP_PKISI> si(pkisi(TSRL_CMP_PKISTATUS_rejection, "no", {0, 9, 26}));
  unsigned char* out = nullptr;
  const int n = i2d_TSRL_CMP_PKISI(si.get(), &out);
  ASSERT_GT(n, 0);
  // status 2, one string "no", failInfo bits 0, 9 and 26 (five unused bits).
  EXPECT_EQ(Der(out, out + n), hex_der("301002010230040c026e6f03050580400020"));
  const unsigned char* p = out;
  Ptr<TSRL_CMP_PKISI> back(d2i_TSRL_CMP_PKISI(nullptr, &p, n));
  CRYPTO_free(out, __FILE__, __LINE__);
  ASSERT_TRUE(back);
  Ptr<TSRL_CMP_PKISI> copy(TSRL_CMP_PKISI_dup(back.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(ASN1_INTEGER_get(copy->status), 2);
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(copy->failInfo, 26), 1);
  // The neighbour of a set bit, to catch a position that is off by one.
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(copy->failInfo, 25), 0);
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_CMP, 0, CMP_R_NULL_ARGUMENT)),
               "null argument");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_CMP, 0, CMP_R_INVALID_KEYSPEC)),
               "invalid keyspec");
}

// A URI general name.
GENERAL_NAME* uri(const char* text) {
  GENERAL_NAME* g = GENERAL_NAME_new();
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  // With length -1 the text is measured up to its terminator.
  ASN1_STRING_set(s, text, -1);
  // The general name takes over the string.
  GENERAL_NAME_set0_value(g, GEN_URI, s);
  return g;
}

// Type 0 selects the full name, a list of general names, in the union. The result owns its list
// and belongs to the caller.
DIST_POINT_NAME* full_name(const char* text) {
  DIST_POINT_NAME* n = DIST_POINT_NAME_new();
  n->type = 0;
  n->name.fullname = one(uri(text));
  return n;
}

// Frees the list together with the names in it.
void free_names(TESSREL_STACK* names) {
  TESSREL_sk_pop_free(names, [](void* p) { GENERAL_NAME_free(static_cast<GENERAL_NAME*>(p)); });
}

// The URI of the first general name of a distribution point's full name.
std::string dpn_uri(const DIST_POINT_NAME* dpn) {
  // Anything other than a full name starting with a URI gives an empty string, so a test fails on
  // the comparison instead of following a null pointer.
  if (dpn == nullptr || dpn->type != 0) return {};
  const auto* g = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(dpn->name.fullname, 0));
  if (g == nullptr || g->type != GEN_URI) return {};
  return std::string(
      reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.uniformResourceIdentifier)),
      static_cast<size_t>(ASN1_STRING_length(g->d.uniformResourceIdentifier)));
}

// A status names its source either by distribution point or by issuer. Neither gives the
// null-parameter reason, both together the invalid-argument one; the time is optional.
TEST_F(CmpAsn, CrlStatusFromParts) {
  Ptr<ASN1_STRING> t(gentime("20260101000000Z"));
  EXPECT_EQ(TSRL_CMP_CRLSTATUS_new1(nullptr, nullptr, t.get()), nullptr);
  EXPECT_EQ(last_error(), kNullParam);
  DIST_POINT_NAME* dpn = full_name("http://crl.example/a.crl");
  TESSREL_STACK* issuer = one(dir_name("CMP Test CA"));
  EXPECT_EQ(TSRL_CMP_CRLSTATUS_new1(dpn, issuer, nullptr), nullptr);
  EXPECT_EQ(last_error(), kInvalidArg);

  // Both constructors copy what they get, which is why dpn and issuer are used again and freed at
  // the end of the test.
  Ptr<TSRL_CMP_CRLSTATUS> by_dpn(TSRL_CMP_CRLSTATUS_new1(dpn, nullptr, t.get()));
  Ptr<TSRL_CMP_CRLSTATUS> by_issuer(TSRL_CMP_CRLSTATUS_new1(nullptr, issuer, nullptr));
  ASSERT_TRUE(by_dpn && by_issuer);
  DIST_POINT_NAME* got_dpn = nullptr;
  GENERAL_NAMES* got_issuer = reinterpret_cast<GENERAL_NAMES*>(1);
  ASN1_TIME* got_time = nullptr;
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(by_dpn.get(), &got_dpn, &got_issuer, &got_time), 1);
  EXPECT_EQ(dpn_uri(got_dpn), "http://crl.example/a.crl");
  EXPECT_NE(got_dpn, dpn);
  EXPECT_EQ(got_issuer, nullptr);
  EXPECT_EQ(ASN1_TIME_compare(got_time, t.get()), 0);
  // The time output may be null when it is not wanted; the other two are required, as checked
  // below.
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(by_issuer.get(), &got_dpn, &got_issuer, nullptr), 1);
  EXPECT_EQ(got_dpn, nullptr);
  ASSERT_EQ(TESSREL_sk_num(got_issuer), 1);
  EXPECT_NE(TESSREL_sk_value(got_issuer, 0), TESSREL_sk_value(issuer, 0));  // a deep copy

  // Both forms on the wire: [0] and [1] EXPLICIT.
  const Der d0 = encode_item(TSRL_CMP_CRLSTATUS_it(), by_dpn.get());
  const Der d1 = encode_item(TSRL_CMP_CRLSTATUS_it(), by_issuer.get());
  ASSERT_GT(d0.size(), 4u);
  ASSERT_GT(d1.size(), 4u);
  // Index 2 is the first byte after the outer tag and its single length byte, so these contents
  // have to stay below 128 bytes.
  EXPECT_EQ(d0[2], 0xA0);
  EXPECT_EQ(d1[2], 0xA1);
  Ptr<TSRL_CMP_CRLSTATUS> back(
      static_cast<TSRL_CMP_CRLSTATUS*>(decode_item(TSRL_CMP_CRLSTATUS_it(), d1)));
  ASSERT_TRUE(back);
  EXPECT_EQ(encode_item(TSRL_CMP_CRLSTATUS_it(), back.get()), d1);

  EXPECT_EQ(TSRL_CMP_CRLSTATUS_get0(nullptr, &got_dpn, &got_issuer, nullptr), 0);
  EXPECT_EQ(last_error(), kNullArg);
  EXPECT_EQ(TSRL_CMP_CRLSTATUS_get0(by_dpn.get(), nullptr, &got_issuer, nullptr), 0);
  EXPECT_EQ(last_error(), kNullArg);
  EXPECT_EQ(TSRL_CMP_CRLSTATUS_get0(by_dpn.get(), &got_dpn, nullptr, nullptr), 0);
  EXPECT_EQ(last_error(), kNullArg);
  // A value that is neither of the two choices; the getter has to refuse it instead of reading
  // some member of the union.
  by_dpn->source->type = 5;
  EXPECT_EQ(TSRL_CMP_CRLSTATUS_get0(by_dpn.get(), &got_dpn, &got_issuer, nullptr), 0);
  EXPECT_EQ(last_error(), kInvalidArg);
  // Restored before by_dpn is freed, because the type decides which member is released.
  by_dpn->source->type = TSRL_CMP_CRLSOURCE_DPN;

  DIST_POINT_NAME_free(dpn);
  free_names(issuer);
}

// A distribution point with the name or cRLIssuer given (either may be null).
DIST_POINT* dist_point(DIST_POINT_NAME* name, GENERAL_NAME* crl_issuer) {
  // The point takes over both arguments, and the issuer name is wrapped in a list of one.
  DIST_POINT* dp = DIST_POINT_new();
  dp->distpoint = name;
  if (crl_issuer != nullptr) dp->CRLissuer = one(crl_issuer);
  return dp;
}

void add_dps(X509* cert, std::initializer_list<DIST_POINT*> points) {
  TESSREL_STACK* dps = TESSREL_sk_new_null();
  for (DIST_POINT* dp : points) TESSREL_sk_push(dps, dp);
  // The extension stores the encoding, so the points are freed right after. With the default flag
  // an extension that is already present is an error, so cert must not have one.
  EXPECT_EQ(X509_add1_ext_i2d(cert, NID_crlDistributionPoints, dps, 0, X509V3_ADD_DEFAULT), 1);
  TESSREL_sk_pop_free(dps, [](void* p) { DIST_POINT_free(static_cast<DIST_POINT*>(p)); });
}

// Checks where the source is taken from: the certificate's distribution points first, then its
// issuer, and the CRL only when there is no certificate. The last argument limits an accepted
// cRLIssuer to directory names.
TEST_F(CmpAsn, CrlStatusFromCertificateOrCrl) {
  EXPECT_EQ(TSRL_CMP_CRLSTATUS_create(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(last_error(), kNullArg);
  DIST_POINT_NAME* dpn = nullptr;
  GENERAL_NAMES* issuer = nullptr;
  ASN1_TIME* when = nullptr;

  // The first point with a name decides; an earlier cRLIssuer is ignored.
  Ptr<X509> two(X509_dup(f_.leaf.get()));
  add_dps(two.get(), {dist_point(nullptr, dir_name("Other CA")),
                      dist_point(full_name("http://crl.example/second.crl"), nullptr)});
  Ptr<TSRL_CMP_CRLSTATUS> st(TSRL_CMP_CRLSTATUS_create(f_.crl.get(), two.get(), 1));
  ASSERT_TRUE(st) << last_error();
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(st.get(), &dpn, &issuer, &when), 1);
  EXPECT_EQ(dpn_uri(dpn), "http://crl.example/second.crl");
  // The time comes from the CRL, although the source was taken from the certificate.
  EXPECT_EQ(ASN1_TIME_compare(when, X509_CRL_get0_lastUpdate(f_.crl.get())), 0);

  // Only a cRLIssuer: taken when acceptable.
  Ptr<X509> by_issuer(X509_dup(f_.leaf.get()));
  add_dps(by_issuer.get(), {dist_point(nullptr, dir_name("Other CA"))});
  st.reset(TSRL_CMP_CRLSTATUS_create(nullptr, by_issuer.get(), 1));
  ASSERT_TRUE(st) << last_error();
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(st.get(), &dpn, &issuer, &when), 1);
  EXPECT_EQ(dpn, nullptr);
  // No CRL was given here, so there is no time to report.
  EXPECT_EQ(when, nullptr);
  ASSERT_EQ(TESSREL_sk_num(issuer), 1);
  Ptr<X509_NAME> other(cn_name("Other CA"));
  EXPECT_EQ(X509_NAME_cmp(static_cast<GENERAL_NAME*>(TESSREL_sk_value(issuer, 0))->d.directoryName,
                          other.get()),
            0);

  // With only_DN a URI cRLIssuer is not acceptable: the certificate's issuer is used; without
  // only_DN the URI is.
  Ptr<X509> by_uri(X509_dup(f_.leaf.get()));
  add_dps(by_uri.get(), {dist_point(nullptr, uri("ldap://crl.example"))});
  st.reset(TSRL_CMP_CRLSTATUS_create(nullptr, by_uri.get(), 1));
  ASSERT_TRUE(st);
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(st.get(), &dpn, &issuer, nullptr), 1);
  ASSERT_EQ(TESSREL_sk_num(issuer), 1);
  const auto* g = static_cast<GENERAL_NAME*>(TESSREL_sk_value(issuer, 0));
  ASSERT_EQ(g->type, GEN_DIRNAME);
  // The type was checked first, since directoryName is a member of a union and would be read
  // wrongly for a URI.
  EXPECT_EQ(X509_NAME_cmp(g->d.directoryName, X509_get_issuer_name(by_uri.get())), 0);
  st.reset(TSRL_CMP_CRLSTATUS_create(nullptr, by_uri.get(), 0));
  ASSERT_TRUE(st);
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(st.get(), &dpn, &issuer, nullptr), 1);
  EXPECT_EQ(static_cast<GENERAL_NAME*>(TESSREL_sk_value(issuer, 0))->type, GEN_URI);

  // A CRL alone: its issuing distribution point's name, else its issuer.
  st.reset(TSRL_CMP_CRLSTATUS_create(f_.crl.get(), nullptr, 1));
  ASSERT_TRUE(st);
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(st.get(), &dpn, &issuer, nullptr), 1);
  ASSERT_EQ(TESSREL_sk_num(issuer), 1);
  EXPECT_EQ(X509_NAME_cmp(static_cast<GENERAL_NAME*>(TESSREL_sk_value(issuer, 0))->d.directoryName,
                          X509_CRL_get_issuer(f_.crl.get())),
            0);
  // A duplicate, so that the plain CRL of the fixture stays without the extension. The 1 in the
  // call below marks the extension as critical.
  Ptr<X509_CRL> with_idp(X509_CRL_dup(f_.crl.get()));
  ISSUING_DIST_POINT* idp = ISSUING_DIST_POINT_new();
  idp->distpoint = full_name("http://crl.example/idp.crl");
  ASSERT_EQ(X509_CRL_add1_ext_i2d(with_idp.get(), NID_issuingDistributionPoint, idp, 1,
                                  X509V3_ADD_DEFAULT),
            1);
  ISSUING_DIST_POINT_free(idp);
  st.reset(TSRL_CMP_CRLSTATUS_create(with_idp.get(), nullptr, 1));
  ASSERT_TRUE(st);
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(st.get(), &dpn, &issuer, nullptr), 1);
  EXPECT_EQ(dpn_uri(dpn), "http://crl.example/idp.crl");
  // With a certificate the CRL's own extensions are not consulted.
  st.reset(TSRL_CMP_CRLSTATUS_create(with_idp.get(), f_.leaf.get(), 1));
  ASSERT_TRUE(st);
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(st.get(), &dpn, &issuer, nullptr), 1);
  // The leaf has no distribution points, so its issuer is used and the name in the CRL's extension
  // does not appear.
  EXPECT_EQ(dpn, nullptr);
  EXPECT_EQ(X509_NAME_cmp(static_cast<GENERAL_NAME*>(TESSREL_sk_value(issuer, 0))->d.directoryName,
                          X509_get_issuer_name(f_.leaf.get())),
            0);
}

// Every prefix of every message, and every message with one byte altered, is read without a
// crash or leak; a refusal leaves an error.
TEST_F(CmpAsn, TruncatedAndAlteredMessages) {
  for (int type = 0; type <= 26; ++type) {
    SCOPED_TRACE(kBodyNames[type]);
    Ptr<TSRL_CMP_MSG> msg = make_msg(type, f_, true);
    const Der der = encode_item(TSRL_CMP_MSG_it(), msg.get());
    ASSERT_FALSE(der.empty());
    // Stops one byte short of the full message, since the outer length makes every shorter prefix
    // incomplete. With n = 0 there is no input at all, and that must leave an error too.
    for (size_t n = 0; n < der.size(); ++n) {
      // A copy of exactly n bytes, so that a read beyond the cut leaves the buffer instead of
      // finding the rest of the message.
      Der cut(der.begin(), der.begin() + static_cast<long>(n));
      const unsigned char* p = cut.data();
      ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(n), TSRL_CMP_MSG_it());
      ASSERT_EQ(v, nullptr) << n;
      ASSERT_NE(ERR_peek_error(), 0u) << n;
      ERR_clear_error();
    }
    // Every third byte is altered, in three ways: the lowest bit, the highest and all eight. A
    // length of 05 becomes 85 with 0x80, which turns it into the long form.
    for (size_t i = 0; i < der.size(); i += 3) {
      for (unsigned char x : {0x01, 0x80, 0xFF}) {
        Der bad = der;
        bad[i] ^= x;
        const unsigned char* p = bad.data();
        ASN1_VALUE* v =
            ASN1_item_d2i(nullptr, &p, static_cast<long>(bad.size()), TSRL_CMP_MSG_it());
        // Either outcome is allowed, since a change inside a name or a signature still leaves a
        // well-formed message. A refusal has to be explained in the error queue.
        if (v == nullptr) {
          EXPECT_NE(ERR_peek_error(), 0u) << i;
        } else {
          // What is accepted encodes again.
          EXPECT_FALSE(encode_item(TSRL_CMP_MSG_it(), v).empty()) << i;
          ASN1_item_free(v, TSRL_CMP_MSG_it());
        }
        // Emptied after each attempt; otherwise an old error would satisfy the check for the next
        // refusal.
        ERR_clear_error();
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test::cmp
