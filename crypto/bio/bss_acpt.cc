// The accept BIO: resolves a local address, binds and listens, and on each accept puts a new
// socket BIO (behind a copy of an optional filter chain) as its next BIO.
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"

namespace {

namespace net = tsrl::net;

enum AcceptState : int32_t {
  ACPT_S_BEFORE = 1,
  ACPT_S_GET_ADDR = 2,
  ACPT_S_CREATE_SOCKET = 3,
  ACPT_S_LISTEN = 4,
  ACPT_S_ACCEPT = 5,
  ACPT_S_OK = 6,
};

struct AcptData {
  int32_t state;
  int32_t accept_family;
  int32_t bind_mode;
  int32_t accepted_mode;
  char* param_addr;
  char* param_serv;
  int32_t accept_sock;
  BIO_ADDRINFO* addr_first;
  const BIO_ADDRINFO* addr_iter;
  BIO_ADDR cache_accepting_addr;
  char* cache_accepting_name;
  char* cache_accepting_serv;
  BIO_ADDR cache_peer_addr;
  char* cache_peer_name;
  char* cache_peer_serv;
  BIO* bio_chain;
};

AcptData* data_of(BIO* b) { return static_cast<AcptData*>(b->ptr); }

void free_texts(char** a, char** b) {
  TSRL_free(*a);
  TSRL_free(*b);
  *a = nullptr;
  *b = nullptr;
}

void acpt_close_socket(BIO* bio) {
  AcptData* c = data_of(bio);
  if (c->accept_sock != -1) {
    (void)net::shutdown(c->accept_sock, 2);
    (void)BIO_closesocket(c->accept_sock);
    c->accept_sock = -1;
    bio->num = -1;
  }
}

int acpt_state(BIO* b, AcptData* c) {
  for (;;) {
    switch (c->state) {
      case ACPT_S_BEFORE:
        if (c->param_addr == nullptr && c->param_serv == nullptr) {
          ERR_raise_data(ERR_LIB_BIO, BIO_R_NO_ACCEPT_ADDR_OR_SERVICE_SPECIFIED,
                         "hostname=%s, service=%s", c->param_addr, c->param_serv);
          return -1;
        }
        free_texts(&c->cache_accepting_name, &c->cache_accepting_serv);
        free_texts(&c->cache_peer_name, &c->cache_peer_serv);
        c->state = ACPT_S_GET_ADDR;
        break;

      case ACPT_S_GET_ADDR: {
        int family = net::kAfUnspec;
        switch (c->accept_family) {
          case BIO_FAMILY_IPV6:
            return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_UNAVAILABLE_IP_FAMILY);
          case BIO_FAMILY_IPV4:
            family = net::kAfInet;
            break;
          case BIO_FAMILY_IPANY:
            family = net::kAfUnspec;
            break;
          default:
            return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_UNSUPPORTED_IP_FAMILY);
        }
        if (BIO_lookup(c->param_addr, c->param_serv, BIO_LOOKUP_SERVER, family, net::kSockStream,
                       &c->addr_first) == 0)
          return -1;
        if (c->addr_first == nullptr)
          return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_LOOKUP_RETURNED_NOTHING);
        c->addr_iter = c->addr_first;
        c->state = ACPT_S_CREATE_SOCKET;
        break;
      }

      case ACPT_S_CREATE_SOCKET: {
        ERR_set_mark();
        const int s =
            BIO_socket(BIO_ADDRINFO_family(c->addr_iter), BIO_ADDRINFO_socktype(c->addr_iter),
                       BIO_ADDRINFO_protocol(c->addr_iter), 0);
        if (s == -1) {
          c->addr_iter = BIO_ADDRINFO_next(c->addr_iter);
          if (c->addr_iter != nullptr) {
            (void)ERR_pop_to_mark();
            break;
          }
          (void)ERR_clear_last_mark();
          ERR_raise_data(ERR_LIB_SYS, net::error_number(), "calling socket(%s, %s)", c->param_addr,
                         c->param_serv);
          return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_UNABLE_TO_CREATE_SOCKET);
        }
        (void)ERR_clear_last_mark();
        c->accept_sock = s;
        b->num = s;
        c->state = ACPT_S_LISTEN;
        break;
      }

      case ACPT_S_LISTEN: {
        if (!BIO_listen(c->accept_sock, BIO_ADDRINFO_address(c->addr_iter), c->bind_mode)) {
          (void)BIO_closesocket(c->accept_sock);
          return -1;
        }
        union BIO_sock_info_u info;
        info.addr = &c->cache_accepting_addr;
        if (!BIO_sock_info(c->accept_sock, BIO_SOCK_INFO_ADDRESS, &info)) {
          (void)BIO_closesocket(c->accept_sock);
          return -1;
        }
        (void)tsrl::bio::addr_strings(&c->cache_accepting_addr, 1, &c->cache_accepting_name,
                                      &c->cache_accepting_serv);
        c->state = ACPT_S_ACCEPT;
        // The first run only prepares the listening socket.
        return 1;
      }

      case ACPT_S_ACCEPT: {
        if (b->next_bio != nullptr) {
          c->state = ACPT_S_OK;
          break;
        }
        tsrl::bio::clear_retry_flags(b);
        b->retry_reason = 0;
        free_texts(&c->cache_peer_name, &c->cache_peer_serv);
        const int s = BIO_accept_ex(c->accept_sock, &c->cache_peer_addr, c->accepted_mode);
        if (s < 0) {
          if (BIO_sock_should_retry(s)) {
            tsrl::bio::set_retry_special(b);
            b->retry_reason = BIO_RR_ACCEPT;
            return -1;
          }
          return s;
        }
        BIO* bio = BIO_new_socket(s, BIO_CLOSE);
        if (bio == nullptr) {
          (void)BIO_closesocket(s);
          return -1;
        }
        BIO_set_callback_ex(bio, BIO_get_callback_ex(b));
        BIO_set_callback(bio, BIO_get_callback(b));
        BIO_set_callback_arg(bio, BIO_get_callback_arg(b));
        if (c->bio_chain != nullptr) {
          BIO* dbio = BIO_dup_chain(c->bio_chain);
          if (dbio == nullptr) {
            BIO_free(bio);
            return -1;
          }
          if (BIO_push(dbio, bio) == nullptr) {
            BIO_free_all(dbio);
            BIO_free(bio);
            return -1;
          }
          bio = dbio;
        }
        if (BIO_push(b, bio) == nullptr) {
          BIO_free_all(bio);
          return -1;
        }
        (void)tsrl::bio::addr_strings(&c->cache_peer_addr, 1, &c->cache_peer_name,
                                      &c->cache_peer_serv);
        c->state = ACPT_S_OK;
        return 1;
      }

      case ACPT_S_OK:
        if (b->next_bio == nullptr) {
          c->state = ACPT_S_ACCEPT;
          break;
        }
        return 1;

      default:
        return 0;
    }
  }
}

int acpt_new(BIO* bi) {
  bi->init = 0;
  bi->num = -1;
  bi->flags = 0;
  bi->shutdown = 1;
  auto* c = static_cast<AcptData*>(TSRL_zalloc(sizeof(AcptData)));
  if (c == nullptr) return 0;
  c->state = ACPT_S_BEFORE;
  c->accept_family = BIO_FAMILY_IPANY;
  c->accept_sock = -1;
  bi->ptr = c;
  return 1;
}

int acpt_free(BIO* a) {
  if (a == nullptr) return 0;
  if (!a->shutdown) return 1;
  AcptData* c = data_of(a);
  acpt_close_socket(a);
  TSRL_free(c->param_addr);
  TSRL_free(c->param_serv);
  BIO_ADDRINFO_free(c->addr_first);
  free_texts(&c->cache_accepting_name, &c->cache_accepting_serv);
  free_texts(&c->cache_peer_name, &c->cache_peer_serv);
  BIO_free(c->bio_chain);
  TSRL_free(c);
  a->ptr = nullptr;
  a->init = 0;
  a->flags = 0;
  return 1;
}

// Runs the machine until a next BIO exists; a result of 0 or less ends the operation.
int ensure_accepted(BIO* b) {
  tsrl::bio::clear_retry_flags(b);
  AcptData* c = data_of(b);
  while (b->next_bio == nullptr) {
    const int ret = acpt_state(b, c);
    if (ret <= 0) return ret;
  }
  return 1;
}

int acpt_read(BIO* b, char* out, int outl) {
  const int st = ensure_accepted(b);
  if (st <= 0) return st;
  const int ret = BIO_read(b->next_bio, out, outl);
  BIO_copy_next_retry(b);
  return ret;
}

int acpt_write(BIO* b, const char* in, int inl) {
  const int st = ensure_accepted(b);
  if (st <= 0) return st;
  const int ret = BIO_write(b->next_bio, in, inl);
  BIO_copy_next_retry(b);
  return ret;
}

int acpt_puts(BIO* bp, const char* str) {
  return acpt_write(bp, str, static_cast<int>(std::strlen(str)));
}

long acpt_ctrl(BIO* b, int cmd, long num, void* ptr) {
  AcptData* c = data_of(b);
  switch (cmd) {
    case BIO_CTRL_RESET:
      c->state = ACPT_S_BEFORE;
      acpt_close_socket(b);
      BIO_ADDRINFO_free(c->addr_first);
      c->addr_first = nullptr;
      c->addr_iter = nullptr;
      b->flags = 0;
      return 0;
    case BIO_C_DO_STATE_MACHINE:
      return acpt_state(b, c);
    case BIO_C_SET_ACCEPT:
      if (ptr != nullptr) {
        switch (num) {
          case 0: {
            b->init = 1;
            char* old_serv = c->param_serv;
            TSRL_free(c->param_addr);
            c->param_addr = nullptr;
            const int ret = BIO_parse_hostserv(static_cast<const char*>(ptr), &c->param_addr,
                                               &c->param_serv, BIO_PARSE_PRIO_SERV);
            if (c->param_serv != old_serv) TSRL_free(old_serv);
            return ret;
          }
          case 1: {
            char* copy = TSRL_strdup(static_cast<const char*>(ptr));
            if (copy == nullptr) return 0;
            TSRL_free(c->param_serv);
            c->param_serv = copy;
            b->init = 1;
            return 1;
          }
          case 2:
            c->bind_mode |= BIO_SOCK_NONBLOCK;
            return 1;
          case 3:
            BIO_free(c->bio_chain);
            c->bio_chain = static_cast<BIO*>(ptr);
            return 1;
          case 4:
            c->accept_family = *static_cast<int*>(ptr);
            return 1;
          case 5:
            c->bind_mode |= BIO_SOCK_TFO;
            return 1;
          default:
            return 1;
        }
      }
      if (num == 2) c->bind_mode &= ~BIO_SOCK_NONBLOCK;
      if (num == 5) c->bind_mode &= ~BIO_SOCK_TFO;
      return 1;
    case BIO_C_SET_NBIO:
      if (num != 0)
        c->accepted_mode |= BIO_SOCK_NONBLOCK;
      else
        c->accepted_mode &= ~BIO_SOCK_NONBLOCK;
      return 1;
    case BIO_C_SET_FD:
      c->accept_sock = *static_cast<int*>(ptr);
      b->num = c->accept_sock;
      c->state = ACPT_S_ACCEPT;
      b->shutdown = static_cast<int32_t>(num);
      b->init = 1;
      return 1;
    case BIO_C_GET_FD:
      if (!b->init) return -1;
      if (ptr != nullptr) *static_cast<int*>(ptr) = c->accept_sock;
      return c->accept_sock;
    case BIO_C_GET_ACCEPT:
      if (!b->init) return -1;
      if (ptr != nullptr && num >= 0 && num <= 3) {
        char* const texts[4] = {c->cache_accepting_name, c->cache_accepting_serv,
                                c->cache_peer_name, c->cache_peer_serv};
        *static_cast<char**>(ptr) = texts[num];
        return 1;
      }
      if (num == 4) {
        if (c->addr_iter == nullptr) return c->accept_family;
        return BIO_ADDRINFO_family(c->addr_iter) == net::kAfInet ? BIO_FAMILY_IPV4 : -1;
      }
      return -1;
    case BIO_CTRL_GET_CLOSE:
      return b->shutdown;
    case BIO_CTRL_SET_CLOSE:
      b->shutdown = static_cast<int32_t>(num);
      return 1;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    case BIO_C_SET_BIND_MODE:
      c->bind_mode = static_cast<int32_t>(num);
      return 1;
    case BIO_C_GET_BIND_MODE:
      return c->bind_mode;
    case BIO_CTRL_EOF:
      return b->next_bio == nullptr ? 0 : BIO_ctrl(b->next_bio, cmd, num, ptr);
    default:
      return 0;
  }
}

constexpr BIO_METHOD kAcceptMethod = {
    BIO_TYPE_ACCEPT, "socket accept", bwrite_conv, acpt_write, bread_conv, acpt_read, acpt_puts,
    nullptr,         acpt_ctrl,       acpt_new,    acpt_free,  nullptr,    nullptr,   nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_s_accept(void) { return &kAcceptMethod; }

BIO* BIO_new_accept(const char* str) {
  BIO* ret = BIO_new(BIO_s_accept());
  if (ret == nullptr) return nullptr;
  if (BIO_set_accept_name(ret, str) > 0) return ret;
  BIO_free(ret);
  return nullptr;
}

}  // extern "C"
