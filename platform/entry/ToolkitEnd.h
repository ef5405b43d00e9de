#pragma once

// Qt's Wayland plug-in ends the process with _exit() when its compositor goes
// away, from its own event thread, right after its warning saying so: no
// atexit handler runs, and the recording's loop on the user-interface thread
// never learns of it. That warning is the last moment to complete the running
// recordings, as they are completed when the X11 plug-in ends the process by
// exit(). Chains to the message handler in place before.

namespace entry {

void ConcludeRecordingsWhenTheToolkitEnds();

}  // namespace entry
