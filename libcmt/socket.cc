// Socket calls through the calling task's socket interface.
#include "internal/socket.h"

#include "internal/bridge.h"
#include "internal/task_record.h"

namespace tsrl::frame {

// Tells the task's socket library where to store error numbers and which signals break a call. A
// record that is already set up is left alone, so repeated calls cost one test.
void task_socket_setup(TaskRecord* record) {
  if (!record || record->socket_ready) return;
  // Raised first, so that the interface lookup below does not set up again.
  record->socket_ready = 1;
  // The record holds the address of the task's interface variable, not the interface, so an
  // interface stored after registration is still found. The address itself must be valid, since it
  // is read without a check.
  host::Interface* iface = *record->socket_iface_ptr;
  if (!iface) {
    // Nothing to tell yet: the first call that finds an interface in the task's variable
    // passes the options, or that library's error numbers would never reach the task's cell.
    record->socket_ready = 0;
    return;
  }
  // errno_ptr is the same cell that task_errno_get reads. Once the library has this tag its errors
  // appear there directly, and no wrapper below has to copy one after a failed call.
  const host::TagItem tags[] = {
      {host::bsd::kTagErrnoLongPtr, reinterpret_cast<uintptr_t>(record->errno_ptr)},
      {host::bsd::kTagBreakMask, kSocketBreakMask},
      {host::kTagDone, 0}};
  // The vector table is untyped, so the cast must name the function type that belongs to this
  // slot. The result is not examined and the flag stays raised, so later calls do not send the
  // options again.
  auto fn = reinterpret_cast<host::sock::BaseTagsFn>(iface->vectors[host::kSockSlotBaseTags]);
  (void)bridge::call(fn, iface, tags);
}

// Sets up on first use. With the task's variable still null, the setup raises the flag and lowers
// it again, and null is returned; after the task stores an interface, the next call passes the
// options and returns that interface.
host::Interface* task_socket_interface() {
  TaskRecord* record = task_record_get();
  if (!record) return nullptr;  // an unregistered task has no socket library
  if (!record->socket_ready) task_socket_setup(record);
  // Can still be null here, because setup returns quietly when the variable is empty. Callers have
  // to test the result.
  return *record->socket_iface_ptr;
}

}  // namespace tsrl::frame

namespace tsrl::cmt {
namespace {

// Calls slot of the task's interface, or gives the failure result when it has none.
template <typename Fn, typename R, typename... A>
R through(host::SocketSlot slot, R none, A... args) {
  // Looked up on every call, since the answer depends on which task is running. Two tasks that
  // pass the same descriptor number each go to their own interface.
  host::Interface* iface = frame::task_socket_interface();
  if (!iface) return none;
  // Neither the compiler nor this template can check that Fn belongs to slot, so each wrapper must
  // name a matching pair. R and A are deduced from the arguments, which is why null results and
  // null arguments are given with a typed cast: a bare nullptr would deduce its own type instead
  // of the pointer type.
  return bridge::call(reinterpret_cast<Fn>(iface->vectors[slot]), iface, args...);
}

}  // namespace

// The -1 is the value for a task without an interface; otherwise the library's own result comes
// back unchanged. The integer wrappers below follow the same pattern.
int32_t socket(int32_t domain, int32_t type, int32_t protocol) {
  return through<host::sock::SocketFn>(host::kSockSlotSocket, -1, domain, type, protocol);
}
int32_t bind(int32_t s, const void* addr, uint32_t len) {
  return through<host::sock::BindFn>(host::kSockSlotBind, -1, s, addr, len);
}
int32_t listen(int32_t s, int32_t backlog) {
  return through<host::sock::ListenFn>(host::kSockSlotListen, -1, s, backlog);
}
int32_t accept(int32_t s, void* addr, uint32_t* len) {
  return through<host::sock::AcceptFn>(host::kSockSlotAccept, -1, s, addr, len);
}
int32_t connect(int32_t s, const void* addr, uint32_t len) {
  return through<host::sock::ConnectFn>(host::kSockSlotConnect, -1, s, addr, len);
}
int32_t send(int32_t s, const void* buf, uint32_t len, int32_t flags) {
  return through<host::sock::SendFn>(host::kSockSlotSend, -1, s, buf, len, flags);
}
int32_t sendto(int32_t s, const void* buf, uint32_t len, int32_t flags, const void* to,
               uint32_t to_len) {
  return through<host::sock::SendtoFn>(host::kSockSlotSendto, -1, s, buf, len, flags, to, to_len);
}
int32_t recv(int32_t s, void* buf, uint32_t len, int32_t flags) {
  return through<host::sock::RecvFn>(host::kSockSlotRecv, -1, s, buf, len, flags);
}
int32_t recvfrom(int32_t s, void* buf, uint32_t len, int32_t flags, void* from,
                 uint32_t* from_len) {
  return through<host::sock::RecvfromFn>(host::kSockSlotRecvfrom, -1, s, buf, len, flags, from,
                                         from_len);
}
int32_t shutdown(int32_t s, int32_t how) {
  return through<host::sock::ShutdownFn>(host::kSockSlotShutdown, -1, s, how);
}
int32_t setsockopt(int32_t s, int32_t level, int32_t name, const void* value, uint32_t len) {
  return through<host::sock::SetsockoptFn>(host::kSockSlotSetsockopt, -1, s, level, name, value,
                                           len);
}
int32_t getsockopt(int32_t s, int32_t level, int32_t name, void* value, uint32_t* len) {
  return through<host::sock::GetsockoptFn>(host::kSockSlotGetsockopt, -1, s, level, name, value,
                                           len);
}
int32_t getsockname(int32_t s, void* addr, uint32_t* len) {
  return through<host::sock::NameFn>(host::kSockSlotGetsockname, -1, s, addr, len);
}
// Shares NameFn with getsockname, so only the slot tells the two apart; a mixed-up slot would
// still compile.
int32_t getpeername(int32_t s, void* addr, uint32_t* len) {
  return through<host::sock::NameFn>(host::kSockSlotGetpeername, -1, s, addr, len);
}
int32_t ioctlsocket(int32_t s, uint32_t request, void* arg) {
  return through<host::sock::IoctlFn>(host::kSockSlotIoctl, -1, s, request, arg);
}
int32_t closesocket(int32_t s) { return through<host::sock::CloseFn>(host::kSockSlotClose, -1, s); }
// Served by the library's WaitSelect, which takes one argument more than select: a pointer to a
// signal mask. Null there means that no additional task signals are waited for.
int32_t select(int32_t nfds, host::bsd::FdSet* r, host::bsd::FdSet* w, host::bsd::FdSet* e,
               host::bsd::Timeval* timeout) {
  return through<host::sock::WaitSelectFn>(host::kSockSlotWaitSelect, -1, nfds, r, w, e, timeout,
                                           static_cast<uint32_t*>(nullptr));
}
// Null stands both for a name the library could not resolve and for a task without an interface.
// The two cannot be told apart from the result.
host::bsd::Hostent* gethostbyname(const char* name) {
  return through<host::sock::GethostbynameFn>(host::kSockSlotGethostbyname,
                                              static_cast<host::bsd::Hostent*>(nullptr), name);
}
host::bsd::Servent* getservbyname(const char* name, const char* proto) {
  return through<host::sock::GetservbynameFn>(
      host::kSockSlotGetservbyname, static_cast<host::bsd::Servent*>(nullptr), name, proto);
}
char* inet_ntoa(uint32_t addr) {
  return through<host::sock::InetNtoaFn>(host::kSockSlotInetNtoa, static_cast<char*>(nullptr),
                                         addr);
}

}  // namespace tsrl::cmt
