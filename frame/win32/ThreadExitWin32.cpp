// ThreadExitSlot (ThreadLocalPtr.h) on Windows: per thread, a list of (deleter, object) records in
// one fiber-local storage slot, whose callback runs them when the thread ends. The records live
// on the heap, apart from the thread_local storage that mingw-w64 frees before that.
#include <windows.h>

#include <new>

#include "ThreadExit.h"
#include "ThreadLocalPtr.h"

namespace {

struct ExitRecord {
    void (*pfnDelete)(void*);
    void* pObject;
    ExitRecord* pNext;
};

DWORD g_dwSlot = FLS_OUT_OF_INDEXES;

void WINAPI RunExitRecords(PVOID pData) {
    ExitRecord* r = static_cast<ExitRecord*>(pData);
    while (r != nullptr) {
        ExitRecord* next = r->pNext;
        if (r->pObject != nullptr) {
            r->pfnDelete(r->pObject);
        }
        delete r;
        r = next;
    }
}

}  // namespace

namespace qv {
namespace win32 {

bool StartThreadExits() {
    g_dwSlot = FlsAlloc(&RunExitRecords);
    return g_dwSlot != FLS_OUT_OF_INDEXES;
}

void StopThreadExits() {
    // FlsFree runs the callback for every thread's records: nothing stays behind the unloaded
    // library.
    if (g_dwSlot != FLS_OUT_OF_INDEXES) {
        FlsFree(g_dwSlot);
        g_dwSlot = FLS_OUT_OF_INDEXES;
    }
}

}  // namespace win32

void** ThreadExitSlot(void (*pfnDelete)(void*)) {
    if (g_dwSlot == FLS_OUT_OF_INDEXES || pfnDelete == nullptr) {
        return nullptr;
    }
    ExitRecord* r = new (std::nothrow) ExitRecord{pfnDelete, nullptr, nullptr};
    if (r == nullptr) {
        return nullptr;
    }
    r->pNext = static_cast<ExitRecord*>(FlsGetValue(g_dwSlot));
    if (!FlsSetValue(g_dwSlot, r)) {
        delete r;
        return nullptr;
    }
    return &r->pObject;
}

}  // namespace qv
