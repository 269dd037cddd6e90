// Writing TLS records: each template becomes one record built in place in its own write
// buffer (header, explicit IV room, data, padding and MAC room), the batch is protected in one
// go, and the buffers are sent, keeping what the transport did not take for a retry.
#include <cstring>

#include "internal/runtime.h"
#include "internal/scope_exit.h"
#include "ssl/record/methods/recmethod_local.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

// The empty prefix record's buffer: slack, growth, header and compression room.
constexpr size_t kRlPrefixBufferLength =
    kRlWriteSlack + kRlEncryptionGrowth + kRlHeaderLength + kRlMaxCompressedOverhead;

// Returns how many bytes to skip so that the data after the header, not the header itself, begins
// on a kRlAlignment boundary. With an alignment of 8, a 5-byte header and a buffer at a multiple
// of 8, that is 8 - 5 = 3. The outer modulo turns a full step of 8 into 0 when the position
// already fits.
size_t content_align(const unsigned char* buf, size_t headerlen) {
  return (kRlAlignment - (reinterpret_cast<uintptr_t>(buf) + headerlen) % kRlAlignment) %
         kRlAlignment;
}

// The packet spans the whole buffer, and the alignment gap becomes its first bytes. b->offset is
// set to the same gap, so sending later starts at the header and the gap never goes out.
int start_packet(TSRL_RECORD_LAYER* rl, WPACKET* pkt, RL_BUFFER* b) {
  const size_t headerlen = rl->isdtls ? kRlDtlsHeaderLength : kRlHeaderLength;
  const size_t align = content_align(b->buf, headerlen);
  b->offset = align;
  if (!WPACKET_init_static_len(pkt, b->buf, b->len, 0)) return 0;
  unsigned char* skip;
  if (align > 0 && !WPACKET_allocate_bytes(pkt, align, &skip)) {
    // The callers count a packet in wpinited only after success here, so their cleanup would not
    // reach a packet that fails at this step.
    WPACKET_cleanup(pkt);
    return 0;
  }
  return 1;
}

}  // namespace

// More than one record is suggested only when the cipher can work on several at once and the
// version gives each record its own explicit IV. *preffrag is used as a divisor and must not be
// zero.
size_t tls_get_max_records_default(TSRL_RECORD_LAYER* rl, uint8_t type, size_t len, size_t maxfrag,
                                   size_t* preffrag) {
  (void)type, (void)maxfrag;
  if (rl->max_pipelines > 0 && tls_rl_cipher_can_pipeline(rl) &&
      tls_rl_explicit_iv_version(rl->version)) {
    // An empty write still takes one record; without this exit, len - 1 would wrap around.
    if (len == 0) return 1;
    // Division rounded up: 40000 bytes in fragments of 16384 give 39999 / 16384 + 1 = 3 records,
    // while exactly 32768 give 2. The result is then capped at max_pipelines.
    const size_t pipes = (len - 1) / *preffrag + 1;
    return pipes < rl->max_pipelines ? pipes : rl->max_pipelines;
  }
  return 1;
}

int tls_allocate_write_buffers_default(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                                       size_t numtempl, size_t* prefix) {
  (void)templates;
  if (!tls_setup_write_buffer(rl, numtempl, 0, 0)) return 0;
  *prefix = 0;
  return 1;
}

// The test for the prefix must stay the same as in tls1_initialise_write_packets, or buffers and
// packets would no longer pair up. It reads templates[0], so at least one template is required.
int tls1_allocate_write_buffers(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                                size_t numtempl, size_t* prefix) {
  // An empty record first, so that the application data does not start under a known IV.
  *prefix = rl->need_empty_fragments && templates[0].type == kRtApplicationData ? 1 : 0;
  if (!tls_setup_write_buffer(rl, numtempl + *prefix, *prefix ? kRlPrefixBufferLength : 0, 0))
    return 0;
  return 1;
}

int tls_initialise_write_packets_default(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                                         size_t numtempl, TSRL_RECORD_TEMPLATE* prefixtempl,
                                         WPACKET* pkt, RL_BUFFER* bufs, size_t* wpinited) {
  (void)prefixtempl;
  for (size_t j = 0; j < numtempl; ++j) {
    // The type is kept with the buffer because a retry has no templates and still passes it to
    // prepare_write_bio.
    bufs[j].type = templates[j].type;
    if (!start_packet(rl, &pkt[j], &bufs[j])) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    // Counted one at a time, so that after a failure the caller cleans up exactly the packets that
    // were started.
    ++*wpinited;
  }
  return 1;
}

int tls1_initialise_write_packets(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                                  size_t numtempl, TSRL_RECORD_TEMPLATE* prefixtempl, WPACKET* pkt,
                                  RL_BUFFER* bufs, size_t* wpinited) {
  size_t prefix = 0;
  // The prefix takes slot 0 with a template of no data; it borrows only the version of the first
  // real template.
  if (rl->need_empty_fragments && templates[0].type == kRtApplicationData) {
    prefixtempl->buf = nullptr;
    prefixtempl->buflen = 0;
    prefixtempl->type = kRtApplicationData;
    prefixtempl->version = templates[0].version;
    bufs[0].type = kRtApplicationData;
    if (!start_packet(rl, &pkt[0], &bufs[0])) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    ++*wpinited;
    prefix = 1;
  }
  // With a prefix, templates[0] goes to pkt[1] and bufs[1], and wpinited counts on from 1.
  return tls_initialise_write_packets_default(rl, templates, numtempl, nullptr, pkt + prefix,
                                              bufs + prefix, wpinited);
}

// Writes type and version, then opens a sub-packet whose 2-byte length is filled in when
// post-encryption processing closes it. The explicit IV room is claimed but not written here. Data
// room is only reserved: *recdata points at it, but the caller must still claim what it uses. With
// no room needed, *recdata is left untouched.
int tls_prepare_record_header_default(TSRL_RECORD_LAYER* rl, WPACKET* thispkt,
                                      TSRL_RECORD_TEMPLATE* templ, uint8_t rectype,
                                      unsigned char** recdata) {
  const size_t maxcomplen = templ->buflen + (rl->compctx != nullptr ? kRlMaxCompressedOverhead : 0);
  unsigned char* eiv;
  if (!WPACKET_put_bytes(thispkt, rectype, 1) || !WPACKET_put_bytes(thispkt, templ->version, 2) ||
      !WPACKET_start_sub_packet_len(thispkt, 2) ||
      (rl->eivlen > 0 && !WPACKET_allocate_bytes(thispkt, rl->eivlen, &eiv)) ||
      (maxcomplen > 0 && !WPACKET_reserve_bytes(thispkt, maxcomplen, recdata))) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

int tls_prepare_for_encryption_default(TSRL_RECORD_LAYER* rl, size_t mac_size, WPACKET* thispkt,
                                       RL_RECORD* thiswr) {
  // Without encrypt-then-MAC the MAC covers the plaintext and is itself encrypted, so it has to be
  // appended before the cipher runs.
  if (!rl->use_etm && mac_size != 0) {
    unsigned char* mac;
    if (!WPACKET_allocate_bytes(thispkt, mac_size, &mac) || !rl->funcs->mac(rl, thiswr, mac, 1)) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
  }
  // Room for padding and the tag; the content is then taken from the packet.
  size_t len;
  unsigned char* unused;
  // Reserving checks that the cipher can grow the record in place without moving the write
  // position. mac_size must not exceed kRlEncryptionGrowth, as the unsigned subtraction would
  // wrap.
  if (!WPACKET_reserve_bytes(thispkt, kRlEncryptionGrowth - mac_size, &unused) ||
      !WPACKET_get_length(thispkt, &len)) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // The length counts from the start of the sub-packet, so stepping back by it lands on the
  // explicit IV. An IV of 16, data of 100 and a MAC of 20 give a length of 136 to encrypt. Input
  // and output are the same memory from here on.
  thiswr->data = WPACKET_get_curr(thispkt) - len;
  thiswr->input = thiswr->data;
  thiswr->length = len;
  return 1;
}

int tls_post_encryption_processing_default(TSRL_RECORD_LAYER* rl, size_t mac_size,
                                           TSRL_RECORD_TEMPLATE* thistempl, WPACKET* thispkt,
                                           RL_RECORD* thiswr) {
  size_t origlen;
  // The cipher may lengthen the record only within the room reserved before, and may not shorten
  // it.
  if (!WPACKET_get_length(thispkt, &origlen) ||
      origlen + kRlEncryptionGrowth - mac_size < thiswr->length || thiswr->length < origlen) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  unsigned char* grown;
  // Bytes the cipher added are already in the buffer but unknown to the packet. If 136 bytes were
  // padded to 144, the 8 extra are claimed here, so that a MAC lands behind them and the length
  // field counts them.
  if (thiswr->length > origlen &&
      !WPACKET_allocate_bytes(thispkt, thiswr->length - origlen, &grown)) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // With encrypt-then-MAC the tag covers the ciphertext, so it can only be computed now.
  if (rl->use_etm && mac_size != 0) {
    unsigned char* mac;
    if (!WPACKET_allocate_bytes(thispkt, mac_size, &mac) || !rl->funcs->mac(rl, thiswr, mac, 1)) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    thiswr->length += mac_size;
  }
  size_t written;
  // The length is read before the close, because afterwards the sub-packet it measures is gone.
  // Closing writes the record length into the header, which the callback below then sees complete.
  if (!WPACKET_get_length(thispkt, &written) || !WPACKET_close(thispkt)) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  const size_t headerlen = rl->isdtls ? kRlDtlsHeaderLength : kRlHeaderLength;
  if (rl->msg_callback != nullptr) {
    const unsigned char* recordstart = WPACKET_get_curr(thispkt) - written - headerlen;
    rl->msg_callback(1, thiswr->rec_version, RLAYER_MSG_RECORD_HEADER, recordstart, headerlen,
                     rl->cbarg);
    // An encrypted TLS 1.3 record shows application data in its header, so the real type is
    // reported separately from the template.
    if (rl->version == kRlTls13Version && rl->enc_ctx != nullptr) {
      const unsigned char ctype = thistempl->type;
      rl->msg_callback(1, thiswr->rec_version, RLAYER_MSG_INNER_CONTENT_TYPE, &ctype, 1, rl->cbarg);
    }
  }
  if (!WPACKET_finish(thispkt)) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // From now on the length means all bytes to send, header included and alignment gap excluded,
  // which matches b->offset.
  thiswr->length = written + headerlen;
  return 1;
}

int tls_write_records_default(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                              size_t numtempl) {
  // One slot more than the largest batch, for the empty prefix record.
  WPACKET pkt[RLAYER_MAX_PIPELINES + 1];
  RL_RECORD wr[RLAYER_MAX_PIPELINES + 1];
  TSRL_RECORD_TEMPLATE prefixtempl{};
  size_t wpinited = 0;
  size_t prefix = 0;
  // Packets that were started are given up on every way out; a finished one has nothing left.
  auto cleanup = tsrl::scope_exit([&] {
    for (size_t j = 0; j < wpinited; ++j) WPACKET_cleanup(&pkt[j]);
  });

  // A batch is at most the records (and the prefix) the arrays above hold.
  if (numtempl > RLAYER_MAX_PIPELINES) {
    RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // Stays 0 when no digest is set, which makes the later steps skip the MAC.
  size_t mac_size = 0;
  if (rl->md_ctx != nullptr && EVP_MD_CTX_get0_md(rl->md_ctx) != nullptr) {
    const int imac = EVP_MD_CTX_get_size(rl->md_ctx);
    if (imac < 0) {
      RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    mac_size = static_cast<size_t>(imac);
  }
  // Has to come first: it sets up the rl->wbuf entries that the packets are started on, and
  // decides the prefix count used by the loops below.
  if (!rl->funcs->allocate_write_buffers(rl, templates, numtempl, &prefix)) return 0;
  if (!rl->funcs->initialise_write_packets(rl, templates, numtempl, &prefixtempl, pkt, rl->wbuf,
                                           &wpinited))
    return 0;

  // Only the records of this batch are built and looked at.
  std::memset(wr, 0, sizeof(wr[0]) * (numtempl + prefix));
  for (size_t j = 0; j < numtempl + prefix; ++j) {
    WPACKET* thispkt = &pkt[j];
    RL_RECORD* thiswr = &wr[j];
    TSRL_RECORD_TEMPLATE* thistempl = (j < prefix) ? &prefixtempl : &templates[j - prefix];
    const uint8_t rectype = rl->funcs->get_record_type != nullptr
                                ? rl->funcs->get_record_type(rl, thistempl)
                                : thistempl->type;
    thiswr->type = rectype;
    thiswr->rec_version = static_cast<int>(thistempl->version);
    unsigned char* compressdata = nullptr;
    if (!rl->funcs->prepare_record_header(rl, thispkt, thistempl, rectype, &compressdata)) return 0;
    thiswr->data = compressdata;
    thiswr->length = thistempl->buflen;
    thiswr->input = const_cast<unsigned char*>(thistempl->buf);
    if (rl->compctx != nullptr) {
      unsigned char* unused;
      if (!tls_do_compress(rl, thiswr) ||
          !WPACKET_allocate_bytes(thispkt, thiswr->length, &unused)) {
        RLAYERfatal(rl, kRlAdInternalError, SSL_R_COMPRESSION_FAILURE);
        return 0;
      }
    } else if (thiswr->length > 0) {
      if (!WPACKET_memcpy(thispkt, thiswr->input, thiswr->length)) {
        RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
        return 0;
      }
      // The copy went to the place reserved at thiswr->data, so MAC and cipher work on it and the
      // caller's buffer stays unchanged.
      thiswr->input = thiswr->data;
    }
    // Padding goes in before the MAC and cipher steps, so both cover it.
    if (rl->funcs->add_record_padding != nullptr &&
        !rl->funcs->add_record_padding(rl, thistempl, thispkt, thiswr))
      return 0;
    if (!rl->funcs->prepare_for_encryption(rl, mac_size, thispkt, thiswr)) return 0;
  }

  if (prefix) {
    // The prefix is encrypted in a call of its own ahead of the batch, so the cipher state it
    // leaves is what the first data record continues from.
    if (rl->funcs->cipher(rl, wr, 1, 1, nullptr, mac_size) < 1) {
      // An alert the cipher has already set is kept rather than replaced by the general one.
      if (rl->alert == kRlAlertNone) RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
      return 0;
    }
  }
  if (rl->funcs->cipher(rl, wr + prefix, numtempl, 1, nullptr, mac_size) < 1) {
    if (rl->alert == kRlAlertNone) RLAYERfatal(rl, kRlAdInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }

  for (size_t j = 0; j < numtempl + prefix; ++j) {
    TSRL_RECORD_TEMPLATE* thistempl = (j < prefix) ? &prefixtempl : &templates[j - prefix];
    if (!rl->funcs->post_encryption_processing(rl, mac_size, thistempl, &pkt[j], &wr[j])) return 0;
    rl->wbuf[j].left = wr[j].length;
  }
  // Every packet is finished now.
  wpinited = 0;
  return 1;
}

int tls_write_records(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates, size_t numtempl) {
  // A batch still pending must be finished with retry_write_records first.
  if (rl->nextwbuf < rl->numwpipes) {
    for (size_t i = rl->nextwbuf; i < rl->numwpipes; ++i) {
      if (rl->wbuf[i].left != 0) {
        RLAYERfatal(rl, kRlAdInternalError, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
        return RLAYER_RET_FATAL;
      }
    }
  }
  if (!rl->funcs->write_records(rl, templates, numtempl)) return RLAYER_RET_FATAL;
  // Reset only after the whole batch was built, so sending starts at its first record.
  rl->nextwbuf = 0;
  return tls_retry_write_records(rl);
}

// Sends from nextwbuf onward. Progress lives in nextwbuf and in each buffer's offset and left, so
// a call after RLAYER_RET_RETRY resumes at the exact byte where the last one stopped.
int tls_retry_write_records(TSRL_RECORD_LAYER* rl) {
  if (rl->nextwbuf >= rl->numwpipes) return RLAYER_RET_SUCCESS;
  for (;;) {
    RL_BUFFER* thiswb = &rl->wbuf[rl->nextwbuf];
    // Cleared before each attempt, so that the error raised at the end belongs to this write and
    // not to an earlier call.
    tsrl::cmt::task_errno_set(0);
    if (rl->bio == nullptr) {
      RLAYERfatal(rl, kRlAdInternalError, SSL_R_BIO_NOT_SET);
      return RLAYER_RET_FATAL;
    }
    if (rl->funcs->prepare_write_bio != nullptr) {
      const int ret = rl->funcs->prepare_write_bio(rl, thiswb->type);
      if (ret != RLAYER_RET_SUCCESS) return ret;
    }
    const int i = BIO_write(rl->bio, thiswb->buf + thiswb->offset, static_cast<int>(thiswb->left));
    // The sign is tested before the cast, since a negative result would become a huge size.
    if (i >= 0 && static_cast<size_t>(i) == thiswb->left) {
      thiswb->left = 0;
      thiswb->offset += static_cast<size_t>(i);
      if (++rl->nextwbuf >= rl->numwpipes) {
        if ((rl->mode & kRlModeReleaseBuffers) != 0) tls_release_write_buffer(rl);
        return RLAYER_RET_SUCCESS;
      }
      continue;
    }
    if (i > 0) {
      // After 60 of 100 bytes, the offset moves on by 60, 40 remain, and the same record is tried
      // again.
      thiswb->offset += static_cast<size_t>(i);
      thiswb->left -= static_cast<size_t>(i);
      continue;
    }
    if (rl->isdtls) {
      // A datagram is never sent in part: the record is dropped.
      thiswb->left = 0;
      if (++rl->nextwbuf >= rl->numwpipes && (rl->mode & kRlModeReleaseBuffers) != 0)
        tls_release_write_buffer(rl);
    }
    // Asked before looking at a result of 0, because a transport may return 0 and still want a
    // retry.
    if (BIO_should_retry(rl->bio)) return RLAYER_RET_RETRY;
    if (i == 0) {
      // The transport took nothing and will not take more: reporting success would leave the
      // record unsent for good.
      return RLAYER_RET_EOF;
    }
    ERR_raise_data(ERR_LIB_SYS, tsrl::cmt::task_errno_get(), "tls_retry_write_records failure");
    return RLAYER_RET_FATAL;
  }
}
