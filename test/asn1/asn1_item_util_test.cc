// ANY values and the item helpers: type get/set/compare, packing, copies, digests, and reading
// and writing encodings through streams.
#include <cstring>
#include <string>
#include <vector>

#include "asn1_items.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

using Asn1ItemUtil = OpenerTest;

int reason_of(unsigned long e) { return ERR_GET_REASON(e); }

TEST_F(Asn1ItemUtil, AnyValuesGetSetAndCompare) {
  ASN1_TYPE* a = ASN1_TYPE_new();
  ASN1_TYPE* b = ASN1_TYPE_new();
  ASSERT_NE(a, nullptr);
  ASN1_TYPE_set(a, V_ASN1_BOOLEAN, nullptr);
  EXPECT_EQ(ASN1_TYPE_get(a), V_ASN1_BOOLEAN);  // false, value word 0
  ASN1_TYPE_set(b, V_ASN1_BOOLEAN, a);          // any non-null pointer is TRUE
  EXPECT_EQ(b->value.boolean, 0xFF);
  EXPECT_EQ(ASN1_TYPE_cmp(b, a), 255);
  ASN1_TYPE_set(a, V_ASN1_OCTET_STRING, nullptr);
  EXPECT_EQ(ASN1_TYPE_get(a), 0);
  ASN1_TYPE_set(a, V_ASN1_OCTET_STRING, ASN1_OCTET_STRING_new());  // freed by the next set
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASSERT_TRUE(ASN1_INTEGER_set(i, 5));
  ASSERT_TRUE(ASN1_TYPE_set1(a, V_ASN1_INTEGER, i));
  ASN1_ENUMERATED* e = ASN1_ENUMERATED_new();
  ASSERT_TRUE(ASN1_ENUMERATED_set(e, 5));
  ASSERT_TRUE(ASN1_TYPE_set1(b, V_ASN1_ENUMERATED, e));
  EXPECT_EQ(ASN1_TYPE_cmp(a, b), -1);  // equal bytes, different types
  ASSERT_TRUE(ASN1_TYPE_set1(b, V_ASN1_INTEGER, i));
  EXPECT_EQ(ASN1_TYPE_cmp(a, b), 0);
  ASSERT_TRUE(ASN1_TYPE_set1(b, V_ASN1_OBJECT, OBJ_nid2obj(NID_sha1)));
  EXPECT_EQ(OBJ_obj2nid(b->value.object), NID_sha1);
  EXPECT_EQ(ASN1_TYPE_cmp(a, nullptr), -1);
  ASN1_INTEGER_free(i);
  ASN1_ENUMERATED_free(e);
  ASN1_TYPE_free(a);
  ASN1_TYPE_free(b);
}

TEST_F(Asn1ItemUtil, PackUnpackAndSequencesInAny) {
  auto* r = reinterpret_cast<Counted*>(ASN1_item_new(Counted_it()));
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(ASN1_INTEGER_set(r->a, 1));
  ASSERT_TRUE(ASN1_INTEGER_set(r->b, 2));
  ASN1_STRING* oct = ASN1_OCTET_STRING_new();
  ASSERT_TRUE(ASN1_OCTET_STRING_set(oct, reinterpret_cast<const unsigned char*>("old"), 3));
  ASSERT_EQ(ASN1_item_pack(r, Counted_it(), &oct), oct);  // replaces the content
  EXPECT_EQ(to_hex(oct->data, static_cast<size_t>(oct->length)), "3006020101020102");
  auto* back = static_cast<Counted*>(ASN1_item_unpack(oct, Counted_it()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(back->b), 2);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(back), Counted_it());
  ASSERT_TRUE(ASN1_OCTET_STRING_set(oct, reinterpret_cast<const unsigned char*>("\x02\x01"), 2));
  ERR_clear_error();
  EXPECT_EQ(ASN1_item_unpack(oct, Counted_it()), nullptr);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), ASN1_R_DECODE_ERROR);
  ERR_clear_error();
  ASN1_OCTET_STRING_free(oct);

  ASN1_TYPE* t = ASN1_TYPE_pack_sequence(Counted_it(), r, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, V_ASN1_SEQUENCE);
  back = static_cast<Counted*>(ASN1_TYPE_unpack_sequence(Counted_it(), t));
  ASSERT_NE(back, nullptr);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(back), Counted_it());
  t->type = V_ASN1_SET;
  EXPECT_EQ(ASN1_TYPE_unpack_sequence(Counted_it(), t), nullptr);
  t->type = V_ASN1_SEQUENCE;
  ASN1_TYPE_free(t);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(r), Counted_it());
}

TEST_F(Asn1ItemUtil, CopiesRunTheDuplicateCallbacks) {
  EXPECT_EQ(ASN1_item_dup(Record_it(), nullptr), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  CallbackLog& log = callback_log();
  log = CallbackLog{};
  auto* c = reinterpret_cast<Counted*>(ASN1_item_new(Counted_it()));
  ASSERT_TRUE(ASN1_INTEGER_set(c->a, 300));
  auto* d = static_cast<Counted*>(ASN1_item_dup(Counted_it(), c));
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d, c);
  EXPECT_EQ(ASN1_INTEGER_get(d->a), 300);
  EXPECT_NE(log.seen & (1u << ASN1_OP_DUP_PRE), 0u);
  EXPECT_NE(log.seen & (1u << ASN1_OP_DUP_POST), 0u);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(d), Counted_it());
  log.refuse = ASN1_OP_DUP_POST;
  EXPECT_EQ(ASN1_item_dup(Counted_it(), c), nullptr);
  const unsigned long err = ERR_peek_last_error();
  EXPECT_EQ(reason_of(err), ASN1_R_AUX_ERROR);
  ERR_clear_error();
  log = CallbackLog{};
  // The encode-and-decode copy through typed functions.
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASSERT_TRUE(ASN1_INTEGER_set(i, -77));
  auto* j =
      static_cast<ASN1_INTEGER*>(ASN1_dup(reinterpret_cast<i2d_of_void*>(i2d_ASN1_INTEGER),
                                          reinterpret_cast<d2i_of_void*>(d2i_ASN1_INTEGER), i));
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(ASN1_INTEGER_cmp(i, j), 0);
  ASN1_INTEGER_free(i);
  ASN1_INTEGER_free(j);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), Counted_it());
}

TEST_F(Asn1ItemUtil, DigestsOfTheEncoding) {
  // SHA-1 of the octets 30 06 02 01 01 02 01 02, both ways.
  auto* c = reinterpret_cast<Counted*>(ASN1_item_new(Counted_it()));
  ASSERT_TRUE(ASN1_INTEGER_set(c->a, 1));
  ASSERT_TRUE(ASN1_INTEGER_set(c->b, 2));
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  ASSERT_NE(md, nullptr);
  unsigned char want[20], got[20];
  unsigned int n = 0;
  const Bytes der = from_hex("3006020101020102");
  ASSERT_TRUE(EVP_Digest(der.data(), der.size(), want, &n, md, nullptr));
  ASSERT_TRUE(ASN1_item_digest(Counted_it(), md, c, got, &n));
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(memcmp(want, got, 20), 0);
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASSERT_TRUE(ASN1_INTEGER_set(i, 1));
  ASSERT_TRUE(ASN1_digest(reinterpret_cast<i2d_of_void*>(i2d_ASN1_INTEGER), md,
                          reinterpret_cast<char*>(i), got, &n));
  const Bytes one = from_hex("020101");
  ASSERT_TRUE(EVP_Digest(one.data(), one.size(), want, &n, md, nullptr));
  EXPECT_EQ(memcmp(want, got, 20), 0);
  ASN1_INTEGER_free(i);
  EVP_MD_free(md);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), Counted_it());
}

// A stream over a string that records the size of every read request and passes at most
// `per_call` octets per write.
struct Script {
  std::string data;
  size_t pos = 0;
  std::vector<int> reads;
  std::string written;
  int per_call = 3;
};

int script_read(BIO* b, char* out, int n) {
  auto* s = static_cast<Script*>(BIO_get_data(b));
  s->reads.push_back(n);
  const size_t k = std::min(static_cast<size_t>(n), s->data.size() - s->pos);
  memcpy(out, s->data.data() + s->pos, k);
  s->pos += k;
  return static_cast<int>(k);
}

int script_write(BIO* b, const char* in, int n) {
  auto* s = static_cast<Script*>(BIO_get_data(b));
  const int k = std::min(n, s->per_call);
  s->written.append(in, static_cast<size_t>(k));
  return k;
}

class ScriptBio {
 public:
  explicit ScriptBio(Script* s) {
    meth_ = BIO_meth_new(BIO_TYPE_SOURCE_SINK | 0x70, "script");
    BIO_meth_set_read(meth_, script_read);
    BIO_meth_set_write(meth_, script_write);
    bio_ = BIO_new(meth_);
    BIO_set_data(bio_, s);
    BIO_set_init(bio_, 1);
  }
  ~ScriptBio() {
    BIO_free(bio_);
    BIO_meth_free(meth_);
  }
  BIO* get() const { return bio_; }

 private:
  BIO_METHOD* meth_;
  BIO* bio_;
};

int read_one(BIO* in, Bytes* out) {
  BUF_MEM* b = nullptr;
  const int n = asn1_d2i_read_bio(in, &b);
  if (n >= 0) {
    out->assign(b->data, b->data + n);
    BUF_MEM_free(b);
  }
  return n;
}

TEST_F(Asn1ItemUtil, ReadsExactlyOneObjectFromAStream) {
  struct Case {
    const char* hex;
    int result;
    int reason;
  } cases[] = {{"30 03 02 01 05", 5, 0},
               {"30 80 02 01 05 00 00", 7, 0},
               {"30 80 30 80 00 00 04 81 02 aa bb 00 00", 13, 0},
               {"30 05 02 01 05", -1, ASN1_R_NOT_ENOUGH_DATA},
               {"", -1, 0},
               {"30", -1, ASN1_R_HEADER_TOO_LONG},
               {"30 85 01 00 00 00 00", -1, ASN1_R_HEADER_TOO_LONG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    ERR_clear_error();
    const Bytes in = from_hex(c.hex);
    static const unsigned char kNothing = 0;
    BIO* mem = BIO_new_mem_buf(in.empty() ? &kNothing : in.data(), static_cast<int>(in.size()));
    ASSERT_NE(mem, nullptr);
    Bytes got;
    EXPECT_EQ(read_one(mem, &got), c.result);
    if (c.result > 0) {
      EXPECT_EQ(got, in);
    }
    EXPECT_EQ(reason_of(ERR_peek_last_error()), c.reason);
    BIO_free(mem);
  }
  ERR_clear_error();

  // Objects back to back: each read takes exactly one, the next read finds the next.
  const Bytes two = from_hex("30 03 02 01 05 30 80 02 01 06 00 00 04 01 07");
  BIO* mem = BIO_new_mem_buf(two.data(), static_cast<int>(two.size()));
  Bytes got;
  EXPECT_EQ(read_one(mem, &got), 5);
  auto* v =
      static_cast<ASN1_OCTET_STRING*>(ASN1_item_d2i_bio(ASN1_OCTET_STRING_it(), mem, nullptr));
  EXPECT_EQ(v, nullptr);  // the SEQUENCE is not an OCTET STRING, but it was consumed whole
  ERR_clear_error();
  v = static_cast<ASN1_OCTET_STRING*>(ASN1_item_d2i_bio(ASN1_OCTET_STRING_it(), mem, nullptr));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data[0], 7);
  ASN1_OCTET_STRING_free(v);
  BIO_free(mem);
  EXPECT_EQ(ASN1_item_d2i_bio(ASN1_OCTET_STRING_it(), nullptr, nullptr), nullptr);

  // 100000 content octets missing after the header: chunks of 16384, 32768, then the rest.
  Script s;
  s.data = std::string("\x04\x83\x01\x86\xa0", 5) + std::string(100000, 'x');
  ScriptBio sb(&s);
  EXPECT_EQ(read_one(sb.get(), &got), 100005);
  ASSERT_GE(s.reads.size(), 3u);
  const std::vector<int> tail(s.reads.end() - 3, s.reads.end());
  EXPECT_EQ(tail, (std::vector<int>{16384, 32768, 100000 - 16384 - 32768}));
  EXPECT_EQ(s.pos, s.data.size());
}

TEST_F(Asn1ItemUtil, WritesEncodingsToStreams) {
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASSERT_TRUE(ASN1_INTEGER_set(i, 0x1234567));
  Script s;
  ScriptBio sb(&s);
  EXPECT_EQ(ASN1_i2d_bio(reinterpret_cast<i2d_of_void*>(i2d_ASN1_INTEGER), sb.get(), i), 1);
  EXPECT_EQ(to_hex(reinterpret_cast<const unsigned char*>(s.written.data()), s.written.size()),
            "020401234567");
  s.written.clear();
  EXPECT_EQ(ASN1_item_i2d_bio(ASN1_INTEGER_it(), sb.get(), i), 1);
  EXPECT_EQ(s.written.size(), 6u);
  BIO* mem = ASN1_item_i2d_mem_bio(ASN1_INTEGER_it(), reinterpret_cast<ASN1_VALUE*>(i));
  ASSERT_NE(mem, nullptr);
  auto* back = static_cast<ASN1_INTEGER*>(ASN1_item_d2i_bio(ASN1_INTEGER_it(), mem, nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ASN1_INTEGER_cmp(back, i), 0);
  ASN1_INTEGER_free(back);
  BIO_free(mem);
  ERR_clear_error();
  EXPECT_EQ(ASN1_item_i2d_mem_bio(ASN1_INTEGER_it(), nullptr), nullptr);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
  ASN1_INTEGER_free(i);
}

}  // namespace
}  // namespace tsrl::test
