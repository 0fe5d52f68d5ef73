/*
 * Drives the two load-test runs and fills their records. `start` stamps the index and start time.
 * The transport's answer then sets the code, message and result, `finish` stamps the end time and
 * latency, and `end` marks the record final, calls the completion and hands the record to the
 * reporter. A run given up on goes through `endWithoutAnswer` instead. The ended flag makes any
 * later answer return at once, so each record is completed only once.
 */
#include "harness/MVTestBaseActor.h"

#include <cstdlib>

#include "device/foundation/run_loop.h"
#include "harness/MVTestAPI.h"
#include "harness/MVTestReporter.h"
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/MVValue.h"
#include "sdk/platform/MVPlatformAPI.h"

namespace {
using Answer = std::optional<nlohmann::json>;

// Answers the masked dump of an answer for the log, or "(null)" when there is no answer at all.
std::string maskedAnswer(const Answer& answer) {
  return answer ? MVMaskJSONText(answer->dump()) : std::string("(null)");
}

// A record keeps at most this much of an answer's text, so that a huge
// answer is not kept whole for every run (the report shows its start).
constexpr std::size_t kMaxRecordTextBytes = 4096;

// The text of one key, cut to kMaxRecordTextBytes; callers treat an empty result as absent and
// keep what the record already holds.
std::string recordText(const nlohmann::json& answer, const char* key) {
  return MVLog::capped(MVTextForKey(answer, key), kMaxRecordTextBytes);
}

// "code" as text when present, and the integer it reads as.
std::optional<std::string> codeText(const nlohmann::json& answer) {
  // An answer that is not an object, or has no "code", leaves the record's code as it was, which
  // may still be empty.
  if (!answer.is_object() || !answer.contains("code")) return std::nullopt;
  return MVLog::capped(MVTextValue(answer["code"]), kMaxRecordTextBytes);
}
}  // namespace

bool MVTestBaseActor::isPassed() const {
  return result == "Passed";
}

void MVTestBaseActor::start(int i) {
  // Samples the clock once, so the start timestamp and the start date describe the same moment;
  // run 7 gets the index text "7".
  index = MVFormat("%d", i);
  const auto now = realNow();
  startTimestamps = MVFormat("%f", MVUtil::getTimestamp(now));
  startDates = MVUtil::getDateAndTime(now);
}

void MVTestBaseActor::finish() {
  const auto now = realNow();
  endTimestamps = MVFormat("%f", MVUtil::getTimestamp(now));
  endDates = MVUtil::getDateAndTime(now);
  // The difference of the two formatted timestamps read back as numbers: start "100.250000" and
  // end "100.750000" give "0.500000". It covers everything between start and finish, so both
  // stages for a logout run.
  latency = MVFormat("%f", std::strtod(endTimestamps.c_str(), nullptr) -
                               std::strtod(startTimestamps.c_str(), nullptr));
}

void MVTestBaseActor::failWithoutAnswer() {
  result = "Failed";
  responseCode = "-1002";
  responseMessage = "response message is none.";
  finish();
}

bool MVTestBaseActor::endWithoutAnswer() {
  // Only the first ending counts: an actor already ended by its own answer returns false. This
  // path never calls `end`, so the caller must hand the record to the reporter itself.
  if (ended_) return false;
  ended_ = true;
  failWithoutAnswer();
  return true;
}

void MVTestBaseActor::end(const std::shared_ptr<MVTestBaseActor>& actor,
                          const MVResultHandler& handler, bool passed) {
  // The flag is set before the completion runs, and the completion may end the whole test; the
  // reporter takes the record only after it.
  actor->ended_ = true;
  if (handler) handler(passed);
  MVTestReporter::pushLog(actor);
}

void MVTestActorLogin::run(int i, MVResultHandler handler) {
  start(i);
  auto self = shared_from_this();
  // The request leaves from the main run loop after `run` returns; the captured self keeps the
  // actor alive until its answer arrives.
  device::RunLoop::main().post([self, i, handler] {
    MVTestAPI::loginGuest([self, i, handler](const Answer& answer) {
      if (self->hasEnded()) return;  // given up on: the record is final
      if (!answer) {
        self->failWithoutAnswer();
        return end(self, handler, false);
      }
      if (auto code = codeText(*answer)) self->responseCode = *code;
      const std::string message = recordText(*answer, "message");
      if (!message.empty()) self->responseMessage = message;
      self->finish();
      MVLog::pushLog("[%d] response : %@", i, maskedAnswer(answer));
      const bool passed = MVTestAPI::succeeded(answer);
      self->result = passed ? "Passed" : "Failed";
      end(self, handler, passed);
    });
  });
}

void MVTestActorLogout::run(int i, MVResultHandler handler) {
  linkToken.clear();
  start(i);
  auto self = shared_from_this();
  device::RunLoop::main().post([self, handler] {
    MVTestAPI::loginGuest([self, handler](const Answer& answer) {
      if (self->hasEnded()) return;  // given up on: the record is final
      if (!answer) {
        self->failWithoutAnswer();
        return end(self, handler, false);
      }
      const std::string link = MVTextForKey(*answer, "linktoken");
      const std::string key = MVTextForKey(*answer, "userkey");
      if (!link.empty()) self->linkToken = link;
      if (!key.empty()) self->userKey = key;
      if (auto code = codeText(*answer)) self->responseCode = *code;
      const bool loggedIn = MVTestAPI::succeeded(answer);
      self->result = loggedIn ? "Passed" : "Failed";
      const std::string message = recordText(*answer, "message");
      if (!message.empty()) self->responseMessage = message;
      // A failed login ends the run with the login's code and message; no logout is sent.
      if (!loggedIn) {
        self->result = "Failed";
        self->finish();
        return end(self, handler, false);
      }
      // The record now describes the logout stage.
      self->responseCode.clear();
      self->responseMessage.clear();
      // The logout is sent with this answer's token. The end time is taken only after the logout
      // answers, so the latency spans both requests.
      MVTestAPI::logoutGuest(self->userKey, link, [self, handler](const Answer& logoutAnswer) {
        if (self->hasEnded()) return;
        if (!logoutAnswer) {
          self->failWithoutAnswer();
          return end(self, handler, false);
        }
        if (auto code = codeText(*logoutAnswer)) self->responseCode = *code;
        const std::string message = recordText(*logoutAnswer, "message");
        if (!message.empty()) self->responseMessage = message;
        self->finish();
        const bool passed = MVTestAPI::succeeded(logoutAnswer);
        self->result = passed ? "Passed" : "Failed";
        end(self, handler, passed);
      });
    });
  });
}
