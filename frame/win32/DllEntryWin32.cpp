// The library's entry routine on Windows: DllMain, called by the loader (through the C runtime's
// DllMainCRTStartup) at process attach and detach, and the exported InitQuorvelDLL.
#include <windows.h>

#include "CException.h"
#include "DllEntry.h"
#include "ModuleState.h"
#include "QuorvelResHandle.h"
#include "ThreadExit.h"

namespace {

// The library's extension-module record; zero at load.
AFX_EXTENSION_MODULE g_quorvelDLL = {};

// Adds an entry of the library to the current module state's chain; the chain owns it. A failed
// allocation skips the registration.
void AddLibraryEntry() {
    try {
        new CDynLinkLibrary(g_quorvelDLL, FALSE);
    } catch (CException* e) {
        e->Delete();
    }
}

}  // namespace

// A FALSE at process attach makes LoadLibrary fail (and a program that imports the DLL refuse to
// start); AfxInitExtensionModule does not fail today.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        // No DLL_THREAD_ATTACH and DETACH calls: the library keeps nothing per thread there.
        DisableThreadLibraryCalls(hInstance);
        qv::win32::StartThreadExits();
        if (!AfxInitExtensionModule(g_quorvelDLL, hInstance)) {
            return FALSE;
        }
        AddLibraryEntry();
        QuorvelResHandle::SetResourceHandle(g_quorvelDLL.hModule);
    } else if (dwReason == DLL_PROCESS_DETACH) {
        AfxTermExtensionModule(g_quorvelDLL, FALSE);
        // Unloaded by FreeLibrary (lpReserved null): the threads' objects go now, and no callback
        // is left behind the library. At the end of the process (not null) the other threads
        // are gone already and the system takes everything back: nothing is touched.
        if (lpReserved == nullptr) {
            qv::win32::StopThreadExits();
        }
    }
    return TRUE;
}

HINSTANCE InitQuorvelDLL() {
    AddLibraryEntry();
    QuorvelResHandle::SetResourceHandle(g_quorvelDLL.hModule);
    return g_quorvelDLL.hModule;
}
