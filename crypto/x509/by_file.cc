// The file lookup: loads every certificate and revocation list of a PEM or DER file into the
// store at once; and the certificate and list file loaders it and the hashed-directory lookup use.
#include "internal/err_raise.h"
#include "internal/info.h"
#include "internal/opener_static.h"
#include "internal/x509_vfy.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/x509_info.h"

namespace {

// Turns a lookup command into file loads that put certificates and revocation lists straight into
// the store behind the lookup, ctx->store_ctx. The command handler picks a loader by file type:
// PEM goes through the combined loader, other types through the certificate loader. A loader opens
// the file, decodes its objects, adds them to the store and then drops its own references. Loaders
// return the number of objects added, with 0 for failure, and the handler reduces that to 0 or 1.
// Objects added before a failure stay in the store, since nothing here takes them out again.
int file_ctrl_ex(X509_LOOKUP* ctx, int cmd, const char* argp, long argl, char**,
                 TSRL_LIB_CTX* libctx, const char* propq) {
  if (cmd != X509_L_FILE_LOAD) return 0;
  // The default request ignores argp: the path comes from the environment, or from the built-in
  // default when the variable yields null. It is read as PEM, and a failure raises one more error
  // on top of the loader's own.
  if (argl == X509_FILETYPE_DEFAULT) {
    const char* file = tsrl_safe_getenv(X509_get_default_cert_file_env());
    const int n =
        X509_load_cert_crl_file_ex(ctx, file != nullptr ? file : X509_get_default_cert_file(),
                                   X509_FILETYPE_PEM, libctx, propq);
    if (n == 0) ERR_raise(ERR_LIB_X509, X509_R_LOADING_DEFAULTS);
    return n != 0;
  }
  if (argl == X509_FILETYPE_PEM)
    return X509_load_cert_crl_file_ex(ctx, argp, X509_FILETYPE_PEM, libctx, propq) != 0;
  // Only certificates can be loaded this way: a DER file holding a revocation list fails here and
  // has to go through X509_load_crl_file.
  return X509_load_cert_file_ex(ctx, argp, static_cast<int>(argl), libctx, propq) != 0;
}

int file_ctrl(X509_LOOKUP* ctx, int cmd, const char* argp, long argl, char** ret) {
  return file_ctrl_ex(ctx, cmd, argp, argl, ret, nullptr, nullptr);
}

// The initializer is positional, so the order of the entries must match the struct. The only
// functions set are the two control handlers: there is no search by subject, because a load has
// already put everything into the store.
TSRL_OPENER_STATIC(X509_LOOKUP_METHOD, g_file,
                   X509_LOOKUP_METHOD{const_cast<char*>("Load file into cache"), nullptr, nullptr,
                                      nullptr, nullptr, file_ctrl, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, file_ctrl_ex});

// Reads the PEM certificates of in into the store; the count, 0 on failure.
int load_pem_certs(X509_LOOKUP* ctx, BIO* in, TSRL_LIB_CTX* libctx, const char* propq) {
  int count = 0;
  while (true) {
    X509* x = X509_new_ex(libctx, propq);
    if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
    (void)ERR_set_mark();
    if (PEM_read_bio_X509_AUX(in, &x, nullptr, const_cast<char*>("")) == nullptr) {
      X509_free(x);
      // Running out of PEM blocks is the normal end only after at least one certificate was read.
      // With three certificates the fourth read fails with "no start line", that error is popped
      // back to the mark, and 3 is returned. If the first read fails, or a later block is damaged,
      // the mark is cleared but the errors are kept.
      if (ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE && count > 0) {
        (void)ERR_pop_to_mark();
        return count;
      }
      (void)ERR_clear_last_mark();
      return TSRL_FAIL(0, ERR_LIB_X509, count == 0 ? X509_R_NO_CERTIFICATE_FOUND : ERR_R_PEM_LIB);
    }
    (void)ERR_clear_last_mark();
    const int added = X509_STORE_add_cert(ctx->store_ctx, x);
    // The reader's reference is dropped whether or not the add worked, so the store has to hold
    // its own.
    X509_free(x);
    if (!added) return 0;
    ++count;
  }
}

// Reads the PEM revocation lists of in into the store; the count, 0 on failure.
int load_pem_crls(X509_LOOKUP* ctx, BIO* in) {
  int count = 0;
  while (true) {
    // The end of the file shows as "no start line": drop that, and only that, so the caller's
    // own errors stay.
    (void)ERR_set_mark();
    X509_CRL* crl = PEM_read_bio_X509_CRL(in, nullptr, nullptr, const_cast<char*>(""));
    if (crl == nullptr) {
      if (ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE && count > 0) {
        (void)ERR_pop_to_mark();
        return count;
      }
      (void)ERR_clear_last_mark();
      return TSRL_FAIL(0, ERR_LIB_X509, count == 0 ? X509_R_NO_CRL_FOUND : ERR_R_PEM_LIB);
    }
    (void)ERR_clear_last_mark();
    const int added = X509_STORE_add_crl(ctx->store_ctx, crl);
    X509_CRL_free(crl);
    // The store's failure ends the load with 0, even if earlier lists of the same file went in.
    if (!added) return 0;
    ++count;
  }
}

}  // namespace

extern "C" X509_LOOKUP_METHOD* X509_LOOKUP_file(void) { return &*g_file; }

extern "C" int X509_load_cert_file_ex(X509_LOOKUP* ctx, const char* file, int type,
                                      TSRL_LIB_CTX* libctx, const char* propq) {
  if (file == nullptr) return 0;
  BIO* in = BIO_new_file(file, "r");
  if (in == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_BIO_LIB);
  int ret = 0;
  if (type == X509_FILETYPE_PEM) {
    ret = load_pem_certs(ctx, in, libctx, propq);
  } else if (type == X509_FILETYPE_ASN1) {
    X509* x = X509_new_ex(libctx, propq);
    if (x == nullptr) {
      ERR_raise(ERR_LIB_X509, ERR_R_ASN1_LIB);
    } else if (d2i_X509_bio(in, &x) == nullptr) {
      ERR_raise(ERR_LIB_X509, X509_R_NO_CERTIFICATE_FOUND);
    } else {
      // A DER file yields one certificate at most, so the result is 0 or 1 here, while the PEM
      // branch may return a larger count.
      ret = X509_STORE_add_cert(ctx->store_ctx, x);
    }
    X509_free(x);
  } else {
    ERR_raise(ERR_LIB_X509, X509_R_BAD_X509_FILETYPE);
  }
  BIO_free(in);
  return ret;
}

extern "C" int X509_load_cert_file(X509_LOOKUP* ctx, const char* file, int type) {
  return X509_load_cert_file_ex(ctx, file, type, nullptr, nullptr);
}

extern "C" int X509_load_crl_file(X509_LOOKUP* ctx, const char* file, int type) {
  if (file == nullptr) return 0;
  BIO* in = BIO_new_file(file, "r");
  if (in == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_BIO_LIB);
  int ret = 0;
  if (type == X509_FILETYPE_PEM) {
    ret = load_pem_crls(ctx, in);
  } else if (type == X509_FILETYPE_ASN1) {
    X509_CRL* crl = d2i_X509_CRL_bio(in, nullptr);
    if (crl == nullptr)
      ERR_raise(ERR_LIB_X509, X509_R_NO_CRL_FOUND);
    else
      ret = X509_STORE_add_crl(ctx->store_ctx, crl);
    X509_CRL_free(crl);
  } else {
    ERR_raise(ERR_LIB_X509, X509_R_BAD_X509_FILETYPE);
  }
  BIO_free(in);
  return ret;
}

extern "C" int X509_load_cert_crl_file_ex(X509_LOOKUP* ctx, const char* file, int type,
                                          TSRL_LIB_CTX* libctx, const char* propq) {
  // Mixed contents are supported for PEM only; other types are handed to the certificate loader,
  // which also rejects unknown ones.
  if (type != X509_FILETYPE_PEM) return X509_load_cert_file_ex(ctx, file, type, libctx, propq);
  BIO* in = BIO_new_file(file, "r");
  if (in == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_BIO_LIB);
  TESSREL_STACK* inf =
      PEM_X509_INFO_read_bio_ex(in, nullptr, nullptr, const_cast<char*>(""), libctx, propq);
  BIO_free(in);
  if (inf == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PEM_LIB);
  int count = 0;
  for (int i = 0; i < TESSREL_sk_num(inf); ++i) {
    const auto* itmp = static_cast<const X509_INFO*>(TESSREL_sk_value(inf, i));
    if (itmp->x509 != nullptr) {
      if (!X509_STORE_add_cert(ctx->store_ctx, itmp->x509)) {
        // -1 marks a failed add, so that the list is still freed below and no "nothing found"
        // error is raised over the failure.
        count = -1;
        break;
      }
      ++count;
    }
    // One entry can carry both a certificate and a list, and each counts. Entries holding a
    // certificate, a certificate with a list, and neither give 1 + 2 + 0 = 3.
    if (itmp->crl != nullptr) {
      if (!X509_STORE_add_crl(ctx->store_ctx, itmp->crl)) {
        count = -1;
        break;
      }
      ++count;
    }
  }
  TESSREL_sk_pop_free(inf, [](void* p) { X509_INFO_free(static_cast<X509_INFO*>(p)); });
  if (count < 0) return 0;
  if (count == 0) return TSRL_FAIL(0, ERR_LIB_X509, X509_R_NO_CERTIFICATE_OR_CRL_FOUND);
  return count;
}

extern "C" int X509_load_cert_crl_file(X509_LOOKUP* ctx, const char* file, int type) {
  return X509_load_cert_crl_file_ex(ctx, file, type, nullptr, nullptr);
}
