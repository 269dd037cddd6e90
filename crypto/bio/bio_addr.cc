// Socket addresses, lookup results, host-and-service texts and the name lookup, for IPv4 and the
// unspecified family only.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/bsd_socket.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

namespace net = tsrl::net;

// The lock that serialises lookups, with the outcome of creating it. The run-once call tells that
// the init function ran; init_ok tells whether it produced a lock.
struct LookupLock {
  CRYPTO_RWLOCK* lock;
  int32_t init_ok;
};

TSRL_OPENER_STATIC(CRYPTO_ONCE, g_lookup_once, CRYPTO_ONCE_STATIC_INIT);
TSRL_OPENER_STATIC(LookupLock, g_lookup, LookupLock{});

void do_lookup_init() {
  g_lookup->lock = CRYPTO_THREAD_lock_new();
  g_lookup->init_ok = g_lookup->lock != nullptr;
}

// Stores part (length n) in *out: null for an empty part or "*", else a copy.
bool store_part(const char* part, size_t n, char** out) {
  // A caller who passes no destination does not want this part, so it counts as stored.
  if (out == nullptr) return true;
  // An empty part and "*" both mean no particular host or service: "*:80" gives a null host and
  // the service "80".
  if (n == 0 || (n == 1 && part[0] == '*')) {
    *out = nullptr;
    return true;
  }
  *out = TSRL_strndup(part, n);
  // The copy belongs to the caller. The return value tells a failed allocation from the deliberate
  // null above.
  return *out != nullptr;
}

int protocol_for(int socktype) {
  if (socktype == net::kSockStream) return net::kIpprotoTcp;
  if (socktype == net::kSockDgram) return net::kIpprotoUdp;
  return 0;
}

}  // namespace

namespace tsrl::bio {

// No lookup may be running or follow: do_lookup_init runs only once and does not make the lock
// again.
void lookup_lock_cleanup() {
  CRYPTO_THREAD_lock_free(g_lookup->lock);
  g_lookup->lock = nullptr;
}

// Makes either text or both; a null pointer skips that one. When a requested text cannot be made,
// the other is freed too and both are set to null, so the caller never owns half a result.
int addr_strings(const BIO_ADDR* ap, int /*numeric*/, char** host, char** service) {
  if (BIO_sock_init() != 1) return 0;
  // The host text is always numeric: the socket library has no reverse lookup.
  if (host != nullptr) {
    const char* h = net::inet_ntoa(ap->addr);
    *host = h != nullptr ? TSRL_strdup(h) : nullptr;
  }
  if (service != nullptr) {
    // Room for the longest port, "65535", and its terminator. The port is stored in network order
    // and has to be swapped before printing.
    char serv[6];
    std::snprintf(serv, sizeof serv, "%d", static_cast<int>(net::ntoh16(ap->port)));
    *service = TSRL_strdup(serv);
  }
  if ((host != nullptr && *host == nullptr) || (service != nullptr && *service == nullptr)) {
    if (host != nullptr) {
      TSRL_free(*host);
      *host = nullptr;
    }
    if (service != nullptr) {
      TSRL_free(*service);
      *service = nullptr;
    }
    return 0;
  }
  return 1;
}

}  // namespace tsrl::bio

extern "C" {

BIO_ADDR* BIO_ADDR_new(void) {
  auto* ap = static_cast<BIO_ADDR*>(TSRL_zalloc(sizeof(BIO_ADDR)));
  if (ap != nullptr) ap->family = net::kAfUnspec;
  return ap;
}

void BIO_ADDR_free(BIO_ADDR* ap) { TSRL_free(ap); }

void BIO_ADDR_clear(BIO_ADDR* ap) {
  std::memset(ap, 0, sizeof *ap);
  ap->family = net::kAfUnspec;
}

// Reads sa as a BIO_ADDR and copies that whole size, so sa must point to at least sizeof(BIO_ADDR)
// bytes. A family other than IPv4 is refused with ap unchanged.
int BIO_ADDR_make(BIO_ADDR* ap, const struct sockaddr* sa) {
  const auto* src = reinterpret_cast<const BIO_ADDR*>(sa);
  if (src->family != net::kAfInet) return 0;
  std::memcpy(ap, src, sizeof *ap);
  return 1;
}

int BIO_ADDR_copy(BIO_ADDR* dst, const BIO_ADDR* src) {
  if (dst == nullptr || src == nullptr) return 0;
  // BIO_ADDR_make refuses the unspecified family, so such an address is copied by clearing the
  // target. Without this, BIO_ADDR_dup would fail on a fresh address.
  if (src->family == net::kAfUnspec) {
    BIO_ADDR_clear(dst);
    return 1;
  }
  return BIO_ADDR_make(dst, BIO_ADDR_sockaddr(src));
}

BIO_ADDR* BIO_ADDR_dup(const BIO_ADDR* ap) {
  if (ap == nullptr) return nullptr;
  BIO_ADDR* copy = BIO_ADDR_new();
  if (copy != nullptr && !BIO_ADDR_copy(copy, ap)) {
    BIO_ADDR_free(copy);
    copy = nullptr;
  }
  return copy;
}

// The four address bytes and the port are stored without swapping, so both must come in network
// order.
int BIO_ADDR_rawmake(BIO_ADDR* ap, int family, const void* where, size_t wherelen,
                     unsigned short port) {
  if (family != net::kAfInet || wherelen != 4) return 0;
  std::memset(ap, 0, sizeof *ap);
  ap->family = static_cast<uint8_t>(family);
  ap->port = port;
  std::memcpy(&ap->addr, where, 4);
  return 1;
}

int BIO_ADDR_family(const BIO_ADDR* ap) { return ap->family; }

// A null p asks for the length alone; otherwise p needs room for 4 bytes.
int BIO_ADDR_rawaddress(const BIO_ADDR* ap, void* p, size_t* l) {
  if (ap->family != net::kAfInet) return 0;
  if (p != nullptr) std::memcpy(p, &ap->addr, 4);
  if (l != nullptr) *l = 4;
  return 1;
}

// The port comes back in network order, as stored. An address that is not IPv4 gives 0.
unsigned short BIO_ADDR_rawport(const BIO_ADDR* ap) {
  return ap->family == net::kAfInet ? ap->port : 0;
}

char* BIO_ADDR_hostname_string(const BIO_ADDR* ap, int numeric) {
  char* host = nullptr;
  return tsrl::bio::addr_strings(ap, numeric, &host, nullptr) ? host : nullptr;
}

char* BIO_ADDR_service_string(const BIO_ADDR* ap, int numeric) {
  char* service = nullptr;
  return tsrl::bio::addr_strings(ap, numeric, nullptr, &service) ? service : nullptr;
}

char* BIO_ADDR_path_string(const BIO_ADDR* /*ap*/) { return nullptr; }

const struct sockaddr* BIO_ADDR_sockaddr(const BIO_ADDR* ap) {
  return reinterpret_cast<const struct sockaddr*>(ap);
}

struct sockaddr* BIO_ADDR_sockaddr_noconst(BIO_ADDR* ap) {
  return reinterpret_cast<struct sockaddr*>(ap);
}

size_t BIO_ADDR_sockaddr_size(const BIO_ADDR* /*ap*/) { return sizeof(BIO_ADDR); }

const BIO_ADDRINFO* BIO_ADDRINFO_next(const BIO_ADDRINFO* bai) {
  return bai != nullptr ? bai->bai_next : nullptr;
}

int BIO_ADDRINFO_family(const BIO_ADDRINFO* bai) { return bai != nullptr ? bai->bai_family : 0; }

int BIO_ADDRINFO_socktype(const BIO_ADDRINFO* bai) {
  return bai != nullptr ? bai->bai_socktype : 0;
}

// An entry with no protocol of its own answers with the one its socket type implies, such as TCP
// for a stream socket.
int BIO_ADDRINFO_protocol(const BIO_ADDRINFO* bai) {
  if (bai == nullptr) return 0;
  if (bai->bai_protocol != 0) return bai->bai_protocol;
  return protocol_for(bai->bai_socktype);
}

size_t BIO_ADDRINFO_sockaddr_size(const BIO_ADDRINFO* bai) {
  return bai != nullptr ? bai->bai_addrlen : 0;
}

const struct sockaddr* BIO_ADDRINFO_sockaddr(const BIO_ADDRINFO* bai) {
  return bai != nullptr ? BIO_ADDR_sockaddr(bai->bai_addr) : nullptr;
}

const BIO_ADDR* BIO_ADDRINFO_address(const BIO_ADDRINFO* bai) {
  return bai != nullptr ? bai->bai_addr : nullptr;
}

// Frees the whole list along with its addresses, so pointers got from BIO_ADDRINFO_address end
// with it. The link is read before its node is freed.
void BIO_ADDRINFO_free(BIO_ADDRINFO* bai) {
  while (bai != nullptr) {
    BIO_ADDRINFO* next = bai->bai_next;
    BIO_ADDR_free(bai->bai_addr);
    TSRL_free(bai);
    bai = next;
  }
}

// Splits at the colon: "www:80" gives both parts, and a text with no colon is a host or a service
// as hostserv_prio says. Brackets let a host contain colons, as in "[::1]:80". A part that the
// text lacks leaves its output untouched, so callers should set both to null first.
int BIO_parse_hostserv(const char* hostserv, char** host, char** service, int hostserv_prio) {
  const char* h = nullptr;
  size_t hl = 0;
  const char* p = nullptr;
  size_t pl = 0;

  if (*hostserv == '[') {
    const char* end = std::strchr(hostserv, ']');
    if (end == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_MALFORMED_HOST_OR_SERVICE);
    h = hostserv + 1;
    hl = static_cast<size_t>(end - h);
    if (end[1] == ':') {
      p = end + 2;
      pl = std::strlen(p);
    } else if (end[1] != '\0') {
      return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_MALFORMED_HOST_OR_SERVICE);
    }
  } else {
    const char* first = std::strchr(hostserv, ':');
    const char* last = std::strrchr(hostserv, ':');
    // Two colons outside brackets leave the split open: in "::1:80" the end could be a port or
    // part of the address. With no colon both searches give null and the test passes.
    if (first != last) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_AMBIGUOUS_HOST_OR_SERVICE);
    if (first != nullptr) {
      h = hostserv;
      hl = static_cast<size_t>(first - hostserv);
      p = first + 1;
      pl = std::strlen(p);
    } else if (hostserv_prio == BIO_PARSE_PRIO_HOST) {
      h = hostserv;
      hl = std::strlen(h);
    } else {
      p = hostserv;
      pl = std::strlen(p);
    }
  }

  // Only a bracketed text can bring a colon this far, as "[::1]:80:90" does.
  if (p != nullptr && std::memchr(p, ':', pl) != nullptr)
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_MALFORMED_HOST_OR_SERVICE);
  if (h != nullptr && !store_part(h, hl, host)) return 0;
  if (p != nullptr && !store_part(p, pl, service)) return 0;
  return 1;
}

int BIO_lookup(const char* host, const char* service, int lookup_type, int family, int socktype,
               BIO_ADDRINFO** res) {
  return BIO_lookup_ex(host, service, lookup_type, family, socktype, 0, res);
}

// Builds a list with one node per address of the host, all with the same port; the caller releases
// it with BIO_ADDRINFO_free. Failures before the list is begun leave *res as it was.
int BIO_lookup_ex(const char* host, const char* service, int lookup_type, int family, int socktype,
                  int /*protocol*/, BIO_ADDRINFO** res) {
  if (family != net::kAfUnspec && family != net::kAfInet)
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_UNSUPPORTED_PROTOCOL_FAMILY);
  if (BIO_sock_init() != 1) return 0;
  if (!CRYPTO_THREAD_run_once(&*g_lookup_once, do_lookup_init) || !g_lookup->init_ok)
    return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_CRYPTO_LIB);
  // The socket library's lookups may return storage shared between calls, so the lock is held
  // until their results have been copied into the list.
  tsrl::WriteLock lk(g_lookup->lock);
  if (!lk) return 0;

  // The built-in entry for no host: the wildcard address for both kinds of lookup.
  uint32_t any_addr = 0;
  // Shaped like a resolver's answer, a null-terminated list of addresses, so that the loop below
  // needs no special case.
  char* any_list[2] = {reinterpret_cast<char*>(&any_addr), nullptr};
  net::Hostent any_entry{nullptr, nullptr, net::kAfInet, 4, any_list};
  const net::Hostent* he = &any_entry;
  if (host == nullptr) {
    if (lookup_type != BIO_LOOKUP_CLIENT && lookup_type != BIO_LOOKUP_SERVER)
      return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_INTERNAL_ERROR);
  } else {
    he = net::gethostbyname(host);
    // The socket library has no resolver error number of its own, so the value is fixed.
    if (he == nullptr) return TSRL_FAIL_DATA(0, ERR_LIB_SYS, 1000, "calling gethostbyname()");
  }

  uint16_t port = 0;  // network order
  if (service != nullptr) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(service, &end, 10);
    // No digits were consumed, so the service is a name such as "http". The socket type narrows
    // the search to one protocol; null accepts any.
    if (end == service) {
      const char* proto = socktype == net::kSockStream  ? "tcp"
                          : socktype == net::kSockDgram ? "udp"
                                                        : nullptr;
      const net::Servent* se = net::getservbyname(service, proto);
      if (se == nullptr)
        return TSRL_FAIL_DATA(0, ERR_LIB_SYS, net::error_number(), "calling getservbyname()");
      // s_port is in network order already, while the numeric branch has to swap.
      port = static_cast<uint16_t>(se->s_port & 0xFFFF);
    } else {
      // Refuses trailing text, as in "80x", and numbers outside 1 to 65535. A number too large for
      // strtol comes back as the limit of long and fails the range test as well.
      if (*end != '\0' || n < 1 || n > 65535)
        return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_MALFORMED_HOST_OR_SERVICE);
      port = net::hton16(static_cast<uint16_t>(n));
    }
  }

  *res = nullptr;
  size_t count = 0;
  while (he->h_addr_list[count] != nullptr) ++count;
  // Walked from the last address to the first and prepended, so the list keeps the entry's order.
  for (size_t i = count; i-- > 0;) {
    auto* node = static_cast<BIO_ADDRINFO*>(TSRL_zalloc(sizeof(BIO_ADDRINFO)));
    BIO_ADDR* addr = node != nullptr ? BIO_ADDR_new() : nullptr;
    // addr is null when either allocation failed, so one test covers both. The nodes linked so far
    // are released too, and the caller gets no partial list.
    if (addr == nullptr) {
      TSRL_free(node);
      BIO_ADDRINFO_free(*res);
      *res = nullptr;
      return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_BIO_LIB);
    }
    node->bai_family = he->h_addrtype;
    node->bai_socktype = socktype;
    node->bai_protocol = protocol_for(socktype);
    node->bai_addr = addr;
    if (he->h_addrtype == net::kAfInet && he->h_length == 4)
      (void)BIO_ADDR_rawmake(addr, net::kAfInet, he->h_addr_list[i], 4, port);
    node->bai_next = *res;
    *res = node;
  }
  return 1;
}

}  // extern "C"
