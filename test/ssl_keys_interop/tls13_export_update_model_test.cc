// The TLS 1.3 exporters (RFC 8446 section 7.5) and key updates (section 7.2) of a connection
// against HKDF-Expand-Label and SHA-256 computed by a model over python3-pycryptodome.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/ssl_reasons.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::KeyConn;
using tsrl::test::to_hex;

// Random secrets are planted straight into a connection's fields, the library derives from them,
// and the result is compared as hex with what a separate model process computes. A request to the
// model is one line of space-separated words, "-" stands for empty bytes, and the first line of
// output is the answer. Two-step derivations feed the hex of one answer into the next request. The
// suite is set before a derivation because it fixes the hash and so the secret length: 32 bytes
// for SHA-256, 48 for SHA-384.
std::string model1(const std::string& request) {
  const auto res = tsrl::test::run_tool({TSRL_MODEL_PYTHON, TSRL_PRF_MODEL}, request + "\n");
  EXPECT_EQ(res.status, 0) << res.out;
  std::istringstream in(res.out);
  std::string line;
  std::getline(in, line);
  return line;
}

// Labels travel as hex because a request is split at spaces: "traffic upd" goes over as the single
// word 7472616666696320757064.
std::string hexs(const std::string& text) { return to_hex(tsrl::test::bytes_of(text)); }

class Tls13ExportUpdate : public tsrl::test::OpenerTest {
 protected:
  // The seed is fixed and gtest builds a new fixture for each test, so a failure repeats with the
  // same secrets.
  std::mt19937_64 rng_{0x13e4};
  Bytes random(size_t n) { return tsrl::test::random_data(rng_, n); }
};

TEST_F(Tls13ExportUpdate, ExporterMatchesTheModel) {
  KeyConn conn(tlsv1_3_server_method(), true);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.set_suite("TLS_AES_128_GCM_SHA256"));
  SSL_CONNECTION* sc = conn.sc();
  const Bytes ems = random(32);
  std::memcpy(sc->exporter_master_secret, ems.data(), 32);
  // 42 bytes exceed one SHA-256 output, so the expansion needs a second HMAC block, of which 10
  // bytes are used.
  unsigned char out[42];
  // Before the server's Finished there is nothing to export.
  ERR_clear_error();
  EXPECT_FALSE(tls13_export_keying_material(sc, out, sizeof(out), "EXPORTER-x", 10, nullptr, 0, 0));
  // The master secret was already in place for the refused call, so this length is what lets the
  // exporter run.
  sc->s3.previous_server_finished_len = 32;

  const Bytes context = random(23);
  ASSERT_TRUE(tls13_export_keying_material(sc, out, sizeof(out), "EXPORTER-x", 10, context.data(),
                                           context.size(), 1));
  // exportsecret = Expand-Label(ems, label, Hash(""), 32); out = Expand-Label(that, "exporter",
  // Hash(context), length).
  const std::string empty_hash = model1("hash sha256 -");
  const std::string ctx_hash = model1("hash sha256 " + to_hex(context));
  // The context enters the second expansion alone, so this secret also serves the 16-byte exports
  // below.
  const std::string secret = model1("expand_label sha256 " + to_hex(ems) + " " +
                                    hexs("EXPORTER-x") + " " + empty_hash + " 32");
  EXPECT_EQ(to_hex(out, sizeof(out)), model1("expand_label sha256 " + secret + " " +
                                             hexs("exporter") + " " + ctx_hash + " 42"));

  // An empty context with the flag and no context without it both hash the empty string.
  unsigned char a[16], b[16];
  ASSERT_TRUE(tls13_export_keying_material(sc, a, sizeof(a), "EXPORTER-x", 10, nullptr, 0, 1));
  // A real 23-byte context is passed with the flag at 0, so equal outputs prove that the flag
  // decides and not the pointer.
  ASSERT_TRUE(tls13_export_keying_material(sc, b, sizeof(b), "EXPORTER-x", 10, context.data(),
                                           context.size(), 0));
  EXPECT_EQ(to_hex(a, 16), to_hex(b, 16));
  // The output length is part of the HKDF label, so the model is asked again for 16 bytes; a
  // longer output could not be cut down.
  EXPECT_EQ(to_hex(a, 16), model1("expand_label sha256 " + secret + " " + hexs("exporter") + " " +
                                  empty_hash + " 16"));

  // Labels up to 249 bytes.
  const std::string l249(249, 'L'), l250(250, 'L');
  EXPECT_TRUE(
      tls13_export_keying_material(sc, a, sizeof(a), l249.data(), l249.size(), nullptr, 0, 0));
  ERR_clear_error();
  EXPECT_FALSE(
      tls13_export_keying_material(sc, a, sizeof(a), l250.data(), l250.size(), nullptr, 0, 0));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_TLS_ILLEGAL_EXPORTER_LABEL);
  EXPECT_EQ(sc->statem.state, 0);  // exporter failures leave the connection usable
  ERR_clear_error();
}

TEST_F(Tls13ExportUpdate, EarlyExporterUsesTheEarlySecret) {
  KeyConn conn(tlsv1_3_client_method(), false);
  ASSERT_TRUE(conn.set_suite("TLS_AES_256_GCM_SHA384"));
  SSL_CONNECTION* sc = conn.sc();
  const Bytes eems = random(48);
  std::memcpy(sc->early_exporter_master_secret, eems.data(), 48);
  unsigned char out[20];
  ERR_clear_error();
  // Refused although the secret is planted, since no early data has been sent yet.
  EXPECT_FALSE(tls13_export_keying_material_early(sc, out, sizeof(out), "E", 1, nullptr, 0));
  sc->ext.early_data = 1;  // sent by the client (and rejected): the early exporter may run
  ASSERT_TRUE(tls13_export_keying_material_early(sc, out, sizeof(out), "E", 1, nullptr, 0));
  const std::string empty_hash = model1("hash sha384 -");
  // With no context, both expansions take the hash of the empty string.
  const std::string secret =
      model1("expand_label sha384 " + to_hex(eems) + " " + hexs("E") + " " + empty_hash + " 48");
  EXPECT_EQ(to_hex(out, sizeof(out)), model1("expand_label sha384 " + secret + " " +
                                             hexs("exporter") + " " + empty_hash + " 20"));
  ERR_clear_error();
}

TEST_F(Tls13ExportUpdate, KeyUpdateReplacesTheSecretOfTheSendingSide) {
  struct Case {
    bool server;
    int sending;
    // True when server equals sending: a client updating its receiving side (false, 0) replaces
    // the server's secret, as that is what it reads with.
    bool server_secret;  // the secret that changes
  };
  for (const Case c :
       {Case{true, 1, true}, Case{false, 0, true}, Case{false, 1, false}, Case{true, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.server) + "/" + std::to_string(c.sending));
    KeyConn conn(c.server ? tlsv1_3_server_method() : tlsv1_3_client_method(), c.server);
    ASSERT_TRUE(conn.set_suite("TLS_AES_128_GCM_SHA256"));
    SSL_CONNECTION* sc = conn.sc();
    ASSERT_TRUE(tls13_setup_key_block(sc));
    const Bytes server_old = random(32), client_old = random(32);
    std::memcpy(sc->server_app_traffic_secret, server_old.data(), 32);
    std::memcpy(sc->client_app_traffic_secret, client_old.data(), 32);
    // Installing the new protection is the record layer's; the secret is replaced first.
    (void)tls13_update_key(sc, c.sending);
    // The result of the update is dropped and its errors are cleared, so the secrets alone decide
    // the test.
    ERR_clear_error();
    // The local copy is needed because the update overwrites the connection's field in place.
    const Bytes& old = c.server_secret ? server_old : client_old;
    const unsigned char* changed =
        c.server_secret ? sc->server_app_traffic_secret : sc->client_app_traffic_secret;
    const unsigned char* kept =
        c.server_secret ? sc->client_app_traffic_secret : sc->server_app_traffic_secret;
    EXPECT_EQ(to_hex(changed, 32),
              model1("expand_label sha256 " + to_hex(old) + " " + hexs("traffic upd") + " - 32"));
    // The directions update independently; changing both would break the one whose peer has not
    // updated.
    EXPECT_EQ(to_hex(kept, 32), to_hex(c.server_secret ? client_old : server_old));
  }
}

}  // namespace
