// The connect BIO: resolves a host and service, then creates and connects a socket through an
// explicit state machine that works in blocking and non-blocking mode, trying the resolved
// addresses in turn.
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"

namespace {

namespace net = tsrl::net;

struct ConnData {
  int32_t state;
  int32_t connect_family;
  int32_t connect_sock_type;
  char* param_hostname;
  char* param_service;
  int32_t connect_mode;
  int32_t tfo_first;
  BIO_ADDRINFO* addr_first;
  const BIO_ADDRINFO* addr_iter;
  BIO_info_cb* info_callback;
  BIO* dgram_bio;  // the datagram BIO over a connected datagram socket
  // The start of a line that a non-blocking line read took from the socket before it had to
  // stop: the next gets or read hands it out first, so no byte is lost. Never holds a newline.
  char* kept;
  int32_t kept_len;
  int32_t kept_cap;
};

ConnData* data_of(BIO* b) { return static_cast<ConnData*>(b->ptr); }

// Moves up to n held bytes to out; the count moved.
int take_kept(ConnData* c, char* out, int n) {
  const int k = c->kept_len < n ? c->kept_len : n;
  if (k <= 0) return 0;
  std::memcpy(out, c->kept, static_cast<size_t>(k));
  c->kept_len -= k;
  std::memmove(c->kept, c->kept + k, static_cast<size_t>(c->kept_len));
  return k;
}

// Holds the n bytes of an unfinished line (nothing is held yet).
[[nodiscard]] bool keep(ConnData* c, const char* bytes, int n) {
  if (n > c->kept_cap) {
    auto* grown = static_cast<char*>(TSRL_realloc(c->kept, static_cast<size_t>(n)));
    if (grown == nullptr) return false;
    c->kept = grown;
    c->kept_cap = n;
  }
  std::memcpy(c->kept, bytes, static_cast<size_t>(n));
  c->kept_len = n;
  return true;
}

void drop_kept(ConnData* c) {
  TSRL_free(c->kept);
  c->kept = nullptr;
  c->kept_len = 0;
  c->kept_cap = 0;
}

// The read of the socket BIO: recv, read-retry, end of input on 0.
int sock_recv(BIO* b, char* out, int outl) {
  net::set_error_number(0);
  const int ret = net::recv(b->num, out, static_cast<uint32_t>(outl), 0);
  tsrl::bio::clear_retry_flags(b);
  if (ret <= 0) {
    if (BIO_sock_should_retry(ret))
      tsrl::bio::set_retry_read(b);
    else if (ret == 0)
      b->flags |= BIO_FLAGS_IN_EOF;
  }
  return ret;
}

// The connection is made: a datagram connection gets its inner datagram BIO.
void connected(ConnData* c, int sock) {
  if (c->connect_sock_type == net::kSockDgram) {
    c->dgram_bio = BIO_new_dgram(sock, BIO_NOCLOSE);
    c->state = c->dgram_bio != nullptr ? BIO_CONN_S_OK : BIO_CONN_S_CONNECT_ERROR;
    return;
  }
  c->state = BIO_CONN_S_OK;
}

// Done with a candidate: close its socket and move to the next one, if there is one.
bool next_candidate(BIO* b, ConnData* c) {
  c->addr_iter = BIO_ADDRINFO_next(c->addr_iter);
  if (c->addr_iter == nullptr) return false;
  (void)BIO_closesocket(b->num);
  c->state = BIO_CONN_S_CREATE_SOCKET;
  return true;
}

// Runs the machine until it stops: connected (1), waiting on a non-blocking connection (0 with
// the retry flags set) or failed. The info callback hears of every change of state and of the
// stop; a 0 from it ends the run at once.
int conn_state(BIO* b, ConnData* c) {
  int ret = -1;
  BIO_info_cb* cb = c->info_callback;

  for (bool running = true; running;) {
    switch (c->state) {
      case BIO_CONN_S_BEFORE:
        if (c->param_hostname == nullptr && c->param_service == nullptr) {
          ERR_raise_data(ERR_LIB_BIO, BIO_R_NO_HOSTNAME_OR_SERVICE_SPECIFIED,
                         "hostname=%s service=%s", c->param_hostname, c->param_service);
          running = false;
          break;
        }
        c->state = BIO_CONN_S_GET_ADDR;
        break;

      case BIO_CONN_S_GET_ADDR: {
        int family = net::kAfUnspec;
        if (c->connect_family == BIO_FAMILY_IPV4) {
          family = net::kAfInet;
        } else if (c->connect_family != BIO_FAMILY_IPANY) {
          ERR_raise(ERR_LIB_BIO, c->connect_family == BIO_FAMILY_IPV6
                                     ? BIO_R_UNAVAILABLE_IP_FAMILY
                                     : BIO_R_UNSUPPORTED_IP_FAMILY);
          running = false;
          break;
        }
        if (BIO_lookup(c->param_hostname, c->param_service, BIO_LOOKUP_CLIENT, family,
                       c->connect_sock_type, &c->addr_first) == 0) {
          running = false;
          break;
        }
        if (c->addr_first == nullptr) {
          ERR_raise(ERR_LIB_BIO, BIO_R_LOOKUP_RETURNED_NOTHING);
          running = false;
          break;
        }
        c->addr_iter = c->addr_first;
        c->state = BIO_CONN_S_CREATE_SOCKET;
        break;
      }

      case BIO_CONN_S_CREATE_SOCKET:
        ret = BIO_socket(BIO_ADDRINFO_family(c->addr_iter), BIO_ADDRINFO_socktype(c->addr_iter),
                         BIO_ADDRINFO_protocol(c->addr_iter), 0);
        if (ret == -1) {
          ERR_raise_data(ERR_LIB_SYS, net::error_number(), "calling socket(%s, %s)",
                         c->param_hostname, c->param_service);
          ERR_raise(ERR_LIB_BIO, BIO_R_UNABLE_TO_CREATE_SOCKET);
          running = false;
          break;
        }
        b->num = ret;
        c->state = BIO_CONN_S_CONNECT;
        break;

      case BIO_CONN_S_CONNECT: {
        tsrl::bio::clear_retry_flags(b);
        ERR_set_mark();
        int options = c->connect_mode;
        if (BIO_ADDRINFO_socktype(c->addr_iter) == net::kSockStream) options |= BIO_SOCK_KEEPALIVE;
        ret = BIO_connect(b->num, BIO_ADDRINFO_address(c->addr_iter), options);
        b->retry_reason = 0;
        if (ret != 0) {
          (void)ERR_clear_last_mark();
          connected(c, b->num);
        } else if (BIO_sock_should_retry(ret)) {
          tsrl::bio::set_retry_special(b);
          c->state = BIO_CONN_S_BLOCKED_CONNECT;
          b->retry_reason = BIO_RR_CONNECT;
          (void)ERR_pop_to_mark();
          running = false;
        } else if (next_candidate(b, c)) {
          // A failed candidate stays invisible when a later one succeeds.
          (void)ERR_pop_to_mark();
        } else {
          // When connect() itself failed, BIO_connect's pair (the system error and "connect
          // error", naming no peer) gives way to the same pair naming the host and service;
          // a failure before the call keeps the reason BIO_connect gave.
          const int err = net::error_number();
          const unsigned long last = ERR_peek_last_error();
          if (ERR_GET_LIB(last) == ERR_LIB_BIO && ERR_GET_REASON(last) == BIO_R_CONNECT_ERROR) {
            (void)ERR_pop_to_mark();
            ERR_raise_data(ERR_LIB_SYS, err, "calling connect(%s, %s)", c->param_hostname,
                           c->param_service);
          } else {
            (void)ERR_clear_last_mark();
          }
          c->state = BIO_CONN_S_CONNECT_ERROR;
        }
        break;
      }

      case BIO_CONN_S_BLOCKED_CONNECT: {
        // Not writable yet: hand the wait to the caller (BIO_wait, BIO_do_connect_retry)
        // instead of polling here until the connection's time-out.
        if (BIO_socket_wait(b->num, 0, tsrl::bio::now_seconds()) == 0) {
          tsrl::bio::set_retry_special(b);
          b->retry_reason = BIO_RR_CONNECT;
          ret = 0;
          running = false;
          break;
        }
        const int err = BIO_sock_error(b->num);
        if (err != 0) {
          tsrl::bio::clear_retry_flags(b);
          if (next_candidate(b, c)) break;
          ERR_raise_data(ERR_LIB_SYS, err, "calling connect(%s, %s)", c->param_hostname,
                         c->param_service);
          ERR_raise(ERR_LIB_BIO, BIO_R_NBIO_CONNECT_ERROR);
          ret = 0;
          running = false;
          break;
        }
        tsrl::bio::clear_retry_flags(b);
        b->retry_reason = 0;
        connected(c, b->num);
        break;
      }

      case BIO_CONN_S_CONNECT_ERROR:
        ERR_raise(ERR_LIB_BIO, BIO_R_CONNECT_ERROR);
        ret = 0;
        running = false;
        break;

      case BIO_CONN_S_OK:
        ret = 1;
        running = false;
        break;

      default:
        running = false;
        break;
    }

    if (running && cb != nullptr) {
      ret = cb(b, c->state, ret);
      if (ret == 0) return 0;
    }
  }

  if (cb != nullptr) ret = cb(b, c->state, ret);
  return ret;
}

// Runs the machine unless connected; a result of 0 or less ends the caller's operation.
int ensure_connected(BIO* b, ConnData* c, int* connected_before) {
  *connected_before = c->state == BIO_CONN_S_OK;
  if (*connected_before) return 1;
  return conn_state(b, c);
}

int conn_new(BIO* bi) {
  bi->init = 0;
  bi->num = -1;
  bi->flags = 0;
  auto* c = static_cast<ConnData*>(TSRL_zalloc(sizeof(ConnData)));
  if (c == nullptr) return 0;
  c->state = BIO_CONN_S_BEFORE;
  c->connect_family = BIO_FAMILY_IPANY;
  c->connect_sock_type = net::kSockStream;
  bi->ptr = c;
  return 1;
}

void conn_close_socket(BIO* b) {
  ConnData* c = data_of(b);
  if (b->num != -1) {
    // Only a connected socket is shut down.
    if (c->state == BIO_CONN_S_OK) (void)net::shutdown(b->num, 2);
    (void)BIO_closesocket(b->num);
    b->num = -1;
  }
}

int conn_free(BIO* a) {
  if (a == nullptr) return 0;
  ConnData* c = data_of(a);
  BIO_free(c->dgram_bio);
  c->dgram_bio = nullptr;
  // Without the close flag the socket stays open for its owner, but the record goes in any
  // case: nothing else could free it.
  if (a->shutdown) conn_close_socket(a);
  TSRL_free(c->param_hostname);
  TSRL_free(c->param_service);
  BIO_ADDRINFO_free(c->addr_first);
  drop_kept(c);
  TSRL_free(c);
  a->ptr = nullptr;
  a->init = 0;
  a->flags = 0;
  return 1;
}

int conn_read(BIO* b, char* out, int outl) {
  ConnData* c = data_of(b);
  int connected_before = 0;
  const int st = ensure_connected(b, c, &connected_before);
  if (st <= 0) return st;
  if (c->dgram_bio != nullptr) {
    tsrl::bio::clear_retry_flags(b);
    const int ret = BIO_read(c->dgram_bio, out, outl);
    BIO_set_flags(b, BIO_test_flags(c->dgram_bio, tsrl::bio::kRetryBits));
    return ret;
  }
  if (out == nullptr) return connected_before ? 0 : st;
  if (c->kept_len > 0 && outl > 0) {
    tsrl::bio::clear_retry_flags(b);
    return take_kept(c, out, outl);
  }
  return sock_recv(b, out, outl);
}

int conn_write(BIO* b, const char* in, int inl) {
  ConnData* c = data_of(b);
  int connected_before = 0;
  const int st = ensure_connected(b, c, &connected_before);
  if (st <= 0) return st;
  if (c->dgram_bio != nullptr) {
    tsrl::bio::clear_retry_flags(b);
    const int ret = BIO_write(c->dgram_bio, in, inl);
    BIO_set_flags(b, BIO_test_flags(c->dgram_bio, tsrl::bio::kRetryBits));
    return ret;
  }
  net::set_error_number(0);
  const int ret = net::send(b->num, in, static_cast<uint32_t>(inl), 0);
  tsrl::bio::clear_retry_flags(b);
  if (ret <= 0 && BIO_sock_should_retry(ret)) tsrl::bio::set_retry_write(b);
  return ret;
}

int conn_puts(BIO* bp, const char* str) {
  return conn_write(bp, str, static_cast<int>(std::strlen(str)));
}

int conn_gets(BIO* bio, char* buf, int size) {
  if (buf == nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  if (size <= 0) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
  *buf = '\0';
  ConnData* c = data_of(bio);
  if (c == nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  int connected_before = 0;
  const int st = ensure_connected(bio, c, &connected_before);
  if (st <= 0) return st;
  if (c->dgram_bio != nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);

  // What an earlier call left of this line comes first.
  const int room = size - 1;
  int got = take_kept(c, buf, room);
  net::set_error_number(0);
  int ret = 1;
  while (got < room) {
    ret = net::recv(bio->num, buf + got, 1, 0);
    tsrl::bio::clear_retry_flags(bio);
    if (ret <= 0) {
      if (BIO_sock_should_retry(ret))
        tsrl::bio::set_retry_read(bio);
      else if (ret == 0)
        bio->flags |= BIO_FLAGS_IN_EOF;
      break;
    }
    if (buf[got++] == '\n') break;
  }
  buf[got] = '\0';
  if (ret > 0 || (bio->flags & BIO_FLAGS_IN_EOF) != 0) return got;
  if (got > 0 && BIO_should_retry(bio)) {
    // The line is not complete yet: hold its start for the call that finishes it.
    const bool kept = keep(c, buf, got);
    *buf = '\0';
    if (!kept) {
      tsrl::bio::clear_retry_flags(bio);
      return -1;
    }
  }
  return ret;
}

int conn_mmsg(BIO* bio, BIO_MSG* msg, size_t stride, size_t num_msg, uint64_t flags,
              size_t* msgs_processed, bool send) {
  *msgs_processed = 0;
  if (bio == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  ConnData* c = data_of(bio);
  if (c->state != BIO_CONN_S_OK && conn_state(bio, c) <= 0) return 0;
  if (c->dgram_bio == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return send ? BIO_sendmmsg(c->dgram_bio, msg, stride, num_msg, flags, msgs_processed)
              : BIO_recvmmsg(c->dgram_bio, msg, stride, num_msg, flags, msgs_processed);
}

int conn_sendmmsg(BIO* bio, BIO_MSG* msg, size_t stride, size_t num_msg, uint64_t flags,
                  size_t* msgs_processed) {
  return conn_mmsg(bio, msg, stride, num_msg, flags, msgs_processed, true);
}

int conn_recvmmsg(BIO* bio, BIO_MSG* msg, size_t stride, size_t num_msg, uint64_t flags,
                  size_t* msgs_processed) {
  return conn_mmsg(bio, msg, stride, num_msg, flags, msgs_processed, false);
}

// Replaces *slot with a copy of text.
bool replace_text(char** slot, const char* text) {
  char* copy = TSRL_strdup(text);
  if (copy == nullptr) return false;
  TSRL_free(*slot);
  *slot = copy;
  return true;
}

long conn_ctrl(BIO* b, int cmd, long num, void* ptr) {
  ConnData* c = data_of(b);
  switch (cmd) {
    case BIO_CTRL_RESET:
      c->state = BIO_CONN_S_BEFORE;
      if (b->num != -1) {
        (void)BIO_closesocket(b->num);
        b->num = -1;
      }
      BIO_ADDRINFO_free(c->addr_first);
      c->addr_first = nullptr;
      c->addr_iter = nullptr;
      drop_kept(c);
      b->flags = 0;
      return 0;
    case BIO_C_DO_STATE_MACHINE:
      if (c->state != BIO_CONN_S_OK) return conn_state(b, c);
      return 1;
    case BIO_C_GET_CONNECT:
      if (ptr == nullptr) return 0;
      switch (num) {
        case 0:
          *static_cast<const char**>(ptr) = c->param_hostname;
          return 1;
        case 1:
          *static_cast<const char**>(ptr) = c->param_service;
          return 1;
        case 2:
          *static_cast<const BIO_ADDR**>(ptr) = BIO_ADDRINFO_address(c->addr_iter);
          return 1;
        case 3:
          if (c->addr_iter == nullptr) return c->connect_family;
          return BIO_ADDRINFO_family(c->addr_iter) == net::kAfInet ? BIO_FAMILY_IPV4 : -1;
        case 4:
          return c->connect_mode;
        default:
          return 0;
      }
    case BIO_C_SET_CONNECT:
      if (ptr == nullptr) return 1;
      b->init = 1;
      switch (num) {
        case 0: {
          char* old_service = c->param_service;
          TSRL_free(c->param_hostname);
          c->param_hostname = nullptr;
          const int ret = BIO_parse_hostserv(static_cast<const char*>(ptr), &c->param_hostname,
                                             &c->param_service, BIO_PARSE_PRIO_HOST);
          if (c->param_service != old_service) TSRL_free(old_service);
          return ret;
        }
        case 1:
          return replace_text(&c->param_service, static_cast<const char*>(ptr)) ? 1 : 0;
        case 2: {
          char* host = nullptr;
          char* service = nullptr;
          if (!tsrl::bio::addr_strings(static_cast<const BIO_ADDR*>(ptr), 1, &host, &service))
            return 0;
          TSRL_free(c->param_hostname);
          TSRL_free(c->param_service);
          c->param_hostname = host;
          c->param_service = service;
          BIO_ADDRINFO_free(c->addr_first);
          c->addr_first = nullptr;
          c->addr_iter = nullptr;
          return 1;
        }
        case 3:
          c->connect_family = *static_cast<int*>(ptr);
          return 1;
        default:
          return 0;
      }
    case BIO_C_SET_SOCK_TYPE:
      if ((num != net::kSockStream && num != net::kSockDgram) || c->state != BIO_CONN_S_BEFORE)
        return 0;
      c->connect_sock_type = static_cast<int32_t>(num);
      return 1;
    case BIO_C_GET_SOCK_TYPE:
      return c->connect_sock_type;
    case BIO_C_GET_DGRAM_BIO:
      if (c->dgram_bio == nullptr) return 0;
      *static_cast<BIO**>(ptr) = c->dgram_bio;
      return 1;
    case BIO_CTRL_DGRAM_GET_PEER:
    case BIO_CTRL_DGRAM_DETECT_PEER_ADDR: {
      if (c->state != BIO_CONN_S_OK) (void)conn_state(b, c);
      if (c->state < BIO_CONN_S_CREATE_SOCKET || c->addr_iter == nullptr) return 0;
      size_t n = num == 0 || num > 16 ? 16 : static_cast<size_t>(num);
      std::memcpy(ptr, BIO_ADDRINFO_address(c->addr_iter), n);
      return static_cast<long>(n);
    }
    case BIO_CTRL_GET_RPOLL_DESCRIPTOR:
    case BIO_CTRL_GET_WPOLL_DESCRIPTOR: {
      if (c->state != BIO_CONN_S_OK) (void)conn_state(b, c);
      if (c->state < BIO_CONN_S_CREATE_SOCKET) return 0;
      auto* pd = static_cast<BIO_POLL_DESCRIPTOR*>(ptr);
      pd->type = BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD;
      pd->value = b->num;
      return 1;
    }
    case BIO_C_SET_NBIO:
      if (num != 0)
        c->connect_mode |= BIO_SOCK_NONBLOCK;
      else
        c->connect_mode &= ~BIO_SOCK_NONBLOCK;
      if (c->dgram_bio != nullptr) return BIO_ctrl(c->dgram_bio, cmd, num, ptr);
      return 1;
    case BIO_C_SET_CONNECT_MODE:
      c->connect_mode = static_cast<int32_t>(num);
      c->tfo_first = (num & BIO_SOCK_TFO) != 0 ? 1 : 0;
      return 1;
    case BIO_C_GET_FD:
      if (!b->init) return -1;
      if (ptr != nullptr) *static_cast<int*>(ptr) = b->num;
      return b->num;
    case BIO_CTRL_GET_CLOSE:
      return b->shutdown;
    case BIO_CTRL_SET_CLOSE:
      b->shutdown = static_cast<int32_t>(num);
      return 1;
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DUP: {
      BIO* dbio = static_cast<BIO*>(ptr);
      if (c->param_hostname != nullptr) BIO_set_conn_hostname(dbio, c->param_hostname);
      if (c->param_service != nullptr) BIO_set_conn_port(dbio, c->param_service);
      BIO_set_conn_ip_family(dbio, c->connect_family);
      BIO_set_conn_mode(dbio, c->connect_mode);
      // The info callback travels through the callback control, like a caller's own.
      (void)BIO_callback_ctrl(dbio, BIO_CTRL_SET_CALLBACK, c->info_callback);
      return 1;
    }
    case BIO_CTRL_GET_CALLBACK:
      *static_cast<BIO_info_cb**>(ptr) = c->info_callback;
      return 1;
    case BIO_CTRL_EOF:
      return (b->flags & BIO_FLAGS_IN_EOF) != 0;
    case BIO_CTRL_PENDING:
      // Bytes of an unfinished line, held here rather than on the socket.
      return c->kept_len;
    default:
      return 0;
  }
}

long conn_callback_ctrl(BIO* b, int cmd, BIO_info_cb* fp) {
  if (cmd != BIO_CTRL_SET_CALLBACK) return 0;
  data_of(b)->info_callback = fp;
  return 1;
}

constexpr BIO_METHOD kConnectMethod = {
    BIO_TYPE_CONNECT, "socket connect",   bwrite_conv,   conn_write,    bread_conv,
    conn_read,        conn_puts,          conn_gets,     conn_ctrl,     conn_new,
    conn_free,        conn_callback_ctrl, conn_sendmmsg, conn_recvmmsg,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_s_connect(void) { return &kConnectMethod; }

BIO* BIO_new_connect(const char* str) {
  BIO* ret = BIO_new(BIO_s_connect());
  if (ret == nullptr) return nullptr;
  if (BIO_set_conn_hostname(ret, str)) return ret;
  BIO_free(ret);
  return nullptr;
}

}  // extern "C"
