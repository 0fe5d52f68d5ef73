#pragma once

#include <chrono>
#include <string>

#include "sdk/core/MVTypes.h"

// One run of the load test and its result record: eleven texts, all empty
// until the run fills them.
class MVTestBaseActor {
 public:
  virtual ~MVTestBaseActor() = default;

  std::string dates;
  std::string type;
  std::string index;
  std::string result;
  std::string responseCode;
  std::string responseMessage;
  std::string startTimestamps;
  std::string endTimestamps;
  std::string startDates;
  std::string endDates;
  std::string latency;

  // The time a record's dates and latency are taken from: the real clock,
  // whatever drives the run loop, since a load test measures how long the
  // server takes (a manual clock only lets the app's own delays pass at
  // once).
  static std::chrono::system_clock::time_point realNow() {
    return std::chrono::system_clock::now();
  }

  // Starts the run with index `i`; `handler` receives whether it passed.
  virtual void run(int i, MVResultHandler handler) = 0;

  // Whether the record counts as passed: its run passed (its code read as 0,
  // or it had none), as its log line says.
  bool isPassed() const;

  // Whether the run has ended: its record is final and was handed on.
  bool hasEnded() const { return ended_; }
  // Ends a run that has not answered (the test gives up on it): the record
  // becomes a failure without an answer and is final. An answer that comes
  // later is ignored, so the run is never recorded twice. False when the
  // run had already ended.
  bool endWithoutAnswer();

 protected:
  void start(int i);
  void finish();
  // A run without an answer.
  void failWithoutAnswer();
  // The last step of every run that ends with its own answer (or the lack
  // of one): the record becomes final, then the completion, then the
  // reporter.
  static void end(const std::shared_ptr<MVTestBaseActor>& actor, const MVResultHandler& handler,
                  bool passed);

 private:
  bool ended_ = false;
};

// A guest login ("FT-A1").
class MVTestActorLogin : public MVTestBaseActor,
                         public std::enable_shared_from_this<MVTestActorLogin> {
 public:
  void run(int i, MVResultHandler handler) override;
};

// A guest login followed by a logout ("FT-A2").
class MVTestActorLogout : public MVTestBaseActor,
                          public std::enable_shared_from_this<MVTestActorLogout> {
 public:
  std::string linkToken;
  std::string userKey;
  void run(int i, MVResultHandler handler) override;
};
