// Our digests in one place for the differential runs: one-shot over a message split at a random
// point, so the peers also check the streaming paths.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "internal/blake2.h"
#include "internal/sm3.h"
#include "support/digest_checks.h"
#include "tessrel/ripemd.h"
#include "tessrel/whrlpool.h"

namespace tsrl::test::digest_peer {

// Hashes a message with a selected algorithm through one entry point, ours(), which feeds it in
// two updates divided at a cut the caller picks. name() supplies the text for failure messages and
// test names. random_messages() draws from the caller's generator, so messages and later cut
// points come from one sequence and a fixed seed repeats both.
enum class Alg { kRipemd160, kWhirlpool, kSm3, kBlake2b512, kBlake2s256 };

inline const char* name(Alg a) {
  switch (a) {
    case Alg::kRipemd160:
      return "RIPEMD-160";
    case Alg::kWhirlpool:
      return "Whirlpool";
    case Alg::kSm3:
      return "SM3";
    case Alg::kBlake2b512:
      return "BLAKE2b-512";
    case Alg::kBlake2s256:
      return "BLAKE2s-256";
  }
  // Reached only if a holds a value outside the five enumerators.
  return "?";
}

// BLAKE2 with a chosen output length and key; the others ignore both.
inline Bytes ours(Alg a, const Bytes& m, size_t cut, size_t outlen = 0, const Bytes& key = {}) {
  const unsigned char* p = m.data();
  // A cut beyond the end is clamped: for 100 bytes, cut 30 gives updates of 30 and 70, and cut 200
  // gives 100 and 0. An empty message gives two zero-length updates.
  const size_t n = m.size(), first = cut < n ? cut : n;
  Bytes md;
  switch (a) {
    case Alg::kRipemd160: {
      RIPEMD160_CTX c;
      RIPEMD160_Init(&c);
      RIPEMD160_Update(&c, p, first);
      RIPEMD160_Update(&c, p + first, n - first);
      // The final calls take no buffer size, so md must have its full length before them.
      md.resize(20);
      RIPEMD160_Final(md.data(), &c);
      break;
    }
    case Alg::kWhirlpool: {
      WHIRLPOOL_CTX c;
      WHIRLPOOL_Init(&c);
      WHIRLPOOL_Update(&c, p, first);
      WHIRLPOOL_Update(&c, p + first, n - first);
      md.resize(64);
      WHIRLPOOL_Final(md.data(), &c);
      break;
    }
    case Alg::kSm3: {
      SM3_CTX c;
      tsrl_sm3_init(&c);
      tsrl_sm3_update(&c, p, first);
      tsrl_sm3_update(&c, p + first, n - first);
      md.resize(32);
      tsrl_sm3_final(md.data(), &c);
      break;
    }
    case Alg::kBlake2b512: {
      BLAKE2B_PARAM par;
      tsrl_blake2b_param_init(&par);
      // An outlen of 0 selects the full 64 bytes. Both lengths must be in the block before init
      // reads it.
      tsrl_blake2b_param_set_digest_length(&par, static_cast<uint8_t>(outlen ? outlen : 64));
      tsrl_blake2b_param_set_key_length(&par, static_cast<uint8_t>(key.size()));
      BLAKE2B_CTX c;
      if (key.empty())
        tsrl_blake2b_init(&c, &par);
      else
        tsrl_blake2b_init_key(&c, &par, key.data());
      tsrl_blake2b_update(&c, p, first);
      tsrl_blake2b_update(&c, p + first, n - first);
      // Taken from the context while it is still live; the final call comes after.
      md.resize(c.outlen);
      tsrl_blake2b_final(md.data(), &c);
      break;
    }
    case Alg::kBlake2s256: {
      BLAKE2S_PARAM par;
      tsrl_blake2s_param_init(&par);
      // Here 0 selects 32 bytes, and the key may be at most 32 bytes long.
      tsrl_blake2s_param_set_digest_length(&par, static_cast<uint8_t>(outlen ? outlen : 32));
      tsrl_blake2s_param_set_key_length(&par, static_cast<uint8_t>(key.size()));
      BLAKE2S_CTX c;
      if (key.empty())
        tsrl_blake2s_init(&c, &par);
      else
        tsrl_blake2s_init_key(&c, &par, key.data());
      tsrl_blake2s_update(&c, p, first);
      tsrl_blake2s_update(&c, p + first, n - first);
      md.resize(c.outlen);
      tsrl_blake2s_final(md.data(), &c);
      break;
    }
  }
  return md;
}

// Random lengths up to a few blocks of the largest block size, with the boundaries included.
inline std::vector<Bytes> random_messages(std::mt19937_64& rng, size_t count) {
  std::vector<Bytes> out;
  // These 15 lengths come out even when count is smaller. 55 and 56 matter for hashes that pad a
  // 64-byte block with one marker byte and an 8-byte length: 55 + 1 + 8 just fits, 56 needs
  // another block.
  for (size_t len : {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 255, 256, 257})
    out.push_back(Bytes(len));
  while (out.size() < count) out.push_back(Bytes(rng() % 2100));
  // Contents are drawn after all the lengths, so changing count or the list above also changes the
  // bytes of the messages for a given seed.
  for (auto& m : out)
    for (auto& b : m) b = static_cast<unsigned char>(rng());
  return out;
}

}  // namespace tsrl::test::digest_peer
