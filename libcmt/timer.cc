// The task's timer.device requests, the runtime's clock and the library's delay. Device
// requests belong to the task that sends them, so each task opens its own and keeps them in its
// record until it releases its registration.
#include "internal/timer.h"

#include "host/exec.h"
#include "host/timer.h"
#include "internal/err_raise.h"
#include "internal/frame.h"
#include "internal/runtime.h"
#include "internal/task_record.h"
#include "tessrel/err.h"
#include "tessrel/varkel.h"

namespace tsrl::cmt {
namespace {

// Requests are allocated by these constants but filled in through the structure types, so a
// constant that is too small would let TSRL_sleep or task_entropy_read write past the block.
static_assert(sizeof(host::TimeRequest) <= kTimerRequestSize);
static_assert(sizeof(host::IOStdRequest) <= kEntropyRequestSize);

// Opens a request of the given size on a timer.device unit, sharing the record's port or
// creating one; on failure everything this call made is undone.
host::IORequest* open_unit(frame::TaskRecord* record, size_t size, uint32_t unit,
                           host::Interface** iface_out) {
  host::Interface* iexec = frame::iexec();
  auto* port = static_cast<host::MsgPort*>(record->timer_port);
  // Records who made the port. If the task's other request already uses it, a failure here must
  // leave it alone.
  bool own_port = false;
  if (!port) {
    port = host::exec_create_port(iexec);
    if (!port) return nullptr;
    own_port = true;
  }
  host::IORequest* req = host::exec_create_io_request(iexec, port, size);
  bool opened = req && host::exec_open_device(iexec, host::kTimerDeviceName, unit, req, 0) == 0;
  host::Interface* iface = nullptr;
  // Only a caller that passes iface_out needs the device's functions; the entropy unit is driven
  // by commands alone and passes null.
  if (opened && iface_out) iface = host::exec_get_interface(iexec, req->device, "main", 1);
  if (!opened || (iface_out && !iface)) {
    // Undone in reverse: the device is closed while its request still exists, and the port goes
    // last because the request was created on it.
    if (opened) host::exec_close_device(iexec, req);
    host::exec_delete_io_request(iexec, req);
    if (own_port) host::exec_delete_port(iexec, port);
    return nullptr;
  }
  if (iface_out) *iface_out = iface;
  // Stored only after everything has succeeded, so a failed open never leaves the record pointing
  // at a deleted port.
  record->timer_port = port;
  return req;
}

}  // namespace

// Opens once per record and afterwards returns the stored request. The interface is stored
// together with the request, so a non-null result also means that timer_iface can be used.
host::IORequest* task_timer_open(frame::TaskRecord* record) {
  if (!record) return nullptr;
  if (record->timer_req) return static_cast<host::IORequest*>(record->timer_req);
  host::Interface* iface = nullptr;
  host::IORequest* req = open_unit(record, kTimerRequestSize, host::kTimerUnitMicroHz, &iface);
  if (!req) return nullptr;
  record->timer_iface = iface;
  record->timer_req = req;
  return req;
}

host::IORequest* task_entropy_open(frame::TaskRecord* record) {
  if (!record) return nullptr;
  if (record->entropy_req) return static_cast<host::IORequest*>(record->entropy_req);
  host::IORequest* req = open_unit(record, kEntropyRequestSize, host::kTimerUnitEntropy, nullptr);
  if (!req) return nullptr;
  record->entropy_req = req;
  return req;
}

// Returns 0 on success, -1 if the request cannot be opened, or else the device's error. In the
// open failure *got is not written; otherwise it holds the count delivered, which callers should
// compare with len.
int task_entropy_read(frame::TaskRecord* record, unsigned char* buf, uint32_t len, uint32_t* got) {
  auto* req = reinterpret_cast<host::IOStdRequest*>(task_entropy_open(record));
  if (req == nullptr) return -1;
  req->io.command = host::kTimerReadEntropy;
  req->length = len;
  req->data = buf;
  // The request is reused from read to read, so the count is cleared lest an earlier one be
  // reported for a command that delivers nothing.
  req->actual = 0;
  const int8_t err = host::exec_do_io(frame::iexec(), &req->io);
  *got = req->actual;
  return err;
}

// Gives the system's own time, without the epoch shift and local offset that gettimeofday adds, so
// values from the two must not be mixed.
bool task_sys_time(frame::TaskRecord* record, uint32_t* seconds, uint32_t* microseconds) {
  if (task_timer_open(record) == nullptr) return false;
  host::TimeVal tv{};
  host::timer_get_sys_time(record->timer_iface, &tv);
  *seconds = tv.seconds;
  *microseconds = tv.microseconds;
  return true;
}

uintptr_t task_identity() {
  return reinterpret_cast<uintptr_t>(host::exec_find_task(frame::iexec()));
}

uint32_t fork_generation() { return host::exec_fork_generation(frame::iexec()); }

// Each field is cleared as its object goes, so a later open starts afresh. Both requests were
// created on the one port, which is why it is deleted only after them.
void task_timer_close(frame::TaskRecord* record) {
  if (!record) return;
  host::Interface* iexec = frame::iexec();
  if (auto* req = static_cast<host::IORequest*>(record->entropy_req)) {
    host::exec_close_device(iexec, req);
    host::exec_delete_io_request(iexec, req);
    record->entropy_req = nullptr;
  }
  // Dropped before the device it was obtained from is closed.
  if (record->timer_iface) {
    host::exec_drop_interface(iexec, record->timer_iface);
    record->timer_iface = nullptr;
  }
  if (auto* req = static_cast<host::IORequest*>(record->timer_req)) {
    host::exec_close_device(iexec, req);
    host::exec_delete_io_request(iexec, req);
    record->timer_req = nullptr;
  }
  host::exec_delete_port(iexec, static_cast<host::MsgPort*>(record->timer_port));
  record->timer_port = nullptr;
}

int gettimeofday(TimeValue* tv, TimeZone* tz) {
  frame::TaskRecord* record = frame::task_record_get();
  // This also catches a task without a record: task_timer_open returns null for a null record, so
  // the record is not touched below.
  if (!task_timer_open(record)) return -1;
  host::TimeVal now{};
  host::timer_get_sys_time(record->timer_iface, &now);
  const int32_t offset = utc_offset();
  if (tv) {
    // The offset is in minutes and the sum is made in 64 bits, so it cannot wrap at 32. An offset
    // of -60 takes 3600 seconds off the shifted system time.
    tv->tv_sec =
        static_cast<time_t>(int64_t{now.seconds} + kSystemEpochOffset + int64_t{offset} * 60);
    tv->tv_usec = static_cast<long>(now.microseconds);
  }
  if (tz) {
    tz->tz_minuteswest = offset;
    tz->tz_dsttime = -1;
  }
  return 0;
}

bool current_timer_open() {
  frame::TaskRecord* record = frame::task_record_get();
  return record != nullptr && task_timer_open(record) != nullptr;
}

bool current_entropy_open() {
  frame::TaskRecord* record = frame::task_record_get();
  return record != nullptr && task_entropy_open(record) != nullptr;
}

// A missing record gives -1, the same as a failed open, and leaves *got unwritten.
int current_entropy_read(unsigned char* buf, uint32_t len, uint32_t* got) {
  frame::TaskRecord* record = frame::task_record_get();
  return record != nullptr ? task_entropy_read(record, buf, len, got) : -1;
}

bool current_sys_time(uint32_t* seconds, uint32_t* microseconds) {
  frame::TaskRecord* record = frame::task_record_get();
  return record != nullptr && task_sys_time(record, seconds, microseconds);
}

}  // namespace tsrl::cmt

// Nanoseconds in steps of 1000, or 0 with an error raised when the clock cannot be read.
TSRL_TIME tsrl_time_now() {
  tsrl::cmt::TimeValue tv{};
  if (tsrl::cmt::gettimeofday(&tv, nullptr) != 0)
    return TSRL_FAIL_DATA(0, ERR_LIB_SYS, tsrl::cmt::task_errno_get(), "calling gettimeofday()");
  const auto usec = static_cast<uint64_t>(tv.tv_usec);
  if (tv.tv_sec == 0) return usec * 1000;
  // 2 seconds and 5 microseconds give 2000005 microseconds, then 2000005000 nanoseconds. The casts
  // come before the multiplication, which would overflow a 32-bit time value.
  return (static_cast<uint64_t>(tv.tv_sec) * 1000000 + usec) * 1000;
}

// Waits on the calling task's own request and returns at once, without any delay, if that cannot
// be opened.
extern "C" void TSRL_sleep(uint64_t millis) {
  auto* req = reinterpret_cast<host::TimeRequest*>(
      tsrl::cmt::task_timer_open(tsrl::frame::task_record_get()));
  if (!req) return;
  req->io.command = host::kTimerAddRequest;
  // 1500 milliseconds become 1 second and 500000 microseconds; the remainder keeps the
  // microseconds below one million.
  req->time.seconds = static_cast<uint32_t>(millis / 1000);
  req->time.microseconds = static_cast<uint32_t>((millis % 1000) * 1000);
  (void)host::exec_do_io(tsrl::frame::iexec(), &req->io);
}
