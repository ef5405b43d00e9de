// forms::ParseLayout on any text: a tree, or EReadError naming a line; nothing else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "forms/FormReader.h"
#include "vcl/SysUtils.h"

namespace {

// Lines are counted from 1 and never pass the number of lines in the text.
void CheckTree(const forms::ObjectNode& node, int lines, int depth) {
    FUZZ_CHECK(depth < 1000);
    FUZZ_CHECK(node.line >= 1 && node.line <= lines);
    FUZZ_CHECK(!node.name.empty() && !node.className.empty());
    for (const forms::PropertyNode& property : node.properties) {
        FUZZ_CHECK(property.line >= node.line && property.line <= lines);
        FUZZ_CHECK(!property.name.empty());
    }
    for (const forms::ObjectNode& child : node.children) CheckTree(child, lines, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int lines = 1;
    for (char c : text) lines += c == '\n';
    try {
        CheckTree(forms::ParseLayout(text), lines, 0);
    } catch (const EReadError& error) {
        FUZZ_CHECK(error.Message().Bytes().rfind("Error reading layout, line ", 0) == 0);
    }
    return 0;
}
