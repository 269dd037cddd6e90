// Base64 against coreutils' base64: its `-w 64` lines are what the streaming encoder writes, its
// output decodes back in any split, and inputs it rejects are rejected by ours too.
#include <gtest/gtest.h>

#include <string>

#include "support/digest_checks.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/evp_encode.h"

namespace {

using namespace tsrl::test;

class Base64Tool : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    tool_ = find_tool("base64");
    if (tool_.empty()) GTEST_SKIP() << "coreutils base64 is not installed";
    ctx_ = EVP_ENCODE_CTX_new();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    EVP_ENCODE_CTX_free(ctx_);
    OpenerTest::TearDown();
  }

  std::string encode(const std::string& in, std::mt19937_64& rng) {
    EVP_EncodeInit(ctx_);
    std::string out;
    std::vector<unsigned char> buf(in.size() * 2 + 200);
    int outl;
    for (size_t off = 0; off < in.size();) {
      const size_t p = std::min(in.size() - off, static_cast<size_t>(1 + rng() % 200));
      EXPECT_EQ(EVP_EncodeUpdate(ctx_, buf.data(), &outl,
                                 reinterpret_cast<const unsigned char*>(in.data()) + off,
                                 static_cast<int>(p)),
                1);
      out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(outl));
      off += p;
    }
    EVP_EncodeFinal(ctx_, buf.data(), &outl);
    out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(outl));
    return out;
  }

  // Streams the text through the decoder in random pieces and finishes with an empty call and
  // the final: false as soon as any call fails.
  bool decode(const std::string& text, std::mt19937_64& rng, std::string* out) {
    EVP_DecodeInit(ctx_);
    out->clear();
    std::vector<unsigned char> buf(text.size() + 100);
    int outl;
    for (size_t off = 0; off < text.size();) {
      const size_t p = std::min(text.size() - off, static_cast<size_t>(1 + rng() % 100));
      const int rv = EVP_DecodeUpdate(ctx_, buf.data(), &outl,
                                      reinterpret_cast<const unsigned char*>(text.data()) + off,
                                      static_cast<int>(p));
      out->append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(outl));
      if (rv < 0) return false;
      off += p;
    }
    if (EVP_DecodeUpdate(ctx_, buf.data(), &outl, nullptr, 0) != 0) return false;
    if (EVP_DecodeFinal(ctx_, buf.data(), &outl) != 1) return false;
    out->append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(outl));
    return true;
  }

  std::string tool_;
  EVP_ENCODE_CTX* ctx_ = nullptr;
};

TEST_F(Base64Tool, EncodesAndDecodesLikeCoreutils) {
  auto rng = seeded_rng();
  std::vector<size_t> lengths = {0, 1, 2, 3, 47, 48, 49, 96, 1000};
  while (lengths.size() < 40) lengths.push_back(rng() % 3000);
  for (size_t n : lengths) {
    std::string raw(n, '\0');
    for (auto& c : raw) c = static_cast<char>(rng());
    const ToolResult enc = run_tool({tool_, "-w", "64"}, raw);
    ASSERT_EQ(enc.status, 0);
    EXPECT_EQ(encode(raw, rng), enc.out) << "length " << n;
    std::string back;
    EXPECT_TRUE(decode(enc.out, rng, &back)) << "length " << n;
    EXPECT_EQ(back, raw) << "length " << n;
  }
}

// Inputs on which coreutils and the decoder agree by design. (They differ where the decoder's
// format is wider: blanks and carriage returns are skipped, "-" ends the data, and coreutils
// also accepts padded groups one after another.)
TEST_F(Base64Tool, RejectsWhatCoreutilsRejects) {
  auto rng = seeded_rng();
  const char* cases[] = {"Zm9v",
                         "Zm9v!",
                         "Zm9",
                         "Zm=v",
                         "Zg===",
                         "Zg==",
                         "Zg=",
                         "Z",
                         "=",
                         "====",
                         "Zm9vY",
                         "Zm9v\x80",
                         "Zm9v\nYmFy\n",
                         "Zm9v\nYm$y\n",
                         "Zm9vYmFy\nZm9v\n=="};
  for (const char* text : cases) {
    const ToolResult theirs = run_tool({tool_, "-d"}, text);
    std::string ours;
    const bool ok = decode(text, rng, &ours);
    EXPECT_EQ(ok, theirs.status == 0) << "input \"" << text << "\"";
    if (ok && theirs.status == 0) {
      EXPECT_EQ(ours, theirs.out) << text;
    }
  }
}

}  // namespace
