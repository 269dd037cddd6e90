// The runtime's clock, delays and per-task timer.device requests, and the fatal-error requester.
#pragma once

#include <cstdint>
#include <ctime>

namespace host {
struct IORequest;
}

namespace tsrl::frame {
struct TaskRecord;
}

// Nanoseconds since 1970-01-01 00:00 UTC.
typedef uint64_t TSRL_TIME;

// The current time, or 0 (with an error recorded) when the clock cannot be read.
TSRL_TIME tsrl_time_now();

namespace tsrl::cmt {

inline constexpr size_t kTimerRequestSize = 40;
inline constexpr size_t kEntropyRequestSize = 48;
// Seconds from 1970-01-01 to 1978-01-01, where the system clock starts.
inline constexpr int64_t kSystemEpochOffset = 252460800;

// The runtime's time values: seconds since 1970 and microseconds.
struct TimeValue {
  time_t tv_sec;
  long tv_usec;
};
struct TimeZone {
  int tz_minuteswest;
  int tz_dsttime;
};

// The task's unit-0 (unit-5) request, opened on first use; null when it cannot be had.
[[nodiscard]] host::IORequest* task_timer_open(frame::TaskRecord* record);
[[nodiscard]] host::IORequest* task_entropy_open(frame::TaskRecord* record);
// Closes and frees the task's requests and their port.
void task_timer_close(frame::TaskRecord* record);

// Reads up to len bytes from the task's entropy unit into buf: the I/O error (0 on success) and
// in *got the bytes the device reports; -1 when the unit cannot be opened.
int task_entropy_read(frame::TaskRecord* record, unsigned char* buf, uint32_t len, uint32_t* got);
// The system time through the task's timer interface; false when the request cannot be opened.
bool task_sys_time(frame::TaskRecord* record, uint32_t* seconds, uint32_t* microseconds);
// The calling task's identity word (its task address).
uintptr_t task_identity();
// The process's fork generation (changes in a forked child).
uint32_t fork_generation();

// Returns 0, or -1 (outputs untouched) when the task has no timer request.
[[nodiscard]] int gettimeofday(TimeValue* tv, TimeZone* tz);

// Requester kinds.
inline constexpr uint32_t kRequesterInfo = 0;
inline constexpr uint32_t kRequesterWarning = 1;
inline constexpr uint32_t kRequesterError = 2;
inline constexpr uint32_t kRequesterQuestion = 3;

// Shows a requester and returns the chosen button's number; title and buttons may be null.
[[nodiscard]] int32_t fatal_requester(uint32_t kind, const char* title, const char* body,
                                      const char* buttons);

}  // namespace tsrl::cmt
