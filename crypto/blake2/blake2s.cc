// BLAKE2s (RFC 7693): 32-bit words, 64-byte blocks, ten rounds, outputs of 1 to 32 bytes.
#include "blake2_engine.h"
#include "internal/blake2.h"

namespace {

// Supplies the shared engine with its 32-bit constants; the exported functions forward to it and
// keep all running state in the caller's context. The parameter block must be complete before
// init, which copies the digest length from it.
struct Blake2sTraits {
  using Word = uint32_t;
  using Ctx = BLAKE2S_CTX;
  using Param = BLAKE2S_PARAM;
  static constexpr size_t kBlockBytes = BLAKE2S_BLOCKBYTES;
  static constexpr size_t kOutBytes = BLAKE2S_OUTBYTES;
  static constexpr int kRounds = 10;
  static constexpr unsigned kRot[4] = {16, 12, 8, 7};
  // RFC 7693 section 2.6: the SHA-256 initial value.
  static constexpr uint32_t kIV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                      0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  static uint32_t load(const unsigned char* p) { return tsrl::bytes::load_le32(p); }
  static void store(unsigned char* p, uint32_t v) { tsrl::bytes::store_le32(p, v); }
};

using E = tsrl::blake2::Engine<Blake2sTraits>;

}  // namespace

void tsrl_blake2s_param_init(BLAKE2S_PARAM* P) { E::param_init(P); }

void tsrl_blake2s_param_set_digest_length(BLAKE2S_PARAM* P, uint8_t outlen) {
  P->digest_length = outlen;
}

void tsrl_blake2s_param_set_key_length(BLAKE2S_PARAM* P, uint8_t keylen) { P->key_length = keylen; }

void tsrl_blake2s_param_set_personal(BLAKE2S_PARAM* P, const uint8_t* personal, size_t len) {
  E::set_bytes(P->personal, BLAKE2S_PERSONALBYTES, personal, len);
}

void tsrl_blake2s_param_set_salt(BLAKE2S_PARAM* P, const uint8_t* salt, size_t len) {
  E::set_bytes(P->salt, BLAKE2S_SALTBYTES, salt, len);
}

int tsrl_blake2s_init(BLAKE2S_CTX* c, const BLAKE2S_PARAM* P) { return E::init(c, P); }

int tsrl_blake2s_init_key(BLAKE2S_CTX* c, const BLAKE2S_PARAM* P, const void* key) {
  return E::init_key(c, P, key);
}

// Holds back the last block, even a full one, because final must flag it: 200 bytes into an empty
// context compress 192 and keep 8, while 128 compress 64 and keep 64.
int tsrl_blake2s_update(BLAKE2S_CTX* c, const void* data, size_t datalen) {
  return E::update(c, data, datalen);
}

// Writes outlen bytes to md: 20 go out as five whole words, 18 through a wiped temporary. The
// context is cleansed afterwards, so another hash needs a new init.
int tsrl_blake2s_final(unsigned char* md, BLAKE2S_CTX* c) { return E::final(md, c); }
