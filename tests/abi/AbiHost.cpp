// A host linked to one build of the library that loads a plug-in linked to the other build, as a
// monitoring application loads a vendor's module. Both read the same alarm log, each into its
// own ALMEVENT layout: each must reach the build it was linked with, whatever was loaded first
// and whether the plug-in's symbols are global.
//
//   abi_host DIR PLUGIN local|global PLUGIN_RECORD_SIZE
//
// Writes an alarm log into DIR through the host's build, reads it through the host and through
// the plug-in, and exits 0 when every row agrees (texts cut to each build's members) and no
// record was overrun; else prints why and exits 1.
#include <Quorvel32.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AbiPlugin.h"

namespace {

const int kRows = 3;

ALMEVENT MakeAlarm(int i) {
    ALMEVENT rec;
    std::memset(&rec, 0, sizeof rec);
    rec.date = 1700000000 + 86400 * i;
    std::snprintf(rec.time, sizeof rec.time, "12:00:0%d", i);
    std::snprintf(rec.transType, sizeof rec.transType, "ALM");
    // Longer than the legacy members (40 and 132 characters), shorter than the current ones.
    std::string tag = "Plant" + std::to_string(i) + ".";
    while (tag.size() < 100) {
        tag += "Area.Unit.Loop.";
    }
    std::string text = "Description " + std::to_string(i) + ":";
    while (text.size() < 200) {
        text += " level above high limit;";
    }
    std::snprintf(rec.tagName, sizeof rec.tagName, "%s", tag.c_str());
    std::snprintf(rec.description, sizeof rec.description, "%s", text.c_str());
    std::snprintf(rec.userId, sizeof rec.userId, "operator.%d", i);
    return rec;
}

bool WriteLog(const std::string& path) {
    try {
        ZDbfFile table(path.c_str(), new LgaSchema(LGA_SCHEMA_VER_2));
        if (!table.CreateTable(0, kRows, CFile::modeCreate | CFile::modeReadWrite, nullptr,
                               nullptr)) {
            return false;
        }
        for (int i = 0; i < kRows; ++i) {
            ALMEVENT rec = MakeAlarm(i);
            table.AppendRecord(&rec);
        }
        return table.FlushWriteBuffer(ZDbfFile::kOpenReadWrite) == TRUE;
    } catch (CException* e) {
        e->Delete();
        return false;
    }
}

// Reads every row through the host's build; false when a row is missing.
bool ReadLog(const std::string& path, ALMEVENT (&rows)[kRows]) {
    LgaDbfFile reader(path.c_str(), new LgaSchema(LGA_SCHEMA_VER_1));
    reader.CheckSchemaVer();
    if (reader.GetSchemaVer() != LGA_SCHEMA_VER_2 ||
        !reader.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone)) {
        return false;
    }
    bool ok = true;
    for (int i = 0; i < kRows; ++i) {
        ok = ok && reader.ReadRecord(i, &rows[i]) == 1;
    }
    reader.Close();
    return ok;
}

int Fail(const char* why) {
    std::fprintf(stderr, "abi_host: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return Fail("usage: abi_host DIR PLUGIN local|global PLUGIN_RECORD_SIZE");
    }
    const std::string path = std::string(argv[1]) + "/alarms.dbf";
    const int mode = std::strcmp(argv[3], "global") == 0 ? RTLD_GLOBAL : RTLD_LOCAL;
    const size_t pluginRecordSize = std::strtoul(argv[4], nullptr, 10);

    // The plug-in first, so that every call the host makes after it could bind either way.
    void* plugin = dlopen(argv[2], RTLD_NOW | mode);
    if (plugin == nullptr) {
        return Fail(dlerror());
    }
    auto readAlarm = reinterpret_cast<QvPluginReadAlarm>(dlsym(plugin, "qvplugin_read_alarm"));
    if (readAlarm == nullptr) {
        return Fail("the plug-in has no qvplugin_read_alarm");
    }
    if (!WriteLog(path)) {
        return Fail("the host could not write the log");
    }
    ALMEVENT rows[kRows];
    if (!ReadLog(path, rows)) {
        return Fail("the host could not read the log");
    }
    if (LgaSchemaVersion(CString(path.c_str())) != LGA_SCHEMA_VER_2) {
        return Fail("the host's probe did not find version 2");
    }
    for (int i = 0; i < kRows; ++i) {
        const ALMEVENT expected = MakeAlarm(i);
        if (std::strcmp(rows[i].tagName, expected.tagName) != 0 ||
            std::strcmp(rows[i].description, expected.description) != 0) {
            return Fail("the host read other texts than it wrote");
        }
        QvPluginAlarm got;
        if (readAlarm(path.c_str(), i, &got) != 1) {
            return Fail("the plug-in could not read a row");
        }
        if (got.recordSize != pluginRecordSize || got.version != LGA_SCHEMA_VER_2) {
            return Fail("the plug-in runs with another build than it linked");
        }
        if (!got.guardOk) {
            return Fail("the plug-in's record was overrun");
        }
        // The plug-in's texts are the host's, cut to the plug-in's members.
        const std::string tag = std::string(rows[i].tagName).substr(0, got.tagNameSize - 1);
        if (tag != got.tagName) {
            std::fprintf(stderr, "plug-in tag \"%s\", expected \"%s\"\n", got.tagName, tag.c_str());
            return Fail("the plug-in read another tag name");
        }
        if (std::strncmp(rows[i].description, got.description, std::strlen(got.description)) != 0 ||
            std::strlen(got.description) == 0) {
            return Fail("the plug-in read another description");
        }
    }
    // The host again, after the plug-in's calls.
    ALMEVENT again[kRows];
    if (!ReadLog(path, again) || std::strcmp(again[2].tagName, rows[2].tagName) != 0) {
        return Fail("the host read otherwise after the plug-in ran");
    }
    dlclose(plugin);
    std::printf("host record %zu bytes, plug-in record %zu bytes (%s): %d rows agree\n",
                sizeof(ALMEVENT), pluginRecordSize, argv[3], kRows);
    return 0;
}
