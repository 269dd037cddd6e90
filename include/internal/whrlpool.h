// The Whirlpool compression function, shared by the streaming functions.
#pragma once

#include <cstddef>

#include "tessrel/whrlpool.h"

namespace tsrl::whirlpool {

// Compresses num 64-byte blocks into c->H (Miyaguchi-Preneel over the W cipher); any alignment.
void block(WHIRLPOOL_CTX* c, const unsigned char* data, size_t num);

}  // namespace tsrl::whirlpool
