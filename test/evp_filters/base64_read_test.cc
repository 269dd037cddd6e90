// The base64 filter's reader over sources that hand the text out in pieces and ask for a retry
// between them: whatever the piece size, the same data and the same ending; bad text (RFC 4648
// section 3.3: a character outside the alphabet, data after the padding, a group left open) ends
// as an error (-1, no retry request) on that call and every later one, and a clean end comes
// only once all the text is decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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
  // A memory stream over the whole text, read to its end.
  kMemBuf,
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
  if (source == Source::kMemBuf) {
    BIO_push(b64, BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  } else if (source == Source::kMemory) {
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

std::string with(std::string s, size_t at, char c) {
  s[at] = c;
  return s;
}

// Every piece size up to 80 bytes, and sizes around the filter's 1024-byte read buffer.
std::vector<size_t> piece_sizes() {
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 80; ++n) sizes.push_back(n);
  for (size_t n : {100, 1000, 1023, 1024, 1025, 5000}) sizes.push_back(n);
  return sizes;
}

// RFC 4648 section 10: "foobar" is "Zm9vYmFy", "fooba" is "Zm9vYmE=". Twenty lines of 64
// characters cross the filter's 1024-byte read buffer.
const std::string kLine = repeat("Zm9vYmFy", 8);
const std::string kLongText = repeat(kLine + "\n", 20) + "Zm9vYmE=\n";
const std::string kLongData = repeat("foobar", 160) + "fooba";
// The same with a character outside the alphabet at the start of the fifteenth line: the 14
// lines before it are the data.
const std::string kLongBad = repeat(kLine + "\n", 14) + "!" + repeat(kLine + "\n", 6);
const std::string kArmoured =
    "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: X,00\n\nQUJD\nQUI=\n \n"
    "-----END X-----\nQUJD\n";

// What a reading gives: every complete group before the end or the fault, and the ending.
struct Reading {
  std::string data;
  int end;
  bool seen_early;  // the ending shows before the source ends (it needs no end to be seen)
};

// Each text read in line mode and with BIO_FLAGS_BASE64_NO_NL. In line mode only blank, armour
// (RFC 7468: five hyphens) and header lines are passed over before the text, and only an armour
// line that begins a line ends it; without line breaks a "-" is outside the alphabet. The data
// of each is what RFC 4648 makes of the text up to its end or its fault.
struct Case {
  const char* what;
  std::string text;
  Reading line;
  Reading no_nl;
};

const Case kCases[] = {
    {"a bad character after two lines",
     "YWJj\nZGVm\n!\n",
     {"abcdef", -1, true},
     {"abcdef", -1, true}},
    {"data after the padding", "YWI=\nYw==\n", {"ab", -1, true}, {"ab", -1, true}},
    {"a group left open", "aGVsbG8\n", {"hel", -1, false}, {"hel", -1, false}},
    {"armour ends the data",
     "-----BEGIN X-----\naGVsbG8=\n-----END X-----\n",
     {"hello", 0, true},
     {"", -1, true}},
    {"armour, header and blank lines", kArmoured, {"ABCAB", 0, true}, {"", -1, true}},
    {"CR LF lines and armour",
     "QUJD\r\nQUI=\r\n-----END X-----\r\n",
     {"ABCAB", 0, true},
     {"ABCAB", -1, true}},
    {"a long header line before the text",
     "Subject: " + std::string(3000, 'x') + "\naGVsbG8=\n",
     {"hello", 0, false},
     {"J\xe6\xe3", -1, true}},
    {"only armour", "-----BEGIN X-----\n-----END X-----\n", {"", 0, false}, {"", -1, true}},
    {"nothing", "", {"", 0, false}, {"", 0, false}},
    {"lines", "aGVsbG8gd29y\nbGQ=\n", {"hello world", 0, false}, {"hello world", 0, false}},
    {"long lines", kLongText, {kLongData, 0, false}, {kLongData, 0, false}},
    {"a bad character in long lines",
     kLongBad,
     {repeat("foobar", 112), -1, true},
     {repeat("foobar", 112), -1, true}},
    {"one line, a bad character",
     "aGVsbG8gd29y!bGQ=",
     {"hello wor", -1, false},
     {"hello wor", -1, true}},
    {"one line, data after the padding", "YWI=Yw==", {"ab", -1, false}, {"ab", -1, true}},
    {"one line, a group left open", "aGVsbG8", {"hel", -1, false}, {"hel", -1, false}},
    {"one line", "aGVsbG8gd29ybGQ=", {"hello world", 0, false}, {"hello world", 0, false}},
    {"one long line",
     repeat("Zm9vYmFy", 160) + "Zm9vYmE=",
     {kLongData, 0, false},
     {kLongData, 0, false}},
    {"one long line, a bad character",
     repeat("Zm9vYmFy", 120) + "!" + repeat("Zm9vYmFy", 40),
     {repeat("foobar", 120), -1, true},
     {repeat("foobar", 120), -1, true}},
    {"data after the padding in the line", "aGk=Zm9v", {"hi", -1, false}, {"hi", -1, true}},
    {"a bad first line", "QUJD.QUJD\nQUJD\n", {"ABC", -1, true}, {"ABC", -1, true}},
    {"a bad end of the first line", "QUJD!\nQUJD\n", {"ABC", -1, true}, {"ABC", -1, true}},
    {"a first line outside the alphabet", "!!!!\nQUJD\n", {"", -1, true}, {"", -1, true}},
    {"data after the padding of the first line", "QQ==x\nQUJD\n", {"A", -1, true}, {"A", -1, true}},
    {"a NUL in a long first line",
     with(repeat("Zm9vYmFy", 25), 34, '\0') + "\nQUJD\n",
     {repeat("foobar", 4), -1, true},
     {repeat("foobar", 4), -1, true}},
    {"a long first line outside the alphabet",
     std::string(3000, '#') + "\naGVsbG8=\n",
     {"", -1, true},
     {"", -1, true}},
    {"a hyphen inside a line", "QUJD-QUJD\n", {"ABC", -1, true}, {"ABC", -1, true}},
    {"a line that begins with a hyphen",
     "QUJD\n-junk\nQUJD\n",
     {"ABC", -1, true},
     {"ABC", -1, true}},
    {"a hyphen first", "-QUJD", {"", -1, false}, {"", -1, true}},
    {"a hyphen after the padding", "aGk=-junk", {"hi", -1, false}, {"hi", -1, true}},
    {"a hyphen after the padding and a blank", "QQ== -\n", {"A", -1, true}, {"A", -1, true}},
    {"an armour line cut short by the end", "QUJD\n--", {"ABC", -1, false}, {"ABC", -1, true}},
    {"a group left open at the armour line",
     "QUJ\n-----END X-----\n",
     {"", -1, true},
     {"", -1, true}},
};

using Base64Read = tsrl::test::OpenerTest;

TEST_F(Base64Read, SameOutcomeForEveryPieceSizeAndSource) {
  const std::vector<size_t> sizes = piece_sizes();
  for (const Case& c : kCases) {
    for (int flags : {0, BIO_FLAGS_BASE64_NO_NL}) {
      const Reading& want = flags == 0 ? c.line : c.no_nl;
      for (Source source : {Source::kMemBuf, Source::kMemory, Source::kAlternating}) {
        for (size_t piece : sizes) {
          SCOPED_TRACE(testing::Message() << c.what << ", flags " << flags << ", source "
                                          << static_cast<int>(source) << ", pieces of " << piece);
          const Outcome o = read_through(c.text, flags, source, piece);
          EXPECT_EQ(o.data, want.data);
          EXPECT_EQ(o.end, want.end);
          if (source == Source::kMemory) {
            EXPECT_EQ(o.ended_early, want.seen_early);
          }
        }
      }
    }
  }
}

// A character outside the alphabet (or a "-" that begins no armour line) anywhere in the body
// ends it there: -1, with the complete groups before it, in both modes.
TEST_F(Base64Read, DamageAnywhereEndsAtTheFault) {
  const std::string body = kLine + "\n" + kLine + "\nZm9vYmE=\n";
  const std::string data = repeat("foobar", 16) + "fooba";
  const std::string begin = "-----BEGIN X-----\n", end = "-----END X-----\n";
  for (size_t at = 0; at < body.size(); ++at) {
    for (char bad : {'!', '-', '.', '\0'}) {
      const std::string damaged = with(body, at, bad);
      size_t chars = 0;
      for (size_t i = 0; i < at; ++i) chars += body[i] != '\n';
      const std::string before = data.substr(0, std::min(data.size(), chars / 4 * 3));
      for (int flags : {0, BIO_FLAGS_BASE64_NO_NL}) {
        const std::string text = flags == 0 ? begin + damaged + end : damaged;
        for (Source source : {Source::kMemBuf, Source::kMemory, Source::kAlternating}) {
          for (size_t piece : {1, 3, 7, 64, 5000}) {
            SCOPED_TRACE(testing::Message()
                         << "'" << bad << "' at " << at << ", flags " << flags << ", source "
                         << static_cast<int>(source) << ", pieces of " << piece);
            const Outcome o = read_through(text, flags, source, piece);
            EXPECT_EQ(o.data, before);
            EXPECT_EQ(o.end, -1);
          }
        }
      }
    }
  }
}

// After a reset the filter reads a new text from its start: armour before it is passed over
// again and the padding that ended the last text is forgotten.
TEST_F(Base64Read, ResetStartsANewText) {
  BIO* mem = BIO_new(BIO_s_mem());
  BIO_ctrl(mem, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
  BIO* b64 = BIO_push(BIO_new(BIO_f_base64()), mem);
  const struct {
    const char* text;
    const char* data;
  } texts[] = {{"-----BEGIN X-----\nQQ==\n", "A"}, {"-----BEGIN X-----\nQUJD\n", "ABC"}};
  char buf[16];
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text);
    ASSERT_EQ(BIO_reset(b64), 1);
    ASSERT_GT(BIO_puts(mem, t.text), 0);
    const int n = BIO_read(b64, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), t.data);
    EXPECT_EQ(BIO_read(b64, buf, sizeof buf), 0);
  }
  BIO_free_all(b64);
}

}  // namespace
