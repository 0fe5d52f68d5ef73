/*
 * Tests URLLoader against an HTTP server on loopback and, where TLS is needed, an HTTPS test
 * server. The fixture registers routes that echo what arrived, fail, stall, redirect or answer
 * large bodies, and echoes_ counts every request that reached "/echo". fetch sends through the
 * shared loader and spins the main run loop until the completion arrives. The tests cover headers
 * and bodies, error statuses versus transport failures, the size limit, offline mode, concurrency
 * and per-host connection slots, header-injection rejection, redirect rules and CA-file handling.
 */
#include "device/foundation/url_loader.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "testsupport/https_server.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace {

// A plain HTTP server on loopback with a few routes for the transport.
class UrlLoaderTest : public testsupport::DeviceTest {
 protected:
  // Routes must be registered before the server starts listening. pollUntil waits for is_running
  // so that the first request does not race the listener thread.
  void SetUp() override {
    DeviceTest::SetUp();
    // Reflects the method, body, Accept and token fields as JSON, so a test can see exactly what
    // the loader sent.
    server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++echoes_;
      nlohmann::json out{{"method", req.method},
                         {"body", req.body},
                         {"accept", req.get_header_value("Accept")},
                         {"token", req.get_header_value("x-user-token")}};
      res.set_content(out.dump(), "application/json");
    });
    server_.Get("/status", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_header("X-Kind", "error");
      res.set_content(R"({"code":901})", "application/json");
    });
    // Sleeps longer than the 0.2 s time-out used in the transport-failure test, so curl's time-out
    // fires first.
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      res.set_content("late", "text/plain");
    });
    // Answers with a redirect to "u" of status "status" (302 unless given).
    auto redirect = [](const httplib::Request& req, httplib::Response& res) {
      // For example, "/to?status=307&u=..." answers 307 to u, and without a status parameter the
      // answer is 302.
      const auto status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 302;
      res.set_redirect(req.get_param_value("u"), status);
    };
    server_.Get("/to", redirect);
    server_.Post("/to", redirect);
    // Redirects to itself forever, so only the loader's kMaxRedirects limit ends the chain.
    server_.Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(url("/loop"), 302);
    });
    // The GET variant carries no body field; it serves redirect targets reached as GET, such as
    // after a 303.
    server_.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++echoes_;
      nlohmann::json out{{"method", req.method},
                         {"accept", req.get_header_value("Accept")},
                         {"token", req.get_header_value("x-user-token")}};
      res.set_content(out.dump(), "application/json");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
    server_.set_keep_alive_timeout(1);
    // The server binds to a free port chosen by the system; url() builds every address from port_.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    ASSERT_TRUE(testsupport::pollUntil([&] { return server_.is_running(); }));
  }
  // stop must come first: listen_after_bind returns only after stop, so joining without it would
  // block forever.
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The completion is posted to the main loop by default, so runUntil must pump that loop. If
  // nothing arrives in time the expectations fail and an empty result is returned rather than
  // throwing.
  device::URLResult fetch(device::URLRequest req) {
    std::optional<device::URLResult> got;
    bool onMain = false;
    device::URLLoader::shared().sendAsynchronous(std::move(req), [&](device::URLResult r) {
      onMain = loop().isMainThread();
      got = std::move(r);
    });
    EXPECT_TRUE(runUntil([&] { return got.has_value(); }));
    EXPECT_TRUE(onMain);
    return got.value_or(device::URLResult{});
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because route handlers run on the server's own threads while the test reads the count.
  std::atomic<int> echoes_{0};  // requests that reached "/echo"
};

TEST_F(UrlLoaderTest, SendsMethodHeadersAndBodyAndHandsBackTheAnswer) {
  device::URLRequest req{url("/echo"), "POST"};
  req.setHeader("Accept", "application/json");
  req.setHeader("x-user-token", "T1");
  req.setHeader("X-USER-TOKEN", "T2");  // field names are case-insensitive: replaces
  req.body = R"({"a":"1"})";
  auto r = fetch(req);
  // Expected to carry a response and no error, since a normal answer succeeds.
  ASSERT_TRUE(r.response);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.response->statusCode, 200);
  auto j = nlohmann::json::parse(r.data);
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["body"], R"({"a":"1"})");
  EXPECT_EQ(j["accept"], "application/json");
  EXPECT_EQ(j["token"], "T2");
}

// configure sends an empty body with "Content-Length: 0" for a POST without a body, so the server
// sees an empty body.
TEST_F(UrlLoaderTest, PostWithoutBodySaysItsLengthIsZero) {
  device::URLRequest req{url("/echo"), "POST"};
  req.timeoutSeconds = 3;
  auto r = fetch(req);
  ASSERT_TRUE(r.response) << (r.error ? r.error->message : "");
  EXPECT_EQ(nlohmann::json::parse(r.data)["body"], "");
}

TEST_F(UrlLoaderTest, ErrorStatusIsAnAnswerNotAFailure) {
  auto r = fetch({url("/status")});
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->statusCode, 500);
  // The response lookup ignores case, so "x-kind" finds the server's "X-Kind".
  EXPECT_EQ(r.response->header("x-kind"), "error");
  EXPECT_EQ(r.data, R"({"code":901})");
}

// A time-out, a refused port and a non-HTTP scheme all end with an error, no response and no data;
// file: is refused because the handle allows only http and https.
TEST_F(UrlLoaderTest, TransportFailuresComeBackAsErrorsWithoutResponse) {
  struct Case {
    const char* name;
    device::URLRequest request;
    int code;
  };
  device::URLRequest slow{url("/slow")};
  slow.timeoutSeconds = 0.2;
  std::vector<Case> cases = {
      {"refused", {"http://127.0.0.1:1/"}, device::URLError::CannotConnectToHost},
      {"timeout", slow, device::URLError::TimedOut},
      {"scheme", {"file:///etc/passwd"}, device::URLError::UnsupportedURL},
  };
  for (auto& c : cases) {
    auto r = fetch(c.request);
    EXPECT_FALSE(r.response) << c.name;
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.error->code, c.code) << c.name;
    EXPECT_TRUE(r.data.empty()) << c.name;
  }
}

// A private loader with a 1024-byte limit: onBody refuses the 4096-byte body, curl stops with a
// write error, and tooLarge turns that into DataLengthExceedsMaximum.
TEST_F(UrlLoaderTest, AnswerLargerThanTheLimitFails) {
  device::URLLoader loader;
  loader.setMaxResponseBytes(1024);
  auto r = loader.sendSynchronous({url("/big")});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, device::URLError::DataLengthExceedsMaximum);
}

// When offline, the failure is posted to the queue rather than called in place, so it arrives only
// once runPending runs it; the synchronous path fails at once.
TEST_F(UrlLoaderTest, OfflineDeviceFailsOnceOnTheMainQueueWithoutSending) {
  setNetwork(device::NetworkKind::Offline);
  int calls = 0;
  std::optional<device::URLResult> got;
  device::URLLoader::shared().sendAsynchronous({url("/echo"), "POST"}, [&](device::URLResult r) {
    ++calls;
    got = r;
  });
  EXPECT_EQ(calls, 0);  // never synchronously
  loop().runPending();
  ASSERT_EQ(calls, 1);
  ASSERT_TRUE(got->error);
  EXPECT_EQ(got->error->code, device::URLError::NotConnectedToInternet);
  EXPECT_EQ(device::URLLoader::shared().sendSynchronous({url("/echo")}).error->code,
            device::URLError::NotConnectedToInternet);
}

// All callbacks run on the main loop, so done and ok need no locking. Each callback checks that
// its own body came back, which catches answers mixed up between requests.
TEST_F(UrlLoaderTest, ManyConcurrentRequestsAllComplete) {
  constexpr int kCount = 50;
  int done = 0, ok = 0;
  for (int i = 0; i < kCount; ++i) {
    device::URLRequest req{url("/echo"), "POST"};
    req.body = std::to_string(i);
    device::URLLoader::shared().sendAsynchronous(req, [&, i](device::URLResult r) {
      ++done;
      if (r.response && nlohmann::json::parse(r.data)["body"] == std::to_string(i)) ++ok;
    });
  }
  EXPECT_TRUE(runUntil([&] { return done == kCount; }));
  EXPECT_EQ(ok, kCount);
}

// 100 requests sent at once to a server that takes 500 ms per answer: the
// queue takes about 8.5 s over six connections, longer than each request's
// time-out. Every request still succeeds, because its time-out only starts
// when it gets a connection; the server never sees more than the per-host
// limit of requests at once, and the connections are kept for later ones.
TEST_F(UrlLoaderTest, QueuedRequestsTimeOutOnlyFromWhenTheyGetAConnection) {
  constexpr int kCount = 100;
  // The slow route answers over TLS. busy and mostBusy record the peak number of handlers running
  // at once, and connections records each distinct client address and port pair.
  testsupport::HttpsServer slow(tempPath() / "tls");
  std::mutex mutex;
  int busy = 0, mostBusy = 0;
  std::set<std::string> connections;
  slow.server().Post("/slow", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      mostBusy = std::max(mostBusy, ++busy);
      connections.insert(req.remote_addr + ":" + std::to_string(req.remote_port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
      std::lock_guard lock(mutex);
      --busy;
    }
    res.set_content(req.body, "text/plain");
  });
  // The loader's connections are opened first, all at once: each "/open"
  // request is held until all of them have arrived, so each has its own
  // connection. The timed requests then find them open and wait only for
  // their answers (six TLS handshakes at once can take seconds in a sanitizer
  // build on a busy machine, which is not what this test is about).
  constexpr std::size_t kSlots = device::URLLoader::kMaxConnectionsPerHost;
  std::condition_variable allArrived;
  std::size_t arrived = 0;
  slow.server().Post("/open", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    if (++arrived == kSlots) allArrived.notify_all();
    // wait_for is bounded by kWaitLimit, so a missing "/open" request cannot hang the server
    // threads forever.
    allArrived.wait_for(lock, testsupport::kWaitLimit, [&] { return arrived >= kSlots; });
    res.set_content("open", "text/plain");
  });
  // Lets the server keep each connection open for every request in the test, so requests reuse the
  // opened connections instead of reconnecting.
  slow.server().set_keep_alive_max_count(kCount + kSlots);
  ASSERT_TRUE(slow.start());
  device::URLLoader loader;
  // The loader trusts the test server's CA in addition to the system store.
  loader.setCAFile(slow.caFile());
  std::size_t opened = 0;
  for (std::size_t i = 0; i < kSlots; ++i) {
    loader.sendAsynchronous({slow.baseUrl() + "/open", "POST"}, [&](device::URLResult r) {
      EXPECT_FALSE(r.error) << r.error->message;
      ++opened;
    });
  }
  // Only once all kSlots connections are open do the timed requests start.
  ASSERT_TRUE(runUntil([&] { return opened == kSlots; }));

  int done = 0;
  std::vector<std::string> failures;
  for (int i = 0; i < kCount; ++i) {
    device::URLRequest req{slow.baseUrl() + "/slow", "POST"};
    req.body = std::to_string(i);
    // Three seconds is far below the time the whole queue needs, so the test passes only if the
    // time-out starts when a request gets a slot.
    req.timeoutSeconds = 3;
    loader.sendAsynchronous(req, [&, i](device::URLResult r) {
      ++done;
      if (r.error)
        failures.push_back(std::to_string(i) + ": " + r.error->message);
      else if (r.data != std::to_string(i))
        failures.push_back(std::to_string(i) + ": answered " + r.data);
    });
  }
  ASSERT_TRUE(runUntil([&] { return done == kCount; }));
  // gtest builds the failure message only when the expectation fails, so front() is reached only
  // with a non-empty vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first " << failures.front();
  std::lock_guard lock(mutex);
  // The peak number of concurrent handlers and the number of distinct client connections must each
  // stay within the per-host limit.
  EXPECT_LE(mostBusy, static_cast<int>(device::URLLoader::kMaxConnectionsPerHost));
  EXPECT_LE(connections.size(), device::URLLoader::kMaxConnectionsPerHost);
}

// The cases cover CR and LF together, LF alone, CR alone, a line break inside the name, and an
// embedded NUL. invalidHeader rejects each one before a handle is set up.
TEST_F(UrlLoaderTest, HeaderFieldWithALineBreakFailsTheRequestBeforeItIsSent) {
  const std::pair<std::string, std::string> fields[] = {
      {"x-user-token", "T\r\nx-injected: 1"},
      {"x-user-token", "T\nx-injected: 1"},
      {"x-user-token", "T\rx"},
      {"x-user\r\nx-injected", "1"},
      {"x-user-token", std::string("T\0x", 3)},
  };
  for (const auto& [name, value] : fields) {
    device::URLRequest req{url("/echo"), "POST"};
    req.setHeader(name, value);
    auto r = fetch(req);
    EXPECT_FALSE(r.response);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, device::URLError::BadRequest);
    // The synchronous path runs its own check, so both paths are tested with the same request.
    auto s = device::URLLoader::shared().sendSynchronous(req);
    EXPECT_FALSE(s.response);
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->code, device::URLError::BadRequest);
  }
  // Zero proves that no rejected request reached the server by either path.
  EXPECT_EQ(echoes_, 0);
}

// originOf compares scheme, host and port. The origin-only list is matched without regard to case,
// so "X-User-Token" removes the "x-user-token" field.
TEST_F(UrlLoaderTest, RedirectsKeepOriginOnlyFieldsAtTheirOrigin) {
  // "localhost" and "127.0.0.1" are the same server but not the same origin.
  const std::string elsewhere = "http://localhost:" + std::to_string(port_) + "/echo";
  struct Case {
    const char* name;
    std::string target;
    const char* method;
    int status;
    const char* seenMethod;
    const char* seenToken;
  } cases[] = {
      {"same origin", url("/echo"), "GET", 302, "GET", "T1"},
      {"same origin, 307 repeats the POST", url("/echo"), "POST", 307, "POST", "T1"},
      {"other origin", elsewhere, "GET", 302, "GET", ""},
      {"other origin, 307", elsewhere, "POST", 307, "POST", ""},
      {"303 goes on as GET", url("/echo"), "POST", 303, "GET", "T1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is encoded as a query parameter so that its own "?" and "&" survive inside the
    // "u" value.
    device::URLRequest req{url("/to?status=" + std::to_string(c.status) +
                               "&u=" + httplib::detail::encode_query_param(c.target)),
                           c.method};
    req.setHeader("Accept", "application/json");
    req.setHeader("x-user-token", "T1");
    req.originOnlyHeaders = {"X-User-Token"};
    if (std::string(c.method) == "POST") req.body = "{}";
    // Each case is sent both through the network thread and synchronously, since each path follows
    // redirects hop by hop.
    for (const auto& r : {fetch(req), device::URLLoader::shared().sendSynchronous(req)}) {
      ASSERT_TRUE(r.response) << (r.error ? r.error->message : "");
      EXPECT_EQ(r.response->url, c.target);
      const auto seen = nlohmann::json::parse(r.data);
      EXPECT_EQ(seen["method"], c.seenMethod);
      EXPECT_EQ(seen["token"], c.seenToken);
      EXPECT_EQ(seen["accept"], "application/json");  // only origin-only fields stay behind
    }
  }
}

// The shared loader is made to trust the test CA for this test and reset at the end, because the
// shared loader outlives the test.
TEST_F(UrlLoaderTest, RedirectFromHttpsToHttpAndEndlessRedirectsFail) {
  testsupport::HttpsServer secure(tempPath() / "tls");
  secure.server().Get("/down", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(url("/echo"), 302);
  });
  ASSERT_TRUE(secure.start());
  device::URLLoader::shared().setCAFile(secure.caFile());
  device::URLRequest down{secure.baseUrl() + "/down"};
  down.setHeader("x-user-token", "T1");
  // The https-to-http hop is refused before anything is sent to it, so echoes_ stays zero.
  for (const auto& r : {fetch(down), device::URLLoader::shared().sendSynchronous(down)}) {
    EXPECT_FALSE(r.response);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, device::URLError::SecureConnectionRequired);
  }
  EXPECT_EQ(echoes_, 0);

  auto endless = fetch({url("/loop")});
  EXPECT_FALSE(endless.response);
  ASSERT_TRUE(endless.error);
  EXPECT_EQ(endless.error->code, device::URLError::TooManyRedirects);
  device::URLLoader::shared().setCAFile(std::nullopt);
}

TEST_F(UrlLoaderTest, SynchronousRequestAnswersOnTheCallingThread) {
  // No run loop is pumped here; the call returns the result directly on the calling thread.
  auto r = device::URLLoader::shared().sendSynchronous({url("/status")});
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->statusCode, 500);
}

}  // namespace

namespace {

// A CA file named relative to the working folder (as `--ca-file run/tls/ca.pem`
// is) is kept absolute, so every consumer of the trust file finds it.
TEST(UrlLoaderCAFile, ARelativeCAFileIsKeptAbsolute) {
  // A relative path is made absolute against the working folder when it is set, and it is cleared
  // afterwards so later tests start with no CA file.
  device::URLLoader::shared().setCAFile(std::filesystem::path("run/tls/ca.pem"));
  const auto kept = device::URLLoader::shared().caFile();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->is_absolute());
  EXPECT_EQ(*kept, std::filesystem::current_path() / "run/tls/ca.pem");
  device::URLLoader::shared().setCAFile(std::nullopt);
}

}  // namespace
