/*
 * Splits seconds since 1970 into UTC calendar fields with stateless 64-bit integer arithmetic, and
 * formats the clock's current time from those fields.
 */
#include "devicecore/utc_time.h"

#include <cstdio>
#include <ctime>

namespace varnotte::devicecore {

CUtcTime UtcTimeOf(int64_t secondsSinceEpoch) {
    // Days to a civil date by 400-year eras, March-based years (H. Hinnant's civil_from_days).
    const int64_t days =
        (secondsSinceEpoch >= 0 ? secondsSinceEpoch : secondsSinceEpoch - 86399) / 86400;
    // The division above rounds down, so this stays in 0..86399 before 1970 too: -1 gives day -1,
    // second 86399.
    const int64_t secondOfDay = secondsSinceEpoch - days * 86400;
    // Counts from 0000-03-01, so a leap day ends its year. Day 0 gives era 4, yearOfEra 369,
    // dayOfYear 306, mp 10: 1 January 1970.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    CUtcTime t;
    t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February end the March-based year, hence the added 1.
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<int>(secondOfDay / 3600);
    t.minute = static_cast<int>(secondOfDay / 60 % 60);
    t.second = static_cast<int>(secondOfDay % 60);
    return t;
}

std::string UtcStampNow(const char* separator) {
    const CUtcTime t = UtcTimeOf(static_cast<int64_t>(std::time(nullptr)));
    char text[48];
    // A stamp longer than 47 characters is cut, not overrun.
    std::snprintf(text, sizeof text, "%04lld%02d%02d%s%02d%02d%02d", static_cast<long long>(t.year),
                  t.month, t.day, separator, t.hour, t.minute, t.second);
    return text;
}

} // namespace varnotte::devicecore
