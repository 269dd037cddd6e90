// The key managements of the built-in providers: their dispatch tables, and the progress record
// their generations share.
#pragma once

#include "tessrel/bn.h"
#include "tessrel/core.h"

#define TSRL_PROV_KEYMGMTS(X) \
  X(rsa) X(rsapss) X(dh) X(dhx) X(dsa) X(kdf_legacy) X(mac_legacy) X(cmac_legacy)

#define TSRL_DECLARE_KEYMGMT_TABLE(name) \
  extern const TSRL_DISPATCH tsrl_##name##_keymgmt_functions[];
TSRL_PROV_KEYMGMTS(TSRL_DECLARE_KEYMGMT_TABLE)
#undef TSRL_DECLARE_KEYMGMT_TABLE

#define TSRL_KEYMGMT_FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }

// The key-selection bits of the key-management operations.
inline constexpr int kKeymgmtPrivate = 0x01;
inline constexpr int kKeymgmtPublic = 0x02;
inline constexpr int kKeymgmtDomain = 0x04;
inline constexpr int kKeymgmtOther = 0x80;
inline constexpr int kKeymgmtKeypair = kKeymgmtPrivate | kKeymgmtPublic;
inline constexpr int kKeymgmtAllParams = kKeymgmtDomain | kKeymgmtOther;

// The caller's progress callback of a generation.
struct PROV_GEN_PROGRESS {
  TSRL_CALLBACK* cb;
  void* cbarg;
};

// A progress record for the prime and parameter generators that reports each step to the
// generation's callback as {"potential", "iteration"}; the callback's 0 stops the generation.
// Null when it cannot be allocated: the generation then goes on without reports.
[[nodiscard]] BN_GENCB* tsrl_prov_gencb_new(PROV_GEN_PROGRESS* progress);

struct FFC_PARAMS;

// Names the digest of a domain generation: the digest is fetched by name and property query in
// the library context and the domain keeps its short name from the object table, a constant, so
// that the domain borrows nothing from the generation context that set it. 0 when the digest
// cannot be fetched.
[[nodiscard]] int tsrl_prov_ffc_set_digest(FFC_PARAMS* ffc, TSRL_LIB_CTX* libctx, const char* name,
                                           const char* props);
