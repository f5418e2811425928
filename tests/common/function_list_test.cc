/*
 * Tests the table of callable functions and the check of a parsed request against it.
 * BuildFunctionList gives declarations such as "Login=(XML:1):1", and FindFunction finds a name's
 * index ignoring case. ValidateMessage returns a status code, which StatusText turns into text.
 * Requests are built as raw text and run through ParseMessage, so validation sees what parsing
 * produced.
 */
#include "common/function_list.h"

#include <gtest/gtest.h>

namespace {

TVELMessage Request(const std::string& function, std::vector<std::string> params) {
  // The fields are the id, an empty URL and the function. The separator after the last field adds
  // no parameter.
  std::string text = "ID\x1C\x1C" + function + "\x1C";
  for (const std::string& p : params) text += p + "\x1C";
  TVELMessage m;
  ParseMessage(m, text);
  return m;
}

TEST(FunctionList, HoldsTheTwentyFiveFunctionsInOrder) {
  const std::vector<std::string> list = BuildFunctionList();
  ASSERT_EQ(list.size(), 25u);
  EXPECT_EQ(list.front(), "Login=(XML:1):1");
  EXPECT_EQ(list[9], "eBizCount=(XML:1):1");
  EXPECT_EQ(list[17], "UnSubscribeToStore=(XML:1):1");
  EXPECT_EQ(list.back(), "GetTimeoutValue=(XML:1):1");
  EXPECT_EQ(FindFunction(list, "EBIZCOUNT"), 9u);
  EXPECT_EQ(FindFunction(list, "unsubscribetostore"), 17u);
  EXPECT_EQ(FindFunction(list, "FindDocument"), std::nullopt);
}

TEST(ValidateMessage, FirstFailingCheckDecides) {
  const std::optional<std::vector<std::string>> list = BuildFunctionList();
  struct Case {
    const char* function;
    std::vector<std::string> params;
    int want;
  };
  // Code 0 passes, with type names matched ignoring case. Code 4 means the name is not listed
  // exactly, apart from case. Code 5 means too few or too many parameters. Code 6 means a wrong or
  // missing type. Count is checked before type, so String followed by Integer gives 5.
  const Case cases[] = {
      {"Login", {"XML;<a/>"}, 0},
      {"login", {"xml;x"}, 0},
      {"LOGIN", {"XML;"}, 0},
      {"GetTimeoutValue", {"Xml;<t/>"}, 0},
      {"Login ", {"XML;x"}, 4},
      {"", {"XML;x"}, 4},
      {"Login=(XML:1)", {"XML;x"}, 4},
      {"FindDocument", {"XML;x"}, 4},
      {"Nope", {}, 4},
      {"Login", {}, 5},
      {"Login", {"XML;a", "XML;b"}, 5},
      {"Login", {"String;a", "Integer;1"}, 5},
      {"Login", {"String;x"}, 6},
      {"Login", {"Integer;1"}, 6},
      {"Login", {"Unknown;x"}, 6},
      {"Login", {";x"}, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateMessage(Request(c.function, c.params), list), c.want)
        << '"' << c.function << '"' << " with " << c.params.size() << " params";
  }
}

TEST(ValidateMessage, MissingListOrEmptyDeclaration) {
  // Without a list, 7 comes back even for a known function.
  EXPECT_EQ(ValidateMessage(Request("Login", {"XML;x"}), std::nullopt), 7);
  const std::optional<std::vector<std::string>> list =
      std::vector<std::string>{"Empty=", "Two=(XML:1,String:2):1", "Bad=(XML:x)"};
  // A declaration with no parameter part counts as unknown. Two declared parameters are checked in
  // order, so XML followed by XML fails on the second.
  EXPECT_EQ(ValidateMessage(Request("Empty", {}), list), 4);
  EXPECT_EQ(ValidateMessage(Request("Two", {"XML;a", "String;b"}), list), 0);
  EXPECT_EQ(ValidateMessage(Request("Two", {"XML;a", "XML;b"}), list), 6);
  EXPECT_EQ(ValidateMessage(Request("Bad", {"Unknown;a"}), list), 0);
}

TEST(MessageStatusText, TextsByCode) {
  EXPECT_EQ(StatusText(0), "OK");
  EXPECT_EQ(StatusText(1), "Message Empty");
  EXPECT_EQ(StatusText(3), "No Function specified");
  EXPECT_EQ(StatusText(4), "Function Unknown");
  EXPECT_EQ(StatusText(5), "Not enough Parameters supplied");
  EXPECT_EQ(StatusText(6), "Parameter is of wrong type");
  EXPECT_EQ(StatusText(7), "Function List has not been defined");
  // Codes past 7 throw out_of_range.
  EXPECT_THROW(StatusText(8), std::out_of_range);
}

}  // namespace
