/*
 * Tests the SDK's text helpers: MVFormat's printf-like substitution, the masking of secrets in
 * values, JSON text and addresses, and the loose reading of JSON values as integers or text.
 */
#include <gtest/gtest.h>

#include "sdk/core/MVFormat.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVValue.h"

namespace {

TEST(MVFormatTest, SubstitutesEachPlaceholderByItsArgument) {
  EXPECT_EQ(MVFormat("[login] type : %d", 1000), "[login] type : 1000");
  EXPECT_EQ(MVFormat("SDK Version : %d.%d.%d(%d)", 0, 9, 1, 42), "SDK Version : 0.9.1(42)");
  EXPECT_EQ(MVFormat("%@:%@%@", std::string("https://h"), "8443", "/v1.0"), "https://h:8443/v1.0");
  EXPECT_EQ(MVFormat("%.2f|%ld|%lld|100%%", 5.5, 7L, -3LL), "5.50|7|-3|100%");
  EXPECT_EQ(MVFormat("%@ %@", std::optional<std::string>{}, true), "(null) 1");
  EXPECT_EQ(MVFormat("%@", nlohmann::json("text")), "text");
  // A placeholder with no argument left prints nothing, and a lone trailing "%" is kept as it is.
  EXPECT_EQ(MVFormat("%@ and %@", "one"), "one and ");
  EXPECT_EQ(MVFormat("trailing %"), "trailing %");
}

TEST(MVSecretTest, MasksValuesButKeepsTheirPlace) {
  EXPECT_EQ(MVMaskSecret(""), "");
  // A five-letter value shows none of its letters, while a sixteen-letter one keeps its first
  // four.
  EXPECT_EQ(MVMaskSecret("short"), "****");
  EXPECT_EQ(MVMaskSecret("abcdefghijklmnop"), "abcd****");
  const std::string masked =
      MVMaskJSONText(R"({"accessToken":"SECRETSECRET1","nested":{"refreshToken":"SECRETSECRET2"},)"
                     R"("list":[{"x-user-token":"SECRETSECRET3"}],"idpKey":"1"})");
  EXPECT_EQ(masked.find("SECRETSECRET"), std::string::npos) << masked;
  // Keys that are not secret keep their values, and the text comes back re-printed with ": " after
  // each key.
  EXPECT_NE(masked.find("\"idpKey\": \"1\""), std::string::npos) << masked;
  EXPECT_EQ(MVMaskJSONText("not json"), "not json");
}

TEST(MVSecretTest, MasksSecretQueryValuesOfAnAddress) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://h/graph/me?access_token=EAAB1234567890&fields=id,name",
       "https://h/graph/me?access_token=EAAB****&fields=id,name"},
      {"https://h/c?token=abcdefghijkl#top", "https://h/c?token=abcd****#top"},
      {"https://h/web/cs?gameKey=K&userKey=U", "https://h/web/cs?gameKey=K&userKey=U"},
      {"https://h/plain", "https://h/plain"},
  };
  // Only the values of token parameters are masked; the fragment and other parameters such as
  // userKey stay as they are.
  for (const auto& c : cases) EXPECT_EQ(MVMaskURL(c.url), c.shown) << c.url;
}

TEST(MVValueTest, ReadsLooselyTypedValues) {
  struct Case {
    nlohmann::json value;
    long long integer;
    std::string text;
  } cases[] = {
      {"1000", 1000, "1000"},
      {" -1x", -1, " -1x"},
      {-1, -1, "-1"},
      {"abc", 0, "abc"},
      {8443, 8443, "8443"},
      {8443.0, 8443, "8443"},  // a whole number prints without its fraction
      {1.5, 1, "1.5"},
      {true, 1, "1"},
      {nullptr, 0, ""},
      {nlohmann::json::array({1}), 0, ""},
      {"99999999999999999999", 0, "99999999999999999999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MVIntValue(c.value), c.integer) << c.value.dump();
    EXPECT_EQ(MVTextValue(c.value), c.text) << c.value.dump();
  }
  // An absent value reads as 0, and a key looked up in a non-object gives empty text.
  EXPECT_EQ(MVIntValue(std::nullopt), 0);
  EXPECT_EQ(MVTextForKey(nlohmann::json::array(), "k"), "");
}

}  // namespace
