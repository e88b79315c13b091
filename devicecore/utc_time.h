// Calendar fields of a UTC time from seconds since 1970, without gmtime: the i686 build's
// time_t has 32 bits and wraps in 2038, well inside a certificate's validity.
#ifndef VARNOTTE_DEVICECORE_UTC_TIME_H
#define VARNOTTE_DEVICECORE_UTC_TIME_H

#include <cstdint>
#include <string>

namespace varnotte::devicecore {

struct CUtcTime {
    int64_t year = 1970; // proleptic Gregorian
    int month = 1;       // 1..12
    int day = 1;         // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

CUtcTime UtcTimeOf(int64_t secondsSinceEpoch);

// Now, UTC, as YYYYMMDD, separator, HHMMSS (e.g. "20270103-231500" with "-").
std::string UtcStampNow(const char* separator);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_UTC_TIME_H
