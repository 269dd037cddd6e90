// The task's socket calls as the BIO layer sees them: the BSD values and layouts of the
// platform's socket library (IPv4 only), and the calls, each of which goes through the socket
// interface the calling task registered and fails (-1 or null) without one.
#pragma once

#include <cstdint>
#include <cstring>

namespace tsrl::net {

inline constexpr int32_t kAfUnspec = 0;
inline constexpr int32_t kAfInet = 2;
inline constexpr int32_t kSockStream = 1;
inline constexpr int32_t kSockDgram = 2;
inline constexpr int32_t kIpprotoTcp = 6;
inline constexpr int32_t kIpprotoUdp = 17;

inline constexpr int32_t kSolSocket = 0xFFFF;
inline constexpr int32_t kSoReuseAddr = 0x0004;
inline constexpr int32_t kSoKeepAlive = 0x0008;
inline constexpr int32_t kSoSndTimeo = 0x1005;
inline constexpr int32_t kSoRcvTimeo = 0x1006;
inline constexpr int32_t kSoError = 0x1007;
inline constexpr int32_t kSoType = 0x1008;
inline constexpr int32_t kTcpNoDelay = 1;

inline constexpr int32_t kMsgPeek = 0x02;
inline constexpr int32_t kMsgDontWait = 0x80;

inline constexpr uint32_t kFionbio = 0x8004667Eu;

inline constexpr int32_t kEintr = 4;
inline constexpr int32_t kEagain = 35;
inline constexpr int32_t kEinprogress = 36;
inline constexpr int32_t kEalready = 37;
inline constexpr int32_t kEmsgsize = 40;
inline constexpr int32_t kEisconn = 56;
inline constexpr int32_t kEnotconn = 57;
inline constexpr int32_t kEtimedout = 60;
inline constexpr int32_t kEconnrefused = 61;

// 16-bit values between the host's order and network order (big-endian in memory).
inline uint16_t ntoh16(uint16_t v) {
  unsigned char b[2];
  std::memcpy(b, &v, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint16_t hton16(uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  uint16_t r;
  std::memcpy(&r, b, 2);
  return r;
}

// Descriptor sets of 256 bits: bit n%32 of word n/32.
inline constexpr int32_t kFdSetSize = 256;
struct FdSet {
  uint32_t bits[kFdSetSize / 32];
};
inline void fd_zero(FdSet* s) {
  for (auto& w : s->bits) w = 0;
}
inline void fd_set(int32_t fd, FdSet* s) { s->bits[fd / 32] |= 1u << (fd % 32); }

struct Timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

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
  int32_t s_port;  // network order in the low 16 bits
  char* s_proto;
};

[[nodiscard]] int32_t socket(int32_t domain, int32_t type, int32_t protocol);
[[nodiscard]] int32_t bind(int32_t s, const void* addr, uint32_t len);
[[nodiscard]] int32_t listen(int32_t s, int32_t backlog);
[[nodiscard]] int32_t accept(int32_t s, void* addr, uint32_t* len);
[[nodiscard]] int32_t connect(int32_t s, const void* addr, uint32_t len);
[[nodiscard]] int32_t send(int32_t s, const void* buf, uint32_t len, int32_t flags);
[[nodiscard]] int32_t sendto(int32_t s, const void* buf, uint32_t len, int32_t flags,
                             const void* to, uint32_t to_len);
[[nodiscard]] int32_t recv(int32_t s, void* buf, uint32_t len, int32_t flags);
[[nodiscard]] int32_t recvfrom(int32_t s, void* buf, uint32_t len, int32_t flags, void* from,
                               uint32_t* from_len);
[[nodiscard]] int32_t shutdown(int32_t s, int32_t how);
[[nodiscard]] int32_t setsockopt(int32_t s, int32_t level, int32_t name, const void* value,
                                 uint32_t len);
[[nodiscard]] int32_t getsockopt(int32_t s, int32_t level, int32_t name, void* value,
                                 uint32_t* len);
[[nodiscard]] int32_t getsockname(int32_t s, void* addr, uint32_t* len);
[[nodiscard]] int32_t getpeername(int32_t s, void* addr, uint32_t* len);
[[nodiscard]] int32_t ioctlsocket(int32_t s, uint32_t request, void* arg);
[[nodiscard]] int32_t closesocket(int32_t s);
[[nodiscard]] int32_t select(int32_t nfds, FdSet* r, FdSet* w, FdSet* e, Timeval* timeout);
Hostent* gethostbyname(const char* name);
Servent* getservbyname(const char* name, const char* proto);
// addr: the IPv4 address as the socket address holds it (network order in memory).
char* inet_ntoa(uint32_t addr);
// The calling task's error number (0 for a task that has not registered), and setting it.
[[nodiscard]] int32_t error_number();
void set_error_number(int32_t value);

}  // namespace tsrl::net
