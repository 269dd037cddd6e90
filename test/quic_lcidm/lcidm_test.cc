// The local connection-id manager: generated ids of the manager's length routed to their owner,
// the one initial id per owner, the ODCID's length and once-only rules, retiring one id at a
// time below retire-prior-to but never the packet's own, culling, and the diagnostic add and
// remove.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "ssl/quic/quic_lcidm.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace {

// Checks how the local connection-id manager hands out, finds and drops ids, using two owners that
// differ only by address. The tests that need a manager build one through make, register ids by
// generation, ODCID enrolment or the direct debug add, and read the state back through lookup and
// the per-owner active count. Sequence numbers run per owner, so the order of registration calls
// within a test decides the numbers expected later. The unique_ptr alias frees the manager when
// the test's scope ends.
struct FreeLcidm {
  void operator()(QUIC_LCIDM* m) const { tsrl_quic_lcidm_free(m); }
};
using Lcidm = std::unique_ptr<QUIC_LCIDM, FreeLcidm>;

// Appends with id_len as the write index, so {1, 2, 3} ends with id_len 3. There is no bound
// check: the list must fit the id array.
QUIC_CONN_ID cid_of(std::initializer_list<unsigned char> bytes) {
  QUIC_CONN_ID c{};
  for (unsigned char b : bytes) c.id[c.id_len++] = b;
  return c;
}

QUIC_CONN_ID cid_filled(size_t len, unsigned char v) {
  QUIC_CONN_ID c{};
  c.id_len = static_cast<unsigned char>(len);
  // The requested length is recorded even when it exceeds the maximum, while the bytes written
  // stop at the maximum. This lets a test present an id that claims 21 bytes without writing past
  // the array. Bytes count up from v: cid_filled(4, 1) holds 1, 2, 3, 4.
  for (size_t i = 0; i < len && i < kQuicMaxConnIdLen; ++i)
    c.id[i] = static_cast<unsigned char>(v + i);
  return c;
}

class LcidManager : public tsrl::test::OpenerTest {
 protected:
  // The check is not fatal: a failed creation is recorded, and the null pointer is still returned
  // to the test.
  Lcidm make(size_t len) {
    Lcidm m(tsrl_quic_lcidm_new(nullptr, len));
    EXPECT_NE(m, nullptr);
    return m;
  }
  // Owners are only compared, never followed.
  int owner_a_ = 0;
  int owner_b_ = 0;
  void* a() { return &owner_a_; }
  void* b() { return &owner_b_; }
};

TEST_F(LcidManager, LengthAboveTwentyIsRefused) {
  EXPECT_EQ(tsrl_quic_lcidm_new(nullptr, 21), nullptr);
  Lcidm m = make(20);
  EXPECT_EQ(tsrl_quic_lcidm_get_lcid_len(m.get()), 20u);
}

TEST_F(LcidManager, GeneratedIdsRouteToTheirOwnerWithTheirSequenceNumbers) {
  Lcidm m = make(8);
  QUIC_CONN_ID init{};
  ASSERT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), a(), &init), 1);
  EXPECT_EQ(init.id_len, 8);
  std::vector<TSRL_QUIC_FRAME_NEW_CONN_ID> frames(5);
  for (auto& f : frames) {
    // Values no correct call would leave here, so the checks below prove that both fields were
    // written.
    f.seq_num = 99;
    f.retire_prior_to = 77;
    ASSERT_EQ(tsrl_quic_lcidm_generate(m.get(), a(), &f), 1);
    EXPECT_EQ(f.retire_prior_to, 0u);
  }
  // The initial id already took number 0, so the five frames carry 1 to 5.
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].seq_num, i + 1);
    EXPECT_EQ(frames[i].conn_id.id_len, 8);
  }
  QUIC_CONN_ID binit{};
  ASSERT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), b(), &binit), 1);

  std::set<std::vector<unsigned char>> distinct;
  auto check = [&](const QUIC_CONN_ID& c, uint64_t want_seq, void* want_owner) {
    uint64_t seq = 1234;
    void* owner = nullptr;
    // A fatal assertion inside a lambda leaves only the lambda; the test goes on with the next id.
    ASSERT_EQ(tsrl_quic_lcidm_lookup(m.get(), &c, &seq, &owner), 1);
    EXPECT_EQ(seq, want_seq);
    EXPECT_EQ(owner, want_owner);
    distinct.insert(std::vector<unsigned char>(c.id, c.id + c.id_len));
  };
  check(init, 0, a());
  for (size_t i = 0; i < frames.size(); ++i) check(frames[i].conn_id, i + 1, a());
  // Numbering is per owner: b's first id is 0 again, although a has already used 0 to 5.
  check(binit, 0, b());
  // One initial id and five frames for a, plus one initial id for b, make seven different byte
  // strings.
  EXPECT_EQ(distinct.size(), 7u);
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), a()), 6u);
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), b()), 1u);
  int other = 0;
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), &other), 0u);
  // Null outputs are allowed.
  EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &init, nullptr, nullptr), 1);
}

TEST_F(LcidManager, OneInitialIdPerOwnerAndNotAfterOtherIds) {
  Lcidm m = make(8);
  QUIC_CONN_ID c{};
  ASSERT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), a(), &c), 1);
  EXPECT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), a(), &c), 0);
  TSRL_QUIC_FRAME_NEW_CONN_ID f{};
  // An ordinary id issued first takes number 0, the number an initial id would have had, so the
  // later initial request for b is refused.
  ASSERT_EQ(tsrl_quic_lcidm_generate(m.get(), b(), &f), 1);
  EXPECT_EQ(f.seq_num, 0u);
  EXPECT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), b(), &c), 0);
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), a()), 1u);
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), b()), 1u);
}

TEST_F(LcidManager, EmptyIdsCollideForASecondOwner) {
  Lcidm m = make(0);
  // Starts with four bytes so that the zero length checked below must come from the call.
  QUIC_CONN_ID c = cid_filled(4, 1);
  ASSERT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), a(), &c), 1);
  EXPECT_EQ(c.id_len, 0);
  void* owner = nullptr;
  QUIC_CONN_ID empty{};
  ASSERT_EQ(tsrl_quic_lcidm_lookup(m.get(), &empty, nullptr, &owner), 1);
  EXPECT_EQ(owner, a());
  // With length 0 each generated id is the same empty string, so b's would clash with the one a
  // holds.
  EXPECT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), b(), &c), 0);
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), b()), 0u);
  // A failed initial id issued no number: the owner may still have one once the id is free.
  EXPECT_EQ(tsrl_quic_lcidm_cull(m.get(), a()), 1);
  EXPECT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), b(), &c), 1);
}

TEST_F(LcidManager, OdcidLengthAndOnceOnly) {
  Lcidm m = make(8);
  const QUIC_CONN_ID seven = cid_filled(7, 0x10);
  const QUIC_CONN_ID eight = cid_filled(8, 0x20);
  const QUIC_CONN_ID twenty = cid_filled(20, 0x30);
  const QUIC_CONN_ID twentyone = cid_filled(21, 0x40);
  EXPECT_EQ(tsrl_quic_lcidm_enrol_odcid(m.get(), a(), &seven), 0);
  EXPECT_EQ(tsrl_quic_lcidm_enrol_odcid(m.get(), a(), &twentyone), 0);
  ASSERT_EQ(tsrl_quic_lcidm_enrol_odcid(m.get(), a(), &eight), 1);
  // The length of 20 is not the reason for this refusal, since b enrols the same id below; a
  // already has its ODCID.
  EXPECT_EQ(tsrl_quic_lcidm_enrol_odcid(m.get(), a(), &twenty), 0);
  // Another owner cannot take an id already registered.
  EXPECT_EQ(tsrl_quic_lcidm_enrol_odcid(m.get(), b(), &eight), 0);
  ASSERT_EQ(tsrl_quic_lcidm_enrol_odcid(m.get(), b(), &twenty), 1);

  uint64_t seq = 0;
  void* owner = nullptr;
  ASSERT_EQ(tsrl_quic_lcidm_lookup(m.get(), &eight, &seq, &owner), 1);
  // An ODCID has no number of its own, and lookup reports the largest 64-bit value for it.
  EXPECT_EQ(seq, ~uint64_t{0});
  EXPECT_EQ(owner, a());
  // The ODCID issues no sequence number: the initial id still gets 0.
  QUIC_CONN_ID init{};
  ASSERT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), a(), &init), 1);
  ASSERT_EQ(tsrl_quic_lcidm_lookup(m.get(), &init, &seq, nullptr), 1);
  EXPECT_EQ(seq, 0u);
  // The ODCID counts as active alongside the initial id.
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), a()), 2u);

  ASSERT_EQ(tsrl_quic_lcidm_retire_odcid(m.get(), a()), 1);
  EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &eight, nullptr, nullptr), 0);
  EXPECT_EQ(tsrl_quic_lcidm_retire_odcid(m.get(), a()), 0);
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), a()), 1u);
  // Retired or not, an owner enrols one ODCID only.
  EXPECT_EQ(tsrl_quic_lcidm_enrol_odcid(m.get(), a(), &eight), 0);
}

TEST_F(LcidManager, RetireTakesOneLowestIdBelowTheLimit) {
  Lcidm m = make(8);
  const QUIC_CONN_ID odcid = cid_filled(8, 0xA0);
  ASSERT_EQ(tsrl_quic_lcidm_enrol_odcid(m.get(), a(), &odcid), 1);
  // Added out of order, so retiring must choose by number and not by insertion: ids[0] has 7,
  // ids[1] has 0 and ids[2] has 1.
  const uint64_t seqs[] = {7, 0, 1};
  QUIC_CONN_ID ids[3];
  for (int i = 0; i < 3; ++i) {
    ids[i] = cid_filled(8, static_cast<unsigned char>(0x10 * (i + 1)));
    ASSERT_EQ(tsrl_quic_lcidm_debug_add(m.get(), a(), &ids[i], seqs[i]), 1);
  }
  int did = 7;
  QUIC_CONN_ID out{};
  uint64_t out_seq = 99;
  // The limit is exclusive: number 0 is not below 0, so the call succeeds and reports that nothing
  // was retired.
  EXPECT_EQ(tsrl_quic_lcidm_retire(m.get(), a(), 0, nullptr, &out, &out_seq, &did), 1);
  EXPECT_EQ(did, 0);
  // The flag telling whether an id was retired is a required output; without it the call fails and
  // retires nothing, as the count of four below confirms.
  EXPECT_EQ(tsrl_quic_lcidm_retire(m.get(), a(), 5, nullptr, &out, &out_seq, nullptr), 0);

  // The packet's own id (sequence 0) may not be retired; nothing changes.
  EXPECT_EQ(tsrl_quic_lcidm_retire(m.get(), a(), 5, &ids[1], &out, &out_seq, &did), 0);
  EXPECT_EQ(did, 0);
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), a()), 4u);

  // Here the packet came in on number 7, which is not the lowest id, so number 0 can go.
  ASSERT_EQ(tsrl_quic_lcidm_retire(m.get(), a(), 5, &ids[0], &out, &out_seq, &did), 1);
  EXPECT_EQ(did, 1);
  EXPECT_EQ(out_seq, 0u);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(out, ids[1]));
  EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &ids[1], nullptr, nullptr), 0);
  ASSERT_EQ(tsrl_quic_lcidm_retire(m.get(), a(), 5, nullptr, &out, &out_seq, &did), 1);
  EXPECT_EQ(did, 1);
  EXPECT_EQ(out_seq, 1u);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(out, ids[2]));
  // Only 7 is left among the numbered ids and it is not below 5. Having nothing to retire is a
  // success with the flag at 0, unlike the failure above.
  ASSERT_EQ(tsrl_quic_lcidm_retire(m.get(), a(), 5, nullptr, &out, &out_seq, &did), 1);
  EXPECT_EQ(did, 0);
  // The ODCID and sequence 7 remain.
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), a()), 2u);
  EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &odcid, nullptr, nullptr), 1);
  EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &ids[0], nullptr, nullptr), 1);
  // An owner without a record retires nothing.
  EXPECT_EQ(tsrl_quic_lcidm_retire(m.get(), b(), 100, nullptr, &out, &out_seq, &did), 1);
  EXPECT_EQ(did, 0);
}

TEST_F(LcidManager, CullRemovesEveryIdOfTheOwnerOnly) {
  Lcidm m = make(8);
  QUIC_CONN_ID ia{}, ib{};
  ASSERT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), a(), &ia), 1);
  ASSERT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), b(), &ib), 1);
  std::vector<TSRL_QUIC_FRAME_NEW_CONN_ID> fs(40);
  for (auto& f : fs) ASSERT_EQ(tsrl_quic_lcidm_generate(m.get(), a(), &f), 1);
  const QUIC_CONN_ID odcid = cid_filled(12, 3);
  ASSERT_EQ(tsrl_quic_lcidm_enrol_odcid(m.get(), a(), &odcid), 1);

  EXPECT_EQ(tsrl_quic_lcidm_cull(m.get(), a()), 1);
  EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &ia, nullptr, nullptr), 0);
  EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &odcid, nullptr, nullptr), 0);
  for (auto& f : fs) EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &f.conn_id, nullptr, nullptr), 0);
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), a()), 0u);
  // The owner's record went with its ids, so a second cull finds nothing and returns 0.
  EXPECT_EQ(tsrl_quic_lcidm_cull(m.get(), a()), 0);
  void* owner = nullptr;
  ASSERT_EQ(tsrl_quic_lcidm_lookup(m.get(), &ib, nullptr, &owner), 1);
  EXPECT_EQ(owner, b());
  // A culled owner starts afresh.
  ASSERT_EQ(tsrl_quic_lcidm_generate_initial(m.get(), a(), &ia), 1);
}

TEST_F(LcidManager, DiagnosticAddAndRemove) {
  Lcidm m = make(8);
  // Three bytes in a manager of length 8: the debug add does not insist on the manager's length,
  // only on the upper limit.
  const QUIC_CONN_ID c = cid_of({1, 2, 3});
  const QUIC_CONN_ID too_long = cid_filled(21, 0);
  EXPECT_EQ(tsrl_quic_lcidm_debug_add(m.get(), a(), &too_long, 1), 0);
  ASSERT_EQ(tsrl_quic_lcidm_debug_add(m.get(), a(), &c, 42), 1);
  EXPECT_EQ(tsrl_quic_lcidm_debug_add(m.get(), b(), &c, 1), 0);
  uint64_t seq = 0;
  ASSERT_EQ(tsrl_quic_lcidm_lookup(m.get(), &c, &seq, nullptr), 1);
  EXPECT_EQ(seq, 42u);
  // Ids differing in length or one byte are different ids.
  const QUIC_CONN_ID c1 = cid_of({1, 2});
  EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &c1, nullptr, nullptr), 0);
  const QUIC_CONN_ID c2 = cid_of({1, 2, 4});
  EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &c2, nullptr, nullptr), 0);
  EXPECT_EQ(tsrl_quic_lcidm_lookup(m.get(), &too_long, nullptr, nullptr), 0);
  // Removal goes by the id alone, with no owner given.
  ASSERT_EQ(tsrl_quic_lcidm_debug_remove(m.get(), &c), 1);
  EXPECT_EQ(tsrl_quic_lcidm_debug_remove(m.get(), &c), 0);
  EXPECT_EQ(tsrl_quic_lcidm_get_num_active_lcid(m.get(), a()), 0u);
}

TEST_F(LcidManager, RandomIds) {
  QUIC_CONN_ID c{};
  // Empties the queue first, so the peek below reflects only the refused call, which reports
  // through its return value alone.
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_gen_rand_conn_id(nullptr, 21, &c), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  QUIC_CONN_ID d{};
  ASSERT_EQ(tsrl_quic_gen_rand_conn_id(nullptr, 20, &c), 1);
  ASSERT_EQ(tsrl_quic_gen_rand_conn_id(nullptr, 20, &d), 1);
  EXPECT_EQ(c.id_len, 20);
  // Two random 20-byte ids match with probability 2^-160, so equality would mean the bytes are not
  // random.
  EXPECT_FALSE(tsrl_quic_conn_id_eq(c, d));
  ASSERT_EQ(tsrl_quic_gen_rand_conn_id(nullptr, 0, &c), 1);
  EXPECT_EQ(c.id_len, 0);
}

}  // namespace
