// The one clock for dates written into files.  SOURCE_DATE_EPOCH (seconds
// since 1970, the reproducible-builds convention) stands in for the system
// time when it is set to a decimal number, so that two runs over the same
// input can give the same bytes.  Each writer takes local time or UTC as
// its format asks.
#pragma once

#include <ctime>
#include <string>

// SOURCE_DATE_EPOCH when it is a number that fits time_t, else the time now.
std::time_t file_clock_now();
// The file clock as local time (time zone from the environment, TZ) or as
// UTC.
std::tm file_clock_local();
std::tm file_clock_utc();
// The 24-character calendar text of `when`, without a line feed:
// "Thu Jan  1 00:00:00 1970".
std::string calendar_text(const std::tm& when);
