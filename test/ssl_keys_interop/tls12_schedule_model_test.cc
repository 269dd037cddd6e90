// The TLS 1.0-1.2 and SSL 3.0 key schedules of a connection against a model of the RFC 2246,
// 5246, 7627, 5705 and 6101 derivations over python3-pycryptodome's hashes and HMAC: the PRF of
// each digest, the master secret with and without the extended master secret, the key block,
// Finished values and exported keying material.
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

namespace {

using tsrl::test::Bytes;
using tsrl::test::KeyConn;
using tsrl::test::to_hex;

// Runs the model over the requests, one answer per request.
std::vector<std::string> model(const std::vector<std::string>& requests) {
  std::string input;
  for (const auto& r : requests) input += r + "\n";
  const auto res = tsrl::test::run_tool({TSRL_MODEL_PYTHON, TSRL_PRF_MODEL}, input);
  EXPECT_EQ(res.status, 0) << res.out;
  std::vector<std::string> out;
  std::istringstream in(res.out);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  EXPECT_EQ(out.size(), requests.size());
  out.resize(requests.size());
  return out;
}

struct Version {
  const char* name;
  const SSL_METHOD* (*method)();
  const char* suite;  // standard name
  const char* prf;    // the model's digest
};

// The PRF digest follows the method (MD5 and SHA-1 before TLS 1.2) and the suite (SHA-384).
const Version kVersions[] = {
    {"TLS 1.0", tlsv1_client_method, "TLS_RSA_WITH_AES_128_CBC_SHA", "md5-sha1"},
    {"TLS 1.1", tlsv1_1_client_method, "TLS_RSA_WITH_AES_128_CBC_SHA", "md5-sha1"},
    {"TLS 1.2", tlsv1_2_client_method, "TLS_RSA_WITH_AES_128_CBC_SHA", "sha256"},
    {"TLS 1.2 SHA-384", tlsv1_2_client_method, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "sha384"},
    {"DTLS 1.2", dtlsv1_2_client_method, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "sha256"},
};

class Tls12Schedule : public tsrl::test::OpenerTest {
 protected:
  std::mt19937_64 rng_{0x7c5a11};
  Bytes random(size_t n) { return tsrl::test::random_data(rng_, n); }

  void set_randoms(SSL_CONNECTION* sc, Bytes* cr, Bytes* sr) {
    *cr = random(32);
    *sr = random(32);
    std::memcpy(sc->s3.client_random, cr->data(), 32);
    std::memcpy(sc->s3.server_random, sr->data(), 32);
  }
  static void set_master(SSL_CONNECTION* sc, const Bytes& ms) {
    std::memcpy(sc->session->master_key, ms.data(), ms.size());
    sc->session->master_key_length = static_cast<uint32_t>(ms.size());
  }
  static bool add_messages(SSL_CONNECTION* sc, const Bytes& msgs) {
    return ssl3_init_finished_mac(sc) && ssl3_finish_mac(sc, msgs.data(), msgs.size());
  }
};

TEST_F(Tls12Schedule, MasterSecretKeyBlockFinishedAndExportMatchTheModel) {
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.name);
    KeyConn conn(v.method(), false);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.set_suite(v.suite));
    SSL_CONNECTION* sc = conn.sc();
    Bytes cr, sr;
    set_randoms(sc, &cr, &sr);
    const Bytes pre = random(48);
    const Bytes msgs = random(301);

    // Plain master secret: "master secret" ∥ client random ∥ server random.
    unsigned char ms[48];
    size_t mslen = 0;
    ASSERT_TRUE(tls1_generate_master_secret(sc, ms, const_cast<unsigned char*>(pre.data()),
                                            pre.size(), &mslen));
    ASSERT_EQ(mslen, 48u);

    // Extended master secret: "extended master secret" ∥ transcript hash, no randoms.
    ASSERT_TRUE(add_messages(sc, msgs));
    sc->session->flags |= SSL_SESS_FLAG_EXTMS;
    unsigned char ems[48];
    size_t emslen = 0;
    ASSERT_TRUE(tls1_generate_master_secret(sc, ems, const_cast<unsigned char*>(pre.data()),
                                            pre.size(), &emslen));
    EXPECT_NE(sc->s3.handshake_buffer, nullptr);  // kept for later users
    sc->session->flags &= ~SSL_SESS_FLAG_EXTMS;

    const Bytes master(ms, ms + 48);
    set_master(sc, master);
    ASSERT_TRUE(tls1_setup_key_block(sc));
    const Bytes kb(sc->s3.key_block, sc->s3.key_block + sc->s3.key_block_length);

    unsigned char fin[32];
    const size_t finlen = tls1_final_finish_mac(sc, "client finished", 15, fin);
    ASSERT_EQ(finlen, 12u);
    EXPECT_EQ(sc->s3.handshake_buffer, nullptr);  // dropped once the Finished is computed

    const Bytes context = random(17);
    unsigned char ekm1[40], ekm2[40], ekm3[40];
    ASSERT_TRUE(tls1_export_keying_material(sc, ekm1, sizeof(ekm1), "EXPERIMENTAL x", 14,
                                            context.data(), context.size(), 1));
    ASSERT_TRUE(
        tls1_export_keying_material(sc, ekm2, sizeof(ekm2), "EXPERIMENTAL x", 14, nullptr, 0, 0));
    ASSERT_TRUE(
        tls1_export_keying_material(sc, ekm3, sizeof(ekm3), "EXPERIMENTAL x", 14, nullptr, 0, 1));

    // The transcript hash is the PRF digest's hash of the messages.
    const Bytes hash =
        tsrl::test::from_hex(model({std::string("hash ") + v.prf + " " + to_hex(msgs)})[0]);
    const std::string label_ems = to_hex(tsrl::test::bytes_of("extended master secret"));
    const std::string label_ms = to_hex(tsrl::test::bytes_of("master secret"));
    const std::string label_kx = to_hex(tsrl::test::bytes_of("key expansion"));
    const std::string label_cf = to_hex(tsrl::test::bytes_of("client finished"));
    const std::string label_ex = to_hex(tsrl::test::bytes_of("EXPERIMENTAL x"));
    const std::string rand_cs = to_hex(cr) + to_hex(sr);
    std::ostringstream ctxlen;
    ctxlen << "00" << std::hex << (context.size() < 16 ? "0" : "") << context.size();
    const auto want = model({
        std::string("prf ") + v.prf + " " + to_hex(pre) + " " + label_ms + rand_cs + " 48",
        std::string("prf ") + v.prf + " " + to_hex(pre) + " " + label_ems + to_hex(hash) + " 48",
        std::string("prf ") + v.prf + " " + to_hex(master) + " " + label_kx + to_hex(sr) +
            to_hex(cr) + " " + std::to_string(kb.size()),
        std::string("prf ") + v.prf + " " + to_hex(master) + " " + label_cf + to_hex(hash) + " 12",
        std::string("prf ") + v.prf + " " + to_hex(master) + " " + label_ex + rand_cs +
            ctxlen.str() + to_hex(context) + " 40",
        std::string("prf ") + v.prf + " " + to_hex(master) + " " + label_ex + rand_cs + " 40",
        std::string("prf ") + v.prf + " " + to_hex(master) + " " + label_ex + rand_cs + "0000" +
            " 40",
    });
    EXPECT_EQ(to_hex(ms, 48), want[0]);
    EXPECT_EQ(to_hex(ems, 48), want[1]);
    EXPECT_EQ(to_hex(kb), want[2]);
    EXPECT_EQ(to_hex(fin, 12), want[3]);
    EXPECT_EQ(to_hex(ekm1, 40), want[4]);
    EXPECT_EQ(to_hex(ekm2, 40), want[5]);
    EXPECT_EQ(to_hex(ekm3, 40), want[6]);
    EXPECT_NE(want[5], want[6]);  // the two length bytes come only with the context flag
  }
}

TEST_F(Tls12Schedule, TranscriptHashIsTheDigestOfEveryMessageOnce) {
  KeyConn conn(tlsv1_2_client_method(), false);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.set_suite("TLS_RSA_WITH_AES_128_GCM_SHA256"));
  SSL_CONNECTION* sc = conn.sc();
  const Bytes a = random(100), b = random(70), master = random(48);
  set_master(sc, master);
  // Half before the digest starts, half after; the keep call twice must not feed twice.
  ASSERT_TRUE(add_messages(sc, a));
  ASSERT_TRUE(ssl3_digest_cached_records(sc, 1));
  ASSERT_TRUE(ssl3_digest_cached_records(sc, 1));
  ASSERT_TRUE(ssl3_finish_mac(sc, b.data(), b.size()));
  unsigned char fin[12];
  ASSERT_EQ(tls1_final_finish_mac(sc, "server finished", 15, fin), 12u);
  // The Finished of RFC 5246 over SHA-256(a ∥ b).
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  const std::string hash = model({"hash sha256 " + to_hex(ab)})[0];
  const auto want = model({"prf sha256 " + to_hex(master) + " " +
                           to_hex(tsrl::test::bytes_of("server finished")) + hash + " 12"});
  EXPECT_EQ(to_hex(fin, 12), want[0]);
}

TEST_F(Tls12Schedule, Ssl3MasterSecretKeyBlockAndFinishedMatchTheModel) {
  KeyConn conn(tlsv1_client_method(), false);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.set_suite("TLS_RSA_WITH_AES_128_CBC_SHA"));
  SSL_CONNECTION* sc = conn.sc();
  Bytes cr, sr;
  set_randoms(sc, &cr, &sr);
  const Bytes pre = random(48), msgs = random(211);
  unsigned char ms[48];
  size_t mslen = 0;
  ASSERT_TRUE(ssl3_generate_master_secret(sc, ms, const_cast<unsigned char*>(pre.data()),
                                          pre.size(), &mslen));
  ASSERT_EQ(mslen, 48u);
  const Bytes master(ms, ms + 48);
  set_master(sc, master);
  // SHA-1 MAC, AES-128-CBC: 2 × (20 + 16 + 16) = 104 bytes from seven rounds, the last cut to 8.
  ASSERT_TRUE(ssl3_setup_key_block(sc));
  ASSERT_EQ(sc->s3.key_block_length, 104u);
  const Bytes kb(sc->s3.key_block, sc->s3.key_block + 104);

  // Before TLS 1.2 the transcript digest of this suite is the MD5 and SHA-1 pair.
  ASSERT_TRUE(add_messages(sc, msgs));
  unsigned char fin[36];
  unsigned char untouched[36];
  std::memset(untouched, 0xa5, sizeof(untouched));
  std::memcpy(fin, untouched, sizeof(fin));
  EXPECT_EQ(ssl3_final_finish_mac(sc, nullptr, 0, fin), 36u);
  EXPECT_EQ(std::memcmp(fin, untouched, sizeof(fin)), 0);
  ASSERT_EQ(ssl3_final_finish_mac(sc, "CLNT", 4, fin), 36u);

  const auto want = model({
      "ssl3_master " + to_hex(pre) + " " + to_hex(cr) + " " + to_hex(sr),
      "ssl3_key_block " + to_hex(master) + " " + to_hex(sr) + " " + to_hex(cr) + " 104",
      "ssl3_finished " + to_hex(msgs) + " " + to_hex(tsrl::test::bytes_of("CLNT")) + " " +
          to_hex(master),
  });
  EXPECT_EQ(to_hex(master), want[0]);
  EXPECT_EQ(to_hex(kb), want[1]);
  EXPECT_EQ(to_hex(fin, 36), want[2]);
}

}  // namespace
