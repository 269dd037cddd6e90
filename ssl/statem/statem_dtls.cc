// DTLS handshake messages on the way out: the 12-byte message header, fragments that fit the
// path MTU, the copy of every message of the current flight with the write layer that first
// sent it, and the resending of that flight.
#include <cstdint>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/mem.h"
#include "ssl/dtls_local.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"

namespace {

constexpr uint8_t kRtChangeCipherSpec = 20;
constexpr uint8_t kRtHandshake = 22;
constexpr size_t kCcsLength = 1;
constexpr size_t kBadVerCcsLength = 3;
constexpr unsigned char kCcsByte = 1;
constexpr int kMtHelloVerifyRequest = 3;

unsigned char* init_data(SSL_CONNECTION* s) {
  return reinterpret_cast<unsigned char*>(s->init_buf->data);
}

void write_header(const hm_header_st& h, unsigned char* p) {
  // Type and 3-byte length: the length's high byte makes room for the type.
  tsrl::bytes::store_be32(p, static_cast<uint32_t>(h.msg_len));
  p[0] = h.type;
  tsrl::bytes::store_be16(p + 4, h.seq);
  // Offset and length are 3-byte fields: the low bytes of a 32-bit store.
  unsigned char w[4];
  tsrl::bytes::store_be32(w, static_cast<uint32_t>(h.frag_off));
  std::memcpy(p + 6, w + 1, 3);
  tsrl::bytes::store_be32(w, static_cast<uint32_t>(h.frag_len));
  std::memcpy(p + 9, w + 1, 3);
}

void priority_key(uint16_t prio, unsigned char key[8]) {
  std::memset(key, 0, 8);
  tsrl::bytes::store_be16(key + 6, prio);
}

}  // namespace

hm_fragment* dtls1_hm_fragment_new(size_t frag_len, int reassembly) {
  auto* frag = static_cast<hm_fragment*>(TSRL_zalloc(sizeof(hm_fragment)));
  if (frag == nullptr) return nullptr;
  if (frag_len != 0) {
    frag->fragment = static_cast<unsigned char*>(TSRL_malloc(frag_len));
    if (frag->fragment == nullptr) {
      TSRL_free(frag);
      return nullptr;
    }
  }
  if (reassembly) {
    frag->reassembly = static_cast<unsigned char*>(TSRL_zalloc((frag_len + 7) / 8));
    if (frag->reassembly == nullptr) {
      dtls1_hm_fragment_free(frag);
      return nullptr;
    }
  }
  return frag;
}

void dtls1_set_message_header(SSL_CONNECTION* s, unsigned char mt, size_t len, size_t frag_off,
                              size_t frag_len) {
  DTLS1_STATE* d1 = s->d1;
  if (frag_off == 0) {
    d1->handshake_write_seq = d1->next_handshake_write_seq;
    ++d1->next_handshake_write_seq;
  }
  hm_header_st& h = d1->w_msg_hdr;
  h.type = mt;
  h.msg_len = len;
  h.seq = d1->handshake_write_seq;
  h.frag_off = frag_off;
  h.frag_len = frag_len;
}

int dtls1_get_queue_priority(uint16_t seq, int is_ccs) { return 2 * seq - (is_ccs ? 1 : 0); }

int dtls1_do_write(SSL_CONNECTION* s, uint8_t type) {
  DTLS1_STATE* d1 = s->d1;
  if (!dtls1_query_mtu(s)) return -1;
  if (d1->mtu < dtls1_min_mtu(s)) return -1;
  if (s->init_off == 0 && type == kRtHandshake &&
      s->init_num != d1->w_msg_hdr.msg_len + kDtls1HmHeaderLength)
    return -1;
  BIO* wbio = SSL_get_wbio(&s->ssl);
  const size_t overhead = s->rlayer.wrlmethod->get_max_record_overhead(s->rlayer.wrl);
  s->rwstate = TSRL_RW_NOTHING;
  size_t frag_off = 0;
  bool retry = true;
  while (s->init_num > 0) {
    if (type == kRtHandshake && s->init_off != 0) {
      if (frag_off > 0) {
        // The next fragment's header overwrites the last bytes sent.
        if (s->init_off <= kDtls1HmHeaderLength) return -1;
        s->init_off -= kDtls1HmHeaderLength;
        s->init_num += kDtls1HmHeaderLength;
      } else {
        // A repeated call after a blocked write goes on where it stopped.
        frag_off = d1->w_msg_hdr.frag_off;
      }
    }
    const long pending = BIO_wpending(wbio);
    const size_t used = (pending > 0 ? static_cast<size_t>(pending) : 0) + overhead;
    size_t room = d1->mtu > used ? d1->mtu - used : 0;
    if (room <= kDtls1HmHeaderLength) {
      const int ret = BIO_flush(wbio);
      if (ret <= 0) {
        s->rwstate = TSRL_RW_WRITING;
        return ret;
      }
      if (d1->mtu <= overhead + kDtls1HmHeaderLength) return -1;
      room = d1->mtu - overhead;
    }
    size_t len = s->init_num < room ? s->init_num : room;
    const size_t max_frag = ssl_get_max_send_fragment(s);
    if (len > max_frag) len = max_frag;
    if (type == kRtHandshake) {
      if (len < kDtls1HmHeaderLength) return -1;
      d1->w_msg_hdr.frag_off = frag_off;
      d1->w_msg_hdr.frag_len = len - kDtls1HmHeaderLength;
      write_header(d1->w_msg_hdr, init_data(s) + s->init_off);
    }
    size_t written = 0;
    const int ret = dtls1_write_bytes(s, type, init_data(s) + s->init_off, len, &written);
    if (ret <= 0) {
      if (retry && BIO_ctrl(wbio, BIO_CTRL_DGRAM_MTU_EXCEEDED, 0, nullptr) > 0) {
        if ((s->options & SSL_OP_NO_QUERY_MTU) != 0) return -1;
        if (!dtls1_query_mtu(s)) return -1;
        retry = false;
        continue;
      }
      return -1;
    }
    if (written != len) return -1;
    if (type == kRtHandshake && !d1->retransmitting) {
      unsigned char* p = init_data(s) + s->init_off;
      size_t xlen = written;
      if (frag_off == 0 && s->version != DTLS1_BAD_VER) {
        // The transcript sees the message as if it had been sent in one piece.
        hm_header_st whole = d1->w_msg_hdr;
        whole.frag_off = 0;
        whole.frag_len = whole.msg_len;
        write_header(whole, p);
      } else {
        p += kDtls1HmHeaderLength;
        xlen -= kDtls1HmHeaderLength;
      }
      if (!ssl3_finish_mac(s, p, xlen)) return -1;
    }
    if (written == s->init_num) {
      if (s->msg_callback != nullptr)
        s->msg_callback(1, s->version, type, init_data(s), s->init_off + s->init_num, &s->ssl,
                        s->msg_callback_arg);
      s->init_off = 0;
      s->init_num = 0;
      return 1;
    }
    s->init_off += written;
    s->init_num -= written;
    frag_off += written - kDtls1HmHeaderLength;
    // The offset survives a blocked write.
    d1->w_msg_hdr.frag_off = frag_off;
    d1->w_msg_hdr.frag_len = 0;
  }
  return 0;
}

int dtls1_handshake_write(SSL_CONNECTION* s) { return dtls1_do_write(s, kRtHandshake); }

int dtls1_buffer_message(SSL_CONNECTION* s, int is_ccs) {
  DTLS1_STATE* d1 = s->d1;
  if (s->init_off != 0) return 0;
  hm_fragment* frag = dtls1_hm_fragment_new(s->init_num, 0);
  if (frag == nullptr) return 0;
  std::memcpy(frag->fragment, s->init_buf->data, s->init_num);
  const size_t expected = d1->w_msg_hdr.msg_len +
                          (is_ccs ? (s->version == DTLS1_BAD_VER ? kBadVerCcsLength : kCcsLength)
                                  : kDtls1HmHeaderLength);
  if (expected != s->init_num) {
    dtls1_hm_fragment_free(frag);
    return 0;
  }
  hm_header_st& h = frag->msg_header;
  h.msg_len = d1->w_msg_hdr.msg_len;
  h.seq = d1->w_msg_hdr.seq;
  h.type = d1->w_msg_hdr.type;
  h.frag_off = 0;
  h.frag_len = d1->w_msg_hdr.msg_len;
  h.is_ccs = static_cast<unsigned>(is_ccs);
  h.saved_retransmit_state_wrlmethod = s->rlayer.wrlmethod;
  h.saved_retransmit_state_wrl = s->rlayer.wrl;
  unsigned char key[8];
  priority_key(static_cast<uint16_t>(dtls1_get_queue_priority(h.seq, is_ccs)), key);
  pitem* item = pitem_new(key, frag);
  if (item == nullptr) {
    dtls1_hm_fragment_free(frag);
    return 0;
  }
  if (pqueue_insert(d1->sent_messages, item) == nullptr) {
    // The same message is kept already.
    dtls1_hm_fragment_free(frag);
    pitem_free(item);
  }
  return 1;
}

int dtls1_retransmit_message(SSL_CONNECTION* s, uint16_t priority, int* found) {
  DTLS1_STATE* d1 = s->d1;
  unsigned char key[8];
  priority_key(priority, key);
  pitem* item = pqueue_find(d1->sent_messages, key);
  if (item == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    *found = 0;
    return 0;
  }
  *found = 1;
  const auto* frag = static_cast<const hm_fragment*>(item->data);
  const hm_header_st& h = frag->msg_header;
  const size_t len = h.is_ccs ? (s->version == DTLS1_BAD_VER ? kBadVerCcsLength : kCcsLength)
                              : h.msg_len + kDtls1HmHeaderLength;
  if (s->init_buf == nullptr) {
    s->init_buf = BUF_MEM_new();
    if (s->init_buf == nullptr) return -1;
  }
  if (s->init_buf->max < len && BUF_MEM_grow(s->init_buf, len) == 0) return -1;
  std::memcpy(s->init_buf->data, frag->fragment, len);
  s->init_num = len;
  s->init_off = 0;
  d1->w_msg_hdr.type = h.type;
  d1->w_msg_hdr.msg_len = h.msg_len;
  d1->w_msg_hdr.seq = h.seq;
  d1->w_msg_hdr.frag_off = 0;
  d1->w_msg_hdr.frag_len = h.frag_len;

  // The message goes out under the keys and epoch it was first sent with.
  const TSRL_RECORD_METHOD* cur_method = s->rlayer.wrlmethod;
  TSRL_RECORD_LAYER* cur_rl = s->rlayer.wrl;
  d1->retransmitting = 1;
  s->rlayer.wrlmethod = h.saved_retransmit_state_wrlmethod;
  s->rlayer.wrl = h.saved_retransmit_state_wrl;
  (void)s->rlayer.wrlmethod->set1_bio(s->rlayer.wrl, s->wbio);
  const int ret = dtls1_do_write(s, h.is_ccs ? kRtChangeCipherSpec : kRtHandshake);
  s->rlayer.wrlmethod = cur_method;
  s->rlayer.wrl = cur_rl;
  d1->retransmitting = 0;
  (void)BIO_flush(SSL_get_wbio(&s->ssl));
  return ret;
}

int dtls1_retransmit_buffered_messages(SSL_CONNECTION* s) {
  piterator iter = pqueue_iterator(s->d1->sent_messages);
  while (pitem* item = pqueue_next(&iter)) {
    const uint16_t prio = tsrl::bytes::load_be16(item->priority + 6);
    int found = 0;
    if (dtls1_retransmit_message(s, prio, &found) <= 0) return -1;
  }
  return 1;
}

int dtls1_set_handshake_header(SSL_CONNECTION* s, WPACKET* pkt, int htype) {
  DTLS1_STATE* d1 = s->d1;
  if (htype == TSRL_MT_CHANGE_CIPHER_SPEC) {
    // A ChangeCipherSpec takes no message sequence number of its own.
    d1->handshake_write_seq = d1->next_handshake_write_seq;
    d1->w_msg_hdr = hm_header_st{};
    d1->w_msg_hdr.type = kCcsByte;
    d1->w_msg_hdr.seq = d1->handshake_write_seq;
    return WPACKET_put_bytes(pkt, kCcsByte, 1);
  }
  dtls1_set_message_header(s, static_cast<unsigned char>(htype), 0, 0, 0);
  unsigned char* header;
  return WPACKET_allocate_bytes(pkt, kDtls1HmHeaderLength, &header) &&
         WPACKET_start_sub_packet(pkt);
}

int dtls_construct_change_cipher_spec(SSL_CONNECTION* s, WPACKET* pkt) {
  if (s->version == DTLS1_BAD_VER) {
    // The pre-standard form carries the handshake sequence number.
    ++s->d1->next_handshake_write_seq;
    if (!WPACKET_put_bytes(pkt, s->d1->handshake_write_seq, 2)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return CONSTRUCT_ERROR;
    }
  }
  return CONSTRUCT_SUCCESS;
}

int dtls1_close_construct_packet(SSL_CONNECTION* s, WPACKET* pkt, int htype) {
  const bool ccs = htype == TSRL_MT_CHANGE_CIPHER_SPEC;
  size_t msglen = 0;
  if ((!ccs && !WPACKET_close(pkt)) || !WPACKET_get_length(pkt, &msglen) ||
      msglen > static_cast<size_t>(INT32_MAX))
    return 0;
  if (!ccs) {
    s->d1->w_msg_hdr.msg_len = msglen - kDtls1HmHeaderLength;
    s->d1->w_msg_hdr.frag_len = msglen - kDtls1HmHeaderLength;
  }
  s->init_num = msglen;
  s->init_off = 0;
  // A HelloVerifyRequest is never sent again: the server keeps no state for it.
  if (htype != kMtHelloVerifyRequest && !dtls1_buffer_message(s, ccs ? 1 : 0)) return 0;
  return 1;
}
