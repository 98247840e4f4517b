#include "utilities/portable/PackedFileDate.h"

std::optional<uint32_t> PackFileDate(const DateTimeFields& t) {
  if (t.year < 1980 || t.year > 2107) return std::nullopt;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31) return std::nullopt;
  if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
    return std::nullopt;
  }
  const uint32_t date = static_cast<uint32_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
  const uint32_t time = static_cast<uint32_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
  return date << 16 | time;
}

DateTimeFields UnpackFileDate(uint32_t packed) {
  const uint32_t date = packed >> 16;
  const uint32_t time = packed & 0xFFFFu;
  DateTimeFields t;
  t.year = static_cast<int>(date >> 9) + 1980;
  t.month = static_cast<int>((date >> 5) & 0xFu);
  t.day = static_cast<int>(date & 0x1Fu);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>((time >> 5) & 0x3Fu);
  t.second = static_cast<int>(time & 0x1Fu) * 2;
  return t;
}

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days are counted in eras of 400 years (146097 days), from 0000-03-01, so that a leap day ends its year.
constexpr int64_t kDaysPerEra = 146097;
constexpr int64_t kDaysFrom0000To1970 = 719468;  // 0000-03-01 to 1970-01-01

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

}  // namespace

DateTimeFields FieldsOfSeconds(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t ofDay = seconds - days * kSecondsPerDay;
  const int64_t shifted = days + kDaysFrom0000To1970;
  const int64_t era = FloorDiv(shifted, kDaysPerEra);
  const int64_t dayOfEra = shifted - era * kDaysPerEra;  // 0 to 146096
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // from March 1
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  DateTimeFields t;
  t.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  t.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  t.year = static_cast<int>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(ofDay / 3600);
  t.minute = static_cast<int>(ofDay % 3600 / 60);
  t.second = static_cast<int>(ofDay % 60);
  return t;
}

int64_t SecondsOfFields(const DateTimeFields& t) {
  const int64_t year = t.year - (t.month <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t monthFromMarch = t.month > 2 ? t.month - 3 : t.month + 9;
  const int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + t.day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const int64_t days = era * kDaysPerEra + dayOfEra - kDaysFrom0000To1970;
  return days * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
}
