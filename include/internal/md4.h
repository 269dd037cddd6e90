// MD4 inside the library: the block routine.
#pragma once

#include <cstddef>

#include "tessrel/md4.h"

extern "C" {
// Compresses `num` consecutive 64-byte blocks into the chaining words.
void md4_block_data_order(MD4_CTX* c, const void* in, size_t num);
}
