/*
 * Drives MVNetwork against a local HTTPS server whose routes SetUp registers: a 500 with a JSON
 * body, a JSON list, a 204 with no body, a very deeply nested body, and a POST echo that sends
 * back the request body and chosen headers as JSON. Each asynchronous test passes sendAsyncRequest
 * a completion built by recorder, which copies the four completion arguments and the calling
 * thread into an Outcome. wait then runs the event loop until that completion has run. Depth
 * limits are checked directly through MVNetwork::parse, and the blocking path through
 * sendSyncRequest's return value.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "sdk/core/MVLog.h"
#include "sdk/core/MVNetwork.h"
#include "testsupport/sdk_fixture.h"

namespace {

// Holds what one completion saw. calls lets a test demand exactly one call, onMain records whether
// it ran on the loop's main thread, and each optional keeps its argument as passed, nullopt when
// absent.
struct Outcome {
  int calls = 0;
  bool onMain = false;
  std::optional<device::URLResponse> response;
  std::optional<std::string> data;
  std::optional<nlohmann::json> answer;
  std::optional<MVError> error;
};

class NetworkTest : public testsupport::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // Log lines are still collected with echo off; the masking test reads them back through
    // logText.
    MVLog::setEchoEnabled(false);
    auto& s = https().server();
    s.Get("/json500", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content(R"({"code":901,"message":"expired"})", "application/json");
    });
    s.Get("/list", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"([{"agreeType":"001"}])", "application/json");
    });
    // A 204 with no body gives the empty-body test an empty data string, so parsing has nothing to
    // read.
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/deep", [](const httplib::Request&, httplib::Response& res) {
      // Builds 30000 nested lists, far past kMaxAnswerDepth, so the response must come back as
      // kErrorTooDeep rather than as an answer.
      res.set_content(std::string(30000, '[') + std::string(30000, ']'), "application/json");
    });
    // echoes is bumped in this server handler and read by the test body, which is why it is
    // atomic. The line-break test relies on it to show the request never arrived.
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++echoes;
      nlohmann::json out{{"body", req.body},
                         {"accept", req.get_header_value("Accept")},
                         {"contentType", req.get_header_value("Content-Type")},
                         {"token", req.get_header_value("x-user-token")}};
      res.set_content(out.dump(), "application/json");
    });
    // Every route is registered before the server starts.
    startServer();
  }

  // The lambda captures the Outcome by reference, so the Outcome must outlive the request. Each
  // test keeps it in scope until wait and any runPending have returned.
  MVNetworkHandler recorder(Outcome& o) {
    return
        [this, &o](const auto& response, const auto& data, const auto& answer, const auto& error) {
          ++o.calls;
          o.onMain = loop().isMainThread();
          o.response = response;
          o.data = data;
          o.answer = answer;
          o.error = error;
        };
  }
  void wait(Outcome& o) {
    // An ASSERT inside a helper only leaves the helper. After a timeout the calling test goes on
    // and its own checks fail.
    ASSERT_TRUE(runUntil([&] { return o.calls > 0; }));
  }
  std::atomic<int> echoes{0};
};

// Repeats open depth times and then close depth times, so nested(3) gives "[[[]]]".
std::string nested(std::size_t depth, const std::string& open = "[",
                   const std::string& close = "]") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// A 500 status does not count as a failure. The JSON body still arrives as the answer with no
// error, and the status is only visible through response.
TEST_F(NetworkTest, ErrorStatusWithJsonBodyReachesTheCompletionAsTheAnswer) {
  Outcome o;
  MVNetwork::sendAsyncRequest(https().baseUrl() + "/json500", recorder(o));
  wait(o);
  EXPECT_TRUE(o.onMain);
  ASSERT_TRUE(o.response);
  EXPECT_EQ(o.response->statusCode, 500);
  ASSERT_TRUE(o.answer);
  EXPECT_EQ((*o.answer)["code"], 901);
  EXPECT_FALSE(o.error);
}

TEST_F(NetworkTest, ListBodyIsHandedOverAsAList) {
  Outcome o;
  MVNetwork::sendAsyncRequest(https().baseUrl() + "/list", "GET", recorder(o));
  wait(o);
  ASSERT_TRUE(o.answer);
  EXPECT_TRUE(o.answer->is_array());
}

// Expects data to be present but empty, answer to be absent, and error to be set, because empty
// text does not parse.
TEST_F(NetworkTest, EmptyBodyGivesNoAnswerAndAParseError) {
  Outcome o;
  MVNetwork::sendAsyncRequest(https().baseUrl() + "/empty", recorder(o));
  wait(o);
  ASSERT_TRUE(o.response);
  EXPECT_EQ(o.data, "");
  EXPECT_FALSE(o.answer);
  EXPECT_TRUE(o.error);
}

// Covers three transport failures: an offline network, a refused connection to port 1, and a
// server certificate that is not trusted because no CA file is set. Each must call the completion
// once, on the main thread, with all four arguments absent.
TEST_F(NetworkTest, TransportFailuresGiveFourEmptyValuesOnceOnTheMainQueue) {
  struct Case {
    const char* name;
    std::string url;
    bool offline;
    bool trustLocalCA;
  } cases[] = {
      {"offline", https().baseUrl() + "/list", true, true},
      {"refused", "https://127.0.0.1:1/x", false, true},
      {"untrusted certificate", https().baseUrl() + "/list", false, false},
  };
  for (const auto& c : cases) {
    setNetwork(c.offline ? device::NetworkKind::Offline : device::NetworkKind::WiFi);
    // nullopt clears the CA file, so the local server's certificate is rejected in the third case
    // only.
    device::URLLoader::shared().setCAFile(c.trustLocalCA ? std::optional(https().caFile())
                                                         : std::nullopt);
    Outcome o;
    MVNetwork::sendAsyncRequest(c.url, recorder(o));
    wait(o);
    // Flushes anything still queued while o is in scope, so a second completion call would be
    // counted before the check.
    loop().runPending();
    EXPECT_EQ(o.calls, 1) << c.name;
    EXPECT_TRUE(o.onMain) << c.name;
    EXPECT_FALSE(o.response || o.data || o.answer || o.error) << c.name;
  }
}

TEST_F(NetworkTest, SendsJsonFieldsCallerHeadersAndBodyAndMasksSecretsInTheLog) {
  Outcome o;
  MVNetwork::sendAsyncRequest(
      https().baseUrl() + "/echo", "POST", MVHeaders{{"x-user-token", "TOKEN-abcdefgh-1234"}},
      std::string(R"({"refreshToken":"REFRESH-abcdefgh-5678","idpKey":"1"})"), recorder(o));
  wait(o);
  ASSERT_TRUE(o.answer);
  EXPECT_EQ((*o.answer)["accept"], "application/json");
  EXPECT_EQ((*o.answer)["contentType"], "application/json");
  EXPECT_EQ((*o.answer)["token"], "TOKEN-abcdefgh-1234");
  EXPECT_EQ((*o.answer)["body"], R"({"refreshToken":"REFRESH-abcdefgh-5678","idpKey":"1"})");
  // The request and body lines must reach the log, but neither the header token nor the refresh
  // token in the body may appear in it.
  const auto text = MVLog::sharedManager().logText().value_or("");
  EXPECT_NE(text.find("[sendAsyncRequest] request : "), std::string::npos);
  EXPECT_NE(text.find("\nbody : "), std::string::npos);
  EXPECT_EQ(text.find("REFRESH-abcdefgh-5678"), std::string::npos) << text;
  EXPECT_EQ(text.find("TOKEN-abcdefgh-1234"), std::string::npos) << text;
}

// Needs no server because parse works on text alone. The cases show that exactly kMaxAnswerDepth
// levels parse, one more level fails, 100000 levels fail rather than crash, brackets inside string
// values do not count towards the depth, and cut-off text fails.
TEST(NetworkParseTest, AnswersNestedDeeperThanTheLimitAreMalformed) {
  const std::size_t limit = MVNetwork::kMaxAnswerDepth;
  struct Case {
    const char* name;
    std::string text;
    bool parsed;
  } cases[] = {
      {"lists at the limit", nested(limit), true},
      {"lists past the limit", nested(limit + 1), false},
      {"objects past the limit", nested(limit + 1, R"({"a":)", "}"), false},
      {"deep enough to overflow the stack", nested(100000), false},
      {"brackets inside texts do not count",
       R"({"a":")" + std::string(200, '[') + R"(\"[[[[","b":[1]})", true},
      {"truncated", R"({"code":0,"accessToken":"A)", false},
  };
  for (const auto& c : cases) {
    // In every case exactly one of answer and error is set.
    auto [answer, error] = MVNetwork::parse(c.text);
    EXPECT_EQ(answer.has_value(), c.parsed) << c.name;
    EXPECT_EQ(error.has_value(), !c.parsed) << c.name;
  }
}

TEST_F(NetworkTest, DeeplyNestedAnswerReachesTheCompletionAsNoAnswer) {
  Outcome o;
  MVNetwork::sendAsyncRequest(https().baseUrl() + "/deep", recorder(o));
  wait(o);
  ASSERT_TRUE(o.response);
  EXPECT_FALSE(o.answer);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, MVNetwork::kErrorTooDeep);
}

// A header value containing CR LF must fail the request before it is sent: all four arguments are
// absent and the echo handler never runs.
TEST_F(NetworkTest, TokenWithALineBreakFailsTheRequestAndStaysWithItsOrigin) {
  Outcome o;
  MVNetwork::sendAsyncRequest(https().baseUrl() + "/echo", "POST",
                              MVHeaders{{"x-user-token", "TOKEN\r\nx-injected: 1"}},
                              std::string("{}"), recorder(o));
  wait(o);
  EXPECT_FALSE(o.response || o.data || o.answer || o.error);
  EXPECT_EQ(echoes, 0);
  // The caller's fields are never sent on to another origin by a redirect.
  const auto request =
      MVNetwork::buildRequest("https://h/x", "GET", MVHeaders{{"x-user-token", "T"}}, std::nullopt);
  // buildRequest records the caller's header names as origin-only headers. Here that list is
  // exactly the single name passed in.
  EXPECT_EQ(request.originOnlyHeaders, std::vector<std::string>{"x-user-token"});
}

// sendSyncRequest returns true whenever a response arrived, even with status 500, and false when
// the connection is refused. In both cases the completion has already run once when it returns, so
// no runUntil is needed.
TEST_F(NetworkTest, SynchronousRequestJudgesByTheResponse) {
  Outcome o;
  EXPECT_TRUE(
      MVNetwork::sendSyncRequest(https().baseUrl() + "/json500", "GET", std::nullopt, recorder(o)));
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ((*o.answer)["code"], 901);
  Outcome failed;
  EXPECT_FALSE(
      MVNetwork::sendSyncRequest("https://127.0.0.1:1/", "GET", std::nullopt, recorder(failed)));
  EXPECT_EQ(failed.calls, 1);
  EXPECT_FALSE(failed.response || failed.answer);
}

}  // namespace
