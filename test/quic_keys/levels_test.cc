// The QUIC packet-protection suites and the life of an encryption level: provisioning, the
// 1-RTT key update with its two key slots and cooldown, discarding, and the refused inputs.
#include <gtest/gtest.h>

#include <cstring>

#include "ssl/quic/quic_initial_secret.h"
#include "ssl/quic/quic_record_shared.h"
#include "support/err_peek.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/quic_layers.h"
#include "support/quic_levels.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::last_reason;
using tsrl::test::quic_seal;
using tsrl::test::QuicLevelSet;
using tsrl::test::slot_iv;
using tsrl::test::to_hex;

// ERR_GET_REASON strips the library part of the packed error code, leaving a value that can be
// compared with last_reason().
constexpr int kInternal = ERR_GET_REASON(ERR_R_INTERNAL_ERROR);
constexpr int kInvalidArg = ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT);

// One suite's expected constants. The lengths are in bytes; max_pkt and max_forged count packets.
struct SuiteRow {
  uint32_t id;
  const char* cipher;
  const char* md;
  uint32_t secret, key, iv, tag, hp_key, hp_cipher;
  uint64_t max_pkt, max_forged;
};

// RFC 9001 sections 5.3, 5.4 and 6.6.
constexpr SuiteRow kRows[] = {
    {1, "AES-128-GCM", "SHA256", 32, 16, 12, 16, 16, 1, uint64_t{1} << 23, uint64_t{1} << 52},
    {2, "AES-256-GCM", "SHA384", 48, 32, 12, 16, 32, 2, uint64_t{1} << 23, uint64_t{1} << 52},
    {3, "ChaCha20-Poly1305", "SHA256", 32, 32, 12, 16, 32, 3, 0xfffffffffffffffe,
     uint64_t{1} << 36},
};

TEST(QuicSuites, EachSuiteHasItsRfcValuesAndLimits) {
  for (const SuiteRow& r : kRows) {
    SCOPED_TRACE(r.cipher);
    EXPECT_STREQ(tsrl_qrl_get_suite_cipher_name(r.id), r.cipher);
    EXPECT_STREQ(tsrl_qrl_get_suite_md_name(r.id), r.md);
    EXPECT_EQ(tsrl_qrl_get_suite_secret_len(r.id), r.secret);
    EXPECT_EQ(tsrl_qrl_get_suite_cipher_key_len(r.id), r.key);
    EXPECT_EQ(tsrl_qrl_get_suite_cipher_iv_len(r.id), r.iv);
    EXPECT_EQ(tsrl_qrl_get_suite_cipher_tag_len(r.id), r.tag);
    EXPECT_EQ(tsrl_qrl_get_suite_hdr_prot_key_len(r.id), r.hp_key);
    EXPECT_EQ(tsrl_qrl_get_suite_hdr_prot_cipher_id(r.id), r.hp_cipher);
    EXPECT_EQ(tsrl_qrl_get_suite_max_pkt(r.id), r.max_pkt);
    EXPECT_EQ(tsrl_qrl_get_suite_max_forged_pkt(r.id), r.max_forged);
  }
}

// 0 and 4 sit just outside the valid ids 1 to 3, and 0xffffffff is the far end. Names come back
// null and lengths 0, but the limits come back as the largest 64-bit value, so a caller comparing
// a counter with them sees no limit rather than a limit of zero.
TEST(QuicSuites, UnknownIdsHaveNoValuesAndNoLimit) {
  for (uint32_t id : {0u, 4u, 0xffffffffu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(tsrl_qrl_get_suite_cipher_name(id), nullptr);
    EXPECT_EQ(tsrl_qrl_get_suite_md_name(id), nullptr);
    EXPECT_EQ(tsrl_qrl_get_suite_secret_len(id), 0u);
    EXPECT_EQ(tsrl_qrl_get_suite_cipher_key_len(id), 0u);
    EXPECT_EQ(tsrl_qrl_get_suite_cipher_iv_len(id), 0u);
    EXPECT_EQ(tsrl_qrl_get_suite_cipher_tag_len(id), 0u);
    EXPECT_EQ(tsrl_qrl_get_suite_hdr_prot_key_len(id), 0u);
    EXPECT_EQ(tsrl_qrl_get_suite_hdr_prot_cipher_id(id), 0u);
    EXPECT_EQ(tsrl_qrl_get_suite_max_pkt(id), ~uint64_t{0});
    EXPECT_EQ(tsrl_qrl_get_suite_max_forged_pkt(id), ~uint64_t{0});
  }
}

// Helpers that compare keys by their effect: two key slots count as equal when they seal the same
// probe packet to the same bytes.
class QuicLevels : public tsrl::test::LibCtxTest {
 protected:
  // A secret of the suite's length whose bytes start at `seed`.
  static Bytes secret_of(uint32_t suite, unsigned char seed) {
    // The length follows the suite, so suite 2 with seed 0x30 gives 48 bytes running from 0x30 to
    // 0x5f.
    Bytes s(tsrl_qrl_get_suite_secret_len(suite));
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(seed + i);
    return s;
  }
  // Returns the raw result instead of asserting success, so the same helper serves the tests that
  // expect a refusal.
  int provide(QuicLevelSet& set, uint32_t level, uint32_t suite, const Bytes& secret,
              unsigned char phase, int is_tx) {
    return tsrl_qrl_enc_level_set_provide_secret(set.get(), ctx_, nullptr, level, suite, nullptr,
                                                 secret.data(), secret.size(), phase, is_tx);
  }
  // What a probe packet seals to under slot 0 of a TX 1-RTT level provided with `secret`.
  Bytes probe_of(uint32_t suite, const Bytes& secret) {
    QuicLevelSet s;
    // EXPECT is used because the fatal ASSERT macros need a function returning void.
    EXPECT_EQ(provide(s, kQuicEncLevel1Rtt, suite, secret, 0, 1), 1);
    return quic_seal(s[3], 0, 9, kHdr, kProbe);
  }
  // Packet number, header and plaintext must match those in probe_of, or equal keys would still
  // give different bytes.
  Bytes probe(QuicLevelSet& s, size_t slot) { return quic_seal(s[3], slot, 9, kHdr, kProbe); }
  // The secret of the epoch after `secret`'s, taken from a TX level's next secret.
  Bytes ku_of(uint32_t suite, const Bytes& secret) {
    QuicLevelSet s;
    EXPECT_EQ(provide(s, kQuicEncLevel1Rtt, suite, secret, 0, 1), 1);
    // Copies the bytes out before the local level set is destroyed. The ku buffer has a fixed
    // size, so only the suite's secret length is taken.
    return Bytes(s[3].ku, s[3].ku + secret.size());
  }

  const Bytes kHdr = tsrl::test::from_hex("41c0ffee");
  const Bytes kProbe = tsrl::test::from_hex("0102030405");
};

TEST_F(QuicLevels, RefusedArgumentsLeaveTheLevelUnprovisioned) {
  const Bytes s1 = secret_of(1, 1);
  // One call with one thing wrong, and the reason it must leave in the error queue.
  struct Case {
    const char* what;
    uint32_t level, suite;
    Bytes secret;
    unsigned char phase;
    int is_tx;
    int reason;
  };
  // Bad ids, levels, phase bits and directions are reported as invalid arguments, while a secret
  // whose length does not fit the suite is an internal error. Suite 1 takes 32 bytes, so both the
  // 48-byte and the 16-byte secret are refused.
  const Case cases[] = {
      {"suite 0", 1, 0, s1, 0, 0, kInvalidArg},
      {"suite 4", 1, 4, s1, 0, 0, kInvalidArg},
      {"level 4", 4, 1, s1, 0, 0, kInvalidArg},
      {"phase bit 2", 3, 1, s1, 2, 0, kInvalidArg},
      {"is_tx 2", 1, 1, s1, 0, 2, kInvalidArg},
      {"phase bit 1 below 1-RTT", 1, 1, s1, 1, 0, kInvalidArg},
      {"48-byte secret for suite 1", 1, 1, secret_of(2, 1), 0, 0, kInternal},
      {"16-byte secret for suite 1", 3, 1, Bytes(16, 7), 0, 1, kInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh set for each case keeps one refusal from hiding or causing the next.
    QuicLevelSet set;
    // Emptied first so that the reason read below comes from this call.
    ERR_clear_error();
    EXPECT_EQ(provide(set, c.level, c.suite, c.secret, c.phase, c.is_tx), 0);
    EXPECT_EQ(last_reason(), c.reason);
    // Looks at each level and not just the requested one, since a refused call must not touch a
    // neighbour either, and level 4 has no entry of its own.
    for (uint32_t l = 0; l < kQuicEncLevelNum; ++l) {
      EXPECT_EQ(tsrl_qrl_enc_level_set_have_el(set.get(), l), 0);
      EXPECT_EQ(set[l].cctx[0], nullptr);
      EXPECT_EQ(set[l].cctx[1], nullptr);
      EXPECT_EQ(set[l].md, nullptr);
    }
  }
}

// A second secret for the Handshake level is refused, while at the Initial level it replaces the
// first.
TEST_F(QuicLevels, OnlyTheInitialLevelIsProvidedTwice) {
  QuicLevelSet set;
  const Bytes a = secret_of(1, 1), b = secret_of(1, 0x40);
  ASSERT_EQ(provide(set, kQuicEncLevelHandshake, 1, a, 0, 0), 1);
  ERR_clear_error();
  EXPECT_EQ(provide(set, kQuicEncLevelHandshake, 1, b, 0, 0), 0);
  EXPECT_EQ(last_reason(), kInternal);

  ASSERT_EQ(provide(set, kQuicEncLevelInitial, 1, a, 0, 0), 1);
  // Saved before the second call, which overwrites it. The two secrets differ, so a changed IV
  // shows that the new keys were really installed.
  const Bytes iv_a = slot_iv(set[0], 0);
  ASSERT_EQ(provide(set, kQuicEncLevelInitial, 1, b, 0, 0), 1);
  EXPECT_EQ(set[0].state, kQrlElStateProvNormal);
  EXPECT_NE(to_hex(slot_iv(set[0], 0)), to_hex(iv_a));
}

// The last argument of get asks for a provisioned level: with 1 an empty or discarded level gives
// null, with 0 the empty one is returned. have_el tells the three stages apart as 0 before
// provisioning, 1 while keys are held and -1 after the discard.
TEST_F(QuicLevels, GetAndHaveFollowTheState) {
  QuicLevelSet set;
  EXPECT_EQ(tsrl_qrl_enc_level_set_get(set.get(), 4, 0), nullptr);
  EXPECT_EQ(tsrl_qrl_enc_level_set_get(set.get(), 1, 1), nullptr);
  EXPECT_EQ(tsrl_qrl_enc_level_set_get(set.get(), 1, 0), &set[1]);
  EXPECT_EQ(tsrl_qrl_enc_level_set_have_el(set.get(), 1), 0);
  ASSERT_EQ(provide(set, 1, 2, secret_of(2, 3), 0, 0), 1);
  EXPECT_EQ(tsrl_qrl_enc_level_set_get(set.get(), 1, 1), &set[1]);
  EXPECT_EQ(tsrl_qrl_enc_level_set_have_el(set.get(), 1), 1);
  tsrl_qrl_enc_level_set_discard(set.get(), 1);
  EXPECT_EQ(tsrl_qrl_enc_level_set_have_el(set.get(), 1), -1);
  EXPECT_EQ(tsrl_qrl_enc_level_set_get(set.get(), 1, 1), nullptr);
}

TEST_F(QuicLevels, DiscardIsFinalAndHarmlessTwice) {
  QuicLevelSet set;
  const Bytes s = secret_of(3, 9);
  ASSERT_EQ(provide(set, kQuicEncLevel1Rtt, 3, s, 0, 0), 1);
  tsrl_qrl_enc_level_set_discard(set.get(), kQuicEncLevel1Rtt);
  tsrl_qrl_enc_level_set_discard(set.get(), kQuicEncLevel1Rtt);
  EXPECT_EQ(set[3].state, kQrlElStateDiscarded);
  EXPECT_EQ(set[3].cctx[0], nullptr);
  EXPECT_EQ(set[3].cctx[1], nullptr);
  EXPECT_EQ(set[3].md, nullptr);
  // The next-epoch secret must be wiped across its whole buffer; two hex digits stand for each
  // byte.
  EXPECT_EQ(to_hex(set[3].ku, sizeof(set[3].ku)), std::string(2 * sizeof(set[3].ku), '0'));
  ERR_clear_error();
  // Even the secret that was accepted before is refused now, since a discarded level does not
  // return to the unprovisioned state.
  EXPECT_EQ(provide(set, kQuicEncLevel1Rtt, 3, s, 0, 0), 0);
  EXPECT_EQ(last_reason(), kInternal);
  // The Initial level too, once discarded, stays so.
  ASSERT_EQ(provide(set, kQuicEncLevelInitial, 1, secret_of(1, 2), 0, 1), 1);
  tsrl_qrl_enc_level_set_discard(set.get(), kQuicEncLevelInitial);
  EXPECT_EQ(provide(set, kQuicEncLevelInitial, 1, secret_of(1, 2), 0, 1), 0);
}

// For each suite: the receiving 1-RTT level holds epoch 0's key in slot 0 and epoch 1's in slot
// 1; after the peer's update, its end and the cooldown, epoch 2's key sits in slot 0.
TEST_F(QuicLevels, ReceiveKeyUpdateCycle) {
  for (uint32_t suite = 1; suite <= 3; ++suite) {
    SCOPED_TRACE(suite);
    const Bytes s0 = secret_of(suite, 0x10);
    // The expected secrets of epochs 1 and 2 are derived through separate sending levels, so the
    // receiving level is not checked against its own output.
    const Bytes s1 = ku_of(suite, s0), s2 = ku_of(suite, s1);
    QuicLevelSet rx;
    ASSERT_EQ(provide(rx, kQuicEncLevel1Rtt, suite, s0, 0, 0), 1);
    EXPECT_EQ(to_hex(probe(rx, 0)), to_hex(probe_of(suite, s0)));
    EXPECT_EQ(to_hex(probe(rx, 1)), to_hex(probe_of(suite, s1)));
    // Slot 1 already uses epoch 1's secret, so the stored next secret is one step further on, that
    // of epoch 2.
    EXPECT_EQ(to_hex(rx[3].ku, s2.size()), to_hex(s2));

    // Marks the peer's switch to epoch 1. A second update is refused until this one has been
    // completed and its cooldown ended.
    ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(rx.get(), 3), 1);
    EXPECT_EQ(rx[3].state, kQrlElStateProvUpdating);
    EXPECT_EQ(rx[3].key_epoch, 1u);
    ERR_clear_error();
    EXPECT_EQ(tsrl_qrl_enc_level_set_key_update(rx.get(), 3), 0);
    EXPECT_EQ(last_reason(), kInternal);

    // Ends the use of epoch 0: slot 0 is emptied and slot 1 keeps the current key.
    ASSERT_EQ(tsrl_qrl_enc_level_set_key_update_done(rx.get(), 3), 1);
    EXPECT_EQ(rx[3].state, kQrlElStateProvCooldown);
    EXPECT_EQ(rx[3].cctx[0], nullptr);
    EXPECT_EQ(to_hex(probe(rx, 1)), to_hex(probe_of(suite, s1)));
    ERR_clear_error();
    // Still refused during the cooldown, because slot 0 is empty and epoch 2's key is not
    // installed yet.
    EXPECT_EQ(tsrl_qrl_enc_level_set_key_update(rx.get(), 3), 0);
    EXPECT_EQ(last_reason(), kInternal);

    // Fills slot 0 with epoch 2's key and moves the stored secret on to epoch 3. The epoch itself
    // stays at 1, since only the next update advances it.
    ASSERT_EQ(tsrl_qrl_enc_level_set_key_cooldown_done(rx.get(), 3), 1);
    EXPECT_EQ(rx[3].state, kQrlElStateProvNormal);
    EXPECT_EQ(rx[3].key_epoch, 1u);
    EXPECT_EQ(to_hex(probe(rx, 0)), to_hex(probe_of(suite, s2)));
    EXPECT_EQ(to_hex(rx[3].ku, s2.size()), to_hex(ku_of(suite, s2)));
  }
}

// Without a running update there is no old key: the next epoch's key stays.
TEST_F(QuicLevels, UpdateDoneNeedsARunningUpdate) {
  const Bytes s0 = secret_of(3, 0x60);
  QuicLevelSet rx;
  ASSERT_EQ(provide(rx, kQuicEncLevel1Rtt, 3, s0, 0, 0), 1);
  ERR_clear_error();
  EXPECT_EQ(tsrl_qrl_enc_level_set_key_update_done(rx.get(), 3), 0);
  EXPECT_EQ(last_reason(), kInternal);
  EXPECT_EQ(rx[3].state, kQrlElStateProvNormal);
  // The refused call must not have emptied a slot: slot 1 still holds epoch 1's key.
  EXPECT_EQ(to_hex(probe(rx, 1)), to_hex(probe_of(3, ku_of(3, s0))));
  ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(rx.get(), 3), 1);
  EXPECT_EQ(tsrl_qrl_enc_level_set_key_update_done(rx.get(), 3), 1);
  ERR_clear_error();
  // The first call moved the level to the cooldown, so there is no longer an update to end.
  EXPECT_EQ(tsrl_qrl_enc_level_set_key_update_done(rx.get(), 3), 0);
  EXPECT_EQ(last_reason(), kInternal);
}

// A cooldown ended while the update is still running ends the update first.
TEST_F(QuicLevels, CooldownDoneEndsARunningUpdate) {
  const Bytes s0 = secret_of(1, 0x20);
  QuicLevelSet rx;
  ASSERT_EQ(provide(rx, kQuicEncLevel1Rtt, 1, s0, 0, 0), 1);
  ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(rx.get(), 3), 1);
  // One call does both steps, ending in the normal state with slot 0 holding the key two epochs
  // after s0.
  ASSERT_EQ(tsrl_qrl_enc_level_set_key_cooldown_done(rx.get(), 3), 1);
  EXPECT_EQ(rx[3].state, kQrlElStateProvNormal);
  EXPECT_EQ(to_hex(probe(rx, 0)), to_hex(probe_of(1, ku_of(1, ku_of(1, s0)))));
  // In the normal state there is no cooldown to end.
  ERR_clear_error();
  EXPECT_EQ(tsrl_qrl_enc_level_set_key_cooldown_done(rx.get(), 3), 0);
  EXPECT_EQ(last_reason(), kInternal);
}

// The slot follows the low bit of the epoch. Starting with phase bit 1 sets the epoch to 1, so the
// given secret's key goes to slot 1 and the following epoch's key to slot 0.
TEST_F(QuicLevels, PhaseBitOneStartsInSlotOne) {
  const Bytes s0 = secret_of(2, 0x30);
  QuicLevelSet rx;
  ASSERT_EQ(provide(rx, kQuicEncLevel1Rtt, 2, s0, 1, 0), 1);
  EXPECT_EQ(rx[3].key_epoch, 1u);
  EXPECT_EQ(to_hex(probe(rx, 1)), to_hex(probe_of(2, s0)));
  EXPECT_EQ(to_hex(probe(rx, 0)), to_hex(probe_of(2, ku_of(2, s0))));
}

// A sending level keeps one key, in slot 0, and an update replaces it at once, so it stays in the
// normal state with no cooldown to wait for.
TEST_F(QuicLevels, SendKeyUpdateSwapsSlotZero) {
  for (uint32_t suite = 1; suite <= 3; ++suite) {
    SCOPED_TRACE(suite);
    const Bytes s0 = secret_of(suite, 0x50);
    const Bytes s1 = ku_of(suite, s0), s2 = ku_of(suite, s1);
    QuicLevelSet tx;
    ASSERT_EQ(provide(tx, kQuicEncLevel1Rtt, suite, s0, 0, 1), 1);
    EXPECT_EQ(tx[3].cctx[1], nullptr);
    // A nonzero count makes the reset visible; the count belongs to the key, so a new key starts
    // again at 0.
    tx[3].op_count = 1000;
    ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx.get(), 3), 1);
    EXPECT_EQ(tx[3].state, kQrlElStateProvNormal);
    EXPECT_EQ(tx[3].key_epoch, 1u);
    EXPECT_EQ(tx[3].op_count, 0u);
    EXPECT_EQ(to_hex(probe(tx, 0)), to_hex(probe_of(suite, s1)));
    EXPECT_EQ(to_hex(tx[3].ku, s2.size()), to_hex(s2));
    // A second update straight after the first is accepted and works from the stored secret, which
    // gives epoch 2's key.
    ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx.get(), 3), 1);
    EXPECT_EQ(tx[3].key_epoch, 2u);
    EXPECT_EQ(to_hex(probe(tx, 0)), to_hex(probe_of(suite, s2)));
  }
}

TEST_F(QuicLevels, KeyUpdateStepsBelowOneRttAreRefused) {
  QuicLevelSet set;
  // The level is provisioned first, so the refusals below are due to the level's number and not to
  // missing keys.
  ASSERT_EQ(provide(set, kQuicEncLevelHandshake, 1, secret_of(1, 4), 0, 0), 1);
  // The three steps share one signature, so they can be run through the same checks as function
  // pointers.
  for (auto step : {tsrl_qrl_enc_level_set_key_update, tsrl_qrl_enc_level_set_key_update_done,
                    tsrl_qrl_enc_level_set_key_cooldown_done}) {
    ERR_clear_error();
    EXPECT_EQ(step(set.get(), kQuicEncLevelHandshake), 0);
    EXPECT_EQ(last_reason(), kInvalidArg);
  }
  EXPECT_EQ(set[1].state, kQrlElStateProvNormal);
  EXPECT_EQ(set[1].key_epoch, 0u);
}

TEST_F(QuicLevels, InitialSecretRefusesALongConnectionId) {
  QUIC_CONN_ID cid{};
  // One byte over the maximum. Only the length is set, because the call must refuse it before any
  // key is derived.
  cid.id_len = kQuicMaxConnIdLen + 1;
  tsrl::test::QuicRecordLayers layers(ctx_);
  ASSERT_TRUE(layers.ok());
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_provide_initial_secret(ctx_, nullptr, &cid, 0, layers.qrx, layers.qtx), 0);
  EXPECT_EQ(last_reason(), kInvalidArg);
  // Neither side may be left half set up: both Initial levels still report 0, not yet provisioned.
  EXPECT_EQ(tsrl_qrl_enc_level_set_have_el(layers.rx(), 0), 0);
  EXPECT_EQ(tsrl_qrl_enc_level_set_have_el(layers.tx(), 0), 0);
  // The longest id is fine, and so is giving neither side.
  cid.id_len = kQuicMaxConnIdLen;
  // A null record layer leaves that side out, and the call still succeeds.
  EXPECT_EQ(tsrl_quic_provide_initial_secret(ctx_, nullptr, &cid, 0, layers.qrx, nullptr), 1);
  EXPECT_EQ(tsrl_qrl_enc_level_set_have_el(layers.rx(), 0), 1);
  EXPECT_EQ(tsrl_quic_provide_initial_secret(ctx_, nullptr, &cid, 1, nullptr, nullptr), 1);
  // One side only: the sending side gets the digest.
  EXPECT_EQ(tsrl_quic_provide_initial_secret(ctx_, nullptr, &cid, 1, nullptr, layers.qtx), 1);
  EXPECT_EQ(tsrl_qrl_enc_level_set_have_el(layers.tx(), 0), 1);
}

}  // namespace
