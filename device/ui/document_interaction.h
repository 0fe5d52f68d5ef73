#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace device::ui {

class BarButtonItem;
class DocumentInteractionController;

class DocumentInteractionDelegate {
 public:
  virtual ~DocumentInteractionDelegate() = default;
  virtual void documentInteractionControllerDidDismissOptionsMenu(
      DocumentInteractionController& controller) {}
  // The person chose where the file goes; `destination` is the copy.
  virtual void documentInteractionControllerDidSendFile(DocumentInteractionController& controller,
                                                        const std::filesystem::path& destination) {}
};

// The share menu for one file. Its options send the file on: "Save to
// Files" copies it into "Files/" of the application home; "Cancel" closes
// the menu.
class DocumentInteractionController
    : public std::enable_shared_from_this<DocumentInteractionController> {
 public:
  static std::shared_ptr<DocumentInteractionController> interactionControllerWithURL(
      std::filesystem::path file);
  explicit DocumentInteractionController(std::filesystem::path file);

  const std::filesystem::path& url() const { return file_; }
  std::weak_ptr<DocumentInteractionDelegate> delegate;

  // Shows the menu; false when the file does not exist or another menu is open.
  bool presentOptionsMenuFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item,
                                           bool animated);
  void dismissMenu(bool animated);
  bool isMenuVisible() const { return visible_; }
  std::vector<std::string> options() const;
  // The person picks an option; false for an unknown one or a closed menu.
  bool chooseOption(const std::string& option);

  // The open share menu, when there is one.
  static std::shared_ptr<DocumentInteractionController> visibleMenu();

 private:
  std::filesystem::path file_;
  bool visible_ = false;
};

}  // namespace device::ui
