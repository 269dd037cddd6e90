// The socket BIO: reads and writes on a connected stream socket the caller owns.
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/mem.h"

namespace {

namespace net = tsrl::net;

// Adapts a socket descriptor to the BIO interface: kSocketMethod routes BIO calls to the sock_
// functions, which share the descriptor in num and a heap block in ptr. A new BIO has init at 0
// and becomes usable once BIO_C_SET_FD stores a descriptor. From then on shutdown decides whether
// freeing or replacing that descriptor also closes it.
struct SockData {
  BIO_ADDR tfo_peer;
  int32_t tfo_first;
};

int sock_new(BIO* bi) {
  bi->init = 0;
  bi->num = 0;
  bi->flags = 0;
  bi->ptr = TSRL_zalloc(sizeof(SockData));
  return bi->ptr != nullptr;
}

// The heap block goes in either case; with shutdown zero the descriptor stays open for its owner.
int sock_free(BIO* a) {
  if (a == nullptr) return 0;
  if (a->shutdown) {
    // Before a descriptor is set num is 0, itself a valid descriptor, so init must guard the
    // close.
    if (a->init) (void)BIO_closesocket(a->num);
    a->init = 0;
    a->flags = 0;
  }
  TSRL_free(a->ptr);
  a->ptr = nullptr;
  return 1;
}

int sock_read(BIO* b, char* out, int outl) {
  if (out == nullptr) return 0;
  // Clears any stale error, so that the retry test judges this call alone.
  tsrl::net::set_error_number(0);
  const int ret = net::recv(b->num, out, static_cast<uint32_t>(outl), 0);
  tsrl::bio::clear_retry_flags(b);
  if (ret <= 0) {
    // A retryable result never counts as end of stream; only a plain 0 sets the flag that
    // BIO_CTRL_EOF reports.
    if (BIO_sock_should_retry(ret))
      tsrl::bio::set_retry_read(b);
    else if (ret == 0)
      b->flags |= BIO_FLAGS_IN_EOF;
  }
  return ret;
}

int sock_write(BIO* b, const char* in, int inl) {
  tsrl::net::set_error_number(0);
  const int ret = net::send(b->num, in, static_cast<uint32_t>(inl), 0);
  tsrl::bio::clear_retry_flags(b);
  if (ret <= 0 && BIO_sock_should_retry(ret)) tsrl::bio::set_retry_write(b);
  return ret;
}

int sock_puts(BIO* bp, const char* str) {
  return sock_write(bp, str, static_cast<int>(std::strlen(str)));
}

long sock_ctrl(BIO* b, int cmd, long num, void* ptr) {
  auto* data = static_cast<SockData*>(b->ptr);
  switch (cmd) {
    case BIO_C_SET_FD:
      // The old descriptor is dealt with under the old close flag, so this must come before both
      // are overwritten.
      if (b->shutdown) {
        if (b->init) (void)BIO_closesocket(b->num);
        b->flags = 0;
      }
      b->num = *static_cast<int*>(ptr);
      b->shutdown = static_cast<int32_t>(num);
      b->init = 1;
      data->tfo_first = 0;
      std::memset(&data->tfo_peer, 0, sizeof data->tfo_peer);
      return 1;
    case BIO_C_GET_FD:
      // Failure is -1 because 0 is a valid descriptor.
      if (!b->init) return -1;
      if (ptr != nullptr) *static_cast<int*>(ptr) = b->num;
      return b->num;
    case BIO_CTRL_GET_CLOSE:
      return b->shutdown;
    case BIO_CTRL_SET_CLOSE:
      b->shutdown = static_cast<int32_t>(num);
      return 1;
    case BIO_CTRL_DUP:
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return (b->flags & BIO_FLAGS_IN_EOF) != 0;
    case BIO_CTRL_GET_RPOLL_DESCRIPTOR:
    case BIO_CTRL_GET_WPOLL_DESCRIPTOR: {
      if (!b->init) return 0;
      auto* pd = static_cast<BIO_POLL_DESCRIPTOR*>(ptr);
      pd->type = BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD;
      pd->value = b->num;
      return 1;
    }
    case BIO_C_SET_CONNECT:
      // A recorded peer only; it does not change how data is sent.
      if (ptr != nullptr && num == 2 &&
          BIO_ADDR_make(&data->tfo_peer, static_cast<const struct sockaddr*>(ptr))) {
        data->tfo_first = 1;
        return 1;
      }
      return 0;
    case BIO_C_GET_CONNECT:
      // Hands out a pointer into the BIO's own block: the caller must not free it, and it dies
      // with the BIO.
      if (ptr != nullptr && num == 2) {
        *static_cast<const BIO_ADDR**>(ptr) = &data->tfo_peer;
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

constexpr BIO_METHOD kSocketMethod = {
    BIO_TYPE_SOCKET, "socket",  bwrite_conv, sock_write, bread_conv, sock_read, sock_puts,
    nullptr,         sock_ctrl, sock_new,    sock_free,  nullptr,    nullptr,   nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_s_socket(void) { return &kSocketMethod; }

// On a null return fd has not been closed and still belongs to the caller.
BIO* BIO_new_socket(int fd, int close_flag) {
  BIO* ret = BIO_new(BIO_s_socket());
  if (ret == nullptr) return nullptr;
  BIO_set_fd(ret, fd, close_flag);
  return ret;
}

}  // extern "C"
