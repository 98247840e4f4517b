// FileCreateDate on Linux, in the formats of the user's locale: its date format (D_FMT) and its time
// format (T_FMT), the strftime pictures that stand where Windows has the short date and the long time.
#include "utilities/FileDates.h"

#include <langinfo.h>
#include <wchar.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "binding/NarrowText.h"
#include "utilities/FileExistence.h"
#include "utilities/UtilityHandlers.h"
#include "utilities/linux/UserLocale.h"
#include "utilities/portable/PackedFileDate.h"

namespace {

struct DateFormats {
  std::string date;
  std::string time;
};

std::string LocaleText(nl_item item, const char* fallback) {
  const locale_t locale = UserLocale();
  const char* text = locale != static_cast<locale_t>(nullptr) ? nl_langinfo_l(item, locale) : nullptr;
  // An empty picture leaves the choice to the locale's own representation.
  return text != nullptr && text[0] != '\0' ? std::string(text) : std::string(fallback);
}

const DateFormats& UserDateFormats() {
  static const DateFormats formats{LocaleText(D_FMT, "%x"), LocaleText(T_FMT, "%X")};
  return formats;
}

// The fields of a packed date as strftime wants them: the weekday and the day of the year from the
// calendar (UTC, so that no time zone moves the day), the zone's name and offset as the local time has
// them on that day. The fields themselves stay as they are, even in an hour that a change to summer time
// skips, which mktime would move.
std::tm TimeFields(const DateTimeFields& f) {
  std::tm t{};
  t.tm_year = f.year - 1900;
  t.tm_mon = f.month - 1;
  t.tm_mday = f.day;
  t.tm_hour = f.hour;
  t.tm_min = f.minute;
  t.tm_sec = f.second;
  std::tm calendar = t;
  if (timegm(&calendar) != static_cast<std::time_t>(-1)) {
    t.tm_wday = calendar.tm_wday;
    t.tm_yday = calendar.tm_yday;
  }
  std::tm local = t;
  local.tm_isdst = -1;
  if (std::mktime(&local) != static_cast<std::time_t>(-1)) {
    t.tm_isdst = local.tm_isdst;
    t.tm_gmtoff = local.tm_gmtoff;
    t.tm_zone = local.tm_zone;
  }
  return t;
}

// The picture applied under the user's locale (names of months and days, AM and PM in its language),
// wide, so that the locale's own encoding does not matter.
std::wstring Formatted(const std::string& picture, const std::tm& t) {
  const locale_t locale = UserLocale();
  if (locale == static_cast<locale_t>(nullptr)) return std::wstring();
  const locale_t previous = uselocale(locale);
  std::wstring widePicture(picture.size() + 1, L'\0');
  const size_t n = std::mbstowcs(&widePicture[0], picture.c_str(), widePicture.size());
  std::wstring text;
  if (n != static_cast<size_t>(-1)) {
    widePicture.resize(n);
    wchar_t buffer[256];
    const size_t length = wcsftime(buffer, sizeof buffer / sizeof buffer[0], widePicture.c_str(), &t);
    text.assign(buffer, length);
  }
  uselocale(previous);
  return text;
}

}  // namespace

void LoadDateFormats() { UserDateFormats(); }

std::string FormatFileDate(uint32_t packed) {
  const std::tm t = TimeFields(UnpackFileDate(packed));
  const DateFormats& formats = UserDateFormats();
  std::wstring text = Formatted(formats.date, t);
  if (text.empty()) return std::string();
  if (!IsMidnight(packed)) {
    const std::wstring time = Formatted(formats.time, t);
    if (!time.empty()) text += L' ' + time;
  }
  return ToNarrow(text);
}

namespace handlers {

void FileCreateDate(MethodCall& call) {
  const std::optional<uint32_t> date = ExistingFileDate(call.Narrow(1));
  call.ReturnText(date ? FormatFileDate(*date) : std::string());
}

}  // namespace handlers
