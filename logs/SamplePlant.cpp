#include "SamplePlant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <queue>
#include <string>
#include <vector>

#include "CTime.h"
#include "SampleRandom.h"

namespace qv {

namespace {

// Times are milliseconds after the start: 1 March 2024, local midnight.
constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kNever = INT64_MAX;

// The alarms a point has configured: limit alarms by threshNum (bit 1 HIHI, 2 HI, 3 LO, 4 LOLO),
// a rate-of-change alarm and a deviation alarm.
constexpr unsigned kHiHi = 1u << 1;
constexpr unsigned kHi = 1u << 2;
constexpr unsigned kLo = 1u << 3;
constexpr unsigned kLoLo = 1u << 4;
constexpr unsigned kRoc = 1u << 5;
constexpr unsigned kDev = 1u << 6;
const char* const kLimitLabels[] = {"", "HIHI", "HI", "LO", "LOLO"};

// alarmType values: what kind of alarm an identity is.
constexpr WORD kLimitAlarm = 1;
constexpr WORD kRateAlarm = 2;
constexpr WORD kDeviationAlarm = 3;
constexpr WORD kStateAlarm = 4;

struct Point {
    const char* pszName;  // after the unit's name; %d numbers nCount pieces of equipment
    const char* pszText;  // likewise
    const char* pszUnit;  // null: a digital point, one state alarm
    double dLow;          // normal range
    double dHigh;
    unsigned alarms;
    int nCount;
    bool bTrip;  // trips its unit: the first-out alarm of a flood
};

const Point kBoiler[] = {
    {"DRUM.PRESS", "drum pressure", "bar", 60, 140, kHiHi | kHi | kLo | kRoc, 1, false},
    {"DRUM.LEVEL", "drum level", "%", 20, 80, kHiHi | kHi | kLo | kLoLo, 1, false},
    {"FURNACE.TEMP", "furnace temperature", "degC", 800, 1200, kHiHi | kHi | kLo, 1, false},
    {"FURNACE.PRESS", "furnace pressure", "mbar", -8, -2, kHiHi | kHi | kLo, 1, false},
    {"FGAS.O2", "flue gas oxygen", "%", 2, 6, kHi | kLo | kLoLo, 1, false},
    {"SH.STEAM.TEMP", "superheated steam temperature", "degC", 480, 540, kHiHi | kHi | kDev, 1,
     false},
    {"FW.FLOW", "feedwater flow", "t/h", 150, 400, kHi | kLo | kLoLo, 1, false},
    {"FDFAN.MOTOR.CURRENT", "FD fan motor current", "A", 50, 150, kHiHi | kHi, 1, false},
    {"IDFAN.BEARING.VIB", "ID fan bearing vibration", "mm/s", 0, 7, kHiHi | kHi, 1, false},
    {"ECON.OUTLET.TEMP", "economiser outlet temperature", "degC", 220, 290, kHiHi | kHi, 1, false},
    {"AIRHEATER.OUTLET.TEMP", "air heater outlet temperature", "degC", 120, 160, kHi | kLo, 1,
     false},
    {"FUEL.GAS.PRESS", "fuel gas pressure", "bar", 2, 4, kHi | kLo | kLoLo, 1, false},
    {"STEAM.FLOW", "main steam flow", "t/h", 150, 420, kHi | kLo | kDev, 1, false},
    {"BURNER%d.AIR.FLOW", "burner %d air flow", "kNm3/h", 20, 45, kLo | kLoLo, 4, false},
    {"SOOTBLOWER.FAULT", "sootblower fault", nullptr, 0, 1, 0, 1, false},
    {"BURNER%d.FLAME", "burner %d flame failure", nullptr, 0, 1, 0, 4, false},
    {"TRIP", "tripped", nullptr, 0, 1, 0, 1, true},
};
const Point kTurbine[] = {
    {"SPEED", "speed", "rpm", 2950, 3050, kHiHi | kHi | kLo, 1, false},
    {"BEARING%d.VIB", "bearing %d vibration", "mm/s", 0, 7, kHiHi | kHi, 4, false},
    {"LUBE.OIL.TEMP", "lube oil temperature", "degC", 40, 60, kHiHi | kHi | kLo, 1, false},
    {"LUBE.OIL.PRESS", "lube oil pressure", "bar", 1.5, 3, kLo | kLoLo, 1, false},
    {"EXHAUST.TEMP", "exhaust hood temperature", "degC", 30, 50, kHi, 1, false},
    {"AXIAL.SHIFT", "rotor axial shift", "mm", -0.5, 0.5, kHiHi | kHi | kLo | kLoLo, 1, false},
    {"GEN.WINDING.TEMP", "generator winding temperature", "degC", 60, 110, kHiHi | kHi | kRoc, 1,
     false},
    {"HP.STEAM.PRESS", "HP steam pressure", "bar", 120, 170, kHiHi | kHi | kLo, 1, false},
    {"GLAND.STEAM.PRESS", "gland steam pressure", "mbar", 10, 40, kHi | kLo, 1, false},
    {"GEN.H2.PRESS", "generator hydrogen pressure", "bar", 3, 4.5, kHi | kLo | kLoLo, 1, false},
    {"GOV.VALVE.POS", "governor valve position", "%", 20, 90, kDev, 1, false},
    {"TRIP", "tripped", nullptr, 0, 1, 0, 1, true},
};
const Point kFeedwater[] = {
    {"PUMP%d.FLOW", "pump %d flow", "t/h", 150, 400, kHi | kLo, 3, false},
    {"PUMP%d.MOTOR.CURRENT", "pump %d motor current", "A", 60, 180, kHiHi | kHi, 3, false},
    {"PUMP%d.BEARING.TEMP", "pump %d bearing temperature", "degC", 40, 80, kHiHi | kHi, 3, false},
    {"PUMP%d.SUCTION.PRESS", "pump %d suction pressure", "bar", 4, 8, kLo | kLoLo, 3, false},
    {"PUMP%d.TRIP", "pump %d tripped", nullptr, 0, 1, 0, 3, true},
    {"DEAERATOR.LEVEL", "deaerator level", "%", 30, 70, kHi | kLo | kLoLo, 1, false},
    {"DEAERATOR.PRESS", "deaerator pressure", "bar", 4, 7, kHi | kLo, 1, false},
};
const Point kCondenser[] = {
    {"VACUUM", "vacuum", "mbar", 40, 90, kHiHi | kHi | kRoc, 1, false},
    {"HOTWELL.LEVEL", "hotwell level", "%", 30, 70, kHi | kLo | kLoLo, 1, false},
    {"CW.INLET.TEMP", "cooling water inlet temperature", "degC", 10, 28, kHi, 1, false},
    {"CW.PUMP%d.TRIP", "cooling water pump %d tripped", nullptr, 0, 1, 0, 2, false},
    {"CONDENSATE.CONDUCTIVITY", "condensate conductivity", "uS/cm", 0, 0.3, kHi | kHiHi, 1, false},
};
const Point kCoolingTower[] = {
    {"BASIN.TEMP", "basin temperature", "degC", 15, 32, kHi | kHiHi, 1, false},
    {"BASIN.LEVEL", "basin level", "%", 40, 90, kLo | kLoLo, 1, false},
    {"FAN%d.VIB", "fan %d vibration", "mm/s", 0, 7, kHi | kHiHi, 4, false},
};
const Point kSubstation[] = {
    {"TX%d.OIL.TEMP", "transformer %d oil temperature", "degC", 30, 85, kHiHi | kHi, 2, false},
    {"BUS%d.VOLTAGE", "bus %d voltage", "kV", 10.5, 11.5, kHiHi | kHi | kLo | kLoLo, 2, false},
    {"BREAKER%d.TRIP", "breaker %d tripped", nullptr, 0, 1, 0, 4, true},
};
const Point kStack[] = {
    {"NOX", "NOx emission", "mg/Nm3", 0, 150, kHiHi | kHi, 1, false},
    {"SO2", "SO2 emission", "mg/Nm3", 0, 200, kHiHi | kHi, 1, false},
    {"DUST", "dust emission", "mg/Nm3", 0, 20, kHiHi | kHi, 1, false},
    {"CEMS.FAULT", "emission monitor fault", nullptr, 0, 1, 0, 1, false},
};
const Point kWaterTreatment[] = {
    {"TANK%d.PH", "tank %d pH", "pH", 6.5, 8.5, kHi | kLo, 4, false},
    {"TANK%d.LEVEL", "tank %d level", "%", 10, 90, kHi | kLo | kLoLo, 4, false},
    {"DEMIN.CONDUCTIVITY", "demineralised water conductivity", "uS/cm", 0, 0.2, kHiHi | kHi, 1,
     false},
    {"FILTER%d.DP", "filter %d differential pressure", "bar", 0, 0.8, kHi | kHiHi, 3, false},
    {"DOSING.PUMP%d.FAULT", "dosing pump %d fault", nullptr, 0, 1, 0, 2, false},
};
const Point kCompressor[] = {
    {"DISCHARGE.PRESS", "discharge pressure", "bar", 6, 10, kHi | kLo | kLoLo, 1, false},
    {"MOTOR.TEMP", "motor temperature", "degC", 40, 90, kHiHi | kHi, 1, false},
    {"OIL.TEMP", "oil temperature", "degC", 50, 85, kHi, 1, false},
    {"DRYER.DEWPOINT", "dryer dew point", "degC", -40, 3, kHi, 1, false},
    {"TRIP", "tripped", nullptr, 0, 1, 0, 1, true},
};

struct Unit {
    const char* pszName;  // %d numbers nCount units
    const char* pszText;
    int nCount;
    int nConsole;
    const Point* pPoints;
    size_t nPoints;
};

template <size_t N>
constexpr Unit MakeUnit(const char* pszName, const char* pszText, int nCount, int nConsole,
                        const Point (&points)[N]) {
    return {pszName, pszText, nCount, nConsole, points, N};
}

// Console 0 the boilers; 1 the turbines and the water-steam cycle; 2 the utilities.
const Unit kUnits[] = {
    MakeUnit("BOILER%d", "Boiler %d", 2, 0, kBoiler),
    MakeUnit("TURBINE%d", "Turbine %d", 2, 1, kTurbine),
    MakeUnit("FEEDWATER", "Feedwater", 1, 1, kFeedwater),
    MakeUnit("CONDENSER", "Condenser", 1, 1, kCondenser),
    MakeUnit("COOLTOWER", "Cooling tower", 1, 1, kCoolingTower),
    MakeUnit("SUBSTATION", "Substation", 1, 2, kSubstation),
    MakeUnit("STACK", "Stack", 1, 2, kStack),
    MakeUnit("WATERTREAT", "Water treatment", 1, 2, kWaterTreatment),
    MakeUnit("COMPRESSOR%d", "Compressor %d", 3, 2, kCompressor),
};

struct Console {
    const char* pszStation;  // where its operator acknowledges
    const char* pszLogger;   // the server that logs its alarms
};
const Console kConsoles[] = {
    {"OPSTN01", "SCADA-SRV1"}, {"OPSTN02", "SCADA-SRV1"}, {"OPSTN03", "SCADA-SRV2"}};
constexpr int kNumConsoles = 3;

struct Operator {
    const char* pszShort;  // fits "UserId" of revision 1 (8)
    const char* pszLong;   // fits revision 2 (20)
};
// Four crews of three console operators; crew k's operator at console c is entry 3k + c.
const Operator kOperators[] = {
    {"jsmith", "john.smith"},      {"mgarcia", "maria.garcia"},  {"tnguyen", "thanh.nguyen"},
    {"akowalsk", "anna.kowalska"}, {"pdubois", "pierre.dubois"}, {"hmuller", "hans.mueller"},
    {"rsingh", "ravi.singh"},      {"lrossi", "luca.rossi"},     {"eokafor", "emeka.okafor"},
    {"sberg", "sofia.berg"},       {"kwong", "kevin.wong"},      {"dpopescu", "dana.popescu"},
};
// The crews' shift leads, who now and then acknowledge from the control room's desk.
const Operator kLeads[] = {{"lead1", "shift1.lead"},
                           {"lead2", "shift2.lead"},
                           {"lead3", "shift3.lead"},
                           {"lead4", "shift4.lead"}};
const char* const kLeadStation = "CTRLROOM-A";

struct Profile {
    double dAlarmsPerHour;  // ordinary alarms per console and hour, on average over a day
    double dSkew;           // Zipf exponent of the alarms' shares: how much the bad actors raise
    double dTripsPerDay;    // unit trips in the plant
    int nConsequentMin;     // consequential alarms after a trip
    int nConsequentMax;
    double dAckMedianS;     // time to acknowledge: log-normal median and spread
    double dAckSigma;       //
    double dTripAckS;       // the first acknowledgement after a trip
    double dRtnMedianS;     // from the acknowledgement to the return to normal
    double dNeverAcked;     // share of occurrences nobody acknowledges
    int nChattering;        // alarms that chatter
    double dChatterPerDay;  // bursts of each
    int nFleeting;          // alarms that often return within a second
    double dStalePerDay;    // occurrences that stay active for days
    double dStaleNever;     // share of those that never return
    double dRealarmHours;   // the re-alarm timer of stale alarms (0: none)
    double dBands[4];       // configured severities: low 1-2, medium 3, high 4-5, none (0)
};

// clang-format off
const Profile kProfiles[] = {
    // per hour, skew, trips/day, consequences, ack median and spread, trip ack, return median,
    // never acked, chattering and bursts/day, fleeting, stale/day, never back, re-alarm hours,
    // severity bands
    // good: about half an alarm per 10 minutes and console, short upsets, nothing chattering.
    {3.0, 0.05, 0.25, 4, 6, 20, 0.6, 40, 480, 0.0, 0, 0, 0, 0.03, 0.0, 0,
     {0.82, 0.15, 0.03, 0}},
    // typical: above the targets, a flood most days, some chattering and fleeting alarms.
    {6.5, 0.9, 1.0, 14, 28, 60, 1.0, 120, 600, 0.005, 3, 1.5, 4, 0.25, 0.3, 12,
     {0.62, 0.25, 0.13, 0}},
    // bad: overloaded operators, floods every day, many nuisance alarms, priorities inflated.
    {20.0, 1.5, 3.0, 25, 50, 240, 1.2, 420, 600, 0.03, 10, 4, 12, 1.2, 0.5, 8,
     {0.38, 0.30, 0.30, 0.02}},
};
// clang-format on

struct Tag {
    std::string name;
    std::string text;
    const Point* pPoint;
    int nUnit;  // the unit instance (BOILER2 is one)
    int nConsole;
};

struct Alarm {
    int nTag;
    WORD nType;
    WORD nThresh;
    const char* pszLabel;
    double dLimit;
    bool bHigh;  // active above its limit
    WORD nSeverity;
    double dWeight;          // share of the console's ordinary alarms
    int64_t tBusyUntil = 0;  // the last row of its occurrence: no new one before
    bool bFleeting = false;
};

// A row waiting for its time.
struct Pending {
    int64_t t;
    uint64_t nSeq;  // ties in time keep the order rows were planned in
    int nAlarm;
    char cTrans;            // 'A' ALM, 'K' ACK, 'R' RTN
    int64_t tRealarmUntil;  // an ALM of a re-alarm timer: the next one comes unless back by then
};
struct Later {
    bool operator()(const Pending& a, const Pending& b) const {
        return a.t != b.t ? a.t > b.t : a.nSeq > b.nSeq;
    }
};

// A trip: its first-out alarm and the consequential alarms that follow, each at its offset.
struct Trip {
    int nAlarm;
    std::vector<std::pair<int, int64_t>> consequences;
};

void CopyText(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src);
}

double Round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

}  // namespace

struct SamplePlant::Impl {
    Impl(int nVersion, long long nRows, uint64_t seed, SampleProfile profile)
        : random(seed),
          prof(kProfiles[static_cast<int>(profile) >= 0 && static_cast<int>(profile) <= 2
                             ? static_cast<int>(profile)
                             : 1]),
          nRevision(nVersion) {
        tStart = CTime(2024, 3, 1, 0, 0, 0, -1).GetTime();
        Build();
        // A plant writes about three rows per alarm (at least 0.6 times that many: the busy
        // alarms skip); a log of more rows than ten years hold runs the plant's clock faster,
        // so that its rows end within ten years (the record's dates end in 2038).
        const double rowsPerDay = 3.0 * 24 * kNumConsoles * prof.dAlarmsPerHour * 0.6;
        scale = std::max(1.0, static_cast<double>(nRows) / (rowsPerDay * 3650));
        for (int c = 0; c < kNumConsoles; ++c) {
            tNextOrdinary[c] = After(0, OrdinaryRate());
        }
        tNextTrip = After(0, prof.dTripsPerDay / kDay);
        tNextChatter = After(0, ChatterRate());
        tNextStale = After(0, prof.dStalePerDay / kDay);
    }

    Random random;
    const Profile& prof;
    int nRevision;
    time_t tStart = 0;
    double scale = 1;  // plant time per written time
    std::vector<Tag> tags;
    std::vector<Alarm> alarms;
    std::vector<double> cumulative[kNumConsoles];  // the consoles' ordinary alarms by weight
    std::vector<int> byConsole[kNumConsoles];
    std::vector<Trip> trips;
    std::vector<int> chattering;
    std::vector<int> staleCandidates;
    std::priority_queue<Pending, std::vector<Pending>, Later> rows;
    uint64_t nSeq = 0;
    int64_t tNextOrdinary[kNumConsoles] = {};
    int64_t tNextTrip = 0;
    int64_t tNextChatter = 0;
    int64_t tNextStale = 0;

    // The local fields of the 15 minutes a row falls in: every time zone's offset and change
    // of offset is a multiple of 15 minutes, so within them local time runs with UTC.
    time_t tBlock = -1;
    struct tm block = {};
    int nMidnightKey = -1;
    TIME32 tMidnight = 0;

    // The time of the next event of a process of that rate per millisecond after t (kNever for
    // a process that never runs).
    int64_t After(int64_t t, double ratePerMs) {
        if (ratePerMs <= 0) {
            return kNever;
        }
        const double gap = -std::log(1.0 - random.Unit()) / ratePerMs;
        return t + std::max<int64_t>(1, static_cast<int64_t>(std::min(gap, 1e15)));
    }

    // Per console, at the day shift's rate (the night's is thinned from it).
    double OrdinaryRate() const { return prof.dAlarmsPerHour * 1.4 / kHour; }
    double ChatterRate() const {
        return prof.dChatterPerDay * static_cast<double>(chattering.size()) / kDay;
    }

    double Normal() {
        const double u = 1.0 - random.Unit();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * random.Unit());
    }

    int64_t LogNormalMs(double medianS, double sigma, double minS, double maxS) {
        const double s = std::min(maxS, std::max(minS, medianS * std::exp(sigma * Normal())));
        return static_cast<int64_t>(s * kSecond);
    }

    int64_t Between(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(random.Below(static_cast<uint64_t>(hi - lo + 1)));
    }

    void Build() {
        // Tags and their alarms, unit by unit.
        int nUnit = 0;
        for (const Unit& unit : kUnits) {
            for (int u = 1; u <= unit.nCount; ++u, ++nUnit) {
                char unitName[32];
                char unitText[48];
                std::snprintf(unitName, sizeof unitName, unit.pszName, u);
                std::snprintf(unitText, sizeof unitText, unit.pszText, u);
                for (size_t p = 0; p < unit.nPoints; ++p) {
                    const Point& point = unit.pPoints[p];
                    for (int k = 1; k <= point.nCount; ++k) {
                        char name[64];
                        char text[96];
                        std::snprintf(name, sizeof name, point.pszName, k);
                        std::snprintf(text, sizeof text, point.pszText, k);
                        AddTag(std::string(unitName) + "." + name,
                               std::string(unitText) + " " + text, point, nUnit, unit.nConsole);
                    }
                }
            }
        }
        // Ordinary alarms: every console's own but the trips, the bad actors first by a seeded
        // shuffle.
        for (int c = 0; c < kNumConsoles; ++c) {
            std::vector<int>& mine = byConsole[c];
            for (size_t i = 0; i < alarms.size(); ++i) {
                const Tag& tag = tags[static_cast<size_t>(alarms[i].nTag)];
                if (tag.nConsole == c && !tag.pPoint->bTrip) {
                    mine.push_back(static_cast<int>(i));
                }
            }
            Shuffle(mine);
            double sum = 0;
            for (size_t rank = 0; rank < mine.size(); ++rank) {
                Alarm& a = alarms[static_cast<size_t>(mine[rank])];
                a.dWeight = 1.0 / std::pow(static_cast<double>(rank + 1), prof.dSkew);
                sum += a.dWeight;
                cumulative[c].push_back(sum);
            }
            AssignSeverities(mine, sum);
        }
        // The nuisance alarms: analog limit alarms that chatter, state and limit alarms that
        // are often back within a second; stale ones may be any analog alarm.
        std::vector<int> limits;
        for (size_t i = 0; i < alarms.size(); ++i) {
            if (alarms[i].nType == kLimitAlarm) {
                limits.push_back(static_cast<int>(i));
            }
        }
        Shuffle(limits);
        size_t next = 0;
        for (int n = 0; n < prof.nChattering && next < limits.size(); ++n) {
            chattering.push_back(limits[next++]);
        }
        for (int n = 0; n < prof.nFleeting && next < limits.size(); ++n) {
            alarms[static_cast<size_t>(limits[next++])].bFleeting = true;
        }
        staleCandidates.assign(limits.begin() + static_cast<std::ptrdiff_t>(next), limits.end());
        BuildTrips();
    }

    void AddTag(const std::string& name, const std::string& text, const Point& point, int nUnit,
                int nConsole) {
        const int nTag = static_cast<int>(tags.size());
        tags.push_back({name, text, &point, nUnit, nConsole});
        if (point.pszUnit == nullptr) {
            // A trip is always high priority; the others' severities are assigned by weight.
            alarms.push_back({nTag, kStateAlarm, 1, "ON", 1.0, true,
                              static_cast<WORD>(point.bTrip ? 5 : 0), 1.0});
            return;
        }
        const double span = point.dHigh - point.dLow;
        const double limits[] = {0, point.dHigh + 0.15 * span, point.dHigh, point.dLow,
                                 point.dLow - 0.15 * span};
        for (WORD n = 1; n <= 4; ++n) {
            if ((point.alarms & (1u << n)) != 0) {
                alarms.push_back(
                    {nTag, kLimitAlarm, n, kLimitLabels[n], Round3(limits[n]), n <= 2, 0, 1.0});
            }
        }
        if ((point.alarms & kRoc) != 0) {
            alarms.push_back({nTag, kRateAlarm, 1, "ROC", Round3(0.1 * span), true, 0, 1.0});
        }
        if ((point.alarms & kDev) != 0) {
            alarms.push_back({nTag, kDeviationAlarm, 1, "DEV", Round3(0.05 * span), true, 0, 1.0});
        }
    }

    // The configured severities of a console's ordinary alarms, so that their shares of its
    // alarms follow the profile's bands: high first to the outer limits and the state alarms,
    // then medium, then low; the last ones (a bad plant's) none at all.
    void AssignSeverities(const std::vector<int>& mine, double total) {
        std::vector<int> order;
        for (int urgent = 1; urgent >= 0; --urgent) {
            std::vector<int> group;
            for (int i : mine) {
                const Alarm& a = alarms[static_cast<size_t>(i)];
                const bool bUrgent = a.nType == kStateAlarm || a.nThresh == 1 || a.nThresh == 4;
                if (bUrgent == (urgent == 1)) {
                    group.push_back(i);
                }
            }
            Shuffle(group);
            order.insert(order.end(), group.begin(), group.end());
        }
        const double bounds[] = {prof.dBands[2], prof.dBands[2] + prof.dBands[1],
                                 prof.dBands[2] + prof.dBands[1] + prof.dBands[0]};
        double done = 0;
        for (int i : order) {
            Alarm& a = alarms[static_cast<size_t>(i)];
            const double share = (done + a.dWeight / 2) / total;
            done += a.dWeight;
            a.nSeverity = share < bounds[0]   ? static_cast<WORD>(4 + random.Below(2))
                          : share < bounds[1] ? 3
                          : share < bounds[2] ? static_cast<WORD>(1 + random.Below(2))
                                              : 0;
        }
    }

    void Shuffle(std::vector<int>& v) {
        for (size_t i = v.size(); i > 1; --i) {
            std::swap(v[i - 1], v[static_cast<size_t>(random.Below(i))]);
        }
    }

    // Each trip's consequential alarms: its own unit's first, then its console's, in an order
    // fixed here, so a trip floods the operator the same way every time it happens.
    void BuildTrips() {
        for (size_t i = 0; i < alarms.size(); ++i) {
            const Tag& tag = tags[static_cast<size_t>(alarms[i].nTag)];
            if (!tag.pPoint->bTrip) {
                continue;
            }
            std::vector<int> own;
            std::vector<int> console;
            for (size_t j = 0; j < alarms.size(); ++j) {
                const Tag& other = tags[static_cast<size_t>(alarms[j].nTag)];
                if (j == i || other.pPoint->bTrip) {
                    continue;
                }
                if (other.nUnit == tag.nUnit) {
                    own.push_back(static_cast<int>(j));
                } else if (other.nConsole == tag.nConsole) {
                    console.push_back(static_cast<int>(j));
                }
            }
            Shuffle(own);
            Shuffle(console);
            own.insert(own.end(), console.begin(), console.end());
            Trip trip;
            trip.nAlarm = static_cast<int>(i);
            const size_t n = static_cast<size_t>(
                prof.nConsequentMin + static_cast<int>(random.Below(static_cast<uint64_t>(
                                          prof.nConsequentMax - prof.nConsequentMin + 1))));
            int64_t offset = 0;
            for (size_t k = 0; k < n && k < own.size(); ++k) {
                // The first consequences within seconds, later ones further apart; at least
                // 1.5 s between two, so the order survives the jitter of each occurrence.
                offset += Between(1500, k < 8 ? 6000 : 15000);
                trip.consequences.emplace_back(own[k], offset);
            }
            trips.push_back(std::move(trip));
        }
    }

    void Plan(int64_t t, int nAlarm, char cTrans, int64_t tRealarmUntil = 0) {
        rows.push({t, nSeq++, nAlarm, cTrans, tRealarmUntil});
    }

    // Operators answer the urgent alarms first: high priority in half the median time, low in
    // 1.25 times (severity 0, none configured, as low).
    int64_t AckDelay(int nAlarm) {
        const WORD sev = alarms[static_cast<size_t>(nAlarm)].nSeverity;
        const double factor = sev >= 4 ? 0.5 : sev == 3 ? 0.8 : 1.25;
        return LogNormalMs(prof.dAckMedianS * factor, prof.dAckSigma, 2, 4 * 3600);
    }

    bool NeverAcked() { return random.Unit() < prof.dNeverAcked; }

    // One occurrence of an ordinary alarm at t: ALM, then ACK and RTN.
    void Occur(int nAlarm, int64_t t) {
        Alarm& a = alarms[static_cast<size_t>(nAlarm)];
        Plan(t, nAlarm, 'A');
        if (a.bFleeting && random.Below(2) == 0) {
            const int64_t rtn = t + Between(80, 950);
            Plan(rtn, nAlarm, 'R');
            int64_t last = rtn;
            if (random.Below(2) == 0) {
                last = rtn + AckDelay(nAlarm);
                Plan(last, nAlarm, 'K');
            }
            a.tBusyUntil = last;
            return;
        }
        const int64_t ack = t + AckDelay(nAlarm);
        if (!NeverAcked()) {
            Plan(ack, nAlarm, 'K');
        }
        const int64_t rtn = ack + LogNormalMs(prof.dRtnMedianS, 1.0, 5, 12 * 3600);
        Plan(rtn, nAlarm, 'R');
        a.tBusyUntil = rtn;
    }

    void OrdinaryAlarm(int c, int64_t t) {
        // The day shift starts, stops and changes load: 1.4 times the average by day, 0.6 by
        // night; thinned from the day's rate.
        const int64_t hour = (t % kDay) / kHour;
        const bool bDay = hour >= 6 && hour < 18;
        if (!bDay && random.Unit() >= 0.6 / 1.4) {
            return;
        }
        const std::vector<double>& cum = cumulative[c];
        if (cum.empty()) {
            return;
        }
        const double roll = random.Unit() * cum.back();
        const size_t k =
            static_cast<size_t>(std::upper_bound(cum.begin(), cum.end(), roll) - cum.begin());
        const int nAlarm = byConsole[c][std::min(k, cum.size() - 1)];
        if (alarms[static_cast<size_t>(nAlarm)].tBusyUntil <= t) {
            Occur(nAlarm, t);
        }
    }

    // A unit trips: its first-out alarm, the consequential alarms in their order (those already
    // active stay as they are), the operator acknowledging them one by one, and everything
    // back to normal when the unit is restarted.
    void UnitTrip(int64_t t) {
        if (trips.empty()) {
            return;
        }
        const Trip& trip = trips[static_cast<size_t>(random.Below(trips.size()))];
        Alarm& first = alarms[static_cast<size_t>(trip.nAlarm)];
        if (first.tBusyUntil > t) {
            return;
        }
        const double extent = 0.75 + 0.25 * random.Unit();
        const double pace = 0.8 + 0.4 * random.Unit();
        const size_t n =
            static_cast<size_t>(std::ceil(extent * static_cast<double>(trip.consequences.size())));
        std::vector<std::pair<int, int64_t>> raised = {{trip.nAlarm, t}};
        for (size_t k = 0; k < n; ++k) {
            const int nAlarm = trip.consequences[k].first;
            const int64_t at =
                t + static_cast<int64_t>(static_cast<double>(trip.consequences[k].second) * pace) +
                Between(0, 300);
            if (alarms[static_cast<size_t>(nAlarm)].tBusyUntil > at) {
                continue;
            }
            raised.emplace_back(nAlarm, at);
            alarms[static_cast<size_t>(nAlarm)].tBusyUntil = kNever;  // until planned below
        }
        const int64_t restart =
            t + Between(10 * kMinute, prof.dTripsPerDay >= 1 ? 90 * kMinute : 30 * kMinute);
        int64_t ack = t + LogNormalMs(prof.dTripAckS, 0.5, 5, 3600);
        for (const auto& [nAlarm, at] : raised) {
            Plan(at, nAlarm, 'A');
            ack = std::max(ack, at + kSecond) + Between(2 * kSecond, 8 * kSecond);
            const bool bAcked = !NeverAcked();
            if (bAcked) {
                Plan(ack, nAlarm, 'K');
            }
            int64_t rtn = nAlarm == trip.nAlarm ? restart : restart + Between(0, 15 * kMinute);
            rtn = std::max(rtn, (bAcked ? ack : at) + 5 * kSecond);
            Plan(rtn, nAlarm, 'R');
            alarms[static_cast<size_t>(nAlarm)].tBusyUntil = rtn;
        }
    }

    // A chattering alarm: in and out of alarm a few seconds apart, three to ten times, then
    // acknowledged once.
    void Chatter(int64_t t) {
        if (chattering.empty()) {
            return;
        }
        const int nAlarm = chattering[static_cast<size_t>(random.Below(chattering.size()))];
        Alarm& a = alarms[static_cast<size_t>(nAlarm)];
        if (a.tBusyUntil > t) {
            return;
        }
        const int cycles = 3 + static_cast<int>(random.Below(8));
        int64_t at = t;
        int64_t rtn = t;
        for (int k = 0; k < cycles; ++k) {
            Plan(at, nAlarm, 'A');
            rtn = at + Between(1500, 8000);
            Plan(rtn, nAlarm, 'R');
            at = rtn + Between(2000, 20000);
        }
        int64_t last = rtn;
        if (!NeverAcked()) {
            last = std::max(rtn + kSecond, t + AckDelay(nAlarm));
            Plan(last, nAlarm, 'K');
        }
        a.tBusyUntil = last;
    }

    // An alarm that stays active for days, or for good; with a re-alarm timer it is annunciated
    // again every so many hours while it stays.
    void Stale(int64_t t) {
        if (staleCandidates.empty()) {
            return;
        }
        const int nAlarm =
            staleCandidates[static_cast<size_t>(random.Below(staleCandidates.size()))];
        Alarm& a = alarms[static_cast<size_t>(nAlarm)];
        if (a.tBusyUntil > t) {
            return;
        }
        Plan(t, nAlarm, 'A');
        const int64_t ack = t + AckDelay(nAlarm);
        Plan(ack, nAlarm, 'K');
        int64_t rtn = kNever;
        if (random.Unit() >= prof.dStaleNever) {
            rtn = t + Between(25 * kHour, 8 * kDay);
            Plan(rtn, nAlarm, 'R');
        }
        a.tBusyUntil = rtn;
        if (prof.dRealarmHours > 0) {
            const int64_t again = t + static_cast<int64_t>(prof.dRealarmHours * kHour);
            if (again < rtn) {
                Plan(again, nAlarm, 'A', rtn);
            }
        }
    }

    void Next(ALMEVENT& r) {
        for (;;) {
            int process = 0;
            int64_t tProcess = tNextOrdinary[0];
            const int64_t others[] = {tNextOrdinary[1], tNextOrdinary[2], tNextTrip, tNextChatter,
                                      tNextStale};
            for (int i = 0; i < 5; ++i) {
                if (others[i] < tProcess) {
                    tProcess = others[i];
                    process = i + 1;
                }
            }
            if (!rows.empty() && rows.top().t <= tProcess) {
                const Pending p = rows.top();
                rows.pop();
                if (p.tRealarmUntil != 0) {
                    // A re-alarm: acknowledged again, and the timer runs on.
                    Plan(p.t + AckDelay(p.nAlarm), p.nAlarm, 'K');
                    const int64_t again = p.t + static_cast<int64_t>(prof.dRealarmHours * kHour);
                    if (again < p.tRealarmUntil) {
                        Plan(again, p.nAlarm, 'A', p.tRealarmUntil);
                    }
                }
                Write(p, r);
                return;
            }
            switch (process) {
                case 0:
                case 1:
                case 2:
                    OrdinaryAlarm(process, tProcess);
                    tNextOrdinary[process] = After(tProcess, OrdinaryRate());
                    break;
                case 3:
                    UnitTrip(tProcess);
                    tNextTrip = After(tProcess, prof.dTripsPerDay / kDay);
                    break;
                case 4:
                    Chatter(tProcess);
                    tNextChatter = After(tProcess, ChatterRate());
                    break;
                default:
                    Stale(tProcess);
                    tNextStale = After(tProcess, prof.dStalePerDay / kDay);
                    break;
            }
        }
    }

    // Local date, time of day and daylight-saving state of the row's absolute time.
    void SetTime(int64_t t, ALMEVENT& r) {
        const time_t seconds = tStart + static_cast<time_t>(t / kSecond);
        const time_t blockStart = seconds - ((seconds % 900) + 900) % 900;
        if (blockStart != tBlock) {
            tBlock = blockStart;
            block = {};
            CTime(blockStart).GetLocalTm(&block);
        }
        const int sod = block.tm_hour * 3600 + block.tm_min * 60 + block.tm_sec +
                        static_cast<int>(seconds - blockStart);
        const int key = (block.tm_year * 13 + block.tm_mon) * 32 + block.tm_mday;
        if (key != nMidnightKey) {
            nMidnightKey = key;
            tMidnight = static_cast<TIME32>(
                CTime(block.tm_year + 1900, block.tm_mon + 1, block.tm_mday, 0, 0, 0, -1)
                    .GetTime());
        }
        r.date = tMidnight;
        const int parts[] = {sod / 3600, sod / 60 % 60, sod % 60};
        for (int k = 0; k < 3; ++k) {
            r.time[3 * k] = static_cast<char>('0' + parts[k] / 10);
            r.time[3 * k + 1] = static_cast<char>('0' + parts[k] % 10);
            if (k < 2) {
                r.time[3 * k + 2] = ':';
            }
        }
        r.time[8] = '\0';
        r.militime = static_cast<WORD>(t % kSecond);
        r.dstFlag = block.tm_isdst > 0 ? 'Y' : 'N';
    }

    void Write(const Pending& p, ALMEVENT& r) {
        std::memset(&r, 0, sizeof r);
        const Alarm& a = alarms[static_cast<size_t>(p.nAlarm)];
        const Tag& tag = tags[static_cast<size_t>(a.nTag)];
        const Point& point = *tag.pPoint;
        const int64_t t =
            scale == 1.0 ? p.t : static_cast<int64_t>(static_cast<double>(p.t) / scale);
        SetTime(t, r);
        const char* pszTrans = p.cTrans == 'A' ? "ALM" : p.cTrans == 'K' ? "ACK" : "RTN";
        CopyText(r.transType, sizeof r.transType, pszTrans);
        CopyText(r.tagName, sizeof r.tagName, tag.name.c_str());
        r.tagType = point.pszUnit == nullptr ? 'D' : 'A';
        r.threshVal = a.dLimit;
        r.threshNum = a.nThresh;
        CopyText(r.threshLabel, sizeof r.threshLabel, a.pszLabel);
        r.severity = a.nSeverity;
        r.alarmType = a.nType;
        CopyText(r.loggingStn, sizeof r.loggingStn, kConsoles[tag.nConsole].pszLogger);
        if (p.cTrans == 'K') {
            // The console's operator on shift (06-14, 14-22, 22-06; four crews in turn), now
            // and then the shift lead at the control room's desk.
            const int hour = block.tm_hour;
            const int shift = hour >= 6 && hour < 14 ? 0 : hour >= 14 && hour < 22 ? 1 : 2;
            const int crew = static_cast<int>((t / kDay + shift) % 4);
            const bool bLead = random.Below(20) == 0;
            const Operator& op = bLead ? kLeads[crew] : kOperators[crew * 3 + tag.nConsole];
            CopyText(r.userId, sizeof r.userId, nRevision == 2 ? op.pszLong : op.pszShort);
            CopyText(r.userStn, sizeof r.userStn,
                     bLead ? kLeadStation : kConsoles[tag.nConsole].pszStation);
        }
        char text[200];
        if (point.pszUnit == nullptr) {
            r.tagValue = p.cTrans == 'R' ? 0.0 : 1.0;
            std::snprintf(text, sizeof text, "%s%s", tag.text.c_str(),
                          p.cTrans == 'R'   ? " - cleared"
                          : p.cTrans == 'K' ? " - acknowledged"
                                            : "");
        } else {
            const double span = point.dHigh - point.dLow;
            double value;
            if (p.cTrans == 'R') {
                value = point.dLow + span * (0.3 + 0.4 * random.Unit());
            } else if (a.nType == kLimitAlarm) {
                const double beyond = 0.08 * span * random.Unit();
                value = a.bHigh ? a.dLimit + beyond : a.dLimit - beyond;
            } else {
                value = point.dLow + span * (0.5 + 0.6 * random.Unit());
            }
            r.tagValue = Round3(value);
            const char* pszWhat = a.nType == kRateAlarm        ? "changing fast"
                                  : a.nType == kDeviationAlarm ? "deviation from setpoint"
                                                               : a.pszLabel;
            if (p.cTrans == 'R') {
                std::snprintf(text, sizeof text, "%s %s back to normal (%.3f %s)", tag.text.c_str(),
                              a.pszLabel, r.tagValue, point.pszUnit);
            } else {
                std::snprintf(text, sizeof text, "%s %s (%.3f %s)%s", tag.text.c_str(), pszWhat,
                              r.tagValue, point.pszUnit, p.cTrans == 'K' ? " - acknowledged" : "");
            }
        }
        CopyText(r.description, sizeof r.description, text);
    }
};

SamplePlant::SamplePlant(int nVersion, long long nRows, uint64_t seed, SampleProfile profile)
    : m_pImpl(new Impl(nVersion, nRows, seed, profile)) {}

SamplePlant::~SamplePlant() = default;

void SamplePlant::Next(ALMEVENT& r) {
    m_pImpl->Next(r);
}

}  // namespace qv
