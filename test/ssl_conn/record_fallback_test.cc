// A read layer that a connection's own record method will not make falls back to the method of
// the layer it replaces, and the bytes the old layer read ahead reach the new one.
#include <gtest/gtest.h>

#include <string>

#include "conn_pair.h"
#include "ssl/record/recordmethod.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_local.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace tsrl::test {
namespace {

// The stream method, except that it declines every layer, as a method does for keys or a
// version it has no support for.
TSRL_RECORD_METHOD declining_method() {
  TSRL_RECORD_METHOD m = tls_record_method;
  m.new_record_layer = [](TSRL_LIB_CTX*, const char*, int, int, int, int, uint16_t, unsigned char*,
                          size_t, unsigned char*, size_t, unsigned char*, size_t, unsigned char*,
                          size_t, const EVP_CIPHER*, size_t, int, const EVP_MD*, COMP_METHOD*,
                          const EVP_MD*, BIO*, BIO*, BIO*, BIO_ADDR*, BIO_ADDR*, const TSRL_PARAM*,
                          const TSRL_PARAM*, const TSRL_DISPATCH*, void*, void*,
                          TSRL_RECORD_LAYER**) { return RLAYER_RET_NON_FATAL; };
  return m;
}

using RecordFallback = ConnPair;

// A KeyUpdate and data under the new keys arrive together; the receiving layer reads both
// ahead, and the layer for the new keys is made by the fallback.
TEST_F(RecordFallback, TakesTheBytesTheOldReadLayerReadAhead) {
  max_version(TLS1_3_VERSION);
  connect_objects();
  ASSERT_TRUE(handshake()) << errors();
  // The tickets, read before the declining method is in place.
  char buf[16];
  ASSERT_EQ(SSL_write(server_, "before", 6), 6) << errors();
  ASSERT_EQ(SSL_read(client_, buf, sizeof buf), 6) << errors();

  SSL_set_read_ahead(client_, 1);
  ASSERT_EQ(SSL_key_update(server_, SSL_KEY_UPDATE_NOT_REQUESTED), 1) << errors();
  ASSERT_EQ(SSL_write(server_, "after", 5), 5) << errors();
  const TSRL_RECORD_METHOD declining = declining_method();
  tsrl_ssl_set_custom_record_layer(tsrl_ssl_connection(client_), &declining, nullptr);
  const int n = SSL_read(client_, buf, sizeof buf);
  ASSERT_EQ(n, 5) << "SSL_get_error " << SSL_get_error(client_, n) << " " << errors();
  EXPECT_EQ(std::string(buf, 5), "after");
  EXPECT_EQ(tsrl_ssl_connection(client_)->rlayer.rrlmethod, &tls_record_method);
  tsrl_ssl_set_custom_record_layer(tsrl_ssl_connection(client_), nullptr, nullptr);
}

}  // namespace
}  // namespace tsrl::test
