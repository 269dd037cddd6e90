// Known answers of the 64-bit block ciphers from their publications: Eric Young's and Bruce
// Schneier's Blowfish vectors, RFC 2144 appendix B (CAST-128), the IDEA reference vector, RFC
// 2268 section 5 (RC2), the RC5-32/12/16 examples of Rivest's paper; and the crypto++
// validation files ideaval.dat, rc2val.dat, rc5val.dat and cast128v.dat.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/cryptopp_testdata.h"
#include "support/hex.h"
#include "tessrel/blowfish.h"
#include "tessrel/cast.h"
#include "tessrel/idea.h"
#include "tessrel/rc2.h"
#include "tessrel/rc5.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
using tsrl::test::cryptopp::Grouping;
using tsrl::test::cryptopp::load_testdata;

// Hex text as published, decoded with from_hex at the point of use. pt and ct also serve as
// expected values and are compared as strings, so a new row must be written in upper case to match
// to_hex(..., true).
struct Kat {
  const char* key;
  const char* pt;
  const char* ct;
};

// Each vector encrypts, and decrypts back, through the single-block calls.
Bytes bf_ecb(const Bytes& key, const Bytes& in, int enc) {
  // The schedule is a local rebuilt on each call, so no state passes from one vector to the next
  // and the encrypt and decrypt checks each run their own key set-up.
  BF_KEY ks;
  BF_set_key(&ks, static_cast<int>(key.size()), key.data());
  // One block is 8 bytes. The size of in is not checked here, so the caller must pass at least 8
  // bytes.
  Bytes out(8);
  BF_ecb_encrypt(in.data(), out.data(), &ks, enc);
  return out;
}
Bytes cast_ecb(const Bytes& key, const Bytes& in, int enc) {
  CAST_KEY ks;
  CAST_set_key(&ks, static_cast<int>(key.size()), key.data());
  Bytes out(8);
  CAST_ecb_encrypt(in.data(), out.data(), &ks, enc);
  return out;
}
Bytes idea_ecb(const Bytes& key, const Bytes& in, int enc) {
  // IDEA_ecb_encrypt has no direction argument: the schedule alone decides whether it encrypts or
  // decrypts. dk is computed from ek, so the encryption schedule has to be set first even when
  // only decryption is wanted.
  IDEA_KEY_SCHEDULE ek, dk;
  IDEA_set_encrypt_key(key.data(), &ek);
  IDEA_set_decrypt_key(&ek, &dk);
  Bytes out(8);
  IDEA_ecb_encrypt(in.data(), out.data(), enc ? &ek : &dk);
  return out;
}
// bits is the effective key length, passed on separately from the byte count of key; the two need
// not agree, as with a 1-byte key used at 64 bits.
Bytes rc2_ecb(const Bytes& key, int bits, const Bytes& in, int enc) {
  RC2_KEY ks;
  RC2_set_key(&ks, static_cast<int>(key.size()), key.data(), bits);
  Bytes out(8);
  RC2_ecb_encrypt(in.data(), out.data(), &ks, enc);
  return out;
}
Bytes rc5_ecb(const Bytes& key, int rounds, const Bytes& in, int enc) {
  RC5_KEY ks;
  // RC5_set_key reports success as 1, unlike the other set-up calls here, whose results are not
  // looked at. EXPECT is needed because ASSERT macros return without a value and do not compile in
  // a function returning Bytes; after a failure the code therefore carries on with the block call.
  EXPECT_EQ(RC5_set_key(&ks, static_cast<int>(key.size()), key.data(), rounds), 1);
  Bytes out(8);
  RC5_ecb_encrypt(in.data(), out.data(), &ks, enc);
  return out;
}

// Eric Young's variable-key set (8-byte keys).
constexpr Kat kBfEcb[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(BlowfishKat, VariableKeyVectors) {
  for (const Kat& k : kBfEcb) {
    // Some keys occur in two rows, 0123456789ABCDEF for one, so the trace alone may not identify
    // the row; the expected value in the failure message does.
    SCOPED_TRACE(k.key);
    // The true argument selects upper-case digits to match the table. Both directions start from
    // the table's own values, so a wrong encryption does not feed into the decryption check.
    EXPECT_EQ(to_hex(bf_ecb(from_hex(k.key), from_hex(k.pt), BF_ENCRYPT), true), k.ct);
    EXPECT_EQ(to_hex(bf_ecb(from_hex(k.key), from_hex(k.ct), BF_DECRYPT), true), k.pt);
  }
}

// The set-key vectors: the first 1 to 24 bytes of one key over one block.
TEST(BlowfishKat, SetKeyVectors) {
  const Bytes key = from_hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const Bytes pt = from_hex("FEDCBA9876543210");
  constexpr const char* kCt[24] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  // Entry n - 1 belongs to the key of n bytes: n = 8 uses F0E1D2C3B4A59687 and expects kCt[7],
  // E87A244E2CC85E82. Only encryption is checked here, and the length is added to the message
  // because there is no trace.
  for (size_t n = 1; n <= 24; ++n) {
    const Bytes k(key.begin(), key.begin() + static_cast<long>(n));
    EXPECT_EQ(to_hex(bf_ecb(k, pt, BF_ENCRYPT), true), kCt[n - 1]) << n;
  }
}

// Eric Young's chaining vectors: key 0123456789ABCDEFF0E1D2C3B4A59687, IV FEDCBA9876543210,
// the text "7654321 Now is the time for " with its terminating zero byte.
TEST(BlowfishKat, ChainingVectors) {
  const Bytes key = from_hex("0123456789ABCDEFF0E1D2C3B4A59687");
  const char text[] = "7654321 Now is the time for ";
  // sizeof counts the terminating zero, which is part of the published text: 28 characters and the
  // zero make 29 bytes. Using strlen here would drop it and change the last CBC block.
  const Bytes pt(text, text + sizeof(text));  // 29 bytes
  BF_KEY ks;
  BF_set_key(&ks, static_cast<int>(key.size()), key.data());
  Bytes iv = from_hex("FEDCBA9876543210");
  // CBC writes whole blocks: 29 bytes are three full blocks and 5 bytes over, and the fourth block
  // is completed with three zeros, so 32 bytes come out. A 29-byte buffer would be overrun.
  Bytes out(32);
  BF_cbc_encrypt(pt.data(), out.data(), 29, &ks, iv.data(), BF_ENCRYPT);
  EXPECT_EQ(to_hex(out, true), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  for (bool cfb : {true, false}) {
    // The mode calls update the IV in place, so after CBC it holds the last ciphertext block, and
    // after CFB the feedback state. Each mode has to start from a fresh copy, with the position
    // back at 0.
    iv = from_hex("FEDCBA9876543210");
    int num = 0;
    // CFB and OFB produce exactly as many bytes as they are given, so no room for a completed
    // block is needed.
    Bytes s(29);
    if (cfb)
      BF_cfb64_encrypt(pt.data(), s.data(), 29, &ks, iv.data(), &num, BF_ENCRYPT);
    else
      BF_ofb64_encrypt(pt.data(), s.data(), 29, &ks, iv.data(), &num);
    // The two results share their first 8 bytes, E73214A2822139CA, since both modes XOR the first
    // block with the encrypted IV. They part at byte 8, where CFB encrypts the ciphertext and OFB
    // encrypts its own previous output.
    EXPECT_EQ(to_hex(s, true), cfb ? "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3"
                                   : "E73214A2822139CA62B343CC5B65587310DD908D0C241B2263C2CF80DA");
    // num is the number of bytes used of the current keystream block: 29 bytes are three blocks
    // and 5 bytes, so it ends at 5.
    EXPECT_EQ(num, 29 % 8);
  }
}

// RFC 2144 appendix B.1; the 80- and 40-bit keys are given as 10 and 5 bytes.
TEST(CastKat, Rfc2144SingleBlocks) {
  // One plaintext under keys of 16, 10 and 5 bytes. The key length is taken from the decoded
  // string, so writing a short key out with trailing zeros to 16 bytes would select 16 rounds
  // instead of 12 and give another ciphertext.
  constexpr Kat kCases[] = {
      {"0123456712345678234567893456789A", "0123456789ABCDEF", "238B4FE5847E44B2"},
      {"01234567123456782345", "0123456789ABCDEF", "EB6A711A2C02271B"},
      {"0123456712", "0123456789ABCDEF", "7AC816D16E9B302E"},
  };
  for (const Kat& k : kCases) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(to_hex(cast_ecb(from_hex(k.key), from_hex(k.pt), CAST_ENCRYPT), true), k.ct);
    EXPECT_EQ(to_hex(cast_ecb(from_hex(k.key), from_hex(k.ct), CAST_DECRYPT), true), k.pt);
  }
}

// RFC 2144 appendix B.2: a million rounds of each 128-bit key encrypting the other's halves.
TEST(CastKat, Rfc2144MaintenanceTest) {
  Bytes a = from_hex("0123456712345678234567893456789A");
  Bytes b = a;
  CAST_KEY ks;
  // a and b start out equal and only diverge through the order of the steps: a is encrypted under
  // the old b, then b under the new a. Each round works on the result of the one before, so a
  // single wrong block anywhere spoils both final values.
  for (int i = 0; i < 1000000; ++i) {
    CAST_set_key(&ks, 16, b.data());
    // Encrypted in place, the two 8-byte halves independently under one schedule, with no chaining
    // between them.
    CAST_ecb_encrypt(a.data(), a.data(), &ks, CAST_ENCRYPT);
    CAST_ecb_encrypt(a.data() + 8, a.data() + 8, &ks, CAST_ENCRYPT);
    // Must come after both halves of a are done, because the key for b is the a of this round and
    // not of the last.
    CAST_set_key(&ks, 16, a.data());
    CAST_ecb_encrypt(b.data(), b.data(), &ks, CAST_ENCRYPT);
    CAST_ecb_encrypt(b.data() + 8, b.data() + 8, &ks, CAST_ENCRYPT);
  }
  EXPECT_EQ(to_hex(a, true), "EEA9D0A249FD3BA6B3436FB89D6DCA92");
  EXPECT_EQ(to_hex(b, true), "B2C95EB00C31AD7180AC05B8E83D696E");
}

TEST(IdeaKat, ReferenceVector) {
  // Read as 16-bit big-endian words the key is 1 to 8 and the plaintext 0, 1, 2, 3. The zero word
  // enters a multiplication, where IDEA takes 0 as 65536, so the vector covers that case as well.
  const Bytes key = from_hex("00010002000300040005000600070008");
  EXPECT_EQ(to_hex(idea_ecb(key, from_hex("0000000100020003"), 1), true), "11FBED2B01986DE5");
  EXPECT_EQ(to_hex(idea_ecb(key, from_hex("11FBED2B01986DE5"), 0), true), "0000000100020003");
}

// RFC 2268 section 5: key length, effective bits, key, plaintext, ciphertext.
TEST(Rc2Kat, Rfc2268Vectors) {
  // A separate type from Kat because RC2 needs the effective bits too. The hex is lower case here,
  // matching to_hex without its second argument.
  struct Case {
    int bits;
    const char* key;
    const char* pt;
    const char* ct;
  };
  // The bits matter independently of the key: the 16-byte key 88bca90e...7bafb2 over a zero block
  // gives 1a807d272bbe5db1 at 64 bits and 2269552ab0f85ca6 at 128. The values 63 and 129 are not
  // multiples of 8, so they reach the handling of a partial byte.
  constexpr Case kCases[] = {
      {63, "0000000000000000", "0000000000000000", "ebb773f993278eff"},
      {64, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
      {64, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
      {64, "88", "0000000000000000", "61a8a244adacccf0"},
      {64, "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
      {64, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "1a807d272bbe5db1"},
      {128, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
      {129, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e",
       "0000000000000000", "5b78d3a43dfff1f1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(to_hex(rc2_ecb(from_hex(c.key), c.bits, from_hex(c.pt), 1)), c.ct);
    EXPECT_EQ(to_hex(rc2_ecb(from_hex(c.key), c.bits, from_hex(c.ct), 0)), c.pt);
  }
}

// The RC5-32/12/16 examples of the paper, each key and plaintext the previous output.
TEST(Rc5Kat, PaperExamples) {
  constexpr Kat kCases[] = {
      {"00000000000000000000000000000000", "0000000000000000", "21A5DBEE154B8F6D"},
      {"915F4619BE41B2516355A50110A9CE91", "21A5DBEE154B8F6D", "F7C013AC5B2B8952"},
      {"783348E75AEB0F2FD7B169BB8DC16787", "F7C013AC5B2B8952", "2F42B3B70369FC92"},
      {"DC49DB1375A5584F6485B413B5F12BAF", "2F42B3B70369FC92", "65C178B284D197CC"},
      {"5269F149D41BA0152497574D7F153125", "65C178B284D197CC", "EB44E415DA319824"},
  };
  for (const Kat& k : kCases) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(to_hex(rc5_ecb(from_hex(k.key), 12, from_hex(k.pt), 1), true), k.ct);
    EXPECT_EQ(to_hex(rc5_ecb(from_hex(k.key), 12, from_hex(k.ct), 0), true), k.pt);
  }
}

// The crypto++ validation files.
std::string joined(const std::vector<std::string>& tokens, size_t from) {
  // Joined without separators, so a value may be split over several tokens. With from at or past
  // the end the result is empty.
  std::string s;
  for (size_t i = from; i < tokens.size(); ++i) s += tokens[i];
  return s;
}

TEST(CryptoppTestData, IdeaRc5Cast) {
  struct File {
    const char* name;
    Grouping grouping;
    // A plain function pointer, so an entry may be a function or a lambda without captures. The
    // RC5 lambda exists to fix the rounds at 12, which the common signature has no place for.
    Bytes (*run)(const Bytes& key, const Bytes& in, int enc);
  };
  const File kFiles[] = {
      {"ideaval.dat", Grouping::kLine, idea_ecb},
      {"rc5val.dat", Grouping::kLine,
       [](const Bytes& k, const Bytes& in, int enc) { return rc5_ecb(k, 12, in, enc); }},
      {"cast128v.dat", Grouping::kBlankLine, cast_ecb},
  };
  for (const File& f : kFiles) {
    SCOPED_TRACE(f.name);
    bool ok = false;
    const auto groups = load_testdata(f.name, f.grouping, &ok);
    TSRL_NEED_CRYPTOPP(ok, f.name);
    // Without a minimum count, a file that yielded no groups would pass with the loop never
    // entered.
    ASSERT_GE(groups.size(), 3u);
    for (const auto& g : groups) {
      const Bytes all = from_hex(joined(g, 0));
      // Guarantees a key of at least one byte and keeps end() - 16 inside the buffer. ASSERT
      // leaves the whole test, so the files after this one are not run either.
      ASSERT_GT(all.size(), 16u);
      // The key has no stated length: it is whatever precedes the last 16 bytes. A group of 21
      // bytes gives a 5-byte key at 0-4, the plaintext at 5-12 and the ciphertext at 13-20.
      const Bytes key(all.begin(), all.end() - 16), pt(all.end() - 16, all.end() - 8),
          ct(all.end() - 8, all.end());
      // Both sides go through to_hex, so the letter case used in the data file does not matter.
      EXPECT_EQ(to_hex(f.run(key, pt, 1)), to_hex(ct)) << to_hex(key);
      EXPECT_EQ(to_hex(f.run(key, ct, 0)), to_hex(pt)) << to_hex(key);
    }
  }
}

// rc2val.dat: key length and effective bits in hex, then the key, plaintext and ciphertext.
TEST(CryptoppTestData, Rc2) {
  bool ok = false;
  const auto groups = load_testdata("rc2val.dat", Grouping::kBlankLine, &ok);
  TSRL_NEED_CRYPTOPP(ok, "rc2val.dat");
  ASSERT_GE(groups.size(), 8u);
  for (const auto& g : groups) {
    // Two numbers and at least one data token, which makes g[0] and g[1] below valid to read.
    ASSERT_GE(g.size(), 3u);
    // Base 16 applies to both numbers: a token of 10 means a 16-byte key, and 40 means 64
    // effective bits.
    const size_t keylen = std::stoul(g[0], nullptr, 16);
    const int bits = static_cast<int>(std::stoul(g[1], nullptr, 16));
    const Bytes rest = from_hex(joined(g, 2));
    // The stated key length must account for the data exactly, the rest being two 8-byte blocks.
    // This has to hold before the slices below, which cut the key from the front and the blocks
    // from the back.
    ASSERT_EQ(rest.size(), keylen + 16);
    const Bytes key(rest.begin(), rest.begin() + static_cast<long>(keylen));
    const Bytes pt(rest.end() - 16, rest.end() - 8), ct(rest.end() - 8, rest.end());
    EXPECT_EQ(to_hex(rc2_ecb(key, bits, pt, 1)), to_hex(ct)) << to_hex(key) << " " << bits;
    EXPECT_EQ(to_hex(rc2_ecb(key, bits, ct, 0)), to_hex(pt));
  }
}

}  // namespace
