/*
 * Builds a TLS server and client in one process and drives both ends from a single thread. The two
 * contexts are made at set-up, and a test may adjust them until connect_objects creates the
 * connection objects and joins them by an in-memory pipe. Then handshake alternates the ends until
 * both finish, and exchange sends a text each way. The objects are replaced on every connect,
 * while the contexts stay until use_methods or TearDown frees them.
 */
#include "conn_pair.h"

#include "tessrel/err.h"
#include "tessrel/ssl_ctrl.h"

namespace tsrl::test {

std::string server_data(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_server/data/" + name;
}

void ConnPair::SetUp() {
  OpenerTest::SetUp();
  pair_libctx_ = make_library_context();
  use_methods(TLS_server_method(), TLS_client_method());
}

// Calling this again discards everything set on the earlier contexts, so it comes before a test's
// own settings.
void ConnPair::use_methods(const SSL_METHOD* server, const SSL_METHOD* client) {
  SSL_CTX_free(sctx_);
  SSL_CTX_free(cctx_);
  sctx_ = SSL_CTX_new_ex(pair_libctx_, nullptr, server);
  cctx_ = SSL_CTX_new_ex(pair_libctx_, nullptr, client);
  ASSERT_NE(sctx_, nullptr);
  ASSERT_NE(cctx_, nullptr);
  use_identity(sctx_, "server_ec.pem", "server_ec.key");
  verify_peer(cctx_, SSL_VERIFY_PEER);
}

void ConnPair::use_identity(SSL_CTX* ctx, const char* cert, const char* key) {
  ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, server_data(cert).c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, server_data(key).c_str(), SSL_FILETYPE_PEM), 1);
}

void ConnPair::verify_peer(SSL_CTX* ctx, int mode) {
  ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, server_data("root.pem").c_str(), nullptr), 1);
  SSL_CTX_set_verify(ctx, mode, nullptr);
}

void ConnPair::TearDown() {
  drop();
  SSL_CTX_free(sctx_);
  SSL_CTX_free(cctx_);
  OpenerTest::TearDown();
}

void ConnPair::max_version(int v) {
  ASSERT_EQ(SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, v, nullptr), 1);
  ASSERT_EQ(SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, v, nullptr), 1);
}

void ConnPair::connect_objects(size_t pipe_size) {
  drop();
  server_ = SSL_new(sctx_);
  client_ = SSL_new(cctx_);
  ASSERT_NE(server_, nullptr);
  ASSERT_NE(client_, nullptr);
  BIO* a = nullptr;
  BIO* b = nullptr;
  ASSERT_EQ(BIO_new_bio_pair(&a, pipe_size, &b, pipe_size), 1);
  // One BIO serves both directions, and SSL_set_bio hands it to the object, so drop frees no BIO
  // itself.
  SSL_set_bio(server_, a, a);
  SSL_set_bio(client_, b, b);
  SSL_set_accept_state(server_);
  SSL_set_connect_state(client_);
  ASSERT_EQ(SSL_set1_host(client_, "server.test"), 1);
}

bool ConnPair::handshake() {
  bool sdone = false, cdone = false;
  for (int round = 0; round < 200 && !(sdone && cdone); ++round) {
    for (SSL* s : {client_, server_}) {
      bool& done = s == client_ ? cdone : sdone;
      if (done) continue;
      const int r = SSL_do_handshake(s);
      done = r == 1;
      // The first failure ends the loop before the peer runs again: when the client refuses a
      // certificate in round 1, its alert still waits in the pipe, and the caller must step the
      // server to have it read.
      if (!done && SSL_get_error(s, r) != SSL_ERROR_WANT_READ) return false;
    }
  }
  return sdone && cdone;
}

void ConnPair::exchange(const std::string& text) {
  char buf[256];
  ASSERT_LE(text.size(), sizeof(buf));
  for (SSL* from : {server_, client_}) {
    SSL* to = from == server_ ? client_ : server_;
    ASSERT_EQ(SSL_write(from, text.data(), static_cast<int>(text.size())),
              static_cast<int>(text.size()));
    carry();
    ASSERT_EQ(SSL_read(to, buf, sizeof(buf)), static_cast<int>(text.size())) << errors();
    EXPECT_EQ(std::string(buf, text.size()), text);
  }
}

void ConnPair::drop() {
  SSL_free(server_);
  SSL_free(client_);
  // Null pointers let connect_objects and TearDown call this repeatedly without a double free.
  server_ = client_ = nullptr;
}

std::string ConnPair::errors() {
  std::string out;
  // Printing empties the error queue, so a second call returns only newer errors.
  ERR_print_errors_cb(
      [](const char* str, size_t len, void* u) {
        static_cast<std::string*>(u)->append(str, len);
        return 1;
      },
      &out);
  return out;
}

}  // namespace tsrl::test
