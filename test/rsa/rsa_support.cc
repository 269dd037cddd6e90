/*
 * Builds the keys, numbers and digests that the RSA suites test with. Keys come from raw
 * components, from generation, or from DER, where pkcs8_private_key strips the wrapper and
 * private_key_der parses what is left. generated_key runs inside a SeededDraws scope, which swaps
 * the library's random source for a generator over the shared g_draws state, so equal seeds give
 * equal keys. Failures come back as null pointers, empty bytes or 0 instead of stopping the test.
 */
#include "rsa_support.h"

#include <cstring>
#include <vector>

namespace tsrl::test::rsa {

BIGNUM* bn(const Bytes& b) { return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr); }

BnPtr bn_hex(const char* hex) {
  BIGNUM* r = nullptr;
  BN_hex2bn(&r, hex);
  return BnPtr(r);
}

Bytes bytes_of(const BIGNUM* b) {
  // Rounds up to whole bytes, 1025 bits giving 129; zero gives an empty result.
  Bytes out(static_cast<size_t>((BN_num_bits(b) + 7) / 8));
  BN_bn2bin(b, out.data());
  return out;
}

RsaPtr key_from_components(const Bytes& n, const Bytes& e, const Bytes& d, const Bytes& p,
                           const Bytes& q, const Bytes& dp, const Bytes& dq, const Bytes& qi) {
  RsaPtr r(RSA_new());
  if (!r) return r;
  // Once they succeed, the set0 calls own the fresh numbers, so nothing is freed here. An empty d
  // leaves a public key.
  if (!RSA_set0_key(r.get(), bn(n), bn(e), d.empty() ? nullptr : bn(d))) return nullptr;
  if (!p.empty() && !RSA_set0_factors(r.get(), bn(p), bn(q))) return nullptr;
  if (!dp.empty() && !RSA_set0_crt_params(r.get(), bn(dp), bn(dq), bn(qi))) return nullptr;
  return r;
}

RsaPtr public_key(const Bytes& n, const Bytes& e) {
  return key_from_components(n, e, {}, {}, {}, {}, {}, {});
}

namespace {

// Reads one DER header at p; returns the content length and moves p to the content.
bool der_header(const unsigned char*& p, const unsigned char* end, unsigned char tag, size_t* len) {
  if (end - p < 2 || *p++ != tag) return false;
  size_t l = *p++;
  if (l & 0x80) {
    int n = static_cast<int>(l & 0x7f);
    // Takes one to three length bytes, 82 01 22 being 0x122 = 290, and refuses 80, the indefinite
    // form.
    if (n == 0 || n > 3 || end - p < n) return false;
    l = 0;
    while (n-- > 0) l = (l << 8) | *p++;
  }
  if (static_cast<size_t>(end - p) < l) return false;
  *len = l;
  return true;
}

}  // namespace

Bytes pkcs8_private_key(const Bytes& pkcs8) {
  const unsigned char* p = pkcs8.data();
  const unsigned char* end = p + pkcs8.size();
  size_t len;
  if (!der_header(p, end, 0x30, &len)) return {};
  if (!der_header(p, end, 0x02, &len)) return {};
  // Version and algorithm are stepped over unread, whereas the outer SEQUENCE was entered, so the
  // next header is looked for inside it.
  p += len;
  if (!der_header(p, end, 0x30, &len)) return {};
  p += len;
  if (!der_header(p, end, 0x04, &len)) return {};
  return Bytes(p, p + len);
}

RsaPtr private_key_der(const Bytes& der) {
  const unsigned char* p = der.data();
  return RsaPtr(d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

namespace {

struct DigestRow {
  const char* vector_name;
  const char* fetch;
  int nid;
};
constexpr DigestRow kDigests[] = {
    {"SHA-1", "SHA1", 64},
    {"SHA-224", "SHA2-224", 675},
    {"SHA-256", "SHA2-256", 672},
    {"SHA-384", "SHA2-384", 673},
    {"SHA-512", "SHA2-512", 674},
    {"SHA-512/224", "SHA2-512/224", 1094},
    {"SHA-512/256", "SHA2-512/256", 1095},
    {"SHA3-224", "SHA3-224", 1096},
    {"SHA3-256", "SHA3-256", 1097},
    {"SHA3-384", "SHA3-384", 1098},
    {"SHA3-512", "SHA3-512", 1099},
    {"MD5", "MD5", 4},
};

}  // namespace

const char* fetch_name(const std::string& vector_name) {
  for (const auto& r : kDigests)
    if (vector_name == r.vector_name) return r.fetch;
  return nullptr;
}

int digest_nid(const std::string& vector_name) {
  for (const auto& r : kDigests)
    if (vector_name == r.vector_name) return r.nid;
  return 0;
}

Bytes Md::digest(const Bytes& msg) const {
  Bytes out(static_cast<size_t>(EVP_MD_get_size(md_)));
  unsigned int len = 0;
  if (!EVP_Digest(msg.data(), msg.size(), out.data(), &len, md_, nullptr)) return {};
  out.resize(len);
  return out;
}

namespace {

struct DrawState {
  uint64_t state;
};
// The test program's own state (test code, not the library's data block).
DrawState g_draws{0};

int seeded_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  for (size_t i = 0; i < len; ++i) {
    // The state advances once per output byte, which takes the low eight bits, so the stream does
    // not depend on how the library splits its requests.
    uint64_t z = (g_draws.state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    buf[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  return 1;
}

}  // namespace

SeededDraws::SeededDraws(uint64_t seed) {
  // Seeded before the source goes in. The state is shared between scopes: an inner scope puts back
  // the source at its end, but not the outer one's position.
  g_draws.state = seed;
  prev_ = tsrl_bn_set_rand_source(&seeded_source);
}

SeededDraws::~SeededDraws() { tsrl_bn_set_rand_source(prev_); }

RsaPtr generated_key(int bits, int primes, uint64_t seed, unsigned long e) {
  SeededDraws draws(seed);
  RsaPtr r(RSA_new());
  BnPtr ebn(BN_new());
  if (!r || !ebn || !BN_set_word(ebn.get(), static_cast<BN_ULONG>(e))) return nullptr;
  if (!RSA_generate_multi_prime_key(r.get(), bits, primes, ebn.get(), nullptr)) return nullptr;
  return r;
}

int last_rsa_reason() {
  unsigned long err = ERR_peek_last_error();
  if (ERR_GET_LIB(err) != ERR_LIB_RSA) return 0;
  return ERR_GET_REASON(err);
}

}  // namespace tsrl::test::rsa
