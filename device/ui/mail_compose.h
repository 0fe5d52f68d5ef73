#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/ui/view_controller.h"

namespace device::ui {

class MailComposeViewController;

enum class MailComposeResult { Cancelled, Saved, Sent, Failed };

class MailComposeDelegate {
 public:
  virtual ~MailComposeDelegate() = default;
  virtual void mailComposeControllerDidFinish(MailComposeViewController& controller,
                                              MailComposeResult result,
                                              std::optional<std::string> error) = 0;
};

// The mail composer: a screen that holds a message for the person to send
// or cancel. Sending puts the message, attachments included, as one MIME
// file into "Outbox/" of the application home, then tells the delegate.
class MailComposeViewController : public ViewController {
 public:
  struct Attachment {
    std::string data;
    std::string mimeType;
    std::string fileName;
  };

  // Whether the device has a mail account. It does unless a program or test
  // says otherwise, or the application home's "device.json" holds
  // "canSendMail": false.
  static bool canSendMail();
  static void setCanSendMail(std::optional<bool> canSend);
  // Empty when the device cannot send mail.
  static std::shared_ptr<MailComposeViewController> make();

  MailComposeViewController();

  std::weak_ptr<MailComposeDelegate> mailComposeDelegate;
  // Held strongly when given this way (the composer's owner may be a
  // process-wide object that nothing else holds as a shared pointer).
  std::shared_ptr<MailComposeDelegate> retainedDelegate;

  void setSubject(std::string subject) { subject_ = std::move(subject); }
  void setToRecipients(std::vector<std::string> to) { to_ = std::move(to); }
  void setMessageBody(std::string body, bool isHTML);
  void addAttachmentData(std::string data, std::string mimeType, std::string fileName);

  const std::string& subject() const { return subject_; }
  const std::vector<std::string>& toRecipients() const { return to_; }
  const std::string& messageBody() const { return body_; }
  bool isHTML() const { return html_; }
  const std::vector<Attachment>& attachments() const { return attachments_; }

  // The person's choices. send() answers the written file, or nothing when
  // it could not be written (the delegate then hears Failed).
  std::optional<std::filesystem::path> send();
  void cancel();

  // The outbox folder of the application home.
  static std::filesystem::path outbox();
  // The message as a MIME text.
  std::string mimeMessage() const;

  bool decidesStatusBarAppearance() const override { return false; }

 protected:
  void loadView() override;

 private:
  void finish(MailComposeResult result, std::optional<std::string> error);

  std::string subject_;
  std::vector<std::string> to_;
  std::string body_;
  bool html_ = false;
  std::vector<Attachment> attachments_;
  bool finished_ = false;
};

// The photo album: images saved there land in "Photos/" of the application
// home as IMG_0001.png, IMG_0002.png, ...
class PhotoAlbum {
 public:
  static std::filesystem::path folder();
  // Saves PNG bytes as the next image; the path, or nothing on failure.
  static std::optional<std::filesystem::path> savePNG(const std::string& png);
};

}  // namespace device::ui
