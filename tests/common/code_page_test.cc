/*
 * Checks SystemToUtf8 and Utf8ToSystem under C.UTF-8 and the C locale. Text the current LC_CTYPE
 * can hold passes through unchanged, and anything else throws CodePageError. CtypeLocale switches
 * LC_CTYPE for one test and restores the previous setting when it goes out of scope.
 */
#include "common/code_page.h"

#include <clocale>

#include <gtest/gtest.h>

namespace {

// Runs a test body under a given LC_CTYPE, restoring the previous one.
class CtypeLocale {
 public:
  // The old name is copied into a string because the pointer setlocale returns may be overwritten
  // by the next setlocale call.
  explicit CtypeLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

TEST(CodePage, Utf8LocaleRoundTripsAndRejectsInvalidBytes) {
  CtypeLocale locale("C.UTF-8");
  if (!locale.ok()) GTEST_SKIP() << "C.UTF-8 locale not available";
  const std::string text = "<a>caf\xC3\xA9 &amp; \xE2\x82\xAC</a>";
  EXPECT_EQ(SystemToUtf8(text), text);
  EXPECT_EQ(Utf8ToSystem(text), text);
  EXPECT_EQ(SystemToUtf8(""), "");
  EXPECT_THROW(SystemToUtf8("bad \xFF byte"), CodePageError);
  EXPECT_THROW(SystemToUtf8("cut \xC3"), CodePageError);
  EXPECT_THROW(Utf8ToSystem("\xED\xA0\x80"), CodePageError);  // a surrogate
}

TEST(CodePage, AsciiLocaleRefusesWhatItCannotHold) {
  CtypeLocale locale("C");
  ASSERT_TRUE(locale.ok());
  EXPECT_EQ(SystemToUtf8("plain <x/>"), "plain <x/>");
  EXPECT_THROW(SystemToUtf8("caf\xE9"), CodePageError);
  EXPECT_THROW(Utf8ToSystem("caf\xC3\xA9"), CodePageError);
}

}  // namespace
