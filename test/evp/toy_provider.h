// Providers defined by the tests: a small order-dependent digest, an extendable-output one, and
// tables that the digest front end must refuse; a second provider lists the same digest under
// another name. Counters show what the front end asked of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessrel/core.h"

namespace evptest {

struct ToyCounters {
  int newctx = 0;
  int freectx = 0;
  int dupctx = 0;
  int inits = 0;
  size_t last_final_size = 0;   // the output size the front end passed to final
  size_t last_micalg_room = 0;  // the room the front end offered for "micalg"
};
extern ToyCounters g_toy;

// The digest of TOY-SUM: 8 bytes, the byte count and h = h * 31 + byte, both 32-bit big-endian.
std::vector<uint8_t> toy_sum(const uint8_t* data, size_t len);
// The first n bytes of TOY-XOF's output stream.
std::vector<uint8_t> toy_xof(const uint8_t* data, size_t len, size_t n);

// "toy": TOY-SUM (alias TOYSUM), TOY-XOF, TOY-NODUP and the refused TOY-THREE and TOY-NOCONST.
int toy_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                      const TSRL_DISPATCH** out, void** provctx);
// "toy2": the TOY-SUM implementation listed as "TOY-OTHER:TOY-SUM".
int toy2_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                       const TSRL_DISPATCH** out, void** provctx);

}  // namespace evptest
