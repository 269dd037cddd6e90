#include "support/aead_contract.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/guarded.h"

namespace tsrl::test::aead {
namespace {

// The message through the mode in the pieces given (their sizes; the rest in one last call),
// from in + in_off to out + out_off; the result and the tag, or the decryption's verdict.
struct Result {
  bool ok = false;
  Bytes out, tag;
};

Result run(Aead& m, bool enc, const Case& c, const std::vector<size_t>& cuts, size_t in_off,
           size_t out_off, bool in_place) {
  const Bytes& src = enc ? c.plain : c.cipher;
  Result r;
  if (!m.start(src.size()) || !m.aad(c.aad.data(), c.aad.size())) return r;
  // The message ends right before an inaccessible page, so any overrun faults.
  GuardedBuffer in(in_off + src.size()), out(out_off + src.size());
  if (!in.ok() || !out.ok()) return r;
  unsigned char* ip = in.data() + in_off;
  unsigned char* op = in_place ? ip : out.data() + out_off;
  if (!src.empty()) std::memcpy(ip, src.data(), src.size());
  size_t at = 0;
  for (size_t cut : cuts) {
    if (at + cut > src.size()) break;
    if (!m.crypt(enc, ip + at, op + at, cut)) return r;
    at += cut;
  }
  if (!m.crypt(enc, ip + at, op + at, src.size() - at)) return r;
  r.out.assign(op, op + src.size());
  if (enc) {
    r.tag = m.tag();
    r.ok = true;
  } else {
    r.ok = m.finish(c.tag);
  }
  return r;
}

}  // namespace

void check(Aead& m, const Case& c) {
  // The known answer both ways.
  Result e = run(m, true, c, {}, 0, 0, false);
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(to_hex(e.out), to_hex(c.cipher));
  EXPECT_EQ(to_hex(e.tag), to_hex(c.tag));
  Result d = run(m, false, c, {}, 0, 0, false);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(to_hex(d.out), to_hex(c.plain));

  // Pieces of every small size and a few odd splits.
  if (m.pieces() && c.plain.size() > 1) {
    const std::vector<std::vector<size_t>> splits = {
        {1},       {15},     {16}, {17}, {1, 1, 1}, {5, 16, 3}, {c.plain.size() / 2},
        {0, 7, 0}, {16, 16}, {32}};
    for (const auto& cuts : splits) {
      bool whole_units = true;
      for (size_t cut : cuts) whole_units = whole_units && cut % m.piece_unit() == 0;
      if (!whole_units) continue;
      SCOPED_TRACE(testing::Message() << "pieces starting " << cuts[0]);
      Result pe = run(m, true, c, cuts, 0, 0, false);
      EXPECT_TRUE(pe.ok);
      EXPECT_EQ(to_hex(pe.out), to_hex(c.cipher));
      EXPECT_EQ(to_hex(pe.tag), to_hex(c.tag));
      Result pd = run(m, false, c, cuts, 0, 0, false);
      EXPECT_TRUE(pd.ok);
      EXPECT_EQ(to_hex(pd.out), to_hex(c.plain));
    }
  }

  // Every offset of input and output within a block, and in place.
  for (size_t off = 0; off < 16; ++off) {
    SCOPED_TRACE(testing::Message() << "offset " << off);
    Result oe = run(m, true, c, {}, off, (off * 7) % 16, false);
    EXPECT_EQ(to_hex(oe.out), to_hex(c.cipher));
    EXPECT_EQ(to_hex(oe.tag), to_hex(c.tag));
    Result ip = run(m, false, c, {}, off, 0, true);
    EXPECT_TRUE(ip.ok);
    EXPECT_EQ(to_hex(ip.out), to_hex(c.plain)) << "in place";
  }

  // A tampered tag, ciphertext or associated data is refused.
  {
    Case t = c;
    t.tag[0] ^= 1;
    EXPECT_FALSE(run(m, false, t, {}, 0, 0, false).ok) << "tampered tag";
  }
  if (!c.cipher.empty()) {
    Case t = c;
    t.cipher.back() ^= 0x80;
    EXPECT_FALSE(run(m, false, t, {}, 0, 0, false).ok) << "tampered ciphertext";
  }
  if (!c.aad.empty()) {
    Case t = c;
    t.aad[0] ^= 1;
    EXPECT_FALSE(run(m, false, t, {}, 0, 0, false).ok) << "tampered associated data";
  }

  // A context copied after the associated data finishes the message like the original, and
  // what the copy does leaves the original alone.
  ASSERT_TRUE(m.start(c.plain.size()));
  ASSERT_TRUE(m.aad(c.aad.data(), c.aad.size()));
  std::unique_ptr<Aead> copy = m.copy();
  ASSERT_TRUE(copy);
  Bytes junk(c.plain.size() + 16, 0x5a), out(c.plain.size());
  if (copy->pieces()) {
    ASSERT_TRUE(copy->aad(junk.data(), 0));
  }
  ASSERT_TRUE(copy->crypt(true, c.plain.data(), out.data(), c.plain.size()));
  EXPECT_EQ(to_hex(out), to_hex(c.cipher));
  EXPECT_EQ(to_hex(copy->tag()), to_hex(c.tag));
  Bytes out2(c.plain.size());
  ASSERT_TRUE(m.crypt(true, c.plain.data(), out2.data(), c.plain.size()));
  EXPECT_EQ(to_hex(out2), to_hex(c.cipher));
  EXPECT_EQ(to_hex(m.tag()), to_hex(c.tag));
}

}  // namespace tsrl::test::aead
