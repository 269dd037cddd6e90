// DTLS handshake messages: the 12-byte message header, fragments that fit the path MTU, the
// copy of every message of the current flight with the write layer that first sent it, the
// resending of that flight, and on the way in the reassembly of fragments received in any
// order with early messages held until their turn.
#include <algorithm>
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
constexpr unsigned char kMtHelloRequest = 0;
constexpr unsigned char kMtClientHello = 1;
constexpr unsigned char kMtFinished = 20;
// A fragment that was dealt with (held, merged or dropped): read the next one.
constexpr int kRetry = -3;
constexpr unsigned kMaxMessagesAhead = 10;
constexpr size_t kDiscardPiece = 256;
constexpr size_t kMaxPlainMessage = kDtls1HmHeaderLength + 17728;
// Bits from a start offset to the end of its byte, and up to an end offset within its byte.
constexpr unsigned char kBitmaskStart[8] = {0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};
constexpr unsigned char kBitmaskEnd[8] = {0xFF, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};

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

size_t max_message(const SSL_CONNECTION* s) { return std::max(kMaxPlainMessage, s->max_cert_list); }

void msg_cb(SSL_CONNECTION* s, int content_type, const void* buf, size_t len) {
  if (s->msg_callback != nullptr)
    s->msg_callback(0, s->version, content_type, buf, len, &s->ssl, s->msg_callback_arg);
}

int read_handshake(SSL_CONNECTION* s, unsigned char* buf, size_t len, size_t* got,
                   uint8_t* recvd_type) {
  return s->ssl.method->ssl_read_bytes(&s->ssl, kRtHandshake, recvd_type, buf, len, 0, got);
}

// Bytes left in the record the message layer is reading: a fragment may not run past it.
size_t record_left(const SSL_CONNECTION* s) {
  const record_layer_st& rl = s->rlayer;
  return rl.curr_rec < rl.num_recs ? rl.tlsrecs[rl.curr_rec].length : 0;
}

// Reads and throws away the body of a fragment that is not wanted.
int discard_body(SSL_CONNECTION* s, size_t len) {
  unsigned char sink[kDiscardPiece];
  while (len > 0) {
    size_t got = 0;
    if (read_handshake(s, sink, std::min(len, sizeof(sink)), &got, nullptr) <= 0) return 0;
    len -= std::min(got, len);
  }
  return kRetry;
}

bool is_retransmitted_first_hello(const SSL_CONNECTION* s, uint16_t seq) {
  return s->server && seq == 0 && s->d1->handshake_read_seq == 1 &&
         s->statem.hand_state == HS_SW_HELLO_VERIFY_REQUEST;
}

void mark_received(unsigned char* mask, size_t start, size_t end) {
  if (end - start <= 8) {
    for (size_t i = start; i < end; ++i) mask[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
    return;
  }
  mask[start >> 3] |= kBitmaskStart[start & 7];
  for (size_t i = (start >> 3) + 1; i < ((end - 1) >> 3); ++i) mask[i] = 0xFF;
  mask[(end - 1) >> 3] |= kBitmaskEnd[end & 7];
}

bool all_received(const unsigned char* mask, size_t len) {
  if (mask[(len - 1) >> 3] != kBitmaskEnd[len & 7]) return false;
  for (size_t i = 0; i < ((len - 1) >> 3); ++i)
    if (mask[i] != 0xFF) return false;
  return true;
}

// Checks a fragment header against the message being received and makes room for the message.
int preprocess_fragment(SSL_CONNECTION* s, const hm_header_st& h) {
  hm_header_st& cur = s->d1->r_msg_hdr;
  if (h.frag_off + h.frag_len > h.msg_len || h.msg_len > max_message(s)) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_EXCESSIVE_MESSAGE_SIZE);
    return 0;
  }
  if (cur.frag_off == 0) {
    if (BUF_MEM_grow_clean(s->init_buf, h.msg_len + kDtls1HmHeaderLength) == 0) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_BUF_LIB);
      return 0;
    }
    s->s3.message_size = h.msg_len;
    cur.msg_len = h.msg_len;
    cur.type = h.type;
    cur.seq = h.seq;
    s->s3.message_type = h.type;
  } else if (h.msg_len != cur.msg_len) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_EXCESSIVE_MESSAGE_SIZE);
    return 0;
  }
  return 1;
}

// Puts a fragment into the message of its sequence number. A fragment that does not fit its
// message, or is a repeat of bytes already complete, is read and dropped.
int reassemble_fragment(SSL_CONNECTION* s, const hm_header_st& h) {
  if (h.frag_off + h.frag_len > h.msg_len || h.msg_len > max_message(s))
    return discard_body(s, h.frag_len);
  if (h.frag_len == 0) return kRetry;
  unsigned char key[8];
  priority_key(h.seq, key);
  pitem* item = pqueue_find(s->d1->buffered_messages, key);
  hm_fragment* frag = nullptr;
  if (item == nullptr) {
    frag = dtls1_hm_fragment_new(h.msg_len, 1);
    if (frag == nullptr) return 0;
    frag->msg_header = h;
    frag->msg_header.frag_off = 0;
    frag->msg_header.frag_len = h.msg_len;
  } else {
    frag = static_cast<hm_fragment*>(item->data);
    if (frag->msg_header.msg_len != h.msg_len) return discard_body(s, h.frag_len);
  }
  auto free_new = [&] {
    if (item == nullptr) dtls1_hm_fragment_free(frag);
    return 0;
  };
  if (frag->reassembly == nullptr) {
    // Complete already: the bytes add nothing.
    return discard_body(s, h.frag_len);
  }
  size_t got = 0;
  if (read_handshake(s, frag->fragment + h.frag_off, h.frag_len, &got, nullptr) <= 0 ||
      got != h.frag_len)
    return free_new();
  mark_received(frag->reassembly, h.frag_off, h.frag_off + h.frag_len);
  if (all_received(frag->reassembly, h.msg_len)) {
    TSRL_free(frag->reassembly);
    frag->reassembly = nullptr;
  }
  if (item == nullptr) {
    pitem* fresh = pitem_new(key, frag);
    if (fresh == nullptr) return free_new();
    if (pqueue_insert(s->d1->buffered_messages, fresh) == nullptr) {
      pitem_free(fresh);
      return free_new();
    }
  }
  return kRetry;
}

// A fragment of another message than the expected one: held when it belongs to a message a
// little ahead, dropped when it is stale, too far ahead or held already.
int process_out_of_seq_message(SSL_CONNECTION* s, const hm_header_st& h) {
  if (h.frag_off + h.frag_len > h.msg_len) return discard_body(s, h.frag_len);
  unsigned char key[8];
  priority_key(h.seq, key);
  pitem* item = pqueue_find(s->d1->buffered_messages, key);
  // A fragment of a held message goes to reassembly.
  if (item != nullptr && h.frag_len != h.msg_len) item = nullptr;
  const unsigned expected = s->d1->handshake_read_seq;
  if (h.seq <= expected || h.seq > expected + kMaxMessagesAhead || item != nullptr ||
      (expected == 0 && h.type == kMtFinished))
    return discard_body(s, h.frag_len);
  if (h.frag_len != h.msg_len) return reassemble_fragment(s, h);
  if (h.frag_len > max_message(s)) return discard_body(s, h.frag_len);
  hm_fragment* frag = dtls1_hm_fragment_new(h.frag_len, 0);
  if (frag == nullptr) return 0;
  frag->msg_header = h;
  size_t got = 0;
  if (h.frag_len > 0 &&
      (read_handshake(s, frag->fragment, h.frag_len, &got, nullptr) <= 0 || got != h.frag_len)) {
    dtls1_hm_fragment_free(frag);
    return 0;
  }
  pitem* fresh = pitem_new(key, frag);
  if (fresh == nullptr || pqueue_insert(s->d1->buffered_messages, fresh) == nullptr) {
    pitem_free(fresh);
    dtls1_hm_fragment_free(frag);
    return 0;
  }
  return kRetry;
}

// The held message whose turn it is: 1 in the init buffer (its body length in len), 0 none,
// -1 failed.
int retrieve_buffered_fragment(SSL_CONNECTION* s, size_t* len) {
  DTLS1_STATE* d1 = s->d1;
  pitem* item = nullptr;
  hm_fragment* frag = nullptr;
  bool chretran = false;
  for (;;) {
    item = pqueue_peek(d1->buffered_messages);
    if (item == nullptr) return 0;
    frag = static_cast<hm_fragment*>(item->data);
    if (frag->msg_header.seq >= d1->handshake_read_seq) break;
    if (is_retransmitted_first_hello(s, frag->msg_header.seq)) {
      // Our HelloVerifyRequest was lost and the first ClientHello came again, unless the
      // answer with the cookie is held as well.
      const pitem* next = item->next;
      if (next == nullptr ||
          static_cast<const hm_fragment*>(next->data)->msg_header.seq != d1->handshake_read_seq) {
        chretran = true;
        break;
      }
    }
    (void)pqueue_pop(d1->buffered_messages);
    dtls1_hm_fragment_free(frag);
    pitem_free(item);
  }
  if (frag->reassembly != nullptr) return 0;
  if (frag->msg_header.seq != d1->handshake_read_seq && !chretran) return 0;
  (void)pqueue_pop(d1->buffered_messages);
  const int ok = preprocess_fragment(s, frag->msg_header);
  const size_t frag_len = frag->msg_header.frag_len;
  if (ok && frag_len > 0)
    std::memcpy(init_data(s) + kDtls1HmHeaderLength + frag->msg_header.frag_off, frag->fragment,
                frag_len);
  dtls1_hm_fragment_free(frag);
  pitem_free(item);
  if (!ok) return -1;
  if (chretran) {
    // The exchange starts over as if this were the first ClientHello.
    d1->handshake_read_seq = 0;
    d1->next_handshake_write_seq = 0;
  }
  *len = frag_len;
  return 1;
}

// Hands a complete message to the state machine with a TLS-style header in front.
int deliver(SSL_CONNECTION* s, int* mt, size_t body_len) {
  DTLS1_STATE* d1 = s->d1;
  s->init_num = body_len;
  *mt = s->s3.message_type;
  hm_header_st whole{};
  whole.type = d1->r_msg_hdr.type;
  whole.msg_len = d1->r_msg_hdr.msg_len;
  whole.seq = d1->r_msg_hdr.seq;
  whole.frag_len = whole.msg_len;
  unsigned char* p = init_data(s);
  write_header(whole, p);
  d1->r_msg_hdr = hm_header_st{};
  ++d1->handshake_read_seq;
  s->init_msg = p + kDtls1HmHeaderLength;
  return 1;
}

// One pass of the reader: 1 a message, 0 blocked or failed, kRetry to read again.
int get_message_once(SSL_CONNECTION* s, int* mt) {
  DTLS1_STATE* d1 = s->d1;
  d1->r_msg_hdr = hm_header_st{};
  size_t body_len = 0;
  const int held = retrieve_buffered_fragment(s, &body_len);
  if (held < 0) {
    s->init_num = 0;
    return 0;
  }
  if (held > 0) return deliver(s, mt, body_len);

  unsigned char* p = init_data(s);
  uint8_t recvd_type = 0;
  size_t got = 0;
  if (read_handshake(s, p, kDtls1HmHeaderLength, &got, &recvd_type) <= 0) {
    s->rwstate = TSRL_RW_READING;
    return 0;
  }
  if (recvd_type == kRtChangeCipherSpec) {
    if (got == 0 || p[0] != kCcsByte) {
      SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_BAD_CHANGE_CIPHER_SPEC);
      s->init_num = 0;
      return 0;
    }
    s->init_num = got - 1;
    s->init_msg = p + 1;
    s->s3.message_type = *mt = TSRL_MT_CHANGE_CIPHER_SPEC;
    s->s3.message_size = got - 1;
    if (s->msg_callback != nullptr)
      s->msg_callback(0, s->version, kRtChangeCipherSpec, p, 1, &s->ssl, s->msg_callback_arg);
    return 1;
  }
  if (got != kDtls1HmHeaderLength) {
    SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_MESSAGE);
    return 0;
  }
  hm_header_st h{};
  dtls1_get_message_header(p, &h);
  if (h.frag_len > record_left(s)) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_LENGTH);
    return 0;
  }
  bool chretran = false;
  if (h.seq != d1->handshake_read_seq) {
    if (!(h.type == kMtClientHello && is_retransmitted_first_hello(s, h.seq)))
      return process_out_of_seq_message(s, h);
    chretran = true;
  }
  if (h.frag_len != 0 && h.frag_len < h.msg_len) return reassemble_fragment(s, h);
  if (!s->server && s->statem.hand_state != HS_OK && d1->r_msg_hdr.frag_off == 0 &&
      p[0] == kMtHelloRequest) {
    // An empty HelloRequest in the middle of a handshake is ignored.
    if (p[1] == 0 && p[2] == 0 && p[3] == 0) {
      msg_cb(s, kRtHandshake, p, kDtls1HmHeaderLength);
      s->init_num = 0;
      return kRetry;
    }
    SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_MESSAGE);
    return 0;
  }
  if (!preprocess_fragment(s, h)) {
    s->init_num = 0;
    return 0;
  }
  if (h.frag_len > 0) {
    const int r = read_handshake(s, init_data(s) + kDtls1HmHeaderLength + h.frag_off, h.frag_len,
                                 &got, nullptr);
    if (r <= 0) {
      s->rwstate = TSRL_RW_READING;
      return 0;
    }
    if (got != h.frag_len) {
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_LENGTH);
      return 0;
    }
  }
  if (chretran) {
    d1->handshake_read_seq = 0;
    d1->next_handshake_write_seq = 0;
  }
  return deliver(s, mt, h.frag_len);
}

}  // namespace

const TsrlStatemMessages tsrl_dtls_messages = {
    tls_setup_handshake,
    dtls_get_reassembled_message,
    dtls_get_message_body,
    dtls1_do_write,
};

void dtls1_get_message_header(const unsigned char* data, hm_header_st* msg_hdr) {
  *msg_hdr = hm_header_st{};
  // The 3-byte fields: a 32-bit load ending at the field, less the byte before it.
  msg_hdr->type = data[0];
  msg_hdr->msg_len = tsrl::bytes::load_be32(data) & 0xFFFFFF;
  msg_hdr->seq = tsrl::bytes::load_be16(data + 4);
  msg_hdr->frag_off = tsrl::bytes::load_be32(data + 5) & 0xFFFFFF;
  msg_hdr->frag_len = tsrl::bytes::load_be32(data + 8) & 0xFFFFFF;
}

int dtls_get_reassembled_message(SSL_CONNECTION* s, int* mt) {
  for (;;) {
    const int r = get_message_once(s, mt);
    if (r != kRetry) return r;
  }
}

int dtls_get_message_body(SSL_CONNECTION* s, size_t* len) {
  if (s->s3.message_type == TSRL_MT_CHANGE_CIPHER_SPEC) {
    *len = s->init_num;
    return 1;
  }
  unsigned char* p = init_data(s);
  // The expected Finished covers everything before it.
  if (p[0] == kMtFinished && !ssl3_take_mac(s)) {
    *len = 0;
    return 0;
  }
  // The transcript sees the message as if it had come in one fragment; the pre-standard
  // version leaves the headers out.
  const bool ok = s->version == DTLS1_BAD_VER
                      ? ssl3_finish_mac(s, p + kDtls1HmHeaderLength, s->init_num)
                      : ssl3_finish_mac(s, p, s->init_num + kDtls1HmHeaderLength);
  if (!ok) {
    *len = 0;
    return 0;
  }
  msg_cb(s, kRtHandshake, p, s->init_num + kDtls1HmHeaderLength);
  *len = s->init_num;
  return 1;
}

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
  // Records gather in the handshake's buffering BIO until a datagram is full; the MTU
  // controls go to the datagram BIO below it.
  BIO* wbio = s->wbio;
  BIO* dgram = SSL_get_wbio(&s->ssl);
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
      if (retry && BIO_ctrl(dgram, BIO_CTRL_DGRAM_MTU_EXCEEDED, 0, nullptr) > 0) {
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
  (void)BIO_flush(s->wbio);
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
