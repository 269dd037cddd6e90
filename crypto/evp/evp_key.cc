// Reading a password through the prompt layer, with a default prompt per opener, and the legacy
// derivation of a key and IV from a password by repeated digesting.
#include <array>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/opener_static.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/ui.h"

namespace {

// 79 characters and the terminator.
constexpr size_t kPromptSize = 80;
constexpr int kMaxPassword = 8191;

using PromptBuffer = std::array<char, kPromptSize>;
// Starts zeroed, and an empty first byte is how the functions below recognise that no prompt is
// set.
TSRL_OPENER_STATIC(PromptBuffer, g_prompt, PromptBuffer{});

}  // namespace

extern "C" {

int EVP_set_pw_prompt(const char* prompt) {
  PromptBuffer& buf = *g_prompt;
  if (prompt == nullptr) {
    buf[0] = '\0';
    return 1;
  }
  // strncpy adds no terminator when it cuts: a prompt of 100 characters fills 79 bytes, and the
  // next line ends the string.
  std::strncpy(buf.data(), prompt, kPromptSize - 1);
  buf[kPromptSize - 1] = '\0';
  return 1;
}

// The pointer leads into the opener's own buffer, so a later EVP_set_pw_prompt changes the text
// behind it.
char* EVP_get_pw_prompt(void) {
  PromptBuffer& buf = *g_prompt;
  return buf[0] == '\0' ? nullptr : buf.data();
}

int EVP_read_pw_string_min(char* buf, int min, int len, const char* prompt, int verify) {
  if (prompt == nullptr) prompt = EVP_get_pw_prompt();
  UI* ui = UI_new();
  if (ui == nullptr) return -1;
  auto free_ui = tsrl::scope_exit([&] { UI_free(ui); });
  // The cap keeps the second entry within its local buffer: a len of 10000 becomes 8191, leaving
  // one byte for the terminator.
  const int max = len > kMaxPassword ? kMaxPassword : len;
  if (UI_add_input_string(ui, prompt, 0, buf, min, max) < 0) return -1;
  // Holds the repeated password for comparison with buf and is wiped on every way out.
  tsrl::Wiped<char, kMaxPassword + 1> again;
  if (verify && UI_add_verify_string(ui, prompt, 0, again, min, max, buf) < 0) return -1;
  return UI_process(ui);
}

int EVP_read_pw_string(char* buf, int len, const char* prompt, int verify) {
  return EVP_read_pw_string_min(buf, 0, len, prompt, verify);
}

int EVP_BytesToKey(const EVP_CIPHER* type, const EVP_MD* md, const unsigned char* salt,
                   const unsigned char* data, int datalen, int count, unsigned char* key,
                   unsigned char* iv) {
  const int nkey_total = EVP_CIPHER_get_key_length(type);
  int nkey = nkey_total;
  int niv = EVP_CIPHER_get_iv_length(type);
  // The limits of every cipher: the work stays within the buffers the callers provide.
  if (nkey < 0 || nkey > EVP_MAX_KEY_LENGTH)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
  if (niv < 0 || niv > EVP_MAX_IV_LENGTH) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_IV_LENGTH);
  // Without data the call is only a question for the key length; it is answered before count is
  // looked at.
  if (data == nullptr) return nkey_total;
  // A negative count would be read as about 2^32 passes; 0 and 1 both give the one hash.
  if (count < 0) return TSRL_FAIL_DATA(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE, "count");
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (c == nullptr) return 0;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> md_buf;
  auto free_ctx = tsrl::scope_exit([&] { EVP_MD_CTX_free(c); });
  unsigned int mds = 0;
  // Each round hashes the previous digest (none in the first), the data and 8 bytes of salt. With
  // a 32-byte key, a 16-byte IV and a 16-byte digest, rounds one and two fill the key and round
  // three the IV.
  for (bool first = true; nkey > 0 || niv > 0; first = false) {
    if (!EVP_DigestInit_ex(c, md, nullptr) || (!first && !EVP_DigestUpdate(c, md_buf, mds)) ||
        !EVP_DigestUpdate(c, data, static_cast<size_t>(datalen)) ||
        (salt != nullptr && !EVP_DigestUpdate(c, salt, 8)) || !EVP_DigestFinal_ex(c, md_buf, &mds))
      return 0;
    // Starts at 1 because the digest above was the first pass: a count of 3 adds two more.
    for (int i = 1; i < count; ++i) {
      if (!EVP_DigestInit_ex(c, md, nullptr) || !EVP_DigestUpdate(c, md_buf, mds) ||
          !EVP_DigestFinal_ex(c, md_buf, &mds))
        return 0;
    }
    unsigned int i = 0;
    // Digest bytes left over from the key go to the IV. A null key or iv still counts down, so the
    // other output gets the same bytes either way.
    for (; nkey > 0 && i < mds; ++i, --nkey)
      if (key != nullptr) *key++ = md_buf[i];
    for (; niv > 0 && i < mds; ++i, --niv)
      if (iv != nullptr) *iv++ = md_buf[i];
  }
  // nkey has been counted down to 0, hence the saved length.
  return nkey_total;
}

}  // extern "C"
