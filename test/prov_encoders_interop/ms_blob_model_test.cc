// Our Microsoft key blobs and PVK files read by a Python model of the published layouts
// (ms_blob_model.py, with python3-pycryptodome's ARC4 and SHA-1): the integers it finds must be
// the key's.
#include <cctype>
#include <cstring>
#include <string>

#include "internal/scope_exit.h"
#include "support/key_encoder_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/provider.h"
#include "tessrel/rsa.h"

namespace enctest {
namespace {

using tsrl::test::run_tool;
using tsrl::test::TempDir;
using tsrl::test::ToolResult;

// Encodes one RSA key as Microsoft blobs and PVK files and checks that the Python model, run as a
// separate process, finds the same integers in them. The key's n, e and d are first turned into
// the lines the model should print; each case then encodes to memory, writes a temporary file,
// runs the model on it and searches its output. One pass phrase, kPass, reaches the encoder
// through pass_cb and the model through its arguments.
constexpr char kPython[] = "/usr/bin/python3";
const std::string kModel = TESSREL_SOURCE_DIR "/test/prov_encoders_interop/ms_blob_model.py";

std::string hex_of(const BIGNUM* bn) {
  char* h = BN_bn2hex(bn);
  std::string s(h);
  CRYPTO_free(h, __FILE__, __LINE__);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The model prints no leading zero digits.
  const size_t first = s.find_first_not_of('0');
  // "010001" has its first nonzero digit at index 1 and becomes "10001"; a string of zeros has
  // none and becomes "0", not an empty string.
  return first == std::string::npos ? "0" : s.substr(first);
}

// A buffer too small for the pass phrase fails the call before anything is copied. The bytes go
// out without a terminating zero, so the length in len is what marks their end.
int pass_cb(char* pass, size_t size, size_t* len, const TSRL_PARAM*, void*) {
  const size_t n = std::strlen(kPass);
  if (n > size) return 0;
  std::memcpy(pass, kPass, n);
  *len = n;
  return 1;
}

using MsBlobModel = EncoderTest;

TEST_F(MsBlobModel, ModelReadsOurBlobsAndPvkFiles) {
  if (run_tool({kPython, "-c", "import Cryptodome.Cipher.ARC4"}).status != 0)
    GTEST_SKIP() << "python3-pycryptodome not installed";
  TSRL_PROVIDER* deflt = TSRL_PROVIDER_load(ctx_, "default");
  TSRL_PROVIDER* legacy = TSRL_PROVIDER_load(ctx_, "legacy");
  // The ASSERT macros return from the test at once, so unloading is tied to leaving the scope and
  // happens on those paths too, legacy first.
  auto unload = tsrl::scope_exit([&] {
    (void)TSRL_PROVIDER_unload(legacy);
    (void)TSRL_PROVIDER_unload(deflt);
  });
  ASSERT_NE(legacy, nullptr);
  EVP_PKEY* pk = generate("RSA", nullptr, 1024);
  ASSERT_NE(pk, nullptr);
  const auto* rsa = static_cast<const RSA*>(pk->keydata);
  // The newline closes the match: a longer number that merely starts with the same digits is not
  // accepted.
  const std::string n = "n=" + hex_of(RSA_get0_n(rsa)) + "\n";
  const std::string d = "d=" + hex_of(RSA_get0_d(rsa)) + "\n";
  const std::string e = "e=" + hex_of(RSA_get0_e(rsa)) + "\n";
  TempDir dir;
  TSRL_ENCODER* blob = fetch("RSA", "output=msblob");
  TSRL_ENCODER* pvk = fetch("RSA", "output=pvk");
  ASSERT_TRUE(blob && pvk);
  struct Case {
    TSRL_ENCODER* enc;
    int selection;
    int level;         // PVK only
    const char* want;  // further lines the model must print
  };
  const Case cases[] = {
      {blob, 0x02, 0, "type=6\n"}, {blob, 0x03, 0, "type=7\n"}, {pvk, 0x01, 0, "encrypted=0\n"},
      {pvk, 0x01, 1, "weak=1\n"},  {pvk, 0x01, 2, "weak=0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selection) + " level " + std::to_string(c.level));
    int level = c.level;
    const TSRL_PARAM set[] = {TSRL_PARAM_construct_int("encrypt-level", &level),
                              TSRL_PARAM_construct_end()};
    Bytes out;
    ASSERT_GT(
        encode_with(c.enc, rsa, c.selection, &out, c.enc == pvk ? set : nullptr, nullptr, pass_cb),
        0);
    const std::string path = dir.write("key.bin", std::string(out.begin(), out.end()));
    const ToolResult r = run_tool({kPython, kModel, c.enc == pvk ? "pvk" : "blob", path, kPass});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(n), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(e), std::string::npos) << r.out;
    // Bit 0 of the selection asks for the private part, and d must be printed exactly when it is
    // set: 0x02 & 1 is 0, so d must be absent, while 0x01 and 0x03 require it.
    EXPECT_EQ(r.out.find(d) != std::string::npos, (c.selection & 1) != 0) << r.out;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace enctest
