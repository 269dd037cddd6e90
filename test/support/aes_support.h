// Shared pieces of the AES and mode tests: hex input, the family fixture that runs a test with
// the capability word both ways, and multi-block routines built on a block function.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "internal/aes.h"
#include "internal/cpucap.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/aes.h"
#include "tessrel/modes.h"

namespace tsrl::test::aes {

using tsrl::test::Bytes;
using tsrl::test::to_hex;
inline Bytes hex(std::string_view text) { return tsrl::test::from_hex(text); }

bool have_vector_unit();

// Runs with the capability word's vector bit clear (table-driven AES) or set (the
// vector-permutation AES); tsrl::aes::impl() then answers the family under test.
class AesFamily : public OpenerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override;
  const tsrl::aes::Impl& family() const { return tsrl::aes::impl(); }

  // An encryption and a decryption schedule of the family under test.
  struct Keys {
    AES_KEY enc, dec;
  };
  Keys keys(const Bytes& key) const;
};

std::string FamilyName(const ::testing::TestParamInfo<bool>& info);

#define TSRL_AES_FAMILIES(suite) \
  INSTANTIATE_TEST_SUITE_P(Cap, suite, ::testing::Bool(), ::tsrl::test::aes::FamilyName)

// A seeded generator; the seed is logged and TESSREL_TEST_SEED replays it.
std::mt19937_64 seeded_rng(const char* what);
Bytes random_bytes(std::mt19937_64& rng, size_t n);

// Multi-block routines of the kinds callers hand to the drivers, built on the family's
// encryption block function with an AES_KEY of that family as the key.
void ctr32_routine(const unsigned char* in, unsigned char* out, size_t blocks, const void* key,
                   const unsigned char ivec[16]);
void ccm64_routine(const unsigned char* in, unsigned char* out, size_t blocks, const void* key,
                   const unsigned char ivec[16], unsigned char cmac[16]);
void ccm64_decrypt_routine(const unsigned char* in, unsigned char* out, size_t blocks,
                           const void* key, const unsigned char ivec[16], unsigned char cmac[16]);
// OCB over whole blocks, encrypting or decrypting; the key is an AES_KEY of that direction.
void ocb_encrypt_routine(const unsigned char* in, unsigned char* out, size_t blocks,
                         const void* key, size_t start_block_num, unsigned char offset_i[16],
                         const unsigned char L_[][16], unsigned char checksum[16]);
void ocb_decrypt_routine(const unsigned char* in, unsigned char* out, size_t blocks,
                         const void* key, size_t start_block_num, unsigned char offset_i[16],
                         const unsigned char L_[][16], unsigned char checksum[16]);

using tsrl::test::vectors_dir;

}  // namespace tsrl::test::aes
