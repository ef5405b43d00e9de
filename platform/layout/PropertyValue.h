#pragma once

// One property value as a stored form layout holds it. Plain data: what a value
// means is for the class that takes it.

#include <string>
#include <vector>

namespace layout {

struct PropertyValue {
    enum class Kind { Integer, String, Identifier, Set };
    Kind kind = Kind::Integer;
    long long integer = 0;
    std::u16string string;             // UTF-16 code units, as the layout stores them
    std::string identifier;            // Identifier, also True and False
    std::vector<std::string> members;  // Set
};

}  // namespace layout
