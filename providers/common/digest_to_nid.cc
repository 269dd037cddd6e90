// Digest NIDs from fetched digests: a digest answers to its names, so the tables are searched by
// name rather than by the record's own number.
#include <iterator>

#include "internal/securitycheck.h"

namespace {

constexpr TsrlDigestNid kStandard[] = {
    {64, "SHA1"},       {675, "SHA2-224"},      {672, "SHA2-256"},      {673, "SHA2-384"},
    {674, "SHA2-512"},  {1094, "SHA2-512/224"}, {1095, "SHA2-512/256"}, {1096, "SHA3-224"},
    {1097, "SHA3-256"}, {1098, "SHA3-384"},     {1099, "SHA3-512"},
};
constexpr TsrlDigestNid kRsaSignExtra[] = {
    {4, "MD5"},   {114, "MD5-SHA1"},  {3, "MD2"},    {257, "MD4"},
    {95, "MDC2"}, {117, "RIPEMD160"}, {1143, "SM3"},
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
