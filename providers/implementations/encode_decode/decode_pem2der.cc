// PEM to DER: strips the armour of one PEM block, decrypts a legacy-encrypted body, and labels
// the DER with the object type, data type and structure its PEM label names.
#include <cstring>
#include <string_view>

#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/prov_decoders.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/pem.h"

namespace {

constexpr int kObjectTypePkey = 2;
constexpr int kObjectTypeCert = 3;
constexpr int kObjectTypeCrl = 4;

struct PemLabel {
  const char* label;
  int object_type;
  const char* data_type;  // null: none reported
  const char* data_structure;
};

// Searched in order. The SM2 and RSA-PSS private and public key labels are those the
// type-specific encoders write; an RSA-PSS key in its PKCS#1 structure is an RSA key.
constexpr PemLabel kLabels[] = {
    {"ENCRYPTED PRIVATE KEY", kObjectTypePkey, nullptr, "EncryptedPrivateKeyInfo"},
    {"PRIVATE KEY", kObjectTypePkey, nullptr, "PrivateKeyInfo"},
    {"PUBLIC KEY", kObjectTypePkey, nullptr, "SubjectPublicKeyInfo"},
    {"DH PARAMETERS", kObjectTypePkey, "DH", "type-specific"},
    {"X9.42 DH PARAMETERS", kObjectTypePkey, "X9.42 DH", "type-specific"},
    {"DSA PRIVATE KEY", kObjectTypePkey, "DSA", "type-specific"},
    {"DSA PUBLIC KEY", kObjectTypePkey, "DSA", "type-specific"},
    {"DSA PARAMETERS", kObjectTypePkey, "DSA", "type-specific"},
    {"EC PRIVATE KEY", kObjectTypePkey, "EC", "type-specific"},
    {"EC PARAMETERS", kObjectTypePkey, "EC", "type-specific"},
    {"SM2 PRIVATE KEY", kObjectTypePkey, "SM2", "type-specific"},
    {"SM2 PARAMETERS", kObjectTypePkey, "SM2", "type-specific"},
    {"RSA PRIVATE KEY", kObjectTypePkey, "RSA", "type-specific"},
    {"RSA PUBLIC KEY", kObjectTypePkey, "RSA", "type-specific"},
    {"RSA-PSS PRIVATE KEY", kObjectTypePkey, "RSA", "type-specific"},
    {"RSA-PSS PUBLIC KEY", kObjectTypePkey, "RSA", "type-specific"},
    {"CERTIFICATE", kObjectTypeCert, nullptr, "Certificate"},
    {"TRUSTED CERTIFICATE", kObjectTypeCert, nullptr, "Certificate"},
    {"X509 CERTIFICATE", kObjectTypeCert, nullptr, "Certificate"},
    {"X509 CRL", kObjectTypeCrl, nullptr, "CertificateList"},
};

// A header longer than this carries the legacy Proc-Type and DEK-Info lines.
constexpr size_t kPlainHeaderMax = 10;

struct Pem2DerCtx {
  PROV_CTX* provctx;
};

struct PassAdapter {
  TSRL_PASSPHRASE_CALLBACK* cb;
  void* cbarg;
};

// The PEM pass-phrase callback over the decoder's pass-phrase callback.
int pass_adapter(char* buf, int size, int, void* u) {
  const auto* a = static_cast<const PassAdapter*>(u);
  if (a == nullptr || a->cb == nullptr || size < 0) return -1;
  size_t len = 0;
  if (!a->cb(buf, static_cast<size_t>(size), &len, nullptr, a->cbarg)) return -1;
  return static_cast<int>(len);
}

void* pem2der_newctx(void* provctx) {
  auto* ctx = static_cast<Pem2DerCtx*>(TSRL_zalloc(sizeof(Pem2DerCtx)));
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

void pem2der_freectx(void* vctx) { TSRL_free(vctx); }

int pem2der_decode(void* vctx, TSRL_CORE_BIO* cin, int, TSRL_CALLBACK* data_cb, void* data_cbarg,
                   TSRL_PASSPHRASE_CALLBACK* pw_cb, void* pw_cbarg) {
  auto* ctx = static_cast<Pem2DerCtx*>(vctx);
  BIO* in = cin != nullptr ? tsrl_prov_bio_from_core(ctx->provctx, cin) : nullptr;
  if (in == nullptr) return 1;
  char* label = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long der_len = 0;
  ERR_set_mark();
  const bool read = PEM_read_bio(in, &label, &header, &der, &der_len) > 0;
  BIO_free(in);
  const unsigned long read_error = read ? 0 : ERR_peek_last_error();
  (void)ERR_pop_to_mark();
  // The body may be a private key: wiped over its whole decoded length.
  const long body_len = der_len;
  auto free_all = tsrl::scope_exit([&] {
    TSRL_free(label);
    TSRL_free(header);
    TSRL_clear_free(der, body_len > 0 ? static_cast<size_t>(body_len) : 0);
  });
  if (!read) {
    // No block at all is input for another decoder. A block that was there but could not be read
    // ends the search at it, as one of an unknown type does below.
    if (ERR_GET_LIB(read_error) == ERR_LIB_PEM && ERR_GET_REASON(read_error) == PEM_R_NO_START_LINE)
      return 1;
    const char* why = ERR_reason_error_string(read_error);
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, ERR_R_UNSUPPORTED, "PEM block: %s",
                          why != nullptr ? why : "unreadable");
  }

  if (header != nullptr && std::strlen(header) > kPlainHeaderMax) {
    EVP_CIPHER_INFO cipher;
    PassAdapter pass{pw_cb, pw_cbarg};
    if (!PEM_get_EVP_CIPHER_INFO(header, &cipher) ||
        !PEM_do_header(&cipher, der, &der_len, pass_adapter, &pass))
      return 0;
  }

  for (const PemLabel& l : kLabels) {
    if (std::string_view(label) != l.label) continue;
    int object_type = l.object_type;
    TSRL_PARAM params[5];
    TSRL_PARAM* p = params;
    if (l.data_type != nullptr)
      *p++ = TSRL_PARAM_construct_utf8_string("data-type", const_cast<char*>(l.data_type), 0);
    if (l.data_structure != nullptr)
      *p++ = TSRL_PARAM_construct_utf8_string("data-structure", const_cast<char*>(l.data_structure),
                                              0);
    *p++ = TSRL_PARAM_construct_octet_string("data", der, static_cast<size_t>(der_len));
    *p++ = TSRL_PARAM_construct_int("type", &object_type);
    *p = TSRL_PARAM_construct_end();
    return data_cb(params, data_cbarg);
  }
  // A whole block of a type no decoder here takes ends the search at it: a decoder tried after
  // this one would read its text from the block's start as some other form, and whatever that
  // read took of the next block would be lost to the next search.
  return TSRL_FAIL_DATA(0, ERR_LIB_PROV, ERR_R_UNSUPPORTED, "PEM type %s", label);
}

}  // namespace

const TSRL_DISPATCH tsrl_pem_to_der_decoder_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_NEWCTX, pem2der_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_FREECTX, pem2der_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DECODE, pem2der_decode),
    {0, nullptr}};
