// locale and timezone: the local-time offset, from the host's zone unless a test sets one.
#include "host/locale.h"

#include <ctime>
#include <mutex>

#include "state.h"

namespace host {
namespace {

// Called under the state's lock.
int32_t host_offset_minutes(detail::State& s) {
  const std::time_t now = std::time(nullptr);
  // The offset is worked out again only when the clock's second has changed, so calls within one
  // second share one localtime_r and a daylight-saving switch still shows by the next second.
  if (now != s.zone_second) {
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff counts seconds east of UTC and the result counts minutes west, hence the sign: a
    // zone two hours east has 7200 and gives -120.
    s.zone_minutes = static_cast<int32_t>(-local.tm_gmtoff / 60);
    s.zone_second = now;
  }
  return s.zone_minutes;
}

}  // namespace

Locale* locale_open_default(Interface*) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  // An override without a value makes the open fail, while no override at all falls through to the
  // host's zone.
  if (s.locale_overridden && !s.locale_offset) return nullptr;
  return new Locale{s.locale_overridden ? *s.locale_offset : host_offset_minutes(s)};
}

void locale_close(Interface*, Locale* locale) { delete locale; }

bool timezone_utc_offset(Interface*, int32_t* minutes) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  // On false, *minutes is left unwritten.
  if (s.timezone_overridden && !s.timezone_offset) return false;
  *minutes = s.timezone_overridden ? *s.timezone_offset : host_offset_minutes(s);
  return true;
}

namespace fake {
void set_timezone_offset(std::optional<int32_t> minutes) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.timezone_overridden = true;
  s.timezone_offset = minutes;
  if (auto* lib = detail::find_library("timezone.library")) lib->available = minutes.has_value();
}
void set_locale_offset(std::optional<int32_t> minutes) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.locale_overridden = true;
  s.locale_offset = minutes;
}
}  // namespace fake

}  // namespace host
