// The socket library's calls over the host's IPv4 sockets, translating BSD values both ways.
#include "host/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace host {
namespace {

using detail::SocketContext;

// One error number in both numberings. socket_errno_from_host and socket_errno_to_host search the
// same table in opposite directions and take the first match, so a number should stand once in
// each column.
struct ErrnoPair {
  int host;
  int32_t bsd;
};
// 1 to 34 agree except EAGAIN/EDEADLK; the networking numbers differ throughout.
constexpr ErrnoPair kErrnos[] = {
    {EAGAIN, bsd::kEwouldblock},
    {EDEADLK, bsd::kEdeadlk},
    {EINPROGRESS, bsd::kEinprogress},
    {EALREADY, bsd::kEalready},
    {ENOTSOCK, bsd::kEnotsock},
    {EDESTADDRREQ, bsd::kEdestaddrreq},
    {EMSGSIZE, bsd::kEmsgsize},
    {EPROTOTYPE, bsd::kEprototype},
    {ENOPROTOOPT, bsd::kEnoprotoopt},
    {EPROTONOSUPPORT, bsd::kEprotonosupport},
    {ESOCKTNOSUPPORT, bsd::kEsocktnosupport},
    {EOPNOTSUPP, bsd::kEopnotsupp},
    {EPFNOSUPPORT, 46},
    {EAFNOSUPPORT, bsd::kEafnosupport},
    {EADDRINUSE, bsd::kEaddrinuse},
    {EADDRNOTAVAIL, bsd::kEaddrnotavail},
    {ENETDOWN, bsd::kEnetdown},
    {ENETUNREACH, bsd::kEnetunreach},
    {ENETRESET, 52},
    {ECONNABORTED, bsd::kEconnaborted},
    {ECONNRESET, bsd::kEconnreset},
    {ENOBUFS, bsd::kEnobufs},
    {EISCONN, bsd::kEisconn},
    {ENOTCONN, bsd::kEnotconn},
    {ESHUTDOWN, 58},
    {ETOOMANYREFS, 59},
    {ETIMEDOUT, bsd::kEtimedout},
    {ECONNREFUSED, bsd::kEconnrefused},
    {ELOOP, 62},
    {ENAMETOOLONG, 63},
    {EHOSTDOWN, 64},
    {EHOSTUNREACH, bsd::kEhostunreach},
    {ENOTEMPTY, 66},
};

// Gives the callers their usual failure exit: the error number goes into the context and -1 comes
// back, so a call can end with return fail(...).
int32_t fail(SocketContext* ctx, int32_t bsd_errno) {
  detail::socket_set_errno(ctx, bsd_errno);
  return -1;
}
// Reads errno, so it has to run straight after the host call that failed; another library call in
// between could replace the number.
int32_t fail_host(SocketContext* ctx) { return fail(ctx, socket_errno_from_host(errno)); }

// A call the test made fail: true after setting the error number.
bool injected(SocketContext* ctx, uint32_t slot) {
  // The call is counted before the failure is looked up, so calls made to fail are in the count
  // too.
  ++ctx->calls[slot];
  int32_t e = detail::socket_injected_failure(slot);
  if (!e) return false;
  detail::socket_set_errno(ctx, e);
  return true;
}

// The flag bits are not the same on both sides: MSG_DONTWAIT, for one, is 0x80 on the BSD stacks
// and 0x40 on Linux. Each known bit is therefore mapped by itself, and a bit outside the table is
// dropped without an error.
int msg_flags_to_host(int32_t f) {
  constexpr std::pair<int32_t, int> kFlags[] = {{bsd::kMsgOob, MSG_OOB},
                                                {bsd::kMsgPeek, MSG_PEEK},
                                                {bsd::kMsgDontRoute, MSG_DONTROUTE},
                                                {bsd::kMsgEor, MSG_EOR},
                                                {bsd::kMsgTrunc, MSG_TRUNC},
                                                {bsd::kMsgCtrunc, MSG_CTRUNC},
                                                {bsd::kMsgWaitAll, MSG_WAITALL},
                                                {bsd::kMsgDontWait, MSG_DONTWAIT}};
  int out = 0;
  for (auto [b, h] : kFlags)
    if (f & b) out |= h;
  return out;
}

// A BSD address in, a host address out; false with the error number when it is not IPv4.
bool addr_in(SocketContext* ctx, const void* addr, uint32_t len, sockaddr_in* out) {
  // The whole BSD structure must be there, because it is copied out in one piece below. A null
  // address gets the same error number as a short one.
  if (!addr || len < sizeof(bsd::SockaddrIn)) {
    fail(ctx, bsd::kEinval);
    return false;
  }
  bsd::SockaddrIn a;
  // Copied rather than read through a cast pointer, as the caller's address may have any
  // alignment.
  std::memcpy(&a, addr, sizeof a);
  if (a.sin_family != bsd::kAfInet) {
    fail(ctx, bsd::kEafnosupport);
    return false;
  }
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  // Port and address are in network order on both sides, so they are moved across without swapping
  // bytes. The caller's sin_len is not looked at.
  out->sin_port = a.sin_port;
  out->sin_addr.s_addr = a.sin_addr;
  return true;
}

// Writes a host address back in the BSD layout, truncated to the caller's length.
void addr_out(const sockaddr_in& h, void* addr, uint32_t* len) {
  // Callers may pass null for either pointer when they do not want the address; nothing is written
  // then.
  if (!addr || !len) return;
  bsd::SockaddrIn a{};
  a.sin_len = sizeof a;
  a.sin_family = bsd::kAfInet;
  a.sin_port = h.sin_port;
  a.sin_addr = h.sin_addr.s_addr;
  // *len is the room on entry and the full size on return. With room for 8 bytes, the first 8 are
  // copied and *len still becomes sizeof a, which tells the caller that the address was cut.
  std::memcpy(addr, &a, *len < sizeof a ? *len : sizeof a);
  *len = sizeof a;
}

// Ties a BSD level and option name to the host's pair. The option's value is not described here:
// apart from the two time-outs and the result of SO_ERROR, values pass through in the host's
// layout.
struct OptMap {
  int32_t bsd_level, bsd_name;
  int level, name;
};
// This is also the list of what is supported: a pair missing here makes s_setsockopt and
// s_getsockopt fail with kEnoprotoopt before the host is asked.
constexpr OptMap kOptions[] = {
    {bsd::kSolSocket, bsd::kSoDebug, SOL_SOCKET, SO_DEBUG},
    {bsd::kSolSocket, bsd::kSoAcceptConn, SOL_SOCKET, SO_ACCEPTCONN},
    {bsd::kSolSocket, bsd::kSoReuseAddr, SOL_SOCKET, SO_REUSEADDR},
    {bsd::kSolSocket, bsd::kSoKeepAlive, SOL_SOCKET, SO_KEEPALIVE},
    {bsd::kSolSocket, bsd::kSoDontRoute, SOL_SOCKET, SO_DONTROUTE},
    {bsd::kSolSocket, bsd::kSoBroadcast, SOL_SOCKET, SO_BROADCAST},
    {bsd::kSolSocket, bsd::kSoLinger, SOL_SOCKET, SO_LINGER},
    {bsd::kSolSocket, bsd::kSoOobInline, SOL_SOCKET, SO_OOBINLINE},
    {bsd::kSolSocket, bsd::kSoReusePort, SOL_SOCKET, SO_REUSEPORT},
    {bsd::kSolSocket, bsd::kSoSndBuf, SOL_SOCKET, SO_SNDBUF},
    {bsd::kSolSocket, bsd::kSoRcvBuf, SOL_SOCKET, SO_RCVBUF},
    {bsd::kSolSocket, bsd::kSoSndLowat, SOL_SOCKET, SO_SNDLOWAT},
    {bsd::kSolSocket, bsd::kSoRcvLowat, SOL_SOCKET, SO_RCVLOWAT},
    {bsd::kSolSocket, bsd::kSoSndTimeo, SOL_SOCKET, SO_SNDTIMEO},
    {bsd::kSolSocket, bsd::kSoRcvTimeo, SOL_SOCKET, SO_RCVTIMEO},
    {bsd::kSolSocket, bsd::kSoError, SOL_SOCKET, SO_ERROR},
    {bsd::kSolSocket, bsd::kSoType, SOL_SOCKET, SO_TYPE},
    {bsd::kIpprotoTcp, bsd::kTcpNoDelay, IPPROTO_TCP, TCP_NODELAY},
    {bsd::kIpprotoIp, bsd::kIpTos, IPPROTO_IP, IP_TOS},
    {bsd::kIpprotoIp, bsd::kIpTtl, IPPROTO_IP, IP_TTL},
};

// Level and name must both match, since option names are numbered separately within each level.
// Null means the option is not supported.
const OptMap* find_option(int32_t level, int32_t name) {
  for (const auto& o : kOptions)
    if (o.bsd_level == level && o.bsd_name == name) return &o;
  return nullptr;
}

// Takes the host side of the entry. These two options carry a timeval whose field widths can
// differ between the caller and the host, so they need converting where others are handed on as
// they are.
bool is_time_option(const OptMap* o) {
  return o->level == SOL_SOCKET && (o->name == SO_SNDTIMEO || o->name == SO_RCVTIMEO);
}

// A 32-bit build with a 64-bit time_t asks for the time64 forms of the time options, which
// qemu-user does not translate; the older forms with a timeval of two longs mean the same.
#if defined(SO_RCVTIMEO_OLD) && defined(SO_SNDTIMEO_OLD)
constexpr bool kOldTimeOptions = sizeof(time_t) > sizeof(long);
#else
constexpr bool kOldTimeOptions = false;
#endif
// The layout that goes with the older option names. The option name and the structure have to
// change together, which is why HostTimeval and host_time_option both depend on kOldTimeOptions.
struct OldTimeval {
  long tv_sec;
  long tv_usec;
};
using HostTimeval = std::conditional_t<kOldTimeOptions, OldTimeval, timeval>;

// Expects SO_RCVTIMEO or SO_SNDTIMEO, as is_time_option ensures; with the older forms in use, any
// name other than SO_RCVTIMEO would be taken for the send time-out.
int host_time_option(int name) {
#if defined(SO_RCVTIMEO_OLD) && defined(SO_SNDTIMEO_OLD)
  if (kOldTimeOptions) return name == SO_RCVTIMEO ? SO_RCVTIMEO_OLD : SO_SNDTIMEO_OLD;
#endif
  return name;
}

// Returns the host's own descriptor as the socket number, so the other calls hand s straight to
// the host without a lookup.
int32_t s_socket(Interface* self, int32_t domain, int32_t type, int32_t protocol) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotSocket)) return -1;
  if (domain != bsd::kAfInet) return fail(ctx, bsd::kEafnosupport);
  if (type != bsd::kSockStream && type != bsd::kSockDgram && type != bsd::kSockRaw)
    return fail(ctx, bsd::kEsocktnosupport);
  // The type goes to the host by number, untranslated, after the check above has let through just
  // the three known kinds. SOCK_CLOEXEC keeps the socket from leaking into a program started by
  // exec.
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return fail_host(ctx);
  // A descriptor set has bits for 0 to kFdSetSize - 1, so a descriptor equal to the size is
  // already too high. It is closed first, or it would stay open with nobody knowing its number.
  if (fd >= bsd::kFdSetSize) {  // the callers' descriptor sets could not hold it
    ::close(fd);
    return fail(ctx, bsd::kEmfile);
  }
  return fd;
}

int32_t s_bind(Interface* self, int32_t s, const void* addr, uint32_t len) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotBind)) return -1;
  sockaddr_in h;
  // addr_in has already set the error number when it returns false, so it must not be overwritten
  // here.
  if (!addr_in(ctx, addr, len, &h)) return -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&h), sizeof h) < 0) return fail_host(ctx);
  return 0;
}

int32_t s_listen(Interface* self, int32_t s, int32_t backlog) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotListen)) return -1;
  if (::listen(s, backlog) < 0) return fail_host(ctx);
  return 0;
}

int32_t s_accept(Interface* self, int32_t s, void* addr, uint32_t* len) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotAccept)) return -1;
  sockaddr_in h{};
  socklen_t hl = sizeof h;
  // Close-on-exec is asked for again because an accepted socket does not inherit it from the
  // listening one.
  int fd = ::accept4(s, reinterpret_cast<sockaddr*>(&h), &hl, SOCK_CLOEXEC);
  if (fd < 0) return fail_host(ctx);
  // The same limit as in s_socket. The connection has been taken off the queue by now, so the peer
  // sees it closed.
  if (fd >= bsd::kFdSetSize) {
    ::close(fd);
    return fail(ctx, bsd::kEmfile);
  }
  addr_out(h, addr, len);
  return fd;
}

int32_t s_connect(Interface* self, int32_t s, const void* addr, uint32_t len) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotConnect)) return -1;
  sockaddr_in h;
  if (!addr_in(ctx, addr, len, &h)) return -1;
  // On a non-blocking socket the host normally answers EINPROGRESS here. That reaches the caller
  // as -1 with kEinprogress, and s_waitselect can then wait for the socket to become writable.
  if (::connect(s, reinterpret_cast<sockaddr*>(&h), sizeof h) < 0) return fail_host(ctx);
  return 0;
}

// Sending never raises a signal: a closed peer is an error number, as on the BSD stacks.
int32_t s_sendto(Interface* self, int32_t s, const void* buf, uint32_t len, int32_t flags,
                 const void* to, uint32_t to_len) {
  SocketContext* ctx = detail::socket_context(self);
  // s_send comes through here with a null address, so the address decides which slot is counted
  // and can be made to fail.
  if (injected(ctx, to ? kSockSlotSendto : kSockSlotSend)) return -1;
  sockaddr_in h;
  if (to && !addr_in(ctx, to, to_len, &h)) return -1;
  // h is filled in only when to is given; without it the host gets a null address and length 0,
  // and h is not read. MSG_NOSIGNAL turns the SIGPIPE of a closed peer into EPIPE.
  ssize_t n = ::sendto(s, buf, len, msg_flags_to_host(flags) | MSG_NOSIGNAL,
                       to ? reinterpret_cast<sockaddr*>(&h) : nullptr, to ? sizeof h : 0);
  if (n < 0) return fail_host(ctx);
  return static_cast<int32_t>(n);
}

int32_t s_send(Interface* self, int32_t s, const void* buf, uint32_t len, int32_t flags) {
  return s_sendto(self, s, buf, len, flags, nullptr, 0);
}

int32_t s_recvfrom(Interface* self, int32_t s, void* buf, uint32_t len, int32_t flags, void* from,
                   uint32_t* from_len) {
  SocketContext* ctx = detail::socket_context(self);
  // s_recv passes null for both address arguments and is counted under its own slot by that.
  if (injected(ctx, from_len ? kSockSlotRecvfrom : kSockSlotRecv)) return -1;
  // Zeroed because the host may leave the address unfilled, as it does for a connected stream
  // socket. The caller then gets address and port 0 and not stray stack bytes.
  sockaddr_in h{};
  socklen_t hl = sizeof h;
  ssize_t n = ::recvfrom(s, buf, len, msg_flags_to_host(flags),
                         from ? reinterpret_cast<sockaddr*>(&h) : nullptr, from ? &hl : nullptr);
  // A result of 0 is not a failure: on a stream socket it means that the peer has finished
  // sending.
  if (n < 0) return fail_host(ctx);
  if (from) addr_out(h, from, from_len);
  return static_cast<int32_t>(n);
}

int32_t s_recv(Interface* self, int32_t s, void* buf, uint32_t len, int32_t flags) {
  return s_recvfrom(self, s, buf, len, flags, nullptr, nullptr);
}

int32_t s_shutdown(Interface* self, int32_t s, int32_t how) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotShutdown)) return -1;
  // 0, 1 and 2 stand for reading, writing and both on either side, so the value needs no
  // translation once it is in range.
  if (how < 0 || how > 2) return fail(ctx, bsd::kEinval);
  if (::shutdown(s, how) < 0) return fail_host(ctx);
  return 0;
}

int32_t s_setsockopt(Interface* self, int32_t s, int32_t level, int32_t name, const void* value,
                     uint32_t len) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotSetsockopt)) return -1;
  const OptMap* o = find_option(level, name);
  if (!o) return fail(ctx, bsd::kEnoprotoopt);
  int r;
  // Time-outs are rebuilt in the host's layout. The caller's fields are read through a copy, as
  // value may have any alignment.
  if (is_time_option(o)) {
    if (!value || len < sizeof(bsd::Timeval)) return fail(ctx, bsd::kEinval);
    bsd::Timeval b;
    std::memcpy(&b, value, sizeof b);
    HostTimeval t{b.tv_sec, b.tv_usec};
    r = ::setsockopt(s, o->level, host_time_option(o->name), &t, sizeof t);
  } else {
    // Pointer and length go on unchecked, so the host judges them: a length too short for the
    // option comes back as the host's error, translated.
    r = ::setsockopt(s, o->level, o->name, value, len);
  }
  if (r < 0) return fail_host(ctx);
  return 0;
}

int32_t s_getsockopt(Interface* self, int32_t s, int32_t level, int32_t name, void* value,
                     uint32_t* len) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotGetsockopt)) return -1;
  const OptMap* o = find_option(level, name);
  if (!o) return fail(ctx, bsd::kEnoprotoopt);
  if (!value || !len) return fail(ctx, bsd::kEfault);
  if (is_time_option(o)) {
    // A short buffer is refused here and not filled in part, unlike the other options, where the
    // host cuts the value to the caller's length.
    if (*len < sizeof(bsd::Timeval)) return fail(ctx, bsd::kEinval);
    HostTimeval t{};
    socklen_t tl = sizeof t;
    if (::getsockopt(s, o->level, host_time_option(o->name), &t, &tl) < 0) return fail_host(ctx);
    // Brings the host's fields down to the 32 bits the caller's structure holds.
    bsd::Timeval b{static_cast<int32_t>(t.tv_sec), static_cast<int32_t>(t.tv_usec)};
    std::memcpy(value, &b, sizeof b);
    *len = sizeof b;
    return 0;
  }
  // Goes in as the caller's room and comes back as the number of bytes the host wrote.
  socklen_t hl = *len;
  if (::getsockopt(s, o->level, o->name, value, &hl) < 0) return fail_host(ctx);
  *len = hl;
  // SO_ERROR delivers an error number as its value, so it needs the same translation as errno. A
  // buffer under four bytes is left as the host filled it.
  if (o->level == SOL_SOCKET && o->name == SO_ERROR && hl >= sizeof(int32_t)) {
    int32_t e;
    std::memcpy(&e, value, sizeof e);
    // Zero means no pending error and has to bypass the lookup, which would turn it into 5.
    e = e ? socket_errno_from_host(e) : 0;
    std::memcpy(value, &e, sizeof e);
  }
  return 0;
}

int32_t s_getsockname(Interface* self, int32_t s, void* addr, uint32_t* len) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotGetsockname)) return -1;
  // The address is the whole purpose of this call, so missing pointers are an error here, while
  // s_accept accepts them.
  if (!addr || !len) return fail(ctx, bsd::kEfault);
  sockaddr_in h{};
  socklen_t hl = sizeof h;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&h), &hl) < 0) return fail_host(ctx);
  addr_out(h, addr, len);
  return 0;
}

int32_t s_getpeername(Interface* self, int32_t s, void* addr, uint32_t* len) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotGetpeername)) return -1;
  if (!addr || !len) return fail(ctx, bsd::kEfault);
  sockaddr_in h{};
  socklen_t hl = sizeof h;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&h), &hl) < 0) return fail_host(ctx);
  addr_out(h, addr, len);
  return 0;
}

int32_t s_ioctl(Interface* self, int32_t s, uint32_t request, void* arg) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotIoctl)) return -1;
  // Comes before the request is looked at, so a null argument gives kEfault even with an unknown
  // request.
  if (!arg) return fail(ctx, bsd::kEfault);
  int32_t v;
  std::memcpy(&v, arg, sizeof v);
  if (request == bsd::kFionbio) {
    // The flags are read first and written back with one bit changed, since F_SETFL replaces the
    // whole set and would otherwise clear settings such as O_APPEND.
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return fail_host(ctx);
    flags = v ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (::fcntl(s, F_SETFL, flags) < 0) return fail_host(ctx);
    return 0;
  }
  if (request == bsd::kFionread) {
    int n = 0;
    if (::ioctl(s, FIONREAD, &n) < 0) return fail_host(ctx);
    v = n;
    std::memcpy(arg, &v, sizeof v);
    return 0;
  }
  return fail(ctx, bsd::kEinval);
}

int32_t s_close(Interface* self, int32_t s) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotClose)) return -1;
  if (::close(s) < 0) return fail_host(ctx);
  return 0;
}

// select with a signal mask: a null mask waits for the sockets or the time-out only.
int32_t s_waitselect(Interface* self, int32_t nfds, bsd::FdSet* r, bsd::FdSet* w, bsd::FdSet* e,
                     bsd::Timeval* timeout, uint32_t* signals) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotWaitSelect)) return -1;
  // nfds is one more than the highest descriptor to look at, so kFdSetSize itself is allowed and
  // the loop stays within the sets.
  if (nfds < 0 || nfds > bsd::kFdSetSize) return fail(ctx, bsd::kEinval);
  if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0 || timeout->tv_usec >= 1000000))
    return fail(ctx, bsd::kEinval);
  // The sets become a list for poll, one entry per descriptor that is in at least one of them.
  // With none, poll simply sleeps for the time-out.
  std::vector<pollfd> fds;
  for (int32_t fd = 0; fd < nfds; ++fd) {
    short ev = 0;
    if (r && bsd::fds_isset(fd, r)) ev |= POLLIN;
    if (w && bsd::fds_isset(fd, w)) ev |= POLLOUT;
    if (e && bsd::fds_isset(fd, e)) ev |= POLLPRI;
    if (ev) fds.push_back({fd, ev, 0});
  }
  // -1 makes poll wait without limit, which is what a null time-out means.
  int ms = -1;
  if (timeout) {
    // Rounded up to whole milliseconds, so the wait is not cut short and a tiny time-out does not
    // become a busy poll: 1500 microseconds give 2 ms, 1 gives 1, and 0 stays 0.
    long long total = timeout->tv_sec * 1000LL + (timeout->tv_usec + 999) / 1000;
    // poll takes an int. A time-out of 3000000 seconds would be 3000000000 ms, so it is held at
    // the largest int, about 24.8 days.
    ms = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
  }
  int n = ::poll(fds.data(), fds.size(), ms);
  if (n < 0) return fail_host(ctx);
  // poll reports a closed descriptor in its entry and not as a failure, whereas select fails with
  // EBADF. This runs before the sets are cleared, so on an error the caller's sets are unchanged.
  for (const pollfd& p : fds)
    if (p.revents & POLLNVAL) return fail(ctx, bsd::kEbadf);
  // The sets are input until here and output from here on; fds now holds what was asked. After a
  // time-out they stay empty and the result is 0.
  if (r) bsd::fds_zero(r);
  if (w) bsd::fds_zero(w);
  if (e) bsd::fds_zero(e);
  // Counted afresh because poll counts descriptors and select counts bits: a socket both readable
  // and writable adds 2 here but 1 to n.
  int32_t ready = 0;
  for (const pollfd& p : fds) {
    // Errors and hang-ups make a socket readable and writable, as select reports them.
    bool bad = p.revents & (POLLERR | POLLHUP);
    if (r && (p.events & POLLIN) && (p.revents & POLLIN || bad)) bsd::fds_set(p.fd, r), ++ready;
    if (w && (p.events & POLLOUT) && (p.revents & POLLOUT || bad)) bsd::fds_set(p.fd, w), ++ready;
    if (e && (p.events & POLLPRI) && (p.revents & POLLPRI)) bsd::fds_set(p.fd, e), ++ready;
  }
  if (signals) *signals = 0;  // no task signals arrive on the host
  return ready;
}

// The result points into the context, so it holds until the next lookup through the same context
// overwrites it. Apart from an injected failure, a null return sets no error number here.
bsd::Hostent* s_gethostbyname(Interface* self, const char* name) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotGethostbyname)) return nullptr;
  if (!name) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return nullptr;
  // May point into res, so the name is copied before the list is released.
  const char* canon = res->ai_canonname ? res->ai_canonname : name;
  std::snprintf(ctx->host_name, sizeof ctx->host_name, "%s", canon);
  size_t n = 0;
  // Keeps at most eight different addresses, so the closing null lands at index 8 at the latest.
  for (addrinfo* a = res; a && n < 8; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    uint32_t v = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    bool dup = false;
    // The host may name an address twice; the first one keeps its place, so the resolver's order
    // is preserved.
    for (size_t i = 0; i < n; ++i) dup |= ctx->host_addr_values[i] == v;
    if (dup) continue;
    ctx->host_addr_values[n] = v;
    // The list holds pointers to the raw four bytes in network order, as h_addr_list does. They
    // refer to the context's own array and so outlive res.
    ctx->host_addrs[n] = reinterpret_cast<char*>(&ctx->host_addr_values[n]);
    ++n;
  }
  ::freeaddrinfo(res);
  if (n == 0) return nullptr;
  ctx->host_addrs[n] = nullptr;
  ctx->host_aliases[0] = nullptr;
  ctx->host = bsd::Hostent{ctx->host_name, ctx->host_aliases, bsd::kAfInet, 4, ctx->host_addrs};
  return &ctx->host;
}

bsd::Servent* s_getservbyname(Interface* self, const char* name, const char* proto) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotGetservbyname)) return nullptr;
  if (!name) return nullptr;
  servent se{};
  servent* found = nullptr;
  char buf[1024];
  // A null proto matches any protocol. An entry too big for buf fails with ERANGE and is reported
  // as not found.
  if (::getservbyname_r(name, proto, &se, buf, sizeof buf, &found) != 0 || !found) return nullptr;
  // found's strings lie in buf, which ends with this call, so they are copied into the context.
  // Names longer than the fields there are cut.
  std::snprintf(ctx->serv_name, sizeof ctx->serv_name, "%s", found->s_name);
  std::snprintf(ctx->serv_proto, sizeof ctx->serv_proto, "%s", found->s_proto);
  ctx->serv_aliases[0] = nullptr;
  // The port stays in network order, ready to be put into sin_port.
  ctx->serv = bsd::Servent{ctx->serv_name, ctx->serv_aliases, found->s_port, ctx->serv_proto};
  return &ctx->serv;
}

// The address as sockaddr_in holds it: network order in memory.
char* s_inet_ntoa(Interface* self, uint32_t addr) {
  SocketContext* ctx = detail::socket_context(self);
  if (injected(ctx, kSockSlotInetNtoa)) return nullptr;
  // No byte swap: the value already has the order inet_ntop expects. The text is kept in the
  // context and the next call overwrites it.
  in_addr a{addr};
  if (!::inet_ntop(AF_INET, &a, ctx->ntoa, sizeof ctx->ntoa)) return nullptr;
  return ctx->ntoa;
}

// Drops the signature so that functions of different types fit one table. The compiler cannot
// check an entry after this, which is why the assertions below compare types.
template <typename F>
Vector v(F f) {
  return reinterpret_cast<Vector>(f);
}

// Callers reach a function by its position, so the order is part of the interface: moving an entry
// would send calls to the wrong function. The extra element holds the end mark.
const Vector kVectors[kSockSlotCount + 1] = {
    v(&s_socket),        v(&s_bind),        v(&s_listen),
    v(&s_accept),        v(&s_connect),     v(&s_send),
    v(&s_recv),          v(&s_sendto),      v(&s_recvfrom),
    v(&s_shutdown),      v(&s_setsockopt),  v(&s_getsockopt),
    v(&s_getsockname),   v(&s_getpeername), v(&s_ioctl),
    v(&s_close),         v(&s_waitselect),  v(&s_gethostbyname),
    v(&s_getservbyname), v(&s_inet_ntoa),   v(&detail::socket_base_tags),
    HOST_VECTOR_END};

// The vector types and the functions must agree slot by slot.
static_assert(std::is_same_v<decltype(&s_socket), sock::SocketFn>);
static_assert(std::is_same_v<decltype(&s_accept), sock::AcceptFn>);
static_assert(std::is_same_v<decltype(&s_sendto), sock::SendtoFn>);
static_assert(std::is_same_v<decltype(&s_recvfrom), sock::RecvfromFn>);
static_assert(std::is_same_v<decltype(&s_getsockopt), sock::GetsockoptFn>);
static_assert(std::is_same_v<decltype(&s_waitselect), sock::WaitSelectFn>);
static_assert(std::is_same_v<decltype(&s_gethostbyname), sock::GethostbynameFn>);
static_assert(std::is_same_v<decltype(&s_getservbyname), sock::GetservbynameFn>);
static_assert(std::is_same_v<decltype(&s_inet_ntoa), sock::InetNtoaFn>);
static_assert(std::is_same_v<decltype(&detail::socket_base_tags), sock::BaseTagsFn>);

}  // namespace

// The table goes first because EAGAIN, 11 on Linux, lies within 1 to 34 and would otherwise pass
// unchanged. ELOOP gives 62 from the table, EPIPE stays 32, and a number found in neither way
// becomes 5.
int32_t socket_errno_from_host(int host_errno) {
  for (const auto& p : kErrnos)
    if (p.host == host_errno) return p.bsd;
  if (host_errno > 0 && host_errno <= 34) return host_errno;
  return 5;  // EIO: no BSD counterpart
}

// Not a full inverse: a host error without a counterpart has become 5 on the way out and comes
// back as EIO.
int socket_errno_to_host(int32_t bsd_errno) {
  for (const auto& p : kErrnos)
    if (p.bsd == bsd_errno) return p.host;
  if (bsd_errno > 0 && bsd_errno <= 34) return bsd_errno;
  return EIO;
}

const Vector* detail::socket_vectors() { return kVectors; }

}  // namespace host
