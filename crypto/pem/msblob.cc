// Microsoft key blobs: the 16-byte header (type, version, reserved, key algorithm, magic, bit
// length) and the RSA and DSA bodies, every integer unsigned little-endian at a fixed width.
#include <cstring>

#include "internal/bn.h"
#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/pvk.h"
#include "internal/scope_exit.h"
#include "tessrel/bn.h"

namespace {

using tsrl::bytes::load_le32;
using tsrl::bytes::store_le32;

// Converts RSA and DSA keys to and from blobs, in memory or from a BIO. Reading goes from
// tsrl_do_blob_header, which settles key kind and bit length, through tsrl_blob_length, which says
// how many body bytes must be present, to the reader for that kind. The readers do no bounds
// checks, so that length check has to come first. Writing runs a shape check first, because the
// body writers ignore padding failures and rely on each number fitting its field. Field order and
// widths must agree between the writers, the readers and tsrl_blob_length.
constexpr unsigned char kPublicBlob = 6;
constexpr unsigned char kPrivateBlob = 7;
constexpr unsigned char kBlobVersion = 2;
// Key algorithm values, written into bytes 4 to 7 of the header; the parser here does not look at
// them.
constexpr uint32_t kRsaKeyExchange = 0xA400;
constexpr uint32_t kDssSignature = 0x2200;
// "RSA1", "RSA2", "DSS1", "DSS2" in file order.
constexpr uint32_t kMagicRsaPublic = 0x31415352;
constexpr uint32_t kMagicRsaPrivate = 0x32415352;
constexpr uint32_t kMagicDssPublic = 0x31535344;
constexpr uint32_t kMagicDssPrivate = 0x32535344;
// DSA q and x are 160 bits; the 24 bytes of seed information are written as 0xFF.
constexpr int kDsaSubgroupBytes = 20;
constexpr int kDsaSeedInfo = 24;
// The largest body a stream reader allocates.
constexpr unsigned kMaxStreamBody = 102400;

// Bytes for a number as long as the modulus, and for one half as long, both rounded up: 2048 bits
// give 256 and 128, 1025 bits give 129 and 65.
unsigned full_bytes(unsigned bitlen) { return (bitlen + 7) / 8; }
unsigned half_bytes(unsigned bitlen) { return (bitlen + 15) / 16; }

// The number of n bytes at *in, which is advanced; null on failure (recorded as "BN lib").
BIGNUM* read_number(const unsigned char** in, unsigned n) {
  // There is no length argument, so the caller must already know that n bytes are there. The
  // number returned belongs to the caller.
  BIGNUM* b = BN_lebin2bn(*in, static_cast<int>(n), nullptr);
  if (b == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_BN_LIB);
  *in += n;
  return b;
}

// Writes b right-aligned in n little-endian bytes at *out and advances it.
void write_number(unsigned char** out, const BIGNUM* b, int n) {
  (void)BN_bn2lebinpad(b, *out, n);
  *out += n;
}

// A missing number does not fit either. With a 2048-bit modulus the half fields have 128 bytes, so
// a 1024-bit prime passes and a 1025-bit one, needing 129, does not.
bool fits(const BIGNUM* b, int bytes) { return b != nullptr && (BN_num_bits(b) + 7) / 8 <= bytes; }

// The header fields that depend on the key; bitlen also fixes the width of the body's fields.
struct BlobShape {
  unsigned bitlen;
  uint32_t magic;
  uint32_t keyalg;
};

// Checks that the key can be written as a blob and gives its header fields.
bool rsa_shape(const RSA* rsa, int ispub, BlobShape* s) {
  const BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
  RSA_get0_key(rsa, &n, &e, &d);
  // The exponent e has a fixed field of 4 bytes, hence the limit of 32 bits.
  if (n == nullptr || e == nullptr || BN_num_bits(e) > 32) return false;
  s->bitlen = static_cast<unsigned>(BN_num_bits(n));
  const int nbyte = static_cast<int>(full_bytes(s->bitlen));
  const int hnbyte = static_cast<int>(half_bytes(s->bitlen));
  if (!ispub) {
    RSA_get0_factors(rsa, &p, &q);
    RSA_get0_crt_params(rsa, &dmp1, &dmq1, &iqmp);
    // A private blob has a field for each of these, so a key that holds only n, e and d cannot be
    // written as one.
    if (!fits(d, nbyte) || !fits(iqmp, hnbyte) || !fits(p, hnbyte) || !fits(q, hnbyte) ||
        !fits(dmp1, hnbyte) || !fits(dmq1, hnbyte))
      return false;
  }
  s->magic = ispub ? kMagicRsaPublic : kMagicRsaPrivate;
  s->keyalg = kRsaKeyExchange;
  return true;
}

bool dsa_shape(const DSA* dsa, int ispub, BlobShape* s) {
  const BIGNUM *p, *q, *g, *y, *x;
  DSA_get0_pqg(dsa, &p, &q, &g);
  DSA_get0_key(dsa, &y, &x);
  if (p == nullptr || q == nullptr || g == nullptr) return false;
  const int bitlen = BN_num_bits(p);
  // p has to fill whole bytes and q must be exactly 160 bits, since the blob gives q a fixed
  // 20-byte field and records no length for it.
  if ((bitlen & 7) != 0 || BN_num_bits(q) != 160 || BN_num_bits(g) > bitlen) return false;
  // Only the half that will be written is checked: y for a public blob, x for a private one.
  if (ispub ? (y == nullptr || BN_num_bits(y) > bitlen) : (x == nullptr || BN_num_bits(x) > 160))
    return false;
  s->bitlen = static_cast<unsigned>(bitlen);
  s->magic = ispub ? kMagicDssPublic : kMagicDssPrivate;
  s->keyalg = kDssSignature;
  return true;
}

void write_rsa_body(unsigned char** out, const RSA* rsa, int ispub, unsigned bitlen) {
  const BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
  RSA_get0_key(rsa, &n, &e, &d);
  const int nbyte = static_cast<int>(full_bytes(bitlen));
  const int hnbyte = static_cast<int>(half_bytes(bitlen));
  write_number(out, e, 4);
  write_number(out, n, nbyte);
  if (ispub) return;
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dmp1, &dmq1, &iqmp);
  // The factors and CRT values come before d; tsrl_b2i_RSA_after_header reads them back in this
  // same order.
  for (const BIGNUM* b : {p, q, dmp1, dmq1, iqmp}) write_number(out, b, hnbyte);
  write_number(out, d, nbyte);
}

void write_dsa_body(unsigned char** out, const DSA* dsa, int ispub, unsigned bitlen) {
  const BIGNUM *p, *q, *g, *y, *x;
  DSA_get0_pqg(dsa, &p, &q, &g);
  DSA_get0_key(dsa, &y, &x);
  const int nbyte = static_cast<int>(full_bytes(bitlen));
  write_number(out, p, nbyte);
  write_number(out, q, kDsaSubgroupBytes);
  write_number(out, g, nbyte);
  if (ispub)
    write_number(out, y, nbyte);
  else
    write_number(out, x, kDsaSubgroupBytes);
  // The filler has to be written even though it carries nothing, because tsrl_blob_length counts
  // these 24 bytes.
  std::memset(*out, 0xFF, kDsaSeedInfo);
  *out += kDsaSeedInfo;
}

// The RSA or DSA record of a body whose length has been checked.
void* read_body(const unsigned char** p, unsigned bitlen, int isdss, int ispub) {
  // Both readers take ispub and bitlen from the parsed header. The result is an untyped pointer,
  // so the caller needs isdss to know whether it holds an RSA or a DSA.
  void* key = isdss ? static_cast<void*>(tsrl_b2i_DSA_after_header(p, bitlen, ispub))
                    : static_cast<void*>(tsrl_b2i_RSA_after_header(p, bitlen, ispub));
  if (key == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
  return key;
}

}  // namespace

// *pispub and *pisdss are both request and answer: 0 or 1 on entry demands that kind, while
// another value such as -1 accepts either and is replaced by what was found. Gives 1 on success,
// -1 for an unknown magic and 0 for other failures. *in, *pmagic, *pbitlen and *pisdss change only
// on success, but *pispub may already be set when a later check fails.
int tsrl_do_blob_header(const unsigned char** in, unsigned int length, unsigned int* pmagic,
                        unsigned int* pbitlen, int* pisdss, int* pispub) {
  const unsigned char* p = *in;
  if (length < kMsBlobHeaderLength) return 0;
  if (p[0] == kPublicBlob) {
    if (*pispub == 0) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_EXPECTING_PRIVATE_KEY_BLOB);
    *pispub = 1;
  } else if (p[0] == kPrivateBlob) {
    if (*pispub == 1) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_EXPECTING_PUBLIC_KEY_BLOB);
    *pispub = 0;
  } else {
    return 0;
  }
  if (p[1] != kBlobVersion) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_BAD_VERSION_NUMBER);
  // Bytes 2 to 7 (reserved, key algorithm) are ignored.
  const uint32_t magic = load_le32(p + 8);
  const uint32_t bitlen = load_le32(p + 12);
  // *pispub now reflects the type byte, so this also refuses a blob whose type byte and magic
  // disagree, such as a public type with a private magic.
  switch (magic) {
    case kMagicRsaPublic:
    case kMagicDssPublic:
      if (*pispub == 0) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_EXPECTING_PRIVATE_KEY_BLOB);
      break;
    case kMagicRsaPrivate:
    case kMagicDssPrivate:
      if (*pispub == 1) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_EXPECTING_PUBLIC_KEY_BLOB);
      break;
    default:
      return TSRL_FAIL(-1, ERR_LIB_PEM, PEM_R_BAD_MAGIC_NUMBER);
  }
  const int isdss = magic == kMagicDssPublic || magic == kMagicDssPrivate;
  if (isdss && *pisdss == 0) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_EXPECTING_RSA_KEY_BLOB);
  if (!isdss && *pisdss == 1) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_EXPECTING_DSS_KEY_BLOB);
  *pisdss = isdss;
  *pmagic = magic;
  *pbitlen = bitlen;
  *in = p + kMsBlobHeaderLength;
  return 1;
}

// Gives the length of the body alone, without the header. A public RSA blob of 2048 bits has 4 +
// 256 = 260 bytes, a private one 4 + 2 * 256 + 5 * 128 = 1156.
unsigned int tsrl_blob_length(unsigned int bitlen, int isdss, int ispub) {
  // In 64 bits: near 2^32 the 32-bit sums wrap to a small length that would pass every cap.
  const uint64_t nbyte = (uint64_t{bitlen} + 7) / 8;
  const uint64_t hnbyte = (uint64_t{bitlen} + 15) / 16;
  // For DSA, 44 is q (20) and the seed information (24), beside p, g and y; 64 adds x (20), beside
  // p and g. For RSA, 4 is e; a private body has n and d at full width and five numbers at half
  // width.
  const uint64_t n = isdss ? (ispub ? 44 + 3 * nbyte : 64 + 2 * nbyte)
                           : (ispub ? 4 + nbyte : 4 + 2 * nbyte + 5 * hnbyte);
  return n > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(n);
}

// Needs tsrl_blob_length(bitlen, 0, ispub) readable bytes at *in, which moves past the body only
// on success. The caller owns the RSA returned.
RSA* tsrl_b2i_RSA_after_header(const unsigned char** in, unsigned int bitlen, int ispub) {
  const unsigned nbyte = full_bytes(bitlen);
  const unsigned hnbyte = half_bytes(bitlen);
  const unsigned char* p = *in;
  RSA* rsa = RSA_new();
  if (rsa == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_RSA_LIB);
  BIGNUM *e = nullptr, *n = nullptr, *d = nullptr;
  BIGNUM *bp = nullptr, *bq = nullptr, *dmp1 = nullptr, *dmq1 = nullptr, *iqmp = nullptr;
  // Frees whatever has not yet been handed to rsa. That is why each pointer is set to null once a
  // set0 call has succeeded: rsa owns the number from then on, and it would otherwise be freed
  // twice.
  auto clean = tsrl::scope_exit([&] {
    for (BIGNUM* b : {e, n, d, bp, bq, dmp1, dmq1, iqmp}) BN_clear_free(b);
    RSA_free(rsa);
  });
  if ((e = read_number(&p, 4)) == nullptr || (n = read_number(&p, nbyte)) == nullptr)
    return nullptr;
  // The header's bit length is the modulus's; a key read under another would not match its
  // own public key written back.
  if (static_cast<unsigned>(BN_num_bits(n)) != bitlen)
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_INCONSISTENT_HEADER);
  if (!ispub) {
    if ((bp = read_number(&p, hnbyte)) == nullptr || (bq = read_number(&p, hnbyte)) == nullptr ||
        (dmp1 = read_number(&p, hnbyte)) == nullptr ||
        (dmq1 = read_number(&p, hnbyte)) == nullptr ||
        (iqmp = read_number(&p, hnbyte)) == nullptr || (d = read_number(&p, nbyte)) == nullptr)
      return nullptr;
    if (!RSA_set0_factors(rsa, bp, bq)) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_RSA_LIB);
    bp = bq = nullptr;
    if (!RSA_set0_crt_params(rsa, dmp1, dmq1, iqmp))
      return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_RSA_LIB);
    dmp1 = dmq1 = iqmp = nullptr;
  }
  // For a public blob d is still null here, so the key gets only n and e.
  if (!RSA_set0_key(rsa, n, e, d)) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_RSA_LIB);
  n = e = d = nullptr;
  // Keeps the cleanup from freeing the key that is about to be returned.
  clean.release();
  *in = p;
  return rsa;
}

// Same ownership scheme as the RSA reader. On success *in stops after y or x, ahead of the 24
// bytes of seed information, which are not read.
DSA* tsrl_b2i_DSA_after_header(const unsigned char** in, unsigned int bitlen, int ispub) {
  const unsigned nbyte = full_bytes(bitlen);
  const unsigned char* p = *in;
  DSA* dsa = DSA_new();
  if (dsa == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_DSA_LIB);
  BIGNUM *bp = nullptr, *q = nullptr, *g = nullptr, *y = nullptr, *x = nullptr;
  BN_CTX* ctx = nullptr;
  auto clean = tsrl::scope_exit([&] {
    for (BIGNUM* b : {bp, q, g, y, x}) BN_clear_free(b);
    DSA_free(dsa);
  });
  // Separate from the other cleanup, which is released on success: the context has to be freed on
  // that path too.
  auto free_ctx = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  if ((bp = read_number(&p, nbyte)) == nullptr ||
      (q = read_number(&p, kDsaSubgroupBytes)) == nullptr ||
      (g = read_number(&p, nbyte)) == nullptr)
    return nullptr;
  if (static_cast<unsigned>(BN_num_bits(bp)) != bitlen)
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_INCONSISTENT_HEADER);
  if (ispub) {
    if ((y = read_number(&p, nbyte)) == nullptr) return nullptr;
  } else {
    if ((x = read_number(&p, kDsaSubgroupBytes)) == nullptr) return nullptr;
    // x is the secret exponent, so the flag is set before BN_mod_exp uses it, to select the
    // constant-time path.
    BN_set_flags(x, BN_FLG_CONSTTIME);
    // The blob holds no public value: y = g^x mod p.
    if ((y = BN_new()) == nullptr || (ctx = BN_CTX_new()) == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_BN_LIB);
    if (!BN_mod_exp(y, g, x, bp, ctx)) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_BN_LIB);
  }
  if (!DSA_set0_pqg(dsa, bp, q, g)) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_DSA_LIB);
  bp = q = g = nullptr;
  // For a public blob x is null and y came from the blob; for a private one y is the value
  // computed above.
  if (!DSA_set0_key(dsa, y, x)) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_DSA_LIB);
  y = x = nullptr;
  clean.release();
  *in = p;
  return dsa;
}

// length covers header and body. *in itself is not advanced, as the parsing works on a copy of the
// pointer.
void* tsrl_b2i_key(const unsigned char** in, unsigned int length, int* isdss, int* ispub) {
  const unsigned char* p = *in;
  unsigned magic = 0;
  unsigned bitlen = 0;
  if (tsrl_do_blob_header(&p, length, &magic, &bitlen, isdss, ispub) <= 0)
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_KEYBLOB_HEADER_PARSE_ERROR);
  // Cannot wrap below zero, because tsrl_do_blob_header refuses anything shorter than the header.
  length -= kMsBlobHeaderLength;
  // Bytes beyond the body are tolerated; only a shortage is an error.
  if (length < tsrl_blob_length(bitlen, *isdss, *ispub))
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_KEYBLOB_TOO_SHORT);
  return read_body(&p, bitlen, *isdss, *ispub);
}

void* tsrl_b2i_key_bio(BIO* bp, int* isdss, int* ispub) {
  unsigned char header[kMsBlobHeaderLength];
  // Each part is fetched with a single read, and fewer bytes than asked for count as a failure.
  if (BIO_read(bp, header, kMsBlobHeaderLength) != static_cast<int>(kMsBlobHeaderLength))
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_KEYBLOB_TOO_SHORT);
  const unsigned char* p = header;
  unsigned magic = 0;
  unsigned bitlen = 0;
  if (tsrl_do_blob_header(&p, kMsBlobHeaderLength, &magic, &bitlen, isdss, ispub) <= 0)
    return nullptr;
  const unsigned length = tsrl_blob_length(bitlen, *isdss, *ispub);
  // The bit length comes straight from the input, so it is capped before it decides an allocation.
  // A private RSA key of 16384 bits needs 4 + 4096 + 5120 = 9220 bytes, well below the limit.
  if (length > kMaxStreamBody) return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_HEADER_TOO_LONG);
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(length));
  if (buf == nullptr) return nullptr;
  // The body may hold private numbers, so the buffer is wiped on every path, including success.
  auto free_buf = tsrl::scope_exit([&] { TSRL_clear_free(buf, length); });
  if (BIO_read(bp, buf, static_cast<int>(length)) != static_cast<int>(length))
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_KEYBLOB_TOO_SHORT);
  p = buf;
  return read_body(&p, bitlen, *isdss, *ispub);
}

// Gives the total length, or -1 on failure. A null out only asks for the length. If *out is null,
// a block is allocated that the caller must free, and *out points to its start; otherwise *out
// must have room for the whole blob and is moved past it.
int tsrl_i2b_key(unsigned char** out, const RSA* rsa, const DSA* dsa, int ispub) {
  BlobShape s{};
  // rsa takes precedence if both keys are given; with neither, the shape check counts as failed.
  const bool ok =
      rsa != nullptr ? rsa_shape(rsa, ispub, &s) : dsa != nullptr && dsa_shape(dsa, ispub, &s);
  if (!ok) return TSRL_FAIL(-1, ERR_LIB_PEM, PEM_R_UNSUPPORTED_KEY_COMPONENTS);
  const unsigned body = tsrl_blob_length(s.bitlen, rsa == nullptr, ispub);
  const int outlen = static_cast<int>(kMsBlobHeaderLength + body);
  if (out == nullptr) return outlen;
  unsigned char* p = *out;
  if (p == nullptr) {
    p = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(outlen)));
    if (p == nullptr) return -1;
    *out = p;
  } else {
    *out += outlen;
  }
  // From here on nothing can fail: the shape check has settled that the numbers fit, and the
  // length matches what the body writer produces.
  p[0] = ispub ? kPublicBlob : kPrivateBlob;
  p[1] = kBlobVersion;
  p[2] = p[3] = 0;
  store_le32(p + 4, s.keyalg);
  store_le32(p + 8, s.magic);
  store_le32(p + 12, s.bitlen);
  p += kMsBlobHeaderLength;
  if (rsa != nullptr)
    write_rsa_body(&p, rsa, ispub, s.bitlen);
  else
    write_dsa_body(&p, dsa, ispub, s.bitlen);
  return outlen;
}
