/*
 * Runs a share menu for one file. A controller made by interactionControllerWithURL, so that
 * shared_from_this works, opens through presentOptionsMenuFromBarButtonItem. That call stores it
 * in a file-level pointer that marks the single open menu and keeps the controller alive.
 * chooseOption acts on the picked option and then closes through dismissMenu, which clears that
 * pointer and tells the delegate.
 */
#include "device/ui/document_interaction.h"

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"

namespace device::ui {

namespace {
std::shared_ptr<DocumentInteractionController> g_visible;
}

std::shared_ptr<DocumentInteractionController>
DocumentInteractionController::interactionControllerWithURL(std::filesystem::path file) {
  return std::make_shared<DocumentInteractionController>(std::move(file));
}

DocumentInteractionController::DocumentInteractionController(std::filesystem::path file)
    : file_(std::move(file)) {}

bool DocumentInteractionController::presentOptionsMenuFromBarButtonItem(
    const std::shared_ptr<BarButtonItem>& item, bool animated) {
  std::error_code ec;
  // Only one menu may be open in the process, and a missing file or a folder is refused.
  if (g_visible || !std::filesystem::is_regular_file(file_, ec)) return false;
  visible_ = true;
  g_visible = shared_from_this();
  return true;
}

void DocumentInteractionController::dismissMenu(bool animated) {
  if (!visible_) return;
  visible_ = false;
  // g_visible may be the last owner; keep stops the reset from destroying this before the delegate
  // is told.
  auto keep = shared_from_this();
  if (g_visible.get() == this) g_visible.reset();
  if (auto d = delegate.lock()) d->documentInteractionControllerDidDismissOptionsMenu(*this);
}

std::vector<std::string> DocumentInteractionController::options() const {
  return {"Save to Files", "Cancel"};
}

bool DocumentInteractionController::chooseOption(const std::string& option) {
  if (!visible_) return false;
  auto keep = shared_from_this();
  std::optional<std::filesystem::path> sent;
  if (option == "Save to Files") {
    const auto target = AppHome::root() / "Files" / file_.filename();
    auto data = readFile(file_);
    // A failed read or write sends no file, but the menu still closes and the call returns true.
    if (data && writeFileAtomically(
                    target, *data,
                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write))
      sent = target;
  } else if (option != "Cancel") {
    return false;
  }
  if (sent) {
    if (auto d = delegate.lock()) d->documentInteractionControllerDidSendFile(*this, *sent);
  }
  dismissMenu(true);
  return true;
}

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::visibleMenu() {
  return g_visible;
}

}  // namespace device::ui
