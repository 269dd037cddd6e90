// TLS connections, ours and GnuTLS's, in one process over memory: full and resumed handshakes,
// bulk transfer, and the memory a context and an idle connection hold. Both sides of every
// connection are the same library; ours run over a BIO pair, GnuTLS's over a pair of byte queues
// of its push and pull functions. Both use the same certificates (test/ssl_client_interop/data),
// suite, group and protocol version, and every client verifies the server's chain and name.
//
// Each row runs ours and GnuTLS in alternating rounds (bench/support/rounds.h); a round times a
// batch of handshakes or one 64 MiB transfer in 16 KiB records, and the table gives the median
// ratio of our time to GnuTLS's with the smallest and the largest, timed on the thread's
// processor time. Before any timing each side makes one connection of the row and the negotiated
// version, suite and resumption are checked against the row; a row whose connection differs is
// listed as a mismatch and not timed. The first table has GnuTLS on its default code paths (the
// processor's AES and carry-less multiply instructions among them); the program then restarts
// itself for a second table with GnuTLS held to SSSE3 and nettle to its portable code, the class of
// the platform's vector unit that ours keep to.
//
// Memory is the growth of the C heap's allocated bytes (mallinfo2), after one connection of each
// library has been made and dropped, while the server and client contexts are made (the server's
// certificate and key, the client's trusted root), and while one server connection is made,
// completes its handshake and idles after its client has gone (less the transport's own memory),
// once as made and once in the release-buffers mode, which frees the record buffers while idle.
// Our figure includes the host layer's per-block header and leaves out the room its pool keeps
// for later blocks (free slots of its puddles, freed large blocks).
//
// Pinned to one core: `tls_bench [--cpu N] [--rounds R] [--only TEXT]`.
#include <gnutls/gnutls.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "support/bench_opener.h"
#include "support/rounds.h"
#include "support/run_options.h"
#include "support/thread_time.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace {

int g_rounds = 9;
const char* g_only = nullptr;

std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_client_interop/data/" + name;
}

constexpr char kHost[] = "server.test";
constexpr size_t kRecord = 16384;
constexpr size_t kBulk = size_t{64} << 20;
// The mode bit that frees the record buffers while a connection has nothing in them.
constexpr long kModeReleaseBuffers = 0x10;

// The host's heap in use, less the room the opener's pool keeps for later blocks: what the
// blocks in use take.
size_t heap_in_use() {
  return mallinfo2().uordblks - host::fake::pool_idle_bytes(tsrl::cmt::opener_pool());
}

void print_errors() {
  ERR_print_errors_cb([](const char* str, size_t len,
                         void*) { return static_cast<int>(std::fwrite(str, 1, len, stderr)); },
                      nullptr);
}

// One row's settings, in both libraries' words.
struct Row {
  const char* name;
  const char* key;  // file stem under the data directory
  int version;      // TLS1_3_VERSION or TLS1_2_VERSION
  const char* ours_suite;
  const char* group;  // our group name
  const char* gnutls_priority;
  const char* gnutls_cipher;  // the record cipher GnuTLS names
  bool resume;
};

// ---- ours ----

struct OurSide {
  SSL_CTX* server = nullptr;
  SSL_CTX* client = nullptr;
  SSL_SESSION* session = nullptr;
  ~OurSide() {
    SSL_SESSION_free(session);
    SSL_CTX_free(server);
    SSL_CTX_free(client);
  }
};

bool our_contexts(const Row& row, OurSide& side) {
  side.server = SSL_CTX_new(TLS_server_method());
  side.client = SSL_CTX_new(TLS_client_method());
  if (side.server == nullptr || side.client == nullptr) return false;
  const std::string cert = data_file((std::string(row.key) + ".pem").c_str());
  const std::string key = data_file((std::string(row.key) + ".key").c_str());
  for (SSL_CTX* c : {side.server, side.client}) {
    if (SSL_CTX_ctrl(c, SSL_CTRL_SET_MIN_PROTO_VERSION, row.version, nullptr) != 1 ||
        SSL_CTX_ctrl(c, SSL_CTRL_SET_MAX_PROTO_VERSION, row.version, nullptr) != 1 ||
        SSL_CTX_ctrl(c, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(row.group)) != 1)
      return false;
    const int ok = row.version == TLS1_3_VERSION ? SSL_CTX_set_ciphersuites(c, row.ours_suite)
                                                 : SSL_CTX_set_cipher_list(c, row.ours_suite);
    if (ok != 1) return false;
  }
  return SSL_CTX_use_certificate_file(side.server, cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
         SSL_CTX_use_PrivateKey_file(side.server, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
         SSL_CTX_load_verify_locations(side.client, data_file("root.pem").c_str(), nullptr) == 1 &&
         (SSL_CTX_set_verify(side.client, SSL_VERIFY_PEER, nullptr), true);
}

struct OurConn {
  SSL* server = nullptr;
  SSL* client = nullptr;
  // The client closes as a user's does, so that its session stays resumable.
  ~OurConn() {
    if (client != nullptr) SSL_shutdown(client);
    SSL_free(client);
    SSL_free(server);
  }
};

bool our_connect(OurSide& side, OurConn& c, SSL_SESSION* resume) {
  c.server = SSL_new(side.server);
  c.client = SSL_new(side.client);
  BIO* a = nullptr;
  BIO* b = nullptr;
  if (c.server == nullptr || c.client == nullptr ||
      BIO_new_bio_pair(&a, kRecord * 4, &b, kRecord * 4) != 1)
    return false;
  SSL_set_bio(c.server, a, a);
  SSL_set_bio(c.client, b, b);
  SSL_set_accept_state(c.server);
  SSL_set_connect_state(c.client);
  if (SSL_set1_host(c.client, kHost) != 1) return false;
  if (resume != nullptr && SSL_set_session(c.client, resume) != 1) return false;
  bool sdone = false, cdone = false;
  for (int turn = 0; turn < 100 && !(sdone && cdone); ++turn) {
    for (SSL* s : {c.client, c.server}) {
      bool& done = s == c.client ? cdone : sdone;
      if (done) continue;
      const int r = SSL_do_handshake(s);
      done = r == 1;
      if (!done && SSL_get_error(s, r) != SSL_ERROR_WANT_READ) return false;
    }
  }
  if (!sdone || !cdone || SSL_get_verify_result(c.client) != X509_V_OK) return false;
  // One byte from the server, so that the client also takes the tickets sent after the handshake.
  char byte = 'x';
  return SSL_write(c.server, &byte, 1) == 1 && SSL_read(c.client, &byte, 1) == 1;
}

bool our_transfer(OurConn& c, size_t total) {
  static std::vector<char> out(kRecord, 'a'), in(kRecord);
  for (size_t sent = 0; sent < total; sent += kRecord) {
    if (SSL_write(c.client, out.data(), static_cast<int>(kRecord)) != static_cast<int>(kRecord))
      return false;
    size_t got = 0;
    while (got < kRecord) {
      const int r = SSL_read(c.server, in.data() + got, static_cast<int>(kRecord - got));
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
  }
  return true;
}

std::string our_check(const Row& row, OurSide& side) {
  OurConn first;
  if (!our_connect(side, first, nullptr)) return "no handshake";
  if (SSL_version(first.client) != row.version) return "another version";
  const char* suite = SSL_CIPHER_get_name(SSL_get_current_cipher(first.client));
  if (suite == nullptr || std::strcmp(suite, row.ours_suite) != 0) return "another suite";
  if (!row.resume) return {};
  side.session = SSL_get1_session(first.client);
  OurConn again;
  if (!our_connect(side, again, side.session)) return "no resumed handshake";
  if (SSL_session_reused(again.client) != 1) return "not resumed";
  return {};
}

// ---- GnuTLS ----

struct Queue {
  std::deque<unsigned char> bytes;
};

struct GnutlsEnd {
  gnutls_session_t session = nullptr;
  Queue* in = nullptr;
  Queue* out = nullptr;
};

ssize_t gnutls_push(gnutls_transport_ptr_t p, const void* data, size_t size) {
  auto* end = static_cast<GnutlsEnd*>(p);
  const auto* b = static_cast<const unsigned char*>(data);
  end->out->bytes.insert(end->out->bytes.end(), b, b + size);
  return static_cast<ssize_t>(size);
}

ssize_t gnutls_pull(gnutls_transport_ptr_t p, void* data, size_t size) {
  auto* end = static_cast<GnutlsEnd*>(p);
  if (end->in->bytes.empty()) {
    gnutls_transport_set_errno(end->session, EAGAIN);
    return -1;
  }
  const size_t n = std::min(size, end->in->bytes.size());
  std::copy_n(end->in->bytes.begin(), n, static_cast<unsigned char*>(data));
  end->in->bytes.erase(end->in->bytes.begin(), end->in->bytes.begin() + static_cast<long>(n));
  return static_cast<ssize_t>(n);
}

int gnutls_pull_timeout(gnutls_transport_ptr_t p, unsigned int) {
  return static_cast<GnutlsEnd*>(p)->in->bytes.empty() ? 0 : 1;
}

struct GnutlsSide {
  gnutls_certificate_credentials_t server = nullptr;
  gnutls_certificate_credentials_t client = nullptr;
  gnutls_datum_t ticket_key{};
  gnutls_datum_t session{};
  // Parsed once, as a server's configuration is, and shared by every session of the row.
  gnutls_priority_t priority = nullptr;
  ~GnutlsSide() {
    if (priority != nullptr) gnutls_priority_deinit(priority);
    if (server != nullptr) gnutls_certificate_free_credentials(server);
    if (client != nullptr) gnutls_certificate_free_credentials(client);
    if (ticket_key.data != nullptr) gnutls_free(ticket_key.data);
    if (session.data != nullptr) gnutls_free(session.data);
  }
};

bool gnutls_contexts(const Row& row, GnutlsSide& side) {
  const std::string cert = data_file((std::string(row.key) + ".pem").c_str());
  const std::string key = data_file((std::string(row.key) + ".key").c_str());
  return gnutls_priority_init(&side.priority, row.gnutls_priority, nullptr) == 0 &&
         gnutls_certificate_allocate_credentials(&side.server) == 0 &&
         gnutls_certificate_set_x509_key_file(side.server, cert.c_str(), key.c_str(),
                                              GNUTLS_X509_FMT_PEM) == 0 &&
         gnutls_certificate_allocate_credentials(&side.client) == 0 &&
         gnutls_certificate_set_x509_trust_file(side.client, data_file("root.pem").c_str(),
                                                GNUTLS_X509_FMT_PEM) == 1 &&
         gnutls_session_ticket_key_generate(&side.ticket_key) == 0;
}

struct GnutlsConn {
  Queue to_server, to_client;
  GnutlsEnd server, client;
  ~GnutlsConn() {
    if (client.session != nullptr) gnutls_bye(client.session, GNUTLS_SHUT_WR);
    if (server.session != nullptr) gnutls_deinit(server.session);
    if (client.session != nullptr) gnutls_deinit(client.session);
  }
};

bool gnutls_end(GnutlsEnd& end, unsigned flags, gnutls_priority_t priority,
                gnutls_certificate_credentials_t cred) {
  if (gnutls_init(&end.session, flags | GNUTLS_NONBLOCK) != 0 ||
      gnutls_priority_set(end.session, priority) != 0 ||
      gnutls_credentials_set(end.session, GNUTLS_CRD_CERTIFICATE, cred) != 0)
    return false;
  gnutls_transport_set_ptr(end.session, &end);
  gnutls_transport_set_push_function(end.session, gnutls_push);
  gnutls_transport_set_pull_function(end.session, gnutls_pull);
  gnutls_transport_set_pull_timeout_function(end.session, gnutls_pull_timeout);
  return true;
}

bool gnutls_connect(GnutlsSide& side, GnutlsConn& c, bool resume) {
  c.server.in = c.client.out = &c.to_server;
  c.client.in = c.server.out = &c.to_client;
  if (!gnutls_end(c.server, GNUTLS_SERVER, side.priority, side.server) ||
      gnutls_session_ticket_enable_server(c.server.session, &side.ticket_key) != 0 ||
      !gnutls_end(c.client, GNUTLS_CLIENT, side.priority, side.client) ||
      gnutls_server_name_set(c.client.session, GNUTLS_NAME_DNS, kHost, sizeof(kHost) - 1) != 0)
    return false;
  gnutls_session_set_verify_cert(c.client.session, kHost, 0);
  if (resume &&
      gnutls_session_set_data(c.client.session, side.session.data, side.session.size) != 0)
    return false;
  bool sdone = false, cdone = false;
  for (int turn = 0; turn < 100 && !(sdone && cdone); ++turn) {
    for (GnutlsEnd* e : {&c.client, &c.server}) {
      bool& done = e == &c.client ? cdone : sdone;
      if (done) continue;
      const int r = gnutls_handshake(e->session);
      done = r == 0;
      if (!done && r != GNUTLS_E_AGAIN && r != GNUTLS_E_INTERRUPTED) return false;
    }
  }
  if (!sdone || !cdone) return false;
  char byte = 'x';
  if (gnutls_record_send(c.server.session, &byte, 1) != 1) return false;
  for (int turn = 0; turn < 10; ++turn) {
    const ssize_t r = gnutls_record_recv(c.client.session, &byte, 1);
    if (r == 1) return true;
    if (r != GNUTLS_E_AGAIN && r != GNUTLS_E_INTERRUPTED) return false;
  }
  return false;
}

bool gnutls_transfer(GnutlsConn& c, size_t total) {
  static std::vector<char> out(kRecord, 'a'), in(kRecord);
  for (size_t sent = 0; sent < total; sent += kRecord) {
    if (gnutls_record_send(c.client.session, out.data(), kRecord) != static_cast<ssize_t>(kRecord))
      return false;
    size_t got = 0;
    while (got < kRecord) {
      const ssize_t r = gnutls_record_recv(c.server.session, in.data() + got, kRecord - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
  }
  return true;
}

std::string gnutls_check(const Row& row, GnutlsSide& side) {
  GnutlsConn first;
  if (!gnutls_connect(side, first, false)) return "no handshake";
  const gnutls_protocol_t want = row.version == TLS1_3_VERSION ? GNUTLS_TLS1_3 : GNUTLS_TLS1_2;
  if (gnutls_protocol_get_version(first.client.session) != want) return "another version";
  const char* cipher = gnutls_cipher_get_name(gnutls_cipher_get(first.client.session));
  if (cipher == nullptr || std::strcmp(cipher, row.gnutls_cipher) != 0) return "another suite";
  if (!row.resume) return {};
  if (gnutls_session_get_data2(first.client.session, &side.session) != 0) return "no session";
  GnutlsConn again;
  if (!gnutls_connect(side, again, true)) return "no resumed handshake";
  if (gnutls_session_is_resumed(again.client.session) == 0) return "not resumed";
  return {};
}

// ---- rows ----

constexpr char kPrio13[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-X25519:-CIPHER-ALL:+AES-128-GCM";
constexpr char kPrio12Rsa[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.2:-GROUP-ALL:+GROUP-X25519:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:"
    "+AES-128-GCM";
constexpr char kPrio13Chacha[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-X25519:-CIPHER-ALL:+CHACHA20-POLY1305";

const Row kHandshakeRows[] = {
    {"TLS 1.3 X25519 ECDSA P-256", "ec256", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "X25519",
     kPrio13, "AES-128-GCM", false},
    {"TLS 1.3 X25519 RSA-2048", "rsa", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "X25519", kPrio13,
     "AES-128-GCM", false},
    {"TLS 1.3 X25519 Ed25519", "ed25519", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "X25519",
     kPrio13, "AES-128-GCM", false},
    {"TLS 1.2 ECDHE-RSA-2048", "rsa", TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", "X25519",
     kPrio12Rsa, "AES-128-GCM", false},
    {"TLS 1.3 resumed (ticket)", "ec256", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "X25519",
     kPrio13, "AES-128-GCM", true},
    {"TLS 1.2 resumed (ticket)", "rsa", TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", "X25519",
     kPrio12Rsa, "AES-128-GCM", true},
};

const Row kBulkRows[] = {
    {"64 MiB AES-128-GCM (TLS 1.3)", "ec256", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "X25519",
     kPrio13, "AES-128-GCM", false},
    {"64 MiB ChaCha20-Poly1305 (TLS 1.3)", "ec256", TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256",
     "X25519", kPrio13Chacha, "CHACHA20-POLY1305", false},
};

bool wanted(const char* name) { return g_only == nullptr || std::strstr(name, g_only) != nullptr; }

void print_row(const char* name, const tsrl::bench::Rounds& r, const char* unit, double scale) {
  const auto o = tsrl::bench::spread(r.ours);
  const auto p = tsrl::bench::spread(r.peer);
  const auto q = tsrl::bench::spread(r.ratio);
  std::printf("| %-36s | %10.1f | %10.1f | %s | %.2f (%.2f-%.2f) |\n", name, o.median * scale,
              p.median * scale, unit, q.median, q.lo, q.hi);
}

bool handshake_row(const Row& row) {
  OurSide ours;
  GnutlsSide peer;
  if (!our_contexts(row, ours) || !gnutls_contexts(row, peer)) {
    std::printf("| %-36s | contexts could not be made |\n", row.name);
    return false;
  }
  const std::string a = our_check(row, ours);
  const std::string b = gnutls_check(row, peer);
  if (!a.empty() || !b.empty()) {
    std::printf("| %-36s | mismatch: ours %s, GnuTLS %s |\n", row.name,
                a.empty() ? "ok" : a.c_str(), b.empty() ? "ok" : b.c_str());
    print_errors();
    return false;
  }
  const int batch = row.resume ? 60 : 15;
  bool failed = false;
  auto time_ours = [&] {
    const double t0 = tsrl::bench::thread_seconds();
    for (int i = 0; i < batch; ++i) {
      OurConn c;
      failed |= !our_connect(ours, c, row.resume ? ours.session : nullptr);
    }
    return (tsrl::bench::thread_seconds() - t0) / batch;
  };
  auto time_peer = [&] {
    const double t0 = tsrl::bench::thread_seconds();
    for (int i = 0; i < batch; ++i) {
      GnutlsConn c;
      failed |= !gnutls_connect(peer, c, row.resume);
    }
    return (tsrl::bench::thread_seconds() - t0) / batch;
  };
  const auto r = tsrl::bench::alternate(g_rounds, time_ours, time_peer);
  if (failed) {
    std::printf("| %-36s | a timed handshake failed |\n", row.name);
    return false;
  }
  print_row(row.name, r, "us/handshake", 1e6);
  return true;
}

bool bulk_row(const Row& row) {
  OurSide ours;
  GnutlsSide peer;
  OurConn oc;
  GnutlsConn gc;
  if (!our_contexts(row, ours) || !gnutls_contexts(row, peer) || !our_connect(ours, oc, nullptr) ||
      !gnutls_connect(peer, gc, false) || !our_transfer(oc, kRecord) ||
      !gnutls_transfer(gc, kRecord)) {
    std::printf("| %-36s | no connection |\n", row.name);
    print_errors();
    return false;
  }
  bool failed = false;
  auto time_ours = [&] {
    const double t0 = tsrl::bench::thread_seconds();
    failed |= !our_transfer(oc, kBulk);
    return tsrl::bench::thread_seconds() - t0;
  };
  auto time_peer = [&] {
    const double t0 = tsrl::bench::thread_seconds();
    failed |= !gnutls_transfer(gc, kBulk);
    return tsrl::bench::thread_seconds() - t0;
  };
  const auto r = tsrl::bench::alternate(g_rounds, time_ours, time_peer);
  if (failed) {
    std::printf("| %-36s | a timed transfer failed |\n", row.name);
    return false;
  }
  print_row(row.name, r, "ms/64 MiB   ", 1e3);
  return true;
}

// The heap growth while the contexts are made, and while one server connection handshakes and
// idles after its client is freed.
void memory_rows() {
  const Row& row = kHandshakeRows[0];
  size_t ours_ctx = 0, ours_conn = 0, ours_released = 0, peer_ctx = 0, peer_conn = 0;
  // One connection of each side first: what either library makes once per process (fetched
  // algorithms, caches) is not the context's or the connection's.
  {
    OurSide ours;
    OurConn c;
    GnutlsSide peer;
    GnutlsConn g;
    if (!our_contexts(row, ours) || !our_connect(ours, c, nullptr) || !gnutls_contexts(row, peer) ||
        !gnutls_connect(peer, g, false))
      return;
  }
  // Our server connection's growth through its handshake, idling after its client is freed, less
  // the transport: the server's half of the BIO pair, with its buffer.
  auto our_idle = [&](OurSide& ours, long mode) -> size_t {
    if (mode != 0) SSL_CTX_ctrl(ours.server, SSL_CTRL_MODE, mode, nullptr);
    auto c = std::make_unique<OurConn>();
    size_t before = heap_in_use();
    if (!our_connect(ours, *c, nullptr)) return 0;
    SSL_free(c->client);
    c->client = nullptr;
    size_t grown = heap_in_use() - before;
    before = heap_in_use();
    BIO* a = nullptr;
    BIO* b = nullptr;
    if (BIO_new_bio_pair(&a, kRecord * 4, &b, kRecord * 4) != 1) return 0;
    BIO_free(b);
    grown -= heap_in_use() - before;
    BIO_free(a);
    return grown;
  };
  {
    OurSide ours;
    const size_t before = heap_in_use();
    if (!our_contexts(row, ours)) return;
    ours_ctx = heap_in_use() - before;
    ours_conn = our_idle(ours, 0);
  }
  {
    OurSide ours;
    if (!our_contexts(row, ours)) return;
    ours_released = our_idle(ours, kModeReleaseBuffers);
  }
  {
    GnutlsSide peer;
    size_t before = heap_in_use();
    if (!gnutls_contexts(row, peer)) return;
    peer_ctx = heap_in_use() - before;
    auto c = std::make_unique<GnutlsConn>();
    before = heap_in_use();
    if (!gnutls_connect(peer, *c, false)) return;
    gnutls_deinit(c->client.session);
    c->client.session = nullptr;
    c->to_client.bytes.clear();
    c->to_client.bytes.shrink_to_fit();
    peer_conn = heap_in_use() - before;
  }
  // Each context figure covers a server context and a client context of the same row.
  std::printf("\n| memory (%s) | ours | GnuTLS |\n|---|---|---|\n", row.name);
  std::printf("| server and client contexts, bytes | %zu | %zu |\n", ours_ctx, peer_ctx);
  std::printf("| one idle server connection, bytes | %zu | %zu |\n", ours_conn, peer_conn);
  std::printf("| the same in the release-buffers mode (ours), bytes | %zu | %zu |\n", ours_released,
              peer_conn);
}

}  // namespace

// Set on the restart that holds the peer to the same processor class as ours.
constexpr char kSameClassEnv[] = "TSRL_TLS_BENCH_SAME_CLASS";

int main(int argc, char** argv) {
  const bool same_class = std::getenv(kSameClassEnv) != nullptr;
  tsrl::bench::RunOptions opts;
  opts.rounds = g_rounds;
  if (!tsrl::bench::parse_run_options(argc, argv, false, &opts)) return 2;
  g_rounds = opts.rounds;
  g_only = opts.only;
  if (!tsrl::bench::pin_to_core(opts.cpu)) {
    std::fprintf(stderr, "cannot pin to one core\n");
    return 1;
  }
  tsrl::bench::BenchOpener opener;
  if (gnutls_global_init() != 0) {
    std::fprintf(stderr, "GnuTLS did not initialise\n");
    return 1;
  }
  std::printf("GnuTLS %s, %d rounds, %s\n", gnutls_check_version(nullptr), g_rounds,
              same_class ? "same class (GNUTLS_CPUID_OVERRIDE=0x4, NETTLE_FAT_OVERRIDE=none)"
                         : "as shipped");
  tsrl::bench::print_build_class();
  tsrl::bench::print_load("before");
  std::printf("| row | ours | GnuTLS | unit | ratio (range) |\n|---|---|---|---|---|\n");
  bool ok = true;
  for (const Row& row : kHandshakeRows)
    if (wanted(row.name)) ok &= handshake_row(row);
  for (const Row& row : kBulkRows)
    if (wanted(row.name)) ok &= bulk_row(row);
  if (wanted("memory")) memory_rows();
  tsrl::bench::print_load("after");
  gnutls_global_deinit();
  if (same_class || !ok) return ok ? 0 : 1;
  // GnuTLS and nettle read their code paths from the environment as they load: restart.
  std::fflush(stdout);
  if (setenv(kSameClassEnv, "1", 1) == 0 && setenv("GNUTLS_CPUID_OVERRIDE", "0x4", 1) == 0 &&
      setenv("NETTLE_FAT_OVERRIDE", "none", 1) == 0)
    execv("/proc/self/exe", argv);
  std::perror("cannot restart with the same-class code paths");
  return 1;
}
