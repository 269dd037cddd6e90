// Application-defined extensions in the handshake: which registrations are refused, what a
// ClientHello carries for each add-callback result, answers only to what the peer sent, and a
// stateless server's HelloRetryRequest without them.
#include <gtest/gtest.h>

#include "ext_fixture.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_custom_ext.h"
#include "ssl/statem/statem.h"
#include "tessrel/buffer.h"
#include "tessrel/ssl_reasons.h"

namespace {

using tsrl::test::ext;
using tsrl::test::ExtBytes;

// Tests that need a connection register their extensions on ctx_ before the first conn() call,
// because the fixture builds the connection from the context at that point. Blocks are then
// written with write_block() and searched with find_ext(), or fed in with collect() and parsed.
// The callbacks reach the fixture's script_ through their argument, so a test steers them by
// changing script_ and reads its counters afterwards.
constexpr unsigned kCh = SSL_EXT_CLIENT_HELLO;
constexpr unsigned kSh12 = SSL_EXT_TLS1_2_SERVER_HELLO;
constexpr unsigned kHrr = SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST;

// What the add callback does, and how often each callback ran.
struct AddScript {
  int result = 1;
  int alert = -1;  // -1: leave the preset alert
  unsigned char body[2] = {0xbe, 0xef};
  int adds = 0;
  int frees = 0;
  int parses = 0;
};

// The output points into the AddScript itself, so nothing is allocated and free_cb has only to
// count. The script must outlive the block being written.
int add_cb(SSL*, unsigned, unsigned, const unsigned char** out, size_t* outlen, X509*, size_t,
           int* al, void* arg) {
  auto* a = static_cast<AddScript*>(arg);
  a->adds++;
  if (a->alert >= 0) *al = a->alert;
  *out = a->body;
  *outlen = sizeof(a->body);
  return a->result;
}
void free_cb(SSL*, unsigned, unsigned, const unsigned char*, void* arg) {
  static_cast<AddScript*>(arg)->frees++;
}
int parse_cb(SSL*, unsigned, unsigned, const unsigned char*, size_t, X509*, size_t, int*,
             void* arg) {
  static_cast<AddScript*>(arg)->parses++;
  return 1;
}

// Writes an extension block in a context; empty when the framework failed.
ExtBytes write_block(SSL_CONNECTION* s, unsigned context) {
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET pkt;
  ExtBytes out;
  if (buf != nullptr && WPACKET_init(&pkt, buf)) {
    size_t len = 0;
    // The total is read while the packet is still open, before WPACKET_finish. On failure the
    // result stays empty, which is what callers test for.
    if (tls_construct_extensions(s, &pkt, context, nullptr, 0) &&
        WPACKET_get_total_written(&pkt, &len) && WPACKET_finish(&pkt)) {
      const auto* p = reinterpret_cast<const unsigned char*>(buf->data);
      out.assign(p, p + len);
    } else {
      WPACKET_cleanup(&pkt);
    }
  }
  BUF_MEM_free(buf);
  return out;
}

// The body of the extension of that type in a written block, or null.
bool find_ext(const ExtBytes& block, unsigned type, ExtBytes* body) {
  // Starting at 2 skips the block's own length. In 00 06 03 e9 00 02 be ef the header at 2 gives
  // type 0x03e9 (1001) and length 2, so the body is be ef and the next header would start at 8,
  // the end. An empty block finds nothing.
  for (size_t i = 2; i + 4 <= block.size();) {
    const unsigned t = (block[i] << 8) | block[i + 1];
    const size_t len = (block[i + 2] << 8) | block[i + 3];
    if (t == type) {
      body->assign(block.begin() + i + 4, block.begin() + i + 4 + len);
      return true;
    }
    i += 4 + len;
  }
  return false;
}

class CustomExt : public tsrl::test::ExtTest {
 protected:
  void SetUp() override {
    ExtTest::SetUp();
    // Only this test's extensions: TLS 1.2 and below keeps the built-in set small.
    ASSERT_EQ(SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
  }
  AddScript script_;
};

TEST_F(CustomExt, RegistrationRefusesBuiltInTypesAndRoleClashes) {
  // The first five are rows of the built-in table; 0x10000 is one more than a 16-bit type can
  // hold.
  for (unsigned type : {16u, 13172u, 50u, 65000u, 0xff01u, 0x10000u})
    EXPECT_EQ(SSL_CTX_add_custom_ext(ctx_, type, kCh, nullptr, nullptr, nullptr, nullptr, nullptr),
              0)
        << type;
  // 18 is a row of the built-in table too, yet an application may register it while no CT
  // validation callback is set.
  EXPECT_EQ(SSL_CTX_add_custom_ext(ctx_, 18, kCh, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  // A free callback needs an add callback.
  EXPECT_EQ(SSL_CTX_add_custom_ext(ctx_, 1000, kCh, nullptr, free_cb, nullptr, nullptr, nullptr),
            0);
  // Roles are kept apart: a server-only and a client-only entry of one type coexist, but the last
  // call covers both roles and clashes with them.
  EXPECT_EQ(SSL_CTX_add_server_custom_ext(ctx_, 1000, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(SSL_CTX_add_client_custom_ext(ctx_, 1000, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(SSL_CTX_add_custom_ext(ctx_, 1000, kCh, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
}

TEST_F(CustomExt, TheSctTypeIsRefusedInAClientHelloUnderCtValidation) {
  ctx_->ct_validation_callback = [](const void*, const TESSREL_STACK*, void*) { return 1; };
  // The refusal depends on the context as well as the type: 18 is accepted next for a TLS 1.2
  // ServerHello.
  EXPECT_EQ(SSL_CTX_add_custom_ext(ctx_, 18, kCh, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SSL_CTX_add_custom_ext(ctx_, 18, kSh12, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
}

TEST_F(CustomExt, AClientHelloCarriesWhatTheCallbacksGive) {
  ASSERT_EQ(
      SSL_CTX_add_custom_ext(ctx_, 1000, kCh | kSh12, nullptr, nullptr, nullptr, nullptr, nullptr),
      1);
  ASSERT_EQ(SSL_CTX_add_custom_ext(ctx_, 1001, kCh | kSh12, add_cb, free_cb, &script_, parse_cb,
                                   &script_),
            1);
  ExtBytes block = write_block(conn(), kCh);
  ExtBytes body;
  ASSERT_TRUE(find_ext(block, 1000, &body));  // no add callback: an empty body
  EXPECT_TRUE(body.empty());
  ASSERT_TRUE(find_ext(block, 1001, &body));
  EXPECT_EQ(body, (ExtBytes{0xbe, 0xef}));
  EXPECT_EQ(script_.adds, 1);
  EXPECT_EQ(script_.frees, 1);
  // Custom extensions come first.
  EXPECT_EQ((block[2] << 8) | block[3], 1000);
  custom_ext_method* m = custom_ext_find(&conn()->cert->custext, ENDPOINT_BOTH, 1001, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->ext_flags & kCustomExtSent, 0u);

  // Result 0 leaves it out, unmarked; the next ClientHello starts afresh.
  script_.result = 0;
  // The changed result takes effect because the callback holds a pointer to script_. The sent mark
  // from the first write must be cleared here, or a server's answer to an extension this hello
  // left out would pass as asked for.
  block = write_block(conn(), kCh);
  EXPECT_FALSE(find_ext(block, 1001, &body));
  EXPECT_EQ(m->ext_flags & kCustomExtSent, 0u);
}

TEST_F(CustomExt, AFailingAddCallbackSendsItsAlert) {
  ASSERT_EQ(SSL_CTX_add_custom_ext(ctx_, 1001, kCh, add_cb, free_cb, &script_, nullptr, nullptr),
            1);
  script_.result = -1;
  script_.alert = TSRL_AD_HANDSHAKE_FAILURE;
  EXPECT_TRUE(write_block(conn(), kCh).empty());
  EXPECT_TRUE(failed_with(TSRL_AD_HANDSHAKE_FAILURE, SSL_R_CALLBACK_FAILED));
}

TEST_F(CustomExt, AFailingAddCallbackWithoutAnAlertSendsInternalError) {
  ASSERT_EQ(SSL_CTX_add_custom_ext(ctx_, 1001, kCh, add_cb, nullptr, &script_, nullptr, nullptr),
            1);
  // script_.alert is still -1, so add_cb does not touch *al and the framework's preset alert goes
  // out.
  script_.result = -1;
  EXPECT_TRUE(write_block(conn(), kCh).empty());
  EXPECT_TRUE(failed_with(TSRL_AD_INTERNAL_ERROR, SSL_R_CALLBACK_FAILED));
}

TEST_F(CustomExt, AnAnswerToAnExtensionNeverSentIsRefused) {
  ASSERT_EQ(SSL_CTX_add_custom_ext(ctx_, 1001, kCh | kSh12, add_cb, nullptr, &script_, parse_cb,
                                   &script_),
            1);
  // Collecting only files the record; the check that the extension was sent comes with parsing. No
  // ClientHello was written here, so the sent mark is missing and parse_cb is not reached.
  ASSERT_EQ(collect(ext(1001, {1}), kSh12), 1);
  EXPECT_EQ(tls_parse_extension_list(conn(), kSh12, exts_, nullptr, 0, 0), 0);
  EXPECT_TRUE(failed_with(kTlsAdUnsupportedExtension, SSL_R_BAD_EXTENSION));
  EXPECT_EQ(script_.parses, 0);
}

class ServerCustomExt : public tsrl::test::ServerExtTest {
 protected:
  AddScript script_;
};

TEST_F(ServerCustomExt, AServerAnswersOnlyWhatTheClientSent) {
  ASSERT_EQ(SSL_CTX_add_custom_ext(ctx_, 1001, kCh | kSh12, add_cb, nullptr, &script_, parse_cb,
                                   &script_),
            1);
  ExtBytes body;
  ASSERT_EQ(collect({}, kCh), 1);
  EXPECT_FALSE(find_ext(write_block(conn(), kSh12), 1001, &body));
  EXPECT_EQ(script_.adds, 0);
  ASSERT_EQ(collect(ext(1001, {7}), kCh), 1);
  // The answer depends on this step: parsing runs parse_cb and notes the type as received, which
  // the ServerHello writer then looks for.
  ASSERT_EQ(tls_parse_extension_list(conn(), kCh, exts_, nullptr, 0, 0), 1);
  EXPECT_EQ(script_.parses, 1);
  EXPECT_TRUE(find_ext(write_block(conn(), kSh12), 1001, &body));
  EXPECT_EQ(body, (ExtBytes{0xbe, 0xef}));
}

// The HelloRetryRequest a stateless server rebuilds from its cookie cannot hold application
// extensions, so neither copy carries them and both transcripts agree.
TEST_F(ServerCustomExt, AStatelessHelloRetryRequestLeavesThemOut) {
  ASSERT_EQ(
      SSL_CTX_add_custom_ext(ctx_, 1001, kCh | kHrr, add_cb, nullptr, &script_, parse_cb, &script_),
      1);
  ASSERT_EQ(collect(ext(1001, {7}), kCh), 1);
  ASSERT_EQ(tls_parse_extension_list(conn(), kCh, exts_, nullptr, 0, 0), 1);
  // The custom part of the block, as the HelloRetryRequest writer gets it.
  auto custom_part = [this](ExtBytes* out) {
    BUF_MEM* buf = BUF_MEM_new();
    WPACKET pkt;
    // The 2-byte length in front gives the block the layout find_ext() expects. WPACKET_close
    // fills it in, so it must come before WPACKET_finish.
    bool ok = buf != nullptr && WPACKET_init(&pkt, buf) && WPACKET_start_sub_packet_len(&pkt, 2);
    ok = ok && custom_ext_add(conn(), kHrr, &pkt, nullptr, 0, 0) && WPACKET_close(&pkt);
    size_t len = 0;
    ok = ok && WPACKET_get_total_written(&pkt, &len) && WPACKET_finish(&pkt);
    if (ok) out->assign(buf->data, buf->data + len);
    BUF_MEM_free(buf);
    return ok;
  };
  ExtBytes block;
  ExtBytes body;
  ASSERT_TRUE(custom_part(&block));
  // The control case: without the stateless flag the extension is written, so its absence below
  // comes from the flag.
  EXPECT_TRUE(find_ext(block, 1001, &body));
  conn()->s3.flags |= kTls1FlagsStateless;
  ASSERT_TRUE(custom_part(&block));
  // Leaving the extension out is not an error: the call succeeds and only the zero block length
  // remains.
  EXPECT_EQ(block, (ExtBytes{0x00, 0x00}));
}

}  // namespace
