// AlgorithmIdentifiers of RSA keys and the RSASSA-PSS-params of restricted RSA-PSS keys
// (RFC 8017 appendix A.2.3, RFC 4055). The writer is end-first: elements are written last first.
#include <cstddef>

#include "internal/der.h"
#include "internal/der_algid.h"
#include "internal/err_raise.h"
#include "internal/rsa.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Writes the AlgorithmIdentifier of an RSA key, picking the object identifier by key type and
// adding parameters for a restricted PSS key. tsrl_DER_w_algid_RSA takes the type and parameters
// from the key and hands them to tsrl_DER_w_algid_RSA_PSS, which calls
// tsrl_DER_w_RSASSA_PSS_params when there are restrictions to encode. Each writer is a chain of &&
// steps, so the first failing step stops it and gives 0.
constexpr unsigned char kRsaEncryption[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                            0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr unsigned char kRsassaPss[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                        0xF7, 0x0D, 0x01, 0x01, 0x0A};
constexpr unsigned char kMgf1[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                   0xF7, 0x0D, 0x01, 0x01, 0x08};

// Hash AlgorithmIdentifiers with NULL parameters: SHA-1 (1.3.14.3.2.26) and the SHA-2 family
// (2.16.840.1.101.3.4.2.x).
constexpr unsigned char kSha1Algid[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                        0x03, 0x02, 0x1A, 0x05, 0x00};
struct Sha2Algid {
  unsigned char b[15];
};
// x is the last arc of the hash identifier. The sequence length 0x0D is 13: 11 bytes for the
// identifier element and 2 for the NULL.
constexpr Sha2Algid sha2(unsigned char x) {
  return {{0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, x, 0x05, 0x00}};
}
// Ordered by the hash list, not by arc: SHA-224 is arc 4 but comes first. kHashes refers to these
// entries by index, so both must change together.
constexpr Sha2Algid kSha2[] = {sha2(4), sha2(1), sha2(2), sha2(3), sha2(5), sha2(6)};

struct HashRow {
  int nid;
  const unsigned char* algid;
  size_t n;
};
// SHA-1, SHA-224, SHA-256, SHA-384, SHA-512, SHA-512/224, SHA-512/256.
constexpr HashRow kHashes[] = {
    {NID_sha1, kSha1Algid, sizeof(kSha1Algid)},
    {NID_SHA224, kSha2[0].b, sizeof(kSha2[0].b)},
    {NID_SHA256, kSha2[1].b, sizeof(kSha2[1].b)},
    {NID_SHA384, kSha2[2].b, sizeof(kSha2[2].b)},
    {NID_SHA512, kSha2[3].b, sizeof(kSha2[3].b)},
    {NID_SHA512_224, kSha2[4].b, sizeof(kSha2[4].b)},
    {NID_SHA512_256, kSha2[5].b, sizeof(kSha2[5].b)},
};

const HashRow* find_hash(int nid) {
  for (const HashRow& r : kHashes)
    if (r.nid == nid) return &r;
  return nullptr;
}

// [1] SEQUENCE { id-mgf1, hash AlgorithmIdentifier }.
int write_mgf1(WPACKET* pkt, int tag, const HashRow& hash) {
  // The hash is written before id-mgf1 so that it follows it in the finished encoding.
  return tsrl_DER_w_begin_sequence(pkt, tag) &&
         tsrl_DER_w_precompiled(pkt, DER_NO_CONTEXT, hash.algid, hash.n) &&
         tsrl_DER_w_precompiled(pkt, DER_NO_CONTEXT, kMgf1, sizeof(kMgf1)) &&
         tsrl_DER_w_end_sequence(pkt, tag);
}

}  // namespace

// Gives 0 for a null or unrestricted pss, which has no parameters to write, so a caller has to
// test for that case first.
int tsrl_DER_w_RSASSA_PSS_params(WPACKET* pkt, int tag, const RSA_PSS_PARAMS_INT* pss) {
  if (pss == nullptr || tsrl_rsa_pss_params_int_is_unrestricted(pss)) return 0;
  const int hashalg = tsrl_rsa_pss_params_int_hashalg(pss);
  const int saltlen = tsrl_rsa_pss_params_int_saltlen(pss);
  const int trailer = tsrl_rsa_pss_params_int_trailerfield(pss);
  // A negative length would become a huge number in the uint32_t cast below.
  if (saltlen < 0) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_SALT_LENGTH);
  if (trailer != 1) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_TRAILER);
  // A null argument makes the accessors return the defaults. DER omits a field that equals its
  // default, so each value is compared before it is written.
  const int default_hash = tsrl_rsa_pss_params_int_hashalg(nullptr);
  const int default_saltlen = tsrl_rsa_pss_params_int_saltlen(nullptr);
  const int default_trailer = tsrl_rsa_pss_params_int_trailerfield(nullptr);

  // Looked up even when the hash is the default and will be omitted, so an unsupported one is
  // refused before any output.
  const HashRow* hash = find_hash(hashalg);
  if (hash == nullptr) return 0;
  const HashRow* mgf1_hash = nullptr;
  if (tsrl_rsa_pss_params_int_maskgenalg(pss) != NID_mgf1) return 0;
  const int mgf1_nid = tsrl_rsa_pss_params_int_maskgenhashalg(pss);
  // SHA-1 is the default for MGF1, so mgf1_hash stays null and field [1] is left out. Any other
  // hash must have a row in kHashes.
  if (mgf1_nid != NID_sha1 && (mgf1_hash = find_hash(mgf1_nid)) == nullptr) return 0;

  // Fields go out from [3] down to [0] and so read [0] to [3] in the result. Against the RFC
  // defaults of SHA-1, salt length 20 and trailer 1, a key with SHA-256 for both hashes and salt
  // length 32 gets [0], [1] and [2] but no [3].
  return tsrl_DER_w_begin_sequence(pkt, tag) &&
         (trailer == default_trailer ||
          tsrl_DER_w_uint32(pkt, 3, static_cast<uint32_t>(trailer))) &&
         (saltlen == default_saltlen ||
          tsrl_DER_w_uint32(pkt, 2, static_cast<uint32_t>(saltlen))) &&
         (mgf1_hash == nullptr || write_mgf1(pkt, 1, *mgf1_hash)) &&
         (hashalg == default_hash || tsrl_DER_w_precompiled(pkt, 0, hash->algid, hash->n)) &&
         tsrl_DER_w_end_sequence(pkt, tag);
}

int tsrl_DER_w_algid_RSA_PSS(WPACKET* pkt, int tag, int rsa_type, const RSA_PSS_PARAMS_INT* pss) {
  switch (rsa_type) {
    case RSA_FLAG_TYPE_RSA:
      return tsrl_DER_w_begin_sequence(pkt, tag) &&
             tsrl_DER_w_precompiled(pkt, DER_NO_CONTEXT, kRsaEncryption, sizeof(kRsaEncryption)) &&
             tsrl_DER_w_end_sequence(pkt, tag);
    case RSA_FLAG_TYPE_RSASSAPSS:
      // The unrestricted test has to come first: it skips the parameter writer, whose 0 for such a
      // key would fail the whole chain. The result is then a sequence with the identifier alone.
      return tsrl_DER_w_begin_sequence(pkt, tag) &&
             (tsrl_rsa_pss_params_int_is_unrestricted(pss) ||
              tsrl_DER_w_RSASSA_PSS_params(pkt, DER_NO_CONTEXT, pss)) &&
             tsrl_DER_w_precompiled(pkt, DER_NO_CONTEXT, kRsassaPss, sizeof(kRsassaPss)) &&
             tsrl_DER_w_end_sequence(pkt, tag);
    default:
      return 0;
  }
}

int tsrl_DER_w_algid_RSA(WPACKET* pkt, int tag, RSA* rsa) {
  return tsrl_DER_w_algid_RSA_PSS(pkt, tag, RSA_test_flags(rsa, RSA_FLAG_TYPE_MASK),
                                  tsrl_rsa_get0_pss_params_int(rsa));
}
