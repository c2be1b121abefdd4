// The fiber-local storage slot behind ThreadExitSlot, made and freed by DllMain (internal to the
// Windows side of frame/).
#ifndef QUORVEL_FRAME_WIN32_THREADEXIT_H
#define QUORVEL_FRAME_WIN32_THREADEXIT_H

namespace qv {
namespace win32 {

// At process attach: false when Windows has no slot left (thread_local objects are then never
// deleted).
bool StartThreadExits();
// At process detach: runs what every thread still has registered and frees the slot.
void StopThreadExits();

}  // namespace win32
}  // namespace qv

#endif  // QUORVEL_FRAME_WIN32_THREADEXIT_H
