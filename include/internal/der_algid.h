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

struct RSA_PSS_PARAMS_INT;
typedef struct rsa_st RSA;
// RSASSA-PSS-params of restricted numeric parameters, every default field left out (0 for
// unrestricted ones, a hash outside SHA-1 and SHA-2, a negative salt length or a trailer field
// other than 1); the identifier of an RSA key type: rsaEncryption without parameters for plain
// RSA, RSASSA-PSS with parameters only when restricted for RSA-PSS, 0 for any other type; and
// the identifier of a key, from its type flags and restrictions.
[[nodiscard]] int tsrl_DER_w_RSASSA_PSS_params(WPACKET* pkt, int tag,
                                               const RSA_PSS_PARAMS_INT* pss);
[[nodiscard]] int tsrl_DER_w_algid_RSA_PSS(WPACKET* pkt, int tag, int rsa_type,
                                           const RSA_PSS_PARAMS_INT* pss);
[[nodiscard]] int tsrl_DER_w_algid_RSA(WPACKET* pkt, int tag, RSA* rsa);
