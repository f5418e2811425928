#include "common/secret_mask.h"

#include <gtest/gtest.h>

namespace {

TEST(MaskSecrets, MasksSecretElementsAndAttributes) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"<Login><User>bob</User><Password>s3cret</Password></Login>",
       "<Login><User>bob</User><Password>********</Password></Login>"},
      {"<a:UserPWD x='1'>s3cret</a:UserPWD>", "<a:UserPWD x='1'>********</a:UserPWD>"},
      {"<newpassword>a<b>c</b>d</newpassword>tail",
       "<newpassword>********</newpassword>tail"},
      {"<Login user=\"bob\" Password=\"s3cret\"/>",
       "<Login user=\"bob\" Password=\"********\"/>"},
      {"<Login pwd = 's3cret' other='x'>", "<Login pwd = '********' other='x'>"},
      {"<Login pwd=s3cret>", "<Login pwd=********>"},
      {"<Password/><User>bob</User>", "<Password/><User>bob</User>"},
      {"<Password>never closed", "<Password>********"},
      {"<PasswordHint>x</PasswordHint><Passwords>y</Passwords>",
       "<PasswordHint>********</PasswordHint><Passwords>********</Passwords>"},
      {"&lt;Login&gt;&lt;Password&gt;s3cret&lt;/Password&gt;&lt;/Login&gt;",
       "&lt;Login&gt;&lt;Password&gt;********&lt;/Password&gt;&lt;/Login&gt;"},
      {"&lt;L Pwd=&quot;s3cret&quot;/&gt;", "&lt;L Pwd=&quot;********&quot;/&gt;"},
      {"no markup, password=s3cret", "no markup, password=s3cret"},
      {"a < b > c", "a < b > c"},
      {"", ""},
      {"<", "<"},
      {"<x pwd=\"unterminated", "<x pwd=\"********"},
      {"https://bob:s3cret@store.example:8443/ws?a=b",
       "https://bob:********@store.example:8443/ws?a=b"},
      {"A\x1Chttp://bob:p@ss:w@h/x\x1CLogin", "A\x1Chttp://bob:********@h/x\x1CLogin"},
      {"http://bob@h/x http://h:80/x https://u:p@h", "http://bob@h/x http://h:80/x https://u:********@h"},
      {"://:@", "://:********@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskSecrets(c.text), c.want) << c.text;
  }
}

TEST(MaskSecrets, KeepsFramingBytesAndOtherText) {
  const std::string framed =
      "\x02ID.12Q\x1C\x1CLogin\x1CXML;<Login><Password>p</Password></Login>\x1C\x03";
  EXPECT_EQ(MaskSecrets(framed),
            "\x02ID.12Q\x1C\x1CLogin\x1CXML;<Login><Password>********</Password></Login>\x1C\x03");
}

}  // namespace
