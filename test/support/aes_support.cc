/*
 * Lets the AES tests pick an implementation and gives them plain block-by-block routines to hand
 * to the mode drivers. The fixture edits one bit of the capability word, and tsrl::aes::impl()
 * then answers the matching family. Key schedules and routines both go through impl(), so a
 * schedule must be used while the same bit is in force. Each routine reads a 16-byte block before
 * it writes that block, so input and output may be the same buffer.
 */
#include "support/aes_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/processor.h"
#include "support/seed.h"
#include "support/wipe_check.h"

namespace tsrl::test::aes {

bool have_vector_unit() { return tsrl::test::processor_has_vector_permute(); }

void AesFamily::SetUp() {
  OpenerTest::SetUp();
  // The skip returns from SetUp here, before the capability word is touched.
  if (GetParam() && !have_vector_unit()) GTEST_SKIP() << "the processor has no vector permute unit";
  uint32_t& cap = *tsrl::TESSREL_ppccap_P;
  // Only this bit changes. Clearing it matters on a processor that has the unit, where the
  // table-driven run would otherwise test the vector code again.
  cap = GetParam() ? (cap | kPpcCapAltivec) : (cap & ~kPpcCapAltivec);
}

AesFamily::Keys AesFamily::keys(const Bytes& key) const {
  Keys k{};
  const int bits = static_cast<int>(key.size() * 8);
  // The key length is given in bits, so a 16-byte key is passed as 128. The checks below are
  // EXPECT_ because ASSERT_ needs a function returning void.
  track_key_bytes(key);
  EXPECT_EQ(family().set_encrypt_key(key.data(), bits, &k.enc), 0);
  EXPECT_EQ(family().set_decrypt_key(key.data(), bits, &k.dec), 0);
  return k;
}

std::string FamilyName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "VectorPermute" : "TableDriven";
}

std::mt19937_64 seeded_rng(const char* what) {
  // No newline, so whatever the shared generator prints next follows the label on the same line.
  std::printf("%s: ", what);
  return tsrl::test::seeded_rng();
}

Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  // Each byte takes one draw and keeps its low 8 bits, so a changed length shifts everything drawn
  // later from the same seed.
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

namespace {

// Big-endian increment of the last four bytes; ff ff ff ff wraps to zero with no carry into byte
// 11.
void increment32(unsigned char* c) {
  for (int i = 15; i >= 12; --i)
    if (++c[i]) break;
}
void increment64(unsigned char* c) {
  for (int i = 15; i >= 8; --i)
    if (++c[i]) break;
}

// The argument must not be 0, for which the builtin is undefined; OCB block numbers therefore
// start at 1.
unsigned ntz(size_t n) { return static_cast<unsigned>(__builtin_ctzll(n)); }

void ocb_routine(const unsigned char* in, unsigned char* out, size_t blocks, const void* key,
                 size_t start, unsigned char offset[16], const unsigned char L_[][16],
                 unsigned char checksum[16], bool decrypt) {
  const tsrl::aes::Impl& f = tsrl::aes::impl();
  for (size_t i = start; i < start + blocks; ++i, in += 16, out += 16) {
    unsigned char t[16];
    // The block number picks the table entry: blocks 1, 2, 3, 4 use entries 0, 1, 0, 2. The offset
    // is updated in place, so the next call must continue with the following block number.
    for (int j = 0; j < 16; ++j) offset[j] ^= L_[ntz(i)][j];
    for (int j = 0; j < 16; ++j) t[j] = in[j] ^ offset[j];
    // The checksum covers the plaintext, which is the input here and the output when decrypting.
    // It is taken before the output is written, as that may overwrite the input.
    if (!decrypt)
      for (int j = 0; j < 16; ++j) checksum[j] ^= in[j];
    (decrypt ? f.decrypt : f.encrypt)(t, t, key);
    for (int j = 0; j < 16; ++j) out[j] = t[j] ^ offset[j];
    if (decrypt)
      for (int j = 0; j < 16; ++j) checksum[j] ^= out[j];
  }
}

}  // namespace

void ctr32_routine(const unsigned char* in, unsigned char* out, size_t blocks, const void* key,
                   const unsigned char ivec[16]) {
  unsigned char counter[16], ks[16];
  // The caller's block stays as it was, so between calls the caller must advance the counter by
  // the number of blocks done.
  std::memcpy(counter, ivec, 16);
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    tsrl::aes::impl().encrypt(counter, ks, key);
    for (int j = 0; j < 16; ++j) out[j] = in[j] ^ ks[j];
    increment32(counter);
  }
}

void ccm64_routine(const unsigned char* in, unsigned char* out, size_t blocks, const void* key,
                   const unsigned char ivec[16], unsigned char cmac[16]) {
  unsigned char counter[16], ks[16];
  std::memcpy(counter, ivec, 16);
  const block128_fn e = tsrl::aes::impl().encrypt;
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    // The MAC runs over the plaintext, so it absorbs the input before an in-place write replaces
    // it. Its state goes back to the caller through cmac.
    for (int j = 0; j < 16; ++j) cmac[j] ^= in[j];
    e(cmac, cmac, key);
    e(counter, ks, key);
    increment64(counter);
    for (int j = 0; j < 16; ++j) out[j] = in[j] ^ ks[j];
  }
}

void ccm64_decrypt_routine(const unsigned char* in, unsigned char* out, size_t blocks,
                           const void* key, const unsigned char ivec[16], unsigned char cmac[16]) {
  unsigned char counter[16], ks[16];
  std::memcpy(counter, ivec, 16);
  const block128_fn e = tsrl::aes::impl().encrypt;
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    // The plaintext must be recovered before the MAC can absorb it. Both steps use the block
    // encryption, so the key is an encryption schedule here too.
    e(counter, ks, key);
    increment64(counter);
    for (int j = 0; j < 16; ++j) out[j] = in[j] ^ ks[j];
    for (int j = 0; j < 16; ++j) cmac[j] ^= out[j];
    e(cmac, cmac, key);
  }
}

void ocb_encrypt_routine(const unsigned char* in, unsigned char* out, size_t blocks,
                         const void* key, size_t start, unsigned char offset[16],
                         const unsigned char L_[][16], unsigned char checksum[16]) {
  ocb_routine(in, out, blocks, key, start, offset, L_, checksum, false);
}

void ocb_decrypt_routine(const unsigned char* in, unsigned char* out, size_t blocks,
                         const void* key, size_t start, unsigned char offset[16],
                         const unsigned char L_[][16], unsigned char checksum[16]) {
  ocb_routine(in, out, blocks, key, start, offset, L_, checksum, true);
}

}  // namespace tsrl::test::aes
