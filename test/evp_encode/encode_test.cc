// Base64 against RFC 4648 section 10, the line and padding rules of the streaming coder, and the
// decoder's handling of blanks, padding and the end-of-data mark.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "host/fake.h"
#include "internal/evp_encode.h"
#include "support/digest_checks.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;

// Each test gets a fresh context and prepares it itself with EVP_EncodeInit or EVP_DecodeInit.
// encode() and decode_update() only stream through it, so pending input and flags carry over
// between their calls.
class Base64 : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = EVP_ENCODE_CTX_new();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    // ctx_ may be null here, as the last test takes its context away from the fixture.
    EVP_ENCODE_CTX_free(ctx_);
    OpenerTest::TearDown();
  }
  // Streams the input through the encoder in the given pieces.
  std::string encode(const Bytes& in, const std::vector<size_t>& pieces = {}) {
    std::string out;
    // An update or final writes at most 65 characters per 48 bytes, counting input still pending
    // from earlier pieces. Twice the input plus 200 covers that.
    std::vector<unsigned char> buf(in.size() * 2 + 200);
    size_t off = 0;
    int outl = -1;
    auto feed = [&](size_t n) {
      const int rv =
          EVP_EncodeUpdate(ctx_, buf.data(), &outl, in.data() + off, static_cast<int>(n));
      // An update with input returns 1 even when it only stores the bytes and writes nothing; 0 is
      // kept for an empty one.
      EXPECT_EQ(rv, n > 0 ? 1 : 0);
      out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(outl));
      off += n;
    };
    for (size_t n : pieces) feed(n);
    // Skipped when nothing is left, as an empty update would report 0.
    if (off < in.size()) feed(in.size() - off);
    EVP_EncodeFinal(ctx_, buf.data(), &outl);
    out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(outl));
    return out;
  }
  // The text is kept even when rv is -1, since groups decoded before the bad character have
  // already been written.
  struct Decoded {
    int rv;
    std::string out;
  };
  Decoded decode_update(const std::string& text) {
    // Room for the pending characters (up to 63) and the new ones.
    std::vector<unsigned char> buf((text.size() + 64) / 4 * 3 + 3);
    int outl = -1;
    const int rv = EVP_DecodeUpdate(ctx_, buf.data(), &outl,
                                    reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
    return {rv, std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(outl))};
  }
  EVP_ENCODE_CTX* ctx_ = nullptr;
};

int encode_block(std::string* out, const std::string& in) {
  // The 0xAA filling makes the NUL check meaningful, since a zero found behind the text must have
  // been written by the encoder.
  std::vector<unsigned char> buf(in.size() * 2 + 5, 0xAA);
  const int n = EVP_EncodeBlock(buf.data(), reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  EXPECT_EQ(buf[static_cast<size_t>(n)], 0) << "NUL behind the characters";
  out->assign(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
  return n;
}

// Returns the decoder's own result, -1 included, and leaves out empty on failure.
int decode_block(std::string* out, const std::string& in) {
  std::vector<unsigned char> buf(in.size() + 3);
  const int n = EVP_DecodeBlock(buf.data(), reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out->assign(reinterpret_cast<char*>(buf.data()), n > 0 ? static_cast<size_t>(n) : 0);
  return n;
}

TEST_F(Base64, Rfc4648Section10) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [raw, text] : cases) {
    std::string enc, dec;
    EXPECT_EQ(encode_block(&enc, raw), static_cast<int>(text.size()));
    EXPECT_EQ(enc, text);
    // The one-call decoder counts padding as zero bytes.
    const int n = decode_block(&dec, text);
    // "Zg==" is one group and counts as 3 bytes although only "f" was encoded. The other two must
    // be zero.
    EXPECT_EQ(n, static_cast<int>(text.size() / 4 * 3));
    EXPECT_EQ(dec.substr(0, raw.size()), raw);
    EXPECT_EQ(dec.substr(raw.size()), std::string(dec.size() - raw.size(), '\0'));
    // The streaming decoder subtracts it.
    EVP_DecodeInit(ctx_);
    const Decoded d = decode_update(text);
    EXPECT_EQ(d.out, raw) << text;
    // The streaming decoder returns 0 once the data has ended, through padding or an empty call,
    // and 1 while more may follow: "Zg==" gives 0, "Zm9v" gives 1.
    EXPECT_EQ(d.rv, text.empty() || text.back() != '=' ? (text.empty() ? 0 : 1) : 0) << text;
    EVP_EncodeInit(ctx_);
    // The streaming encoder ends its last line with a newline, which the one-call encoder does
    // not. Empty input gives no line at all.
    EXPECT_EQ(encode(bytes_of(raw)), raw.empty() ? "" : text + "\n");
  }
}

TEST_F(Base64, EncoderLines) {
  EVP_EncodeInit(ctx_);
  // 48 input bytes make one line of 64 characters.
  EXPECT_EQ(ctx_->length, 48);
  const Bytes b48 = tsrl::test::pattern(48);
  std::vector<unsigned char> buf(200);
  int outl = -1;
  ASSERT_EQ(EVP_EncodeUpdate(ctx_, buf.data(), &outl, b48.data(), 48), 1);
  // 64 characters and a newline. The NUL behind them is written but not counted.
  EXPECT_EQ(outl, 65);
  EXPECT_EQ(buf[63] != '\n' && buf[64] == '\n' && buf[65] == '\0', true);
  EXPECT_EQ(EVP_ENCODE_CTX_num(ctx_), 0);
  EVP_EncodeFinal(ctx_, buf.data(), &outl);
  EXPECT_EQ(outl, 0);

  EVP_EncodeInit(ctx_);
  ASSERT_EQ(EVP_EncodeUpdate(ctx_, buf.data(), &outl, b48.data(), 47), 1);
  EXPECT_EQ(outl, 0);
  // One byte short of a line, so everything waits in the context until the final.
  EXPECT_EQ(EVP_ENCODE_CTX_num(ctx_), 47);
  EVP_EncodeFinal(ctx_, buf.data(), &outl);
  EXPECT_EQ(outl, 65);
  // 47 bytes are 15 groups of three and two bytes over: the 16th group ends in a single '=' and
  // the line still has 64 characters.
  EXPECT_EQ(buf[63], '=');
  EXPECT_EQ(buf[64], '\n');

  EVP_EncodeInit(ctx_);
  // Flags go in after the init, as they do throughout these tests.
  evp_encode_ctx_set_flags(ctx_, EVP_ENCODE_CTX_FLAG_NO_NEWLINES);
  ASSERT_EQ(EVP_EncodeUpdate(ctx_, buf.data(), &outl, b48.data(), 48), 1);
  EXPECT_EQ(outl, 64);
  ASSERT_EQ(EVP_EncodeUpdate(ctx_, buf.data(), &outl, b48.data(), 1), 1);
  EVP_EncodeFinal(ctx_, buf.data(), &outl);
  EXPECT_EQ(outl, 4);
  // The first pattern byte is 7, which encodes as "Bw==". The explicit length of 5 brings the NUL
  // into the comparison, showing that no newline was put in its place.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 5), std::string("Bw==\0", 5));
  // An empty update writes nothing and reports 0.
  EXPECT_EQ(EVP_EncodeUpdate(ctx_, buf.data(), &outl, b48.data(), 0), 0);
  EXPECT_EQ(outl, 0);
}

// Any split of the input gives the lines of one update: 64 characters and a newline per 48 bytes.
TEST_F(Base64, EncoderSplits) {
  auto rng = tsrl::test::seeded_rng();
  // Lengths on either side of one and two full lines, plus 300, which is six lines and 12 bytes.
  for (size_t n : {1, 47, 48, 49, 95, 96, 97, 300}) {
    const Bytes in = tsrl::test::pattern(n);
    // Built line by line with the one-call encoder, so the expected text does not depend on the
    // streaming code under test.
    std::string want;
    for (size_t off = 0; off < n; off += 48) {
      std::string line;
      encode_block(&line,
                   std::string(in.begin() + static_cast<std::ptrdiff_t>(off),
                               in.begin() + static_cast<std::ptrdiff_t>(std::min(n, off + 48))));
      want += line + "\n";
    }
    EVP_EncodeInit(ctx_);
    EXPECT_EQ(encode(in), want);
    for (int round = 0; round < 20; ++round) {
      std::vector<size_t> pieces;
      for (size_t left = n; left > 0;) {
        // Pieces of 1 to 60 bytes: some only add to the pending input, others complete a line and
        // start the next.
        const size_t p = std::min(left, static_cast<size_t>(1 + rng() % 60));
        pieces.push_back(p);
        left -= p;
      }
      // Every round ends with a final, so the context is prepared again before the next one.
      EVP_EncodeInit(ctx_);
      EXPECT_EQ(encode(in, pieces), want) << "length " << n;
    }
  }
}

// A context with no line length (never passed to EVP_EncodeInit, or prepared for decoding) is
// refused instead of encoding lines of no input for ever.
TEST_F(Base64, EncodeRefusesAContextWithoutLineLength) {
  const Bytes in = tsrl::test::pattern(100);
  std::vector<unsigned char> buf(300, 0xAA);
  int outl = -1;
  EXPECT_EQ(EVP_EncodeUpdate(ctx_, buf.data(), &outl, in.data(), 100), 0);
  EXPECT_EQ(outl, 0);
  // The marker is still there, so the refused call wrote nothing to the output.
  EXPECT_EQ(buf[0], 0xAA);
  EVP_DecodeInit(ctx_);
  EXPECT_EQ(EVP_EncodeUpdate(ctx_, buf.data(), &outl, in.data(), 100), 0);
  EXPECT_EQ(outl, 0);
  EXPECT_EQ(EVP_ENCODE_CTX_num(ctx_), 0);
  // After EVP_EncodeInit the same context encodes.
  EVP_EncodeInit(ctx_);
  EXPECT_EQ(EVP_EncodeUpdate(ctx_, buf.data(), &outl, in.data(), 100), 1);
  // 100 bytes give two lines of 65 characters; the remaining 4 bytes stay pending.
  EXPECT_EQ(outl, 130);
}

// The one-call decoder drops blanks only at the ends, and line ends and the '-' mark only behind
// the text. What remains must be whole groups of valid characters, so a blank in the middle fails
// here, whereas the streaming decoder skips it.
TEST_F(Base64, DecodeBlockTrimsAndRejects) {
  std::string out;
  EXPECT_EQ(decode_block(&out, "  \tZm9v \r\n"), 3);
  EXPECT_EQ(out, "foo");
  EXPECT_EQ(decode_block(&out, "Zm9v-"), 3);
  EXPECT_EQ(decode_block(&out, "Zm 9v"), -1);
  // Three characters are not a whole group, and the missing padding is not filled in.
  EXPECT_EQ(decode_block(&out, "Zm9"), -1);
  EXPECT_EQ(decode_block(&out, "Zm9v\n\n"), 3);
  EXPECT_EQ(decode_block(&out, "Zm8="), 3);
  EXPECT_EQ(out, std::string("fo\0", 3));
  EXPECT_EQ(decode_block(&out, "Zm9\x80"), -1);
  EXPECT_EQ(decode_block(&out, "Zm9!"), -1);
  EXPECT_EQ(decode_block(&out, ""), 0);
  EXPECT_EQ(decode_block(&out, "   "), 0);
}

TEST_F(Base64, DecodeUpdateCases) {
  // Each index stands for one call on the same context: calls[i] must return rv[i] and produce
  // out[i]. In the row "Zg", "=", "=", "=" the third call completes the group, giving "f" and 0.
  // The fourth starts a new group and is merely stored, hence 1 with no output.
  struct Case {
    std::vector<std::string> calls;
    std::vector<int> rv;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{"Zm8="}, {0}, {"fo"}},
      {{"Zm9v"}, {1}, {"foo"}},
      {{"Zm", "9v"}, {1, 1}, {"", "foo"}},
      {{"Zm8=Zg"}, {-1}, {""}},  // data after padding
      {{"Zm8=", "Zg"}, {0, 1}, {"fo", ""}},
      {{"Zg", "=", "=", "="}, {1, 1, 0, 1}, {"", "", "f", ""}},
      {{"Zg==="}, {-1}, {""}},    // a third "="
      {{"Zm9v-"}, {0}, {"foo"}},  // end-of-data mark
      {{"Zm-"}, {-1}, {""}},      // the end inside a group
      {{""}, {0}, {""}},          // an empty call ends the input
      {{"Zm9v\r\nYmFy\n"}, {1}, {"foobar"}},
      {{"Zm 9v"}, {1}, {"foo"}},  // blanks between characters are skipped
      {{"Zm9v!"}, {-1}, {""}},    // groups wait for the end of the call
      {{"Zm9vY\x80"}, {-1}, {""}},
      {{std::string(64, 'A') + "!"},
       {-1},
       {std::string(48, '\0')}},  // 64 pending are decoded at once
  };
  for (const Case& c : cases) {
    // Also clears whatever a failed case left pending.
    EVP_DecodeInit(ctx_);
    for (size_t i = 0; i < c.calls.size(); ++i) {
      const Decoded d = decode_update(c.calls[i]);
      EXPECT_EQ(d.rv, c.rv[i]) << "call " << i << " of " << c.calls[0];
      EXPECT_EQ(d.out, c.out[i]) << "call " << i << " of " << c.calls[0];
    }
  }
  // An incomplete group stays pending with the whole line; the final cannot decode it.
  EVP_DecodeInit(ctx_);
  EXPECT_EQ(decode_update("Zm9vYm").rv, 1);
  // All six characters are still held. Even the complete group "Zm9v" waits, because the number
  // pending is not a multiple of four.
  EXPECT_EQ(EVP_ENCODE_CTX_num(ctx_), 6);
  unsigned char buf[8];
  int outl = -1;
  EXPECT_EQ(EVP_DecodeFinal(ctx_, buf, &outl), -1);
  EXPECT_EQ(outl, 0);
  EVP_DecodeInit(ctx_);
  EXPECT_EQ(decode_update("Zm9v").rv, 1);
  // With nothing pending the final succeeds and adds no bytes. The data came out of the update.
  EXPECT_EQ(EVP_DecodeFinal(ctx_, buf, &outl), 1);
  EXPECT_EQ(outl, 0);
}

// Text of many full lines decodes the same whatever the split, since every complete group is
// decoded as soon as it is pending.
TEST_F(Base64, DecoderSplits) {
  // 1000 is 20 lines of 48 bytes and 40 more. As 40 is 13 * 3 + 1, the text ends in "==" and the
  // decoder has an end to report.
  const Bytes raw = tsrl::test::pattern(1000);
  EVP_EncodeInit(ctx_);
  const std::string text = encode(raw);
  auto rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 50; ++round) {
    EVP_DecodeInit(ctx_);
    std::string got;
    // Remembered across calls because the padding need not arrive in the last one: the closing
    // newline may come in a piece of its own.
    bool ended = false;
    for (size_t off = 0; off < text.size();) {
      const size_t p = std::min(text.size() - off, static_cast<size_t>(1 + rng() % 150));
      const Decoded d = decode_update(text.substr(off, p));
      got += d.out;
      ended = ended || d.rv == 0;
      ASSERT_GE(d.rv, 0);
      off += p;
    }
    unsigned char buf[4];
    int outl = -1;
    EXPECT_EQ(EVP_DecodeFinal(ctx_, buf, &outl), 1);
    EXPECT_EQ(outl, 0);
    EXPECT_TRUE(ended) << "the call that completes the padded group reports the end";
    EXPECT_EQ(got, std::string(raw.begin(), raw.end()));
  }
}

TEST_F(Base64, SrpAlphabet) {
  EVP_EncodeInit(ctx_);
  evp_encode_ctx_set_flags(ctx_, EVP_ENCODE_CTX_FLAG_SRP_ALPHABET);
  // Three zero bytes are four times value 0, written '0' here. FB EF BF splits into 62, 62, 62,
  // 63, giving ".../", where the standard alphabet has "+++/".
  EXPECT_EQ(encode(Bytes{0, 0, 0, 0xFB, 0xEF, 0xBF}), "0000.../\n");
  EVP_DecodeInit(ctx_);
  evp_encode_ctx_set_flags(ctx_, EVP_ENCODE_CTX_FLAG_SRP_ALPHABET);
  // The length is given explicitly because the expected data starts with zero bytes.
  EXPECT_EQ(decode_update("0000.../").out, std::string("\0\0\0\xFB\xEF\xBF", 6));
  EVP_DecodeInit(ctx_);
  evp_encode_ctx_set_flags(ctx_, EVP_ENCODE_CTX_FLAG_SRP_ALPHABET);
  // '+' is valid in the standard alphabet but not in this one.
  EXPECT_EQ(decode_update("00+0").rv, -1);
  // The one-call functions always use the standard alphabet.
  std::string out;
  EXPECT_EQ(decode_block(&out, "AAA+"), 3);
}

TEST_F(Base64, CopyCarriesPendingInput) {
  EVP_EncodeInit(ctx_);
  const Bytes in = tsrl::test::pattern(20);
  unsigned char buf[100];
  int outl;
  ASSERT_EQ(EVP_EncodeUpdate(ctx_, buf, &outl, in.data(), 20), 1);
  EVP_ENCODE_CTX* copy = EVP_ENCODE_CTX_new();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(EVP_ENCODE_CTX_copy(copy, ctx_), 1);
  EXPECT_EQ(EVP_ENCODE_CTX_num(copy), 20);
  // Finishing the copy alone must give the whole text: 20 bytes make 28 characters and the
  // newline, all from input that was fed to the original.
  EVP_EncodeFinal(copy, buf, &outl);
  std::string want;
  encode_block(&want, std::string(in.begin(), in.end()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(outl)), want + "\n");
  EVP_ENCODE_CTX_free(copy);
  EVP_ENCODE_CTX_free(nullptr);
}

// A line length beyond the pending buffer is an internal error: the task is stopped.
TEST_F(Base64, OversizedLineLengthIsFatal) {
  host::fake::record_requesters(0);
  // Fetched on the test's thread, so that the new thread can install the same data base through
  // its guard before it calls the library.
  std::byte* data = opener().data();
  EVP_ENCODE_CTX* bad = ctx_;
  // The suspended task goes on holding this context, so TearDown must not free it.
  ctx_ = nullptr;
  opener().keep_blocks(1);  // the suspended task never frees its context
  // Has to exceed the size of enc_data for the assertion to fire.
  bad->length = 81;
  std::atomic<bool> returned{false};
  std::thread task([data, bad, &returned] {
    tsrl::frame::DataBaseGuard guard(data);
    unsigned char buf[256];
    int outl;
    const unsigned char in[100] = {};
    EVP_EncodeUpdate(bad, buf, &outl, in, 100);
    returned = true;  // never reached
  });
  // Detached because the task never ends, and a join would wait for ever.
  task.detach();
  // Polls until the message appears, for at most five seconds, so that a missing one fails the
  // test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (host::fake::requesters_shown().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives a task that wrongly carried on after the message time to set the flag before it is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  const auto shown = host::fake::requesters_shown();
  // An ASSERT, because the next check reads the first entry.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].body.find("assertion failed: ctx->length <= (int)sizeof(ctx->enc_data)"),
            std::string::npos)
      << shown[0].body;
  // Keeps the recorded message from showing up in later tests.
  host::fake::reset_requesters();
}

}  // namespace
