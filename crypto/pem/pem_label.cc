// Finding the wanted block: the rules by which a reader asking for one label accepts a block
// carrying another, and the loop that skips blocks until one matches and decrypts its body.
#include <cstring>

#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/pem.h"
#include "internal/scope_exit.h"
#include "tessrel/ameth.h"
#include "tessrel/engine.h"

namespace {

// Older or wider labels a reader accepts for the one it asks for.
struct Alias {
  // A pair works in one direction only: a block labelled PEM_STRING_X509 satisfies a request for
  // PEM_STRING_PKCS7, but not the reverse.
  const char* found;
  const char* wanted;
};
// Rows are not chained, so each accepted pair needs its own: PEM_STRING_X509_OLD is listed for
// PEM_STRING_X509_TRUSTED although it already leads to PEM_STRING_X509.
constexpr Alias kAliases[] = {
    {PEM_STRING_DHXPARAMS, PEM_STRING_DHPARAMS},
    {PEM_STRING_X509_OLD, PEM_STRING_X509},
    {PEM_STRING_X509_REQ_OLD, PEM_STRING_X509_REQ},
    {PEM_STRING_X509, PEM_STRING_X509_TRUSTED},
    {PEM_STRING_X509_OLD, PEM_STRING_X509_TRUSTED},
    {PEM_STRING_X509, PEM_STRING_PKCS7},
    {PEM_STRING_PKCS7_SIGNED, PEM_STRING_PKCS7},
    {PEM_STRING_X509, PEM_STRING_CMS},
    {PEM_STRING_PKCS7, PEM_STRING_CMS},
};

bool eq(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// "<type> PRIVATE KEY" or "<type> PARAMETERS" with a type whose method has the decoder asked for.
template <typename HasDecoder>
bool typed_label(const char* found, const char* suffix, HasDecoder has_decoder, bool with_engine) {
  // The label is not cut; the lookup gets its start and the length of the type, 2 for "EC PRIVATE
  // KEY".
  const int slen = tsrl_pem_check_suffix(found, suffix);
  if (slen == 0) return false;
  ENGINE* e = nullptr;
  const EVP_PKEY_ASN1_METHOD* ameth =
      EVP_PKEY_asn1_find_str(with_engine ? &e : nullptr, found, slen);
  const bool ok = ameth != nullptr && has_decoder(ameth);
  // The lookup may hand back an engine reference, released only after has_decoder has looked at
  // the method, which may belong to that engine.
  if (e != nullptr) ENGINE_finish(e);
  return ok;
}

bool label_matches(const char* found, const char* wanted) {
  if (eq(found, wanted)) return true;
  if (eq(wanted, PEM_STRING_EVP_PKEY)) {
    // Both PKCS#8 labels carry no type, so they are accepted before the typed form is tried.
    if (eq(found, PEM_STRING_PKCS8) || eq(found, PEM_STRING_PKCS8INF)) return true;
    return typed_label(
        found, "PRIVATE KEY",
        [](const EVP_PKEY_ASN1_METHOD* m) { return m->old_priv_decode != nullptr; }, false);
  }
  if (eq(wanted, PEM_STRING_PARAMETERS))
    return typed_label(
        found, "PARAMETERS",
        [](const EVP_PKEY_ASN1_METHOD* m) { return m->param_decode != nullptr; }, true);
  for (const Alias& a : kAliases)
    if (eq(found, a.found) && eq(wanted, a.wanted)) return true;
  return false;
}

// The flags must be those the block was read with, since they choose the heap it is returned to.
// Null pointers are skipped, which lets a caller keep a part by clearing its variable.
void free_block(char* name, char* header, unsigned char* data, long len, unsigned flags) {
  if (flags & PEM_FLAG_SECURE) {
    if (name != nullptr) CRYPTO_secure_clear_free(name, std::strlen(name) + 1, __FILE__, __LINE__);
    if (header != nullptr)
      CRYPTO_secure_clear_free(header, std::strlen(header) + 1, __FILE__, __LINE__);
    if (data != nullptr)
      CRYPTO_secure_clear_free(data, static_cast<size_t>(len), __FILE__, __LINE__);
    return;
  }
  TSRL_free(name);
  TSRL_free(header);
  // A decrypted body may be a private key.
  if (data != nullptr) TSRL_clear_free(data, static_cast<size_t>(len));
}

}  // namespace

int tsrl_pem_check_suffix(const char* label, const char* suffix) {
  const size_t label_len = std::strlen(label);
  const size_t suffix_len = std::strlen(suffix);
  // The 2 stands for the space and at least one type character. "EC PRIVATE KEY" has 14 characters
  // and the suffix 11, so the type length is 14 - 11 - 1 = 2; a bare "PRIVATE KEY" gives 0,
  // meaning no type.
  if (label_len < suffix_len + 2) return 0;
  if (std::strcmp(label + label_len - suffix_len, suffix) != 0) return 0;
  const size_t before = label_len - suffix_len - 1;
  if (label[before] != ' ') return 0;
  return static_cast<int>(before);
}

// On success the caller owns *pdata, and *pnm if it asked for the label; on failure neither output
// is written.
int tsrl_pem_bytes_read_bio_flags(unsigned char** pdata, long* plen, char** pnm, const char* name,
                                  BIO* bp, pem_password_cb* cb, void* u, unsigned int flags) {
  char* nm = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  for (;;) {
    if (!PEM_read_bio_ex(bp, &nm, &header, &data, &len, flags)) {
      const unsigned long e = ERR_peek_error();
      // Running out of blocks is reported with the label that was being looked for.
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE)
        ERR_add_error_data(2, "Expecting: ", name);
      return 0;
    }
    if (label_matches(nm, name)) break;
    // A skipped block is freed here because the next read reuses the same variables.
    free_block(nm, header, data, len, flags);
  }
  // The guard captures by reference, so it frees what the variables hold at return: everything on
  // failure, and on success only what was not handed over.
  auto clean = tsrl::scope_exit([&] { free_block(nm, header, data, len, flags); });
  EVP_CIPHER_INFO cipher;
  if (!PEM_get_EVP_CIPHER_INFO(header, &cipher)) return 0;
  // Decryption works in place and shortens len to the plain length; an unencrypted block passes
  // through unchanged without asking for a pass phrase.
  if (!PEM_do_header(&cipher, data, &len, cb, u)) return 0;
  *pdata = data;
  *plen = len;
  data = nullptr;
  if (pnm != nullptr) {
    *pnm = nm;
    nm = nullptr;
  }
  return 1;
}

extern "C" int PEM_bytes_read_bio(unsigned char** pdata, long* plen, char** pnm, const char* name,
                                  BIO* bp, pem_password_cb* cb, void* u) {
  return tsrl_pem_bytes_read_bio_flags(pdata, plen, pnm, name, bp, cb, u, PEM_FLAG_COMPAT);
}

extern "C" int PEM_bytes_read_bio_secmem(unsigned char** pdata, long* plen, char** pnm,
                                         const char* name, BIO* bp, pem_password_cb* cb, void* u) {
  return tsrl_pem_bytes_read_bio_flags(pdata, plen, pnm, name, bp, cb, u,
                                       PEM_FLAG_SECURE | PEM_FLAG_COMPAT);
}
