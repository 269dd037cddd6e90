// The Camellia and ARIA ciphers of the default provider: every row's answers to the parameter
// getter through the front end, the RFC 3713 and RFC 5794 examples in ECB both ways, the key
// and IV length rules, the CBC-CTS parameter and its variants, CFB1 counting bits, ARIA's
// decryption schedule needing the key, and keyed GCM and CCM duplicates.
#include <cstring>
#include <memory>

#include "cipher_support.h"
#include "internal/ciphers_aria.h"
#include "internal/ciphers_camellia.h"
#include "support/seed.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

using namespace tsrl::test::cipher;

class ProvCamelliaAria : public tsrl::test::OpenerTest {};

// The values one cipher is expected to report. The numbers in mode follow the names in the table
// below: 1 ECB, 2 CBC, 3 CFB, 4 OFB, 5 CTR, 6 GCM and 7 CCM. Modes that work as a stream report a
// block size of 1, and ECB reports an IV length of 0.
struct Row {
  const char* name;
  size_t keylen, blocksize, ivlen;
  unsigned int mode;
  int aead, cts;
};
// Some rows use an alias such as ARIA256 or a dotted object identifier, so fetching by those names
// is tested along with the constants.
constexpr Row kRows[] = {
    {"ARIA-256-GCM", 32, 1, 12, 6, 1, 0},          {"ARIA-192-GCM", 24, 1, 12, 6, 1, 0},
    {"ARIA-128-GCM", 16, 1, 12, 6, 1, 0},          {"ARIA-256-CCM", 32, 1, 12, 7, 1, 0},
    {"ARIA-192-CCM", 24, 1, 12, 7, 1, 0},          {"ARIA-128-CCM", 16, 1, 12, 7, 1, 0},
    {"ARIA-256-ECB", 32, 16, 0, 1, 0, 0},          {"ARIA-192-ECB", 24, 16, 0, 1, 0, 0},
    {"ARIA-128-ECB", 16, 16, 0, 1, 0, 0},          {"ARIA256", 32, 16, 16, 2, 0, 0},
    {"ARIA-192-CBC", 24, 16, 16, 2, 0, 0},         {"ARIA-128-CBC", 16, 16, 16, 2, 0, 0},
    {"ARIA-256-OFB", 32, 1, 16, 4, 0, 0},          {"ARIA-192-OFB", 24, 1, 16, 4, 0, 0},
    {"ARIA-128-OFB", 16, 1, 16, 4, 0, 0},          {"ARIA-256-CFB", 32, 1, 16, 3, 0, 0},
    {"ARIA-192-CFB", 24, 1, 16, 3, 0, 0},          {"ARIA-128-CFB", 16, 1, 16, 3, 0, 0},
    {"ARIA-256-CFB1", 32, 1, 16, 3, 0, 0},         {"ARIA-192-CFB1", 24, 1, 16, 3, 0, 0},
    {"ARIA-128-CFB1", 16, 1, 16, 3, 0, 0},         {"ARIA-256-CFB8", 32, 1, 16, 3, 0, 0},
    {"ARIA-192-CFB8", 24, 1, 16, 3, 0, 0},         {"ARIA-128-CFB8", 16, 1, 16, 3, 0, 0},
    {"ARIA-256-CTR", 32, 1, 16, 5, 0, 0},          {"ARIA-192-CTR", 24, 1, 16, 5, 0, 0},
    {"1.2.410.200046.1.1.5", 16, 1, 16, 5, 0, 0},  {"CAMELLIA-256-ECB", 32, 16, 0, 1, 0, 0},
    {"CAMELLIA-192-ECB", 24, 16, 0, 1, 0, 0},      {"CAMELLIA-128-ECB", 16, 16, 0, 1, 0, 0},
    {"CAMELLIA-256-CBC", 32, 16, 16, 2, 0, 0},     {"CAMELLIA192", 24, 16, 16, 2, 0, 0},
    {"CAMELLIA-128-CBC", 16, 16, 16, 2, 0, 0},     {"CAMELLIA-128-CBC-CTS", 16, 16, 16, 2, 0, 1},
    {"CAMELLIA-192-CBC-CTS", 24, 16, 16, 2, 0, 1}, {"CAMELLIA-256-CBC-CTS", 32, 16, 16, 2, 0, 1},
    {"CAMELLIA-256-OFB", 32, 1, 16, 4, 0, 0},      {"CAMELLIA-192-OFB", 24, 1, 16, 4, 0, 0},
    {"CAMELLIA-128-OFB", 16, 1, 16, 4, 0, 0},      {"CAMELLIA-256-CFB", 32, 1, 16, 3, 0, 0},
    {"CAMELLIA-192-CFB", 24, 1, 16, 3, 0, 0},      {"CAMELLIA-128-CFB", 16, 1, 16, 3, 0, 0},
    {"CAMELLIA-256-CFB1", 32, 1, 16, 3, 0, 0},     {"CAMELLIA-192-CFB1", 24, 1, 16, 3, 0, 0},
    {"CAMELLIA-128-CFB1", 16, 1, 16, 3, 0, 0},     {"CAMELLIA-256-CFB8", 32, 1, 16, 3, 0, 0},
    {"CAMELLIA-192-CFB8", 24, 1, 16, 3, 0, 0},     {"CAMELLIA-128-CFB8", 16, 1, 16, 3, 0, 0},
    {"CAMELLIA-256-CTR", 32, 1, 16, 5, 0, 0},      {"CAMELLIA-192-CTR", 24, 1, 16, 5, 0, 0},
    {"0.3.4401.5.3.1.9.9", 16, 1, 16, 5, 0, 0},
};

TEST_F(ProvCamelliaAria, EveryRowAnswersItsConstants) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, r.name, nullptr);
    ASSERT_NE(c, nullptr);
    // The starting values are ones that no row expects, so a parameter the getter leaves untouched
    // shows up as a mismatch. The IV length starts at 99 because 0 is a right answer for ECB.
    unsigned int mode = 99;
    size_t keylen = 0, blocksize = 0, ivlen = 99;
    int aead = -1, cts = -1, custom_iv = -1;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("mode", &mode),
                      TSRL_PARAM_construct_size_t("keylen", &keylen),
                      TSRL_PARAM_construct_size_t("blocksize", &blocksize),
                      TSRL_PARAM_construct_size_t("ivlen", &ivlen),
                      TSRL_PARAM_construct_int("aead", &aead),
                      TSRL_PARAM_construct_int("custom-iv", &custom_iv),
                      TSRL_PARAM_construct_int("cts", &cts),
                      TSRL_PARAM_construct_end()};
    EXPECT_EQ(EVP_CIPHER_get_params(c, p), 1);
    EXPECT_EQ(mode, r.mode);
    EXPECT_EQ(keylen, r.keylen);
    EXPECT_EQ(blocksize, r.blocksize);
    EXPECT_EQ(ivlen, r.ivlen);
    EXPECT_EQ(aead, r.aead);
    // The custom IV flag has no column of its own: it is expected to be 1 exactly for the GCM and
    // CCM rows, as the AEAD flag is.
    EXPECT_EQ(custom_iv, r.aead);
    EXPECT_EQ(cts, r.cts);
    // The comparisons above are EXPECTs, so a mismatch still gets here and the fetched cipher is
    // released before the next row.
    EVP_CIPHER_free(c);
  }
}

// One known answer for a single block, written in hex. The key size is not stored: it follows from
// the length of the key string, so 48 digits give 24 bytes and select the 192-bit table.
struct Example {
  const char* family;
  const char* key;
  const char* plain;
  const char* cipher;
};
constexpr Example kExamples[] = {
    {"CAMELLIA", "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
     "67673138549669730857065648eabe43"},
    {"CAMELLIA", "0123456789abcdeffedcba98765432100011223344556677",
     "0123456789abcdeffedcba9876543210", "b4993401b3e996f84ee5cee7d79b09b9"},
    {"CAMELLIA", "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "0123456789abcdeffedcba9876543210", "9acc237dff16d76c20ef7c919e3a7509"},
    {"ARIA", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "d718fbd6ab644c739da95f3be6451778"},
    {"ARIA", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "26449c1805dbe7aa25a468ce263a9e79"},
    {"ARIA", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "f92bd7c79fb72e2f2b8f80c1972d24fc"},
};

// Any family other than "ARIA" selects Camellia, and any length other than 16 or 24 selects the
// 256-bit table. A mistyped row would therefore run against the wrong cipher and fail on its
// output, not on the lookup.
const TSRL_DISPATCH* ecb_table(const std::string& family, size_t keylen) {
  if (family == "ARIA")
    return keylen == 16   ? tsrl_aria128ecb_functions
           : keylen == 24 ? tsrl_aria192ecb_functions
                          : tsrl_aria256ecb_functions;
  return keylen == 16   ? tsrl_camellia128ecb_functions
         : keylen == 24 ? tsrl_camellia192ecb_functions
                        : tsrl_camellia256ecb_functions;
}

TEST_F(ProvCamelliaAria, StandardExamplesInEcbBothWays) {
  for (const Example& e : kExamples) {
    SCOPED_TRACE(std::string(e.family) + " " + e.key);
    const Bytes key = hex(e.key), plain = hex(e.plain), cipher = hex(e.cipher);
    for (bool enc : {true, false}) {
      Ctx c(ecb_table(e.family, key.size()));
      ASSERT_EQ(c.init(enc, &key, nullptr), 1);
      // With padding on, encrypting 16 bytes would add a second block and the output would no
      // longer equal the 16-byte example.
      ASSERT_EQ(c.set_uint("padding", 0), 1);
      Bytes out;
      // Patterns longer than the message are fine here, because run stops at the first cut that
      // does not fit: of 5, 11, 16, 3 it uses 5 and 11, which make up the block.
      for (const auto& cuts : split_patterns(16)) {
        // A null key keeps the schedule from the init above and starts a new message. The
        // direction must stay the same, since the schedule was made for it. The padding setting
        // has to survive this call too, or the lengths would differ.
        ASSERT_EQ(c.init(enc, nullptr, nullptr), 1);
        ASSERT_EQ(c.run(enc ? plain : cipher, out, cuts), 1);
        EXPECT_EQ(to_hex(out), to_hex(enc ? cipher : plain));
      }
    }
  }
}

// A refused init must leave the context usable: the same one takes three bad calls and then a good
// one. The 32-byte key is a valid size for the family but not for a 128-bit table, so it has to be
// refused and not cut short.
TEST_F(ProvCamelliaAria, KeyAndIvLengthsAreTheAlgorithms) {
  const Bytes k15(15, 1), k16(16, 1), k32(32, 1), iv15(15, 2), iv16(16, 2);
  for (const TSRL_DISPATCH* t : {tsrl_camellia128cbc_functions, tsrl_aria128cbc_functions}) {
    Ctx c(t);
    EXPECT_EQ(c.init(true, &k15, &iv16), 0);
    // last_reason also empties the error queue, so each of these checks sees the error of the call
    // just before it and not one left over.
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    EXPECT_EQ(c.init(false, &k32, &iv16), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    EXPECT_EQ(c.init(true, &k16, &iv15), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    EXPECT_EQ(c.init(true, &k16, &iv16), 1);
  }
  // ECB ignores an IV.
  for (const TSRL_DISPATCH* t : {tsrl_camellia256ecb_functions, tsrl_aria256ecb_functions}) {
    Ctx c(t);
    EXPECT_EQ(c.init(true, &k32, &iv15), 1);
  }
}

// Lengths other than 16 and 24 fall through to the 256-bit table, so callers must pass 16, 24 or
// 32.
const TSRL_DISPATCH* cts_table(size_t keylen) {
  return keylen == 16   ? tsrl_camellia128cbc_cts_functions
         : keylen == 24 ? tsrl_camellia192cbc_cts_functions
                        : tsrl_camellia256cbc_cts_functions;
}

// Reads the variant back as text. The buffer starts zeroed, and the fallback text matches none of
// the variant names, so a failed read cannot pass for a right answer.
std::string cts_mode_of(Ctx& c) {
  char buf[16] = {};
  TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("cts_mode", buf, sizeof(buf)),
                    TSRL_PARAM_construct_end()};
  return c.get_params(p) == 1 ? buf : "(failed)";
}

TEST_F(ProvCamelliaAria, CtsModeParameter) {
  Ctx c(tsrl_camellia128cbc_cts_functions);
  // No init has been called yet: CS1 is the default of a fresh context, and the parameter can be
  // read and set before there is a key.
  EXPECT_EQ(cts_mode_of(c), "CS1");
  // The lower-case name is accepted but reads back in capitals, so the context reports its own
  // name for the variant and not the caller's spelling.
  std::string cs2 = "cs2", bad = "CS4";
  TSRL_PARAM set2[] = {TSRL_PARAM_construct_utf8_string("cts_mode", cs2.data(), 0),
                       TSRL_PARAM_construct_end()};
  EXPECT_EQ(c.set_params(set2), 1);
  EXPECT_EQ(cts_mode_of(c), "CS2");
  TSRL_PARAM setbad[] = {TSRL_PARAM_construct_utf8_string("cts_mode", bad.data(), 0),
                         TSRL_PARAM_construct_end()};
  EXPECT_EQ(c.set_params(setbad), 0);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SET_PARAMETER);
  // A refused value must leave the earlier choice in place. Checking against CS2 and not the
  // default CS1 also shows that the failure did not reset it.
  EXPECT_EQ(cts_mode_of(c), "CS2");
  // An integer under the right name is refused with the same reason as an unknown variant, and
  // again the mode stays.
  unsigned int wrong_type = 1;
  TSRL_PARAM setint[] = {TSRL_PARAM_construct_uint("cts_mode", &wrong_type),
                         TSRL_PARAM_construct_end()};
  EXPECT_EQ(c.set_params(setint), 0);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SET_PARAMETER);
  EXPECT_EQ(cts_mode_of(c), "CS2");
}

// Ciphertext stealing on Camellia: each variant gives back the message, CS1 keeps the first
// blocks of plain CBC, and CS3 swaps the last two blocks of CS1 when the message is not whole
// blocks (SP 800-38A addendum).
TEST_F(ProvCamelliaAria, CtsVariantsRoundTrip) {
  auto rng = tsrl::test::seeded_rng();
  // The lengths are all above one block. 17 and 31 have no block before the stealing, 33 and 71
  // do, and 32 and 64 are whole blocks, where nothing is stolen.
  for (size_t keylen : {16, 24, 32})
    for (size_t len : {17, 31, 32, 33, 64, 71}) {
      SCOPED_TRACE(std::to_string(keylen) + "/" + std::to_string(len));
      Bytes key(keylen), iv(16), msg(len);
      for (auto* v : {&key, &iv, &msg})
        for (auto& b : *v) b = static_cast<unsigned char>(rng());
      Bytes by[3];
      // The order matters: by[0], by[1] and by[2] are used below as CS1, CS2 and CS3.
      const char* names[] = {"CS1", "CS2", "CS3"};
      for (int i = 0; i < 3; ++i) {
        std::string v = names[i];
        TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("cts_mode", v.data(), 0),
                          TSRL_PARAM_construct_end()};
        Ctx e(cts_table(keylen));
        // The variant goes in with the key and IV. The decrypting context needs the same one,
        // because the order of the last blocks depends on it and the ciphertext does not record
        // it.
        ASSERT_EQ(e.init(true, &key, &iv, p), 1);
        ASSERT_EQ(e.run(msg, by[i]), 1);
        // Stealing replaces padding, so the ciphertext is as long as the message even when that is
        // not whole blocks.
        ASSERT_EQ(by[i].size(), len);
        Ctx d(cts_table(keylen));
        ASSERT_EQ(d.init(false, &key, &iv, p), 1);
        Bytes back;
        ASSERT_EQ(d.run(by[i], back), 1);
        EXPECT_EQ(back, msg) << names[i];
      }
      // The leading whole blocks are plain CBC; CS1 differs from it only where it steals.
      const size_t r = len % 16;
      // The last whole block takes part in the stealing, so it is left out of the plain CBC
      // prefix. For 71 bytes r is 7 and lead is (4 - 1) * 16 = 48; for 17 bytes lead is 0 and the
      // comparison is of empty strings; for 64 bytes it covers the whole message.
      const size_t lead = r != 0 ? (len / 16 - 1) * 16 : len;
      Ctx cbc(keylen == 16   ? tsrl_camellia128cbc_functions
              : keylen == 24 ? tsrl_camellia192cbc_functions
                             : tsrl_camellia256cbc_functions);
      ASSERT_EQ(cbc.init(true, &key, &iv), 1);
      // Without this the CBC run would append a padding block and head_ct would be 16 bytes longer
      // than the prefix it is compared with.
      ASSERT_EQ(cbc.set_uint("padding", 0), 1);
      const Bytes head(msg.begin(), msg.begin() + static_cast<long>(lead));
      Bytes head_ct;
      ASSERT_EQ(cbc.run(head, head_ct), 1);
      EXPECT_EQ(to_hex(Bytes(by[0].begin(), by[0].begin() + static_cast<long>(lead))),
                to_hex(head_ct));
      if (r != 0) {
        // CS3 = CS1 with the partial block and the last whole block exchanged; CS2 = CS3.
        Bytes cs1 = by[0];
        // CS1 ends in the r-byte partial block followed by a whole one. For 33 bytes that is 16 +
        // 1 + 16, and the rebuilt string takes the first 16 bytes, then the last 16, then the
        // single byte between them.
        Bytes swapped(cs1.begin(), cs1.end() - 16 - static_cast<long>(r));
        swapped.insert(swapped.end(), cs1.end() - 16, cs1.end());
        swapped.insert(swapped.end(), cs1.end() - 16 - static_cast<long>(r), cs1.end() - 16);
        EXPECT_EQ(to_hex(by[2]), to_hex(swapped));
        EXPECT_EQ(by[1], by[2]);
      } else {
        // On whole blocks CS2 keeps the order of CS1. CS3 gets only the round-trip check at these
        // lengths.
        EXPECT_EQ(by[1], by[0]);
      }
    }
}

TEST_F(ProvCamelliaAria, Cfb1CountsBitsWithUseBits) {
  const Bytes key(16, 0x3c), iv(16, 0xc3), msg = hex("a5f0");
  for (const TSRL_DISPATCH* t : {tsrl_camellia128cfb1_functions, tsrl_aria128cfb1_functions}) {
    Ctx bytes(t);
    ASSERT_EQ(bytes.init(true, &key, &iv), 1);
    unsigned char want[2] = {};
    size_t outl = 0;
    // Without use-bits the lengths are in bytes, even for CFB1. This run gives the reference: a
    // CFB1 output bit depends on the input up to that bit, so a shorter message must give the same
    // leading bits.
    ASSERT_EQ(bytes.update(want, &outl, 2, msg.data(), 2), 1);
    ASSERT_EQ(outl, 2u);
    // 11 bits: the first byte and the top three bits of the second, the rest left alone.
    Ctx bits(t);
    ASSERT_EQ(bits.init(true, &key, &iv), 1);
    ASSERT_EQ(bits.set_uint("use-bits", 1), 1);
    // The low five bits are set beforehand so that a write beyond the eleventh bit would be seen
    // in the last check.
    unsigned char out[2] = {0, 0x1f};
    // With use-bits on, the output size, the input length and the returned length are in bits: 16
    // bits of room, 11 bits in and 11 out.
    ASSERT_EQ(bits.update(out, &outl, 16, msg.data(), 11), 1);
    EXPECT_EQ(outl, 11u);
    EXPECT_EQ(out[0], want[0]);
    EXPECT_EQ(out[1] >> 5, want[1] >> 5);
    EXPECT_EQ(out[1] & 0x1f, 0x1f);
  }
}

// ECB and CBC decryption run a schedule of their own: a context keyed for encryption and
// re-initialised for decryption without the key keeps the encryption schedule.
TEST_F(ProvCamelliaAria, AriaCbcDecryptsOnlyWithTheKeyGivenAgain) {
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f"), iv(16, 9), msg(48, 0x61);
  Ctx c(tsrl_aria128cbc_functions);
  ASSERT_EQ(c.init(true, &key, &iv), 1);
  // The message is three whole blocks, so it needs no padding. Turning it off also lets the
  // decryption with the wrong schedule finish and return wrong bytes, where a padding check would
  // most likely make the final fail.
  ASSERT_EQ(c.set_uint("padding", 0), 1);
  Bytes ct, back;
  ASSERT_EQ(c.run(msg, ct), 1);
  // The null key changes the direction but leaves the encryption schedule. The run below still
  // reports success, so the wrong plaintext is the one sign of it.
  ASSERT_EQ(c.init(false, nullptr, &iv), 1);
  ASSERT_EQ(c.run(ct, back), 1);
  EXPECT_NE(back, msg);
  ASSERT_EQ(c.init(false, &key, &iv), 1);
  ASSERT_EQ(c.run(ct, back), 1);
  EXPECT_EQ(back, msg);
  // Camellia's one schedule serves both directions, but the block routine is chosen at key
  // set-up just the same.
  Ctx m(tsrl_camellia128cbc_functions);
  ASSERT_EQ(m.init(true, &key, &iv), 1);
  ASSERT_EQ(m.set_uint("padding", 0), 1);
  ASSERT_EQ(m.run(msg, ct), 1);
  // The key is passed again with the new direction so that the block routine is chosen anew.
  // Padding stays off from the earlier setting.
  ASSERT_EQ(m.init(false, &key, &iv), 1);
  ASSERT_EQ(m.run(ct, back), 1);
  EXPECT_EQ(back, msg);
}

TEST_F(ProvCamelliaAria, DuplicatesEncryptLikeTheirSourceAndOutliveIt) {
  const Bytes key(24, 0x11), iv(16, 0x22), msg(37, 0x33);
  for (const TSRL_DISPATCH* t : {tsrl_camellia192ctr_functions, tsrl_aria192cfb8_functions,
                                 tsrl_camellia192cbc_functions, tsrl_aria192ofb_functions}) {
    // Held by pointer so that the source can be destroyed in the middle of the test, before the
    // duplicate is used.
    auto src = std::make_unique<Ctx>(t);
    ASSERT_EQ(src->init(true, &key, &iv), 1);
    unsigned char first[16];
    size_t outl = 0;
    // Five bytes stop inside a block. CBC now holds them back, and the stream modes are partway
    // through their keystream or feedback, so the duplicate has to carry over that state as well
    // as the key and IV.
    ASSERT_EQ(src->update(first, &outl, sizeof(first), msg.data(), 5), 1);
    Ctx dup(*src, 0);
    ASSERT_NE(dup.get(), nullptr);
    // CBC pads the 37 bytes.
    const Bytes rest(msg.begin() + 5, msg.end());
    Bytes a, b;
    ASSERT_EQ(src->run(rest, a), 1);
    // The source has run to its end and is gone before the duplicate starts, so a duplicate that
    // shared state with it or pointed into it would be caught.
    src.reset();
    ASSERT_EQ(dup.run(rest, b), 1);
    // Guards the comparison below, which two empty outputs would pass.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
  }
}

// GCM and CCM: a duplicate of a keyed context gives the same ciphertext and tag as its source,
// also after the source is freed.
int aead_seal(Ctx& c, bool ccm, const Bytes& msg, Bytes& out, Bytes& tag) {
  // The order of the updates is fixed: the message length for CCM, the AAD, then the text. The tag
  // can be read after the final.
  size_t outl = 0;
  out.assign(msg.size(), 0);
  if (ccm) {
    size_t len = msg.size();
    // With both buffers null the length is the total message length. CCM needs it before the AAD,
    // because it is part of the first block that is authenticated.
    if (c.update(nullptr, &outl, len, nullptr, len) != 1) return 0;
  }
  const Bytes aad = hex("feedfacedeadbeef");
  // A null output with a real input marks the bytes as AAD: they are authenticated but produce no
  // ciphertext.
  if (c.update(nullptr, &outl, aad.size(), aad.data(), aad.size()) != 1) return 0;
  if (c.update(out.data(), &outl, out.size(), msg.data(), msg.size()) != 1) return 0;
  // An output size of 0 is enough, since the update has already written the whole ciphertext.
  if (c.final(out.data(), &outl, 0) != 1) return 0;
  tag.assign(16, 0);
  return c.get_octets("tag", &tag, 16) ? 1 : 0;
}

TEST_F(ProvCamelliaAria, KeyedAeadDuplicates) {
  const Bytes key(16, 0x42), iv(12, 0x24), msg(45, 0x5a);
  for (bool ccm : {false, true}) {
    SCOPED_TRACE(ccm ? "ARIA-128-CCM" : "ARIA-128-GCM");
    const TSRL_DISPATCH* t = ccm ? tsrl_aria128ccm_functions : tsrl_aria128gcm_functions;
    auto src = std::make_unique<Ctx>(t);
    // CCM takes its nonce and tag lengths with the key.
    size_t ivlen = iv.size();
    // The tag entry has a null buffer and a size of 16, so it gives the tag length and no tag
    // value, which is what an encrypting context needs.
    TSRL_PARAM lens[] = {TSRL_PARAM_construct_size_t("ivlen", &ivlen),
                         TSRL_PARAM_construct_octet_string("tag", nullptr, 16),
                         TSRL_PARAM_construct_end()};
    ASSERT_EQ(src->init(true, &key, &iv, ccm ? lens : nullptr), 1);
    // Taken before any data, so what is copied is the keyed state. The source is freed before the
    // duplicate seals, so a mode state that still referred to the source's key schedule would be
    // reading freed memory.
    Ctx dup(*src, 0);
    ASSERT_NE(dup.get(), nullptr);
    Bytes ct1, tag1, ct2, tag2;
    ASSERT_EQ(aead_seal(*src, ccm, msg, ct1, tag1), 1);
    src.reset();
    ASSERT_EQ(aead_seal(dup, ccm, msg, ct2, tag2), 1);
    EXPECT_EQ(to_hex(ct1), to_hex(ct2));
    EXPECT_EQ(to_hex(tag1), to_hex(tag2));
    // Shows that the text was really encrypted; two contexts that both copied their input would
    // pass the comparisons above.
    EXPECT_NE(ct1, msg);
  }
}

}  // namespace
