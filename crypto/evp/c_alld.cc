// The list of static digest records the digest initialisation stage registers: each under its
// names and its signing names, then the extra aliases. MD2 and the null digest are not listed.
#include "internal/evp_legacy.h"
#include "tessrel/objects.h"

namespace {

struct Step {
  const EVP_MD* (*record)();
  const char* alias;
  const char* target;
};

constexpr Step rec(const EVP_MD* (*getter)()) { return {getter, nullptr, nullptr}; }
constexpr Step alias(const char* name, const char* target) { return {nullptr, name, target}; }

constexpr Step kDigests[] = {
    rec(EVP_md4),
    rec(EVP_md5),
    alias("ssl3-md5", "MD5"),
    rec(EVP_md5_sha1),
    rec(EVP_sha1),
    alias("ssl3-sha1", "SHA1"),
    alias("RSA-SHA1-2", "RSA-SHA1"),
    rec(EVP_mdc2),
    rec(EVP_ripemd160),
    alias("ripemd", "RIPEMD160"),
    alias("rmd160", "RIPEMD160"),
    rec(EVP_sha224),
    rec(EVP_sha256),
    rec(EVP_sha384),
    rec(EVP_sha512),
    rec(EVP_sha512_224),
    rec(EVP_sha512_256),
    rec(EVP_whirlpool),
    rec(EVP_sm3),
    rec(EVP_blake2b512),
    rec(EVP_blake2s256),
    rec(EVP_sha3_224),
    rec(EVP_sha3_256),
    rec(EVP_sha3_384),
    rec(EVP_sha3_512),
    rec(EVP_shake128),
    rec(EVP_shake256),
};

}  // namespace

// A name that cannot be added fails the stage, which the opener then remembers: a table with
// names missing would pass for complete.
int evp_add_all_digests() {
  for (const Step& s : kDigests) {
    if (s.record != nullptr) {
      // A getter may give no record; then nothing is added.
      const auto* record = s.record();
      if (record != nullptr && !EVP_add_digest(record)) return 0;
    } else if (!OBJ_NAME_add(s.alias, OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS, s.target)) {
      return 0;
    }
  }
  return 1;
}
