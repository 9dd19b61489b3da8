#pragma once
// Local calendar dates and times of day as the tables keep them: `Datum` holds a date, `Cas` a
// time to the second. The short date format is "dd.mm.yyyy" and the long time format
// "hh:nn:ss"; both are read back with or without leading zeros.
#include <chrono>
#include <compare>
#include <string>
#include <string_view>

namespace ostrel {

struct LocalDateTime {
  int Year = 0, Month = 0, Day = 0;  // all 0: no date part
  int Hour = 0, Minute = 0, Second = 0;

  // The local date and time of a moment, to the second.
  static LocalDateTime FromTimePoint(std::chrono::system_clock::time_point t);
  static LocalDateTime Now() { return FromTimePoint(std::chrono::system_clock::now()); }

  LocalDateTime DatePart() const { return {Year, Month, Day, 0, 0, 0}; }
  LocalDateTime TimePart() const { return {0, 0, 0, Hour, Minute, Second}; }

  auto operator<=>(const LocalDateTime&) const = default;
};

// The short date format ("dd.mm.yyyy") and the long time format ("hh:nn:ss").
std::string DateToStr(const LocalDateTime& t);
std::string TimeToStr(const LocalDateTime& t);

// Read a date ("d.m.yyyy", or "yyyy-mm-dd") or a time ("h:n:s") text; false when the text
// names no valid date or time. The other part of Out is set to 0.
bool TryStrToDate(std::string_view text, LocalDateTime& out);
bool TryStrToTime(std::string_view text, LocalDateTime& out);

// Formats with the tokens yyyy, mm, dd (date) and hh, nn, ss (time); every other character is
// copied: FormatDateTime("dd.mm.yyyy", t), FormatDateTime("hh.nn.ss", t).
std::string FormatDateTime(std::string_view format, const LocalDateTime& t);

// How the database file keeps them: "yyyy-mm-dd" and "hh:nn:ss", so other tools sort them.
std::string DateToIso(const LocalDateTime& t);
std::string TimeToIso(const LocalDateTime& t);

}  // namespace ostrel
