#include "platform/posix_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "testing/host.h"

namespace tarnel::platform {
namespace {

#if !defined(_WIN32)
// Sets TZ for the C library for the life of the object.
class ZoneOfCLibrary {
  public:
    explicit ZoneOfCLibrary(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneOfCLibrary() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> old_;
};

constexpr const char* kZones[] = {
    "UTC0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "EST5EDT,M3.2.0,M11.1.0",
    "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",  // southern, half hours, quoted names
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "AAA3BBB,J60/1,J300/-1",
    "XXX-2YYY-3,59/25,300/0:30:15",
    "IST-5:30",
};

// The rules give the offsets and the local-time inverse that glibc gives, at every
// six hours of 1975 to 2045 and at every quarter hour around the changes.
TEST(PosixZoneTest, AgreesWithTheCLibrary) {
    for (const char* tz : kZones) {
        SCOPED_TRACE(tz);
        const auto zone = PosixZone::parse(tz);
        ASSERT_TRUE(zone.has_value());
        ZoneOfCLibrary cZone(tz);
        for (std::int64_t t = 157766400; t < 2366841600; t += 6 * 3600) {
            const std::time_t moment = static_cast<std::time_t>(t);
            std::tm local{};
            ASSERT_NE(::localtime_r(&moment, &local), nullptr);
            ASSERT_EQ(zone->offsetAt(t), local.tm_gmtoff) << "at " << t;
            const bool changes = zone->offsetAt(t) != zone->offsetAt(t + 6 * 3600);
            for (std::int64_t u = t; u < t + (changes ? 6 * 3600 : 1); u += 900) {
                const std::time_t m = static_cast<std::time_t>(u);
                ASSERT_NE(::localtime_r(&m, &local), nullptr);
                ASSERT_EQ(zone->offsetAt(u), local.tm_gmtoff) << "at " << u;
                // The local clock reading of u, and of the same reading an hour on
                // (which may be skipped or come twice).
                for (std::int64_t shift : {0, 3600, 1800}) {
                    std::tm fields{};
                    const std::time_t read = static_cast<std::time_t>(u + local.tm_gmtoff + shift);
                    ::gmtime_r(&read, &fields);
                    fields.tm_isdst = -1;
                    const std::time_t expected = std::mktime(&fields);
                    const std::int64_t reading = u + local.tm_gmtoff + shift;
                    const std::int64_t moment = zone->momentOf(reading);
                    // A reading that comes twice may be either moment: glibc takes
                    // the one of the offset its previous conversion met.
                    const bool twice = moment != expected &&
                                       moment + zone->offsetAt(moment) == reading &&
                                       expected + zone->offsetAt(expected) == reading;
                    if (!twice) {
                        EXPECT_EQ(moment, expected) << "local reading of " << u << " + " << shift;
                    }
                }
            }
        }
    }
}
#else
TEST(PosixZoneTest, AgreesWithTheCLibrary) {
    GTEST_SKIP() << testing::kNoGlibcZones;
}
#endif

TEST(PosixZoneTest, ZoneDatabaseNamesAndBrokenRulesAreNoRules) {
    for (const char* tz : {"", ":Europe/Berlin", "Europe/Berlin", "CE-1", "CET", "CET-1CEST,M3.5",
                           "CET-1CEST,M13.5.0,M10.5.0", "CET-1CEST,M3.5.0", "CET-1 "}) {
        EXPECT_FALSE(PosixZone::parse(tz).has_value()) << tz;
    }
}

}  // namespace
}  // namespace tarnel::platform
