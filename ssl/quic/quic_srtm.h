// The stateless-reset tokens peers gave a port's connections, each under its owner and the
// sequence number of the peer connection id it came with, looked up by the blinded form of a
// token so that the hash tables never hold a token an attacker could probe for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/quic/quic_wire.h"
#include "tessrel/crypto.h"

struct QUIC_SRTM;

// The shortest datagram that can be a stateless reset: 5 bytes and the token.
inline constexpr size_t kQuicStatelessResetMinLen = 5 + kQuicStatelessResetTokenLen;

[[nodiscard]] QUIC_SRTM* tsrl_quic_srtm_new(TSRL_LIB_CTX* libctx, const char* propq);
void tsrl_quic_srtm_free(QUIC_SRTM* srtm);
// Fails for an (owner, sequence number) already stored.
[[nodiscard]] int tsrl_quic_srtm_add(QUIC_SRTM* srtm, void* opaque, uint64_t seq_num,
                                     const unsigned char token[kQuicStatelessResetTokenLen]);
[[nodiscard]] int tsrl_quic_srtm_remove(QUIC_SRTM* srtm, void* opaque, uint64_t seq_num);
// Every token of the owner; 1 also when it has none.
[[nodiscard]] int tsrl_quic_srtm_cull(QUIC_SRTM* srtm, void* opaque);
// The idx-th holder of the token (from 0; higher owner pointer values first).
[[nodiscard]] int tsrl_quic_srtm_lookup(QUIC_SRTM* srtm,
                                        const unsigned char token[kQuicStatelessResetTokenLen],
                                        size_t idx, void** opaque, uint64_t* seq_num);

// Whether a received datagram is a stateless reset (RFC 9000 section 10.3): long enough, with
// bit 0x40 of its first byte set, and ending in a stored token. on_reset is called once for
// each holder of the token; 1 when there was one, and the datagram is then not routed further.
typedef void (*QUIC_SRTM_RESET_CB)(void* opaque, void* arg);
[[nodiscard]] int tsrl_quic_srtm_check_stateless_reset(QUIC_SRTM* srtm, const unsigned char* data,
                                                       size_t data_len, QUIC_SRTM_RESET_CB on_reset,
                                                       void* arg);
