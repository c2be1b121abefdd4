#include "QvSample.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "DbfFloatField.h"
#include "QvTableWriter.h"
#include "QvTextEncoding.h"
#include "SamplePlant.h"
#include "SampleRandom.h"
#include "ZDbfFile.h"

namespace qv {

namespace {

// Tags the operators' setpoint changes of the event log name.
struct Tag {
    const char* pszName;
    const char* pszText;
    const char* pszUnit;  // null: a digital tag
    double dLow;          // normal range
    double dHigh;
};

const Tag kTags[] = {
    {"BOILER1.DRUM.PRESS", "Boiler 1 drum pressure", "bar", 60, 140},
    {"BOILER1.DRUM.LEVEL", "Boiler 1 drum level", "%", 20, 80},
    {"BOILER1.BURNER3.FLAME", "Boiler 1 burner 3 flame failure", nullptr, 0, 1},
    {"BOILER2.FURNACE.TEMP", "Boiler 2 furnace temperature", "degC", 800, 1200},
    {"BOILER2.FGAS.O2", "Boiler 2 flue gas oxygen", "%", 2, 6},
    {"TURBINE1.SPEED", "Turbine 1 speed", "rpm", 2950, 3050},
    {"TURBINE1.BEARING2.VIB", "Turbine 1 bearing 2 vibration", "mm/s", 0, 7},
    {"TURBINE1.LUBE.OIL.TEMP", "Turbine 1 lube oil temperature", "degC", 40, 60},
    {"FEEDWATER.PUMP1.FLOW", "Feedwater pump 1 flow", "t/h", 150, 400},
    {"FEEDWATER.PUMP1.TRIP", "Feedwater pump 1 tripped", nullptr, 0, 1},
    {"FEEDWATER.PUMP2.MOTOR.CURRENT", "Feedwater pump 2 motor current", "A", 60, 180},
    {"CONDENSER.VACUUM", "Condenser vacuum", "mbar", 40, 90},
    {"COOLTOWER.BASIN.TEMP", "Cooling tower basin temperature", "degC", 15, 32},
    {"COMPRESSOR3.DISCHARGE.PRESS", "Compressor 3 discharge pressure", "bar", 6, 10},
    {"SUBSTATION.TX1.OIL.TEMP", "Transformer 1 oil temperature", "degC", 30, 85},
    {"SUBSTATION.BUS2.VOLTAGE", "Bus 2 voltage", "kV", 10.5, 11.5},
    {"STACK.NOX", "Stack NOx emission", "mg/Nm3", 0, 150},
    {"WATERTREAT.TANK4.PH", "Water treatment tank 4 pH", "pH", 6.5, 8.5},
};

struct Operator {
    const char* pszShort;  // fits "UserId"/"User" of revision 1 (8)
    const char* pszLong;   // fits revision 2 (20)
};
const Operator kOperators[] = {
    {"jsmith", "john.smith"},      {"mgarcia", "maria.garcia"},  {"tnguyen", "thanh.nguyen"},
    {"akowalsk", "anna.kowalska"}, {"pdubois", "pierre.dubois"}, {"shift3", "shift3.lead"},
};
const char* const kOperatorStations[] = {"OPSTN01", "OPSTN02", "OPSTN03", "ENGSTN1", "CTRLROOM-A"};
const char* const kLoggingStations[] = {"SCADA-SRV1", "SCADA-SRV2"};

// Event times: from 1 March 2024, local time, forward in random steps.
class Clock {
  public:
    Clock(Random& random, long long nRows) : m_random(random) {
        // Two days at least, a month at most, about a minute per row in between.
        const long long span = std::min(30LL * 86400, std::max(2LL * 86400, nRows * 60));
        m_nMeanStep = nRows > 0 ? std::max(1LL, span / nRows) : 1;
    }

    // The day shift (06:00-18:00), when units start, stop and change load, alarms twice as
    // often as the night.
    void Advance() {
        const long long sod = m_nOffset % 86400;
        const long long mean = (sod >= 6 * 3600 && sod < 18 * 3600)
                                   ? std::max(1LL, m_nMeanStep * 2 / 3)
                                   : m_nMeanStep * 4 / 3;
        m_nOffset += static_cast<long long>(m_random.Below(static_cast<uint64_t>(2 * mean + 1)));
    }

    // Local midnight of the row's day, as stored in "Date".
    TIME32 Date() {
        Local(0);
        return static_cast<TIME32>(m_tMidnight);
    }
    // "HH:MM:SS"
    void Time(char (&text)[9]) {
        const unsigned sod = static_cast<unsigned>(m_nOffset % 86400);
        const unsigned parts[] = {sod / 3600, sod / 60 % 60, sod % 60};
        for (int k = 0; k < 3; ++k) {
            text[3 * k] = static_cast<char>('0' + parts[k] / 10);
            text[3 * k + 1] = static_cast<char>('0' + parts[k] % 10);
            if (k < 2) {
                text[3 * k + 2] = ':';
            }
        }
        text[8] = '\0';
    }
    char DstFlag() { return Local(m_nOffset % 86400) > 0 ? 'Y' : 'N'; }

  private:
    // Normalises 1 March 2024 + day + seconds into local time; returns tm_isdst.
    int Local(long long nSecondsOfDay) {
        struct tm t = {};
        t.tm_year = 124;
        t.tm_mon = 2;
        t.tm_mday = 1 + static_cast<int>(m_nOffset / 86400);
        t.tm_sec = static_cast<int>(nSecondsOfDay);
        t.tm_isdst = -1;
        const time_t value = mktime(&t);
        if (nSecondsOfDay == 0) {
            m_tMidnight = value;
        }
        return t.tm_isdst;
    }

    Random& m_random;
    long long m_nMeanStep;
    long long m_nOffset = 0;
    time_t m_tMidnight = 0;
};

void CopyText(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src);
}

double Round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

struct EventType {
    WORD nType;
    const char* pszCategory;
};
const EventType kEventTypes[] = {
    {1, "System"}, {2, "Operator"}, {3, "Security"}, {4, "Configuration"}, {5, "Communication"},
};
const int kEventWeights[] = {3, 6, 2, 1, 2};
const char* const kSources[] = {"SCADA-SRV1",  "SCADA-SRV2",   "HIST-SRV",      "HMI-OPSTN01",
                                "PLC-BOILER1", "PLC-TURBINE1", "RTU-SUBSTATION"};

void MakeEvent(Random& random, Clock& clock, int nRevision, LONG nId, LOGEVENT2& r) {
    std::memset(&r, 0, sizeof r);
    int n = static_cast<int>(random.Below(14));
    size_t k = 0;
    while (n >= kEventWeights[k]) {
        n -= kEventWeights[k++];
    }
    const EventType& type = kEventTypes[k];
    const Operator& op = random.Pick(kOperators);
    const char* pszUser = nRevision == 2 ? op.pszLong : op.pszShort;
    const char* pszStation = random.Pick(kOperatorStations);
    const Tag& tag = kTags[random.Below(sizeof kTags / sizeof kTags[0])];

    r.type = type.nType;
    r.id = nId;
    r.date = clock.Date();
    clock.Time(r.time);
    r.militime = static_cast<WORD>(random.Below(1000));
    r.dstFlag = clock.DstFlag();
    CopyText(r.category, sizeof r.category, type.pszCategory);

    char text[160];
    const char* pszSource = "SCADA-SRV1";
    const char* pszEventUser = "SYSTEM";
    switch (type.nType) {
        case 1: {
            static const char* const kSystem[] = {
                "Historian archive switched to new volume", "Alarm server started",
                "Redundant server took over as primary", "Time synchronised with GPS clock",
                "Disk space on historian below 15 %"};
            pszSource = random.Pick(kSources);
            CopyText(text, sizeof text, random.Pick(kSystem));
            break;
        }
        case 2: {
            pszSource = "HMI-OPSTN01";
            pszEventUser = pszUser;
            if (random.Below(2) == 0 && tag.pszUnit != nullptr) {
                const double from = Round3(tag.dLow + (tag.dHigh - tag.dLow) * random.Unit());
                const double to = Round3(from * (0.95 + 0.1 * random.Unit()));
                std::snprintf(text, sizeof text, "Setpoint %s changed from %.3f to %.3f %s",
                              tag.pszName, from, to, tag.pszUnit);
            } else {
                std::snprintf(text, sizeof text, "Operator %s logged on at %s", pszUser,
                              pszStation);
            }
            break;
        }
        case 3:
            pszSource = "SCADA-SRV1";
            pszEventUser = pszUser;
            std::snprintf(text, sizeof text, "Failed logon for user %s at %s", pszUser, pszStation);
            break;
        case 4:
            pszSource = random.Pick(kSources);
            pszEventUser = pszUser;
            std::snprintf(text, sizeof text, "Configuration download to %s completed", pszSource);
            break;
        default:
            pszSource = random.Pick(kSources);
            std::snprintf(text, sizeof text, "Communication %s with %s",
                          random.Below(2) == 0 ? "lost" : "restored", pszSource);
            break;
    }
    CopyText(r.source, sizeof r.source, pszSource);
    CopyText(r.user, sizeof r.user, pszEventUser);
    CopyText(r.description, sizeof r.description, text);
    CopyText(r.userStn, sizeof r.userStn, pszStation);
    CopyText(r.loggingStn, sizeof r.loggingStn, random.Pick(kLoggingStations));
}

}  // namespace

struct SampleRows::State {
    State(int nVersion, long long nRows, uint64_t seed, SampleProfile profile)
        : random(seed),
          clock(random, nRows),
          nRevision(nVersion),
          nRows(nRows),
          seed(seed),
          profile(profile) {}
    Random random;
    Clock clock;
    int nRevision;
    long long nRows;
    uint64_t seed;
    SampleProfile profile;
    LONG nEventId = 100000;
    std::unique_ptr<SamplePlant> plant;  // made by the first alarm row
};

SampleRows::SampleRows(int nVersion, long long nRows, uint64_t seed)
    : SampleRows(nVersion, nRows, seed, SampleProfile::kTypical) {}

SampleRows::SampleRows(int nVersion, long long nRows, uint64_t seed, SampleProfile profile)
    : m_pState(new State(nVersion, nRows, seed, profile)) {}

SampleRows::~SampleRows() {
    delete m_pState;
}

void SampleRows::Next(ALMEVENT& r) {
    State& s = *m_pState;
    if (!s.plant) {
        s.plant.reset(new SamplePlant(s.nRevision, s.nRows, s.seed, s.profile));
    }
    s.plant->Next(r);
}

void SampleRows::Next(LOGEVENT2& r) {
    m_pState->clock.Advance();
    MakeEvent(m_pState->random, m_pState->clock, m_pState->nRevision, m_pState->nEventId++, r);
}

bool SampleProfileByName(const char* pszName, SampleProfile& profile) {
    const SampleProfile all[] = {SampleProfile::kGood, SampleProfile::kTypical,
                                 SampleProfile::kBad};
    for (SampleProfile p : all) {
        if (pszName != nullptr && std::strcmp(pszName, SampleProfileName(p)) == 0) {
            profile = p;
            return true;
        }
    }
    return false;
}

const char* SampleProfileName(SampleProfile profile) {
    switch (profile) {
        case SampleProfile::kGood:
            return "good";
        case SampleProfile::kBad:
            return "bad";
        default:
            return "typical";
    }
}

void UseDotSeparators(ZDbfSchema& schema) {
    for (int i = 0; i < schema.GetSize(); ++i) {
        ZDbfField* pField = schema.GetField(i);
        if (pField != nullptr && pField->IsKindOf(RUNTIME_CLASS(DbfFloatField))) {
            DbfFloatField* pFloat = static_cast<DbfFloatField*>(pField);
            pFloat->m_szDecimalSep[0] = '.';
            pFloat->m_szDecimalSep[1] = '\0';
        }
    }
}

namespace {

// Alarm descriptions in the languages of the plants that write logs in the code pages of the
// language-driver table, as UTF-8.
const char* const kNationalTexts[] = {
    "Niveau bassin \u2013 seuil haut",
    "Temp\u00e9rature palier \u00e9lev\u00e9e",
    "\u00dcberdruck Kessel, St\u00f6rung",
    "Presi\u00f3n de vapor baja",
    "Ci\u015bnienie pary za wysokie",
    "P\u0159\u00edli\u0161 vysok\u00fd tlak p\u00e1ry",
    "\u0414\u0430\u0432\u043b\u0435\u043d\u0438\u0435 \u043f\u0430\u0440\u0430 "
    "\u0432\u044b\u0441\u043e\u043a\u043e\u0435",
    "\u0398\u03b5\u03c1\u03bc\u03bf\u03ba\u03c1\u03b1\u03c3\u03af\u03b1 "
    "\u03c5\u03c8\u03b7\u03bb\u03ae",
    "Kazan bas\u0131nc\u0131 y\u00fcksek",
    "\u84b8\u6c17\u5727\u529b \u9ad8",
};

// The national texts a code page holds whole, written in it.
std::vector<std::string> NationalTexts(TextDecoder& codec) {
    std::vector<std::string> texts;
    for (const char* pszText : kNationalTexts) {
        std::string bytes;
        if (codec.Encode(pszText, bytes)) {
            texts.push_back(bytes);
        }
    }
    return texts;
}

bool WriteSample(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                 long long nRows, uint64_t seed, SampleProfile profile, long nWriteRecs,
                 TextDecoder* pCodec, bool bReplace, std::string& reason) {
    TableWriter writer;
    try {
        std::vector<std::string> national;
        if (pCodec != nullptr) {
            national = NationalTexts(*pCodec);
        }
        const LayoutColumn* pDescription = LayoutOf(kind).FindMember("description");
        const int build = static_cast<int>(BuildLayout());
        if (!writer.Begin(pszPath, NewLogSchema(kind, nVersion, layout),
                          bReplace ? TableWriter::Mode::kReplace : TableWriter::Mode::kCreate,
                          static_cast<LONG>(nWriteRecs), reason)) {
            return false;
        }
        UseDotSeparators(*writer.GetSchema());
        SampleRows rows(nVersion, nRows, seed, profile);
        ALMEVENT alarm;
        LOGEVENT2 event;
        for (long long i = 0; i < nRows; ++i) {
            void* pRecord = &alarm;
            if (kind == LogKind::kAlarm) {
                rows.Next(alarm);
            } else {
                rows.Next(event);
                pRecord = &event;
            }
            if (!national.empty() && i % 5 == 2 && pDescription != nullptr) {
                const std::string& text = national[static_cast<size_t>(i / 5) % national.size()];
                unsigned char* p =
                    static_cast<unsigned char*>(pRecord) + pDescription->nOffset[build];
                const size_t nSize = pDescription->nSize[build];
                std::memset(p, 0, nSize);
                std::memcpy(p, text.data(), std::min(text.size(), nSize - 1));
            }
            if (!writer.Append(pRecord, reason)) {
                return false;
            }
        }
    } catch (CException* e) {
        char text[256] = "the table cannot be written";
        e->GetErrorMessage(text, sizeof text);
        e->Delete();
        reason = text;
        return false;
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        return false;
    }
    return writer.Commit(pCodec != nullptr ? pCodec->Name().c_str() : nullptr, reason);
}

}  // namespace

bool WriteSampleLog(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                    long long nRows, uint64_t seed, long nWriteRecs, std::string& reason) {
    return WriteSample(pszPath, kind, nVersion, layout, nRows, seed, SampleProfile::kTypical,
                       nWriteRecs, nullptr, true, reason);
}

bool WriteSampleLog(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                    long long nRows, uint64_t seed, long nWriteRecs, const char* pszEncoding,
                    std::string& reason) {
    return WriteSampleLog(pszPath, kind, nVersion, layout, nRows, seed, SampleProfile::kTypical,
                          nWriteRecs, pszEncoding, true, reason);
}

bool WriteSampleLog(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                    long long nRows, uint64_t seed, long nWriteRecs, const char* pszEncoding,
                    bool bReplace, std::string& reason) {
    return WriteSampleLog(pszPath, kind, nVersion, layout, nRows, seed, SampleProfile::kTypical,
                          nWriteRecs, pszEncoding, bReplace, reason);
}

bool WriteSampleLog(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                    long long nRows, uint64_t seed, SampleProfile profile, long nWriteRecs,
                    const char* pszEncoding, std::string& reason) {
    return WriteSampleLog(pszPath, kind, nVersion, layout, nRows, seed, profile, nWriteRecs,
                          pszEncoding, true, reason);
}

bool WriteSampleLog(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                    long long nRows, uint64_t seed, SampleProfile profile, long nWriteRecs,
                    const char* pszEncoding, bool bReplace, std::string& reason) {
    if (pszEncoding == nullptr || *pszEncoding == '\0') {
        return WriteSample(pszPath, kind, nVersion, layout, nRows, seed, profile, nWriteRecs,
                           nullptr, bReplace, reason);
    }
    TextDecoder codec;
    const std::string name = CanonicalEncodingName(pszEncoding);
    if (name == kAutoEncoding || name == kBytesEncoding) {
        reason = "a sample is written in one code page, not '" + name + "'";
        return false;
    }
    if (!codec.Open(name, reason)) {
        return false;
    }
    return WriteSample(pszPath, kind, nVersion, layout, nRows, seed, profile, nWriteRecs, &codec,
                       bReplace, reason);
}

}  // namespace qv
