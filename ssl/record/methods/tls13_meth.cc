// TLS 1.3 record protection (RFC 8446 section 5): the per-record nonce, the record header as
// additional data, AEAD and integrity-only (RFC 9150) suites, the inner content type with
// record padding, and the header and plaintext checks TLS 1.3 adds.
#include <cstring>

#include "internal/mem.h"
#include "ssl/record/methods/recmethod_local.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/ssl.h"

namespace {

// Headers in both directions carry the TLS 1.2 number, since TLS 1.3 freezes this field; the
// header check rejects other values.
constexpr int kTls13RecordVersion = kRlTls12Version;

// An integrity-only suite is the NULL cipher together with HMAC and a digest. The answer decides
// whether mac_ctx or enc_ctx is created, and the nonce and cipher calls later go by which of the
// two exists.
bool integrity_only(const EVP_CIPHER* ciph, int mactype, const EVP_MD* md) {
  return ciph != nullptr && EVP_CIPHER_is_a(ciph, "NULL") && mactype == EVP_PKEY_HMAC &&
         md != nullptr;
}

// On success exactly one of mac_ctx and enc_ctx is set. For integrity-only suites the HMAC key
// arrives in key, not in mackey. After a failure, what was already allocated stays attached to rl
// and is not freed here.
int tls13_set_crypto_state(TSRL_RECORD_LAYER* rl, int level, unsigned char* key, size_t keylen,
                           unsigned char* iv, size_t ivlen, unsigned char* mackey, size_t mackeylen,
                           const EVP_CIPHER* ciph, size_t taglen, int mactype, const EVP_MD* md,
                           COMP_METHOD* comp) {
  (void)level, (void)mackey, (void)mackeylen, (void)taglen, (void)comp;
  // The IV is kept because each record's nonce is derived from it; nonce is scratch space of the
  // same length that tls13_nonce overwrites.
  rl->iv = static_cast<unsigned char*>(TSRL_malloc(ivlen));
  rl->nonce = static_cast<unsigned char*>(TSRL_malloc(ivlen));
  if (rl->iv == nullptr || rl->nonce == nullptr) return RLAYER_RET_FATAL;
  std::memcpy(rl->iv, iv, ivlen);
  auto fail = [] {
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  };

  if (integrity_only(ciph, mactype, md)) {
    // The nonce is as long as the MAC (RFC 9150 section 5): a shorter IV cannot make one.
    const int mdsize = EVP_MD_get_size(md);
    if (mdsize <= 0 || ivlen < static_cast<size_t>(mdsize)) return fail();
    EVP_MAC* mac = EVP_MAC_fetch(rl->libctx, "HMAC", rl->propq);
    if (mac == nullptr) return fail();
    rl->mac_ctx = EVP_MAC_CTX_new(mac);
    // The new context holds its own reference to the MAC, so the fetched one is dropped before the
    // check and leaks on neither path.
    EVP_MAC_free(mac);
    if (rl->mac_ctx == nullptr) return fail();
    TSRL_PARAM params[2];
    params[0] =
        TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(md)), 0);
    params[1] = TSRL_PARAM_construct_end();
    // This keyed context serves as a template: tls13_cipher duplicates it for each record and
    // never feeds data into it directly.
    if (!EVP_MAC_init(rl->mac_ctx, key, keylen, params)) return fail();
    return RLAYER_RET_SUCCESS;
  }

  rl->enc_ctx = EVP_CIPHER_CTX_new();
  if (rl->enc_ctx == nullptr) return fail();
  EVP_CIPHER_CTX* ctx = rl->enc_ctx;
  const int enc = rl->direction == RLAYER_DIR_WRITE ? 1 : 0;
  // The order matters: cipher, then nonce length, then for CCM the tag length, and the key last,
  // because CCM needs both lengths when it is keyed. No IV is given, since each record brings its
  // own nonce.
  if (EVP_CipherInit_ex(ctx, ciph, nullptr, nullptr, nullptr, enc) <= 0 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(ivlen), nullptr) <= 0 ||
      (EVP_CIPHER_get_mode(ciph) == EVP_CIPH_CCM_MODE &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(rl->taglen), nullptr) <=
           0) ||
      EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nullptr, enc) <= 0)
    return fail();
  return RLAYER_RET_SUCCESS;
}

// The nonce of the next record: the static IV with the sequence number XORed into its end.
int tls13_nonce(TSRL_RECORD_LAYER* rl, size_t* noncelen) {
  size_t len;
  // An AEAD cipher states its nonce length; without one the nonce is as long as the MAC, for
  // example 32 bytes with SHA-256.
  if (rl->enc_ctx != nullptr) {
    const int ivlen = EVP_CIPHER_CTX_get_iv_length(rl->enc_ctx);
    len = ivlen < 0 ? 0 : static_cast<size_t>(ivlen);
  } else {
    len = EVP_MAC_CTX_get_mac_size(rl->mac_ctx);
  }
  // A shorter nonce cannot hold the sequence number, and the subtraction below would wrap around.
  if (len < kRlSeqNumSize) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // With a 12-byte IV the offset is 4: bytes 0 to 3 are copied and bytes 4 to 11 are XORed, so
  // sequence number 5 alters only the last byte.
  const size_t offset = len - kRlSeqNumSize;
  std::memcpy(rl->nonce, rl->iv, offset);
  for (size_t loop = 0; loop < kRlSeqNumSize; ++loop)
    rl->nonce[offset + loop] = rl->iv[offset + loop] ^ rl->sequence[loop];
  // The counter moves on as soon as the nonce is built, even if the record later fails to
  // authenticate. A counter that cannot advance fails the record.
  if (!tls_increment_sequence_ctr(rl)) return 0;
  *noncelen = len;
  return 1;
}

// Seals or opens one record, with the header as additional data. A record that is too short or
// fails its tag returns 0 without raising an alert here, while setup errors go through RLAYERfatal
// first.
int tls13_cipher(TSRL_RECORD_LAYER* rl, RL_RECORD* recs, size_t n_recs, int sending,
                 RL_MAC_BUF* macs, size_t macsize) {
  (void)macs, (void)macsize;
  if (n_recs != 1) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  EVP_CIPHER_CTX* ctx = rl->enc_ctx;
  if (ctx == nullptr && rl->mac_ctx == nullptr) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  RL_RECORD* rec = &recs[0];
  // This test precedes the nonce, so a plain alert uses up no sequence number. A protected alert
  // has the application data type outside and does not match.
  if (rec->type == kRtAlert) {
    // An unprotected alert, where plain alerts are allowed: it passes as it is.
    std::memmove(rec->data, rec->input, rec->length);
    rec->input = rec->data;
    return 1;
  }
  const size_t taglen = rl->taglen;
  if (!sending) {
    // The shortest valid record is a tag plus one byte of inner content type, so 17 bytes with a
    // 16-byte tag. The check also keeps the subtraction from wrapping.
    if (rec->length < taglen + 1) return 0;
    rec->length -= taglen;
  }
  size_t nonce_len;
  if (!tls13_nonce(rl, &nonce_len)) return 0;

  // The authenticated header gives the length on the wire, tag included: 100 bytes of content and
  // a 16-byte tag give 116, stored as 00 74.
  const size_t total = rec->length + taglen;
  const unsigned char recheader[kRlHeaderLength] = {
      static_cast<unsigned char>(rec->type),
      static_cast<unsigned char>(rec->rec_version >> 8),
      static_cast<unsigned char>(rec->rec_version),
      static_cast<unsigned char>(total >> 8),
      static_cast<unsigned char>(total),
  };

  if (rl->mac_ctx != nullptr) {
    EVP_MAC_CTX* mac_ctx = EVP_MAC_CTX_dup(rl->mac_ctx);
    unsigned char tag[EVP_MAX_MD_SIZE];
    size_t hmaclen = 0;
    // The MAC covers nonce, header and content in that order. Its length must equal taglen,
    // because the record was cut, or the header length computed, with that value.
    const bool ok = mac_ctx != nullptr && EVP_MAC_update(mac_ctx, rl->nonce, nonce_len) &&
                    EVP_MAC_update(mac_ctx, recheader, sizeof(recheader)) &&
                    EVP_MAC_update(mac_ctx, rec->input, rec->length) &&
                    EVP_MAC_final(mac_ctx, tag, &hmaclen, sizeof(tag)) && hmaclen == taglen;
    EVP_MAC_CTX_free(mac_ctx);
    if (!ok) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    if (sending) {
      std::memcpy(rec->data + rec->length, tag, hmaclen);
      rec->length += hmaclen;
      return 1;
    }
    // The received tag starts right after the content, since length was already reduced by taglen.
    // The comparison takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(tag, rec->data + rec->length, hmaclen) == 0 ? 1 : 0;
  }

  const bool ccm = EVP_CIPHER_get_mode(EVP_CIPHER_CTX_get0_cipher(ctx)) == EVP_CIPH_CCM_MODE;
  int lenu, lenf;
  // The key stays in place and only the nonce changes. When opening, the expected tag is handed
  // over before any data, as CCM checks it while deciphering.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, rl->nonce, sending) <= 0 ||
      (!sending && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(taglen),
                                       rec->data + rec->length) <= 0)) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // CCM must know the content length before the additional data. A null output marks the header as
  // additional data. When opening, a failure here means the bytes in rec->data are not
  // authenticated.
  if ((ccm && EVP_CipherUpdate(ctx, nullptr, &lenu, nullptr, static_cast<int>(rec->length)) <= 0) ||
      EVP_CipherUpdate(ctx, nullptr, &lenu, recheader, sizeof(recheader)) <= 0 ||
      EVP_CipherUpdate(ctx, rec->data, &lenu, rec->input, static_cast<int>(rec->length)) <= 0 ||
      EVP_CipherFinal_ex(ctx, rec->data + lenu, &lenf) <= 0 ||
      static_cast<size_t>(lenu) + static_cast<size_t>(lenf) != rec->length)
    return 0;
  if (sending) {
    // The tag exists only after the final call; it is appended and then counted in the length.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(taglen),
                            rec->data + rec->length) <= 0) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    rec->length += taglen;
  }
  return 1;
}

int tls13_validate_record_header(TSRL_RECORD_LAYER* rl, RL_RECORD* rec) {
  // Change cipher spec passes only during the first handshake, and a plain alert only while those
  // are allowed.
  if (rec->type != kRtApplicationData &&
      (rec->type != kRtChangeCipherSpec || !rl->is_first_handshake) &&
      (rec->type != kRtAlert || !rl->allow_plain_alerts)) {
    RLAYERfatal(rl, kRlAdUnexpectedMessage, SSL_R_BAD_RECORD_TYPE);
    return 0;
  }
  if (rec->rec_version != kTls13RecordVersion) {
    RLAYERfatal(rl, kRlAdDecodeError, SSL_R_WRONG_VERSION_NUMBER);
    return 0;
  }
  if (rec->length > kRlMaxTls13EncryptedLength) {
    RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_ENCRYPTED_LENGTH_TOO_LONG);
    return 0;
  }
  return 1;
}

int tls13_common_post_process_record(TSRL_RECORD_LAYER* rl, RL_RECORD* rec) {
  if (rec->type != kRtApplicationData && rec->type != kRtAlert && rec->type != kRtHandshake) {
    RLAYERfatal(rl, kRlAdUnexpectedMessage, SSL_R_BAD_RECORD_TYPE);
    return 0;
  }
  // The callback reports the inner type, which the outer header does not reveal.
  if (rl->msg_callback != nullptr) {
    const unsigned char ctype = static_cast<unsigned char>(rec->type);
    rl->msg_callback(0, rl->version, RLAYER_MSG_INNER_CONTENT_TYPE, &ctype, 1, rl->cbarg);
  }
  // Handshake and alert messages are never empty; only application data may be.
  if ((rec->type == kRtHandshake || rec->type == kRtAlert) && rec->length == 0) {
    RLAYERfatal(rl, kRlAdUnexpectedMessage, SSL_R_BAD_LENGTH);
    return 0;
  }
  return 1;
}

int tls13_post_process_record(TSRL_RECORD_LAYER* rl, RL_RECORD* rec) {
  if (rec->type != kRtAlert) {
    // A deciphered record needs at least its type byte, and its outer type must be application
    // data.
    if (rec->length == 0 || rec->type != kRtApplicationData) {
      RLAYERfatal(rl, kRlAdUnexpectedMessage, SSL_R_BAD_RECORD_TYPE);
      return 0;
    }
    // The inner content type is the last non-zero byte; zeros after it are padding.
    size_t end = rec->length - 1;
    while (end > 0 && rec->data[end] == 0) --end;
    // The bytes 'h', 'i', 23, 0, 0 stop the scan at index 2, giving length 2 and type 23. A record
    // of zeros alone ends with type 0, which the common check rejects.
    rec->length = end;
    rec->type = rec->data[end];
  }
  if (rec->length > kRlMaxPlainLength) {
    RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_DATA_LENGTH_TOO_LONG);
    return 0;
  }
  return tls13_common_post_process_record(rl, rec);
}

uint8_t tls13_get_record_type(TSRL_RECORD_LAYER* rl, const TSRL_RECORD_TEMPLATE* templ) {
  if (rl->allow_plain_alerts && templ->type == kRtAlert) return kRtAlert;
  // Everything else travels as application data with its type inside.
  return kRtApplicationData;
}

int tls13_add_record_padding(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* thistempl,
                             WPACKET* thispkt, RL_RECORD* thiswr) {
  // A plain alert has no inner type and no padding.
  if (rl->allow_plain_alerts && thistempl->type == kRtAlert) return 1;
  if (!WPACKET_put_bytes(thispkt, thistempl->type, 1)) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  ++thiswr->length;
  const size_t rlen = thiswr->length;
  // The type byte counts towards the fragment limit, so a record that already fills it gets no
  // padding.
  if (rlen < rl->max_frag_len) {
    size_t padding = 0;
    const size_t max_padding = rl->max_frag_len - rlen;
    if (rl->padding != nullptr) {
      padding = rl->padding(rl->cbarg, thistempl->type, rlen);
    } else if (rl->block_padding > 0 || rl->hs_padding > 0) {
      size_t bp = 0;
      if (thistempl->type == kRtHandshake || thistempl->type == kRtAlert)
        bp = rl->hs_padding;
      else if (thistempl->type == kRtApplicationData)
        bp = rl->block_padding;
      if (bp > 0) {
        // A power of two allows a mask in place of a division. With bp 16 and rlen 21 the
        // remainder is 5 and the padding 11, giving 32; with bp 10 it is 9, giving 30.
        const size_t mask = bp - 1;
        const size_t remainder = (bp & mask) == 0 ? (rlen & mask) : (rlen % bp);
        padding = remainder == 0 ? 0 : bp - remainder;
      }
    }
    // The limit wins over the block size, and it also bounds whatever the padding callback
    // returned.
    if (padding > max_padding) padding = max_padding;
    if (padding > 0) {
      if (!WPACKET_memset(thispkt, 0, padding)) {
        RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
        return 0;
      }
      thiswr->length += padding;
    }
  }
  return 1;
}

}  // namespace

// The slots are positional. The MAC slot is null because tls13_cipher also computes the HMAC of
// integrity-only suites.
const TLS_RECORD_FUNCS record_funcs_tls13 = {
    tls13_set_crypto_state,
    tls13_cipher,
    nullptr,
    tls_default_set_protocol_version,
    tls_default_read_n,
    tls_get_more_records,
    tls13_validate_record_header,
    tls13_post_process_record,
    tls_get_max_records_default,
    tls_write_records_default,
    tls_allocate_write_buffers_default,
    tls_initialise_write_packets_default,
    tls13_get_record_type,
    tls_prepare_record_header_default,
    tls13_add_record_padding,
    tls_prepare_for_encryption_default,
    tls_post_encryption_processing_default,
    nullptr,
};
