// The task's socket library: a "bsdsocket.library" whose "main" interface offers the BSD socket
// calls over the host's IPv4 sockets. Callers see BSD values and layouts (constants, error
// numbers, the 16-byte sockaddr_in with its length byte, 32-bit time values); the library
// translates them to the host's and back, and writes error numbers into the cell the caller
// named through its base tags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/system.h"

namespace host {

namespace bsd {

inline constexpr int32_t kAfUnspec = 0;
inline constexpr int32_t kAfInet = 2;
inline constexpr int32_t kSockStream = 1;
inline constexpr int32_t kSockDgram = 2;
inline constexpr int32_t kSockRaw = 3;
inline constexpr int32_t kIpprotoIp = 0;
inline constexpr int32_t kIpprotoTcp = 6;
inline constexpr int32_t kIpprotoUdp = 17;

inline constexpr int32_t kSolSocket = 0xFFFF;
inline constexpr int32_t kSoDebug = 0x0001;
inline constexpr int32_t kSoAcceptConn = 0x0002;
inline constexpr int32_t kSoReuseAddr = 0x0004;
inline constexpr int32_t kSoKeepAlive = 0x0008;
inline constexpr int32_t kSoDontRoute = 0x0010;
inline constexpr int32_t kSoBroadcast = 0x0020;
inline constexpr int32_t kSoLinger = 0x0080;
inline constexpr int32_t kSoOobInline = 0x0100;
inline constexpr int32_t kSoReusePort = 0x0200;
inline constexpr int32_t kSoSndBuf = 0x1001;
inline constexpr int32_t kSoRcvBuf = 0x1002;
inline constexpr int32_t kSoSndLowat = 0x1003;
inline constexpr int32_t kSoRcvLowat = 0x1004;
inline constexpr int32_t kSoSndTimeo = 0x1005;
inline constexpr int32_t kSoRcvTimeo = 0x1006;
inline constexpr int32_t kSoError = 0x1007;
inline constexpr int32_t kSoType = 0x1008;
inline constexpr int32_t kTcpNoDelay = 0x01;
inline constexpr int32_t kIpTos = 3;
inline constexpr int32_t kIpTtl = 4;

inline constexpr int32_t kMsgOob = 0x01;
inline constexpr int32_t kMsgPeek = 0x02;
inline constexpr int32_t kMsgDontRoute = 0x04;
inline constexpr int32_t kMsgEor = 0x08;
inline constexpr int32_t kMsgTrunc = 0x10;
inline constexpr int32_t kMsgCtrunc = 0x20;
inline constexpr int32_t kMsgWaitAll = 0x40;
inline constexpr int32_t kMsgDontWait = 0x80;

inline constexpr uint32_t kFionbio = 0x8004667Eu;   // _IOW('f', 126, int)
inline constexpr uint32_t kFionread = 0x4004667Fu;  // _IOR('f', 127, int)

// Error numbers.
inline constexpr int32_t kEperm = 1;
inline constexpr int32_t kEintr = 4;
inline constexpr int32_t kEbadf = 9;
inline constexpr int32_t kEdeadlk = 11;
inline constexpr int32_t kEnomem = 12;
inline constexpr int32_t kEacces = 13;
inline constexpr int32_t kEfault = 14;
inline constexpr int32_t kEinval = 22;
inline constexpr int32_t kEmfile = 24;
inline constexpr int32_t kEpipe = 32;
inline constexpr int32_t kEwouldblock = 35;
inline constexpr int32_t kEinprogress = 36;
inline constexpr int32_t kEalready = 37;
inline constexpr int32_t kEnotsock = 38;
inline constexpr int32_t kEdestaddrreq = 39;
inline constexpr int32_t kEmsgsize = 40;
inline constexpr int32_t kEprototype = 41;
inline constexpr int32_t kEnoprotoopt = 42;
inline constexpr int32_t kEprotonosupport = 43;
inline constexpr int32_t kEsocktnosupport = 44;
inline constexpr int32_t kEopnotsupp = 45;
inline constexpr int32_t kEafnosupport = 47;
inline constexpr int32_t kEaddrinuse = 48;
inline constexpr int32_t kEaddrnotavail = 49;
inline constexpr int32_t kEnetdown = 50;
inline constexpr int32_t kEnetunreach = 51;
inline constexpr int32_t kEconnaborted = 53;
inline constexpr int32_t kEconnreset = 54;
inline constexpr int32_t kEnobufs = 55;
inline constexpr int32_t kEisconn = 56;
inline constexpr int32_t kEnotconn = 57;
inline constexpr int32_t kEtimedout = 60;
inline constexpr int32_t kEconnrefused = 61;
inline constexpr int32_t kEhostunreach = 65;

// Base tags: set the error-number pointer (a 32-bit cell) and the break mask.
inline constexpr uint32_t kTagErrnoLongPtr = 0x80000031u;
inline constexpr uint32_t kTagBreakMask = 0x80000003u;

// The BSD IPv4 address: length byte, family byte, then port and address in network order.
struct SockaddrIn {
  uint8_t sin_len;
  uint8_t sin_family;
  uint16_t sin_port;
  uint32_t sin_addr;
  uint8_t sin_zero[8];
};
static_assert(sizeof(SockaddrIn) == 16);

struct Timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

struct Linger {
  int32_t l_onoff;
  int32_t l_linger;
};

// Descriptor sets: bit n%32 of word n/32.
inline constexpr int32_t kFdSetSize = 256;
struct FdSet {
  uint32_t bits[kFdSetSize / 32];
};
inline void fds_zero(FdSet* s) {
  for (auto& w : s->bits) w = 0;
}
inline void fds_set(int32_t fd, FdSet* s) { s->bits[fd / 32] |= 1u << (fd % 32); }
inline void fds_clr(int32_t fd, FdSet* s) { s->bits[fd / 32] &= ~(1u << (fd % 32)); }
inline bool fds_isset(int32_t fd, const FdSet* s) { return (s->bits[fd / 32] >> (fd % 32)) & 1u; }

struct Hostent {
  char* h_name;
  char** h_aliases;
  int32_t h_addrtype;
  int32_t h_length;
  char** h_addr_list;
};

struct Servent {
  char* s_name;
  char** s_aliases;
  int32_t s_port;  // network order
  char* s_proto;
};

}  // namespace bsd

// Slots of the socket library's "main" interface; every call takes the interface first.
enum SocketSlot : uint32_t {
  kSockSlotSocket,
  kSockSlotBind,
  kSockSlotListen,
  kSockSlotAccept,
  kSockSlotConnect,
  kSockSlotSend,
  kSockSlotRecv,
  kSockSlotSendto,
  kSockSlotRecvfrom,
  kSockSlotShutdown,
  kSockSlotSetsockopt,
  kSockSlotGetsockopt,
  kSockSlotGetsockname,
  kSockSlotGetpeername,
  kSockSlotIoctl,
  kSockSlotClose,
  kSockSlotWaitSelect,
  kSockSlotGethostbyname,
  kSockSlotGetservbyname,
  kSockSlotInetNtoa,
  kSockSlotBaseTags,
  kSockSlotCount
};

namespace sock {
using SocketFn = int32_t (*)(Interface*, int32_t domain, int32_t type, int32_t protocol);
using BindFn = int32_t (*)(Interface*, int32_t s, const void* addr, uint32_t len);
using ListenFn = int32_t (*)(Interface*, int32_t s, int32_t backlog);
using AcceptFn = int32_t (*)(Interface*, int32_t s, void* addr, uint32_t* len);
using ConnectFn = int32_t (*)(Interface*, int32_t s, const void* addr, uint32_t len);
using SendFn = int32_t (*)(Interface*, int32_t s, const void* buf, uint32_t len, int32_t flags);
using RecvFn = int32_t (*)(Interface*, int32_t s, void* buf, uint32_t len, int32_t flags);
using SendtoFn = int32_t (*)(Interface*, int32_t s, const void* buf, uint32_t len, int32_t flags,
                             const void* to, uint32_t to_len);
using RecvfromFn = int32_t (*)(Interface*, int32_t s, void* buf, uint32_t len, int32_t flags,
                               void* from, uint32_t* from_len);
using ShutdownFn = int32_t (*)(Interface*, int32_t s, int32_t how);
using SetsockoptFn = int32_t (*)(Interface*, int32_t s, int32_t level, int32_t name,
                                 const void* value, uint32_t len);
using GetsockoptFn = int32_t (*)(Interface*, int32_t s, int32_t level, int32_t name, void* value,
                                 uint32_t* len);
using NameFn = int32_t (*)(Interface*, int32_t s, void* addr, uint32_t* len);
using IoctlFn = int32_t (*)(Interface*, int32_t s, uint32_t request, void* arg);
using CloseFn = int32_t (*)(Interface*, int32_t s);
using WaitSelectFn = int32_t (*)(Interface*, int32_t nfds, bsd::FdSet* r, bsd::FdSet* w,
                                 bsd::FdSet* e, bsd::Timeval* timeout, uint32_t* signals);
using GethostbynameFn = bsd::Hostent* (*)(Interface*, const char* name);
using GetservbynameFn = bsd::Servent* (*)(Interface*, const char* name, const char* proto);
using InetNtoaFn = char* (*)(Interface*, uint32_t addr);
// Returns 0, or the 1-based position of the first tag it does not know.
using BaseTagsFn = int32_t (*)(Interface*, const TagItem* tags);
}  // namespace sock

inline constexpr const char kSocketLibraryName[] = "bsdsocket.library";

// Installs the socket library in the system (version 4) and returns its base; its "main"
// interface serves one caller. Further interfaces for other callers come from
// fake::socket_interface_new.
Library* socket_library();

// Translations between the BSD values the callers use and the host's.
int32_t socket_errno_from_host(int host_errno);
int socket_errno_to_host(int32_t bsd_errno);

namespace detail {

// What the socket library keeps for one caller (the environment of its interface).
struct SocketContext {
  int32_t* errno_ptr;  // from the base tags; null until given
  uint32_t break_mask;
  int32_t last_errno;
  uint32_t base_tag_calls;
  TagItem base_tags[8];  // the last list given, up to its end
  uint32_t base_tag_count;
  uint32_t calls[kSockSlotCount];
  // Results that stay valid until the caller's next call of the same kind.
  bsd::Hostent host;
  char host_name[256];
  char* host_aliases[1];
  char* host_addrs[9];
  uint32_t host_addr_values[8];
  bsd::Servent serv;
  char serv_name[64];
  char serv_proto[16];
  char* serv_aliases[1];
  char ntoa[16];
};

SocketContext* socket_context(Interface* iface);
// The BSD error number a test made this slot fail with, or 0.
int32_t socket_injected_failure(uint32_t slot);
// Sets the caller's error number (and the cell it named).
void socket_set_errno(SocketContext* ctx, int32_t bsd_errno);
const Vector* socket_vectors();
int32_t socket_base_tags(Interface* iface, const TagItem* tags);

}  // namespace detail

}  // namespace host
