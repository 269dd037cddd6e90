// Reading TLS records: bytes from the transport (or left by the previous read layer) are cut
// into records, their headers checked, their protection removed and their lengths checked,
// then handed out one by one until the connection releases them.
#include <algorithm>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/mem.h"
#include "internal/runtime.h"
#include "ssl/record/methods/recmethod_local.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/ssl.h"

namespace {

// Space for one record expanded by decompression.
constexpr size_t kRlDecompressBufferLength = kRlMaxEncryptedLength;

// Offset of a record in an empty buffer so that the byte after its 5-byte header is aligned.
size_t payload_align(const unsigned char* buf) {
  // The outer remainder turns a full step into zero when the payload is aligned already. If the
  // alignment were 8 and the buffer began at a multiple of 8, the offset would be 3: the header
  // takes bytes 3 to 7 and the payload starts at 8.
  return (kRlAlignment - (reinterpret_cast<uintptr_t>(buf) + kRlHeaderLength) % kRlAlignment) %
         kRlAlignment;
}

bool starts_with(const unsigned char* p, size_t n, const char* text) {
  const size_t len = std::strlen(text);
  return n >= len && std::memcmp(p, text, len) == 0;
}

void msg(TSRL_RECORD_LAYER* rl, int write_p, int version, int type, const void* buf, size_t len) {
  if (rl->msg_callback != nullptr) rl->msg_callback(write_p, version, type, buf, len, rl->cbarg);
}

// Owns the MACs that the cipher step takes out of the records, so that every return path of
// tls_get_more_records frees them. Only entries marked as allocated are freed one by one; the
// array itself goes last.
struct MacBufs {
  RL_MAC_BUF* bufs = nullptr;
  size_t n = 0;
  ~MacBufs() {
    if (bufs == nullptr) return;
    for (size_t i = 0; i < n; ++i)
      if (bufs[i].alloced) TSRL_free(bufs[i].mac);
    TSRL_free(bufs);
  }
};

}  // namespace

void tls_release_buffer_slot(unsigned char** slot) {
  TSRL_free(*slot);
  *slot = nullptr;
}

void tls_copy_seq_num(RL_RECORD* rec, const unsigned char* seq) {
  std::memcpy(rec->seq_num, seq, kRlSeqNumSize);
}

int tls_do_uncompress(TSRL_RECORD_LAYER* rl, RL_RECORD* rec) {
  // The buffer is created for the first compressed record in this slot and used again for later
  // ones. tls_int_free frees it.
  if (rec->comp == nullptr) {
    rec->comp = static_cast<unsigned char*>(TSRL_malloc(kRlDecompressBufferLength));
    if (rec->comp == nullptr) return 0;
  }
  // The output limit is the largest plaintext, not the size of the buffer. A negative result is a
  // failure, while zero is a valid empty record.
  const int i = COMP_expand_block(rl->compctx, rec->comp, static_cast<int>(kRlMaxPlainLength),
                                  rec->data, static_cast<int>(rec->length));
  if (i < 0) return 0;
  rec->length = static_cast<size_t>(i);
  // From here on the record's data lies in its own buffer and no longer in the read buffer.
  rec->data = rec->comp;
  return 1;
}

int tls_do_compress(TSRL_RECORD_LAYER* rl, RL_RECORD* wr) {
  // The output area must have room for the input plus the allowed growth, since data that does not
  // compress gets longer. Afterwards input points at the compressed bytes, so the next step works
  // on them in place.
  const int i = COMP_compress_block(rl->compctx, wr->data,
                                    static_cast<int>(wr->length + kRlMaxCompressedOverhead),
                                    wr->input, static_cast<int>(wr->length));
  if (i < 0) return 0;
  wr->length = static_cast<size_t>(i);
  wr->input = wr->data;
  return 1;
}

// Adds a record to the running count of early data if it still fits. A breach while sending is the
// layer's own error and gives an internal error alert; while receiving it is the peer's and gives
// an unexpected message alert.
int rlayer_early_data_count_ok(TSRL_RECORD_LAYER* rl, size_t length, size_t overhead, int send) {
  const uint32_t max_early_data = rl->max_early_data;
  if (max_early_data == 0) {
    RLAYERfatal(rl, send ? kRlAdInternalError : kRlAdUnexpectedMessage, SSL_R_TOO_MUCH_EARLY_DATA);
    return 0;
  }
  // The overhead widens the limit but is not added to the count. With a limit of 1000, no overhead
  // and 900 bytes counted, a record of 100 passes and one of 101 is refused without changing the
  // count.
  if (rl->early_data_count + length > max_early_data + overhead) {
    RLAYERfatal(rl, send ? kRlAdInternalError : kRlAdUnexpectedMessage, SSL_R_TOO_MUCH_EARLY_DATA);
    return 0;
  }
  rl->early_data_count += length;
  return 1;
}

// Makes n more bytes part of the current packet, from the buffer if possible and else from the
// BIO, which may deliver up to max. With extend zero a new packet begins; otherwise the bytes join
// the present one. The unread bytes start at the buffer's offset, directly behind the packet.
int tls_default_read_n(TSRL_RECORD_LAYER* rl, size_t n, size_t max, int extend, int clearold,
                       size_t* readbytes) {
  if (n == 0) return RLAYER_RET_NON_FATAL;
  RL_BUFFER* rb = &rl->rbuf;
  if (rb->buf == nullptr) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  }
  unsigned char* pkt = rb->buf;
  const size_t align = payload_align(pkt);
  size_t left = rb->left;
  if (!extend) {
    // Start a new packet; an empty buffer starts it at the aligned offset.
    if (left == 0) rb->offset = align;
    rl->packet = rb->buf + rb->offset;
    rl->packet_length = 0;
  }
  const size_t len = rl->packet_length;
  pkt = rb->buf + align;
  // Moves the packet and the unread bytes behind it to the front, so that the rest of the buffer
  // is free for reading. A caller may ask for this only while no earlier record of the batch
  // points into the buffer.
  if (rl->packet != pkt && clearold == 1) {
    std::memmove(pkt, rl->packet, len + left);
    rl->packet = pkt;
    rb->offset = len + align;
  }

  if (rl->isdtls) {
    // A datagram is read whole: a header without a body is dropped by the caller.
    if (left == 0 && extend) return RLAYER_RET_NON_FATAL;
    // A datagram's end is a hard limit, so a request for more than is left is cut down to what
    // there is.
    if (left > 0 && n > left) n = left;
  }

  // Enough bytes are buffered, so the BIO is not touched. With 20 unread bytes and n of 5, 15 stay
  // unread and the offset moves on by 5.
  if (left >= n) {
    rl->packet_length += n;
    rb->left = left - n;
    rb->offset += n;
    *readbytes = n;
    return RLAYER_RET_SUCCESS;
  }

  if (n > rb->len - rb->offset) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  }
  if (!rl->read_ahead && !rl->isdtls) {
    // Without reading ahead exactly the bytes asked for are taken, and the following record stays
    // in the transport. A header request then reads 5 bytes even though its max is the whole
    // buffer.
    max = n;
  } else {
    if (max < n) max = n;
    if (max > rb->len - rb->offset) max = rb->len - rb->offset;
  }

  while (left < n) {
    // Bytes passed on by the previous read layer came earlier in the stream, so they are used up
    // before the transport is read.
    BIO* bio = rl->prev != nullptr ? rl->prev : rl->bio;
    int ret;
    // Clears the error number so that a value from an earlier call is not taken for the result of
    // this read.
    tsrl::cmt::task_errno_set(0);
    if (bio == nullptr) {
      RLAYERfatal(rl, kRlAdInternalError, SSL_R_READ_BIO_NOT_SET);
      ret = RLAYER_RET_FATAL;
    } else {
      // Writes behind the packet and the bytes already held, which requires the packet to sit at
      // the front. Later records of a batch do not sit there, but they are taken only when they
      // are buffered in full and so do not get this far.
      const int got = BIO_read(bio, pkt + len + left, static_cast<int>(max - left));
      if (got > 0) {
        left += static_cast<size_t>(got);
        // A datagram shorter than the request ends the loop with what it brought.
        if (rl->isdtls && n > left) n = left;
        continue;
      }
      if (BIO_should_retry(bio)) {
        if (bio == rl->prev) {
          // The previous epoch's bytes are used up: go on with the transport.
          BIO_free(rl->prev);
          rl->prev = nullptr;
          continue;
        }
        ret = RLAYER_RET_RETRY;
      } else if (BIO_eof(bio)) {
        ret = RLAYER_RET_EOF;
      } else if (rl->isdtls && got == 0) {
        // An empty datagram: it holds no record, and the caller reads the next one.
        *readbytes = 0;
        return RLAYER_RET_SUCCESS;
      } else {
        ret = RLAYER_RET_FATAL;
      }
    }
    // Bytes that did arrive are kept for the next call. If 3 of 5 header bytes came before a
    // retry, the next call needs only 2 more.
    rb->left = left;
    // An idle connection gives its buffer back here, as nothing is held in it.
    // tls_get_more_records sets up a new one on the next read.
    if ((rl->mode & kRlModeReleaseBuffers) != 0 && !rl->isdtls && len + left == 0)
      tls_release_read_buffer(rl);
    return ret;
  }

  rb->offset += n;
  rb->left = left - n;
  rl->packet_length += n;
  *readbytes = n;
  return RLAYER_RET_SUCCESS;
}

int tls_validate_record_header(TSRL_RECORD_LAYER* rl, RL_RECORD* rec) {
  // This version is a mark set by the header parser for an SSLv2-format hello. The same value in
  // an ordinary record header is refused before it gets here.
  if (rec->rec_version == kRlSsl2Version) {
    // An SSLv2-format ClientHello: only before a version is chosen.
    if (rl->version != RLAYER_TLS_ANY_VERSION) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    if (rec->length < kRlSsl2MinLength) {
      RLAYERfatal(rl, kRlAdDecodeError, SSL_R_LENGTH_TOO_SHORT);
      return 0;
    }
  } else if (rl->version == RLAYER_TLS_ANY_VERSION) {
    // SSLv3 and all TLS versions share the high byte 3, as in 0x0301 and 0x0303. Before a version
    // is chosen any low byte will do.
    if ((rec->rec_version >> 8) != 3) {
      if (rl->is_first_record) {
        // Not TLS at all: say what it looks like, and send no alert to a non-TLS peer.
        const unsigned char* p = rl->packet;
        const size_t n = rl->packet_length;
        if (starts_with(p, n, "GET ") || starts_with(p, n, "POST ") || starts_with(p, n, "HEAD ") ||
            starts_with(p, n, "PUT ")) {
          RLAYERfatal(rl, kRlAlertNone, SSL_R_HTTP_REQUEST);
          return 0;
        }
        // Only the 5 header bytes have been read at this point, so CONNECT can be matched no
        // further than this.
        if (starts_with(p, n, "CONNE")) {
          RLAYERfatal(rl, kRlAlertNone, SSL_R_HTTPS_PROXY_REQUEST);
          return 0;
        }
        RLAYERfatal(rl, kRlAlertNone, SSL_R_WRONG_VERSION_NUMBER);
        return 0;
      }
      RLAYERfatal(rl, kRlAdProtocolVersion, SSL_R_WRONG_VERSION_NUMBER);
      return 0;
    }
  } else if (rl->version == kRlTls13Version) {
    // After a HelloRetryRequest the record version is not checked.
  } else if (rec->rec_version != rl->version) {
    // A different low byte alone, such as 0x0301 against 0x0303, still means a TLS peer. The
    // record is refused all the same; the branch only settles which alert goes out and in which
    // version.
    if ((rl->version >> 8) == (rec->rec_version >> 8)) {
      if (rec->type == kRtAlert) {
        // An alert in another version of the same family: no alert back.
        RLAYERfatal(rl, kRlAlertNone, SSL_R_WRONG_VERSION_NUMBER);
        return 0;
      }
      // The alert that follows goes out in the version the peer used.
      rl->version = rec->rec_version;
    }
    RLAYERfatal(rl, kRlAdProtocolVersion, SSL_R_WRONG_VERSION_NUMBER);
    return 0;
  }
  if (rec->length > kRlMaxPlainLength) {
    RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_DATA_LENGTH_TOO_LONG);
    return 0;
  }
  return 1;
}

int tls_default_validate_record_header(TSRL_RECORD_LAYER* rl, RL_RECORD* rec) {
  if (rec->rec_version != rl->version) {
    RLAYERfatal(rl, kRlAdProtocolVersion, SSL_R_WRONG_VERSION_NUMBER);
    return 0;
  }
  // The allowance for compression growth is granted only when compression is active. Without it
  // the limit is lower by that amount.
  const size_t limit =
      kRlMaxEncryptedLength - (rl->compctx != nullptr ? 0 : kRlMaxCompressedOverhead);
  if (rec->length > limit) {
    RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_ENCRYPTED_LENGTH_TOO_LONG);
    return 0;
  }
  return 1;
}

int tls_default_post_process_record(TSRL_RECORD_LAYER* rl, RL_RECORD* rec) {
  if (rl->compctx != nullptr) {
    // The compressed length is checked before expanding, and the plaintext length again
    // afterwards, since a short compressed record may expand to a long one.
    if (rec->length > kRlMaxCompressedLength) {
      RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_COMPRESSED_LENGTH_TOO_LONG);
      return 0;
    }
    if (!tls_do_uncompress(rl, rec)) {
      RLAYERfatal(rl, kRlAdDecompressionFailure, SSL_R_BAD_DECOMPRESSION);
      return 0;
    }
  }
  if (rec->length > kRlMaxPlainLength) {
    RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_DATA_LENGTH_TOO_LONG);
    return 0;
  }
  return 1;
}

// Reads one batch, removes its protection and publishes it in rrec. Success may come with no
// records at all, after a dropped ChangeCipherSpec or skipped early data, and tls_read_record then
// simply calls again.
int tls_get_more_records(TSRL_RECORD_LAYER* rl) {
  if (rl->rbuf.buf == nullptr && !tls_setup_read_buffer(rl)) return RLAYER_RET_FATAL;
  RL_BUFFER* rbuf = &rl->rbuf;
  const size_t max_recs =
      rl->max_pipelines == 0 ? 1 : std::min(rl->max_pipelines, RLAYER_MAX_PIPELINES);
  size_t num_recs = 0;

  for (;;) {
    // A batch grows past the layer's own record only when pipelined records join it.
    if (num_recs == rl->rrec_cap && !tls_reserve_records(rl, max_recs)) return RLAYER_RET_FATAL;
    // Taken after the reservation, because growing the array can move it.
    RL_RECORD* thisrr = &rl->rrec[num_recs];
    size_t n;
    // After a retry in the middle of a body the header is still in the packet and its fields are
    // in rrec[0], so reading resumes with the body. Only the first record of a batch can be
    // interrupted this way, as the others are already buffered whole.
    if (rl->rstate != RSTATE_READ_BODY || rl->packet_length < kRlHeaderLength) {
      // Old data may be moved to the front for the first record only. Later on, the records before
      // this one point into the buffer.
      const int rret = rl->funcs->read_n(rl, kRlHeaderLength, rbuf->len, 0, num_recs == 0, &n);
      if (rret < RLAYER_RET_SUCCESS) return rret;
      rl->rstate = RSTATE_READ_BODY;
      const unsigned char* p = rl->packet;
      if (rl->packet_length < 3) {
        RLAYERfatal(rl, kRlAdDecodeError, ERR_R_INTERNAL_ERROR);
        return RLAYER_RET_FATAL;
      }
      // A TLS record type has its top bit clear, for instance 0x16 for a handshake, so the two
      // formats cannot be confused. The third byte is the message type, 1 for a ClientHello.
      if (rl->role == 1 && rl->is_first_record && (p[0] & 0x80) != 0 && p[2] == 1) {
        // An SSLv2-format ClientHello: a 2-byte header with the length in its low 15 bits.
        thisrr->type = kRtHandshake;
        thisrr->rec_version = kRlSsl2Version;
        // The bytes 80 2e 01 give a length of 46, counted from the third byte on.
        thisrr->length = ((size_t{p[0]} & 0x7f) << 8) | p[1];
        if (thisrr->length > rbuf->len - 2) {
          RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_PACKET_LENGTH_TOO_LONG);
          return RLAYER_RET_FATAL;
        }
      } else {
        if (rl->packet_length < kRlHeaderLength) {
          RLAYERfatal(rl, kRlAdDecodeError, ERR_R_INTERNAL_ERROR);
          return RLAYER_RET_FATAL;
        }
        thisrr->type = p[0];
        // Version and length are big-endian. The header 16 03 01 02 00 is a handshake record of
        // version 0x0301 with 512 bytes of body.
        thisrr->rec_version = static_cast<int>(tsrl::bytes::load_be16(p + 1));
        thisrr->length = tsrl::bytes::load_be16(p + 3);
        // The value is reserved for marking the SSLv2-format hello recognised above, so a header
        // that carries it itself is refused.
        if (thisrr->rec_version == kRlSsl2Version) {
          RLAYERfatal(rl, kRlAdProtocolVersion, SSL_R_WRONG_VERSION_NUMBER);
          return RLAYER_RET_FATAL;
        }
        msg(rl, 0, thisrr->rec_version, RLAYER_MSG_RECORD_HEADER, p, kRlHeaderLength);
        // A first record that is not TLS at all is named before its "length" is judged: the
        // bytes of "POST " or "CONNECT" read as a length too long for any record.
        if (rl->is_first_record && rl->version == RLAYER_TLS_ANY_VERSION && p[1] != 3 &&
            !rl->funcs->validate_record_header(rl, thisrr))
          return RLAYER_RET_FATAL;
        // Header and body must fit in the buffer together, or the body could not be read in one
        // piece.
        if (thisrr->length > rbuf->len - kRlHeaderLength) {
          RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_PACKET_LENGTH_TOO_LONG);
          return RLAYER_RET_FATAL;
        }
      }
      if (!rl->funcs->validate_record_header(rl, thisrr)) return RLAYER_RET_FATAL;
    }

    // The body: an SSLv2 header already brought 3 of its bytes.
    size_t more = thisrr->length;
    // The 5 bytes read as a header are 2 of header and 3 of body in this format. For a length of
    // 46, 43 bytes remain, which makes 48 in all.
    if (thisrr->rec_version == kRlSsl2Version) more -= 3;
    if (more > 0) {
      const int rret = rl->funcs->read_n(rl, more, more, 1, 0, &n);
      // On a retry the state still says that a body is awaited, which brings the next call
      // straight back to this read.
      if (rret < RLAYER_RET_SUCCESS) return rret;
    }
    rl->rstate = RSTATE_READ_HEADER;
    thisrr->input = rl->packet + (thisrr->rec_version == kRlSsl2Version ? 2 : kRlHeaderLength);
    thisrr->data = thisrr->input;
    // The full length is kept aside because removing the MAC and padding shortens the other one.
    thisrr->orig_len = thisrr->length;
    // Ends the packet without touching its bytes, which the record still points to.
    rl->packet_length = 0;
    rl->is_first_record = 0;
    ++num_recs;

    // More records in this batch only for pipelined application data already buffered.
    if (num_recs >= max_recs || thisrr->type != kRtApplicationData ||
        !tls_rl_explicit_iv_version(rl->version) || !tls_rl_cipher_can_pipeline(rl))
      break;
    // The next record joins only if its header and whole body are buffered. With 105 unread bytes
    // a body of 100 joins; with 104 the batch ends here and no read has to wait.
    if (rbuf->left < kRlHeaderLength) break;
    const unsigned char* np = rbuf->buf + rbuf->offset;
    if (np[0] != kRtApplicationData ||
        rbuf->left < kRlHeaderLength + tsrl::bytes::load_be16(np + 3))
      break;
  }

  // TLS 1.3 middlebox compatibility: a ChangeCipherSpec of one byte 1 is dropped.
  if (num_recs == 1 && rl->rrec[0].type == kRtChangeCipherSpec && rl->version == kRlTls13Version &&
      rl->is_first_handshake) {
    RL_RECORD* rr = &rl->rrec[0];
    if (rr->length != 1 || rr->data[0] != 0x01) {
      RLAYERfatal(rl, kRlAdUnexpectedMessage, SSL_R_INVALID_CCS_MESSAGE);
      return RLAYER_RET_FATAL;
    }
    msg(rl, 0, kRlTls13Version, kRtChangeCipherSpec, rr->data, 1);
    // Dropped messages share the counter of empty records, so a peer cannot keep the loop busy
    // with them without end.
    if (++rl->empty_record_count > kRlMaxEmptyRecords) {
      RLAYERfatal(rl, kRlAdUnexpectedMessage, SSL_R_UNEXPECTED_CCS_MESSAGE);
      return RLAYER_RET_FATAL;
    }
    // Publishes an empty batch. The message was not encrypted, and returning before the cipher
    // step leaves the sequence number alone.
    rl->num_recs = 0;
    rl->curr_rec = 0;
    rl->num_released = 0;
    return RLAYER_RET_SUCCESS;
  }

  size_t mac_size = 0;
  if (rl->md_ctx != nullptr && EVP_MD_CTX_get0_md(rl->md_ctx) != nullptr) {
    const int imac = EVP_MD_CTX_get_size(rl->md_ctx);
    if (imac <= 0 || static_cast<size_t>(imac) > kRlMaxMacSize) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_EVP_LIB);
      return RLAYER_RET_FATAL;
    }
    mac_size = static_cast<size_t>(imac);
  }

  if (rl->use_etm && rl->md_ctx != nullptr) {
    // Encrypt-then-MAC: the MAC covers the ciphertext and is checked before decryption.
    for (size_t j = 0; j < num_recs; ++j) {
      RL_RECORD* thisrr = &rl->rrec[j];
      if (thisrr->length < mac_size) {
        RLAYERfatal(rl, kRlAdDecodeError, SSL_R_LENGTH_TOO_SHORT);
        return RLAYER_RET_FATAL;
      }
      // The MAC is cut off first, so that the computation covers just the ciphertext and the
      // cipher step sees no MAC.
      thisrr->length -= mac_size;
      const unsigned char* mac = thisrr->data + thisrr->length;
      unsigned char md[EVP_MAX_MD_SIZE];
      const int i = rl->funcs->mac(rl, thisrr, md, 0);
      // The comparison takes the same time wherever the bytes differ, so timing does not reveal
      // how much of a forged MAC was right.
      if (i == 0 || CRYPTO_memcmp(md, mac, mac_size) != 0) {
        RLAYERfatal(rl, kRlAdBadRecordMac, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
        return RLAYER_RET_FATAL;
      }
    }
    // With the size at zero the cipher step has no MAC left to extract, and no MAC buffers are
    // allocated below.
    mac_size = 0;
  }

  MacBufs macbufs;
  if (mac_size > 0) {
    // Zeroed entries let a MAC the cipher step did not fill in show up as null, which the check
    // below treats as a mismatch.
    macbufs.bufs = static_cast<RL_MAC_BUF*>(TSRL_zalloc(sizeof(RL_MAC_BUF) * num_recs));
    if (macbufs.bufs == nullptr) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_CRYPTO_LIB);
      return RLAYER_RET_FATAL;
    }
    macbufs.n = num_recs;
  }

  // The mark allows errors from a failed decryption to be dropped again if the record turns out to
  // be early data that is to be skipped.
  ERR_set_mark();
  const int enc_err = rl->funcs->cipher(rl, rl->rrec, num_recs, 0, macbufs.bufs, mac_size);
  if (enc_err == 0) {
    // The cipher step has already reported a fatal error with its own alert, which must not be
    // replaced by a general one.
    if (rl->alert != kRlAlertNone) {
      ERR_clear_last_mark();
      return RLAYER_RET_FATAL;
    }
    if (num_recs == 1 && rl->skip_early_data != nullptr && rl->skip_early_data(rl->cbarg)) {
      // Rejected early data: skipped while it stays within the allowance.
      ERR_pop_to_mark();
      RL_RECORD* rr = &rl->rrec[0];
      // The record could not be decrypted, so its length is that of the ciphertext and the limit
      // is widened by the encryption overhead.
      if (!rlayer_early_data_count_ok(rl, rr->length, kEarlyDataCiphertextOverhead, 0))
        return RLAYER_RET_FATAL;
      rr->length = 0;
      rl->num_recs = 0;
      rl->curr_rec = 0;
      rl->num_released = 0;
      // Skipped records must not count: the first record that does decrypt under these keys has
      // sequence number zero.
      std::memset(rl->sequence, 0, sizeof(rl->sequence));
      return RLAYER_RET_SUCCESS;
    }
    ERR_clear_last_mark();
    RLAYERfatal(rl, kRlAdBadRecordMac, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
    return RLAYER_RET_FATAL;
  }
  ERR_clear_last_mark();

  if (rl->enc_ctx != nullptr && !rl->use_etm && rl->md_ctx != nullptr &&
      EVP_MD_CTX_get0_md(rl->md_ctx) != nullptr) {
    // MAC-then-encrypt: bad padding gave a random MAC, so it fails here like a bad MAC.
    bool bad = false;
    // Goes through all records without stopping at a bad one and reports one common error, so the
    // peer does not learn which check failed.
    for (size_t j = 0; j < num_recs; ++j) {
      RL_RECORD* thisrr = &rl->rrec[j];
      unsigned char md[EVP_MAX_MD_SIZE];
      const int i = rl->funcs->mac(rl, thisrr, md, 0);
      const unsigned char* mac = macbufs.bufs[j].mac;
      if (i == 0 || mac == nullptr || CRYPTO_memcmp(md, mac, mac_size) != 0) bad = true;
      if (thisrr->length > kRlMaxCompressedLength + mac_size) bad = true;
    }
    if (bad) {
      if (rl->alert == kRlAlertNone)
        RLAYERfatal(rl, kRlAdBadRecordMac, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
      return RLAYER_RET_FATAL;
    }
  }

  for (size_t j = 0; j < num_recs; ++j) {
    RL_RECORD* thisrr = &rl->rrec[j];
    if (!rl->funcs->post_process_record(rl, thisrr)) return RLAYER_RET_FATAL;
    // The limit applies to plaintext, so it is tested after decompression.
    if (rl->max_frag_len != kRlMaxPlainLength && thisrr->length > rl->max_frag_len) {
      RLAYERfatal(rl, kRlAdRecordOverflow, SSL_R_DATA_LENGTH_TOO_LONG);
      return RLAYER_RET_FATAL;
    }
    thisrr->off = 0;
    if (thisrr->length == 0) {
      // Counts empty records in a row, across batches too, since the counter lives in the layer. A
      // record with content sets it back to zero.
      if (++rl->empty_record_count > kRlMaxEmptyRecords) {
        RLAYERfatal(rl, kRlAdUnexpectedMessage, SSL_R_RECORD_TOO_SMALL);
        return RLAYER_RET_FATAL;
      }
    } else {
      rl->empty_record_count = 0;
    }
  }

  // The overhead is zero here because the length is now that of the decrypted data.
  if (rl->level == RLAYER_LEVEL_EARLY && rl->rrec[0].type == kRtApplicationData &&
      !rlayer_early_data_count_ok(rl, rl->rrec[0].length, 0, 0))
    return RLAYER_RET_FATAL;

  // The batch becomes visible only after every check has passed, so a failure on the way hands out
  // none of its records.
  rl->num_recs = num_recs;
  rl->curr_rec = 0;
  rl->num_released = 0;
  return RLAYER_RET_SUCCESS;
}

int tls_read_record(TSRL_RECORD_LAYER* rl, void** rechandle, int* rversion, uint8_t* type,
                    const unsigned char** data, size_t* datalen, uint16_t* epoch,
                    unsigned char* seq_num) {
  // Records handed out must all come back before the next batch overwrites them.
  while (rl->curr_rec >= rl->num_recs) {
    // If two records were handed out and one was released, reading more would overwrite data the
    // caller still uses.
    if (rl->num_released != rl->num_recs) {
      RLAYERfatal(rl, kRlAdInternalError, SSL_R_RECORDS_NOT_RELEASED);
      return RLAYER_RET_FATAL;
    }
    const int ret = rl->funcs->get_more_records(rl);
    if (ret != RLAYER_RET_SUCCESS) return ret;
  }
  // The address of the record serves as the handle for tls_release_record. The data pointer is not
  // a copy, so it is good only until the record is released.
  RL_RECORD* rec = &rl->rrec[rl->curr_rec++];
  *rechandle = rec;
  *rversion = rec->rec_version;
  *type = static_cast<uint8_t>(rec->type);
  *data = rec->data + rec->off;
  *datalen = rec->length;
  if (rl->isdtls) {
    if (epoch != nullptr) *epoch = rec->epoch;
    if (seq_num != nullptr) std::memcpy(seq_num, rec->seq_num, kRlSeqNumSize);
  }
  return RLAYER_RET_SUCCESS;
}

// Takes back length bytes of the oldest record not yet fully released. A record may be given back
// in parts.
int tls_release_record(TSRL_RECORD_LAYER* rl, void* rechandle, size_t length) {
  // Records come back in the order they went out. With two handed out, the second is refused until
  // the first has been released completely.
  if (rl->num_released >= rl->curr_rec || rechandle != &rl->rrec[rl->num_released]) {
    RLAYERfatal(rl, kRlAdInternalError, SSL_R_INVALID_RECORD);
    return RLAYER_RET_FATAL;
  }
  RL_RECORD* rec = &rl->rrec[rl->num_released];
  if (length > rec->length) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  }
  // Wipes just the part given back now. The remainder is still to be read by the caller.
  if ((rl->options & SSL_OP_CLEANSE_PLAINTEXT) != 0) TESSREL_cleanse(rec->data + rec->off, length);
  rec->off += length;
  rec->length -= length;
  // Giving back 40 of 100 bytes leaves the record open with offset 40 and length 60. It counts as
  // released once nothing remains, and an empty record does so at once with length zero.
  if (rec->length > 0) return RLAYER_RET_SUCCESS;
  ++rl->num_released;
  if (rl->curr_rec == rl->num_released && (rl->mode & kRlModeReleaseBuffers) != 0 &&
      rl->rbuf.left == 0)
    tls_release_read_buffer(rl);
  return RLAYER_RET_SUCCESS;
}
