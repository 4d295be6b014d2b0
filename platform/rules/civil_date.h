// A calendar date in the proleptic Gregorian calendar, and the UTC date of a moment.
#pragma once

#include <cstdint>

namespace kavrel {

struct CivilDate {
    int year = 1970;
    unsigned month = 1;  // 1..12
    unsigned day = 1;    // 1..31
};

inline bool operator==(const CivilDate& a, const CivilDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The UTC date of a moment given as seconds since 1970-01-01T00:00:00Z (negative before it).
CivilDate UtcDateOf(std::int64_t secondsSinceEpoch);

}  // namespace kavrel
