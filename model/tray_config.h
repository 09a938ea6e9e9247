// The tray application's configuration file ("configuration.json", written
// by the plugin service), its menu entries, labelled values, and the payload
// of the help-desk chat token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/fields.h"
#include "model/ui_event.h"

namespace brivel::model {

// A labelled value: a line of the contact details or of the system report.
struct KeyValue {
  std::string Key{};
  std::string Value{};

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Key", "Key", &KeyValue::Key), Field("Value", "Value", &KeyValue::Value)};
  }
  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

// Menu actions the tray knows; any other gives an entry that does nothing.
inline constexpr std::string_view kActionSeparator = "Separator";
inline constexpr std::string_view kActionSubmenu = "Submenu";
inline constexpr std::string_view kActionRun = "Run";
inline constexpr std::string_view kActionQuit = "Quit";
inline constexpr std::string_view kActionTask = "Task";
inline constexpr std::string_view kActionText = "Text";
inline constexpr std::string_view kActionTicket = "Ticket";
inline constexpr std::string_view kActionOpenUrl = "OpenUrl";

// One entry of the administrator's menu.
struct MenuItem {
  std::string Title{};
  std::string Tooltip{};
  std::string Action{};
  // Absent and empty differ: only an entry that has parameters changes the
  // ticket settings.
  std::optional<StringMap> Parameters{};
  // The entries of a submenu; nesting has no depth limit of its own (the
  // JSON reader bounds it).
  std::vector<MenuItem> Menu{};

  [[nodiscard]] const std::string* FindParameter(std::string_view key) const { return FindValue(Parameters, key); }

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Title", "Title", &MenuItem::Title), Field("Tooltip", "Tooltip", &MenuItem::Tooltip),
                      Field("Action", "Action", &MenuItem::Action),
                      Field("Parameters", "Parameters", &MenuItem::Parameters),
                      Field("Menu", "Menu", &MenuItem::Menu)};
  }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Configuration {
  // Each icon reference is a file name in the resource folders or a web
  // address ("http..."), kept as written; users pass it through
  // getIconFileName before looking it up.
  std::string IconFile{};
  std::string MacIconFile{};
  std::string IconFileNotification{};
  std::string RebootNotificationIconFile{};
  std::string IconTooltip{};
  bool QAMode = false;
  bool HiddenMode = false;
  std::vector<MenuItem> Menu{};
  std::vector<KeyValue> ContactDetails{};
  bool ShowSystemInformation = false;

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("IconFile", "IconFile", &Configuration::IconFile),
                      Field("MacIconFile", "MacIconFile", &Configuration::MacIconFile),
                      Field("IconFileNotification", "IconFileNotification", &Configuration::IconFileNotification),
                      Field("RebootNotificationIconFile", "RebootNotificationIconFile",
                            &Configuration::RebootNotificationIconFile),
                      Field("IconTooltip", "IconTooltip", &Configuration::IconTooltip),
                      Field("QAMode", "QAMode", &Configuration::QAMode),
                      Field("HiddenMode", "HiddenMode", &Configuration::HiddenMode),
                      Field("Menu", "Menu", &Configuration::Menu),
                      Field("ContactDetails", "ContactDetails", &Configuration::ContactDetails),
                      Field("ShowSystemInformation", "ShowSystemInformation", &Configuration::ShowSystemInformation)};
  }
  friend bool operator==(const Configuration&, const Configuration&) = default;
};

// What the help-desk chat token carries, written as compact JSON in this
// member order before it is sealed.
struct Five9Data {
  std::int64_t Timestamp = 0;  // whole seconds since 1970-01-01 UTC
  std::string EndpointID{};
  std::string OsUserName{};  // "DOMAIN\user"

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Timestamp", "Timestamp", &Five9Data::Timestamp),
                      Field("EndpointID", "EndpointID", &Five9Data::EndpointID),
                      Field("OsUserName", "OsUserName", &Five9Data::OsUserName)};
  }
  friend bool operator==(const Five9Data&, const Five9Data&) = default;
};

}  // namespace brivel::model
