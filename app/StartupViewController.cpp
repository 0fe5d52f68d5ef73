/*
 * Shows the SDK's logo once, on the first appearance after the view loads.
 */
#include "app/StartupViewController.h"

#include "sdk/core/RIDOR.h"

void StartupViewController::viewDidLoad() {
  isFirst = true;
  ViewController::viewDidLoad();
}

void StartupViewController::viewDidAppear(bool) {
  if (!isFirst) return;
  isFirst = false;
  RIDOR::ShowLogoPopup(false);
}
