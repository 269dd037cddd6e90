// RC4: the key streams of RFC 6229 for its 40- and 128-bit keys, split calls, in-place use and
// the schedule of a one-byte key.
#include "tessrel/rc4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "support/hex.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

Bytes stream(const Bytes& key, size_t n) {
  RC4_KEY ks;
  RC4_set_key(&ks, static_cast<int>(key.size()), key.data());
  Bytes zeros(n, 0), out(n);
  RC4_crypt(&ks, n, zeros.data(), out.data());
  return out;
}

// RFC 6229 section 2: the key streams of two of its keys.
TEST(Rc4, Rfc6229KeyStreams) {
  struct Case {
    const char* key;
    const char* first32;
  };
  constexpr Case kCases[] = {
      {"0102030405",
       "b2396305f03dc027ccc3524a0a1118a8"
       "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405060708090a0b0c0d0e0f10",
       "9ac7cc9a609d1ef7b2932899cde41b97"
       "5248c4959014126a6e8a84f11d1a9e1c"},
  };
  for (const Case& c : kCases) EXPECT_EQ(to_hex(stream(from_hex(c.key), 32)), c.first32) << c.key;
  // Further offsets of the 40-bit key.
  const Bytes s = stream(from_hex("0102030405"), 4112);
  const std::pair<size_t, const char*> kOffsets[] = {
      {240, "28cb1132c96ce286421dcaadb8b69eae"},
      {256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {4096, "ff25b58995996707e51fbdf08b34d875"},
  };
  for (const auto& [at, want] : kOffsets) EXPECT_EQ(to_hex(s.data() + at, 16), want) << at;
}

TEST(Rc4, SplitCallsAndInPlace) {
  const Bytes key = from_hex("0102030405060708090a0b0c0d0e0f10");
  const Bytes whole = stream(key, 64);
  RC4_KEY ks;
  RC4_set_key(&ks, 16, key.data());
  Bytes buf(64, 0);
  RC4_crypt(&ks, 0, buf.data(), buf.data());
  EXPECT_EQ(ks.x, 0);
  EXPECT_EQ(ks.y, 0);
  RC4_crypt(&ks, 3, buf.data(), buf.data());
  RC4_crypt(&ks, 5, buf.data() + 3, buf.data() + 3);
  RC4_crypt(&ks, 56, buf.data() + 8, buf.data() + 8);
  EXPECT_EQ(to_hex(buf), to_hex(whole));
  const uint8_t x = ks.x, y = ks.y;
  RC4_crypt(&ks, 0, nullptr, nullptr);
  EXPECT_EQ(ks.x, x);
  EXPECT_EQ(ks.y, y);
}

// A one-byte key is used for all 256 steps: the same as the key repeated to 256 bytes.
TEST(Rc4, OneByteKeyIsRepeated) {
  const Bytes one = {0x42};
  EXPECT_EQ(stream(one, 40), stream(Bytes(256, 0x42), 40));
  EXPECT_EQ(stream(from_hex("0102"), 40), stream(from_hex("01020102"), 40));
  EXPECT_STREQ(RC4_options(), "rc4(char)");
}

}  // namespace
