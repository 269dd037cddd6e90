// The stream-object suite's rig (a QUIC connection against the in-process echo server at the
// test's clock), with a handshake that starts from a connection already made, so that a test
// can change settings before it.
#pragma once

#include "quic_xso/xso_rig.h"

namespace tsrl::test {

class CtlRig : public XsoRig {
 protected:
  QUIC_CHANNEL* ch() { return qc_->ch; }

  // The first connect only sends the first flight; then runs until both sides confirmed.
  void handshake() {
    ASSERT_EQ(tsrl_quic_connect(ssl_), -1);
    ASSERT_EQ(tsrl_quic_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
    ASSERT_TRUE(run([&] {
      return tsrl_quic_connect(ssl_) == 1 && tsrl_quic_channel_is_handshake_confirmed(ch()) &&
             server_->handshake_completed();
    }));
    ERR_clear_error();
  }
};

}  // namespace tsrl::test
