#include "vcl/SysUtils.h"

#include <string>

AnsiString IntToStr(int value) { return AnsiString(std::to_string(value)); }
