#include <array>
#include <charconv>
#include <optional>

#include "convert/ascii_text.hpp"
#include "tavlo/convert.hpp"

namespace tavlo::convert {
namespace {

constexpr std::string_view kInvalid = "Invalid date/time format";
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMinYear = 100;
constexpr std::int64_t kMaxYear = 9999;

constexpr std::array<std::string_view, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"January", "February", "March",     "April",
                                                   "May",     "June",     "July",      "August",
                                                   "September", "October", "November", "December"};

// Civil-date arithmetic on the proleptic Gregorian calendar (H. Hinnant's
// algorithms). Written out here rather than taken from mktime/timegm so the
// result depends on nothing but the arguments: no TZ, no locale, no lock.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// 0 is Sunday; 1970-01-01 was a Thursday.
constexpr unsigned WeekdayFromDays(std::int64_t days) {
  return static_cast<unsigned>((days % 7 + 11) % 7);
}

constexpr bool IsLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr unsigned DaysInMonth(std::int64_t year, unsigned month) {
  constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Local seconds of the first and last representable second.
constexpr std::int64_t kMinLocal = DaysFromCivil(kMinYear, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kMaxLocal = DaysFromCivil(kMaxYear + 1, 1, 1) * kSecondsPerDay - 1;

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(CivilFromDays(-1).year == 1969 && CivilFromDays(-1).month == 12 && CivilFromDays(-1).day == 31);
static_assert(WeekdayFromDays(0) == 4 && WeekdayFromDays(-1) == 3);

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ---- Numbers --------------------------------------------------------------

enum class NumberKind { kNotNumeric, kOutOfRange, kValue };

struct ParsedNumber {
  NumberKind kind;
  std::int64_t value;
};

// More integer digits than this cannot name a representable date, and fewer
// keep the accumulation far from overflow.
constexpr int kMaxSignificantDigits = 15;

ParsedNumber ParseNumber(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::size_t digitsStart = pos;
  std::int64_t value = 0;
  int significant = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    if (value == 0 && text[pos] == '0') continue;
    if (++significant > kMaxSignificantDigits) continue;
    value = value * 10 + (text[pos] - '0');
  }
  if (pos == digitsStart) return {NumberKind::kNotNumeric, 0};
  bool fraction = false;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t fractionStart = ++pos;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) fraction = fraction || text[pos] != '0';
    if (pos == fractionStart) return {NumberKind::kNotNumeric, 0};
  }
  if (pos != text.size()) return {NumberKind::kNotNumeric, 0};
  if (significant > kMaxSignificantDigits) return {NumberKind::kOutOfRange, 0};
  // Floor, not truncation: -0.5 lies in the second that starts at -1.
  if (negative) value = fraction ? -value - 1 : -value;
  return {NumberKind::kValue, value};
}

void PutTwoDigits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

std::string FormatLocal(std::int64_t local) {
  std::int64_t days = local / kSecondsPerDay;
  std::int64_t secondOfDay = local % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  const auto year = static_cast<unsigned>(date.year);
  const auto sod = static_cast<unsigned>(secondOfDay);

  std::string out(24, ' ');  // "Thu Jan 01 1970 00:00:00"
  char* p = out.data();
  const std::string_view weekday = kWeekdays[WeekdayFromDays(days)];
  const std::string_view month = kMonths[date.month - 1];
  p[0] = weekday[0], p[1] = weekday[1], p[2] = weekday[2];
  p[4] = month[0], p[5] = month[1], p[6] = month[2];
  PutTwoDigits(p + 8, date.day);
  PutTwoDigits(p + 11, year / 100);
  PutTwoDigits(p + 13, year % 100);
  PutTwoDigits(p + 16, sod / 3600);
  p[18] = ':';
  PutTwoDigits(p + 19, sod / 60 % 60);
  p[21] = ':';
  PutTwoDigits(p + 22, sod % 60);
  return out;
}

// ---- Date text --------------------------------------------------------------

// A cursor over the trimmed text; every reader leaves the position unchanged
// when it fails.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool Eat(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }

  // One or more spaces.
  bool Spaces() {
    const std::size_t start = pos_;
    while (Peek(' ')) ++pos_;
    return pos_ != start;
  }

  // Words between date parts: an optional comma, then spaces.
  bool Separator() {
    const std::size_t start = pos_;
    Eat(',');
    if (Spaces()) return true;
    pos_ = start;
    return false;
  }

  std::string_view Word() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsLetter(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Between minDigits and maxDigits decimal digits, not followed by another.
  bool Number(int minDigits, int maxDigits, unsigned& value) {
    const std::size_t start = pos_;
    unsigned result = 0;
    int count = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_]) && count < maxDigits) {
      result = result * 10 + static_cast<unsigned>(text_[pos_++] - '0');
      ++count;
    }
    if (count < minDigits || (pos_ < text_.size() && IsDigit(text_[pos_]))) {
      pos_ = start;
      return false;
    }
    value = result;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The full English name or its first three letters, in any case; the index
// into `names`, or nullopt.
template <std::size_t N>
std::optional<unsigned> MatchName(std::string_view word, const std::array<std::string_view, N>& names) {
  if (word.size() < 3) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view name = names[i];
    if (word.size() != 3 && word.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k)
      same = (word[k] | 0x20) == (name[k] | 0x20);  // both are ASCII letters here
    if (same) return static_cast<unsigned>(i);
  }
  return std::nullopt;
}

struct LocalDateTime {
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned secondOfDay = 0;
  std::optional<unsigned> weekday;
};

// "h:mm" or "h:mm:ss", 24-hour clock.
bool ReadTime(Reader& in, unsigned& secondOfDay) {
  unsigned hour = 0, minute = 0, second = 0;
  if (!in.Number(1, 2, hour) || !in.Eat(':') || !in.Number(2, 2, minute)) return false;
  if (in.Eat(':') && !in.Number(2, 2, second)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  secondOfDay = hour * 3600 + minute * 60 + second;
  return true;
}

// "yyyy-mm-dd", then nothing, or "T" or spaces and a time.
bool ReadIso(std::string_view text, LocalDateTime& out) {
  Reader in(text);
  unsigned year = 0;
  if (!in.Number(4, 4, year) || !in.Eat('-') || !in.Number(1, 2, out.month) || !in.Eat('-') ||
      !in.Number(1, 2, out.day))
    return false;
  out.year = year;
  if (in.AtEnd()) return true;
  if (!in.Eat('T') && !in.Eat('t') && !in.Spaces()) return false;
  return ReadTime(in, out.secondOfDay) && in.AtEnd();
}

// "[weekday[,]] month day[,] year [time]".
bool ReadWords(std::string_view text, LocalDateTime& out) {
  Reader in(text);
  std::string_view word = in.Word();
  if (const auto weekday = MatchName(word, kWeekdays)) {
    out.weekday = weekday;
    if (!in.Separator()) return false;
    word = in.Word();
  }
  const auto month = MatchName(word, kMonths);
  if (!month || !in.Spaces()) return false;
  out.month = *month + 1;
  unsigned year = 0;
  if (!in.Number(1, 2, out.day) || !in.Separator() || !in.Number(1, 4, year)) return false;
  out.year = year;
  if (in.AtEnd()) return true;
  return in.Spaces() && ReadTime(in, out.secondOfDay) && in.AtEnd();
}

// Local seconds since 1970-01-01 00:00:00, or nullopt when the text is not a
// date and time we read or names a day that does not exist.
std::optional<std::int64_t> ParseLocal(std::string_view text) {
  LocalDateTime parsed;
  const bool read = !text.empty() && IsDigit(text.front()) ? ReadIso(text, parsed) : ReadWords(text, parsed);
  if (!read) return std::nullopt;
  if (parsed.year < kMinYear || parsed.year > kMaxYear || parsed.month < 1 || parsed.month > 12 ||
      parsed.day < 1 || parsed.day > DaysInMonth(parsed.year, parsed.month))
    return std::nullopt;
  const std::int64_t days = DaysFromCivil(parsed.year, parsed.month, parsed.day);
  if (parsed.weekday && *parsed.weekday != WeekdayFromDays(days)) return std::nullopt;
  return days * kSecondsPerDay + parsed.secondOfDay;
}

}  // namespace

std::string FormatUnixTime(std::string_view text, const tavlo::platform::TimeZone& zone) {
  const std::string_view trimmed = TrimSpaces(text);
  const ParsedNumber number = ParseNumber(trimmed);
  if (number.kind == NumberKind::kOutOfRange) return std::string(kInvalid);

  if (number.kind == NumberKind::kValue) {
    // |value| < 10^15 and the bias is 32 bits of minutes: no overflow here.
    const std::int64_t local = number.value - std::int64_t{zone.BiasAtUtc(number.value)} * 60;
    if (local < kMinLocal || local > kMaxLocal) return std::string(kInvalid);
    return FormatLocal(local);
  }

  const std::optional<std::int64_t> local = ParseLocal(trimmed);
  if (!local) return std::string(kInvalid);
  const std::int64_t unixSeconds = *local + std::int64_t{zone.BiasAtLocal(*local)} * 60;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, unixSeconds).ptr;
  return std::string(digits, end);
}

}  // namespace tavlo::convert
