// Session DER across an independent codec: asn1crypto, given its own description of the
// 26-field structure, reads our encoding of a session with every value set (and of a minimal
// one) field by field and finds it canonical; a session asn1crypto writes decodes here.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "session_support.h"
#include "support/hex.h"
#include "support/peer_tool.h"

namespace tsrl::test {
namespace {

// Compares the session encoder and decoder with a Python script that works on the same DER. In the
// reading tests a session goes through encode_hex to the script, and read_fields turns the printed
// lines into a map for comparison. The writing test runs the other way: the script's hex is
// decoded into a session, checked by field and encoded again, which must give the same bytes. All
// of them need the Python interpreter and this script at run time.
const std::string kScript =
    std::string(TESSREL_SOURCE_DIR) + "/test/ssl_session_interop/session_asn1.py";

std::string encode_hex(const SSL_SESSION* s) {
  // Starts null so that the encoder allocates the buffer, which is then freed here. A failed
  // encoding returns an empty string.
  unsigned char* out = nullptr;
  const int n = i2d_SSL_SESSION(s, &out);
  if (n <= 0) return {};
  std::string h = to_hex(out, static_cast<size_t>(n));
  CRYPTO_free(out, __FILE__, __LINE__);
  return h;
}

// The reader's "name=value" lines.
std::map<std::string, std::string> read_fields(const std::string& hex_der) {
  ToolResult r = run_tool({TSRL_SYSTEM_PYTHON3, kScript, "read"}, hex_der);
  // A fatal assertion cannot be used in a function that returns a value, so a failed tool run is
  // recorded and the parsing goes on with whatever was printed.
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::string> fields;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first equals sign, so a value may contain more of them. A line without one is
    // skipped, and for a repeated name the last value wins.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// Takes any pointer, so string literals and key bytes can be passed alike; "ctx" with length 3
// gives 637478.
std::string hex_of(const void* p, size_t n) {
  return to_hex(static_cast<const unsigned char*>(p), n);
}

class SessionAsn1Interop : public OpenerTest {};

TEST_F(SessionAsn1Interop, FullSessionReadFieldByField) {
  X509Ptr peer(load_peer());
  ASSERT_NE(peer, nullptr);
  SessionPtr s(full_session(peer.get()));
  ASSERT_NE(s, nullptr);
  auto f = read_fields(encode_hex(s.get()));

  unsigned char* spki = nullptr;
  // The raw public key has no fixed text to compare with, so the expected value is encoded from
  // the session's own key.
  const int spki_len = i2d_PUBKEY(s->peer_rpk, &spki);
  ASSERT_GT(spki_len, 0);
  const std::string spki_hex = hex_of(spki, static_cast<size_t>(spki_len));
  CRYPTO_free(spki, __FILE__, __LINE__);

  // Numbers are in the reader's form: 771 is 0x0303, 29 is 0x1D, and the suite keeps only the low
  // 16 bits of 0x0300C02F. A dash marks an absent field.
  const std::map<std::string, std::string> expected = {
      {"fields", "26"},
      {"version", "1"},
      {"ssl_version", "771"},
      {"cipher", "c02f"},
      {"session_id", "deadbeef01020304"},
      {"master_key", hex_of(s->master_key, 48)},
      {"key_arg", "-"},
      {"time", "1700000000"},
      {"timeout", "7200"},
      {"peer", "Session Unit Peer"},
      {"session_id_context", hex_of("ctx", 3)},
      {"verify_result", "20"},
      {"tlsext_hostname", hex_of("peer.example", 12)},
      {"psk_identity_hint", hex_of("hint", 4)},
      {"psk_identity", hex_of("identity", 8)},
      {"tlsext_tick_lifetime_hint", "600"},
      {"tlsext_tick", hex_of("session ticket bytes", 20)},
      {"comp_id", "c1"},
      {"srp_username", hex_of("srp-user", 8)},
      {"flags", "1"},
      {"tlsext_tick_age_add", "2147483649"},
      {"max_early_data", "16384"},
      {"alpn_selected", hex_of("h2", 2)},
      {"tlsext_max_fragment_len_mode", "2"},
      {"ticket_appdata", hex_of("app", 3)},
      {"kex_group", "29"},
      {"peer_rpk", spki_hex},
      {"reencoded", "yes"},
  };
  // Comparing whole maps also catches a line the reader prints beyond these or leaves out.
  EXPECT_EQ(f, expected);
}

TEST_F(SessionAsn1Interop, MinimalSessionLeavesOptionalFieldsOut) {
  SessionPtr s(SSL_SESSION_new());
  ASSERT_NE(s, nullptr);
  s->ssl_version = TLS1_3_VERSION;
  s->cipher = cipher(0x03001301);
  // A new session starts with 1 here; with 0 the field is left out, as the list below expects.
  s->verify_result = 0;
  auto f = read_fields(encode_hex(s.get()));
  EXPECT_EQ(f["reencoded"], "yes");
  EXPECT_EQ(f["ssl_version"], "772");
  EXPECT_EQ(f["cipher"], "1301");
  // An empty value differs from the dash of an absent field: the id, the master key and the id
  // context are expected empty, not absent.
  EXPECT_EQ(f["session_id"], "");
  EXPECT_EQ(f["master_key"], "");
  EXPECT_EQ(f["session_id_context"], "");
  EXPECT_EQ(f["kex_group"], "0");
  // This 255 and the timeout of 304 are the defaults of a new session, and they are written out
  // even though nothing set them.
  EXPECT_EQ(f["tlsext_max_fragment_len_mode"], "255");
  EXPECT_EQ(f["timeout"], "304");
  EXPECT_NE(f["time"], "-");
  // A name the reader never printed would look up as an empty string, not a dash, so it fails here
  // too.
  for (const char* absent :
       {"key_arg", "peer", "verify_result", "tlsext_hostname", "psk_identity_hint", "psk_identity",
        "tlsext_tick_lifetime_hint", "tlsext_tick", "comp_id", "srp_username", "flags",
        "tlsext_tick_age_add", "max_early_data", "alpn_selected", "ticket_appdata", "peer_rpk"})
    EXPECT_EQ(f[absent], "-") << absent;
}

TEST_F(SessionAsn1Interop, SessionWrittenByAsn1crypto) {
  ToolResult r = run_tool({TSRL_SYSTEM_PYTHON3, kScript, "write"});
  ASSERT_EQ(r.status, 0) << r.out;
  const Bytes der = from_hex(r.out);
  // The decoder moves this pointer past what it read, so it must be a copy; reaching the end below
  // shows that no bytes were left over.
  const unsigned char* p = der.data();
  SessionPtr s(d2i_SSL_SESSION(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(p, der.data() + der.size());
  EXPECT_EQ(s->ssl_version, TLS1_3_VERSION);
  EXPECT_EQ(s->cipher, cipher(0x03001302));
  EXPECT_EQ(s->cipher_id, 0x03001302u);
  ASSERT_EQ(s->session_id_length, 32u);
  for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(s->session_id[i], i);
  ASSERT_EQ(s->master_key_length, 48u);
  EXPECT_EQ(s->master_key[47], 0x5C);
  // One more than INT32_MAX, so a decoder reading a signed 32-bit time would give a negative
  // value.
  EXPECT_EQ(SSL_SESSION_get_time_ex(s.get()), static_cast<time_t>(0x80000000u));
  EXPECT_EQ(SSL_SESSION_get_timeout(s.get()), 86400);
  EXPECT_EQ(s->sid_ctx_length, 3u);
  EXPECT_EQ(s->verify_result, 10);
  EXPECT_STREQ(s->hostname, "host.example");
  EXPECT_EQ(s->tick_lifetime_hint, 7200u);
  ASSERT_EQ(s->ticklen, 9u);
  // The ticket starts with a zero byte, so it is compared by length, 3 + 6 = 9 bytes, and not as a
  // string.
  EXPECT_EQ(std::memcmp(s->tick, "\x00\x01\x02ticket", 9), 0);
  EXPECT_EQ(s->flags, 1u);
  EXPECT_EQ(s->tick_age_add, 0xFFFFFFFFu);
  EXPECT_EQ(s->max_early_data, 1024u);
  ASSERT_EQ(s->alpn_selected_len, 8u);
  EXPECT_EQ(std::memcmp(s->alpn_selected, "http/1.1", 8), 0);
  EXPECT_EQ(s->max_fragment_len_mode, 255);
  EXPECT_EQ(s->kex_group, 0x17u);
  EXPECT_EQ(s->peer, nullptr);
  EXPECT_EQ(s->compress_meth, 0u);
  EXPECT_EQ(s->psk_identity, nullptr);
  // Our encoding of it is the one asn1crypto wrote.
  EXPECT_EQ(encode_hex(s.get()), to_hex(der));
}

}  // namespace
}  // namespace tsrl::test
