/*
 * Assembles DER by hand and wraps library encodings as strings, so that pieces can be joined by
 * plain concatenation. Extensions are made separately and gathered on a stack.
 */
#include "support/crl_parts.h"

#include <gtest/gtest.h>

#include "tessrel/crypto.h"
#include "tessrel/objects.h"

namespace tsrl::test {

std::string tlv(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = content.size();
  // Below 128 the length is one byte. 200 bytes of content give 81 c8 and 300 give 82 01 2c. Two
  // length bytes are the limit, so content must stay below 65536 bytes.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += '\x81';
    out += static_cast<char>(n);
  } else {
    out += '\x82';
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  }
  return out + content;
}

std::string name_der(const X509_NAME* nm) {
  unsigned char* der = nullptr;
  // With der null the encoder allocates the buffer, which is freed below. A failure gives an empty
  // string.
  const int n = i2d_X509_NAME(nm, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

std::string crl_der(const X509_CRL* crl) {
  unsigned char* der = nullptr;
  const int n = i2d_X509_CRL(crl, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

X509_EXTENSION* make_ext(int nid, bool critical, const std::string& value) {
  X509_EXTENSION* ext = X509_EXTENSION_new();
  ext->object = OBJ_nid2obj(nid);
  // 0xff is DER's encoding of TRUE.
  ext->critical = critical ? 0xff : 0;
  EXPECT_EQ(ASN1_STRING_set(&ext->value, value.data(), static_cast<int>(value.size())), 1);
  return ext;
}

void push_ext(TESSREL_STACK** exts, X509_EXTENSION* ext) {
  if (*exts == nullptr) *exts = TESSREL_sk_new_null();
  // The push returns the new number of elements, so 0 means it failed.
  ASSERT_GT(TESSREL_sk_push(*exts, ext), 0);
}

}  // namespace tsrl::test
