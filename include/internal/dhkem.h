// RFC 9180 DeriveKeyPair (section 7.1.3): private keys from input keying material for the
// DHKEM curves.
#pragma once

#include <cstddef>

#include "internal/ecx.h"
#include "internal/secret_buf.h"
#include "tessrel/params.h"

// The Nsk private-key bytes of the key's type (X25519 or X448) from ikm of at least Nsk bytes:
// 1, or 0 with the error recorded.
[[nodiscard]] int tsrl_ecx_dhkem_derive_private(ECX_KEY* ecx, unsigned char* privout,
                                                const unsigned char* ikm, size_t ikmlen);

struct TSRL_HPKE_KEM_INFO;

// RFC 9180 section 4.1 ExtractAndExpand: secret (Nsecret bytes) =
// LabeledExpand(LabeledExtract("", "eae_prk", dh), "shared_secret", kem_context, Nsecret).
// 1, or 0 with the error recorded.
[[nodiscard]] int tsrl_dhkem_extract_and_expand(TSRL_LIB_CTX* libctx, const char* propq,
                                                const TSRL_HPKE_KEM_INFO* info,
                                                unsigned char* secret, const unsigned char* dh,
                                                size_t dhlen, const unsigned char* kem_context,
                                                size_t kem_contextlen);
// The KEM operation names ("DHKEM") to their modes; 0 for null or an unknown name.
[[nodiscard]] unsigned int tsrl_dhkem_modename2id(const char* name);
inline constexpr unsigned int kDhkemMode = 1;

// The context parameters both DHKEM families take: "ikme" (kept in ikm; empty clears it) and
// "operation" (a name of tsrl_dhkem_modename2id, into mode). 1, or 0 on a bad value.
[[nodiscard]] int tsrl_dhkem_set_ctx_params(tsrl::SecretBuf& ikm, unsigned int& mode,
                                            const TSRL_PARAM params[]);
// Their list.
const TSRL_PARAM* tsrl_dhkem_settable_ctx_params(void* vctx, void* provctx);
