/*
 * Converts local dates and times between a struct of plain numbers and text. Reading splits the
 * text into three numbers and checks their ranges before the result is written, so a failed read
 * leaves the caller's value alone. Writing goes through FormatDateTime, which the four fixed
 * formats call with their own patterns.
 */
#include "platform/db_datetime.h"

#include <cstdio>
#include <ctime>

namespace ostrel {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, as it indexes the table; ValidDate tests it before calling
// here. February 2024 gives 29, February 1900 gives 28.
int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool ValidDate(int y, int m, int d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysIn(y, m); }
bool ValidTime(int h, int n, int s) { return h >= 0 && h <= 23 && n >= 0 && n <= 59 && s >= 0 && s <= 59; }

// Splits Text into exactly Count decimal numbers separated by Sep, each of 1 to MaxDigits digits.
bool SplitNumbers(std::string_view text, char sep, int count, int max_digits, int* out) {
  int index = 0;
  std::size_t i = 0;
  while (index < count) {
    int value = 0, digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The digit limit also bounds the value: four digits reach 9999 at most, so the int cannot
      // overflow.
      if (++digits > max_digits) return false;
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    if (digits == 0) return false;
    out[index++] = value;
    if (index < count) {
      if (i >= text.size() || text[i] != sep) return false;
      ++i;
    }
  }
  // Text left over after the last number is refused, so "1.2.2024x" fails.
  return i == text.size();
}

std::string Pad(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

}  // namespace

LocalDateTime LocalDateTime::FromTimePoint(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The C library counts years from 1900 and months from 0.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string DateToStr(const LocalDateTime& t) { return FormatDateTime("dd.mm.yyyy", t); }
std::string TimeToStr(const LocalDateTime& t) { return FormatDateTime("hh:nn:ss", t); }
std::string DateToIso(const LocalDateTime& t) { return FormatDateTime("yyyy-mm-dd", t); }
std::string TimeToIso(const LocalDateTime& t) { return FormatDateTime("hh:nn:ss", t); }

bool TryStrToDate(std::string_view text, LocalDateTime& out) {
  int n[3];
  int y, m, d;
  // A failed first attempt may leave some of n filled; a successful second one overwrites all
  // three.
  if (SplitNumbers(text, '.', 3, 4, n)) {
    d = n[0], m = n[1], y = n[2];
  } else if (SplitNumbers(text, '-', 3, 4, n)) {
    y = n[0], m = n[1], d = n[2];
  } else {
    return false;
  }
  if (!ValidDate(y, m, d)) return false;
  out = {y, m, d, 0, 0, 0};
  return true;
}

bool TryStrToTime(std::string_view text, LocalDateTime& out) {
  int n[3];
  if (!SplitNumbers(text, ':', 3, 2, n) || !ValidTime(n[0], n[1], n[2])) return false;
  out = {0, 0, 0, n[0], n[1], n[2]};
  return true;
}

std::string FormatDateTime(std::string_view format, const LocalDateTime& t) {
  std::string out;
  // Tokens are matched at the current position and skipped whole. Minutes are "nn" because "mm" is
  // taken by the month.
  for (std::size_t i = 0; i < format.size();) {
    std::string_view rest = format.substr(i);
    if (rest.starts_with("yyyy")) {
      out += Pad(t.Year, 4), i += 4;
    } else if (rest.starts_with("mm")) {
      out += Pad(t.Month, 2), i += 2;
    } else if (rest.starts_with("dd")) {
      out += Pad(t.Day, 2), i += 2;
    } else if (rest.starts_with("hh")) {
      out += Pad(t.Hour, 2), i += 2;
    } else if (rest.starts_with("nn")) {
      out += Pad(t.Minute, 2), i += 2;
    } else if (rest.starts_with("ss")) {
      out += Pad(t.Second, 2), i += 2;
    } else {
      out += format[i++];
    }
  }
  return out;
}

}  // namespace ostrel
