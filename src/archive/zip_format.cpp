/*
 * Converts between Unix seconds and the packed 16-bit date and time of MS-DOS, with no time zone
 * applied in either direction. A round trip can lose the odd second, and moments outside the
 * format's years come back as the nearest limit.
 */
#include "archive/zip_format.hpp"

#include <algorithm>
#include <chrono>

namespace archive::zip {

namespace chrono = std::chrono;

DosTime DosTimeOf(std::int64_t unixSeconds) {
  const chrono::sys_seconds earliest = chrono::sys_days{chrono::year{1980} / 1 / 1};
  const chrono::sys_seconds latest = chrono::sys_days{chrono::year{2107} / 12 / 31};
  // The year is stored as an offset from 1980 in seven bits, 0 to 127, so an earlier or later
  // moment would spill out of its field.
  const chrono::sys_seconds moment =
      std::clamp(chrono::sys_seconds{chrono::seconds{unixSeconds}}, earliest, latest);
  const chrono::sys_days day = chrono::floor<chrono::days>(moment);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{moment - day};
  // 13:45:30 packs as 13 << 11 | 45 << 5 | 15, which is 28079.
  return {static_cast<std::uint16_t>(time.hours().count() << 11 | time.minutes().count() << 5 |
                                     time.seconds().count() / 2),
          static_cast<std::uint16_t>((static_cast<int>(date.year()) - 1980) << 9 |
                                     static_cast<unsigned>(date.month()) << 5 |
                                     static_cast<unsigned>(date.day()))};
}

std::int64_t UnixSecondsOf(DosTime dos) {
  const chrono::year_month_day date{chrono::year{1980 + (dos.date >> 9)},
                                    chrono::month{(dos.date >> 5) & 15u},
                                    chrono::day{dos.date & 31u}};
  // A date field of 0 has month 0 and day 0, which is no date, and gives 0.
  if (!date.ok()) return 0;
  const chrono::seconds since =
      chrono::sys_days{date}.time_since_epoch() + chrono::hours{dos.time >> 11} +
      chrono::minutes{(dos.time >> 5) & 63} + chrono::seconds{(dos.time & 31) * 2};
  return since.count();
}

}  // namespace archive::zip
