// layout::ParseLayout on any text: a tree, or a SyntaxError naming a line; nothing else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "layout/FormReader.h"

namespace {

// Lines are counted from 1 and never pass the number of lines in the text.
void CheckTree(const layout::ObjectNode& node, int lines, int depth) {
    FUZZ_CHECK(depth < 1000);
    FUZZ_CHECK(node.line >= 1 && node.line <= lines);
    FUZZ_CHECK(!node.name.empty() && !node.className.empty());
    for (const layout::PropertyNode& property : node.properties) {
        FUZZ_CHECK(property.line >= node.line && property.line <= lines);
        FUZZ_CHECK(!property.name.empty());
    }
    for (const layout::ObjectNode& child : node.children) CheckTree(child, lines, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int lines = 1;
    for (char c : text) lines += c == '\n';
    try {
        CheckTree(layout::ParseLayout(text), lines, 0);
    } catch (const layout::SyntaxError& error) {
        FUZZ_CHECK(std::string_view(error.what()).rfind("Error reading layout, line ", 0) == 0);
    }
    return 0;
}
