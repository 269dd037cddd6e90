// locale and timezone: the offset of local time from UTC.
#pragma once

#include <cstdint>

#include "host/system.h"

namespace host {

struct Locale {
  int32_t gmt_offset;  // minutes to add to local time to obtain UTC
};
Locale* locale_open_default(Interface* ilocale);
void locale_close(Interface* ilocale, Locale* locale);

// Minutes to add to local time to obtain UTC; false when the zone is unknown.
bool timezone_utc_offset(Interface* itz, int32_t* minutes);

}  // namespace host
