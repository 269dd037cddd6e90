// The runtime's socket calls: each goes through the socket interface the calling task registered,
// with the BSD values and layouts of that socket library; without an interface it fails at once
// and leaves the error number alone.
#pragma once

#include <cstdint>

#include "host/socket.h"

namespace tsrl::frame {

struct TaskRecord;

// The calling task's socket interface or null; the first call for a record sets it up.
host::Interface* task_socket_interface();
// Tells the socket library the task's error-number cell and break mask, once per record.
void task_socket_setup(TaskRecord* record);

// The break mask given to the socket library: signal bit 12, the Ctrl-C break.
inline constexpr uint32_t kSocketBreakMask = 0x1000;

}  // namespace tsrl::frame

namespace tsrl::cmt {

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
// The socket library's select with a null signal mask.
[[nodiscard]] int32_t select(int32_t nfds, host::bsd::FdSet* r, host::bsd::FdSet* w,
                             host::bsd::FdSet* e, host::bsd::Timeval* timeout);
host::bsd::Hostent* gethostbyname(const char* name);
host::bsd::Servent* getservbyname(const char* name, const char* proto);
// addr: the IPv4 address as sockaddr_in holds it.
char* inet_ntoa(uint32_t addr);

}  // namespace tsrl::cmt
