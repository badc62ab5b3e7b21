// The clock of the dates written into files: SOURCE_DATE_EPOCH when it is a
// number, the system time otherwise, as local time or UTC.
#include "file_clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "test_support.h"

namespace {

using test_support::ScopedEnvironment;

TEST(FileClock, SourceDateEpochWhenItIsANumber) {
  const ScopedEnvironment zone("TZ", "UTC");
  struct Case {
    const char* value;  // null: unset
    bool fixed;
    std::time_t when;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"1700000000", true, 1700000000},
      {nullptr, false, 0},
      {"", false, 0},
      {"-5", false, 0},
      {"12abc", false, 0},
      {"1.5", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const ScopedEnvironment epoch("SOURCE_DATE_EPOCH", c.value);
    const std::time_t before = std::time(nullptr);
    const std::time_t got = file_clock_now();
    if (c.fixed) {
      EXPECT_EQ(got, c.when);
    } else {
      EXPECT_GE(got, before);
      EXPECT_LE(got, std::time(nullptr));
    }
  }
}

TEST(FileClock, LocalTimeFollowsTheTimeZoneAndUtcDoesNot) {
  const ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "86399");  // 23:59:59 on 1 January 1970, UTC
  {
    const ScopedEnvironment zone("TZ", "UTC");
    EXPECT_EQ(calendar_text(file_clock_local()), "Thu Jan  1 23:59:59 1970");
  }
  {
    // POSIX zone text: five hours east of UTC, no tz database needed.
    const ScopedEnvironment zone("TZ", "XXX-5");
    EXPECT_EQ(calendar_text(file_clock_local()), "Fri Jan  2 04:59:59 1970");
    EXPECT_EQ(calendar_text(file_clock_utc()), "Thu Jan  1 23:59:59 1970");
  }
  tzset();  // the test program's own zone again
}

}  // namespace
