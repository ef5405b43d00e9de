#pragma once

#include "vcl/System.h"

// The plain modal message box: the text, one OK button, the application's title
// as caption, centred on the screen. Returns when the user has closed it.
void ShowMessage(const AnsiString& message);
