// The socket library's bookkeeping: its callers' contexts, the base-tag call, and the controls
// tests use to make calls fail and to inspect what callers told the library.
#include <cstring>
#include <map>
#include <mutex>

#include "host/fake.h"
#include "host/socket.h"
#include "state.h"

namespace host {
namespace {

// Keeps what callers told the socket library and which calls are to fail. A caller's context hangs
// on its interface's data pointer, and an interface without one shares main_context. Tests
// register an error per slot, which socket_injected_failure looks up, and read the contexts back
// through the fake functions. The lock here guards the failures map, while the library entry
// itself is under the system lock.
struct SocketState {
  std::mutex lock;
  std::map<uint32_t, int32_t> failures;  // slot -> BSD error number
  detail::SocketContext main_context{};
};

SocketState& sockets() {
  // Never deleted, so calls made from static destructors at exit still find it.
  static SocketState* s = new SocketState;  // lives as long as the system
  return *s;
}

void init_interface(Interface* iface, Library* lib, detail::SocketContext* ctx) {
  iface->library = lib;
  iface->version = 1;
  iface->name = "main";
  // socket_context casts this back without a check, so it must point to a SocketContext or be
  // null.
  iface->data = ctx;
  iface->vectors = detail::socket_vectors();
  iface->num_vectors = kSockSlotCount;
}

}  // namespace

Library* socket_library() {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  auto& slot = s.libraries[kSocketLibraryName];
  if (!slot) {
    slot = std::make_unique<detail::SystemLibrary>();
    slot->name = kSocketLibraryName;
    slot->node.type = kNodeLibrary;
    // Set only when the entry is created, so a version chosen with set_library_version survives
    // later calls, whereas the interface fields below are written again each time.
    slot->node.version = 4;
  }
  detail::SystemLibrary& lib = *slot;
  lib.node.name = lib.name.c_str();
  init_interface(&lib.main, &lib.node, &sockets().main_context);
  return &lib.node;
}

namespace detail {

SocketContext* socket_context(Interface* iface) {
  if (iface && iface->data) return static_cast<SocketContext*>(iface->data);
  return &sockets().main_context;
}

int32_t socket_injected_failure(uint32_t slot) {
  auto& s = sockets();
  std::lock_guard guard(s.lock);
  auto it = s.failures.find(slot);
  // 0 means no failure is injected, which is why fail_socket_call erases the slot when given 0.
  return it == s.failures.end() ? 0 : it->second;
}

void socket_set_errno(SocketContext* ctx, int32_t bsd_errno) {
  ctx->last_errno = bsd_errno;
  // The caller's variable is written only after it was registered with kTagErrnoLongPtr, and it
  // must outlive that registration.
  if (ctx->errno_ptr) *ctx->errno_ptr = bsd_errno;
}

// Returns 0 when every tag is known, else the 1-based position of the first unknown one. Tags
// before it have already taken effect: a break mask followed by an unknown tag sets the mask and
// returns 2. Ignored tags count towards the position, and a null list is treated as empty.
int32_t socket_base_tags(Interface* iface, const TagItem* tags) {
  SocketContext* ctx = socket_context(iface);
  ++ctx->base_tag_calls;
  ctx->base_tag_count = 0;
  int32_t position = 0;
  for (const TagItem* t = tags; t && t->tag != kTagDone; ++t) {
    ++position;
    // Recorded before the switch, so an unknown tag shows up in the log too. Tags beyond the
    // array's size are still carried out but not recorded.
    if (ctx->base_tag_count < std::size(ctx->base_tags)) ctx->base_tags[ctx->base_tag_count++] = *t;
    switch (t->tag) {
      case bsd::kTagErrnoLongPtr:
        ctx->errno_ptr = reinterpret_cast<int32_t*>(t->data);
        break;
      case bsd::kTagBreakMask:
        ctx->break_mask = static_cast<uint32_t>(t->data);
        break;
      case kTagIgnore:
        break;
      default:
        return position;
    }
  }
  return 0;
}

}  // namespace detail

namespace fake {

Interface* socket_interface_new() {
  Library* lib = socket_library();
  auto* iface = new Interface{};
  init_interface(iface, lib, new detail::SocketContext{});
  return iface;
}

// Only for interfaces from socket_interface_new: the library's own main interface uses a context
// that was not allocated separately.
void socket_interface_free(Interface* iface) {
  if (!iface) return;
  delete static_cast<detail::SocketContext*>(iface->data);
  delete iface;
}

void fail_socket_call(uint32_t slot, int32_t bsd_errno) {
  auto& s = sockets();
  std::lock_guard guard(s.lock);
  if (bsd_errno)
    s.failures[slot] = bsd_errno;
  else
    s.failures.erase(slot);
}

// Contexts made by socket_interface_new keep their counts and settings; only the shared one starts
// over.
void socket_reset() {
  auto& s = sockets();
  {
    std::lock_guard guard(s.lock);
    s.failures.clear();
  }
  s.main_context = detail::SocketContext{};
}

uint32_t socket_base_tag_calls(Interface* iface) {
  return detail::socket_context(iface)->base_tag_calls;
}

std::vector<TagItem> socket_last_base_tags(Interface* iface) {
  const detail::SocketContext* ctx = detail::socket_context(iface);
  return {ctx->base_tags, ctx->base_tags + ctx->base_tag_count};
}

int32_t* socket_errno_ptr(Interface* iface) { return detail::socket_context(iface)->errno_ptr; }

uint32_t socket_break_mask(Interface* iface) { return detail::socket_context(iface)->break_mask; }

uint32_t socket_calls(Interface* iface, uint32_t slot) {
  // The bound keeps a slot outside the table from reading past the calls array.
  return slot < kSockSlotCount ? detail::socket_context(iface)->calls[slot] : 0;
}

}  // namespace fake
}  // namespace host
