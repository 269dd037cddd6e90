// BLAKE2b (RFC 7693): 64-bit words, 128-byte blocks, twelve rounds, outputs of 1 to 64 bytes.
#include "blake2_engine.h"
#include "internal/blake2.h"

namespace {

// Supplies the shared engine with its 64-bit constants and exports the result as thin forwarding
// functions. A caller prepares a parameter block, starting with param_init since that zeroes it,
// then runs init or init_key, the updates and one final.
struct Blake2bTraits {
  using Word = uint64_t;
  using Ctx = BLAKE2B_CTX;
  using Param = BLAKE2B_PARAM;
  static constexpr size_t kBlockBytes = BLAKE2B_BLOCKBYTES;
  static constexpr size_t kOutBytes = BLAKE2B_OUTBYTES;
  static constexpr int kRounds = 12;
  static constexpr unsigned kRot[4] = {32, 24, 16, 63};
  // RFC 7693 section 2.6: the SHA-512 initial value.
  static constexpr uint64_t kIV[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                      0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                      0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  static uint64_t load(const unsigned char* p) { return tsrl::bytes::load_le64(p); }
  static void store(unsigned char* p, uint64_t v) { tsrl::bytes::store_le64(p, v); }
};

using E = tsrl::blake2::Engine<Blake2bTraits>;

}  // namespace

void tsrl_blake2b_param_init(BLAKE2B_PARAM* P) { E::param_init(P); }

// Init folds the parameter block into the starting state, so a 32-byte digest is not a prefix of
// the 64-byte one.
void tsrl_blake2b_param_set_digest_length(BLAKE2B_PARAM* P, uint8_t outlen) {
  P->digest_length = outlen;
}

void tsrl_blake2b_param_set_key_length(BLAKE2B_PARAM* P, uint8_t keylen) { P->key_length = keylen; }

// Unused field bytes become zero; len must not exceed the field size.
void tsrl_blake2b_param_set_personal(BLAKE2B_PARAM* P, const uint8_t* personal, size_t len) {
  E::set_bytes(P->personal, BLAKE2B_PERSONALBYTES, personal, len);
}

void tsrl_blake2b_param_set_salt(BLAKE2B_PARAM* P, const uint8_t* salt, size_t len) {
  E::set_bytes(P->salt, BLAKE2B_SALTBYTES, salt, len);
}

int tsrl_blake2b_init(BLAKE2B_CTX* c, const BLAKE2B_PARAM* P) { return E::init(c, P); }

// Reads key_length bytes from key, so set that first. The padded 128-byte block is only buffered,
// as it is the last block if no data follows.
int tsrl_blake2b_init_key(BLAKE2B_CTX* c, const BLAKE2B_PARAM* P, const void* key) {
  return E::init_key(c, P, key);
}

int tsrl_blake2b_update(BLAKE2B_CTX* c, const void* data, size_t datalen) {
  return E::update(c, data, datalen);
}

int tsrl_blake2b_final(unsigned char* md, BLAKE2B_CTX* c) { return E::final(md, c); }
