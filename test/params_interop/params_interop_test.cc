// Checks against independent tools: DER from the writers parsed by dumpasn1, and A-labels made
// by GNU libidn2's idn2 turned back into U-labels by the Punycode decoder. Each test skips when
// its tool is not installed.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "internal/der.h"
#include "internal/punycode.h"
#include "params/params_test_util.h"
#include "tessrel/bn.h"

namespace tsrl::test::params {
namespace {

namespace fs = std::filesystem;

// Lets outside programs judge the library: DER from the writers goes to dumpasn1, and random names
// go through idn2 and back through tsrl_a2ulabel. find_tool searches PATH and gives an empty
// string when it finds nothing, on which the tests skip. Input and output files lie in a Scratch
// directory, and run() hands back the exit status. Writers started by der() fill the buffer from
// its end, so their bodies write the last field of a sequence first. The random tests add their
// seed to failure messages.
std::string find_tool(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// A scratch directory of this test, removed afterwards.
class Scratch {
 public:
  // The process id keeps parallel runs apart, and the counter keeps objects within one process
  // apart.
  Scratch() {
    dir_ = fs::temp_directory_path() /
           ("tessrel-params-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code form reports a file system error without throwing, which inside a destructor
    // would end the program.
    fs::remove_all(dir_, ec);
  }
  fs::path file(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
  static inline int counter_ = 0;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Runs a shell command line; its exit status.
int run(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  // A shell killed by a signal has no exit status; -1 keeps that from passing for success.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class Interop : public ParamsTest {
 protected:
  void TearDown() override {
    for (BIGNUM* b : bns) BN_free(b);
    ParamsTest::TearDown();
  }
  // The fixture keeps ownership until TearDown, so callers pass the result straight to a writer
  // and free nothing.
  BIGNUM* bn_hex(const std::string& be_hex) {
    const Bytes b = unhex(be_hex);
    const unsigned char none = 0;
    // data() of an empty vector may be null, so a length of zero goes with the address of a real
    // byte; the number is then 0.
    BIGNUM* n = BN_bin2bn(b.empty() ? &none : b.data(), static_cast<int>(b.size()), nullptr);
    bns.push_back(n);
    return n;
  }
  std::vector<BIGNUM*> bns;
};

// Runs body on an end-first writer and returns the encoding, or an empty vector when the body or
// the finish fails.
Bytes der(const std::function<bool(WPACKET*)>& body) {
  std::vector<unsigned char> buf(1 << 18);
  WPACKET pkt;
  EXPECT_TRUE(WPACKET_init_der(&pkt, buf.data(), buf.size()));
  const bool ok = body(&pkt) && WPACKET_finish(&pkt);
  WPACKET_cleanup(&pkt);
  EXPECT_TRUE(ok);
  // The encoding lies at the end of the buffer: 10 bytes written are those from offset 262134 up
  // to 262144.
  return ok ? Bytes(buf.end() - static_cast<long>(pkt.written), buf.end()) : Bytes{};
}

// dumpasn1's structure outline of the encoding; its exit status counts the errors it found.
std::string dumpasn1(const std::string& tool, const Scratch& s, const Bytes& encoding,
                     int* status) {
  // Goes on counting across calls, so the file pairs of one test do not overwrite each other.
  static int n = 0;
  const fs::path in = s.file("in" + std::to_string(n) + ".der");
  const fs::path out = s.file("out" + std::to_string(n++) + ".txt");
  write_file(in, std::string(encoding.begin(), encoding.end()));
  *status = run(tool + " -p -a '" + in.string() + "' > '" + out.string() + "' 2>&1");
  return read_file(out);
}

TEST_F(Interop, DumpAsn1AcceptsTheDerWriter) {
  const std::string tool = find_tool("dumpasn1");
  if (tool.empty()) GTEST_SKIP() << "dumpasn1 is not installed (Debian package dumpasn1)";
  Scratch scratch;
  const Bytes sha256_oid = unhex("0609608648016503040201");  // 2.16.840.1.101.3.4.2.1
  const unsigned char two[] = {1, 2};
  struct Case {
    const char* name;
    std::function<bool(WPACKET*)> body;
    const char* outline;
  } cases[] = {
      {"algorithm identifier",
       [&](WPACKET* p) {
         return tsrl_DER_w_begin_sequence(p, -1) && tsrl_DER_w_null(p, -1) &&
                tsrl_DER_w_precompiled(p, -1, sha256_oid.data(), sha256_oid.size()) &&
                tsrl_DER_w_end_sequence(p, -1);
       },
       "SEQUENCE {\n  OBJECT IDENTIFIER sha-256 (2 16 840 1 101 3 4 2 1)\n  NULL\n  }\n"},
      {"booleans",
       [](WPACKET* p) {
         return tsrl_DER_w_begin_sequence(p, -1) && tsrl_DER_w_boolean(p, -1, 0) &&
                tsrl_DER_w_boolean(p, 1, 1) && tsrl_DER_w_end_sequence(p, -1);
       },
       "SEQUENCE {\n  [1] {\n    BOOLEAN TRUE\n    }\n  BOOLEAN FALSE\n  }\n"},
      {"integers",
       [&](WPACKET* p) {
         // 0xFFFFFFFF gets a leading 00, as its top bit would otherwise make it negative. 30 is
         // the highest tag number that fits in one identifier byte.
         return tsrl_DER_w_begin_sequence(p, -1) && tsrl_DER_w_uint32(p, -1, 0) &&
                tsrl_DER_w_uint32(p, -1, 128) && tsrl_DER_w_uint32(p, 0, 0xFFFFFFFF) &&
                tsrl_DER_w_bn(p, 30, bn_hex("7FFF")) && tsrl_DER_w_end_sequence(p, -1);
       },
       "SEQUENCE {\n  [30] {\n    INTEGER 32767\n    }\n  [0] {\n    INTEGER 00 FF FF FF FF\n    "
       "}\n"
       "  INTEGER 128\n  INTEGER 0\n  }\n"},
      {"octets and context tags",
       [&](WPACKET* p) {
         return tsrl_DER_w_begin_sequence(p, 2) && tsrl_DER_w_octet_string(p, -1, two, 2) &&
                tsrl_DER_w_octet_string_uint32(p, 3, 0x0A0B0C0D) && tsrl_DER_w_end_sequence(p, 2);
       },
       "[2] {\n  SEQUENCE {\n    [3] {\n      OCTET STRING 0A 0B 0C 0D\n      }\n"
       "    OCTET STRING 01 02\n    }\n  }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes enc = der(c.body);
    int status = -1;
    const std::string outline = dumpasn1(tool, scratch, enc, &status);
    EXPECT_EQ(status, 0) << outline;
    EXPECT_EQ(outline, c.outline) << hex(enc);
  }
}

TEST_F(Interop, DumpAsn1AcceptsLongElementsAndSignatures) {
  const std::string tool = find_tool("dumpasn1");
  if (tool.empty()) GTEST_SKIP() << "dumpasn1 is not installed (Debian package dumpasn1)";
  Scratch scratch;
  const uint64_t seed = test_seed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  auto random_hex = [&](size_t len) {
    Bytes b(len);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    // A set top bit makes the INTEGER need a leading 00 byte, so it is forced on in about half the
    // values. An empty value has no first byte to change.
    if (len > 0 && rng() % 2) b[0] |= 0x80;
    return hex(b);
  };
  for (int round = 0; round < 40; ++round) {
    // A DSA signature value of random size, written front to back.
    const std::string r = random_hex(std::uniform_int_distribution<size_t>(0, 400)(rng));
    const std::string s = random_hex(std::uniform_int_distribution<size_t>(1, 70)(rng));
    std::vector<unsigned char> buf(2000);
    WPACKET pkt;
    ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf.data(), buf.size(), 0));
    ASSERT_TRUE(tsrl_encode_der_dsa_sig(&pkt, bn_hex(r), bn_hex(s)));
    ASSERT_TRUE(WPACKET_finish(&pkt));
    // This writer fills from the front, so unlike in der() the encoding starts at the beginning of
    // buf.
    const Bytes sig(buf.begin(), buf.begin() + static_cast<long>(pkt.written));
    int status = -1;
    std::string outline = dumpasn1(tool, scratch, sig, &status);
    EXPECT_EQ(status, 0) << outline << hex(sig);
    // With position 0, rfind can match at the start only, which makes this a prefix test.
    EXPECT_EQ(outline.rfind("SEQUENCE {\n  INTEGER", 0), 0u) << outline;

    // The end-first writer: a long octet string and a big INTEGER in nested context tags.
    // dumpasn1 (2021-02-12) calls the two-byte lengths 0xFF80 to 0xFFFF non-canonical, so
    // sizes stay clear of them; one round takes the three-byte form.
    const size_t n = round == 0 ? 70000 : std::uniform_int_distribution<size_t>(0, 60000)(rng);
    const Bytes octets(n, 0x5A);
    const std::string big = random_hex(std::uniform_int_distribution<size_t>(1, 600)(rng));
    // The INTEGER is written first and so follows the octet string in the outline.
    const Bytes enc = der([&](WPACKET* p) {
      return tsrl_DER_w_begin_sequence(p, -1) && tsrl_DER_w_bn(p, 5, bn_hex(big)) &&
             tsrl_DER_w_octet_string(p, 1, octets.data(), octets.size()) &&
             tsrl_DER_w_end_sequence(p, -1);
    });
    outline = dumpasn1(tool, scratch, enc, &status);
    EXPECT_EQ(status, 0) << outline;
    EXPECT_EQ(outline.rfind("SEQUENCE {\n  [1] {\n    OCTET STRING", 0), 0u) << outline;
    EXPECT_NE(outline.find("  [5] {\n    INTEGER"), std::string::npos) << outline;
  }
}

// ---- Punycode against idn2 ----

// Code points that IDNA2008 accepts in a label without contextual or bidirectional rules,
// all in NFC: lower-case Latin, digits, Latin-1 lower case, Greek and Cyrillic lower case,
// kana, CJK ideographs and Hangul syllables.
uint32_t random_code_point(std::mt19937& rng) {
  // Both ends are included. The gap at 0xF7 leaves out the division sign, which is no letter.
  static const struct {
    uint32_t lo, hi;
  } kRanges[] = {{'a', 'z'},       {'0', '9'},      {0xE0, 0xF6},     {0xF8, 0xFF},
                 {0x3B1, 0x3C9},   {0x430, 0x44F},  {0x3041, 0x3093}, {0x30A1, 0x30F4},
                 {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3}};
  // The range is picked first, so the ten digits come up about as often as the thousands of
  // ideographs.
  const auto& r = kRanges[rng() % std::size(kRanges)];
  return r.lo + static_cast<uint32_t>(rng() % (r.hi - r.lo + 1));
}

// Forms of up to three bytes are enough, since the ranges above end at U+D7A3, below the
// surrogates. U+4E00 gives E4 B8 80.
std::string utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST_F(Interop, ALabelsFromIdn2DecodeToTheirULabels) {
  const std::string tool = find_tool("idn2");
  if (tool.empty()) GTEST_SKIP() << "idn2 is not installed (Debian package idn2)";
  Scratch scratch;
  const uint64_t seed = test_seed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);

  std::vector<std::string> names;
  std::string input;
  for (int i = 0; i < 500; ++i) {
    std::string name;
    for (int labels = 1 + static_cast<int>(rng() % 3); labels > 0; --labels) {
      if (!name.empty()) name += '.';
      // Short enough that the A-label stays within 63 bytes.
      for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n)
        name += utf8(random_code_point(rng));
    }
    names.push_back(name);
    input += name + "\n";
  }
  write_file(scratch.file("in.txt"), input);
  // The UTF-8 locale makes idn2 read the input as UTF-8. Its messages go to a file of their own,
  // so that they do not mix with the A-labels.
  const int status = run(
      "LC_ALL=C.UTF-8 '" + tool + "' --no-tr46 < '" + scratch.file("in.txt").string() + "' > '" +
      scratch.file("out.txt").string() + "' 2> '" + scratch.file("err.txt").string() + "'");
  ASSERT_EQ(status, 0) << read_file(scratch.file("err.txt"));

  std::stringstream out(read_file(scratch.file("out.txt")));
  size_t i = 0;
  size_t with_alabels = 0;
  for (std::string alabel; std::getline(out, alabel); ++i) {
    // Stops before names[i] would run past the end, should idn2 print extra lines.
    ASSERT_LT(i, names.size());
    SCOPED_TRACE(alabel);
    if (alabel.find("xn--") != std::string::npos) ++with_alabels;
    // A name has at most 3 labels of 8 code points of 3 bytes, and two dots: 74 bytes and a
    // terminator.
    char ulabel[512];
    ASSERT_EQ(tsrl_a2ulabel(alabel.c_str(), ulabel, sizeof ulabel), 1);
    EXPECT_EQ(std::string(ulabel), names[i]);
  }
  // Catches output that ends early, which the loop alone would accept.
  EXPECT_EQ(i, names.size());
  // More than 250 of the 500 names must hold an A-label, or the test would mostly be copying plain
  // ASCII.
  EXPECT_GT(with_alabels, names.size() / 2);
}

}  // namespace
}  // namespace tsrl::test::params
