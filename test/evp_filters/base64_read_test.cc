// The base64 filter's reader over sources that hand the text out in pieces and ask for a retry
// between them: whatever the piece size, the same data and the same ending; bad text (RFC 4648
// section 3.3: a character outside the alphabet, data after the padding, a group left open) ends
// as an error (-1, no retry request) on that call and every later one, and a clean end comes
// only once all the text is decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"

namespace {

// A source of the test's own: a retry request before every piece of at most `piece` bytes, and
// the end (0, no retry) once everything is handed out.
class AlternatingSource {
 public:
  AlternatingSource(std::string data, size_t piece) : data_(std::move(data)), piece_(piece) {
    meth_ = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "alternating source");
    BIO_meth_set_read(meth_, read);
    BIO_meth_set_ctrl(meth_, ctrl);
    bio_ = BIO_new(meth_);
    BIO_set_data(bio_, this);
    BIO_set_init(bio_, 1);
  }
  ~AlternatingSource() { BIO_meth_free(meth_); }
  AlternatingSource(const AlternatingSource&) = delete;
  AlternatingSource& operator=(const AlternatingSource&) = delete;
  // The stream, for a filter to own.
  BIO* bio() const { return bio_; }

 private:
  static int read(BIO* b, char* out, int len) {
    auto* s = static_cast<AlternatingSource*>(BIO_get_data(b));
    BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    if (s->pos_ == s->data_.size()) return 0;
    s->ask_retry_ = !s->ask_retry_;
    if (s->ask_retry_) {
      BIO_set_flags(b, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
      return -1;
    }
    const size_t n = std::min({static_cast<size_t>(len), s->piece_, s->data_.size() - s->pos_});
    std::memcpy(out, s->data_.data() + s->pos_, n);
    s->pos_ += n;
    return static_cast<int>(n);
  }
  static long ctrl(BIO* b, int cmd, long, void*) {
    auto* s = static_cast<AlternatingSource*>(BIO_get_data(b));
    if (cmd == BIO_CTRL_EOF) return s->pos_ == s->data_.size();
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
  }

  std::string data_;
  size_t piece_, pos_ = 0;
  bool ask_retry_ = false;
  BIO_METHOD* meth_;
  BIO* bio_;
};

enum class Source {
  // A memory stream whose empty reads ask for a retry, filled a piece at a time as the reader
  // asks; told of the end (its empty reads then report it) a while after the last piece.
  kMemory,
  kAlternating,
};

struct Outcome {
  std::string data;
  int end = 1;  // the last result: 0 a clean end, below 0 an error; 1 no end within the bound
  bool ended_early = false;  // the end came while the memory source still asked for retries
};

Outcome read_through(const std::string& text, int flags, Source source, size_t piece) {
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO_set_flags(b64, flags);
  BIO* mem = nullptr;
  AlternatingSource* alt = nullptr;
  if (source == Source::kMemory) {
    mem = BIO_new(BIO_s_mem());
    BIO_ctrl(mem, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
    BIO_push(b64, mem);
  } else {
    alt = new AlternatingSource(text, piece);
    BIO_push(b64, alt->bio());
  }
  Outcome o;
  size_t fed = 0;
  int idle = 0;  // retries answered after the last piece, before the end is told
  std::string buf(piece, '\0');
  const size_t bound = 4 * text.size() + 100;
  for (size_t call = 0; call < bound; ++call) {
    const int n = BIO_read(b64, buf.data(), static_cast<int>(piece));
    if (n > 0) {
      o.data.append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    if (!BIO_should_retry(b64)) {
      o.end = n;
      o.ended_early = mem != nullptr && idle < 3;
      // The ending stays as it is, without a retry request, however often the reader asks.
      for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(BIO_read(b64, buf.data(), static_cast<int>(piece)), n);
        EXPECT_FALSE(BIO_should_retry(b64));
      }
      break;
    }
    if (mem == nullptr) continue;
    if (fed < text.size()) {
      const size_t k = std::min(piece, text.size() - fed);
      EXPECT_EQ(BIO_write(mem, text.data() + fed, static_cast<int>(k)), static_cast<int>(k));
      fed += k;
    } else if (++idle == 3) {
      BIO_ctrl(mem, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
    }
  }
  BIO_free_all(b64);
  delete alt;
  return o;
}

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// RFC 4648 section 10: "foobar" is "Zm9vYmFy", "fooba" is "Zm9vYmE=". Twenty lines of 64
// characters cross the filter's 1024-byte read buffer.
const std::string kLine = repeat("Zm9vYmFy", 8);
const std::string kLongText = repeat(kLine + "\n", 20) + "Zm9vYmE=\n";
const std::string kLongData = repeat("foobar", 160) + "fooba";
// The same with a character outside the alphabet at the start of the fifteenth line: the 14
// lines before it are the data.
const std::string kLongBad = repeat(kLine + "\n", 14) + "!" + repeat(kLine + "\n", 6);

struct Case {
  const char* what;
  int flags;
  std::string text;
  std::string data;  // every complete group before the end or the fault
  int end;
  bool seen_early;  // the fault shows before the source ends (it needs no end to be seen)
};

const Case kCases[] = {
    {"a bad character after two lines", 0, "YWJj\nZGVm\n!\n", "abcdef", -1, true},
    {"data after the padding", 0, "YWI=\nYw==\n", "ab", -1, true},
    {"a group left open", 0, "aGVsbG8\n", "hel", -1, false},
    {"armour ends the data", 0, "-----BEGIN X-----\naGVsbG8=\n-----END X-----\n", "hello", 0, true},
    {"lines", 0, "aGVsbG8gd29y\nbGQ=\n", "hello world", 0, false},
    {"long lines", 0, kLongText, kLongData, 0, false},
    {"a bad character in long lines", 0, kLongBad, repeat("foobar", 112), -1, true},
    {"no line breaks, a bad character", BIO_FLAGS_BASE64_NO_NL, "aGVsbG8gd29y!bGQ=", "hello wor",
     -1, true},
    {"no line breaks, data after the padding", BIO_FLAGS_BASE64_NO_NL, "YWI=Yw==", "ab", -1, true},
    {"no line breaks, a group left open", BIO_FLAGS_BASE64_NO_NL, "aGVsbG8", "hel", -1, false},
    {"no line breaks", BIO_FLAGS_BASE64_NO_NL, "aGVsbG8gd29ybGQ=", "hello world", 0, false},
    {"no line breaks, long", BIO_FLAGS_BASE64_NO_NL,
     repeat("Zm9vYmFy", 160) + "Zm9vYmE=", kLongData, 0, false},
    {"no line breaks, long, a bad character", BIO_FLAGS_BASE64_NO_NL,
     repeat("Zm9vYmFy", 120) + "!" + repeat("Zm9vYmFy", 40), repeat("foobar", 120), -1, true},
};

using Base64Read = tsrl::test::OpenerTest;

TEST_F(Base64Read, SameOutcomeForEveryPieceSizeAndSource) {
  for (const Case& c : kCases) {
    for (Source source : {Source::kMemory, Source::kAlternating}) {
      for (size_t piece : {1, 2, 3, 4, 5, 7, 8, 64, 100, 1000, 5000}) {
        SCOPED_TRACE(testing::Message() << c.what << ", source " << static_cast<int>(source)
                                        << ", pieces of " << piece);
        const Outcome o = read_through(c.text, c.flags, source, piece);
        EXPECT_EQ(o.data, c.data);
        EXPECT_EQ(o.end, c.end);
        if (source == Source::kMemory) {
          EXPECT_EQ(o.ended_early, c.seen_early);
        }
      }
    }
  }
}

}  // namespace
