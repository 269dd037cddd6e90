// The harness of ngtcp2's HTTP/3 server: it listens on the port it was given, once started, and
// is gone, its port free again, once stopped.
#include "gtls_server.h"

#include <gtest/gtest.h>

namespace tsrl::test {
namespace {

TEST(GtlsServerHarness, StartsListeningAndStops) {
  GtlsServer server;
  for (const GtlsServerOptions& o : {GtlsServerOptions{}, GtlsServerOptions{true, "2s", ""}}) {
    ASSERT_TRUE(server.start(o)) << server.why();
    EXPECT_TRUE(server.alive());
    EXPECT_TRUE(udp_port_taken(server.port()));
    EXPECT_EQ(server.file_contents().size(), GtlsServer::kFileSize);
    EXPECT_TRUE(server.stop());
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(udp_port_taken(server.port()));
  }
}

TEST(GtlsServerHarness, BadOptionIsAFailedStart) {
  GtlsServer server;
  GtlsServerOptions o;
  o.idle_timeout = "not-a-duration";
  EXPECT_FALSE(server.start(o));
  EXPECT_FALSE(server.running());
}

}  // namespace
}  // namespace tsrl::test
