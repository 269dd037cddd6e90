// The socket calls with option bits: create, connect, bind, listen, accept and close, the local
// address of a socket, and the wait for readiness until a deadline.
#include "crypto/bio/bio_local.h"
#include "internal/err_raise.h"

namespace {

namespace net = tsrl::net;

// Sets one socket-level or TCP option to 1.
bool set_option(int sock, int32_t level, int32_t name) {
  const int32_t on = 1;
  return net::setsockopt(sock, level, name, &on, sizeof on) == 0;
}

// The keep-alive and no-delay options of connect and listen.
bool apply_options(int sock, int options) {
  if ((options & BIO_SOCK_KEEPALIVE) != 0 &&
      !set_option(sock, net::kSolSocket, net::kSoKeepAlive)) {
    TSRL_RAISE_SYS("calling setsockopt()");
    return TSRL_FAIL(false, ERR_LIB_BIO, BIO_R_UNABLE_TO_KEEPALIVE);
  }
  if ((options & BIO_SOCK_NODELAY) != 0 && !set_option(sock, net::kIpprotoTcp, net::kTcpNoDelay)) {
    TSRL_RAISE_SYS("calling setsockopt()");
    return TSRL_FAIL(false, ERR_LIB_BIO, BIO_R_UNABLE_TO_NODELAY);
  }
  return true;
}

}  // namespace

extern "C" {

int BIO_socket(int domain, int socktype, int protocol, int /*options*/) {
  const int sock = net::socket(domain, socktype, protocol);
  if (sock == -1) {
    TSRL_RAISE_SYS("calling socket()");
    return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_UNABLE_TO_CREATE_SOCKET);
  }
  return sock;
}

int BIO_connect(int sock, const BIO_ADDR* addr, int options) {
  if (sock == -1) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_INVALID_SOCKET);
  if (!BIO_socket_nbio(sock, (options & BIO_SOCK_NONBLOCK) != 0)) return 0;
  if (!apply_options(sock, options)) return 0;
  if (net::connect(sock, addr, sizeof *addr) == -1) {
    // A connect in progress, or one that may be repeated, is left to the caller.
    if (BIO_sock_should_retry(-1)) return 0;
    TSRL_RAISE_SYS("calling connect()");
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_CONNECT_ERROR);
  }
  return 1;
}

int BIO_bind(int sock, const BIO_ADDR* addr, int options) {
  if (sock == -1) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_INVALID_SOCKET);
  if ((options & BIO_SOCK_REUSEADDR) != 0 &&
      !set_option(sock, net::kSolSocket, net::kSoReuseAddr)) {
    TSRL_RAISE_SYS("calling setsockopt()");
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_UNABLE_TO_REUSEADDR);
  }
  if (net::bind(sock, addr, sizeof *addr) != 0) {
    TSRL_RAISE_SYS("calling bind()");
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_UNABLE_TO_BIND_SOCKET);
  }
  return 1;
}

int BIO_listen(int sock, const BIO_ADDR* addr, int options) {
  if (sock == -1) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_INVALID_SOCKET);
  int32_t socktype = 0;
  uint32_t len = sizeof socktype;
  if (net::getsockopt(sock, net::kSolSocket, net::kSoType, &socktype, &len) != 0 ||
      len != sizeof socktype) {
    TSRL_RAISE_SYS("calling getsockopt()");
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_GETTING_SOCKTYPE);
  }
  if (!BIO_socket_nbio(sock, (options & BIO_SOCK_NONBLOCK) != 0)) return 0;
  if (!apply_options(sock, options)) return 0;
  if (!BIO_bind(sock, addr, options)) return 0;
  // A datagram socket is only bound.
  if (socktype != net::kSockDgram && net::listen(sock, 5) == -1) {
    TSRL_RAISE_SYS("calling listen()");
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_UNABLE_TO_LISTEN_SOCKET);
  }
  return 1;
}

int BIO_accept_ex(int accept_sock, BIO_ADDR* addr_, int options) {
  BIO_ADDR local;
  BIO_ADDR* addr = addr_ != nullptr ? addr_ : &local;
  uint32_t len = sizeof *addr;
  const int sock = net::accept(accept_sock, addr, &len);
  if (sock == -1) {
    if (!BIO_sock_should_retry(sock)) {
      TSRL_RAISE_SYS("calling accept()");
      ERR_raise(ERR_LIB_BIO, BIO_R_ACCEPT_ERROR);
    }
    return -1;
  }
  if (!BIO_socket_nbio(sock, (options & BIO_SOCK_NONBLOCK) != 0)) {
    (void)BIO_closesocket(sock);
    return -1;
  }
  return sock;
}

int BIO_closesocket(int sock) {
  if (sock < 0) return 0;
  return net::closesocket(sock) < 0 ? 0 : 1;
}

int BIO_sock_info(int sock, int type, union BIO_sock_info_u* info) {
  if (type != BIO_SOCK_INFO_ADDRESS) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_UNKNOWN_INFO_TYPE);
  uint32_t len = sizeof(BIO_ADDR);
  if (net::getsockname(sock, info->addr, &len) != 0) {
    TSRL_RAISE_SYS("calling getsockname()");
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_GETSOCKNAME_ERROR);
  }
  if (len > sizeof(BIO_ADDR)) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_GETSOCKNAME_TRUNCATED_ADDRESS);
  return 1;
}

int BIO_socket_wait(int fd, int for_read, time_t max_time) {
  if (static_cast<unsigned int>(fd) >= static_cast<unsigned int>(net::kFdSetSize)) return -1;
  if (max_time == 0) return 1;
  const time_t now = tsrl::bio::now_seconds();
  if (max_time < now) return 0;
  net::FdSet set;
  net::fd_zero(&set);
  net::fd_set(fd, &set);
  net::Timeval tv{static_cast<int32_t>(max_time - now), 0};
  return net::select(fd + 1, for_read ? &set : nullptr, for_read ? nullptr : &set, nullptr, &tv);
}

}  // extern "C"
