// The clock of the dates that writers put into their files.
#include "file_clock.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

// Only plain digits count: a value with a sign, a fraction or trailing
// text is not a time the convention allows, and the system time is used.
bool source_date_epoch(std::time_t* when) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  if (value > static_cast<unsigned long long>(std::numeric_limits<std::time_t>::max())) return false;
  *when = static_cast<std::time_t>(value);
  return true;
}

}  // namespace

std::time_t file_clock_now() {
  std::time_t when = 0;
  if (source_date_epoch(&when)) return when;
  return std::time(nullptr);
}

std::tm file_clock_local() {
  tzset();
  const std::time_t now = file_clock_now();
  std::tm local = {};
  if (localtime_r(&now, &local) == nullptr) gmtime_r(&now, &local);
  return local;
}

std::tm file_clock_utc() {
  const std::time_t now = file_clock_now();
  std::tm utc = {};
  gmtime_r(&now, &utc);
  return utc;
}

std::string calendar_text(const std::tm& when) {
  char text[64];
  if (std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &when) == 0) return {};
  return text;
}
