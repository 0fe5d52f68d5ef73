/*
 * Feeds the SDK's platform client malformed server answers and checks that it neither crashes nor
 * hangs. Each operation must end exactly once on its failure path, no server address may be
 * accepted from bad server information, and no log line may exceed MVLog::kMaxLineBytes. The
 * fixture starts a local HTTPS peer: its server-information path serves a good answer, or a body
 * the test chooses, and every /v1.0/ route returns the current hostile body, read under a mutex.
 * The parameterised suite pairs one hostile answer with every operation in operations(). Each
 * check runs answerWith, then signIn, then the operation, then settle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "testsupport/platform_fixture.h"
#include "testsupport/sdk_fixture.h"

namespace {

using json = nlohmann::json;

// Opens depth brackets and closes them again, so nested(3) gives "[[[]]]": valid JSON whose only
// difficulty is its depth. nested(100000) is 200000 characters long.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A JSON object whose "code" and every other field the client reads hold `value`.
std::string everyFieldAs(const json& value) {
  // Every key gets the same value, so one answer gives each field the client reads the same wrong
  // type at once.
  json answer = json::object();
  for (const char* key :
       {"code", "message", "accessToken", "refreshToken", "userKey", "allowNotice", "allowNight",
        "blockInfo", "data", "ServerInfo", "linktoken"})
    answer[key] = value;
  return answer.dump();
}

// Answers no platform server would give: too deep, cut short, huge, not an
// object, and objects with every field of a wrong type.
std::vector<std::pair<std::string, std::string>> hostileAnswers() {
  // 512 << 10 is 524288 characters, so the "huge message" answer produces a failure text far
  // longer than any single log line may be. The size check after the suite relies on this.
  std::vector<std::pair<std::string, std::string>> out = {
      {"deep nesting", nested(100000)},
      {"deep nesting in a field", R"({"code":0,"data":)" + nested(5000) + "}"},
      {"truncated", R"({"code":0,"accessToken":"A","refreshTok)"},
      {"huge string", '"' + std::string(512 << 10, 'x') + '"'},
      {"huge message", R"({"code":500,"message":")" + std::string(512 << 10, 'y') + R"("})"},
      {"list", R"([{"code":0}])"},
      {"null", "null"},
  };
  // Each of these six values becomes one "every field ..." answer, so hostileAnswers() holds 7 + 6
  // = 13 entries, and the suite below has as many instances.
  const std::pair<const char*, json> wrongTypes[] = {
      {"a list", json::array({0})}, {"an object", json::object({{"code", 0}})},
      {"null", json(nullptr)},      {"a flag", json(true)},
      {"a fraction", json(1.5)},    {"a negative number", json(-7)},
  };
  for (const auto& [name, wrong] : wrongTypes)
    out.emplace_back(std::string("every field ") + name, everyFieldAs(wrong));
  return out;
}

// A peer that serves good server information, then answers every platform
// request with the current hostile body.
class HostileAnswerTest : public testsupport::SdkTest {
 protected:
  void SetUp() override {
    // The base setup runs first so that https() and loop() exist before routes are added to the
    // server.
    SdkTest::SetUp();
    MVLog::setEchoEnabled(false);
    auto& s = https().server();
    // An empty infoBody_ serves selfServerInfo(), so a normal setup gets usable addresses. Only
    // the server-information test below sets infoBody_ to something else.
    s.Get(RIDOR::kServerInfoPath, [this](const httplib::Request&, httplib::Response& res) {
      // Handlers run on the server's thread while the test thread swaps bodies, so every read and
      // write of body_ and infoBody_ takes mutex_.
      std::lock_guard lock(mutex_);
      res.set_content(infoBody_.empty() ? selfServerInfo() : infoBody_, "application/json");
    });
    auto hostile = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(body_, "application/json");
    };
    // One handler serves both GET and POST on any path matching the regex under /v1.0/, so every
    // platform request sees the same hostile body.
    s.Get(R"(/v1\.0/.*)", hostile);
    s.Post(R"(/v1\.0/.*)", hostile);
    // Routes must be registered before startServer, and the bundle written before initSDK reads
    // it.
    startServer();
    writeBundle();
    RIDOR::initSDK(std::string("GAMEKEY"), EServiceModeAlpha,
                   std::make_shared<device::ui::ViewController>(), delegate_);
    // Waiting for isGetServerInfo means every test starts with server addresses known. The hostile
    // bodies then reach the operations, not the initial information fetch.
    ASSERT_TRUE(runUntil([] { return RIDOR::sharedManager().isGetServerInfo; }));
  }

  // The body is taken by value and moved in under the lock, so the handler never sees a
  // half-assigned string.
  void answerWith(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  // A signed-in guest with tokens, as every operation expects.
  void signIn() {
    // Provider "1" and both tokens are set, and storePlatformTokens writes them through. Calling
    // this before each operation gives every operation the same signed-in starting state, whatever
    // the previous one left behind.
    auto user = RIDOR::getUser();
    user->provider = "1";
    user->uid = "guest-1";
    user->accessTokenPlatform = "ACCESS-TOKEN-1";
    user->refreshTokenPlatform = "REFRESH-TOKEN-1";
    MVPlatformAPI::storePlatformTokens(*user);
  }
  // Runs until `done` holds and nothing is in flight any more.
  bool settle(const std::function<bool()>& done) {
    // Waits both for the caller's condition and for URLLoader to report no request in flight. A
    // completion alone is not enough, because a second request could still be pending.
    const bool ok =
        runUntil([&] { return done() && device::URLLoader::shared().inFlight() == 0; });
    // One more pass over pending loop work delivers callbacks queued after the last response. A
    // duplicate completion would therefore show up in the count.
    loop().runPending();
    return ok;
  }

  // Guards body_ and infoBody_, which the server thread and the test thread share.
  std::mutex mutex_;
  // Starts as an empty object, so requests made before any answerWith get a syntactically valid
  // answer.
  std::string body_ = "{}";
  std::string infoBody_;
  std::shared_ptr<testsupport::RecordingDelegate> delegate_ =
      std::make_shared<testsupport::RecordingDelegate>();
};

// Each operation with a completion that records its outcome: true for a
// success, false for its failure path.
struct Operation {
  // Used in SCOPED_TRACE and compared by value in the getAccountLinkStatus exception.
  const char* name;
  // Starts the operation and must call the given completion with the outcome it reports.
  std::function<void(std::function<void(bool)>)> run;
};

std::vector<Operation> operations() {
  // Adapts any MVPlatformAPI function whose only parameter is a bool completion. Operations with
  // extra arguments (sendLog, checkLinkAccount) or a different completion are wrapped by hand
  // below.
  auto result = [](auto op) {
    return [op](std::function<void(bool)> done) { op([done](bool ok) { done(ok); }); };
  };
  return {
      {"checkAccessToken", result(&MVPlatformAPI::checkAccessToken)},
      {"getAccessToken", result(&MVPlatformAPI::getAccessToken)},
      {"checkValidAPI", result(&MVPlatformAPI::checkValidAPI)},
      {"sendLog",
       [](auto done) { MVPlatformAPI::sendLog("Test", "text", [done](bool ok) { done(ok); }); }},
      {"login", result(&MVPlatformAPI::login)},
      {"linkAccount", result(&MVPlatformAPI::linkAccount)},
      {"checkLinked", result(&MVPlatformAPI::checkLinked)},
      {"checkLinkAccount",
       [](auto done) {
         MVPlatformAPI::checkLinkAccount(EPlatformTypeFacebook, [done](bool ok) { done(ok); });
       }},
      {"getAccountLinkStatus", result(&MVPlatformAPI::getAccountLinkStatus)},
      {"agreeAllPushNotification",
       [](auto done) {
         // This completion receives the optional answer rather than a flag, so success is decided
         // here as a result code equal to EResultCodeSuccess.
         MVPlatformAPI::agreeAllPushNotification([done](const std::optional<json>& answer) {
           done(MVPlatformAPI::resultCode(answer) == EResultCodeSuccess);
         });
       }},
      {"logout", result(&MVPlatformAPI::logout)},
  };
}

// The parameter is an index into hostileAnswers(), not the answer itself, so the name generator
// below can look up the readable label.
class EveryOperationTest : public HostileAnswerTest,
                           public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EveryOperationTest, EndsOnItsFailurePathOnce) {
  // The answer is copied out of a freshly built vector, so the binding does not refer to a
  // temporary that has been destroyed.
  const auto [answerName, body] = hostileAnswers()[GetParam()];
  {
    // One hostile body serves every operation in this instance.
    answerWith(body);
    for (const auto& op : operations()) {
      SCOPED_TRACE(answerName + " / " + op.name);
      signIn();
      int calls = 0;
      // Starts as true, so EXPECT_FALSE passes only if the completion actually reported a failure.
      bool ok = true;
      // Counting calls catches a completion that fires twice as well as one that never fires.
      op.run([&](bool result) {
        ++calls;
        ok = result;
      });
      // ASSERT stops the instance at the first operation that never completes. Later operations
      // would otherwise run while a stuck request is still in flight.
      ASSERT_TRUE(settle([&] { return calls > 0; }));
      EXPECT_EQ(calls, 1);
      // The link status reads only the entries it finds: an object answer
      // without readable entries still ends with a finished (empty) status.
      if (std::string(op.name) != "getAccountLinkStatus" || body.front() != '{') {
        EXPECT_FALSE(ok);
      }
    }
  }
  // Runs after all operations, so oversized lines from any of them, such as the 524288-character
  // message, fail the check.
  for (const auto& line : MVLog::sharedManager().logs())
    EXPECT_LE(line.size(), MVLog::kMaxLineBytes);
}

// Instances run over indices 0 up to 13, one per hostile answer.
INSTANTIATE_TEST_SUITE_P(Answers, EveryOperationTest,
                         ::testing::Range<std::size_t>(0, hostileAnswers().size()),
                         [](const auto& info) {
                           std::string name = hostileAnswers()[info.param].first;
                           // gtest allows only letters, digits and underscores in parameter names,
                           // so "deep nesting" becomes "deep_nesting".
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_F(HostileAnswerTest, ServerInformationFetchEndsWithoutAddresses) {
  auto answers = hostileAnswers();
  // Adds a fourteenth answer: a readable ServerInfo list whose entries are each of a wrong type,
  // or have fields of wrong types.
  answers.emplace_back("entries of every wrong type",
                       R"({"ServerInfo":[[0],{"type":[0],"ip":{},"port":null},null,true,1.5]})");
  for (const auto& [answerName, body] : answers) {
    SCOPED_TRACE(answerName);
    // Beta mode has no address yet, so a base URL that is still nullopt afterwards shows that none
    // of the answer was accepted.
    RIDOR::setServiceMode(EServiceModeBeta);  // no address for it yet
    {
      std::lock_guard lock(mutex_);
      infoBody_ = body;
    }
    int yes = 0, no = 0;
    // Counts successes and failures separately, because a fetch may report more than once.
    RIDOR::checkServerInfo(RIDOR::serverInfoAddress(), [&](bool ok) { ok ? ++yes : ++no; });
    // The always-true condition makes settle wait only until nothing is in flight.
    ASSERT_TRUE(settle([] { return true; }));
    EXPECT_EQ(RIDOR::getPlatformBaseUrl(), std::nullopt);
    // Only a readable list of entries counts as information (once per entry).
    if (body.rfind(R"({"ServerInfo":[)", 0) != 0) {
      EXPECT_EQ(yes, 0);
    }
  }
}

// Only a code that reads as the whole number 0 is a login success; a code
// that does not read as a whole number in range is a failure the game hears
// with the code of an answer the SDK cannot use (-1002), never with 0.
TEST_F(HostileAnswerTest, OnlyAWholeZeroCodeIsALoginSuccess) {
  // One login per case: the answer body, the single delegate event expected, and the code text the
  // failed-login line must show (nullptr skips that check).
  struct Case {
    const char* body;
    const char* event;
    const char* logged;  // the failed login line's code, as it came
  } cases[] = {
      {R"({"code":0})", "didFinishedLogin", nullptr},
      {R"({"code":"0"})", "didFinishedLogin", nullptr},
      {R"({"code":-0.0})", "didFinishedLogin", nullptr},
      {R"({"code":7})", "didFailedLogin:7", "7"},
      {R"({"code":"7x"})", "didFailedLogin:7", "7x"},
      {R"({"code":100.0})", "didFailedLogin:100", "100"},
      {R"({"code":1e300})", "didFailedLogin:-1002", "1e+300"},
      {R"({"code":-1e300})", "didFailedLogin:-1002", "-1e+300"},
      {R"({"code":-9223372036854775809})", "didFailedLogin:-1002", nullptr},
      {R"({"code":18446744073709551615})", "didFailedLogin:-1002", "18446744073709551615"},
      {R"({"code":4294967296})", "didFailedLogin:-1002", "4294967296"},
      {R"({"code":1.5})", "didFailedLogin:-1002", "1.5"},
      {R"({"code":0.5})", "didFailedLogin:-1002", "0.5"},
      {R"({"code":true})", "didFailedLogin:-1002", "1"},
      {R"({"code":false})", "didFailedLogin:-1002", "0"},
      {R"({"code":null})", "didFailedLogin:-1002", "(null)"},
      {R"({"message":"no code"})", "didFailedLogin:-1002", "(null)"},
      {R"({"code":""})", "didFailedLogin:-1002", ""},
      {R"({"code":"abc"})", "didFailedLogin:-1002", "abc"},
      {R"({"code":"99999999999999999999"})", "didFailedLogin:-1002", "99999999999999999999"},
      {R"({"code":"-99999999999999999999"})", "didFailedLogin:-1002", "-99999999999999999999"},
      {R"({"code":"00000000000000000000000000000000000000000000000000"})", "didFinishedLogin",
       nullptr},
  };
  // For example, 100.0 ends as didFailedLogin:100, while 1.5 and 4294967296 both end as -1002.
  // "7x" reports 7 but is logged as "7x". A fifty-digit string of zeros reads as 0 and succeeds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answerWith(c.body);
    signIn();
    // Logs and events are cleared per case, so each case checks only what its own login produced.
    MVLog::clearLogs();
    delegate_->events.clear();
    bool done = false;
    // The completion's flag is ignored: the outcome checked here is the delegate event.
    MVPlatformAPI::login([&](bool) { done = true; });
    ASSERT_TRUE(settle([&] { return done; }));
    EXPECT_EQ(delegate_->events, std::vector<std::string>{c.event});
    if (c.logged) {
      const auto log = MVLog::sharedManager().logText().value_or("");
      // The trailing newline anchors the match, so the expected code "7" cannot match a line that
      // logs "7x".
      EXPECT_NE(log.find(std::string("[excuteLoginEvent] failed login : ") + c.logged + "\n"),
                std::string::npos)
          << log;
    }
  }
}

// Both the [login] and [excuteLoginEvent] lines must show the code as received. 902.0 is shown as
// 902, and an absent or null code is shown as "(null)".
TEST_F(HostileAnswerTest, CodeIsLoggedAsItCame) {
  struct Case {
    const char* body;
    const char* shown;
  } cases[] = {
      {R"({"code":"7x"})", "7x"},
      {R"({"message":"no code"})", "(null)"},
      {R"({"code":null})", "(null)"},
      {R"({"code":902.0})", "902"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answerWith(c.body);
    signIn();
    MVLog::clearLogs();
    bool done = false;
    MVPlatformAPI::login([&](bool) { done = true; });
    ASSERT_TRUE(settle([&] { return done; }));
    const auto log = MVLog::sharedManager().logText().value_or("");
    // Each line is matched with its trailing newline, so a longer code on the same line does not
    // count.
    EXPECT_NE(log.find(std::string("[login] code : ") + c.shown + "\n"), std::string::npos);
    EXPECT_NE(log.find(std::string("[excuteLoginEvent] code : ") + c.shown + "\n"),
              std::string::npos);
  }
  // codeText is also checked directly: no answer at all gives "(null)", the same text as an answer
  // without a code.
  EXPECT_EQ(MVPlatformAPI::codeText(std::nullopt), "(null)");
}

}  // namespace
