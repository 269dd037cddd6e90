// "KMAC-128" and "KMAC-256" (NIST SP 800-185 section 4): cSHAKE over the KECCAK-KMAC digests,
// absorbing bytepad(encode_string("KMAC") || encode_string(S), rate), bytepad(encode_string(K),
// rate), the message and right_encode(L) (0 for KMACXOF).
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/macs.h"
#include "internal/mem.h"
#include "internal/provider_ctx.h"
#include "internal/provider_digest.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

// Builds KMAC from a Keccak digest by feeding it specially framed blocks. kmac_new fetches the
// digest, and kmac_setkey stores the key already encoded and padded, so one context can be
// initialised repeatedly without passing the key again. kmac_init restarts the digest and absorbs
// the prefix block and then the key block; kmac_update adds the message; kmac_final appends the
// encoded output length and squeezes out_len bytes. The customisation string and key must be set
// by the time kmac_init absorbs them.
constexpr size_t kMaxKeyLen = 512, kMinKeyLen = 4, kMaxCustom = 512;
constexpr size_t kMaxEncoded = 516;  // 1 + 3 + 512
// A 512-byte key encodes to 515 bytes. With the two bytes bytepad puts in front, that fills 4 *
// 168 = 672 for KMAC-128 and 4 * 136 = 544 for KMAC-256.
constexpr size_t kKeyBlock = 672;    // bytepad of the largest encoded key at the smallest rate
// In bits this is 0xFFFFF8, the largest whole-byte output whose bit count fits the three bytes
// kmac_final allows.
constexpr size_t kMaxOutput = 0x1FFFFF;
// One length byte, the length 0x20 = 32 bits, then the four letters.
constexpr unsigned char kEncodedKmac[] = {0x01, 0x20, 0x4B, 0x4D, 0x41, 0x43};

struct KmacCtx {
  PROV_CTX* provctx;
  EVP_MD_CTX* ctx;
  PROV_DIGEST digest;
  // In bytes. Starts as the digest's own size and is replaced by the "size" parameter.
  size_t out_len;
  size_t key_len;     // of key (the padded encoded key); 0: no key
  size_t custom_len;  // of custom (the encoded customisation); 0: none yet
  // Non-zero changes only the length encoded at the end, to 0; out_len bytes are still produced.
  int xof_mode;
  unsigned char key[kKeyBlock];
  unsigned char custom[kMaxEncoded];
};

// The digest's block size is the sponge rate that bytepad rounds to. It is 0 without a digest,
// which callers have to reject before dividing by it.
int block_size(const KmacCtx* m) {
  const EVP_MD* md = tsrl_prov_digest_md(&m->digest);
  return md != nullptr ? md->block_size : 0;
}

// Writes the count of length bytes, the length in bits big-endian, then the data. 32 bytes are 256
// bits, so the result is 02 01 00 and the data, 35 bytes in all. A null input yields no bytes,
// which is not the same as an empty string: that one encodes as 01 00.
int encode_string(unsigned char* out, size_t cap, size_t* outlen, const unsigned char* in,
                  size_t inlen) {
  if (in == nullptr) {
    *outlen = 0;
    return 1;
  }
  const size_t bits = 8 * inlen;
  // Starting at one makes a zero length still take one byte.
  size_t n = 1;
  for (size_t t = bits >> 8; t != 0; t >>= 8) ++n;
  const size_t total = 1 + n + inlen;
  if (n > 4 || total > cap) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_LENGTH_TOO_LARGE);
  out[0] = static_cast<unsigned char>(n);
  for (size_t i = 0; i < n; ++i) out[1 + i] = static_cast<unsigned char>(bits >> (8 * (n - 1 - i)));
  std::memcpy(out + 1 + n, in, inlen);
  *outlen = total;
  return 1;
}

// bytepad(in1 || in2, w) of SP 800-185 section 2.3.3; with a null output only the length.
int bytepad(unsigned char* out, size_t* outlen, const unsigned char* in1, size_t in1len,
            const unsigned char* in2, size_t in2len, size_t w) {
  // The 2 covers the encoded w at the front (01, then w). With the 6-byte name, a 2-byte empty
  // customisation and w = 168, 10 bytes round up to 168.
  const size_t len = w * ((2 + in1len + in2len + w - 1) / w);
  if (out == nullptr) {
    if (outlen == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_NULL_PARAMETER);
    *outlen = len;
    return 1;
  }
  // w is written as a single byte, so it cannot exceed 255.
  if (w > 255) return 0;
  out[0] = 1;
  out[1] = static_cast<unsigned char>(w);
  std::memcpy(out + 2, in1, in1len);
  if (in2 != nullptr && in2len > 0) std::memcpy(out + 2 + in1len, in2, in2len);
  std::memset(out + 2 + in1len + in2len, 0, len - (2 + in1len + in2len));
  if (outlen != nullptr) *outlen = len;
  return 1;
}

// Also used on half-built contexts from kmac_new and kmac_dup. The whole block is cleared because
// it holds the encoded key.
void kmac_free(void* vctx) {
  auto* m = static_cast<KmacCtx*>(vctx);
  if (m == nullptr) return;
  EVP_MD_CTX_free(m->ctx);
  tsrl_prov_digest_reset(&m->digest);
  TSRL_clear_free(m, sizeof(*m));
}

void* kmac_new(void* provctx, const char* digest) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* m = static_cast<KmacCtx*>(TSRL_zalloc(sizeof(KmacCtx)));
  if (m == nullptr) return nullptr;
  m->provctx = static_cast<PROV_CTX*>(provctx);
  char name[32];
  // strncpy leaves no terminator when the source fills the space, so the last byte is set by hand.
  std::strncpy(name, digest, sizeof(name) - 1);
  name[sizeof(name) - 1] = '\0';
  const TSRL_PARAM list[] = {TSRL_PARAM_construct_utf8_string("digest", name, 0),
                             TSRL_PARAM_construct_end()};
  if ((m->ctx = EVP_MD_CTX_new()) == nullptr ||
      !tsrl_prov_digest_load_from_params(&m->digest, list, tsrl_prov_ctx_get0_libctx(m->provctx)) ||
      tsrl_prov_digest_md(&m->digest)->md_size <= 0) {
    kmac_free(m);
    return nullptr;
  }
  m->out_len = static_cast<size_t>(tsrl_prov_digest_md(&m->digest)->md_size);
  return m;
}

void* kmac128_new(void* provctx) { return kmac_new(provctx, "KECCAK-KMAC-128"); }
void* kmac256_new(void* provctx) { return kmac_new(provctx, "KECCAK-KMAC-256"); }

// Allocates directly and does not go through kmac_new, since the digest is copied from the source
// and need not be fetched again. Only the used parts of key and custom are copied; the rest stays
// zero.
void* kmac_dup(void* vsrc) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* src = static_cast<KmacCtx*>(vsrc);
  auto* dst = static_cast<KmacCtx*>(TSRL_zalloc(sizeof(KmacCtx)));
  if (dst == nullptr) return nullptr;
  dst->provctx = src->provctx;
  if ((dst->ctx = EVP_MD_CTX_new()) == nullptr || !EVP_MD_CTX_copy(dst->ctx, src->ctx) ||
      !tsrl_prov_digest_copy(&dst->digest, &src->digest)) {
    kmac_free(dst);
    return nullptr;
  }
  dst->out_len = src->out_len;
  dst->key_len = src->key_len;
  dst->custom_len = src->custom_len;
  dst->xof_mode = src->xof_mode;
  std::memcpy(dst->key, src->key, src->key_len);
  std::memcpy(dst->custom, src->custom, src->custom_len);
  return dst;
}

// Encodes the key into a stack buffer, measures the padded size, and writes m->key only once it is
// known to fit. A refused key therefore leaves the earlier one usable. A 32-byte key encodes to 35
// bytes and pads to 168 for KMAC-128.
int kmac_setkey(KmacCtx* m, const unsigned char* key, size_t keylen) {
  if (keylen < kMinKeyLen || keylen > kMaxKeyLen)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  const int w = block_size(m);
  if (w <= 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_LENGTH);
  unsigned char enc[kMaxEncoded];
  size_t enclen = 0;
  if (!encode_string(enc, sizeof(enc), &enclen, key, keylen)) return 0;
  size_t padded = 0;
  int ok = bytepad(nullptr, &padded, enc, enclen, nullptr, 0, static_cast<size_t>(w)) &&
           padded <= kKeyBlock &&
           bytepad(m->key, &m->key_len, enc, enclen, nullptr, 0, static_cast<size_t>(w));
  // The buffer holds the plain key, so it is cleared on success and on failure alike.
  TESSREL_cleanse(enc, sizeof(enc));
  return ok;
}

// Parameters are applied in turn, so those handled before a failing one stay changed. "size" is in
// bytes, and "custom" takes effect at the next kmac_init.
int kmac_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* m = static_cast<KmacCtx*>(vctx);
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "xof"))
    if (!TSRL_PARAM_get_int(p, &m->xof_mode)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "size")) {
    size_t sz;
    if (!TSRL_PARAM_get_size_t(p, &sz)) return 0;
    if (sz > kMaxOutput) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_OUTPUT_LENGTH);
    m->out_len = sz;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "key"))
    if (p->data_type != TSRL_PARAM_OCTET_STRING ||
        !kmac_setkey(m, static_cast<const unsigned char*>(p->data), p->data_size))
      return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "custom")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
    if (p->data_size > kMaxCustom) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_CUSTOM_LENGTH);
    const auto* data = static_cast<const unsigned char*>(p->data);
    // Gives encode_string a non-null pointer for an empty customisation, so that it writes 01 00
    // and does not take its null-input path.
    static constexpr unsigned char kNothing[1] = {0};
    if (!encode_string(m->custom, sizeof(m->custom), &m->custom_len,
                       data != nullptr ? data : kNothing, p->data_size))
      return 0;
  }
  return 1;
}

// Parameters come first, so a key given in them satisfies the key check, and a key argument
// replaces it. Without a new key the stored one is absorbed again.
int kmac_init(void* vctx, const unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* m = static_cast<KmacCtx*>(vctx);
  if (!tsrl_prov_is_running() || !kmac_set_ctx_params(m, params)) return 0;
  if (key != nullptr) {
    if (!kmac_setkey(m, key, keylen)) return 0;
  } else if (m->key_len == 0) {
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  }
  if (!EVP_DigestInit_ex(m->ctx, tsrl_prov_digest_md(&m->digest), nullptr)) return 0;
  const int w = block_size(m);
  if (w <= 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_LENGTH);
  // The default is stored in the context, so later inits and copies find it already encoded.
  if (m->custom_len == 0) {
    m->custom[0] = 0x01;  // encode_string of the empty string
    m->custom[1] = 0x00;
    m->custom_len = 2;
  }
  size_t len = 0;
  // The first bytepad call only measures; the buffer is then allocated to that exact size and
  // filled by a second call with the same inputs.
  if (!bytepad(nullptr, &len, kEncodedKmac, sizeof(kEncodedKmac), m->custom, m->custom_len,
               static_cast<size_t>(w)))
    return 0;
  auto* out = static_cast<unsigned char*>(TSRL_malloc(len));
  if (out == nullptr) return 0;
  // The name and customisation go in before the key. Both parts are whole multiples of the rate,
  // so the message starts on a fresh block.
  const int ok = bytepad(out, nullptr, kEncodedKmac, sizeof(kEncodedKmac), m->custom, m->custom_len,
                         static_cast<size_t>(w)) &&
                 EVP_DigestUpdate(m->ctx, out, len) && EVP_DigestUpdate(m->ctx, m->key, m->key_len);
  TSRL_free(out);
  return ok;
}

int kmac_update(void* vctx, const unsigned char* data, size_t datalen) {
  return EVP_DigestUpdate(static_cast<KmacCtx*>(vctx)->ctx, data, datalen);
}

int kmac_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* m = static_cast<KmacCtx*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // A caller of the dispatch table directly is held to the MAC size too.
  if (outsize < m->out_len) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // right_encode(L) of SP 800-185 section 2.3.1: L's bytes big-endian, then their count.
  const size_t value = m->xof_mode ? 0 : 8 * m->out_len;
  // Three length bytes at most, plus the count that follows them.
  unsigned char enc[4];
  size_t n = 1;
  // A 32-byte MAC encodes 256 as 01 00 02; in XOF mode the value 0 becomes 00 01.
  for (size_t t = value >> 8; t != 0; t >>= 8) ++n;
  if (n > 3) {
    *outl = m->out_len;
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_LENGTH_TOO_LARGE);
  }
  for (size_t i = 0; i < n; ++i) enc[i] = static_cast<unsigned char>(value >> (8 * (n - 1 - i)));
  enc[n] = static_cast<unsigned char>(n);
  // The extendable-output finish can produce any out_len, not just the digest's own size. The
  // length must be absorbed first, as nothing can be added afterwards.
  const int ok =
      EVP_DigestUpdate(m->ctx, enc, n + 1) && EVP_DigestFinalXOF(m->ctx, out, m->out_len);
  *outl = m->out_len;
  return ok;
}

int kmac_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* m = static_cast<KmacCtx*>(vctx);
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size");
      p != nullptr && !TSRL_PARAM_set_size_t(p, m->out_len))
    return 0;
  // Reports the sponge rate of the digest.
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "block-size");
      p != nullptr && !TSRL_PARAM_set_int(p, block_size(m)))
    return 0;
  return 1;
}

const TSRL_PARAM kGettableCtx[] = {TSRL_MAC_UINT_PARAM("size"), TSRL_MAC_UINT_PARAM("block-size"),
                                   TSRL_MAC_END_PARAM};
const TSRL_PARAM kSettableCtx[] = {{"xof", TSRL_PARAM_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
                                   TSRL_MAC_UINT_PARAM("size"),
                                   TSRL_MAC_OCTET_PARAM("key"),
                                   TSRL_MAC_OCTET_PARAM("custom"),
                                   TSRL_MAC_END_PARAM};
const TSRL_PARAM* kmac_gettable_ctx_params(void*, void*) { return kGettableCtx; }
const TSRL_PARAM* kmac_settable_ctx_params(void*, void*) { return kSettableCtx; }

}  // namespace

// Both variants share every entry but the constructor, which is where the digest is chosen.
#define TSRL_KMAC_TABLE(newfn)                                                                     \
  {                                                                                                \
    TSRL_MAC_FN(TSRL_FUNC_MAC_NEWCTX, newfn), TSRL_MAC_FN(TSRL_FUNC_MAC_DUPCTX, kmac_dup),         \
        TSRL_MAC_FN(TSRL_FUNC_MAC_FREECTX, kmac_free), TSRL_MAC_FN(TSRL_FUNC_MAC_INIT, kmac_init), \
        TSRL_MAC_FN(TSRL_FUNC_MAC_UPDATE, kmac_update),                                            \
        TSRL_MAC_FN(TSRL_FUNC_MAC_FINAL, kmac_final),                                              \
        TSRL_MAC_FN(TSRL_FUNC_MAC_GETTABLE_CTX_PARAMS, kmac_gettable_ctx_params),                  \
        TSRL_MAC_FN(TSRL_FUNC_MAC_GET_CTX_PARAMS, kmac_get_ctx_params),                            \
        TSRL_MAC_FN(TSRL_FUNC_MAC_SETTABLE_CTX_PARAMS, kmac_settable_ctx_params),                  \
        TSRL_MAC_FN(TSRL_FUNC_MAC_SET_CTX_PARAMS, kmac_set_ctx_params), {                          \
      0, nullptr                                                                                   \
    }                                                                                              \
  }

const TSRL_DISPATCH tsrl_kmac128_functions[] = TSRL_KMAC_TABLE(kmac128_new);
const TSRL_DISPATCH tsrl_kmac256_functions[] = TSRL_KMAC_TABLE(kmac256_new);
