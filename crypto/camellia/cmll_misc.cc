// The Camellia key record: key set-up and the single-block calls over the core.
#include <cstring>

#include "internal/camellia.h"
#include "tessrel/camellia.h"

// Keeps a Camellia key as a round count beside its key table. Set-up stores the count the core
// returns, and both block calls hand it back, so a record needs one successful set-up before use.
static_assert(sizeof(KEY_TABLE_TYPE) / sizeof(uint32_t) == kCamelliaTableWords);
static_assert(alignof(CAMELLIA_KEY) >= 8);

extern "C" {

int CAMELLIA_set_key(const unsigned char* userKey, const int bits, CAMELLIA_KEY* key) {
  // Both rejections come before the first write, so a failed call leaves the record unchanged.
  if (userKey == nullptr || key == nullptr) return -1;
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  key->grand_rounds = tsrl_camellia_keygen(bits, userKey, key->key_table);
  return 0;
}

void CAMELLIA_encrypt(const unsigned char* in, unsigned char* out, const CAMELLIA_KEY* key) {
  tsrl_camellia_encrypt_rounds(key->grand_rounds, in, key->key_table, out);
}

void CAMELLIA_decrypt(const unsigned char* in, unsigned char* out, const CAMELLIA_KEY* key) {
  tsrl_camellia_decrypt_rounds(key->grand_rounds, in, key->key_table, out);
}

}  // extern "C"
