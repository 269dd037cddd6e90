// DES: the known-answer tests of SP 800-17 (crypto++'s descert.dat) and FIPS 81, the key
// schedule's parity and weak-key rules, the three-key form, and the chaining modes' IV, partial
// block and feedback-width rules.
#include "tessrel/des.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cryptopp_data.h"
#include "support/opener_fixture.h"
#include "support/wipe_check.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/rand.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    unsigned int v = 0;
    std::sscanf(s.c_str() + i, "%2x", &v);
    out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

void set_cblock(DES_cblock& b, const std::string& h) {
  const Bytes v = hex(h);
  std::memcpy(b, v.data(), 8);
}

DES_key_schedule schedule_of(const std::string& key_hex) {
  DES_cblock k;
  set_cblock(k, key_hex);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  return ks;
}

Bytes ecb(const DES_key_schedule& ks, const Bytes& in, int enc) {
  Bytes out(8);
  DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(in.data())),
                  reinterpret_cast<DES_cblock*>(out.data()), &ks, enc);
  return out;
}

std::string cryptopp_data(const char* name) {
  return tsrl::test::cryptopp::testdata_dir() + "/" + name;
}

class Des : public tsrl::test::OpenerTest {};

// SP 800-17's variable-plaintext, variable-key, permutation and substitution tables, as
// crypto++ ships them: key, plaintext, ciphertext per line.
TEST_F(Des, Sp80017KnownAnswers) {
  std::ifstream f(cryptopp_data("descert.dat"));
  TSRL_NEED_CRYPTOPP(f, "descert.dat");
  std::string key, plain, cipher;
  int n = 0;
  while (f >> key >> plain >> cipher) {
    SCOPED_TRACE(key + " " + plain);
    const DES_key_schedule ks = schedule_of(key);
    EXPECT_EQ(ecb(ks, hex(plain), DES_ENCRYPT), hex(cipher));
    EXPECT_EQ(ecb(ks, hex(cipher), DES_DECRYPT), hex(plain));
    // Any non-zero flag encrypts.
    EXPECT_EQ(ecb(ks, hex(plain), -7), hex(cipher));
    ++n;
  }
  EXPECT_GE(n, 150);
}

// crypto++'s 3desval.dat: key, plaintext, ciphertext for two-key EDE, three-key EDE and DES-X
// (input whitening, DES key, output whitening).
TEST_F(Des, TripleDesAndDesxKnownAnswers) {
  std::ifstream f(cryptopp_data("3desval.dat"));
  TSRL_NEED_CRYPTOPP(f, "3desval.dat");
  std::string key, plain, cipher;
  int n = 0;
  while (f >> key >> plain >> cipher) {
    SCOPED_TRACE(key);
    const Bytes p = hex(plain);
    Bytes c(8), back(8);
    if (n < 2) {
      const DES_key_schedule k1 = schedule_of(key.substr(0, 16));
      const DES_key_schedule k2 = schedule_of(key.substr(16, 16));
      const DES_key_schedule k3 = key.size() == 48 ? schedule_of(key.substr(32, 16)) : k1;
      DES_ede3_ecb_encrypt(
          reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(p.data())),
          reinterpret_cast<DES_cblock*>(c.data()), &k1, &k2, &k3, DES_ENCRYPT);
      EXPECT_EQ(c, hex(cipher));
      DES_ede3_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(c.data()),
                           reinterpret_cast<DES_cblock*>(back.data()), &k1, &k2, &k3, DES_DECRYPT);
      EXPECT_EQ(back, p);
    } else {
      const DES_key_schedule ks = schedule_of(key.substr(16, 16));
      DES_cblock iv = {0}, inw, outw;
      set_cblock(inw, key.substr(0, 16));
      set_cblock(outw, key.substr(32, 16));
      DESX_cbc_encrypt(p.data(), c.data(), 8, &ks, &iv, &inw, &outw, DES_ENCRYPT);
      EXPECT_EQ(c, hex(cipher));
      std::memset(iv, 0, 8);
      DESX_cbc_encrypt(c.data(), back.data(), 8, &ks, &iv, &inw, &outw, DES_DECRYPT);
      EXPECT_EQ(back, p);
    }
    ++n;
  }
  EXPECT_EQ(n, 3);
}

// FIPS 81 appendix B: key 0123456789abcdef over "Now is the time for all ".
const char* const kFips81Key = "0123456789abcdef";
const char* const kFips81Iv = "1234567890abcdef";
const Bytes kFips81Plain = hex("4e6f77206973207468652074696d6520666f7220616c6c20");

TEST_F(Des, Fips81Modes) {
  const DES_key_schedule ks = schedule_of(kFips81Key);
  const Bytes p = kFips81Plain;
  Bytes out(p.size());
  // ECB (table B1).
  for (size_t i = 0; i < p.size(); i += 8)
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(p.data() + i)),
                    reinterpret_cast<DES_cblock*>(out.data() + i), &ks, DES_ENCRYPT);
  EXPECT_EQ(out, hex("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"));
  // CBC (table C1).
  DES_cblock iv;
  set_cblock(iv, kFips81Iv);
  DES_cbc_encrypt(p.data(), out.data(), static_cast<long>(p.size()), &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ(out, hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"));
  // 8-bit CFB (table D2), first 8 bytes.
  set_cblock(iv, kFips81Iv);
  DES_cfb_encrypt(p.data(), out.data(), 8, static_cast<long>(p.size()), &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), hex("f31fda07011462ee"));
  // 64-bit CFB (table D3).
  set_cblock(iv, kFips81Iv);
  int num = 0;
  DES_cfb64_encrypt(p.data(), out.data(), static_cast<long>(p.size()), &ks, &iv, &num, DES_ENCRYPT);
  EXPECT_EQ(out, hex("f3096249c7f46e51a69e839b1a92f78403467133898ea622"));
  // 64-bit OFB (table B4).
  set_cblock(iv, kFips81Iv);
  num = 0;
  DES_ofb64_encrypt(p.data(), out.data(), static_cast<long>(p.size()), &ks, &iv, &num);
  EXPECT_EQ(out, hex("f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3"));
  // The bit-width OFB at 64 bits is the same stream: length counts 8-byte steps.
  set_cblock(iv, kFips81Iv);
  Bytes o2(p.size(), 0xaa);
  DES_ofb_encrypt(p.data(), o2.data(), 64, 2, &ks, &iv);
  EXPECT_EQ(Bytes(o2.begin(), o2.begin() + 16), Bytes(out.begin(), out.begin() + 16));
  EXPECT_EQ(o2[16], 0xaa);
}

TEST_F(Des, KeyParityAndWeakKeys) {
  DES_key_schedule before, ks;
  std::memset(&before, 0x5a, sizeof(before));
  struct Case {
    const char* key;
    int checked;
    int set;
  };
  const Case cases[] = {
      {"0101010101010101", -2, -2},                                // weak
      {"1f1f1f1f0e0e0e0e", -2, -2},                                // weak
      {"01fe01fe01fe01fe", -2, -2},                                // semi-weak
      {"0123456789abcdef", 0, 0},   {"0023456789abcdef", -1, -1},  // one byte of even parity
      {"0000000000000000", -1, -1},  // not a table entry: only its parity is wrong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    DES_cblock k;
    set_cblock(k, c.key);
    ks = before;
    EXPECT_EQ(DES_set_key_checked(&k, &ks), c.checked);
    if (c.checked != 0) {
      EXPECT_EQ(std::memcmp(&ks, &before, sizeof(ks)), 0);
    }
    ks = before;
    EXPECT_EQ(DES_set_key(&k, &ks), c.set);
    const DES_key_schedule want = schedule_of(c.key);
    EXPECT_EQ(std::memcmp(&ks, &want, sizeof(ks)), 0);
    ks = before;
    EXPECT_EQ(DES_key_sched(&k, &ks), c.set);
  }
  // Parity bits do not enter the schedule.
  const DES_key_schedule a = schedule_of("0123456789abcdef");
  const DES_key_schedule b = schedule_of("0022446688aaccee");
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);

  DES_cblock k;
  set_cblock(k, "0022446688aaccee");
  EXPECT_EQ(DES_check_key_parity(&k), 0);
  DES_set_odd_parity(&k);
  EXPECT_EQ(DES_check_key_parity(&k), 1);
  EXPECT_EQ(std::memcmp(k, hex("0123456789abcdef").data(), 8), 0);
}

TEST_F(Des, AllWeakAndSemiWeakKeys) {
  const char* const weak[] = {
      "0101010101010101", "fefefefefefefefe", "1f1f1f1f0e0e0e0e", "e0e0e0e0f1f1f1f1",
      "01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
      "01e001e001f101f1", "e001e001f101f101", "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e",
      "011f011f010e010e", "1f011f010e010e01", "e0fee0fef1fef1fe", "fee0fee0fef1fef1"};
  for (const char* w : weak) {
    SCOPED_TRACE(w);
    DES_cblock k;
    set_cblock(k, w);
    EXPECT_EQ(DES_is_weak_key(&k), 1);
    k[3] ^= 1;
    EXPECT_EQ(DES_is_weak_key(&k), 0);
  }
}

TEST_F(Des, ThreeKeyFormAndOptions) {
  const DES_key_schedule ks = schedule_of(kFips81Key);
  const DES_key_schedule k2 = schedule_of("fedcba9876543210");
  DES_LONG d[2] = {0x01234567u, 0x89abcdefu};
  DES_LONG e[2] = {d[0], d[1]};
  DES_encrypt1(d, &ks, DES_ENCRYPT);
  DES_encrypt3(e, &ks, &ks, &ks);
  EXPECT_EQ(d[0], e[0]);
  EXPECT_EQ(d[1], e[1]);
  DES_LONG f[2] = {0x11111111u, 0x22222222u};
  DES_encrypt3(f, &ks, &k2, &ks);
  DES_decrypt3(f, &ks, &k2, &ks);
  EXPECT_EQ(f[0], 0x11111111u);
  EXPECT_EQ(f[1], 0x22222222u);
  // DES_encrypt2 is the rounds alone: round trip on its own form.
  DES_LONG g[2] = {0xdeadbeefu, 0x01020304u};
  DES_encrypt2(g, &ks, DES_ENCRYPT);
  DES_encrypt2(g, &ks, DES_DECRYPT);
  EXPECT_EQ(g[0], 0xdeadbeefu);
  EXPECT_EQ(g[1], 0x01020304u);
  const char* o = DES_options();
  EXPECT_STREQ(o, "des(long)");
  EXPECT_EQ(DES_options(), o);
}

TEST_F(Des, CbcIvRulesAndPartialBlocks) {
  const DES_key_schedule ks = schedule_of(kFips81Key);
  const Bytes p = kFips81Plain;
  DES_cblock iv, iv0;
  set_cblock(iv0, kFips81Iv);
  Bytes one(24), two(24);
  std::memcpy(iv, iv0, 8);
  DES_cbc_encrypt(p.data(), one.data(), 24, &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ(std::memcmp(iv, iv0, 8), 0);
  std::memcpy(iv, iv0, 8);
  DES_chained_cbc_encrypt(p.data(), two.data(), 8, &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ(std::memcmp(iv, two.data(), 8), 0);
  DES_chained_cbc_encrypt(p.data() + 8, two.data() + 8, 16, &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ(one, two);
  EXPECT_EQ(std::memcmp(iv, two.data() + 16, 8), 0);

  // 13 bytes encrypt to 16; decrypting 16 with length 13 gives back 13.
  Bytes c(17, 0xcc);
  std::memcpy(iv, iv0, 8);
  DES_cbc_encrypt(p.data(), c.data(), 13, &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ(c[16], 0xcc);
  Bytes padded(p.begin(), p.begin() + 13);
  padded.resize(16, 0);
  Bytes ref(16);
  DES_cbc_encrypt(padded.data(), ref.data(), 16, &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ(Bytes(c.begin(), c.begin() + 16), ref);
  Bytes back(14, 0xdd);
  DES_cbc_encrypt(c.data(), back.data(), 13, &ks, &iv, DES_DECRYPT);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 13), Bytes(p.begin(), p.begin() + 13));
  EXPECT_EQ(back[13], 0xdd);

  // DES-X with zero whitening is chained CBC; with whitening it round-trips.
  DES_cblock zero = {0};
  DES_cblock inw, outw;
  set_cblock(inw, "0011223344556677");
  set_cblock(outw, "8899aabbccddeeff");
  Bytes x(24);
  std::memcpy(iv, iv0, 8);
  DESX_cbc_encrypt(p.data(), x.data(), 24, &ks, &iv, &zero, &zero, DES_ENCRYPT);
  EXPECT_EQ(x, one);
  std::memcpy(iv, iv0, 8);
  DESX_cbc_encrypt(p.data(), x.data(), 24, &ks, &iv, &inw, &outw, DES_ENCRYPT);
  EXPECT_NE(x, one);
  // First block by the definition: E(p0 ^ inw ^ iv) ^ outw.
  Bytes b0(8);
  for (int i = 0; i < 8; ++i) b0[i] = p[i] ^ inw[i] ^ iv0[i];
  b0 = ecb(ks, b0, DES_ENCRYPT);
  for (int i = 0; i < 8; ++i) b0[i] ^= outw[i];
  EXPECT_EQ(Bytes(x.begin(), x.begin() + 8), b0);
  Bytes xb(24);
  std::memcpy(iv, iv0, 8);
  DESX_cbc_encrypt(x.data(), xb.data(), 24, &ks, &iv, &inw, &outw, DES_DECRYPT);
  EXPECT_EQ(xb, p);
  EXPECT_EQ(std::memcmp(iv, x.data() + 16, 8), 0);

  // PCBC: the second block chains on p0 ^ c0; the IV is not written back.
  Bytes pc(16);
  std::memcpy(iv, iv0, 8);
  DES_pcbc_encrypt(p.data(), pc.data(), 16, &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ(std::memcmp(iv, iv0, 8), 0);
  Bytes b1(8);
  for (int i = 0; i < 8; ++i) b1[i] = p[8 + i] ^ p[i] ^ pc[i];
  EXPECT_EQ(Bytes(pc.begin() + 8, pc.end()), ecb(ks, b1, DES_ENCRYPT));
  Bytes pb(16);
  DES_pcbc_encrypt(pc.data(), pb.data(), 16, &ks, &iv, DES_DECRYPT);
  EXPECT_EQ(pb, Bytes(p.begin(), p.begin() + 16));
}

TEST_F(Des, FeedbackModes) {
  const DES_key_schedule ks = schedule_of(kFips81Key);
  const Bytes p = kFips81Plain;
  DES_cblock iv0, iv;
  set_cblock(iv0, kFips81Iv);
  // CFB64 over 3 + 10 bytes equals one call over 13.
  Bytes whole(13), split(13);
  int num = 0;
  std::memcpy(iv, iv0, 8);
  DES_cfb64_encrypt(p.data(), whole.data(), 13, &ks, &iv, &num, DES_ENCRYPT);
  EXPECT_EQ(num, 5);
  num = 0;
  std::memcpy(iv, iv0, 8);
  DES_cfb64_encrypt(p.data(), split.data(), 3, &ks, &iv, &num, DES_ENCRYPT);
  DES_cfb64_encrypt(p.data() + 3, split.data() + 3, 10, &ks, &iv, &num, DES_ENCRYPT);
  EXPECT_EQ(whole, split);
  EXPECT_EQ(num, 5);
  Bytes back(13);
  num = 0;
  std::memcpy(iv, iv0, 8);
  DES_cfb64_encrypt(whole.data(), back.data(), 13, &ks, &iv, &num, DES_DECRYPT);
  EXPECT_EQ(back, Bytes(p.begin(), p.begin() + 13));

  // OFB64 with length 0 leaves the IV and num alone.
  num = 3;
  std::memcpy(iv, iv0, 8);
  DES_ofb64_encrypt(p.data(), back.data(), 0, &ks, &iv, &num);
  EXPECT_EQ(num, 3);
  EXPECT_EQ(std::memcmp(iv, iv0, 8), 0);

  // CFB width: 8 bits over 5 bytes processes 5; 16 bits processes 4 and leaves the fifth.
  Bytes o(5, 0xee);
  std::memcpy(iv, iv0, 8);
  DES_cfb_encrypt(p.data(), o.data(), 16, 5, &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ(o[4], 0xee);
  EXPECT_NE(o[3], 0xee);
  // Every width round-trips and, for whole bytes, matches byte-by-byte chaining of smaller
  // calls.
  for (int bits = 1; bits <= 64; ++bits) {
    SCOPED_TRACE(bits);
    Bytes c(24), d(24);
    std::memcpy(iv, iv0, 8);
    DES_cfb_encrypt(p.data(), c.data(), bits, 24, &ks, &iv, DES_ENCRYPT);
    std::memcpy(iv, iv0, 8);
    DES_cfb_encrypt(c.data(), d.data(), bits, 24, &ks, &iv, DES_DECRYPT);
    const size_t n = (bits + 7) / 8;
    const size_t done = 24 / n * n;
    EXPECT_EQ(Bytes(d.begin(), d.begin() + done), Bytes(p.begin(), p.begin() + done));
  }
  // Out-of-range widths touch nothing, in CFB and (mended) OFB alike.
  for (int bits : {0, -1, 65}) {
    SCOPED_TRACE(bits);
    Bytes untouched(8, 0x77);
    std::memcpy(iv, iv0, 8);
    DES_cfb_encrypt(p.data(), untouched.data(), bits, 8, &ks, &iv, DES_ENCRYPT);
    DES_ede3_cfb_encrypt(p.data(), untouched.data(), bits, 8, &ks, &ks, &ks, &iv, DES_ENCRYPT);
    DES_ofb_encrypt(p.data(), untouched.data(), bits, 1, &ks, &iv);
    EXPECT_EQ(untouched, Bytes(8, 0x77));
    EXPECT_EQ(std::memcmp(iv, iv0, 8), 0);
  }
  // OFB of numbits is its own inverse; a 12-bit width writes the top bits of its last byte 0.
  for (int bits : {1, 7, 8, 12, 32, 40, 64}) {
    SCOPED_TRACE(bits);
    const long n = (bits + 7) / 8;
    const long steps = 24 / n;
    Bytes c(24, 0), d(24, 0);
    std::memcpy(iv, iv0, 8);
    DES_ofb_encrypt(p.data(), c.data(), bits, steps, &ks, &iv);
    std::memcpy(iv, iv0, 8);
    DES_ofb_encrypt(c.data(), d.data(), bits, steps, &ks, &iv);
    for (long s = 0; s < steps; ++s)
      for (long i = 0; i < n; ++i) {
        const int keep = (i == n - 1 && bits % 8) ? (1 << (bits % 8)) - 1 : 0xff;
        EXPECT_EQ(d[s * n + i], p[s * n + i] & keep);
        EXPECT_EQ(c[s * n + i] & ~keep, 0);
      }
  }
}

TEST_F(Des, ThreeKeyModesWithEqualKeysAreSingleDes) {
  const DES_key_schedule ks = schedule_of(kFips81Key);
  const Bytes p = kFips81Plain;
  DES_cblock iv0, iv1, iv2;
  set_cblock(iv0, kFips81Iv);
  Bytes a(24), b(24);
  std::memcpy(iv1, iv0, 8);
  std::memcpy(iv2, iv0, 8);
  DES_chained_cbc_encrypt(p.data(), a.data(), 24, &ks, &iv1, DES_ENCRYPT);
  DES_ede3_cbc_encrypt(p.data(), b.data(), 24, &ks, &ks, &ks, &iv2, DES_ENCRYPT);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::memcmp(iv1, iv2, 8), 0);
  int n1 = 0, n2 = 0;
  std::memcpy(iv1, iv0, 8);
  std::memcpy(iv2, iv0, 8);
  DES_cfb64_encrypt(p.data(), a.data(), 21, &ks, &iv1, &n1, DES_ENCRYPT);
  DES_ede3_cfb64_encrypt(p.data(), b.data(), 21, &ks, &ks, &ks, &iv2, &n2, DES_ENCRYPT);
  EXPECT_EQ(a, b);
  n1 = n2 = 0;
  std::memcpy(iv1, iv0, 8);
  std::memcpy(iv2, iv0, 8);
  DES_ofb64_encrypt(p.data(), a.data(), 21, &ks, &iv1, &n1);
  DES_ede3_ofb64_encrypt(p.data(), b.data(), 21, &ks, &ks, &ks, &iv2, &n2);
  EXPECT_EQ(a, b);
  std::memcpy(iv1, iv0, 8);
  std::memcpy(iv2, iv0, 8);
  DES_cfb_encrypt(p.data(), a.data(), 8, 24, &ks, &iv1, DES_ENCRYPT);
  DES_ede3_cfb_encrypt(p.data(), b.data(), 8, 24, &ks, &ks, &ks, &iv2, DES_ENCRYPT);
  EXPECT_EQ(a, b);
}

}  // namespace

namespace {

class DesHelpers : public tsrl::test::OpenerTest {};

TEST_F(DesHelpers, PasswordHashRules) {
  char a[14], b[14];
  ASSERT_EQ(DES_fcrypt("password", "ab", a), a);
  EXPECT_EQ(a[0], 'a');
  EXPECT_EQ(a[1], 'b');
  EXPECT_EQ(std::strlen(a), 13u);
  ASSERT_EQ(DES_fcrypt("password", "ab", b), b);
  EXPECT_STREQ(a, b);
  // Only the first 8 characters count.
  ASSERT_EQ(DES_fcrypt("password-and-more", "ab", b), b);
  EXPECT_STREQ(a, b);
  // Invalid salt characters, in either place: 0 (an empty or one-character salt) or above
  // 127. The characters up to the bad one are copied; 1 and 127 are valid.
  struct BadSalt {
    const char salt[3];
    size_t copied;
  };
  const BadSalt bad[] = {{"", 1},
                         {"a", 2},
                         {"\x80"
                          "a",
                          1},
                         {"a\x80", 2},
                         {"\xff"
                          "a",
                          1},
                         {"a\xff", 2},
                         {"\xc8", 1},
                         {"\x7f\x80", 2}};
  for (const BadSalt& b : bad) {
    SCOPED_TRACE(testing::Message() << int(static_cast<unsigned char>(b.salt[0])) << " "
                                    << int(static_cast<unsigned char>(b.salt[1])));
    char r[14] = {'x', 'x', 'x'};
    EXPECT_EQ(DES_fcrypt("pw", b.salt, r), nullptr);
    EXPECT_EQ(std::memcmp(r, b.salt, b.copied), 0);
  }
  for (const char* edge : {"\x01\x7f", "\x7f\x01"}) {
    char r[14];
    EXPECT_EQ(DES_fcrypt("pw", edge, r), r);
    EXPECT_EQ(std::strlen(r), 13u);
  }
  // A salt outside the alphabet is accepted and maps through the table rule: '!' gives 243,
  // whose top two bits fall on bits the rounds never read, so it hashes as 'n' (51) does.
  ASSERT_EQ(DES_fcrypt("pw", "!a", a), a);
  EXPECT_EQ(a[0], '!');
  EXPECT_EQ(std::strlen(a), 13u);
  ASSERT_EQ(DES_fcrypt("pw", "na", b), b);
  EXPECT_STREQ(a + 1, b + 1);
  ASSERT_EQ(DES_fcrypt("pw", "ma", b), b);
  EXPECT_STRNE(a + 2, b + 2);
}

TEST_F(DesHelpers, Checksums) {
  const DES_key_schedule ks = schedule_of(kFips81Key);
  DES_cblock iv, out;
  set_cblock(iv, kFips81Iv);
  // Length 0: the IV itself, bytes 4-7 big-endian.
  EXPECT_EQ(DES_cbc_checksum(kFips81Plain.data(), &out, 0, &ks, &iv), 0x90abcdefu);
  EXPECT_EQ(std::memcmp(out, iv, 8), 0);
  // Over the FIPS 81 text: the last CBC block (683788499a7c05f6).
  EXPECT_EQ(DES_cbc_checksum(kFips81Plain.data(), &out, 24, &ks, &iv), 0x9a7c05f6u);
  EXPECT_EQ(Bytes(out, out + 8), hex("683788499a7c05f6"));
  // A partial last block is zero-filled.
  Bytes padded(kFips81Plain.begin(), kFips81Plain.begin() + 13);
  padded.resize(16, 0);
  DES_cblock o2;
  EXPECT_EQ(DES_cbc_checksum(kFips81Plain.data(), &out, 13, &ks, &iv),
            DES_cbc_checksum(padded.data(), &o2, 16, &ks, &iv));

  // Quadratic checksum, by its definition for one pass over "abc".
  DES_cblock seed;
  set_cblock(seed, "0102030405060708");
  uint32_t z0 = 0x04030201u, z1 = 0x08070605u;
  for (uint32_t c : {0x6261u, 0x63u}) {
    const uint32_t t = z0 + c;
    const uint32_t n0 = (t * t + z1 * z1) % 0x7fffffffu;
    z1 = (t * (z1 + 83653421u)) % 0x7fffffffu;
    z0 = n0;
  }
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(DES_quad_checksum(abc, nullptr, 3, 0, &seed), z0);
  DES_cblock outs[5];
  std::memset(outs, 0xee, sizeof(outs));
  DES_quad_checksum(abc, outs, 3, 9, &seed);
  uint32_t first[2];
  std::memcpy(first, outs[0], 8);
  EXPECT_EQ(first[0], z0);
  EXPECT_EQ(first[1], z1);
  EXPECT_NE(std::memcmp(outs[3], outs[4], 8), 0);  // four passes written, the fifth untouched
  EXPECT_EQ(outs[4][0], 0xee);
}

TEST_F(DesHelpers, TextToKeys) {
  DES_cblock k, k1, k2;
  DES_string_to_key("", &k);
  EXPECT_EQ(Bytes(k, k + 8), hex("0101010101010101"));
  for (const char* s : {"a", "password", "a longer passphrase of text"}) {
    DES_string_to_key(s, &k);
    EXPECT_EQ(DES_check_key_parity(&k), 1);
    DES_string_to_2keys(s, &k1, &k2);
    EXPECT_EQ(DES_check_key_parity(&k1), 1);
    EXPECT_EQ(DES_check_key_parity(&k2), 1);
    EXPECT_EQ(std::memcmp(k1, k2, 8) == 0, std::strlen(s) <= 8) << s;
  }
  // The checksum step: for "a", the folded key is 'a' << 1 in byte 0 with odd parity.
  DES_cblock folded = {static_cast<unsigned char>('a' << 1), 0, 0, 0, 0, 0, 0, 0};
  DES_set_odd_parity(&folded);
  DES_key_schedule ks;
  DES_set_key_unchecked(&folded, &ks);
  DES_cblock want;
  const unsigned char a[] = {'a'};
  DES_cbc_checksum(a, &want, 1, &ks, &folded);
  DES_set_odd_parity(&want);
  DES_string_to_key("a", &k);
  EXPECT_EQ(Bytes(k, k + 8), Bytes(want, want + 8));
}

// The folding of DES_string_to_2keys at every length up to 40 characters, against a model of
// the rule typed from its description: characters 0-7 go to key 1 and 8-15 to key 2, straight
// and shifted, 16-31 the same reversed, from 32 on straight again; each key then becomes the CBC
// checksum of the text under itself.
struct TwoKeys {
  DES_cblock k1, k2;
};

unsigned char reversed(unsigned char j) {
  unsigned char r = 0;
  for (int b = 0; b < 8; ++b)
    if ((j & (1u << b)) != 0) r = static_cast<unsigned char>(r | (0x80u >> b));
  return r;
}

TwoKeys two_keys_model(const std::string& text) {
  TwoKeys t{};
  for (size_t i = 0; i < text.size(); ++i) {
    const auto j = static_cast<unsigned char>(text[i]);
    unsigned char* k = (i % 16) < 8 ? t.k1 : t.k2;
    if ((i % 32) < 16)
      k[i % 8] ^= static_cast<unsigned char>(j << 1);
    else
      k[7 - i % 8] ^= reversed(j);
  }
  if (text.size() <= 8) std::memcpy(t.k2, t.k1, 8);
  for (unsigned char* k : {t.k1, t.k2}) {
    auto* key = reinterpret_cast<DES_cblock*>(k);
    DES_set_odd_parity(key);
    DES_key_schedule ks;
    DES_set_key_unchecked(key, &ks);
    DES_cbc_checksum(reinterpret_cast<const unsigned char*>(text.data()), key,
                     static_cast<long>(text.size()), &ks, key);
    DES_set_odd_parity(key);
  }
  return t;
}

TEST_F(DesHelpers, TwoKeysFoldEachCharacterIntoItsKey) {
  const std::string alphabet = "Tq9#xB!m@Lr2$Wz7&Kc5*Vn0%Hd8^Gf3(Js6)Ep1";
  for (size_t len = 0; len <= alphabet.size(); ++len) {
    const std::string text = alphabet.substr(0, len);
    SCOPED_TRACE(len);
    DES_cblock k1, k2;
    DES_string_to_2keys(text.c_str(), &k1, &k2);
    const TwoKeys want = two_keys_model(text);
    EXPECT_EQ(Bytes(k1, k1 + 8), Bytes(want.k1, want.k1 + 8));
    EXPECT_EQ(Bytes(k2, k2 + 8), Bytes(want.k2, want.k2 + 8));
  }
}

}  // namespace

namespace {

// DES_crypt's result lives in a buffer of the calling task: another task's call leaves it.
// The password hash and the text-to-key helpers build key schedules (and, for the hash, the
// shifted password) on the stack and wipe them before they return.
TEST_F(DesHelpers, KeySchedulesAreWipedFromTheStack) {
  const char password[] = "Zq7#vLp2";
  DES_cblock shifted;
  for (int i = 0; i < 8; ++i)
    shifted[i] = static_cast<unsigned char>(static_cast<unsigned char>(password[i]) << 1);
  DES_key_schedule ks;
  DES_set_key_unchecked(&shifted, &ks);
  const auto* schedule = reinterpret_cast<const unsigned char*>(&ks);
  const Bytes hash_schedule(schedule, schedule + sizeof ks);
  char out[14];
  EXPECT_TRUE(tsrl::test::stack_clean(
      tsrl::test::stack_after([&] { (void)DES_fcrypt(password, "ab", out); }, hash_schedule)))
      << "DES_fcrypt's schedule";
  EXPECT_TRUE(tsrl::test::stack_clean(tsrl::test::stack_after(
      [&] { (void)DES_fcrypt(password, "ab", out); }, Bytes(shifted, shifted + 8))))
      << "DES_fcrypt's key";

  // Up to eight characters fold into the key as they are, shifted left, with odd parity; the
  // schedule of that key computes the checksum that becomes the result.
  const char text[] = "Xk3!mQ9";
  DES_cblock folded = {0};
  for (size_t i = 0; i < sizeof text - 1; ++i)
    folded[i] = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) << 1);
  DES_set_odd_parity(&folded);
  DES_set_key_unchecked(&folded, &ks);
  const Bytes fold_schedule(schedule, schedule + sizeof ks);
  DES_cblock k1, k2;
  EXPECT_TRUE(tsrl::test::stack_clean(
      tsrl::test::stack_after([&] { DES_string_to_key(text, &k1); }, fold_schedule)))
      << "DES_string_to_key";
  EXPECT_TRUE(tsrl::test::stack_clean(
      tsrl::test::stack_after([&] { DES_string_to_2keys(text, &k1, &k2); }, fold_schedule)))
      << "DES_string_to_2keys";
  TESSREL_cleanse(&ks, sizeof ks);
}

TEST_F(DesHelpers, CryptBufferIsPerTask) {
  char want[14], other_want[14];
  ASSERT_NE(DES_fcrypt("secret", "xy", want), nullptr);
  ASSERT_NE(DES_fcrypt("other", "zz", other_want), nullptr);
  char* mine = DES_crypt("secret", "xy");
  ASSERT_NE(mine, nullptr);
  EXPECT_STREQ(mine, want);
  std::byte* data = opener().data();
  char* theirs = nullptr;
  std::string theirs_text;
  std::thread other([&] {
    tsrl::frame::DataBaseGuard guard(data);
    theirs = DES_crypt("other", "zz");
    if (theirs != nullptr) theirs_text = theirs;
    TESSREL_thread_stop();
  });
  other.join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirs_text, other_want);
  EXPECT_STREQ(mine, want);
  EXPECT_EQ(DES_crypt("pw", ""), nullptr);
}

}  // namespace

namespace {

// A test generator in place of the default context's private one, handing out `bytes` in
// order and failing once they run out.
EVP_RAND_CTX* fixed_private_generator(const Bytes& bytes) {
  EVP_RAND* rand = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
  if (rand == nullptr) return nullptr;
  EVP_RAND_CTX* t = EVP_RAND_CTX_new(rand, nullptr);
  EVP_RAND_free(rand);
  Bytes ent = bytes;
  unsigned int strength = 256;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("test_entropy", ent.data(), ent.size()),
                    TSRL_PARAM_construct_uint("strength", &strength), TSRL_PARAM_construct_end()};
  if (t == nullptr || !EVP_RAND_instantiate(t, 0, 0, nullptr, 0, p) ||
      RAND_set0_private(nullptr, t) != 1) {
    EVP_RAND_CTX_free(t);
    return nullptr;
  }
  return t;
}

// Random keys have odd parity; weak and semi-weak draws, also those that differ from one only
// in their parity bits, are drawn again; a failing generator gives 0.
TEST_F(DesHelpers, RandomKeys) {
  DES_cblock a, b;
  ASSERT_EQ(DES_random_key(&a), 1);
  ASSERT_EQ(DES_random_key(&b), 1);
  EXPECT_EQ(DES_check_key_parity(&a), 1);
  EXPECT_EQ(DES_is_weak_key(&a), 0);
  EXPECT_NE(std::memcmp(a, b, 8), 0);

  // The weak key 0101..01 drawn as is, the semi-weak 01FE.. with its parity bits cleared, the
  // weak FEFE..FE with them inverted, then an ordinary key.
  Bytes draws = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  //
                 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE,  //
                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  //
                 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  ASSERT_NE(fixed_private_generator(draws), nullptr);
  DES_cblock k;
  ASSERT_EQ(DES_random_key(&k), 1);
  const unsigned char want[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  EXPECT_EQ(std::memcmp(k, want, 8), 0);
  // The generator is used up: the next call fails.
  EXPECT_EQ(DES_random_key(&k), 0);
  ASSERT_NE(fixed_private_generator({0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}), nullptr);
  EXPECT_EQ(DES_random_key(&k), 0);
}

}  // namespace
