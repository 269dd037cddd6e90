// The numeric RSA-PSS restrictions of a key and the digest names they use.
#include <cstring>

#include "internal/object_ids.h"
#include "internal/rsa.h"

namespace {

// Holds a key's PSS restrictions as plain numbers, with setters, getters and the mapping between
// digest identifiers and names. The setters store what they are given without checking it, so
// callers validate first, while the name table defines which digests can be expressed. Getters
// answer with the defaults when there is no structure at all.
struct NidName {
  int nid;
  const char* name;
};
constexpr NidName kDigestNames[] = {
    {NID_SHA1, "SHA1"},
    {NID_SHA224, "SHA2-224"},
    {NID_SHA256, "SHA2-256"},
    {NID_SHA384, "SHA2-384"},
    {NID_SHA512, "SHA2-512"},
    {NID_SHA512_224, "SHA2-512/224"},
    {NID_SHA512_256, "SHA2-512/256"},
};

// Positional values, so they must follow the declaration order of the structure's fields: SHA-1,
// MGF1 over SHA-1, a 20-byte salt and trailer 1.
constexpr RSA_PSS_PARAMS_INT kDefaults = {NID_SHA1, NID_MGF1, NID_SHA1, 20, 1};

}  // namespace

int tsrl_rsa_pss_params_int_set_defaults(RSA_PSS_PARAMS_INT* p) {
  if (p == nullptr) return 0;
  *p = kDefaults;
  return 1;
}

// Unrestricted means null or all zero. A structure filled by the defaults setter is therefore a
// real restriction, to SHA-1 with a salt of 20.
int tsrl_rsa_pss_params_int_is_unrestricted(const RSA_PSS_PARAMS_INT* p) {
  static constexpr RSA_PSS_PARAMS_INT kEmpty = {0, 0, 0, 0, 0};
  return p == nullptr || std::memcmp(p, &kEmpty, sizeof(*p)) == 0 ? 1 : 0;
}

int tsrl_rsa_pss_params_int_copy(RSA_PSS_PARAMS_INT* to, const RSA_PSS_PARAMS_INT* from) {
  *to = *from;
  return 1;
}

int tsrl_rsa_pss_params_int_set_hashalg(RSA_PSS_PARAMS_INT* p, int nid) {
  if (p == nullptr) return 0;
  p->hash_algorithm_nid = nid;
  return 1;
}
int tsrl_rsa_pss_params_int_set_maskgenhashalg(RSA_PSS_PARAMS_INT* p, int nid) {
  if (p == nullptr) return 0;
  p->mask_gen_hash_nid = nid;
  return 1;
}
int tsrl_rsa_pss_params_int_set_saltlen(RSA_PSS_PARAMS_INT* p, int saltlen) {
  if (p == nullptr) return 0;
  p->salt_len = saltlen;
  return 1;
}
int tsrl_rsa_pss_params_int_set_trailerfield(RSA_PSS_PARAMS_INT* p, int trailerfield) {
  if (p == nullptr) return 0;
  p->trailer_field = trailerfield;
  return 1;
}

// Only a null pointer gives the default. An all-zero structure yields 0, so test for an
// unrestricted key first; the same holds for the getters below.
int tsrl_rsa_pss_params_int_hashalg(const RSA_PSS_PARAMS_INT* p) {
  return p == nullptr ? kDefaults.hash_algorithm_nid : p->hash_algorithm_nid;
}
int tsrl_rsa_pss_params_int_maskgenalg(const RSA_PSS_PARAMS_INT* p) {
  return p == nullptr ? kDefaults.mask_gen_algorithm_nid : p->mask_gen_algorithm_nid;
}
int tsrl_rsa_pss_params_int_maskgenhashalg(const RSA_PSS_PARAMS_INT* p) {
  return p == nullptr ? kDefaults.mask_gen_hash_nid : p->mask_gen_hash_nid;
}
int tsrl_rsa_pss_params_int_saltlen(const RSA_PSS_PARAMS_INT* p) {
  return p == nullptr ? kDefaults.salt_len : p->salt_len;
}
int tsrl_rsa_pss_params_int_trailerfield(const RSA_PSS_PARAMS_INT* p) {
  return p == nullptr ? kDefaults.trailer_field : p->trailer_field;
}

// Null marks a digest outside the table, which the parameter decoder uses to refuse it.
const char* tsrl_rsa_pss_digest_nid2name(int nid) {
  for (const auto& e : kDigestNames)
    if (e.nid == nid) return e.name;
  return nullptr;
}

// Matches by algorithm name rather than by pointer or identifier; 0 stands for null and for
// unlisted digests.
int tsrl_rsa_pss_digest_md2nid(const EVP_MD* md) {
  if (md == nullptr) return 0;
  for (const auto& e : kDigestNames)
    if (EVP_MD_is_a(md, e.name)) return e.nid;
  return 0;
}

const char* tsrl_rsa_pss_mgf_nid2name(int nid) { return nid == NID_MGF1 ? "MGF1" : nullptr; }
