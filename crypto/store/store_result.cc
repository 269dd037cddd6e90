// What a provider loader hands over for one object, turned into a record: a name, a key by
// reference or by value (through the decoders, else as a SubjectPublicKeyInfo or a PKCS#8
// structure, encrypted or not), a certificate, a CRL, or the key and certificates of a PKCS#12
// bundle.
#include <cstring>

#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/encode_decode.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/provider.h"
#include "internal/scope_exit.h"
#include "internal/store.h"
#include "internal/x509.h"
#include "tessrel/decoder.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs12.h"
#include "tessrel/x509.h"

namespace {

struct ObjectData {
  int object_type;
  const char* data_type;
  const char* data_structure;
  const char* utf8_data;
  const void* octet_data;
  size_t octet_data_size;
  const void* ref;
  size_t ref_size;
  const char* desc;
};

// Reads the object parameters; a present one of the wrong type fails.
bool read_object(const TSRL_PARAM params[], ObjectData* d) {
  *d = ObjectData{};
  const TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate_const(params, "type")) != nullptr &&
      !TSRL_PARAM_get_int(p, &d->object_type))
    return false;
  if ((p = TSRL_PARAM_locate_const(params, "data-type")) != nullptr &&
      !TSRL_PARAM_get_utf8_string_ptr(p, &d->data_type))
    return false;
  if ((p = TSRL_PARAM_locate_const(params, "data")) != nullptr &&
      !TSRL_PARAM_get_octet_string_ptr(p, &d->octet_data, &d->octet_data_size) &&
      !TSRL_PARAM_get_utf8_string_ptr(p, &d->utf8_data))
    return false;
  if ((p = TSRL_PARAM_locate_const(params, "data-structure")) != nullptr &&
      !TSRL_PARAM_get_utf8_string_ptr(p, &d->data_structure))
    return false;
  if ((p = TSRL_PARAM_locate_const(params, "reference")) != nullptr &&
      !TSRL_PARAM_get_octet_string_ptr(p, &d->ref, &d->ref_size))
    return false;
  if ((p = TSRL_PARAM_locate_const(params, "desc")) != nullptr &&
      !TSRL_PARAM_get_utf8_string_ptr(p, &d->desc))
    return false;
  return true;
}

// An attempt: 1 made a record or merely did not recognise the data, 0 failed hard.
int try_name(TsrlStoreLoadResult* r, const ObjectData& d) {
  if (d.object_type != TSRL_OBJECT_NAME) return 1;
  if (d.utf8_data == nullptr) return 0;
  char* name = TSRL_strdup(d.utf8_data);
  char* desc = d.desc != nullptr ? TSRL_strdup(d.desc) : nullptr;
  if (name == nullptr || (d.desc != nullptr && desc == nullptr) ||
      (r->v = TSRL_STORE_INFO_new_NAME(name)) == nullptr) {
    TSRL_free(name);
    TSRL_free(desc);
    return 0;
  }
  (void)TSRL_STORE_INFO_set0_NAME_description(r->v, desc);
  return 1;
}

EVP_PKEY* key_by_reference(const TSRL_STORE_CTX* ctx, const ObjectData& d, TSRL_LIB_CTX* libctx,
                           const char* propq) {
  const TSRL_STORE_LOADER* loader = ctx->fetched_loader;
  const TSRL_PROVIDER* loader_prov = loader->prov;
  EVP_KEYMGMT* keymgmt = EVP_KEYMGMT_fetch(libctx, d.data_type, propq);
  void* keydata = nullptr;
  for (int attempt = 0; attempt < 2 && keydata == nullptr; ++attempt) {
    if (keymgmt != nullptr) {
      if (EVP_KEYMGMT_get0_provider(keymgmt) == loader_prov) {
        keydata = evp_keymgmt_load(keymgmt, d.ref, d.ref_size);
        break;  // the loader's own key management: no second try
      }
      if (loader->p_export_object != nullptr) {
        EvpImportRequest req{keymgmt, nullptr, EVP_PKEY_KEYPAIR};
        if (tsrl::bridge::call(loader->p_export_object, ctx->loader_ctx, d.ref, d.ref_size,
                               static_cast<TSRL_CALLBACK*>(evp_keymgmt_util_try_import),
                               static_cast<void*>(&req)))
          keydata = req.keydata;
        else if (req.keydata != nullptr)
          evp_keymgmt_freedata(keymgmt, req.keydata);
      }
    }
    if (keydata != nullptr || attempt == 1) break;
    // The loader's own provider may know the type where the query found another.
    EVP_KEYMGMT_free(keymgmt);
    keymgmt =
        evp_keymgmt_fetch_from_prov(const_cast<TSRL_PROVIDER*>(loader_prov), d.data_type, propq);
    if (keymgmt == nullptr) break;
    ERR_clear_error();
  }
  EVP_PKEY* pk = nullptr;
  if (keydata != nullptr && (pk = evp_keymgmt_util_make_pkey(keymgmt, keydata)) == nullptr)
    evp_keymgmt_freedata(keymgmt, keydata);
  EVP_KEYMGMT_free(keymgmt);
  return pk;
}

// The key of the data, or null. *hard is set when a decoder failed on data it recognised (a
// wrong or missing pass phrase), whose errors the caller keeps, rather than none recognising it.
EVP_PKEY* key_by_value(TSRL_STORE_CTX* ctx, const ObjectData& d, TSRL_LIB_CTX* libctx,
                       const char* propq, bool* hard) {
  int selection;
  switch (ctx->expected_type) {
    case 0:
      selection = 0;
      break;
    case TSRL_STORE_INFO_PARAMS:
      selection = EVP_PKEY_KEY_PARAMETERS;
      break;
    case TSRL_STORE_INFO_PUBKEY:
      selection = EVP_PKEY_PUBLIC_KEY;
      break;
    case TSRL_STORE_INFO_PKEY:
      selection = EVP_PKEY_KEYPAIR;
      break;
    default:
      return nullptr;
  }
  EVP_PKEY* pk = nullptr;
  TSRL_DECODER_CTX* dctx = TSRL_DECODER_CTX_new_for_pkey(&pk, nullptr, d.data_structure,
                                                         d.data_type, selection, libctx, propq);
  if (dctx == nullptr) return nullptr;
  auto free_dctx = tsrl::scope_exit([&] { TSRL_DECODER_CTX_free(dctx); });
  // No decoder for the data type decodes nothing: the legacy forms are tried, as for data no
  // decoder took.
  if (TSRL_DECODER_CTX_get_num_decoders(dctx) == 0) return nullptr;
  (void)TSRL_DECODER_CTX_set_passphrase_cb(dctx, tsrl_pw_passphrase_callback_dec, &ctx->pwdata);
  const auto* p = static_cast<const unsigned char*>(d.octet_data);
  size_t len = d.octet_data_size;
  if (TSRL_DECODER_from_data(dctx, &p, &len) != 1) {
    // Data no decoder took ends in the decoder library's "unsupported"; anything newer is the
    // reason of a decoder that failed.
    const unsigned long e = ERR_peek_last_error();
    *hard = e != 0 &&
            !(ERR_GET_LIB(e) == ERR_LIB_TSRL_DECODER && ERR_GET_REASON(e) == ERR_R_UNSUPPORTED);
  }
  return pk;
}

// The PrivateKeyInfo of an encrypted PKCS#8 structure, decrypted with a pass phrase asked
// through the context, owned by the caller and wiped when freed; null when the data is not
// such a structure or cannot be decrypted.
unsigned char* decrypt_pkcs8(TSRL_STORE_CTX* ctx, const unsigned char* der, long len,
                             TSRL_LIB_CTX* libctx, const char* propq, int* plain_len) {
  X509_SIG* sig = d2i_X509_SIG(nullptr, &der, len);
  if (sig == nullptr) return nullptr;
  auto free_sig = tsrl::scope_exit([&] { X509_SIG_free(sig); });
  char pass[PEM_BUFSIZE];
  size_t pass_len = 0;
  auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(pass, sizeof(pass)); });
  if (!tsrl_pw_passphrase_callback_dec(pass, sizeof(pass), &pass_len, nullptr, &ctx->pwdata))
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, TSRL_STORE_R_BAD_PASSWORD_READ);
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* oct = nullptr;
  X509_SIG_get0(sig, &alg, &oct);
  unsigned char* plain = nullptr;
  if (oct == nullptr ||
      PKCS12_pbe_crypt_ex(alg, pass, static_cast<int>(pass_len), ASN1_STRING_get0_data(oct),
                          ASN1_STRING_length(oct), &plain, plain_len, 0, libctx, propq) == nullptr)
    return nullptr;
  return plain;
}

// The forms the decoders may not know, tried when they made no key: a SubjectPublicKeyInfo
// (*record PUBKEY), then a PrivateKeyInfo, decrypted first when it is encrypted (*record PKEY).
EVP_PKEY* key_by_legacy_form(TSRL_STORE_CTX* ctx, const ObjectData& d, TSRL_LIB_CTX* libctx,
                             const char* propq, int* record) {
  const int expected = ctx->expected_type;
  const auto* der = static_cast<const unsigned char*>(d.octet_data);
  const long len = static_cast<long>(d.octet_data_size);
  if (expected == 0 || expected == TSRL_STORE_INFO_PUBKEY) {
    const unsigned char* p = der;
    if (EVP_PKEY* pk = d2i_PUBKEY_ex(nullptr, &p, len, libctx, propq); pk != nullptr) {
      *record = TSRL_STORE_INFO_PUBKEY;
      return pk;
    }
  }
  if (expected != 0 && expected != TSRL_STORE_INFO_PKEY) return nullptr;
  int plain_len = 0;
  unsigned char* plain = decrypt_pkcs8(ctx, der, len, libctx, propq, &plain_len);
  auto free_plain = tsrl::scope_exit([&] {
    if (plain != nullptr) TSRL_clear_free(plain, static_cast<size_t>(plain_len));
  });
  const unsigned char* p = plain != nullptr ? plain : der;
  PKCS8_PRIV_KEY_INFO* p8 =
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, plain != nullptr ? static_cast<long>(plain_len) : len);
  if (p8 == nullptr) return nullptr;
  EVP_PKEY* pk = EVP_PKCS82PKEY_ex(p8, libctx, propq);
  PKCS8_PRIV_KEY_INFO_free(p8);
  *record = TSRL_STORE_INFO_PKEY;
  return pk;
}

int try_key(TsrlStoreLoadResult* r, const ObjectData& d, TSRL_LIB_CTX* libctx, const char* propq) {
  if (d.object_type != TSRL_OBJECT_UNKNOWN && d.object_type != TSRL_OBJECT_PKEY) return 1;
  EVP_PKEY* pk = nullptr;
  if (d.object_type == TSRL_OBJECT_PKEY && d.ref != nullptr) {
    if (d.data_type == nullptr) return 0;
    if ((pk = key_by_reference(r->ctx, d, libctx, propq)) == nullptr) return 0;
  } else if (d.octet_data != nullptr) {
    bool hard = false;
    pk = key_by_value(r->ctx, d, libctx, propq, &hard);
    if (hard) return 0;
    if (pk == nullptr) {
      int record = 0;
      if ((pk = key_by_legacy_form(r->ctx, d, libctx, propq, &record)) == nullptr) return 1;
      r->v = record == TSRL_STORE_INFO_PUBKEY ? TSRL_STORE_INFO_new_PUBKEY(pk)
                                              : TSRL_STORE_INFO_new_PKEY(pk);
      if (r->v == nullptr) EVP_PKEY_free(pk);
      return 1;
    }
  }
  if (pk == nullptr) return 1;
  // The key-part bits alone: the private and the public part.
  constexpr int kPrivatePart = 0x01, kPublicPart = 0x02;
  if (evp_keymgmt_util_has(pk, kPrivatePart))
    r->v = TSRL_STORE_INFO_new_PKEY(pk);
  else if (evp_keymgmt_util_has(pk, kPublicPart))
    r->v = TSRL_STORE_INFO_new_PUBKEY(pk);
  else
    r->v = TSRL_STORE_INFO_new_PARAMS(pk);
  if (r->v == nullptr) EVP_PKEY_free(pk);
  return 1;
}

// A certificate with its trust data, or a plain one unless the data was labelled as trusted.
int try_cert(TsrlStoreLoadResult* r, const ObjectData& d, TSRL_LIB_CTX* libctx, const char* propq) {
  if (d.object_type != TSRL_OBJECT_UNKNOWN && d.object_type != TSRL_OBJECT_CERT) return 1;
  if (d.octet_data == nullptr) return 1;
  X509* x = X509_new_ex(libctx, propq);
  if (x == nullptr) return 0;
  const auto* der = static_cast<const unsigned char*>(d.octet_data);
  const long len = static_cast<long>(d.octet_data_size);
  const unsigned char* p = der;
  X509* parsed = d2i_X509_AUX(&x, &p, len);
  const bool trusted =
      d.data_type != nullptr && TESSREL_strcasecmp(d.data_type, "TRUSTED CERTIFICATE") == 0;
  if (parsed == nullptr && !trusted) {
    // A failed parse has released the certificate it was given.
    if (x == nullptr && (x = X509_new_ex(libctx, propq)) == nullptr) return 0;
    p = der;
    parsed = d2i_X509(&x, &p, len);
  }
  if (parsed == nullptr) {
    X509_free(x);
    return 1;
  }
  if ((r->v = TSRL_STORE_INFO_new_CERT(parsed)) == nullptr) X509_free(parsed);
  return 1;
}

// A CRL, bound to the loader's library context.
int try_crl(TsrlStoreLoadResult* r, const ObjectData& d, TSRL_LIB_CTX* libctx, const char* propq) {
  if (d.object_type != TSRL_OBJECT_UNKNOWN && d.object_type != TSRL_OBJECT_CRL) return 1;
  if (d.octet_data == nullptr) return 1;
  const auto* p = static_cast<const unsigned char*>(d.octet_data);
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(d.octet_data_size));
  if (crl == nullptr) return 1;
  if (!tsrl_x509_crl_set0_libctx(crl, libctx, propq)) {
    X509_CRL_free(crl);
    return 1;
  }
  if ((r->v = TSRL_STORE_INFO_new_CRL(crl)) == nullptr) X509_CRL_free(crl);
  return 1;
}

// A PKCS#12 bundle: its key, certificate and further certificates as records, the first handed
// out now and the others cached for the next loads. The pass phrase is asked only when the MAC
// does not verify without one.
int try_pkcs12(TsrlStoreLoadResult* r, const ObjectData& d) {
  if (d.object_type != TSRL_OBJECT_UNKNOWN || d.octet_data == nullptr) return 1;
  const auto* p = static_cast<const unsigned char*>(d.octet_data);
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(d.octet_data_size));
  if (p12 == nullptr) return 1;
  auto free_p12 = tsrl::scope_exit([&] { PKCS12_free(p12); });
  char pass[PEM_BUFSIZE + 1];
  auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(pass, sizeof(pass)); });
  const char* pw = nullptr;
  if (PKCS12_mac_present(p12) && !PKCS12_verify_mac(p12, nullptr, 0)) {
    if (PKCS12_verify_mac(p12, "", 0)) {
      pw = "";
    } else {
      size_t pass_len = 0;
      TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string(
                                 "info", const_cast<char*>("PKCS12 import pass phrase"), 0),
                             TSRL_PARAM_construct_end()};
      if (!tsrl_pw_get_passphrase(pass, sizeof(pass) - 1, &pass_len, params, 0, &r->ctx->pwdata))
        return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, TSRL_STORE_R_PASSPHRASE_CALLBACK_ERROR);
      pass[pass_len] = '\0';
      if (!PKCS12_verify_mac(p12, pass, static_cast<int>(pass_len)))
        return TSRL_FAIL_DATA(0, ERR_LIB_TSRL_STORE, TSRL_STORE_R_ERROR_VERIFYING_PKCS12_MAC,
                              pass_len == 0 ? "empty password" : "maybe wrong password");
      pw = pass;
    }
  }
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  TESSREL_STACK* chain = nullptr;
  if (!PKCS12_parse(p12, pw, &pkey, &cert, &chain)) return 0;
  TESSREL_STACK* infos = TESSREL_sk_new_null();
  bool ok = infos != nullptr;
  auto add = [&](TSRL_STORE_INFO* info) {
    if (info == nullptr || TESSREL_sk_push(infos, info) <= 0) {
      TSRL_STORE_INFO_free(info);
      return false;
    }
    return true;
  };
  if (ok && pkey != nullptr) {
    ok = add(TSRL_STORE_INFO_new_PKEY(pkey));
    if (!ok) EVP_PKEY_free(pkey);
    pkey = nullptr;
  }
  if (ok && cert != nullptr) {
    ok = add(TSRL_STORE_INFO_new_CERT(cert));
    if (!ok) X509_free(cert);
    cert = nullptr;
  }
  while (ok && TESSREL_sk_num(chain) > 0) {
    X509* x = static_cast<X509*>(TESSREL_sk_shift(chain));
    ok = add(TSRL_STORE_INFO_new_CERT(x));
    if (!ok) X509_free(x);
  }
  EVP_PKEY_free(pkey);
  X509_free(cert);
  TESSREL_sk_pop_free(chain, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
  if (!ok || TESSREL_sk_num(infos) == 0) {
    TESSREL_sk_pop_free(infos, reinterpret_cast<TESSREL_sk_freefunc>(TSRL_STORE_INFO_free));
    return ok ? 1 : 0;
  }
  r->v = static_cast<TSRL_STORE_INFO*>(TESSREL_sk_shift(infos));
  TESSREL_sk_pop_free(r->ctx->cached_info,
                      reinterpret_cast<TESSREL_sk_freefunc>(TSRL_STORE_INFO_free));
  r->ctx->cached_info = infos;
  return 1;
}

}  // namespace

int tsrl_store_handle_load_result(const TSRL_PARAM params[], void* arg) {
  auto* r = static_cast<TsrlStoreLoadResult*>(arg);
  TSRL_STORE_CTX* ctx = r->ctx;
  const TSRL_PROVIDER* prov = ctx->fetched_loader->prov;
  TSRL_LIB_CTX* libctx = tsrl_provider_libctx(prov);
  const char* propq = ctx->properties;
  ObjectData d;
  if (!read_object(params, &d)) return 0;
  // Each attempt runs only while no record is made; one that merely did not recognise the data
  // leaves no error, one that failed hard keeps its errors and ends the call.
  auto attempt = [&](auto&& fn) {
    if (r->v != nullptr) return true;
    ERR_set_mark();
    if (!fn()) {
      ERR_clear_last_mark();
      return false;
    }
    ERR_pop_to_mark();
    return true;
  };
  if (!attempt([&] { return try_name(r, d); }) ||
      !attempt([&] { return try_key(r, d, libctx, propq); }) ||
      !attempt([&] { return try_cert(r, d, libctx, propq); }) ||
      !attempt([&] { return try_crl(r, d, libctx, propq); }) ||
      !attempt([&] { return try_pkcs12(r, d); }))
    return 0;
  if (r->v == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, ERR_R_UNSUPPORTED);
  return 1;
}
