// Digest NIDs from fetched digests: a digest answers to its names, so the tables are searched by
// name rather than by the record's own number.
#include <iterator>

#include "internal/object_ids.h"
#include "internal/securitycheck.h"

namespace {

constexpr TsrlDigestNid kStandard[] = {
    {NID_SHA1, "SHA1"},
    {NID_SHA224, "SHA2-224"},
    {NID_SHA256, "SHA2-256"},
    {NID_SHA384, "SHA2-384"},
    {NID_SHA512, "SHA2-512"},
    {NID_SHA512_224, "SHA2-512/224"},
    {NID_SHA512_256, "SHA2-512/256"},
    {NID_SHA3_224, "SHA3-224"},
    {NID_SHA3_256, "SHA3-256"},
    {NID_SHA3_384, "SHA3-384"},
    {NID_SHA3_512, "SHA3-512"},
};
constexpr TsrlDigestNid kRsaSignExtra[] = {
    {NID_MD5, "MD5"},   {NID_MD5_SHA1, "MD5-SHA1"},   {NID_MD2, "MD2"}, {NID_MD4, "MD4"},
    {NID_MDC2, "MDC2"}, {NID_RIPEMD160, "RIPEMD160"}, {NID_SM3, "SM3"},
};

}  // namespace

int tsrl_digest_nid_from_table(const EVP_MD* md, const TsrlDigestNid* table, size_t n) {
  if (md == nullptr) return 0;
  for (size_t i = 0; i < n; ++i)
    if (EVP_MD_is_a(md, table[i].name)) return table[i].nid;
  return 0;
}

int tsrl_digest_standard_nid(const EVP_MD* md) {
  return tsrl_digest_nid_from_table(md, kStandard, std::size(kStandard));
}

int tsrl_digest_rsa_sign_nid(const EVP_MD* md) {
  const int nid = tsrl_digest_standard_nid(md);
  return nid != 0 ? nid : tsrl_digest_nid_from_table(md, kRsaSignExtra, std::size(kRsaSignExtra));
}
