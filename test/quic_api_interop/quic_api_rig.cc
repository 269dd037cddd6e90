/*
 * Sets up QUIC client connections over loopback UDP and drives them up to a deadline. new_udp_conn
 * joins a socket BIO, the peer address, host name and ALPN into one connection; the read and write
 * helpers retry on it, handling events between attempts. wait_for_events only sleeps, so its
 * caller must handle the events afterwards.
 */
#include "quic_api_rig.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "host/timeval.h"

namespace tsrl::test {

SSL_CTX* quic_client_ctx(const std::string& root_pem) {
  SSL_CTX* ctx = SSL_CTX_new(TSRL_QUIC_client_method());
  if (ctx == nullptr) return nullptr;
  if (!root_pem.empty()) {
    // root_pem is the path of a file, not PEM text. With an empty one the context keeps its
    // default verify mode.
    if (SSL_CTX_load_verify_locations(ctx, root_pem.c_str(), nullptr) != 1) {
      SSL_CTX_free(ctx);
      return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  return ctx;
}

BIO_ADDR* loopback_addr(uint16_t port) {
  BIO_ADDR* a = BIO_ADDR_new();
  const unsigned char ip[4] = {127, 0, 0, 1};
  // The port in network order, whatever the host's.
  const unsigned char p[2] = {static_cast<unsigned char>(port >> 8),
                              static_cast<unsigned char>(port)};
  uint16_t net_port;
  // Copying the bytes keeps their order in memory: port 4433 is 0x1151 and stays 11 51 on every
  // host.
  std::memcpy(&net_port, p, 2);
  if (a != nullptr && !BIO_ADDR_rawmake(a, 2, ip, sizeof(ip), net_port)) {
    BIO_ADDR_free(a);
    return nullptr;
  }
  return a;
}

BIO* loopback_udp_bio(bool blocking) {
  const int s = BIO_socket(2, 2, 17, 0);
  if (s < 0) return nullptr;
  BIO_ADDR* a = loopback_addr(0);
  const int ok = a != nullptr && BIO_listen(s, a, 0) && BIO_socket_nbio(s, blocking ? 0 : 1);
  BIO_ADDR_free(a);
  if (!ok) {
    BIO_closesocket(s);
    return nullptr;
  }
  // BIO_CLOSE makes the BIO close the socket when it is freed.
  return BIO_new_dgram(s, BIO_CLOSE);
}

SSL* new_udp_conn(SSL_CTX* ctx, uint16_t port, const char* host, const std::string& alpn,
                  bool blocking) {
  SSL* conn = SSL_new(ctx);
  BIO* b = conn != nullptr ? loopback_udp_bio(blocking) : nullptr;
  if (b == nullptr) {
    SSL_free(conn);
    return nullptr;
  }
  // The connection now owns the BIO, so the failure path below frees only the connection.
  SSL_set_bio(conn, b, b);
  BIO_ADDR* peer = loopback_addr(port);
  // ALPN names go out with a length byte in front: "echo" becomes 04 and the four letters.
  // SSL_set_alpn_protos, unlike its neighbours, returns 0 on success.
  std::string protos(1, static_cast<char>(alpn.size()));
  protos += alpn;
  const bool ok = peer != nullptr && SSL_set1_initial_peer_addr(conn, peer) == 1 &&
                  SSL_set1_host(conn, host) == 1 &&
                  SSL_set_alpn_protos(conn, reinterpret_cast<const unsigned char*>(protos.data()),
                                      static_cast<unsigned>(protos.size())) == 0 &&
                  (blocking || SSL_set_blocking_mode(conn, 0) == 1);
  BIO_ADDR_free(peer);
  if (!ok) {
    SSL_free(conn);
    return nullptr;
  }
  return conn;
}

void wait_for_events(SSL* conn, Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return;
  int64_t wait_us =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count() + 1;
  TimeVal tv{};
  int infinite = 1;
  if (SSL_get_event_timeout(conn, &tv, &infinite) == 1 && !infinite)
    wait_us = std::min<int64_t>(wait_us, int64_t{tv.seconds} * 1000000 + tv.microseconds);
  pollfd p{SSL_get_fd(conn), 0, 0};
  if (SSL_net_read_desired(conn)) p.events |= POLLIN;
  if (SSL_net_write_desired(conn)) p.events |= POLLOUT;
  // Rounded up to whole milliseconds, so a wait of 1 us becomes 1 ms and not a poll that returns
  // at once; 1500 us becomes 2 ms. A timeout already due stays 0.
  poll(&p, 1, static_cast<int>((wait_us + 999) / 1000));
}

bool read_to_end(SSL* s, Bytes* out, Clock::time_point deadline) {
  unsigned char buf[16384];
  while (Clock::now() < deadline) {
    size_t got = 0;
    if (SSL_read_ex(s, buf, sizeof(buf), &got) == 1) {
      // Appends, so bytes read before a failure or the deadline stay in out.
      out->insert(out->end(), buf, buf + got);
      continue;
    }
    const int e = SSL_get_error(s, 0);
    if (e == SSL_ERROR_ZERO_RETURN) return true;
    if (e != SSL_ERROR_WANT_READ) return false;
    SSL_handle_events(s);
  }
  return false;
}

bool write_all(SSL* s, const Bytes& data, Clock::time_point deadline, uint64_t flags) {
  size_t done = 0;
  while (Clock::now() < deadline) {
    size_t n = 0;
    if (SSL_write_ex2(s, data.data() + done, data.size() - done, flags, &n) == 1) {
      done += n;
      // Checked after a successful call, so empty data still makes one write and its flags are
      // passed on.
      if (done == data.size()) return true;
      continue;
    }
    const int e = SSL_get_error(s, 0);
    // done is unchanged here, so the retry offers the same bytes again.
    if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return false;
    SSL_handle_events(s);
  }
  return false;
}

int last_reason() {
  const unsigned long e = ERR_peek_last_error();
  // Empties the whole queue, so a later check cannot see this error again.
  ERR_clear_error();
  return e == 0 ? 0 : ERR_GET_REASON(e);
}

}  // namespace tsrl::test
