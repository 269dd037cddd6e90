// Password and string forms of PKCS#12 (RFC 7292 appendix B.1): bytes, UTF-8 and big-endian
// BMP (UTF-16) with its two-byte terminator, and the PKCS#12 key derivation over them.
#include <climits>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/pkcs12.h"

namespace {

// Converts password text between single bytes, UTF-8 and UTF-16, and derives keys from the result.
// The text forms of the derivation go through key_gen_via, which converts, calls
// PKCS12_key_gen_uni_ex and wipes the converted copy; PKCS12_key_gen_uni_ex is the one place that
// drives the KDF. Forms without _ex pass a null library context and property query. A successful
// conversion returns a new buffer that the caller frees, and malformed UTF-8 or UTF-16 falls back
// to the single-byte forms.
unsigned char* store(unsigned char* out, int len, unsigned char** uni, int* unilen) {
  if (unilen != nullptr) *unilen = len;
  if (uni != nullptr) *uni = out;
  return out;
}

// The code points of big-endian UTF-16 units at i: 0 when a unit or pair is cut short or a
// surrogate is unpaired.
int bmp_getc(const unsigned char* in, int len, int i, unsigned long* c) {
  if (len - i < 2) return 0;
  const unsigned long hi = static_cast<unsigned long>(in[i]) << 8 | in[i + 1];
  if (hi < 0xD800 || hi > 0xDFFF) {
    *c = hi;
    return 2;
  }
  if (hi > 0xDBFF || len - i < 4) return 0;
  const unsigned long lo = static_cast<unsigned long>(in[i + 2]) << 8 | in[i + 3];
  if (lo < 0xDC00 || lo > 0xDFFF) return 0;
  *c = 0x10000 + ((hi - 0xD800) << 10 | (lo - 0xDC00));
  // The pair D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, and adding 0x10000 makes U+1F600.
  return 4;
}

// Converts a password with the given form and derives through the BMP form.
template <typename Convert>
int key_gen_via(Convert convert, const char* pass, int passlen, unsigned char* salt, int saltlen,
                int id, int iter, int n, unsigned char* out, const EVP_MD* md, TSRL_LIB_CTX* libctx,
                const char* propq) {
  // A null password derives from zero bytes, while an empty string converts to the two-byte
  // terminator, so the two are different inputs.
  if (pass == nullptr)
    return PKCS12_key_gen_uni_ex(nullptr, 0, salt, saltlen, id, iter, n, out, md, libctx, propq);
  unsigned char* uni = nullptr;
  int unilen = 0;
  if (convert(pass, passlen, &uni, &unilen) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PKCS12, ERR_R_PKCS12_LIB);
  // unilen counts the terminator, so the whole copy is cleared before release, whether or not the
  // derivation succeeds.
  auto wipe = tsrl::scope_exit([&] { TSRL_clear_free(uni, static_cast<size_t>(unilen)); });
  return PKCS12_key_gen_uni_ex(uni, unilen, salt, saltlen, id, iter, n, out, md, libctx, propq) > 0
             ? 1
             : 0;
}

}  // namespace

extern "C" {

// Puts each byte behind a zero high byte, so "ab" becomes 00 61 00 62 00 00 with a length of 6. An
// asclen of -1 means the text up to its NUL.
unsigned char* TESSREL_asc2uni(const char* asc, int asclen, unsigned char** uni, int* unilen) {
  if (asc == nullptr) return nullptr;
  if (asclen == -1) asclen = static_cast<int>(std::strlen(asc));
  // The bound keeps 2 * asclen + 2 within int: the largest length let through, 1073741822, gives
  // 2147483646.
  if (asclen < 0 || asclen > (INT_MAX - 2) / 2) return nullptr;
  const int len = 2 * asclen + 2;
  auto* out = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)));
  if (out == nullptr) return nullptr;
  for (int i = 0; i < asclen; ++i) {
    out[2 * i] = 0;
    out[2 * i + 1] = static_cast<unsigned char>(asc[i]);
  }
  out[len - 2] = out[len - 1] = 0;
  return store(out, len, uni, unilen);
}

// Keeps the low byte of each unit and drops the high one, so the result is exact only up to
// U+00FF.
char* TESSREL_uni2asc(const unsigned char* uni, int unilen) {
  if (uni == nullptr || unilen < 0 || (unilen & 1) != 0) return nullptr;
  int asclen = unilen / 2;
  // For 00 61 00 62 00 00 the three units already include the NUL; without the last pair, two
  // units need one character more.
  if (unilen == 0 || uni[unilen - 1] != 0) ++asclen;
  auto* out = static_cast<char*>(TSRL_malloc(static_cast<size_t>(asclen)));
  if (out == nullptr) return nullptr;
  for (int i = 0; i < unilen; i += 2) out[i / 2] = static_cast<char>(uni[i + 1]);
  out[asclen - 1] = 0;
  return out;
}

// Works in two passes, one to check and measure and one to write, so the buffer is allocated once
// at its exact size. The lone byte E9 is not UTF-8 and comes out as 00 E9 00 00.
unsigned char* TESSREL_utf82uni(const char* asc, int asclen, unsigned char** uni, int* unilen) {
  if (asc == nullptr) return nullptr;
  if (asclen == -1) asclen = static_cast<int>(std::strlen(asc));
  if (asclen < 0) return nullptr;
  const auto* in = reinterpret_cast<const unsigned char*>(asc);
  long count = 0;
  for (int i = 0; i < asclen;) {
    unsigned long c = 0;
    const int n = UTF8_getc(in + i, asclen - i, &c);
    // Text that is not UTF-8 is taken byte by byte.
    if (n <= 0) return TESSREL_asc2uni(asc, asclen, uni, unilen);
    // A surrogate pair reaches no further than 0x10FFFF; a larger value fails outright instead of
    // falling back.
    if (c > 0x10FFFF) return nullptr;
    count += c >= 0x10000 ? 4 : 2;
    i += n;
  }
  if (count > INT_MAX - 2) return nullptr;
  const int len = static_cast<int>(count) + 2;
  auto* out = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)));
  if (out == nullptr) return nullptr;
  int j = 0;
  auto put = [&](unsigned long u) {
    out[j++] = static_cast<unsigned char>(u >> 8);
    out[j++] = static_cast<unsigned char>(u);
  };
  for (int i = 0; i < asclen;) {
    unsigned long c = 0;
    i += UTF8_getc(in + i, asclen - i, &c);
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D and its low ten, 0x200,
      // give DE00.
      c -= 0x10000;
      put(0xD800 | (c >> 10));
      put(0xDC00 | (c & 0x3FF));
    } else {
      put(c);
    }
  }
  out[len - 2] = out[len - 1] = 0;
  return store(out, len, uni, unilen);
}

// Measures first, then writes. A malformed unit anywhere sends the whole input to TESSREL_uni2asc,
// so no output mixes the two forms.
char* TESSREL_uni2utf8(const unsigned char* uni, int unilen) {
  if (uni == nullptr || unilen < 0 || (unilen & 1) != 0) return nullptr;
  long count = 0;
  for (int i = 0; i < unilen;) {
    unsigned long c = 0;
    const int n = bmp_getc(uni, unilen, i, &c);
    if (n == 0) return TESSREL_uni2asc(uni, unilen);
    const int u = UTF8_putc(nullptr, -1, c);
    if (u <= 0) return TESSREL_uni2asc(uni, unilen);
    count += u;
    i += n;
  }
  // A final zero unit already turns into the closing NUL, so 00 E9 00 00 gives C3 A9 00 with
  // nothing added. Both bytes are tested because U+0100 also has a zero low byte.
  const bool terminate = unilen == 0 || uni[unilen - 2] != 0 || uni[unilen - 1] != 0;
  if (terminate) ++count;
  if (count > INT_MAX) return nullptr;
  auto* out = static_cast<char*>(TSRL_malloc(static_cast<size_t>(count)));
  if (out == nullptr) return nullptr;
  auto* w = reinterpret_cast<unsigned char*>(out);
  for (int i = 0; i < unilen;) {
    unsigned long c = 0;
    i += bmp_getc(uni, unilen, i, &c);
    w += UTF8_putc(w, 4, c);
  }
  if (terminate) *w = 0;
  return out;
}

// Uses the password bytes as they are: the caller supplies big-endian units with their terminator,
// and out needs room for n bytes.
int PKCS12_key_gen_uni_ex(unsigned char* pass, int passlen, unsigned char* salt, int saltlen,
                          int id, int iter, int n, unsigned char* out, const EVP_MD* md_type,
                          TSRL_LIB_CTX* libctx, const char* propq) {
  if (n <= 0 || md_type == nullptr || passlen < 0 || saltlen < 0) return 0;
  EVP_KDF* kdf = EVP_KDF_fetch(libctx, "PKCS12KDF", propq);
  if (kdf == nullptr) return 0;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context is used after this release, so it has to hold its own reference to the KDF.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return 0;
  unsigned char empty = 0;
  // The entries point at id, iter and the buffers, which must stay alive until the derivation
  // returns.
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(md_type)), 0),
      TSRL_PARAM_construct_octet_string("pass", pass != nullptr ? pass : &empty,
                                        static_cast<size_t>(passlen)),
      TSRL_PARAM_construct_octet_string("salt", salt != nullptr ? salt : &empty,
                                        static_cast<size_t>(saltlen)),
      TSRL_PARAM_construct_int("id", &id),
      TSRL_PARAM_construct_int("iter", &iter),
      TSRL_PARAM_construct_end(),
  };
  const int ok = EVP_KDF_derive(ctx, out, static_cast<size_t>(n), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

int PKCS12_key_gen_uni(unsigned char* pass, int passlen, unsigned char* salt, int saltlen, int id,
                       int iter, int n, unsigned char* out, const EVP_MD* md_type) {
  return PKCS12_key_gen_uni_ex(pass, passlen, salt, saltlen, id, iter, n, out, md_type, nullptr,
                               nullptr);
}

int PKCS12_key_gen_asc_ex(const char* pass, int passlen, unsigned char* salt, int saltlen, int id,
                          int iter, int n, unsigned char* out, const EVP_MD* md_type,
                          TSRL_LIB_CTX* libctx, const char* propq) {
  return key_gen_via(TESSREL_asc2uni, pass, passlen, salt, saltlen, id, iter, n, out, md_type,
                     libctx, propq);
}

int PKCS12_key_gen_asc(const char* pass, int passlen, unsigned char* salt, int saltlen, int id,
                       int iter, int n, unsigned char* out, const EVP_MD* md_type) {
  return PKCS12_key_gen_asc_ex(pass, passlen, salt, saltlen, id, iter, n, out, md_type, nullptr,
                               nullptr);
}

// For the text C3 A9 this form derives from 00 E9 00 00 and the asc form from 00 C3 00 A9 00 00,
// so the two agree only on ASCII passwords.
int PKCS12_key_gen_utf8_ex(const char* pass, int passlen, unsigned char* salt, int saltlen, int id,
                           int iter, int n, unsigned char* out, const EVP_MD* md_type,
                           TSRL_LIB_CTX* libctx, const char* propq) {
  return key_gen_via(TESSREL_utf82uni, pass, passlen, salt, saltlen, id, iter, n, out, md_type,
                     libctx, propq);
}

int PKCS12_key_gen_utf8(const char* pass, int passlen, unsigned char* salt, int saltlen, int id,
                        int iter, int n, unsigned char* out, const EVP_MD* md_type) {
  return PKCS12_key_gen_utf8_ex(pass, passlen, salt, saltlen, id, iter, n, out, md_type, nullptr,
                                nullptr);
}

// The PKCS#12 schemes are rows of the built-in scheme table.
void PKCS12_PBE_add(void) {}

}  // extern "C"
