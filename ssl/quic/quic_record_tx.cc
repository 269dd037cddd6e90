// The TX record layer: packets are serialised and protected straight into the datagram under
// construction, datagrams wait in a queue and go to the network BIO in batches. Entries are
// recycled through a free list, so that a connection in its steady state allocates nothing.
#include "ssl/quic/quic_record_tx.h"

#include <climits>
#include <cstring>

#include "internal/bsd_socket.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "ssl/quic/quic_list.h"
#include "tessrel/err.h"

// One datagram: its bytes follow the record.
struct QUIC_TXE {
  // One pair of links serves the free list and the pending list, so an entry is in at most one of
  // them; the entry under construction is in neither.
  QUIC_TXE* prev;
  QUIC_TXE* next;
  size_t data_len;
  // Room for datagram bytes after the record, the record itself not counted. It can differ from
  // the current MDPL when that was changed after the allocation.
  size_t alloc_len;
  BIO_ADDR peer;
  BIO_ADDR local;
};

namespace {

// The room a datagram must still have for the smallest unprotected and protected packet.
constexpr size_t kMinRoomPlain = kQuicMinPktLen;
constexpr size_t kMinRoomProtected = kQuicMinValidPktLen;

// What writing into an entry can come to.
enum class TxeWrite { kOk, kNoRoom, kFail };

// The bytes start right after the record in the same allocation, so a pointer from here goes stale
// when ensure_cons reallocates the entry.
unsigned char* txe_data(QUIC_TXE* e) { return reinterpret_cast<unsigned char*>(e + 1); }

void list_remove(QUIC_TXE_LIST* l, QUIC_TXE* e) {
  tsrl::quic::list_remove<&QUIC_TXE::prev, &QUIC_TXE::next>(l, e);
}

void list_push_tail(QUIC_TXE_LIST* l, QUIC_TXE* e) {
  tsrl::quic::list_insert_tail<&QUIC_TXE::prev, &QUIC_TXE::next>(l, e);
}

void list_free(QUIC_TXE_LIST* l) {
  for (QUIC_TXE* e = l->head; e != nullptr;) {
    // The link must be read before the entry holding it is freed.
    QUIC_TXE* next = e->next;
    TSRL_free(e);
    e = next;
  }
  *l = QUIC_TXE_LIST{};
}

bool addr_empty(const BIO_ADDR* a) { return a == nullptr || a->family == tsrl::net::kAfUnspec; }

// Empty addresses are equal to each other; present ones when their bytes are.
bool addr_eq(const BIO_ADDR* a, const BIO_ADDR* b) {
  // A null pointer and an address of unspecified family both count as empty, so a packet without a
  // peer matches a datagram without one but not a datagram that has one.
  if (addr_empty(a) || addr_empty(b)) return addr_empty(a) && addr_empty(b);
  return std::memcmp(a, b, sizeof(BIO_ADDR)) == 0;
}

void addr_set(BIO_ADDR* dst, const BIO_ADDR* src) {
  if (addr_empty(src))
    BIO_ADDR_clear(dst);
  else
    *dst = *src;
}

// The encryption level of a packet type; false for the unprotected types and unknown ones.
bool type_enc_level(uint32_t type, uint32_t* enc_level) {
  *enc_level = tsrl_quic_pkt_type_to_enc_level(type);
  // The level count stands for "no level" here, and must not be used to index the level set.
  return *enc_level != kQuicEncLevelNum;
}

bool type_is_plain(uint32_t type) {
  return type == kQuicPktTypeRetry || type == kQuicPktTypeVersionNeg;
}

// A short header has no Length field, and Retry and Version Negotiation stand alone.
bool type_must_be_last(uint32_t type) { return type_is_plain(type) || type == kQuicPktType1Rtt; }

// Asks for a provisioned level, so null means that the level cannot protect packets now; callers
// treat that as failure or answer with a fallback value.
TSRL_QRL_ENC_LEVEL* prov_el(TSRL_QTX* qtx, uint32_t enc_level) {
  return tsrl_qrl_enc_level_set_get(&qtx->el_set, enc_level, 1);
}

// A fresh entry from the free list or the allocator; its allocation grown to the MDPL.
QUIC_TXE* take_entry(TSRL_QTX* qtx) {
  // Keeps the allocation size below from wrapping round.
  if (qtx->mdpl > SIZE_MAX - sizeof(QUIC_TXE)) return nullptr;
  // A recycled entry may be smaller than the MDPL. It is returned as it is, and ensure_cons
  // enlarges it.
  QUIC_TXE* e = qtx->free.head;
  if (e != nullptr) {
    list_remove(&qtx->free, e);
  } else {
    e = static_cast<QUIC_TXE*>(TSRL_malloc(sizeof(QUIC_TXE) + qtx->mdpl));
    if (e == nullptr) return nullptr;
    e->prev = e->next = nullptr;
    e->alloc_len = qtx->mdpl;
  }
  // A recycled entry still carries the length of its last datagram. Its addresses are stale too,
  // until tsrl_qtx_write_pkt sets them for the first packet.
  e->data_len = 0;
  return e;
}

// Makes sure there is a datagram under construction with MDPL bytes of room.
bool ensure_cons(TSRL_QTX* qtx) {
  if (qtx->cons == nullptr) {
    QUIC_TXE* e = take_entry(qtx);
    if (e == nullptr) return false;
    qtx->cons = e;
    qtx->cons_count = 0;
  }
  QUIC_TXE* e = qtx->cons;
  if (e->alloc_len < qtx->mdpl) {
    // The MDPL grew since the entry was made. The entry is in no list while it moves.
    if (qtx->mdpl > SIZE_MAX - sizeof(QUIC_TXE)) return false;
    // Reallocation keeps the packets already written. On failure the old block stays valid and
    // remains the datagram under construction, so nothing is lost.
    auto* grown = static_cast<QUIC_TXE*>(TSRL_realloc(e, sizeof(QUIC_TXE) + qtx->mdpl));
    if (grown == nullptr) return false;
    grown->alloc_len = qtx->mdpl;
    qtx->cons = grown;
  }
  return true;
}

void report(TSRL_QTX* qtx, int content_type, const void* buf, size_t len) {
  if (qtx->msg_callback != nullptr)
    qtx->msg_callback(1, kQtxMsgVersion, content_type, buf, len, qtx->msg_callback_ssl,
                      qtx->msg_callback_arg);
}

// The nonce of RFC 9001 section 5.3: the IV with the packet number XORed into its last bytes.
bool make_nonce(const unsigned char* iv, size_t iv_len, uint64_t pn, unsigned char* nonce) {
  // The packet number fills eight bytes, so a shorter IV would be indexed before its start, and a
  // longer one would overrun the nonce buffer.
  if (iv_len < sizeof(pn) || iv_len > kQrlIvStorageLen) return false;
  std::memcpy(nonce, iv, iv_len);
  // Works from the lowest byte backwards: with a 12-byte IV and packet number 0x0102, byte 11 is
  // XORed with 0x02, byte 10 with 0x01, and the rest stay as in the IV.
  for (size_t i = 0; i < sizeof(pn); ++i)
    nonce[iv_len - 1 - i] ^= static_cast<unsigned char>(pn >> (8 * i));
  return true;
}

// Encrypts the payload after the serialised header at `hdr_start` (already counted in the entry's
// length), appends the tag and protects the header.
int encrypt_into_txe(TSRL_QTX* qtx, QUIC_TXE* e, uint32_t enc_level, uint64_t pn,
                     const unsigned char* hdr_start, size_t hdr_len, const TSRL_QTX_IOVEC* iov,
                     size_t num_iov, QUIC_PKT_HDR_PTRS* ptrs) {
  TSRL_QRL_ENC_LEVEL* el = prov_el(qtx, enc_level);
  if (el == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  // Tested before anything is encrypted: with a limit of N, the packet that finds op_count at N is
  // refused.
  if (el->op_count >= tsrl_qrl_get_suite_max_pkt(el->suite_id))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_MAXIMUM_ENCRYPTED_PKTS_REACHED);
  // The sending side keeps its current key in slot 0 only.
  EVP_CIPHER_CTX* cctx = el->cctx[0];
  if (cctx == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  unsigned char nonce[kQrlIvStorageLen];
  if (!make_nonce(el->iv[0], tsrl_qrl_get_suite_cipher_iv_len(el->suite_id), pn, nonce))
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  int l = 0;
  // The null cipher and key keep what the context already holds, and only the nonce changes. The
  // update with a null output feeds the header in as associated data, so it is authenticated in
  // the form it has before header protection.
  if (hdr_len > INT_MAX || !EVP_CipherInit_ex(cctx, nullptr, nullptr, nullptr, nonce, 1) ||
      !EVP_CipherUpdate(cctx, nullptr, &l, hdr_start, static_cast<int>(hdr_len)))
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_EVP_LIB);
  for (size_t i = 0; i < num_iov; ++i) {
    const size_t n = iov[i].buf_len;
    if (n == 0) continue;
    // An AEAD cipher gives out as many bytes as it takes in, so a different count is an error. The
    // same holds for the final call, which must produce nothing.
    if (n > INT_MAX ||
        !EVP_CipherUpdate(cctx, txe_data(e) + e->data_len, &l, iov[i].buf, static_cast<int>(n)) ||
        static_cast<size_t>(l) != n)
      return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_EVP_LIB);
    e->data_len += n;
  }
  if (!EVP_CipherFinal_ex(cctx, txe_data(e) + e->data_len, &l) || l != 0 ||
      EVP_CIPHER_CTX_ctrl(cctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(el->tag_len),
                          txe_data(e) + e->data_len) <= 0)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_EVP_LIB);
  e->data_len += el->tag_len;
  // Must come after the payload is encrypted: header protection takes its sample from the
  // ciphertext, and the associated data above needed the unmasked header.
  if (!tsrl_quic_hdr_protector_encrypt(&el->hpr, ptrs)) return 0;
  ++el->op_count;
  return 1;
}

// Writes one packet at the end of the entry; the entry's length is as before on any failure.
TxeWrite write_into_txe(TSRL_QTX* qtx, QUIC_TXE* e, QUIC_PKT_HDR* hdr, const TSRL_QTX_IOVEC* iov,
                        size_t num_iov, uint64_t pn) {
  const size_t orig_len = e->data_len;
  uint32_t enc_level = 0;
  const bool is_protected = type_enc_level(hdr->type, &enc_level);
  // An entry made under a larger MDPL holds more than the MDPL now allows: the smaller bounds.
  const size_t limit = e->alloc_len < qtx->mdpl ? e->alloc_len : qtx->mdpl;
  // The comparison avoids an underflow: if the MDPL drops to 1200 while 1300 bytes are already
  // written, the room is 0 and the caller starts another datagram.
  const size_t room = limit > e->data_len ? limit - e->data_len : 0;
  if (room < (is_protected ? kMinRoomProtected : kMinRoomPlain)) return TxeWrite::kNoRoom;

  TSRL_QRL_ENC_LEVEL* el = is_protected ? prov_el(qtx, enc_level) : nullptr;
  if (is_protected && el == nullptr) return TxeWrite::kFail;
  // The phase follows the epoch at the moment of writing, so epoch 3 gives phase 1. This
  // overwrites whatever the caller put in the header.
  if (hdr->type == kQuicPktType1Rtt) hdr->key_phase = el->key_epoch & 1;

  size_t payload_len = 0;
  for (size_t i = 0; i < num_iov; ++i) {
    if (iov[i].buf_len > SIZE_MAX - payload_len) return TxeWrite::kFail;
    payload_len += iov[i].buf_len;
  }
  // A packet without payload is refused for every type; buffers that are all empty count as none.
  if (payload_len == 0) return TxeWrite::kFail;
  if (is_protected) {
    if (el->tag_len > SIZE_MAX - payload_len) return TxeWrite::kFail;
    // The tag counts as payload from here on, both for the header's length and for the room check.
    payload_len += el->tag_len;
  }
  hdr->data = nullptr;
  // Set before the header is measured, because the Length field of a long header is a
  // variable-length integer whose size depends on this value.
  hdr->len = payload_len;
  const size_t hdr_len = tsrl_quic_wire_get_encoded_pkt_hdr_len(hdr->dst_conn_id.id_len, hdr);
  if (hdr_len == 0) return TxeWrite::kFail;
  // Testing the header first keeps the subtraction from wrapping. With 800 bytes of room and a
  // 20-byte header, a payload of 780 bytes including the tag fits and 781 does not.
  if (hdr_len > room || payload_len > room - hdr_len) return TxeWrite::kNoRoom;
  // Fills the truncated packet number into the header before it is serialised. Retry and Version
  // Negotiation packets carry no packet number.
  if (!type_is_plain(hdr->type) && !tsrl_quic_wire_encode_pkt_hdr_pn(pn, hdr->pn, hdr->pn_len))
    return TxeWrite::kFail;

  unsigned char* hdr_start = txe_data(e) + e->data_len;
  QUIC_PKT_HDR_PTRS ptrs;
  WPACKET wpkt;
  if (!WPACKET_init_static_len(&wpkt, hdr_start, room, 0)) return TxeWrite::kFail;
  if (!tsrl_quic_wire_encode_pkt_hdr(&wpkt, hdr->dst_conn_id.id_len, hdr, &ptrs) ||
      !WPACKET_finish(&wpkt)) {
    WPACKET_cleanup(&wpkt);
    return TxeWrite::kFail;
  }
  // The callback sees the header while it is still readable, before encrypt_into_txe masks parts
  // of it.
  report(qtx, kQtxMsgPacket, hdr_start, hdr_len);
  // The payload is written at the entry's length, so the header has to be counted first; a failed
  // encryption takes it back below.
  e->data_len += hdr_len;

  if (!is_protected) {
    for (size_t i = 0; i < num_iov; ++i) {
      if (iov[i].buf_len == 0) continue;
      std::memcpy(txe_data(e) + e->data_len, iov[i].buf, iov[i].buf_len);
      e->data_len += iov[i].buf_len;
    }
  } else if (!encrypt_into_txe(qtx, e, enc_level, pn, hdr_start, hdr_len, iov, num_iov, &ptrs)) {
    e->data_len = orig_len;
    return TxeWrite::kFail;
  }
  // The event log of a sent packet: this system writes none, so only its instance is asked for.
  if (qtx->get_qlog_cb != nullptr) (void)qtx->get_qlog_cb(qtx->get_qlog_cb_arg);
  return TxeWrite::kOk;
}

}  // namespace

TSRL_QTX* tsrl_qtx_new(const TSRL_QTX_ARGS* args) {
  if (args->mdpl < kQtxMinMdpl) return nullptr;
  // Zeroed memory is the valid starting state: empty lists, no datagram under construction, no
  // callbacks and every level unprovisioned.
  auto* qtx = static_cast<TSRL_QTX*>(TSRL_zalloc(sizeof(TSRL_QTX)));
  if (qtx == nullptr) return nullptr;
  qtx->libctx = args->libctx;
  qtx->propq = args->propq;
  qtx->bio = args->bio;
  qtx->mdpl = args->mdpl;
  qtx->get_qlog_cb = args->get_qlog_cb;
  qtx->get_qlog_cb_arg = args->get_qlog_cb_arg;
  return qtx;
}

void tsrl_qtx_free(TSRL_QTX* qtx) {
  if (qtx == nullptr) return;
  list_free(&qtx->pending);
  list_free(&qtx->free);
  TSRL_free(qtx->cons);
  // The level set is embedded in the object and its levels own digests and cipher contexts, so
  // they are discarded before the object is freed. The BIO is left alone.
  for (uint32_t l = 0; l < kQuicEncLevelNum; ++l) tsrl_qrl_enc_level_set_discard(&qtx->el_set, l);
  TSRL_free(qtx);
}

int tsrl_qtx_provide_secret(TSRL_QTX* qtx, uint32_t enc_level, uint32_t suite_id, EVP_MD* md,
                            const unsigned char* secret, size_t secret_len) {
  // The last two arguments are the initial key phase, 0, and the mark of a sending level.
  return tsrl_qrl_enc_level_set_provide_secret(&qtx->el_set, qtx->libctx, qtx->propq, enc_level,
                                               suite_id, md, secret, secret_len, 0, 1);
}

void tsrl_qtx_discard_enc_level(TSRL_QTX* qtx, uint32_t enc_level) {
  tsrl_qrl_enc_level_set_discard(&qtx->el_set, enc_level);
}

int tsrl_qtx_is_enc_level_provisioned(TSRL_QTX* qtx, uint32_t enc_level) {
  return prov_el(qtx, enc_level) != nullptr;
}

int tsrl_qtx_calculate_ciphertext_payload_len(TSRL_QTX* qtx, uint32_t enc_level,
                                              size_t plaintext_len, size_t* ciphertext_len) {
  *ciphertext_len = 0;
  const TSRL_QRL_ENC_LEVEL* el = prov_el(qtx, enc_level);
  if (el == nullptr || plaintext_len > SIZE_MAX - el->tag_len) return 0;
  *ciphertext_len = plaintext_len + el->tag_len;
  return 1;
}

int tsrl_qtx_calculate_plaintext_payload_len(TSRL_QTX* qtx, uint32_t enc_level,
                                             size_t ciphertext_len, size_t* plaintext_len) {
  *plaintext_len = 0;
  const TSRL_QRL_ENC_LEVEL* el = prov_el(qtx, enc_level);
  // A length equal to the tag is refused too, since it leaves no plaintext: with a 16-byte tag, 17
  // gives 1 and 16 fails.
  if (el == nullptr || ciphertext_len <= el->tag_len) return 0;
  *plaintext_len = ciphertext_len - el->tag_len;
  return 1;
}

void tsrl_qtx_set_bio(TSRL_QTX* qtx, BIO* bio) { qtx->bio = bio; }

int tsrl_qtx_set_mdpl(TSRL_QTX* qtx, size_t mdpl) {
  if (mdpl < kQtxMinMdpl) return 0;
  // Existing entries are not touched. ensure_cons enlarges smaller ones when they are next used,
  // and write_into_txe holds larger ones to the new value.
  qtx->mdpl = mdpl;
  return 1;
}

size_t tsrl_qtx_get_mdpl(TSRL_QTX* qtx) { return qtx->mdpl; }

size_t tsrl_qtx_get_queue_len_datagrams(TSRL_QTX* qtx) { return qtx->pending_count; }
size_t tsrl_qtx_get_queue_len_bytes(TSRL_QTX* qtx) { return qtx->pending_bytes; }
size_t tsrl_qtx_get_cur_dgram_len_bytes(TSRL_QTX* qtx) {
  return qtx->cons != nullptr ? qtx->cons->data_len : 0;
}
// Counts packets in the datagram under construction only; it returns to 0 once that datagram is
// finished, even while it still waits in the queue.
size_t tsrl_qtx_get_unflushed_pkt_count(TSRL_QTX* qtx) { return qtx->cons_count; }

int tsrl_qtx_trigger_key_update(TSRL_QTX* qtx) {
  // Packets already written keep the protection they were given; only later ones are affected.
  return tsrl_qrl_enc_level_set_key_update(&qtx->el_set, kQuicEncLevel1Rtt);
}

uint64_t tsrl_qtx_get_cur_epoch_pkt_count(TSRL_QTX* qtx, uint32_t enc_level) {
  const TSRL_QRL_ENC_LEVEL* el = prov_el(qtx, enc_level);
  // Without keys this and the maximum below are both all ones, so a caller comparing the two finds
  // the limit reached rather than an unused key.
  return el != nullptr ? el->op_count : ~uint64_t{0};
}

uint64_t tsrl_qtx_get_max_epoch_pkt_count(TSRL_QTX* qtx, uint32_t enc_level) {
  const TSRL_QRL_ENC_LEVEL* el = prov_el(qtx, enc_level);
  return el != nullptr ? tsrl_qrl_get_suite_max_pkt(el->suite_id) : ~uint64_t{0};
}

uint64_t tsrl_qtx_get_key_epoch(TSRL_QTX* qtx) {
  const TSRL_QRL_ENC_LEVEL* el = prov_el(qtx, kQuicEncLevel1Rtt);
  return el != nullptr ? el->key_epoch : 0;
}

void tsrl_qtx_set_mutator(TSRL_QTX* qtx, tsrl_qtx_mutatecb mutatecb,
                          tsrl_qtx_finishmutatecb finishmutatecb, void* mutatearg) {
  qtx->mutatecb = mutatecb;
  qtx->finishmutatecb = finishmutatecb;
  qtx->mutatearg = mutatearg;
}

void tsrl_qtx_set_qlog_cb(TSRL_QTX* qtx, tsrl_qtx_get_qlog_cb get_qlog_cb, void* get_qlog_cb_arg) {
  qtx->get_qlog_cb = get_qlog_cb;
  qtx->get_qlog_cb_arg = get_qlog_cb_arg;
}

void tsrl_qtx_set_msg_callback(TSRL_QTX* qtx, tsrl_qtx_msg_cb msg_callback, SSL* msg_callback_ssl) {
  qtx->msg_callback = msg_callback;
  qtx->msg_callback_ssl = msg_callback_ssl;
}

void tsrl_qtx_set_msg_callback_arg(TSRL_QTX* qtx, void* msg_callback_arg) {
  qtx->msg_callback_arg = msg_callback_arg;
}

int tsrl_qtx_write_pkt(TSRL_QTX* qtx, const TSRL_QTX_PKT* pkt) {
  if (pkt->hdr == nullptr) return 0;
  const uint32_t type = pkt->hdr->type;
  uint32_t enc_level = 0;
  // Type and keys are checked before the datagram under construction is touched, so a packet
  // refused here does not close it.
  if (type_enc_level(type, &enc_level)) {
    if (prov_el(qtx, enc_level) == nullptr) return 0;
  } else if (!type_is_plain(type)) {
    return 0;
  }

  // Closing first, together with the closing after the write, makes a Retry or Version Negotiation
  // packet the sole one in its datagram. Other packets close it only when an address differs,
  // because a datagram has one peer and one local address.
  if (type_is_plain(type)) {
    tsrl_qtx_finish_dgram(qtx);
  } else if (qtx->cons != nullptr && qtx->cons->data_len > 0 &&
             (!addr_eq(&qtx->cons->peer, pkt->peer) || !addr_eq(&qtx->cons->local, pkt->local))) {
    tsrl_qtx_finish_dgram(qtx);
  }

  // Runs at most twice: after a lack of room the datagram is finished, so the second pass is no
  // longer coalescing and any failure ends the call.
  for (;;) {
    // Must be read before ensure_cons, which may create the entry. An entry left empty by a failed
    // write does not count, so its addresses are set anew.
    const bool coalescing = qtx->cons != nullptr && qtx->cons->data_len > 0;
    if (!ensure_cons(qtx)) return 0;
    QUIC_TXE* e = qtx->cons;
    if (!coalescing) {
      addr_set(&e->peer, pkt->peer);
      addr_set(&e->local, pkt->local);
    }
    QUIC_PKT_HDR* hdr = pkt->hdr;
    const TSRL_QTX_IOVEC* iov = pkt->iovec;
    size_t num_iov = pkt->num_iovec;
    // Called again on the second pass with the caller's original header and buffers, since the
    // finish callback may have released the first result.
    if (qtx->mutatecb != nullptr &&
        !qtx->mutatecb(pkt->hdr, pkt->iovec, pkt->num_iovec, &hdr, &iov, &num_iov, qtx->mutatearg))
      return 0;
    const TxeWrite res = write_into_txe(qtx, e, hdr, iov, num_iov, pkt->pn);
    if (qtx->mutatecb != nullptr && qtx->finishmutatecb != nullptr)
      qtx->finishmutatecb(qtx->mutatearg);
    if (res == TxeWrite::kOk) break;
    if (res == TxeWrite::kNoRoom && coalescing) {
      // The packet may still fit a datagram of its own.
      tsrl_qtx_finish_dgram(qtx);
      continue;
    }
    return 0;
  }

  ++qtx->cons_count;
  // Without the coalesce flag the datagram is queued at once. Packets that must be last close it
  // whatever the flag says.
  if (type_must_be_last(type) || (pkt->flags & kQtxPktFlagCoalesce) == 0)
    tsrl_qtx_finish_dgram(qtx);
  return 1;
}

void tsrl_qtx_finish_dgram(TSRL_QTX* qtx) {
  QUIC_TXE* e = qtx->cons;
  if (e == nullptr) return;
  if (e->data_len == 0) {
    // Nothing was written, so the entry is recycled and no empty datagram reaches the network.
    list_push_tail(&qtx->free, e);
  } else {
    list_push_tail(&qtx->pending, e);
    ++qtx->pending_count;
    qtx->pending_bytes += e->data_len;
  }
  // The list holds the entry now; keeping the pointer would let the next write append to a queued
  // datagram.
  qtx->cons = nullptr;
  qtx->cons_count = 0;
  ++qtx->datagram_count;
}

namespace {

BIO_ADDR* msg_addr(BIO_ADDR* a) { return addr_empty(a) ? nullptr : a; }

void fill_msg(QUIC_TXE* e, BIO_MSG* m) {
  // The message points into the entry and copies nothing, so it is good only as long as the entry
  // is not reused or freed.
  m->data = txe_data(e);
  m->data_len = e->data_len;
  m->peer = msg_addr(&e->peer);
  m->local = msg_addr(&e->local);
  m->flags = 0;
}

// Moves the oldest queued datagram to the free list.
void release_head(TSRL_QTX* qtx) {
  QUIC_TXE* e = qtx->pending.head;
  // Has to leave this list before joining the other, as both use the same links.
  list_remove(&qtx->pending, e);
  --qtx->pending_count;
  qtx->pending_bytes -= e->data_len;
  list_push_tail(&qtx->free, e);
}

}  // namespace

int tsrl_qtx_flush_net(TSRL_QTX* qtx) {
  if (qtx->pending.head == nullptr) return kQtxFlushNetResOk;
  if (qtx->bio == nullptr) return kQtxFlushNetResPermanentFail;
  size_t total = 0;
  while (qtx->pending.head != nullptr) {
    // Each round takes up to 32 from the head: 70 queued datagrams go as 32, 32 and 6 if the BIO
    // accepts them all.
    BIO_MSG msgs[kQtxMaxMsgsPerSend];
    size_t n = 0;
    for (QUIC_TXE* e = qtx->pending.head; e != nullptr && n < kQtxMaxMsgsPerSend; e = e->next)
      fill_msg(e, &msgs[n++]);
    size_t sent = 0;
    // The mark lets a "try again" error be dropped without losing errors queued earlier. On a
    // permanent failure only the mark is removed, so the caller can still read the cause.
    ERR_set_mark();
    if (!BIO_sendmmsg(qtx->bio, msgs, sizeof(BIO_MSG), n, 0, &sent)) {
      if (BIO_err_is_non_fatal(static_cast<unsigned int>(ERR_peek_last_error()))) {
        // Full for now: the datagrams wait for the next flush.
        ERR_pop_to_mark();
        break;
      }
      ERR_clear_last_mark();
      return kQtxFlushNetResPermanentFail;
    }
    ERR_clear_last_mark();
    // Success with nothing sent would otherwise repeat the same batch forever.
    if (sent == 0) break;
    if (sent > n) sent = n;
    // Messages were filled in queue order, so the first ones match the head. After a partial send
    // the rest stay queued and open the next batch.
    for (size_t i = 0; i < sent; ++i) {
      report(qtx, kQtxMsgDatagram, msgs[i].data, msgs[i].data_len);
      release_head(qtx);
    }
    total += sent;
  }
  // If 40 are queued and the BIO fills up after 32, the result is still success with 8 left; the
  // queue length tells whether anything remains.
  return total > 0 ? kQtxFlushNetResOk : kQtxFlushNetResTransientFail;
}

int tsrl_qtx_pop_net(TSRL_QTX* qtx, BIO_MSG* msg) {
  QUIC_TXE* e = qtx->pending.head;
  if (e == nullptr) return 0;
  fill_msg(e, msg);
  // Releasing only moves the entry to the free list, so the memory the message points to is not
  // freed here.
  release_head(qtx);
  return 1;
}
