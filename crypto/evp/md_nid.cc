// The pairs of a digest and the HMAC identifier built on it, for the password-based MAC of
// PKCS#12 (RFC 8018 appendix B.1 and the GOST and SHA-3 additions).
#include "internal/evp.h"

namespace {

struct NidPair {
  int md_nid;
  int hmac_nid;
};

constexpr NidPair kPairs[] = {
    {64, 163},     // SHA1, hmacWithSHA1
    {4, 797},      // MD5, hmacWithMD5
    {675, 798},    // SHA224, hmacWithSHA224
    {672, 799},    // SHA256, hmacWithSHA256
    {673, 800},    // SHA384, hmacWithSHA384
    {674, 801},    // SHA512, hmacWithSHA512
    {809, 810},    // md_gost94, id-HMACGostR3411-94
    {982, 988},    // md_gost12_256, id-tc26-hmac-gost-3411-2012-256
    {983, 989},    // md_gost12_512, id-tc26-hmac-gost-3411-2012-512
    {1096, 1102},  // SHA3-224, id-hmacWithSHA3-224
    {1097, 1103},  // SHA3-256, id-hmacWithSHA3-256
    {1098, 1104},  // SHA3-384, id-hmacWithSHA3-384
    {1099, 1105},  // SHA3-512, id-hmacWithSHA3-512
    {1094, 1193},  // SHA512-224, hmacWithSHA512-224
    {1095, 1194},  // SHA512-256, hmacWithSHA512-256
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
