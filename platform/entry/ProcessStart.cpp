/*
 * Two process-wide signal dispositions, set before any thread starts.
 */
#include "entry/ProcessStart.h"

#include <csignal>

namespace entry {

void PrepareProcess() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace entry
