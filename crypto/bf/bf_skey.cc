// Blowfish key set-up: the pi tables, the key folded cyclically into the P-array, then 521
// encryptions of a running block replacing the P-array and the S-boxes in order.
#include <cstring>

#include "crypto/bf/bf_pi.h"
#include "tessrel/blowfish.h"

extern "C" void BF_set_key(BF_KEY* key, int len, const unsigned char* data) {
  std::memcpy(key->p_array, tsrl::bf::kInitP, sizeof(key->p_array));
  std::memcpy(key->s_boxes, tsrl::bf::kInitS, sizeof(key->s_boxes));
  // A length of 0 or less has no bytes to fold in; the record keeps the initial tables.
  if (len > 72) len = 72;
  if (len > 0) {
    int k = 0;
    for (uint32_t& p : key->p_array) {
      uint32_t w = 0;
      for (int b = 0; b < 4; ++b) {
        w = (w << 8) | data[k];
        if (++k == len) k = 0;
      }
      p ^= w;
    }
  }
  BF_LONG block[2] = {0, 0};
  for (int i = 0; i < BF_ROUNDS + 2; i += 2) {
    BF_encrypt(block, key);
    key->p_array[i] = block[0];
    key->p_array[i + 1] = block[1];
  }
  for (int i = 0; i < 4 * 256; i += 2) {
    BF_encrypt(block, key);
    key->s_boxes[i] = block[0];
    key->s_boxes[i + 1] = block[1];
  }
}
