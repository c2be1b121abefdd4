// The sample plant: for every profile, row times never go back, every ACK and RTN belongs to an
// alarm (tagName + alarmType + threshNum) raised before, acknowledgements name an operator and a
// station; profiles differ as their names say; names and profiles map both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "Quorvel32.h"

namespace {

struct Counts {
    long long alarms = 0;
    long long acks = 0;
    long long returns = 0;
    long long fleeting = 0;  // ALM then RTN of the alarm within a second
    double days = 0;
};

Counts Check(qv::SampleProfile profile, long long nRows) {
    qv::SampleRows rows(2, nRows, 7, profile);
    using Key = std::tuple<std::string, int, int>;
    std::map<Key, long long> raisedAt;  // active alarms: the time of their ALM, in ms
    Counts counts;
    long long first = -1;
    long long last = -1;
    for (long long i = 0; i < nRows; ++i) {
        ALMEVENT r;
        rows.Next(r);
        const int h = (r.time[0] - '0') * 10 + (r.time[1] - '0');
        const int m = (r.time[3] - '0') * 10 + (r.time[4] - '0');
        const int s = (r.time[6] - '0') * 10 + (r.time[7] - '0');
        // Packed members are copied out before a test macro takes them by reference.
        const long long militime = r.militime;
        const long long date = r.date;
        const int alarmType = r.alarmType;
        const int threshNum = r.threshNum;
        EXPECT_LT(militime, 1000);
        EXPECT_TRUE(r.dstFlag == 'Y' || r.dstFlag == 'N');
        // Local date plus time of day: the rows start on 1 March and end before autumn, so in
        // any zone the local clock only steps forward (in spring).
        const long long t = (date + h * 3600 + m * 60 + s) * 1000 + militime;
        EXPECT_GE(t, last) << "row " << i << " goes back in time";
        last = t;
        if (first < 0) {
            first = t;
        }
        const Key key{r.tagName, alarmType, threshNum};
        if (std::strcmp(r.transType, "ALM") == 0) {
            ++counts.alarms;
            raisedAt[key] = t;
        } else {
            EXPECT_TRUE(raisedAt.count(key) == 1)
                << r.transType << " of " << r.tagName << " never raised";
            if (std::strcmp(r.transType, "ACK") == 0) {
                ++counts.acks;
                EXPECT_NE(r.userId[0], '\0');
                EXPECT_NE(r.userStn[0], '\0');
            } else {
                EXPECT_STREQ(r.transType, "RTN");
                ++counts.returns;
                counts.fleeting += t - raisedAt[key] < 1000 ? 1 : 0;
            }
        }
    }
    counts.days = static_cast<double>(last - first) / 86400e3;
    return counts;
}

class SamplePlantTest : public ::testing::TestWithParam<qv::SampleProfile> {};

TEST_P(SamplePlantTest, AlarmsLive) {
    const Counts c = Check(GetParam(), 20000);
    EXPECT_GT(c.alarms, 6000);
    EXPECT_GT(c.acks, c.alarms * 7 / 10);  // a bad plant leaves many unacknowledged
    EXPECT_GT(c.returns, c.alarms * 9 / 10);
    if (GetParam() == qv::SampleProfile::kGood) {
        EXPECT_EQ(c.fleeting, 0);
        EXPECT_GT(c.days, 25);
    } else {
        EXPECT_GT(c.fleeting, 0);
    }
    if (GetParam() == qv::SampleProfile::kBad) {
        EXPECT_LT(c.days, 8);  // a busy plant fills its rows sooner
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, SamplePlantTest,
                         ::testing::Values(qv::SampleProfile::kGood, qv::SampleProfile::kTypical,
                                           qv::SampleProfile::kBad),
                         [](const auto& info) {
                             return std::string(qv::SampleProfileName(info.param));
                         });

TEST(SampleProfileTest, NamesMapBothWays) {
    for (const char* name : {"good", "typical", "bad"}) {
        qv::SampleProfile p = qv::SampleProfile::kBad;
        ASSERT_TRUE(qv::SampleProfileByName(name, p)) << name;
        EXPECT_STREQ(qv::SampleProfileName(p), name);
    }
    qv::SampleProfile p = qv::SampleProfile::kGood;
    EXPECT_FALSE(qv::SampleProfileByName("Good", p));
    EXPECT_FALSE(qv::SampleProfileByName(nullptr, p));
    EXPECT_EQ(p, qv::SampleProfile::kGood);
}

TEST(SampleProfileTest, TheDefaultIsTypical) {
    qv::SampleRows plain(2, 500, 3);
    qv::SampleRows typical(2, 500, 3, qv::SampleProfile::kTypical);
    for (int i = 0; i < 500; ++i) {
        ALMEVENT a;
        ALMEVENT b;
        plain.Next(a);
        typical.Next(b);
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "row " << i;
    }
}

}  // namespace
