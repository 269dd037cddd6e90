// The pairs of a digest and the HMAC identifier built on it, for the password-based MAC of
// PKCS#12 (RFC 8018 appendix B.1 and the GOST and SHA-3 additions).
#include "internal/evp.h"
#include "tessrel/object_ids.h"

namespace {

struct NidPair {
  int md_nid;
  int hmac_nid;
};

constexpr NidPair kPairs[] = {
    {NID_SHA1, NID_hmacWithSHA1},
    {NID_MD5, NID_hmacWithMD5},
    {NID_SHA224, NID_hmacWithSHA224},
    {NID_SHA256, NID_hmacWithSHA256},
    {NID_SHA384, NID_hmacWithSHA384},
    {NID_SHA512, NID_hmacWithSHA512},
    {NID_md_gost94, NID_id_HMACGostR3411_94},
    {NID_md_gost12_256, NID_id_tc26_hmac_gost_3411_2012_256},
    {NID_md_gost12_512, NID_id_tc26_hmac_gost_3411_2012_512},
    {NID_SHA3_224, NID_id_hmacWithSHA3_224},
    {NID_SHA3_256, NID_id_hmacWithSHA3_256},
    {NID_SHA3_384, NID_id_hmacWithSHA3_384},
    {NID_SHA3_512, NID_id_hmacWithSHA3_512},
    {NID_SHA512_224, NID_hmacWithSHA512_224},
    {NID_SHA512_256, NID_hmacWithSHA512_256},
};

}  // namespace

int evp_hmac_nid_to_md_nid(int hmac_nid) {
  for (const NidPair& p : kPairs)
    if (p.hmac_nid == hmac_nid) return p.md_nid;
  return 0;
}

int evp_md_nid_to_hmac_nid(int md_nid) {
  for (const NidPair& p : kPairs)
    if (p.md_nid == md_nid) return p.hmac_nid;
  return 0;
}
