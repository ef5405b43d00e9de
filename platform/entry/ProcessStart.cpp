#include "entry/ProcessStart.h"

#include <csignal>

namespace entry {

void PrepareProcess() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace entry
