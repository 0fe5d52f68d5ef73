#include "sdk/platform/MVSupport.h"

MVSupport& MVSupport::sharedInstance() {
  static MVSupport support;
  return support;
}
