// The "TLS-GROUP" capability of the default provider: the key-exchange groups TLS may offer.
// Code points are the NamedGroup values of the IANA TLS Supported Groups registry (RFC 8422
// section 5.1.1, RFC 7919 section 2, RFC 8446 section 4.2.7, RFC 8734 for the TLS 1.3
// brainpool groups).
#include <array>
#include <string_view>

#include "internal/bridge.h"
#include "internal/builtin_providers.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"

namespace {

// Wire versions.
constexpr int32_t kTls10 = 0x0301;
constexpr int32_t kTls12 = 0x0303;
constexpr int32_t kTls13 = 0x0304;
// DTLS versions count downwards: 1.0 is 0xFEFF and 1.2 is 0xFEFD, so the later version has the
// smaller number and a range check has to run the opposite way from TLS.
constexpr int32_t kDtls10 = 0xFEFF;
constexpr int32_t kDtls12 = 0xFEFD;

// One group under one TLS name. Several rows may describe the same group: "secp256r1" and "P-256"
// share id 23 and the realname "prime256v1".
struct TlsGroup {
  const char* tlsname;
  // The name reported as internal; it can differ from tlsname, as "prime192v1" does for "P-192".
  const char* realname;
  const char* algorithm;
  uint32_t group_id;
  uint32_t secbits;
  int32_t mintls;
  int32_t maxtls;   // 0: no upper limit
  int32_t mindtls;  // -1: not usable with DTLS
  // Follows the same convention as its neighbours: 0 in the secp256r1 row for no upper limit, -1
  // together with mindtls where DTLS is excluded.
  int32_t maxdtls;
};

// The callback sees the rows in this order. A curve whose code point depends on the version has
// two rows: brainpoolP256r1 is id 26 up to TLS 1.2 and id 31 from TLS 1.3 on, both with the same
// realname. The ffdhe groups start at TLS 1.3 and exclude DTLS.
constexpr TlsGroup kGroups[] = {
    {"sect163k1", "sect163k1", "EC", 1, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"K-163", "sect163k1", "EC", 1, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"sect163r1", "sect163r1", "EC", 2, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"sect163r2", "sect163r2", "EC", 3, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"B-163", "sect163r2", "EC", 3, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"sect193r1", "sect193r1", "EC", 4, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"sect193r2", "sect193r2", "EC", 5, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"sect233k1", "sect233k1", "EC", 6, 112, kTls10, kTls12, kDtls10, kDtls12},
    {"K-233", "sect233k1", "EC", 6, 112, kTls10, kTls12, kDtls10, kDtls12},
    {"sect233r1", "sect233r1", "EC", 7, 112, kTls10, kTls12, kDtls10, kDtls12},
    {"B-233", "sect233r1", "EC", 7, 112, kTls10, kTls12, kDtls10, kDtls12},
    {"sect239k1", "sect239k1", "EC", 8, 112, kTls10, kTls12, kDtls10, kDtls12},
    {"sect283k1", "sect283k1", "EC", 9, 128, kTls10, kTls12, kDtls10, kDtls12},
    {"K-283", "sect283k1", "EC", 9, 128, kTls10, kTls12, kDtls10, kDtls12},
    {"sect283r1", "sect283r1", "EC", 10, 128, kTls10, kTls12, kDtls10, kDtls12},
    {"B-283", "sect283r1", "EC", 10, 128, kTls10, kTls12, kDtls10, kDtls12},
    {"sect409k1", "sect409k1", "EC", 11, 192, kTls10, kTls12, kDtls10, kDtls12},
    {"K-409", "sect409k1", "EC", 11, 192, kTls10, kTls12, kDtls10, kDtls12},
    {"sect409r1", "sect409r1", "EC", 12, 192, kTls10, kTls12, kDtls10, kDtls12},
    {"B-409", "sect409r1", "EC", 12, 192, kTls10, kTls12, kDtls10, kDtls12},
    {"sect571k1", "sect571k1", "EC", 13, 256, kTls10, kTls12, kDtls10, kDtls12},
    {"K-571", "sect571k1", "EC", 13, 256, kTls10, kTls12, kDtls10, kDtls12},
    {"sect571r1", "sect571r1", "EC", 14, 256, kTls10, kTls12, kDtls10, kDtls12},
    {"B-571", "sect571r1", "EC", 14, 256, kTls10, kTls12, kDtls10, kDtls12},
    {"secp160k1", "secp160k1", "EC", 15, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"secp160r1", "secp160r1", "EC", 16, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"secp160r2", "secp160r2", "EC", 17, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"secp192k1", "secp192k1", "EC", 18, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"secp192r1", "prime192v1", "EC", 19, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"P-192", "prime192v1", "EC", 19, 80, kTls10, kTls12, kDtls10, kDtls12},
    {"secp224k1", "secp224k1", "EC", 20, 112, kTls10, kTls12, kDtls10, kDtls12},
    {"secp224r1", "secp224r1", "EC", 21, 112, kTls10, kTls12, kDtls10, kDtls12},
    {"P-224", "secp224r1", "EC", 21, 112, kTls10, kTls12, kDtls10, kDtls12},
    {"secp256k1", "secp256k1", "EC", 22, 128, kTls10, kTls12, kDtls10, kDtls12},
    {"secp256r1", "prime256v1", "EC", 23, 128, kTls10, 0, kDtls10, 0},
    {"P-256", "prime256v1", "EC", 23, 128, kTls10, 0, kDtls10, 0},
    {"secp384r1", "secp384r1", "EC", 24, 192, kTls10, 0, kDtls10, 0},
    {"P-384", "secp384r1", "EC", 24, 192, kTls10, 0, kDtls10, 0},
    {"secp521r1", "secp521r1", "EC", 25, 256, kTls10, 0, kDtls10, 0},
    {"P-521", "secp521r1", "EC", 25, 256, kTls10, 0, kDtls10, 0},
    {"brainpoolP256r1", "brainpoolP256r1", "EC", 26, 128, kTls10, kTls12, kDtls10, kDtls12},
    {"brainpoolP384r1", "brainpoolP384r1", "EC", 27, 192, kTls10, kTls12, kDtls10, kDtls12},
    {"brainpoolP512r1", "brainpoolP512r1", "EC", 28, 256, kTls10, kTls12, kDtls10, kDtls12},
    {"x25519", "X25519", "X25519", 29, 128, kTls10, 0, kDtls10, 0},
    {"x448", "X448", "X448", 30, 224, kTls10, 0, kDtls10, 0},
    {"brainpoolP256r1tls13", "brainpoolP256r1", "EC", 31, 128, kTls13, 0, -1, -1},
    {"brainpoolP384r1tls13", "brainpoolP384r1", "EC", 32, 192, kTls13, 0, -1, -1},
    {"brainpoolP512r1tls13", "brainpoolP512r1", "EC", 33, 256, kTls13, 0, -1, -1},
    {"ffdhe2048", "ffdhe2048", "DH", 256, 112, kTls13, 0, -1, -1},
    {"ffdhe3072", "ffdhe3072", "DH", 257, 128, kTls13, 0, -1, -1},
    {"ffdhe4096", "ffdhe4096", "DH", 258, 128, kTls13, 0, -1, -1},
    {"ffdhe6144", "ffdhe6144", "DH", 259, 128, kTls13, 0, -1, -1},
    {"ffdhe8192", "ffdhe8192", "DH", 260, 192, kTls13, 0, -1, -1},
};

// Points at the string instead of copying it, so value must be non-null and outlive the parameter.
// The const_cast only fits the field's type; the data is constant and must not be written through
// it. "EC" gives a size of 3.
constexpr TSRL_PARAM utf8(const char* key, const char* value) {
  // The size counts the terminating zero.
  return {key, TSRL_PARAM_UTF8_STRING, const_cast<char*>(value), std::string_view(value).size() + 1,
          TSRL_PARAM_UNMODIFIED};
}

// Takes the address of the number, not its value, because the parameter refers to storage
// elsewhere. The size comes from T, 4 bytes for the int32_t and uint32_t fields used here, but the
// match between type and the signedness of T is not checked.
template <typename T>
constexpr TSRL_PARAM number(const char* key, uint32_t type, const T* value) {
  return {key, type, const_cast<T*>(value), sizeof(T), TSRL_PARAM_UNMODIFIED};
}

using GroupParams = std::array<TSRL_PARAM, 10>;

// Nine described fields and an empty parameter that ends the list, which is why GroupParams has
// ten elements. g has to stay a reference to a row with static storage: the entries keep the
// addresses of its members, and a by-value argument would leave them dangling.
constexpr GroupParams group_params(const TlsGroup& g) {
  return {
      utf8("tls-group-name", g.tlsname),
      utf8("tls-group-name-internal", g.realname),
      utf8("tls-group-alg", g.algorithm),
      number("tls-group-id", TSRL_PARAM_UNSIGNED_INTEGER, &g.group_id),
      number("tls-group-sec-bits", TSRL_PARAM_UNSIGNED_INTEGER, &g.secbits),
      number("tls-min-tls", TSRL_PARAM_INTEGER, &g.mintls),
      number("tls-max-tls", TSRL_PARAM_INTEGER, &g.maxtls),
      number("tls-min-dtls", TSRL_PARAM_INTEGER, &g.mindtls),
      number("tls-max-dtls", TSRL_PARAM_INTEGER, &g.maxdtls),
      TSRL_PARAM{},
  };
}

// Takes its length from kGroups, so a new group needs only a new row there.
constexpr auto make_all() {
  std::array<GroupParams, std::size(kGroups)> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = group_params(kGroups[i]);
  return all;
}

// As a constexpr object it may hold only pointers to static storage, which the rows of kGroups and
// their string literals satisfy. The lists are therefore ready before any code runs and need no
// locking.
constexpr auto kGroupParams = make_all();

}  // namespace

// Calls cb once for each row, aliases included, with the parameter list and arg. The first 0 from
// cb ends the walk and is returned as 0, the same result as for an unknown capability, so groups
// may already have been reported when the call fails. The capability name is compared without
// regard to case.
int tsrl_prov_get_capabilities(void*, const char* capability, TSRL_CALLBACK* cb, void* arg) {
  if (TESSREL_strcasecmp(capability, "TLS-GROUP") != 0) return 0;
  for (const GroupParams& p : kGroupParams)
    if (!tsrl::bridge::call(cb, p.data(), arg)) return 0;
  return 1;
}
