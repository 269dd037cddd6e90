// Shared pieces of the differential cipher tests: libgcrypt's answer for one message, the
// cipher front end in random update pieces, and an AEAD check (GCM and CCM) of one cipher.
#pragma once

#include <random>
#include <string>

#include "support/aes_support.h"
#include "support/cipher_pieces.h"
#include "support/gcrypt_peer.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::test::gcrypt_cipher {

using aes::Bytes;
using aes::to_hex;

inline void gcrypt_init() { gcrypt::init(); }

inline Bytes gcrypt_encrypt(int algo, int mode, const Bytes& key, const Bytes& iv, const Bytes& in,
                            bool ctr_iv = false) {
  return gcrypt::encrypt(algo, mode, key, iv, in, ctr_iv);
}

// One direction through the front end in random pieces.
inline Bytes evp(std::mt19937_64& rng, const std::string& name, int enc, const Bytes& key,
                 const Bytes& iv, const Bytes& in, bool pad) {
  return evp_in_pieces(rng, name, enc, key, iv, in, pad, 40);
}

// GCM or CCM of `name` against libgcrypt's `algo` over random lengths, both directions.
void aead_against_gcrypt(std::mt19937_64& rng, const std::string& name, int algo, size_t kb,
                         bool ccm, int rounds);

}  // namespace tsrl::test::gcrypt_cipher
