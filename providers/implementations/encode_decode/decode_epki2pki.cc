// EncryptedPrivateKeyInfo to PrivateKeyInfo: decrypts an encrypted PKCS#8 key with the caller's
// pass phrase and passes the PrivateKeyInfo on, labelled with its algorithm. A PrivateKeyInfo
// given in the clear passes through labelled the same way.
#include "internal/asn1.h"
#include "internal/core_dispatch.h"
#include "internal/endecoder_common.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/prov_decoders.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "internal/x509.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"
#include "tessrel/pkcs12.h"
#include "tessrel/proverr.h"

namespace {

constexpr int kObjectTypePkey = 2;
constexpr size_t kPassphraseMax = 1024;
constexpr int kAlgorithmTextSize = 50;

struct Epki2PkiCtx {
  PROV_CTX* provctx;
  char propq[tsrl::prov::kCoderPropqSize];
};

void* epki2pki_newctx(void* provctx) {
  auto* ctx = static_cast<Epki2PkiCtx*>(TSRL_zalloc(sizeof(Epki2PkiCtx)));
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

void epki2pki_freectx(void* vctx) { TSRL_free(vctx); }

int epki2pki_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  return tsrl::prov::coder_set_propq(static_cast<Epki2PkiCtx*>(vctx)->propq, params);
}

// The owned bytes under decoding, wiped when replaced or freed: they may be a private key.
struct DerBytes {
  unsigned char* data = nullptr;
  long len = 0;
  ~DerBytes() { reset(nullptr, 0); }
  void reset(unsigned char* d, long n) {
    TSRL_clear_free(data, len > 0 ? static_cast<size_t>(len) : 0);
    data = d;
    len = n;
  }
};

int epki2pki_decode(void* vctx, TSRL_CORE_BIO* cin, int, TSRL_CALLBACK* data_cb, void* data_cbarg,
                    TSRL_PASSPHRASE_CALLBACK* pw_cb, void* pw_cbarg) {
  auto* ctx = static_cast<Epki2PkiCtx*>(vctx);
  DerBytes der;
  if (!tsrl_read_der(ctx->provctx, cin, &der.data, &der.len)) return 1;

  bool failed = false;
  bool decrypted = false;
  (void)ERR_set_mark();
  const unsigned char* p = der.data;
  X509_SIG* p8 = d2i_X509_SIG(nullptr, &p, der.len);
  if (p8 == nullptr) {
    (void)ERR_pop_to_mark();  // not encrypted: the bytes go on as they are
  } else {
    (void)ERR_clear_last_mark();
    tsrl::Wiped<char, kPassphraseMax> pass;
    size_t passlen = 0;
    if (pw_cb == nullptr || !pw_cb(pass, pass.size(), &passlen, nullptr, pw_cbarg)) {
      ERR_raise(ERR_LIB_PROV, PROV_R_UNABLE_TO_GET_PASSPHRASE);
      failed = true;
    } else {
      const X509_ALGOR* alg = nullptr;
      const ASN1_OCTET_STRING* oct = nullptr;
      X509_SIG_get0(p8, &alg, &oct);
      unsigned char* plain = nullptr;
      int plainlen = 0;
      decrypted = PKCS12_pbe_crypt_ex(alg, pass, static_cast<int>(passlen), oct->data, oct->length,
                                      &plain, &plainlen, 0, tsrl_prov_ctx_get0_libctx(ctx->provctx),
                                      ctx->propq) != nullptr;
      if (decrypted)
        der.reset(plain, plainlen);
      else
        failed = true;
    }
    X509_SIG_free(p8);
  }

  (void)ERR_set_mark();
  p = der.data;
  PKCS8_PRIV_KEY_INFO* p8inf = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, der.len);
  auto free_p8inf = tsrl::scope_exit([&] { PKCS8_PRIV_KEY_INFO_free(p8inf); });
  const X509_ALGOR* alg = nullptr;
  if (p8inf == nullptr || !PKCS8_pkey_get0(nullptr, nullptr, nullptr, &alg, p8inf)) {
    // What decrypted cleanly but does not parse is a key of a form this reader does not know
    // (or, rarely, a wrong pass phrase whose padding happened to check out): it says so, with
    // the decoder's errors that tell where, rather than "bad decrypt", which a wrong pass
    // phrase gives.
    if (decrypted) {
      (void)ERR_clear_last_mark();
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_BAD_ENCODING);
    }
    (void)ERR_pop_to_mark();
    return failed ? 0 : 1;
  }
  (void)ERR_pop_to_mark();
  char data_type[kAlgorithmTextSize];
  if (OBJ_obj2txt(data_type, sizeof(data_type), alg->algorithm, 0) <= 0) return failed ? 0 : 1;
  int object_type = kObjectTypePkey;
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("data-type", data_type, 0),
      TSRL_PARAM_construct_utf8_string("data-structure", const_cast<char*>("PrivateKeyInfo"), 0),
      TSRL_PARAM_construct_octet_string("data", der.data, static_cast<size_t>(der.len)),
      TSRL_PARAM_construct_int("type", &object_type),
      TSRL_PARAM_construct_end(),
  };
  return data_cb(params, data_cbarg);
}

}  // namespace

const TSRL_DISPATCH tsrl_epki_to_pki_decoder_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_NEWCTX, epki2pki_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_FREECTX, epki2pki_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_SET_CTX_PARAMS, epki2pki_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_SETTABLE_CTX_PARAMS, tsrl::prov::coder_settable_propq),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DECODE, epki2pki_decode),
    {0, nullptr}};
