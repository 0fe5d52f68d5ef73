// The customer-support screen in the browser engine against the local
// platform server over HTTPS: real clicks on the page's buttons reach the
// screen through "ios", and a server the configured CA did not sign shows
// nothing. The support page and the term pages keep long values within the
// phone's width.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/foundation/url_loader.h"
#include "device/ui/application.h"
#include "device/ui/controls.h"
#include "screens_fixture.h"
#include "sdk/core/MVUser.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVSupport.h"
#include "sdk/screens/AgreementViewController.h"
#include "sdk/screens/CommonWebViewController.h"
#include "sdk/screens/SupportViewController.h"
#include "testsupport/https_server.h"
#include "testsupport/web_engine.h"

namespace {

using namespace device::ui;
using screenstest::ScreensTest;

class SupportPageTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    RIDOR_REQUIRE_WEB_ENGINE();
    RIDOR::getUser()->platformUID = "U-100";
  }

  std::shared_ptr<SupportViewController> openLoaded() {
    RIDOR::ShowSupportView();
    auto screen =
        std::dynamic_pointer_cast<SupportViewController>(root_->presentedViewController());
    if (!screen || !screen->webviewMain->request()) return nullptr;
    const auto loaded = testsupport::waitForWebEvent(
        "the support page to load", [&] { return !screen->webviewMain->isLoading(); });
    if (!loaded) {
      ADD_FAILURE() << loaded.message();
      return nullptr;
    }
    return screen;
  }

  const PageCommand* command(const SupportViewController& screen, const std::string& prefix) {
    for (const auto& c : screen.webviewMain->pageCommands()) {
      if (c.message.rfind(prefix, 0) == 0) return &c;
    }
    return nullptr;
  }
};

TEST_F(SupportPageTest, ClicksOnThePageCloseOpenTheBrowserAndLogDeepLinks) {
  auto screen = openLoaded();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(logged("[didFinishNavigation] url : " + server().baseUrl() + "/v1.0/web/cs?"));
  EXPECT_EQ(screen->webviewMain->pageTitle(), "Support");
  ASSERT_EQ(screen->webviewMain->pageCommands().size(), 3u);

  // "web:": the browser gets the address; the screen stays.
  const auto opened = Application::shared().openedURLs().size();
  ASSERT_TRUE(screen->webviewMain->tapPageCommand(*command(*screen, "web:")));
  ASSERT_TRUE(testsupport::waitForWebEvent("the browser to open the page's address", [&] {
    return Application::shared().openedURLs().size() > opened;
  }));
  EXPECT_EQ(Application::shared().openedURLs().back(),
            server().baseUrl() + "/pages/terms/001?gamekey=" + kGameKey);
  EXPECT_TRUE(logged("web - open web url."));
  EXPECT_EQ(root_->presentedViewController(), screen);

  // "deep:": logged only; the screen stays.
  ASSERT_TRUE(screen->webviewMain->tapPageCommand(*command(*screen, "deep:")));
  ASSERT_TRUE(testsupport::waitForWebEvent("the deep link's log line",
                                           [&] { return logged("deep - url : ridor://support"); }));
  EXPECT_EQ(root_->presentedViewController(), screen);

  // "close:": the screen closes itself.
  ASSERT_TRUE(screen->webviewMain->tapPageCommand(*command(*screen, "close:")));
  ASSERT_TRUE(testsupport::waitForWebEvent("the page's close to close the screen", [&] {
    return root_->presentedViewController() == nullptr;
  }));
  EXPECT_TRUE(logged("[didReceiveScriptMessage] message.body : close:"));
  EXPECT_TRUE(screen->forceClose);
}

// The pages that show the values of their address in a table of labels and
// values, each opened by its SDK screen with long values (a long game key,
// user key, system version and model). They are laid out at the phone's
// width: a long value wraps within it, and no label is broken.
enum class TablePage { Support, TermsOfService, PrivacyPolicy };

const char* name(TablePage page) {
  switch (page) {
    case TablePage::Support: return "Support";
    case TablePage::TermsOfService: return "TermsOfService";
    case TablePage::PrivacyPolicy: return "PrivacyPolicy";
  }
  return "";
}
void PrintTo(TablePage page, std::ostream* out) { *out << name(page); }

class PhoneWidthPageTest : public SupportPageTest,
                           public ::testing::WithParamInterface<TablePage> {
 protected:
  static std::string longValue(const std::string& head, char fill) {
    return head + std::string(120, fill);
  }

  // The screen's loaded page, and the long values it should show.
  std::shared_ptr<WebView> open(TablePage page, std::vector<std::string>& values) {
    if (page == TablePage::Support) {
      values = {longValue("GAMEKEY", 'K'), longValue("U", '7'), longValue("16.", '4'),
                longValue("iPhone", '9')};
      RIDOR::sharedManager().gameKey = values[0];
      RIDOR::getUser()->platformUID = values[1];
      RIDOR::getDevice()->osVersion = values[2];
      RIDOR::getDevice()->mobileModel = values[3];
      auto screen = openLoaded();
      return screen ? screen->webviewMain : nullptr;
    }
    // A term page opens from the agreement screen, at the address the
    // server gave for the terms, here for a game with a long key.
    RIDOR::ShowAgreementView();
    settle();
    auto agreement =
        std::dynamic_pointer_cast<AgreementViewController>(root_->presentedViewController());
    if (!agreement) {
      ADD_FAILURE() << "no agreement screen";
      return nullptr;
    }
    values = {longValue("GAMEKEY", 'K')};
    const bool first = page == TablePage::TermsOfService;
    (first ? MVSupport::sharedInstance().termUrl1 : MVSupport::sharedInstance().termUrl2) =
        server().baseUrl() + "/pages/terms/" + (first ? "001" : "003") +
        "?gamekey=" + values[0] + "&language=en";
    auto arrow = agreement->view()->find<Button>(first ? "buttonArrow1V" : "buttonArrow2V");
    if (!arrow || !arrow->tap()) {
      ADD_FAILURE() << "no term page arrow";
      return nullptr;
    }
    auto screen =
        std::dynamic_pointer_cast<CommonWebViewController>(agreement->presentedViewController());
    if (!screen || !screen->webviewMain->request()) {
      ADD_FAILURE() << "no term page";
      return nullptr;
    }
    const auto loaded = testsupport::waitForWebEvent(
        "the term page to load", [&] { return !screen->webviewMain->isLoading(); });
    if (!loaded) {
      ADD_FAILURE() << loaded.message();
      return nullptr;
    }
    return screen->webviewMain;
  }
};

// The page's layout as the engine made it: its widths, and for each row of
// its table the label's and the value's text with the boxes of that text
// (one a line).
constexpr const char* kLayoutScript = R"js(
(function () {
  function boxes(cell) {
    var range = document.createRange();
    range.selectNodeContents(cell);
    return Array.prototype.map.call(range.getClientRects(), function (r) {
      return [r.left, r.right];
    });
  }
  var rows = Array.prototype.map.call(document.querySelectorAll('tr'), function (row) {
    return {label: row.cells[0].textContent, labelBoxes: boxes(row.cells[0]),
            value: row.cells[1].textContent, valueBoxes: boxes(row.cells[1])};
  });
  return JSON.stringify({scrollWidth: document.documentElement.scrollWidth,
                         clientWidth: document.documentElement.clientWidth, rows: rows});
})()
)js";

TEST_P(PhoneWidthPageTest, LongValuesWrapWithinThePhonesWidthAndLabelsStayWhole) {
  std::vector<std::string> values;
  auto web = open(GetParam(), values);
  ASSERT_TRUE(web);
  std::optional<JavaScriptResult> result;
  web->evaluateJavaScript(kLayoutScript, [&](const JavaScriptResult& r) { result = r; });
  ASSERT_TRUE(testsupport::waitForWebEvent("the page's layout", [&] { return result.has_value(); }));
  ASSERT_TRUE(result->value && result->value->is_string()) << result->error.value_or("");
  const auto layout = nlohmann::json::parse(result->value->get<std::string>());
  const double clientWidth = layout["clientWidth"].get<double>();

  // Laid out at the web view's width, which is the phone's, and nothing
  // runs past it: the document does not scroll sideways.
  EXPECT_GT(clientWidth, 0);
  EXPECT_LE(clientWidth, web->frame().width());
  EXPECT_LE(layout["scrollWidth"].get<double>(), clientWidth);

  std::vector<std::string> shown;
  for (const auto& row : layout["rows"]) {
    const auto label = row["label"].get<std::string>();
    SCOPED_TRACE(label);
    EXPECT_EQ(row["labelBoxes"].size(), 1u) << "the label is broken over lines";
    const auto value = row["value"].get<std::string>();
    if (std::find(values.begin(), values.end(), value) == values.end()) continue;
    shown.push_back(value);
    // The long value wraps, and each of its lines lies within the page (a
    // term page does not scroll: what runs past its edge is cut off, and
    // the document's scroll width does not show it).
    EXPECT_GT(row["valueBoxes"].size(), 1u);
    for (const auto& box : row["valueBoxes"]) {
      EXPECT_GE(box[0].get<double>(), 0);
      EXPECT_LE(box[1].get<double>(), clientWidth);
    }
  }
  EXPECT_EQ(shown, values) << "the page does not show every long value (page shown: "
                           << web->url().value_or("none") << ", \"" << web->pageTitle()
                           << "\", " << layout["rows"].size() << " rows)";
}

INSTANTIATE_TEST_SUITE_P(Pages, PhoneWidthPageTest,
                         ::testing::Values(TablePage::Support, TablePage::TermsOfService,
                                           TablePage::PrivacyPolicy),
                         [](const auto& info) { return std::string(name(info.param)); });

TEST_F(SupportPageTest, AServerTheConfiguredCADidNotSignShowsNoPage) {
  // The configured CA is another one: the platform server's certificate is
  // not signed by it.
  testsupport::HttpsServer other(tempPath() / "other-tls");
  device::URLLoader::shared().setCAFile(other.caFile());
  auto screen = openLoaded();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->webviewMain->pageCommands().empty());
  EXPECT_FALSE(logged("[didCommitNavigation]"));
  EXPECT_FALSE(logged("[didFinishNavigation]"));
  // The close control still takes the person back.
  ASSERT_TRUE(screen->view()->find<Button>("buttonClose")->tap());
  EXPECT_FALSE(root_->presentedViewController());
}

}  // namespace
