// DES_string_to_key and DES_string_to_2keys against the same definitions computed with
// python3-pycryptodome's DES: every text length from 0 to 40 (so the second key's characters
// 9 to 16, and the reversed folding from character 17 on, are all reached) and random texts
// drawn by the case generator from the test's seed (logged).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/des.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

constexpr int kRandomTexts = 200;

struct TextKeys {
  std::string text;
  std::string key, key1, key2;
};

std::vector<TextKeys> peer_keys(uint64_t seed) {
  const tsrl::test::ToolResult r = tsrl::test::run_tool(
      {TSRL_PEER_PYTHON, TSRL_DES_TEXT_KEYS, std::to_string(seed), std::to_string(kRandomTexts)});
  std::vector<TextKeys> out;
  if (r.status != 0) return out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    TextKeys c;
    std::string hex_text;
    if (!(f >> hex_text >> c.key >> c.key1 >> c.key2)) continue;
    if (hex_text != "-") {
      const Bytes t = from_hex(hex_text);
      c.text.assign(t.begin(), t.end());
    }
    out.push_back(std::move(c));
  }
  return out;
}

class DesTextKeys : public tsrl::test::OpenerTest {};

TEST_F(DesTextKeys, OneAndTwoKeyFormsAgainstThePeer) {
  const std::vector<TextKeys> cases = peer_keys(tsrl::test::test_seed() % 1000000007u);
  ASSERT_EQ(cases.size(), static_cast<size_t>(41 + kRandomTexts));
  for (const TextKeys& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "text of " << c.text.size() << ": "
                 << to_hex(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size()));
    DES_cblock k, k1, k2;
    DES_string_to_key(c.text.c_str(), &k);
    EXPECT_EQ(to_hex(k, 8), c.key);
    DES_string_to_2keys(c.text.c_str(), &k1, &k2);
    EXPECT_EQ(to_hex(k1, 8), c.key1);
    EXPECT_EQ(to_hex(k2, 8), c.key2);
  }
}

}  // namespace
