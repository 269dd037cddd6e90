// The socket tests of this suite, with loopback UDP endpoints as datagram BIOs.
#pragma once

#include <cstdint>

#include "support/socket_fixture.h"
#include "tessrel/bio.h"

namespace tsrl::test {

class UdpTest : public SocketTest {
 protected:
  // A UDP socket bound to a free loopback port, as a datagram BIO that closes it.
  static BIO* udp_bio(uint16_t* port) {
    const int s = BIO_socket(2, 2, 17, 0);
    if (s < 0) return nullptr;
    BIO_ADDR* a = loopback(0);
    const int ok = BIO_listen(s, a, 0);
    BIO_ADDR_free(a);
    if (!ok) {
      BIO_closesocket(s);
      return nullptr;
    }
    *port = local_port(s);
    return BIO_new_dgram(s, BIO_CLOSE);
  }
};

}  // namespace tsrl::test
