// Shift-JIS name utilities: trail bytes equal to '\\' or ASCII letters are never touched.
#include <gtest/gtest.h>

#include <string>

#include "base/sjis.h"
#include "platform/text_codec.h"

TEST(Sjis, LowerCaseLeavesTrailBytesAlone) {
    char name[] = "ABC\x95\x5C\x83\x41Z";  // "表" has trail byte '\\', "ア" has trail byte 'A'
    LowerCaseName(name);
    EXPECT_STREQ(name, "abc\x95\x5C\x83\x41z");
}

TEST(Sjis, ExtractFileNameStepsOverDoubleByteCharacters) {
    char out[64];
    EXPECT_EQ(ExtractFileName(out, sizeof out, "dir\\\x95\x5C.png"), 1);
    EXPECT_STREQ(out, "\x95\x5C.png");
    EXPECT_EQ(ExtractFileName(out, sizeof out, "a/b/c.txt"), 1);
    EXPECT_STREQ(out, "c.txt");
    EXPECT_EQ(ExtractFileName(out, sizeof out, "\x95\x5C"), 0);  // the trail byte is no separator
    EXPECT_STREQ(out, "");
    EXPECT_EQ(ExtractFileName(out, sizeof out, "dir\\"), 0);
    EXPECT_EQ(ExtractFileName(out, sizeof out, ""), 0);
}

TEST(Sjis, EndsWithNoCase) {
    EXPECT_EQ(EndsWithNoCase("image.PNG", ".png"), 1);
    EXPECT_EQ(EndsWithNoCase("png", ".png"), 0);
    EXPECT_EQ(EndsWithNoCase("a.sd", ".SD"), 1);
}

TEST(Sjis, CompareNamesNoCase) {
    EXPECT_EQ(CompareNamesNoCase("ABC", "abc"), 0);
    EXPECT_NE(CompareNamesNoCase("\x83\x41", "\x83\x61"), 0);  // trail bytes compare exactly
    EXPECT_LT(CompareNamesNoCase("a", "b"), 0);
}

TEST(Sjis, BoundedCopyNeverSplitsACharacter) {
    char out[4];
    EXPECT_EQ(CopySjisBounded(out, sizeof out, "a\x82\xA0\x82\xA0"), 3u);
    EXPECT_STREQ(out, "a\x82\xA0");
    EXPECT_EQ(CopySjisBounded(out, 3, "a\x82\xA0"), 1u);
}

TEST(TextCodec, RoundTripsWindowsMapping) {
    // 0x815F (backslash-like), 0x8160 (wave dash), 0x8161, 0x817C map as Windows maps them.
    EXPECT_EQ(Cp932ToUtf8("\x81\x5F"), "\xEF\xBC\xBC");  // U+FF3C
    EXPECT_EQ(Cp932ToUtf8("\x81\x60"), "\xEF\xBD\x9E");  // U+FF5E
    EXPECT_EQ(Cp932ToUtf8("\x81\x61"), "\xE2\x88\xA5");  // U+2225
    EXPECT_EQ(Cp932ToUtf8("\x81\x7C"), "\xEF\xBC\x8D");  // U+FF0D
    EXPECT_EQ(Cp932ToUtf8("\x87\x40"), "\xE2\x91\xA0");  // NEC row 13: circled 1
    EXPECT_EQ(Utf8ToCp932(Cp932ToUtf8("\x95\x5C\x8E\xA6")), "\x95\x5C\x8E\xA6");
    EXPECT_EQ(Cp932ToUtf8(std::string("a\x82", 2)), "a\xEF\xBF\xBD");  // a cut character
    EXPECT_EQ(Utf8ToCp932("\xF0\x9F\x98\x80x"), "?x");  // no mapping
}
