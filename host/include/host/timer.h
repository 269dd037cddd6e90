// exec's message ports and device requests, and timer.device: unit 0 (microseconds) keeps the
// system time and runs delays, unit 5 reads entropy. The system time counts local time from
// 1978-01-01; the device reads the host clock and turns it into that count with the local-time
// offset the timezone (or else the locale) library reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/system.h"
#include "host/timeval.h"

namespace host {

struct MsgPort;

// The header every device request starts with.
struct IORequest {
  MsgPort* reply_port;
  Library* device;
  void* unit;
  uint16_t command;
  uint8_t flags;
  int8_t error;
};

using TimeVal = ::TimeVal;

// A unit-0 request: the header and a time value (the delay of an add-request).
struct TimeRequest {
  IORequest io;
  TimeVal time;
};

// A request with a data buffer: what the entropy unit reads into.
struct IOStdRequest {
  IORequest io;
  uint32_t actual;
  uint32_t length;
  void* data;
};

inline constexpr const char kTimerDeviceName[] = "timer.device";
inline constexpr uint32_t kTimerUnitMicroHz = 0;
inline constexpr uint32_t kTimerUnitEntropy = 5;
inline constexpr uint16_t kTimerAddRequest = 9;
inline constexpr uint16_t kTimerReadEntropy = 12;
inline constexpr int8_t kIoErrOpenFail = -1;
inline constexpr int8_t kIoErrNoCmd = -3;
inline constexpr int8_t kIoErrBadLength = -4;

// Message ports.
MsgPort* exec_create_port(Interface* iexec);
void exec_delete_port(Interface* iexec, MsgPort* port);

// A cleared device request of size bytes (at least the header) whose replies go to port; null
// when the size is too small or memory is short.
IORequest* exec_create_io_request(Interface* iexec, MsgPort* port, size_t size);
void exec_delete_io_request(Interface* iexec, IORequest* req);

// Opens a device unit with the request; 0 on success, else an I/O error (the request is then
// not open).
int8_t exec_open_device(Interface* iexec, const char* name, uint32_t unit, IORequest* req,
                        uint32_t flags);
void exec_close_device(Interface* iexec, IORequest* req);
// Sends the request and waits for the device's reply; returns the request's I/O error.
int8_t exec_do_io(Interface* iexec, IORequest* req);

// The "main" interface of timer.device: the current system time.
void timer_get_sys_time(Interface* itimer, TimeVal* out);

}  // namespace host
