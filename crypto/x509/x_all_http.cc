// A certificate fetched over HTTP: a plain GET with no proxy, its DER body decoded.
#include "internal/x509.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/http.h"
#include "tessrel/x509.h"

namespace {

constexpr int kBufferSize = 1024;
// The largest response a certificate may come in.
constexpr size_t kMaxCertResponse = 100 * 1024;

}  // namespace

extern "C" X509* X509_load_http(const char* url, BIO* bio, BIO* rbio, int timeout) {
  BIO* mem = TSRL_HTTP_get(url, nullptr, nullptr, bio, rbio, nullptr, nullptr, kBufferSize, nullptr,
                           nullptr, 1, kMaxCertResponse, timeout);
  if (mem == nullptr) return nullptr;
  auto* x = static_cast<X509*>(ASN1_item_d2i_bio(X509_it(), mem, nullptr));
  BIO_free(mem);
  return x;
}
