// Queries of an established connection: the ephemeral keys of the key exchange (control commands
// 109 and 133), the record layers' buffers released and made again, and the record layers'
// compression methods.
#include <gtest/gtest.h>

#include "conn_pair.h"
#include "internal/comp.h"
#include "ssl/record/methods/recmethod_local.h"
#include "ssl/ssl_local.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl_ctrl.h"

namespace tsrl::test {
namespace {

using ConnQueries = ConnPair;

EVP_PKEY* tmp_key(SSL* s, int cmd) {
  EVP_PKEY* key = nullptr;
  return SSL_ctrl(s, cmd, 0, &key) == 1 ? key : nullptr;
}

struct KexCase {
  const char* name;
  int version;
  const char* groups;
  const char* key_type;
  int bits;
  bool server_keeps_its_key;  // a TLS 1.2 server drops its key once the secret is derived
};

TEST_F(ConnQueries, EphemeralKeysOfTheKeyExchange) {
  const KexCase cases[] = {
      {"TLS 1.3 x25519", TLS1_3_VERSION, "X25519", "X25519", 253, true},
      {"TLS 1.3 P-256", TLS1_3_VERSION, "P-256", "EC", 256, true},
      {"TLS 1.3 ffdhe2048", TLS1_3_VERSION, "ffdhe2048", "DH", 2048, true},
      // The server's certificate is a P-256 key, so a TLS 1.2 client must offer that curve.
      {"TLS 1.2 ECDHE P-256", TLS1_2_VERSION, "P-256", "EC", 256, false},
  };
  for (const KexCase& c : cases) {
    SCOPED_TRACE(c.name);
    max_version(c.version);
    ASSERT_EQ(SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(c.groups)), 1);
    connect_objects();
    // No session yet: nothing to hand out.
    EXPECT_EQ(tmp_key(client_, SSL_CTRL_GET_PEER_TMP_KEY), nullptr);
    EXPECT_EQ(tmp_key(server_, SSL_CTRL_GET_TMP_KEY), nullptr);
    ASSERT_TRUE(handshake()) << errors();
    ASSERT_EQ(SSL_version(client_), c.version);

    EVP_PKEY* peer = tmp_key(client_, SSL_CTRL_GET_PEER_TMP_KEY);
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(EVP_PKEY_is_a(peer, c.key_type));
    EXPECT_EQ(EVP_PKEY_get_bits(peer), c.bits);
    // A reference of the caller's: freeing it leaves the connection's key.
    EVP_PKEY_free(peer);
    peer = tmp_key(client_, SSL_CTRL_GET_PEER_TMP_KEY);
    EXPECT_EQ(peer, tsrl_ssl_connection(client_)->s3.peer_tmp_key);

    EVP_PKEY* own = tmp_key(server_, SSL_CTRL_GET_TMP_KEY);
    if (c.server_keeps_its_key) {
      ASSERT_NE(own, nullptr);
      // What the client holds of the server is the public half of the server's own key.
      EXPECT_EQ(EVP_PKEY_eq(own, peer), 1);
      EVP_PKEY_free(own);
    } else {
      EXPECT_EQ(own, nullptr);
    }
    EVP_PKEY_free(peer);
    // Without a place to store the key, nothing is handed out.
    EXPECT_EQ(SSL_ctrl(client_, SSL_CTRL_GET_PEER_TMP_KEY, 0, nullptr), 0);
    exchange("after the key exchange");
  }
}

TSRL_RECORD_LAYER* read_layer(SSL* s) { return tsrl_ssl_connection(s)->rlayer.rrl; }

// Pipelines set on an established connection reach the layers of its next keys; records that
// arrive together are read ahead and handed over in order, also after the buffers are released.
TSRL_RECORD_LAYER* write_layer(SSL* s) { return tsrl_ssl_connection(s)->rlayer.wrl; }

// Settings changed on an established connection reach the layers it reads and writes with now:
// options both, a set mode bit and read-ahead the read layer, the largest fragment the write
// layer. Cleared mode bits tell no layer.
TEST_F(ConnQueries, LaterSettingsReachTheEstablishedRecordLayers) {
  connect_objects();
  ASSERT_TRUE(handshake()) << errors();
  constexpr uint64_t kOption = 1ULL << 40;
  ASSERT_NE(SSL_set_options(client_, kOption) & kOption, 0u);
  EXPECT_NE(read_layer(client_)->options & kOption, 0u);
  EXPECT_NE(write_layer(client_)->options & kOption, 0u);
  ASSERT_EQ(SSL_clear_options(client_, kOption) & kOption, 0u);
  EXPECT_EQ(read_layer(client_)->options & kOption, 0u);
  EXPECT_EQ(write_layer(client_)->options & kOption, 0u);

  constexpr long kMode = 0x8;  // no automatic chain: nothing after the handshake reads it
  ASSERT_NE(SSL_ctrl(client_, SSL_CTRL_MODE, kMode, nullptr) & kMode, 0);
  EXPECT_NE(read_layer(client_)->mode & kMode, 0u);
  EXPECT_EQ(write_layer(client_)->mode & kMode, 0u);
  ASSERT_EQ(SSL_ctrl(client_, SSL_CTRL_CLEAR_MODE, kMode, nullptr) & kMode, 0);
  EXPECT_NE(read_layer(client_)->mode & kMode, 0u);

  SSL_set_read_ahead(client_, 1);
  EXPECT_EQ(read_layer(client_)->read_ahead, 1);
  ASSERT_EQ(SSL_ctrl(client_, SSL_CTRL_SET_MAX_SEND_FRAGMENT, 1024, nullptr), 1);
  EXPECT_EQ(write_layer(client_)->max_frag_len, 1024u);
  // The largest record the server now receives is a fragment of 1024 bytes.
  const std::string text(3000, 'f');
  ASSERT_EQ(SSL_write(client_, text.data(), static_cast<int>(text.size())),
            static_cast<int>(text.size()));
  char buf[4096];
  EXPECT_EQ(SSL_read(server_, buf, sizeof(buf)), 1024) << errors();
}

TEST_F(ConnQueries, PipelinesSetAfterTheHandshakeReachTheReadLayerAtOnce) {
  max_version(TLS1_3_VERSION);
  connect_objects();
  ASSERT_TRUE(handshake()) << errors();
  for (SSL* s : {client_, server_})
    ASSERT_EQ(SSL_ctrl(s, SSL_CTRL_SET_MAX_PIPELINES, 8, nullptr), 1);
  EXPECT_EQ(read_layer(client_)->max_pipelines, 8u);
  exchange("before the key update");
  ASSERT_EQ(SSL_key_update(client_, SSL_KEY_UPDATE_REQUESTED), 1);
  exchange("carries the key update");
  exchange("answers it");
  for (SSL* s : {client_, server_}) EXPECT_EQ(read_layer(s)->max_pipelines, 8u);

  auto burst = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::string parts[] = {"first", "second", "third"};
    for (const std::string& p : parts)
      ASSERT_EQ(SSL_write(server_, p.data(), static_cast<int>(p.size())),
                static_cast<int>(p.size()));
    for (const std::string& p : parts) {
      char buf[16];
      ASSERT_EQ(SSL_read(client_, buf, sizeof(buf)), static_cast<int>(p.size())) << errors();
      EXPECT_EQ(std::string(buf, p.size()), p);
    }
    EXPECT_EQ(SSL_pending(client_), 0);
  };
  burst("with pipelines");
  for (SSL* s : {client_, server_}) EXPECT_EQ(SSL_free_buffers(s), 1);
  burst("after a release");
}

TEST_F(ConnQueries, BuffersAreReleasedOnlyWithNothingPending) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    max_version(version);
    connect_objects();
    ASSERT_TRUE(handshake()) << errors();
    exchange("before");
    for (SSL* s : {client_, server_}) EXPECT_EQ(SSL_free_buffers(s), 1);
    // Released twice is still released; the next record makes them again.
    EXPECT_EQ(SSL_free_buffers(client_), 1);
    exchange("after a release");
    for (SSL* s : {client_, server_}) EXPECT_EQ(SSL_alloc_buffers(s), 1);
    exchange("after an allocation");

    // A record read but not yet handed over in full keeps the buffers.
    ASSERT_EQ(SSL_write(server_, "pending", 7), 7);
    char one = 0;
    ASSERT_EQ(SSL_read(client_, &one, 1), 1);
    EXPECT_EQ(SSL_free_buffers(client_), 0);
    char rest[8];
    ASSERT_EQ(SSL_read(client_, rest, sizeof(rest)), 6);
    EXPECT_EQ(std::string(rest, 6), "ending");
    EXPECT_EQ(SSL_free_buffers(client_), 1);
    exchange("at the end");
  }
  EXPECT_EQ(SSL_free_buffers(nullptr), 0);
  EXPECT_EQ(SSL_alloc_buffers(nullptr), 0);
  // A QUIC object's buffers are its QUIC layer's: allocating asks nothing, releasing refuses.
  SSL_CTX* qctx = SSL_CTX_new(TSRL_QUIC_client_method());
  ASSERT_NE(qctx, nullptr);
  SSL* quic = SSL_new(qctx);
  ASSERT_NE(quic, nullptr);
  EXPECT_EQ(SSL_alloc_buffers(quic), 1);
  EXPECT_EQ(SSL_free_buffers(quic), 0);
  SSL_free(quic);
  SSL_CTX_free(qctx);
}

// The release-buffers mode: an idle connection holds no record buffers, in either direction,
// and a record not yet handed over in full keeps the read buffer until it is.
TEST_F(ConnQueries, TheReleaseBuffersModeFreesIdleRecordBuffers) {
  constexpr long kReleaseBuffers = 0x10;
  auto held = [](SSL* s) {
    const TSRL_RECORD_LAYER* r = read_layer(s);
    const TSRL_RECORD_LAYER* w = write_layer(s);
    return r->rbuf.buf != nullptr || (w->numwpipes > 0 && w->wbuf[0].buf != nullptr);
  };
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const bool release : {false, true}) {
      SCOPED_TRACE(testing::Message() << version << (release ? " released" : " kept"));
      max_version(version);
      for (SSL_CTX* c : {sctx_, cctx_})
        ASSERT_EQ(SSL_CTX_ctrl(c, release ? SSL_CTRL_MODE : SSL_CTRL_CLEAR_MODE, kReleaseBuffers,
                               nullptr) &
                      kReleaseBuffers,
                  release ? kReleaseBuffers : 0);
      connect_objects();
      ASSERT_TRUE(handshake()) << errors();
      exchange("idle after this");
      for (SSL* s : {client_, server_}) EXPECT_EQ(held(s), !release);
      if (!release) continue;

      ASSERT_EQ(SSL_write(server_, "pending", 7), 7);
      EXPECT_FALSE(held(server_));
      char one = 0;
      ASSERT_EQ(SSL_read(client_, &one, 1), 1);
      EXPECT_NE(read_layer(client_)->rbuf.buf, nullptr);
      char rest[8];
      ASSERT_EQ(SSL_read(client_, rest, sizeof(rest)), 6);
      EXPECT_EQ(std::string(rest, 6), "ending");
      EXPECT_FALSE(held(client_));
      exchange("made again for the next records");
      for (SSL* s : {client_, server_}) EXPECT_FALSE(held(s));
    }
  }
}

// With read-ahead a read layer takes in bytes of the next epoch (the server's encrypted flight
// behind its ServerHello, records behind a key update): each key change hands them on to the
// new layer, which reads them before the transport.
TEST_F(ConnQueries, ReadAheadBytesReachTheNextReadLayer) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    max_version(version);
    connect_objects();
    for (SSL* s : {client_, server_}) SSL_set_read_ahead(s, 1);
    ASSERT_TRUE(handshake()) << errors();
    exchange("right after the handshake");
    if (version != TLS1_3_VERSION) continue;
    ASSERT_EQ(SSL_key_update(server_, SSL_KEY_UPDATE_NOT_REQUESTED), 1);
    // The key update and a record under the new keys reach the client in one read.
    ASSERT_EQ(SSL_write(server_, "after the update", 16), 16);
    char buf[32];
    ASSERT_EQ(SSL_read(client_, buf, sizeof(buf)), 16) << errors();
    EXPECT_EQ(std::string(buf, 16), "after the update");
    exchange("and on");
  }
}

// A method of a known type: the record layer only holds it.
COMP_METHOD kMethod = {NID_ZLIB, "test-zlib", nullptr, nullptr, nullptr, nullptr};

TEST_F(ConnQueries, CompressionMethodsAreTheRecordLayers) {
  max_version(TLS1_2_VERSION);
  connect_objects();
  ASSERT_TRUE(handshake()) << errors();
  // No compression is negotiated: no method either way.
  EXPECT_EQ(SSL_get_current_compression(client_), nullptr);
  EXPECT_EQ(SSL_get_current_expansion(client_), nullptr);
  EXPECT_EQ(SSL_get_current_compression(nullptr), nullptr);
  EXPECT_EQ(SSL_get_current_expansion(nullptr), nullptr);
  // Each query reads its own record layer: writing compresses, reading expands.
  SSL_CONNECTION* sc = tsrl_ssl_connection(client_);
  TSRL_RECORD_LAYER* wrl = sc->rlayer.wrl;
  ASSERT_NE(wrl, nullptr);
  ASSERT_EQ(wrl->compctx, nullptr);
  wrl->compctx = COMP_CTX_new(&kMethod);
  ASSERT_NE(wrl->compctx, nullptr);
  EXPECT_EQ(SSL_get_current_compression(client_), &kMethod);
  EXPECT_EQ(SSL_get_current_expansion(client_), nullptr);
  EXPECT_STREQ(SSL_COMP_get_name(SSL_get_current_compression(client_)), "test-zlib");
  // Only a TLS connection has record layers of its own.
  SSL_CTX* qctx = SSL_CTX_new(TSRL_QUIC_client_method());
  ASSERT_NE(qctx, nullptr);
  SSL* quic = SSL_new(qctx);
  ASSERT_NE(quic, nullptr);
  EXPECT_EQ(SSL_get_current_compression(quic), nullptr);
  SSL_free(quic);
  SSL_CTX_free(qctx);
  COMP_CTX_free(wrl->compctx);
  wrl->compctx = nullptr;
}

// A connection cleared after its handshake runs a second one on the same objects, on both
// versions, and what the first one made is freed with it.
TEST_F(ConnQueries, ClearedConnectionsHandshakeAgain) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    max_version(version);
    connect_objects();
    ASSERT_TRUE(handshake()) << errors();
    exchange("before the clear");
    ASSERT_EQ(SSL_clear(client_), 1);
    ASSERT_EQ(SSL_clear(server_), 1);
    ASSERT_TRUE(handshake()) << errors();
    EXPECT_EQ(SSL_version(client_), version);
    exchange("after the clear");
  }
}

}  // namespace
}  // namespace tsrl::test
