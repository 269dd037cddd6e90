// Message ports, device requests and timer.device over the host's clocks and random source.
#include "host/timer.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "host/exec.h"
#include "host/fake.h"
#include "host/locale.h"
#include "timer_state.h"

namespace host {

// Holds no message queue: exec_do_io finishes a request before it returns, so a port is just a
// distinct address for requests to point at.
struct MsgPort {
  int marker;
};

namespace detail {
TimerState& timer_state() {
  // The system lives as long as the process.
  static TimerState* t = new TimerState;
  return *t;
}
}  // namespace detail

namespace {

// 1978-01-01 00:00 lies this many seconds after 1970-01-01 00:00.
constexpr int64_t kEpochDifference = 252460800;

// Header placed directly in front of a request. It keeps the size the caller asked for, which
// exec_open_device checks later. With an 8-byte size_t it takes 16 bytes, so the request behind it
// keeps the 16-byte alignment of the allocation.
struct RequestBlock {
  size_t size;
  size_t pad;
};

// The device's library node, with its "main" interface; added to the system on first use.
Library* timer_device_node() {
  auto& s = detail::state();
  // Held over both the lookup and the addition, so two threads arriving first cannot both add the
  // node.
  std::lock_guard guard(s.lock);
  if (auto* lib = detail::find_library(kTimerDeviceName)) return &lib->node;
  return fake::add_library(kTimerDeviceName, 53);
}

// Minutes to add to local time to obtain UTC, as the system's zone settings give them.
int32_t local_offset_minutes() {
  int32_t minutes = 0;
  if (timezone_utc_offset(nullptr, &minutes)) return minutes;
  if (Locale* locale = locale_open_default(nullptr)) {
    minutes = locale->gmt_offset;
    locale_close(nullptr, locale);
    return minutes;
  }
  return 0;
}

void wait_for(const TimeVal& delay) {
  // Whole seconds are carried out of the microseconds because tv_nsec must stay below 1000000000:
  // 2 s and 1500000 us become 3 s and 500000000 ns.
  timespec left{static_cast<time_t>(delay.seconds + delay.microseconds / 1000000),
                static_cast<long>(delay.microseconds % 1000000) * 1000};
  // An interrupted sleep writes the remaining time back into left, so the next round continues the
  // delay instead of restarting it.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

// Counts the read and applies an injected fault under the lock, then releases it before asking the
// host, so a blocking getrandom does not hold up other users of the timer state.
int8_t read_entropy(IOStdRequest* req) {
  auto* out = static_cast<unsigned char*>(req->data);
  size_t want = req->length;
  {
    auto& t = detail::timer_state();
    std::lock_guard guard(t.lock);
    ++t.entropy_reads;
    t.entropy_bytes_asked += req->length;
    fake::EntropyFault& f = t.entropy_fault;
    // A positive count is used up one read at a time, zero turns the fault off, and a negative
    // count is never decremented, so the fault stays on.
    if (f.kind != fake::EntropyFault::kNone && f.reads != 0) {
      if (f.reads > 0) --f.reads;
      switch (f.kind) {
        case fake::EntropyFault::kShort:
          if (want > f.max_bytes) want = f.max_bytes;
          break;
        case fake::EntropyFault::kEmpty:
          req->actual = 0;
          return 0;
        case fake::EntropyFault::kError:
          req->actual = 0;
          return f.error;
        default:
          break;
      }
    }
  }
  size_t done = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from the
  // bytes already received.
  while (done < want) {
    ssize_t n = getrandom(out + done, want - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(n);
  }
  req->actual = static_cast<uint32_t>(done);
  // Compared with the possibly reduced want, not with req->length: a 32-byte read cut to 8 reports
  // success with actual set to 8, so callers must check actual as well as the error.
  return done == want ? 0 : kIoErrBadLength;
}

}  // namespace

MsgPort* exec_create_port(Interface*) {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  // Budget has no locking of its own, so it is consulted under the lock; a refusal leaves the
  // count of live ports alone.
  if (!t.port_budget.take()) return nullptr;
  ++t.live_ports;
  return new MsgPort{0};
}

void exec_delete_port(Interface*, MsgPort* port) {
  if (!port) return;
  auto& t = detail::timer_state();
  {
    std::lock_guard guard(t.lock);
    --t.live_ports;
  }
  delete port;
}

IORequest* exec_create_io_request(Interface*, MsgPort* port, size_t size) {
  if (size < sizeof(IORequest) || !port) return nullptr;
  auto& t = detail::timer_state();
  {
    std::lock_guard guard(t.lock);
    if (!t.request_budget.take()) return nullptr;
  }
  // Room for the largest request kind, so a short request is never read past its end.
  size_t room = size < sizeof(IOStdRequest) ? sizeof(IOStdRequest) : size;
  // The size is rounded up to a multiple of the alignment, as aligned_alloc expects; a room of 50
  // bytes becomes 64.
  void* memory = std::aligned_alloc(16, sizeof(RequestBlock) + ((room + 15) & ~size_t{15}));
  if (!memory) return nullptr;
  auto* block = static_cast<RequestBlock*>(memory);
  // Stores the requested size, not the enlarged room, so a request too short for a unit is still
  // refused when it is opened.
  block->size = size;
  auto* req = reinterpret_cast<IORequest*>(block + 1);
  std::memset(static_cast<void*>(req), 0, room);
  req->reply_port = port;
  std::lock_guard guard(t.lock);
  ++t.live_requests;
  return req;
}

void exec_delete_io_request(Interface*, IORequest* req) {
  if (!req) return;
  auto& t = detail::timer_state();
  {
    std::lock_guard guard(t.lock);
    --t.live_requests;
  }
  // The allocation begins at the header, one RequestBlock before the request. Nothing is closed
  // here, so an open request goes through exec_close_device first or its unit's open count stays
  // raised.
  std::free(reinterpret_cast<RequestBlock*>(req) - 1);
}

int8_t exec_open_device(Interface*, const char* name, uint32_t unit, IORequest* req, uint32_t) {
  if (!req) return kIoErrOpenFail;
  // Reads the header in front of the request, so req must come from exec_create_io_request.
  auto size = (reinterpret_cast<RequestBlock*>(req) - 1)->size;
  bool known = name && std::strcmp(name, kTimerDeviceName) == 0 &&
               (unit == kTimerUnitMicroHz || unit == kTimerUnitEntropy);
  bool fits = size >= (unit == kTimerUnitEntropy ? sizeof(IOStdRequest) : sizeof(TimeRequest));
  if (!known || !fits) return req->error = kIoErrOpenFail;
  Library* node = timer_device_node();
  auto& t = detail::timer_state();
  {
    std::lock_guard guard(t.lock);
    if (t.failing_units.count(unit)) return req->error = kIoErrOpenFail;
  }
  // Takes one library open per opened request, which exec_close_device gives back. The timer lock
  // is not held during this call.
  if (!exec_open_library(nullptr, kTimerDeviceName, 0)) return req->error = kIoErrOpenFail;
  std::lock_guard guard(t.lock);
  ++t.unit_opens[unit];
  req->device = node;
  // Stored plus one so that unit 0 does not look like a null pointer; closing and I/O subtract the
  // one again.
  req->unit = reinterpret_cast<void*>(static_cast<uintptr_t>(unit) + 1);
  req->error = 0;
  return 0;
}

void exec_close_device(Interface*, IORequest* req) {
  if (!req || !req->device) return;
  auto unit = reinterpret_cast<uintptr_t>(req->unit) - 1;
  exec_close_library(nullptr, req->device);
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  if (unit < 8) --t.unit_opens[unit];
  // Clearing the device makes a second close of the same request do nothing.
  req->device = nullptr;
  req->unit = nullptr;
}

int8_t exec_do_io(Interface*, IORequest* req) {
  // Checked before the unit is decoded, because the null unit of an unopened request would wrap
  // around when one is subtracted.
  if (!req->device) return req->error = kIoErrOpenFail;
  auto unit = reinterpret_cast<uintptr_t>(req->unit) - 1;
  if (unit == kTimerUnitMicroHz && req->command == kTimerAddRequest) {
    auto* tr = reinterpret_cast<TimeRequest*>(req);
    auto& t = detail::timer_state();
    bool skip;
    {
      std::lock_guard guard(t.lock);
      t.last_delay = tr->time;
      ++t.delays;
      // Copied while locked so that the wait itself runs unlocked. The delay is recorded even when
      // it is skipped.
      skip = t.skip_delays;
    }
    if (!skip) wait_for(tr->time);
    return req->error = 0;
  }
  if (unit == kTimerUnitEntropy && req->command == kTimerReadEntropy)
    return req->error = read_entropy(reinterpret_cast<IOStdRequest*>(req));
  return req->error = kIoErrNoCmd;
}

void timer_get_sys_time(Interface*, TimeVal* out) {
  auto& t = detail::timer_state();
  {
    std::lock_guard guard(t.lock);
    // An injected time is returned as it stands, with no epoch or zone adjustment.
    if (t.fixed_time) {
      *out = *t.fixed_time;
      return;
    }
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The offset leads from local time to UTC, so it is subtracted here: 7200 s after the 1978 epoch
  // with an offset of 60 minutes gives 3600.
  int64_t local =
      static_cast<int64_t>(now.tv_sec) - kEpochDifference - int64_t{local_offset_minutes()} * 60;
  out->seconds = static_cast<uint32_t>(local);
  out->microseconds = static_cast<uint32_t>(now.tv_nsec / 1000);
}

}  // namespace host
