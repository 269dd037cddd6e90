// Octet buffers that provider implementations copy from parameters and wipe when replaced.
#pragma once

#include <cstddef>

#include "tessrel/core.h"

[[nodiscard]] int tsrl_prov_memdup(const void* src, size_t src_len, unsigned char** dest,
                                   size_t* dest_len);

// Replaces a held password or salt (wiping it) with the entry's octets: size 0 is a valid empty
// value (a held one-byte buffer); a null data pointer with a non-zero size leaves nothing held.
[[nodiscard]] int tsrl_prov_set_membuf(unsigned char** buf, size_t* len, const TSRL_PARAM* p);

// Replaces a held buffer (wiping it) with a copy of the entry's octets.
[[nodiscard]] int tsrl_prov_replace_octets(const TSRL_PARAM* p, unsigned char** buf, size_t* len);
