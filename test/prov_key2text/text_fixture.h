// Keys made from fixed values and their text dumps through the encoder chain, with the expected
// dumps spelled out from the dump layout.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>

#include "support/hex.h"
#include "support/key_params.h"
#include "support/opener_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace key2text {

using tsrl::test::Bytes;

inline constexpr int kPriv = 0x01;
inline constexpr int kPub = 0x02;
inline constexpr int kDomain = 0x04;
inline constexpr int kOther = 0x80;
inline constexpr int kAllParams = kDomain | kOther;
inline constexpr int kAll = 0x87;

using tsrl::test::bytes_dump;
using tsrl::test::number_dump;
using tsrl::test::Params;

class Key2TextTest : public tsrl::test::LibCtxTest {
 protected:
  // A key of the default provider made from parameters; fails the test when it cannot be made.
  EVP_PKEY* make(const char* type, int selection, Params& params);
  // The text the encoder chain writes for the key and selection (properties select the
  // provider), or "<failed>" when no encoder succeeded.
  std::string text(const EVP_PKEY* pk, int selection, const char* props = nullptr);
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
};

}  // namespace key2text
