// The AES provider ciphers in ECB, CBC, CFB (1, 8, 128), OFB and CTR: SP 800-38A appendix F
// through the dispatch tables with updates split at every buffering case, both AES families,
// padding on and off, and the failures of the block final.
#include <cstring>
#include <utility>
#include <vector>

#include "cipher_support.h"
#include "sp800_38a.h"
#include "tessrel/proverr.h"

namespace {

using namespace tsrl::test::cipher;
using tsrl::test::aes::AesFamily;

class ProvModes : public AesFamily {};
TSRL_AES_FAMILIES(ProvModes);

bool block_mode(const std::string& m) { return m == "ECB" || m == "CBC"; }

TEST_P(ProvModes, Sp80038aAppendixFAtEverySplit) {
  for (const auto& v : kSp80038a) {
    SCOPED_TRACE(v.name);
    const std::string mode = v.mode;
    if (mode == "CFB1") continue;  // bit lengths: below
    const Bytes key = hex(v.key), iv = hex(mode == "CTR" ? kCounter : kIv);
    const Bytes expect = hex(v.ciphertext);
    const Bytes full = hex(kPlain);
    const Bytes plain(full.begin(), full.begin() + expect.size());
    for (const auto& cuts : split_patterns(plain.size())) {
      for (bool enc : {true, false}) {
        Ctx c(aes_table(mode, key.size()));
        ASSERT_NE(c.get(), nullptr);
        ASSERT_EQ(c.init(enc, &key, mode == "ECB" ? nullptr : &iv), 1);
        if (block_mode(mode)) {
          ASSERT_EQ(c.set_uint("padding", 0), 1);
        }
        Bytes out;
        ASSERT_EQ(c.run(enc ? plain : expect, out, cuts), 1) << cuts.size();
        EXPECT_EQ(to_hex(out), to_hex(enc ? expect : plain)) << enc << " " << cuts.size();
      }
    }
  }
}

TEST_P(ProvModes, Cfb1CountsBitsWithUseBits) {
  const Bytes plain = hex(kPlain);
  for (const auto& v : kSp80038a) {
    if (std::string(v.mode) != "CFB1") continue;
    SCOPED_TRACE(v.name);
    const Bytes key = hex(v.key), iv = hex(kIv), expect = hex(v.ciphertext);
    for (bool bits : {false, true}) {
      Ctx c(aes_table("CFB1", key.size()));
      ASSERT_EQ(c.init(true, &key, &iv), 1);
      ASSERT_EQ(c.set_uint("use-bits", bits ? 1 : 0), 1);
      unsigned char out[2] = {};
      size_t outl = 0;
      if (bits) {
        ASSERT_EQ(c.update(out, &outl, 16, plain.data(), 16), 1);
        EXPECT_EQ(outl, 16u);
        // A length of 3 is 3 bits: the byte after them is untouched.
        Ctx three(aes_table("CFB1", key.size()));
        ASSERT_EQ(three.init(true, &key, &iv), 1);
        ASSERT_EQ(three.set_uint("use-bits", 1), 1);
        unsigned char o3[2] = {0, 0x5a};
        ASSERT_EQ(three.update(o3, &outl, 16, plain.data(), 3), 1);
        EXPECT_EQ(o3[0] >> 5, expect[0] >> 5);
        EXPECT_EQ(o3[1], 0x5a);
      } else {
        ASSERT_EQ(c.update(out, &outl, 2, plain.data(), 2), 1);
        EXPECT_EQ(outl, 2u);
      }
      EXPECT_EQ(to_hex(out, 2), to_hex(expect)) << bits;
    }
  }
}

TEST_P(ProvModes, OneShotCipherAndParameters) {
  for (const auto& v : kSp80038a) {
    const std::string mode = v.mode;
    if (mode == "CFB1") continue;
    SCOPED_TRACE(v.name);
    const Bytes full = hex(kPlain);
    const Bytes plain(full.begin(), full.begin() + hex(v.ciphertext).size());
    const Bytes key = hex(v.key), iv = hex(mode == "CTR" ? kCounter : kIv);
    Ctx c(aes_table(mode, key.size()));
    ASSERT_EQ(c.init(true, &key, mode == "ECB" ? nullptr : &iv), 1);
    Bytes out(plain.size());
    size_t outl = 0;
    ASSERT_EQ(c.cipher(out.data(), &outl, out.size(), plain.data(), plain.size()), 1);
    EXPECT_EQ(outl, plain.size());
    EXPECT_EQ(to_hex(out), to_hex(hex(v.ciphertext)));
    size_t keylen = 0, ivlen = 99;
    EXPECT_TRUE(c.get_size("keylen", &keylen));
    EXPECT_TRUE(c.get_size("ivlen", &ivlen));
    EXPECT_EQ(keylen, key.size());
    EXPECT_EQ(ivlen, mode == "ECB" ? 0u : 16u);
    if (mode != "ECB") {
      Bytes got;
      ASSERT_TRUE(c.get_octets("iv", &got, 16));
      EXPECT_EQ(to_hex(got), to_hex(iv));
      ASSERT_TRUE(c.get_octets("updated-iv", &got, 16));
      if (mode == "CBC") {
        EXPECT_EQ(to_hex(got), to_hex(out.data() + out.size() - 16, 16));
      }
    }
  }
}

// The two AES families differ on a partial last CBC block, so the one-shot call takes whole
// blocks only, whichever family runs.
TEST_P(ProvModes, OneShotBlockModesTakeWholeBlocksOnly) {
  const Bytes key(16, 7), iv(16, 9), in(20, 1);
  for (const char* mode : {"ECB", "CBC"}) {
    Ctx c(aes_table(mode, 16));
    ASSERT_EQ(c.init(true, &key, &iv), 1);
    Bytes out(32);
    size_t outl = 0;
    EXPECT_EQ(c.cipher(out.data(), &outl, out.size(), in.data(), in.size()), 0) << mode;
    EXPECT_EQ(last_reason(), PROV_R_WRONG_FINAL_BLOCK_LENGTH);
    EXPECT_EQ(c.cipher(out.data(), &outl, out.size(), in.data(), 16), 1);
  }
}

struct PadCase {
  size_t len;
  size_t update_out;  // written by one update
  size_t final_out;
};

TEST_P(ProvModes, PaddingOnBothDirections) {
  const Bytes key(16, 0x42), iv(16, 0x24);
  // Encrypting 16 bytes gives 16 from the update and a whole block of padding from final.
  const PadCase kEnc[] = {{0, 0, 16},   {1, 0, 16},   {15, 0, 16},
                          {16, 16, 16}, {17, 16, 16}, {32, 32, 16}};
  for (const char* mode : {"ECB", "CBC"}) {
    for (const PadCase& pc : kEnc) {
      SCOPED_TRACE(std::string(mode) + " " + std::to_string(pc.len));
      Bytes plain(pc.len);
      for (size_t i = 0; i < pc.len; ++i) plain[i] = static_cast<unsigned char>(i * 7);
      Ctx e(aes_table(mode, 16));
      ASSERT_EQ(e.init(true, &key, &iv), 1);
      Bytes ct(pc.len + 32);
      size_t n1 = 0, n2 = 0;
      ASSERT_EQ(e.update(ct.data(), &n1, ct.size(), plain.data(), plain.size()), 1);
      ASSERT_EQ(e.final(ct.data() + n1, &n2, ct.size() - n1), 1);
      EXPECT_EQ(n1, pc.update_out);
      EXPECT_EQ(n2, pc.final_out);
      ct.resize(n1 + n2);
      // Decrypting: the last block is held back for final, which strips the padding.
      Ctx d(aes_table(mode, 16));
      ASSERT_EQ(d.init(false, &key, &iv), 1);
      Bytes back(ct.size() + 16);
      ASSERT_EQ(d.update(back.data(), &n1, back.size(), ct.data(), ct.size()), 1);
      EXPECT_EQ(n1, ct.size() - 16);
      ASSERT_EQ(d.final(back.data() + n1, &n2, back.size() - n1), 1);
      back.resize(n1 + n2);
      EXPECT_EQ(to_hex(back), to_hex(plain));
    }
  }
}

TEST_P(ProvModes, PaddingFailuresAndWrongFinalLength) {
  const Bytes key(16, 0x42), iv(16, 0x24);
  // Blocks that decrypt to a chosen last block: encrypt it without padding first.
  auto last_block = [&](const char* mode, Bytes plain) {
    Ctx e(aes_table(mode, 16));
    EXPECT_EQ(e.init(true, &key, &iv), 1);
    EXPECT_EQ(e.set_uint("padding", 0), 1);
    Bytes ct;
    EXPECT_EQ(e.run(plain, ct), 1);
    return ct;
  };
  struct Bad {
    const char* why;
    Bytes block;
  };
  Bytes ends0(16, 1);
  ends0[15] = 0;
  Bytes ends17(16, 17);
  Bytes mixed(16, 4);
  mixed[13] = 3;  // one byte inside the padding differs
  Bytes good(16, 0xaa);
  good[15] = 1;
  const Bad kBad[] = {{"ends in 0", ends0}, {"above the block size", ends17}, {"mixed", mixed}};
  for (const char* mode : {"ECB", "CBC"}) {
    for (const Bad& b : kBad) {
      SCOPED_TRACE(std::string(mode) + " " + b.why);
      const Bytes ct = last_block(mode, b.block);
      Ctx d(aes_table(mode, 16));
      ASSERT_EQ(d.init(false, &key, &iv), 1);
      Bytes out(32);
      size_t n = 0;
      ASSERT_EQ(d.update(out.data(), &n, out.size(), ct.data(), ct.size()), 1);
      EXPECT_EQ(n, 0u);  // one block: held back
      EXPECT_EQ(d.final(out.data(), &n, out.size()), 0);
      EXPECT_EQ(last_reason(), PROV_R_BAD_DECRYPT);
    }
    const Bytes ct = last_block(mode, good);
    Ctx d(aes_table(mode, 16));
    ASSERT_EQ(d.init(false, &key, &iv), 1);
    Bytes out;
    ASSERT_EQ(d.run(ct, out), 1);
    EXPECT_EQ(out.size(), 15u);

    // Padding off: an empty buffer finishes with nothing, a partial one fails both ways.
    for (bool enc : {true, false}) {
      Ctx c(aes_table(mode, 16));
      ASSERT_EQ(c.init(enc, &key, &iv), 1);
      ASSERT_EQ(c.set_uint("padding", 0), 1);
      Bytes o(32);
      size_t m = 99;
      ASSERT_EQ(c.final(o.data(), &m, o.size()), 1);
      EXPECT_EQ(m, 0u);
      const Bytes five(5, 1);
      ASSERT_EQ(c.update(o.data(), &m, o.size(), five.data(), five.size()), 1);
      EXPECT_EQ(c.final(o.data(), &m, o.size()), 0);
      EXPECT_EQ(last_reason(), PROV_R_WRONG_FINAL_BLOCK_LENGTH);
    }
    // Padding on, decrypting a partial block.
    Ctx p(aes_table(mode, 16));
    ASSERT_EQ(p.init(false, &key, &iv), 1);
    Bytes o(32);
    size_t m = 0;
    const Bytes five(5, 1);
    ASSERT_EQ(p.update(o.data(), &m, o.size(), five.data(), five.size()), 1);
    EXPECT_EQ(p.final(o.data(), &m, o.size()), 0);
    EXPECT_EQ(last_reason(), PROV_R_WRONG_FINAL_BLOCK_LENGTH);
  }
}

TEST_P(ProvModes, StateRulesOfTheGenericOperations) {
  const Bytes key(16, 3), iv(16, 5), data(32, 0x11);
  // No key: update, final and cipher fail with "no key set".
  for (const char* mode : {"CBC", "CTR"}) {
    Ctx c(aes_table(mode, 16));
    ASSERT_EQ(c.init(true, nullptr, &iv), 1);
    Bytes o(64);
    size_t n = 0;
    EXPECT_EQ(c.update(o.data(), &n, o.size(), data.data(), data.size()), 0);
    EXPECT_EQ(last_reason(), PROV_R_NO_KEY_SET);
    EXPECT_EQ(c.final(o.data(), &n, o.size()), 0);
    EXPECT_EQ(last_reason(), PROV_R_NO_KEY_SET);
    EXPECT_EQ(c.cipher(o.data(), &n, o.size(), data.data(), 16), 0);
    EXPECT_EQ(last_reason(), PROV_R_NO_KEY_SET);
  }
  // A keyed stream context: zero input gives zero output; a small output buffer fails.
  {
    Ctx c(aes_table("OFB", 16));
    ASSERT_EQ(c.init(true, &key, &iv), 1);
    Bytes o(64);
    size_t n = 99;
    EXPECT_EQ(c.update(o.data(), &n, o.size(), data.data(), 0), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(c.update(o.data(), &n, 4, data.data(), 5), 0);
    EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  }
  // Wrong key and IV lengths.
  {
    Ctx c(aes_table("CBC", 16));
    const Bytes k15(15, 1), iv8(8, 1);
    EXPECT_EQ(c.init(true, &k15, &iv), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    EXPECT_EQ(c.init(true, &key, &iv8), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
  }
  // An IV given to ECB is ignored whatever its length.
  {
    Ctx c(aes_table("ECB", 32));
    const Bytes k32(32, 1), iv3(3, 1);
    EXPECT_EQ(c.init(true, &k32, &iv3), 1);
  }
  // Re-init without an IV: CBC, CFB and OFB restart from the IV given last, CTR counts on.
  for (const char* mode : {"CBC", "CFB", "OFB", "CTR"}) {
    SCOPED_TRACE(mode);
    Ctx c(aes_table(mode, 16));
    ASSERT_EQ(c.init(true, &key, &iv), 1);
    Bytes a(32), b(32);
    size_t n;
    ASSERT_EQ(c.cipher(a.data(), &n, a.size(), data.data(), data.size()), 1);
    ASSERT_EQ(c.init(true, nullptr, nullptr), 1);
    ASSERT_EQ(c.cipher(b.data(), &n, b.size(), data.data(), data.size()), 1);
    if (std::string(mode) == "CTR")
      EXPECT_NE(to_hex(a), to_hex(b));
    else
      EXPECT_EQ(to_hex(a), to_hex(b));
  }
}

TEST_P(ProvModes, StreamModesCarryPartialBlocksAcrossCalls) {
  const Bytes key(16, 3), iv(16, 5);
  Bytes data(32);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  const std::vector<std::vector<size_t>> cuts = {{5}, {10}, {1, 2, 3, 4, 5}};
  for (const char* mode : {"OFB", "CFB", "CFB8", "CFB1", "CTR"}) {
    SCOPED_TRACE(mode);
    Ctx whole(aes_table(mode, 16));
    ASSERT_EQ(whole.init(true, &key, &iv), 1);
    Bytes want;
    ASSERT_EQ(whole.run(data, want), 1);
    for (const auto& c : cuts) {
      Ctx split(aes_table(mode, 16));
      ASSERT_EQ(split.init(true, &key, &iv), 1);
      Bytes got;
      ASSERT_EQ(split.run(data, got, c), 1);
      EXPECT_EQ(to_hex(got), to_hex(want));
    }
  }
}

TEST_P(ProvModes, DuplicateEncryptsLikeItsSourceAndOutlivesIt) {
  const Bytes key(24, 3), iv(16, 5), data(48, 0x33);
  for (const char* mode : {"ECB", "CBC", "OFB", "CFB", "CFB8", "CTR"}) {
    SCOPED_TRACE(mode);
    auto src = std::make_unique<Ctx>(aes_table(mode, 24));
    ASSERT_EQ(src->init(true, &key, &iv), 1);
    Bytes a(48), b(48);
    size_t n;
    ASSERT_EQ(src->cipher(a.data(), &n, 16, data.data(), 16), 1);
    Ctx dup(*src, 0);
    ASSERT_NE(dup.get(), nullptr);
    ASSERT_EQ(src->cipher(a.data() + 16, &n, 32, data.data() + 16, 32), 1);
    src.reset();
    ASSERT_EQ(dup.cipher(b.data() + 16, &n, 32, data.data() + 16, 32), 1);
    EXPECT_EQ(to_hex(a.data() + 16, 32), to_hex(b.data() + 16, 32));
  }
}

}  // namespace

// The generic context setter takes the first entry of each of its keys and ignores every other
// key, whatever the order of the list: the padding a CBC encryption of one block then adds (a
// whole block, or none) and the "num" read back show which entry was taken.
TEST_P(ProvModes, GenericSetterTakesTheFirstEntryOfEachKey) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, unsigned int>> entries;
    size_t final_out;
    unsigned int num;
  };
  const Case kCases[] = {
      {"padding off", {{"padding", 0}}, 0, 0},
      {"the first padding counts", {{"padding", 0}, {"padding", 1}}, 0, 0},
      {"the first padding counts, on", {{"padding", 1}, {"padding", 0}}, 16, 0},
      {"a longer key is another key", {{"paddings", 0}, {"pad", 0}}, 16, 0},
      {"num after padding", {{"padding", 0}, {"num", 5}}, 0, 5},
      {"num before padding",
       {{"num", 7}, {"tls-mac-size", 0}, {"use-bits", 0}, {"padding", 0}},
       0,
       7},
      {"unknown keys around them", {{"nu", 1}, {"num", 3}, {"numb", 4}, {"num", 9}}, 16, 3},
  };
  const Bytes key(16, 0x42), iv(16, 0x24), plain(16, 0x11);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Ctx e(aes_table("CBC", 16));
    ASSERT_EQ(e.init(true, &key, &iv), 1);
    std::vector<unsigned int> values;
    values.reserve(c.entries.size());
    std::vector<TSRL_PARAM> params;
    for (const auto& [name, value] : c.entries) {
      values.push_back(value);
      params.push_back(TSRL_PARAM_construct_uint(name, &values.back()));
    }
    params.push_back(TSRL_PARAM_construct_end());
    ASSERT_EQ(e.set_params(params.data()), 1);
    unsigned int num = 99;
    TSRL_PARAM get[] = {TSRL_PARAM_construct_uint("num", &num), TSRL_PARAM_construct_end()};
    ASSERT_EQ(e.get_params(get), 1);
    EXPECT_EQ(num, c.num);
    Bytes ct(48);
    size_t n1 = 0, n2 = 0;
    ASSERT_EQ(e.update(ct.data(), &n1, ct.size(), plain.data(), plain.size()), 1);
    ASSERT_EQ(e.final(ct.data() + n1, &n2, ct.size() - n1), 1);
    EXPECT_EQ(n1, 16u);
    EXPECT_EQ(n2, c.final_out);
  }
}

// A wrongly typed entry fails the call, whichever of the five keys it is.
TEST_P(ProvModes, GenericSetterRefusesAWronglyTypedEntry) {
  const Bytes key(16, 0x42), iv(16, 0x24);
  char text[] = "zero";
  for (const char* name : {"padding", "use-bits", "tls-version", "tls-mac-size", "num"}) {
    SCOPED_TRACE(name);
    Ctx e(aes_table("CBC", 16));
    ASSERT_EQ(e.init(true, &key, &iv), 1);
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string(name, text, 0), TSRL_PARAM_construct_end()};
    EXPECT_EQ(e.set_params(p), 0);
    EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_GET_PARAMETER);
  }
}
