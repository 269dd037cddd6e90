// AlgorithmIdentifier writers for the signatures and keys without parameters: DSA and ECDSA
// (RFC 3279, RFC 5758, NIST CSOR for SHA-3), RSA PKCS#1 v1.5 (RFC 8017, RFC 4055), SM2 with SM3
// (GM/T 0006) and the RFC 8410 curves. The writer is end-first: elements are written last first.
#include <cstddef>

#include "internal/der.h"
#include "internal/der_algid.h"
#include "internal/object_ids.h"
#include "tessrel/objects.h"

namespace {

// Complete OBJECT IDENTIFIER elements.
constexpr unsigned char kDsaSha1[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03};
// Arc 1.2.840.10045.4.1 is one level shorter than the SHA-2 identifiers of ECDSA, so it takes 9
// bytes and cannot come from ecdsa_sha2.
constexpr unsigned char kEcdsaSha1[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};
// This identifier and the RIPEMD-160 one lie outside the PKCS #1 arc, so they are spelled out
// instead of built by pkcs1.
constexpr unsigned char kMdc2Rsa[] = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x0E};
constexpr unsigned char kRipemd160Rsa[] = {0x06, 0x06, 0x2B, 0x24, 0x03, 0x03, 0x01, 0x02};
constexpr unsigned char kSm2Sm3[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};

// 2.16.840.1.101.3.4.3.x: the NIST signature arc.
struct Oid11 {
  unsigned char b[11];
};
// x must stay below 128: a larger arc needs two bytes in base 128, and the fixed length 0x09 would
// no longer be right.
constexpr Oid11 nist_sig(unsigned char x) {
  return {{0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, x}};
}
// 1.2.840.113549.1.1.x: PKCS #1.
constexpr Oid11 pkcs1(unsigned char x) {
  return {{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, x}};
}
// 1.2.840.10045.4.3.x: ECDSA with a SHA-2 digest.
struct Oid10 {
  unsigned char b[10];
};
// Eight content bytes after tag and length, so these elements are 10 bytes long where those of
// nist_sig are 11.
constexpr Oid10 ecdsa_sha2(unsigned char x) {
  return {{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, x}};
}

// oid points at a whole element, tag and length included, and n is its full size, so the bytes can
// be copied out as they are.
struct Row {
  int nid;
  const unsigned char* oid;
  size_t n;
};

constexpr Oid11 kDsaSha2[] = {nist_sig(1), nist_sig(2), nist_sig(3), nist_sig(4)};
constexpr Oid11 kDsaSha3[] = {nist_sig(5), nist_sig(6), nist_sig(7), nist_sig(8)};
constexpr Oid10 kEcdsaSha2[] = {ecdsa_sha2(1), ecdsa_sha2(2), ecdsa_sha2(3), ecdsa_sha2(4)};
// DSA and ECDSA with SHA-3 and RSA with SHA-3 share one arc: 5 to 8 are DSA, 9 to 12 ECDSA and 13
// to 16 RSA.
constexpr Oid11 kEcdsaSha3[] = {nist_sig(9), nist_sig(10), nist_sig(11), nist_sig(12)};
// Ordered by arc, which puts SHA-224 (0x0E) after SHA-512 (0x0D). kRsaRows picks entries by index,
// so SHA-224 is index 7 there; inserting a value in the middle would shift the later rows to wrong
// identifiers.
constexpr Oid11 kRsaPkcs1[] = {pkcs1(2),    pkcs1(3),    pkcs1(4),    pkcs1(5),    pkcs1(0x0B),
                               pkcs1(0x0C), pkcs1(0x0D), pkcs1(0x0E), pkcs1(0x0F), pkcs1(0x10)};
constexpr Oid11 kRsaSha3[] = {nist_sig(0x0D), nist_sig(0x0E), nist_sig(0x0F), nist_sig(0x10)};

constexpr Row kDsaRows[] = {
    {NID_SHA1, kDsaSha1, sizeof(kDsaSha1)}, {NID_SHA224, kDsaSha2[0].b, 11},
    {NID_SHA256, kDsaSha2[1].b, 11},        {NID_SHA384, kDsaSha2[2].b, 11},
    {NID_SHA512, kDsaSha2[3].b, 11},        {NID_SHA3_224, kDsaSha3[0].b, 11},
    {NID_SHA3_256, kDsaSha3[1].b, 11},      {NID_SHA3_384, kDsaSha3[2].b, 11},
    {NID_SHA3_512, kDsaSha3[3].b, 11},
};
// The sizes differ within this table: 10 for SHA-2 and 11 for SHA-3. A wrong n would cut the
// element short or read past its array.
constexpr Row kEcdsaRows[] = {
    {NID_SHA1, kEcdsaSha1, sizeof(kEcdsaSha1)}, {NID_SHA224, kEcdsaSha2[0].b, 10},
    {NID_SHA256, kEcdsaSha2[1].b, 10},          {NID_SHA384, kEcdsaSha2[2].b, 10},
    {NID_SHA512, kEcdsaSha2[3].b, 10},          {NID_SHA3_224, kEcdsaSha3[0].b, 11},
    {NID_SHA3_256, kEcdsaSha3[1].b, 11},        {NID_SHA3_384, kEcdsaSha3[2].b, 11},
    {NID_SHA3_512, kEcdsaSha3[3].b, 11},
};
constexpr Row kRsaRows[] = {
    {NID_MD2, kRsaPkcs1[0].b, 11},          {NID_MD4, kRsaPkcs1[1].b, 11},
    {NID_MD5, kRsaPkcs1[2].b, 11},          {NID_SHA1, kRsaPkcs1[3].b, 11},
    {NID_SHA256, kRsaPkcs1[4].b, 11},       {NID_SHA384, kRsaPkcs1[5].b, 11},
    {NID_SHA512, kRsaPkcs1[6].b, 11},       {NID_SHA224, kRsaPkcs1[7].b, 11},
    {NID_SHA512_224, kRsaPkcs1[8].b, 11},   {NID_SHA512_256, kRsaPkcs1[9].b, 11},
    {NID_SHA3_224, kRsaSha3[0].b, 11},      {NID_SHA3_256, kRsaSha3[1].b, 11},
    {NID_SHA3_384, kRsaSha3[2].b, 11},      {NID_SHA3_512, kRsaSha3[3].b, 11},
    {NID_MDC2, kMdc2Rsa, sizeof(kMdc2Rsa)}, {NID_RIPEMD160, kRipemd160Rsa, sizeof(kRipemd160Rsa)},
};

// N is deduced from the table, so a row added there is found without further changes. Null means
// the digest has no identifier for that key type.
template <size_t N>
const Row* find(const Row (&rows)[N], int nid) {
  for (const Row& r : rows)
    if (r.nid == nid) return &r;
  return nullptr;
}

// SEQUENCE { oid } or, with a NULL, SEQUENCE { oid, NULL }.
int write_algid(WPACKET* pkt, int tag, const unsigned char* oid, size_t n, bool null_params) {
  // The NULL is written ahead of the identifier so that it ends up behind it. Only the outer
  // sequence gets the caller's tag.
  return tsrl_DER_w_begin_sequence(pkt, tag) &&
         (!null_params || tsrl_DER_w_null(pkt, DER_NO_CONTEXT)) &&
         tsrl_DER_w_precompiled(pkt, DER_NO_CONTEXT, oid, n) && tsrl_DER_w_end_sequence(pkt, tag);
}

constexpr unsigned char kX25519[] = {0x06, 0x03, 0x2B, 0x65, 0x6E};
constexpr unsigned char kX448[] = {0x06, 0x03, 0x2B, 0x65, 0x6F};
constexpr unsigned char kEd25519[] = {0x06, 0x03, 0x2B, 0x65, 0x70};
constexpr unsigned char kEd448[] = {0x06, 0x03, 0x2B, 0x65, 0x71};

}  // namespace

// The result is 0 both for a digest without a row and for a failed write, unlike
// tsrl_DER_w_sigalg_RSA, which tells them apart.
int tsrl_DER_w_sigalg_DSA(WPACKET* pkt, int tag, const void* /*key*/, int mdnid) {
  const Row* r = find(kDsaRows, mdnid);
  return r != nullptr && write_algid(pkt, tag, r->oid, r->n, false);
}

int tsrl_DER_w_sigalg_ECDSA(WPACKET* pkt, int tag, const void* /*key*/, int mdnid) {
  const Row* r = find(kEcdsaRows, mdnid);
  return r != nullptr && write_algid(pkt, tag, r->oid, r->n, false);
}

// Has three results: 1 for success, 0 for a failed write and -1 for an unlisted digest. Callers
// must test for a value above 0, since -1 also counts as true.
int tsrl_DER_w_sigalg_RSA(WPACKET* pkt, int tag, int mdnid) {
  const Row* r = find(kRsaRows, mdnid);
  if (r == nullptr) return -1;  // a digest that cannot be used with RSA, not a writer failure
  // PKCS #1 v1.5 signature identifiers carry an explicit NULL, whereas the other writers here
  // leave the parameters out.
  return write_algid(pkt, tag, r->oid, r->n, true);
}

// SM3 is the only digest accepted; for another one the packet is not touched and the result is 0.
int tsrl_DER_w_sigalg_SM2(WPACKET* pkt, int tag, const void* /*key*/, int mdnid) {
  return mdnid == NID_SM3 && write_algid(pkt, tag, kSm2Sm3, sizeof(kSm2Sm3), false);
}

// RFC 8410 requires the parameters to be absent for all four curves, hence no NULL here or in the
// three writers below.
int tsrl_DER_w_algid_X25519(WPACKET* pkt, int tag) {
  return write_algid(pkt, tag, kX25519, sizeof(kX25519), false);
}
int tsrl_DER_w_algid_X448(WPACKET* pkt, int tag) {
  return write_algid(pkt, tag, kX448, sizeof(kX448), false);
}
int tsrl_DER_w_algid_ED25519(WPACKET* pkt, int tag) {
  return write_algid(pkt, tag, kEd25519, sizeof(kEd25519), false);
}
int tsrl_DER_w_algid_ED448(WPACKET* pkt, int tag) {
  return write_algid(pkt, tag, kEd448, sizeof(kEd448), false);
}
