#pragma once

// Reads the text form of a stored layout into a tree; applying it is the form's job.

#include <string>
#include <string_view>
#include <vector>

#include "vcl/Classes.h"

namespace forms {

struct PropertyNode {
    std::string name;  // may be dotted: Font.Height
    TFormValue value;
    int line = 0;
};

struct ObjectNode {
    std::string name;
    std::string className;
    std::vector<PropertyNode> properties;
    std::vector<ObjectNode> children;
    int line = 0;
};

// Throws EReadError naming the line for text that is not a layout.
ObjectNode ParseLayout(std::string_view text);

}  // namespace forms
