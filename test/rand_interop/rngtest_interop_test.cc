// Live output of the public and private generators through rngtest's FIPS 140-2 battery:
// 1600 blocks of 20000 bits (4 MB) each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/rand.h"

namespace {

class RngTest : public tsrl::test::LibCtxTest {};

constexpr int kBlocks = 1600;
constexpr size_t kBlockBytes = 2500;

// The "FIPS 140-2 successes/failures" counts of rngtest's report.
bool run_rngtest(const std::string& path, long* ok, long* bad) {
  const std::string cmd =
      std::string(TSRL_RNGTEST) + " -c " + std::to_string(kBlocks) + " < " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char line[256];
  *ok = *bad = -1;
  while (fgets(line, sizeof(line), p) != nullptr) {
    std::string s(line);
    auto num = [&](const char* key, long* out) {
      const auto at = s.find(key);
      if (at != std::string::npos) *out = std::strtol(s.c_str() + at + strlen(key), nullptr, 10);
    };
    num("FIPS 140-2 successes: ", ok);
    num("FIPS 140-2 failures: ", bad);
  }
  pclose(p);
  return *ok >= 0 && *bad >= 0;
}

TEST_F(RngTest, FipsBatteryOverSeveralMegabytes) {
  for (int priv = 0; priv < 2; ++priv) {
    SCOPED_TRACE(priv ? "private" : "public");
    char path[] = "/tmp/tessrel_rngtest_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> buf(4096);
    // rngtest discards its first 32 bits before the first block.
    size_t left = kBlocks * kBlockBytes + 4;
    while (left > 0) {
      const size_t n = left < buf.size() ? left : buf.size();
      const int r =
          priv ? RAND_priv_bytes_ex(ctx_, buf.data(), n, 0) : RAND_bytes_ex(ctx_, buf.data(), n, 0);
      ASSERT_EQ(r, 1);
      ASSERT_EQ(fwrite(buf.data(), 1, n, f), n);
      left -= n;
    }
    fclose(f);
    long ok = 0, bad = 0;
    ASSERT_TRUE(run_rngtest(path, &ok, &bad));
    std::remove(path);
    EXPECT_EQ(ok + bad, kBlocks);
    // A good source fails about 0.08% of blocks (about 1.3 of 1600); 10 is far outside that.
    EXPECT_LE(bad, 10);
  }
}

}  // namespace
