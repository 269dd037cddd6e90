// OCB: the sample results of RFC 7253 appendix A, the iterated check of all key and tag sizes,
// the length rules, the growing table of L values and copied contexts.
#include <algorithm>
#include <cstring>

#include "host/fake.h"
#include "internal/modes.h"
#include "support/aead_contract.h"
#include "support/aes_support.h"
#include "support/wipe_check.h"
#include "tessrel/crypto.h"

namespace {

using namespace tsrl::test::aes;

// Checks the OCB mode functions on raw `OCB128_CONTEXT` values against published results and
// against their own contract. A context is bound to two key schedules at set-up; each message then
// runs nonce, associated data, text and tag in that order, and a new nonce starts the next message
// on the same context. The fixture drives this directly, while an adapter offers the same calls to
// the shared AEAD checks. Results are compared between the block-by-block path and the stream
// routines. Other tests read the context's fields to follow the table of L values as it grows, is
// copied, fails to allocate and is wiped.
struct OcbSample {
  const char* nonce;
  const char* aad;
  const char* plain;
  const char* cipher;  // ciphertext followed by the 16-byte tag
};

// RFC 7253 appendix A with K = 000102030405060708090A0B0C0D0E0F.
const OcbSample kSamples[] = {
    {"BBAA99887766554433221100", "", "", "785407BFFFC8AD9EDCC5520AC9111EE6"},
    {"BBAA99887766554433221101", "0001020304050607", "0001020304050607",
     "6820B3657B6F615A5725BDA0D3B4EB3A257C9AF1F8F03009"},
    {"BBAA99887766554433221102", "0001020304050607", "", "81017F8203F081277152FADE694A0A00"},
    {"BBAA99887766554433221103", "", "0001020304050607",
     "45DD69F8F5AAE72414054CD1F35D82760B2CD00D2F99BFA9"},
    {"BBAA99887766554433221104", "000102030405060708090A0B0C0D0E0F",
     "000102030405060708090A0B0C0D0E0F",
     "571D535B60B277188BE5147170A9A22C3AD7A4FF3835B8C5701C1CCEC8FC3358"},
    {"BBAA99887766554433221105", "000102030405060708090A0B0C0D0E0F", "",
     "8CF761B6902EF764462AD86498CA6B97"},
    {"BBAA99887766554433221106", "", "000102030405060708090A0B0C0D0E0F",
     "5CE88EC2E0692706A915C00AEB8B2396F40E1C743F52436BDF06D8FA1ECA343D"},
    {"BBAA99887766554433221107", "000102030405060708090A0B0C0D0E0F1011121314151617",
     "000102030405060708090A0B0C0D0E0F1011121314151617",
     "1CA2207308C87C010756104D8840CE1952F09673A448A122C92C62241051F57356D7F3C90BB0E07F"},
    {"BBAA99887766554433221108", "000102030405060708090A0B0C0D0E0F1011121314151617", "",
     "6DC225A071FC1B9F7C69F93B0F1E10DE"},
    {"BBAA99887766554433221109", "", "000102030405060708090A0B0C0D0E0F1011121314151617",
     "221BD0DE7FA6FE993ECCD769460A0AF2D6CDED0C395B1C3CE725F32494B9F914D85C0B1EB38357FF"},
    {"BBAA9988776655443322110A", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "BD6F6C496201C69296C11EFD138A467ABD3C707924B964DEAFFC40319AF5A485"
     "40FBBA186C5553C68AD9F592A79A4240"},
    {"BBAA9988776655443322110B", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "", "FE80690BEE8A485D11F32965BC9D2A32"},
    {"BBAA9988776655443322110C", "",
     "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "2942BFC773BDA23CABC6ACFD9BFD5835BD300F0973792EF46040C53F1432BCDF"
     "B5E1DDE3BC18A5F840B52E653444D5DF"},
};

// The test parameter does two jobs: it selects the cipher family, and the iterated check also
// passes it on as the `stream` flag.
class Ocb : public AesFamily {
 protected:
  // The context refers to the two schedules beside it, so they have to live as long as it does.
  // Copying is deleted because a bitwise copy would share the table of L values and both
  // destructors would clean it up. `ocb` starts uninitialised, so a Ctx must go through `init` or
  // `CRYPTO_ocb128_copy_ctx` before it is destroyed.
  struct Ctx {
    OCB128_CONTEXT ocb;
    AES_KEY enc, dec;
    Ctx() = default;
    Ctx(const Ctx&) = delete;
    ~Ctx() { CRYPTO_ocb128_cleanup(&ocb); }
  };
  // Both schedules are needed even for a context that only encrypts, since the set-up takes the
  // two together. A context holds a single stream routine, so with `stream` set it serves one
  // direction only and `decrypting` must match its use. With a null routine the blocks go one at a
  // time through the family's block functions.
  void init(Ctx& c, const Bytes& key, bool stream, bool decrypting = false) {
    const auto& f = family();
    ASSERT_EQ(f.set_encrypt_key(key.data(), static_cast<int>(key.size() * 8), &c.enc), 0);
    ASSERT_EQ(f.set_decrypt_key(key.data(), static_cast<int>(key.size() * 8), &c.dec), 0);
    ocb128_fn routine = stream ? (decrypting ? ocb_decrypt_routine : ocb_encrypt_routine) : nullptr;
    ASSERT_EQ(CRYPTO_ocb128_init(&c.ocb, &c.enc, &c.dec, f.encrypt, f.decrypt, routine), 1);
  }
  // OCB-ENCRYPT(K, N, A, P) with the given tag length: the ciphertext followed by the tag.
  Bytes seal(Ctx& c, const Bytes& nonce, const Bytes& aad, const Bytes& in, size_t taglen = 16) {
    // The checks here are EXPECT, as ASSERT cannot be used in a function that returns a value.
    // Setting the nonce restarts the message state, which lets callers seal many messages on one
    // context without a new key set-up.
    EXPECT_EQ(CRYPTO_ocb128_setiv(&c.ocb, nonce.data(), nonce.size(), taglen), 1);
    EXPECT_EQ(CRYPTO_ocb128_aad(&c.ocb, aad.data(), aad.size()), 1);
    Bytes out(in.size() + taglen);
    EXPECT_EQ(CRYPTO_ocb128_encrypt(&c.ocb, in.data(), out.data(), in.size()), 1);
    EXPECT_EQ(CRYPTO_ocb128_tag(&c.ocb, out.data() + in.size(), taglen), 1);
    return out;
  }
};
TSRL_AES_FAMILIES(Ocb);

// An OCB context for the AEAD contract, with a 16-byte tag.
class OcbAead : public tsrl::test::aead::Aead {
 public:
  OcbAead(const AES_KEY* enc, const AES_KEY* dec, block128_fn e, block128_fn d, Bytes nonce)
      : enc_(enc), dec_(dec), nonce_(std::move(nonce)) {
    // The result is kept in `ok_` so that `start` can report a failed set-up to the contract
    // check. The schedules are not copied, so the caller's keys must outlive this object.
    ok_ = CRYPTO_ocb128_init(&ctx_, const_cast<AES_KEY*>(enc), const_cast<AES_KEY*>(dec), e, d,
                             nullptr) == 1;
  }
  OcbAead(const OcbAead&) = delete;
  ~OcbAead() override { CRYPTO_ocb128_cleanup(&ctx_); }
  // The length is ignored because OCB does not need to know the message size in advance.
  bool start(size_t) override {
    return ok_ && CRYPTO_ocb128_setiv(&ctx_, nonce_.data(), nonce_.size(), 16) == 1;
  }
  bool aad(const unsigned char* p, size_t n) override {
    return CRYPTO_ocb128_aad(&ctx_, p, n) == 1;
  }
  bool crypt(bool enc, const unsigned char* in, unsigned char* out, size_t n) override {
    return (enc ? CRYPTO_ocb128_encrypt(&ctx_, in, out, n)
                : CRYPTO_ocb128_decrypt(&ctx_, in, out, n)) == 1;
  }
  Bytes tag() override {
    Bytes t(16);
    EXPECT_EQ(CRYPTO_ocb128_tag(&ctx_, t.data(), t.size()), 1);
    return t;
  }
  bool finish(const Bytes& t) override {
    // Here 0 means that the tag matched, unlike the other calls, which return 1 for success.
    return CRYPTO_ocb128_finish(&ctx_, t.data(), t.size()) == 0;
  }
  // Only the last piece may hold a partial block, because OCB treats a short block as the end of
  // the data; earlier pieces are therefore multiples of 16 bytes.
  size_t piece_unit() const override { return 16; }
  // The private constructor skips the set-up, because copying fills the whole destination and a
  // table allocated beforehand would be lost. The copy is bound to the same schedules as its
  // source but owns its own table.
  std::unique_ptr<Aead> copy() override {
    auto c = std::unique_ptr<OcbAead>(new OcbAead(enc_, dec_, nonce_));
    c->ok_ = CRYPTO_ocb128_copy_ctx(&c->ctx_, &ctx_, const_cast<AES_KEY*>(enc_),
                                    const_cast<AES_KEY*>(dec_)) == 1;
    return c->ok_ ? std::move(c) : nullptr;
  }

 private:
  OcbAead(const AES_KEY* enc, const AES_KEY* dec, const Bytes& nonce)
      : enc_(enc), dec_(dec), nonce_(nonce) {}
  const AES_KEY* enc_;
  const AES_KEY* dec_;
  Bytes nonce_;
  bool ok_ = false;
  // Zeroed at the start so that the destructor has a null table to clean up if no set-up or copy
  // ever gave it one.
  OCB128_CONTEXT ctx_{};
};

// Every sample keeps the AEAD contract.
TEST_P(Ocb, KeepsTheAeadContract) {
  const auto k = keys(hex("000102030405060708090A0B0C0D0E0F"));
  for (const auto& v : kSamples) {
    SCOPED_TRACE(v.nonce);
    const Bytes all = hex(v.cipher);
    // The last 16 bytes are the tag. The second sample has 24 bytes, which gives 8 of ciphertext
    // and 16 of tag.
    const Bytes cipher(all.begin(), all.end() - 16), tag(all.end() - 16, all.end());
    OcbAead mode(&k.enc, &k.dec, family().encrypt, family().decrypt, hex(v.nonce));
    tsrl::test::aead::check(mode, {hex(v.aad), hex(v.plain), cipher, tag});
  }
}

TEST_P(Ocb, Rfc7253SampleResults) {
  const Bytes key = hex("000102030405060708090A0B0C0D0E0F");
  for (bool stream : {false, true}) {
    // One context for each direction, since the stream routine given at set-up handles only one.
    // Both are reused for all samples, which also shows that nothing carries over from one nonce
    // to the next.
    Ctx enc, dec;
    init(enc, key, stream);
    init(dec, key, stream, true);
    for (const auto& v : kSamples) {
      SCOPED_TRACE(v.nonce);
      const Bytes nonce = hex(v.nonce), aad = hex(v.aad), plain = hex(v.plain),
                  expected = hex(v.cipher);
      EXPECT_EQ(to_hex(seal(enc, nonce, aad, plain)), to_hex(expected));
      ASSERT_EQ(CRYPTO_ocb128_setiv(&dec.ocb, nonce.data(), nonce.size(), 16), 1);
      ASSERT_EQ(CRYPTO_ocb128_aad(&dec.ocb, aad.data(), aad.size()), 1);
      Bytes back(plain.size());
      ASSERT_EQ(CRYPTO_ocb128_decrypt(&dec.ocb, expected.data(), back.data(), plain.size()), 1);
      EXPECT_EQ(back, plain);
      Bytes tag(expected.end() - 16, expected.end());
      EXPECT_EQ(CRYPTO_ocb128_finish(&dec.ocb, tag.data(), 16), 0);
      // One flipped bit must give a mismatch. The second call on the same message also shows that
      // checking a tag does not use up the state.
      tag[5] ^= 0x10;
      EXPECT_EQ(CRYPTO_ocb128_finish(&dec.ocb, tag.data(), 16), 1);
    }
  }
}

// RFC 7253 appendix A, last part: 128 rounds of messages of growing length with every key
// size and tag length, folded into one final tag.
TEST_P(Ocb, Rfc7253IteratedCheck) {
  struct Expected {
    size_t keylen, taglen;
    const char* output;
  };
  const Expected kExpected[] = {
      {16, 16, "67E944D23256C5E0B6C61FA22FDF1EA2"},
      {24, 16, "F673F2C3E7174AAE7BAE986CA9F29E17"},
      {32, 16, "D90EB8E9C977C88B79DD793D7FFA161C"},
      {16, 12, "77A3D8E73589158D25D01209"},
      {24, 12, "05D56EAD2752C86BE6932C5E"},
      {32, 12, "5458359AC23B0CBA9E6330DD"},
      {16, 8, "192C9B7BD90BA06A"},
      {24, 8, "0066BC6E0EF34E24"},
      {32, 8, "7D4EA5D445501CBE"},
  };
  for (const auto& e : kExpected) {
    SCOPED_TRACE(e.output);
    Bytes key(e.keylen, 0);
    // The key is all zero except for its last byte, which holds the tag length in bits: 12 bytes
    // give 96.
    key.back() = static_cast<unsigned char>(e.taglen * 8);
    Ctx c;
    init(c, key, GetParam());
    // The number goes big-endian into the last four of 12 bytes. For 385, which is 0x181, byte 10
    // is 0x01 and byte 11 is 0x81.
    auto nonce = [](size_t n) {
      Bytes b(12, 0);
      for (int i = 0; i < 4; ++i) b[11 - i] = static_cast<unsigned char>(n >> (8 * i));
      return b;
    };
    Bytes all;
    for (size_t i = 0; i < 128; ++i) {
      const Bytes s(i, 0);
      // Each round seals text with associated data, text alone, then associated data alone. A
      // braced list is evaluated left to right, so the three calls take their turns on the shared
      // context. The last round, i = 127, uses nonces 382 to 384, which leaves 385 for the final
      // call.
      for (const Bytes& part : {seal(c, nonce(3 * i + 1), s, s, e.taglen),
                                seal(c, nonce(3 * i + 2), Bytes{}, s, e.taglen),
                                seal(c, nonce(3 * i + 3), s, Bytes{}, e.taglen)})
        all.insert(all.end(), part.begin(), part.end());
    }
    // Everything collected goes in as associated data with no text, so the output is the tag
    // alone. With 16-byte tags that is 2 * 8128 + 384 * 16 = 22400 bytes. Passing the expected
    // value through `hex` and `to_hex` evens out the letter case.
    EXPECT_EQ(to_hex(seal(c, nonce(385), all, Bytes{}, e.taglen)), to_hex(hex(e.output)));
  }
}

TEST_P(Ocb, NonceAndTagLengths) {
  Ctx c;
  init(c, Bytes(16, 1), false);
  const Bytes nonce(16, 7);
  // Nonces of 1 to 15 bytes are accepted; these are the two ends of the range, and the next line
  // takes the lengths just outside it.
  for (size_t n : {1, 15}) EXPECT_EQ(CRYPTO_ocb128_setiv(&c.ocb, nonce.data(), n, 16), 1);
  for (size_t n : {0, 16}) EXPECT_EQ(CRYPTO_ocb128_setiv(&c.ocb, nonce.data(), n, 16), -1);
  for (size_t t : {1, 16}) EXPECT_EQ(CRYPTO_ocb128_setiv(&c.ocb, nonce.data(), 12, t), 1);
  // A refused set-up leaves the message state as it was.
  ASSERT_EQ(CRYPTO_ocb128_encrypt(&c.ocb, nonce.data(), Bytes(16).data(), 16), 1);
  // The block encrypted above makes the message state differ from a fresh one, so a refused call
  // that had reset it would show in the comparison. This plain copy shares the table pointer with
  // `c.ocb` and must not be cleaned up.
  const OCB128_CONTEXT before = c.ocb;
  for (size_t t : {0, 17}) EXPECT_EQ(CRYPTO_ocb128_setiv(&c.ocb, nonce.data(), 12, t), -1);
  EXPECT_EQ(std::memcmp(&before, &c.ocb, sizeof before), 0);
  unsigned char tag[17];
  for (size_t t : {0, 17}) {
    EXPECT_EQ(CRYPTO_ocb128_tag(&c.ocb, tag, t), -1);
    EXPECT_EQ(CRYPTO_ocb128_finish(&c.ocb, tag, t), -1);
  }
  // The length given here may be shorter than the 16 set with the nonce: the tag is simply cut to
  // one byte, and the check compares that one byte.
  EXPECT_EQ(CRYPTO_ocb128_tag(&c.ocb, tag, 1), 1);
  EXPECT_EQ(CRYPTO_ocb128_finish(&c.ocb, tag, 1), 0);
}

TEST_P(Ocb, TheTableGrowsInStepsOfFour) {
  Ctx c;
  init(c, Bytes(16, 2), false);
  // Set-up computes L_0 to L_4: `max_l_index` counts the entries there is room for, and `l_index`
  // is the highest one computed.
  EXPECT_EQ(c.ocb.max_l_index, 5u);
  EXPECT_EQ(c.ocb.l_index, 4u);
  const Bytes nonce(12, 3);
  ASSERT_EQ(CRYPTO_ocb128_setiv(&c.ocb, nonce.data(), 12, 16), 1);
  Bytes data(16 << 20, 0x33);
  // Block i uses L_n, where n is the number of trailing zero bits of i. Blocks 1 to 31 get no
  // further than L_4, at block 16, so the table must not grow yet.
  ASSERT_EQ(CRYPTO_ocb128_encrypt(&c.ocb, data.data(), data.data(), 31 * 16), 1);
  EXPECT_EQ(c.ocb.max_l_index, 5u);
  ASSERT_EQ(CRYPTO_ocb128_encrypt(&c.ocb, data.data(), data.data(), 16), 1);  // block 32: L_5
  EXPECT_EQ(c.ocb.max_l_index, 9u);
  EXPECT_EQ(c.ocb.l_index, 5u);
  // The new nonce restarts the block count but keeps the enlarged table. The last block below is
  // then number 2^20 and needs L_20, so 21 entries: 9 plus three steps of four.
  ASSERT_EQ(CRYPTO_ocb128_setiv(&c.ocb, nonce.data(), 12, 16), 1);
  ASSERT_EQ(CRYPTO_ocb128_encrypt(&c.ocb, data.data(), data.data(), data.size()),
            1);  // 2^20 blocks
  EXPECT_EQ(c.ocb.max_l_index, 21u);
  EXPECT_EQ(c.ocb.l_index, 20u);
}

TEST_P(Ocb, WholeBlockPiecesCopiesAndTheStreamRoutine) {
  auto rng = seeded_rng("Ocb.WholeBlockPieces");
  const Bytes key = random_bytes(rng, 24), nonce = random_bytes(rng, 12),
              aad = random_bytes(rng, 40);
  // Eight whole blocks and 9 bytes, so the message ends in a partial block; the associated data
  // likewise ends in one of 8 bytes.
  const Bytes plain = random_bytes(rng, 8 * 16 + 9);
  Ctx c;
  init(c, key, false);
  const Bytes ref = seal(c, nonce, aad, plain);

  for (bool stream : {false, true}) {
    Ctx p;
    init(p, key, stream);
    ASSERT_EQ(CRYPTO_ocb128_setiv(&p.ocb, nonce.data(), 12, 16), 1);
    ASSERT_EQ(CRYPTO_ocb128_aad(&p.ocb, aad.data(), 32), 1);
    ASSERT_EQ(CRYPTO_ocb128_aad(&p.ocb, aad.data() + 32, 8), 1);
    Bytes out(plain.size() + 16);
    ASSERT_EQ(CRYPTO_ocb128_encrypt(&p.ocb, plain.data(), out.data(), 3 * 16), 1);
    // A copy continues the message exactly as its source.
    Ctx copy;
    // Null keys leave the copy on the source's schedules, so `p` must outlive it; being declared
    // first, it is destroyed last.
    ASSERT_EQ(CRYPTO_ocb128_copy_ctx(&copy.ocb, &p.ocb, nullptr, nullptr), 1);
    EXPECT_NE(copy.ocb.l, p.ocb.l);
    // Taken before the source goes on, so it holds only the first 48 bytes of ciphertext and the
    // copy has to produce the rest itself. The source finishes in one call, the copy in five
    // blocks and then 9 bytes.
    Bytes out2 = out;
    ASSERT_EQ(CRYPTO_ocb128_encrypt(&p.ocb, plain.data() + 48, out.data() + 48, plain.size() - 48),
              1);
    ASSERT_EQ(CRYPTO_ocb128_tag(&p.ocb, out.data() + plain.size(), 16), 1);
    EXPECT_EQ(out, ref);
    ASSERT_EQ(CRYPTO_ocb128_encrypt(&copy.ocb, plain.data() + 48, out2.data() + 48, 5 * 16), 1);
    ASSERT_EQ(CRYPTO_ocb128_encrypt(&copy.ocb, plain.data() + 128, out2.data() + 128, 9), 1);
    ASSERT_EQ(CRYPTO_ocb128_tag(&copy.ocb, out2.data() + plain.size(), 16), 1);
    EXPECT_EQ(out2, ref);
  }

  // Decryption in place; the copy with new keys.
  Ctx d;
  init(d, key, true, true);
  Ctx dc;
  // Passing schedules binds the copy to them instead of the source's. They are the same keys here,
  // so the reference must still decrypt, with the stream routine carried over.
  ASSERT_EQ(CRYPTO_ocb128_copy_ctx(&dc.ocb, &d.ocb, &d.enc, &d.dec), 1);
  Bytes buf(ref.begin(), ref.end() - 16);
  ASSERT_EQ(CRYPTO_ocb128_setiv(&dc.ocb, nonce.data(), 12, 16), 1);
  ASSERT_EQ(CRYPTO_ocb128_aad(&dc.ocb, aad.data(), aad.size()), 1);
  ASSERT_EQ(CRYPTO_ocb128_decrypt(&dc.ocb, buf.data(), buf.data(), buf.size()), 1);
  EXPECT_EQ(buf, plain);
  EXPECT_EQ(CRYPTO_ocb128_finish(&dc.ocb, ref.data() + plain.size(), 16), 0);
}

TEST_P(Ocb, NewAndAllocationFailures) {
  AES_KEY enc, dec;
  const Bytes key(16, 9);
  ASSERT_EQ(family().set_encrypt_key(key.data(), 128, &enc), 0);
  ASSERT_EQ(family().set_decrypt_key(key.data(), 128, &dec), 0);
  OCB128_CONTEXT* ctx = CRYPTO_ocb128_new(&enc, &dec, family().encrypt, family().decrypt, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->max_l_index, 5u);

  // The table cannot grow: 0, with the table as it was.
  const Bytes nonce(12, 4);
  ASSERT_EQ(CRYPTO_ocb128_setiv(ctx, nonce.data(), 12, 16), 1);
  // Block 32 needs L_5, one more than the initial table holds, so encrypting this much forces an
  // allocation.
  Bytes data(32 * 16, 0);
  unsigned char(*const table)[16] = ctx->l;
  // From here until the call with -1, pool allocations fail.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(CRYPTO_ocb128_encrypt(ctx, data.data(), data.data(), data.size()), 0);
  EXPECT_EQ(ctx->max_l_index, 5u);
  EXPECT_EQ(ctx->l, table);
  // Nor can a copy get its own table, nor a new context one.
  OCB128_CONTEXT copy;
  EXPECT_EQ(CRYPTO_ocb128_copy_ctx(&copy, ctx, nullptr, nullptr), 0);
  // The null table shows that the failed copy does not keep the source's pointer, which a later
  // clean-up would otherwise free a second time.
  EXPECT_EQ(copy.l, nullptr);
  EXPECT_EQ(CRYPTO_ocb128_new(&enc, &dec, family().encrypt, family().decrypt, nullptr), nullptr);
  OCB128_CONTEXT local;
  EXPECT_EQ(CRYPTO_ocb128_init(&local, &enc, &dec, family().encrypt, family().decrypt, nullptr), 0);
  host::fake::fail_pool_alloc_after(-1);
  // The nonce is set again to start a whole new message after the failed call. With allocation
  // working, the same 32 blocks now grow the table from 5 entries to 9.
  ASSERT_EQ(CRYPTO_ocb128_setiv(ctx, nonce.data(), 12, 16), 1);
  EXPECT_EQ(CRYPTO_ocb128_encrypt(ctx, data.data(), data.data(), data.size()), 1);
  EXPECT_EQ(ctx->max_l_index, 9u);

  CRYPTO_ocb128_cleanup(ctx);
  // The clean-up releases the table but not the context itself, which `CRYPTO_ocb128_new`
  // allocated and the caller has to free.
  CRYPTO_free(ctx, __FILE__, __LINE__);
  CRYPTO_ocb128_cleanup(nullptr);
}

// The clean-up wipes the whole context (offsets, checksum, the L values) and the table of L
// values before it goes back to the pool.
TEST_P(Ocb, CleanupWipesTheContextAndTheTable) {
  Ctx c;
  // The message sealed next has 16 blocks and so needs L_4 at most, which keeps the table at its
  // first size.
  init(c, Bytes(16, 0x3c), false);
  (void)seal(c, Bytes(12, 4), Bytes(20, 1), Bytes(16 * 16, 0x5a));
  ASSERT_EQ(c.ocb.max_l_index, 5u);  // the table as first allocated, without realloc's spare room
  tsrl::test::WipeCheck wipes;
  // The table has to be marked while the context still points to it, as the clean-up clears that
  // pointer. The Ctx destructor later cleans up a second time, on a context that is all zero.
  ASSERT_TRUE(wipes.mark(c.ocb.l));
  CRYPTO_ocb128_cleanup(&c.ocb);
  EXPECT_TRUE(wipes.verify());
  const auto* bytes = reinterpret_cast<const unsigned char*>(&c.ocb);
  EXPECT_EQ(std::count(bytes, bytes + sizeof c.ocb, 0), static_cast<long>(sizeof c.ocb))
      << "context not wiped";
}

}  // namespace
