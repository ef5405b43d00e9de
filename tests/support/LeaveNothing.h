#pragma once

#include <functional>

// Runs tests() in a child process and, however that child ends (passing,
// failing or crashing), takes away what it left behind: the processes it
// started, the local users and groups it made (names beginning "orvt" and its
// process ID, as LocalUsers makes them) and its scratch root, the TMPDIR it
// ran with, whatever names the files in it have. As root the child has a mount
// namespace of its own, so the kernel drops whatever it mounted when it ends.
// Answers the child's exit code; a child ended by a signal is ended by it again.
int RunLeavingNothing(const std::function<int()>& tests);
