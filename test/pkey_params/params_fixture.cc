#include "params_fixture.h"

#include "internal/evp_pkey.h"
#include "support/vectors.h"
#include "tessrel/bn.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/rsa.h"

namespace pkeyparams {

namespace {

// On success the new EVP_PKEY owns key, so the caller frees only the result. A null key, as from a
// getter that failed, is reported here as a test failure and gives null.
template <typename T>
EVP_PKEY* assigned(int type, T* key) {
  EXPECT_NE(key, nullptr) << type;
  if (key == nullptr) return nullptr;
  EVP_PKEY* pk = EVP_PKEY_new();
  if (pk == nullptr || EVP_PKEY_assign(pk, type, key) != 1) {
    ADD_FAILURE() << "assign " << type;
    EVP_PKEY_free(pk);
    return nullptr;
  }
  return pk;
}

}  // namespace

EVP_PKEY* ParamsTest::legacy_of(EVP_PKEY* pk) {
  // RSA and RSA-PSS share a getter, as do DH and DHX, so the type number is carried into the
  // assign call to keep them apart.
  const int type = EVP_PKEY_get_base_id(pk);
  switch (type) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
      return assigned(type, EVP_PKEY_get1_RSA(pk));
    case EVP_PKEY_EC:
      return assigned(type, EVP_PKEY_get1_EC_KEY(pk));
    case EVP_PKEY_DH:
    case EVP_PKEY_DHX:
      return assigned(type, EVP_PKEY_get1_DH(pk));
    case EVP_PKEY_DSA:
      return assigned(type, EVP_PKEY_get1_DSA(pk));
    case EVP_PKEY_X25519:
      return assigned(type, tsrl_evp_pkey_get1_X25519(pk));
    case EVP_PKEY_X448:
      return assigned(type, tsrl_evp_pkey_get1_X448(pk));
    case EVP_PKEY_ED25519:
      return assigned(type, tsrl_evp_pkey_get1_ED25519(pk));
    default:
      ADD_FAILURE() << "no legacy object for type " << type;
      return nullptr;
  }
}

std::optional<json::Value> ParamsTest::standard_file(const char* name) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) return std::nullopt;
  std::string err;
  return json::parse_file(dir + "/" + name, &err);
}

std::string ParamsTest::num(std::string_view hex) {
  // Only whole zero bytes are dropped: "0005" becomes "05", not "5", and zero becomes an empty
  // string. This is the form bn() gives, so the two can be compared directly.
  Bytes b = tsrl::test::from_hex(hex);
  while (!b.empty() && b.front() == 0) b.erase(b.begin());
  return tsrl::test::to_hex(b);
}

std::string ParamsTest::bn(const EVP_PKEY* pk, const char* name) {
  // A null pointer asks the getter to allocate the number, which is then freed here on both paths.
  BIGNUM* v = nullptr;
  if (EVP_PKEY_get_bn_param(pk, name, &v) != 1 || v == nullptr) {
    BN_free(v);
    return "<none>";
  }
  // Bits are rounded up to whole bytes: 9 bits give (9 + 7) / 8 = 2 bytes, and zero gives none,
  // hence an empty string.
  Bytes b(static_cast<size_t>((BN_num_bits(v) + 7) / 8));
  (void)BN_bn2bin(v, b.data());
  BN_free(v);
  return tsrl::test::to_hex(b);
}

std::string ParamsTest::octets(const EVP_PKEY* pk, const char* name) {
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(pk, name, nullptr, 0, &len) != 1) return "<none>";
  // At least one byte, so that an empty value still passes a real buffer; a null one would only
  // ask for the length again. The resize then brings the text back to the true length.
  Bytes b(len == 0 ? 1 : len);
  if (EVP_PKEY_get_octet_string_param(pk, name, b.data(), b.size(), &len) != 1) return "<none>";
  b.resize(len);
  return tsrl::test::to_hex(b);
}

}  // namespace pkeyparams
