#pragma once

// The menu's launcher could not give the program its folder (a link in its
// place, a pictures folder that takes no new folder): a user who started it
// from the menu never sees standard error, so the launcher starts the program
// with the reason in ORVANE_START_FAILURE, and the program shows it and ends.

namespace entry {

// Shows the launcher's reason in a box, when there is one, and answers whether
// it did: the process then ends with status 1, as the launcher would have.
bool ShowStartFailure();

}  // namespace entry
