// The datagram socket BIO: one read or write is one datagram on a UDP socket; it keeps the
// peer of an unconnected socket, the caller's MTU, and shortens the socket's receive time-out
// so that a blocking read returns in time for the caller's timer.
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"

namespace {

namespace net = tsrl::net;

// Sends and receives UDP datagrams on the descriptor in the BIO's num, with its state in ptr. The
// descriptor arrives through BIO_C_SET_FD, which also finds out whether the socket is already
// connected; that flag then decides between send and sendto. A single read shortens the receive
// time-out, calls recvfrom and restores the time-out, and on an unconnected BIO it records the
// sender as the peer for the next write. A failed write, or a read worth retrying, leaves its
// error number in _errno, where the timer and MTU controls pick it up. The batch calls use neither
// peer, _errno nor the timer.
struct DgramData {
  BIO_ADDR peer;
  BIO_ADDR local_addr;
  uint32_t connected;
  uint32_t _errno;
  uint32_t mtu;
  TSRL_TIME next_timeout;
  TSRL_TIME socket_timeout;
  uint32_t peekmode;
  uint8_t local_addr_enabled;
};

constexpr uint64_t kNsPerSec = 1000000000u;

DgramData* data_of(BIO* b) { return static_cast<DgramData*>(b->ptr); }

TSRL_TIME from_timeval(const net::Timeval& tv) {
  return static_cast<uint64_t>(static_cast<int64_t>(tv.tv_sec)) * kNsPerSec +
         static_cast<uint64_t>(static_cast<int64_t>(tv.tv_usec)) * 1000u;
}

// Rounds up to the next microsecond, so that any nonzero time stays nonzero.
net::Timeval to_timeval(TSRL_TIME t) {
  // 1 ns and 1000 ns both yield 1 us, 1001 ns yields 2 us, and 0 stays 0. The test saturates the
  // sum, which would otherwise wrap round to almost nothing for the largest times. Nonzero times
  // must stay nonzero because SO_RCVTIMEO takes zero as no time-out.
  t = t > UINT64_MAX - 999 ? UINT64_MAX : t + 999;
  return net::Timeval{static_cast<int32_t>(t / kNsPerSec),
                      static_cast<int32_t>((t % kNsPerSec) / 1000u)};
}

// A return of 0 may be a datagram of length 0, so the error number decides. The callers set it to
// 0 before the socket call, or a leftover EAGAIN would turn a good empty write into a retry.
bool retryable(int ret) {
  return (ret == 0 || ret == -1) && BIO_dgram_non_fatal_error(net::error_number());
}

bool set_rcv_timeout(int fd, TSRL_TIME t) {
  const net::Timeval tv = to_timeval(t);
  return net::setsockopt(fd, net::kSolSocket, net::kSoRcvTimeo, &tv, sizeof tv) == 0;
}

// Saves the socket's own time-out and replaces it with the time left to next_timeout if that is
// shorter or the socket has none. With a 5 s time-out and 2 s left the read waits 2 s; with 1 s
// and 2 s left nothing changes. A next_timeout of 0 means no timer. dgram_reset_rcv_timeout has to
// follow, or the shortened value would stay on the socket.
void dgram_adjust_rcv_timeout(BIO* b) {
  DgramData* data = data_of(b);
  if (data->next_timeout == 0) return;
  net::Timeval tv{};
  uint32_t sz = sizeof tv;
  if (net::getsockopt(b->num, net::kSolSocket, net::kSoRcvTimeo, &tv, &sz) < 0)
    TSRL_RAISE_SYS("calling getsockopt()");
  else
    data->socket_timeout = from_timeval(tv);
  const TSRL_TIME now = tsrl_time_now();
  TSRL_TIME left = data->next_timeout > now ? data->next_timeout - now : 0;
  // A timer that has already run out leaves 0, which the socket would take as no time-out at all,
  // so the wait is at least 1 us.
  if (left < 1000) left = 1000;
  if ((data->socket_timeout == 0 || data->socket_timeout >= left) && !set_rcv_timeout(b->num, left))
    TSRL_RAISE_SYS("calling setsockopt()");
}

// Writes the saved value back even when it was not shortened. It tests next_timeout as the
// adjusting call did, so next_timeout must not change between the two.
void dgram_reset_rcv_timeout(BIO* b) {
  DgramData* data = data_of(b);
  if (data->next_timeout == 0) return;
  if (!set_rcv_timeout(b->num, data->socket_timeout)) TSRL_RAISE_SYS("calling setsockopt()");
}

int dgram_new(BIO* bi) {
  bi->ptr = TSRL_zalloc(sizeof(DgramData));
  return bi->ptr != nullptr;
}

int dgram_free(BIO* a) {
  if (a == nullptr) return 0;
  // shutdown is the ownership flag: when it is clear, the descriptor stays open for its owner.
  // init keeps a number that was not set from being closed. The DgramData is freed in both cases.
  if (a->shutdown) {
    if (a->init) (void)BIO_closesocket(a->num);
    a->init = 0;
    a->flags = 0;
  }
  TSRL_free(a->ptr);
  a->ptr = nullptr;
  return 1;
}

int dgram_read(BIO* b, char* out, int outl) {
  if (out == nullptr) return 0;
  DgramData* data = data_of(b);
  net::set_error_number(0);
  BIO_ADDR sender;
  std::memset(&sender, 0, sizeof sender);
  uint32_t len = sizeof sender;
  dgram_adjust_rcv_timeout(b);
  // recvfrom takes a whole datagram off the queue, so what does not fit in outl bytes is lost; in
  // peek mode the datagram stays queued for the next read.
  const int ret = net::recvfrom(b->num, out, static_cast<uint32_t>(outl),
                                data->peekmode ? net::kMsgPeek : 0, &sender, &len);
  // An unconnected BIO answers whoever sent the last datagram.
  if (!data->connected && ret >= 0) (void)BIO_ctrl(b, BIO_CTRL_DGRAM_SET_PEER, 0, &sender);
  tsrl::bio::clear_retry_flags(b);
  if (ret == -1 && retryable(ret)) {
    tsrl::bio::set_retry_read(b);
    // The error number is taken before the time-out is restored, since setsockopt can overwrite
    // it.
    data->_errno = static_cast<uint32_t>(net::error_number());
  }
  dgram_reset_rcv_timeout(b);
  return ret;
}

int dgram_write(BIO* b, const char* in, int inl) {
  DgramData* data = data_of(b);
  net::set_error_number(0);
  const int ret = data->connected ? net::send(b->num, in, static_cast<uint32_t>(inl), 0)
                                  : net::sendto(b->num, in, static_cast<uint32_t>(inl), 0,
                                                &data->peer, sizeof data->peer);
  tsrl::bio::clear_retry_flags(b);
  if (retryable(ret)) {
    tsrl::bio::set_retry_write(b);
    data->_errno = static_cast<uint32_t>(net::error_number());
  } else if (ret == -1) {
    // Kept for the MTU-exceeded control as well.
    data->_errno = static_cast<uint32_t>(net::error_number());
  }
  return ret;
}

int dgram_puts(BIO* bp, const char* str) {
  return dgram_write(bp, str, static_cast<int>(std::strlen(str)));
}

// Stores IPv4 addresses only. Null or another family leaves the old peer in place without an
// error, and the controls that set the peer return 1 all the same.
void set_peer(DgramData* data, const void* addr) {
  const auto* a = static_cast<const BIO_ADDR*>(addr);
  if (a != nullptr && a->family == net::kAfInet) (void)BIO_ADDR_copy(&data->peer, a);
}

long copy_peer(DgramData* data, long num, void* ptr) {
  // A num of 0 or above 16 means the whole 16-byte address: 0 and 64 both copy 16 bytes, 8 copies
  // 8. The count copied is the return value.
  const size_t n = num == 0 || num > 16 ? 16 : static_cast<size_t>(num);
  std::memcpy(ptr, &data->peer, n);
  return static_cast<long>(n);
}

// A time-out option into the caller's time value; the library's record is 8 bytes, and a
// longer answer is an error rather than something to copy.
long get_timeout(BIO* b, int32_t name, void* ptr) {
  net::Timeval tv{};
  uint32_t sz = sizeof tv;
  if (net::getsockopt(b->num, net::kSolSocket, name, &tv, &sz) < 0) {
    TSRL_RAISE_SYS("calling getsockopt()");
    return -1;
  }
  if (sz > sizeof tv) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_INTERNAL_ERROR);
  std::memcpy(ptr, &tv, sizeof tv);
  return static_cast<long>(sz);
}

long set_timeout(BIO* b, int32_t name, const void* ptr) {
  if (net::setsockopt(b->num, net::kSolSocket, name, ptr, sizeof(net::Timeval)) < 0) {
    TSRL_RAISE_SYS("calling setsockopt()");
    return -1;
  }
  return 0;
}

long dgram_ctrl_inner(BIO* b, int cmd, long num, void* ptr) {
  DgramData* data = data_of(b);
  switch (cmd) {
    case BIO_CTRL_GET_CLOSE:
      return b->shutdown;
    case BIO_CTRL_SET_CLOSE:
      b->shutdown = static_cast<int32_t>(num);
      return 1;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    // Both only record the address: neither calls connect nor sets the connected flag, so writes
    // keep the socket call they used before.
    case BIO_CTRL_DGRAM_CONNECT:
    case BIO_CTRL_DGRAM_SET_PEER:
      set_peer(data, ptr);
      return 1;
    case BIO_CTRL_DGRAM_SET_CONNECTED:
      if (ptr != nullptr) {
        data->connected = 1;
        set_peer(data, ptr);
      } else {
        // Null returns the BIO to unconnected use: the peer is wiped, and the next sender read or
        // SET_PEER supplies a new one for writes.
        data->connected = 0;
        BIO_ADDR_clear(&data->peer);
      }
      return 1;
    case BIO_CTRL_DGRAM_SET_RECV_TIMEOUT:
      return set_timeout(b, net::kSoRcvTimeo, ptr);
    case BIO_CTRL_DGRAM_GET_RECV_TIMEOUT:
      return get_timeout(b, net::kSoRcvTimeo, ptr);
    case BIO_CTRL_DGRAM_SET_SEND_TIMEOUT:
      return set_timeout(b, net::kSoSndTimeo, ptr);
    case BIO_CTRL_DGRAM_GET_SEND_TIMEOUT:
      return get_timeout(b, net::kSoSndTimeo, ptr);
    case BIO_CTRL_DGRAM_GET_RECV_TIMER_EXP:
    case BIO_CTRL_DGRAM_GET_SEND_TIMER_EXP:
      // EAGAIN is what an expired socket time-out leaves behind. Answering clears it, so one
      // expiry is reported once.
      if (data->_errno == static_cast<uint32_t>(net::kEagain)) {
        data->_errno = 0;
        return 1;
      }
      return 0;
    case BIO_CTRL_DGRAM_MTU_DISCOVER:
    case BIO_CTRL_DGRAM_SET_DONT_FRAG:
      return -1;
    case BIO_CTRL_DGRAM_GET_MTU:
      return data->mtu;
    case BIO_CTRL_DGRAM_SET_MTU:
      data->mtu = static_cast<uint32_t>(num);
      return num;
    case BIO_CTRL_DGRAM_MTU_EXCEEDED:
      if (data->_errno == static_cast<uint32_t>(net::kEmsgsize)) {
        data->_errno = 0;
        return 1;
      }
      return 0;
    case BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT: {
      net::Timeval tv;
      std::memcpy(&tv, ptr, sizeof tv);
      // An absolute time, compared with tsrl_time_now, and not a duration; 0 switches the time-out
      // adjustment off.
      data->next_timeout = from_timeval(tv);
      return 1;
    }
    case BIO_CTRL_DGRAM_GET_PEER:
      return copy_peer(data, num, ptr);
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
      // 548 bytes: 28 is the 20-byte IPv4 header plus the 8-byte UDP header, and 576 is the
      // datagram size that every IPv4 host must accept.
      return 576 - 28;
    case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
      return 28;
    case 50:
    case BIO_CTRL_DGRAM_SET_PEEK_MODE:
      data->peekmode = static_cast<uint32_t>(num);
      return 1;
    case BIO_CTRL_DGRAM_GET_LOCAL_ADDR_ENABLE:
      *static_cast<int*>(ptr) = data->local_addr_enabled;
      return 1;
    case BIO_CTRL_DGRAM_GET_EFFECTIVE_CAPS:
      return BIO_DGRAM_CAP_HANDLES_SRC_ADDR | BIO_DGRAM_CAP_HANDLES_DST_ADDR |
             BIO_DGRAM_CAP_PROVIDES_SRC_ADDR | BIO_DGRAM_CAP_PROVIDES_DST_ADDR;
    case BIO_CTRL_GET_RPOLL_DESCRIPTOR:
    case BIO_CTRL_GET_WPOLL_DESCRIPTOR: {
      auto* pd = static_cast<BIO_POLL_DESCRIPTOR*>(ptr);
      pd->type = BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD;
      pd->value = b->num;
      return 1;
    }
    case BIO_CTRL_DGRAM_DETECT_PEER_ADDR:
      if (data->peer.family == net::kAfUnspec) {
        BIO_ADDR p;
        uint32_t len = sizeof p;
        if (net::getpeername(b->num, &p, &len) < 0 || p.family == net::kAfUnspec) return 0;
        set_peer(data, &p);
      }
      return copy_peer(data, num, ptr);
    case BIO_C_SET_NBIO:
      return BIO_socket_nbio(b->num, num != 0) ? 1 : 0;
    case BIO_C_SET_FD: {
      // The old descriptor is closed under the old ownership flag, so this must come before
      // shutdown takes the new flag from num.
      if (b->shutdown) {
        if (b->init) (void)BIO_closesocket(b->num);
        b->init = 0;
        b->flags = 0;
      }
      b->num = *static_cast<int*>(ptr);
      b->shutdown = static_cast<int32_t>(num);
      b->init = 1;
      union BIO_sock_info_u info;
      info.addr = &data->local_addr;
      // A socket whose local address cannot be read is still accepted: the mark removes the errors
      // of that attempt, and the address is cleared.
      ERR_set_mark();
      if (!BIO_sock_info(b->num, BIO_SOCK_INFO_ADDRESS, &info)) BIO_ADDR_clear(&data->local_addr);
      (void)ERR_pop_to_mark();
      BIO_ADDR p;
      uint32_t len = sizeof p;
      // getpeername succeeds only on a connected socket, so one that was connected before it was
      // handed in goes straight to send.
      if (net::getpeername(b->num, &p, &len) == 0 && p.family == net::kAfInet) {
        (void)BIO_ADDR_copy(&data->peer, &p);
        data->connected = 1;
      }
      return 1;
    }
    case BIO_C_GET_FD:
      if (!b->init) return -1;
      if (ptr != nullptr) *static_cast<int*>(ptr) = b->num;
      return b->num;
    default:
      return 0;
  }
}

long dgram_ctrl(BIO* b, int cmd, long num, void* ptr) {
  const long ret = dgram_ctrl_inner(b, cmd, num, ptr);
  return ret < 0 ? -1 : ret;
}

// One recvfrom into a message's buffer, its sender stored as the message's peer when asked.
int dgram_recv_one(BIO* b, BIO_MSG* msg, int32_t flags) {
  uint32_t len = sizeof(BIO_ADDR);
  return net::recvfrom(b->num, msg->data, static_cast<uint32_t>(msg->data_len), flags, msg->peer,
                       msg->peer != nullptr ? &len : nullptr);
}

// Handles one message at most, whatever num_msg is; processed tells the caller to come back for
// the rest. Sending with a null peer needs a connected socket. On receiving, data_len is the
// buffer size on entry and the datagram's length on return.
int dgram_mmsg(BIO* b, BIO_MSG* msg, size_t num_msg, size_t* processed, bool send) {
  *processed = 0;
  if (num_msg == 0) return 1;
  if (msg->local != nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_LOCAL_ADDR_NOT_AVAILABLE);
  int ret;
  if (send) {
    ret = net::sendto(b->num, msg->data, static_cast<uint32_t>(msg->data_len), 0, msg->peer,
                      msg->peer != nullptr ? sizeof(BIO_ADDR) : 0);
  } else {
    ret = dgram_recv_one(b, msg, 0);
  }
  // A received datagram of length 0 is a datagram like any other (RFC 768 allows it); only a
  // send of a non-empty datagram that moved nothing is a failure.
  if (ret < 0 || (ret == 0 && send && msg->data_len != 0)) {
    ERR_raise(ERR_LIB_SYS, net::error_number());
    return 0;
  }
  msg->data_len = static_cast<size_t>(ret);
  msg->flags = 0;
  *processed = 1;
  return 1;
}

int dgram_sendmmsg(BIO* b, BIO_MSG* msg, size_t /*stride*/, size_t num_msg, uint64_t /*flags*/,
                   size_t* processed) {
  return dgram_mmsg(b, msg, num_msg, processed, true);
}

// The first datagram as a single receive would take it (waiting on a blocking socket); then those
// already queued, without waiting, until the batch is full or the socket has no more: a QUIC
// receiver processes what has arrived before it decides on an ACK (RFC 9000 section 13.2.2).
int dgram_recvmmsg(BIO* b, BIO_MSG* msg, size_t stride, size_t num_msg, uint64_t /*flags*/,
                   size_t* processed) {
  // With room for 8 and 3 datagrams queued, the first comes from here and two more from the loop;
  // the next attempt would block, so processed is 3 and the call succeeds.
  if (!dgram_mmsg(b, msg, num_msg, processed, false)) return 0;
  // A stride that does not step past a whole record leaves one message, as ever.
  if (stride < sizeof(BIO_MSG)) return 1;
  // The would-block that ends the batch is no failure of this call: the error number stays.
  const int32_t saved = net::error_number();
  while (*processed < num_msg) {
    BIO_MSG* m = tsrl::bio::msg_at(msg, stride, *processed);
    // Ends the batch without an error; if the caller starts its next batch at this message,
    // dgram_mmsg reports it.
    if (m->local != nullptr) break;
    const int ret = dgram_recv_one(b, m, net::kMsgDontWait);
    if (ret < 0) break;
    m->data_len = static_cast<size_t>(ret);
    m->flags = 0;
    ++*processed;
  }
  net::set_error_number(saved);
  return 1;
}

constexpr BIO_METHOD kDatagramMethod = {
    BIO_TYPE_DGRAM, "datagram socket", bwrite_conv,    dgram_write,    bread_conv,
    dgram_read,     dgram_puts,        nullptr,        dgram_ctrl,     dgram_new,
    dgram_free,     nullptr,           dgram_sendmmsg, dgram_recvmmsg,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_s_datagram(void) { return &kDatagramMethod; }

BIO* BIO_new_dgram(int fd, int close_flag) {
  BIO* ret = BIO_new(BIO_s_datagram());
  // On this failure fd has not been touched and is still the caller's to close.
  if (ret == nullptr) return nullptr;
  BIO_set_fd(ret, fd, close_flag);
  return ret;
}

int BIO_dgram_non_fatal_error(int err) {
  switch (err) {
    case net::kEintr:
    case net::kEagain:
    case net::kEinprogress:
    case net::kEalready:
      return 1;
    default:
      return 0;
  }
}

}  // extern "C"
