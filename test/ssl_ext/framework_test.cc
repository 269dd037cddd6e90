// The extension framework: the built-in table, collecting a received block (framing, contexts,
// repeats, pre_shared_key last, unsolicited answers, custom slots), parsing in table order with
// the init and final callbacks, and the relevance rules.
#include <gtest/gtest.h>

#include <set>

#include "ext_fixture.h"
#include "internal/mem.h"
#include "ssl/ssl_custom_ext.h"
#include "tessrel/ssl_reasons.h"

namespace {

using tsrl::test::cat;
using tsrl::test::ext;
using tsrl::test::ExtBytes;
using tsrl::test::ExtTest;
using tsrl::test::ServerExtTest;

// Hand-built blocks go through the fixture's collect() into exts_, which has one slot per table
// row at the row's own index, followed by one per registered custom extension. Parsing tests carry
// on from those records. On a client, a ServerHello block normally passes only if
// ext_request_flags marks its extensions as asked for, so tests set these flags by hand. Custom
// extensions are registered on ctx_ before conn() first builds the connection.
constexpr unsigned kClientHello = SSL_EXT_CLIENT_HELLO;
constexpr unsigned kServerHello12 = SSL_EXT_TLS1_2_SERVER_HELLO;
constexpr unsigned kServerHelloAny = SSL_EXT_TLS1_2_SERVER_HELLO | SSL_EXT_TLS1_3_SERVER_HELLO;

// IANA "TLS ExtensionType Values" of the rows, in table order.
constexpr unsigned kTableTypes[] = {0xff01, 0,  1,  12,    11, 10, 35, 5,  13172, 16,
                                    14,     22, 18, 23,    50, 49, 19, 20, 13,    43,
                                    45,     51, 44, 65000, 27, 42, 47, 21, 41};

TEST(ExtensionTable, RowsFollowTheRegistryAndEndWithPreSharedKey) {
  const BUILTIN_EXTENSION* t = tls_builtin_extensions();
  std::set<unsigned> seen;
  for (size_t i = 0; i < TLSEXT_IDX_num_builtins; i++) {
    EXPECT_TRUE(seen.insert(t[i].type).second) << "repeated type at row " << i;
    EXPECT_EQ(tls_extension_type_at(i), t[i].type);
  }
  EXPECT_EQ(t[TLSEXT_IDX_next_proto_neg].type, 13172u);
  EXPECT_EQ(t[TLSEXT_IDX_psk].type, 41u);
  // Compared as raw bits, so a changed SSL_EXT constant fails here as well as an edited row.
  EXPECT_EQ(t[TLSEXT_IDX_key_share].context, 0x0aa4u);
  EXPECT_EQ(t[TLSEXT_IDX_renegotiate].context, 0x0198u);
  // One past the last row gives a value above 0xffff, which no type on the wire can equal.
  EXPECT_EQ(tls_extension_type_at(TLSEXT_IDX_num_builtins), 0x10001u);
  // Stops the build when a row is added to the table but not to the list above, which has 29
  // entries with pre_shared_key at index 28.
  static_assert(std::size(kTableTypes) == TLSEXT_IDX_num_builtins);
  for (size_t i = 0; i < std::size(kTableTypes); i++)
    EXPECT_EQ(t[i].type, kTableTypes[i]) << "row " << i;
}

// Every type of the table is the library's own, 50 and 65000 included, so none can be
// registered by an application and then passed over.
TEST(ExtensionTable, EveryTableTypeIsSupported) {
  for (size_t i = 0; i < TLSEXT_IDX_num_builtins; i++)
    EXPECT_EQ(SSL_extension_supported(tls_extension_type_at(i)), 1) << tls_extension_type_at(i);
  EXPECT_EQ(SSL_extension_supported(50), 1);
  EXPECT_EQ(SSL_extension_supported(65000), 1);
  EXPECT_EQ(SSL_extension_supported(0x1234), 0);
  // 26 falls in a gap of the table, which has 23 and 27 but nothing between them.
  EXPECT_EQ(SSL_extension_supported(26), 0);
}

class Collect : public ExtTest {};

TEST_F(Collect, RecordsBodiesInTableSlotsWithArrivalOrder) {
  conn()->s3.new_cipher = nullptr;
  // Without these marks both answers would be refused as unsolicited before their slots could be
  // checked.
  conn()->ext.ext_request_flags[TLSEXT_IDX_extended_master_secret] = EXT_REQUESTED;
  conn()->ext.ext_request_flags[TLSEXT_IDX_encrypt_then_mac] = EXT_REQUESTED;
  ASSERT_EQ(collect(cat({ext(23), ext(0x9999, {1, 2}), ext(22)}), kServerHello12), 1);
  EXPECT_EQ(num_exts_, size_t{TLSEXT_IDX_num_builtins});
  const RAW_EXTENSION& ems = exts_[TLSEXT_IDX_extended_master_secret];
  const RAW_EXTENSION& etm = exts_[TLSEXT_IDX_encrypt_then_mac];
  EXPECT_TRUE(ems.present && etm.present);
  EXPECT_EQ(ems.arrival_index, 0u);
  EXPECT_EQ(etm.arrival_index, 1u);  // the unknown type is not counted
  EXPECT_EQ(ems.type, 23u);
  EXPECT_FALSE(exts_[TLSEXT_IDX_server_name].present);
}

TEST_F(Collect, MalformedFramingIsADecodeError) {
  // In order: a type cut after one byte; type 23 with half a length; type 23 announcing 2 bytes
  // with 1 left; and a whole extension followed by a truncated header.
  for (const ExtBytes& block :
       {ExtBytes{0x00}, ExtBytes{0x00, 0x17, 0x00}, ExtBytes{0, 23, 0, 2, 1},
        cat({ext(23), ExtBytes{0x00, 0x16, 0x00}})}) {
    ERR_clear_error();
    tsrl_statem_clear(conn());
    EXPECT_EQ(collect(block, kClientHello), 0);
    EXPECT_TRUE(failed_with(TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION)) << block.size();
    // A failed collection hands out no records, even when an earlier extension in the block was
    // well formed.
    EXPECT_EQ(exts_, nullptr);
  }
}

TEST_F(Collect, AKnownExtensionTwiceIsRefusedAnUnknownOneIsNot) {
  // An unknown type has no slot, so its repeat goes unnoticed; the second 23 finds its slot
  // already taken.
  EXPECT_EQ(collect(cat({ext(0x7777), ext(0x7777, {1})}), kClientHello), 1);
  EXPECT_EQ(collect(cat({ext(23), ext(23)}), kClientHello), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_EXTENSION));
}

TEST_F(Collect, PreSharedKeyMustBeLastInAClientHello) {
  // The body is no valid pre_shared_key, which does not matter because collecting leaves bodies
  // unparsed.
  const ExtBytes psk = ext(41, {0, 0});
  EXPECT_EQ(collect(cat({ext(23), psk}), kClientHello), 1);
  EXPECT_TRUE(exts_[TLSEXT_IDX_psk].present);
  EXPECT_EQ(collect(cat({psk, ext(23)}), kClientHello), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_EXTENSION));
}

TEST_F(Collect, AnExtensionOutsideItsContextIsRefused) {
  // key_share belongs to TLS 1.3 hellos, not to a TLS 1.2 ServerHello.
  conn()->ext.ext_request_flags[TLSEXT_IDX_key_share] = EXT_REQUESTED;
  // Since key_share is marked as asked for, the refusal comes from the context rule, with
  // illegal_parameter instead of the unsupported_extension an unasked answer gets.
  EXPECT_EQ(collect(ext(51, {0, 29, 0, 0}), kServerHello12), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_EXTENSION));
}

TEST_F(Collect, AnswersMustHaveBeenAskedFor) {
  // max_fragment_length was not sent.
  EXPECT_EQ(collect(ext(1, {1}), kServerHelloAny), 0);
  EXPECT_TRUE(failed_with(kTlsAdUnsupportedExtension, SSL_R_UNSOLICITED_EXTENSION));
}

TEST_F(Collect, SomeAnswersMayComeUnasked) {
  // renegotiation_info, cookie and SCTs; the GOST compatibility extension in TLS 1.2.
  EXPECT_EQ(collect(cat({ext(0xff01, {0}), ext(18)}), kServerHello12), 1);
  EXPECT_EQ(collect(ext(44, {0, 1, 7}), SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST), 1);
  EXPECT_EQ(collect(ext(65000), kServerHello12), 1);
}

TEST_F(Collect, TheInitCallbacksRunForAbsentExtensions) {
  SSL_CONNECTION* s = conn();
  // The final steps run in table order and renegotiation_info is the first row. Without this
  // option its absence would fail the parse below before extended_master_secret is reached.
  s->options |= kSslOpLegacyServerConnect;
  s->s3.flags |= kTls1FlagsReceivedExtms;
  s->use_etm = 1;
  s->ext.peer_ecpointformats = static_cast<unsigned char*>(TSRL_malloc(1));
  s->ext.peer_ecpointformats_len = 1;
  ASSERT_EQ(collect({}, kServerHello12), 1);
  EXPECT_EQ(s->use_etm, 0);
  EXPECT_EQ(s->ext.peer_ecpointformats, nullptr);
  // A renegotiation after a handshake with extended_master_secret requires it again.
  EXPECT_EQ(s->s3.flags & kTls1FlagsReceivedExtms, 0u);
  EXPECT_NE(s->s3.flags & kTls1FlagsRequiredExtms, 0u);
  // The last argument, 1, asks for the final steps; the one for extended_master_secret finds it
  // required but not received.
  ASSERT_EQ(tls_parse_extension_list(s, kServerHello12, exts_, nullptr, 0, 1), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_HANDSHAKE_FAILURE, SSL_R_INCONSISTENT_EXTMS));
}

TEST_F(Collect, CustomExtensionsTakeTheSlotsAfterTheTable) {
  for (unsigned type : {1000u, 1001u, 1002u})
    ASSERT_EQ(SSL_CTX_add_custom_ext(ctx_, type, kClientHello | kServerHelloAny, nullptr, nullptr,
                                     nullptr, nullptr, nullptr),
              1);
  ASSERT_EQ(collect(ext(1001, {5}), kServerHelloAny), 1);
  EXPECT_EQ(num_exts_, size_t{TLSEXT_IDX_num_builtins} + 3);
  // 1001 was registered second, so it takes the second slot after the 29 rows, index 30 of 32.
  EXPECT_TRUE(exts_[TLSEXT_IDX_num_builtins + 1].present);
  EXPECT_EQ(exts_[TLSEXT_IDX_num_builtins + 1].type, 1001u);
  EXPECT_EQ(tls_check_extension_contexts(conn(), kServerHelloAny, exts_), 1);
  // The registrations name only hello contexts, so the same record is refused for a Certificate
  // message.
  EXPECT_EQ(tls_check_extension_contexts(conn(), SSL_EXT_TLS1_3_CERTIFICATE, exts_), 0);
}

TEST_F(Collect, TheDebugCallbackSeesEachKnownExtension) {
  struct Seen {
    int client = -1;
    std::vector<int> types;
  } seen;
  SSL_CONNECTION* s = conn();
  s->ext.debug_cb = [](SSL*, int client_server, int type, const unsigned char*, int, void* arg) {
    auto* p = static_cast<Seen*>(arg);
    p->client = client_server;
    p->types.push_back(type);
  };
  s->ext.debug_arg = &seen;
  ASSERT_EQ(collect(cat({ext(0xff01, {0}), ext(0x4444)}), kServerHello12), 1);
  EXPECT_EQ(seen.client, 1);
  // The unknown 0x4444 is not reported, and 0xff01 needs no request mark because it may come
  // unasked.
  EXPECT_EQ(seen.types, std::vector<int>{0xff01});
}

class Relevance : public ExtTest {};

TEST_F(Relevance, FollowsVersionResumptionAndSide) {
  SSL_CONNECTION* s = conn();
  const unsigned tls12_only = SSL_EXT_TLS1_2_AND_BELOW_ONLY | kClientHello;
  const unsigned tls13_only = SSL_EXT_TLS1_3_ONLY | kClientHello;
  EXPECT_EQ(tls_extension_relevant(s, tls12_only, kClientHello), 1);
  // A HelloRetryRequest is TLS 1.3 whatever the method says.
  EXPECT_EQ(tls_extension_relevant(s, tls12_only, SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST), 0);
  EXPECT_EQ(tls_extension_relevant(s, tls13_only, kClientHello), 1);
  EXPECT_EQ(tls_extension_relevant(s, tls13_only, kServerHello12), 0);
  s->version = SSL3_VERSION;
  EXPECT_EQ(tls_extension_relevant(s, kClientHello, kClientHello), 0);
  EXPECT_EQ(tls_extension_relevant(s, kClientHello | SSL_EXT_SSL3_ALLOWED, kClientHello), 1);
  // Leaves SSL 3.0 again, whose own rule would otherwise give 0 and hide the resumption rule
  // tested next.
  s->version = TLS1_2_VERSION;
  s->hit = 1;
  EXPECT_EQ(tls_extension_relevant(s, kClientHello | SSL_EXT_IGNORE_ON_RESUMPTION, kClientHello),
            0);
  s->hit = 0;
  s->server = 1;
  // The same arguments gave 1 on the client, whose ClientHello goes out before a version is
  // agreed; a server goes by its own version, which is not TLS 1.3 here.
  EXPECT_EQ(tls_extension_relevant(s, tls13_only, kClientHello), 0);
  // Wanted: a TLS 1.3 extension goes into a ClientHello only when TLS 1.3 is offered.
  s->server = 0;
  EXPECT_EQ(tls_extension_wanted(s, tls13_only, kClientHello, TLS1_3_VERSION), 1);
  EXPECT_EQ(tls_extension_wanted(s, tls13_only, kClientHello, TLS1_2_VERSION), 0);
  EXPECT_EQ(tls_extension_wanted(s, kServerHello12, kClientHello, TLS1_3_VERSION), 0);
}

class ServerCollect : public ServerExtTest {};

// A signed_certificate_timestamp reaching a server has no built-in parser: an application's
// extension of that type gets it.
TEST_F(ServerCollect, ARowWithoutAParserOnThisSideGoesToTheApplication) {
  // Static because the callback cannot capture, and set to 0 below because the value survives a
  // repeated run of the test.
  static int calls;
  calls = 0;
  ASSERT_EQ(SSL_CTX_add_custom_ext(
                ctx_, 18, kClientHello, nullptr, nullptr, nullptr,
                [](SSL*, unsigned, unsigned, const unsigned char*, size_t inlen, X509*, size_t,
                   int*, void*) -> int {
                  calls++;
                  return inlen == 2 ? 1 : 0;
                },
                nullptr),
            1);
  ASSERT_EQ(collect(ext(18, {9, 9}), kClientHello), 1);
  // The record sits in the table's own slot for type 18, not in a custom slot, and parsing that
  // slot falls through to the application's callback.
  EXPECT_EQ(tls_parse_one_extension(conn(), TLSEXT_IDX_signed_certificate_timestamp, kClientHello,
                                    exts_, nullptr, 0),
            1);
  EXPECT_EQ(calls, 1);
  // Parsing is idempotent.
  EXPECT_EQ(tls_parse_extension_list(conn(), kClientHello, exts_, nullptr, 0, 0), 1);
  // The record is marked as parsed after the first call, so going through the whole list does not
  // hand it to the callback again.
  EXPECT_EQ(calls, 1);
}

}  // namespace
