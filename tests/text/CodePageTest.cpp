/*
 * Tests the conversions between Big5 bytes and Unicode. Text round-trips, ASCII passes unchanged,
 * and bad bytes become U+FFFD while the rest is kept. The exact file name conversion throws
 * ConversionError where the others would replace, and characters with no Big5 form become question
 * marks.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/CodePage.h"

namespace {

// "攝影機連接失敗..": the camera's connection error, as the ANSI interfaces carry it.
const std::string kBig5 = "\xC4\xE1\xBC\x76\xBE\xF7\xB3\x73\xB1\xB5\xA5\xA2\xB1\xD1\x2E\x2E";
const QString kUnicode = QString::fromUtf8("攝影機連接失敗..");

TEST(CodePage, Big5RoundTrip) {
    EXPECT_EQ(text::FromAnsi(kBig5), kUnicode);
    EXPECT_EQ(text::FromAnsi(kBig5).toStdString(), "攝影機連接失敗..");
    EXPECT_EQ(text::ToAnsi(kUnicode), kBig5);
    // Converting bytes to text and back gives the same bytes, so nothing is lost in either
    // direction.
    EXPECT_EQ(text::ToAnsi(text::FromAnsi(kBig5)), kBig5);
}

TEST(CodePage, AsciiPassesUnchanged) {
    const std::string ascii = "C:\\capture\\take 1.avi ~!@#$%^&*()_+{}|:\"<>?\t\n";
    EXPECT_EQ(text::FromAnsi(ascii), QString::fromLatin1(ascii.c_str()));
    EXPECT_EQ(text::ToAnsi(QString::fromLatin1(ascii.c_str())), ascii);
    EXPECT_EQ(text::AnsiToExactFileName(ascii), ascii);
    // Empty input gives empty output in both directions.
    EXPECT_TRUE(text::FromAnsi("").isEmpty());
    EXPECT_EQ(text::ToAnsi(QString()), "");
}

TEST(CodePage, BadBytesAreReplacedAndTheRestKept) {
    const QString replacement(QChar(0xFFFD));
    const struct {
        const char* what;
        std::string bytes;
        QString unicode;
        // clang-format off
    } cases[] = {
        {"invalid lead byte", "ab\xFF" "cd", QStringLiteral("ab") + replacement + QStringLiteral("cd")},
        {"lead byte before a space", "\xC4 \xC4\xE1", replacement + QString::fromUtf8(" 攝")},
        {"lead byte cut off at the end", "\xB1\xB5\xA5", QString::fromUtf8("接") + replacement},
        {"run of bad bytes", "\xFF\xFF" "ok", replacement + replacement + QStringLiteral("ok")},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The case's name labels any failure. Each bad byte yields one U+FFFD, and a lead byte
        // does not swallow the space that follows it.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text::FromAnsi(c.bytes), c.unicode);
    }
}

TEST(CodePage, AnExactFileNameConvertsOrThrows) {
    EXPECT_EQ(text::AnsiToExactFileName("/tmp/\xC4\xE1\xBC\x76.bmp"), "/tmp/攝影.bmp");
    EXPECT_EQ(text::AnsiToExactFileName("plain.bmp"), "plain.bmp");
    // Input that FromAnsi would repair with U+FFFD makes the exact conversion throw instead.
    for (const char* bad : {"ab\xFF"
                            "cd",
                            "\xB1\xB5\xA5", "\xC4 x"})
        EXPECT_THROW(text::AnsiToExactFileName(bad), text::ConversionError) << bad;
}

// The emoji is two QChars in UTF-16 but still gives a single '?'.
TEST(CodePage, CharactersOutsideBig5BecomeQuestionMarks) {
    // An emoji and a Latin letter with no Big5 form, between characters that have one.
    EXPECT_EQ(text::ToAnsi(QString::fromUtf8("攝😀影ř.")), "\xC4\xE1?\xBC\x76?.");
}

}  // namespace
