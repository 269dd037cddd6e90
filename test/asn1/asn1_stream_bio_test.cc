// The "asn1" streaming filter and the indefinite-length chain built on it: each write becomes one
// primitive OCTET STRING chunk, the value's encoding up to the content comes first and the rest
// after a flush, as in the BER form of an RFC 5652 ContentInfo with id-data content.
#include <string>

#include "internal/asn1.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

using Asn1StreamBio = OpenerTest;

std::string drained(BIO* mem) {
  char* p = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  return to_hex(reinterpret_cast<unsigned char*>(p), static_cast<size_t>(n));
}

std::string hex(const std::string& s) {
  return to_hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Data ::= SEQUENCE { type OBJECT IDENTIFIER, content [0] EXPLICIT OCTET STRING }, streamable:
// the callback marks the content for streaming and names where it goes.
struct Data {
  ASN1_OBJECT* type;
  ASN1_OCTET_STRING* content;
};

int g_after_calls = 0;

int data_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void* exarg) {
  auto* d = reinterpret_cast<Data*>(*pval);
  auto* sarg = static_cast<ASN1_STREAM_ARG*>(exarg);
  if (operation == ASN1_OP_STREAM_PRE) {
    d->content->flags |= ASN1_STRING_FLAG_NDEF;
    sarg->ndef_bio = sarg->out;
    sarg->boundary = &d->content->data;
  } else if (operation == ASN1_OP_STREAM_POST) {
    ++g_after_calls;
  }
  return 1;
}

constexpr ASN1_AUX kDataAux = {nullptr, 0, 0, 0, data_cb, 0, nullptr};

constexpr ASN1_TEMPLATE kDataFields[] = {
    {0, 0, offsetof(Data, type), "type", ASN1_OBJECT_it},
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_NDEF, 0, offsetof(Data, content), "content",
     ASN1_OCTET_STRING_NDEF_it},
};

const ASN1_ITEM* Data_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_NDEF_SEQUENCE, V_ASN1_SEQUENCE, kDataFields, 2, &kDataAux, sizeof(Data), "Data"};
  return &kItem;
}

// The same structure without a callback: it cannot stream.
const ASN1_ITEM* PlainData_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_NDEF_SEQUENCE, V_ASN1_SEQUENCE, kDataFields, 2, nullptr, sizeof(Data), "Data"};
  return &kItem;
}

struct DataValue {
  Data* d = reinterpret_cast<Data*>(ASN1_item_new(Data_it()));
  DataValue() { d->type = OBJ_txt2obj("1.2.840.113549.1.7.1", 1); }
  ~DataValue() { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(d), Data_it()); }
  ASN1_VALUE* val() { return reinterpret_cast<ASN1_VALUE*>(d); }
};

// SEQUENCE, id-data, [0] and the constructed OCTET STRING, all of indefinite length (X.690
// 8.1.3.6), up to the first chunk; then the three end-of-contents pairs.
constexpr char kPrefix[] =
    "3080"
    "06092a864886f70d010701"
    "a080"
    "2480";
constexpr char kSuffix[] =
    "0000"
    "0000"
    "0000";

TEST_F(Asn1StreamBio, ChunksOfEachWriteBetweenThePrefixAndTheSuffix) {
  DataValue v;
  BIO* mem = BIO_new(BIO_s_mem());
  g_after_calls = 0;
  BIO* chain = BIO_new_NDEF(mem, v.val(), Data_it());
  ASSERT_NE(chain, nullptr);
  const std::string three(3, 'a'), two_hundred(200, 'b');
  EXPECT_EQ(BIO_write(chain, three.data(), 3), 3);
  EXPECT_EQ(BIO_write(chain, two_hundred.data(), 200), 200);
  EXPECT_EQ(g_after_calls, 0);
  EXPECT_EQ(BIO_flush(chain), 1);
  EXPECT_EQ(g_after_calls, 1);
  EXPECT_EQ(drained(mem),
            std::string(kPrefix) + "0403" + hex(three) + "0481c8" + hex(two_hundred) + kSuffix);
  // Done: nothing more may be written, and a flush reaches the output.
  EXPECT_EQ(BIO_write(chain, "x", 1), 0);
  EXPECT_EQ(BIO_flush(chain), 1);
  BIO* rest = BIO_pop(chain);
  EXPECT_EQ(rest, mem);
  BIO_free(chain);
  BIO_free(mem);
}

// An output that takes data in pieces of 0 to 7 bytes, asking to retry for none: a chunk that
// goes out in part is finished before the next header, and the bytes are those of one pass.
TEST_F(Asn1StreamBio, PartialWritesOfTheOutputKeepTheChunks) {
  DataValue v;
  BIO* mem = BIO_new(BIO_s_mem());
  BIO* slow = BIO_push(BIO_new(BIO_f_nbio_test()), mem);
  BIO* chain = BIO_new_NDEF(slow, v.val(), Data_it());
  ASSERT_NE(chain, nullptr);
  const std::string parts[] = {std::string(3, 'a'), std::string(200, 'b'), std::string(1, 'c')};
  for (const std::string& part : parts) {
    size_t off = 0;
    for (int tries = 0; off < part.size() && tries < 10000; ++tries) {
      const int n = BIO_write(chain, part.data() + off, static_cast<int>(part.size() - off));
      if (n > 0) {
        off += static_cast<size_t>(n);
      } else {
        ASSERT_TRUE(BIO_should_retry(chain)) << "a failure, not a retry";
      }
    }
    ASSERT_EQ(off, part.size());
  }
  int flushed = 0;
  for (int tries = 0; flushed <= 0 && tries < 10000; ++tries) flushed = BIO_flush(chain);
  EXPECT_EQ(flushed, 1);
  EXPECT_EQ(drained(mem), std::string(kPrefix) + "0403" + hex(parts[0]) + "0481c8" + hex(parts[1]) +
                              "0401" + hex(parts[2]) + kSuffix);
  BIO_pop(chain);
  BIO_free(chain);
  BIO_free_all(slow);
}

TEST_F(Asn1StreamBio, AFlushBeforeAnyWriteWritesNothing) {
  DataValue v;
  BIO* mem = BIO_new(BIO_s_mem());
  BIO* chain = BIO_new_NDEF(mem, v.val(), Data_it());
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(BIO_flush(chain), 0);
  EXPECT_EQ(drained(mem), "");
  BIO_pop(chain);
  BIO_free(chain);  // releases the support record through the suffix-free callback
  BIO_free(mem);
}

TEST_F(Asn1StreamBio, AnItemWithoutACallbackCannotStream) {
  DataValue v;
  BIO* mem = BIO_new(BIO_s_mem());
  ERR_clear_error();
  EXPECT_EQ(BIO_new_NDEF(mem, v.val(), PlainData_it()), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_STREAMING_NOT_SUPPORTED);
  EXPECT_EQ(BIO_next(mem), nullptr);
  EXPECT_EQ(BIO_write(mem, "z", 1), 1);
  EXPECT_EQ(drained(mem), "7a");
  BIO_free(mem);
}

// The filter alone, with prefix and suffix callbacks of its own.
unsigned char g_prefix[] = {0xaa, 0xbb};
unsigned char g_suffix[] = {0xcc};
int g_frees = 0;

int give_prefix(BIO*, unsigned char** pbuf, int* plen, void*) {
  *pbuf = g_prefix;
  *plen = 2;
  return 1;
}
int give_suffix(BIO*, unsigned char** pbuf, int* plen, void*) {
  *pbuf = g_suffix;
  *plen = 1;
  return 1;
}
int refuse(BIO*, unsigned char**, int*, void*) { return 0; }
int count_free(BIO*, unsigned char** pbuf, int* plen, void*) {
  ++g_frees;
  *pbuf = nullptr;
  *plen = 0;
  return 1;
}

TEST_F(Asn1StreamBio, FilterFramesWritesWithItsCallbacks) {
  BIO* mem = BIO_new(BIO_s_mem());
  BIO* f = BIO_push(BIO_new(BIO_f_asn1()), mem);
  ASSERT_EQ(BIO_asn1_set_prefix(f, give_prefix, count_free), 1);
  ASSERT_EQ(BIO_asn1_set_suffix(f, give_suffix, count_free), 1);
  asn1_ps_func* got = nullptr;
  asn1_ps_func* got_free = nullptr;
  ASSERT_EQ(BIO_asn1_get_suffix(f, &got, &got_free), 1);
  EXPECT_EQ(got, give_suffix);
  EXPECT_EQ(got_free, count_free);
  ASSERT_EQ(BIO_asn1_get_prefix(f, &got, &got_free), 1);
  EXPECT_EQ(got, give_prefix);
  g_frees = 0;
  EXPECT_EQ(BIO_puts(f, "hi"), 2);
  EXPECT_EQ(g_frees, 1);  // the prefix, once it is out
  std::string big(300, 'c');
  EXPECT_EQ(BIO_write(f, big.data(), 300), 300);
  EXPECT_EQ(BIO_flush(f), 1);
  EXPECT_EQ(g_frees, 2);
  EXPECT_EQ(drained(mem),
            "aabb"
            "04026869"
            "0482012c" +
                hex(big) + "cc");
  BIO_pop(f);
  BIO_free(f);
  EXPECT_EQ(g_frees, 4);  // destruction calls both free callbacks again
  BIO_free(mem);
}

TEST_F(Asn1StreamBio, FailingCallbacksAndMissingNextStream) {
  BIO* lone = BIO_new(BIO_f_asn1());
  EXPECT_EQ(BIO_write(lone, "a", 1), 0);
  EXPECT_EQ(BIO_flush(lone), 0);
  EXPECT_EQ(BIO_method_type(lone), 0x216);
  EXPECT_STREQ(BIO_method_name(lone), "asn1");
  BIO_free(lone);

  BIO* mem = BIO_new(BIO_s_mem());
  BIO* f = BIO_push(BIO_new(BIO_f_asn1()), mem);
  ASSERT_EQ(BIO_asn1_set_prefix(f, refuse, nullptr), 1);
  EXPECT_EQ(BIO_write(f, "a", 1), -1);
  ASSERT_EQ(BIO_asn1_set_prefix(f, nullptr, nullptr), 1);
  ASSERT_EQ(BIO_asn1_set_suffix(f, refuse, nullptr), 1);
  EXPECT_EQ(BIO_write(f, "a", 1), 1);
  EXPECT_EQ(BIO_flush(f), 0);
  EXPECT_EQ(drained(mem), "040161");
  BIO_pop(f);
  BIO_free(f);
  BIO_free(mem);
}

}  // namespace
}  // namespace tsrl::test
