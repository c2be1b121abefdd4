// A plug-in of a host: reads alarm rows through the build of the library it was linked with.
#include "AbiPlugin.h"

#include <Quorvel32.h>

#include <cstring>
#include <vector>

namespace {

// Guard bytes on both sides of the record: an overrun by a build with a wider layout (337 bytes
// for a legacy record filled by current-layout code) lands in them.
const size_t kGuard = 1024;
const unsigned char kFill = 0xA5;

}  // namespace

int qvplugin_read_alarm(const char* path, long row, QvPluginAlarm* out) {
    std::memset(out, 0, sizeof *out);
    std::vector<unsigned char> area(kGuard + sizeof(ALMEVENT) + kGuard, kFill);
    ALMEVENT* rec = reinterpret_cast<ALMEVENT*>(area.data() + kGuard);

    LgaDbfFile reader(path, new LgaSchema(LGA_SCHEMA_VER_1));
    reader.CheckSchemaVer();
    out->version = reader.GetSchemaVer();
    if (!reader.Open(path, CFile::modeRead | CFile::shareDenyNone)) {
        return 0;
    }
    const int read = reader.ReadRecord(row, rec);
    reader.Close();

    out->recordSize = sizeof(ALMEVENT);
    out->tagNameSize = sizeof rec->tagName;
    out->guardOk = 1;
    for (size_t i = 0; i < kGuard; ++i) {
        if (area[i] != kFill || area[kGuard + sizeof(ALMEVENT) + i] != kFill) {
            out->guardOk = 0;
        }
    }
    std::strncpy(out->tagName, rec->tagName, sizeof out->tagName - 1);
    std::strncpy(out->description, rec->description, sizeof out->description - 1);
    return read;
}
