// The TLS 1.3 key schedule against the traces of RFC 8448 (read at run time from the shared
// vectors): for each handshake a server connection starts from the traced key shares or PSK,
// takes the traced handshake messages into its transcript (decrypting the protected flights with
// the keys it derived itself), and must reproduce every secret, finished key, key and IV the
// trace lists, its key-log lines and both Finished values.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "support/vectors.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::KeyConn;
using tsrl::test::to_hex;

// ---- The trace file: sections of entries ("{server}  derive ...") with named hex fields.

struct Entry {
  std::string title;
  std::map<std::string, Bytes> fields;
};
using Section = std::vector<Entry>;

Bytes parse_hex_or_empty(const std::string& text) {
  try {
    return tsrl::test::from_hex(text);
  } catch (const std::invalid_argument&) {
    return {};  // "0 (all zero octets)", "(empty)"
  }
}

std::map<int, Section> load_trace(const std::string& path) {
  std::map<int, Section> out;
  std::ifstream in(path);
  int section = 0;
  std::string field, value;
  auto flush = [&] {
    if (!field.empty() && section != 0 && !out[section].empty())
      out[section].back().fields[field] = parse_hex_or_empty(value);
    field.clear();
    value.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '=') continue;
    if (line[0] >= '1' && line[0] <= '9' && line.find(".  ") != std::string::npos) {
      flush();
      section = std::stoi(line);
      continue;
    }
    if (line.rfind("   {", 0) == 0) {
      flush();
      out[section].push_back({line.substr(3), {}});
    } else if (line.rfind("         ", 0) == 0) {
      value += line;
    } else if (line.rfind("      ", 0) == 0) {
      flush();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(6, colon - 6);
      if (const size_t paren = name.find(" ("); paren != std::string::npos) name.resize(paren);
      field = name;
      value = line.substr(colon + 1);
    }
  }
  flush();
  return out;
}

// The nth entry whose title starts with the text, or none.
const Entry* find(const Section& s, const std::string& title, int nth = 0) {
  for (const Entry& e : s)
    if (e.title.rfind(title, 0) == 0 && !e.fields.empty() && nth-- == 0) return &e;
  return nullptr;
}

std::optional<Bytes> field(const Section& s, const std::string& title, const std::string& name,
                           int nth = 0) {
  const Entry* e = find(s, title, nth);
  if (e == nullptr) return std::nullopt;
  auto it = e->fields.find(name);
  if (it == e->fields.end()) return std::nullopt;
  return it->second;
}

// ---- Handshake pieces the test plays: key shares, record decryption, message splitting.

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// The X25519 shared secret of a private key and the peer's public key.
Bytes x25519(const Bytes& priv, const Bytes& pub) {
  std::unique_ptr<EVP_PKEY, PkeyFree> a(
      EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, priv.data(), priv.size()));
  std::unique_ptr<EVP_PKEY, PkeyFree> b(
      EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, pub.data(), pub.size()));
  if (a == nullptr || b == nullptr) return {};
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, a.get(), nullptr));
  Bytes out(32);
  size_t len = out.size();
  if (ctx == nullptr || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_derive_set_peer(ctx.get(), b.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) <= 0)
    return {};
  out.resize(len);
  return out;
}

// The plaintext content of a protected handshake record with this sequence number under the
// AES-128-GCM key and IV, without its inner content type and padding; empty when it does not
// authenticate.
Bytes open_record(const Bytes& record, const Bytes& key, Bytes iv, uint64_t seq = 0) {
  if (record.size() < 5 + 16 || key.size() != 16 || iv.size() != 12) return {};
  for (int i = 0; i < 8; ++i) iv[11 - i] ^= static_cast<unsigned char>(seq >> (8 * i));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  const size_t clen = record.size() - 5 - 16;
  Bytes tag(record.end() - 16, record.end());
  Bytes out(clen);
  int len = 0, fin = 0;
  const bool ok = ctx != nullptr && gcm != nullptr &&
                  EVP_DecryptInit_ex2(ctx.get(), gcm, key.data(), iv.data(), nullptr) > 0 &&
                  EVP_DecryptUpdate(ctx.get(), nullptr, &len, record.data(), 5) > 0 &&
                  EVP_DecryptUpdate(ctx.get(), out.data(), &len, record.data() + 5,
                                    static_cast<int>(clen)) > 0 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) > 0 &&
                  EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) > 0;
  EVP_CIPHER_free(gcm);
  if (!ok) return {};
  while (!out.empty() && out.back() == 0) out.pop_back();
  if (out.empty() || out.back() != 22) return {};  // handshake content
  out.pop_back();
  return out;
}

// The handshake messages of a byte string, each with its four-byte header.
std::vector<Bytes> split_messages(const Bytes& data) {
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos + 4 <= data.size()) {
    const size_t len = (size_t{data[pos + 1]} << 16) | (size_t{data[pos + 2]} << 8) | data[pos + 3];
    if (pos + 4 + len > data.size()) break;
    out.emplace_back(data.begin() + static_cast<long>(pos),
                     data.begin() + static_cast<long>(pos + 4 + len));
    pos += 4 + len;
  }
  return out;
}

Bytes payload(const Bytes& record) { return Bytes(record.begin() + 5, record.end()); }

// The key-log lines of a connection by label.
std::map<std::string, std::string> by_label(const std::vector<std::string>& lines,
                                            const unsigned char* client_random) {
  std::map<std::string, std::string> out;
  const std::string cr = to_hex(client_random, 32);
  for (const std::string& l : lines) {
    std::istringstream in(l);
    std::string label, random, secret;
    in >> label >> random >> secret;
    if (random == cr) out[label] = secret;
  }
  return out;
}

class Rfc8448 : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    const std::string dir = tsrl::test::vectors_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
    trace_ = load_trace(dir + "/standards/rfc8448.txt");
    ASSERT_FALSE(trace_.empty());
  }
  void run(int number);

  std::map<int, Section> trace_;
};

#define EXPECT_FIELD(actual, sec, title, name)                               \
  do {                                                                       \
    const auto want_ = field((sec), (title), (name));                        \
    ASSERT_TRUE(want_.has_value()) << (title) << " / " << (name);            \
    EXPECT_EQ(to_hex(actual), to_hex(*want_)) << (title) << " / " << (name); \
  } while (0)

Bytes take(const unsigned char* p, size_t n) { return Bytes(p, p + n); }

void Rfc8448::run(int number) {
  SCOPED_TRACE("section " + std::to_string(number));
  const Section& sec = trace_[number];
  ASSERT_FALSE(sec.empty());
  KeyConn conn(tlsv1_3_server_method(), true);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.set_suite("TLS_AES_128_GCM_SHA256"));
  conn.record_keylog();
  SSL_CONNECTION* sc = conn.sc();
  const EVP_MD* md = ssl_handshake_md(sc);
  ASSERT_NE(md, nullptr);

  // The client's records in order and the server's; the ClientHello gives the client random.
  std::vector<Bytes> client_records, server_records;
  for (int i = 0; auto r = field(sec, "{client}  send handshake record", "complete record", i); ++i)
    client_records.push_back(*r);
  for (int i = 0; auto r = field(sec, "{server}  send handshake record", "complete record", i); ++i)
    server_records.push_back(*r);
  ASSERT_GE(client_records.size(), 2u);
  ASSERT_GE(server_records.size(), 2u);
  const bool hrr = number == 5;
  const Bytes& ch = client_records[hrr ? 1 : 0];
  std::memcpy(sc->s3.client_random, ch.data() + 11, 32);

  // Early secret: from the PSK of a resumed handshake, else from zeros.
  const std::string early_title =
      number == 4 ? "{client}  extract secret \"early\"" : "{server}  extract secret \"early\"";
  std::optional<Bytes> psk = number == 4 ? field(sec, early_title, "IKM") : std::nullopt;
  ASSERT_TRUE(tls13_generate_secret(sc, md, nullptr, psk ? psk->data() : nullptr,
                                    psk ? psk->size() : 0, sc->early_secret));
  EXPECT_FIELD(take(sc->early_secret, 32), sec, early_title, "secret");

  // The transcript up to the ServerHello. After a HelloRetryRequest the first ClientHello is
  // replaced by its hash in a message_hash message (RFC 8446 section 4.4.1).
  ASSERT_TRUE(ssl3_init_finished_mac(sc));
  auto add = [&](const Bytes& m) { ASSERT_TRUE(ssl3_finish_mac(sc, m.data(), m.size())); };
  if (hrr) {
    const Bytes ch1 = payload(client_records[0]);
    unsigned char h[32];
    unsigned int hl = 0;
    ASSERT_TRUE(EVP_Digest(ch1.data(), ch1.size(), h, &hl, md, nullptr));
    Bytes synthetic = {254, 0, 0, 32};
    synthetic.insert(synthetic.end(), h, h + 32);
    add(synthetic);
    add(payload(server_records[0]));
  }
  add(payload(ch));

  // 0-RTT: the client early traffic secret and early exporter over the ClientHello alone.
  Bytes early_key, early_iv;
  if (number == 4) {
    sc->session->cipher = sc->s3.new_cipher;
    (void)tls13_change_cipher_state(sc, kSslCcsServerRead | kSslCcsEarly);
    const auto logged = by_label(conn.lines(), sc->s3.client_random);
    EXPECT_FIELD(tsrl::test::from_hex(logged.at("CLIENT_EARLY_TRAFFIC_SECRET")), sec,
                 "{client}  derive secret \"tls13 c e traffic\"", "expanded");
    EXPECT_FIELD(take(sc->early_exporter_master_secret, 32), sec,
                 "{client}  derive secret \"tls13 e exp master\"", "expanded");
    EXPECT_EQ(logged.at("EARLY_EXPORTER_SECRET"), to_hex(sc->early_exporter_master_secret, 32));
    // Its key and IV.
    EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    unsigned char secret[64], key[64], ivbuf[16];
    unsigned char* iv = ivbuf;
    size_t keylen = 0, ivlen = 0, taglen = 0;
    const Bytes hash = *field(sec, "{client}  derive secret \"tls13 c e traffic\"", "hash");
    constexpr unsigned char kLabel[] = "c e traffic";
    ASSERT_TRUE(derive_secret_key_and_iv(sc, md, gcm, NID_undef, nullptr, sc->early_secret,
                                         hash.data(), kLabel, 11, secret, key, &keylen, &iv, &ivlen,
                                         &taglen));
    EVP_CIPHER_free(gcm);
    early_key = take(key, keylen);
    early_iv = take(iv, ivlen);
    EXPECT_FIELD(take(key, keylen), sec,
                 "{client}  derive write traffic keys for early application data", "key expanded");
    EXPECT_FIELD(take(iv, ivlen), sec,
                 "{client}  derive write traffic keys for early application data", "iv expanded");
    ERR_clear_error();
  }

  const Bytes sh = server_records[hrr ? 1 : 0];
  add(payload(sh));
  std::memcpy(sc->s3.server_random, sh.data() + 11, 32);

  // Handshake secret from the key exchange's shared secret.
  Bytes ikm;
  if (auto traced = field(sec, "{server}  extract secret \"handshake\"", "IKM")) {
    ikm = *traced;
  } else {
    ikm = x25519(*field(sec, "{server}  create an ephemeral x25519 key pair", "private key"),
                 *field(sec, "{client}  create an ephemeral x25519 key pair", "public key"));
  }
  ASSERT_EQ(ikm.size(), 32u);
  ASSERT_TRUE(tls13_generate_handshake_secret(sc, ikm.data(), ikm.size()));
  EXPECT_FIELD(take(sc->handshake_secret, 32), sec, "{server}  extract secret \"handshake\"",
               "secret");

  // Handshake traffic: the server's write side, then its read side of the client's.
  ASSERT_TRUE(tls13_setup_key_block(sc));
  (void)tls13_change_cipher_state(sc, kSslCcsServerWrite | kSslCcsHandshake);
  (void)tls13_change_cipher_state(sc, kSslCcsServerRead | kSslCcsHandshake);
  ERR_clear_error();
  auto logged = by_label(conn.lines(), sc->s3.client_random);
  EXPECT_FIELD(tsrl::test::from_hex(logged["SERVER_HANDSHAKE_TRAFFIC_SECRET"]), sec,
               "{server}  derive secret \"tls13 s hs traffic\"", "expanded");
  EXPECT_FIELD(tsrl::test::from_hex(logged["CLIENT_HANDSHAKE_TRAFFIC_SECRET"]), sec,
               "{server}  derive secret \"tls13 c hs traffic\"", "expanded");
  if (field(sec, "{server}  derive secret \"tls13 c hs traffic\"", "hash"))
    EXPECT_FIELD(take(sc->handshake_traffic_hash, 32), sec,
                 "{server}  derive secret \"tls13 c hs traffic\"", "hash");
  if (find(sec, "{server}  calculate finished")) {
    EXPECT_FIELD(take(sc->server_finished_secret, 32), sec, "{server}  calculate finished",
                 "expanded");
    EXPECT_FIELD(take(sc->client_finished_secret, 32), sec, "{client}  calculate finished",
                 "expanded");
  }

  // The handshake keys and IVs of both directions.
  struct Keys {
    Bytes key, iv;
  };
  auto keys_of = [&](const unsigned char* insecret, const unsigned char* hash, const char* label) {
    unsigned char secret[64], key[64], ivbuf[16];
    unsigned char* iv = ivbuf;
    size_t keylen = 0, ivlen = 0, taglen = 0;
    EXPECT_TRUE(derive_secret_key_and_iv(sc, md, sc->s3.new_sym_enc, NID_undef, nullptr, insecret,
                                         hash, reinterpret_cast<const unsigned char*>(label),
                                         std::strlen(label), secret, key, &keylen, &iv, &ivlen,
                                         &taglen));
    EXPECT_EQ(taglen, 16u);
    return Keys{take(key, keylen), take(iv, ivlen)};
  };
  const Keys server_hs = keys_of(sc->handshake_secret, sc->handshake_traffic_hash, "s hs traffic");
  const Keys client_hs = keys_of(sc->handshake_secret, sc->handshake_traffic_hash, "c hs traffic");
  EXPECT_FIELD(server_hs.key, sec, "{server}  derive write traffic keys for handshake data",
               "key expanded");
  EXPECT_FIELD(server_hs.iv, sec, "{server}  derive write traffic keys for handshake data",
               "iv expanded");
  EXPECT_FIELD(client_hs.key, sec, "{server}  derive read traffic keys for handshake data",
               "key expanded");
  EXPECT_FIELD(client_hs.iv, sec, "{server}  derive read traffic keys for handshake data",
               "iv expanded");

  // The server's protected flight: every message but the Finished, then the Finished, whose
  // value the server's Finished MAC must reproduce.
  const Bytes flight = open_record(server_records[hrr ? 2 : 1], server_hs.key, server_hs.iv);
  const std::vector<Bytes> msgs = split_messages(flight);
  ASSERT_GE(msgs.size(), 2u);
  ASSERT_EQ(msgs.back()[0], 20);  // Finished
  for (size_t i = 0; i + 1 < msgs.size(); ++i) add(msgs[i]);
  unsigned char fin[128];
  ASSERT_EQ(tls13_final_finish_mac(sc, "server finished", 15, fin), 32u);
  EXPECT_EQ(to_hex(fin, 32), to_hex(msgs.back().data() + 4, 32));
  add(msgs.back());

  // Master secret and the server's application traffic with the exporter secret.
  unsigned char* ms = sc->master_secret;
  size_t mslen = 0;
  ASSERT_TRUE(tls13_generate_master_secret(sc, ms, sc->handshake_secret, 0, &mslen));
  ASSERT_EQ(mslen, 32u);
  // Not every trace lists it; the secrets derived from it are checked in every one.
  if (field(sec, "{server}  extract secret \"master\"", "secret"))
    EXPECT_FIELD(take(ms, 32), sec, "{server}  extract secret \"master\"", "secret");
  (void)tls13_change_cipher_state(sc, kSslCcsServerWrite | kSslCcsApplication);
  ERR_clear_error();
  logged = by_label(conn.lines(), sc->s3.client_random);
  EXPECT_FIELD(tsrl::test::from_hex(logged["SERVER_TRAFFIC_SECRET_0"]), sec,
               "{server}  derive secret \"tls13 s ap traffic\"", "expanded");
  EXPECT_FIELD(take(sc->server_app_traffic_secret, 32), sec,
               "{server}  derive secret \"tls13 s ap traffic\"", "expanded");
  EXPECT_FIELD(take(sc->exporter_master_secret, 32), sec,
               "{server}  derive secret \"tls13 exp master\"", "expanded");
  EXPECT_EQ(logged["EXPORTER_SECRET"], to_hex(sc->exporter_master_secret, 32));
  if (field(sec, "{server}  derive secret \"tls13 s ap traffic\"", "hash"))
    EXPECT_FIELD(take(sc->server_finished_hash, 32), sec,
                 "{server}  derive secret \"tls13 s ap traffic\"", "hash");
  const Keys server_ap = keys_of(sc->master_secret, sc->server_finished_hash, "s ap traffic");
  EXPECT_FIELD(server_ap.key, sec, "{server}  derive write traffic keys for application data",
               "key expanded");
  EXPECT_FIELD(server_ap.iv, sec, "{server}  derive write traffic keys for application data",
               "iv expanded");
  const Keys client_ap = keys_of(sc->master_secret, sc->server_finished_hash, "c ap traffic");
  EXPECT_FIELD(client_ap.key, sec, "{client}  derive write traffic keys for application data",
               "key expanded");
  EXPECT_FIELD(client_ap.iv, sec, "{client}  derive write traffic keys for application data",
               "iv expanded");

  // After its 0-RTT record the client ends the early data with EndOfEarlyData, the second
  // record under the early keys.
  if (number == 4) {
    const std::vector<Bytes> eoed =
        split_messages(open_record(client_records[1], early_key, early_iv, 1));
    ASSERT_EQ(eoed.size(), 1u);
    EXPECT_EQ(eoed[0], (Bytes{5, 0, 0, 0}));
    add(eoed[0]);
  }

  // The client's protected flight, ending in its Finished (the first handshake's client
  // finished key), then the client application secret and the resumption secret.
  const size_t client_flight = client_records.size() - 1;
  const std::vector<Bytes> cmsgs =
      split_messages(open_record(client_records[client_flight], client_hs.key, client_hs.iv));
  ASSERT_GE(cmsgs.size(), 1u);
  ASSERT_EQ(cmsgs.back()[0], 20);
  for (size_t i = 0; i + 1 < cmsgs.size(); ++i) add(cmsgs[i]);
  ASSERT_EQ(tls13_final_finish_mac(sc, "client finished", 15, fin), 32u);
  EXPECT_EQ(to_hex(fin, 32), to_hex(cmsgs.back().data() + 4, 32));
  add(cmsgs.back());
  (void)tls13_change_cipher_state(sc, kSslCcsServerRead | kSslCcsApplication);
  ERR_clear_error();
  logged = by_label(conn.lines(), sc->s3.client_random);
  EXPECT_FIELD(tsrl::test::from_hex(logged["CLIENT_TRAFFIC_SECRET_0"]), sec,
               "{server}  derive secret \"tls13 c ap traffic\"", "expanded");
  EXPECT_FIELD(take(sc->client_app_traffic_secret, 32), sec,
               "{server}  derive secret \"tls13 c ap traffic\"", "expanded");
  EXPECT_FIELD(take(sc->resumption_master_secret, 32), sec,
               "{client}  derive secret \"tls13 res master\"", "expanded");

  // Every secret was logged once, with the client random of the ClientHello.
  const char* expected[] = {"CLIENT_HANDSHAKE_TRAFFIC_SECRET", "SERVER_HANDSHAKE_TRAFFIC_SECRET",
                            "EXPORTER_SECRET", "SERVER_TRAFFIC_SECRET_0",
                            "CLIENT_TRAFFIC_SECRET_0"};
  EXPECT_EQ(conn.lines().size(), number == 4 ? 7u : 5u);
  for (const char* l : expected) EXPECT_EQ(logged.count(l), 1u) << l;
}

TEST_F(Rfc8448, Simple1RttHandshake) { run(3); }
TEST_F(Rfc8448, Resumed0RttHandshake) { run(4); }
TEST_F(Rfc8448, HelloRetryRequest) { run(5); }
TEST_F(Rfc8448, ClientAuthentication) { run(6); }
TEST_F(Rfc8448, CompatibilityMode) { run(7); }

// The PSK of the resumed handshake is the first handshake's resumption secret expanded with the
// ticket nonce.
TEST_F(Rfc8448, ResumptionSecretOfTheTicket) {
  const Section& sec = trace_[3];
  KeyConn conn(tlsv1_3_server_method(), true);
  ASSERT_TRUE(conn.set_suite("TLS_AES_128_GCM_SHA256"));
  const Bytes prk = *field(sec, "{server}  generate resumption secret", "PRK");
  const Bytes nonce = *field(sec, "{server}  generate resumption secret", "hash");
  unsigned char out[32];
  constexpr unsigned char kLabel[] = "resumption";
  ASSERT_TRUE(tls13_hkdf_expand(conn.sc(), ssl_handshake_md(conn.sc()), prk.data(), kLabel, 10,
                                nonce.data(), nonce.size(), out, sizeof(out), 1));
  EXPECT_FIELD(take(out, 32), sec, "{server}  generate resumption secret", "expanded");
  EXPECT_FIELD(take(out, 32), trace_[4], "{client}  extract secret \"early\"", "IKM");
}

}  // namespace
