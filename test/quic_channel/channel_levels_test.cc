// The handshake layer's callbacks into the channel and the discarding of encryption levels:
// crypto bytes go to the stream of the current level, secrets only move a level up and never
// past unread crypto data, completion needs the peer's transport parameters, confirmation needs
// completion, and levels are discarded once and never the 1-RTT one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quic_channel/channel_fixture.h"
#include "support/err_peek.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::ChannelTest;

// The direction argument of ch_on_handshake_yield_secret, seen from the client: 0 keys what it
// receives, 1 what it sends.
constexpr int kRecv = 0;
constexpr int kSend = 1;

// Calls the handshake layer's callbacks by hand, with ch_ as their argument, so no TLS handshake
// has to run. Until a test yields a secret, both directions of the channel stand at the Initial
// level. Only tests that need a started client call start().
class ChannelLevels : public ChannelTest {
 protected:
  // Yields a secret of the suite's length; on failure the digest stays ours and is freed.
  int yield(uint32_t level, int direction) {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EXPECT_NE(md, nullptr);
    // 32 bytes is the output length of SHA-256. The fill byte differs for each pair of level and
    // direction, so no two secrets are alike.
    const Bytes secret(32, static_cast<unsigned char>(0x40 + level * 2 + direction));
    const int ok = ch_on_handshake_yield_secret(level, direction, kQrlSuiteAes128Gcm, md,
                                                secret.data(), secret.size(), ch_);
    if (!ok) EVP_MD_free(md);
    return ok;
  }
  // Puts the text straight into the space's receive stream at offset 0, without a packet and
  // without counting it against the flow control window. A test that goes on to release the bytes
  // has to do that counting itself. The offset is fixed, so queue only once per space.
  void queue_crypto(uint32_t space, const char* text) {
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(text));
    ASSERT_EQ(tsrl_quic_rstream_queue_data(ch_->crypto_recv[space], nullptr, 0, data,
                                           std::char_traits<char>::length(text), 0),
              1);
  }
  // Gives an empty string both for no cause and for a cause without a reason, so a caller that
  // must tell them apart checks the cause first, as expect_error does.
  std::string reason() const {
    const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
    return c != nullptr && c->reason != nullptr ? std::string(c->reason, c->reason_len) : "";
  }
  // The connection ended with this error.
  void expect_error(uint64_t code, uint64_t frame_type, const char* text) const {
    const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->error_code, code);
    EXPECT_EQ(c->frame_type, frame_type);
    EXPECT_EQ(reason(), text);
  }
};

TEST_F(ChannelLevels, CryptoBytesGoToTheStreamOfTheSendLevel) {
  const unsigned char hello[] = "hello";
  size_t consumed = 0;
  ASSERT_EQ(ch_on_crypto_send(hello, 5, &consumed, ch_), 1);
  EXPECT_EQ(consumed, 5u);
  EXPECT_EQ(tsrl_quic_sstream_get_cur_size(ch_->crypto_send[kQuicPnSpaceInitial]), 5u);
  ASSERT_EQ(yield(kQuicEncLevelHandshake, kSend), 1);
  EXPECT_EQ(ch_->tx_enc_level, kQuicEncLevelHandshake);
  // Only the send level picks the stream: these 3 bytes land in the Handshake stream, while the 5
  // queued earlier stay in the Initial one, since nothing has ticked to send them.
  ASSERT_EQ(ch_on_crypto_send(hello, 3, &consumed, ch_), 1);
  EXPECT_EQ(tsrl_quic_sstream_get_cur_size(ch_->crypto_send[kQuicPnSpaceHandshake]), 3u);
  EXPECT_EQ(tsrl_quic_sstream_get_cur_size(ch_->crypto_send[kQuicPnSpaceInitial]), 5u);
}

TEST_F(ChannelLevels, RecordsAreReadAndReleasedAtTheReceiveLevel) {
  queue_crypto(kQuicPnSpaceInitial, "server hello");
  const unsigned char* rec = nullptr;
  size_t len = 0;
  // The depacketiser counts what arrives against the space's window.
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&ch_->crypto_rxfc[kQuicPnSpaceInitial], 12, 0), 1);
  ASSERT_EQ(ch_on_crypto_recv_record(&rec, &len, ch_), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec), len), "server hello");
  // Taken before the release, which may raise the credit given to the peer but must not lower it.
  const uint64_t cwm = tsrl_quic_rxfc_get_cwm(&ch_->crypto_rxfc[kQuicPnSpaceInitial]);
  ASSERT_EQ(ch_on_crypto_release_record(len, ch_), 1);
  // Reading alone retires nothing; the release moves the read mark, here from 0 to the 12 bytes of
  // the text.
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&ch_->crypto_rxfc[kQuicPnSpaceInitial]), len);
  EXPECT_GE(tsrl_quic_rxfc_get_cwm(&ch_->crypto_rxfc[kQuicPnSpaceInitial]), cwm);
  // An empty stream is a success with length 0, not a failure.
  ASSERT_EQ(ch_on_crypto_recv_record(&rec, &len, ch_), 1);
  EXPECT_EQ(len, 0u);
}

TEST_F(ChannelLevels, ReadingPastUnreadDataOfALowerLevelIsAnError) {
  // Accepted because the Initial stream is still empty. The data queued next arrives too late, and
  // the following read finds it.
  ASSERT_EQ(yield(kQuicEncLevelHandshake, kRecv), 1);
  queue_crypto(kQuicPnSpaceInitial, "late");
  const unsigned char* rec = nullptr;
  size_t len = 0;
  EXPECT_EQ(ch_on_crypto_recv_record(&rec, &len, ch_), 0);
  // 0x06 is the type of the CRYPTO frame.
  expect_error(kQuicErrProtocolViolation, 0x06u, "crypto stream data in wrong EL");
}

TEST_F(ChannelLevels, AReceiveSecretPastUnreadDataIsAnError) {
  queue_crypto(kQuicPnSpaceInitial, "unread");
  EXPECT_EQ(yield(kQuicEncLevelHandshake, kRecv), 0);
  // The refusal comes before any state changes: the level stays and no new secret is flagged.
  EXPECT_EQ(ch_->rx_enc_level, kQuicEncLevelInitial);
  EXPECT_EQ(ch_->have_new_rx_secret, 0u);
  expect_error(kQuicErrProtocolViolation, 0x06u, "crypto stream data in wrong EL");
}

TEST_F(ChannelLevels, SecretsOnlyMoveALevelUp) {
  EXPECT_EQ(yield(kQuicEncLevelInitial, kSend), 0);
  EXPECT_EQ(yield(kQuicEncLevelInitial, kRecv), 0);
  // A level may be skipped, here from Initial directly to 1-RTT. Each direction keeps its own
  // level, so the send side can still move up afterwards.
  ASSERT_EQ(yield(kQuicEncLevel1Rtt, kRecv), 1);
  EXPECT_EQ(ch_->rx_enc_level, kQuicEncLevel1Rtt);
  EXPECT_EQ(ch_->have_new_rx_secret, 1u);
  EXPECT_EQ(yield(kQuicEncLevel1Rtt, kRecv), 0);
  EXPECT_EQ(yield(kQuicEncLevelHandshake, kRecv), 0);
  ASSERT_EQ(yield(kQuicEncLevel1Rtt, kSend), 1);
  EXPECT_EQ(yield(kQuicEncLevel1Rtt, kSend), 0);
  EXPECT_EQ(yield(kQuicEncLevel1Rtt + 1, kSend), 0);
  // A secret for a wrong level is merely refused with 0. Unlike unread crypto data, it does not
  // end the connection.
  EXPECT_FALSE(tsrl_quic_channel_get_terminate_cause(ch_));
}

TEST_F(ChannelLevels, CompletionNeedsOneRttAndThePeersParameters) {
  // The send level is still Initial, so the call fails without a terminate cause. Once that level
  // is 1-RTT, the missing parameters become a connection error.
  EXPECT_EQ(ch_on_handshake_complete(ch_), 0);
  EXPECT_FALSE(tsrl_quic_channel_get_terminate_cause(ch_));
  ASSERT_EQ(yield(kQuicEncLevel1Rtt, kSend), 1);
  EXPECT_EQ(ch_on_handshake_complete(ch_), 0);
  // A TLS alert is carried as 0x100 plus its number: 0x100 + 0x6D (109, missing_extension) =
  // 0x16D.
  expect_error(0x16Du, 0x06u, "no transport parameters received");
  EXPECT_EQ(ch_->handshake_complete, 0u);
}

TEST_F(ChannelLevels, CompletionFreesOurParametersAndAClientWaitsToConfirm) {
  start();
  ASSERT_NE(ch_->local_transport_params, nullptr);
  ASSERT_EQ(yield(kQuicEncLevel1Rtt, kSend), 1);
  // Set by hand in place of receiving the peer's parameters; without it completion would end the
  // connection.
  ch_->got_remote_transport_params = 1;
  ASSERT_EQ(ch_on_handshake_complete(ch_), 1);
  EXPECT_EQ(ch_->handshake_complete, 1u);
  EXPECT_EQ(ch_->local_transport_params, nullptr);
  EXPECT_EQ(ch_->qrx->allow_1rtt, 1u);
  EXPECT_EQ(ch_->txp->handshake_complete, 1u);
  EXPECT_EQ(ch_->handshake_confirmed, 0u);
  EXPECT_EQ(ch_->txp->want_handshake_done, 0u);
  // Completing twice is refused, whereas confirming twice, at the end of this test, succeeds and
  // changes nothing.
  EXPECT_EQ(ch_on_handshake_complete(ch_), 0);
  ASSERT_EQ(tsrl_quic_channel_on_handshake_confirmed(ch_), 1);
  EXPECT_EQ(ch_->handshake_confirmed, 1u);
  EXPECT_NE(ch_->el_discarded & (1u << kQuicEncLevelHandshake), 0u);
  EXPECT_EQ(ch_->crypto_send[kQuicPnSpaceHandshake], nullptr);
  EXPECT_EQ(tsrl_quic_channel_on_handshake_confirmed(ch_), 1);
}

TEST_F(ChannelLevels, ConfirmationBeforeCompletionIsAProtocolViolation) {
  EXPECT_EQ(tsrl_quic_channel_on_handshake_confirmed(ch_), 0);
  // 0x1E is the type of the HANDSHAKE_DONE frame, which is what confirms a client.
  expect_error(kQuicErrProtocolViolation, 0x1Eu,
               "handshake cannot be confirmed before it is completed");
  EXPECT_EQ(ch_->handshake_confirmed, 0u);
  // The error entry is saved for the application, which gets it back on its queue.
  ERR_clear_error();
  tsrl_quic_channel_restore_err_state(ch_);
  EXPECT_NE(tsrl::test::error_data().find("handshake cannot be confirmed"), std::string::npos);
}

TEST_F(ChannelLevels, LevelsAreDiscardedOnceAndNever1Rtt) {
  start();
  EXPECT_EQ(ch_discard_el(ch_, kQuicEncLevel1Rtt), 0);
  ASSERT_EQ(ch_discard_el(ch_, kQuicEncLevelInitial), 1);
  EXPECT_EQ(ch_->el_discarded, 1u << kQuicEncLevelInitial);
  EXPECT_EQ(ch_->crypto_send[kQuicPnSpaceInitial], nullptr);
  EXPECT_EQ(ch_->crypto_recv[kQuicPnSpaceInitial], nullptr);
  // The packetiser keeps its own pointer to the crypto stream, which has to be cleared along with
  // the channel's or it would be left pointing at a freed stream.
  EXPECT_EQ(ch_->txp->args.crypto[kQuicPnSpaceInitial], nullptr);
  EXPECT_FALSE(tsrl_qtx_is_enc_level_provisioned(ch_->qtx, kQuicEncLevelInitial));
  // Repeating a discard is a success that leaves the mask as it was.
  EXPECT_EQ(ch_discard_el(ch_, kQuicEncLevelInitial), 1);
  EXPECT_EQ(ch_->el_discarded, 1u << kQuicEncLevelInitial);
  // Crypto bytes for a discarded space have nowhere to go.
  size_t consumed = 0;
  const unsigned char b[1] = {0};
  // The send level is still Initial, whose stream is gone, so the write fails.
  EXPECT_EQ(ch_on_crypto_send(b, 1, &consumed, ch_), 0);
  // 0-RTT has no crypto streams of its own.
  ASSERT_EQ(ch_discard_el(ch_, kQuicEncLevel0Rtt), 1);
  // 0-RTT shares the application packet number space with 1-RTT, so discarding it must leave that
  // space's stream in place.
  EXPECT_NE(ch_->crypto_send[kQuicPnSpaceApp], nullptr);
}

}  // namespace
