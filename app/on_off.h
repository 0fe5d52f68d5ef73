#pragma once

// "ON" or "OFF", as the sample app's menus and log lines show a setting.
inline const char* onOff(bool on) {
  return on ? "ON" : "OFF";
}
