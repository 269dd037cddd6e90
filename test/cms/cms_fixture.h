// What the CMS suites share: the certtool-made data files, their DER, and owning handles.
#pragma once

#include <memory>
#include <string>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/cms.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test::cms {

inline std::string data_path(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR "/test/cms/data/") + name;
}

// The copy runs over the string's whole length, so zero bytes inside DER are kept.
inline Bytes data_file(const std::string& name) {
  const std::string s = read_file(data_path(name));
  return Bytes(s.begin(), s.end());
}

struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct BioFree {
  // Frees the whole chain from this BIO on, so a BioPtr must hold the head, and nothing linked
  // behind it may have another owner.
  void operator()(BIO* b) const { BIO_free_all(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

inline CmsPtr decode(const Bytes& der) {
  // The decoder advances the pointer it is given, hence the local copy. Failed decoding gives an
  // empty CmsPtr.
  const unsigned char* p = der.data();
  return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

inline Bytes encode(const CMS_ContentInfo* cms) {
  // A null output pointer makes the encoder allocate the buffer, which is released here after
  // copying. Failure gives empty Bytes.
  unsigned char* out = nullptr;
  const int n = i2d_CMS_ContentInfo(cms, &out);
  if (n <= 0) return {};
  Bytes b(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

inline X509Ptr load_cert(const std::string& name) {
  BioPtr bio(BIO_new_file(data_path(name).c_str(), "r"));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The bytes written so far into a memory BIO.
inline Bytes mem_contents(BIO* mem) {
  char* p = nullptr;
  // Looks at the BIO's own buffer without consuming it, so a test can still read the same data
  // afterwards.
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  return n > 0 ? Bytes(p, p + n) : Bytes{};
}

}  // namespace tsrl::test::cms
