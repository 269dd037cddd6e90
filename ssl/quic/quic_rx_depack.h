// The receive depacketiser: the frames of one decrypted packet, checked against the packet type
// that carries them and applied to the channel's streams, flow controllers, ACK manager, crypto
// streams and connection state. Every violation becomes the channel's protocol error and ends
// the packet; the ACK manager learns of the packet in every case.
#pragma once

#include <cstdint>

struct QUIC_CHANNEL;
struct QUIC_RSTREAM;
struct QUIC_STREAM;
struct TSRL_QRX_PKT;

// 1 when every frame of the packet was processed; 0 for a null channel, a Retry or Version
// Negotiation packet, or a frame that failed (the error is raised on the channel).
int tsrl_quic_handle_frames(QUIC_CHANNEL* ch, TSRL_QRX_PKT* qpacket);

// The stream a frame names, created with every lower peer stream of its direction when the peer
// opens it implicitly; *result is null (and 1 returned) for a stream that existed and was freed.
// 0 when the id is not allowed, with the error raised against frame_type.
int depack_do_implicit_stream_create(QUIC_CHANNEL* ch, uint64_t stream_id, uint64_t frame_type,
                                     QUIC_STREAM** result);

// Copies a space's CRYPTO data out of its packets once more frames than the bound hold one,
// unless the handshake layer holds a record of it; 0 when the ring cannot grow.
int depack_bound_held_crypto_data(QUIC_RSTREAM* rs);
