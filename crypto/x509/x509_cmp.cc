// Name comparison and the name hashes. Both read the encodings a name keeps, brought up to date
// first, so a comparison or hash never canonicalises the entries again.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/x509.h"
#include "tessrel/evp.h"

namespace {

// Brings the kept encodings of a changed name up to date.
bool name_current(const X509_NAME* n) {
  if (n->canon_enc != nullptr && !n->modified) return true;
  return i2d_X509_NAME(n, nullptr) >= 0;
}

// The first four bytes of the digest read as a little-endian number, as the hashed certificate
// directories name their files; 0 on failure.
unsigned long digest_hash(const char* alg, TSRL_LIB_CTX* libctx, const char* propq,
                          const void* data, size_t len, bool* ok) {
  *ok = false;
  EVP_MD* md = EVP_MD_fetch(libctx, alg, propq);
  if (md == nullptr) return 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  const int r = EVP_Digest(data, len, out, nullptr, md, nullptr);
  EVP_MD_free(md);
  if (!r) return 0;
  *ok = true;
  return tsrl::bytes::load_le32(out);
}

}  // namespace

extern "C" int X509_NAME_cmp(const X509_NAME* a, const X509_NAME* b) {
  if (b == nullptr) return a != nullptr ? 1 : 0;
  if (a == nullptr) return -1;
  if (!name_current(a) || !name_current(b)) return -2;
  if (a->canon_enclen != b->canon_enclen) return a->canon_enclen < b->canon_enclen ? -1 : 1;
  if (a->canon_enclen == 0) return 0;
  if (a->canon_enc == nullptr || b->canon_enc == nullptr) return -2;
  const int r = memcmp(a->canon_enc, b->canon_enc, static_cast<size_t>(a->canon_enclen));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

extern "C" unsigned long X509_NAME_hash_ex(const X509_NAME* x, TSRL_LIB_CTX* libctx,
                                           const char* propq, int* pok) {
  bool ok = false;
  unsigned long ret = 0;
  if (x != nullptr && i2d_X509_NAME(x, nullptr) >= 0) {
    static constexpr unsigned char kEmpty[1] = {0};
    const unsigned char* data = x->canon_enc != nullptr ? x->canon_enc : kEmpty;
    ret = digest_hash("SHA1", libctx, propq, data, static_cast<size_t>(x->canon_enclen), &ok);
  }
  if (pok != nullptr) *pok = ok ? 1 : 0;
  return ret;
}

extern "C" unsigned long X509_NAME_hash_old(const X509_NAME* x) {
  if (x == nullptr || i2d_X509_NAME(x, nullptr) < 0) return 0;
  bool ok = false;
  return digest_hash("MD5", nullptr, "-fips", x->bytes->data, x->bytes->length, &ok);
}
