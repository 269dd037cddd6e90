// Keys in PEM through the encoder and decoder framework, with the type-specific DER routines
// of the legacy ASN.1 methods behind them for key types that no provider handles.
#include <cstring>

#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/passphrase.h"
#include "internal/pem.h"
#include "internal/scope_exit.h"
#include "tessrel/ameth.h"
#include "tessrel/decoder.h"
#include "tessrel/dh.h"
#include "tessrel/encoder.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs12.h"

namespace {

// A key read here replaces the caller's (freed) when a place is given.
EVP_PKEY* replace_key(EVP_PKEY** x, EVP_PKEY* key) {
  // A null key leaves the caller's place untouched, so a failed read never costs the caller the
  // key already held there.
  if (x != nullptr && key != nullptr) {
    // The same pointer may already be in place; freeing it first would store and return a dead
    // key.
    if (*x != key) EVP_PKEY_free(*x);
    *x = key;
  }
  // No reference is added: the returned pointer and *x are the same object under one reference, so
  // the caller frees it once.
  return key;
}

// Runs the decoders from the current position until one yields a key, then checks that the key has
// the parts asked for. *x is touched only after that check, so every failure leaves the caller's
// key alone.
EVP_PKEY* read_key_decoder(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u,
                           TSRL_LIB_CTX* libctx, const char* propq, int selection) {
  // The starting position is the measure of progress for the loop below; without one the retry
  // could spin for ever on the same block.
  int pos = BIO_tell(bp);
  if (pos < 0) return nullptr;
  // The decoder context holds the address of this variable and fills it during
  // TSRL_DECODER_from_bio, so it must outlive the context.
  EVP_PKEY* pkey = nullptr;
  TSRL_DECODER_CTX* dctx =
      TSRL_DECODER_CTX_new_for_pkey(&pkey, "PEM", nullptr, nullptr, selection, libctx, propq);
  if (dctx == nullptr) return nullptr;
  auto free_dctx = tsrl::scope_exit([&] { TSRL_DECODER_CTX_free(dctx); });
  if (!TSRL_DECODER_CTX_set_pem_password_cb(dctx, cb, u)) return nullptr;

  // Blocks the decoders do not handle are skipped as long as the stream moves on.
  ERR_set_mark();
  // A successful call that delivers no key counts as a miss too, hence the second test.
  while (!TSRL_DECODER_from_bio(dctx, bp) || pkey == nullptr) {
    // End of stream is folded into -1 so that one comparison ends the loop. Starting at 0, a
    // skipped block that ends at 900 gives newpos 900 and another round; a round that stays at
    // 900, or reaches the end, gives up.
    const int newpos = BIO_eof(bp) != 0 ? -1 : BIO_tell(bp);
    // Only an "unsupported" reason permits a retry. Another error, such as one from a bad pass
    // phrase, ends the search, and its entries stay queued because the mark is cleared, not
    // popped.
    if (newpos < 0 || newpos <= pos ||
        ERR_GET_REASON(ERR_peek_error()) != ERR_GET_REASON(ERR_R_UNSUPPORTED)) {
      (void)ERR_clear_last_mark();
      EVP_PKEY_free(pkey);
      return nullptr;
    }
    (void)ERR_pop_to_mark();
    // Each round needs a fresh mark, since the pop has just used up the last one; the pop after
    // the loop relies on exactly one being set.
    ERR_set_mark();
    pos = newpos;
  }
  (void)ERR_pop_to_mark();

  // A private key is enough when one is asked for: its public half may be absent.
  if ((selection & EVP_SEL_PRIVATE) != 0) selection &= ~EVP_SEL_PUBLIC;
  // The loop ends only with a non-null pkey, so the check has a key to look at. The key is still
  // owned here and must be freed on failure.
  if (!evp_keymgmt_util_has(pkey, selection)) {
    EVP_PKEY_free(pkey);
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_UNSUPPORTED_KEY_COMPONENTS);
  }
  return replace_key(x, pkey);
}

// Reads one block whose label fits the selection, then picks the DER routine by the label actually
// found, since a private key may come as plain PKCS#8, encrypted PKCS#8 or a type-specific form.
EVP_PKEY* read_key_legacy(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx,
                          const char* propq, int selection) {
  char* nm = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  // When no block can be read, the errors of this attempt are popped, which leaves those of the
  // earlier decoder attempt for the caller to see.
  ERR_set_mark();
  int ok = 0;
  // The private bit is tested first because a full selection carries the public bit as well.
  // Private key bytes are read into secure memory.
  if ((selection & EVP_SEL_PRIVATE) != 0) {
    ok = PEM_bytes_read_bio_secmem(&data, &len, &nm, PEM_STRING_EVP_PKEY, bp, cb, u);
  } else {
    const char* label =
        (selection & EVP_SEL_PUBLIC) != 0 ? PEM_STRING_PUBLIC : PEM_STRING_PARAMETERS;
    ok = PEM_bytes_read_bio(&data, &len, &nm, label, bp, cb, u);
  }
  if (!ok) {
    (void)ERR_pop_to_mark();
    return nullptr;
  }
  (void)ERR_clear_last_mark();
  // Registered only once the read has succeeded, so nm and data are set; from here every return
  // releases both.
  auto free_block = tsrl::scope_exit([&] {
    CRYPTO_secure_free(nm, __FILE__, __LINE__);
    CRYPTO_secure_clear_free(data, static_cast<size_t>(len), __FILE__, __LINE__);
  });

  // The d2i routines advance the pointer they are given, so they get a copy; data must keep the
  // start of the block for its release.
  const unsigned char* p = data;
  EVP_PKEY* ret = nullptr;
  int slen = 0;
  if (strcmp(nm, PEM_STRING_PKCS8INF) == 0) {
    if (PKCS8_PRIV_KEY_INFO* p8inf = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len)) {
      ret = replace_key(x, evp_pkcs82pkey_legacy(p8inf, libctx, propq));
      PKCS8_PRIV_KEY_INFO_free(p8inf);
    }
  } else if (strcmp(nm, PEM_STRING_PKCS8) == 0) {
    if (X509_SIG* p8 = d2i_X509_SIG(nullptr, &p, len)) {
      // The decryption takes the same callback and user data as the block read, so a cached pass
      // phrase serves here too. A null result leaves ret null.
      PKCS8_PRIV_KEY_INFO* p8inf = tsrl_pem_decrypt_pkcs8(p8, cb, u);
      X509_SIG_free(p8);
      if (p8inf != nullptr) {
        ret = replace_key(x, evp_pkcs82pkey_legacy(p8inf, libctx, propq));
        PKCS8_PRIV_KEY_INFO_free(p8inf);
      }
    }
  } else if ((slen = tsrl_pem_check_suffix(nm, "PRIVATE KEY")) > 0) {
    // slen is the length of the key type's name at the front of the label: 3 for "RSA PRIVATE
    // KEY". It bounds the lookup, as nm goes on after the name.
    const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_asn1_find_str(nullptr, nm, slen);
    if (ameth != nullptr && ameth->old_priv_decode != nullptr)
      ret = tsrl_d2i_PrivateKey_legacy(ameth->pkey_id, x, &p, len, libctx, propq);
  } else if ((selection & EVP_SEL_PUBLIC) != 0 && (selection & EVP_SEL_PRIVATE) == 0) {
    // Decoded without the caller's place, so that a parse failure cannot disturb *x; replace_key
    // stores the result only if there is one.
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, len);
    ret = replace_key(x, key);
  } else if ((selection & (EVP_SEL_PRIVATE | EVP_SEL_PUBLIC)) == 0 &&
             (slen = tsrl_pem_check_suffix(nm, "PARAMETERS")) > 0) {
    // An empty key is first given its type from the label, because param_decode belongs to that
    // type's method. It is freed if any of the steps fails.
    EVP_PKEY* key = EVP_PKEY_new();
    if (key != nullptr && EVP_PKEY_set_type_str(key, nm, slen) &&
        key->asn1_method->param_decode != nullptr &&
        key->asn1_method->param_decode(key, &p, static_cast<int>(len)))
      ret = replace_key(x, key);
    else
      EVP_PKEY_free(key);
  }
  // Some error is reported without hiding the real one.
  if (ret == nullptr && ERR_peek_last_error() == 0) ERR_raise(ERR_LIB_PEM, ERR_R_ASN1_LIB);
  return ret;
}

EVP_PKEY* pem_read_bio_key(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u,
                           TSRL_LIB_CTX* libctx, const char* propq, int selection) {
  if (bp == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_PASSED_NULL_PARAMETER);
  // Both attempts start from the same place: a stream that cannot tell its position reads
  // through a buffer that can.
  BIO* new_bio = nullptr;
  // Taken before anything is read: the second attempt seeks back here after the decoders have
  // consumed input.
  int pos = BIO_tell(bp);
  if (pos < 0) {
    if ((new_bio = BIO_new(BIO_f_readbuffer())) == nullptr) return nullptr;
    // From here bp is the head of the chain, with the caller's stream behind the buffer; the
    // cleanup detaches that stream before freeing the buffer, so the caller keeps it.
    bp = BIO_push(new_bio, bp);
    pos = BIO_tell(bp);
  }
  TSRL_PASSPHRASE_DATA pwdata{};
  auto cleanup = tsrl::scope_exit([&] {
    tsrl_pw_clear_passphrase_data(&pwdata);
    if (new_bio != nullptr) {
      (void)BIO_pop(new_bio);
      BIO_free(new_bio);
    }
  });
  // One answer serves both attempts: the user is asked at most once.
  if (!tsrl_pw_set_pem_password_cb(&pwdata, cb != nullptr ? cb : PEM_def_callback, u) ||
      !tsrl_pw_enable_passphrase_caching(&pwdata))
    return nullptr;

  // Success in either attempt discards the errors gathered on the way; failure of both keeps them.
  ERR_set_mark();
  EVP_PKEY* ret = read_key_decoder(bp, x, tsrl_pw_pem_password, &pwdata, libctx, propq, selection);
  // If the stream cannot go back, the legacy attempt is left out, as it would start in the middle
  // of the input.
  if (ret == nullptr && BIO_seek(bp, pos) >= 0)
    ret = read_key_legacy(bp, x, tsrl_pw_pem_password, &pwdata, libctx, propq, selection);
  if (ret == nullptr)
    (void)ERR_clear_last_mark();
  else
    (void)ERR_pop_to_mark();
  return ret;
}

// The parameters reader never prompts.
int no_password_cb(char*, int, int, void*) { return -1; }

// The typed key of a PEM private key, with a reference of its own.
template <typename T, T* (*GET1)(EVP_PKEY*), void (*FREE)(T*)>
T* read_typed_key(BIO* bp, T** x, pem_password_cb* cb, void* u) {
  // The generic key is only a carrier: GET1 takes a separate reference, so freeing pkey leaves the
  // typed key alive. If the key is of another type, GET1 yields null and *x stays as it was.
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bp, nullptr, cb, u);
  if (pkey == nullptr) return nullptr;
  T* key = GET1(pkey);
  EVP_PKEY_free(pkey);
  if (key != nullptr && x != nullptr) {
    FREE(*x);
    *x = key;
  }
  return key;
}

}  // namespace

extern "C" {

// The full selection includes the private bit, which makes the legacy attempt use secure memory
// and the decoder attempt accept a key without its public half.
EVP_PKEY* PEM_read_bio_PrivateKey_ex(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u,
                                     TSRL_LIB_CTX* libctx, const char* propq) {
  return pem_read_bio_key(bp, x, cb, u, libctx, propq, EVP_SEL_ALL);
}
EVP_PKEY* PEM_read_bio_PrivateKey(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u) {
  return PEM_read_bio_PrivateKey_ex(bp, x, cb, u, nullptr, nullptr);
}

// Without the private bit, the legacy attempt looks for the public key label and decodes with
// d2i_PUBKEY.
EVP_PKEY* PEM_read_bio_PUBKEY_ex(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u,
                                 TSRL_LIB_CTX* libctx, const char* propq) {
  return pem_read_bio_key(bp, x, cb, u, libctx, propq, EVP_SEL_PUBLIC | EVP_SEL_ALL_PARAMS);
}
EVP_PKEY* PEM_read_bio_PUBKEY(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u) {
  return PEM_read_bio_PUBKEY_ex(bp, x, cb, u, nullptr, nullptr);
}

// With neither key bit set, the legacy attempt takes the parameters branch. A block that needs a
// pass phrase fails, as the callback returns -1.
EVP_PKEY* PEM_read_bio_Parameters_ex(BIO* bp, EVP_PKEY** x, TSRL_LIB_CTX* libctx,
                                     const char* propq) {
  return pem_read_bio_key(bp, x, no_password_cb, nullptr, libctx, propq, EVP_SEL_ALL_PARAMS);
}
EVP_PKEY* PEM_read_bio_Parameters(BIO* bp, EVP_PKEY** x) {
  return PEM_read_bio_Parameters_ex(bp, x, nullptr, nullptr);
}

RSA* PEM_read_bio_RSAPrivateKey(BIO* bp, RSA** x, pem_password_cb* cb, void* u) {
  return read_typed_key<RSA, EVP_PKEY_get1_RSA, RSA_free>(bp, x, cb, u);
}
DSA* PEM_read_bio_DSAPrivateKey(BIO* bp, DSA** x, pem_password_cb* cb, void* u) {
  return read_typed_key<DSA, EVP_PKEY_get1_DSA, DSA_free>(bp, x, cb, u);
}
EC_KEY* PEM_read_bio_ECPrivateKey(BIO* bp, EC_KEY** x, pem_password_cb* cb, void* u) {
  return read_typed_key<EC_KEY, EVP_PKEY_get1_EC_KEY, EC_KEY_free>(bp, x, cb, u);
}

// Bypasses the key readers above and decodes the block directly into a DH object.
DH* PEM_read_bio_DHparams(BIO* bp, DH** x, pem_password_cb* cb, void* u) {
  unsigned char* data = nullptr;
  long len = 0;
  char* nm = nullptr;
  if (!PEM_bytes_read_bio(&data, &len, &nm, PEM_STRING_DHPARAMS, bp, cb, u)) return nullptr;
  const unsigned char* p = data;
  // The label found may differ from the one asked for, and the two forms have different DER
  // layouts, so nm chooses the routine.
  DH* ret =
      strcmp(nm, PEM_STRING_DHXPARAMS) == 0 ? d2i_DHxparams(x, &p, len) : d2i_DHparams(x, &p, len);
  if (ret == nullptr) ERR_raise(ERR_LIB_PEM, ERR_R_ASN1_LIB);
  TSRL_free(nm);
  TSRL_free(data);
  return ret;
}

}  // extern "C"
