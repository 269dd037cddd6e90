// "HMAC": HMAC over any fetched digest through the HMAC routines, and a TLS record mode in which
// the MAC of a CBC record is computed in time set by the record's public total length.
#include "internal/hmac_prov.h"

#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/constant_time.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/hmac.h"
#include "internal/macs.h"
#include "internal/mem.h"
#include "internal/provider_ctx.h"
#include "internal/provider_digest.h"
#include "internal/tls_record.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/hmac.h"
#include "tessrel/params.h"

namespace {

// Computes an HMAC in one of two modes, chosen by tls_data_size. In plain mode init, update and
// final pass through to the HMAC_CTX. In TLS mode the first update stores the record header, the
// next one computes the whole MAC with tsrl_cbc_record_digest into tls_mac_out, and final only
// copies it out. Digest and key are set through parameters or init, and the digest has to be there
// before the key so that the HMAC can be keyed with it.
struct HmacCtx {
  PROV_CTX* provctx;
  HMAC_CTX* ctx;
  PROV_DIGEST digest;
  // A private copy from the secure heap. TLS mode needs the raw key, because the record digest
  // builds its own pads instead of using the HMAC_CTX.
  unsigned char* key;
  size_t keylen;
  size_t tls_data_size;  // 0: plain HMAC
  // Sequence number (8 bytes), type (1), version (2) and length (2), as in the TLS MAC input.
  unsigned char tls_header[tsrl::tls_record::kAadLen];
  int tls_header_set;
  unsigned char tls_mac_out[EVP_MAX_MD_SIZE];
  // Zero until a record has been processed; hmac_final takes zero to mean there is no MAC to give.
  size_t tls_mac_out_size;
  HMAC_CTX hmac;  // what ctx points to: made with the record, in its block
};

// ctx points into the same allocation, so an HmacCtx must not be duplicated bytewise: the copy's
// ctx would still point at the source. hmac_dup therefore starts from here.
void* hmac_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* m = static_cast<HmacCtx*>(TSRL_zalloc(sizeof(HmacCtx)));
  if (m == nullptr) return nullptr;
  tsrl::hmac::init_in_place(&m->hmac);
  m->ctx = &m->hmac;
  m->provctx = static_cast<PROV_CTX*>(provctx);
  return m;
}

// The embedded HMAC_CTX is released in place, not freed by itself. The key is cleared over keylen
// bytes, so key and keylen must change together, and the block is cleared too because it holds
// keyed state.
void hmac_free(void* vctx) {
  auto* m = static_cast<HmacCtx*>(vctx);
  if (m == nullptr) return;
  tsrl::hmac::release_in_place(m->ctx);
  tsrl_prov_digest_reset(&m->digest);
  if (m->key != nullptr) CRYPTO_secure_clear_free(m->key, m->keylen, __FILE__, __LINE__);
  TSRL_clear_free(m, sizeof(*m));
}

// Copies the mode, the stored header and any finished record MAC along with the hash state. A
// source without a key gives a copy without one.
void* hmac_dup(void* vsrc) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* src = static_cast<HmacCtx*>(vsrc);
  auto* dst = static_cast<HmacCtx*>(hmac_new(src->provctx));
  if (dst == nullptr) return nullptr;
  dst->keylen = src->keylen;
  dst->tls_data_size = src->tls_data_size;
  std::memcpy(dst->tls_header, src->tls_header, sizeof(dst->tls_header));
  dst->tls_header_set = src->tls_header_set;
  std::memcpy(dst->tls_mac_out, src->tls_mac_out, sizeof(dst->tls_mac_out));
  dst->tls_mac_out_size = src->tls_mac_out_size;
  if (!HMAC_CTX_copy(dst->ctx, src->ctx) || !tsrl_prov_digest_copy(&dst->digest, &src->digest)) {
    hmac_free(dst);
    return nullptr;
  }
  if (src->key != nullptr) {
    // At least one byte is requested, so an empty key still has a non-null pointer and stays
    // distinct from no key at all.
    dst->key = static_cast<unsigned char*>(
        CRYPTO_secure_malloc(src->keylen > 0 ? src->keylen : 1, __FILE__, __LINE__));
    if (dst->key == nullptr) {
      hmac_free(dst);
      return nullptr;
    }
    std::memcpy(dst->key, src->key, src->keylen);
  }
  return dst;
}

int hmac_setkey(HmacCtx* m, const unsigned char* key, size_t keylen) {
  if (m->key != nullptr) CRYPTO_secure_clear_free(m->key, m->keylen, __FILE__, __LINE__);
  m->key = static_cast<unsigned char*>(
      CRYPTO_secure_malloc(keylen > 0 ? keylen : 1, __FILE__, __LINE__));
  // Zeroed before the allocation is checked, so a failure leaves a null key with length 0 and not
  // the old length.
  m->keylen = 0;
  if (m->key == nullptr) return 0;
  if (keylen > 0) std::memcpy(m->key, key, keylen);
  m->keylen = keylen;
  const EVP_MD* md = tsrl_prov_digest_md(&m->digest);
  // A null key still keys a plain HMAC once a digest is known; in TLS mode it is only stored.
  if (key != nullptr || (m->tls_data_size == 0 && md != nullptr)) {
    // HMAC_Init_ex takes an int length.
    if (keylen > 0x7fffffff) return 0;
    // m->key is passed, not key: it is never null here, so an empty key is taken as a real key of
    // length 0 and not as a request to keep the previous one.
    return HMAC_Init_ex(m->ctx, m->key, static_cast<int>(keylen), md,
                        tsrl_prov_digest_get0_engine(&m->digest));
  }
  return 1;
}

// The digest is loaded first because hmac_setkey hands it to HMAC_Init_ex. "tls-data-size" is read
// after the key, so a key in the same array is set under the previous mode.
int hmac_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* m = static_cast<HmacCtx*>(vctx);
  if (params == nullptr) return 1;
  if (!tsrl_prov_digest_load_from_params(&m->digest, params, tsrl_prov_ctx_get0_libctx(m->provctx)))
    return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "key")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
    if (!hmac_setkey(m, static_cast<const unsigned char*>(p->data), p->data_size)) return 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tls-data-size"))
    if (!TSRL_PARAM_get_size_t(p, &m->tls_data_size)) return 0;
  return 1;
}

int hmac_init(void* vctx, const unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* m = static_cast<HmacCtx*>(vctx);
  if (!tsrl_prov_is_running() || !hmac_set_ctx_params(m, params)) return 0;
  if (key != nullptr) return hmac_setkey(m, key, keylen);
  // All-null arguments restart the HMAC with the key and digest it already has.
  return HMAC_Init_ex(m->ctx, nullptr, 0, nullptr, nullptr);
}

int hmac_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* m = static_cast<HmacCtx*>(vctx);
  if (m->tls_data_size == 0) return HMAC_Update(m->ctx, data, datalen);
  // The first TLS update must be exactly the header. Each later call computes a complete MAC and
  // overwrites the last one, so the record has to arrive in one piece.
  if (!m->tls_header_set) {
    if (datalen != sizeof(m->tls_header)) return 0;
    std::memcpy(m->tls_header, data, sizeof(m->tls_header));
    m->tls_header_set = 1;
    return 1;
  }
  // The bytes passed are public (a CBC reader passes the whole record); how many of them the
  // MAC covers is secret and comes from the header's length field, capped at what was passed
  // without a branch.
  if (datalen > m->tls_data_size) return 0;
  // The length is big-endian: bytes 01 2C give 300, so with 320 bytes passed n is 300. A header
  // claiming 65535 gives n = 320.
  const size_t covered = (static_cast<size_t>(m->tls_header[11]) << 8) | m->tls_header[12];
  const size_t n = tsrl::ct::select(tsrl::ct::lt_mask(covered, datalen), covered, datalen);
  return tsrl_cbc_record_digest(tsrl_prov_digest_md(&m->digest), m->tls_mac_out,
                                &m->tls_mac_out_size, m->tls_header, data, n, m->tls_data_size,
                                m->key, m->keylen, false);
}

int hmac_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* m = static_cast<HmacCtx*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // The MAC was finished during update, so this is just a copy. Without a processed record the
  // call fails.
  if (m->tls_data_size > 0) {
    if (m->tls_mac_out_size == 0 || outsize < m->tls_mac_out_size) return 0;
    std::memcpy(out, m->tls_mac_out, m->tls_mac_out_size);
    if (outl != nullptr) *outl = m->tls_mac_out_size;
    return 1;
  }
  // The front end checked the capacity against "size"; a caller of the dispatch table directly
  // is held to it here too.
  if (outsize < HMAC_size(m->ctx)) return 0;
  unsigned int hlen = 0;
  if (!HMAC_Final(m->ctx, out, &hlen)) return 0;
  *outl = hlen;
  return 1;
}

// "size" follows the HMAC context while "block-size" follows the loaded digest, and is 0 when
// there is none.
int hmac_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* m = static_cast<HmacCtx*>(vctx);
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size");
      p != nullptr && !TSRL_PARAM_set_size_t(p, HMAC_size(m->ctx)))
    return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "block-size"); p != nullptr) {
    const EVP_MD* md = tsrl_prov_digest_md(&m->digest);
    if (!TSRL_PARAM_set_int(p, md != nullptr ? md->block_size : 0)) return 0;
  }
  return 1;
}

const TSRL_PARAM kGettableCtx[] = {TSRL_MAC_UINT_PARAM("size"), TSRL_MAC_UINT_PARAM("block-size"),
                                   TSRL_MAC_END_PARAM};
const TSRL_PARAM kSettableCtx[] = {
    {"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"properties", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    TSRL_MAC_OCTET_PARAM("key"),
    {"digest-noinit", TSRL_PARAM_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"digest-oneshot", TSRL_PARAM_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    TSRL_MAC_UINT_PARAM("tls-data-size"),
    TSRL_MAC_END_PARAM};

const TSRL_PARAM* hmac_gettable_ctx_params(void*, void*) { return kGettableCtx; }
const TSRL_PARAM* hmac_settable_ctx_params(void*, void*) { return kSettableCtx; }

}  // namespace

const TSRL_DISPATCH tsrl_hmac_functions[] = {
    TSRL_MAC_FN(TSRL_FUNC_MAC_NEWCTX, hmac_new),
    TSRL_MAC_FN(TSRL_FUNC_MAC_DUPCTX, hmac_dup),
    TSRL_MAC_FN(TSRL_FUNC_MAC_FREECTX, hmac_free),
    TSRL_MAC_FN(TSRL_FUNC_MAC_INIT, hmac_init),
    TSRL_MAC_FN(TSRL_FUNC_MAC_UPDATE, hmac_update),
    TSRL_MAC_FN(TSRL_FUNC_MAC_FINAL, hmac_final),
    TSRL_MAC_FN(TSRL_FUNC_MAC_GETTABLE_CTX_PARAMS, hmac_gettable_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_GET_CTX_PARAMS, hmac_get_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_SETTABLE_CTX_PARAMS, hmac_settable_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_SET_CTX_PARAMS, hmac_set_ctx_params),
    {0, nullptr},
};
