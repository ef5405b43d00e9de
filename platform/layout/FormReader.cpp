/*
 * Recursive-descent parser that turns the text form of a stored layout into an ObjectNode tree:
 * "object Name: Class", then "name = value" properties and nested objects, closed by "end". One
 * Parser walks the text with a position and a line counter. SkipSpace alone advances the line
 * counter, so the lines stored in nodes and named in errors follow it. Every error throws
 * SyntaxError through Fail, so a caller never gets a partly read tree.
 */
#include "layout/FormReader.h"

#include <cctype>
#include <limits>

namespace layout {
namespace {

// The root is depth 0, so nesting up to 64 levels below it is accepted and level 65 fails, which
// bounds the recursion of ParseObject.
constexpr int kMaxDepth = 64;

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Exactly one root object; blanks after its "end" are allowed, anything else fails.
    ObjectNode ParseRoot() {
        ObjectNode root = ParseObject(0);
        SkipSpace();
        if (pos_ < text_.size()) Fail("Text after the end of the layout");
        return root;
    }

private:
    // The line is wherever scanning stands when the error is found, which can be after blank lines
    // skipped past the real cause.
    [[noreturn]] void Fail(const std::string& what) const {
        throw SyntaxError("Error reading layout, line " + std::to_string(line_) + ": " + what);
    }

    void SkipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') ++line_;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') ++pos_;
            else break;
        }
    }

    // Skips blanks but not the newline itself, so line counting stays with SkipSpace; the end of
    // the text also counts as a line end.
    bool AtLineEnd() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
        return pos_ >= text_.size() || text_[pos_] == '\n';
    }

    // The casts to unsigned char keep bytes above 0x7F from reaching the classification functions
    // as negative values.
    static bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    // With dotted set, dots may follow the first character, so "Font.Height" is read as one name.
    std::string Identifier(bool dotted) {
        SkipSpace();
        if (pos_ >= text_.size() || !IsIdentStart(text_[pos_])) Fail("Identifier expected");
        const size_t start = pos_;
        while (pos_ < text_.size() && (IsIdentChar(text_[pos_]) || (dotted && text_[pos_] == '.'))) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    void Expect(char c) {
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_] != c) Fail(std::string("'") + c + "' expected");
        ++pos_;
    }

    // Matches only a whole word, so a property named "endless" is not taken for "end"; nothing is
    // consumed, and the caller advances past the word itself.
    bool PeekWord(std::string_view word) {
        SkipSpace();
        if (text_.substr(pos_, word.size()) != word) return false;
        const size_t after = pos_ + word.size();
        return after >= text_.size() || !IsIdentChar(text_[after]);
    }

    ObjectNode ParseObject(int depth) {
        if (depth > kMaxDepth) Fail("Objects nested too deeply");
        SkipSpace();
        ObjectNode node;
        node.line = line_;
        // The first word must be exactly "object"; because "end" and "object" are peeked first in
        // the loop below, neither can be used as a property name.
        if (Identifier(false) != "object") Fail("'object' expected");
        node.name = Identifier(false);
        Expect(':');
        node.className = Identifier(false);
        for (;;) {
            if (PeekWord("end")) {
                pos_ += 3;
                return node;
            }
            if (PeekWord("object")) {
                node.children.push_back(ParseObject(depth + 1));
                continue;
            }
            // The text ran out before this object's "end".
            if (pos_ >= text_.size()) Fail("'end' expected");
            PropertyNode property;
            property.line = line_;
            property.name = Identifier(true);
            Expect('=');
            property.value = ParseValue();
            node.properties.push_back(std::move(property));
        }
    }

    // Chooses the kind from the first character: '-', '$' or a digit gives an integer, a quote or
    // '#' a string, '[' a set, and a letter or '_' an identifier such as True.
    PropertyValue ParseValue() {
        SkipSpace();
        if (pos_ >= text_.size()) Fail("Value expected");
        const char c = text_[pos_];
        PropertyValue value;
        if (c == '-' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) {
            value.kind = PropertyValue::Kind::Integer;
            value.integer = Integer();
        } else if (c == '\'' || c == '#') {
            value.kind = PropertyValue::Kind::String;
            value.string = String();
        } else if (c == '[') {
            value.kind = PropertyValue::Kind::Set;
            ++pos_;
            SkipSpace();
            // "[]" gives a set with no members.
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return value;
            }
            for (;;) {
                value.members.push_back(Identifier(false));
                SkipSpace();
                if (pos_ < text_.size() && text_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                Expect(']');
                break;
            }
        } else if (IsIdentStart(c)) {
            value.kind = PropertyValue::Kind::Identifier;
            value.identifier = Identifier(true);
        } else {
            Fail("Invalid property value");
        }
        return value;
    }

    // Called only when ParseValue saw '-', '$' or a digit; the sign comes before '$', as in "-$1F"
    // for -31.
    long long Integer() {
        bool negative = false;
        if (text_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        int base = 10;
        if (pos_ < text_.size() && text_[pos_] == '$') {
            base = 16;
            ++pos_;
        }
        long long value = 0;
        size_t digits = 0;
        while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
            const char d = text_[pos_];
            const int digit = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10);
            // A digit too large for the base ends the number, so in "12ab" the integer is 12 and
            // "ab" is left for the next read.
            if (digit >= base) break;
            // This check runs before the multiply, so it cannot overflow: with base 10 and digit
            // 8, (max - 8) / 10 is 922337203685477579, so a value of 922337203685477580 fails
            // here.
            if (value > (std::numeric_limits<long long>::max() - digit) / base) Fail("Integer out of range");
            value = value * base + digit;
            ++pos_;
            ++digits;
        }
        // A bare "-" or "$" has no digits.
        if (digits == 0) Fail("Integer expected");
        // The magnitude is capped at the largest positive value, so the most negative long long
        // cannot be written.
        return negative ? -value : value;
    }

    // 'quoted' runs and #code units, joined, and continued over lines with '+'.
    std::u16string String() {
        std::u16string out;
        for (;;) {
            if (pos_ < text_.size() && text_[pos_] == '\'') {
                ++pos_;
                for (;;) {
                    // A quoted run cannot span a line; only '+' carries a string on.
                    if (pos_ >= text_.size() || text_[pos_] == '\n') Fail("Unterminated string");
                    if (text_[pos_] == '\'') {
                        // A doubled quote inside a run is a single quote: 'it''s' gives it's.
                        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                            out.push_back(u'\'');
                            pos_ += 2;
                            continue;
                        }
                        ++pos_;
                        break;
                    }
                    // The text form is ASCII; other bytes are taken as Latin-1.
                    out.push_back(static_cast<unsigned char>(text_[pos_]));
                    ++pos_;
                }
            } else if (pos_ < text_.size() && text_[pos_] == '#') {
                ++pos_;
                long long code = 0;
                size_t digits = 0;
                while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
                    code = code * 10 + (text_[pos_] - '0');
                    // Tested after each digit, so a long run of digits fails before code can
                    // overflow; 65535 is the largest code allowed.
                    if (code > 0xFFFF) Fail("Character code out of range");
                    ++pos_;
                    ++digits;
                }
                if (digits == 0) Fail("Character code expected");
                out.push_back(static_cast<char16_t>(code));
            } else {
                break;
            }
            // A newline ends the string unless a '+' comes first; parts that touch, as in
            // 'ab'#13'cd', are joined into five code units.
            if (AtLineEnd()) break;
            // A '+' joins the next string part, also over a line break.
            if (text_[pos_] == '+') {
                ++pos_;
                SkipSpace();
                // A '+' must be followed by another quoted run or #code.
                if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '#')) Fail("String expected");
            }
        }
        return out;
    }

    // A view only, so the caller's text must outlive the parse.
    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
};

}  // namespace

// The Parser lives only for this call, so the text needs to stay valid only until it returns.
ObjectNode ParseLayout(std::string_view text) { return Parser(text).ParseRoot(); }

}  // namespace layout
