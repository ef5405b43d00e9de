/*
 * Tests of the layout text reader. ParseLayout turns form text into a tree of ObjectNode values,
 * each holding properties with the line they start on and child objects; any text it cannot read
 * raises layout::SyntaxError. Dump flattens a tree to one line so that good layouts can be checked
 * against a table of expected strings. Bad inputs must throw, including every prefix of a good
 * layout and nesting more than 64 levels below the root. The last tests check that a form with no
 * layout resource raises EResNotFound and that a failed Application->CreateForm changes nothing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "layout/FormReader.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

namespace {

using layout::ObjectNode;
using layout::ParseLayout;

// The tree in one line, so a whole expected layout fits in a table cell.
// Strings show ASCII as is and every other code unit as \uXXXX.
std::string Dump(const layout::PropertyValue& value) {
    // Each kind prints in its own way, so a mistaken kind shows up in the dump: integers in
    // decimal, identifiers bare, strings quoted, sets in brackets.
    switch (value.kind) {
        case layout::PropertyValue::Kind::Integer: return std::to_string(value.integer);
        case layout::PropertyValue::Kind::Identifier: return value.identifier;
        case layout::PropertyValue::Kind::String: {
            std::string out = "'";
            for (char16_t unit : value.string) {
                // Only printable ASCII (0x20 to 0x7E) is kept as is. A quote inside a string is
                // printed unescaped, so 'It''s' dumps as 'It's'.
                if (unit >= 0x20 && unit < 0x7F) {
                    out += static_cast<char>(unit);
                } else {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit));
                    out += buffer;
                }
            }
            return out + "'";
        }
        case layout::PropertyValue::Kind::Set: {
            std::string out = "[";
            // Members are joined by bare commas, so "[ a , b ]" and "[a,b]" dump alike and spacing
            // is not tested here.
            for (size_t i = 0; i < value.members.size(); ++i) out += (i ? "," : "") + value.members[i];
            return out + "]";
        }
    }
    // Reached only if kind holds none of the four enumerators.
    return "?";
}

std::string Dump(const ObjectNode& node) {
    std::string out = node.name + ":" + node.className + "{";
    // All properties are written before any child, whatever the source order. This is why the
    // nesting case expects Width=3 ahead of P.
    for (const layout::PropertyNode& property : node.properties) out += property.name + "=" + Dump(property.value) + ";";
    for (const ObjectNode& child : node.children) out += Dump(child);
    return out + "}";
}

TEST(FormReader, ReadsGoodLayouts) {
    const struct {
        const char* what;
        std::string text;
        std::string tree;
        // clang-format off
    } cases[] = {
        {"empty object", "object Form1: TForm1\nend\n", "Form1:TForm1{}"},
        {"no final line break, spaces around", "  object Form1 : TForm1 end  ", "Form1:TForm1{}"},
        {"CR LF line ends", "object F: TF\r\n  Left = 4\r\nend\r\n", "F:TF{Left=4;}"},
        {"integers", "object F: TF\n A = 0\n B = -3\n C = $FF\n D = -$10\n E = $7FFFFFFFFFFFFFFF\n G = 9223372036854775807\nend",
         "F:TF{A=0;B=-3;C=255;D=-16;E=9223372036854775807;G=9223372036854775807;}"},
        {"identifiers, dotted names", "object F: TF\n Visible = True\n Font.Color = clWindowText\n Align = alClient\nend",
         "F:TF{Visible=True;Font.Color=clWindowText;Align=alClient;}"},
        {"sets", "object F: TF\n Font.Style = [fsBold, fsItalic]\n Anchors = []\n One = [akLeft]\n Spaced = [ a , b ]\nend",
         "F:TF{Font.Style=[fsBold,fsItalic];Anchors=[];One=[akLeft];Spaced=[a,b];}"},
        {"quoted strings", "object F: TF\n A = 'Start'\n B = ''\n C = 'It''s'\n D = ''''\nend", "F:TF{A='Start';B='';C='It's';D=''';}"},
        {"character codes", "object F: TF\n A = #25885#24433#27231\n B = 'x'#13#10'y'\n C = #0\n D = #65535\nend",
         "F:TF{A='\\u651D\\u5F71\\u6A5F';B='x\\u000D\\u000Ay';C='\\u0000';D='\\uFFFF';}"},
        {"'+' joins parts over lines", "object F: TF\n A = 'ab' +\n   'cd' +\n\n   #69\n B = 'x'+'y'\nend", "F:TF{A='abcdE';B='xy';}"},
        {"nesting with properties after children",
         "object F: TF\n Left = 1\n object P: TPanel\n  object B: TButton\n   Caption = 'OK'\n  end\n  Top = 2\n end\n object L: TLabel\n end\n Width = 3\nend",
         "F:TF{Left=1;Width=3;P:TPanel{Top=2;B:TButton{Caption='OK';}}L:TLabel{}}"},
        {"names that start like keywords", "object F: TF\n endX = 1\n objects = 2\nend", "F:TF{endX=1;objects=2;}"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A rejection is recorded as a failure carrying its message, so the loop goes on to the
        // remaining cases.
        try {
            EXPECT_EQ(Dump(ParseLayout(c.text)), c.tree);
        } catch (const layout::SyntaxError& error) {
            ADD_FAILURE() << "rejected: " << error.what();
        }
    }
}

TEST(FormReader, NotesTheLineOfEveryObjectAndProperty) {
    const ObjectNode root = ParseLayout("object F: TF\n  Caption = 'a' +\n    'b'\n\n  object B: TButton\n    Left = 5\n  end\nend\n");
    EXPECT_EQ(root.line, 1);
    ASSERT_EQ(root.properties.size(), 1u);
    EXPECT_EQ(root.properties[0].line, 2);
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].line, 5);
    ASSERT_EQ(root.children[0].properties.size(), 1u);
    EXPECT_EQ(root.children[0].properties[0].line, 6);
}

std::string Nested(int depth) {
    std::string text;
    // Nested(depth) writes depth+1 objects, each the only child of the one before, followed by as
    // many ends. For example, Nested(2) gives O0, O1 and O2 with three ends.
    for (int i = 0; i <= depth; ++i) text += "object O" + std::to_string(i) + ": T\n";
    for (int i = 0; i <= depth; ++i) text += "end\n";
    return text;
}

TEST(FormReader, NestsUpToTheLimit) {
    ObjectNode node = ParseLayout(Nested(64));
    int depth = 0;
    while (!node.children.empty()) {
        // The child is moved into a local before assigning it. Assigning node straight from its
        // own child would replace the children vector while the value is still being read from it.
        ObjectNode next = std::move(node.children.front());
        node = std::move(next);
        ++depth;
    }
    // Nested(64) puts 64 levels below the root. The bad cases show that one more level is refused.
    EXPECT_EQ(depth, 64);
}

TEST(FormReader, RejectsBadLayoutsWithReadError) {
    // The garbage and NUL cases pass explicit lengths, so the embedded zero bytes stay in the text
    // instead of ending the literal.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty text", ""},
        {"only space", " \n\t\r\n"},
        {"only 'end'", "end"},
        {"truncated header", "object"},
        {"no class", "object F\nend"},
        {"no class after colon", "object F:\nend"},
        {"missing end", "object F: TF\n Left = 1\n"},
        {"child missing end", "object F: TF\n object B: TButton\nend"},
        {"text after the end", "object F: TF\nend\nobject G: TG\nend"},
        {"not an object", "inherited F: TF\nend"},
        {"missing '='", "object F: TF\n Left 5\nend"},
        {"missing value at end", "object F: TF\n Left ="},
        {"missing name", "object F: TF\n = 5\nend"},
        {"bad value", "object F: TF\n Left = @\nend"},
        {"unterminated string at line end", "object F: TF\n Caption = 'abc\nend"},
        {"unterminated string at text end", "object F: TF\n Caption = 'abc"},
        {"'+' with nothing after", "object F: TF\n Caption = 'a' +"},
        {"'+' before a non-string", "object F: TF\n Caption = 'a' +\n end"},
        {"'#' without digits", "object F: TF\n Caption = #\nend"},
        {"character code above 16 bits", "object F: TF\n Caption = #65536\nend"},
        {"character code with many digits", "object F: TF\n Caption = #99999999999999999999999\nend"},
        {"lone minus", "object F: TF\n Left = -\nend"},
        {"lone dollar", "object F: TF\n Left = $\nend"},
        {"huge decimal", "object F: TF\n Left = 9223372036854775808\nend"},
        {"huge negative", "object F: TF\n Left = -99999999999999999999\nend"},
        {"huge hex", "object F: TF\n Left = $10000000000000000\nend"},
        {"unterminated set", "object F: TF\n Style = [fsBold, fsItalic\nend"},
        {"set with trailing comma", "object F: TF\n Style = [fsBold,]\nend"},
        {"set of numbers", "object F: TF\n Style = [1]\nend"},
        {"nested beyond the limit", Nested(65)},
        {"nested far beyond the limit", Nested(100000)},
        {"binary garbage", std::string("\0\xFF\xFE object\x01", 11)},
        {"NUL inside", std::string("object F: TF\n\0\nend", 18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only SyntaxError counts as a rejection. Any other exception, or none at all, fails the
        // case.
        EXPECT_THROW(ParseLayout(c.text), layout::SyntaxError);
    }
}

TEST(FormReader, ErrorNamesTheLine) {
    try {
        ParseLayout("object F: TF\n  Left = 1\n  Caption = 'abc\nend\n");
        FAIL() << "accepted an unterminated string";
    } catch (const layout::SyntaxError& error) {
        EXPECT_NE(std::string(error.what()).find("line 3"), std::string::npos) << error.what();
    }
}

TEST(FormReader, EveryTruncationOfAGoodLayoutIsRejected) {
    const std::string good =
        "object Form1: TForm1\n"
        "  Left = -8\n"
        "  Color = $00FF00FF\n"
        "  Caption = 'Cam'#25885 +\n"
        "    'era'\n"
        "  Font.Style = [fsBold]\n"
        "  object Button1: TButton\n"
        "    OnClick = Button1Click\n"
        "  end\n"
        "end";
    ASSERT_NO_THROW(ParseLayout(good));
    // Every proper prefix is tried, from the empty text up to "...\nen", which lacks only the
    // final d. Each prefix must fail, so no cut ends on a complete layout.
    for (size_t length = 0; length < good.size(); ++length) {
        SCOPED_TRACE("first " + std::to_string(length) + " bytes");
        // ParseLayout is given a string_view of the prefix, so each prefix is parsed without
        // building a new string.
        EXPECT_THROW(ParseLayout(std::string_view(good).substr(0, length)), layout::SyntaxError);
    }
}

// A form class whose layout resource does not exist.
class TNoSuchForm : public TForm {
public:
    static constexpr const char* kClassName = "TNoSuchForm";
    // The constructor asks for the layout resource named kClassName with empty bindings. No such
    // resource exists, so construction throws.
    explicit TNoSuchForm(TComponent* owner) : TForm(owner) { CreateFromLayout(TFormBindings{kClassName, {}, {}}); }
};

TEST(CreateFromLayout, MissingResourceRaisesResNotFound) {
    try {
        TNoSuchForm form(nullptr);
        FAIL() << "made a form without its layout";
    } catch (const EResNotFound& error) {
        // The message names the form class that was looked up.
        EXPECT_EQ(error.Message().Bytes(), "Resource TNoSuchForm not found");
    }
}

TEST(CreateFromLayout, FailedCreateFormLeavesNothingBehind) {
    // The component count and main form are recorded first, so a half-made form that stays
    // registered would show up as a difference.
    const int before = Application->ComponentCount();
    TForm* const mainBefore = Application->MainForm();
    TNoSuchForm* form = nullptr;
    // CreateForm takes the pointer by reference. After the throw it must still be null, with no
    // pointer to a destroyed form left in it.
    EXPECT_THROW(Application->CreateForm(form), EResNotFound);
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(Application->ComponentCount(), before);
    EXPECT_EQ(Application->MainForm(), mainBefore);
}

}  // namespace
