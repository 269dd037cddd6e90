// The slot adapters, called through the main interface: the argument-record pairs of the HTTP
// calls, the X9.31 derivation and scrypt (the call through a pair gives what the direct call
// gives, the record is freed whatever the call gives, a null record calls nothing) and the
// parameter constructors that write the caller's record.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "support/http_server.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/http.h"
#include "tessrel/params.h"
#include "tessrel/pkcs5.h"
#include "tessrel/rsa.h"

namespace {

using tsrl::test::HttpServer;
using tsrl::test::reply;

// Indexes into the vectors of the main interface. The second slot packs the trailing arguments
// into a record, and the first takes that record as its last argument and frees it.
constexpr uint32_t kGetWithArgs = 5897, kGetArgsNew = 5898;
constexpr uint32_t kTransferWithArgs = 5899, kTransferArgsNew = 5900;

// Reads in pieces of up to 256 bytes until BIO_read gives zero or less, so an error ends the text
// just as the end of data does. The BIO stays the caller's to free.
std::string take(BIO* b) {
  std::string out;
  char buf[256];
  for (int n; (n = BIO_read(b, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Counts its calls and passes the connection through unchanged.
BIO* count_calls(BIO* bio, void* arg, int, int) {
  // The argument must point to a counter. The HTTP slots pass the callback directly but its
  // argument inside the record, so a test that passes this callback with a live record puts a
  // counter there.
  ++*static_cast<int*>(arg);
  return bio;
}

class SlotAdapters : public tsrl::test::SocketTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because it provides opener_, from which the interface is taken.
    SocketTest::SetUp();
    a_ = opener_->main();
    // An empty vector would be called as a null function, so the slots are checked here, before
    // any test uses them.
    for (uint32_t n : {kGetWithArgs, kGetArgsNew, kTransferWithArgs, kTransferArgsNew})
      ASSERT_NE(a_->vectors[n], nullptr) << "slot " << n << " is empty";
    // The middle and last members are the header's name and value. They are not const, hence the
    // casts on the literals.
    CONF_VALUE v = {nullptr, const_cast<char*>("X-Probe"), const_cast<char*>("yes")};
    header_ = v;
    headers_ = TESSREL_sk_new_null();
    // The pushed pointer leads to a member of the fixture, so the header lives as long as the
    // stack that lists it.
    ASSERT_EQ(TESSREL_sk_push(headers_, &header_), 1);
  }
  void TearDown() override {
    // Frees the list alone, as its one entry is a member. It goes before the base fixture's
    // teardown, the reverse of the order in SetUp.
    TESSREL_sk_free(headers_);
    SocketTest::TearDown();
  }
  // Counts the blocks taken from the current opener's pool. The tests compare differences, since
  // the opener holds blocks of its own.
  size_t live_blocks() const { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()); }

  // The record takes what follows the callback in the direct call, in the same order: callback
  // argument, buffer size, headers, expected type, ASN.1 flag, length limit and timeout.
  void* get_record(void* arg, const char* expected_type, size_t max_len) {
    return host::call_slot<void*>(a_, kGetArgsNew, arg, 0, headers(), expected_type, 0, max_len,
                                  10);
  }
  // Here calls only decides whether the callback is passed; the counter itself must also have gone
  // into the record. The nulls are cast because call_slot takes its argument types from what it is
  // given, and a bare nullptr has a type of its own.
  BIO* get_with(const std::string& url, int* calls, void* record) {
    return host::call_slot<BIO*>(a_, kGetWithArgs, url.c_str(), static_cast<const char*>(nullptr),
                                 static_cast<const char*>(nullptr), static_cast<BIO*>(nullptr),
                                 static_cast<BIO*>(nullptr),
                                 calls != nullptr ? count_calls : TSRL_HTTP_bio_cb_t{}, record);
  }
  const TESSREL_STACK* headers() const { return headers_; }

  host::Interface* a_ = nullptr;
  CONF_VALUE header_{};
  TESSREL_STACK* headers_ = nullptr;
};

// The declared length matches the five bytes of the body, so a limit of 100 lets it through and a
// limit of 3 refuses it.
const char* const kOk =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";

TEST_F(SlotAdapters, HttpGetPairSendsWhatTheDirectCallSends) {
  // One server for each way of calling, with one reply each, so that the recorded requests can be
  // compared as whole lists.
  HttpServer direct({reply(kOk)}), paired({reply(kOk)});
  int direct_calls = 0, paired_calls = 0;
  // The temporary string behind c_str lives to the end of the full expression, which covers the
  // whole call.
  BIO* want =
      TSRL_HTTP_get(("http://" + direct.host_port() + "/d").c_str(), nullptr, nullptr, nullptr,
                    nullptr, count_calls, &direct_calls, 0, headers(), "text/plain", 0, 100, 10);
  ASSERT_NE(want, nullptr);
  EXPECT_EQ(take(want), "hello");
  BIO_free(want);

  void* rec = get_record(&paired_calls, "text/plain", 100);
  ASSERT_NE(rec, nullptr);
  BIO* got = get_with("http://" + paired.host_port() + "/d", &paired_calls, rec);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(take(got), "hello");
  BIO_free(got);
  // The callback argument, the headers and the expected type came through the record.
  EXPECT_EQ(paired_calls, direct_calls);
  // Without this the equality above would also hold if neither call had run the callback.
  EXPECT_GT(paired_calls, 0);
  // Makes sure that there is a request before the first one is indexed below.
  ASSERT_EQ(paired.requests().size(), 1u);
  EXPECT_EQ(paired.requests(), direct.requests());
  EXPECT_NE(paired.requests()[0].find("X-Probe: yes\r\n"), std::string::npos);
}

TEST_F(SlotAdapters, HttpGetRecordIsFreedWhateverTheCallGives) {
  // A failure from the record's words: another content type, then a too long response.
  struct Case {
    const char* expected_type;
    size_t max_len;
    int reason;
  };
  // The server sends text/plain with five bytes. Expecting text/html fails on the type; the second
  // row accepts the type and fails on the length, 5 being over 3. Both values reach the call only
  // through the record.
  for (const Case& c : {Case{"text/html", 100, HTTP_R_UNEXPECTED_CONTENT_TYPE},
                        Case{"text/plain", 3, HTTP_R_MAX_RESP_LEN_EXCEEDED}}) {
    SCOPED_TRACE(c.reason);
    HttpServer srv({reply(kOk)});
    void* rec = get_record(nullptr, c.expected_type, c.max_len);
    ASSERT_NE(rec, nullptr);
    BIO* resp = get_with("http://" + srv.host_port() + "/", nullptr, rec);
    EXPECT_EQ(resp, nullptr);
    // Frees a response that came against expectation; on the expected path it is given null.
    BIO_free(resp);
    bool seen = false;
    // A failed call may queue more than one error, so the whole queue is searched for the reason
    // instead of looking at its first entry.
    for (unsigned long e : drain_errors()) seen = seen || ERR_GET_REASON(e) == c.reason;
    EXPECT_TRUE(seen);
  }
  // A failure that allocates nothing (no URL) shows the record returned to the pool.
  const auto no_url = [&](void* record) {
    // With no URL the call ends before any connection, so the pool changes only by the record
    // itself.
    return host::call_slot<BIO*>(a_, kGetWithArgs, static_cast<const char*>(nullptr),
                                 static_cast<const char*>(nullptr),
                                 static_cast<const char*>(nullptr), static_cast<BIO*>(nullptr),
                                 static_cast<BIO*>(nullptr), TSRL_HTTP_bio_cb_t{}, record);
  };
  // One round goes unmeasured, so that anything a first failure allocates and keeps is already
  // part of the count taken below.
  EXPECT_EQ(no_url(get_record(nullptr, nullptr, 0)), nullptr);
  ERR_clear_error();
  const size_t before = live_blocks();
  void* rec = get_record(nullptr, nullptr, 0);
  ASSERT_NE(rec, nullptr);
  // One block more shows that the record comes from the opener's pool, which gives the return to
  // the old count its meaning.
  EXPECT_EQ(live_blocks(), before + 1);
  EXPECT_EQ(no_url(rec), nullptr);
  const unsigned long e = ERR_get_error();
  // Both sides are reduced to their reason, so the library part of the queued code does not enter
  // the comparison.
  EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
  EXPECT_EQ(live_blocks(), before);
}

TEST_F(SlotAdapters, NullRecordCallsNothing) {
  // A working server with a reply ready: if the slot made the call after all, the connection would
  // succeed and be counted.
  HttpServer srv({reply(kOk)});
  int calls = 0;
  // Empties the queue first, so that the check for no errors further down speaks of these two
  // calls only.
  ERR_clear_error();
  EXPECT_EQ(get_with("http://" + srv.host_port() + "/", &calls, nullptr), nullptr);
  TSRL_HTTP_REQ_CTX* rctx = nullptr;
  // Kept in a variable because the slot is given a pointer into it.
  const std::string port = std::to_string(srv.port());
  EXPECT_EQ(
      host::call_slot<BIO*>(a_, kTransferWithArgs, &rctx, "127.0.0.1", port.c_str(), "/", 0,
                            static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                            static_cast<BIO*>(nullptr), static_cast<BIO*>(nullptr),
                            TSRL_HTTP_bio_cb_t{count_calls}, static_cast<void*>(nullptr)),
      nullptr);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(srv.connections(), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);

  // A record slot whose pool has no room gives null, with nothing queued.
  host::fake::fail_pool_alloc_after(0);
  // Null here means the same as a null record later: a caller that passes the result on without a
  // check gets null from the call as well.
  EXPECT_EQ(get_record(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(host::call_slot<void*>(a_, kTransferArgsNew, static_cast<void*>(nullptr), 0, headers(),
                                   "a/b", static_cast<BIO*>(nullptr), "c/d", 0, size_t{0}, 10, 0),
            nullptr);
  // A negative number switches the injected failure off, so the teardown and later allocations
  // work again.
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SlotAdapters, HttpTransferPairSendsWhatTheDirectCallSends) {
  // There is no Content-Length here, so the body ends where the server closes the connection.
  const char* const resp = "HTTP/1.0 200 OK\r\nContent-Type: application/x-probe\r\n\r\nposted";
  HttpServer direct({reply(resp)}), paired({reply(resp)});
  int direct_calls = 0, paired_calls = 0;
  // The length is given as 7, the characters of "payload" without the closing zero.
  BIO* body = BIO_new_mem_buf("payload", 7);
  ASSERT_NE(body, nullptr);
  TSRL_HTTP_REQ_CTX* rctx = nullptr;
  const std::string dport = std::to_string(direct.port()), pport = std::to_string(paired.port());
  BIO* want = TSRL_HTTP_transfer(&rctx, "127.0.0.1", dport.c_str(), "/post", 0, nullptr, nullptr,
                                 nullptr, nullptr, count_calls, &direct_calls, 0, headers(),
                                 "text/plain", body, "application/x-probe", 0, 100, 10, 0);
  ASSERT_NE(want, nullptr);
  EXPECT_EQ(take(want), "posted");
  BIO_free(want);
  // Nothing is left in the caller's context pointer after a finished transfer, so the same
  // variable can serve the next call.
  EXPECT_EQ(rctx, nullptr);
  // The first transfer has read the body to its end. Without rewinding it, the paired call would
  // send an empty body and the requests would differ.
  ASSERT_EQ(BIO_reset(body), 1);

  // Holds the callback argument and all that follows it, the request body included. The record
  // carries only the pointer to body, so the BIO has to live until the call is over.
  void* rec =
      host::call_slot<void*>(a_, kTransferArgsNew, static_cast<void*>(&paired_calls), 0, headers(),
                             "text/plain", body, "application/x-probe", 0, size_t{100}, 10, 0);
  ASSERT_NE(rec, nullptr);
  BIO* got = host::call_slot<BIO*>(
      a_, kTransferWithArgs, &rctx, "127.0.0.1", pport.c_str(), "/post", 0,
      static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
      static_cast<BIO*>(nullptr), static_cast<BIO*>(nullptr), TSRL_HTTP_bio_cb_t{count_calls}, rec);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(take(got), "posted");
  BIO_free(got);
  EXPECT_EQ(rctx, nullptr);
  // Equal counts show that the counter's address came through the record and that both ways ran
  // the callback equally often.
  EXPECT_EQ(paired_calls, direct_calls);
  ASSERT_EQ(paired.requests().size(), 1u);
  EXPECT_EQ(paired.requests(), direct.requests());
  EXPECT_NE(paired.requests()[0].find("payload"), std::string::npos);

  // Failing on a word of the record (the expected type) still frees it.
  HttpServer other({reply(resp)});
  const std::string oport = std::to_string(other.port());
  // Rewound once more, since the paired call has used it up too.
  ASSERT_EQ(BIO_reset(body), 1);
  // The reply is of type application/x-probe while this record expects text/other, so the call
  // gets as far as the response before it fails. The null callback argument goes with the empty
  // callback below.
  rec = host::call_slot<void*>(a_, kTransferArgsNew, static_cast<void*>(nullptr), 0, headers(),
                               "text/plain", body, "text/other", 0, size_t{100}, 10, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(host::call_slot<BIO*>(a_, kTransferWithArgs, &rctx, "127.0.0.1", oport.c_str(), "/", 0,
                                  static_cast<const char*>(nullptr),
                                  static_cast<const char*>(nullptr), static_cast<BIO*>(nullptr),
                                  static_cast<BIO*>(nullptr), TSRL_HTTP_bio_cb_t{}, rec),
            nullptr);
  bool seen = false;
  for (unsigned long e : drain_errors())
    seen = seen || ERR_GET_REASON(e) == HTTP_R_UNEXPECTED_CONTENT_TYPE;
  EXPECT_TRUE(seen);
  // No server given: the call fails at once, and the pool is as before the record.
  const auto no_server = [&](void* record) {
    // The server and the port are both null, so the call gives up before it opens a connection.
    return host::call_slot<BIO*>(a_, kTransferWithArgs, &rctx, static_cast<const char*>(nullptr),
                                 static_cast<const char*>(nullptr), "/", 0,
                                 static_cast<const char*>(nullptr),
                                 static_cast<const char*>(nullptr), static_cast<BIO*>(nullptr),
                                 static_cast<BIO*>(nullptr), TSRL_HTTP_bio_cb_t{}, record);
  };
  // Makes a new record for each use: a record is spent by the call that takes it, whether that
  // call succeeds or not, and must not be passed twice.
  const auto record = [&] {
    return host::call_slot<void*>(a_, kTransferArgsNew, static_cast<void*>(nullptr), 0, headers(),
                                  "text/plain", body, "text/other", 0, size_t{100}, 10, 0);
  };
  // The unmeasured first round, for the same reason as in the GET test: what a first failure
  // leaves allocated must not be taken for a lost record.
  EXPECT_EQ(no_server(record()), nullptr);
  ERR_clear_error();
  const size_t before = live_blocks();
  rec = record();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(live_blocks(), before + 1);
  EXPECT_EQ(no_server(rec), nullptr);
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
  EXPECT_EQ(live_blocks(), before);
  // The body still belongs to the test after all the calls, as neither the transfer nor the
  // freeing of a record released it.
  BIO_free(body);
}

// ---- The X9.31 derivation and scrypt pairs

constexpr uint32_t kX931WithArgs = 5384, kX931ArgsNew = 5385;
// The first slot takes a record made by the third, which also carries the library context and the
// property query; the second makes a shorter record.
constexpr uint32_t kScryptExWithArgs = 6369, kScryptArgsNew = 6370, kScryptExArgsNew = 6371;

// Returning 1 lets the search for primes go on; 0 would stop it and make the derivation fail.
int count_gencb(int, int, BN_GENCB* cb) {
  ++*static_cast<int*>(BN_GENCB_get_arg(cb));
  return 1;
}

// Gives null if either step fails, so the caller has one thing to check. Setting the two top bits
// makes a 512-bit number at least 0.75 of its range, and as 0.75 times 0.75 is 0.5625, above one
// half, a product of two such numbers has the full 1024 bits.
BIGNUM* seed(int bits, int top) {
  BIGNUM* b = BN_new();
  if (b != nullptr && BN_rand(b, bits, top, BN_RAND_BOTTOM_ANY) != 1) {
    BN_free(b);
    return nullptr;
  }
  return b;
}

TEST_F(SlotAdapters, X931PairDerivesWhatTheDirectCallDerives) {
  for (uint32_t n : {kX931WithArgs, kX931ArgsNew})
    ASSERT_NE(a_->vectors[n], nullptr) << "slot " << n << " is empty";
  // Xp1, Xp2, Xp, Xq1, Xq2, Xq: auxiliary seeds of 101 bits, prime seeds of 512.
  BIGNUM* x[6] = {seed(101, BN_RAND_TOP_ONE), seed(101, BN_RAND_TOP_ONE),
                  seed(512, BN_RAND_TOP_TWO), seed(101, BN_RAND_TOP_ONE),
                  seed(101, BN_RAND_TOP_ONE), seed(512, BN_RAND_TOP_TWO)};
  BIGNUM* e = BN_new();
  for (BIGNUM* b : x) ASSERT_NE(b, nullptr);
  ASSERT_TRUE(e != nullptr && BN_set_word(e, 65537) == 1);
  // Holds what one derivation writes. The destructor frees it all when the scope ends, so an
  // ASSERT that leaves the test early does not lose these objects.
  struct Outputs {
    RSA* rsa = RSA_new();
    BIGNUM* aux[4] = {BN_new(), BN_new(), BN_new(), BN_new()};  // p1, p2, q1, q2
    int calls = 0;
    BN_GENCB* cb = BN_GENCB_new();
    ~Outputs() {
      RSA_free(rsa);
      for (BIGNUM* b : aux) BN_free(b);
      BN_GENCB_free(cb);
    }
  } direct, paired;
  for (Outputs* o : {&direct, &paired}) {
    ASSERT_TRUE(o->rsa != nullptr && o->cb != nullptr);
    for (BIGNUM* b : o->aux) ASSERT_NE(b, nullptr);
    // The generator callback keeps the address of calls, so an Outputs must stay where it is: the
    // loop goes over pointers and makes no copies.
    BN_GENCB_set(o->cb, count_gencb, &o->calls);
  }
  // The reference result. The derivation is fixed by its seeds and the exponent, so the paired
  // call with the same input must come to the same key.
  ASSERT_EQ(RSA_X931_derive_ex(direct.rsa, direct.aux[0], direct.aux[1], direct.aux[2],
                               direct.aux[3], x[0], x[1], x[2], x[3], x[4], x[5], e, direct.cb),
            1);

  size_t before = live_blocks();
  // The record starts at Xp2, which is x[1]. Xp1, x[0], stays a plain argument of the call that
  // takes the record, so shifting the list by one would derive another key without any error.
  void* rec = host::call_slot<void*>(
      a_, kX931ArgsNew, static_cast<const BIGNUM*>(x[1]), static_cast<const BIGNUM*>(x[2]),
      static_cast<const BIGNUM*>(x[3]), static_cast<const BIGNUM*>(x[4]),
      static_cast<const BIGNUM*>(x[5]), static_cast<const BIGNUM*>(e), paired.cb);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(live_blocks(), before + 1);
  EXPECT_EQ(
      host::call_slot<int>(a_, kX931WithArgs, paired.rsa, paired.aux[0], paired.aux[1],
                           paired.aux[2], paired.aux[3], static_cast<const BIGNUM*>(x[0]), rec),
      1);
  // The key's parts take as many blocks as by a direct call: the record is gone.
  const size_t paired_blocks = live_blocks() - before;
  {
    Outputs again;
    // Counted after the empty key and numbers exist, as it was for the paired call, so that both
    // differences cover only what the derivation itself adds.
    before = live_blocks();
    ASSERT_EQ(RSA_X931_derive_ex(again.rsa, again.aux[0], again.aux[1], again.aux[2], again.aux[3],
                                 x[0], x[1], x[2], x[3], x[4], x[5], e, nullptr),
              1);
    // A record still in the pool would make the paired count one higher.
    EXPECT_EQ(paired_blocks, live_blocks() - before);
  }
  // The modulus, the private exponent and one prime are compared, then the four auxiliary primes.
  EXPECT_EQ(BN_cmp(RSA_get0_n(paired.rsa), RSA_get0_n(direct.rsa)), 0);
  EXPECT_EQ(BN_cmp(RSA_get0_d(paired.rsa), RSA_get0_d(direct.rsa)), 0);
  EXPECT_EQ(BN_cmp(RSA_get0_p(paired.rsa), RSA_get0_p(direct.rsa)), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(BN_cmp(paired.aux[i], direct.aux[i]), 0) << i;
  // The callback came through the record.
  EXPECT_GT(direct.calls, 0);
  // Equal counts show that the paired run went through the same search with its own counter.
  EXPECT_EQ(paired.calls, direct.calls);

  // No exponent anywhere: the derivation fails and the record is freed all the same.
  RSA* bare = RSA_new();
  ASSERT_NE(bare, nullptr);
  // A typed null, so that call_slot passes it as a pointer to a number.
  const BIGNUM* none = nullptr;
  before = live_blocks();
  rec = host::call_slot<void*>(a_, kX931ArgsNew, none, none, none, none, none, none,
                               static_cast<BN_GENCB*>(nullptr));
  ASSERT_NE(rec, nullptr);
  // A record full of nulls is still made: the maker slot does not judge the values it stores.
  EXPECT_EQ(live_blocks(), before + 1);
  EXPECT_EQ(host::call_slot<int>(a_, kX931WithArgs, bare, static_cast<BIGNUM*>(nullptr),
                                 static_cast<BIGNUM*>(nullptr), static_cast<BIGNUM*>(nullptr),
                                 static_cast<BIGNUM*>(nullptr), none, rec),
            0);
  EXPECT_EQ(live_blocks(), before);
  // A null record calls nothing: the key is not touched.
  EXPECT_EQ(host::call_slot<int>(a_, kX931WithArgs, bare, static_cast<BIGNUM*>(nullptr),
                                 static_cast<BIGNUM*>(nullptr), static_cast<BIGNUM*>(nullptr),
                                 static_cast<BIGNUM*>(nullptr), static_cast<const BIGNUM*>(x[0]),
                                 static_cast<void*>(nullptr)),
            0);
  // The bare key still has no exponent after both calls.
  EXPECT_EQ(RSA_get0_e(bare), nullptr);
  RSA_free(bare);
  // The seeds and the exponent stay the test's own throughout. The keys in direct and paired are
  // destroyed only when the function returns, after e is freed here, so they must hold an exponent
  // of their own.
  for (BIGNUM* b : x) BN_free(b);
  BN_free(e);
  ERR_clear_error();
}

// RFC 7914 section 12, the second vector: "password", "NaCl", N = 1024, r = 8, p = 16.
constexpr unsigned char kScryptKey[64] = {
    0xfd, 0xba, 0xbe, 0x1c, 0x9d, 0x34, 0x72, 0x00, 0x78, 0x56, 0xe7, 0x19, 0x0d, 0x01, 0xe9, 0xfe,
    0x7c, 0x6a, 0xd7, 0xcb, 0xc8, 0x23, 0x78, 0x30, 0xe7, 0x73, 0x76, 0x63, 0x4b, 0x37, 0x31, 0x62,
    0x2e, 0xaf, 0x30, 0xd9, 0x2e, 0x22, 0xa3, 0x88, 0x6f, 0xf1, 0x09, 0x27, 0x9d, 0x98, 0x30, 0xda,
    0xc7, 0x27, 0xaf, 0xb9, 0x4a, 0x83, 0xee, 0x6d, 0x83, 0x60, 0xcb, 0xdf, 0xa2, 0xcc, 0x06, 0x40};

TEST_F(SlotAdapters, ScryptPairDerivesWhatTheDirectCallDerives) {
  for (uint32_t n : {kScryptExWithArgs, kScryptArgsNew, kScryptExArgsNew})
    ASSERT_NE(a_->vectors[n], nullptr) << "slot " << n << " is empty";
  const char* const pass = "password";
  const auto* salt = reinterpret_cast<const unsigned char*>("NaCl");
  // The large table of scrypt takes 128 * N * r bytes, here 128 * 1024 * 8 = 1 MiB, well below the
  // limit of 64 MiB. The shift is done on a 64-bit value.
  const uint64_t N = 1024, r = 8, p = 16, maxmem = uint64_t{64} << 20;
  unsigned char direct[64] = {}, paired[64] = {};
  ASSERT_EQ(
      EVP_PBE_scrypt_ex(pass, 8, salt, 4, N, r, p, maxmem, direct, sizeof direct, nullptr, nullptr),
      1);
  // Checks the direct call against the published vector first, so that the paired result is held
  // to an outside value and not just to the same code.
  EXPECT_EQ(std::memcmp(direct, kScryptKey, sizeof direct), 0);

  // The record takes the salt's length but not its address, which stays a plain argument. The
  // output buffer and its size travel in the record too, so the key is written through a pointer
  // that the call itself does not show.
  const auto record = [&](size_t saltlen, unsigned char* key, size_t keylen) {
    return host::call_slot<void*>(a_, kScryptExArgsNew, saltlen, key, keylen,
                                  static_cast<TSRL_LIB_CTX*>(nullptr),
                                  static_cast<const char*>(nullptr));
  };
  // Only the cost and the record vary between the cases. The lengths are cast to size_t because
  // the slot is called with the types as given.
  const auto scrypt = [&](uint64_t cost, void* rec) {
    return host::call_slot<int>(a_, kScryptExWithArgs, pass, size_t{8}, salt, cost, r, p, maxmem,
                                rec);
  };
  const size_t before = live_blocks();
  void* rec = record(4, paired, sizeof paired);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(live_blocks(), before + 1);
  EXPECT_EQ(scrypt(N, rec), 1);
  // Back to the starting count: the record and the working memory of the derivation are both gone
  // from the pool.
  EXPECT_EQ(live_blocks(), before);
  EXPECT_EQ(std::memcmp(paired, kScryptKey, sizeof paired), 0);

  // The salt length comes from the record: a shorter one gives another key.
  unsigned char shorter[64] = {};
  // Three bytes of the same salt, "NaC", still make a valid derivation, so the result is 1 while
  // the key differs.
  EXPECT_EQ(scrypt(N, record(3, shorter, sizeof shorter)), 1);
  EXPECT_NE(std::memcmp(shorter, kScryptKey, sizeof shorter), 0);

  // A cost that is no power of two fails; the record is freed all the same.
  rec = record(4, paired, sizeof paired);
  ASSERT_NE(rec, nullptr);
  // 1000 lies between 512 and 1024 and is refused, which shows the record freed on the failing
  // path as well.
  EXPECT_EQ(scrypt(1000, rec), 0);
  EXPECT_EQ(live_blocks(), before);
  ERR_clear_error();
  // A null record calls nothing and queues nothing.
  EXPECT_EQ(scrypt(N, nullptr), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);

  // The context-less record: three words from the pool, taken by no slot.
  void* bare = host::call_slot<void*>(a_, kScryptArgsNew, size_t{4}, paired, sizeof paired);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(live_blocks(), before + 1);
  // Returned by hand, because here no call takes the record and frees it.
  tsrl::cmt::free(bare);

  // Record slots whose pool has no room give null, with nothing queued.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(record(4, paired, sizeof paired), nullptr);
  EXPECT_EQ(host::call_slot<void*>(a_, kScryptArgsNew, size_t{4}, paired, sizeof paired), nullptr);
  EXPECT_EQ(host::call_slot<void*>(
                a_, kX931ArgsNew, static_cast<const BIGNUM*>(nullptr),
                static_cast<const BIGNUM*>(nullptr), static_cast<const BIGNUM*>(nullptr),
                static_cast<const BIGNUM*>(nullptr), static_cast<const BIGNUM*>(nullptr),
                static_cast<const BIGNUM*>(nullptr), static_cast<BN_GENCB*>(nullptr)),
            nullptr);
  // Switched off before the test ends, so that the teardown does not run with a pool that refuses
  // memory.
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// ---- Parameter constructors by pointer

struct ParamRow {
  const char* name;
  uint32_t slot;
  // Each lambda repeats its row's slot number. The number in the row is what the check for an
  // empty vector uses, so the two must be changed together.
  std::function<void(host::Interface*, TSRL_PARAM*)> call;
  // The expected data pointer: the variable itself for values and strings, and the address of the
  // pointer variable for the two pointer kinds.
  const void* data;
  uint32_t type;
  size_t size;
};

TEST_F(SlotAdapters, ParameterConstructorsWriteTheCallersRecord) {
  int i = 0;
  unsigned int u = 0;
  long l = 0;
  unsigned long ul = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  size_t sz = 0;
  int32_t t = 0;  // the platform's time value
  double d = 0;
  unsigned char bn[7] = {};
  // Three characters in a buffer of eight, so a size taken from the text (3) can be told from one
  // given by the caller (8).
  char text[8] = "abc";
  char* tp = text;
  unsigned char oct[9] = {};
  void* op = oct;
  const char* const k = "key";
  using I = host::Interface*;
  using P = TSRL_PARAM*;
  // Type 1 stands for signed integers, 2 for unsigned ones and the BN, 3 for double, 4 and 5 for
  // the strings, 6 and 7 for the pointers to them. A UTF-8 string given with size 0 is measured,
  // so "abc" gives 3, while a null buffer gives 0. The lambdas refer to the locals above, so the
  // rows must not outlive them.
  const std::vector<ParamRow> rows = {
      {"int", 5554, [&](I a, P r) { host::call_slot<void>(a, 5554, r, k, &i); }, &i, 1, sizeof i},
      {"uint", 5555, [&](I a, P r) { host::call_slot<void>(a, 5555, r, k, &u); }, &u, 2, sizeof u},
      {"long", 5556, [&](I a, P r) { host::call_slot<void>(a, 5556, r, k, &l); }, &l, 1, sizeof l},
      {"ulong", 5557, [&](I a, P r) { host::call_slot<void>(a, 5557, r, k, &ul); }, &ul, 2,
       sizeof ul},
      {"int32", 5558, [&](I a, P r) { host::call_slot<void>(a, 5558, r, k, &i32); }, &i32, 1, 4},
      {"uint32", 5559, [&](I a, P r) { host::call_slot<void>(a, 5559, r, k, &u32); }, &u32, 2, 4},
      {"int64", 5560, [&](I a, P r) { host::call_slot<void>(a, 5560, r, k, &i64); }, &i64, 1, 8},
      {"uint64", 5561, [&](I a, P r) { host::call_slot<void>(a, 5561, r, k, &u64); }, &u64, 2, 8},
      {"size_t", 5562, [&](I a, P r) { host::call_slot<void>(a, 5562, r, k, &sz); }, &sz, 2,
       sizeof sz},
      {"time_t", 6077, [&](I a, P r) { host::call_slot<void>(a, 6077, r, k, &t); }, &t, 1, 4},
      {"BN", 5563, [&](I a, P r) { host::call_slot<void>(a, 5563, r, k, bn, sizeof bn); }, bn, 2,
       7},
      {"double", 5564, [&](I a, P r) { host::call_slot<void>(a, 5564, r, k, &d); }, &d, 3, 8},
      {"utf8 string, size 0", 5565,
       [&](I a, P r) { host::call_slot<void>(a, 5565, r, k, text, size_t{0}); }, text, 4, 3},
      {"utf8 string, no buffer", 5565,
       [&](I a, P r) {
         // The cast keeps the argument a char pointer; a bare nullptr would reach the slot as
         // another type.
         host::call_slot<void>(a, 5565, r, k, static_cast<char*>(nullptr), size_t{0});
       },
       nullptr, 4, 0},
      {"utf8 string, size 8", 5565,
       [&](I a, P r) { host::call_slot<void>(a, 5565, r, k, text, sizeof text); }, text, 4, 8},
      {"utf8 ptr", 5566, [&](I a, P r) { host::call_slot<void>(a, 5566, r, k, &tp, size_t{5}); },
       &tp, 6, 5},
      {"octet string", 5567,
       [&](I a, P r) { host::call_slot<void>(a, 5567, r, k, static_cast<void*>(oct), sizeof oct); },
       oct, 5, 9},
      {"octet ptr", 5568, [&](I a, P r) { host::call_slot<void>(a, 5568, r, k, &op, size_t{11}); },
       &op, 7, 11},
  };
  for (const ParamRow& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(a_->vectors[row.slot], nullptr) << "slot " << row.slot << " is empty";
    TSRL_PARAM rec;
    // Filled with a non-zero pattern, so that a member the constructor forgot to write shows up as
    // a wrong value instead of passing as zero.
    std::memset(&rec, 0xa5, sizeof rec);
    row.call(a_, &rec);
    EXPECT_EQ(rec.key, k);  // the caller's pointers, not copies
    EXPECT_EQ(rec.data, row.data);
    EXPECT_EQ(rec.data_type, row.type);
    EXPECT_EQ(rec.data_size, row.size);
    // The constructor has to set this as well: it is the mark by which a caller later sees whether
    // anyone filled the parameter in.
    EXPECT_EQ(rec.return_size, TSRL_PARAM_UNMODIFIED);
    // A null record is left alone.
    row.call(a_, nullptr);
  }

  // The terminator: five zero words over whatever the record held.
  ASSERT_NE(a_->vectors[5604], nullptr);
  TSRL_PARAM end;
  // The same non-zero fill, so the zeros checked below can only come from the slot.
  std::memset(&end, 0xa5, sizeof end);
  host::call_slot<void>(a_, 5604, &end);
  EXPECT_EQ(end.key, nullptr);
  EXPECT_EQ(end.data_type, 0u);
  EXPECT_EQ(end.data, nullptr);
  EXPECT_EQ(end.data_size, 0u);
  EXPECT_EQ(end.return_size, 0u);
  host::call_slot<void>(a_, 5604, static_cast<TSRL_PARAM*>(nullptr));

  // A record filled through the slots works as a parameter array.
  TSRL_PARAM arr[2];
  // The record stores the address of i, so the value is read through it when the parameter is
  // fetched.
  i = 41;
  host::call_slot<void>(a_, 5554, &arr[0], "n", &i);
  // The terminator ends the search; without it, looking for an absent name would run past the
  // array.
  host::call_slot<void>(a_, 5604, &arr[1]);
  int got = 0;
  // Looks the record up by the text of its name. The "n" here is matched as a string, so it need
  // not be the same pointer as the one stored.
  EXPECT_EQ(TSRL_PARAM_get_int(TSRL_PARAM_locate(arr, "n"), &got), 1);
  EXPECT_EQ(got, 41);
}

// The digest context's size query has its slot.
TEST_F(SlotAdapters, DigestContextSizeSlot) {
  constexpr uint32_t kMdCtxGetSize = 6690;
  ASSERT_NE(a_->vectors[kMdCtxGetSize], nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_NE(ctx, nullptr);
  // The size is known only once a digest is set on the context: SHA-384 gives 384 / 8 = 48 bytes.
  ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha384(), nullptr), 1);
  EXPECT_EQ(host::call_slot<int>(a_, kMdCtxGetSize, static_cast<const EVP_MD_CTX*>(ctx)), 48);
  EVP_MD_CTX_free(ctx);
  // Cleared here, so that the error found below must come from the call with a null context.
  ERR_clear_error();
  // A null context is answered with -1 and a queued error, unlike a null record, which fails
  // without queueing anything.
  EXPECT_EQ(host::call_slot<int>(a_, kMdCtxGetSize, static_cast<const EVP_MD_CTX*>(nullptr)), -1);
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
}

}  // namespace
