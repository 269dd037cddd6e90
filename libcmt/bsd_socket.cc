// The BIO layer's view of the task's socket calls: the same calls, with layouts that match the
// socket library's one for one.
#include "internal/bsd_socket.h"

#include <cstddef>

#include "host/timeval.h"
#include "internal/runtime.h"
#include "internal/socket.h"

namespace tsrl::net {
namespace {

namespace hb = host::bsd;

// select below passes its FdSet and Timeval pointers on by cast, with no copying, so a set of
// another size or bit capacity would have the socket library reading or writing beyond the
// caller's object.
static_assert(sizeof(FdSet) == sizeof(hb::FdSet) && kFdSetSize == hb::kFdSetSize);
static_assert(sizeof(Timeval) == sizeof(hb::Timeval));
// The system's time value has the same layout: the calls that hand one out write it as this.
static_assert(sizeof(Timeval) == sizeof(::TimeVal) &&
              offsetof(Timeval, tv_usec) == offsetof(::TimeVal, microseconds));
// gethostbyname returns the library's structure under this type, and the caller then reads it by
// these offsets. Equal size alone would not notice two members that had changed places.
static_assert(sizeof(Hostent) == sizeof(hb::Hostent) &&
              offsetof(Hostent, h_addr_list) == offsetof(hb::Hostent, h_addr_list) &&
              offsetof(Hostent, h_length) == offsetof(hb::Hostent, h_length));
static_assert(sizeof(Servent) == sizeof(hb::Servent) &&
              offsetof(Servent, s_port) == offsetof(hb::Servent, s_port));
// Levels, option names, flags and ioctl requests go through the calls below as plain numbers, with
// no translation table. A value that changes on one side only has to stop the build here, because
// at run time it would simply select another option.
static_assert(kAfInet == hb::kAfInet && kSockStream == hb::kSockStream &&
              kSockDgram == hb::kSockDgram && kSolSocket == hb::kSolSocket &&
              kSoReuseAddr == hb::kSoReuseAddr && kSoKeepAlive == hb::kSoKeepAlive &&
              kSoSndTimeo == hb::kSoSndTimeo && kSoRcvTimeo == hb::kSoRcvTimeo &&
              kSoError == hb::kSoError && kSoType == hb::kSoType &&
              kTcpNoDelay == hb::kTcpNoDelay && kFionbio == hb::kFionbio &&
              kMsgPeek == hb::kMsgPeek && kMsgDontWait == hb::kMsgDontWait);
// Error numbers are not translated either: error_number returns the cell as it stands. The
// library's would-block code must equal kEagain, so a caller that tests for kEagain alone
// recognises a non-blocking call that should be tried again.
static_assert(kEintr == hb::kEintr && kEagain == hb::kEwouldblock &&
              kEinprogress == hb::kEinprogress && kEalready == hb::kEalready &&
              kEnotconn == hb::kEnotconn && kEmsgsize == hb::kEmsgsize &&
              kEisconn == hb::kEisconn && kEconnrefused == hb::kEconnrefused);

}  // namespace

// As in the other calls here with an integer result, -1 also covers a task that has no record or
// no socket interface. That path sets no error number, so the cell keeps its earlier value.
int32_t socket(int32_t domain, int32_t type, int32_t protocol) {
  return cmt::socket(domain, type, protocol);
}
int32_t bind(int32_t s, const void* addr, uint32_t len) { return cmt::bind(s, addr, len); }
int32_t listen(int32_t s, int32_t backlog) { return cmt::listen(s, backlog); }
int32_t accept(int32_t s, void* addr, uint32_t* len) { return cmt::accept(s, addr, len); }
int32_t connect(int32_t s, const void* addr, uint32_t len) { return cmt::connect(s, addr, len); }
int32_t send(int32_t s, const void* buf, uint32_t len, int32_t flags) {
  return cmt::send(s, buf, len, flags);
}
int32_t sendto(int32_t s, const void* buf, uint32_t len, int32_t flags, const void* to,
               uint32_t to_len) {
  return cmt::sendto(s, buf, len, flags, to, to_len);
}
int32_t recv(int32_t s, void* buf, uint32_t len, int32_t flags) {
  return cmt::recv(s, buf, len, flags);
}
int32_t recvfrom(int32_t s, void* buf, uint32_t len, int32_t flags, void* from,
                 uint32_t* from_len) {
  return cmt::recvfrom(s, buf, len, flags, from, from_len);
}
int32_t shutdown(int32_t s, int32_t how) { return cmt::shutdown(s, how); }
int32_t setsockopt(int32_t s, int32_t level, int32_t name, const void* value, uint32_t len) {
  return cmt::setsockopt(s, level, name, value, len);
}
int32_t getsockopt(int32_t s, int32_t level, int32_t name, void* value, uint32_t* len) {
  return cmt::getsockopt(s, level, name, value, len);
}
int32_t getsockname(int32_t s, void* addr, uint32_t* len) { return cmt::getsockname(s, addr, len); }
int32_t getpeername(int32_t s, void* addr, uint32_t* len) { return cmt::getpeername(s, addr, len); }
int32_t ioctlsocket(int32_t s, uint32_t request, void* arg) {
  return cmt::ioctlsocket(s, request, arg);
}
int32_t closesocket(int32_t s) { return cmt::closesocket(s); }
// The casts change only the pointer types and rest on the size checks above. A null set or timeout
// arrives as null, and what the library writes lands directly in the caller's objects.
int32_t select(int32_t nfds, FdSet* r, FdSet* w, FdSet* e, Timeval* timeout) {
  return cmt::select(nfds, reinterpret_cast<hb::FdSet*>(r), reinterpret_cast<hb::FdSet*>(w),
                     reinterpret_cast<hb::FdSet*>(e), reinterpret_cast<hb::Timeval*>(timeout));
}
// The cast keeps a null result null, which is also the answer for a task without a socket
// interface.
Hostent* gethostbyname(const char* name) {
  return reinterpret_cast<Hostent*>(cmt::gethostbyname(name));
}
Servent* getservbyname(const char* name, const char* proto) {
  return reinterpret_cast<Servent*>(cmt::getservbyname(name, proto));
}
// Can be null when the task has no socket interface, so the text needs a check before it is
// printed.
char* inet_ntoa(uint32_t addr) { return cmt::inet_ntoa(addr); }
// An unregistered task reads 0 here even straight after a call that gave -1. Failure is therefore
// told by the call's own result, and this number only explains it.
int32_t error_number() { return cmt::task_errno_get(); }
void set_error_number(int32_t value) { cmt::task_errno_set(value); }

}  // namespace tsrl::net
