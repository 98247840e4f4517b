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
