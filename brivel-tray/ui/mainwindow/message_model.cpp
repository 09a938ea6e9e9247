/*
 * Splits message items into those dated on the calendar's current local day and all others, sorts
 * each group newest first, and returns one list with a count header before each group. The
 * calendar supplies both the current time and the local conversion, so the split depends on
 * nothing else.
 */
#include "brivel-tray/ui/mainwindow/message_model.h"

#include <algorithm>
#include <string>

namespace brivel::tray::ui {
namespace {

MessageListItem Header(const char* text, std::size_t count) {
  MessageListItem header;
  header.HeaderText = std::string(text) + " (" + std::to_string(count) + ")";
  header.ShowSeparator = true;
  return header;
}

void NewestFirst(std::vector<MessageListItem>& items) {
  // The sort is stable, so items with equal dates keep their input order.
  std::stable_sort(items.begin(), items.end(),
                   [](const MessageListItem& a, const MessageListItem& b) { return a.Date > b.Date; });
}

}  // namespace

std::vector<MessageListItem> BuildMessageModel(std::vector<MessageListItem> items, const Calendar& calendar) {
  // An empty input gives an empty model, with no headers at all.
  if (items.empty()) return {};
  const base::CivilTime now = calendar.Now();
  std::vector<MessageListItem> today;
  std::vector<MessageListItem> earlier;
  for (MessageListItem& item : items) {
    (SameDay(calendar.Local(item.Date), now) ? today : earlier).push_back(std::move(item));
  }
  NewestFirst(today);
  NewestFirst(earlier);
  std::vector<MessageListItem> model;
  // The two extra slots are for the headers; for example, 3 items today and 5 earlier reserve 10.
  model.reserve(today.size() + earlier.size() + 2);
  model.push_back(Header("Today", today.size()));
  std::move(today.begin(), today.end(), std::back_inserter(model));
  model.push_back(Header("Last 30 days", earlier.size()));
  std::move(earlier.begin(), earlier.end(), std::back_inserter(model));
  return model;
}

}  // namespace brivel::tray::ui
