// The local connection-id manager: one hash of every id for routing, and per owner a record
// with a hash of its own ids, so that retiring and culling need not walk the whole port.
#include "ssl/quic/quic_lcidm.h"

#include "internal/mem.h"
#include "tessrel/err.h"
#include "tessrel/lhash.h"
#include "tessrel/rand.h"

namespace {

// All ones lies above kMaxSeqNum, so the number kept for an ODCID never equals one that generate()
// hands out.
constexpr uint64_t kOdcidSeqNum = ~uint64_t{0};
// 2^62 - 1 is the largest value a QUIC variable-length integer can carry; generate() refuses once
// the owner's counter has passed it.
constexpr uint64_t kMaxSeqNum = (uint64_t{1} << 62) - 1;
constexpr int kGenerateTries = 8;

enum LcidType : unsigned { kLcidOdcid = 0, kLcidInitial = 1, kLcidNcid = 2 };

struct Conn;

// One id, held by pointer in two hashes at once: the manager's, for routing, and its owner's. It
// must leave every hash that will still be used before it is freed.
struct Lcid {
  QUIC_CONN_ID cid;
  uint64_t seq_num;
  Conn* conn;
  unsigned int type : 2;
};

struct Conn {
  size_t num_active_lcid;
  TESSREL_LHASH* lcids;
  void* opaque;
  // Borrowed from lcids; null before enrolment and again once that id is deleted.
  Lcid* odcid_lcid_obj;
  uint64_t next_seq_num;
  // Stays set after the ODCID is retired, which is what limits an owner to one enrolment.
  unsigned int done_odcid : 1;
};

// XORs the id's bytes into four lanes of a 32-bit word: bytes 01 02 03 04 05 give 0x04030201 ^
// 0x05 = 0x04030204. Only the id takes part, so a key with nothing else filled in finds its entry.
unsigned long lcid_hash(const void* a) {
  const QUIC_CONN_ID& cid = static_cast<const Lcid*>(a)->cid;
  uint32_t h = 0;
  for (size_t i = 0; i < cid.id_len; ++i) h ^= uint32_t{cid.id[i]} << (8 * (i % 4));
  return h;
}

int lcid_cmp(const void* a, const void* b) {
  return tsrl_quic_conn_id_eq(static_cast<const Lcid*>(a)->cid, static_cast<const Lcid*>(b)->cid)
             ? 0
             : 1;
}

// Owners are told apart by pointer value alone; the manager never looks inside one.
unsigned long conn_hash(const void* a) {
  return static_cast<unsigned long>(
      reinterpret_cast<uintptr_t>(static_cast<const Conn*>(a)->opaque));
}

int conn_cmp(const void* a, const void* b) {
  return static_cast<const Conn*>(a)->opaque == static_cast<const Conn*>(b)->opaque ? 0 : 1;
}

}  // namespace

struct QUIC_LCIDM {
  TSRL_LIB_CTX* libctx;
  TESSREL_LHASH* lcids;
  TESSREL_LHASH* conns;
  size_t lcid_len;
};

namespace {

Conn* find_conn(const QUIC_LCIDM* lcidm, void* opaque) {
  Conn key{};
  key.opaque = opaque;
  return static_cast<Conn*>(TESSREL_LH_retrieve(lcidm->conns, &key));
}

Lcid* find_lcid(const QUIC_LCIDM* lcidm, const QUIC_CONN_ID* cid) {
  // The length is checked before hashing, because lcid_hash reads id_len bytes of the id.
  if (cid->id_len > kQuicMaxConnIdLen) return nullptr;
  Lcid key{};
  key.cid = *cid;
  return static_cast<Lcid*>(TESSREL_LH_retrieve(lcidm->lcids, &key));
}

Conn* get_or_make_conn(QUIC_LCIDM* lcidm, void* opaque) {
  if (Conn* conn = find_conn(lcidm, opaque); conn != nullptr) return conn;
  auto* conn = static_cast<Conn*>(TSRL_zalloc(sizeof(Conn)));
  if (conn == nullptr) return nullptr;
  conn->lcids = TESSREL_LH_new(lcid_hash, lcid_cmp);
  if (conn->lcids == nullptr) {
    TSRL_free(conn);
    return nullptr;
  }
  conn->opaque = opaque;
  (void)TESSREL_LH_insert(lcidm->conns, conn);
  // The insert's result is discarded, so the hash's error state is what tells a failure; the
  // record is then undone completely.
  if (TESSREL_LH_error(lcidm->conns) != 0) {
    TESSREL_LH_free(conn->lcids);
    TSRL_free(conn);
    return nullptr;
  }
  return conn;
}

Lcid* add_lcid(QUIC_LCIDM* lcidm, const QUIC_CONN_ID* cid, Conn* conn, uint64_t seq_num,
               LcidType type) {
  if (cid->id_len > kQuicMaxConnIdLen) return nullptr;
  auto* lcid = static_cast<Lcid*>(TSRL_zalloc(sizeof(Lcid)));
  if (lcid == nullptr) return nullptr;
  lcid->cid = *cid;
  lcid->seq_num = seq_num;
  lcid->conn = conn;
  lcid->type = type;
  (void)TESSREL_LH_insert(conn->lcids, lcid);
  if (TESSREL_LH_error(conn->lcids) != 0) {
    TSRL_free(lcid);
    return nullptr;
  }
  (void)TESSREL_LH_insert(lcidm->lcids, lcid);
  // The id is already in the owner's hash here, so it has to come out again before being freed, or
  // that hash would keep a dangling pointer.
  if (TESSREL_LH_error(lcidm->lcids) != 0) {
    (void)TESSREL_LH_delete(conn->lcids, lcid);
    TSRL_free(lcid);
    return nullptr;
  }
  // Counted only once both hashes hold the id, so a failed add leaves the count as it was.
  ++conn->num_active_lcid;
  return lcid;
}

// Both removals come before the free, since they find the entry by reading its id. Clearing
// odcid_lcid_obj keeps the owner from pointing at freed memory.
void delete_lcid(QUIC_LCIDM* lcidm, Lcid* lcid) {
  Conn* const conn = lcid->conn;
  (void)TESSREL_LH_delete(lcidm->lcids, lcid);
  (void)TESSREL_LH_delete(conn->lcids, lcid);
  if (conn->odcid_lcid_obj == lcid) conn->odcid_lcid_obj = nullptr;
  --conn->num_active_lcid;
  TSRL_free(lcid);
}

int generate(QUIC_LCIDM* lcidm, void* opaque, LcidType type, QUIC_CONN_ID* out_cid,
             uint64_t* out_seq_num) {
  Conn* const conn = get_or_make_conn(lcidm, opaque);
  if (conn == nullptr) return 0;
  // An initial id is possible only while the counter is 0, so it always gets sequence number 0.
  if ((type == kLcidInitial && conn->next_seq_num > 0) || conn->next_seq_num > kMaxSeqNum) return 0;
  QUIC_CONN_ID cid{};
  bool fresh = false;
  // A drawn id already in use by any owner of this manager is drawn again, up to kGenerateTries
  // times; a generator failure ends the call at once. The counter moves only after the id is
  // added, so failures use up no number.
  for (int i = 0; i < kGenerateTries && !fresh; ++i) {
    if (tsrl_quic_gen_rand_conn_id(lcidm->libctx, lcidm->lcid_len, &cid) == 0) return 0;
    fresh = find_lcid(lcidm, &cid) == nullptr;
  }
  if (!fresh) return 0;
  if (add_lcid(lcidm, &cid, conn, conn->next_seq_num, type) == nullptr) return 0;
  *out_cid = cid;
  *out_seq_num = conn->next_seq_num++;
  return 1;
}

// Frees every id of one owner record, taking each out of the manager's hash (when given); the
// record's own hash is only walked, then freed whole.
void free_conn_lcids(TESSREL_LHASH* manager_lcids, Conn* conn) {
  TESSREL_LH_doall_arg(
      conn->lcids,
      [](void* item, void* all) {
        // Deleting from the manager's hash does not disturb the walk, which is over the owner's
        // hash. It must precede the free because the delete hashes the id.
        if (all != nullptr) (void)TESSREL_LH_delete(static_cast<TESSREL_LHASH*>(all), item);
        TSRL_free(item);
      },
      manager_lcids);
  TESSREL_LH_free(conn->lcids);
  conn->lcids = nullptr;
  conn->num_active_lcid = 0;
}

}  // namespace

QUIC_LCIDM* tsrl_quic_lcidm_new(TSRL_LIB_CTX* libctx, size_t lcid_len) {
  if (lcid_len > kQuicMaxConnIdLen) return nullptr;
  auto* lcidm = static_cast<QUIC_LCIDM*>(TSRL_zalloc(sizeof(QUIC_LCIDM)));
  if (lcidm == nullptr) return nullptr;
  lcidm->lcids = TESSREL_LH_new(lcid_hash, lcid_cmp);
  lcidm->conns = TESSREL_LH_new(conn_hash, conn_cmp);
  if (lcidm->lcids == nullptr || lcidm->conns == nullptr) {
    TESSREL_LH_free(lcidm->lcids);
    TESSREL_LH_free(lcidm->conns);
    TSRL_free(lcidm);
    return nullptr;
  }
  lcidm->libctx = libctx;
  lcidm->lcid_len = lcid_len;
  return lcidm;
}

void tsrl_quic_lcidm_free(QUIC_LCIDM* lcidm) {
  if (lcidm == nullptr) return;
  // Both hashes go whole: no entry needs taking out of them first.
  TESSREL_LH_doall(lcidm->conns, [](void* item) {
    auto* conn = static_cast<Conn*>(item);
    // With null passed, the manager's hash still points at freed ids until it is freed below, so
    // nothing may look anything up in between.
    free_conn_lcids(nullptr, conn);
    TSRL_free(conn);
  });
  TESSREL_LH_free(lcidm->lcids);
  TESSREL_LH_free(lcidm->conns);
  TSRL_free(lcidm);
}

size_t tsrl_quic_lcidm_get_lcid_len(const QUIC_LCIDM* lcidm) { return lcidm->lcid_len; }

int tsrl_quic_lcidm_generate_initial(QUIC_LCIDM* lcidm, void* opaque, QUIC_CONN_ID* initial_lcid) {
  uint64_t seq_num = 0;
  return generate(lcidm, opaque, kLcidInitial, initial_lcid, &seq_num);
}

int tsrl_quic_lcidm_generate(QUIC_LCIDM* lcidm, void* opaque,
                             TSRL_QUIC_FRAME_NEW_CONN_ID* ncid_frame) {
  ncid_frame->seq_num = 0;
  ncid_frame->retire_prior_to = 0;
  return generate(lcidm, opaque, kLcidNcid, &ncid_frame->conn_id, &ncid_frame->seq_num);
}

int tsrl_quic_lcidm_enrol_odcid(QUIC_LCIDM* lcidm, void* opaque,
                                const QUIC_CONN_ID* initial_odcid) {
  if (initial_odcid->id_len < 8 || initial_odcid->id_len > kQuicMaxConnIdLen) return 0;
  Conn* const conn = get_or_make_conn(lcidm, opaque);
  // The id must be new across all owners, as routing maps each id to a single connection.
  if (conn == nullptr || conn->done_odcid || find_lcid(lcidm, initial_odcid) != nullptr) return 0;
  Lcid* const lcid = add_lcid(lcidm, initial_odcid, conn, kOdcidSeqNum, kLcidOdcid);
  if (lcid == nullptr) return 0;
  conn->odcid_lcid_obj = lcid;
  conn->done_odcid = 1;
  return 1;
}

int tsrl_quic_lcidm_retire_odcid(QUIC_LCIDM* lcidm, void* opaque) {
  Conn* const conn = get_or_make_conn(lcidm, opaque);
  if (conn == nullptr || conn->odcid_lcid_obj == nullptr) return 0;
  // This also clears odcid_lcid_obj, so a second call returns 0.
  delete_lcid(lcidm, conn->odcid_lcid_obj);
  return 1;
}

int tsrl_quic_lcidm_retire(QUIC_LCIDM* lcidm, void* opaque, uint64_t retire_prior_to,
                           const QUIC_CONN_ID* containing_pkt_dcid, QUIC_CONN_ID* retired_lcid,
                           uint64_t* retired_seq_num, int* did_retire) {
  if (did_retire == nullptr) return 0;
  *did_retire = 0;
  Conn* const conn = find_conn(lcidm, opaque);
  // An unknown owner is a success with nothing retired.
  if (conn == nullptr) return 1;
  struct Pick {
    uint64_t below;
    Lcid* lowest;
  } pick{retire_prior_to, nullptr};
  TESSREL_LH_doall_arg(
      conn->lcids,
      [](void* item, void* arg) {
        auto* lcid = static_cast<Lcid*>(item);
        auto* p = static_cast<Pick*>(arg);
        // The bound is exclusive. With ids 0, 1 and 2 and retire_prior_to 2, successive calls
        // retire 0, then 1, then report did_retire 0, so a caller repeats until that happens.
        if (lcid->type == kLcidOdcid || lcid->seq_num >= p->below) return;
        if (p->lowest == nullptr || lcid->seq_num < p->lowest->seq_num) p->lowest = lcid;
      },
      &pick);
  if (pick.lowest == nullptr) return 1;
  // Tested before any output or deletion, so a refusal leaves the id in place and did_retire at 0.
  if (containing_pkt_dcid != nullptr &&
      tsrl_quic_conn_id_eq(pick.lowest->cid, *containing_pkt_dcid))
    return 0;
  *did_retire = 1;
  // The outputs are copied first because delete_lcid frees the entry they come from.
  if (retired_lcid != nullptr) *retired_lcid = pick.lowest->cid;
  if (retired_seq_num != nullptr) *retired_seq_num = pick.lowest->seq_num;
  delete_lcid(lcidm, pick.lowest);
  return 1;
}

int tsrl_quic_lcidm_cull(QUIC_LCIDM* lcidm, void* opaque) {
  Conn* const conn = find_conn(lcidm, opaque);
  if (conn == nullptr) return 0;
  // The ids go first, then the record leaves conns, and only then is it freed, as the delete reads
  // its opaque.
  free_conn_lcids(lcidm->lcids, conn);
  (void)TESSREL_LH_delete(lcidm->conns, conn);
  TSRL_free(conn);
  return 1;
}

int tsrl_quic_lcidm_lookup(QUIC_LCIDM* lcidm, const QUIC_CONN_ID* lcid, uint64_t* seq_num,
                           void** opaque) {
  const Lcid* const found = find_lcid(lcidm, lcid);
  if (found == nullptr) return 0;
  if (seq_num != nullptr) *seq_num = found->seq_num;
  if (opaque != nullptr) *opaque = found->conn->opaque;
  return 1;
}

size_t tsrl_quic_lcidm_get_num_active_lcid(const QUIC_LCIDM* lcidm, void* opaque) {
  const Conn* const conn = find_conn(lcidm, opaque);
  // An enrolled ODCID is included in this count.
  return conn == nullptr ? 0 : conn->num_active_lcid;
}

int tsrl_quic_lcidm_debug_add(QUIC_LCIDM* lcidm, void* opaque, const QUIC_CONN_ID* lcid,
                              uint64_t seq_num) {
  if (lcid->id_len > kQuicMaxConnIdLen || find_lcid(lcidm, lcid) != nullptr) return 0;
  Conn* const conn = get_or_make_conn(lcidm, opaque);
  if (conn == nullptr) return 0;
  // The number is taken as given and the owner's next_seq_num is not moved.
  return add_lcid(lcidm, lcid, conn, seq_num, kLcidNcid) != nullptr;
}

int tsrl_quic_lcidm_debug_remove(QUIC_LCIDM* lcidm, const QUIC_CONN_ID* lcid) {
  Lcid* const found = find_lcid(lcidm, lcid);
  if (found == nullptr) return 0;
  delete_lcid(lcidm, found);
  return 1;
}

int tsrl_quic_gen_rand_conn_id(TSRL_LIB_CTX* libctx, size_t len, QUIC_CONN_ID* cid) {
  if (len > kQuicMaxConnIdLen) return 0;
  cid->id_len = static_cast<unsigned char>(len);
  // A zero length yields an empty id without using the generator. The last argument is the
  // strength in bits, 8 per byte: 64 for an 8-byte id, 160 for 20. On failure the length goes back
  // to 0, so no partly filled id is left looking valid.
  if (len > 0 && RAND_bytes_ex(libctx, cid->id, len, static_cast<unsigned>(8 * len)) != 1) {
    ERR_raise(ERR_LIB_SSL, ERR_R_RAND_LIB);
    cid->id_len = 0;
    return 0;
  }
  return 1;
}
