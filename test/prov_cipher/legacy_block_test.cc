// The legacy provider's Blowfish, CAST5, IDEA, RC2 and RC5 ciphers through their dispatch
// tables: each mode against the primitive's own routine in every update split, the constants
// they report, key-length rules, RC2's effective bits and algorithm parameters, RC5's rounds,
// and IDEA's direction-bound schedule.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cipher_support.h"
#include "internal/ciphers_legacy.h"
#include "support/opener_fixture.h"
#include "tessrel/blowfish.h"
#include "tessrel/cast.h"
#include "tessrel/err.h"
#include "tessrel/idea.h"
#include "tessrel/proverr.h"
#include "tessrel/rc2.h"
#include "tessrel/rc5.h"

namespace {

using namespace tsrl::test::cipher;

// Holds provider block ciphers to answers computed with the low-level primitives. The table from
// rows() pairs each dispatch table with the constants it should report and a closure that
// recomputes its output, and two tests walk that table. The others open a context on a chosen
// table and check key lengths, parameters, direction or duplication. Each context must be
// initialised before data goes through it, and where the expected block-mode answer comes from a
// primitive, padding is switched off first, because the primitives work on whole blocks and add
// none.
class LegacyProv : public tsrl::test::OpenerTest {};

// The primitive's answer over a whole message: one CBC, CFB or OFB call, or ECB per block.
using Reference = std::function<Bytes(const Bytes& key, const Bytes& iv, const Bytes& in, int enc)>;

// What one dispatch table should report, plus the closure that recomputes its output. An ivlen of
// 0 marks a mode without an IV, and a blocksize of 1 marks a mode that takes any length.
struct Row {
  const char* name;
  const TSRL_DISPATCH* table;
  unsigned int mode;
  size_t keylen, blocksize, ivlen;
  Reference ref;
};

// Binds a key-setup step and a run step into one Reference. Key appears in no parameter, so
// callers must name it as in ref<BF_KEY>(...). The schedule is built anew inside the closure, so
// one Reference can be called for both directions without carrying state over.
template <typename Key, typename SetKey, typename Run>
Reference ref(SetKey set_key, Run run) {
  return [=](const Bytes& key, const Bytes& iv, const Bytes& in, int enc) {
    Key ks;
    set_key(&ks, key, enc);
    // The primitives write the running IV back through their pointer, so they get a copy and the
    // caller's IV stays as it was.
    Bytes out(in.size()), v = iv;
    run(in, out, &ks, v, enc);
    return out;
  };
}

auto bf_key = [](BF_KEY* k, const Bytes& key, int) {
  BF_set_key(k, static_cast<int>(key.size()), key.data());
};
auto cast_key = [](CAST_KEY* k, const Bytes& key, int) {
  CAST_set_key(k, static_cast<int>(key.size()), key.data());
};
// IDEA's ECB routine has no direction argument, so the schedule alone decides whether it encrypts
// or decrypts. For decryption the encryption schedule is built first and then inverted from a
// copy, which keeps source and destination apart.
auto idea_key = [](IDEA_KEY_SCHEDULE* k, const Bytes& key, int enc) {
  IDEA_set_encrypt_key(key.data(), k);
  if (!enc) {
    IDEA_KEY_SCHEDULE e = *k;
    IDEA_set_decrypt_key(&e, k);
  }
};
// OFB and CFB run the block cipher forwards even when decrypting, so enc is ignored and the
// encryption schedule is used both ways.
auto idea_stream_key = [](IDEA_KEY_SCHEDULE* k, const Bytes& key, int) {
  IDEA_set_encrypt_key(key.data(), k);
};
// Effective bits equal the full key length here: a 16-byte key gives 128.
auto rc2_key = [](RC2_KEY* k, const Bytes& key, int) {
  RC2_set_key(k, static_cast<int>(key.size()), key.data(), static_cast<int>(key.size() * 8));
};
// Twelve rounds is also the default that Rc5Rounds reads from a new context, so these answers fit
// a context whose rounds were never set. ASSERT_EQ returns from the enclosing function, which
// works because this lambda returns void.
auto rc5_key = [](RC5_KEY* k, const Bytes& key, int) {
  ASSERT_EQ(RC5_set_key(k, static_cast<int>(key.size()), key.data(), 12), 1);
};

// Expands to four References separated by commas, in the order ECB, CBC, OFB, CFB that the arrays
// in rows() follow. The ecbfn argument is a whole expression written in terms of in, out, ks, i
// and enc from the lambda it lands in; the other three are plain function names. The ECB loop
// handles whole 8-byte blocks, so a shorter tail would stay zero. num starts at 0 because each
// Reference call begins at a block boundary.
#define MODES(Key, setkey, ecbfn, cbcfn, ofbfn, cfbfn)                                            \
  ref<Key>(setkey,                                                                                \
           [](const Bytes& in, Bytes& out, Key* ks, Bytes&, int enc) {                            \
             (void)enc;                                                                           \
             for (size_t i = 0; i + 8 <= in.size(); i += 8) ecbfn;                                \
           }),                                                                                    \
      ref<Key>(setkey,                                                                            \
               [](const Bytes& in, Bytes& out, Key* ks, Bytes& iv, int enc) {                     \
                 cbcfn(in.data(), out.data(), static_cast<long>(in.size()), ks, iv.data(), enc);  \
               }),                                                                                \
      ref<Key>(setkey,                                                                            \
               [](const Bytes& in, Bytes& out, Key* ks, Bytes& iv, int) {                         \
                 int num = 0;                                                                     \
                 ofbfn(in.data(), out.data(), static_cast<long>(in.size()), ks, iv.data(), &num); \
               }),                                                                                \
      ref<Key>(setkey, [](const Bytes& in, Bytes& out, Key* ks, Bytes& iv, int enc) {             \
        int num = 0;                                                                              \
        cfbfn(in.data(), out.data(), static_cast<long>(in.size()), ks, iv.data(), &num, enc);     \
      })

std::vector<Row> rows() {
  std::vector<Row> out;
  // Adds the four rows of one cipher by pairing tables, constants and references by index, so a
  // table listed out of order would be compared with the wrong mode's answers.
  auto family = [&](const char* name, const TSRL_DISPATCH* const t[4], size_t keylen,
                    std::array<Reference, 4> refs) {
    // OFB is 4 and CFB is 3, so the last two numbers run backwards to match tables listed with OFB
    // before CFB.
    const unsigned int modes[4] = {1, 2, 4, 3};
    const size_t bs[4] = {8, 8, 1, 1}, ivs[4] = {0, 8, 8, 8};
    for (int i = 0; i < 4; ++i)
      out.push_back({name, t[i], modes[i], keylen, bs[i], ivs[i], refs[i]});
  };
  const TSRL_DISPATCH* bf[4] = {tsrl_bf_ecb_functions, tsrl_bf_cbc_functions,
                                tsrl_bf_ofb64_functions, tsrl_bf_cfb64_functions};
  const TSRL_DISPATCH* cast[4] = {tsrl_cast5_ecb_functions, tsrl_cast5_cbc_functions,
                                  tsrl_cast5_ofb64_functions, tsrl_cast5_cfb64_functions};
  const TSRL_DISPATCH* idea[4] = {tsrl_idea_ecb_functions, tsrl_idea_cbc_functions,
                                  tsrl_idea_ofb64_functions, tsrl_idea_cfb64_functions};
  const TSRL_DISPATCH* rc2[4] = {tsrl_rc2_ecb_functions, tsrl_rc2_cbc_functions,
                                 tsrl_rc2_ofb64_functions, tsrl_rc2_cfb64_functions};
  const TSRL_DISPATCH* rc5[4] = {tsrl_rc5_ecb_functions, tsrl_rc5_cbc_functions,
                                 tsrl_rc5_ofb64_functions, tsrl_rc5_cfb64_functions};
  family("BF", bf, 16,
         {MODES(BF_KEY, bf_key, BF_ecb_encrypt(in.data() + i, out.data() + i, ks, enc),
                BF_cbc_encrypt, BF_ofb64_encrypt, BF_cfb64_encrypt)});
  family("CAST5", cast, 16,
         {MODES(CAST_KEY, cast_key, CAST_ecb_encrypt(in.data() + i, out.data() + i, ks, enc),
                CAST_cbc_encrypt, CAST_ofb64_encrypt, CAST_cfb64_encrypt)});
  auto idea_refs = std::array<Reference, 4>{
      MODES(IDEA_KEY_SCHEDULE, idea_key, IDEA_ecb_encrypt(in.data() + i, out.data() + i, ks),
            IDEA_cbc_encrypt, IDEA_ofb64_encrypt, IDEA_cfb64_encrypt)};
  auto idea_streams = std::array<Reference, 4>{
      MODES(IDEA_KEY_SCHEDULE, idea_stream_key, IDEA_ecb_encrypt(in.data() + i, out.data() + i, ks),
            IDEA_cbc_encrypt, IDEA_ofb64_encrypt, IDEA_cfb64_encrypt)};
  // The set built with idea_key is right for ECB and CBC only. Decrypting OFB or CFB with an
  // inverted schedule would produce a different key stream, so slots 2 and 3 are replaced by the
  // forward-only versions.
  idea_refs[2] = idea_streams[2];
  idea_refs[3] = idea_streams[3];
  family("IDEA", idea, 16, idea_refs);
  family("RC2", rc2, 16,
         {MODES(RC2_KEY, rc2_key, RC2_ecb_encrypt(in.data() + i, out.data() + i, ks, enc),
                RC2_cbc_encrypt, RC2_ofb64_encrypt, RC2_cfb64_encrypt)});
  family("RC5", rc5, 16,
         {MODES(RC5_KEY, rc5_key, RC5_ecb_encrypt(in.data() + i, out.data() + i, ks, enc),
                RC5_cbc_encrypt, RC5_ofb64_encrypt, RC5_cfb64_encrypt)});
  return out;
}

// Repeatable test bytes, 29 apart modulo 256: counting(8, 100) is 100, 129, 158, 187, 216, 245,
// 18, 47. The step is odd, so no value recurs within 256 bytes and a shifted or repeated block
// shows up in a comparison.
Bytes counting(size_t n, unsigned start) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(start + 29 * i);
  return b;
}

TEST_F(LegacyProv, EveryModeMatchesThePrimitiveInEverySplit) {
  const Bytes key = counting(16, 3), iv = counting(8, 100);
  for (const Row& r : rows()) {
    SCOPED_TRACE(std::string(r.name) + " mode " + std::to_string(r.mode));
    // Without padding a block mode needs whole blocks, so it gets six of them (48 bytes). The
    // stream modes get 45, five blocks and 5 bytes, so the message ends in the middle of a block.
    const size_t len = r.blocksize == 8 ? 48 : 45;
    const Bytes in = counting(len, 7);
    // The same bytes serve as plaintext and as ciphertext. That works because no padding is
    // checked, so arbitrary blocks decrypt to something the primitive can reproduce.
    for (int enc : {1, 0}) {
      const Bytes want = r.ref(key, iv, in, enc);
      for (const auto& cuts : split_patterns(len)) {
        // A new context for each split starts again from the same key and IV, so a split cannot
        // hide state left over by the one before.
        Ctx c(r.table);
        ASSERT_EQ(c.init(enc, &key, r.ivlen ? &iv : nullptr), 1);
        TSRL_PARAM p[] = {TSRL_PARAM_construct_end()};
        unsigned int pad = 0;
        TSRL_PARAM nopad[] = {TSRL_PARAM_construct_uint("padding", &pad),
                              TSRL_PARAM_construct_end()};
        // Stream modes get a list holding nothing but the end marker, which must be accepted as a
        // successful no-op.
        ASSERT_EQ(c.set_params(r.blocksize == 8 ? nopad : p), 1);
        Bytes out;
        ASSERT_EQ(c.run(in, out, cuts), 1);
        EXPECT_EQ(to_hex(out), to_hex(want));
      }
    }
  }
}

TEST_F(LegacyProv, ReportedConstants) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(std::string(r.name) + " mode " + std::to_string(r.mode));
    Dispatch d(r.table);
    // The starting values here and below are ones no row expects, so a parameter the call leaves
    // unwritten fails its comparison. ivlen starts at 99 rather than 0 because 0 is the right
    // answer for ECB.
    unsigned int mode = 99;
    size_t keylen = 0, ivlen = 99, blocksize = 0;
    int aead = 9, custom = 9;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("mode", &mode),
                      TSRL_PARAM_construct_size_t("keylen", &keylen),
                      TSRL_PARAM_construct_size_t("ivlen", &ivlen),
                      TSRL_PARAM_construct_size_t("blocksize", &blocksize),
                      TSRL_PARAM_construct_int("aead", &aead),
                      TSRL_PARAM_construct_int("custom-iv", &custom),
                      TSRL_PARAM_construct_end()};
    // This entry takes the parameter list alone, so the constants are read without creating a
    // context.
    ASSERT_EQ(d.get<int (*)(TSRL_PARAM*)>(kCipherFuncGetParams)(p), 1);
    EXPECT_EQ(mode, r.mode);
    EXPECT_EQ(keylen, r.keylen);
    EXPECT_EQ(ivlen, r.ivlen);
    EXPECT_EQ(blocksize, r.blocksize);
    EXPECT_EQ(aead, 0);
    EXPECT_EQ(custom, 0);
  }
}

TEST_F(LegacyProv, KeyLengths) {
  const Bytes k7 = counting(7, 1), k16 = counting(16, 1);
  {
    Ctx c(tsrl_bf_cbc_functions);
    const Bytes iv(8, 0);
    // Blowfish takes keys of varying length: the table reports 16, and after this call the context
    // must report the 7 bytes it was given.
    ASSERT_EQ(c.init(true, &k7, &iv), 1);
    size_t keylen = 0;
    ASSERT_TRUE(c.get_size("keylen", &keylen));
    EXPECT_EQ(keylen, 7u);
    // The schedule is that of the 7-byte key.
    Bytes out, want(8);
    ASSERT_EQ(c.set_uint("padding", 0), 1);
    ASSERT_EQ(c.run(Bytes(8, 0x41), out), 1);
    BF_KEY ks;
    BF_set_key(&ks, 7, k7.data());
    // BF_cbc_encrypt updates the IV it is handed, and iv is const, hence the copy.
    Bytes v = iv;
    BF_cbc_encrypt(Bytes(8, 0x41).data(), want.data(), 8, &ks, v.data(), BF_ENCRYPT);
    EXPECT_EQ(out, want);
  }
  {
    Ctx c(tsrl_idea_cbc_functions);
    const Bytes iv(8, 0);
    // IDEA has a fixed 16-byte key, so 7 bytes are refused. The refusal must not spoil the
    // context, since the same one is then initialised with a proper key.
    EXPECT_EQ(c.init(true, &k7, &iv), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    EXPECT_EQ(c.init(true, &k16, &iv), 1);
  }
  // RC2 and RC4 schedules read at least one key byte: an empty key is refused.
  {
    using Init = int (*)(void*, const unsigned char*, size_t, const unsigned char*, size_t,
                         const TSRL_PARAM*);
    const Bytes iv(8, 0);
    // A real pointer with length 0 separates an empty key from an absent one, which a null pointer
    // stands for. An empty vector may return null from data(), so the init function is called
    // directly with pointer and length.
    const unsigned char none[1] = {0};
    for (const TSRL_DISPATCH* t : {tsrl_rc2_cbc_functions, tsrl_rc4_functions}) {
      Ctx c(t);
      EXPECT_EQ(c.fns().get<Init>(kCipherFuncEncryptInit)(c.get(), none, 0, iv.data(),
                                                          t == tsrl_rc4_functions ? 0 : 8, nullptr),
                0);
      EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    }
  }
  // RC5 keys of 256 bytes fail at initialisation.
  {
    // The two lengths sit on either side of the limit: RC5 describes its key length in one byte,
    // so 255 is the largest value.
    Ctx c(tsrl_rc5_cbc_functions);
    const Bytes iv(8, 0), k256 = counting(256, 1), k255 = counting(255, 1);
    EXPECT_EQ(c.init(true, &k256, &iv), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    EXPECT_EQ(c.init(true, &k255, &iv), 1);
  }
}

// IDEA-CBC keyed to encrypt keeps the encryption schedule: decrypting needs the key again.
// OFB runs the cipher forwards in both directions and does not.
TEST_F(LegacyProv, IdeaScheduleFollowsTheDirectionOfTheKey) {
  const Bytes key = counting(16, 5), iv = counting(8, 9), pt = counting(16, 11);
  for (const TSRL_DISPATCH* t : {tsrl_idea_cbc_functions, tsrl_idea_ofb64_functions}) {
    const bool cbc = t == tsrl_idea_cbc_functions;
    Ctx c(t);
    ASSERT_EQ(c.init(true, &key, &iv), 1);
    if (cbc) {
      ASSERT_EQ(c.set_uint("padding", 0), 1);
    }
    Bytes ct, back;
    ASSERT_EQ(c.run(pt, ct), 1);
    // A null key changes the direction and restarts the IV but leaves the existing schedule in
    // place.
    ASSERT_EQ(c.init(false, nullptr, &iv), 1);
    ASSERT_EQ(c.run(ct, back), 1);
    if (cbc) {
      // CBC decryption through the encryption schedule must give wrong text; giving the key again
      // with the decrypt direction builds the inverted schedule and recovers it.
      EXPECT_NE(back, pt);
      ASSERT_EQ(c.init(false, &key, &iv), 1);
      ASSERT_EQ(c.run(ct, back), 1);
    }
    EXPECT_EQ(back, pt);
  }
}

// Encodes RC2's CBC parameters in DER: a SEQUENCE of an INTEGER version and an OCTET STRING IV.
// With "00a0" and an 8-byte IV the sequence length is 2 + 2 + 2 + 8 = 14, giving 30 0e 02 02 00 a0
// 04 08 and then the IV, 16 bytes in all. The version's length is written as one digit and the
// other lengths as one byte, so this suits short inputs only.
Bytes rc2_params_der(const std::string& version_hex, const Bytes& iv) {
  Bytes d = hex("3000020" + std::to_string(version_hex.size() / 2) + version_hex + "04");
  // Replaces the zero length placed in the hex string, now that the sizes of both members are
  // known.
  d[1] = static_cast<unsigned char>(2 + version_hex.size() / 2 + 2 + iv.size());
  d.push_back(static_cast<unsigned char>(iv.size()));
  d.insert(d.end(), iv.begin(), iv.end());
  return d;
}

TEST_F(LegacyProv, Rc2AlgorithmParameters) {
  const Bytes iv = counting(8, 77);
  {
    Ctx c(tsrl_rc2_40_cbc_functions);
    const Bytes key = counting(5, 1);
    ASSERT_EQ(c.init(true, &key, &iv), 1);
    size_t keylen = 0, bits = 0;
    ASSERT_TRUE(c.get_size("keylen", &keylen));
    ASSERT_TRUE(c.get_size("keybits", &bits));
    EXPECT_EQ(keylen, 5u);
    EXPECT_EQ(bits, 40u);
    Bytes der;
    ASSERT_TRUE(c.get_octets("algorithm-id-params", &der, 32));
    // The version needs its leading zero byte because DER integers are signed: a0 alone would read
    // as -96.
    EXPECT_EQ(to_hex(der), to_hex(rc2_params_der("00a0", iv)));  // version 160
    ASSERT_TRUE(c.get_octets("alg_id_param", &der, 32));
    EXPECT_EQ(to_hex(der), to_hex(rc2_params_der("00a0", iv)));
    // Measuring gives the length; a buffer one byte short is refused and left untouched.
    TSRL_PARAM m[] = {TSRL_PARAM_construct_octet_string("algorithm-id-params", nullptr, 0),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(c.get_params(m), 1);
    EXPECT_EQ(m[0].return_size, 16u);
    // The fill value lets the comparison below catch a partial write into the short buffer.
    Bytes small(15, 0xEE);
    TSRL_PARAM s[] = {TSRL_PARAM_construct_octet_string("algorithm-id-params", small.data(), 15),
                      TSRL_PARAM_construct_end()};
    EXPECT_EQ(c.get_params(s), 0);
    EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SET_PARAMETER);
    EXPECT_EQ(small, Bytes(15, 0xEE));
  }
  {
    // Those parameters on an RC2-CBC context: 40 effective bits, a 5-byte key, the IV.
    Ctx c(tsrl_rc2_cbc_functions);
    // No init comes first: the encoded parameters alone must set the key length, the effective
    // bits and the IV.
    ASSERT_EQ(c.set_octets("algorithm-id-params", rc2_params_der("00a0", iv)), 1);
    size_t keylen = 0, bits = 0;
    ASSERT_TRUE(c.get_size("keylen", &keylen));
    ASSERT_TRUE(c.get_size("keybits", &bits));
    EXPECT_EQ(keylen, 5u);
    EXPECT_EQ(bits, 40u);
    Bytes got;
    ASSERT_TRUE(c.get_octets("iv", &got, 8));
    EXPECT_EQ(got, iv);
    // 128 and 64 bits: versions 58 and 120 in one byte.
    ASSERT_EQ(c.set_octets("algorithm-id-params", rc2_params_der("3a", iv)), 1);
    ASSERT_TRUE(c.get_size("keybits", &bits));
    EXPECT_EQ(bits, 128u);
    ASSERT_EQ(c.set_octets("algorithm-id-params", rc2_params_der("78", iv)), 1);
    ASSERT_TRUE(c.get_size("keybits", &bits));
    EXPECT_EQ(bits, 64u);
    // Reading the parameters back must reproduce the encoding just set, with the version still in
    // one byte.
    ASSERT_TRUE(c.get_octets("algorithm-id-params", &got, 32));
    EXPECT_EQ(to_hex(got), to_hex(rc2_params_der("78", iv)));
    // Refused: an unknown version, a short IV, trailing bytes, a negative version.
    Bytes trailing = rc2_params_der("3a", iv);
    trailing.push_back(0);
    // The last entry is an empty SEQUENCE, with neither version nor IV. Each refusal must report
    // the same reason.
    for (const Bytes& bad : {rc2_params_der("3b", iv), rc2_params_der("3a", Bytes(7, 1)), trailing,
                             rc2_params_der("a0", iv), Bytes{0x30, 0x00}}) {
      EXPECT_EQ(c.set_octets("algorithm-id-params", bad), 0) << to_hex(bad);
      EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SET_PARAMETER);
    }
  }
  {
    // Key bits without a version: an error, and nothing written.
    Ctx c(tsrl_rc2_cbc_functions);
    const Bytes key = counting(7, 1);
    ASSERT_EQ(c.init(true, &key, &iv), 1);
    // Setting 56 bits succeeds by itself. The failure comes later, when the parameters are encoded
    // and no version can be found for that size.
    ASSERT_EQ(c.set_size("keybits", 56), 1);
    Bytes buf(32, 0xEE);
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("algorithm-id-params", buf.data(), 32),
                      TSRL_PARAM_construct_end()};
    EXPECT_EQ(c.get_params(p), 0);
    EXPECT_EQ(last_reason(), PROV_R_UNSUPPORTED_KEY_SIZE);
    EXPECT_EQ(buf, Bytes(32, 0xEE));
  }
}

// The effective bits given at initialisation apply to the next key: the schedule of this
// key keeps 128 bits, the next one takes 40.
TEST_F(LegacyProv, Rc2KeyBitsApplyToTheNextKey) {
  const Bytes key = counting(16, 1), iv(8, 0), pt = counting(8, 2);
  // Recomputes the single block with the same 16 key bytes and the given effective bits, so 128
  // and 40 differ in the schedule alone.
  auto want = [&](int bits) {
    RC2_KEY ks;
    RC2_set_key(&ks, 16, key.data(), bits);
    Bytes out(8), v = iv;
    RC2_cbc_encrypt(pt.data(), out.data(), 8, &ks, v.data(), RC2_ENCRYPT);
    return out;
  };
  Ctx c(tsrl_rc2_cbc_functions);
  size_t bits = 40;
  unsigned int pad = 0;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("keybits", &bits),
                    TSRL_PARAM_construct_uint("padding", &pad), TSRL_PARAM_construct_end()};
  ASSERT_EQ(c.init(true, &key, &iv, p), 1);
  Bytes out;
  ASSERT_EQ(c.run(pt, out), 1);
  EXPECT_EQ(out, want(128));
  // No parameters are passed this time, so both earlier settings must have persisted: the bits now
  // shape the schedule, and padding is still off, otherwise 8 bytes in would give 16 out.
  ASSERT_EQ(c.init(true, &key, &iv), 1);
  ASSERT_EQ(c.run(pt, out), 1);
  EXPECT_EQ(out, want(40));
}

TEST_F(LegacyProv, Rc5Rounds) {
  const Bytes key = counting(16, 1), iv(8, 0), pt = counting(8, 2);
  Ctx c(tsrl_rc5_ecb_functions);
  unsigned int rounds = 0;
  TSRL_PARAM g[] = {TSRL_PARAM_construct_uint("rounds", &rounds), TSRL_PARAM_construct_end()};
  ASSERT_EQ(c.get_params(g), 1);
  EXPECT_EQ(rounds, 12u);
  EXPECT_EQ(c.set_uint("rounds", 10), 0);
  EXPECT_EQ(last_reason(), PROV_R_UNSUPPORTED_NUMBER_OF_ROUNDS);
  // Rounds are set before the key because the schedule is expanded for a given round count; the
  // reference below is built with 16 as well.
  ASSERT_EQ(c.set_uint("rounds", 16), 1);
  ASSERT_EQ(c.get_params(g), 1);
  EXPECT_EQ(rounds, 16u);
  ASSERT_EQ(c.init(true, &key, nullptr), 1);
  ASSERT_EQ(c.set_uint("padding", 0), 1);
  Bytes out;
  ASSERT_EQ(c.run(pt, out), 1);
  RC5_KEY ks;
  ASSERT_EQ(RC5_set_key(&ks, 16, key.data(), 16), 1);
  Bytes want(8);
  RC5_ecb_encrypt(pt.data(), want.data(), &ks, RC5_ENCRYPT);
  EXPECT_EQ(out, want);
}

// A duplicate carries the key schedule and the running IV, and goes on on its own.
TEST_F(LegacyProv, DuplicateMidStream) {
  const Bytes key = counting(16, 1), iv = counting(8, 4), pt = counting(40, 2);
  for (const TSRL_DISPATCH* t : {tsrl_bf_cfb64_functions, tsrl_cast5_cbc_functions,
                                 tsrl_rc2_ofb64_functions, tsrl_rc5_cbc_functions}) {
    Ctx a(t);
    ASSERT_EQ(a.init(true, &key, &iv), 1);
    // The whole message sent through a separate context in one run, as the answer for the
    // interrupted one.
    Bytes whole;
    {
      Ctx w(t);
      ASSERT_EQ(w.init(true, &key, &iv), 1);
      ASSERT_EQ(w.run(pt, whole), 1);
    }
    Bytes out(pt.size() + 16);
    size_t n = 0;
    // 19 bytes are two blocks and 3 bytes, so the copy is taken mid-block: CBC is holding 3 bytes
    // of input, and the stream modes are 3 bytes into a key-stream block.
    ASSERT_EQ(a.update(out.data(), &n, out.size(), pt.data(), 19), 1);
    // The int argument selects the constructor that goes through dupctx; plain copying is deleted.
    Ctx b(a, 0);
    ASSERT_NE(b.get(), nullptr);
    Bytes rest_a(40), rest_b(40);
    size_t na = 0, nb = 0, fa = 0, fb = 0;
    // The original moves on before the copy does, so a copy sharing its buffer or IV would go
    // wrong on the next line.
    ASSERT_EQ(a.update(rest_a.data(), &na, 40, pt.data() + 19, 21), 1);
    ASSERT_EQ(b.update(rest_b.data(), &nb, 40, pt.data() + 19, 21), 1);
    ASSERT_EQ(a.final(rest_a.data() + na, &fa, 40 - na), 1);
    ASSERT_EQ(b.final(rest_b.data() + nb, &fb, 40 - nb), 1);
    EXPECT_EQ(Bytes(rest_a.begin(), rest_a.begin() + static_cast<long>(na + fa)),
              Bytes(rest_b.begin(), rest_b.begin() + static_cast<long>(nb + fb)));
    // The first part is cut at n, not at 19, because CBC has written only its whole blocks by
    // then. Padding stays on, so CBC yields 48 bytes in total and the stream modes 40.
    Bytes joined(out.begin(), out.begin() + static_cast<long>(n));
    joined.insert(joined.end(), rest_a.begin(), rest_a.begin() + static_cast<long>(na + fa));
    EXPECT_EQ(to_hex(joined), to_hex(whole));
  }
}

}  // namespace
