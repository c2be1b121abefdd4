// The one entry point of the test plug-in: a module linked to one build of the library that a
// host linked to the other build loads with dlopen. Plain C types only: the host and the plug-in
// see different ALMEVENT layouts.
#ifndef QUORVEL_TESTS_ABI_ABIPLUGIN_H
#define QUORVEL_TESTS_ABI_ABIPLUGIN_H

#include <stddef.h>

extern "C" {

// What the plug-in read of one alarm row, through its own build.
struct QvPluginAlarm {
    size_t recordSize;   // sizeof(ALMEVENT) in the plug-in's build
    size_t tagNameSize;  // sizeof(ALMEVENT::tagName) there
    int version;         // the layout revision the plug-in's reader found
    int guardOk;         // no byte around the plug-in's record was written
    char tagName[256];
    char description[256];
};

typedef int (*QvPluginReadAlarm)(const char* path, long row, QvPluginAlarm* out);

// 1 when row `row` of the alarm log at path was read into *out, else 0.
__attribute__((visibility("default"))) int qvplugin_read_alarm(const char* path, long row,
                                                               QvPluginAlarm* out);
}

#endif  // QUORVEL_TESTS_ABI_ABIPLUGIN_H
