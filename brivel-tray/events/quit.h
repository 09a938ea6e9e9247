// The one way to end the tray. Any task may call it, any number of times.
#pragma once

#include <atomic>

#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/network/client.h"
#include "common/logger/logger.h"

namespace brivel::tray {

class Quitter {
 public:
  Quitter(TrayWindows& windows, QuitQueue quit, const logger::Log& log)
      : windows_(windows), quit_(std::move(quit)), log_(log) {}

  // Tells the polling loop to stop and, the first time only, has the main
  // window destroyed, which ends the message loop and with it the program.
  // Never waits: a full quit queue means a quit is already under way.
  void Quit();

 private:
  TrayWindows& windows_;
  QuitQueue quit_;
  const logger::Log log_;
  std::atomic<bool> quitting_{false};
};

}  // namespace brivel::tray
