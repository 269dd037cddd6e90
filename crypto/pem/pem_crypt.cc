// The legacy pass-phrase encryption of a block body (RFC 1421 section 4.6.1): parsing and
// writing the Proc-Type and DEK-Info header lines, and decrypting a body with the key that one
// MD5 iteration derives from the pass phrase and the first 8 bytes of the IV.
#include <climits>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/o_str.h"
#include "tessrel/pem.h"

namespace {

constexpr char kProcType[] = "Proc-Type:";
constexpr char kDekInfo[] = "DEK-Info:";

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

const char* skip(const char* p, const char* set) { return p + std::strspn(p, set); }

// True when a line after the first starts with the prefix.
bool later_line_starts_with(const char* text, const char* prefix) {
  for (const char* p = std::strchr(text, '\n'); p != nullptr; p = std::strchr(p + 1, '\n'))
    if (starts_with(p + 1, prefix)) return true;
  return false;
}

// Reads exactly 2 * n hexadecimal digits, high nibble first, into the zeroed iv.
[[nodiscard]] bool load_iv(const char* from, unsigned char* iv, int n) {
  for (int i = 0; i < 2 * n; ++i) {
    const int v = TESSREL_hexchar2int(static_cast<unsigned char>(from[i]));
    if (v < 0) return TSRL_FAIL(false, ERR_LIB_PEM, PEM_R_BAD_IV_CHARS);
    iv[i / 2] = static_cast<unsigned char>(iv[i / 2] | (v << ((i & 1) ? 0 : 4)));
  }
  return true;
}

// Appends formatted text to the zero-terminated header text in a PEM_BUFSIZE buffer; false when
// it does not fit.
template <typename... Args>
bool append(char* buf, const char* format, Args... args) {
  const size_t used = std::strlen(buf);
  if (used >= PEM_BUFSIZE) return false;
  return BIO_snprintf(buf + used, PEM_BUFSIZE - used, format, args...) >= 0;
}

}  // namespace

extern "C" int PEM_get_EVP_CIPHER_INFO(const char* header, EVP_CIPHER_INFO* cipher) {
  cipher->cipher = nullptr;
  std::memset(cipher->iv, 0, sizeof(cipher->iv));
  if (header == nullptr || *header == '\0' || *header == '\n') return 1;
  if (!starts_with(header, kProcType)) {
    // Only the two encryption lines are parsed: a header of other lines (a comment, say) does
    // not make the block encrypted. RFC 1421 puts Proc-Type first when it is there.
    if (!later_line_starts_with(header, kProcType)) return 1;
    return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_NOT_PROC_TYPE);
  }
  const char* p = skip(header + std::strlen(kProcType), " \t");
  if (p[0] != '4' || p[1] != ',') return 0;
  p = skip(p + 2, " \t");
  if (!starts_with(p, "ENCRYPTED") || std::strspn(p + 9, " \t\r\n") == 0)
    return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_NOT_ENCRYPTED);
  p = skip(p + 9, " \t\r");
  if (*p++ != '\n') return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_SHORT_HEADER);

  if (!starts_with(p, kDekInfo)) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_NOT_DEK_INFO);
  p = skip(p + std::strlen(kDekInfo), " \t");
  // The name also ends at the line end, so that a line without an IV is "missing dek iv".
  const size_t name_len = std::strcspn(p, " \t,\r\n");
  // Cipher names are short; a longer word names no cipher.
  char name[80];
  const EVP_CIPHER* enc = nullptr;
  if (name_len < sizeof(name)) {
    std::memcpy(name, p, name_len);
    name[name_len] = '\0';
    enc = EVP_get_cipherbyname(name);
  }
  p = skip(p + name_len, " \t");
  if (enc == nullptr) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_UNSUPPORTED_ENCRYPTION);
  const int ivlen = EVP_CIPHER_get_iv_length(enc);
  if (ivlen < 0 || ivlen > EVP_MAX_IV_LENGTH)
    return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_UNSUPPORTED_ENCRYPTION);
  if (ivlen > 0 && *p != ',') return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_MISSING_DEK_IV);
  if (ivlen == 0 && *p == ',') return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_UNEXPECTED_DEK_IV);
  if (ivlen > 0 && !load_iv(p + 1, cipher->iv, ivlen)) return 0;
  cipher->cipher = enc;
  return 1;
}

extern "C" int PEM_do_header(EVP_CIPHER_INFO* cipher, unsigned char* data, long* plen,
                             pem_password_cb* cb, void* u) {
  if (cipher->cipher == nullptr) return 1;
  tsrl::Wiped<char, PEM_BUFSIZE> pass;
  const int klen =
      cb != nullptr ? cb(pass, PEM_BUFSIZE, 0, u) : PEM_def_callback(pass, PEM_BUFSIZE, 0, u);
  // A callback claiming more than the buffer holds has not given a pass phrase.
  if (klen < 0 || klen > PEM_BUFSIZE) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_BAD_PASSWORD_READ);
  tsrl::Wiped<unsigned char, EVP_MAX_KEY_LENGTH> key;
  if (!EVP_BytesToKey(cipher->cipher, EVP_md5(), cipher->iv,
                      reinterpret_cast<unsigned char*>(pass.data()), klen, 1, key, nullptr))
    return 0;
  const long len = *plen;
  if (len < 0 || len > INT_MAX) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_BAD_DECRYPT);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return 0;
  auto free_ctx = tsrl::scope_exit([&] { EVP_CIPHER_CTX_free(ctx); });
  int part = 0;
  int last = 0;
  if (!EVP_DecryptInit_ex(ctx, cipher->cipher, nullptr, key, cipher->iv) ||
      !EVP_DecryptUpdate(ctx, data, &part, data, static_cast<int>(len)) ||
      !EVP_DecryptFinal_ex(ctx, data + part, &last))
    return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_BAD_DECRYPT);
  *plen = static_cast<long>(part) + last;
  return 1;
}

extern "C" void PEM_proc_type(char* buf, int type) {
  const char* str = "BAD-TYPE";
  if (type == PEM_TYPE_ENCRYPTED)
    str = "ENCRYPTED";
  else if (type == PEM_TYPE_MIC_CLEAR)
    str = "MIC-CLEAR";
  else if (type == PEM_TYPE_MIC_ONLY)
    str = "MIC-ONLY";
  (void)append(buf, "Proc-Type: 4,%s\n", str);
}

extern "C" void PEM_dek_info(char* buf, const char* type, int len, const char* str) {
  if (!append(buf, "DEK-Info: %s,", type)) return;
  for (int i = 0; i < len; ++i)
    if (!append(buf, "%02X", static_cast<unsigned char>(str[i]))) return;
  if (std::strlen(buf) + 2 <= PEM_BUFSIZE) (void)append(buf, "\n");
}
