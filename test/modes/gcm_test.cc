// GCM: the test cases of McGrew and Viega's GCM paper, on which SP 800-38D builds (96-bit,
// 64-bit and 480-bit IVs, with and without associated data), the calling rules, the limits, and
// POLYVAL (RFC 8452 appendix A) built on the exported 4-bit routines.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/modes.h"
#include "support/aead_contract.h"
#include "support/aes_support.h"
#include "support/gcm_paper_vectors.h"

namespace {

using namespace tsrl::test::aes;

using namespace tsrl::test::gcm_paper;

// Both helpers run a complete message on a fresh context, so a test can vary the path, the split
// and the alignment and still compare whole results. Encryption goes between separate buffers,
// decryption in place.
class Gcm : public AesFamily {
 protected:
  // kBlockPath lets the library make the key stream with the block function alone; kCtr32Path also
  // hands it a counter routine for the bulk of the data.
  enum Path { kBlockPath, kCtr32Path };
  // One message through a context, the data given in the pieces listed (the rest last).
  int seal(const AES_KEY& key, const Bytes& iv, const Bytes& aad, const Bytes& in, Bytes& out,
           unsigned char tag[16], Path path, const std::vector<size_t>& pieces = {},
           size_t shift = 0) {
    // Returns 0 on success, -10 if the associated data is refused and -11 if a message call is, so
    // a failed assertion tells which stage went wrong.
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY*>(&key), family().encrypt);
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    if (CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size())) return -10;
    // The eight spare bytes make room for shift, which must not exceed 8. They also keep the
    // buffers non-empty for an empty message.
    std::vector<unsigned char> src(in.size() + 8), dst(in.size() + 8);
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!in.empty()) std::memcpy(src.data() + shift, in.data(), in.size());
    size_t at = 0;
    // Each call continues at the running offset on the same context, so key stream left over from
    // a partial block has to carry into the next piece.
    auto piece = [&](size_t n) {
      const int r =
          path == kBlockPath
              ? CRYPTO_gcm128_encrypt(&ctx, src.data() + shift + at, dst.data() + shift + at, n)
              : CRYPTO_gcm128_encrypt_ctr32(&ctx, src.data() + shift + at, dst.data() + shift + at,
                                            n, ctr32_routine);
      at += n;
      return r;
    };
    // Pieces are cut to what remains. For 17 bytes the list 1, 15, 84 becomes 1, 15, 1, and the
    // closing call below then gets length 0.
    for (size_t p : pieces)
      if (piece(std::min(p, in.size() - at))) return -11;
    if (piece(in.size() - at)) return -11;
    out.assign(dst.begin() + static_cast<long>(shift),
               dst.begin() + static_cast<long>(shift + in.size()));
    CRYPTO_gcm128_tag(&ctx, tag, 16);
    return 0;
  }
  // Decrypts and checks the tag; the result of CRYPTO_gcm128_finish.
  int open(const AES_KEY& key, const Bytes& iv, const Bytes& aad, const Bytes& in, Bytes& out,
           const Bytes& tag, Path path, const std::vector<size_t>& pieces = {}, size_t shift = 0) {
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY*>(&key), family().encrypt);
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    // A failure here is recorded rather than returned, because the return value is reserved for
    // the result of the tag check.
    EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()), 0);
    // In place, at the given offset from an aligned address.
    std::vector<unsigned char> buf(in.size() + 8);
    if (!in.empty()) std::memcpy(buf.data() + shift, in.data(), in.size());
    unsigned char* p = buf.data() + shift;
    size_t at = 0;
    auto piece = [&](size_t n) {
      const int r = path == kBlockPath
                        ? CRYPTO_gcm128_decrypt(&ctx, p + at, p + at, n)
                        : CRYPTO_gcm128_decrypt_ctr32(&ctx, p + at, p + at, n, ctr32_routine);
      // A refused piece is reported at once; otherwise it would only appear later as a tag
      // mismatch.
      EXPECT_EQ(r, 0);
      at += n;
    };
    for (size_t n : pieces) piece(std::min(n, in.size() - at));
    piece(in.size() - at);
    out.assign(p, p + in.size());
    // The tag covers the ciphertext of every piece, so this must come after the last one. 0 means
    // a match, 1 a mismatch and -1 a refused tag argument.
    return CRYPTO_gcm128_finish(&ctx, tag.data(), tag.size());
  }
};
TSRL_AES_FAMILIES(Gcm);

// A GCM context for the AEAD contract, through the block function or the counter routine.
class GcmAead : public tsrl::test::aead::Aead {
 public:
  // The key is held by pointer, so it must outlive this object and any copy of it. The IV is
  // owned, since start reads it again for every message.
  GcmAead(const AES_KEY* key, block128_fn block, Bytes iv, bool ctr32)
      : key_(key), block_(block), iv_(std::move(iv)), ctr32_(ctr32) {}
  // The length argument is not needed. Running init and setiv again drops whatever an earlier
  // message left in the context, so one object can serve many messages.
  bool start(size_t) override {
    CRYPTO_gcm128_init(&ctx_, const_cast<AES_KEY*>(key_), block_);
    CRYPTO_gcm128_setiv(&ctx_, iv_.data(), iv_.size());
    return true;
  }
  bool aad(const unsigned char* p, size_t n) override {
    return CRYPTO_gcm128_aad(&ctx_, p, n) == 0;
  }
  // The library reports success as 0, so the comparison turns it into the true that the contract
  // expects.
  bool crypt(bool enc, const unsigned char* in, unsigned char* out, size_t n) override {
    if (ctr32_)
      return (enc ? CRYPTO_gcm128_encrypt_ctr32(&ctx_, in, out, n, ctr32_routine)
                  : CRYPTO_gcm128_decrypt_ctr32(&ctx_, in, out, n, ctr32_routine)) == 0;
    return (enc ? CRYPTO_gcm128_encrypt(&ctx_, in, out, n)
                : CRYPTO_gcm128_decrypt(&ctx_, in, out, n)) == 0;
  }
  Bytes tag() override {
    Bytes t(16);
    CRYPTO_gcm128_tag(&ctx_, t.data(), t.size());
    return t;
  }
  bool finish(const Bytes& t) override {
    return CRYPTO_gcm128_finish(&ctx_, t.data(), t.size()) == 0;
  }
  // The copy constructor duplicates the context by value, so a copy taken in the middle of a
  // message goes on from that point without disturbing the original.
  std::unique_ptr<Aead> copy() override { return std::make_unique<GcmAead>(*this); }

 private:
  const AES_KEY* key_;
  block128_fn block_;
  Bytes iv_;
  bool ctr32_;
  GCM128_CONTEXT ctx_;
};

TEST_P(Gcm, McGrewViegaTestCases) {
  for (const auto& v : kGcm) {
    SCOPED_TRACE(v.number);
    const auto k = keys(hex(v.key));
    const Bytes iv = hex(v.iv), aad = hex(v.aad), plain = hex(v.plain), tag = hex(v.tag);
    for (Path path : {kBlockPath, kCtr32Path}) {
      Bytes out, back;
      unsigned char t[16];
      ASSERT_EQ(seal(k.enc, iv, aad, plain, out, t, path), 0);
      EXPECT_EQ(to_hex(out), to_hex(hex(v.cipher)));
      EXPECT_EQ(to_hex(t, 16), v.tag);
      EXPECT_EQ(open(k.enc, iv, aad, hex(v.cipher), back, tag, path), 0);
      EXPECT_EQ(back, plain);
      Bytes bad = tag;
      // One flipped bit in the last byte must be enough for a mismatch, which shows that the full
      // sixteen bytes are compared.
      bad[15] ^= 1;
      EXPECT_EQ(open(k.enc, iv, aad, hex(v.cipher), back, bad, path), 1);
    }
  }
}

// Every case keeps the AEAD contract on both paths.
TEST_P(Gcm, KeepsTheAeadContract) {
  for (const auto& v : kGcm) {
    SCOPED_TRACE(v.number);
    const auto k = keys(hex(v.key));
    for (bool ctr32 : {false, true}) {
      // mode points into k, so k has to stay in scope for as long as mode is used.
      GcmAead mode(&k.enc, family().encrypt, hex(v.iv), ctr32);
      tsrl::test::aead::check(mode, {hex(v.aad), hex(v.plain), hex(v.cipher), hex(v.tag)});
    }
  }
}

TEST_P(Gcm, PiecesAlignmentAndRoutinesAgree) {
  auto rng = seeded_rng("Gcm.PiecesAlignmentAndRoutinesAgree");
  const auto k = keys(random_bytes(rng, 16));
  // The lengths cover the empty message, one byte either side of a block, and long messages that
  // end on a block or just past it; the last is 3249, or 203 blocks and one byte.
  for (size_t len : {0, 1, 15, 16, 17, 100, 3072, 3073, 3100 + 48 * 3 + 5}) {
    SCOPED_TRACE(len);
    const Bytes iv = random_bytes(rng, 12), aad = random_bytes(rng, 20),
                in = random_bytes(rng, len);
    Bytes ref;
    unsigned char rtag[16];
    // One unshifted call through the block function gives the reference. Every other path, offset
    // and split must reproduce its ciphertext and tag.
    ASSERT_EQ(seal(k.enc, iv, aad, in, ref, rtag, kBlockPath), 0);
    for (Path path : {kBlockPath, kCtr32Path})
      for (size_t shift : {0, 1, 3})
        for (const std::vector<size_t>& pieces :
             {std::vector<size_t>{}, {1, 15, 84}, {7, 3072}, {0, 5, 0, 33}}) {
          // The lists include zero-length pieces and pieces that end inside a block. With 100
          // bytes, 1, 15, 84 uses up the message, while 0, 5, 0, 33 leaves 62 for the closing
          // call.
          Bytes out;
          unsigned char tag[16];
          ASSERT_EQ(seal(k.enc, iv, aad, in, out, tag, path, pieces, shift), 0);
          EXPECT_EQ(out, ref);
          EXPECT_EQ(to_hex(tag, 16), to_hex(rtag, 16));
        }
    for (Path path : {kBlockPath, kCtr32Path})
      for (size_t shift : {0, 1, 3})
        for (const std::vector<size_t>& pieces :
             {std::vector<size_t>{}, {1, 15, 84}, {7, 3072}, {0, 5, 0, 33}}) {
          Bytes back;
          // The input is the reference ciphertext with its tag, so decryption is tested against a
          // fixed message and not against the encryption of the same split.
          EXPECT_EQ(open(k.enc, iv, aad, ref, back, Bytes(rtag, rtag + 16), path, pieces, shift),
                    0);
          EXPECT_EQ(back, in);
        }
  }
}

TEST_P(Gcm, AssociatedDataInPiecesAndOrder) {
  const auto k = keys(hex(kK128));
  const Bytes iv = hex(kIv96), aad = hex("000102030405060708090a0b0c0d0e0f10111213");
  Bytes plain(100);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i);
  Bytes ref;
  unsigned char rtag[16];
  ASSERT_EQ(seal(k.enc, iv, aad, plain, ref, rtag, kBlockPath), 0);

  GCM128_CONTEXT ctx;
  CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY*>(&k.enc), family().encrypt);
  CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
  // Twenty bytes as 7 + 13: the second call fills the open block with nine bytes and leaves four
  // in the next.
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), 7), 0);
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data() + 7, 13), 0);
  // A zero-length message call keeps associated data open.
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, nullptr, nullptr, 0), 0);
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, nullptr, 0), 0);
  Bytes out(100);
  // A single byte is enough to close the associated data, and it leaves the first key stream block
  // partly used.
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, plain.data(), out.data(), 1), 0);
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), 1), -2);  // message data has begun
  // Fifteen bytes finish the first block, so the 84 that follow start on a block boundary and end
  // four bytes into a block.
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, plain.data() + 1, out.data() + 1, 15), 0);
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, plain.data() + 16, out.data() + 16, 84), 0);
  EXPECT_EQ(out, ref);
  // The tag still matches, so neither the empty calls nor the refused associated data changed the
  // hash state.
  EXPECT_EQ(CRYPTO_gcm128_finish(&ctx, rtag, 16), 0);
}

// A tag of 12 bytes compares 12 bytes; 17 bytes or a null tag are refused.
TEST_P(Gcm, FinishComparesTheGivenLength) {
  const auto k = keys(hex(kK128));
  const Bytes iv = hex(kIv96), plain = hex(kP60), aad = hex(kA);
  Bytes out;
  unsigned char tag[16];
  ASSERT_EQ(seal(k.enc, iv, aad, plain, out, tag, kBlockPath), 0);
  // Finishing adds the length block to the hash, so a context cannot be used for a second
  // comparison. Each check therefore decrypts the message again on a new context.
  auto finish_with = [&](const unsigned char* t, size_t len) {
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY*>(&k.enc), family().encrypt);
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()), 0);
    Bytes back(out.size());
    EXPECT_EQ(CRYPTO_gcm128_decrypt(&ctx, out.data(), back.data(), out.size()), 0);
    return CRYPTO_gcm128_finish(&ctx, t, len);
  };
  // Seventeen bytes, so that the call with length 17 is given a buffer that really has that size.
  unsigned char t[17];
  std::memcpy(t, tag, 16);
  t[16] = 0;
  EXPECT_EQ(finish_with(t, 16), 0);
  t[13] ^= 1;  // beyond the twelve compared bytes
  EXPECT_EQ(finish_with(t, 12), 0);
  // The same altered tag passes at twelve bytes and fails at sixteen, so the result depends on the
  // length given.
  EXPECT_EQ(finish_with(t, 16), 1);
  // Index 11 is the last byte inside a twelve-byte comparison, so this change must be noticed.
  t[11] ^= 0x80;
  EXPECT_EQ(finish_with(t, 12), 1);
  EXPECT_EQ(finish_with(t, 17), -1);
  EXPECT_EQ(finish_with(nullptr, 16), -1);
}

TEST_P(Gcm, TagLengthsAndOnlyAssociatedData) {
  const auto k = keys(hex(kK128));
  const Bytes iv = hex(kIv96), aad = hex(kA);
  // This context comes from the library's allocator and must go back through CRYPTO_gcm128_release
  // at the end.
  GCM128_CONTEXT* ctx = CRYPTO_gcm128_new(const_cast<AES_KEY*>(&k.enc), family().encrypt);
  ASSERT_NE(ctx, nullptr);
  CRYPTO_gcm128_setiv(ctx, iv.data(), iv.size());
  ASSERT_EQ(CRYPTO_gcm128_aad(ctx, aad.data(), aad.size()), 0);
  unsigned char tag[16];
  CRYPTO_gcm128_tag(ctx, tag, 16);
  // GHASH over the padded associated data and the length block, XOR E(Y0).
  unsigned char h[16] = {}, x[16] = {}, ek0[16], y0[16] = {};
  // The hash key H is the encryption of an all-zero block; it is computed in place.
  family().encrypt(h, h, &k.enc);
  tsrl_u128 table[16];
  // The table setup wants H as two numeric words, so its bytes are loaded big-endian. The hash
  // state xi, by contrast, is read back byte by byte further down.
  const uint64_t hw[2] = {tsrl::modes::load_be64(h), tsrl::modes::load_be64(h + 8)};
  tsrl_gcm_init_4bit(table, hw);
  unsigned char blocks[48] = {};
  std::memcpy(blocks, aad.data(), aad.size());
  // The 20 bytes of associated data are padded with zeros to 32, so the length block starts at
  // offset 32. Its first half holds 160, the length in bits; the second half, for the message,
  // stays zero.
  tsrl::modes::store_be64(blocks + 32, aad.size() * 8);
  uint64_t xi[2] = {};
  tsrl_gcm_ghash_4bit(xi, table, blocks, 48);
  std::memcpy(x, xi, 16);
  std::memcpy(y0, iv.data(), 12);
  // With a 96-bit IV the first counter block is the IV followed by a 32-bit 1. Its encryption
  // masks the hash.
  y0[15] = 1;
  family().encrypt(y0, ek0, &k.enc);
  for (int i = 0; i < 16; ++i) x[i] ^= ek0[i];
  EXPECT_EQ(to_hex(tag, 16), to_hex(x, 16));

  // Setting the IV starts a new message under the same key. That is needed after each tag or
  // finish call before the context can be used again.
  CRYPTO_gcm128_setiv(ctx, iv.data(), iv.size());
  ASSERT_EQ(CRYPTO_gcm128_aad(ctx, aad.data(), aad.size()), 0);
  EXPECT_EQ(CRYPTO_gcm128_finish(ctx, tag, 17), -1);
  CRYPTO_gcm128_setiv(ctx, iv.data(), iv.size());
  // No associated data is fed here: a null tag is refused whatever the hash holds.
  EXPECT_EQ(CRYPTO_gcm128_finish(ctx, nullptr, 16), -1);
  CRYPTO_gcm128_setiv(ctx, iv.data(), iv.size());
  ASSERT_EQ(CRYPTO_gcm128_aad(ctx, aad.data(), aad.size()), 0);
  EXPECT_EQ(CRYPTO_gcm128_finish(ctx, tag, 12), 0);
  CRYPTO_gcm128_release(ctx);
}

TEST_P(Gcm, FirstKeyStreamComesFromCounterTwo) {
  const auto k = keys(hex(kK128));
  const Bytes iv = hex(kIv96);
  GCM128_CONTEXT ctx;
  CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY*>(&k.enc), family().encrypt);
  CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
  // Encrypting zeros makes the output equal to the key stream itself.
  unsigned char zero[16] = {}, out[16], y[16];
  ASSERT_EQ(CRYPTO_gcm128_encrypt(&ctx, zero, out, 16), 0);
  std::memcpy(y, iv.data(), 12);
  y[12] = y[13] = y[14] = 0;
  // Counter value 1 is kept for masking the tag, so message data starts with 2.
  y[15] = 2;
  unsigned char ks[16];
  family().encrypt(y, ks, &k.enc);
  EXPECT_EQ(to_hex(out, 16), to_hex(ks, 16));
}

// The message limit is checked before any work: the count is set close to it directly.
TEST_P(Gcm, MessageAndAssociatedDataLimits) {
  const auto k = keys(hex(kK128));
  GCM128_CONTEXT ctx;
  CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY*>(&k.enc), family().encrypt);
  CRYPTO_gcm128_setiv(&ctx, hex(kIv96).data(), 12);
  unsigned char buf[32] = {};
  // len.u[1] counts message bytes and len.u[0] associated data bytes. Starting 16 below the limit
  // avoids encrypting 64 GiB to reach it.
  ctx.len.u[1] = tsrl::modes::kGcmMaxMessage - 16;
  // The limit is 2^32 - 2 blocks of 16 bytes, which keeps the 32-bit counter from wrapping. A call
  // that lands exactly on it is still allowed.
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, buf, buf, 16), 0);  // exactly 2^36 - 32
  EXPECT_EQ(ctx.len.u[1], (uint64_t{1} << 36) - 32);
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, buf, buf, 1), -1);
  // A refused call must not add to the count; otherwise the total no longer tells how much was
  // processed.
  EXPECT_EQ(ctx.len.u[1], (uint64_t{1} << 36) - 32);
  EXPECT_EQ(CRYPTO_gcm128_decrypt(&ctx, buf, buf, 1), -1);
  EXPECT_EQ(CRYPTO_gcm128_encrypt_ctr32(&ctx, buf, buf, 1, ctr32_routine), -1);

  CRYPTO_gcm128_setiv(&ctx, hex(kIv96).data(), 12);
  // The tag stores this length as a 64-bit number of bits, so 2^61 bytes is the bound. Sixteen
  // more bytes reach it and one further byte is refused.
  ctx.len.u[0] = (uint64_t{1} << 61) - 16;
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 16), 0);
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 1), -1);
  EXPECT_EQ(ctx.len.u[0], uint64_t{1} << 61);
}

// POLYVAL (RFC 8452) from the GHASH routines: byte-reverse the key and multiply it by x,
// byte-reverse each block and the result (RFC 8452 appendix A).
Bytes polyval(const Bytes& h, const Bytes& data) {
  // data must be a whole number of 16-byte blocks; nothing is padded here, and a shorter tail
  // would be read past its end.
  unsigned char hr[16];
  for (int i = 0; i < 16; ++i) hr[i] = h[15 - i];
  // mulX_GHASH: a right shift in GHASH's reflected bit order, folding with 0xe1.
  const bool carry = hr[15] & 1;
  // Running from byte 15 down lets each step read hr[i - 1] before that byte is itself shifted.
  // The bit that drops out of byte 15 was saved first in carry.
  for (int i = 15; i > 0; --i) hr[i] = static_cast<unsigned char>((hr[i] >> 1) | (hr[i - 1] << 7));
  hr[0] = static_cast<unsigned char>((hr[0] >> 1) ^ (carry ? 0xe1 : 0));
  tsrl_u128 table[16];
  const uint64_t hw[2] = {tsrl::modes::load_be64(hr), tsrl::modes::load_be64(hr + 8)};
  tsrl_gcm_init_4bit(table, hw);
  uint64_t xi[2] = {};
  // xi carries the hash from one call to the next, so feeding reversed blocks one at a time gives
  // the same result as one long call.
  for (size_t at = 0; at < data.size(); at += 16) {
    unsigned char b[16];
    for (int i = 0; i < 16; ++i) b[i] = data[at + 15 - i];
    tsrl_gcm_ghash_4bit(xi, table, b, 16);
  }
  // The state is kept in memory in byte order, so reading it as bytes needs no swap on either
  // endianness; only POLYVAL's own reversal follows.
  const auto* x = reinterpret_cast<const unsigned char*>(xi);
  Bytes out(16);
  for (int i = 0; i < 16; ++i) out[i] = x[15 - i];
  return out;
}

// These checks use no cipher, so they run once and not for each AES family.
class Polyval : public tsrl::test::OpenerTest {};

TEST_F(Polyval, Rfc8452AppendixA) {
  const Bytes h = hex("25629347589242761d31f826ba4b757b");
  EXPECT_EQ(to_hex(polyval(h, hex("4f4f95668c83dfb6401762bb2d01a262"
                                  "d1a24ddd2721d006bbe45f20d3c9f362"))),
            "f7a3b47b846119fae5b7866cf5e5b77e");
  // RFC 8452 appendix C.1, the second vector: the POLYVAL of its input under the record
  // authentication key.
  EXPECT_EQ(to_hex(polyval(hex("d9b360279694941ac5dbc6987ada7377"),
                           hex("01000000000000000000000000000000"
                               "00000000000000004000000000000000"))),
            "eb93b7740962c5e49d2a90a7dc5cec74");
  // The multiplication alone agrees with the hashing routine.
  tsrl_u128 table[16];
  const uint64_t hw[2] = {0x66e94bd4ef8a2c3bULL, 0x884cfa59ca342b2eULL};
  tsrl_gcm_init_4bit(table, hw);
  // a holds the block itself and b starts at zero. Hashing one block computes (0 xor block) * H,
  // which must equal multiplying a by H directly.
  uint64_t a[2] = {0x0123456789abcdefULL, 0xfedcba9876543210ULL}, b[2] = {};
  tsrl_gcm_gmult_4bit(a, table);
  const uint64_t block[2] = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  tsrl_gcm_ghash_4bit(b, table, reinterpret_cast<const unsigned char*>(block), 16);
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
}

// Associated data whose second call continues a partial block and leaves it partial (3 + 5 of
// 16 bytes), then completes it across the boundary: test case 4's tag either way.
TEST_P(Gcm, AssociatedDataContinuingAPartialBlock) {
  const auto k = keys(hex(kK128));
  const Bytes iv = hex(kIv96), aad = hex(kA), plain = hex(kP60);
  for (const std::vector<size_t>& pieces :
       {std::vector<size_t>{3, 5, 12}, {3, 5, 1, 11}, {1, 1, 1, 1, 16}, {15, 1, 4}}) {
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY*>(&k.enc), family().encrypt);
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    size_t at = 0;
    for (size_t n : pieces) {
      ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data() + at, n), 0);
      at += n;
    }
    // Guards the lists above: each must add up to the 20 bytes, or the tag comparison would be
    // about a different message.
    ASSERT_EQ(at, aad.size());
    Bytes out(plain.size());
    ASSERT_EQ(CRYPTO_gcm128_encrypt(&ctx, plain.data(), out.data(), plain.size()), 0);
    unsigned char tag[16];
    CRYPTO_gcm128_tag(&ctx, tag, 16);
    EXPECT_EQ(to_hex(tag, 16), "5bc94fbc3221a5db94fae95ae7121a47") << pieces[0] << "," << pieces[1];
    // The index counts from zero, so entry 3 is the fourth test case.
    EXPECT_EQ(to_hex(out), to_hex(hex(kGcm[3].cipher)));
  }
  // Only associated data, left partial by its last call: the tag of GMAC over 8 bytes equals the
  // one-call form.
  unsigned char one[16], split[16];
  // Both passes give the same eight bytes, and comparing the pointer with one picks the form. The
  // block stays half full, so the tag call itself has to close and pad it.
  for (unsigned char* t : {one, split}) {
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY*>(&k.enc), family().encrypt);
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    if (t == one) {
      ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), 8), 0);
    } else {
      ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), 3), 0);
      ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data() + 3, 5), 0);
    }
    CRYPTO_gcm128_tag(&ctx, t, 16);
  }
  EXPECT_EQ(to_hex(one, 16), to_hex(split, 16));
}

}  // namespace

namespace {

// X * Y in GF(2^128) bit by bit, as SP 800-38D section 6.3 algorithm 1 gives it: the model
// that the 4-bit tables must reproduce.
Bytes gf128_multiply(const Bytes& x, const Bytes& y) {
  uint64_t zh = 0, zl = 0;
  // V starts as y and is multiplied by x at each step, while Z collects V for the bits set in the
  // other operand.
  uint64_t vh = tsrl::modes::load_be64(y.data()), vl = tsrl::modes::load_be64(y.data() + 8);
  for (int i = 0; i < 128; ++i) {
    // Bit 0 is the top bit of byte 0, as GCM numbers them. An operand of 0x80 followed by zeros is
    // therefore the number one and returns y unchanged.
    if (x[static_cast<size_t>(i / 8)] >> (7 - i % 8) & 1) {
      zh ^= vh;
      zl ^= vl;
    }
    // The lowest bit stands for x^127, so the shift pushes it to x^128, which folds back as 1 + x
    // + x^2 + x^7: 0xe1 in the top byte.
    const bool lsb = vl & 1;
    // The low half goes first because it takes in the bottom bit of vh, which the next line shifts
    // away.
    vl = (vl >> 1) | (vh << 63);
    vh = (vh >> 1) ^ (lsb ? uint64_t{0xe1} << 56 : 0);
  }
  Bytes z(16);
  tsrl::modes::store_be64(z.data(), zh);
  tsrl::modes::store_be64(z.data() + 8, zl);
  return z;
}

// The GHASH routines under test: the exported 4-bit ones (POLYVAL's), and those a GCM context
// takes with the capability word's vector bit clear (the integer products) and set (the vector
// permutes).
struct GhashRoutines {
  // init turns H, given as two words, into a table. gmult multiplies the state by H in place, and
  // ghash folds in whole blocks, with the length in bytes.
  void (*init)(tsrl_u128*, const uint64_t*);
  void (*gmult)(uint64_t*, const tsrl_u128*);
  void (*ghash)(uint64_t*, const tsrl_u128*, const unsigned char*, size_t);
};

enum class GhashKind { kTable4bit, kContextPlain, kContextVector };

class Ghash : public tsrl::test::OpenerTest, public ::testing::WithParamInterface<GhashKind> {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // A reference, so the cases below change the shared capability word itself. They must do so
    // before the context is initialized, because that is when it chooses its routines.
    uint32_t& cap = *tsrl::TESSREL_ppccap_P;
    switch (GetParam()) {
      case GhashKind::kTable4bit:
        routines_ = {tsrl_gcm_init_4bit, tsrl_gcm_gmult_4bit, tsrl_gcm_ghash_4bit};
        // The exported functions are taken directly, so this kind needs neither a key nor a
        // context.
        return;
      case GhashKind::kContextPlain:
        cap &= ~tsrl::kPpcCapAltivec;
        break;
      case GhashKind::kContextVector:
        // Skipping leaves SetUp here and the test body does not run. Setting the bit on such a
        // processor would select instructions it cannot execute.
        if (!have_vector_unit()) GTEST_SKIP() << "the processor has no vector permute unit";
        cap |= tsrl::kPpcCapAltivec;
        break;
    }
    // The key only allows a context to be initialized. The test builds its own tables from its own
    // H values, so the hash key derived here plays no part.
    const Bytes zero_key(16, 0);
    ASSERT_EQ(tsrl::aes::impl().set_encrypt_key(zero_key.data(), 128, &key_), 0);
    CRYPTO_gcm128_init(&ctx_, &key_, tsrl::aes::impl().encrypt);
    routines_ = {ctx_.funcs.ginit, ctx_.funcs.gmult, ctx_.funcs.ghash};
  }
  AES_KEY key_{};
  GCM128_CONTEXT ctx_{};
  GhashRoutines routines_{};
};

// The multiplication and the hashing routine against the bitwise model: random operands, and
// operands whose nibbles are all 0 or all 15 (every reduction entry, the first and the last
// fold), hashing up to five blocks in one call.
TEST_P(Ghash, RoutinesAgreeWithTheBitwiseProduct) {
  auto rng = seeded_rng("Ghash.RoutinesAgreeWithTheBitwiseProduct");
  std::vector<Bytes> values = {Bytes(16, 0),
                               Bytes(16, 0xff),
                               hex("80000000000000000000000000000000"),
                               hex("00000000000000000000000000000001"),
                               hex("0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"),
                               hex("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0")};
  // Six fixed and forty random values serve both as H and as X, giving 46 * 46 = 2116 products for
  // each kind.
  for (int i = 0; i < 40; ++i) values.push_back(random_bytes(rng, 16));
  for (const Bytes& h : values) {
    // One buffer serves every kind of routine; it has 32 entries, twice what the other tests pass
    // to the 4-bit setup.
    tsrl_u128 table[32];
    const uint64_t hw[2] = {tsrl::modes::load_be64(h.data()), tsrl::modes::load_be64(h.data() + 8)};
    routines_.init(table, hw);
    for (const Bytes& x : values) {
      uint64_t xi[2];
      std::memcpy(xi, x.data(), 16);
      routines_.gmult(xi, table);
      ASSERT_EQ(to_hex(reinterpret_cast<const unsigned char*>(xi), 16),
                to_hex(gf128_multiply(x, h)))
          << to_hex(x) << " * " << to_hex(h);
    }
    const Bytes data = random_bytes(rng, 80);
    for (size_t blocks = 1; blocks <= 5; ++blocks) {
      Bytes want(16, 0);
      for (size_t b = 0; b < blocks; ++b) {
        // The model of GHASH: XOR the block into the state, then multiply by H, with the state
        // starting at zero.
        for (size_t j = 0; j < 16; ++j) want[j] ^= data[16 * b + j];
        want = gf128_multiply(want, h);
      }
      uint64_t xi[2] = {};
      // The blocks go in as a single call from a zero state, so a routine that handles several at
      // a time must still match the block-by-block model.
      routines_.ghash(xi, table, data.data(), 16 * blocks);
      EXPECT_EQ(to_hex(reinterpret_cast<const unsigned char*>(xi), 16), to_hex(want)) << blocks;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routines, Ghash,
                         ::testing::Values(GhashKind::kTable4bit, GhashKind::kContextPlain,
                                           GhashKind::kContextVector),
                         [](const ::testing::TestParamInfo<GhashKind>& info) {
                           switch (info.param) {
                             case GhashKind::kTable4bit:
                               return std::string("Table4bit");
                             case GhashKind::kContextPlain:
                               return std::string("IntegerProducts");
                             case GhashKind::kContextVector:
                               // The vector kind leaves the switch and gets its name from the
                               // final return, so the function returns a value on every route
                               // without a default label.
                               break;
                           }
                           return std::string("VectorPermutes");
                         });

}  // namespace
