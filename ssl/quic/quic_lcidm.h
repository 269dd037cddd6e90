// The local connection ids of one port: every id a peer may put in the destination field of
// packets sent to us, with the connection (an opaque owner) it routes to, and the random
// connection-id generator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/quic/quic_types.h"
#include "ssl/quic/quic_wire.h"
#include "tessrel/crypto.h"

struct QUIC_LCIDM;

// Null when lcid_len exceeds 20.
[[nodiscard]] QUIC_LCIDM* tsrl_quic_lcidm_new(TSRL_LIB_CTX* libctx, size_t lcid_len);
void tsrl_quic_lcidm_free(QUIC_LCIDM* lcidm);
size_t tsrl_quic_lcidm_get_lcid_len(const QUIC_LCIDM* lcidm);

// The owner's first id, sequence number 0; refused once the owner has issued any number.
[[nodiscard]] int tsrl_quic_lcidm_generate_initial(QUIC_LCIDM* lcidm, void* opaque,
                                                   QUIC_CONN_ID* initial_lcid);
// A further id for a NEW_CONNECTION_ID frame: fills the frame's id and sequence number and
// clears its retire-prior-to.
[[nodiscard]] int tsrl_quic_lcidm_generate(QUIC_LCIDM* lcidm, void* opaque,
                                           TSRL_QUIC_FRAME_NEW_CONN_ID* ncid_frame);
// The destination id of the client's first Initial (8 to 20 bytes), once per owner.
[[nodiscard]] int tsrl_quic_lcidm_enrol_odcid(QUIC_LCIDM* lcidm, void* opaque,
                                              const QUIC_CONN_ID* initial_odcid);
[[nodiscard]] int tsrl_quic_lcidm_retire_odcid(QUIC_LCIDM* lcidm, void* opaque);
// Retires at most one id: the lowest-numbered one below retire_prior_to that is not the ODCID.
// 0 when that id is containing_pkt_dcid, which a peer may not retire.
[[nodiscard]] int tsrl_quic_lcidm_retire(QUIC_LCIDM* lcidm, void* opaque, uint64_t retire_prior_to,
                                         const QUIC_CONN_ID* containing_pkt_dcid,
                                         QUIC_CONN_ID* retired_lcid, uint64_t* retired_seq_num,
                                         int* did_retire);
// Removes every id of the owner; 1 when it had a record.
int tsrl_quic_lcidm_cull(QUIC_LCIDM* lcidm, void* opaque);
[[nodiscard]] int tsrl_quic_lcidm_lookup(QUIC_LCIDM* lcidm, const QUIC_CONN_ID* lcid,
                                         uint64_t* seq_num, void** opaque);
size_t tsrl_quic_lcidm_get_num_active_lcid(const QUIC_LCIDM* lcidm, void* opaque);
// A given id under a given sequence number, for tests and diagnostics.
[[nodiscard]] int tsrl_quic_lcidm_debug_add(QUIC_LCIDM* lcidm, void* opaque,
                                            const QUIC_CONN_ID* lcid, uint64_t seq_num);
[[nodiscard]] int tsrl_quic_lcidm_debug_remove(QUIC_LCIDM* lcidm, const QUIC_CONN_ID* lcid);

// A random id of len bytes (at most 20) from the context's generator.
[[nodiscard]] int tsrl_quic_gen_rand_conn_id(TSRL_LIB_CTX* libctx, size_t len, QUIC_CONN_ID* cid);
