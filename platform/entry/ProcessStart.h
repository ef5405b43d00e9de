#pragma once

// What the process sets up before anything else runs, for the program and for
// the tests that run its parts in their own process.

namespace entry {

// Ignores SIGXFSZ: a write past the file-size limit then fails with EFBIG, which
// the file writers handle as a full disk, instead of ending the program.
void PrepareProcess();

}  // namespace entry
