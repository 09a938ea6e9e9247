// What the latest successful poll reply said besides its events: the
// endpoint identifier and the help-desk chat authorisation. Written by the
// polling loop, read by the menu and popover tasks.
#pragma once

#include <mutex>
#include <string>

namespace brivel::tray {

class PollValues {
 public:
  [[nodiscard]] std::string EndpointID() const {
    std::lock_guard lock(mu_);
    return endpointID_;
  }
  [[nodiscard]] std::string ChatAuth() const {
    std::lock_guard lock(mu_);
    return chatAuth_;
  }
  // The chat is available while the latest reply carried an authorisation.
  [[nodiscard]] bool ChatAvailable() const {
    std::lock_guard lock(mu_);
    return chatAvailable_;
  }

  // Replaces both values, empty ones too. True when the chat's availability
  // changed with this reply.
  bool Update(std::string endpointID, std::string chatAuth) {
    std::lock_guard lock(mu_);
    endpointID_ = std::move(endpointID);
    chatAuth_ = std::move(chatAuth);
    const bool available = !chatAuth_.empty();
    if (available == chatAvailable_) return false;
    chatAvailable_ = available;
    return true;
  }

 private:
  mutable std::mutex mu_;  // guards the three values below
  std::string endpointID_;
  std::string chatAuth_;
  bool chatAvailable_ = false;
};

}  // namespace brivel::tray
