// The RX record layer: datagram entries in, decrypted packets out. Header protection is removed
// in place in the datagram and the payload decrypted straight into a reusable packet entry; a
// datagram whose packets wait for keys is kept (up to a limit) and examined again when keys
// arrive, skipping what was done already.
#include "ssl/quic/quic_record_rx.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/packet.h"
#include "ssl/quic/quic_list.h"
#include "tessrel/err.h"

// A packet entry: the record handed out, then the bookkeeping; the packet's bytes follow it.
struct QRX_RXE {
  TSRL_QRX_PKT pkt;  // first: a record handed out is its entry's address
  QRX_RXE* prev;
  QRX_RXE* next;
  size_t data_len;
  size_t alloc_len;
  uint32_t refcount;
  QUIC_PKT_HDR hdr;
  uint64_t pn;
  BIO_ADDR peer;
  BIO_ADDR local;
  TSRL_TIME time;
  uint64_t key_epoch;
  uint64_t datagram_id;
  size_t datagram_len;
};

namespace {

using tsrl::quic::list_insert_head;
using tsrl::quic::list_insert_tail;
using tsrl::quic::list_remove;

unsigned char* rxe_data(QRX_RXE* e) { return reinterpret_cast<unsigned char*>(e + 1); }

void rxe_insert_tail(QRX_RXE_LIST* l, QRX_RXE* e) {
  list_insert_tail<&QRX_RXE::prev, &QRX_RXE::next>(l, e);
}
void rxe_insert_head(QRX_RXE_LIST* l, QRX_RXE* e) {
  list_insert_head<&QRX_RXE::prev, &QRX_RXE::next>(l, e);
}
void rxe_remove(QRX_RXE_LIST* l, QRX_RXE* e) { list_remove<&QRX_RXE::prev, &QRX_RXE::next>(l, e); }

// The first destination id of a datagram before any packet gave one.
constexpr unsigned char kConnIdNotSet = 255;

constexpr uint64_t kAllOnes = ~uint64_t{0};

// Released entries kept for reuse: a channel reads a packet at a time and its buffers hold only
// a few dozen, so more than this is the high-water mark of a flood, which is given back.
constexpr size_t kMaxFreeRxe = 32;

QRX_RXE* rxe_alloc(size_t n) {
  if (n > SIZE_MAX - sizeof(QRX_RXE)) return nullptr;
  auto* e = static_cast<QRX_RXE*>(TSRL_malloc(sizeof(QRX_RXE) + n));
  if (e == nullptr) return nullptr;
  std::memset(e, 0, sizeof(*e));
  e->alloc_len = n;
  return e;
}

// A packet entry to fill, unlinked: the head of the free list, or a new one sized to what is left
// of the datagram.
QRX_RXE* take_free_rxe(TSRL_QRX* qrx, size_t remaining) {
  QRX_RXE* e = qrx->rx_free.head;
  if (e == nullptr) return rxe_alloc(remaining);
  rxe_remove(&qrx->rx_free, e);
  return e;
}

// Grows an unlinked entry to hold n bytes; the entry may move. False (entry unchanged) on
// failure.
bool rxe_reserve(QRX_RXE** e, size_t n) {
  if ((*e)->alloc_len >= n) return true;
  if (n > SIZE_MAX - sizeof(QRX_RXE)) return false;
  auto* grown = static_cast<QRX_RXE*>(TSRL_realloc(*e, sizeof(QRX_RXE) + n));
  if (grown == nullptr) return false;
  grown->alloc_len = n;
  *e = grown;
  return true;
}

void free_rxe_list(QRX_RXE_LIST* l) {
  while (QRX_RXE* e = l->head) {
    rxe_remove(l, e);
    TSRL_free(e);
  }
}

void release_urxe_list(TSRL_QRX* qrx, QUIC_URXE_LIST* l) {
  while (QUIC_URXE* e = l->head) {
    tsrl_quic_urxe_remove(l, e);
    tsrl_quic_demux_release_urxe(qrx->demux, e);
  }
}

// Deferred datagrams go to the tail of the pending list: new keys or 1-RTT processing may open
// them now.
void requeue_deferred(TSRL_QRX* qrx) {
  while (QUIC_URXE* e = qrx->urx_deferred.head) {
    tsrl_quic_urxe_remove(&qrx->urx_deferred, e);
    tsrl_quic_urxe_insert_tail(&qrx->urx_pending, e);
  }
}

// Opens a payload of n bytes at src into dst; on success *dec_len is the plaintext length and
// *key_epoch the epoch of the key that opened it.
bool decrypt_pkt_body(TSRL_QRX* qrx, unsigned char* dst, const unsigned char* src, size_t n,
                      size_t* dec_len, const unsigned char* aad, size_t aad_len, uint64_t pn,
                      uint32_t enc_level, unsigned char key_phase_bit, uint64_t* key_epoch) {
  TSRL_QRL_ENC_LEVEL* el = tsrl_qrl_enc_level_set_get(&qrx->el_set, enc_level, 1);
  if (el == nullptr || n > INT_MAX || aad_len > INT_MAX || n <= el->tag_len) return false;
  // Past the integrity limit no key may be tried again (RFC 9001 section 6.6).
  if (qrx->forged_pkt_count >= tsrl_qrl_get_suite_max_forged_pkt(el->suite_id)) return false;

  size_t slot = 0;
  uint64_t epoch = 0;
  if (enc_level == kQuicEncLevel1Rtt) {
    const uint64_t cur = el->key_epoch;
    switch (el->state) {
      case kQrlElStateProvNormal:
        // A flipped bit means the next epoch, whose key waits in the other slot.
        slot = key_phase_bit;
        epoch = cur + ((cur & 1) ^ key_phase_bit);
        break;
      case kQrlElStateProvUpdating: {
        slot = key_phase_bit;
        const uint64_t old = (cur & 1) ^ key_phase_bit;
        epoch = cur - old;
        // The old key only opens packets from before the update.
        if (old != 0 && pn >= qrx->cur_epoch_start_pn) return false;
        break;
      }
      case kQrlElStateProvCooldown:
        slot = cur & 1;
        epoch = cur;
        break;
      default:
        epoch = kAllOnes;
        break;
    }
  }
  EVP_CIPHER_CTX* cctx = el->cctx[slot];
  const size_t iv_len = tsrl_qrl_get_suite_cipher_iv_len(el->suite_id);
  if (cctx == nullptr || iv_len < 8 || iv_len > kQrlIvStorageLen) return false;

  // The nonce is the IV with the packet number XORed into its last eight bytes.
  unsigned char nonce[kQrlIvStorageLen];
  std::memcpy(nonce, el->iv[slot], iv_len);
  unsigned char pn_be[8];
  tsrl::bytes::store_be64(pn_be, pn);
  for (size_t i = 0; i < 8; ++i) nonce[iv_len - 8 + i] ^= pn_be[i];

  const size_t ct_len = n - el->tag_len;
  // A payload follows a header of any length, so it seldom starts on a word; the cipher modes
  // go byte by byte over such a buffer. Opened in place in the entry, which is aligned, it goes
  // word by word, and the copy costs far less than the bytewise path.
  if ((reinterpret_cast<uintptr_t>(src) & 3) != 0 && (reinterpret_cast<uintptr_t>(dst) & 3) == 0) {
    std::memcpy(dst, src, n);
    src = dst;
  }
  int l = 0, lf = 0;
  if (!EVP_CipherInit_ex(cctx, nullptr, nullptr, nullptr, nonce, 0) ||
      EVP_CIPHER_CTX_ctrl(cctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(el->tag_len),
                          const_cast<unsigned char*>(src + ct_len)) <= 0 ||
      !EVP_CipherUpdate(cctx, nullptr, &l, aad, static_cast<int>(aad_len)) ||
      !EVP_CipherUpdate(cctx, dst, &l, src, static_cast<int>(ct_len)))
    return false;
  if (!EVP_CipherFinal_ex(cctx, dst + l, &lf)) {
    ++qrx->forged_pkt_count;
    return false;
  }
  *dec_len = static_cast<size_t>(l);
  *key_epoch = epoch;
  return true;
}

// What became of one packet.
enum class PktResult {
  kDone,           // handed on, or dropped with its length known: go on after it
  kDeferred,       // its keys are not there yet: go on after it
  kEndOfDatagram,  // dropped with its length unknown: nothing more of the datagram can be read
  kNoEntry,        // no packet entry could be had: the position stays
};

// The state of the walk through one datagram.
struct DatagramWalk {
  QUIC_URXE* urxe;
  unsigned char* pos;  // where the next packet starts
  unsigned char* end;
  QUIC_CONN_ID first_dcid;
};

// Fills an entry's bookkeeping from the datagram and puts it on the pending packet list.
void hand_on_rxe(TSRL_QRX* qrx, QRX_RXE* rxe, const QUIC_URXE* urxe) {
  rxe->datagram_len = urxe->data_len;
  rxe->datagram_id = urxe->datagram_id;
  rxe->peer = urxe->peer;
  rxe->local = urxe->local;
  rxe->time = urxe->time;
  rxe_insert_tail(&qrx->rx_pending, rxe);
}

PktResult process_pkt(TSRL_QRX* qrx, DatagramWalk* w, size_t pkt_idx) {
  QUIC_URXE* urxe = w->urxe;
  unsigned char* const sop = w->pos;
  const size_t avail = static_cast<size_t>(w->end - sop);
  QRX_RXE* rxe = take_free_rxe(qrx, avail);
  if (rxe == nullptr) return PktResult::kNoEntry;
  const uint64_t bit = uint64_t{1} << pkt_idx;
  unsigned char* eop = w->end;

  // Every way out but the hand-on gives the entry back; a dropped packet is not looked at again.
  auto drop = [&](PktResult r) {
    rxe_insert_head(&qrx->rx_free, rxe);
    if (r != PktResult::kDeferred) urxe->processed |= bit;
    w->pos = r == PktResult::kEndOfDatagram ? w->end : eop;
    return r;
  };

  const bool hpr_on = (urxe->hpr_removed & bit) == 0;
  QUIC_PKT_HDR_PTRS ptrs{};
  PACKET pkt;
  if (!PACKET_buf_init(&pkt, sop, avail) ||
      !tsrl_quic_wire_decode_pkt_hdr(&pkt, qrx->short_conn_id_len, hpr_on ? 1 : 0, 0, &rxe->hdr,
                                     &ptrs))
    return drop(PktResult::kEndOfDatagram);
  eop = const_cast<unsigned char*>(PACKET_data(&pkt));
  if (pkt_idx == 0) w->first_dcid = rxe->hdr.dst_conn_id;

  const uint32_t type = rxe->hdr.type;
  if ((urxe->processed & bit) != 0) return drop(PktResult::kDone);
  // A client takes no 0-RTT packets; only the first packet of a datagram may be a Retry or a
  // Version Negotiation, and all of them are for the same connection.
  if ((rxe->hdr.version != kQuicVersion1 && rxe->hdr.version != kQuicVersionNone) ||
      type == kQuicPktType0Rtt)
    return drop(PktResult::kDone);
  if (pkt_idx > 0 && (type == kQuicPktTypeRetry || type == kQuicPktTypeVersionNeg ||
                      w->first_dcid.id_len > kQuicMaxConnIdLen ||
                      !tsrl_quic_conn_id_eq(rxe->hdr.dst_conn_id, w->first_dcid)))
    return drop(PktResult::kDone);

  if (type == kQuicPktTypeRetry || type == kQuicPktTypeVersionNeg) {
    // Nothing to open: the body is handed on as it is.
    const size_t body_len = rxe->hdr.len;
    if (!rxe_reserve(&rxe, body_len)) return drop(PktResult::kDone);
    if (body_len != 0) std::memcpy(rxe_data(rxe), rxe->hdr.data, body_len);
    rxe->hdr.data = rxe_data(rxe);
    rxe->pn = kQuicPnInvalid;
    rxe->data_len = body_len;
    rxe->key_epoch = 0;
    urxe->processed |= bit;
    hand_on_rxe(qrx, rxe, urxe);
    w->pos = eop;
    return PktResult::kDone;
  }

  const uint32_t enc_level = tsrl_quic_pkt_type_to_enc_level(type);
  const QuicPnSpace pn_space =
      tsrl_quic_enc_level_to_pn_space(static_cast<QuicEncLevel>(enc_level));
  switch (tsrl_qrl_enc_level_set_have_el(&qrx->el_set, enc_level)) {
    case 1:
      if (enc_level == kQuicEncLevel1Rtt && !qrx->allow_1rtt) return drop(PktResult::kDeferred);
      break;
    case 0:
      return drop(PktResult::kDeferred);
    default:
      return drop(PktResult::kDone);  // the level is gone for good
  }
  TSRL_QRL_ENC_LEVEL* el = tsrl_qrl_enc_level_set_get(&qrx->el_set, enc_level, 1);

  // The token is kept with the packet, ahead of the payload.
  const size_t token_len = rxe->hdr.token_len;
  if (token_len != 0) {
    if (!rxe_reserve(&rxe, token_len)) return drop(PktResult::kDone);
    std::memcpy(rxe_data(rxe), rxe->hdr.token, token_len);
  }

  if (hpr_on) {
    if (!tsrl_quic_hdr_protector_decrypt(&el->hpr, &ptrs)) return drop(PktResult::kDone);
    // Done once: a deferred packet is not unprotected twice.
    urxe->hpr_removed |= bit;
    if (!PACKET_buf_init(&pkt, sop, avail) ||
        !tsrl_quic_wire_decode_pkt_hdr(&pkt, qrx->short_conn_id_len, 0, 0, &rxe->hdr, &ptrs))
      return drop(PktResult::kDone);
  }

  uint64_t pn;
  if (!tsrl_quic_wire_decode_pkt_hdr_pn(rxe->hdr.pn, rxe->hdr.pn_len, qrx->largest_pn[pn_space],
                                        &pn))
    return drop(PktResult::kDone);

  const unsigned char* payload = rxe->hdr.data;
  const size_t payload_len = rxe->hdr.len;
  const size_t hdr_len = static_cast<size_t>(payload - sop);
  if (qrx->msg_callback != nullptr)
    qrx->msg_callback(0, kQrxMsgVersion, kQrxMsgPktHeader, sop,
                      static_cast<size_t>(eop - sop) - payload_len, qrx->msg_callback_ssl,
                      qrx->msg_callback_arg);

  if (payload_len > SIZE_MAX - token_len || !rxe_reserve(&rxe, payload_len + token_len))
    return drop(PktResult::kEndOfDatagram);
  rxe->hdr.token = token_len != 0 ? rxe_data(rxe) : nullptr;

  size_t dec_len = 0;
  uint64_t key_epoch = 0;
  if (!decrypt_pkt_body(qrx, rxe_data(rxe) + token_len, payload, payload_len, &dec_len, sop,
                        hdr_len, pn, enc_level, static_cast<unsigned char>(rxe->hdr.key_phase),
                        &key_epoch))
    return drop(PktResult::kDone);

  if (qrx->validation_cb != nullptr &&
      !qrx->validation_cb(pn, static_cast<int>(pn_space), qrx->validation_cb_arg))
    return drop(PktResult::kDone);

  // A 1-RTT packet whose phase differs from the current one, opened with the next key, starts
  // the peer's key update; during an update or its cooldown it does not start another.
  if (type == kQuicPktType1Rtt && rxe->hdr.key_phase != (el->key_epoch & 1) &&
      el->state == kQrlElStateProvNormal) {
    if (tsrl_qrl_enc_level_set_key_update(&qrx->el_set, enc_level)) {
      qrx->cur_epoch_start_pn = pn;
      if (qrx->key_update_cb != nullptr) qrx->key_update_cb(pn, qrx->key_update_cb_arg);
    }
  }

  urxe->processed |= bit;
  rxe->hdr.data = rxe_data(rxe) + token_len;
  rxe->hdr.len = dec_len;
  rxe->data_len = dec_len;
  rxe->pn = pn;
  rxe->key_epoch = key_epoch;
  if (qrx->largest_pn[pn_space] < pn || qrx->largest_pn[pn_space] == kQuicPnInvalid)
    qrx->largest_pn[pn_space] = pn;
  hand_on_rxe(qrx, rxe, urxe);
  w->pos = eop;
  return PktResult::kDone;
}

// Walks the packets of one datagram; true when one of them was deferred.
bool process_datagram(TSRL_QRX* qrx, QUIC_URXE* e) {
  qrx->bytes_received += e->data_len;
  DatagramWalk w{e, tsrl_quic_urxe_data(e), tsrl_quic_urxe_data(e) + e->data_len, {}};
  w.first_dcid.id_len = kConnIdNotSet;
  bool deferred = false;
  for (size_t i = 0; i < kQrxMaxPktsPerUrxe && static_cast<size_t>(w.end - w.pos) >= kQrxMinPktLen;
       ++i) {
    // A bad packet leaves nothing on the error queue.
    (void)ERR_set_mark();
    const PktResult r = process_pkt(qrx, &w, i);
    (void)ERR_pop_to_mark();
    if (r == PktResult::kDeferred) deferred = true;
  }
  return deferred;
}

void process_pending_urxl(TSRL_QRX* qrx) {
  while (QUIC_URXE* e = qrx->urx_pending.head) {
    tsrl_quic_urxe_remove(&qrx->urx_pending, e);
    const bool deferred = process_datagram(qrx, e);
    if (deferred && (e->deferred || qrx->num_deferred < qrx->max_deferred)) {
      if (!e->deferred) {
        e->deferred = 1;
        ++qrx->num_deferred;
      }
      tsrl_quic_urxe_insert_tail(&qrx->urx_deferred, e);
      continue;
    }
    // Nothing in it can be opened later, or there is no room to keep it.
    if (e->deferred) {
      e->deferred = 0;
      --qrx->num_deferred;
    }
    tsrl_quic_demux_release_urxe(qrx->demux, e);
  }
}

TSRL_QRL_ENC_LEVEL* get_1rtt(TSRL_QRX* qrx) {
  return tsrl_qrl_enc_level_set_get(&qrx->el_set, kQuicEncLevel1Rtt, 1);
}

}  // namespace

TSRL_QRX* tsrl_qrx_new(const TSRL_QRX_ARGS* args) {
  if (args == nullptr || args->demux == nullptr || args->max_deferred == 0) return nullptr;
  auto* qrx = static_cast<TSRL_QRX*>(TSRL_zalloc(sizeof(TSRL_QRX)));
  if (qrx == nullptr) return nullptr;
  qrx->libctx = args->libctx;
  qrx->propq = args->propq;
  qrx->demux = args->demux;
  qrx->short_conn_id_len = args->short_conn_id_len;
  qrx->max_deferred = args->max_deferred;
  for (size_t i = 0; i < kQuicPnSpaceNum; ++i) qrx->largest_pn[i] = args->init_largest_pn[i];
  qrx->init_key_phase_bit = args->init_key_phase_bit;
  return qrx;
}

void tsrl_qrx_free(TSRL_QRX* qrx) {
  if (qrx == nullptr) return;
  tsrl_qrx_drop_received(qrx);
  for (uint32_t l = 0; l < kQuicEncLevelNum; ++l) tsrl_qrl_enc_level_set_discard(&qrx->el_set, l);
  TSRL_free(qrx);
}

void tsrl_qrx_drop_received(TSRL_QRX* qrx) {
  free_rxe_list(&qrx->rx_free);
  free_rxe_list(&qrx->rx_pending);
  release_urxe_list(qrx, &qrx->urx_pending);
  release_urxe_list(qrx, &qrx->urx_deferred);
  qrx->num_deferred = 0;
}

void tsrl_qrx_inject_urxe(TSRL_QRX* qrx, QUIC_URXE* e) {
  e->deferred = 0;
  e->processed = 0;
  e->hpr_removed = 0;
  tsrl_quic_urxe_insert_tail(&qrx->urx_pending, e);
  if (qrx->msg_callback != nullptr)
    qrx->msg_callback(0, kQrxMsgVersion, kQrxMsgDatagram, tsrl_quic_urxe_data(e), e->data_len,
                      qrx->msg_callback_ssl, qrx->msg_callback_arg);
}

int tsrl_qrx_provide_secret(TSRL_QRX* qrx, uint32_t enc_level, uint32_t suite_id, EVP_MD* md,
                            const unsigned char* secret, size_t secret_len) {
  if (enc_level >= kQuicEncLevelNum)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  // Only the 1-RTT level has a key phase.
  const unsigned char phase = enc_level == kQuicEncLevel1Rtt ? qrx->init_key_phase_bit : 0;
  if (!tsrl_qrl_enc_level_set_provide_secret(&qrx->el_set, qrx->libctx, qrx->propq, enc_level,
                                             suite_id, md, secret, secret_len, phase, 0))
    return 0;
  requeue_deferred(qrx);
  return 1;
}

int tsrl_qrx_discard_enc_level(TSRL_QRX* qrx, uint32_t enc_level) {
  if (enc_level >= kQuicEncLevelNum)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  tsrl_qrl_enc_level_set_discard(&qrx->el_set, enc_level);
  return 1;
}

void tsrl_qrx_allow_1rtt_processing(TSRL_QRX* qrx) {
  if (qrx->allow_1rtt) return;
  qrx->allow_1rtt = 1;
  requeue_deferred(qrx);
}

int tsrl_qrx_read_pkt(TSRL_QRX* qrx, TSRL_QRX_PKT** pkt) {
  if (qrx->rx_pending.head == nullptr) process_pending_urxl(qrx);
  QRX_RXE* e = qrx->rx_pending.head;
  if (e == nullptr) return 0;
  rxe_remove(&qrx->rx_pending, e);
  e->refcount = 1;
  e->pkt.hdr = &e->hdr;
  e->pkt.peer = BIO_ADDR_family(&e->peer) != 0 ? &e->peer : nullptr;
  e->pkt.local = BIO_ADDR_family(&e->local) != 0 ? &e->local : nullptr;
  e->pkt.pn = e->pn;
  e->pkt.time = e->time;
  e->pkt.datagram_len = e->datagram_len;
  e->pkt.key_epoch = e->key_epoch;
  e->pkt.datagram_id = e->datagram_id;
  e->pkt.qrx = qrx;
  *pkt = &e->pkt;
  return 1;
}

void tsrl_qrx_pkt_up_ref(TSRL_QRX_PKT* pkt) {
  if (pkt == nullptr) return;
  ++reinterpret_cast<QRX_RXE*>(pkt)->refcount;
}

void tsrl_qrx_pkt_release(TSRL_QRX_PKT* pkt) {
  if (pkt == nullptr) return;
  auto* e = reinterpret_cast<QRX_RXE*>(pkt);
  if (e->refcount == 0 || --e->refcount != 0) return;
  TSRL_QRX* qrx = pkt->qrx;
  pkt->hdr = nullptr;
  pkt->peer = nullptr;
  pkt->local = nullptr;
  if (qrx->rx_free.num >= kMaxFreeRxe) {
    TSRL_free(e);
    return;
  }
  rxe_insert_tail(&qrx->rx_free, e);
}

int tsrl_qrx_processed_read_pending(const TSRL_QRX* qrx) {
  return qrx->rx_pending.head != nullptr ? 1 : 0;
}

int tsrl_qrx_next_pkt_in_datagram(const TSRL_QRX* qrx, uint64_t datagram_id) {
  const QRX_RXE* e = qrx->rx_pending.head;
  return e != nullptr && e->datagram_id == datagram_id ? 1 : 0;
}

int tsrl_qrx_unprocessed_read_pending(const TSRL_QRX* qrx) {
  return qrx->urx_pending.head != nullptr || qrx->urx_deferred.head != nullptr ? 1 : 0;
}

uint64_t tsrl_qrx_get_bytes_received(TSRL_QRX* qrx, int clear) {
  const uint64_t n = qrx->bytes_received;
  if (clear) qrx->bytes_received = 0;
  return n;
}

void tsrl_qrx_set_late_validation_cb(TSRL_QRX* qrx, tsrl_qrx_late_validation_cb cb, void* arg) {
  qrx->validation_cb = cb;
  qrx->validation_cb_arg = arg;
}

void tsrl_qrx_set_key_update_cb(TSRL_QRX* qrx, tsrl_qrx_key_update_cb cb, void* arg) {
  qrx->key_update_cb = cb;
  qrx->key_update_cb_arg = arg;
}

void tsrl_qrx_set_msg_callback(TSRL_QRX* qrx, tsrl_qrx_msg_cb cb, SSL* ssl) {
  qrx->msg_callback = cb;
  qrx->msg_callback_ssl = ssl;
}

void tsrl_qrx_set_msg_callback_arg(TSRL_QRX* qrx, void* arg) { qrx->msg_callback_arg = arg; }

uint64_t tsrl_qrx_get_key_epoch(TSRL_QRX* qrx) {
  const TSRL_QRL_ENC_LEVEL* el = get_1rtt(qrx);
  return el != nullptr ? el->key_epoch : kAllOnes;
}

int tsrl_qrx_key_update_timeout(TSRL_QRX* qrx, int normal) {
  const TSRL_QRL_ENC_LEVEL* el = get_1rtt(qrx);
  if (el == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  if (el->state == kQrlElStateProvUpdating &&
      !tsrl_qrl_enc_level_set_key_update_done(&qrx->el_set, kQuicEncLevel1Rtt))
    return 0;
  if (normal && el->state == kQrlElStateProvCooldown &&
      !tsrl_qrl_enc_level_set_key_cooldown_done(&qrx->el_set, kQuicEncLevel1Rtt))
    return 0;
  return 1;
}

uint64_t tsrl_qrx_get_cur_forged_pkt_count(const TSRL_QRX* qrx) { return qrx->forged_pkt_count; }

uint64_t tsrl_qrx_get_max_forged_pkt_count(TSRL_QRX* qrx, uint32_t enc_level) {
  const TSRL_QRL_ENC_LEVEL* el = tsrl_qrl_enc_level_set_get(&qrx->el_set, enc_level, 1);
  return el != nullptr ? tsrl_qrl_get_suite_max_forged_pkt(el->suite_id) : kAllOnes;
}
