// Files of several PEM objects: certificates, revocation lists and private keys in any order,
// read into records of one certificate, CRL and key each, and one record written back.
#include <cstring>

#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/pem.h"
#include "internal/wiped.h"
#include "internal/x509.h"
#include "tessrel/ameth.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509_info.h"

namespace {

// A header longer than this holds the legacy encryption lines (or some other header).
constexpr size_t kPlainHeaderMax = 10;

// One block as the armour reader hands it over. The body may be a key: it is wiped.
struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;

  PemBlock() = default;
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;
  ~PemBlock() {
    TSRL_free(name);
    TSRL_free(header);
    if (data != nullptr) TSRL_clear_free(data, len > 0 ? static_cast<size_t>(len) : 0);
  }
};

enum class Kind { kCertificate, kTrustedCertificate, kCrl, kKey, kIgnored };

Kind kind_of(const char* label) {
  if (std::strcmp(label, PEM_STRING_X509) == 0 || std::strcmp(label, PEM_STRING_X509_OLD) == 0)
    return Kind::kCertificate;
  if (std::strcmp(label, PEM_STRING_X509_TRUSTED) == 0) return Kind::kTrustedCertificate;
  if (std::strcmp(label, PEM_STRING_X509_CRL) == 0) return Kind::kCrl;
  if (std::strstr(label, PEM_STRING_PKCS8INF) != nullptr) return Kind::kKey;
  return Kind::kIgnored;
}

bool slot_filled(const X509_INFO* info, Kind kind) {
  if (kind == Kind::kKey) return info->x_pkey != nullptr;
  return kind == Kind::kCrl ? info->crl != nullptr : info->x509 != nullptr;
}

// The key type a private-key label names ("EC PRIVATE KEY" names EC); none for the PKCS#8
// labels or an unknown name. The label is cut short in place.
int key_type_of(char* label) {
  if (std::strncmp(label, PEM_STRING_PKCS8INF, std::strlen(PEM_STRING_PKCS8INF)) == 0 ||
      std::strcmp(label, PEM_STRING_PKCS8) == 0)
    return EVP_PKEY_NONE;
  char* at = std::strstr(label, PEM_STRING_PKCS8INF);
  at[-1] = '\0';
  return evp_pkey_name2type(label);
}

// Decodes a block that is not kept raw into its slot of the record.
[[nodiscard]] bool decode_into(X509_INFO* info, Kind kind, int key_type, PemBlock& b,
                               pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx,
                               const char* propq) {
  EVP_CIPHER_INFO cipher;
  if (!PEM_get_EVP_CIPHER_INFO(b.header, &cipher) || !PEM_do_header(&cipher, b.data, &b.len, cb, u))
    return false;
  const unsigned char* p = b.data;
  bool decoded = false;
  if (kind == Kind::kKey) {
    EVP_PKEY** slot = &info->x_pkey->dec_pkey;
    decoded = key_type != EVP_PKEY_NONE
                  ? d2i_PrivateKey_ex(key_type, slot, &p, b.len, libctx, propq) != nullptr
                  : d2i_AutoPrivateKey(slot, &p, b.len) != nullptr;
  } else if (kind == Kind::kCrl) {
    decoded = d2i_X509_CRL(&info->crl, &p, b.len) != nullptr;
  } else {
    info->x509 = X509_new_ex(libctx, propq);
    if (info->x509 == nullptr) return false;
    decoded = (kind == Kind::kTrustedCertificate ? d2i_X509_AUX(&info->x509, &p, b.len)
                                                 : d2i_X509(&info->x509, &p, b.len)) != nullptr;
  }
  if (!decoded) return TSRL_FAIL(false, ERR_LIB_PEM, ERR_R_ASN1_LIB);
  return true;
}

// Keeps an encrypted key block as it is: its parsed header and body go to the record, and the
// key type its label named to the holder, so that a writer can give the block its label back.
[[nodiscard]] bool keep_raw(X509_INFO* info, int key_type, PemBlock& b) {
  if (!PEM_get_EVP_CIPHER_INFO(b.header, &info->enc_cipher)) return false;
  if (key_type != EVP_PKEY_NONE) {
    ASN1_OBJECT* type_obj = OBJ_nid2obj(key_type);
    if (type_obj != nullptr &&
        !X509_ALGOR_set0(info->x_pkey->enc_algor, type_obj, V_ASN1_UNDEF, nullptr))
      return false;
  }
  info->enc_data = reinterpret_cast<char*>(b.data);
  info->enc_len = static_cast<int>(b.len);
  b.data = nullptr;
  return true;
}

// Reads the next block into the current record, starting a new record when the block's slot is
// taken. 1 for a block read, 0 at the end of the input, -1 on failure.
int read_one(BIO* bp, TESSREL_STACK* sk, X509_INFO*& cur, pem_password_cb* cb, void* u,
             TSRL_LIB_CTX* libctx, const char* propq) {
  PemBlock b;
  ERR_set_mark();
  if (!PEM_read_bio(bp, &b.name, &b.header, &b.data, &b.len)) {
    const unsigned long e = ERR_peek_last_error();
    if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
      ERR_pop_to_mark();
      return 0;
    }
    ERR_clear_last_mark();
    return -1;
  }
  ERR_clear_last_mark();

  const Kind kind = kind_of(b.name);
  if (kind == Kind::kIgnored) return 1;
  if (slot_filled(cur, kind)) {
    if (TESSREL_sk_push(sk, cur) <= 0) return -1;
    cur = X509_INFO_new();
    if (cur == nullptr) return -1;
  }
  if (kind != Kind::kKey)
    return decode_into(cur, kind, EVP_PKEY_NONE, b, cb, u, libctx, propq) ? 1 : -1;

  const bool pkcs8_encrypted = std::strcmp(b.name, PEM_STRING_PKCS8) == 0;
  const int key_type = key_type_of(b.name);
  cur->x_pkey = X509_PKEY_new();
  if (cur->x_pkey == nullptr) return -1;
  TSRL_free(cur->enc_data);
  cur->enc_data = nullptr;
  cur->enc_len = 0;
  // A long header is kept raw only when it makes the block encrypted; other header lines (a
  // comment) leave the key to be decoded.
  bool raw = pkcs8_encrypted;
  if (!raw && std::strlen(b.header) > kPlainHeaderMax) {
    EVP_CIPHER_INFO probe;
    if (!PEM_get_EVP_CIPHER_INFO(b.header, &probe)) return -1;
    raw = probe.cipher != nullptr;
  }
  const bool ok =
      raw ? keep_raw(cur, key_type, b) : decode_into(cur, kind, key_type, b, cb, u, libctx, propq);
  return ok ? 1 : -1;
}

// The label a stored encrypted key was read under, from the key type its holder records.
const char* stored_key_label(const X509_PKEY* key, char* buf, size_t size) {
  const int type = OBJ_obj2nid(key->enc_algor->algorithm);
  const EVP_PKEY_ASN1_METHOD* ameth =
      type != NID_undef ? EVP_PKEY_asn1_find(nullptr, type) : nullptr;
  if (ameth == nullptr || ameth->pem_str == nullptr) return PEM_STRING_PKCS8INF;
  std::snprintf(buf, size, "%s PRIVATE KEY", ameth->pem_str);
  return buf;
}

// Writes the stored bytes of a key that was not decrypted, unchanged, under its own label: with
// its legacy encryption header, or as the encrypted PKCS#8 block it came from.
[[nodiscard]] bool write_stored_key(BIO* bp, const X509_INFO* xi) {
  const EVP_CIPHER* stored = xi->enc_cipher.cipher;
  const auto* data = reinterpret_cast<const unsigned char*>(xi->enc_data);
  const bool typed = OBJ_obj2nid(xi->x_pkey->enc_algor->algorithm) != NID_undef;
  if (stored == nullptr && !typed)
    return PEM_write_bio(bp, PEM_STRING_PKCS8, "", data, xi->enc_len) > 0;
  if (stored == nullptr || !tsrl_pem_cipher_fits_header(stored))
    return TSRL_FAIL(false, ERR_LIB_PEM, PEM_R_UNSUPPORTED_CIPHER);
  tsrl::Wiped<char, PEM_BUFSIZE> header;
  header[0] = '\0';
  PEM_proc_type(header, PEM_TYPE_ENCRYPTED);
  PEM_dek_info(header, EVP_CIPHER_get0_name(stored), EVP_CIPHER_get_iv_length(stored),
               reinterpret_cast<const char*>(xi->enc_cipher.iv));
  char label[80];
  return PEM_write_bio(bp, stored_key_label(xi->x_pkey, label, sizeof(label)), header, data,
                       xi->enc_len) > 0;
}

}  // namespace

extern "C" TESSREL_STACK* PEM_X509_INFO_read_bio_ex(BIO* bp, TESSREL_STACK* sk, pem_password_cb* cb,
                                                    void* u, TSRL_LIB_CTX* libctx,
                                                    const char* propq) {
  TESSREL_STACK* ret = sk != nullptr ? sk : TESSREL_sk_new_null();
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_CRYPTO_LIB);
  // Records the caller already had are left alone on failure: only this call's are freed.
  const int had = TESSREL_sk_num(ret);
  X509_INFO* cur = X509_INFO_new();
  int step = cur != nullptr ? 1 : -1;
  while (step > 0) step = read_one(bp, ret, cur, cb, u, libctx, propq);
  if (step == 0 && (cur->x509 != nullptr || cur->crl != nullptr || cur->x_pkey != nullptr ||
                    cur->enc_data != nullptr)) {
    if (TESSREL_sk_push(ret, cur) > 0)
      cur = nullptr;
    else
      step = -1;
  }
  X509_INFO_free(cur);
  if (step == 0) return ret;

  while (TESSREL_sk_num(ret) > had) X509_INFO_free(static_cast<X509_INFO*>(TESSREL_sk_pop(ret)));
  if (ret != sk) TESSREL_sk_free(ret);
  return nullptr;
}

extern "C" TESSREL_STACK* PEM_X509_INFO_read_bio(BIO* bp, TESSREL_STACK* sk, pem_password_cb* cb,
                                                 void* u) {
  return PEM_X509_INFO_read_bio_ex(bp, sk, cb, u, nullptr, nullptr);
}

extern "C" int PEM_X509_INFO_write_bio(BIO* bp, const X509_INFO* xi, const EVP_CIPHER* enc,
                                       const unsigned char* kstr, int klen, pem_password_cb* cb,
                                       void* u) {
  if (enc != nullptr && !tsrl_pem_cipher_fits_header(enc))
    return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_UNSUPPORTED_CIPHER);
  if (xi->x_pkey != nullptr) {
    if (xi->enc_data != nullptr && xi->enc_len > 0) {
      if (enc == nullptr) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_CIPHER_IS_NULL);
      if (!write_stored_key(bp, xi)) return 0;
    } else if (PEM_write_bio_PrivateKey_traditional(bp, xi->x_pkey->dec_pkey, enc, kstr, klen, cb,
                                                    u) <= 0) {
      // The key's own type-specific form and label.
      return 0;
    }
  }
  if (xi->x509 != nullptr && PEM_write_bio_X509(bp, xi->x509) <= 0) return 0;
  // The list a record holds is written too: a record read back gives what was written.
  if (xi->crl != nullptr && PEM_write_bio_X509_CRL(bp, xi->crl) <= 0) return 0;
  return 1;
}
