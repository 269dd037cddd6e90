// The Triple-DES provider ciphers through their dispatch tables: exact key and IV lengths,
// the parameters they answer, duplication mid-stream, and two-key DES as three-key DES with
// the first key repeated.
#include <gtest/gtest.h>

#include "cipher_support.h"
#include "internal/ciphers_des.h"
#include "support/opener_fixture.h"
#include "tessrel/proverr.h"

namespace {

using namespace tsrl::test::cipher;

class TdesProv : public tsrl::test::OpenerTest {};

TEST_F(TdesProv, KeyAndIvLengthsMustBeExact) {
  const Bytes k24(24, 0x11), k16(16, 0x22), iv8(8, 0x33), iv16(16, 0x44);
  {
    Ctx c(tsrl_tdes_ede3_cbc_functions);
    EXPECT_EQ(c.init(true, &k16, &iv8), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    EXPECT_EQ(c.init(true, &k24, &iv16), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    EXPECT_EQ(c.init(true, &k24, &iv8), 1);
  }
  {
    Ctx c(tsrl_tdes_ede2_ecb_functions);
    EXPECT_EQ(c.init(true, &k24, nullptr), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    // ECB takes no IV: only one of length 0 passes.
    EXPECT_EQ(c.init(true, &k16, &iv8), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    EXPECT_EQ(c.init(true, &k16, nullptr), 1);
  }
}

TEST_F(TdesProv, TwoKeyIsThreeKeyWithTheFirstKeyRepeated) {
  const Bytes k16 = hex("0123456789abcdeffedcba9876543210");
  Bytes k24 = k16;
  k24.insert(k24.end(), k16.begin(), k16.begin() + 8);
  const Bytes iv = hex("1234567890abcdef");
  const Bytes in = hex("4e6f77206973207468652074696d6520666f7220616c6c20");
  const std::pair<const TSRL_DISPATCH*, const TSRL_DISPATCH*> pairs[] = {
      {tsrl_tdes_ede2_cbc_functions, tsrl_tdes_ede3_cbc_functions},
      {tsrl_tdes_ede2_ofb_functions, tsrl_tdes_ede3_ofb_functions},
      {tsrl_tdes_ede2_cfb_functions, tsrl_tdes_ede3_cfb_functions},
  };
  for (const auto& [two, three] : pairs) {
    Ctx a(two), b(three);
    ASSERT_EQ(a.init(true, &k16, &iv), 1);
    ASSERT_EQ(b.init(true, &k24, &iv), 1);
    Bytes oa, ob;
    ASSERT_EQ(a.run(in, oa), 1);
    ASSERT_EQ(b.run(in, ob), 1);
    EXPECT_EQ(to_hex(oa), to_hex(ob));
  }
  // crypto++'s 3desval.dat, two-key line: 0123456789abcde7 -> 7f1d0a77826b8aff.
  Ctx e(tsrl_tdes_ede2_ecb_functions);
  ASSERT_EQ(e.init(true, &k16, nullptr), 1);
  ASSERT_EQ(e.set_uint("padding", 0), 1);
  Bytes out;
  ASSERT_EQ(e.run(hex("0123456789abcde7"), out), 1);
  EXPECT_EQ(to_hex(out), "7f1d0a77826b8aff");
}

TEST_F(TdesProv, DuplicateContinuesTheStream) {
  const Bytes key(24, 0x5c), iv(8, 0xa5), in(37, 0x3c);
  for (const TSRL_DISPATCH* t : {tsrl_tdes_ede3_cfb_functions, tsrl_tdes_ede3_ofb_functions,
                                 tsrl_tdes_ede3_cfb8_functions, tsrl_tdes_ede3_cfb1_functions}) {
    Ctx whole(t);
    ASSERT_EQ(whole.init(true, &key, &iv), 1);
    Bytes want;
    ASSERT_EQ(whole.run(in, want), 1);
    Ctx first(t);
    ASSERT_EQ(first.init(true, &key, &iv), 1);
    Bytes got(in.size());
    size_t n = 0, m = 0;
    ASSERT_EQ(first.update(got.data(), &n, got.size(), in.data(), 13), 1);
    Ctx dup(first, 0);
    ASSERT_EQ(dup.update(got.data() + n, &m, got.size() - n, in.data() + 13, in.size() - 13), 1);
    EXPECT_EQ(to_hex(got), to_hex(want));
  }
}

TEST_F(TdesProv, ParametersOfTheRows) {
  for (const TSRL_DISPATCH* t : {tsrl_tdes_ede3_cbc_functions, tsrl_tdes_ede2_ecb_functions}) {
    Dispatch d(t);
    auto get_params = d.get<int (*)(TSRL_PARAM*)>(kCipherFuncGetParams);
    int decrypt_only = 7, randkey = 0;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_int("decrypt-only", &decrypt_only),
                      TSRL_PARAM_construct_int("has-randkey", &randkey),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(get_params(p), 1);
    EXPECT_EQ(decrypt_only, 0);
    EXPECT_EQ(randkey, 1);
  }
}

}  // namespace
