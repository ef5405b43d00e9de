#pragma once

// What the process sets up before anything else runs, for the program and for
// the tests that run its parts in their own process.

namespace entry {

// Ignores SIGXFSZ: a write past the file-size limit then fails with EFBIG, which
// the file writers handle as a full disk, instead of ending the program. Ignores
// SIGPIPE: a write to a pipe whose reader went (the log into a closed pager, say)
// fails with EPIPE instead of ending the program in the middle of a recording.
void PrepareProcess();

}  // namespace entry
