// Certificates and private keys into the certificate set of a context or connection: the slot
// setters with their checks, from objects, DER bytes and files, and the chain-file loader.
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace {

// Puts x into the slot of its key type, dropping a slot key that does not belong to it.
int ssl_set_cert(CERT* c, X509* x, const SSL_CTX* ctx) {
  // The key is borrowed from x, so it is not freed here.
  EVP_PKEY* pkey = X509_get0_pubkey(x);
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_X509_LIB);
  size_t i = 0;
  if (ssl_cert_type_by_key(pkey, &i, ctx) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
  // Refused before the slot is touched, so a certificate whose key cannot sign leaves the earlier
  // pair in place.
  if (i == kSslPkeyEcc && !EVP_PKEY_can_sign(pkey))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_ECC_CERT_NOT_FOR_SIGNING);

  CERT_PKEY* cpk = &c->pkeys[i];
  if (cpk->privatekey != nullptr) {
    // The public key may lack parameters the private key has; a failed copy shows below.
    (void)EVP_PKEY_copy_parameters(pkey, cpk->privatekey);
    // Empties the whole queue, not just the error of the copy. The chain-file loader treats an
    // error left after this call as failure, so a harmless failed copy must not stay there.
    ERR_clear_error();
    // Memory that cuts the match short keeps the key and the slot as they were.
    const int match = tsrl_x509_key_matches(x, cpk->privatekey);
    if (match < 0) return 0;
    // The new certificate wins over an old key: the key is dropped so that the slot does not pair
    // it with a certificate it does not fit. The caller then has to set the matching key.
    if (match == 0) {
      EVP_PKEY_free(cpk->privatekey);
      cpk->privatekey = nullptr;
    }
  }
  // The new reference is taken before the old certificate is released, because x may be the one
  // already in the slot and the slot may hold its last reference.
  if (!X509_up_ref(x)) return 0;
  X509_free(cpk->x509);
  cpk->x509 = x;
  // The slot last set becomes the current one; SSL_CTX_use_serverinfo_ex stores its data in the
  // slot this pointer names.
  c->key = cpk;
  return 1;
}

// Puts pkey into the slot of its type; a slot certificate it does not match refuses it.
int ssl_set_pkey(CERT* c, EVP_PKEY* pkey, const SSL_CTX* ctx) {
  size_t i = 0;
  if (ssl_cert_type_by_key(pkey, &i, ctx) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
  CERT_PKEY* cpk = &c->pkeys[i];
  // Here the certificate in the slot wins. To replace a pair of the same key type, set the
  // certificate first, which drops the old key, and then the key; the other order ends here with
  // 0.
  if (cpk->x509 != nullptr && !X509_check_private_key(cpk->x509, pkey)) return 0;
  // As in ssl_set_cert, the reference comes before the release, since pkey may already be the key
  // of the slot.
  if (!EVP_PKEY_up_ref(pkey)) return 0;
  EVP_PKEY_free(cpk->privatekey);
  cpk->privatekey = pkey;
  c->key = cpk;
  return 1;
}

}  // namespace

int SSL_CTX_use_certificate(SSL_CTX* ctx, X509* x) {
  if (ctx == nullptr || x == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  // A result other than 1 is itself the reason code to record. The check comes before
  // ssl_set_cert, so a refused certificate changes no slot.
  const int rv = ssl_security_check_cert(nullptr, ctx, x, 0, 1);
  if (rv != 1) return TSRL_FAIL(0, ERR_LIB_SSL, rv);
  return ssl_set_cert(ctx->cert, x, ctx);
}

// The certificate goes into the connection's own set; the context passed along serves just the
// lookup of the key type.
int SSL_use_certificate(SSL* ssl, X509* x) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  const int rv = ssl_security_check_cert(sc, nullptr, x, 0, 1);
  if (rv != 1) return TSRL_FAIL(0, ERR_LIB_SSL, rv);
  return ssl_set_cert(sc->cert, x, ssl->ctx);
}

// The slot takes a reference of its own, so the caller still has to free its pkey.
int SSL_CTX_use_PrivateKey(SSL_CTX* ctx, EVP_PKEY* pkey) {
  if (ctx == nullptr || pkey == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  return ssl_set_pkey(ctx->cert, pkey, ctx);
}

int SSL_use_PrivateKey(SSL* ssl, EVP_PKEY* pkey) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  return ssl_set_pkey(sc->cert, pkey, ssl->ctx);
}

namespace {

// Gives X509_free the void* signature that TESSREL_sk_pop_free calls for each element.
void free_x509_elem(void* p) { X509_free(static_cast<X509*>(p)); }

// A file stream open for reading; none with "BUF lib" or "system lib" recorded.
BIO* open_for_reading(const char* file) {
  BIO* in = BIO_new(BIO_s_file());
  if (in == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_BUF_LIB);
  // The stream is freed by hand here, because the caller owns it only when the open succeeds.
  if (BIO_read_filename(in, file) <= 0) {
    BIO_free(in);
    return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_SYS_LIB);
  }
  return in;
}

// One certificate from a file, in the library context of ctx; none with the error recorded.
X509* read_cert_file(SSL_CTX* ctx, const char* file, int type, pem_password_cb* cb, void* u) {
  BIO* in = open_for_reading(file);
  if (in == nullptr) return nullptr;
  auto free_in = tsrl::scope_exit([in] { BIO_free(in); });
  // An empty certificate is made first so that the decoder fills an object already bound to the
  // library context and property query of ctx.
  X509* x = X509_new_ex(ctx->libctx, ctx->propq);
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_ASN1_LIB);
  X509* got = nullptr;
  if (type == SSL_FILETYPE_ASN1) {
    got = d2i_X509_bio(in, &x);
    if (got == nullptr) ERR_raise(ERR_LIB_SSL, ERR_R_ASN1_LIB);
  } else if (type == SSL_FILETYPE_PEM) {
    got = PEM_read_bio_X509(in, &x, cb, u);
    if (got == nullptr) ERR_raise(ERR_LIB_SSL, ERR_R_PEM_LIB);
  } else {
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_SSL_FILETYPE);
  }
  // The decoder was given the address of x and may have changed it, so what x holds now is what
  // gets freed.
  if (got == nullptr) X509_free(x);
  return got;
}

// A private key of any kind from a file; none with the error recorded.
EVP_PKEY* read_key_file(SSL_CTX* ctx, const char* file, int type, pem_password_cb* cb, void* u) {
  BIO* in = open_for_reading(file);
  if (in == nullptr) return nullptr;
  auto free_in = tsrl::scope_exit([in] { BIO_free(in); });
  EVP_PKEY* pkey = nullptr;
  // No object has to be prepared as for a certificate: both decoders take the library context
  // directly. The passphrase callback goes to the PEM reader alone.
  if (type == SSL_FILETYPE_PEM) {
    pkey = PEM_read_bio_PrivateKey_ex(in, nullptr, cb, u, ctx->libctx, ctx->propq);
    if (pkey == nullptr) ERR_raise(ERR_LIB_SSL, ERR_R_PEM_LIB);
  } else if (type == SSL_FILETYPE_ASN1) {
    pkey = d2i_PrivateKey_ex_bio(in, nullptr, ctx->libctx, ctx->propq);
    if (pkey == nullptr) ERR_raise(ERR_LIB_SSL, ERR_R_ASN1_LIB);
  } else {
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_SSL_FILETYPE);
  }
  return pkey;
}

X509* decode_cert(SSL_CTX* ctx, const unsigned char* d, long len) {
  X509* x = X509_new_ex(ctx->libctx, ctx->propq);
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_ASN1_LIB);
  // The decoder advances d, which is this function's own copy, so the caller's pointer stays at
  // the start of the bytes.
  if (d2i_X509(&x, &d, len) == nullptr) {
    X509_free(x);
    return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_ASN1_LIB);
  }
  return x;
}

// A leaf and its chain from one PEM file, into the context's or the connection's set.
int use_certificate_chain_file(SSL_CTX* ctx, SSL* ssl, const char* file) {
  // Callers pass either ctx or ssl. A non-null sc marks the connection case from here on, because
  // ctx is then filled in from ssl for its library context.
  SSL_CONNECTION* sc = nullptr;
  if (ctx == nullptr) {
    sc = tsrl_ssl_connection(ssl);
    if (sc == nullptr) return 0;
    ctx = ssl->ctx;
  }
  if (ctx == nullptr) return 0;
  // The checks below read the error queue, so an error left from earlier work would make a good
  // file fail.
  ERR_clear_error();
  pem_password_cb* cb = sc != nullptr ? sc->default_passwd_callback : ctx->default_passwd_callback;
  void* u =
      sc != nullptr ? sc->default_passwd_callback_userdata : ctx->default_passwd_callback_userdata;

  BIO* in = open_for_reading(file);
  if (in == nullptr) return 0;
  auto free_in = tsrl::scope_exit([in] { BIO_free(in); });
  X509* x = X509_new_ex(ctx->libctx, ctx->propq);
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_ASN1_LIB);
  // Captured by reference because the PEM reader gets the address of x and may change it. The slot
  // holds its own reference, so this release is right on success too.
  auto free_x = tsrl::scope_exit([&x] { X509_free(x); });
  // The leaf is read with the AUX variant, which also accepts trust settings stored with the
  // certificate; the chain certificates below use the plain reader.
  if (PEM_read_bio_X509_AUX(in, &x, cb, u) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PEM_LIB);

  const int set = sc != nullptr ? SSL_use_certificate(ssl, x) : SSL_CTX_use_certificate(ctx, x);
  // A set call that returned 1 but left an error in the queue counts as a failure as well.
  if (set == 0 || ERR_peek_error() != 0) return 0;
  // Drops the earlier chain, so that the certificates of this file are not appended to it.
  if (!ssl_cert_set0_chain(sc, ctx, nullptr)) return 0;

  // Reads until a read fails; whether that was the end of the file or a damaged block is decided
  // after the loop.
  for (;;) {
    X509* ca = X509_new_ex(ctx->libctx, ctx->propq);
    if (ca == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_ASN1_LIB);
    if (PEM_read_bio_X509(in, &ca, cb, u) == nullptr) {
      X509_free(ca);
      break;
    }
    // On success the chain owns ca, so it is freed here only when adding it failed.
    if (!ssl_cert_add0_chain_cert(sc, ctx, ca)) {
      X509_free(ca);
      return 0;
    }
  }
  // Only the end of the file ends the chain cleanly.
  const unsigned long err = ERR_peek_last_error();
  // With a leaf and two more certificates, the third read in the loop finds no start line and the
  // file is accepted. A block that breaks off gives another reason and 0, but the leaf and the
  // chain read so far stay installed.
  if (ERR_GET_LIB(err) != ERR_LIB_PEM || ERR_GET_REASON(err) != PEM_R_NO_START_LINE) return 0;
  // The end-of-file error was expected and must not reach the caller as a failure.
  ERR_clear_error();
  return 1;
}

// The certificate, key and chain of one slot in one step.
int ssl_set_cert_and_key(SSL* ssl, SSL_CTX* ctx, X509* x509, EVP_PKEY* privatekey,
                         TESSREL_STACK* chain, int override) {
  CERT* c;
  SSL_CONNECTION* sc = nullptr;
  // In the connection case ctx is filled in for the key-type lookup, so later code tells the cases
  // apart by sc, not by ctx.
  if (ctx != nullptr) {
    c = ctx->cert;
  } else {
    sc = tsrl_ssl_connection(ssl);
    if (sc == nullptr) return 0;
    c = sc->cert;
    ctx = ssl->ctx;
  }
  int rv = ssl_security_check_cert(sc, sc != nullptr ? nullptr : ctx, x509, 0, 1);
  if (rv != 1) return TSRL_FAIL(0, ERR_LIB_SSL, rv);
  // The last argument is 0 for chain certificates and 1 for the leaf above. One refused
  // certificate ends the call before the slot changes.
  for (int j = 0; j < TESSREL_sk_num(chain); j++) {
    rv = ssl_security_check_cert(sc, sc != nullptr ? nullptr : ctx,
                                 static_cast<X509*>(TESSREL_sk_value(chain, j)), 0, 0);
    if (rv != 1) return TSRL_FAIL(0, ERR_LIB_SSL, rv);
  }

  // Unlike X509_get0_pubkey, this returns a reference of its own, which has to be released on each
  // path.
  EVP_PKEY* pubkey = X509_get_pubkey(x509);
  if (pubkey == nullptr) return 0;
  auto free_pub = tsrl::scope_exit([pubkey] { EVP_PKEY_free(pubkey); });
  // Without a private key the certificate's public key object takes its place, so the key field of
  // the slot is filled either way.
  if (privatekey == nullptr) {
    privatekey = pubkey;
  } else {
    // Both keys need their parameters for the comparison, so the side that lacks them gets them
    // from the other. This can write into the caller's private key; if both lack them, the call
    // fails.
    if (EVP_PKEY_missing_parameters(privatekey)) {
      if (EVP_PKEY_missing_parameters(pubkey))
        return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_MISSING_PARAMETERS);
      if (!EVP_PKEY_copy_parameters(privatekey, pubkey))
        return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_COPY_PARAMETERS_FAILED);
    } else if (EVP_PKEY_missing_parameters(pubkey)) {
      if (!EVP_PKEY_copy_parameters(pubkey, privatekey))
        return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_COPY_PARAMETERS_FAILED);
    }
    // Only 1 means equal; 0 and the negative results for different or unsupported key types all
    // count as a mismatch.
    if (EVP_PKEY_eq(pubkey, privatekey) != 1)
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_PRIVATE_KEY_MISMATCH);
  }
  size_t i = 0;
  if (ssl_cert_type_by_key(pubkey, &i, ctx) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
  CERT_PKEY* cpk = &c->pkeys[i];
  // One occupied part is enough to refuse: without override, even a slot holding just a key stays
  // as it is.
  if (override == 0 &&
      (cpk->x509 != nullptr || cpk->privatekey != nullptr || cpk->chain != nullptr))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NOT_REPLACING_CERTIFICATE);

  TESSREL_STACK* dup_chain = nullptr;
  if (chain != nullptr) {
    // Makes a new stack with a reference on each certificate, so the caller keeps its chain.
    dup_chain = X509_chain_up_ref(chain);
    if (dup_chain == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_X509_LIB);
  }
  // The last step that can fail. From here on there are only releases and assignments, so the slot
  // cannot end up half replaced.
  if (!X509_up_ref(x509) || !EVP_PKEY_up_ref(privatekey)) {
    TESSREL_sk_pop_free(dup_chain, free_x509_elem);
    return 0;
  }
  TESSREL_sk_pop_free(cpk->chain, free_x509_elem);
  cpk->chain = dup_chain;
  X509_free(cpk->x509);
  cpk->x509 = x509;
  EVP_PKEY_free(cpk->privatekey);
  cpk->privatekey = privatekey;
  c->key = cpk;
  return 1;
}

}  // namespace

// The length comes before the bytes here, the reverse of SSL_use_certificate_ASN1.
int SSL_CTX_use_certificate_ASN1(SSL_CTX* ctx, int len, const unsigned char* d) {
  X509* x = decode_cert(ctx, d, len);
  if (x == nullptr) return 0;
  const int ret = SSL_CTX_use_certificate(ctx, x);
  // The slot holds its own reference by now, so the one from decoding is released on success and
  // failure alike.
  X509_free(x);
  return ret;
}

int SSL_use_certificate_ASN1(SSL* ssl, const unsigned char* d, int len) {
  // Tested before decoding because ssl->ctx is read for the library context on the next step.
  if (tsrl_ssl_connection(ssl) == nullptr) return 0;
  X509* x = decode_cert(ssl->ctx, d, len);
  if (x == nullptr) return 0;
  const int ret = SSL_use_certificate(ssl, x);
  X509_free(x);
  return ret;
}

int SSL_CTX_use_certificate_file(SSL_CTX* ctx, const char* file, int type) {
  X509* x = read_cert_file(ctx, file, type, ctx->default_passwd_callback,
                           ctx->default_passwd_callback_userdata);
  if (x == nullptr) return 0;
  const int ret = SSL_CTX_use_certificate(ctx, x);
  X509_free(x);
  return ret;
}

int SSL_use_certificate_file(SSL* ssl, const char* file, int type) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  // The passphrase callback is the connection's own, while the library context comes from its
  // context.
  X509* x = read_cert_file(ssl->ctx, file, type, sc->default_passwd_callback,
                           sc->default_passwd_callback_userdata);
  if (x == nullptr) return 0;
  const int ret = SSL_use_certificate(ssl, x);
  X509_free(x);
  return ret;
}

// Here type is the key algorithm the bytes must hold; in the _file calls it is the encoding, PEM
// or ASN1.
int SSL_CTX_use_PrivateKey_ASN1(int type, SSL_CTX* ctx, const unsigned char* d, long len) {
  EVP_PKEY* pkey = d2i_PrivateKey_ex(type, nullptr, &d, len, ctx->libctx, ctx->propq);
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_ASN1_LIB);
  const int ret = SSL_CTX_use_PrivateKey(ctx, pkey);
  EVP_PKEY_free(pkey);
  return ret;
}

int SSL_use_PrivateKey_ASN1(int type, SSL* ssl, const unsigned char* d, long len) {
  if (tsrl_ssl_connection(ssl) == nullptr) return 0;
  EVP_PKEY* pkey = d2i_PrivateKey_ex(type, nullptr, &d, len, ssl->ctx->libctx, ssl->ctx->propq);
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_ASN1_LIB);
  const int ret = SSL_use_PrivateKey(ssl, pkey);
  EVP_PKEY_free(pkey);
  return ret;
}

int SSL_CTX_use_PrivateKey_file(SSL_CTX* ctx, const char* file, int type) {
  EVP_PKEY* pkey = read_key_file(ctx, file, type, ctx->default_passwd_callback,
                                 ctx->default_passwd_callback_userdata);
  if (pkey == nullptr) return 0;
  const int ret = SSL_CTX_use_PrivateKey(ctx, pkey);
  EVP_PKEY_free(pkey);
  return ret;
}

int SSL_use_PrivateKey_file(SSL* ssl, const char* file, int type) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  EVP_PKEY* pkey = read_key_file(ssl->ctx, file, type, sc->default_passwd_callback,
                                 sc->default_passwd_callback_userdata);
  if (pkey == nullptr) return 0;
  const int ret = SSL_use_PrivateKey(ssl, pkey);
  EVP_PKEY_free(pkey);
  return ret;
}

int SSL_CTX_use_certificate_chain_file(SSL_CTX* ctx, const char* file) {
  return use_certificate_chain_file(ctx, nullptr, file);
}

int SSL_use_certificate_chain_file(SSL* ssl, const char* file) {
  return use_certificate_chain_file(nullptr, ssl, file);
}

// The null first argument selects the context's set; SSL_use_cert_and_key passes null for ctx
// instead.
int SSL_CTX_use_cert_and_key(SSL_CTX* ctx, X509* x509, EVP_PKEY* privatekey, TESSREL_STACK* chain,
                             int override) {
  return ssl_set_cert_and_key(nullptr, ctx, x509, privatekey, chain, override);
}

int SSL_use_cert_and_key(SSL* ssl, X509* x509, EVP_PKEY* privatekey, TESSREL_STACK* chain,
                         int override) {
  return ssl_set_cert_and_key(ssl, nullptr, x509, privatekey, chain, override);
}
