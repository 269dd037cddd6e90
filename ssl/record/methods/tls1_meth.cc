// TLS 1.0 to 1.2 record protection: key installation, stream and CBC ciphers with
// MAC-then-encrypt or encrypt-then-MAC, explicit IVs from TLS 1.1 on, AEAD ciphers with explicit
// nonces and the record MAC (RFC 5246 sections 6.2.3, RFC 7366, RFC 5288). Provider ciphers
// remove CBC padding and take the MAC off themselves, in constant time.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/tls_pad.h"
#include "internal/wiped.h"
#include "ssl/record/methods/recmethod_local.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/rand.h"
#include "tessrel/ssl.h"

namespace {

// These bytes stand in front of the ciphertext of a GCM or CCM record and are skipped after
// opening.
constexpr size_t kAeadExplicitNonceLen = 8;
// Eight bytes of sequence, one of type, two of version and two of length.
constexpr size_t kTls1AadLen = 13;
// The padding length byte goes up to 255 and does not count itself, so the two together reach 256
// bytes.
constexpr size_t kMaxPadding = 256;
// TLS tree (RFC 9189): the record's sequence number goes to the MAC and the cipher first.
constexpr int kMdCtrlTlsTree = 4;
constexpr int kCipherCtrlTlsTree = 0x2a;

// The answer splits tls1_cipher in two: built-in ciphers have padding added and removed around the
// call, provider ciphers handle it inside.
bool is_provider_cipher(const EVP_CIPHER* c) { return EVP_CIPHER_get0_provider(c) != nullptr; }

bool is_aead(const EVP_CIPHER* c) {
  return (EVP_CIPHER_get_flags(c) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0;
}

// The 13-byte MAC and AEAD header: sequence (or epoch and sequence), type, version, length.
void build_header(const TSRL_RECORD_LAYER* rl, const RL_RECORD* rec, unsigned char hdr[13]) {
  // DTLS fills the same eight bytes with the epoch and the low six bytes of the sequence number:
  // epoch 1 and sequence 5 give 00 01 00 00 00 00 00 05.
  if (rl->isdtls) {
    tsrl::bytes::store_be16(hdr, rl->epoch);
    std::memcpy(hdr + 2, rl->sequence + 2, 6);
  } else {
    std::memcpy(hdr, rl->sequence, kRlSeqNumSize);
  }
  hdr[8] = static_cast<unsigned char>(rec->type);
  tsrl::bytes::store_be16(hdr + 9, static_cast<uint16_t>(rl->version));
  // The length is taken as it stands at the call. When an AEAD record is opened it still includes
  // the explicit nonce and the tag.
  tsrl::bytes::store_be16(hdr + 11, static_cast<uint16_t>(rec->length));
}

}  // namespace

// Creates the contexts, keys the MAC unless the cipher is AEAD, keys the cipher in the order its
// mode needs, and then settles the explicit IV length. What was created before a failure stays
// attached to rl.
int tls1_set_crypto_state(TSRL_RECORD_LAYER* rl, int level, unsigned char* key, size_t keylen,
                          unsigned char* iv, size_t ivlen, unsigned char* mackey, size_t mackeylen,
                          const EVP_CIPHER* ciph, size_t taglen, int mactype, const EVP_MD* md,
                          COMP_METHOD* comp) {
  (void)keylen;
  // Before TLS 1.3 there are no separate early data or handshake keys, so only the application
  // level is accepted.
  if (level != RLAYER_LEVEL_APPLICATION) return RLAYER_RET_FATAL;
  rl->enc_ctx = EVP_CIPHER_CTX_new();
  if (rl->enc_ctx == nullptr) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_EVP_LIB);
    return RLAYER_RET_FATAL;
  }
  rl->md_ctx = EVP_MD_CTX_new();
  if (rl->md_ctx == nullptr) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  }
  if (comp != nullptr) {
    rl->compctx = COMP_CTX_new(comp);
    if (rl->compctx == nullptr) {
      ERR_raise(ERR_LIB_SSL, SSL_R_COMPRESSION_LIBRARY_ERROR);
      return RLAYER_RET_FATAL;
    }
  }
  EVP_CIPHER_CTX* ciph_ctx = rl->enc_ctx;
  const int enc = rl->direction == RLAYER_DIR_WRITE ? 1 : 0;
  auto fail = [] {
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  };

  // An AEAD cipher authenticates by itself, so md_ctx stays unkeyed. For the others it becomes a
  // signing context that tls1_mac copies or, with a streaming MAC, continues.
  if (!is_aead(ciph)) {
    EVP_PKEY* mac_key =
        mactype == EVP_PKEY_HMAC
            ? EVP_PKEY_new_raw_private_key_ex(rl->libctx, "HMAC", rl->propq, mackey, mackeylen)
            : EVP_PKEY_new_mac_key(mactype, nullptr, mackey, static_cast<int>(mackeylen));
    const int ok =
        mac_key != nullptr && EVP_DigestSignInit_ex(rl->md_ctx, nullptr, EVP_MD_get0_name(md),
                                                    rl->libctx, rl->propq, mac_key, nullptr) > 0;
    // The signing context keeps its own reference, so this one is released on success and failure
    // alike; freeing null does nothing.
    EVP_PKEY_free(mac_key);
    if (!ok) return fail();
  }

  const int mode = EVP_CIPHER_get_mode(ciph);
  if (mode == EVP_CIPH_GCM_MODE) {
    // The key goes in first, then the fixed part of the nonce. For GCM that is 4 bytes, and the 8
    // explicit bytes complete the 12.
    if (!EVP_CipherInit_ex(ciph_ctx, ciph, nullptr, key, nullptr, enc) ||
        EVP_CIPHER_CTX_ctrl(ciph_ctx, EVP_CTRL_GCM_SET_IV_FIXED, static_cast<int>(ivlen), iv) <= 0)
      return fail();
  } else if (mode == EVP_CIPH_CCM_MODE) {
    // CCM needs its nonce and tag lengths before the key, so the first call selects just the
    // cipher and the last one sets the key.
    if (!EVP_CipherInit_ex(ciph_ctx, ciph, nullptr, nullptr, nullptr, enc) ||
        EVP_CIPHER_CTX_ctrl(ciph_ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) <= 0 ||
        EVP_CIPHER_CTX_ctrl(ciph_ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(taglen), nullptr) <=
            0 ||
        EVP_CIPHER_CTX_ctrl(ciph_ctx, EVP_CTRL_AEAD_SET_IV_FIXED, static_cast<int>(ivlen), iv) <=
            0 ||
        !EVP_CipherInit_ex(ciph_ctx, nullptr, nullptr, key, nullptr, enc))
      return fail();
  } else {
    // Other modes take key and IV together. For CBC in TLS 1.0 this IV starts a chain that runs on
    // from one record to the next.
    if (!EVP_CipherInit_ex(ciph_ctx, ciph, nullptr, key, iv, enc)) return fail();
  }
  // Composite ciphers do the MAC themselves.
  if (is_aead(ciph) && mactype != 0 && mackeylen != 0 &&
      EVP_CIPHER_CTX_ctrl(ciph_ctx, EVP_CTRL_AEAD_SET_MAC_KEY, static_cast<int>(mackeylen),
                          mackey) <= 0)
    return fail();
  if (is_provider_cipher(ciph) && !tsrl_set_tls_provider_parameters(rl, ciph_ctx, ciph, md))
    return RLAYER_RET_FATAL;

  // The result is 16 for AES in CBC mode, 8 for GCM and CCM and 0 for stream ciphers. For versions
  // without explicit IVs the field is left as it was.
  if (tls_rl_explicit_iv_version(rl->version)) {
    if (mode == EVP_CIPH_CBC_MODE) {
      const int eivlen = EVP_CIPHER_CTX_get_iv_length(ciph_ctx);
      if (eivlen < 0) {
        RLAYERfatal(rl, kRlAdInternalError, SSL_R_LIBRARY_BUG);
        return RLAYER_RET_FATAL;
      }
      rl->eivlen = eivlen <= 1 ? 0 : static_cast<size_t>(eivlen);
    } else if (mode == EVP_CIPH_GCM_MODE || mode == EVP_CIPH_CCM_MODE) {
      rl->eivlen = kAeadExplicitNonceLen;
    } else {
      rl->eivlen = 0;
    }
  }
  return RLAYER_RET_SUCCESS;
}

// Adds what the cipher needs around each record, runs it, and when opening moves the record past
// its explicit IV or nonce and takes the MAC off. A record that cannot be opened returns 0 without
// an alert raised here, while setup errors go through RLAYERfatal.
int tls1_cipher(TSRL_RECORD_LAYER* rl, RL_RECORD* recs, size_t n_recs, int sending,
                RL_MAC_BUF* macs, size_t macsize) {
  if (n_recs == 0) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  EVP_CIPHER_CTX* ds = rl->enc_ctx;
  if (ds == nullptr || EVP_CIPHER_CTX_get0_cipher(ds) == nullptr) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  const EVP_CIPHER* enc = EVP_CIPHER_CTX_get0_cipher(ds);
  const int bs = EVP_CIPHER_get_block_size(enc);
  if (bs <= 0) {
    RLAYERfatal(rl, kRlAdInternalError, SSL_R_BAD_CIPHER);
    return 0;
  }
  const int mode = EVP_CIPHER_get_mode(enc);

  if (sending && tls_rl_explicit_iv_version(rl->version) && mode == EVP_CIPH_CBC_MODE) {
    const int ivlen = EVP_CIPHER_CTX_get_iv_length(ds);
    if (ivlen > 1) {
      // A fresh random IV opens every CBC record (RFC 4346 section 6.2.3.2).
      for (size_t ctr = 0; ctr < n_recs; ++ctr) {
        // The random bytes fill the record's first block in place, which is why input and output
        // must be the same buffer. They are enciphered with the rest, and the receiver discards
        // that block after deciphering.
        if (recs[ctr].data != recs[ctr].input ||
            RAND_bytes_ex(rl->libctx, recs[ctr].input, static_cast<size_t>(ivlen), 0) <= 0) {
          RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
          return 0;
        }
      }
    }
  }
  if (n_recs > 1 && (EVP_CIPHER_get_flags(enc) & kRlCipherFlagPipeline) == 0) {
    RLAYERfatal(rl, kRlAdInternalError, SSL_R_PIPELINE_FAILURE);
    return 0;
  }

  size_t reclen[RLAYER_MAX_PIPELINES];
  // What an AEAD cipher announced it adds (opening: the tag it leaves at the end).
  size_t pad[RLAYER_MAX_PIPELINES] = {};
  for (size_t ctr = 0; ctr < n_recs; ++ctr) {
    reclen[ctr] = recs[ctr].length;
    if (is_aead(enc)) {
      // A record too short for its explicit nonce and tag cannot authenticate: it fails as a
      // bad tag does (the caller's bad_record_mac, or a silent drop in DTLS).
      if (!sending && reclen[ctr] < rl->eivlen + rl->taglen) return 0;
      unsigned char buf[kTls1AadLen];
      build_header(rl, &recs[ctr], buf);
      // The header already holds this record's number, so the counter can move on to the next one.
      if (!rl->isdtls && !tls_increment_sequence_ctr(rl)) return 0;
      // The control hands over the header and returns how many bytes the cipher adds, for instance
      // 16 for a GCM tag. Zero or less is therefore an error.
      const int added = EVP_CIPHER_CTX_ctrl(ds, EVP_CTRL_AEAD_TLS1_AAD, kTls1AadLen, buf);
      if (added <= 0) {
        RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
        return 0;
      }
      pad[ctr] = static_cast<size_t>(added);
      if (sending) {
        reclen[ctr] += pad[ctr];
        recs[ctr].length += pad[ctr];
      }
    } else if (sending && bs != 1 && !is_provider_cipher(enc)) {
      // The result runs from 1 to the block size and is never 0. With 16-byte blocks, 30 bytes get
      // 2 bytes of value 1, and 32 bytes get a whole block of value 15.
      const size_t padnum = static_cast<size_t>(bs) - (reclen[ctr] % static_cast<size_t>(bs));
      if (padnum > kMaxPadding) {
        RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
        return 0;
      }
      // Every padding byte, including the final length byte, holds the padding length without that
      // final byte.
      std::memset(recs[ctr].input + reclen[ctr], static_cast<int>(padnum - 1), padnum);
      reclen[ctr] += padnum;
      recs[ctr].length += padnum;
    }
    // Ciphertext must be a whole number of blocks and not empty. With a block size of 1 any
    // non-empty length passes.
    if (!sending && (reclen[ctr] == 0 || reclen[ctr] % static_cast<size_t>(bs) != 0)) return 0;
  }

  if (!rl->isdtls && rl->tlstree) {
    // Sending MAC-then-encrypt, the MAC already counted this record.
    const int decrement = sending && !rl->use_etm ? 1 : 0;
    if (EVP_CIPHER_CTX_ctrl(ds, kCipherCtrlTlsTree, decrement, rl->sequence) <= 0) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
  }

  if (is_provider_cipher(enc)) {
    if (n_recs > 1) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    int outlen;
    if (!EVP_CipherUpdate(ds, recs[0].data, &outlen, recs[0].input, static_cast<int>(reclen[0])))
      return 0;
    // When opening, this is already the payload length, without explicit IV, padding or MAC, so
    // the steps below move pointers but do not reduce length.
    recs[0].length = static_cast<size_t>(outlen);
    if (sending) return 1;
    // The provider took padding and MAC off; what is left of the explicit part is skipped.
    if (mode == EVP_CIPH_GCM_MODE || mode == EVP_CIPH_CCM_MODE) {
      recs[0].data += kAeadExplicitNonceLen;
    } else if (bs != 1 && tls_rl_explicit_iv_version(rl->version)) {
      // The IV block is dropped from orig_len as well, because tls1_mac uses that as the public
      // length of the data starting at input.
      recs[0].data += bs;
      recs[0].input += bs;
      recs[0].orig_len -= static_cast<size_t>(bs);
    }
    if (macs != nullptr) {
      TSRL_PARAM params[2];
      params[0] = TSRL_PARAM_construct_octet_ptr("tls-mac", reinterpret_cast<void**>(&macs[0].mac),
                                                 macsize);
      params[1] = TSRL_PARAM_construct_end();
      if (!EVP_CIPHER_CTX_get_params(ds, params)) {
        RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
        return 0;
      }
      // The MAC pointer refers to memory that the cipher context owns, so the caller must not free
      // it.
      macs[0].alloced = 0;
    }
    return 1;
  }

  // A built-in cipher: one call over the record, then padding and MAC come off here.
  const int tmpr = EVP_Cipher(ds, recs[0].data, recs[0].input, static_cast<unsigned>(reclen[0]));
  // Custom ciphers return a byte count, where 0 can be valid and a negative value is an error; the
  // others return 0 on failure.
  if ((EVP_CIPHER_get_flags(enc) & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0 ? tmpr < 0 : tmpr == 0)
    return 0;
  if (sending) return 1;
  for (size_t ctr = 0; ctr < n_recs; ++ctr) {
    RL_RECORD* r = &recs[ctr];
    if (mode == EVP_CIPH_GCM_MODE || mode == EVP_CIPH_CCM_MODE) {
      r->data += kAeadExplicitNonceLen;
      r->input += kAeadExplicitNonceLen;
      r->length -= kAeadExplicitNonceLen;
    } else if (bs != 1 && tls_rl_explicit_iv_version(rl->version)) {
      // Without this check a record shorter than its IV block would make the lengths wrap around.
      if (r->length < static_cast<size_t>(bs)) return 0;
      r->data += bs;
      r->input += bs;
      r->length -= static_cast<size_t>(bs);
      r->orig_len -= static_cast<size_t>(bs);
    }
    // For an AEAD cipher pad holds the size of the tag to cut off. Where it is 0, a MAC of macsize
    // bytes is taken off instead.
    if (!tsrl_tls_cbc_unpad_and_mac(
            &r->length, r->orig_len, r->data, macs != nullptr ? &macs[ctr].mac : nullptr,
            macs != nullptr ? &macs[ctr].alloced : nullptr, static_cast<size_t>(bs),
            pad[ctr] != 0 ? pad[ctr] : macsize, is_aead(enc) ? 1 : 0, rl->libctx))
      return 0;
  }
  return 1;
}

// Writes the MAC of header and data to md, for both directions. The sequence number goes into the
// header first and is advanced last, so sender and receiver stay in step only if each record
// passes through here once.
int tls1_mac(TSRL_RECORD_LAYER* rl, RL_RECORD* rec, unsigned char* md, int sending) {
  EVP_MD_CTX* hash = rl->md_ctx;
  const int t = EVP_MD_CTX_get_size(hash);
  if (t <= 0) return 0;
  const size_t md_size = static_cast<size_t>(t);
  EVP_MD_CTX* hmac = nullptr;
  EVP_MD_CTX* mac_ctx;
  // A streaming MAC carries its state from record to record and must work on the context itself.
  // Any other MAC starts from a copy, which leaves the keyed original ready for the next record.
  if (rl->stream_mac) {
    mac_ctx = hash;
  } else {
    hmac = EVP_MD_CTX_new();
    if (hmac == nullptr || !EVP_MD_CTX_copy_ex(hmac, hash)) {
      EVP_MD_CTX_free(hmac);
      return 0;
    }
    mac_ctx = hmac;
  }
  unsigned char header[kTls1AadLen];
  build_header(rl, rec, header);
  int ret = 1;
  if (!rl->isdtls && rl->tlstree && EVP_MD_CTX_ctrl(mac_ctx, kMdCtrlTlsTree, 0, rl->sequence) <= 0)
    ret = 0;
  // The data length of a received CBC record is secret: the MAC takes the whole record, of
  // public length, and reads the data length from the header.
  size_t mac_len = rec->length;
  if (!sending && !rl->use_etm && rl->enc_ctx != nullptr &&
      EVP_CIPHER_get_mode(EVP_CIPHER_CTX_get0_cipher(rl->enc_ctx)) == EVP_CIPH_CBC_MODE &&
      tls_cbc_digest_supported(EVP_MD_CTX_get0_md(mac_ctx))) {
    // The MAC is computed as if the record had its longest possible length.
    size_t orig_len = rec->orig_len;
    mac_len = orig_len;
    TSRL_PARAM params[2];
    params[0] = TSRL_PARAM_construct_size_t("tls-data-size", &orig_len);
    params[1] = TSRL_PARAM_construct_end();
    // The parameter points at the local orig_len, which has to hold its value until this call has
    // read it.
    if (EVP_PKEY_CTX_set_params(EVP_MD_CTX_get_pkey_ctx(mac_ctx), params) <= 0) ret = 0;
  }
  // On input this tells the final call how much room md has.
  size_t outlen = md_size;
  if (ret && (EVP_DigestSignUpdate(mac_ctx, header, sizeof(header)) <= 0 ||
              EVP_DigestSignUpdate(mac_ctx, rec->input, mac_len) <= 0 ||
              EVP_DigestSignFinal(mac_ctx, md, &outlen) <= 0))
    ret = 0;
  // With a streaming MAC hmac is null and nothing is freed, so the shared context survives.
  EVP_MD_CTX_free(hmac);
  // A failed MAC leaves the number unchanged. DTLS numbers are not advanced here.
  if (ret && !rl->isdtls && !tls_increment_sequence_ctr(rl)) ret = 0;
  return ret;
}

// Matching by name also recognises digests fetched from a provider. For a digest not listed,
// tls1_mac and ssl3_mac process just rec->length bytes in the ordinary way.
int tls_cbc_digest_supported(const EVP_MD* md) {
  return md != nullptr && (EVP_MD_is_a(md, "MD5") || EVP_MD_is_a(md, "SHA1") ||
                           EVP_MD_is_a(md, "SHA2-224") || EVP_MD_is_a(md, "SHA2-256") ||
                           EVP_MD_is_a(md, "SHA2-384") || EVP_MD_is_a(md, "SHA2-512"));
}

// Tells a provider cipher the protocol version and how many MAC bytes to take off after
// deciphering, 20 for SHA-1. Both the SSL 3.0 and the TLS 1.x key installation use it.
int tsrl_set_tls_provider_parameters(TSRL_RECORD_LAYER* rl, EVP_CIPHER_CTX* ctx,
                                     const EVP_CIPHER* ciph, const EVP_MD* md) {
  size_t macsize = 0;
  // The size stays 0 for AEAD ciphers, which have a tag instead, and for encrypt-then-MAC, where
  // the MAC lies outside the ciphertext and the cipher must not strip it.
  if (!is_aead(ciph) && !rl->use_etm) {
    const int imacsize = md != nullptr ? EVP_MD_get_size(md) : 0;
    if (imacsize < 0) {
      ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    macsize = static_cast<size_t>(imacsize);
  }
  unsigned version = static_cast<unsigned>(rl->version);
  TSRL_PARAM params[3];
  params[0] = TSRL_PARAM_construct_uint("tls-version", &version);
  params[1] = TSRL_PARAM_construct_size_t("tls-mac-size", &macsize);
  params[2] = TSRL_PARAM_construct_end();
  // The parameters hold the addresses of version and macsize, so both locals must still exist
  // during this call.
  if (!EVP_CIPHER_CTX_set_params(ctx, params)) {
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// The slots are positional, and only the first three differ from the SSL 3.0 table. The null slots
// where TLS 1.3 has its record type and padding functions reflect that these versions send the
// real type in the header and add no record padding.
const TLS_RECORD_FUNCS record_funcs_tls1 = {
    tls1_set_crypto_state,
    tls1_cipher,
    tls1_mac,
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
