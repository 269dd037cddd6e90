// CAST-128 key set-up (RFC 2144 section 2.4): the zero-padded 16-byte key runs twice through
// the schedule of S5 to S8, giving the 16 masking keys and then the 16 rotation keys.
#include <cstring>

#include "crypto/cast/cast_sboxes.h"
#include "internal/byte_order.h"
#include "internal/wiped.h"
#include "tessrel/cast.h"

namespace {

using tsrl::cast::kSbox;

// Expands a key of up to 16 bytes into the 32 subkeys that the CAST rounds read. CAST_set_key pads
// the key into x and calls schedule16 twice on the same x and z; the second pass continues from
// the bytes the first left in x, which is why its 16 words differ. The two halves are then
// interleaved into the key record.
inline uint32_t word(const uint8_t* b, int i) { return tsrl::bytes::load_be32(b + i); }
inline void put(uint8_t* b, int i, uint32_t w) { tsrl::bytes::store_be32(b + i, w); }
// The table counts from zero, so S5 is row 4; the uint8_t argument keeps the index within 0 to
// 255.
inline uint32_t s5(uint8_t i) { return kSbox[4][i]; }
inline uint32_t s6(uint8_t i) { return kSbox[5][i]; }
inline uint32_t s7(uint8_t i) { return kSbox[6][i]; }
inline uint32_t s8(uint8_t i) { return kSbox[7][i]; }

// One pass of the schedule: 16 subkeys from the running key bytes x, which it advances.
void schedule16(uint8_t* x, uint8_t* z, uint32_t* k) {
  // The order of these four stores is fixed: the second reads z[0] to z[3] just written, the third
  // z[4] to z[7], the fourth z[8] to z[11]. z needs no initial value, as this first store reads x
  // alone.
  put(z, 0, word(x, 0) ^ s5(x[13]) ^ s6(x[15]) ^ s7(x[12]) ^ s8(x[14]) ^ s7(x[8]));
  put(z, 4, word(x, 8) ^ s5(z[0]) ^ s6(z[2]) ^ s7(z[1]) ^ s8(z[3]) ^ s8(x[10]));
  put(z, 8, word(x, 12) ^ s5(z[7]) ^ s6(z[6]) ^ s7(z[5]) ^ s8(z[4]) ^ s5(x[9]));
  put(z, 12, word(x, 4) ^ s5(z[10]) ^ s6(z[9]) ^ s7(z[11]) ^ s8(z[8]) ^ s6(x[11]));
  k[0] = s5(z[8]) ^ s6(z[9]) ^ s7(z[7]) ^ s8(z[6]) ^ s5(z[2]);
  k[1] = s5(z[10]) ^ s6(z[11]) ^ s7(z[5]) ^ s8(z[4]) ^ s6(z[6]);
  k[2] = s5(z[12]) ^ s6(z[13]) ^ s7(z[3]) ^ s8(z[2]) ^ s7(z[9]);
  k[3] = s5(z[14]) ^ s6(z[15]) ^ s7(z[1]) ^ s8(z[0]) ^ s8(z[12]);

  // Rebuilds x from z in the same chained way: after the first store, each one reads the four x
  // bytes stored just before it.
  put(x, 0, word(z, 8) ^ s5(z[5]) ^ s6(z[7]) ^ s7(z[4]) ^ s8(z[6]) ^ s7(z[0]));
  put(x, 4, word(z, 0) ^ s5(x[0]) ^ s6(x[2]) ^ s7(x[1]) ^ s8(x[3]) ^ s8(z[2]));
  put(x, 8, word(z, 4) ^ s5(x[7]) ^ s6(x[6]) ^ s7(x[5]) ^ s8(x[4]) ^ s5(z[1]));
  put(x, 12, word(z, 12) ^ s5(x[10]) ^ s6(x[9]) ^ s7(x[11]) ^ s8(x[8]) ^ s6(z[3]));
  k[4] = s5(x[3]) ^ s6(x[2]) ^ s7(x[12]) ^ s8(x[13]) ^ s5(x[8]);
  k[5] = s5(x[1]) ^ s6(x[0]) ^ s7(x[14]) ^ s8(x[15]) ^ s6(x[13]);
  k[6] = s5(x[7]) ^ s6(x[6]) ^ s7(x[8]) ^ s8(x[9]) ^ s7(x[3]);
  k[7] = s5(x[5]) ^ s6(x[4]) ^ s7(x[10]) ^ s8(x[11]) ^ s8(x[7]);

  // The formulas of the first step again, but x has changed since, so z takes new values. The
  // subkeys below also pick their bytes in another order.
  put(z, 0, word(x, 0) ^ s5(x[13]) ^ s6(x[15]) ^ s7(x[12]) ^ s8(x[14]) ^ s7(x[8]));
  put(z, 4, word(x, 8) ^ s5(z[0]) ^ s6(z[2]) ^ s7(z[1]) ^ s8(z[3]) ^ s8(x[10]));
  put(z, 8, word(x, 12) ^ s5(z[7]) ^ s6(z[6]) ^ s7(z[5]) ^ s8(z[4]) ^ s5(x[9]));
  put(z, 12, word(x, 4) ^ s5(z[10]) ^ s6(z[9]) ^ s7(z[11]) ^ s8(z[8]) ^ s6(x[11]));
  k[8] = s5(z[3]) ^ s6(z[2]) ^ s7(z[12]) ^ s8(z[13]) ^ s5(z[9]);
  k[9] = s5(z[1]) ^ s6(z[0]) ^ s7(z[14]) ^ s8(z[15]) ^ s6(z[12]);
  k[10] = s5(z[7]) ^ s6(z[6]) ^ s7(z[8]) ^ s8(z[9]) ^ s7(z[2]);
  k[11] = s5(z[5]) ^ s6(z[4]) ^ s7(z[10]) ^ s8(z[11]) ^ s8(z[6]);

  put(x, 0, word(z, 8) ^ s5(z[5]) ^ s6(z[7]) ^ s7(z[4]) ^ s8(z[6]) ^ s7(z[0]));
  put(x, 4, word(z, 0) ^ s5(x[0]) ^ s6(x[2]) ^ s7(x[1]) ^ s8(x[3]) ^ s8(z[2]));
  put(x, 8, word(z, 4) ^ s5(x[7]) ^ s6(x[6]) ^ s7(x[5]) ^ s8(x[4]) ^ s5(z[1]));
  put(x, 12, word(z, 12) ^ s5(x[10]) ^ s6(x[9]) ^ s7(x[11]) ^ s8(x[8]) ^ s6(z[3]));
  k[12] = s5(x[8]) ^ s6(x[9]) ^ s7(x[7]) ^ s8(x[6]) ^ s5(x[3]);
  k[13] = s5(x[10]) ^ s6(x[11]) ^ s7(x[5]) ^ s8(x[4]) ^ s6(x[7]);
  k[14] = s5(x[12]) ^ s6(x[13]) ^ s7(x[3]) ^ s8(x[2]) ^ s7(x[8]);
  k[15] = s5(x[14]) ^ s6(x[15]) ^ s7(x[1]) ^ s8(x[0]) ^ s8(x[13]);
}

}  // namespace

extern "C" void CAST_set_key(CAST_KEY* key, int len, const unsigned char* data) {
  tsrl::Wiped<uint8_t, 16> x;
  tsrl::Wiped<uint8_t, 16> z;
  tsrl::Wiped<uint32_t, 32> k;
  std::memset(x.data(), 0, 16);
  // Key bytes past the sixteenth are ignored.
  if (len > 16) len = 16;
  // A zero or negative length leaves x all zero and data unread; without the test a negative
  // length would become a huge size_t.
  if (len > 0) std::memcpy(x.data(), data, static_cast<size_t>(len));
  // Up to 10 bytes (80 bits) selects 12 rounds; 11 or more selects all 16.
  key->short_key = len <= 10 ? 1 : 0;
  schedule16(x.data(), z.data(), k.data());
  schedule16(x.data(), z.data(), k.data() + 16);
  for (int i = 0; i < 16; ++i) {
    key->subkeys[2 * i] = k[i];
    // Adding 16 swaps the halves of the rotated word, which is the layout lookup() in the cipher
    // indexes. A schedule word ending in 29 is stored as (29 + 16) & 31 = 13. Each rotation
    // follows its masking key, since a round reads the pair k[0], k[1].
    key->subkeys[2 * i + 1] = (k[16 + i] + 16) & 0x1f;
  }
}
