/*
 * Tests ParseMessage, which splits text at field separators into a message id, URL, function name
 * and parameters written as "Type;value". It also tests MessageToText, which writes a TVELMessage
 * back out between frame bytes. Frame bytes are dropped wherever they occur, and a missing leading
 * field throws MessageParseError carrying the field's 0-based index. CopyMessage is checked
 * against messages parsed from varied texts.
 */
#include "common/message.h"

#include <gtest/gtest.h>

#include "common/framing.h"

namespace {

// Every field, the last one included, is followed by the separator, and the whole list is wrapped
// in the frame bytes.
std::string Framed(std::initializer_list<std::string> fields) {
  std::string text(1, kFrameStart);
  for (const std::string& f : fields) text += f + kFieldSeparator;
  return text + kFrameEnd;
}

TEST(ParseMessage, ReadsIdUrlFunctionAndParameters) {
  TVELMessage m;
  ParseMessage(m, Framed({"ABC.12Q", "http://h/x", "Login", "XML;<a/>"}));
  EXPECT_EQ(m.MessageID, "ABC.12Q");
  EXPECT_EQ(m.URL, "http://h/x");
  EXPECT_EQ(m.FunctionName, "Login");
  ASSERT_EQ(m.ParamCount, 1);
  ASSERT_EQ(m.Params.size(), 1u);
  EXPECT_EQ(m.Params[0].ParamType, ptXML);
  EXPECT_EQ(m.Params[0].Value, "<a/>");
  EXPECT_EQ(m.Params[0].IntValue, 0);
}

TEST(ParseMessage, FramingBytesAreDroppedWherever) {
  TVELMessage with, without, inside;
  ParseMessage(with, "\x02" "A\x1CU\x1CLogin\x03");
  ParseMessage(without, "A\x1CU\x1CLogin");
  EXPECT_EQ(with.FunctionName, "Login");
  EXPECT_EQ(without.MessageID, "A");
  EXPECT_EQ(without.URL, "U");
  EXPECT_EQ(without.FunctionName, "Login");
  EXPECT_EQ(without.ParamCount, 0);
  // Frame bytes are removed even inside a field, so "A\x02B" reads as "AB", and text after the end
  // byte joins the function name.
  ParseMessage(inside, "A\x02" "B\x1CU\x1CLogin\x03xyz");
  EXPECT_EQ(inside.MessageID, "AB");
  EXPECT_EQ(inside.FunctionName, "Loginxyz");
}

TEST(ParseMessage, TrailingSeparators) {
  TVELMessage one, two, empty_url, empty_all;
  ParseMessage(one, "A\x1CU\x1CLogin\x1C");
  EXPECT_EQ(one.ParamCount, 0);
  // One separator after the function ends it, while a second one makes an empty parameter of
  // unknown type.
  ParseMessage(two, "A\x1CU\x1CLogin\x1C\x1C");
  ASSERT_EQ(two.ParamCount, 1);
  EXPECT_EQ(two.Params[0].ParamType, ptUnknown);
  EXPECT_EQ(two.Params[0].Value, "");
  EXPECT_EQ(two.Params[0].IntValue, 0);
  ParseMessage(empty_url, "A\x1C\x1CLogin");
  EXPECT_EQ(empty_url.URL, "");
  EXPECT_EQ(empty_url.FunctionName, "Login");
  ParseMessage(empty_all, "A\x1C\x1C\x1C");
  EXPECT_EQ(empty_all.URL, "");
  EXPECT_EQ(empty_all.FunctionName, "");
}

TEST(ParseMessage, MissingFieldsFailWithTheirIndex) {
  struct Case {
    std::string text;
    int missing;
  };
  // "A" followed by one separator still lacks the URL, giving 1. A second separator supplies an
  // empty URL and moves the gap to the function, giving 2.
  const Case cases[] = {
      {"", 0},      {"\x02\x03", 0}, {"A", 1},          {"A\x1C", 1},
      {"A\x1CU", 2}, {"A\x1CU\x1C", 2}, {"A\x1C\x1C", 2},
  };
  for (const Case& c : cases) {
    TVELMessage m;
    // Fields are preset so the test can show that a failed parse leaves the function and parameter
    // count as they were.
    m.FunctionName = "kept";
    m.ParamCount = 1;
    m.Params.resize(1);
    try {
      ParseMessage(m, c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const MessageParseError& e) {
      EXPECT_EQ(e.MissingField(), c.missing) << c.text;
      EXPECT_EQ(m.FunctionName, "kept");
      EXPECT_EQ(m.ParamCount, 1);
    }
  }
  // The id, read before the missing URL is found, stays in the message despite the throw.
  TVELMessage m;
  EXPECT_THROW(ParseMessage(m, "A"), MessageParseError);
  EXPECT_EQ(m.MessageID, "A");
}

TEST(ParseMessage, ParameterTypesAndValues) {
  struct Case {
    const char* field;
    uint8_t type;
    const char* value;
    int32_t int_value;
  };
  // Type names match ignoring case, but a leading blank makes the type unknown, and the value is
  // everything after the first ';'. Integer parameters keep Value empty and read IntValue from the
  // trimmed text, giving 0 on failure. Other types keep the raw value and still get IntValue when
  // it reads as a number.
  const Case cases[] = {
      {"XML;a;b", ptXML, "a;b", 0},
      {"xml", ptXML, "", 0},
      {" XML;x", ptUnknown, "x", 0},
      {"XmL;x", ptXML, "x", 0},
      {"STRING;7", ptString, "7", 0},
      {"Integer; 42 ", ptInteger, "", 42},
      {"Integer;abc", ptInteger, "", 0},
      {"Integer;", ptInteger, "", 0},
      {"Integer;2147483648", ptInteger, "", 0},
      {"Integer;-2147483648", ptInteger, "", INT32_MIN},
      {"Integer;$1F", ptInteger, "", 31},
      {"Unknown;7", ptUnknown, "7", 7},
      {"other; 9 ", ptUnknown, " 9 ", 9},
      {";x", ptUnknown, "x", 0},
  };
  for (const Case& c : cases) {
    TVELMessage m;
    ParseMessage(m, std::string("A\x1CU\x1C" "F\x1C") + c.field);
    ASSERT_EQ(m.ParamCount, 1) << c.field;
    EXPECT_EQ(m.Params[0].ParamType, c.type) << c.field;
    EXPECT_EQ(m.Params[0].Value, c.value) << c.field;
    EXPECT_EQ(m.Params[0].IntValue, c.int_value) << c.field;
  }
}

TEST(ParseMessage, LineBreakInsideAFieldSplitsIt) {
  TVELMessage m;
  // The CR LF ends the first parameter at "<a>". The rest has no ';' and becomes a second
  // parameter of unknown type.
  ParseMessage(m, "A\x1CU\x1CLogin\x1CXML;<a>\r\n<b/></a>\x1C");
  ASSERT_EQ(m.ParamCount, 2);
  EXPECT_EQ(m.Params[0].Value, "<a>");
  EXPECT_EQ(m.Params[1].ParamType, ptUnknown);
}

TEST(MessageToText, WritesUrlBeforeFunctionAndASeparatorAfterEachField) {
  TVELMessage m;
  m.MessageID = "ID";
  m.FunctionName = "Login";
  EXPECT_EQ(MessageToText(m), "\x02ID\x1C\x1CLogin\x1C\x03");
  m.URL = "u";
  m.ParamCount = 2;
  // Integer parameters are written from IntValue, so the text "ignored" never appears. An empty
  // URL still takes its field.
  m.Params = {{ptInteger, -5, "ignored"}, {ptXML, 0, "<x/>"}};
  EXPECT_EQ(MessageToText(m), "\x02ID\x1Cu\x1CLogin\x1CInteger;-5\x1CXML;<x/>\x1C\x03");
}

TEST(CopyMessage, RenderAndParseGivesTheSameMessage) {
  const std::string texts[] = {
      Framed({"ID1", "", "Login", "XML;<a>&amp;</a>"}),
      Framed({"", "http://x", "F", "Integer;-5", "String;s;t", "Unknown;12",
              "weird", "XML;"}),
      "A\x1CU\x1CLogin",
      "A\x1C\x1C\x1C\x1C\x1C",
  };
  for (const std::string& text : texts) {
    TVELMessage source, target;
    // The target starts with a stale id and five parameters, so a copy that merged instead of
    // replaced would show. Value is compared only where the type is not Integer.
    target.MessageID = "stale";
    target.Params.resize(5);
    ParseMessage(source, text);
    CopyMessage(source, target);
    EXPECT_EQ(target.MessageID, source.MessageID);
    EXPECT_EQ(target.URL, source.URL);
    EXPECT_EQ(target.FunctionName, source.FunctionName);
    ASSERT_EQ(target.ParamCount, source.ParamCount);
    ASSERT_EQ(target.Params.size(), source.Params.size());
    for (std::size_t i = 0; i < source.Params.size(); ++i) {
      EXPECT_EQ(target.Params[i].ParamType, source.Params[i].ParamType);
      EXPECT_EQ(target.Params[i].IntValue, source.Params[i].IntValue);
      if (source.Params[i].ParamType != ptInteger) {
        EXPECT_EQ(target.Params[i].Value, source.Params[i].Value);
      }
    }
  }
}

}  // namespace
