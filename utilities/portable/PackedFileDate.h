// The system's packed file date and time: date in the high 16 bits (years since 1980 in 7 bits, month,
// day), time in the low 16 bits (hour, minute, seconds halved), so it holds 1980 to 2107.
#pragma once

#include <cstdint>
#include <optional>

struct DateTimeFields {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
};

// The packed form of a valid local date and time; nothing for a year outside 1980 to 2107 or a field out
// of its range. Odd seconds round down to even.
std::optional<uint32_t> PackFileDate(const DateTimeFields& t);

DateTimeFields UnpackFileDate(uint32_t packed);

// A packed value whose time part is exactly 00:00:00.
inline bool IsMidnight(uint32_t packed) { return (packed & 0xFFFFu) == 0; }

// The calendar fields of a count of seconds since 1970-01-01 00:00:00 (no zone: the count's own), in the
// proleptic Gregorian calendar, and back; 64-bit, so that a system whose time_t has 32 bits still reaches
// 2107.
DateTimeFields FieldsOfSeconds(int64_t seconds);
int64_t SecondsOfFields(const DateTimeFields& t);
