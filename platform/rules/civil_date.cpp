#include "rules/civil_date.h"

namespace kavrel {

CivilDate UtcDateOf(std::int64_t secondsSinceEpoch) {
    constexpr std::int64_t kSecondsPerDay = 86400;
    std::int64_t days = secondsSinceEpoch / kSecondsPerDay;
    if (secondsSinceEpoch % kSecondsPerDay < 0) --days;  // floor, so 23:59:59 the day before stays there

    // Days to civil date over 400-year eras (146097 days each), with years starting on 1 March
    // so that the leap day falls at the end of a year.
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t dayOfEra = z - era * 146097;
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;

    CivilDate date;
    date.day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    date.month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
    return date;
}

}  // namespace kavrel
