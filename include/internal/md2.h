// MD2 inside the library: the compression with its checksum update.
#pragma once

#include "tessrel/md2.h"

extern "C" {
// One 16-byte block into the state and the running checksum (RFC 1319 sections 3.2 and 3.4).
void md2_block(MD2_CTX* c, const unsigned char* d);
}
