// The slot adapters, called through the main interface: the argument-record pairs of the HTTP
// calls (the call through a pair sends what the direct call sends, the record is freed whatever
// the call gives, a null record calls nothing) and the parameter constructors that write the
// caller's record.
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
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/http.h"
#include "tessrel/params.h"

namespace {

using tsrl::test::HttpServer;
using tsrl::test::reply;

constexpr uint32_t kGetWithArgs = 5897, kGetArgsNew = 5898;
constexpr uint32_t kTransferWithArgs = 5899, kTransferArgsNew = 5900;

std::string take(BIO* b) {
  std::string out;
  char buf[256];
  for (int n; (n = BIO_read(b, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Counts its calls and passes the connection through unchanged.
BIO* count_calls(BIO* bio, void* arg, int, int) {
  ++*static_cast<int*>(arg);
  return bio;
}

class SlotAdapters : public tsrl::test::SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    a_ = opener_->main();
    for (uint32_t n : {kGetWithArgs, kGetArgsNew, kTransferWithArgs, kTransferArgsNew})
      ASSERT_NE(a_->vectors[n], nullptr) << "slot " << n << " is empty";
    CONF_VALUE v = {nullptr, const_cast<char*>("X-Probe"), const_cast<char*>("yes")};
    header_ = v;
    headers_ = TESSREL_sk_new_null();
    ASSERT_EQ(TESSREL_sk_push(headers_, &header_), 1);
  }
  void TearDown() override {
    TESSREL_sk_free(headers_);
    SocketTest::TearDown();
  }
  size_t live_blocks() const { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()); }

  void* get_record(void* arg, const char* expected_type, size_t max_len) {
    return host::call_slot<void*>(a_, kGetArgsNew, arg, 0, headers(), expected_type, 0, max_len,
                                  10);
  }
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

const char* const kOk =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";

TEST_F(SlotAdapters, HttpGetPairSendsWhatTheDirectCallSends) {
  HttpServer direct({reply(kOk)}), paired({reply(kOk)});
  int direct_calls = 0, paired_calls = 0;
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
  EXPECT_GT(paired_calls, 0);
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
  for (const Case& c : {Case{"text/html", 100, HTTP_R_UNEXPECTED_CONTENT_TYPE},
                        Case{"text/plain", 3, HTTP_R_MAX_RESP_LEN_EXCEEDED}}) {
    SCOPED_TRACE(c.reason);
    HttpServer srv({reply(kOk)});
    void* rec = get_record(nullptr, c.expected_type, c.max_len);
    ASSERT_NE(rec, nullptr);
    BIO* resp = get_with("http://" + srv.host_port() + "/", nullptr, rec);
    EXPECT_EQ(resp, nullptr);
    BIO_free(resp);
    bool seen = false;
    for (unsigned long e : drain_errors()) seen = seen || ERR_GET_REASON(e) == c.reason;
    EXPECT_TRUE(seen);
  }
  // A failure that allocates nothing (no URL) shows the record returned to the pool.
  const auto no_url = [&](void* record) {
    return host::call_slot<BIO*>(a_, kGetWithArgs, static_cast<const char*>(nullptr),
                                 static_cast<const char*>(nullptr),
                                 static_cast<const char*>(nullptr), static_cast<BIO*>(nullptr),
                                 static_cast<BIO*>(nullptr), TSRL_HTTP_bio_cb_t{}, record);
  };
  EXPECT_EQ(no_url(get_record(nullptr, nullptr, 0)), nullptr);
  ERR_clear_error();
  const size_t before = live_blocks();
  void* rec = get_record(nullptr, nullptr, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(live_blocks(), before + 1);
  EXPECT_EQ(no_url(rec), nullptr);
  const unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
  EXPECT_EQ(live_blocks(), before);
}

TEST_F(SlotAdapters, NullRecordCallsNothing) {
  HttpServer srv({reply(kOk)});
  int calls = 0;
  ERR_clear_error();
  EXPECT_EQ(get_with("http://" + srv.host_port() + "/", &calls, nullptr), nullptr);
  TSRL_HTTP_REQ_CTX* rctx = nullptr;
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
  EXPECT_EQ(get_record(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(host::call_slot<void*>(a_, kTransferArgsNew, static_cast<void*>(nullptr), 0, headers(),
                                   "a/b", static_cast<BIO*>(nullptr), "c/d", 0, size_t{0}, 10, 0),
            nullptr);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SlotAdapters, HttpTransferPairSendsWhatTheDirectCallSends) {
  const char* const resp = "HTTP/1.0 200 OK\r\nContent-Type: application/x-probe\r\n\r\nposted";
  HttpServer direct({reply(resp)}), paired({reply(resp)});
  int direct_calls = 0, paired_calls = 0;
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
  EXPECT_EQ(rctx, nullptr);
  ASSERT_EQ(BIO_reset(body), 1);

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
  EXPECT_EQ(paired_calls, direct_calls);
  ASSERT_EQ(paired.requests().size(), 1u);
  EXPECT_EQ(paired.requests(), direct.requests());
  EXPECT_NE(paired.requests()[0].find("payload"), std::string::npos);

  // Failing on a word of the record (the expected type) still frees it.
  HttpServer other({reply(resp)});
  const std::string oport = std::to_string(other.port());
  ASSERT_EQ(BIO_reset(body), 1);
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
    return host::call_slot<BIO*>(a_, kTransferWithArgs, &rctx, static_cast<const char*>(nullptr),
                                 static_cast<const char*>(nullptr), "/", 0,
                                 static_cast<const char*>(nullptr),
                                 static_cast<const char*>(nullptr), static_cast<BIO*>(nullptr),
                                 static_cast<BIO*>(nullptr), TSRL_HTTP_bio_cb_t{}, record);
  };
  const auto record = [&] {
    return host::call_slot<void*>(a_, kTransferArgsNew, static_cast<void*>(nullptr), 0, headers(),
                                  "text/plain", body, "text/other", 0, size_t{100}, 10, 0);
  };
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
  BIO_free(body);
}

// ---- Parameter constructors by pointer

struct ParamRow {
  const char* name;
  uint32_t slot;
  std::function<void(host::Interface*, TSRL_PARAM*)> call;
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
  time_t t = 0;
  double d = 0;
  unsigned char bn[7] = {};
  char text[8] = "abc";
  char* tp = text;
  unsigned char oct[9] = {};
  void* op = oct;
  const char* const k = "key";
  using I = host::Interface*;
  using P = TSRL_PARAM*;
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
      {"time_t", 6077, [&](I a, P r) { host::call_slot<void>(a, 6077, r, k, &t); }, &t, 1,
       sizeof t},
      {"BN", 5563, [&](I a, P r) { host::call_slot<void>(a, 5563, r, k, bn, sizeof bn); }, bn, 2,
       7},
      {"double", 5564, [&](I a, P r) { host::call_slot<void>(a, 5564, r, k, &d); }, &d, 3, 8},
      {"utf8 string, size 0", 5565,
       [&](I a, P r) { host::call_slot<void>(a, 5565, r, k, text, size_t{0}); }, text, 4, 3},
      {"utf8 string, no buffer", 5565,
       [&](I a, P r) {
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
    std::memset(&rec, 0xa5, sizeof rec);
    row.call(a_, &rec);
    EXPECT_EQ(rec.key, k);  // the caller's pointers, not copies
    EXPECT_EQ(rec.data, row.data);
    EXPECT_EQ(rec.data_type, row.type);
    EXPECT_EQ(rec.data_size, row.size);
    EXPECT_EQ(rec.return_size, TSRL_PARAM_UNMODIFIED);
    // A null record is left alone.
    row.call(a_, nullptr);
  }

  // The terminator: five zero words over whatever the record held.
  ASSERT_NE(a_->vectors[5604], nullptr);
  TSRL_PARAM end;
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
  i = 41;
  host::call_slot<void>(a_, 5554, &arr[0], "n", &i);
  host::call_slot<void>(a_, 5604, &arr[1]);
  int got = 0;
  EXPECT_EQ(TSRL_PARAM_get_int(TSRL_PARAM_locate(arr, "n"), &got), 1);
  EXPECT_EQ(got, 41);
}

// The digest context's size query has its slot.
TEST_F(SlotAdapters, DigestContextSizeSlot) {
  constexpr uint32_t kMdCtxGetSize = 6690;
  ASSERT_NE(a_->vectors[kMdCtxGetSize], nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha384(), nullptr), 1);
  EXPECT_EQ(host::call_slot<int>(a_, kMdCtxGetSize, static_cast<const EVP_MD_CTX*>(ctx)), 48);
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  EXPECT_EQ(host::call_slot<int>(a_, kMdCtxGetSize, static_cast<const EVP_MD_CTX*>(nullptr)), -1);
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
}

}  // namespace
