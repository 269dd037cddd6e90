// Files the "file" loader meets beside plain certificate files: PEM blocks no decoder takes
// among certtool's certificates (each such block fails one load, the objects around it all
// come out), a FIFO with a writer (refused with a reason, without waiting), and paths whose
// status cannot be had (each error with its own number and text).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "store_file/store_helpers.h"
#include "support/certtool_fixture.h"
#include "support/hex.h"
#include "support/peer_tool.h"
#include "support/time_bound.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/store.h"
#include "tessrel/x509.h"

namespace filestore {
namespace {

// The error numbers and texts of the platform's runtime (sys/errno.h).
constexpr int kErrnoLoop = 62;
constexpr int kErrnoNameTooLong = 63;

class StoreOddFilesTest : public tsrl::test::CerttoolTest {
 protected:
  void SetUp() override {
    CerttoolTest::SetUp();
    if (IsSkipped()) return;
    const std::string d = dir_.path() + "/";
    // Two self-signed certificates of one key: the templates' CA and leaf.
    ASSERT_TRUE(run(ec_key_args(d + "k.key")));
    for (const char* name : {"ca", "leaf"})
      ASSERT_TRUE(run(self_signed_args(d + "k.key", name, d + name + ".pem")));
    ca_ = tsrl::test::read_file(d + "ca.pem");
    leaf_ = tsrl::test::read_file(d + "leaf.pem");
    ASSERT_FALSE(ca_.empty());
    ASSERT_FALSE(leaf_.empty());
    ca_der_ = der_of_pem(ca_);
    leaf_der_ = der_of_pem(leaf_);
    ASSERT_FALSE(ca_der_.empty());
    ASSERT_FALSE(leaf_der_.empty());
  }

  static std::string der_of_pem(const std::string& pem) {
    X509* x = cert_of(pem);
    std::string s = x != nullptr ? der_of(x) : "";
    X509_free(x);
    return s;
  }

  // Which of the two certificates x is.
  std::string name_of(X509* x) const {
    const std::string der = der_of(x);
    return der == ca_der_ ? "ca" : der == leaf_der_ ? "leaf" : "other";
  }

  struct Loaded {
    std::vector<std::string> certs;  // "ca" or "leaf" for each certificate, in load order
    int failed = 0;                  // loads that gave nothing
    int failed_silently = 0;         // of those, loads that left no error
    bool error_flag = false;
  };
  // Loads a URI to its end (at most 20 loads).
  Loaded load_all(const std::string& uri) {
    Loaded out;
    TSRL_STORE_CTX* store = TSRL_STORE_open_ex(uri.c_str(), nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
    EXPECT_NE(store, nullptr) << uri;
    if (store == nullptr) return out;
    for (int i = 0; i < 20 && !TSRL_STORE_eof(store); ++i) {
      ERR_clear_error();
      TSRL_STORE_INFO* info = TSRL_STORE_load(store);
      if (info == nullptr) {
        ++out.failed;
        if (ERR_peek_error() == 0) ++out.failed_silently;
        out.error_flag = out.error_flag || TSRL_STORE_error(store) != 0;
        continue;
      }
      if (X509* x = TSRL_STORE_INFO_get0_CERT(info); x != nullptr) out.certs.push_back(name_of(x));
      TSRL_STORE_INFO_free(info);
    }
    EXPECT_EQ(TSRL_STORE_eof(store), 1);
    EXPECT_EQ(TSRL_STORE_close(store), 1);
    ERR_clear_error();
    return out;
  }

  tsrl::test::TempDir dir_;
  std::string ca_, leaf_, ca_der_, leaf_der_;
};

// Blocks of types no decoder takes, one with a header; a block whose base64 is bad; one whose
// DER is no certificate.
constexpr char kFoo[] = "-----BEGIN FOO-----\nAAAA\n-----END FOO-----\n";
constexpr char kBar[] =
    "-----BEGIN BAR DATA-----\nComment: x\n\nMAMCAQE=\n-----END BAR DATA-----\n";
constexpr char kBadBase64[] = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
constexpr char kShortBadBase64[] = "-----BEGIN X-----\n!!\n-----END X-----\n";
constexpr char kBadDer[] = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";

TEST_F(StoreOddFilesTest, BlocksNoDecoderTakesFailOneLoadEachAndNoCertificateIsLost) {
  enum Piece { kCa, kLeaf, kFooBlock, kBarBlock, kBadB64Block, kShortBadB64Block, kBadDerBlock };
  const struct {
    const char* name;
    std::vector<Piece> pieces;
  } cases[] = {
      {"foo first", {kFooBlock, kCa}},
      {"foo between", {kCa, kFooBlock, kLeaf}},
      {"foo last", {kCa, kLeaf, kFooBlock}},
      {"foo everywhere", {kFooBlock, kCa, kFooBlock, kBarBlock, kLeaf, kFooBlock}},
      {"two foreign types", {kBarBlock, kCa, kFooBlock, kLeaf}},
      {"foo then bad blocks", {kCa, kFooBlock, kBadB64Block, kBadDerBlock, kLeaf}},
      {"bad base64 between", {kCa, kBadB64Block, kLeaf}},
      {"short bad base64 between", {kCa, kShortBadB64Block, kLeaf}},
      {"bad der between", {kCa, kBadDerBlock, kLeaf}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string contents;
    std::vector<std::string> want;
    for (Piece p : c.pieces) {
      switch (p) {
        case kCa:
          contents += ca_;
          want.push_back("ca");
          break;
        case kLeaf:
          contents += leaf_;
          want.push_back("leaf");
          break;
        case kFooBlock:
          contents += kFoo;
          break;
        case kBarBlock:
          contents += kBar;
          break;
        case kBadB64Block:
          contents += kBadBase64;
          break;
        case kShortBadB64Block:
          contents += kShortBadBase64;
          break;
        case kBadDerBlock:
          contents += kBadDer;
          break;
      }
    }
    const Loaded got = load_all("file:" + dir_.write("mixed.pem", contents));
    EXPECT_EQ(got.certs, want);
    // One failed load for each block that gives nothing, each saying why.
    EXPECT_EQ(got.failed, static_cast<int>(c.pieces.size() - want.size()));
    EXPECT_EQ(got.failed_silently, 0);
    EXPECT_EQ(got.error_flag, got.failed > 0);
  }
}

// A FIFO is refused at once, with a reason: the loader neither waits for a writer nor holds the
// pipe, whose end it could not tell. The writer (a thread of the test) is then served by the
// test itself, which reads what it sent. Bounded, so that a loader that waits fails the test.
TEST_F(StoreOddFilesTest, FifoIsRefusedWithAReasonWithoutWaiting) {
  const tsrl::test::TimeBound bound(120);
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (size_t at = 0; at < ca_.size();) {
      const ssize_t n = ::write(fd, ca_.data() + at, ca_.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  for (const std::string& uri : {fifo, "file:" + fifo}) {
    SCOPED_TRACE(uri);
    ERR_clear_error();
    TSRL_STORE_CTX* store = TSRL_STORE_open_ex(uri.c_str(), nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
    EXPECT_EQ(store, nullptr);
    if (store != nullptr) (void)TSRL_STORE_close(store);
    const char* data = nullptr;
    int flags = 0;
    const unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_PROV);
    EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_R_UNSUPPORTED));
    EXPECT_STREQ(data, ("not a regular file: " + fifo).c_str());
    EXPECT_EQ(ERR_get_error(), 0u);
  }
  std::string got;
  if (const int fd = ::open(fifo.c_str(), O_RDONLY); fd >= 0) {
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  writer.join();
  EXPECT_EQ(got, ca_);
}

// The status of a path that cannot be had is reported with the error number of its own cause,
// and the text of that number: the same the file stream gives for the path.
TEST_F(StoreOddFilesTest, StatusErrorsCarryTheirOwnNumberAndText) {
  const std::string loop = dir_.path() + "/loop";
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    int error;
    const char* text;
  } cases[] = {
      {"5,000-character path", dir_.path() + "/" + std::string(5000, 'n'), kErrnoNameTooLong,
       "File name too long"},
      {"symbolic link loop", loop, kErrnoLoop, "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    EXPECT_EQ(TSRL_STORE_open_ex(c.path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              nullptr);
    const unsigned long e = ERR_get_error();
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_SYS);
    EXPECT_EQ(ERR_GET_REASON(e), c.error);
    char text[512];
    ERR_error_string_n(e, text, sizeof text);
    EXPECT_NE(std::string(text).find(std::string(":") + c.text), std::string::npos) << text;
    ERR_clear_error();
    EXPECT_EQ(BIO_new_file(c.path.c_str(), "r"), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), c.error);
  }
}

}  // namespace
}  // namespace filestore
