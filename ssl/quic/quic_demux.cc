// The datagram demultiplexer: batched receives into a pool of reusable entries, each datagram
// handed on with the destination connection id of its first packet.
#include "ssl/quic/quic_demux.h"

#include <cstring>

#include "internal/mem.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "tessrel/err.h"

namespace {

using tsrl::quic::list_insert_after;

// An entry for n datagram bytes, unlinked and empty; null when too large or out of memory.
QUIC_URXE* urxe_alloc(size_t n) {
  if (n > SIZE_MAX - sizeof(QUIC_URXE)) return nullptr;
  auto* e = static_cast<QUIC_URXE*>(TSRL_malloc(sizeof(QUIC_URXE) + n));
  if (e == nullptr) return nullptr;
  std::memset(e, 0, sizeof(*e));
  e->alloc_len = n;
  return e;
}

void free_list(QUIC_URXE_LIST* l) {
  while (QUIC_URXE* e = l->head) {
    tsrl_quic_urxe_remove(l, e);
    TSRL_free(e);
  }
}

// Enlarges a free entry in place in the free list; the entry (moved or not) is returned through
// *e, and stays as it was when reallocation fails.
bool urxe_resize(QUIC_DEMUX* d, QUIC_URXE** e, size_t n) {
  QUIC_URXE* old = *e;
  if (old->demux_state != kQuicUrxeStateFree || n > SIZE_MAX - sizeof(QUIC_URXE)) return false;
  QUIC_URXE* prev = old->urxe_prev;
  tsrl_quic_urxe_remove(&d->urx_free, old);
  auto* grown = static_cast<QUIC_URXE*>(TSRL_realloc(old, sizeof(QUIC_URXE) + n));
  QUIC_URXE* put = grown != nullptr ? grown : old;
  list_insert_after<&QUIC_URXE::urxe_prev, &QUIC_URXE::urxe_next>(&d->urx_free, prev, put);
  *e = put;
  if (grown == nullptr) return false;
  grown->alloc_len = n;
  return true;
}

// Tops the free list up to `min` entries of the current size.
bool ensure_free(QUIC_DEMUX* d, size_t min) {
  while (d->urx_free.num < min) {
    QUIC_URXE* e = urxe_alloc(d->mtu);
    if (e == nullptr) return false;
    e->demux_state = kQuicUrxeStateFree;
    tsrl_quic_urxe_insert_tail(&d->urx_free, e);
  }
  return true;
}

TSRL_TIME now(const QUIC_DEMUX* d) { return d->now != nullptr ? d->now(d->now_arg) : 0; }

void move_to_pending(QUIC_DEMUX* d, QUIC_URXE* e) {
  tsrl_quic_urxe_remove(&d->urx_free, e);
  e->demux_state = kQuicUrxeStatePending;
  tsrl_quic_urxe_insert_tail(&d->urx_pending, e);
}

// Reads one batch into the free entries that can hold a datagram of the current size: 1, or
// the pump's failure result. Without one (memory is short), nothing is read now: the datagrams
// wait in the network's buffer, and one lost there is recovered as any lost datagram is.
int recv_batch(QUIC_DEMUX* d) {
  BIO_MSG msg[kQuicDemuxMaxMsgsPerCall];
  size_t n = 0;
  for (QUIC_URXE* e = d->urx_free.head; e != nullptr && n < kQuicDemuxMaxMsgsPerCall;
       e = e->urxe_next, ++n) {
    if (e->alloc_len < d->mtu && !urxe_resize(d, &e, d->mtu)) break;
    BIO_ADDR_clear(&e->peer);
    BIO_ADDR_clear(&e->local);
    msg[n].data = tsrl_quic_urxe_data(e);
    msg[n].data_len = e->alloc_len;
    msg[n].peer = &e->peer;
    msg[n].local = d->use_local_addr ? &e->local : nullptr;
    msg[n].flags = 0;
  }
  if (n == 0) return kQuicDemuxPumpTransient;
  size_t got = 0;
  (void)ERR_set_mark();
  if (!BIO_recvmmsg(d->net_bio, msg, sizeof(BIO_MSG), n, 0, &got)) {
    if (BIO_err_is_non_fatal(static_cast<unsigned int>(ERR_peek_last_error()))) {
      (void)ERR_pop_to_mark();
      return kQuicDemuxPumpTransient;
    }
    (void)ERR_clear_last_mark();
    return kQuicDemuxPumpPermanent;
  }
  (void)ERR_clear_last_mark();
  const TSRL_TIME t = now(d);
  for (size_t i = 0; i < got && i < n; ++i) {
    QUIC_URXE* e = d->urx_free.head;
    e->data_len = msg[i].data_len;
    e->time = t;
    e->datagram_id = d->next_datagram_id++;
    move_to_pending(d, e);
  }
  return 1;
}

void hand_on(QUIC_DEMUX* d) {
  while (QUIC_URXE* e = d->urx_pending.head) {
    tsrl_quic_urxe_remove(&d->urx_pending, e);
    // An empty datagram carries no packet: it goes back like one that nobody takes.
    if (e->data_len == 0 || d->default_cb == nullptr) {
      e->demux_state = kQuicUrxeStateFree;
      tsrl_quic_urxe_insert_tail(&d->urx_free, e);
      continue;
    }
    QUIC_CONN_ID dcid{};
    const bool have_id = tsrl_quic_wire_get_pkt_hdr_dst_conn_id(tsrl_quic_urxe_data(e), e->data_len,
                                                                d->short_conn_id_len, &dcid);
    e->demux_state = kQuicUrxeStateIssued;
    d->default_cb(e, d->default_cb_arg, have_id ? &dcid : nullptr);
  }
}

}  // namespace

QUIC_DEMUX* tsrl_quic_demux_new(BIO* net_bio, size_t short_conn_id_len, tsrl_quic_demux_now_fn now,
                                void* now_arg) {
  auto* d = static_cast<QUIC_DEMUX*>(TSRL_zalloc(sizeof(QUIC_DEMUX)));
  if (d == nullptr) return nullptr;
  d->net_bio = net_bio;
  d->short_conn_id_len = short_conn_id_len;
  d->mtu = kQuicDemuxDefaultMtu;
  d->now = now;
  d->now_arg = now_arg;
  if (net_bio != nullptr && BIO_ctrl(net_bio, BIO_CTRL_DGRAM_GET_LOCAL_ADDR_CAP, 0, nullptr) > 0 &&
      BIO_ctrl(net_bio, BIO_CTRL_DGRAM_SET_LOCAL_ADDR_ENABLE, 1, nullptr) > 0)
    d->use_local_addr = 1;
  return d;
}

void tsrl_quic_demux_free(QUIC_DEMUX* demux) {
  if (demux == nullptr) return;
  free_list(&demux->urx_free);
  free_list(&demux->urx_pending);
  TSRL_free(demux);
}

void tsrl_quic_demux_set_bio(QUIC_DEMUX* demux, BIO* net_bio) {
  demux->net_bio = net_bio;
  if (net_bio == nullptr) return;
  const long mtu = BIO_dgram_get_mtu(net_bio);
  if (mtu >= static_cast<long>(kQuicDemuxMinMtu)) demux->mtu = static_cast<size_t>(mtu);
}

int tsrl_quic_demux_set_mtu(QUIC_DEMUX* demux, size_t mtu) {
  if (mtu < kQuicDemuxMinMtu) return 0;
  demux->mtu = mtu;
  return 1;
}

void tsrl_quic_demux_set_default_handler(QUIC_DEMUX* demux, tsrl_quic_demux_cb_fn cb, void* arg) {
  demux->default_cb = cb;
  demux->default_cb_arg = arg;
}

int tsrl_quic_demux_pump(QUIC_DEMUX* demux) {
  if (demux->urx_pending.head == nullptr) {
    // Refused entries are not the network's failure: the batch takes the entries there are,
    // and the refusals leave nothing on the error queue.
    (void)ERR_set_mark();
    (void)ensure_free(demux, kQuicDemuxMaxMsgsPerCall);
    if (demux->net_bio == nullptr) {
      (void)ERR_pop_to_mark();
      return kQuicDemuxPumpTransient;
    }
    const int r = recv_batch(demux);
    if (r == kQuicDemuxPumpPermanent) {
      (void)ERR_clear_last_mark();
      return r;
    }
    (void)ERR_pop_to_mark();
    if (r != 1) return r;
  }
  hand_on(demux);
  return kQuicDemuxPumpOk;
}

int tsrl_quic_demux_inject(QUIC_DEMUX* demux, const unsigned char* buf, size_t buf_len,
                           const BIO_ADDR* peer, const BIO_ADDR* local) {
  if (!ensure_free(demux, 1)) return 0;
  QUIC_URXE* e = demux->urx_free.head;
  if (buf_len > e->alloc_len && !urxe_resize(demux, &e, buf_len)) return 0;
  if (buf_len != 0) std::memcpy(tsrl_quic_urxe_data(e), buf, buf_len);
  e->data_len = buf_len;
  if (peer != nullptr)
    e->peer = *peer;
  else
    BIO_ADDR_clear(&e->peer);
  if (local != nullptr)
    e->local = *local;
  else
    BIO_ADDR_clear(&e->local);
  e->time = now(demux);
  // Its own id, as a received datagram has: a reused entry still holds its last one, and the
  // channel tells coalesced packets from the next datagram's by it.
  e->datagram_id = demux->next_datagram_id++;
  move_to_pending(demux, e);
  hand_on(demux);
  return 1;
}

void tsrl_quic_demux_release_urxe(QUIC_DEMUX* demux, QUIC_URXE* e) {
  // Only an issued entry is the consumer's to give back; anything else is on a list already.
  if (e == nullptr || e->demux_state != kQuicUrxeStateIssued) return;
  e->demux_state = kQuicUrxeStateFree;
  tsrl_quic_urxe_insert_tail(&demux->urx_free, e);
}

void tsrl_quic_demux_reinject_urxe(QUIC_DEMUX* demux, QUIC_URXE* e) {
  if (e == nullptr || e->demux_state != kQuicUrxeStateIssued) return;
  e->demux_state = kQuicUrxeStatePending;
  tsrl_quic_urxe_insert_head(&demux->urx_pending, e);
}

int tsrl_quic_demux_has_pending(const QUIC_DEMUX* demux) {
  return demux->urx_pending.head != nullptr ? 1 : 0;
}
