// The older signing and verification of a value written by a plain encoding function (not an
// item descriptor): the digest's own signature identifier, and the sign and verify finals.
#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

// The DER of data written by i2d into a new buffer, wiped and freed with the object.
class Encoding {
 public:
  ~Encoding() {
    if (buf_ != nullptr) TSRL_clear_free(buf_, len_);
  }
  // -1 after "internal error" when the value has no encoding, 0 when the allocation fails.
  int encode(i2d_of_void* i2d, const char* data) {
    const int inl = tsrl::bridge::call(i2d, static_cast<const void*>(data),
                                       static_cast<unsigned char**>(nullptr));
    if (inl <= 0) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_INTERNAL_ERROR);
    len_ = static_cast<size_t>(inl);
    if ((buf_ = static_cast<unsigned char*>(TSRL_malloc(len_))) == nullptr) return 0;
    unsigned char* p = buf_;
    tsrl::bridge::call(i2d, static_cast<const void*>(data), &p);
    return 1;
  }
  const unsigned char* data() const { return buf_; }
  size_t size() const { return len_; }

 private:
  unsigned char* buf_ = nullptr;
  size_t len_ = 0;
};

// Sets one identifier to the digest's signature algorithm: no parameter for DSA with SHA-1,
// an explicit NULL for the others.
bool set_algor(X509_ALGOR* a, int signid) {
  if (signid == NID_dsaWithSHA1) {
    ASN1_TYPE_free(a->parameter);
    a->parameter = nullptr;
  } else if (a->parameter == nullptr || a->parameter->type != V_ASN1_NULL) {
    ASN1_TYPE* null = ASN1_TYPE_new();
    if (null == nullptr) return false;
    ASN1_TYPE_set(null, V_ASN1_NULL, nullptr);
    ASN1_TYPE_free(a->parameter);
    a->parameter = null;
  }
  ASN1_OBJECT_free(a->algorithm);
  a->algorithm = OBJ_nid2obj(signid);
  if (a->algorithm == nullptr) return TSRL_FAIL(false, ERR_LIB_ASN1, ASN1_R_UNKNOWN_OBJECT_TYPE);
  if (a->algorithm->length == 0)
    return TSRL_FAIL(false, ERR_LIB_ASN1,
                     ASN1_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD);
  return true;
}

}  // namespace

extern "C" int ASN1_sign(i2d_of_void* i2d, X509_ALGOR* algor1, X509_ALGOR* algor2,
                         ASN1_BIT_STRING* signature, char* data, EVP_PKEY* pkey,
                         const EVP_MD* type) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  unsigned char* sig = nullptr;
  size_t sig_room = 0;
  auto clean = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(ctx);
    if (sig != nullptr) TSRL_clear_free(sig, sig_room);
  });
  const int signid = EVP_MD_get_pkey_type(type);
  for (X509_ALGOR* a : {algor1, algor2}) {
    if (a != nullptr && !set_algor(a, signid)) return 0;
  }
  Encoding der;
  if (der.encode(i2d, data) <= 0) return 0;
  const int size = EVP_PKEY_get_size(pkey);
  if (size <= 0) return 0;
  sig_room = static_cast<size_t>(size);
  if ((sig = static_cast<unsigned char*>(TSRL_malloc(sig_room))) == nullptr) return 0;
  unsigned int outl = 0;
  if (!EVP_DigestInit_ex(ctx, type, nullptr) || !EVP_DigestUpdate(ctx, der.data(), der.size()) ||
      !EVP_SignFinal(ctx, sig, &outl, pkey))
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  ASN1_STRING_set0(signature, sig, static_cast<int>(outl));
  sig = nullptr;
  tsrl_asn1_string_set_bits_left(signature, 0);
  return static_cast<int>(outl);
}

extern "C" int ASN1_verify(i2d_of_void* i2d, X509_ALGOR* a, ASN1_BIT_STRING* signature, char* data,
                           EVP_PKEY* pkey) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  auto free_ctx = tsrl::scope_exit([&] { EVP_MD_CTX_free(ctx); });
  const EVP_MD* type = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(a->algorithm)));
  if (type == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM);
  // Signatures are whole octets: a BIT STRING with unused bits cannot be one.
  if (signature->type == V_ASN1_BIT_STRING && (signature->flags & 0x7) != 0)
    return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_INVALID_BIT_STRING_BITS_LEFT);
  {
    Encoding der;
    if (der.encode(i2d, data) <= 0) return -1;
    if (!EVP_DigestInit_ex(ctx, type, nullptr) || !EVP_DigestUpdate(ctx, der.data(), der.size()))
      return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  }
  if (EVP_VerifyFinal(ctx, signature->data, static_cast<unsigned int>(signature->length), pkey) <=
      0)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  return 1;
}
