#pragma once

#include <initializer_list>
#include <optional>
#include <set>
#include <string>

// The game's delegate: how the SDK reports to the game. didFinishedLogin and
// didFailedLogin are required; the others are optional, and a delegate
// declares which of them it answers to when it is constructed. The SDK only
// sends an operation that the delegate answers to.
class RIDORDelegate {
 public:
  enum class Op {
    didFinishedLogin,
    didFailedLogin,
    didFinishedLoginForLink,
    didFinishedShowLogo,
    didAgreedTerms,
    didAgreedTermsAndNightPush,
    didFinishedLogout,
    didFailedLogout,
    didNotConnectedNetwork,
    didReceivePushUrl,
    didFinishedBilling,
    didFinishedGetAccountLinkStatus,
    didReceivedBannerLink,
    didFinishedBanner,
    didFinishedAgreedPush,
    didFinishedGetAllProducts,
    gameCenterViewControllerDidFinish,
    didFailedShowAgreementView,
  };

  virtual ~RIDORDelegate() = default;

  bool answersTo(Op op) const {
    return op == Op::didFinishedLogin || op == Op::didFailedLogin || optional_.count(op) > 0;
  }

  virtual void didFinishedLogin() = 0;
  virtual void didFailedLogin(int code) = 0;
  virtual void didFinishedLoginForLink() {}
  virtual void didFinishedShowLogo() {}
  virtual void didAgreedTerms() {}
  virtual void didAgreedTermsAndNightPush() {}
  virtual void didFinishedLogout() {}
  virtual void didFailedLogout() {}
  virtual void didNotConnectedNetwork() {}
  // The link of an opened in-game push; absent when the push carried none.
  virtual void didReceivePushUrl(const std::optional<std::string>& url) {}
  virtual void didFinishedBilling(int code) {}
  virtual void didFinishedGetAccountLinkStatus() {}
  virtual void didReceivedBannerLink(const std::string& link) {}
  virtual void didFinishedBanner(const std::string& name) {}
  virtual void didFinishedAgreedPush() {}
  virtual void didFinishedGetAllProducts(const std::string& products) {}
  // From the Game Center screen's delegate interface, which this one extends.
  virtual void gameCenterViewControllerDidFinish() {}
  // The agreement screen that ShowAgreementView was asked for cannot be
  // shown: the server information or the term pages' addresses could not be
  // fetched. The terms stay unagreed; the game may ask again later.
  virtual void didFailedShowAgreementView() {}

 protected:
  explicit RIDORDelegate(std::initializer_list<Op> optionalOps = {}) : optional_(optionalOps) {}

 private:
  std::set<Op> optional_;
};
