// The older socket helpers: start-up, ioctl and mode switches, pending errors, the retry rule,
// and the host, port, listening-socket and accept calls built on the lookup.
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"

namespace net = tsrl::net;

extern "C" {

int BIO_sock_init(void) { return 1; }  // nothing to start on this platform

int BIO_socket_ioctl(int fd, long type, void* arg) {
  const int32_t r = net::ioctlsocket(fd, static_cast<uint32_t>(type), arg);
  if (r < 0) TSRL_RAISE_SYS("calling ioctlsocket()");
  return r;
}

int BIO_socket_nbio(int s, int mode) {
  int32_t l = mode;
  return BIO_socket_ioctl(s, static_cast<long>(net::kFionbio), &l) == 0;
}

int BIO_set_tcp_ndelay(int s, int on) {
  const int32_t v = on;
  return net::setsockopt(s, net::kIpprotoTcp, net::kTcpNoDelay, &v, sizeof v) == 0;
}

int BIO_sock_error(int sock) {
  int32_t j = 0;
  uint32_t size = sizeof j;
  if (net::getsockopt(sock, net::kSolSocket, net::kSoError, &j, &size) < 0)
    return net::error_number();
  return j;
}

int BIO_sock_non_fatal_error(int err) {
  switch (err) {
    case net::kEintr:
    case net::kEagain:
    case net::kEinprogress:
    case net::kEalready:
    case net::kEnotconn:
      return 1;
    default:
      return 0;
  }
}

int BIO_sock_should_retry(int i) {
  if (i == 0 || i == -1) return BIO_sock_non_fatal_error(net::error_number());
  return 0;
}

struct hostent* BIO_gethostbyname(const char* name) {
  return reinterpret_cast<struct hostent*>(net::gethostbyname(name));
}

int BIO_get_host_ip(const char* str, unsigned char* ip) {
  BIO_ADDRINFO* res = nullptr;
  if (BIO_lookup(str, nullptr, BIO_LOOKUP_CLIENT, net::kAfInet, net::kSockStream, &res) == 0) {
    ERR_add_error_data(2, "host=", str);
    return 0;
  }
  auto release = tsrl::scope_exit([&] { BIO_ADDRINFO_free(res); });
  if (BIO_ADDRINFO_family(res) != net::kAfInet)
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_GETHOSTBYNAME_ADDR_IS_NOT_AF_INET);
  size_t l = 0;
  if (BIO_ADDR_rawaddress(BIO_ADDRINFO_address(res), nullptr, &l) && l == 4)
    (void)BIO_ADDR_rawaddress(BIO_ADDRINFO_address(res), ip, &l);
  return 1;
}

int BIO_get_port(const char* str, unsigned short* port_ptr) {
  if (str == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_NO_PORT_DEFINED);
  BIO_ADDRINFO* res = nullptr;
  if (BIO_lookup(nullptr, str, BIO_LOOKUP_CLIENT, net::kAfInet, net::kSockStream, &res) == 0) {
    ERR_add_error_data(2, "host=", str);
    return 0;
  }
  auto release = tsrl::scope_exit([&] { BIO_ADDRINFO_free(res); });
  if (BIO_ADDRINFO_family(res) != net::kAfInet)
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_ADDRINFO_ADDR_IS_NOT_AF_INET);
  *port_ptr = net::ntoh16(BIO_ADDR_rawport(BIO_ADDRINFO_address(res)));
  return 1;
}

int BIO_get_accept_socket(char* host_port, int bind_mode) {
  char* host = nullptr;
  char* port = nullptr;
  BIO_ADDRINFO* res = nullptr;
  auto release = tsrl::scope_exit([&] {
    TSRL_free(host);
    TSRL_free(port);
    BIO_ADDRINFO_free(res);
  });
  if (!BIO_parse_hostserv(host_port, &host, &port, BIO_PARSE_PRIO_SERV)) return -1;
  if (!BIO_lookup(host, port, BIO_LOOKUP_SERVER, net::kAfUnspec, net::kSockStream, &res)) return -1;
  const int s = BIO_socket(BIO_ADDRINFO_family(res), BIO_ADDRINFO_socktype(res),
                           BIO_ADDRINFO_protocol(res), 0);
  if (s == -1) return -1;
  if (!BIO_listen(s, BIO_ADDRINFO_address(res), bind_mode ? BIO_SOCK_REUSEADDR : 0)) {
    (void)BIO_closesocket(s);
    return -1;
  }
  return s;
}

int BIO_accept(int sock, char** ip_port) {
  BIO_ADDR res;
  const int ret = BIO_accept_ex(sock, &res, 0);
  if (ret == -1) {
    if (BIO_sock_should_retry(ret)) return -2;
    TSRL_RAISE_SYS("calling accept()");
    return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_ACCEPT_ERROR);
  }
  if (ip_port != nullptr) {
    char* host = BIO_ADDR_hostname_string(&res, 1);
    char* port = BIO_ADDR_service_string(&res, 1);
    if (host != nullptr && port != nullptr) {
      const size_t n = std::strlen(host) + std::strlen(port) + 2;
      *ip_port = static_cast<char*>(TSRL_zalloc(n));
      if (*ip_port != nullptr) {
        std::strcpy(*ip_port, host);
        std::strcat(*ip_port, ":");
        std::strcat(*ip_port, port);
      }
    } else {
      *ip_port = nullptr;
      ERR_raise(ERR_LIB_BIO, ERR_R_BIO_LIB);
    }
    TSRL_free(host);
    TSRL_free(port);
    if (*ip_port == nullptr) {
      (void)BIO_closesocket(ret);
      return -1;
    }
  }
  return ret;
}

}  // extern "C"
