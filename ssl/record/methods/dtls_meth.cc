// The DTLS record method: the TLS record layer object with 13-byte headers carrying an epoch
// and a 48-bit sequence number, a 64-record replay window per epoch, silent drops of records
// that cannot be read, and records of the next epoch held while the keys change.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "ssl/pqueue.h"
#include "ssl/record/methods/recmethod_local.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

// Equal to kRlMaxEncryptedLength: 16384 plain + 1024 for compression + 320 for protection = 17728.
// A header announcing more is dropped before its body is read.
constexpr size_t kDtlsMaxEncryptedLength = 17728;
// Bounds the memory held for the next epoch, as each held record keeps a whole read buffer. Once
// 100 are queued, further ones are dropped.
constexpr size_t kDtlsMaxHeldRecords = 100;
// Must match the width of DTLS_BITMAP::map, since shifts of a 64-bit value are only defined for
// counts below 64.
constexpr size_t kDtlsWindowBits = 64;
// The major version byte expected while the version is still open; it is the high byte of both
// 0xFEFF and 0xFEFD.
constexpr int kDtlsMajor = 0xFE;

// The received records of one epoch: bit k of the map stands for the record k positions
// before the highest received.
struct DTLS_BITMAP {
  // With 10 as the highest number, bit 0 is record 10 and bit 3 is record 7. The map starts as
  // zero, so a first record numbered 0 is still accepted.
  uint64_t map;
  unsigned char max_seq_num[kRlSeqNumSize];
};

// A next-epoch record kept whole, with the read buffer that holds it.
struct DTLS_RLAYER_RECORD_DATA {
  // Points into rbuf.buf, so it is not freed by itself.
  unsigned char* packet;
  size_t packet_length;
  RL_BUFFER rbuf;
  RL_RECORD rrec;
};

// Allocated zeroed by dtls_new_record_layer, reached through the layer's untyped dtls_state and
// freed by dtls_free.
struct DtlsState {
  int in_init;
  // Keyed by sequence number; it keeps the items and their read buffers until dtls_free passes the
  // records on.
  pqueue* unprocessed_rcds;
  DTLS_BITMAP bitmap;
  DTLS_BITMAP next_bitmap;
};

DtlsState* state(TSRL_RECORD_LAYER* rl) { return static_cast<DtlsState*>(rl->dtls_state); }

void msg(TSRL_RECORD_LAYER* rl, int write_p, int version, int type, const void* buf, size_t len) {
  if (rl->msg_callback != nullptr) rl->msg_callback(write_p, version, type, buf, len, rl->cbarg);
}

// received − highest, clamped to ±128 (a wrap of the 64-bit difference counts as far away).
int seq_distance(const unsigned char* received, const unsigned char* highest) {
  const uint64_t r = tsrl::bytes::load_be64(received);
  const uint64_t h = tsrl::bytes::load_be64(highest);
  // Unsigned subtraction wraps, so the top bit serves as the sign. For 3 against 5 the difference
  // is 2^64 - 2 and the result is -2; for 5 against 3 the result is 2.
  const uint64_t diff = r - h;
  const bool negative = (diff >> 63) != 0;
  // In this case and the next the numbers are at least 2^63 apart and the top bit misleads, so the
  // order of r and h decides.
  if (r > h && negative) return 128;
  if (r < h && !negative) return -128;
  if (!negative) return diff > 128 ? 128 : static_cast<int>(diff);
  const uint64_t back = h - r;
  return back > 128 ? -128 : -static_cast<int>(back);
}

// True when the record is newer than the highest, or lies in the window with its bit clear. With
// 100 as the highest, 37 is 63 back and judged by its bit, while 36 is 64 back and refused as too
// old. Nothing is changed here; bitmap_update records the number later.
bool replay_check(const DTLS_BITMAP* bitmap, const unsigned char* seq) {
  const int d = seq_distance(seq, bitmap->max_seq_num);
  if (d > 0) return true;
  const unsigned s = static_cast<unsigned>(-d);
  if (s >= kDtlsWindowBits) return false;
  return (bitmap->map & (uint64_t{1} << s)) == 0;
}

void bitmap_update(DTLS_BITMAP* bitmap, const unsigned char* seq) {
  const int d = seq_distance(seq, bitmap->max_seq_num);
  if (d > 0) {
    // Slides the window so that bit 0 is the new highest: going from 10 to 13 shifts by 3, and
    // record 10 becomes bit 3. A jump of 64 or more leaves no old record in the window and would
    // be an undefined shift, so the map restarts at 1.
    bitmap->map = static_cast<unsigned>(d) < kDtlsWindowBits ? (bitmap->map << d) | 1 : 1;
    std::memcpy(bitmap->max_seq_num, seq, kRlSeqNumSize);
  } else if (static_cast<unsigned>(-d) < kDtlsWindowBits) {
    // A late record only sets its own bit; the highest number stays.
    bitmap->map |= uint64_t{1} << static_cast<unsigned>(-d);
  }
}

// Leaves the queue item alone; callers release that with pitem_free.
void free_held(DTLS_RLAYER_RECORD_DATA* rdata) {
  TSRL_free(rdata->rbuf.buf);
  TSRL_free(rdata);
}

// Moves the current record, its packet and its whole read buffer into the held queue.
int buffer_record(TSRL_RECORD_LAYER* rl, const unsigned char* seq) {
  auto* rdata = static_cast<DTLS_RLAYER_RECORD_DATA*>(TSRL_malloc(sizeof(DTLS_RLAYER_RECORD_DATA)));
  pitem* item = rdata == nullptr ? nullptr : pitem_new(seq, rdata);
  if (item == nullptr) {
    TSRL_free(rdata);
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  }
  // From here the held entry owns the read buffer. The layer's own pointers are cleared below so
  // that only one of the two frees it.
  rdata->packet = rl->packet;
  rdata->packet_length = rl->packet_length;
  rdata->rbuf = rl->rbuf;
  rdata->rrec = rl->rrec[0];
  rdata->rrec.comp = nullptr;  // the decompression buffer stays with the layer
  rl->packet = nullptr;
  rl->packet_length = 0;
  std::memset(&rl->rbuf, 0, sizeof(rl->rbuf));
  // Clearing the struct wiped this size too, so it is handed on before the replacement buffer is
  // set up.
  rl->rbuf.default_len = rdata->rbuf.default_len;
  // The layer needs a new buffer at once, because dtls_get_more_records goes straight on reading.
  // The item is not queued yet, so a failure has to free it here.
  if (!tls_setup_read_buffer(rl)) {
    free_held(rdata);
    pitem_free(item);
    return RLAYER_RET_FATAL;
  }
  if (pqueue_insert(state(rl)->unprocessed_rcds, item) == nullptr) {
    // A record with this sequence number is held already.
    free_held(rdata);
    pitem_free(item);
  }
  // A duplicate counts as success too, so it is dropped without failing the layer.
  return RLAYER_RET_SUCCESS;
}

// Removes protection from the record in the packet. 1 on success; 0 when the record is to be
// dropped (silently unless the layer's alert is set).
int process_record(TSRL_RECORD_LAYER* rl, DTLS_BITMAP* bitmap) {
  RL_RECORD* rr = &rl->rrec[0];
  // Input and output start at the same byte, just past the header, so the body is decrypted in
  // place.
  rr->input = rl->packet + kRlDtlsHeaderLength;
  rr->data = rr->input;
  rr->orig_len = rr->length;

  size_t mac_size = 0;
  if (rl->md_ctx != nullptr && EVP_MD_CTX_get0_md(rl->md_ctx) != nullptr) {
    const int imac = EVP_MD_CTX_get_size(rl->md_ctx);
    if (imac <= 0 || static_cast<size_t>(imac) > kRlMaxMacSize) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_EVP_LIB);
      return 0;
    }
    mac_size = static_cast<size_t>(imac);
  }

  // Encrypt-then-MAC: the MAC follows the ciphertext and is checked before anything is decrypted.
  // An 80-byte body with a 32-byte MAC leaves length 48 and the MAC at data + 48, while orig_len
  // stays 80.
  if (rl->use_etm && rl->md_ctx != nullptr) {
    if (rr->orig_len < mac_size) {
      RLAYERfatal(rl, kRlAdDecodeError, SSL_R_LENGTH_TOO_SHORT);
      return 0;
    }
    rr->length -= mac_size;
    const unsigned char* mac = rr->data + rr->length;
    unsigned char md[EVP_MAX_MD_SIZE];
    const int i = rl->funcs->mac(rl, rr, md, 0);
    if (i == 0 || CRYPTO_memcmp(md, mac, mac_size) != 0) {
      RLAYERfatal(rl, kRlAdBadRecordMac, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
      return 0;
    }
    // The MAC is already checked and cut off, so the cipher is told to extract none.
    mac_size = 0;
  }

  RL_MAC_BUF macbuf{nullptr, 0};
  // The cipher step may return the MAC in allocated memory, marked by alloced; this guard frees it
  // on each return below.
  auto free_mac = tsrl::scope_exit([&] {
    if (macbuf.alloced) TSRL_free(macbuf.mac);
  });
  // Each path must end this mark once: popping it erases the errors of a dropped record, clearing
  // it keeps the errors raised since.
  ERR_set_mark();
  if (rl->funcs->cipher(rl, rr, 1, 0, &macbuf, mac_size) == 0) {
    // A publicly invalid record, a failed AEAD tag or bad padding: dropped without a trace,
    // unless the layer failed for good.
    if (rl->alert != kRlAlertNone) {
      ERR_clear_last_mark();
    } else {
      ERR_pop_to_mark();
    }
    return 0;
  }
  ERR_clear_last_mark();

  if (rl->enc_ctx != nullptr && !rl->use_etm && rl->md_ctx != nullptr &&
      EVP_MD_CTX_get0_md(rl->md_ctx) != nullptr) {
    unsigned char md[EVP_MAX_MD_SIZE];
    // MAC-then-encrypt: the cipher step has put the received MAC in macbuf. A mismatch returns 0
    // without setting an alert, so the caller drops the record and carries on. CRYPTO_memcmp takes
    // the same time wherever the bytes differ.
    const int i = rl->funcs->mac(rl, rr, md, 0);
    if (i == 0 || macbuf.mac == nullptr || CRYPTO_memcmp(md, macbuf.mac, mac_size) != 0 ||
        rr->length > kRlMaxCompressedLength + mac_size)
      return 0;
  }

  if (rl->compctx != nullptr) {
    // This limits the input of the decompression; its output is held to max_frag_len afterwards.
    if (rr->length > kRlMaxCompressedLength) {
      RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_COMPRESSED_LENGTH_TOO_LONG);
      return 0;
    }
    if (!tls_do_uncompress(rl, rr)) {
      RLAYERfatal(rl, kRlAdDecompressionFailure, SSL_R_BAD_DECOMPRESSION);
      return 0;
    }
  }
  if (rr->length > rl->max_frag_len) {
    RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_DATA_LENGTH_TOO_LONG);
    return 0;
  }
  rr->off = 0;
  rl->packet_length = 0;
  // Marked only after all checks have passed. If a failed record were marked, the genuine one with
  // the same number would later be refused as a repeat.
  bitmap_update(bitmap, rl->sequence);
  return 1;
}

// Loops until one record of the current epoch is ready in rrec[0], dropping or holding the others
// it meets. Otherwise it returns only when the header read does not succeed or the layer has
// failed; a body read that fails without an alert just drops the record.
int dtls_get_more_records(TSRL_RECORD_LAYER* rl) {
  rl->num_recs = 0;
  rl->curr_rec = 0;
  rl->num_released = 0;
  RL_RECORD* rr = &rl->rrec[0];
  if (rl->rbuf.buf == nullptr && !tls_setup_read_buffer(rl)) return RLAYER_RET_FATAL;
  DtlsState* st = state(rl);

  for (;;) {
    // Drops the record in hand and reads the next datagram.
    auto discard = [&] {
      rr->length = 0;
      rl->packet_length = 0;
    };
    if (rl->rstate != RSTATE_READ_BODY || rl->packet_length < kRlDtlsHeaderLength) {
      size_t n = 0;
      // Only 13 bytes are needed now, but the whole buffer is offered: what one read leaves of a
      // datagram is lost, so the bodies and any further records must come in with it.
      const int rret = rl->funcs->read_n(rl, kRlDtlsHeaderLength, rl->rbuf.len, 0, 1, &n);
      if (rret < RLAYER_RET_SUCCESS) return rret;
      if (rl->packet_length != kRlDtlsHeaderLength) {
        // A partial record: the rest of the datagram is gone.
        rl->packet_length = 0;
        continue;
      }
      rl->rstate = RSTATE_READ_BODY;
      const unsigned char* p = rl->packet;
      // Header layout: type at byte 0, version at 1, epoch at 3, sequence number at 5 and length
      // at 11.
      rr->type = p[0];
      const int major = p[1];
      // Bytes 0xFE and 0xFD become 0xFEFD, the form used in rl->version.
      rr->rec_version = (major << 8) | p[2];
      rr->epoch = tsrl::bytes::load_be16(p + 3);
      // The 48-bit number fills the low six of the eight bytes; the epoch is kept apart in
      // rr->epoch.
      std::memcpy(rl->sequence + 2, p + 5, 6);
      rr->length = tsrl::bytes::load_be16(p + 11);
      msg(rl, 0, rr->rec_version, RLAYER_MSG_RECORD_HEADER, p, kRlDtlsHeaderLength);

      // A fixed version supplies its own major byte, which matters for kRlDtls1BadVersion: 0x0100
      // gives 1, not 0xFE.
      const int want_major = rl->version == RLAYER_DTLS_ANY_VERSION ? kDtlsMajor : rl->version >> 8;
      // The first record and alerts may carry another minor version, but the major byte must match
      // even there. With max_frag_len at 16384 the last bound is 16704, tighter than the general
      // 17728.
      if ((!rl->is_first_record && rr->type != kRtAlert && rr->rec_version != rl->version) ||
          major != want_major || rr->length > kDtlsMaxEncryptedLength ||
          rr->length > size_t{rl->max_frag_len} + kRlMaxEncryptedOverhead) {
        // Its body, as far as the datagram holds it, goes too: it is no record header.
        const size_t skip = rr->length < rl->rbuf.left ? rr->length : rl->rbuf.left;
        // Both fields move by the same amount, so the end of the buffered data stays put. If the
        // header claims 500 bytes and 200 are left, 200 are skipped.
        rl->rbuf.offset += skip;
        rl->rbuf.left -= skip;
        rl->rstate = RSTATE_READ_HEADER;
        discard();
        continue;
      }
    }

    if (rr->length > rl->packet_length - kRlDtlsHeaderLength) {
      size_t n = 0;
      // Extends the packet behind its header. A record cannot continue in another datagram, so a
      // short result means it was cut off, and it is dropped.
      const int rret = rl->funcs->read_n(rl, rr->length, rr->length, 1, 1, &n);
      if (rret < RLAYER_RET_SUCCESS || n != rr->length) {
        if (rl->alert != kRlAlertNone) return RLAYER_RET_FATAL;
        rl->rstate = RSTATE_READ_HEADER;
        discard();
        continue;
      }
    }
    // Set before the checks below, so that each of their continues starts again at a header.
    rl->rstate = RSTATE_READ_HEADER;

    DTLS_BITMAP* bitmap;
    bool next_epoch = false;
    // For a layer at epoch 0, epoch 1 is the next. At 0xFFFF the cast would wrap to 0, and the
    // test in front of it keeps epoch 0 from passing as the next one.
    if (rr->epoch == rl->epoch) {
      bitmap = &st->bitmap;
    } else if (rl->epoch != 0xFFFF && rr->epoch == static_cast<uint16_t>(rl->epoch + 1)) {
      bitmap = &st->next_bitmap;
      next_epoch = true;
    } else {
      discard();
      continue;
    }
    // Done before decryption, so a repeat costs no cryptography.
    if (!replay_check(bitmap, rl->sequence)) {
      discard();
      continue;
    }
    // Must come before the next-epoch branch, which queues the record under rr->seq_num.
    tls_copy_seq_num(rr, rl->sequence);
    if (rr->length == 0) {
      rl->packet_length = 0;
      continue;
    }
    // This layer's keys are for its own epoch, so during a handshake the record is kept for
    // dtls_free to pass on. Outside a handshake, or with the queue full, it is dropped.
    if (next_epoch) {
      if (st->in_init && pqueue_size(st->unprocessed_rcds) < kDtlsMaxHeldRecords &&
          buffer_record(rl, rr->seq_num) != RLAYER_RET_SUCCESS)
        return RLAYER_RET_FATAL;
      discard();
      continue;
    }
    if (!process_record(rl, bitmap)) {
      // The alert separates the two failures: set, the layer is finished; unset, only this record
      // was bad.
      if (rl->alert != kRlAlertNone) return RLAYER_RET_FATAL;
      discard();
      continue;
    }
    rl->num_recs = 1;
    return RLAYER_RET_SUCCESS;
  }
}

// An open version can be fixed once. Repeating the same value succeeds, while a different one
// returns 0 and changes nothing.
int dtls_any_set_protocol_version(TSRL_RECORD_LAYER* rl, int version) {
  if (rl->version != RLAYER_DTLS_ANY_VERSION && rl->version != version) return 0;
  rl->version = version;
  return 1;
}

int dtls_prepare_record_header(TSRL_RECORD_LAYER* rl, WPACKET* thispkt, TSRL_RECORD_TEMPLATE* templ,
                               uint8_t rectype, unsigned char** recdata) {
  // Room for the worst case: 100 bytes with compression on reserve 1124. The space is reserved,
  // not yet counted as written, and recdata stays untouched when this is zero.
  const size_t maxcomplen = templ->buflen + (rl->compctx != nullptr ? kRlMaxCompressedOverhead : 0);
  unsigned char* eiv;
  if (!WPACKET_put_bytes(thispkt, rectype, 1) || !WPACKET_put_bytes(thispkt, templ->version, 2) ||
      !WPACKET_put_bytes(thispkt, rl->epoch, 2) || !WPACKET_memcpy(thispkt, rl->sequence + 2, 6) ||
      !WPACKET_start_sub_packet_len(thispkt, 2) ||
      (rl->eivlen > 0 && !WPACKET_allocate_bytes(thispkt, rl->eivlen, &eiv)) ||
      (maxcomplen > 0 && !WPACKET_reserve_bytes(thispkt, maxcomplen, recdata))) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// The header was built from the current sequence number, so the counter may advance only now,
// ready for the next record.
int dtls_post_encryption_processing(TSRL_RECORD_LAYER* rl, size_t mac_size,
                                    TSRL_RECORD_TEMPLATE* thistempl, WPACKET* thispkt,
                                    RL_RECORD* thiswr) {
  if (!tls_post_encryption_processing_default(rl, mac_size, thistempl, thispkt, thiswr)) return 0;
  return tls_increment_sequence_ctr(rl);
}

int dtls_free(TSRL_RECORD_LAYER* rl) {
  if (rl == nullptr) return 1;
  int ret = 1;
  RL_BUFFER* rbuf = &rl->rbuf;
  if (rbuf->left > 0) {
    // Bytes not read yet belong to the next epoch: its layer reads them first.
    ret = rl->next != nullptr &&
          BIO_write(rl->next, rbuf->buf + rbuf->offset, static_cast<int>(rbuf->left)) ==
              static_cast<int>(rbuf->left);
    rbuf->left = 0;
  }
  if (DtlsState* st = state(rl); st != nullptr) {
    if (st->unprocessed_rcds != nullptr) {
      // Each packet begins with its 13-byte header, so the next layer can parse it from the start.
      // A failed write is noted in ret, but the queue is still emptied.
      while (pitem* item = pqueue_pop(st->unprocessed_rcds)) {
        auto* rdata = static_cast<DTLS_RLAYER_RECORD_DATA*>(item->data);
        const int len = static_cast<int>(rdata->packet_length);
        if (rl->next == nullptr || BIO_write(rl->next, rdata->packet, len) != len) ret = 0;
        free_held(rdata);
        pitem_free(item);
      }
      pqueue_free(st->unprocessed_rcds);
    }
    TSRL_free(st);
    rl->dtls_state = nullptr;
  }
  // tls_free stands first so that the layer is released even when passing data on has failed.
  return tls_free(rl) && ret;
}

// Builds the shared layer, then adds the DTLS state, the function table and the keys. The table
// must precede the keys, as set_crypto_state is called through it. A failure after the shared
// layer exists frees it and sets *retrl to null.
int dtls_new_record_layer(TSRL_LIB_CTX* libctx, const char* propq, int vers, int role,
                          int direction, int level, uint16_t epoch, unsigned char* secret,
                          size_t secretlen, unsigned char* key, size_t keylen, unsigned char* iv,
                          size_t ivlen, unsigned char* mackey, size_t mackeylen,
                          const EVP_CIPHER* ciph, size_t taglen, int mactype, const EVP_MD* md,
                          COMP_METHOD* comp, const EVP_MD* kdfdigest, BIO* prev, BIO* transport,
                          BIO* next, BIO_ADDR* local, BIO_ADDR* peer, const TSRL_PARAM* settings,
                          const TSRL_PARAM* options, const TSRL_DISPATCH* fns, void* cbarg,
                          void* rlarg, TSRL_RECORD_LAYER** retrl) {
  (void)secret, (void)secretlen, (void)kdfdigest, (void)local, (void)peer, (void)rlarg;
  int ret =
      tls_int_new_record_layer(libctx, propq, vers, role, direction, level, ciph, taglen, md, comp,
                               prev, transport, next, settings, options, fns, cbarg, retrl);
  if (ret != RLAYER_RET_SUCCESS) return ret;
  TSRL_RECORD_LAYER* rl = *retrl;
  auto fail = [&] {
    (void)dtls_free(rl);
    *retrl = nullptr;
    return RLAYER_RET_FATAL;
  };
  auto* st = static_cast<DtlsState*>(TSRL_zalloc(sizeof(DtlsState)));
  // Stored before the null check so that dtls_free finds whatever has been made.
  rl->dtls_state = st;
  if (st == nullptr || (st->unprocessed_rcds = pqueue_new()) == nullptr) {
    ERR_raise(ERR_LIB_SSL, ERR_R_SSL_LIB);
    return fail();
  }
  rl->epoch = epoch;
  rl->isdtls = 1;
  // Next-epoch records are held until dtls_set_in_init clears this.
  st->in_init = 1;
  switch (vers) {
    case kRlDtls1BadVersion:
    case kRlDtls1Version:
    case kRlDtls12Version:
      rl->funcs = &record_funcs_dtls1;
      break;
    case RLAYER_DTLS_ANY_VERSION:
      rl->funcs = &record_funcs_dtls_any;
      break;
    default:
      ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
      return fail();
  }
  ret = rl->funcs->set_crypto_state(rl, level, key, keylen, iv, ivlen, mackey, mackeylen, ciph,
                                    taglen, mactype, md, comp);
  if (ret != RLAYER_RET_SUCCESS) {
    (void)dtls_free(rl);
    *retrl = nullptr;
  }
  return ret;
}

// Needs a layer made by dtls_new_record_layer, since the state is used without a null check.
void dtls_set_in_init(TSRL_RECORD_LAYER* rl, int in_init) { state(rl)->in_init = in_init; }

// Upper bound on what protection adds to a payload. With eivlen 8, taglen 16 and no CBC it is 13 +
// 8 + 16 = 37; with eivlen 16, a 16-byte CBC block and taglen 20 it is 65.
size_t dtls_get_max_record_overhead(TSRL_RECORD_LAYER* rl) {
  size_t blocksize = 0;
  if (rl->enc_ctx != nullptr && EVP_CIPHER_CTX_get0_cipher(rl->enc_ctx) != nullptr &&
      EVP_CIPHER_get_mode(EVP_CIPHER_CTX_get0_cipher(rl->enc_ctx)) == EVP_CIPH_CBC_MODE)
    blocksize = static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(rl->enc_ctx));
  // A block cipher's padding may add up to one block.
  return kRlDtlsHeaderLength + rl->eivlen + blocksize + rl->taglen;
}

}  // namespace

// Filled by position, so the entries must keep the member order of TLS_RECORD_FUNCS. The extern
// declaration in recmethod_local.h gives this const object external linkage.
const TLS_RECORD_FUNCS record_funcs_dtls1 = {
    tls1_set_crypto_state,
    tls1_cipher,
    tls1_mac,
    tls_default_set_protocol_version,
    tls_default_read_n,
    dtls_get_more_records,
    nullptr,
    nullptr,
    nullptr,
    tls_write_records_default,
    tls_allocate_write_buffers_default,
    tls_initialise_write_packets_default,
    nullptr,
    dtls_prepare_record_header,
    nullptr,
    tls_prepare_for_encryption_default,
    dtls_post_encryption_processing,
    nullptr,
};

// Used while the version is still open. The mac slot is null, which works only while md_ctx is
// unset, as process_record calls mac only with one.
const TLS_RECORD_FUNCS record_funcs_dtls_any = {
    tls_any_set_crypto_state,
    tls_any_cipher,
    nullptr,
    dtls_any_set_protocol_version,
    tls_default_read_n,
    dtls_get_more_records,
    nullptr,
    nullptr,
    nullptr,
    tls_write_records_default,
    tls_allocate_write_buffers_default,
    tls_initialise_write_packets_default,
    nullptr,
    dtls_prepare_record_header,
    nullptr,
    tls_prepare_for_encryption_default,
    dtls_post_encryption_processing,
    nullptr,
};

// Also filled by position. Reading and writing enter through the shared functions, while creation,
// freeing, the handshake flag and the overhead are DTLS's own.
const TSRL_RECORD_METHOD dtls_record_method = {
    dtls_new_record_layer,
    dtls_free,
    tls_unprocessed_read_pending,
    tls_processed_read_pending,
    tls_app_data_pending,
    tls_get_max_records,
    tls_write_records,
    tls_retry_write_records,
    tls_read_record,
    tls_release_record,
    tls_get_alert_code,
    tls_set1_bio,
    tls_set_protocol_version,
    nullptr,
    tls_set_first_handshake,
    tls_set_max_pipelines,
    dtls_set_in_init,
    tls_get_state,
    tls_set_options,
    tls_get_compression,
    tls_set_max_frag_len,
    dtls_get_max_record_overhead,
    tls_increment_sequence_ctr,
    tls_alloc_buffers,
    tls_free_buffers,
};
