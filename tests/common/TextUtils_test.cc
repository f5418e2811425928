/*
 * Pins the behaviour of the text helpers with tables of inputs and wanted results. It covers
 * cutting fields and text at a separator, counting and replacing substrings, removing characters,
 * trimming, reading 32-bit integers, splitting and joining lines, and name=value lookup.
 * Table-driven tests loop over their rows and stream the input into each failure message, so a
 * failing row names itself.
 */
#include "common/TextUtils.h"

#include <gtest/gtest.h>

namespace {

// One row holds the text, the separator, the 1-based field number and the field wanted. An empty
// want covers both an empty field and a number out of range.
struct FieldCase {
  const char* text;
  char sep;
  int n;
  const char* want;
};

TEST(ExtractField, PicksTheNthField) {
  // Only fields 1 to 3 exist in "a:b:c", so 4, 0 and -3 give "". In "a::c", field 2 is the empty
  // text between the colons. A NUL separator gives "" even for field 1.
  const FieldCase cases[] = {
      {"a:b:c", ':', 2, "b"}, {"a:b:c", ':', 3, "c"}, {"a:b:c", ':', 4, ""},
      {"a:b:c", ':', 1, "a"}, {"a:b:c", ':', 0, ""},  {"a:b:c", ':', -3, ""},
      {"abc", ':', 1, "abc"}, {"abc", ':', 2, ""},    {"a::c", ':', 2, ""},
      {"a::c", ':', 3, "c"},  {"a:", ':', 2, ""},     {"", ':', 1, ""},
      {"a:b", '\0', 1, ""},
  };
  for (const FieldCase& c : cases) {
    EXPECT_EQ(ExtractField(c.text, c.sep, c.n), c.want)
        << c.text << " field " << c.n;
  }
}

TEST(TextBeforeAfter, CutAtTheFirstSeparator) {
  EXPECT_EQ(TextBefore("abc", ";"), "abc");
  EXPECT_EQ(TextAfter("abc", ";"), "");
  EXPECT_EQ(TextAfter("a;b;c", ";"), "b;c");
  EXPECT_EQ(TextBefore(";x", ";"), "");
  EXPECT_EQ(TextBefore("abc", ""), "abc");
  EXPECT_EQ(TextAfter("abc", ""), "");
  EXPECT_EQ(TextBefore("a<>b<>c", "<>"), "a");
  EXPECT_EQ(TextAfter("a<>b<>c", "<>"), "b<>c");
}

TEST(CountOccurrences, CountsWithoutOverlap) {
  // After a match, the search resumes past it: "aaa" matches at 0 and leaves "a", so the count is
  // 1, while "aaaa" gives 2.
  EXPECT_EQ(CountOccurrences("aaa", "aa"), 1);
  EXPECT_EQ(CountOccurrences("aaaa", "aa"), 2);
  EXPECT_EQ(CountOccurrences("XML:1,", ","), 1);
  EXPECT_EQ(CountOccurrences("anything", ""), 0);
  EXPECT_EQ(CountOccurrences("", ","), 0);
}

TEST(ReplaceAll, ReplacesFromTheLeft) {
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  // The literal is split after \x1C so that the b is not read as more hex digits of the escape.
  // Each 0x1C becomes CR LF.
  EXPECT_EQ(ReplaceAll("a\x1C\x1C" "b", "\x1C", "\r\n"), "a\r\n\r\nb");
  EXPECT_EQ(ReplaceAll("xya", "ab", "Z"), "xya");  // a trailing part of Find stays
  EXPECT_EQ(ReplaceAll("", "a", "b"), "");
  EXPECT_EQ(ReplaceAll("abc", "", "Z"), "abc");
}

TEST(RemoveChars, RemovesEveryListedCharacter) {
  EXPECT_EQ(RemoveChars("(XML:1", "()"), "XML:1");
  EXPECT_EQ(RemoveChars("\x02" "a\x03" "b\x02", "\x02\x03"), "ab");
  EXPECT_EQ(RemoveChars("abc", ""), "abc");
  EXPECT_EQ(RemoveChar("abc", 'z'), "abc");
  // The length argument keeps the embedded NUL in the string, where a plain literal would end.
  EXPECT_EQ(RemoveChar(std::string("a\0b", 3), '\0'), "ab");
}

TEST(Trim, RemovesControlsAndBlanksAtBothEnds) {
  EXPECT_EQ(Trim(" \t\x01 a b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\x7F"), "\x7F");
}

struct IntCase {
  const char* text;
  int32_t want;
};

TEST(ReadInt32, ReadsDecimalAndHexadecimal) {
  // A leading blank is accepted, but a trailing blank or a leading tab gives 0. Decimal values
  // outside the int32 range give 0 rather than a clamped value. Hexadecimal takes a $, x, X, 0x or
  // 0X prefix and wraps into int32, so $FFFFFFFF is -1, while nine digits give 0. Every failing
  // row also yields 0.
  const IntCase cases[] = {
      {"42", 42},           {" 7", 7},          {"7 ", 0},
      {"+5", 5},            {"-5", -5},         {"", 0},
      {"abc", 0},           {"-", 0},           {"2147483647", 2147483647},
      {"2147483648", 0},    {"-2147483648", INT32_MIN},
      {"-2147483649", 0},   {"99999999999999999999", 0},
      {"$1F", 31},          {"x1f", 31},        {"X1F", 31},
      {"0x1F", 31},         {"0X1f", 31},       {"-$10", -16},
      {"$", 0},             {"0x", 0},          {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},                  {"$100000000", 0},
      {"$1G", 0},           {"007", 7},         {"1.5", 0},
      {"\t7", 0},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(ReadInt32(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(TextToLines, SplitsAtEveryKindOfBreak) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(TextToLines("a\r\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(TextToLines("a\nb\rc"), (Lines{"a", "b", "c"}));
  EXPECT_EQ(TextToLines("a\n\rb"), (Lines{"a", "", "b"}));  // LF CR: two breaks
  EXPECT_EQ(TextToLines("a\r\n\r\nb"), (Lines{"a", "", "b"}));
  // A final break adds no empty line. "" gives no lines, while a lone CR LF gives one empty line.
  // A NUL ends the text, so what follows it is dropped.
  EXPECT_EQ(TextToLines("a\r\n"), (Lines{"a"}));
  EXPECT_EQ(TextToLines("a\r\n\r\n"), (Lines{"a", ""}));
  EXPECT_EQ(TextToLines(""), Lines{});
  EXPECT_EQ(TextToLines("\r\n"), (Lines{""}));
  EXPECT_EQ(TextToLines(std::string("a\nb\0c\nd", 7)), (Lines{"a", "b"}));
  EXPECT_EQ(LinesToText({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

TEST(NameValueLookup, FirstMatchingNameIgnoringCase) {
  const std::vector<std::string> lines = {
      "free text", " KEY=blank before", "KEY", "key=first=x", "KEY=second",
      "EMPTY="};
  // " KEY=..." is skipped for its leading blank, and bare "KEY" is skipped for lacking "=". The
  // first later match wins regardless of case, and the value is everything after the first "=", so
  // the result is "first=x" at index 3.
  EXPECT_EQ(FindNameValue(lines, "KEY"), "first=x");
  EXPECT_EQ(FindNameIndex(lines, "Key"), 3u);
  EXPECT_EQ(FindNameValue(lines, "empty"), "");
  EXPECT_EQ(FindNameValue(lines, "free text"), std::nullopt);
  EXPECT_EQ(FindNameValue(lines, "MISSING"), std::nullopt);
}

}  // namespace
