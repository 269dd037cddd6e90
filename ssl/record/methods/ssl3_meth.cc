// SSL 3.0 record protection (RFC 6101 section 5.2.3): the MAC secret and a plain digest in place
// of HMAC, padding of which only the last byte is defined, and no explicit IV. The record path
// and the TLS 1.x framing are shared with TLS; only key installation, the cipher call and the
// MAC differ.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/hmac_prov.h"
#include "internal/tls_pad.h"
#include "internal/wiped.h"
#include "ssl/record/methods/recmethod_local.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/ssl.h"

namespace {

constexpr unsigned char kPad1 = 0x36;
constexpr unsigned char kPad2 = 0x5c;
// The pads fill 48 bytes of whole digest lengths: 48 for MD5, 40 for SHA-1.
constexpr size_t kPadSpan = 48;
// Sequence number, type and a two-byte length follow the first pad.
constexpr size_t kMacHeaderTail = kRlSeqNumSize + 1 + 2;

bool is_provider_cipher(const EVP_CIPHER* c) { return EVP_CIPHER_get0_provider(c) != nullptr; }

int fail_internal() {
  ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  return RLAYER_RET_FATAL;
}

// The MAC secret's length is the digest's size in SSL 3.0.
size_t mac_secret_len(const TSRL_RECORD_LAYER* rl) {
  const int n = EVP_MD_CTX_get_size(rl->md_ctx);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

int ssl3_set_crypto_state(TSRL_RECORD_LAYER* rl, int level, unsigned char* key, size_t keylen,
                          unsigned char* iv, size_t ivlen, unsigned char* mackey, size_t mackeylen,
                          const EVP_CIPHER* ciph, size_t taglen, int mactype, const EVP_MD* md,
                          COMP_METHOD* comp) {
  (void)level, (void)keylen, (void)ivlen, (void)taglen, (void)mactype;
  if (md == nullptr) return fail_internal();
  rl->enc_ctx = EVP_CIPHER_CTX_new();
  rl->md_ctx = EVP_MD_CTX_new();
  if (rl->enc_ctx == nullptr || rl->md_ctx == nullptr ||
      !EVP_DigestInit_ex(rl->md_ctx, md, nullptr))
    return fail_internal();
  if (comp != nullptr) {
    rl->compctx = COMP_CTX_new(comp);
    if (rl->compctx == nullptr) {
      ERR_raise(ERR_LIB_SSL, SSL_R_COMPRESSION_LIBRARY_ERROR);
      return RLAYER_RET_FATAL;
    }
  }
  const int enc = rl->direction == RLAYER_DIR_WRITE ? 1 : 0;
  if (!EVP_CipherInit_ex(rl->enc_ctx, ciph, nullptr, key, iv, enc)) return fail_internal();
  // A static cipher record runs as the provider implementation it names once initialised.
  if (is_provider_cipher(EVP_CIPHER_CTX_get0_cipher(rl->enc_ctx)) &&
      !tsrl_set_tls_provider_parameters(rl, rl->enc_ctx, ciph, md))
    return RLAYER_RET_FATAL;
  if (mackeylen > sizeof(rl->mac_secret)) return fail_internal();
  std::memcpy(rl->mac_secret, mackey, mackeylen);
  return RLAYER_RET_SUCCESS;
}

int ssl3_cipher(TSRL_RECORD_LAYER* rl, RL_RECORD* recs, size_t n_recs, int sending,
                RL_MAC_BUF* macs, size_t macsize) {
  if (n_recs != 1) return 0;
  EVP_CIPHER_CTX* ds = rl->enc_ctx;
  const EVP_CIPHER* enc = ds != nullptr ? EVP_CIPHER_CTX_get0_cipher(ds) : nullptr;
  if (enc == nullptr) return 0;
  const int ibs = EVP_CIPHER_CTX_get_block_size(ds);
  if (ibs <= 0) return 0;
  const size_t bs = static_cast<size_t>(ibs);
  RL_RECORD* rec = &recs[0];
  size_t l = rec->length;
  const bool provider = is_provider_cipher(enc);

  if (sending && bs != 1 && !provider) {
    // p - 1 bytes of any value (zero here), then the padding length p - 1.
    const size_t p = bs - l % bs;
    std::memset(rec->input + l, 0, p - 1);
    rec->input[l + p - 1] = static_cast<unsigned char>(p - 1);
    l += p;
    rec->length += p;
  }
  if (!sending && (l == 0 || l % bs != 0)) return 0;

  if (provider) {
    int outlen;
    if (!EVP_CipherUpdate(ds, rec->data, &outlen, rec->input, static_cast<int>(l))) return 0;
    rec->length = static_cast<size_t>(outlen);
    if (!sending && macs != nullptr) {
      TSRL_PARAM params[2];
      params[0] = TSRL_PARAM_construct_octet_ptr("tls-mac", reinterpret_cast<void**>(&macs[0].mac),
                                                 macsize);
      params[1] = TSRL_PARAM_construct_end();
      if (!EVP_CIPHER_CTX_get_params(ds, params)) {
        RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
        return 0;
      }
      macs[0].alloced = 0;
    }
    return 1;
  }

  if (EVP_Cipher(ds, rec->data, rec->input, static_cast<unsigned>(l)) < 1) {
    RLAYERfatal(rl, kRlAdBadRecordMac, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (sending) return 1;
  unsigned char** mac = macs != nullptr ? &macs[0].mac : nullptr;
  int* alloced = macs != nullptr ? &macs[0].alloced : nullptr;
  // A stream cipher has no padding: only the MAC comes off.
  if (bs == 1)
    return tsrl_tls_cbc_unpad_and_mac(&rec->length, rec->orig_len, rec->data, mac, alloced, bs,
                                      macsize, 0, rl->libctx);
  return tsrl_ssl3_cbc_unpad_and_mac(&rec->length, rec->orig_len, rec->data, mac, alloced, bs,
                                     macsize, rl->libctx);
}

int ssl3_mac(TSRL_RECORD_LAYER* rl, RL_RECORD* rec, unsigned char* md, int sending) {
  const size_t md_size = mac_secret_len(rl);
  if (md_size == 0) return 0;
  const size_t npad = (kPadSpan / md_size) * md_size;
  const EVP_MD* digest = EVP_MD_CTX_get0_md(rl->md_ctx);
  const unsigned char* secret = rl->mac_secret;

  // secret || pad_1 || sequence || type || length, the prefix of the inner hash.
  tsrl::Wiped<unsigned char, kRlMaxMacSize + kPadSpan + kMacHeaderTail> header;
  size_t j = 0;
  std::memcpy(header, secret, md_size);
  j += md_size;
  std::memset(header + j, kPad1, npad);
  j += npad;
  std::memcpy(header + j, rl->sequence, kRlSeqNumSize);
  j += kRlSeqNumSize;
  header[j++] = static_cast<unsigned char>(rec->type);
  tsrl::bytes::store_be16(header + j, static_cast<uint16_t>(rec->length));
  j += 2;

  const EVP_CIPHER_CTX* ds = rl->enc_ctx;
  if (!sending && ds != nullptr &&
      EVP_CIPHER_get_mode(EVP_CIPHER_CTX_get0_cipher(ds)) == EVP_CIPH_CBC_MODE &&
      tls_cbc_digest_supported(digest)) {
    // The data length is secret here: the digest runs over the record's whole public length.
    size_t outlen = 0;
    if (!tsrl_cbc_record_digest(digest, md, &outlen, header, rec->input, rec->length, rec->orig_len,
                                secret, md_size, true))
      return 0;
  } else {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> inner;
    unsigned int n;
    unsigned char pad2[kPadSpan];
    std::memset(pad2, kPad2, npad);
    const int ok =
        ctx != nullptr && EVP_MD_CTX_copy_ex(ctx, rl->md_ctx) &&
        EVP_DigestUpdate(ctx, header, j) > 0 &&
        EVP_DigestUpdate(ctx, rec->input, rec->length) > 0 &&
        EVP_DigestFinal_ex(ctx, inner, nullptr) > 0 && EVP_MD_CTX_copy_ex(ctx, rl->md_ctx) &&
        EVP_DigestUpdate(ctx, secret, md_size) > 0 && EVP_DigestUpdate(ctx, pad2, npad) > 0 &&
        EVP_DigestUpdate(ctx, inner, md_size) > 0 && EVP_DigestFinal_ex(ctx, md, &n) > 0;
    EVP_MD_CTX_free(ctx);
    if (!ok) return 0;
  }
  return tls_increment_sequence_ctr(rl);
}

const TLS_RECORD_FUNCS record_funcs_ssl3 = {
    ssl3_set_crypto_state,
    ssl3_cipher,
    ssl3_mac,
    tls_default_set_protocol_version,
    tls_default_read_n,
    tls_get_more_records,
    tls_default_validate_record_header,
    tls_default_post_process_record,
    tls_get_max_records_default,
    tls_write_records_default,
    tls1_allocate_write_buffers,
    tls1_initialise_write_packets,
    nullptr,
    tls_prepare_record_header_default,
    nullptr,
    tls_prepare_for_encryption_default,
    tls_post_encryption_processing_default,
    nullptr,
};
