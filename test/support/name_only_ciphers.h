// A test provider that offers cipher names and their constants but no cipher: for code that only
// fetches a cipher to learn what it is (a KDF naming its key-wrap algorithm, say) while the real
// cipher is not built. Every operation on a context fails.
#pragma once

#include "tessrel/core.h"

namespace tsrl::test {

// Loadable with TSRL_PROVIDER_add_builtin; its rows carry "provider=name-only-ciphers" and the
// names AES-128-WRAP, AES-192-WRAP, AES-256-WRAP and DES3-WRAP with their aliases.
int name_only_ciphers_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                           const TSRL_DISPATCH** out, void** provctx);

}  // namespace tsrl::test
