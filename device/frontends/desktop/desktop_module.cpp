// The entry point of the desktop module (see desktop_module.h): built into
// the module only, together with the web engine and the desktop front end.
#include "device/frontends/desktop/desktop_module.h"

#include "device/ui/web_engine_webkit.h"

namespace device::frontends {
namespace {

class Session final : public DesktopSession {
 public:
  explicit Session(std::unique_ptr<DesktopFrontend> frontend) : frontend_(std::move(frontend)) {}
  ConsoleFrontend& console() override { return frontend_->console(); }
  int run(std::istream& in) override { return frontend_->run(in); }
  int run() override { return frontend_->run(); }

 private:
  std::unique_ptr<DesktopFrontend> frontend_;
};

class Module final : public DesktopModule {
 public:
  bool startWebEngine(std::string* why) override { return ui::webkit::start(why); }
  void useDesktopBrowser() override { ui::webkit::useDesktopBrowser(); }
  std::unique_ptr<DesktopSession> openWindow(std::ostream& out, DesktopFrontend::Options options,
                                             std::string* why) override {
    auto frontend = DesktopFrontend::open(out, std::move(options), why);
    if (!frontend) return nullptr;
    return std::make_unique<Session>(std::move(frontend));
  }
};

}  // namespace
}  // namespace device::frontends

extern "C" __attribute__((visibility("default"))) device::frontends::DesktopModule*
ridor_desktop_module() {
  static device::frontends::Module module;
  return &module;
}
