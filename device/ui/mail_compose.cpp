/*
 * Composes mail that is written as a MIME file into the Outbox folder of the application home, and
 * saves PNG data into a Photos folder there. A composer comes from make, takes a body and
 * attachments, and ends once, by send or cancel. Both go through finish, which tells the delegate
 * or, when there is none, dismisses the composer. mimeMessage builds the text with local helpers
 * that base64-encode content and keep header values on one line.
 */
#include "device/ui/mail_compose.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include "device/foundation/app_home.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/files.h"
#include "device/foundation/run_loop.h"
#include "nlohmann/json.hpp"

namespace device::ui {

namespace {

// When set, this overrides the device file's canSendMail for every later check;
// setCanSendMail(nullopt) brings the lookup back.
std::optional<bool> g_canSendMail;

std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters, and a remainder of one or two bytes is
  // padded with '=' below: 4 input bytes give 4 characters, then 2 more plus "==", 8 in all.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  // MIME lines are at most 76 characters.
  std::string wrapped;
  // Every line, the last included, ends in CRLF: 100 encoded characters become a 76-character line
  // and a 24-character line.
  for (std::size_t at = 0; at < out.size(); at += 76) wrapped += out.substr(at, 76) + "\r\n";
  return wrapped;
}

// A header value made of plain characters only, so that no value can start
// a header line of its own.
std::string headerValue(const std::string& value) {
  std::string out;
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

std::string mimeWord(const std::string& value) {
  for (unsigned char c : value) {
    // A single byte at or above 0x80 turns the whole value into a MIME encoded word; the line
    // breaks that base64 adds are removed so that the value stays on one header line.
    if (c >= 0x80) {
      std::string b = base64(value);
      std::erase(b, '\r');
      std::erase(b, '\n');
      return "=?UTF-8?B?" + b + "?=";
    }
  }
  return headerValue(value);
}

std::string safeFileName(const std::string& name) {
  std::string out;
  // Path separators, quotes and control characters become '_', so the name cannot close its quoted
  // parameter or name a folder; an empty name, "." and ".." become "attachment".
  for (char c : name) out += (c == '/' || c == '\\' || c == '"' || c < ' ') ? '_' : c;
  if (out.empty() || out == "." || out == "..") out = "attachment";
  return out;
}

}  // namespace

bool MailComposeViewController::canSendMail() {
  if (g_canSendMail) return *g_canSendMail;
  const auto facts = readDeviceFile();
  if (auto it = facts.find("canSendMail"); it != facts.end() && it->is_boolean())
    return it->get<bool>();
  return true;
}

void MailComposeViewController::setCanSendMail(std::optional<bool> canSend) {
  g_canSendMail = canSend;
}

std::shared_ptr<MailComposeViewController> MailComposeViewController::make() {
  if (!canSendMail()) return nullptr;
  return std::make_shared<MailComposeViewController>();
}

MailComposeViewController::MailComposeViewController() {
  title = "New Message";
  bindAction("send", [this](View*) { send(); });
  bindAction("cancel", [this](View*) { cancel(); });
}

void MailComposeViewController::loadView() {
  ViewController::loadView();
  auto root = view();
  const double w = root->frame().width();
  auto addButton = [&](const char* name, const char* label, double x, const char* action) {
    auto b = std::make_shared<Button>(Rect(x, 20, 80, 44));
    b->name = name;
    b->title = label;
    b->addTarget(ControlEvent::TouchUpInside, action,
                 [weak = weak_from_this(), action = std::string(action)](View* sender) {
                   if (auto self = weak.lock()) self->performAction(action, sender);
                 });
    root->addSubview(b);
  };
  addButton("buttonCancel", "Cancel", 8, "cancel");
  // Right-aligned with an 8-point margin: on a root 375 points wide the button spans x 287 to 367.
  addButton("buttonSend", "Send", w - 88, "send");
  auto subject = std::make_shared<Label>(Rect(16, 72, w - 32, 24));
  subject->name = "labelSubject";
  subject->text = subject_;
  root->addSubview(subject);
  auto body = std::make_shared<TextView>(Rect(16, 104, w - 32, 300));
  body->name = "textviewBody";
  std::string text = body_;
  // Attachments appear only as bracketed file names under the body, one per line.
  for (const auto& a : attachments_) text += "\n[" + a.fileName + "]";
  body->setText(text);
  root->addSubview(body);
}

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
  body_ = std::move(body);
  html_ = isHTML;
}

void MailComposeViewController::addAttachmentData(std::string data, std::string mimeType,
                                                  std::string fileName) {
  attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
}

std::filesystem::path MailComposeViewController::outbox() {
  return AppHome::root() / "Outbox";
}

std::string MailComposeViewController::mimeMessage() const {
  const std::string boundary = "=_ridor_mail_boundary_";
  std::string to;
  for (const auto& r : to_) to += (to.empty() ? "" : ", ") + headerValue(r);
  const auto now = std::chrono::system_clock::to_time_t(RunLoop::main().clock().wallNow());
  char date[64];
  std::tm tm{};
  // The date is the run loop's wall-clock time written in UTC, to match the fixed "+0000" zone.
  gmtime_r(&now, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);

  std::string m;
  m += "Date: " + std::string(date) + "\r\n";
  m += "To: " + to + "\r\n";
  m += "Subject: " + mimeWord(subject_) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  m += "--" + boundary + "\r\n";
  m += std::string("Content-Type: ") + (html_ ? "text/html" : "text/plain") +
       "; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // The body is base64-encoded whether it is plain text or HTML.
  m += base64(body_);
  for (const auto& a : attachments_) {
    const std::string name = safeFileName(a.fileName);
    m += "--" + boundary + "\r\n";
    m += "Content-Type: " + headerValue(a.mimeType) + "; name=\"" + name + "\"\r\n";
    m += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += base64(a.data);
  }
  m += "--" + boundary + "--\r\n";
  return m;
}

std::optional<std::filesystem::path> MailComposeViewController::send() {
  if (finished_) return std::nullopt;
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         RunLoop::main().clock().wallNow().time_since_epoch())
                         .count();
  const auto file =
      outbox() / ("mail-" + std::to_string(stamp) + "-" + std::to_string(++counter) + ".eml");
  if (!writeFileAtomically(
          file, mimeMessage(),
          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)) {
    finish(MailComposeResult::Failed, "The message could not be written to the outbox.");
    return std::nullopt;
  }
  finish(MailComposeResult::Sent, std::nullopt);
  return file;
}

void MailComposeViewController::cancel() {
  if (finished_) return;
  finish(MailComposeResult::Cancelled, std::nullopt);
}

void MailComposeViewController::finish(MailComposeResult result, std::optional<std::string> error) {
  // Set before the delegate is told, so a send or cancel made from inside the callback does
  // nothing.
  finished_ = true;
  auto keep = weak_from_this().lock();
  // A strong retainedDelegate wins over the weak mailComposeDelegate.
  auto delegate = retainedDelegate ? retainedDelegate : mailComposeDelegate.lock();
  if (delegate) {
    delegate->mailComposeControllerDidFinish(*this, result, std::move(error));
  } else {
    // Without a delegate nothing would close the composer.
    dismissViewController(true);
  }
}

std::filesystem::path PhotoAlbum::folder() {
  return AppHome::root() / "Photos";
}

std::optional<std::filesystem::path> PhotoAlbum::savePNG(const std::string& png) {
  std::error_code ec;
  std::filesystem::create_directories(folder(), ec);
  // The first free number is taken: with IMG_0001 to IMG_0003 present, IMG_0004.png is written.
  // Past 9999 the names grow to five digits, and once all numbers up to 99999 are taken the save
  // fails.
  for (unsigned n = 1; n < 100000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04u.png", n);
    const auto path = folder() / name;
    if (std::filesystem::exists(path, ec)) continue;
    // A failed write gives up at once rather than trying the next number.
    if (!writeFileAtomically(
            path, png, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write))
      return std::nullopt;
    return path;
  }
  return std::nullopt;
}

}  // namespace device::ui
