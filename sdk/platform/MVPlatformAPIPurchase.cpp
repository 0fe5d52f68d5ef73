// Purchase start, receipt verification, store-failure report and the
// product list of a country.
#include <memory>

#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVBilling.h"
#include "sdk/platform/MVPlatformAPI.h"

namespace {

using json = nlohmann::json;
using Answer = MVPlatformAPI::Answer;
using API = MVPlatformAPI;

// purchaseNumber identifies the purchase this request belongs to. The handler gets -1 for a local
// failure, 0 on success, or otherwise the server's code.
void initPurchaseImpl(const std::string& productKey, uint64_t purchaseNumber,
                      MVCodeHandler handler) {
  auto user = RIDOR::getUser();
  // With no user, the handler is never called.
  if (!user) return;
  auto done = [handler](int code) {
    if (handler) handler(code);
  };
  MVHeaders headers;
  if (!API::requiredTokenHeaders(*user, headers)) {
    MVLog::pushLog("[initPurchase] accessToken is not valid.");
    return done(-1);
  }
  const std::string url = API::address("/purchase/init");
  const std::string text = API::bodyText({{"marketProductKey", productKey}});
  API::Request request{"initPurchase", "POST", url, headers, text};
  // The hook also sends the body to the Billing log, and it ignores the headers that were sent.
  request.logSend = [url, text](const MVHeaders&) {
    MVLog::pushLog("[initPurchase] url : %@ body : %@", url, API::maskedBody(text));
    API::sendLog("Billing", MVFormat("[initPurchase] body : %@", API::maskedBody(text)));
  };
  API::sendRequest(std::move(request), [=](const Answer& answer, long, const API::Resend& resend) {
    // When there is no answer, the handler gets -1 before anything is logged.
    if (!answer) return done(-1);
    const std::string shown = API::maskedAnswer(answer);
    MVLog::pushLog("[initPurchase] response : %@", shown);
    API::sendLog("Billing", MVFormat("[initPurchase] response : %@", shown));
    MVLog::pushLog("[initPurchase] code : %@", API::codeText(answer));
    const auto code = API::resultCode(answer);
    // An answer without a readable result code counts as -1.
    if (!code) return done(-1);
    if (*code == EResultCodeSuccess) {
      MVBilling& billing = MVBilling::sharedInstance();
      // A purchase started since this one cleared the record: the key of
      // this answer belongs to no purchase in flight, and writing it would
      // hand it to the later purchase.
      if (billing.purchaseNumber() != purchaseNumber) {
        MVLog::pushLog("[initPurchase] a later purchase has started; %@ is not completed.",
                       productKey);
        return done(-1);
      }
      // If the answer has no paymentKey, an empty string is stored.
      billing.paymentKey = API::answerText(*answer, "paymentKey").value_or("");
      return done(0);
    }
    if (*code == EResultCodeInvalidToken) {
      return API::renewAndResend("initPurchase", resend, [=] { done(-1); });
    }
    // Other server codes are passed on unchanged, so the caller can tell them apart from the local
    // -1.
    done(*code);
  });
}

// The answer of one verification: the verdict it gives. `paymentKey` is the
// key the request carried, not whatever the record holds by now.
void verificationAnswered(const std::string& paymentKey,
                          const std::function<void(API::Verification)>& done, const Answer& answer,
                          long status, const API::Resend& resend) {
  const std::string shown = API::maskedAnswer(answer);
  MVLog::pushLog("[verifyItem] response : %@", shown);
  API::sendLog("Billing", MVFormat("[verifyItem] response : %@", shown));
  // The server gives its verdict in a 2xx answer. Any other status is a
  // failure of the server or of something in front of it, whatever its
  // body says ({"code":0} included): it counts as no answer.
  if (!answer || status < 200 || status > 299) return done(API::Verification::Unanswered);
  auto user = RIDOR::getUser();
  const auto code = API::resultCode(answer);
  // On success, the key the request carried is copied into the user record.
  if (code == EResultCodeSuccess) {
    if (user) user->paymentKey = paymentKey;
    return done(API::Verification::Verified);
  }
  if (code == EResultCodeInvalidToken) {
    return API::renewAndResend("verifyItem", resend,
                               [done] { done(API::Verification::Unanswered); });
  }
  // Any other answered result clears the user's paymentKey, whether the verdict ends up Refused or
  // Unanswered.
  if (user) user->paymentKey = "";
  // Only the four codes in isReceiptRefusal give Refused. A missing code, or a code such as a
  // generic failure, gives Unanswered.
  done(code && API::isReceiptRefusal(*code) ? API::Verification::Refused
                                            : API::Verification::Unanswered);
}

// What the game hears when a product-list request fails: the completion
// first, then the delegate, both with the text "{}".
void productListFailed(const MVAnswerHandler& handler) {
  // json("{}") is a JSON string, not an object. isProductListFailure treats any string answer as a
  // failure, so a store-form caller can tell this from a real answer.
  if (handler) handler(json("{}"));
  RIDOR::sharedManager().notifyDelegate(
      RIDORDelegate::Op::didFinishedGetAllProducts,
      [](RIDORDelegate& d) { d.didFinishedGetAllProducts("{}"); });
}

// The list of a successful answer, for the delegate: its pretty-printed JSON
// text, or "{}" when it is null, missing, empty or not a list.
void sendProductList(const json& answer) {
  // The list [] leaves "{}", while [{"id":1}] becomes its JSON text indented by two spaces.
  std::string products = "{}";
  auto list = answer.find("list");
  // A null list logs nothing and keeps "{}".
  if (list != answer.end() && !list->is_null()) {
    MVLog::pushLog("[getAllProducts] list : %@", list->dump());
    if (list->is_structured() && !list->empty()) {
      // With the replace handler, invalid UTF-8 in the list is replaced instead of making dump
      // throw.
      products = list->dump(2, ' ', false, json::error_handler_t::replace);
    }
  } else if (list == answer.end()) {
    MVLog::pushLog("[getAllProducts] list : %@", "(null)");
  }
  RIDOR::sharedManager().notifyDelegate(
      RIDORDelegate::Op::didFinishedGetAllProducts,
      [&products](RIDORDelegate& d) { d.didFinishedGetAllProducts(products); });
}

// Both forms of the product-list request; `toDelegate` is the form whose
// successful list goes to the delegate rather than to the completion.
void productListImpl(const char* tag, bool toDelegate, const std::string& countryCode,
                     MVAnswerHandler handler) {
  auto user = RIDOR::getUser();
  if (!user) return;
  MVHeaders headers;
  if (!API::requiredTokenHeaders(*user, headers)) {
    MVLog::pushLog("[%@] accessToken is not valid.", tag);
    return productListFailed(handler);
  }
  // The country code is percent-encoded, so a code such as "KR" passes through unchanged.
  const std::string url = API::address("/product/list?CountryCode=" + API::queryValue(countryCode));
  API::Request request{tag, "GET", url, headers, std::nullopt};
  request.logSend = [tag, url](const MVHeaders& sent) {
    MVLog::pushLog("[%@] url : %@ header : %@", tag, url, API::maskedHeaders(sent));
  };
  API::sendRequest(std::move(request), [=](const Answer& answer, long, const API::Resend& resend) {
    MVLog::pushLog("[%@] response : %@", tag, API::maskedAnswer(answer));
    const auto code = API::resultCode(answer);
    if (code == EResultCodeSuccess) {
      // In the store form, the handler gets the raw answer on success and the delegate is not
      // told.
      if (!toDelegate) {
        if (handler) handler(answer);
        return;
      }
      // In the delegate form, a successful list never reaches the completion.
      return sendProductList(*answer);
    }
    if (code == EResultCodeInvalidToken) {
      return API::renewAndResend(tag, resend, [=] { productListFailed(handler); });
    }
    // Every other failure tells both the completion and the delegate.
    productListFailed(handler);
  });
}

}  // namespace

void MVPlatformAPI::initPurchase(const std::string& productKey, MVCodeHandler handler) {
  // The purchase number is read now, so a purchase started before the answer arrives will no
  // longer match it in initPurchaseImpl.
  initPurchaseImpl(productKey, MVBilling::sharedInstance().purchaseNumber(), std::move(handler));
}

// Only Verified gives true. Refused and Unanswered both reach the handler as false.
void MVPlatformAPI::verifyItem(MVResultHandler handler) {
  verifyReceipt(MVBilling::sharedInstance().paidPurchase(),
                [handler = std::move(handler)](Verification outcome) {
                  if (handler) handler(outcome == Verification::Verified);
                });
}

void MVPlatformAPI::verifyReceipt(const MVPaidPurchase& purchase,
                                  std::function<void(Verification)> handler) {
  auto user = RIDOR::getUser();
  // With no user, the handler is never called.
  if (!user) return;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // Empty fields are left out, so the body can be {}.
  if (!purchase.purchaseReceipt.empty()) body["receiptData"] = purchase.purchaseReceipt;
  if (!purchase.productID.empty()) body["paymentKey"] = purchase.paymentKey;
  auto done = [handler = std::move(handler)](Verification outcome) {
    if (handler) handler(outcome);
  };
  MVHeaders headers;
  if (!requiredTokenHeaders(*user, headers)) {
    MVLog::pushLog("[verifyItem] accessToken is not valid.");
    return done(Verification::Unanswered);
  }
  const std::string url = address("/purchase/verify");
  const std::string text = bodyText(body);
  Request request{"verifyItem", "POST", url, headers, text};
  request.logSend = [url, text](const MVHeaders&) {
    MVLog::pushLog("[verifyItem] url : %@ body : %@", url, maskedBody(text));
    sendLog("Billing", MVFormat("[verifyItem] body : %@", maskedBody(text)));
  };
  // The paymentKey is captured at send time, so verificationAnswered stores the key of this
  // request and not the current one.
  sendRequest(std::move(request), [paymentKey = purchase.paymentKey, done](
                                      const Answer& answer, long status, const Resend& resend) {
    verificationAnswered(paymentKey, done, answer, status, resend);
  });
}

bool MVPlatformAPI::isReceiptRefusal(int code) {
  switch (code) {
    case EResultCodeInvalidReceipt:
    case EResultCodeReceiptMismatch:
    case EResultCodeTransactionUsed:
    case EResultCodePurchaseCompleted:
      return true;
    default:
      return false;
  }
}

void MVPlatformAPI::logIAP(const std::string& returnCode, const std::string& returnMessage,
                           MVResultHandler handler) {
  auto user = RIDOR::getUser();
  if (!user) return;
  auto done = [handler](bool ok) {
    if (handler) handler(ok);
  };
  MVHeaders headers;
  if (!requiredTokenHeaders(*user, headers)) {
    MVLog::pushLog("[logIAP] accessToken is not valid.");
    return done(false);
  }
  const std::string url = address("/purchase/logfail");
  // The key is read from the billing record at call time and is always sent, even when it is
  // empty.
  nlohmann::ordered_json body = {{"paymentKey", MVBilling::sharedInstance().paymentKey}};
  if (!returnCode.empty()) body["returnCode"] = returnCode;
  if (!returnMessage.empty()) body["returnMessage"] = returnMessage;
  const std::string text = bodyText(body);
  MVLog::pushLog("[logIAP] url : %@ body : %@", url, maskedBody(text));
  postRequest(url, headers, text, [done](const Answer& answer) {
    MVLog::pushLog("[logIAP] response : %@", maskedAnswer(answer));
    // The handler gets true only when the answer's result code is success.
    done(resultCode(answer) == EResultCodeSuccess);
  });
}

void MVPlatformAPI::getAllProductsWithStore(const std::string& countryCode,
                                            MVAnswerHandler handler) {
  productListImpl("getAllProductsWithStore", false, countryCode, std::move(handler));
}

void MVPlatformAPI::getAllProducts(const std::string& countryCode, MVAnswerHandler handler) {
  productListImpl("getAllProducts", true, countryCode, std::move(handler));
}

// A string answer is the "{}" text that productListFailed hands to the completion.
bool MVPlatformAPI::isProductListFailure(const std::optional<nlohmann::json>& answer) {
  return !answer || answer->is_string();
}
