#pragma once

// Reads the text form of a stored layout into a tree; applying it is the form's job.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "layout/PropertyValue.h"

namespace layout {

struct PropertyNode {
    std::string name;  // may be dotted: Font.Height
    PropertyValue value;
    int line = 0;
};

struct ObjectNode {
    std::string name;
    std::string className;
    std::vector<PropertyNode> properties;
    std::vector<ObjectNode> children;
    int line = 0;
};

// Text that is not a layout; the message names the line.
class SyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws SyntaxError for text that is not a layout.
ObjectNode ParseLayout(std::string_view text);

}  // namespace layout
