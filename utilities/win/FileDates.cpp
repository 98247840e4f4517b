// FileCreateDate and the user's date and time formats it writes with.
#include "utilities/FileDates.h"

#include <windows.h>

#include <optional>

#include "utilities/FileExistence.h"
#include "utilities/UtilityHandlers.h"
#include "utilities/portable/PackedFileDate.h"

namespace {

struct DateFormats {
  std::string shortDate;
  std::string longTime;
};

std::string LocaleText(LCTYPE item) {
  char buffer[128];
  const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, item, buffer, sizeof buffer);
  return n > 1 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

const DateFormats& UserDateFormats() {
  static const DateFormats formats{LocaleText(LOCALE_SSHORTDATE), LocaleText(LOCALE_STIMEFORMAT)};
  return formats;
}

// An empty picture (the format could not be read) leaves the choice to the locale's own default.
const char* Picture(const std::string& format) { return format.empty() ? nullptr : format.c_str(); }

}  // namespace

void LoadDateFormats() { UserDateFormats(); }

std::string FormatFileDate(uint32_t packed) {
  const DateTimeFields f = UnpackFileDate(packed);
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(f.year);
  t.wMonth = static_cast<WORD>(f.month);
  t.wDay = static_cast<WORD>(f.day);
  t.wHour = static_cast<WORD>(f.hour);
  t.wMinute = static_cast<WORD>(f.minute);
  t.wSecond = static_cast<WORD>(f.second);

  const DateFormats& formats = UserDateFormats();
  char buffer[256];
  const DWORD dateFlags = formats.shortDate.empty() ? DATE_SHORTDATE : 0;
  int n =
      GetDateFormatA(LOCALE_USER_DEFAULT, dateFlags, &t, Picture(formats.shortDate), buffer, sizeof buffer);
  if (n <= 1) return std::string();
  std::string text(buffer, static_cast<size_t>(n - 1));
  if (IsMidnight(packed)) return text;

  n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, Picture(formats.longTime), buffer, sizeof buffer);
  if (n <= 1) return text;
  text += ' ';
  text.append(buffer, static_cast<size_t>(n - 1));
  return text;
}

namespace handlers {

void FileCreateDate(MethodCall& call) {
  const std::optional<uint32_t> date = ExistingFileDate(call.Narrow(1));
  call.ReturnText(date ? FormatFileDate(*date) : std::string());
}

}  // namespace handlers
