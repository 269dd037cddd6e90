// Keys written as PEM: the framework's encoders when one handles the key, the legacy ASN.1
// method's type-specific or PKCS#8 form otherwise.
#include <cstring>

#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"
#include "tessrel/encoder.h"
#include "tessrel/pem.h"

namespace {

// The label of the method's type-specific blocks, "<PEM name> <suffix>".
void method_label(char (&buf)[80], const EVP_PKEY_ASN1_METHOD* ameth, const char* suffix) {
  // The output is cut to the 80-byte buffer, terminator included. A method named "RSA" with the
  // suffix "PRIVATE KEY" gives "RSA PRIVATE KEY", 15 characters.
  BIO_snprintf(buf, sizeof(buf), "%s %s", ameth->pem_str != nullptr ? ameth->pem_str : "", suffix);
}

// PEM_ASN1_write_bio takes an encoder over const void*. These adapters convert the argument
// instead of casting the function pointer, as a call through a mismatched pointer type is
// undefined.
int i2d_private_as_void(const void* x, unsigned char** out) {
  return i2d_PrivateKey(static_cast<const EVP_PKEY*>(x), out);
}
int i2d_pubkey_as_void(const void* x, unsigned char** out) {
  return i2d_PUBKEY(static_cast<const EVP_PKEY*>(x), out);
}
// Calls the method's hook without a test, so the caller must first make sure that asn1_method and
// param_encode are set, as PEM_write_bio_Parameters does.
int param_encode_as_void(const void* x, unsigned char** out) {
  const auto* key = static_cast<const EVP_PKEY*>(x);
  return key->asn1_method->param_encode(key, out);
}

}  // namespace

// Settles the pass phrase and callback of a key writer: without either, a non-null user data is
// the pass phrase (as a string), else the default prompt is asked.
void tsrl_pem_writer_passphrase(const unsigned char** kstr, int* klen, pem_password_cb** cb,
                                void* u) {
  // An explicit pass phrase or callback wins, and u then stays plain callback data. For example,
  // with both null and u pointing to "abc", *kstr becomes that string and *klen 3; the bytes are
  // not copied, so u must outlive their use.
  if (*kstr != nullptr || *cb != nullptr) return;
  if (u != nullptr) {
    *kstr = static_cast<const unsigned char*>(u);
    *klen = static_cast<int>(strlen(static_cast<const char*>(u)));
  } else {
    *cb = PEM_def_callback;
  }
}

// Puts the cipher and the pass phrase (or else the callback) on an encoder context.
int tsrl_pem_encoder_encryption(TSRL_ENCODER_CTX* ctx, const EVP_CIPHER* enc,
                                const unsigned char* kstr, int klen, pem_password_cb* cb, void* u) {
  // Without a cipher nothing is encrypted, and any pass phrase or callback given is ignored
  // without an error.
  if (enc == nullptr) return 1;
  if (!TSRL_ENCODER_CTX_set_cipher(ctx, EVP_CIPHER_get0_name(enc), nullptr)) return 0;
  // The pass phrase takes precedence, so the callback is not installed when both are present.
  if (kstr != nullptr) return TSRL_ENCODER_CTX_set_passphrase(ctx, kstr, static_cast<size_t>(klen));
  if (cb != nullptr) return TSRL_ENCODER_CTX_set_pem_password_cb(ctx, cb, u);
  return 1;
}

extern "C" {

// Tries the framework first, then PKCS#8 through the legacy method, and the type-specific form
// last. The cipher and pass phrase arguments are handed on to whichever path is taken.
int PEM_write_bio_PrivateKey_ex(BIO* out, const EVP_PKEY* x, const EVP_CIPHER* enc,
                                const unsigned char* kstr, int klen, pem_password_cb* cb, void* u,
                                TSRL_LIB_CTX*, const char* propq) {
  {
    TSRL_ENCODER_CTX* ctx =
        TSRL_ENCODER_CTX_new_for_pkey(x, EVP_SEL_ALL, "PEM", "PrivateKeyInfo", propq);
    auto free_ctx = tsrl::scope_exit([&] { TSRL_ENCODER_CTX_free(ctx); });
    // Fallback depends on whether an encoder exists, not on whether it works: once one is found,
    // its result is final, so a failed write is not followed by a second attempt on the same
    // output.
    if (ctx != nullptr && TSRL_ENCODER_CTX_get_num_encoders(ctx) != 0) {
      const unsigned char* pass = kstr;
      int pass_len = klen;
      pem_password_cb* pass_cb = cb;
      // Must run before the encryption set-up, which does not itself treat u as a pass phrase.
      tsrl_pem_writer_passphrase(&pass, &pass_len, &pass_cb, u);
      if (!tsrl_pem_encoder_encryption(ctx, enc, pass, pass_len, pass_cb, u)) return 0;
      return TSRL_ENCODER_to_bio(ctx, out);
    }
  }
  // A key with no legacy method also goes the PKCS#8 way. The traditional form is left for methods
  // without priv_encode, and for a null key, which it answers with 0.
  if (x != nullptr && (x->asn1_method == nullptr || x->asn1_method->priv_encode != nullptr))
    return PEM_write_bio_PKCS8PrivateKey(out, x, enc, reinterpret_cast<const char*>(kstr), klen, cb,
                                         u);
  return PEM_write_bio_PrivateKey_traditional(out, x, enc, kstr, klen, cb, u);
}

int PEM_write_bio_PrivateKey(BIO* out, const EVP_PKEY* x, const EVP_CIPHER* enc,
                             const unsigned char* kstr, int klen, pem_password_cb* cb, void* u) {
  return PEM_write_bio_PrivateKey_ex(out, x, enc, kstr, klen, cb, u, nullptr, nullptr);
}

int PEM_write_bio_PrivateKey_traditional(BIO* bp, const EVP_PKEY* x, const EVP_CIPHER* enc,
                                         const unsigned char* kstr, int klen, pem_password_cb* cb,
                                         void* u) {
  if (x == nullptr) return 0;
  // Declared ahead of the guard, which frees it on every return; it stays null when no downgrade
  // takes place.
  EVP_PKEY* copy = nullptr;
  auto free_copy = tsrl::scope_exit([&] { EVP_PKEY_free(copy); });
  // A key held by a provider is turned into a legacy copy, because the type-specific encoder hangs
  // off asn1_method. Only the local x is redirected, so the caller's key is not replaced. If the
  // copy fails, x stays as passed and the method test below decides.
  if (evp_pkey_is_assigned(x) && evp_pkey_is_provided(x) && evp_pkey_copy_downgraded(&copy, x))
    x = copy;
  if (x->asn1_method == nullptr || x->asn1_method->old_priv_encode == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
  char label[80];
  method_label(label, x->asn1_method, "PRIVATE KEY");
  // The label comes from the method of the key actually encoded, after any downgrade, so label and
  // DER agree.
  return PEM_ASN1_write_bio(i2d_private_as_void, label, bp, x, enc, kstr, klen, cb, u);
}

int PEM_write_bio_PUBKEY_ex(BIO* out, const EVP_PKEY* x, TSRL_LIB_CTX*, const char* propq) {
  // Parameters are selected along with the public half, matching what the public key reader asks
  // for.
  TSRL_ENCODER_CTX* ctx = TSRL_ENCODER_CTX_new_for_pkey(x, EVP_SEL_PUBLIC | EVP_SEL_ALL_PARAMS,
                                                        "PEM", "SubjectPublicKeyInfo", propq);
  auto free_ctx = tsrl::scope_exit([&] { TSRL_ENCODER_CTX_free(ctx); });
  if (ctx != nullptr && TSRL_ENCODER_CTX_get_num_encoders(ctx) != 0)
    return TSRL_ENCODER_to_bio(ctx, out);
  // The legacy path passes no cipher, pass phrase or callback, so the block is written in the
  // clear.
  return PEM_ASN1_write_bio(i2d_pubkey_as_void, PEM_STRING_PUBLIC, out, x, nullptr, nullptr, 0,
                            nullptr, nullptr);
}

int PEM_write_bio_PUBKEY(BIO* out, const EVP_PKEY* x) {
  return PEM_write_bio_PUBKEY_ex(out, x, nullptr, nullptr);
}

// Uses a type-specific encoder if there is one, else the method's own param_encode under a label
// such as "DSA PARAMETERS".
int PEM_write_bio_Parameters(BIO* out, const EVP_PKEY* x) {
  {
    TSRL_ENCODER_CTX* ctx =
        TSRL_ENCODER_CTX_new_for_pkey(x, EVP_SEL_ALL_PARAMS, "PEM", "type-specific", nullptr);
    auto free_ctx = tsrl::scope_exit([&] { TSRL_ENCODER_CTX_free(ctx); });
    if (ctx != nullptr && TSRL_ENCODER_CTX_get_num_encoders(ctx) != 0)
      return TSRL_ENCODER_to_bio(ctx, out);
  }
  // This test protects both method_label and param_encode_as_void, which dereference the method
  // unchecked. It returns 0 without raising an error of its own.
  if (x == nullptr || x->asn1_method == nullptr || x->asn1_method->param_encode == nullptr)
    return 0;
  char label[80];
  method_label(label, x->asn1_method, "PARAMETERS");
  return PEM_ASN1_write_bio(param_encode_as_void, label, out, x, nullptr, nullptr, 0, nullptr,
                            nullptr);
}

}  // extern "C"
