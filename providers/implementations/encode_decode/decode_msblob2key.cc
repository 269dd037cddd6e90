// Microsoft key blobs to RSA and DSA keys: the 16-byte header picks the key type and whether the
// blob is public or private, the body is read behind it, and the key is reported by reference.
#include <cstring>

#include "internal/core_dispatch.h"
#include "internal/endecoder_common.h"
#include "internal/err_raise.h"
#include "internal/keymgmts.h"
#include "internal/mem.h"
#include "internal/passphrase.h"
#include "internal/prov_decoders.h"
#include "internal/provider_ctx.h"
#include "internal/pvk.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// The largest body read: a header cannot make the decoder allocate more.
constexpr unsigned kMaxBody = 102400;

struct MsblobDesc {
  int type;  // NID of the key type
  const char* name;
  const TSRL_DISPATCH* keymgmt;
  void* (*read_private)(const unsigned char** in, unsigned int bitlen, int ispub);
  void* (*read_public)(const unsigned char** in, unsigned int bitlen, int ispub);
  void (*adjust)(void* key, PROV_CTX* provctx);
  void (*free)(void* key);
};

struct Msblob2KeyCtx {
  PROV_CTX* provctx;
  const MsblobDesc* desc;
  int32_t selection;  // of the latest decode
};

void* read_rsa(const unsigned char** in, unsigned int bitlen, int ispub) {
  return tsrl_b2i_RSA_after_header(in, bitlen, ispub);
}
void* read_dsa(const unsigned char** in, unsigned int bitlen, int ispub) {
  return tsrl_b2i_DSA_after_header(in, bitlen, ispub);
}
void rsa_adjust(void* key, PROV_CTX* provctx) {
  tsrl_rsa_set0_libctx(static_cast<RSA*>(key), tsrl_prov_ctx_get0_libctx(provctx));
}
void rsa_free(void* key) { RSA_free(static_cast<RSA*>(key)); }
void dsa_free(void* key) { DSA_free(static_cast<DSA*>(key)); }

constexpr MsblobDesc kDsaDesc = {NID_dsa, "DSA",   tsrl_dsa_keymgmt_functions, read_dsa, read_dsa,
                                 nullptr, dsa_free};
constexpr MsblobDesc kRsaDesc = {
    NID_rsaEncryption, "RSA", tsrl_rsa_keymgmt_functions, read_rsa, read_rsa, rsa_adjust, rsa_free};

template <const MsblobDesc& Desc>
void* msblob2key_newctx(void* provctx) {
  auto* ctx = static_cast<Msblob2KeyCtx*>(TSRL_zalloc(sizeof(Msblob2KeyCtx)));
  if (ctx == nullptr) return nullptr;
  ctx->provctx = static_cast<PROV_CTX*>(provctx);
  ctx->desc = &Desc;
  return ctx;
}

void msblob2key_freectx(void* vctx) { TSRL_free(vctx); }

int msblob2key_does_selection(void*, int selection) {
  return selection == 0 || (selection & kKeymgmtKeypair) != 0 ? 1 : 0;
}

// Reads exactly n bytes; a short read is "keyblob too short".
bool read_exact(BIO* in, unsigned char* buf, size_t n) {
  size_t got = 0;
  if (BIO_read_ex(in, buf, n, &got) == 1 && got == n) return true;
  ERR_raise(ERR_LIB_PEM, PEM_R_KEYBLOB_TOO_SHORT);
  return false;
}

// The key of the blob at in, or null (nothing recognised); *fatal is set for a failure that
// ends the chain.
void* read_blob_key(const Msblob2KeyCtx* ctx, BIO* in, int selection,
                    TSRL_PASSPHRASE_CALLBACK* pw_cb, void* pw_cbarg, bool* fatal) {
  const MsblobDesc& d = *ctx->desc;
  unsigned char header[kMsBlobHeaderLength];
  if (!read_exact(in, header, sizeof(header))) return nullptr;
  const unsigned char* p = header;
  unsigned int magic = 0, bitlen = 0;
  int isdss = -1, ispub = -1;
  ERR_set_mark();
  const int ok = tsrl_do_blob_header(&p, sizeof(header), &magic, &bitlen, &isdss, &ispub);
  (void)ERR_pop_to_mark();
  if (ok <= 0 || (isdss != 0) != (d.type == NID_dsa)) return nullptr;

  // The length is computed wide and saturates, so a huge bit length cannot wrap under the cap.
  const unsigned length = tsrl_blob_length(bitlen, isdss, ispub);
  if (length > kMaxBody) return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_HEADER_TOO_LONG);
  auto* body = static_cast<unsigned char*>(TSRL_malloc(length));
  if (body == nullptr) {
    *fatal = true;
    return nullptr;
  }
  // A private blob's body holds the key's secret integers.
  auto free_body = tsrl::scope_exit([&] { TSRL_clear_free(body, length); });
  if (!read_exact(in, body, length)) return nullptr;

  void* key = nullptr;
  if ((selection == 0 || (selection & kKeymgmtPrivate) != 0) && !ispub &&
      d.read_private != nullptr) {
    // Nothing here asks for a pass phrase, but a private key is only read with a source given.
    TSRL_PASSPHRASE_DATA pwdata{};
    auto clear_pw = tsrl::scope_exit([&] { tsrl_pw_clear_passphrase_data(&pwdata); });
    if (!tsrl_pw_set_tsrl_passphrase_cb(&pwdata, pw_cb, pw_cbarg)) {
      *fatal = true;
      return nullptr;
    }
    p = body;
    key = d.read_private(&p, bitlen, 0);
    if (key == nullptr && selection != 0) return nullptr;
  }
  if (key == nullptr && (selection == 0 || (selection & kKeymgmtPublic) != 0) && ispub &&
      d.read_public != nullptr) {
    p = body;
    key = d.read_public(&p, bitlen, 1);
  }
  return key;
}

int msblob2key_decode(void* vctx, TSRL_CORE_BIO* cin, int selection, TSRL_CALLBACK* data_cb,
                      void* data_cbarg, TSRL_PASSPHRASE_CALLBACK* pw_cb, void* pw_cbarg) {
  auto* ctx = static_cast<Msblob2KeyCtx*>(vctx);
  const MsblobDesc& d = *ctx->desc;
  BIO* in = tsrl_prov_bio_from_core(ctx->provctx, cin);
  if (in == nullptr) return 0;
  ctx->selection = selection;
  bool fatal = false;
  void* key = read_blob_key(ctx, in, selection, pw_cb, pw_cbarg, &fatal);
  BIO_free(in);
  if (fatal) return 0;
  if (key == nullptr) return 1;
  auto free_key = tsrl::scope_exit([&] { d.free(key); });
  if (d.adjust != nullptr) d.adjust(key, ctx->provctx);
  return tsrl_prov_report_key(data_cb, data_cbarg, d.name, &key);
}

template <const MsblobDesc& Desc>
int msblob2key_export_object(void* vctx, const void* reference, size_t reference_sz,
                             TSRL_CALLBACK* export_cb, void* export_cbarg) {
  return tsrl_prov_export_key(Desc.keymgmt, static_cast<Msblob2KeyCtx*>(vctx)->selection, reference,
                              reference_sz, export_cb, export_cbarg);
}

}  // namespace

#define TSRL_MSBLOB2KEY_TABLE(name, desc)                                                   \
  const TSRL_DISPATCH tsrl_msblob_to_##name##_decoder_functions[] = {                       \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_NEWCTX, msblob2key_newctx<desc>),               \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_FREECTX, msblob2key_freectx),                   \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DOES_SELECTION, msblob2key_does_selection),     \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DECODE, msblob2key_decode),                     \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_EXPORT_OBJECT, msblob2key_export_object<desc>), \
      {0, nullptr}};

TSRL_MSBLOB2KEY_TABLE(dsa, kDsaDesc)
TSRL_MSBLOB2KEY_TABLE(rsa, kRsaDesc)
