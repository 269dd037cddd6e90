// Keys of every type made from published values, their legacy twins (the same numbers held as a
// legacy key object), and readers of a key's parameters as hex text.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/key_params.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace pkeyparams {

using tsrl::test::Bytes;
using tsrl::test::Params;
namespace json = tsrl::test::json;

inline constexpr int kPriv = 0x01;
inline constexpr int kPub = 0x02;
inline constexpr int kAll = 0x87;

// RFC 7748 section 6.1: Alice's and Bob's X25519 keys; section 6.2: Alice's X448 keys.
inline constexpr char kX25519AlicePriv[] =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
inline constexpr char kX25519AlicePub[] =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
inline constexpr char kX25519BobPub[] =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
inline constexpr char kX448AlicePriv[] =
    "9a8f4925d1519f5775cf46b04b5800d4ee9ee8bae8bc5565d498c28dd9c9baf574a9419744897391006382a6f127"
    "ab1d9ac2d8c0a598726b";
inline constexpr char kX448AlicePub[] =
    "9b08f7cc31b7e3e67d22d5aea121074a273bd2b83de09c63faa73d2c22c5d9bbc836647241d953d40c5b12da8812"
    "0d53177f80e532c41fa0";
// RFC 8032 section 7.1 TEST 1.
inline constexpr char kEd25519Priv[] =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr char kEd25519Pub[] =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// RFC 6979 appendix A.2.5: the P-256 key.
inline constexpr char kP256Priv[] =
    "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
inline constexpr char kP256Ux[] =
    "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
inline constexpr char kP256Uy[] =
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

class ParamsTest : public tsrl::test::LibCtxTest {
 protected:
  EVP_PKEY* make(const char* type, int selection, Params& params) {
    return tsrl::test::key_from_data(ctx_, type, selection, params);
  }

 public:
  // A legacy key holding the legacy copy of a provider key's numbers; null (and a test failure)
  // when the type has no legacy object.
  static EVP_PKEY* legacy_of(EVP_PKEY* pk);
  // A file of the shared vectors, or nothing when they are absent.
  static std::optional<json::Value> standard_file(const char* name);
  // The number a key gives for a parameter, as minimal lower-case hex, or "<none>".
  static std::string bn(const EVP_PKEY* pk, const char* name);
  // The octets a key gives for a parameter, as hex, or "<none>".
  static std::string octets(const EVP_PKEY* pk, const char* name);
  // The number of a hex text, minimal and lower-case.
  static std::string num(std::string_view hex);
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
};

}  // namespace pkeyparams
