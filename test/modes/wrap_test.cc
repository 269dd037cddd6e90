// Key wrap: RFC 3394 section 4 and RFC 5649 section 6, the length rules and failed unwraps.
#include <cstring>
#include <span>

#include "support/aes_support.h"

namespace {

using namespace tsrl::test::aes;

// One published vector as hex strings: key-encryption key, plaintext and expected wrapped result.
// No lengths are stored; the tests take them from the decoded strings, so an edited row must still
// satisfy the wrap's size rule. Unpadded, the result is the data plus 8 bytes (16 gives 24).
// Padded, the data is first rounded up to a multiple of 8 (20 goes to 24 and gives 32).
struct WrapCase {
  const char* name;
  const char* kek;
  const char* data;
  const char* wrapped;
};

// The rows cover 128-, 192- and 256-bit keys with 16, 24 and 32 bytes of data. Keep 4.1 first:
// later tests take row 0 and count on its 16-byte key, 16 data bytes and 24 wrapped bytes.
const WrapCase kRfc3394[] = {
    {"4.1", "000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
     "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
    {"4.2", "000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
     "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
    {"4.3", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF", "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
    {"4.4", "000102030405060708090A0B0C0D0E0F1011121314151617",
     "00112233445566778899AABBCCDDEEFF0001020304050607",
     "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
    {"4.5", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF0001020304050607",
     "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
    {"4.6", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
     "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
};

// The 7-octet row is the short form: 7 bytes pad to 8, and with the 8-byte header that makes a
// single 16-byte AES block. Row 0 also supplies the key for PaddedLengthWindowAndPadding.
const WrapCase kRfc5649[] = {
    {"6, 20 octets", "5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8",
     "c37b7e6492584340bed12207808941155068f738",
     "138bdeaa9b8fa7fc61f97742e72248ee5ae6ae5360d1ae6a5f54f373fa543b6a"},
    {"6, 7 octets", "5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8", "466f7250617369",
     "afbeb0f07dfbf5419200f2ccb50bb24f"},
};

class KeyWrap : public AesFamily {};
TSRL_AES_FAMILIES(KeyWrap);

TEST_P(KeyWrap, Rfc3394AndRfc5649) {
  // The flag picks the table and the functions together, so both standards go through the same
  // four steps: wrap, unwrap, wrap in place, unwrap in place.
  for (bool padded : {false, true})
    for (const auto& v :
         padded ? std::span<const WrapCase>(kRfc5649) : std::span<const WrapCase>(kRfc3394)) {
      SCOPED_TRACE(v.name);
      // Wrapping runs on the encryption schedule k.enc with f.encrypt, unwrapping on k.dec with
      // f.decrypt. The schedule and the block function must be of the same direction.
      auto k = keys(hex(v.kek));
      const Bytes data = hex(v.data), wrapped = hex(v.wrapped);
      const auto& f = family();
      Bytes out(wrapped.size() + 8, 0xee);
      const size_t n = padded ? CRYPTO_128_wrap_pad(&k.enc, nullptr, out.data(), data.data(),
                                                    data.size(), f.encrypt)
                              : CRYPTO_128_wrap(&k.enc, nullptr, out.data(), data.data(),
                                                data.size(), f.encrypt);
      // Fatal on a mismatch, because n sets how many bytes of out are read next.
      ASSERT_EQ(n, wrapped.size());
      EXPECT_EQ(to_hex(out.data(), n), to_hex(wrapped));
      // Sized by the wrapped input rather than by the plaintext: a padded unwrap recovers whole
      // 8-byte blocks before the real length is known. For the 7-octet row that is 8 bytes, of
      // which m = 7 count.
      Bytes back(wrapped.size(), 0xee);
      const size_t m = padded ? CRYPTO_128_unwrap_pad(&k.dec, nullptr, back.data(), wrapped.data(),
                                                      wrapped.size(), f.decrypt)
                              : CRYPTO_128_unwrap(&k.dec, nullptr, back.data(), wrapped.data(),
                                                  wrapped.size(), f.decrypt);
      ASSERT_EQ(m, data.size());
      EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(m)), data);
      // In place gives the same.
      Bytes buf = data;
      // Growing the buffer keeps the plaintext at the front and makes room for the longer result.
      // The calls below therefore pass data.size() and n2 as lengths; buf.size() would take in the
      // spare bytes.
      buf.resize(wrapped.size() + 8);
      const size_t n2 =
          padded
              ? CRYPTO_128_wrap_pad(&k.enc, nullptr, buf.data(), buf.data(), data.size(), f.encrypt)
              : CRYPTO_128_wrap(&k.enc, nullptr, buf.data(), buf.data(), data.size(), f.encrypt);
      ASSERT_EQ(n2, wrapped.size());
      EXPECT_EQ(to_hex(buf.data(), n2), to_hex(wrapped));
      const size_t m2 =
          padded ? CRYPTO_128_unwrap_pad(&k.dec, nullptr, buf.data(), buf.data(), n2, f.decrypt)
                 : CRYPTO_128_unwrap(&k.dec, nullptr, buf.data(), buf.data(), n2, f.decrypt);
      ASSERT_EQ(m2, data.size());
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(m2)), data);
    }
}

// Uses the AES_* calls with their own key setup. Their return values differ in meaning: key setup
// gives 0 for success, while wrap and unwrap give a byte count and 0 for failure.
TEST_P(KeyWrap, TheAesWrappersMatch) {
  const auto& v = kRfc3394[0];
  AES_KEY enc, dec;
  const Bytes kek = hex(v.kek), data = hex(v.data);
  ASSERT_EQ(AES_set_encrypt_key(kek.data(), 128, &enc), 0);
  ASSERT_EQ(AES_set_decrypt_key(kek.data(), 128, &dec), 0);
  // Exact sizes: 16 bytes of data plus the 8-byte check value make 24, and unwrapping takes those
  // 8 off again.
  Bytes out(24), back(16);
  ASSERT_EQ(AES_wrap_key(&enc, nullptr, out.data(), data.data(), 16), 24);
  EXPECT_EQ(to_hex(out), to_hex(hex(v.wrapped)));
  ASSERT_EQ(AES_unwrap_key(&dec, nullptr, back.data(), out.data(), 24), 16);
  EXPECT_EQ(back, data);
  // A null IV selects the default initial value of RFC 3394, as the match with the vector above
  // shows. Wrapping under another value must make the default unwrap fail, and the same 24 bytes
  // must then open with the value that was used.
  const Bytes iv = hex("0011223344556677");
  ASSERT_EQ(AES_wrap_key(&enc, iv.data(), out.data(), data.data(), 16), 24);
  EXPECT_EQ(AES_unwrap_key(&dec, nullptr, back.data(), out.data(), 24), 0);
  EXPECT_EQ(AES_unwrap_key(&dec, iv.data(), back.data(), out.data(), 24), 16);
}

TEST_P(KeyWrap, LengthRulesAndFailedUnwraps) {
  const auto& f = family();
  auto k = keys(hex(kRfc3394[0].kek));
  // The input is long enough for the longest length tried below (33), and the 0xee fill shows
  // whether a refused call wrote anything.
  Bytes in(64, 0x5c), out(80, 0xee);
  // The unpadded wrap needs at least two 8-byte blocks, so 8 and 0 are too short, and 20 is no
  // multiple of 8.
  EXPECT_EQ(CRYPTO_128_wrap(&k.enc, nullptr, out.data(), in.data(), 8, f.encrypt), 0u);
  EXPECT_EQ(CRYPTO_128_wrap(&k.enc, nullptr, out.data(), in.data(), 20, f.encrypt), 0u);
  EXPECT_EQ(CRYPTO_128_wrap(&k.enc, nullptr, out.data(), in.data(), 0, f.encrypt), 0u);
  // Must stay ahead of the next call, which succeeds and overwrites the fill.
  EXPECT_EQ(out, Bytes(80, 0xee));
  EXPECT_EQ(CRYPTO_128_wrap(&k.enc, nullptr, out.data(), in.data(), 16, f.encrypt), 24u);
  // The shortest valid input is 24 bytes: the check value and two data blocks. So 0, 8 and 16 are
  // too short, while 25 and 31 are no multiples of 8.
  for (size_t bad : {0, 8, 16, 25, 31})
    EXPECT_EQ(CRYPTO_128_unwrap(&k.dec, nullptr, out.data(), in.data(), bad, f.decrypt), 0u) << bad;

  // One changed byte: 0, and the output holds no plaintext.
  Bytes wrapped = hex(kRfc3394[0].wrapped);
  // Byte 10 lies in the second 8-byte block, not in the leading one. The change still has to reach
  // the recovered check value, since each unwrapping step mixes that value with a data block.
  wrapped[10] ^= 1;
  // Filled with a non-zero value so that the zeros expected below prove a wipe and not an
  // untouched buffer.
  Bytes back(16, 0xee);
  EXPECT_EQ(CRYPTO_128_unwrap(&k.dec, nullptr, back.data(), wrapped.data(), 24, f.decrypt), 0u);
  EXPECT_EQ(back, Bytes(16, 0));

  // Padded: 1 byte gives 16, 9 bytes give 24; nothing for 0.
  EXPECT_EQ(CRYPTO_128_wrap_pad(&k.enc, nullptr, out.data(), in.data(), 1, f.encrypt), 16u);
  EXPECT_EQ(CRYPTO_128_wrap_pad(&k.enc, nullptr, out.data(), in.data(), 9, f.encrypt), 24u);
  EXPECT_EQ(CRYPTO_128_wrap_pad(&k.enc, nullptr, out.data(), in.data(), 0, f.encrypt), 0u);
  // Here 16 is missing from the list because it is a valid padded length, the one-block form. Both
  // 0 and 8 fall below it; 15, 17 and 33 are no multiples of 8.
  for (size_t bad : {0, 8, 15, 17, 33})
    EXPECT_EQ(CRYPTO_128_unwrap_pad(&k.dec, nullptr, out.data(), in.data(), bad, f.decrypt), 0u)
        << bad;
}

// Padded unwrapping of 32 bytes (n = 3, 24 padded bytes): the encoded length must lie in 17 to
// 24 and the bytes after it must be zero. The inputs are built with the unpadded wrap and a
// chosen initial value.
TEST_P(KeyWrap, PaddedLengthWindowAndPadding) {
  const auto& f = family();
  auto k = keys(hex(kRfc5649[0].kek));
  // Forges the header that the padded unwrap expects: the four constant bytes of RFC 5649, then
  // the claimed length in big-endian order, so 20 becomes 00 00 00 14. The unpadded wrap takes
  // these 8 bytes as its initial value and does not interpret them, which lets the test claim
  // lengths that the padded wrap would not produce.
  auto wrap_with_length = [&](uint32_t mli, const Bytes& data) {
    Bytes aiv = {0xA6,
                 0x59,
                 0x59,
                 0xA6,
                 static_cast<unsigned char>(mli >> 24),
                 static_cast<unsigned char>(mli >> 16),
                 static_cast<unsigned char>(mli >> 8),
                 static_cast<unsigned char>(mli)};
    Bytes out(32);
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and this
    // lambda returns the bytes.
    EXPECT_EQ(CRYPTO_128_wrap(&k.enc, aiv.data(), out.data(), data.data(), 24, f.encrypt), 32u);
    return out;
  };
  Bytes data(24, 0);
  // Bytes 0 to 19 hold 1 to 20 and bytes 20 to 23 stay zero, so the data ends in exactly four
  // possible padding bytes.
  for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(i + 1);
  // Runs two steps past each end of the window, so both limits are tested from both sides.
  for (uint32_t mli = 15; mli <= 26; ++mli) {
    SCOPED_TRACE(mli);
    Bytes back(24, 0xee);
    const size_t r = CRYPTO_128_unwrap_pad(&k.dec, nullptr, back.data(),
                                           wrap_with_length(mli, data).data(), 32, f.decrypt);
    const bool in_window = mli >= 17 && mli <= 24;
    // Padding starts at index mli. At 19 it would include byte 19, which holds 20, so the length
    // is refused although it lies in the window. From 20 on the rest is zero, and at 24 there is
    // no padding. Accepted lengths are thus 20 to 24.
    const bool zero_tail = mli >= 20;
    if (in_window && zero_tail) {
      EXPECT_EQ(r, mli);
      EXPECT_EQ(Bytes(back.begin(), back.begin() + mli), Bytes(data.begin(), data.begin() + mli));
    } else {
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(back, Bytes(24, 0));  // wiped
    }
  }
  // A length of 20 with non-zero bytes 20 to 23 fails.
  data[22] = 1;
  Bytes back(24);
  EXPECT_EQ(CRYPTO_128_unwrap_pad(&k.dec, nullptr, back.data(), wrap_with_length(20, data).data(),
                                  32, f.decrypt),
            0u);
  // Another prefix is refused unless given.
  Bytes w(16);
  // The caller's value replaces just the four constant bytes; the length is still filled in by the
  // wrap. One byte of data gives the 16-byte form, hence the size of w.
  const Bytes prefix = hex("01020304"), one = hex("42");
  ASSERT_EQ(CRYPTO_128_wrap_pad(&k.enc, prefix.data(), w.data(), one.data(), 1, f.encrypt), 16u);
  EXPECT_EQ(CRYPTO_128_unwrap_pad(&k.dec, nullptr, back.data(), w.data(), 16, f.decrypt), 0u);
  EXPECT_EQ(CRYPTO_128_unwrap_pad(&k.dec, prefix.data(), back.data(), w.data(), 16, f.decrypt), 1u);
  EXPECT_EQ(back[0], 0x42);
}

}  // namespace
