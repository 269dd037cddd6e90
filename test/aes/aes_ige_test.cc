// AES in IGE and bi-IGE: the published IGE test values (Ben Laurie's IGE test vectors, 2006), a
// model of both modes built on the AES block function, the direct and copying paths, chaining
// across calls, and the precondition failures that stop the task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "host/fake.h"
#include "internal/opener_static.h"
#include "support/aes_support.h"
#include "support/opener_fixture.h"
#include "tessrel/aes.h"
#include "tessrel/varkel.h"

namespace {

using tsrl::test::aes::Bytes;
using tsrl::test::aes::hex;
using tsrl::test::aes::to_hex;
namespace fake = host::fake;

class Ige : public tsrl::test::OpenerTest {};

AES_KEY enc_key(const Bytes& k) {
  AES_KEY key;
  EXPECT_EQ(AES_set_encrypt_key(k.data(), static_cast<int>(k.size() * 8), &key), 0);
  return key;
}
AES_KEY dec_key(const Bytes& k) {
  AES_KEY key;
  EXPECT_EQ(AES_set_decrypt_key(k.data(), static_cast<int>(k.size() * 8), &key), 0);
  return key;
}

// The model: y_i = E(x_i ^ y_{i-1}) ^ x_{i-1} over blocks taken in the given order, from
// (y_0, x_0) = (prev_c, prev_p); decrypting, x_i = D(y_i ^ x_{i-1}) ^ y_{i-1}.
Bytes model_pass(const Bytes& in, const AES_KEY& key, Bytes prev_c, Bytes prev_p, bool enc,
                 bool backwards) {
  Bytes out(in.size());
  const size_t n = in.size() / 16;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = backwards ? n - 1 - k : k;
    unsigned char t[16];
    const Bytes cur(in.begin() + static_cast<long>(16 * i),
                    in.begin() + static_cast<long>(16 * i + 16));
    for (int j = 0; j < 16; ++j) t[j] = cur[j] ^ (enc ? prev_c[j] : prev_p[j]);
    if (enc)
      AES_encrypt(t, t, &key);
    else
      AES_decrypt(t, t, &key);
    for (int j = 0; j < 16; ++j) t[j] ^= enc ? prev_p[j] : prev_c[j];
    std::memcpy(out.data() + 16 * i, t, 16);
    if (enc) {
      prev_c.assign(t, t + 16);
      prev_p = cur;
    } else {
      prev_p.assign(t, t + 16);
      prev_c = cur;
    }
  }
  return out;
}

Bytes part(const Bytes& b, size_t at, size_t n) {
  return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

TEST_F(Ige, PublishedTestValues) {
  struct Case {
    const char *key, *iv, *pt, *ct;
  };
  const Case cases[] = {
      {"000102030405060708090A0B0C0D0E0F",
       "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "0000000000000000000000000000000000000000000000000000000000000000",
       "1A8519A6557BE652E9DA8E43DA4EF4453CF456B4CA488AA383C79C98B34797CB"},
      {"5468697320697320616E20696D706C65",
       "6D656E746174696F6E206F6620494745206D6F646520666F72204F70656E5353",
       "99706487A1CDE613BC6DE0B6F24B1C7AA448C8B9C3403E3467A8CAD89340F53B",
       "4C2E204C6574277320686F70652042656E20676F74206974207269676874210A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ct);
    const Bytes k = hex(c.key), iv = hex(c.iv), pt = hex(c.pt), ct = hex(c.ct);
    const AES_KEY ek = enc_key(k), dk = dec_key(k);
    Bytes out(pt.size()), v = iv;
    AES_ige_encrypt(pt.data(), out.data(), pt.size(), &ek, v.data(), AES_ENCRYPT);
    EXPECT_EQ(to_hex(out), to_hex(ct));
    // The chain continues from the last ciphertext block and the last plaintext block.
    EXPECT_EQ(to_hex(v), to_hex(part(ct, 16, 16)) + to_hex(part(pt, 16, 16)));
    Bytes back(ct.size()), w = iv;
    AES_ige_encrypt(ct.data(), back.data(), ct.size(), &dk, w.data(), AES_DECRYPT);
    EXPECT_EQ(to_hex(back), to_hex(pt));
    EXPECT_EQ(w, v);
  }
}

// Every path against the model: distinct aligned buffers (the direct path), in place, and
// misaligned input, output or chaining value (the copying path).
TEST_F(Ige, PathsAgreeWithTheModel) {
  auto rng = tsrl::test::aes::seeded_rng("Ige.PathsAgreeWithTheModel");
  for (size_t blocks : {size_t{1}, size_t{2}, size_t{5}}) {
    const Bytes k = tsrl::test::aes::random_bytes(rng, 16 + 8 * (blocks % 3));
    const Bytes iv = tsrl::test::aes::random_bytes(rng, 32);
    const Bytes pt = tsrl::test::aes::random_bytes(rng, 16 * blocks);
    const AES_KEY ek = enc_key(k), dk = dec_key(k);
    const Bytes want = model_pass(pt, ek, part(iv, 0, 16), part(iv, 16, 16), true, false);
    EXPECT_EQ(to_hex(model_pass(want, dk, part(iv, 0, 16), part(iv, 16, 16), false, false)),
              to_hex(pt));
    for (int layout = 0; layout < 5; ++layout) {
      SCOPED_TRACE(std::to_string(blocks) + " blocks, layout " + std::to_string(layout));
      alignas(16) unsigned char inbuf[16 * 5 + 8], outbuf[16 * 5 + 8], ivbuf[32 + 8];
      unsigned char* in = inbuf + (layout == 1 ? 1 : 0);
      unsigned char* out = layout == 3 ? in : outbuf + (layout == 2 ? 3 : 0);
      unsigned char* v = ivbuf + (layout == 4 ? 2 : 0);
      for (int enc : {AES_ENCRYPT, AES_DECRYPT}) {
        const Bytes& src = enc ? pt : want;
        std::memcpy(in, src.data(), src.size());
        std::memcpy(v, iv.data(), 32);
        AES_ige_encrypt(in, out, src.size(), enc ? &ek : &dk, v, enc);
        EXPECT_EQ(to_hex(Bytes(out, out + src.size())), to_hex(enc ? want : pt)) << enc;
        EXPECT_EQ(to_hex(Bytes(v, v + 32)),
                  to_hex(part(want, want.size() - 16, 16)) + to_hex(part(pt, pt.size() - 16, 16)));
      }
    }
  }
}

TEST_F(Ige, ChainsAcrossCalls) {
  const Bytes k = hex("000102030405060708090a0b0c0d0e0f"), iv(32, 0x5c);
  Bytes pt(64);
  for (size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<unsigned char>(i * 7);
  const AES_KEY ek = enc_key(k);
  Bytes whole(64), v1 = iv;
  AES_ige_encrypt(pt.data(), whole.data(), 64, &ek, v1.data(), AES_ENCRYPT);
  Bytes halves(64), v2 = iv;
  AES_ige_encrypt(pt.data(), halves.data(), 32, &ek, v2.data(), AES_ENCRYPT);
  AES_ige_encrypt(pt.data() + 32, halves.data() + 32, 32, &ek, v2.data(), AES_ENCRYPT);
  EXPECT_EQ(whole, halves);
  EXPECT_EQ(v1, v2);
  // A zero length returns at once, even with null pointers, and leaves the chain alone.
  Bytes v3 = iv;
  AES_ige_encrypt(nullptr, nullptr, 0, nullptr, v3.data(), AES_ENCRYPT);
  AES_ige_encrypt(nullptr, nullptr, 0, nullptr, nullptr, 7);
  EXPECT_EQ(v3, iv);
}

TEST_F(Ige, BiIgeAgainstTheModel) {
  auto rng = tsrl::test::aes::seeded_rng("Ige.BiIgeAgainstTheModel");
  const Bytes k = tsrl::test::aes::random_bytes(rng, 32);
  const Bytes other = tsrl::test::aes::random_bytes(rng, 32);
  const Bytes iv = tsrl::test::aes::random_bytes(rng, 64);
  const AES_KEY ek = enc_key(k), dk = dec_key(k), ek2 = enc_key(other);
  for (size_t blocks : {size_t{1}, size_t{3}, size_t{4}}) {
    SCOPED_TRACE(blocks);
    const Bytes pt = tsrl::test::aes::random_bytes(rng, 16 * blocks);
    const Bytes fwd = model_pass(pt, ek, part(iv, 0, 16), part(iv, 16, 16), true, false);
    const Bytes want = model_pass(fwd, ek, part(iv, 32, 16), part(iv, 48, 16), true, true);
    Bytes out(pt.size());
    const Bytes iv_before = iv;
    AES_bi_ige_encrypt(pt.data(), out.data(), pt.size(), &ek, &ek2, iv.data(), AES_ENCRYPT);
    EXPECT_EQ(to_hex(out), to_hex(want));
    EXPECT_EQ(iv, iv_before);
    // The second key is not read: passing the first twice gives the same output.
    Bytes same(pt.size());
    AES_bi_ige_encrypt(pt.data(), same.data(), pt.size(), &ek, &ek, iv.data(), AES_ENCRYPT);
    EXPECT_EQ(same, out);
    // In place.
    Bytes inplace = pt;
    AES_bi_ige_encrypt(inplace.data(), inplace.data(), pt.size(), &ek, nullptr, iv.data(),
                       AES_ENCRYPT);
    EXPECT_EQ(inplace, want);
    Bytes back(pt.size());
    AES_bi_ige_encrypt(out.data(), back.data(), out.size(), &dk, &dk, iv.data(), AES_DECRYPT);
    EXPECT_EQ(back, pt);
    // Every output block depends on the last plaintext byte.
    Bytes changed = pt;
    changed[16 * blocks - 1] = static_cast<unsigned char>(changed[16 * blocks - 1] ^ 1);
    Bytes out2(pt.size());
    AES_bi_ige_encrypt(changed.data(), out2.data(), pt.size(), &ek, &ek, iv.data(), AES_ENCRYPT);
    for (size_t b = 0; b < blocks; ++b)
      EXPECT_NE(part(out, 16 * b, 16), part(out2, 16 * b, 16)) << b;
  }
}

// A broken precondition stops the calling task with the assertion text; the call never
// returns, so each case runs on a task of its own that stays suspended.
class IgePreconditions : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    fake::record_requesters(0);
    OpenerTest::SetUp();
  }
  void TearDown() override {
    OpenerTest::TearDown();
    fake::reset_requesters();
  }
  template <typename F>
  std::string body_of_stopping(F call) {
    std::atomic<bool> returned{false};
    std::byte* data = opener().data();
    std::thread task([data, &returned, call] {
      tsrl::frame::DataBaseGuard guard(data);
      call();
      returned = true;  // never reached
    });
    task.detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fake::requesters_shown().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    auto shown = fake::requesters_shown();
    fake::record_requesters(0);
    return shown.size() == 1 ? shown.front().body : std::string();
  }
};

TEST_F(IgePreconditions, StopTheTaskWithTheAssertion) {
  // Kept for the suspended tasks, which hold on to them.
  static unsigned char buf[64], v[64];
  static AES_KEY key;
  auto ends_with = [](const std::string& body, const std::string& text) {
    const std::string tail = ": Tessrel internal error: assertion failed: " + text + "\n";
    EXPECT_EQ(body.rfind("crypto/aes/aes_ige:", 0), 0u) << body;
    EXPECT_TRUE(body.size() >= tail.size() &&
                body.compare(body.size() - tail.size(), tail.size(), tail) == 0)
        << body;
  };
  ends_with(body_of_stopping([] { AES_ige_encrypt(buf, nullptr, 16, &key, v, AES_ENCRYPT); }),
            "in && out && key && ivec");
  ends_with(body_of_stopping([] { AES_ige_encrypt(buf, buf, 16, &key, v, -1); }),
            "(AES_ENCRYPT == enc) || (AES_DECRYPT == enc)");
  ends_with(body_of_stopping([] { AES_ige_encrypt(buf, buf, 17, &key, v, AES_DECRYPT); }),
            "(length % AES_BLOCK_SIZE) == 0");
  // bi-IGE checks its pointers even for an empty buffer.
  ends_with(body_of_stopping([] { AES_bi_ige_encrypt(buf, buf, 0, &key, &key, nullptr, 1); }),
            "in && out && key && ivec");
}

}  // namespace
