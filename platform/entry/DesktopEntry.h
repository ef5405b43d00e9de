#pragma once

// A program that has a desktop entry carries it as a resource, :/desktop/NAME.desktop,
// as it carries its icon; its windows then belong to that entry (on Wayland,
// NAME is their app_id). A program without one keeps the toolkit's default.

namespace entry {

void BelongToDesktopEntry();

}  // namespace entry
