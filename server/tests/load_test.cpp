// The server under hostile and heavy traffic: bodies over the limit whatever their framing and
// coding, long addresses, slow clients, kept connections and bounded record tables.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "http_server.h"
#include "slow_clients.h"
#include "test_server.h"

namespace ridor::server::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, uLong(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class ServerLimitsTest : public ServerTest {
 protected:
  // Posts `body` to the remote log, chunked (no length) or with a length, gzip-coded or not.
  Answer postLog(const std::string& text, bool chunked, bool gzipped) const {
    std::string body = gzipped ? gzip(text) : text;
    httplib::Headers headers;
    if (gzipped) headers.emplace("Content-Encoding", "gzip");
    auto http = client();
    httplib::Result result =
        chunked ? http->Post(
                      "/v1.0/log/sdk", headers,
                      [&body](size_t offset, httplib::DataSink& sink) {
                        if (offset >= body.size()) {
                          sink.done();
                          return true;
                        }
                        size_t n = std::min<size_t>(16 * 1024, body.size() - offset);
                        return sink.write(body.data() + offset, n);
                      },
                      "application/json")
                : http->Post("/v1.0/log/sdk", headers, body, "application/json");
    return toAnswer(result);
  }

  size_t storedLogs() const {
    auto logs = server_->storage().remoteLogs(0, 1000);
    return logs ? logs->size() : size_t(-1);
  }
};

TEST_F(ServerLimitsTest, BodiesAreLimitedAfterDecodingWhateverTheirFraming) {
  const std::string over = json({{"logBody", std::string(4 * kMaxBodyBytes, 'y')}}).dump();
  const std::string under = json({{"logBody", std::string(kMaxBodyBytes / 2, 'y')}}).dump();
  const struct {
    const char* name;
    const std::string& text;
    bool chunked;
    bool gzipped;
  } refused[] = {
      {"chunked", over, true, false},
      {"gzip with a length", over, false, true},
      {"gzip chunked", over, true, true},
  };
  for (const auto& c : refused) {
    Answer answer = postLog(c.text, c.chunked, c.gzipped);
    EXPECT_EQ(answer.status, 413) << c.name << ": " << answer.body;
    EXPECT_EQ(answer.code(), kBodyTooLarge) << c.name;
    EXPECT_EQ(storedLogs(), 0u) << c.name;
  }
  // The same framings under the limit are decoded and stored as sent (cut to the stored size,
  // which names the whole size received).
  EXPECT_EQ(postLog(under, true, false).code(), 0);
  EXPECT_EQ(postLog(under, false, true).code(), 0);
  EXPECT_EQ(postLog(under, true, true).code(), 0);
  auto logs = server_->storage().remoteLogs(0, 10);
  ASSERT_TRUE(logs && logs->size() == 3u);
  for (const auto& entry : *logs) {
    EXPECT_EQ(entry.logBody, cutStoredText(std::string(kMaxBodyBytes / 2, 'y')));
  }
}

TEST_F(ServerLimitsTest, UndecodableBodiesAreMalformedRequests) {
  auto http = client();
  auto corrupt = http->Post("/v1.0/log/sdk", {{"Content-Encoding", "gzip"}}, "not gzip at all",
                            "application/json");
  ASSERT_TRUE(corrupt);
  EXPECT_EQ(corrupt->status, 400);
  EXPECT_EQ(json::parse(corrupt->body).value("code", 0), kMalformedBody);
  auto unknown =
      http->Post("/v1.0/log/sdk", {{"Content-Encoding", "br"}}, "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 415);
  EXPECT_EQ(json::parse(unknown->body).value("code", 0), kMalformedBody);
  EXPECT_EQ(storedLogs(), 0u);
}

TEST_F(ServerLimitsTest, AddressesOverTheLimitGetTheirOwnCode) {
  // Over the address limit, and over the whole head's limit as well.
  for (size_t length : {size_t(10'000), size_t(100'000)}) {
    Answer answer = get("/v1.0/terms/url?gamekey=" + std::string(length, 'a'));
    EXPECT_EQ(answer.status, 414) << length;
    EXPECT_EQ(answer.code(), kUriTooLong) << length;
  }
  EXPECT_EQ(get("/v1.0/terms/url?gamekey=" + std::string(4000, 'a')).status, 200);
}

TEST_F(ServerLimitsTest, AConnectionServesManyRequests) {
  auto http = client();
  http->set_keep_alive(true);
  int connections = 0;
  http->set_socket_options([&connections](int) { ++connections; });
  for (int i = 0; i < 50; ++i) {
    auto result = http->Get("/Field/SDK/info/info.json");
    ASSERT_TRUE(result) << i;
    ASSERT_EQ(result->status, 200) << i;
  }
  EXPECT_EQ(connections, 1);
}

class ServerRecordBoundTest : public ServerTest {
 protected:
  void configure(Config& config) override { config.storage.maxRowsPerTable = 3; }
};

TEST_F(ServerRecordBoundTest, ReportTablesKeepTheNewestRows) {
  Storage& storage = server_->storage();
  const std::string token = guestLogin("device-bound").accessToken;
  auto bodies = [](const std::vector<Recorded>& rows) {
    std::vector<std::string> logBodies;
    for (const auto& row : rows) logBodies.push_back(json::parse(row.body).value("logBody", ""));
    return logBodies;
  };
  auto logBody = [](int i) { return json{{"logBody", std::to_string(i)}}; };
  // Consents agreed on devices that have no account yet, sent without a token.
  auto agreement = [](int i) {
    return json{{"allowNight", "true"}, {"gameKey", kGameKey}, {"deviceKey", std::to_string(i)}};
  };
  const struct {
    const char* path;
    std::function<json(int)> body;
    std::string token;
    std::function<std::vector<std::string>()> stored;
  } tables[] = {
      {"/v1.0/log/sdk", logBody, token,
       [&] {
         std::vector<std::string> logBodies;
         for (const auto& entry : storage.remoteLogs(0, 100).value_or(std::vector<LogEntry>{}))
           logBodies.push_back(entry.logBody);
         return logBodies;
       }},
      {"/v1.0/Promotion/Action.aspx?", logBody, token,
       [&] { return bodies(storage.promotionActions().value_or(std::vector<Recorded>{})); }},
      {"/v1.0/data/push/openPush.aspx?", logBody, token,
       [&] { return bodies(storage.pushOpens().value_or(std::vector<Recorded>{})); }},
      {"/v1.0/purchase/logfail", logBody, token,
       [&] { return bodies(storage.purchaseFailures().value_or(std::vector<Recorded>{})); }},
      {"/v1.0/terms/agree", agreement, "",
       [&] {
         std::vector<std::string> devices;
         for (int i = 1; i <= 5; ++i) {
           if (storage.deviceConsents(kGameKey, std::to_string(i))) {
             devices.push_back(std::to_string(i));
           }
         }
         return devices;
       }},
  };
  for (const auto& table : tables) {
    for (int i = 1; i <= 5; ++i) {
      ASSERT_EQ(post(table.path, table.body(i), table.token).code(), 0) << table.path;
    }
    EXPECT_EQ(table.stored(), (std::vector<std::string>{"3", "4", "5"})) << table.path;
  }
  // A device agreeing again changes its row and drops nothing.
  ASSERT_EQ(post("/v1.0/terms/agree", agreement(3)).code(), 0);
  EXPECT_TRUE(storage.deviceConsents(kGameKey, "3"));
  EXPECT_TRUE(storage.deviceConsents(kGameKey, "4"));
}

class ServerLongLifetimeTest : public ServerTest {
 protected:
  void configure(Config& config) override {
    config.accessTokenLifetimeSeconds = kMaxTokenLifetimeSeconds;
    config.refreshTokenLifetimeSeconds = kMaxTokenLifetimeSeconds;
  }
};

TEST_F(ServerLongLifetimeTest, TokensOfTheLongestLifetimeAreValid) {
  Session session = guestLogin("device-long");
  EXPECT_EQ(get("/v1.0/terms/agree", session.accessToken).code(), 0);
  EXPECT_EQ(
      post("/v1.0/auth/refresh", {{"gameKey", kGameKey}, {"refreshToken", session.refreshToken}})
          .code(),
      0);
}

class ServerSlowClientTest : public ServerTest {
 protected:
  void configureServer(ServerOptions& options) override {
    options.headDeadline = milliseconds(500);
  }
};

TEST_F(ServerSlowClientTest, AHeadThatKeepsComingIsCutOffAtItsDeadline) {
  SlowClients slow(server_->port(), 4);
  ASSERT_EQ(slow.opened(), 4);
  // A line every 100 ms: never idle, but the head never ends.
  auto dripped = std::chrono::steady_clock::time_point();
  testsupport::pollUntil([&] {
    if (slow.closedByServer() == 4) return true;
    if (std::chrono::steady_clock::now() - dripped >= milliseconds(100)) {
      slow.drip(false);
      dripped = std::chrono::steady_clock::now();
    }
    return false;
  });
  EXPECT_EQ(slow.closedByServer(), 4);
}

class ServerUnderSlowClientsTest : public ServerTest {
 protected:
  void configureServer(ServerOptions& options) override {
    // The slow clients are never cut off here: a login that had to wait for them would wait for
    // ever (the client's time-out only ends a hung test).
    options.headDeadline = std::chrono::minutes(10);
  }
};

TEST_F(ServerUnderSlowClientsTest, ALoginIsAnsweredWhileSlowClientsHoldConnections) {
  SlowClients slow(server_->port(), 128);
  ASSERT_EQ(slow.opened(), 128);
  slow.dripEvery(milliseconds(1000));
  auto http = client();
  http->set_connection_timeout(60);
  http->set_read_timeout(60);
  auto result =
      http->Post("/v1.0/account/login", loginBody("device-among-slow").dump(), "application/json");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(json::parse(result->body).value("code", -1), 0);
}

class ServerConnectionCapTest : public ServerTest {
 protected:
  void configureServer(ServerOptions& options) override {
    options.maxConnections = 3;
    // Nothing here is closed for being slow.
    options.headDeadline = std::chrono::minutes(10);
    // Connections that sent nothing are handed to the server at once, as the system does once
    // they have waited out the head deadline.
    options.deferSilentClients = false;
  }

  std::unique_ptr<httplib::Client> keptClient(int& connections) const {
    auto http = client();
    http->set_keep_alive(true);
    http->set_socket_options([&connections](int) { ++connections; });
    return http;
  }
};

TEST_F(ServerConnectionCapTest, WhenFullTheConnectionThatWaitedLongestOnItsClientIsClosed) {
  // How long a close may take to show, at most.
  const auto patience = std::chrono::ceil<milliseconds>(testsupport::kWaitLimit);
  const std::string login = loginBody("device-capped").dump();
  // The server full: a connection kept after its request, one in the middle of a request head
  // and one that never sent anything, in that order.
  HoldingClients kept(server_->port(), 1, HoldingClients::Kind::kIdleAfterRequest, false);
  ASSERT_TRUE(kept.waitUntilAllTried(patience));
  ASSERT_EQ(kept.open(), 1);
  SlowClients slow(server_->port(), 1);
  ASSERT_EQ(slow.opened(), 1);
  IdleClients idle(server_->port(), 1);
  ASSERT_EQ(idle.opened(), 1);

  // A login takes the place of the one whose client the server has waited on longest: the one
  // kept after its answer, though the others never finished a request.
  int connections[3] = {};
  std::unique_ptr<httplib::Client> logins[3];
  logins[0] = keptClient(connections[0]);
  EXPECT_EQ(toAnswer(logins[0]->Post("/v1.0/account/login", login, "application/json")).code(), 0);
  EXPECT_TRUE(kept.waitUntilClosedByServer(1, patience));
  EXPECT_EQ(slow.closedByServer(), 0);
  EXPECT_FALSE(idle.closedByServer(0, milliseconds(0)));
  // The next logins, their connections kept as well, take the places of the other two, which
  // have waited longer than the first login's.
  for (int i = 1; i < 3; ++i) {
    logins[i] = keptClient(connections[i]);
    EXPECT_EQ(toAnswer(logins[i]->Post("/v1.0/account/login", login, "application/json")).code(),
              0);
  }
  EXPECT_TRUE(idle.closedByServer(0, patience));
  testsupport::pollUntil([&] { return slow.closedByServer() != 0; });
  EXPECT_EQ(slow.closedByServer(), 1);
  // The logins' connections still serve.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(toAnswer(logins[i]->Post("/v1.0/account/login", login, "application/json")).code(),
              0);
    EXPECT_EQ(connections[i], 1) << i;
  }
}

class ServerUnderHoldingClientsTest : public ServerTest {
 protected:
  static constexpr milliseconds kPatience =  // only ends a hung test
      std::chrono::ceil<milliseconds>(testsupport::kWaitLimit);

  void configureServer(ServerOptions& options) override { options.maxConnections = 8; }

  // `threads` × `each` guest logins, each on a new connection; how many failed.
  int failedLogins(int threads, int each) const {
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t) {
      clients.emplace_back([this, t, each, &failed] {
        const std::string body = loginBody("device-beside-holders-" + std::to_string(t)).dump();
        for (int i = 0; i < each; ++i) {
          auto http = client();
          // While the server is full a new connection waits for a place.
          http->set_connection_timeout(kPatience);
          http->set_read_timeout(kPatience);
          if (toAnswer(http->Post("/v1.0/account/login", body, "application/json")).code() != 0) {
            ++failed;
          }
        }
      });
    }
    for (auto& thread : clients) thread.join();
    return failed;
  }
};

// Neighbours that hold more connections than the server has places, each opened again as soon as
// the server closes it, never cost a login its connection: the server closes theirs for a new
// one only once they have stopped sending, and a new connection waits for a place meanwhile.
TEST_F(ServerUnderHoldingClientsTest, LoginsOnNewConnectionsSucceedWhileNeighboursHoldThePlaces) {
  const struct {
    const char* name;
    HoldingClients::Kind kind;
  } neighbours[] = {
      {"silent after the TLS handshake", HoldingClients::Kind::kSilentAfterHandshake},
      {"idle after one request", HoldingClients::Kind::kIdleAfterRequest},
      {"sending a body a byte every 5 s", HoldingClients::Kind::kSlowBody},
  };
  for (const auto& neighbour : neighbours) {
    HoldingClients holders(server_->port(), 12, neighbour.kind);
    ASSERT_TRUE(holders.waitUntilAllTried(kPatience)) << neighbour.name;
    EXPECT_EQ(failedLogins(4, 15), 0) << neighbour.name;
  }
}

class ServerFullOfRequestsTest : public ServerTest {
 protected:
  void configureServer(ServerOptions& options) override { options.maxConnections = 4; }
};

// A server whose every place holds a request being handled goes on serving: the connections that
// come meanwhile wait, and each is served once a place frees, whether its holder finishes or
// keeps its connection and stops sending.
TEST_F(ServerFullOfRequestsTest, ANewConnectionWaitsForAPlaceAndTheServerGoesOn) {
  const auto patience = std::chrono::ceil<std::chrono::seconds>(testsupport::kWaitLimit);
  // Every place: a device listening for pushes, which the server answers without any after a
  // few seconds (longer in the slower sanitizer builds, so that all four are listening at once).
  const std::string listen = "/push/listen?wait=" + std::to_string(3 * RIDOR_TEST_TIME_SCALE);
  std::atomic<int> listened{0};
  std::vector<std::thread> listens;
  for (int i = 0; i < 4; ++i) {
    listens.emplace_back([&, i] {
      auto http = client();
      http->set_read_timeout(patience);
      auto answer =
          toAnswer(http->Get(listen, {{"x-push-token", "token-full-" + std::to_string(i)}}));
      if (answer.code() == 0) ++listened;
    });
  }
  // (Not an assertion: the threads are joined below whatever happens.)
  EXPECT_TRUE(testsupport::pollUntil([&] { return server_->pushes().listening() == 4; }));

  // Twice as many clients as places log in over kept connections: those without a place wait
  // while the others, still sending, keep theirs.
  std::atomic<int> failed{0};
  std::vector<std::thread> logins;
  for (int t = 0; t < 8; ++t) {
    logins.emplace_back([&, t] {
      auto http = client();
      http->set_keep_alive(true);
      http->set_connection_timeout(patience);
      http->set_read_timeout(patience);
      const std::string body = loginBody("device-full-" + std::to_string(t)).dump();
      for (int i = 0; i < 10; ++i) {
        if (toAnswer(http->Post("/v1.0/account/login", body, "application/json")).code() != 0) {
          ++failed;
        }
      }
    });
  }
  for (auto& thread : listens) thread.join();
  for (auto& thread : logins) thread.join();
  EXPECT_EQ(listened, 4);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(post("/v1.0/account/login", loginBody("device-full-after")).code(), 0);
}

// Waiting for a client to take its answer is waiting for the client: one that takes its answers a
// part now and then has stalled meanwhile and is closed for a new connection. It is reset, not
// left to find the end behind answers it does not read.
TEST_F(ServerUnderHoldingClientsTest, ClientsSlowToTakeTheirAnswersGiveUpTheirPlaces) {
  HoldingClients readers(server_->port(), 8, HoldingClients::Kind::kSlowReader, false);
  ASSERT_TRUE(readers.waitUntilAllTried(kPatience));
  ASSERT_EQ(readers.open(), 8);
  EXPECT_EQ(failedLogins(1, 2), 0);
  EXPECT_TRUE(readers.waitUntilClosedByServer(1, kPatience));
}

// A request body must keep coming, and the whole request must be in by its deadline; otherwise
// the connection is closed without an answer.
TEST(ServerRequestBodyTest, ABodyThatStopsOrDragsOnIsCutOff) {
  // Well under the deadlines that do not apply.
  const auto patience = std::chrono::ceil<milliseconds>(testsupport::kWaitLimit);
  const struct {
    const char* name;
    milliseconds requestDeadline;
    milliseconds bodyReadTimeout;
    bool keepsSending;
  } bodies[] = {
      {"stops after its first byte", std::chrono::minutes(10), milliseconds(500), false},
      {"keeps coming a byte at a time", milliseconds(1000), std::chrono::minutes(10), true},
  };
  for (const auto& body : bodies) {
    ServerOptions options;
    options.config = sampleConfig();
    options.https = false;
    options.requestDeadline = body.requestDeadline;
    options.bodyReadTimeout = body.bodyReadTimeout;
    std::string error;
    auto server = PlatformServer::create(std::move(options), &error);
    ASSERT_TRUE(server) << error;
    ASSERT_TRUE(server->start(&error)) << error;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(server->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string head =
        "POST /v1.0/log/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 1000\r\n\r\n{";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    bool closed = false;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!closed && std::chrono::steady_clock::now() < until) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) == 1) {
        char byte;
        ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);  // the server answers nothing
        closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      } else if (body.keepsSending) {
        ::send(fd, " ", 1, MSG_NOSIGNAL);
      }
    }
    EXPECT_TRUE(closed) << body.name;
    ::close(fd);
    server->stop();
  }
}

class ServerSilentClientsTest : public ServerTest {
 protected:
  void configureServer(ServerOptions& options) override {
    options.maxConnections = 2;
    options.headDeadline = std::chrono::minutes(10);
  }
};

// Clients that connect and say nothing wait in the system, not in the server: they take no place,
// so none of them is closed to make room for the others, nor for the logins that follow.
TEST_F(ServerSilentClientsTest, ClientsThatSendNothingTakeNoPlace) {
  IdleClients idle(server_->port(), 4);
  ASSERT_EQ(idle.opened(), 4);
  const std::string login = loginBody("device-beside-silent").dump();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(postRaw("/v1.0/account/login", login).code(), 0);
  // Held by the server, each beyond its two places would have closed an earlier one as it came,
  // and each login another, before its answer.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(idle.closedByServer(i, milliseconds(0))) << i;
}

// The status line of GET `path` over TLS to [::1]:port, with the certificate checked against the
// CA file and for the address ::1; empty when the handshake or the request fails. (OpenSSL
// directly: the HTTP library's client over-reads IPv4 entries when it checks an IPv6 address.)
std::string getOverIpv6(int port, const std::string& caFile, const std::string& path) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  std::string status;
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(uint16_t(port));
  address.sin6_addr = in6addr_loopback;
  SSL* ssl = nullptr;
  if (ctx && fd >= 0 && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) == 1 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(ctx), "::1");
    ssl = SSL_new(ctx);
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n";
    char buffer[256] = {};
    if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.data(), int(request.size())) > 0) {
      int n = SSL_read(ssl, buffer, sizeof buffer - 1);
      if (n > 0)
        status = std::string(buffer, size_t(n)).substr(0, std::string(buffer).find("\r\n"));
    }
  }
  if (ssl) SSL_free(ssl);
  if (fd >= 0) ::close(fd);
  if (ctx) SSL_CTX_free(ctx);
  return status;
}

TEST(ServerOnIpv6Loopback, ItsCertificateCoversTheAddressItAnnounces) {
  TempDir dir;
  ServerOptions options;
  options.config = sampleConfig();
  options.host = "::1";
  options.tlsDir = (dir.path() / "tls").string();
  std::string error;
  auto server = PlatformServer::create(std::move(options), &error);
  ASSERT_TRUE(server) << error;
  if (!server->start(&error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
  EXPECT_EQ(server->baseUrl().rfind("https://[::1]:", 0), 0u) << server->baseUrl();
  EXPECT_EQ(getOverIpv6(server->port(), server->caCertPath(), "/Field/SDK/info/info.json"),
            "HTTP/1.1 200 OK");
}

// A plain TCP connection to the loopback port; -1 when it cannot be made.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What arrives on `fd` until `until` is among it, or the connection ends, or the wait limit.
std::string receive(int fd, const std::string& until) {
  std::string received;
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       testsupport::kWaitLimit);
  char buffer[4096];
  while (received.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) != 1) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, size_t(n));
  }
  return received;
}

bool sendAll(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

constexpr const char kCountRequest[] = "GET /count HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Sends GET /count on `fd` and waits for its answer, whose body is "ok".
bool countOn(int fd) {
  return sendAll(fd, kCountRequest) &&
         receive(fd, "\r\n\r\nok").find("\r\n\r\nok") != std::string::npos;
}

// Where a server thread (in a handler, or writing an answer) is held until the test lets it go.
class Gate {
 public:
  // On the server's thread: holds it until release().
  void hold() {
    std::unique_lock lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  // Whether a thread has come to hold(), waiting for it within the wait limit.
  bool waitUntilHolding() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testsupport::kWaitLimit, [&] { return holding_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};

// A connection chosen to be closed for a new one just as it reads a whole request still answers
// it (the request may have changed something), and closes after that answer. The server runs one
// I/O thread, held while the new connection and the request arrive, so that the new connection is
// given its place (closing the other, which has stalled at once) before the request is handled.
TEST(ServerConnectionChosenToCloseTest, ARequestReadAsItIsChosenIsStillAnswered) {
  Gate gate;
  std::atomic<int> handled{0};
  HttpOptions options;
  options.maxConnections = 2;
  options.ioThreads = 1;
  options.deferSilentClients = false;
  options.stallTime = milliseconds(0);  // any connection not busy may be closed for another
  options.logger = [&](const Request& req, const Response&) {
    if (req.path == "/hold") gate.hold();
  };
  std::string error;
  auto server = HttpServer::create(options, &error);
  ASSERT_TRUE(server) << error;
  for (const char* path : {"/hold", "/count"}) {
    server->route("GET", path, [&](const Request&, Response& res) {
      ++handled;
      res.setContent("ok", "text/plain");
    });
  }
  const int port = server->bind("127.0.0.1", 0, &error);
  ASSERT_NE(port, 0) << error;
  std::thread serving([&] { server->run(); });

  int kept = connectTo(port);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(countOn(kept));
  // The second place: its answer holds the server's only I/O thread.
  int holder = connectTo(port);
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(sendAll(holder, "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(gate.waitUntilHolding());
  // Meanwhile a new connection comes, then the kept one's next request.
  int newcomer = connectTo(port);
  ASSERT_GE(newcomer, 0);
  ASSERT_TRUE(sendAll(kept, kCountRequest));
  gate.release();

  // The kept connection's request was handled, and answered; the connection closes after it.
  std::string answer = receive(kept, "\r\n\r\nok");
  EXPECT_EQ(handled, 3);
  EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_EQ(receive(kept, "never sent"), "");
  // The new connection is served.
  ASSERT_TRUE(sendAll(newcomer, kCountRequest));
  EXPECT_NE(receive(newcomer, "\r\n\r\nok").find("\r\n\r\nok"), std::string::npos);

  ::close(kept);
  ::close(holder);
  ::close(newcomer);
  server->stop();
  serving.join();
}

// A request whose handler is still running when the stop begins is answered, however long past
// the grace its handler takes; a request that comes in once the stop has begun is refused (503,
// closing its connection) and never reaches a handler.
TEST(HttpServerStopTest, AnswersWhatItTookOnAndRefusesWhatCameAfter) {
  Gate gate;
  std::atomic<int> counted{0};
  HttpOptions options;
  options.deferSilentClients = false;
  options.stopGrace = milliseconds(1);  // far less than the held handler takes
  std::string error;
  auto server = HttpServer::create(options, &error);
  ASSERT_TRUE(server) << error;
  server->route("GET", "/hold", [&](const Request&, Response& res) {
    gate.hold();
    res.setContent("held", "text/plain");
  });
  server->route("GET", "/count", [&](const Request&, Response& res) {
    ++counted;
    res.setContent("ok", "text/plain");
  });
  const int port = server->bind("127.0.0.1", 0, &error);
  ASSERT_NE(port, 0) << error;
  std::thread serving([&] { server->run(); });

  int kept = connectTo(port);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(countOn(kept));

  int holder = connectTo(port);
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(sendAll(holder, "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(gate.waitUntilHolding());
  std::atomic<bool> stopped{false};
  std::thread stopping([&] {
    server->stop();
    stopped = true;
  });
  // The stop has begun once new connections are refused. (From here on a failure lets the held
  // handler go, so that the threads end.)
  EXPECT_TRUE(testsupport::pollUntil([&] {
    int probe = connectTo(port);
    if (probe < 0) return true;
    ::close(probe);
    return false;
  }));

  // The kept connection's next request is refused, and its connection closed.
  EXPECT_TRUE(sendAll(kept, kCountRequest));
  const std::string refused = receive(kept, "never sent");
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
  EXPECT_NE(refused.find("Connection: close"), std::string::npos) << refused;
  EXPECT_EQ(counted, 1);
  EXPECT_FALSE(stopped) << "the stop ended with a request still being handled";

  gate.release();
  const std::string held = receive(holder, "never sent");
  EXPECT_EQ(held.rfind("HTTP/1.1 200", 0), 0u) << held;
  EXPECT_NE(held.find("\r\n\r\nheld"), std::string::npos) << held;
  stopping.join();
  serving.join();
  ::close(kept);
  ::close(holder);
}

}  // namespace
}  // namespace ridor::server::testing
