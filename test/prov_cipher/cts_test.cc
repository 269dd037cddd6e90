// AES-CBC-CTS through its dispatch tables: RFC 3962 appendix B (the CS3 order), CS1 and CS2
// derived from it by the block order of the SP 800-38A addendum, the one-message rule and the
// "cts_mode" parameter.
#include <cstring>

#include "cipher_support.h"
#include "support/cts_vectors.h"

namespace {

using namespace tsrl::test::cipher;
using tsrl::test::aes::AesFamily;
using namespace tsrl::test::cts_vectors;

// CS3 keeps the last two blocks swapped; CS1 puts the partial block before the last whole one
// (plain CBC when there is no partial block); CS2 is CS1 for whole blocks and CS3 otherwise.
Bytes reorder(const Bytes& cs3, const std::string& variant) {
  const size_t len = cs3.size(), r = len % 16;
  if (len == 16 || variant == "CS3" || (variant == "CS2" && r != 0)) return cs3;
  const size_t k = r != 0 ? r : 16;
  Bytes out(cs3.begin(), cs3.end() - 16 - k);
  // cs3 tail: last whole block T, then the k-byte block S; CS1: S then T.
  out.insert(out.end(), cs3.end() - k, cs3.end());
  out.insert(out.end(), cs3.end() - 16 - k, cs3.end() - k);
  return out;
}

class ProvCts : public AesFamily {
 protected:
  static int run(bool enc, const std::string& variant, const Bytes& in, Bytes& out) {
    const Bytes key = hex(kKey), iv(16, 0);
    Ctx c(aes_table("CBC-CTS", 16));
    std::string v = variant;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("cts_mode", v.data(), 0),
                      TSRL_PARAM_construct_end()};
    if (!c.init(enc, &key, &iv, p)) return 0;
    out.assign(in.size(), 0);
    size_t n = 0;
    if (!c.update(out.data(), &n, out.size(), in.data(), in.size()) || n != in.size()) return 0;
    return c.final(out.data(), &n, 0) && n == 0;
  }
};
TSRL_AES_FAMILIES(ProvCts);

TEST_P(ProvCts, Rfc3962InEveryVariant) {
  for (const auto& v : kRfc3962) {
    const Bytes in = hex(v.input), cs3 = hex(v.output);
    for (const char* variant : {"CS1", "CS2", "CS3", "cs3", "Cs1"}) {
      SCOPED_TRACE(std::string(variant) + " " + std::to_string(in.size()));
      std::string upper = variant;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
      const Bytes want = reorder(cs3, upper);
      Bytes out, back;
      ASSERT_EQ(run(true, variant, in, out), 1);
      EXPECT_EQ(to_hex(out), to_hex(want));
      ASSERT_EQ(run(false, variant, want, back), 1);
      EXPECT_EQ(to_hex(back), to_hex(in));
    }
  }
}

TEST_P(ProvCts, OneMessagePerInitAndTheLengthRules) {
  const Bytes key = hex(kKey), iv(16, 0), in(40, 7);
  Ctx c(aes_table("CBC-CTS", 16));
  ASSERT_EQ(c.init(true, &key, &iv), 1);
  Bytes out(64);
  size_t n = 0;
  EXPECT_EQ(c.update(out.data(), &n, out.size(), in.data(), 15), 0);
  EXPECT_EQ(c.update(nullptr, &n, out.size(), in.data(), 15), 0);
  EXPECT_EQ(c.update(nullptr, &n, out.size(), in.data(), 16), 1);
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(c.update(out.data(), &n, 39, in.data(), 40), 0) << "output smaller than input";
  ASSERT_EQ(c.update(out.data(), &n, out.size(), in.data(), 40), 1);
  const Bytes first(out.begin(), out.begin() + 40);
  EXPECT_EQ(c.update(out.data(), &n, out.size(), in.data(), 40), 0) << "a second update";
  EXPECT_EQ(c.final(out.data(), &n, 0), 1);
  EXPECT_EQ(n, 0u);
  // Re-init without an IV starts over from the IV given.
  ASSERT_EQ(c.init(true, nullptr, nullptr), 1);
  ASSERT_EQ(c.update(out.data(), &n, out.size(), in.data(), 40), 1);
  EXPECT_EQ(to_hex(out.data(), 40), to_hex(first));
}

TEST_P(ProvCts, ModeParameter) {
  Ctx c(aes_table("CBC-CTS", 32));
  char name[8] = {};
  TSRL_PARAM get[] = {TSRL_PARAM_construct_utf8_string("cts_mode", name, sizeof(name)),
                      TSRL_PARAM_construct_end()};
  ASSERT_EQ(c.get_params(get), 1);
  EXPECT_STREQ(name, "CS1");
  std::string v = "cs3";
  TSRL_PARAM set[] = {TSRL_PARAM_construct_utf8_string("cts_mode", v.data(), 0),
                      TSRL_PARAM_construct_end()};
  ASSERT_EQ(c.set_params(set), 1);
  ASSERT_EQ(c.get_params(get), 1);
  EXPECT_STREQ(name, "CS3");
  v = "CS4";
  EXPECT_EQ(c.set_params(set), 0);
  EXPECT_EQ(last_reason(), 104);  // failed to set parameter
  ASSERT_EQ(c.get_params(get), 1);
  EXPECT_STREQ(name, "CS3");
  unsigned int bad = 1;
  TSRL_PARAM wrong[] = {TSRL_PARAM_construct_uint("cts_mode", &bad), TSRL_PARAM_construct_end()};
  EXPECT_EQ(c.set_params(wrong), 0);
  EXPECT_EQ(last_reason(), 104);
  // "cts" is 1 only for the CTS algorithms; both are mode 2.
  for (const char* mode : {"CBC-CTS", "CBC"}) {
    Dispatch d(aes_table(mode, 16));
    int cts = 7;
    unsigned int md = 0;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_int("cts", &cts), TSRL_PARAM_construct_uint("mode", &md),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(d.get<int (*)(TSRL_PARAM*)>(kCipherFuncGetParams)(p), 1);
    EXPECT_EQ(cts, std::string(mode) == "CBC" ? 0 : 1);
    EXPECT_EQ(md, 2u);
  }
}

}  // namespace
