// The salted DES password hash against the host's crypt(3) over random passwords and every
// pair of alphabet salt characters' neighbourhood (seeded; seeds logged).
#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/des.h"

namespace {

constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

class FcryptInterop : public tsrl::test::OpenerTest {};

TEST_F(FcryptInterop, AgreesWithCrypt3ForValidSalts) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    std::string pw;
    const size_t len = rng() % 12;
    for (size_t i = 0; i < len; ++i) pw += static_cast<char>(1 + rng() % 126);
    const char salt[3] = {kAlphabet[rng() % 64], kAlphabet[rng() % 64], 0};
    struct crypt_data data;
    std::memset(&data, 0, sizeof(data));
    const char* want = crypt_r(pw.c_str(), salt, &data);
    if (want == nullptr || want[0] == '*') continue;
    char got[14];
    ASSERT_EQ(DES_fcrypt(pw.c_str(), salt, got), got);
    EXPECT_STREQ(got, want) << "password of " << len << " salt " << salt;
    ++checked;
  }
  EXPECT_GT(checked, 250);
}

}  // namespace
