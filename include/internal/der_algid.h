// AlgorithmIdentifier writers over the end-first DER writer. A tag of DER_NO_CONTEXT writes the
// bare SEQUENCE; a tag n >= 0 wraps it in [n] EXPLICIT. 1 on success, 0 on failure.
#pragma once

#include "internal/packet.h"

// The key argument is not used: the digest NID alone selects the identifier.
[[nodiscard]] int tsrl_DER_w_sigalg_DSA(WPACKET* pkt, int tag, const void* key, int mdnid);
[[nodiscard]] int tsrl_DER_w_sigalg_ECDSA(WPACKET* pkt, int tag, const void* key, int mdnid);
// -1, before anything is written, for a digest RSA signatures cannot use.
[[nodiscard]] int tsrl_DER_w_sigalg_RSA(WPACKET* pkt, int tag, int mdnid);
[[nodiscard]] int tsrl_DER_w_sigalg_SM2(WPACKET* pkt, int tag, const void* key, int mdnid);
[[nodiscard]] int tsrl_DER_w_algid_X25519(WPACKET* pkt, int tag);
[[nodiscard]] int tsrl_DER_w_algid_X448(WPACKET* pkt, int tag);
[[nodiscard]] int tsrl_DER_w_algid_ED25519(WPACKET* pkt, int tag);
[[nodiscard]] int tsrl_DER_w_algid_ED448(WPACKET* pkt, int tag);
