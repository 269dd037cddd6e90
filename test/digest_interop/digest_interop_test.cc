// The digest primitives against independent peers over random messages: coreutils' sha*sum and
// md5sum, rhash and nettle-hash (one bounded process call per algorithm over a directory of
// message files), and libgcrypt in process (fixed digests, SHAKE of random output lengths
// squeezed in random pieces). The seed is printed; TESSREL_TEST_SEED replays a run.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/md2.h"
#include "internal/md4.h"
#include "internal/md5.h"
#include "internal/sha.h"
#include "internal/sha3.h"
#include "support/digest_check.h"
#include "support/seed.h"

namespace {

using tsrl::test::digest::Bytes;
using tsrl::test::digest::hex;

// Computes digests with the library's own primitives and compares them in hex with command-line
// tools and libgcrypt. Each fixed-length algorithm is wrapped as a function from message to digest
// and kept in one table, which both fixed-digest tests look up. The messages come from one
// generator of edge and random lengths. The tool test writes them to files and matches output
// lines to messages by position, while the SHAKE test drives the sponge directly to split its
// input and output.
template <typename Ctx, typename Init, typename Update, typename Final>
std::function<Bytes(const Bytes&)> streaming(size_t size, Init init, Update update, Final final) {
  return [=](const Bytes& m) {
    Ctx c;
    init(&c);
    update(&c, m.data(), m.size());
    Bytes md(size);
    final(md.data(), &c);
    return md;
  };
}

// Like streaming, but for the sponge, whose padding byte, bit size and output length are given at
// run time. The checks are EXPECT because gtest's ASSERT macros need a function returning void,
// and this lambda returns the digest.
std::function<Bytes(const Bytes&)> sponge(unsigned char pad, size_t bits, size_t out) {
  return [=](const Bytes& m) {
    KECCAK1600_CTX c;
    EXPECT_EQ(tsrl_sha3_init(&c, pad, bits), 1);
    EXPECT_EQ(tsrl_sha3_update(&c, m.data(), m.size()), 1);
    Bytes md(out);
    EXPECT_EQ(tsrl_sha3_final(&c, md.data(), out), 1);
    return md;
  };
}

int md2_update(MD2_CTX* c, const void* d, size_t n) {
  return MD2_Update(c, static_cast<const unsigned char*>(d), n);
}

// One algorithm of ours. The name is the key that PeerCase::ours refers to.
struct Ours {
  const char* name;
  std::function<Bytes(const Bytes&)> digest;
  int gcrypt;  // 0: libgcrypt has no such digest
};

// Built on the first call and kept for the whole run, so the references our() returns stay valid.
// The two truncated SHA-512 rows differ from sha512 only in their init call and buffer size; they
// share its update and final.
const std::vector<Ours>& ours() {
  static const std::vector<Ours> v = {
      {"md2", streaming<MD2_CTX>(16, MD2_Init, md2_update, MD2_Final), 0},
      {"md4", streaming<MD4_CTX>(16, MD4_Init, MD4_Update, MD4_Final), GCRY_MD_MD4},
      {"md5", streaming<MD5_CTX>(16, MD5_Init, MD5_Update, MD5_Final), GCRY_MD_MD5},
      {"sha1", streaming<SHA_CTX>(20, SHA1_Init, SHA1_Update, SHA1_Final), GCRY_MD_SHA1},
      {"sha224", streaming<SHA256_CTX>(28, SHA224_Init, SHA224_Update, SHA224_Final),
       GCRY_MD_SHA224},
      {"sha256", streaming<SHA256_CTX>(32, SHA256_Init, SHA256_Update, SHA256_Final),
       GCRY_MD_SHA256},
      {"sha384", streaming<SHA512_CTX>(48, SHA384_Init, SHA384_Update, SHA384_Final),
       GCRY_MD_SHA384},
      {"sha512", streaming<SHA512_CTX>(64, SHA512_Init, SHA512_Update, SHA512_Final),
       GCRY_MD_SHA512},
      {"sha512-224", streaming<SHA512_CTX>(28, SHA512_224_Init, SHA512_Update, SHA512_Final),
       GCRY_MD_SHA512_224},
      {"sha512-256", streaming<SHA512_CTX>(32, SHA512_256_Init, SHA512_Update, SHA512_Final),
       GCRY_MD_SHA512_256},
      {"sha3-224", sponge(0x06, 224, 28), GCRY_MD_SHA3_224},
      {"sha3-256", sponge(0x06, 256, 32), GCRY_MD_SHA3_256},
      {"sha3-384", sponge(0x06, 384, 48), GCRY_MD_SHA3_384},
      {"sha3-512", sponge(0x06, 512, 64), GCRY_MD_SHA3_512},
  };
  return v;
}

// Throws on an unknown name, so a misspelt row in kPeers fails the test instead of going
// unchecked.
const Ours& our(const std::string& name) {
  for (const auto& o : ours())
    if (name == o.name) return o;
  throw std::runtime_error("no digest " + name);
}

// Lengths at every block-size edge of the families (16, 64, 72, 104, 128, 136, 144, 168) and
// random lengths up to a few blocks of the largest.
std::vector<Bytes> messages(std::mt19937_64& rng, size_t random_count) {
  // The fixed part gives 83 lengths: these three and ten for each of eight block sizes. For 64
  // they are 55, 56, 63, 64, 65, 119, 120, 127, 128 and 129; 55 is the longest message whose 0x80
  // byte and 8-byte length still fit in one block for MD5 or SHA-256. Some lengths repeat, such as
  // 128 from 2 * 64 and 1 * 128, but with fresh random content.
  std::vector<size_t> lengths = {0, 1, 3};
  for (size_t b : {16, 64, 72, 104, 128, 136, 144, 168})
    for (size_t k : {1, 2})
      for (long d : {-9, -8, -1, 0, 1}) lengths.push_back(static_cast<size_t>(long(k * b) + d));
  std::uniform_int_distribution<size_t> len(0, 2100);
  for (size_t i = 0; i < random_count; ++i) lengths.push_back(len(rng));
  std::vector<Bytes> out;
  for (size_t l : lengths) {
    Bytes m(l);
    for (auto& b : m) b = static_cast<uint8_t>(rng());
    out.push_back(std::move(m));
  }
  return out;
}

// Asks the shell whether the tool is on the path; the exit status is 0 only when it is found.
bool have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The messages as files m0000, m0001, ... in a fresh directory, removed at the end.
class MessageDir {
 public:
  explicit MessageDir(const std::vector<Bytes>& msgs) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tsrl-digest-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) throw std::runtime_error("mkdtemp");
    dir_ = d;
    for (size_t i = 0; i < msgs.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "m%04zu", i);
      // Files are kept in message order. The peers print one line per argument in the order given,
      // which is how line i is matched to message i.
      files_.push_back(dir_ + "/" + name);
      std::ofstream(files_.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(msgs[i].data()),
                 static_cast<std::streamsize>(msgs[i].size()));
    }
  }
  ~MessageDir() { std::filesystem::remove_all(dir_); }
  // Every path gets a leading space, so the result can be appended straight to a command.
  std::string file_args() const {
    std::string s;
    for (const auto& f : files_) s += " " + f;
    return s;
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// Runs one peer command (bounded by `timeout`) and returns its output lines.
std::vector<std::string> run(const std::string& cmd) {
  std::string full = "timeout 60 " + cmd + " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* p = popen(full.c_str(), "r");
  // With no process there are no lines, which the caller's line count check turns into a failure.
  if (!p) return lines;
  char buf[1024];
  std::string cur;
  while (std::fgets(buf, sizeof(buf), p)) {
    // fgets returns at most 1023 characters, so a longer line arrives in pieces and is joined here
    // until its newline comes.
    cur += buf;
    if (!cur.empty() && cur.back() == '\n') {
      cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    }
  }
  // Non-zero when the peer fails or `timeout` stops it, so a partial answer does not pass
  // unnoticed.
  EXPECT_EQ(pclose(p), 0) << cmd;
  return lines;
}

// The hex digest of a peer's output line: the first word (coreutils, rhash's format), or for
// nettle-hash ("file: 0123 4567 ... alg") the groups between the colon and the name.
std::string digest_of(const std::string& line, bool nettle) {
  // Without a space find gives npos and the whole line is taken, which suits the rhash formats
  // that print nothing but the digest.
  if (!nettle) return line.substr(0, line.find(' '));
  std::istringstream in(line.substr(line.find(':') + 1));
  std::string word, hexs, last;
  std::vector<std::string> words;
  while (in >> word) words.push_back(word);
  // Stops before the last word, the algorithm name. Writing i + 1 < size() rather than i < size()
  // - 1 avoids unsigned wraparound when there are no words.
  for (size_t i = 0; i + 1 < words.size(); ++i) hexs += words[i];
  return hexs;
}

// One peer command and the digest of ours it checks. The tool name is used just to see whether the
// program is installed; `command` is what runs.
struct PeerCase {
  const char* tool;
  std::string command;  // without the file arguments
  const char* ours;
  bool nettle;
};

// The doubled backslash leaves a literal \n inside the shell's single quotes for rhash to turn
// into a newline. Without it the digests would run together on one line and the line count would
// not match.
const std::vector<PeerCase> kPeers = {
    {"md5sum", "md5sum", "md5", false},
    {"sha1sum", "sha1sum", "sha1", false},
    {"sha224sum", "sha224sum", "sha224", false},
    {"sha256sum", "sha256sum", "sha256", false},
    {"sha384sum", "sha384sum", "sha384", false},
    {"sha512sum", "sha512sum", "sha512", false},
    {"rhash", "rhash --printf='%{md4}\\n'", "md4", false},
    {"rhash", "rhash --printf='%{md5}\\n'", "md5", false},
    {"rhash", "rhash --printf='%{sha1}\\n'", "sha1", false},
    {"rhash", "rhash --printf='%{sha-224}\\n'", "sha224", false},
    {"rhash", "rhash --printf='%{sha-256}\\n'", "sha256", false},
    {"rhash", "rhash --printf='%{sha-384}\\n'", "sha384", false},
    {"rhash", "rhash --printf='%{sha-512}\\n'", "sha512", false},
    {"rhash", "rhash --printf='%{sha3-224}\\n'", "sha3-224", false},
    {"rhash", "rhash --printf='%{sha3-256}\\n'", "sha3-256", false},
    {"rhash", "rhash --printf='%{sha3-384}\\n'", "sha3-384", false},
    {"rhash", "rhash --printf='%{sha3-512}\\n'", "sha3-512", false},
    {"nettle-hash", "nettle-hash -a md2", "md2", true},
    {"nettle-hash", "nettle-hash -a md4", "md4", true},
    {"nettle-hash", "nettle-hash -a md5", "md5", true},
    {"nettle-hash", "nettle-hash -a sha1", "sha1", true},
    {"nettle-hash", "nettle-hash -a sha224", "sha224", true},
    {"nettle-hash", "nettle-hash -a sha256", "sha256", true},
    {"nettle-hash", "nettle-hash -a sha384", "sha384", true},
    {"nettle-hash", "nettle-hash -a sha512", "sha512", true},
    {"nettle-hash", "nettle-hash -a sha3_224", "sha3-224", true},
    {"nettle-hash", "nettle-hash -a sha3_256", "sha3-256", true},
    {"nettle-hash", "nettle-hash -a sha3_384", "sha3-384", true},
    {"nettle-hash", "nettle-hash -a sha3_512", "sha3-512", true},
};

TEST(DigestInterop, CommandLinePeers) {
  auto rng = tsrl::test::seeded_rng();
  const std::vector<Bytes> msgs = messages(rng, 60);
  // The files must exist while the peers run, so this object has to outlive the loop.
  MessageDir dir(msgs);
  size_t compared = 0;
  for (const auto& p : kPeers) {
    if (!have(p.tool)) {
      std::printf("%s not installed: skipped\n", p.tool);
      continue;
    }
    SCOPED_TRACE(p.command);
    auto lines = run(p.command + dir.file_args());
    // Must hold before lines[i] is indexed below.
    ASSERT_EQ(lines.size(), msgs.size());
    const Ours& o = our(p.ours);
    for (size_t i = 0; i < msgs.size(); ++i) {
      EXPECT_EQ(hex(o.digest(msgs[i])), digest_of(lines[i], p.nettle))
          << p.ours << " of " << msgs[i].size() << " bytes (message " << i << ")";
      ++compared;
    }
  }
  // One installed peer is enough for a result; the test counts as skipped only when nothing was
  // compared.
  if (compared == 0) GTEST_SKIP() << "no command-line peer installed";
}

// Libgcrypt wants the version check first, and secure memory switched off before initialization is
// declared finished.
struct GcryptInit {
  GcryptInit() {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
};

Bytes gcrypt_digest(int algo, const Bytes& m, size_t out) {
  // A function-local static, so initialization runs once, on the first digest.
  static GcryptInit init;
  gcry_md_hd_t h;
  EXPECT_EQ(gcry_md_open(&h, algo, 0), 0u);
  gcry_md_write(h, m.data(), m.size());
  Bytes md(out);
  // SHAKE has no fixed digest length, so its output is extracted at the length asked for. The
  // other digests are read from a buffer that belongs to the handle, so they must be copied before
  // the close.
  if (algo == GCRY_MD_SHAKE128 || algo == GCRY_MD_SHAKE256) {
    EXPECT_EQ(gcry_md_extract(h, algo, md.data(), out), 0u);
  } else {
    std::memcpy(md.data(), gcry_md_read(h, algo), out);
  }
  gcry_md_close(h);
  return md;
}

TEST(DigestInterop, Libgcrypt) {
  auto rng = tsrl::test::seeded_rng();
  const std::vector<Bytes> msgs = messages(rng, 300);
  for (const auto& o : ours()) {
    if (o.gcrypt == 0) continue;
    // The length comes from libgcrypt and not from our table, so a wrong size there shows up as a
    // mismatch too.
    size_t size = gcry_md_get_algo_dlen(o.gcrypt);
    for (const auto& m : msgs)
      EXPECT_EQ(hex(o.digest(m)), hex(gcrypt_digest(o.gcrypt, m, size)))
          << o.name << " of " << m.size() << " bytes";
  }
}

// SHAKE: random messages (every block edge included: rate - 1 puts the pad byte and 0x80 in one
// byte), random output lengths, our side fed and squeezed in random pieces.
TEST(DigestInterop, LibgcryptShake) {
  auto rng = tsrl::test::seeded_rng();
  const std::vector<Bytes> msgs = messages(rng, 150);
  for (auto [algo, bits] : {std::pair{GCRY_MD_SHAKE128, 128}, std::pair{GCRY_MD_SHAKE256, 256}}) {
    for (const auto& m : msgs) {
      size_t out = std::uniform_int_distribution<size_t>(1, 700)(rng);
      KECCAK1600_CTX c;
      ASSERT_EQ(tsrl_keccak_init(&c, 0x1f, static_cast<size_t>(bits), 0), 1);
      size_t at = 0;
      while (at < m.size()) {
        // Pieces of 0 bytes are allowed, so empty updates are tried between real ones. An empty
        // message gets no update call at all.
        size_t n = std::min(m.size() - at, std::uniform_int_distribution<size_t>(0, 300)(rng));
        ASSERT_EQ(tsrl_sha3_update(&c, m.data() + at, n), 1);
        at += n;
      }
      Bytes got(out);
      size_t done = 0;
      while (done < out) {
        // At least 1 byte each time, at most 250, so pieces can cross the 168- or 136-byte rate.
        // Joined together they must equal libgcrypt's single extraction.
        size_t n = std::min(out - done, std::uniform_int_distribution<size_t>(1, 250)(rng));
        ASSERT_EQ(tsrl_sha3_squeeze(&c, got.data() + done, n), 1);
        done += n;
      }
      EXPECT_EQ(hex(got), hex(gcrypt_digest(algo, m, out)))
          << "SHAKE" << bits << " of " << m.size() << " bytes, " << out << " out";
    }
  }
}

}  // namespace
