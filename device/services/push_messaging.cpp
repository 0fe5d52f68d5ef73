#include "device/services/push_messaging.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>

#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/files.h"
#include "device/foundation/log_line.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/stored_json.h"
#include "device/foundation/url_loader.h"
#include "device/ui/application.h"
#include "device/ui/notifications.h"

namespace device::services {

namespace {
std::mutex configureMutex;
bool configured = false;
std::optional<std::string> configuredSender;

std::string randomToken(std::size_t bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    return {};
  }
  std::string out;
  for (unsigned char c : raw) out += kAlphabet[c & 63];
  return out;
}
}  // namespace

PushMessaging& PushMessaging::messaging() {
  static PushMessaging client;
  return client;
}

void PushMessaging::configure() {
  std::lock_guard lock(configureMutex);
  if (configured) return;
  configured = true;
  auto file = Bundle::main().resourcePath("PushMessaging.json");
  if (!file) return;
  auto text = readFile(*file);
  if (!text) return;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_object() && j.contains("senderID") && j["senderID"].is_string())
    configuredSender = j["senderID"].get<std::string>();
}

bool PushMessaging::isConfigured() {
  std::lock_guard lock(configureMutex);
  return configured && configuredSender.has_value();
}

void PushMessaging::setDelegate(std::weak_ptr<PushMessagingDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::string PushMessaging::tokenFile() const {
  return (AppHome::root() / "Library/PushMessaging/registration.json").string();
}

void PushMessaging::saveRegistration() {
  nlohmann::json record{{"senderID", senderID_.value_or("")}, {"token", token_.value_or("")}};
  if (received_) record["received"] = *received_;
  if (!writeFileAtomically(tokenFile(), record.dump(),
                           std::filesystem::perms::owner_read | std::filesystem::perms::owner_write))
    logLine("push channel: cannot keep the registration in " + tokenFile());
}

void PushMessaging::setAPNSToken(const std::vector<std::uint8_t>& deviceToken) {
  {
    std::lock_guard lock(mutex_);
    apnsToken_ = deviceToken;
  }
  issueToken(false);
}

std::optional<std::vector<std::uint8_t>> PushMessaging::apnsToken() const {
  std::lock_guard lock(mutex_);
  return apnsToken_;
}

std::optional<std::string> PushMessaging::fcmToken() const {
  std::lock_guard lock(mutex_);
  return token_;
}

void PushMessaging::refreshToken() {
  issueToken(true);
}

void PushMessaging::issueToken(bool forceNew) {
  std::optional<std::string> sender;
  {
    std::lock_guard lock(configureMutex);
    sender = configuredSender;
  }
  std::string token;
  {
    std::lock_guard lock(mutex_);
    if (!sender || !apnsToken_) return;
    senderID_ = sender;
    if (!forceNew && !token_) {
      // The installation keeps its token across launches, and with it the
      // last push it took.
      const auto record = readStoredObject(tokenFile(), {{{"senderID", JSONKind::Text},
                                                          {"token", JSONKind::Text},
                                                          {"received", JSONKind::Integer}}});
      auto saved = record.find("token");
      if (record.value("senderID", "") == *sender && saved != record.end()) {
        token_ = saved->get<std::string>();
        auto received = record.find("received");
        if (received != record.end() && received->is_number_unsigned())
          received_ = received->get<std::uint64_t>();
      }
    }
    if (forceNew || !token_) {
      token_ = randomToken(22) + ":APA91b" + randomToken(134);
      received_.reset();
      saveRegistration();
    }
    token = *token_;
  }
  wake_.notify_all();
  RunLoop::main().post([this, token] {
    std::shared_ptr<PushMessagingDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_.lock();
    }
    if (delegate) delegate->didReceiveRegistrationToken(*this, token);
  });
}

}  // namespace device::services

namespace device::services {

namespace {

// How long one listen request may wait on the server, and the request's own
// time-out beyond it.
constexpr int kListenWaitSeconds = 20;
constexpr long kListenTimeoutMs = (kListenWaitSeconds + 10) * 1000L;
// The most of one listen answer that is read.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
constexpr auto kRetryDelay = std::chrono::seconds(2);

struct ListenTransfer {
  std::string body;
  bool cut = false;  // the answer went on past kMaxAnswerBytes
  const std::atomic<bool>* stop = nullptr;

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<ListenTransfer*>(self);
    const size_t n = size * count;
    if (t->body.size() + n > kMaxAnswerBytes) {
      t->body.append(data, kMaxAnswerBytes - t->body.size());
      t->cut = true;
      return 0;  // ends the transfer; what came so far is read
    }
    t->body.append(data, n);
    return n;
  }
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<ListenTransfer*>(self)->stop->load() ? 1 : 0;  // 1 aborts
  }
};

// A listen answer is read a part at a time, each found by its brackets and
// quotes alone, so that what is wrong inside one push (a byte that is not
// UTF-8, a bad number) or an answer cut short loses that push alone, never
// the others beside it.

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                              text[at] == '\r'))
    ++at;
  return at;
}

// Where the JSON value that starts at `at` ends; npos when the text ends first.
std::size_t valueEnd(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  const char first = text[at];
  if (first != '"' && first != '{' && first != '[') {
    // A number, true, false, null, or something else: up to the next delimiter.
    const auto end = text.find_first_of(",]} \t\r\n", at);
    return end == at ? at + 1 : end;
  }
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      else
        continue;
      if (!inString && depth == 0) return i + 1;  // the value was a text
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The items of the array or object that `text` holds (`open` is its first
// character): each value's text and, in an object, its key's text. When the
// text ends or stops making sense before the array or object does, `whole`
// is false and the items are those before that point, the last one marked
// `cut` when the text ended inside its value (its value then runs to the
// end).
struct Item {
  std::string_view key;
  std::string_view value;
  bool cut = false;
};
std::vector<Item> itemsOf(std::string_view text, char open, bool& whole) {
  const char close = open == '{' ? '}' : ']';
  std::vector<Item> items;
  whole = false;
  std::size_t at = skipSpace(text, 0);
  if (at >= text.size() || text[at] != open) return items;
  at = skipSpace(text, at + 1);
  if (at < text.size() && text[at] == close) {
    whole = true;
    return items;
  }
  for (;;) {
    Item item;
    if (open == '{') {
      if (at >= text.size() || text[at] != '"') return items;
      const std::size_t keyEnd = valueEnd(text, at);
      if (keyEnd == std::string_view::npos) return items;
      item.key = text.substr(at, keyEnd - at);
      at = skipSpace(text, keyEnd);
      if (at >= text.size() || text[at] != ':') return items;
      at = skipSpace(text, at + 1);
    }
    const std::size_t end = valueEnd(text, at);
    if (end == std::string_view::npos) {
      if (at < text.size()) items.push_back({item.key, text.substr(at), true});
      return items;
    }
    item.value = text.substr(at, end - at);
    items.push_back(item);
    at = skipSpace(text, end);
    if (at >= text.size()) return items;
    if (text[at] == close) {
      whole = true;
      return items;
    }
    if (text[at] != ',') return items;
    at = skipSpace(text, at + 1);
  }
}

// A key's text as the name it stands for; empty when it is not a valid JSON text.
std::string keyName(std::string_view key) {
  auto name = nlohmann::json::parse(key, nullptr, false);
  return name.is_string() ? name.get<std::string>() : std::string();
}

// The id that an entry's text begins with ({"id": N, ...}), read from what
// came of it; absent when it does not begin so.
std::optional<std::uint64_t> leadingId(std::string_view entry) {
  bool whole = false;
  const auto members = itemsOf(entry, '{', whole);
  if (members.empty() || members.front().cut || keyName(members.front().key) != "id")
    return std::nullopt;
  auto value = nlohmann::json::parse(members.front().value, nullptr, false);
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

struct ListenAnswer {
  std::vector<nlohmann::json> payloads;  // the pushes that may be delivered, in order
  // The id of the last push that came whole, delivered or not: the device
  // has taken it and those before it.
  std::optional<std::uint64_t> lastId;
  std::size_t entries = 0;  // in the answer's list, good and bad
};

// The pushes of a listen answer, {"code": 0, "pushes": [{"id": ID, "payload":
// {...}}, ...]}: each push that is not one, or whose payload the app would
// not take, is dropped with a line, the others kept. Absent when the answer
// holds no list of pushes at all. `cut`: the answer went on past what was
// read; the pushes that came whole are kept, and the server answers the rest
// to the next listen.
std::optional<ListenAnswer> readListenAnswer(std::string_view body, bool cut) {
  bool whole = false;
  std::optional<std::string_view> list;
  for (const auto& member : itemsOf(body, '{', whole))
    if (keyName(member.key) == "pushes") list = member.value;
  if (!list || list->front() != '[') {
    logLine("push channel: an answer without a list of pushes was dropped");
    return std::nullopt;
  }
  ListenAnswer answer;
  const auto entries = itemsOf(*list, '[', whole);
  answer.entries = entries.size();
  for (std::size_t n = 0; n < entries.size(); ++n) {
    if (entries[n].cut) {
      // Cut where reading stopped: asked for again, unless it is the
      // answer's first entry, which then alone goes past what is read and
      // would be cut at every listen. That one is passed over by its id,
      // which the server writes first.
      if (cut && n == 0) {
        if (auto id = leadingId(entries[n].value)) {
          answer.lastId = id;
          logLine("push channel: push " + std::to_string(*id) + " dropped: larger than the " +
                  std::to_string(kMaxAnswerBytes) + " bytes an answer is read to");
        } else {
          logLine("push channel: an entry larger than the " + std::to_string(kMaxAnswerBytes) +
                  " bytes an answer is read to does not begin with its id; it is asked for again");
        }
      }
      break;
    }
    bool entryWhole = false;
    std::optional<std::uint64_t> id;
    std::optional<std::string_view> payload;
    for (const auto& member : itemsOf(entries[n].value, '{', entryWhole)) {
      const std::string name = keyName(member.key);
      if (name == "id") {
        auto value = nlohmann::json::parse(member.value, nullptr, false);
        if (value.is_number_unsigned()) id = value.get<std::uint64_t>();
      } else if (name == "payload") {
        payload = member.value;
      }
    }
    if (!entryWhole || !id || !payload) {
      logLine("push channel: entry " + std::to_string(n) + " of an answer dropped: not a push");
      continue;
    }
    answer.lastId = id;
    std::string why;
    if (auto value = ui::remoteNotificationPayload(*payload, &why))
      answer.payloads.push_back(std::move(*value));
    else
      logLine("push channel: push " + std::to_string(*id) + " dropped: " + why);
  }
  if (cut) {
    logLine("push channel: an answer went on past " + std::to_string(kMaxAnswerBytes) +
            " bytes; the pushes read whole are kept, the rest are asked for again");
  } else if (!whole) {
    logLine("push channel: an answer ended before its list of pushes did");
  }
  return answer;
}

// One long-poll: the pushes the server answered, or absent when the request
// failed (no answer, another status, no list of pushes). `after`: the id of
// the last push taken, which the server may now drop.
std::optional<ListenAnswer> listenOnce(const std::string& address, const std::string& token,
                                       std::optional<std::uint64_t> after,
                                       const std::atomic<bool>& stop) {
  // The URL loader's settings first: making it also sets up libcurl for the
  // whole process, before any handle of this thread exists.
  const auto ca = URLLoader::shared().caFile();
  CURL* easy = curl_easy_init();
  if (!easy) return std::nullopt;
  ListenTransfer transfer;
  transfer.stop = &stop;
  const std::string header = "x-push-token: " + token;
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  std::string url = address + "?wait=" + std::to_string(kListenWaitSeconds);
  if (after) url += "&after=" + std::to_string(*after);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca->c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kListenTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ListenTransfer::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ListenTransfer::onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  if ((rc != CURLE_OK && !transfer.cut) || status != 200 || stop) return std::nullopt;
  return readListenAnswer(transfer.body, transfer.cut);
}

}  // namespace

void PushMessaging::listen(const std::string& serverBase) {
  stopListening();
  std::string base = serverBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  {
    std::lock_guard lock(mutex_);
    stopListening_ = false;
  }
  abortListen_ = false;
  listener_ = std::thread([this, address = base + "/push/listen"] { listenLoop(address); });
}

void PushMessaging::stopListening() {
  {
    std::lock_guard lock(mutex_);
    stopListening_ = true;
  }
  abortListen_ = true;
  wake_.notify_all();
  if (listener_.joinable()) listener_.join();
}

PushMessaging::~PushMessaging() {
  stopListening();
}

void PushMessaging::listenLoop(std::string address) {
  for (;;) {
    std::string token;
    std::optional<std::uint64_t> after;
    {
      std::unique_lock lock(mutex_);
      // Nothing to listen for until the client holds a registration token.
      wake_.wait(lock, [this] { return stopListening_ || token_.has_value(); });
      if (stopListening_) return;
      token = *token_;
      after = received_;
    }
    auto answer = listenOnce(address, token, after, abortListen_);
    if (answer) {
      const bool progress = answer->lastId && answer->lastId != after;
      if (progress) {
        // Kept before the app sees the pushes, so that a push it has seen is
        // acknowledged by the next listen, at the next launch too, and never
        // handed to it twice.
        std::lock_guard lock(mutex_);
        if (token_ == token) {
          received_ = answer->lastId;
          saveRegistration();
        }
      }
      for (auto& payload : answer->payloads) {
        RunLoop::main().post([payload = std::move(payload)] {
          ui::Application::shared().receiveRemoteNotification(payload);
        });
      }
      // An answer with pushes of which none could be taken would come back
      // at once: it is asked for again only after a pause.
      if (progress || answer->entries == 0) continue;
    }
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, kRetryDelay, [this] { return stopListening_; })) return;
  }
}

}  // namespace device::services
