#include "brivel-plugin/queue/message_queue.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "common/sys/file_replace.h"
#include "brivel-plugin/transaction.h"
#include "common/base/file.h"
#include "common/base/format.h"
#include "common/logger/process.h"

namespace brivel::plugin {
namespace {

namespace json = base::json;
using model::UIEvent;

// Keys and user positions beyond the last millisecond of year 9999 can only
// come from a damaged file; they do not move where new keys start, so that
// key arithmetic never overflows.
constexpr std::int64_t kLatestKeyMs = 253402300799999;

constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerDay = 86400;

constexpr std::string_view kParamID = "id";
constexpr std::string_view kParamValidTo = "ValidTo";
constexpr std::string_view kParamCreated = "created";

// The file that keeps an unreadable queue file's content for a person to look at.
constexpr std::string_view kUnreadableSuffix = ".bad";

std::string Decimal(std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

bool HasID(const userMessage& message, std::string_view id) {
  const std::string* value = message.Event.FindParameter(kParamID);
  return value != nullptr && *value == id;
}

const std::string* FindIn(const model::StringMap& map, std::string_view key) {
  const auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

// The stored event as `user` is served it: with their own answer only. The
// other answers are never copied, so that a message many users answered
// costs each poll no more than one they did not.
UIEvent ServedTo(const UIEvent& stored, std::string_view user, bool isNew) {
  UIEvent event{.Name = stored.Name, .Date = stored.Date, .IsNew = isNew, .Replies = std::nullopt,
                .Parameters = stored.Parameters};
  if (const std::string* own = model::FindValue(stored.Replies, user)) {
    event.Replies = model::StringMap{{std::string(user), *own}};
  }
  return event;
}

}  // namespace

void WriteJson(json::Writer& writer, const MessageQueueState& state) {
  writer.BeginObject();
  writer.Key("UserMapping");
  if (state.UserMapping.empty()) {
    writer.BeginObject();
    writer.EndObject();
  } else {
    writer.Write(state.UserMapping);
  }
  writer.Key("MessageMap");
  if (state.MessageMap.empty()) {
    writer.BeginObject();
    writer.EndObject();
  } else {
    writer.Write(state.MessageMap);
  }
  writer.Key("FutureMessages");
  writer.Write(state.FutureMessages);
  writer.EndObject();
}

std::string QueueFileText(const MessageQueueState& state) { return json::WriteText(state, json::Style::Indented); }

base::Result<MessageQueueState> ReadQueueFile(std::string_view text) {
  auto state = json::Read<MessageQueueState>(text);
  if (!state) return base::Fail(std::move(state.error()));
  // Positions only mean something against the messages they were given
  // with; with none left, every user starts afresh.
  if (state->MessageMap.empty()) state->UserMapping.clear();
  std::erase_if(state->MessageMap, [](const auto& entry) { return entry.second.Event.Date == 0; });
  return state;
}

std::int64_t DateToSeconds(const model::DateTime& date, std::int64_t now) {
  const base::CivilTime& c = date.Fields();
  if (c.year == 0) return now + c.hour * kSecondsPerHour + c.minute * kSecondsPerMinute;
  if (auto local = base::FromLocal(c.year, c.month, c.day, c.hour, c.minute, c.second)) {
    return std::chrono::floor<std::chrono::seconds>(local->time_since_epoch()).count();
  }
  // Before 1970 Windows places no local time, and far dates lie outside an
  // instant's range: take the fields at the offset this machine has now.
  // Such dates only ever serve as "long past" or "far ahead".
  const base::TimePoint nowPoint{std::chrono::seconds(now)};
  const int offset = base::ToLocal(nowPoint).offsetSeconds;
  return base::DaysFromCivil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * kSecondsPerHour +
         c.minute * kSecondsPerMinute + c.second - offset;
}

std::unique_ptr<MessageQueue> CreateMessageQueue(std::int64_t expirationTime, int size,
                                                 std::shared_ptr<const base::TimeSource> timeSource,
                                                 std::string fileName, logger::Log log, MessageQueueSeams seams) {
  std::filesystem::path path;
  if (!fileName.empty()) path = logger::PathFromUtf8(fileName);
  auto queue = std::make_unique<MessageQueue>(expirationTime, size, std::move(timeSource), std::move(path),
                                              std::move(log), std::move(seams));
  queue->load();
  return queue;
}

MessageQueue::MessageQueue(std::int64_t expirationTime, int size, std::shared_ptr<const base::TimeSource> timeSource,
                           std::filesystem::path fileName, logger::Log log, MessageQueueSeams seams)
    : expirationTime_(expirationTime),
      size_(size > 0 ? size : kDefaultMessageQueueSize),
      timeSource_(timeSource ? std::move(timeSource) : std::make_shared<base::DefaultTimeSource>()),
      fileName_(std::move(fileName)),
      logger_(std::move(log)),
      seams_(std::move(seams)) {}

std::int64_t MessageQueue::Retry::Failed(std::int64_t now) {
  const std::int64_t waited = pause;
  pending = true;
  dueAt = now + waited;
  pause = std::min(pause * 2, kLongestRetryPauseSeconds);
  return waited;
}

void MessageQueue::load() {
  std::lock_guard lock(mutex_);
  if (fileName_.empty()) return;
  // Until the file holds exactly what the queue holds, the next operation
  // writes it, whether or not it changes anything.
  dirty_ = true;
  loadLocked(nowSeconds());
}

void MessageQueue::catchUpLocked(std::int64_t now) {
  if (load_.pending && load_.Due(now)) loadLocked(now);
}

void MessageQueue::loadLocked(std::int64_t now) {
  using Outcome = sys::ServiceFileRead::Outcome;
  const sys::ServiceFileRead read = seams_.readFile ? seams_.readFile(fileName_) : sys::ReadServiceFile(fileName_);
  switch (read.outcome) {
    case Outcome::kMissing:
      // Nothing to lose: the queue starts (or goes on) without it.
      if (!load_.pending) logger_.Error(PluginTransactionID(), "MessageQueueLoad ReadFile error", "%v", read.error);
      adoptLocked({}, nullptr);
      return;
    case Outcome::kUnreadable: {
      // Held by another program, most likely for a moment. Starting empty
      // and saving would cost every queued message and every user's place.
      const std::int64_t pause = load_.Failed(now);
      logger_.Error(PluginTransactionID(), "MessageQueueLoad ReadFile error",
                    "%v (read again in %d s; until then the file is not written)", read.error, pause);
      return;
    }
    case Outcome::kUntrusted:
      // Planted by someone else: its messages would reach every user.
      logger_.Error(PluginTransactionID(), "MessageQueueLoad untrusted file", "%v; not loaded%s", read.error,
                    keepAsideLocked(nullptr));
      adoptLocked({}, nullptr);
      return;
    case Outcome::kRead:
      break;
  }
  auto state = ReadQueueFile(read.text);
  if (!state) {
    logger_.Error(PluginTransactionID(), "MessageQueueLoad Unmarshal error", "%v%s", state.error(),
                  keepAsideLocked(&read.text));
    adoptLocked({}, nullptr);
    return;
  }
  adoptLocked(std::move(*state), &read.text);
}

std::string MessageQueue::keepAsideLocked(const std::string* text) {
  // The next save replaces the file. A damaged file is copied aside (the
  // copy as private as the queue); one of unknown origin is moved aside as
  // it is, for we do not read it.
  std::filesystem::path kept = fileName_;
  kept += kUnreadableSuffix;
  const base::Result<void> done =
      text != nullptr ? sys::ReplaceFileContent(kept, *text, {}, sys::FileProtection::kServiceOnly)
                      : sys::detail::RenameOver(fileName_, kept);
  if (!done) return base::Format(" (it could not be kept aside: %s)", done.error().Text());
  return base::Format(" (the file is kept as %s)", logger::PathToUtf8(kept));
}

void MessageQueue::adoptLocked(MessageQueueState file, const std::string* text) {
  const bool meanwhile = load_.pending;
  load_ = Retry{};
  MessageQueueState arrived = std::move(state_);
  state_ = std::move(file);
  lastKey_ = 0;
  for (const auto& [key, message] : state_.MessageMap) {
    if (key <= kLatestKeyMs) lastKey_ = std::max(lastKey_, key);
  }
  for (const auto& [user, position] : state_.UserMapping) {
    if (position <= kLatestKeyMs) lastKey_ = std::max(lastKey_, position);
  }
  if (!meanwhile) {
    dirty_ = text == nullptr || QueueFileText(state_) != *text;
    return;
  }
  // What arrived while the file could not be read comes after what it
  // holds, with keys above its keys.
  const bool fileHasMessages = !state_.MessageMap.empty();
  for (auto& [key, message] : arrived.MessageMap) {
    const std::int64_t newKey = key > lastKey_ ? key : lastKey_ + 1;
    lastKey_ = std::max(lastKey_, newKey);
    message.Event.Date = newKey;
    state_.MessageMap.insert_or_assign(newKey, std::move(message));
  }
  for (userMessage& message : arrived.FutureMessages) state_.FutureMessages.push_back(std::move(message));
  // A position only means something against the messages it was given
  // with. A user served meanwhile has not seen the file's messages: they
  // stay new to that user, at the price of seeing the later ones once more.
  if (!fileHasMessages) state_.UserMapping = std::move(arrived.UserMapping);
  for (const std::string& id : std::exchange(lateWithdrawals_, {})) withdrawLocked(id);
  for (const LateReply& reply : std::exchange(lateReplies_, {})) {
    if (!recordReplyLocked(reply.messageID, reply.user, reply.rc)) {
      logger_.Error(PluginTransactionID(), "RegisterMessageReturnCode", "message %s not found", reply.messageID);
    }
  }
  contentChangedLocked();
}

std::int64_t MessageQueue::nowSeconds() const {
  return std::chrono::floor<std::chrono::seconds>(timeSource_->Now().time_since_epoch()).count();
}

std::int64_t MessageQueue::nextKeyLocked() {
  const std::int64_t clock = seams_.keyClock ? seams_.keyClock() : base::NowMillis();
  lastKey_ = std::max(clock, lastKey_ + 1);
  return lastKey_;
}

void MessageQueue::insertLocked(userMessage message) {
  const std::int64_t key = nextKeyLocked();
  message.Event.Date = key;
  state_.MessageMap.insert_or_assign(key, std::move(message));
  contentChangedLocked();
}

void MessageQueue::activateFutureLocked(std::int64_t now) {
  auto& future = state_.FutureMessages;
  if (future.empty()) return;
  std::vector<userMessage> waiting;
  for (userMessage& message : future) {
    if (message.ValidTo < now) {
      contentChangedLocked();
    } else if (message.ValidFrom <= now) {
      insertLocked(std::move(message));
    } else {
      waiting.push_back(std::move(message));
    }
  }
  future = std::move(waiting);
}

void MessageQueue::cleanUpLocked(std::int64_t now) {
  auto& map = state_.MessageMap;
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.ValidTo < now) {
      logger_.Debug(PluginTransactionID(), "Expired by time: %v", it->first);
      it = map.erase(it);
      contentChangedLocked();
    } else {
      ++it;
    }
  }
  // Keys grow with insertion, so the oldest messages are the first ones.
  while (map.size() > static_cast<std::size_t>(size_)) {
    logger_.Debug(PluginTransactionID(), "Expired by size: %v", map.begin()->first);
    map.erase(map.begin());
    contentChangedLocked();
  }
}

void MessageQueue::timeStepLocked(std::int64_t now) {
  activateFutureLocked(now);
  cleanUpLocked(now);
  // What is left expires after its ValidTo, and what waits starts at its
  // ValidFrom (which lies after now, so one second before it is in range)
  // or is dropped after its ValidTo.
  std::int64_t quiet = std::numeric_limits<std::int64_t>::max();
  for (const auto& [key, message] : state_.MessageMap) quiet = std::min(quiet, message.ValidTo);
  for (const userMessage& message : state_.FutureMessages) {
    quiet = std::min({quiet, message.ValidTo, message.ValidFrom - 1});
  }
  quietThrough_ = quiet;
}

void MessageQueue::contentChangedLocked() {
  dirty_ = true;
  ++generation_;
  quietThrough_ = std::numeric_limits<std::int64_t>::min();
}

void MessageQueue::positionChangedLocked() { dirty_ = true; }

base::Result<void> MessageQueue::EnQueue(UIEvent event) {
  const std::int64_t now = nowSeconds();
  enQueue({.Event = std::move(event), .ValidFrom = now, .ValidTo = now + expirationTime_}, now);
  return {};
}

base::Result<void> MessageQueue::EnQueue(UIEvent event, const model::BaseUIMessage& message) {
  const std::int64_t now = nowSeconds();
  const std::int64_t from = message.StartDate ? DateToSeconds(*message.StartDate, now) : now;
  const std::int64_t to = DateToSeconds(message.ExpirationDate, now);
  enQueue({.Event = std::move(event), .ValidFrom = from, .ValidTo = to}, now);
  return {};
}

void MessageQueue::enQueue(userMessage message, std::int64_t now) {
  std::lock_guard lock(mutex_);
  catchUpLocked(now);
  if (message.ValidFrom <= now) {
    insertLocked(std::move(message));
  } else {
    state_.FutureMessages.push_back(std::move(message));
    contentChangedLocked();
  }
  saveIfChangedLocked(now, /*promptly=*/true);
}

std::vector<UIEvent> MessageQueue::DeQueue(std::string_view user) {
  return std::move(DeQueueSince(user, ListStamp{})->events);
}

std::vector<UIEvent> MessageQueue::BuildMessageList(std::string_view user) {
  return std::move(BuildMessageListSince(user, ListStamp{})->events);
}

std::optional<StampedList> MessageQueue::DeQueueSince(std::string_view user, const ListStamp& seen) {
  return listSince(user, seen, &MessageQueue::deQueueLocked);
}

std::optional<StampedList> MessageQueue::BuildMessageListSince(std::string_view user, const ListStamp& seen) {
  return listSince(user, seen, &MessageQueue::buildListLocked);
}

std::optional<StampedList> MessageQueue::listSince(std::string_view user, const ListStamp& seen, ListBuilder build) {
  const std::int64_t now = nowSeconds();
  std::lock_guard lock(mutex_);
  catchUpLocked(now);
  // A save that failed is tried again by polls too, once its pause is over.
  if (unchangedLocked(user, seen, now)) {
    saveIfChangedLocked(now, /*promptly=*/false);
    return std::nullopt;
  }
  timeStepLocked(now);
  // Stamped before the list marks anything served: it is the list of the
  // state it was read from.
  StampedList list{.events = {}, .stamp = {generation_, positionLocked(user)}};
  list.events = (this->*build)(user);
  saveIfChangedLocked(now, /*promptly=*/false);
  return list;
}

std::int64_t MessageQueue::positionLocked(std::string_view user) const {
  const auto position = state_.UserMapping.find(user);
  return position == state_.UserMapping.end() ? -1 : position->second;
}

bool MessageQueue::unchangedLocked(std::string_view user, const ListStamp& seen, std::int64_t now) const {
  return seen.generation == generation_ && now <= quietThrough_ && seen.position == positionLocked(user);
}

std::vector<UIEvent> MessageQueue::deQueueLocked(std::string_view user) {
  std::vector<UIEvent> events;
  const auto& map = state_.MessageMap;
  const auto position = state_.UserMapping.find(user);
  const std::int64_t last = position == state_.UserMapping.end() ? -1 : position->second;
  auto it = map.upper_bound(last);
  if (it != map.end()) {
    const std::int64_t newest = map.rbegin()->first;
    if (position == state_.UserMapping.end()) {
      state_.UserMapping.emplace(std::string(user), newest);
    } else {
      position->second = newest;
    }
    positionChangedLocked();
    events.reserve(static_cast<std::size_t>(std::distance(it, map.end())));
  }
  for (; it != map.end(); ++it) events.push_back(ServedTo(it->second.Event, user, true));
  return events;
}

std::vector<UIEvent> MessageQueue::buildListLocked(std::string_view user) {
  std::vector<UIEvent> events;
  auto& map = state_.MessageMap;
  const auto position = state_.UserMapping.find(user);
  const std::int64_t last = position == state_.UserMapping.end() ? -1 : position->second;
  if (!map.empty()) {
    const std::int64_t newest = map.rbegin()->first;
    if (position == state_.UserMapping.end()) {
      state_.UserMapping.emplace(std::string(user), newest);
      positionChangedLocked();
    } else if (position->second != newest) {
      position->second = newest;
      positionChangedLocked();
    }
  }
  events.reserve(map.size());
  for (auto& [key, message] : map) {
    if (message.Event.Parameters) {
      // Kept in the stored message: later lists, DeQueue results and the
      // file carry it too.
      const std::string validTo = Decimal(message.ValidTo);
      auto [entry, added] = message.Event.Parameters->try_emplace(std::string(kParamValidTo), validTo);
      if (added || entry->second != validTo) {
        entry->second = validTo;
        contentChangedLocked();
      }
    }
    events.push_back(ServedTo(message.Event, user, key > last));
  }
  return events;
}

void MessageQueue::RegisterMessageReturnCode(const model::StringMap& parameters, const logger::Log& log) {
  const std::string* id = FindIn(parameters, kParamMessageId);
  log.Info(PluginTransactionID(), "RegisterMessageReturnCode messageId %s", id ? *id : std::string());
  if (id == nullptr) {
    log.Error(PluginTransactionID(), "RegisterMessageReturnCode", "MessageId is missing");
    return;
  }
  const std::string* rc = FindIn(parameters, kParamRC);
  if (rc == nullptr) {
    log.Error(PluginTransactionID(), "RegisterMessageReturnCode", "RC is missing for messageId %s", *id);
    return;
  }
  const std::string* user = FindIn(parameters, kParamUserName);
  if (user == nullptr) {
    log.Error(PluginTransactionID(), "RegisterMessageReturnCode", "UserName is missing for messageId %s", *id);
    return;
  }
  if (user->size() > kMaxReplyUserNameBytes || rc->size() > kMaxReplyTextBytes) {
    log.Warn(PluginTransactionID(),
             "RegisterMessageReturnCode: refused the reply for messageId %s: a user name of %d bytes (at most %d) "
             "and an answer of %d bytes (at most %d)",
             *id, user->size(), kMaxReplyUserNameBytes, rc->size(), kMaxReplyTextBytes);
    return;
  }
  log.Info(PluginTransactionID(), "RegisterMessageReturnCode messageId %s RC %s UserName %s", *id, *rc, *user);

  const std::int64_t now = nowSeconds();
  std::lock_guard lock(mutex_);
  catchUpLocked(now);
  if (recordReplyLocked(*id, *user, *rc)) {
    saveIfChangedLocked(now, /*promptly=*/true);
  } else if (load_.pending) {
    lateReplies_.push_back({*id, *user, *rc});
  } else {
    log.Error(PluginTransactionID(), "RegisterMessageReturnCode", "message %s not found", *id);
  }
}

bool MessageQueue::recordReplyLocked(const std::string& messageID, const std::string& user, const std::string& rc) {
  for (auto& [key, message] : state_.MessageMap) {
    if (!HasID(message, messageID)) continue;
    auto& replies = message.Event.Replies;
    if (!replies) replies.emplace();
    if (replies->size() >= kMaxReplyAccountsPerMessage && !replies->contains(user)) {
      logger_.Warn(PluginTransactionID(),
               "RegisterMessageReturnCode: message %s keeps the answers of %d accounts already; the answer of %s "
               "is not kept",
               messageID, replies->size(), user);
      return true;
    }
    auto [entry, added] = replies->try_emplace(user, rc);
    if (added || entry->second != rc) {
      entry->second = rc;
      contentChangedLocked();
    }
    return true;
  }
  return false;
}

void MessageQueue::DeleteMessage(std::string_view messageID) {
  const std::int64_t now = nowSeconds();
  std::lock_guard lock(mutex_);
  catchUpLocked(now);
  // A withdrawal is saved like an addition: a message withdrawn must not
  // come back after a restart.
  if (!withdrawLocked(messageID) && load_.pending) lateWithdrawals_.emplace_back(messageID);
  saveIfChangedLocked(now, /*promptly=*/true);
}

bool MessageQueue::withdrawLocked(std::string_view messageID) {
  auto& map = state_.MessageMap;
  const auto current = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return HasID(entry.second, messageID); });
  if (current != map.end()) {
    map.erase(current);
    contentChangedLocked();
    return true;
  }
  if (std::erase_if(state_.FutureMessages, [&](const userMessage& m) { return HasID(m, messageID); }) > 0) {
    contentChangedLocked();
    return true;
  }
  return false;
}

UIEvent MessageQueue::NewEventWithTime(std::string_view name) const {
  const std::int64_t millis = seams_.keyClock ? seams_.keyClock() : base::NowMillis();
  const std::int64_t seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
  return {.Name = std::string(name),
          .Date = millis,
          .IsNew = false,
          .Replies = std::nullopt,
          .Parameters = model::StringMap{{std::string(kParamCreated), Decimal(seconds)}}};
}

void MessageQueue::Save() {
  const std::int64_t now = nowSeconds();
  std::lock_guard lock(mutex_);
  if (load_.pending) loadLocked(now);
  if (load_.pending) {
    logger_.Error(PluginTransactionID(), "MessageQueueSave WriteFile error",
                  "%s could not be read since start-up and is left as it is; the %d messages queued since are not "
                  "saved",
                  logger::PathToUtf8(fileName_), state_.MessageMap.size() + state_.FutureMessages.size());
    return;
  }
  saveLocked(now, /*promptly=*/true);
}

MessageQueueState MessageQueue::Snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void MessageQueue::saveIfChangedLocked(std::int64_t now, bool promptly) {
  if (dirty_) saveLocked(now, promptly);
}

void MessageQueue::saveLocked(std::int64_t now, bool promptly) {
  if (fileName_.empty()) {
    dirty_ = false;
    return;
  }
  // Never over a file that has not been read: what it holds would be lost.
  if (load_.pending) return;
  if (!promptly && !save_.Due(now)) return;
  const std::string text = QueueFileText(state_);
  if (auto written = sys::ReplaceFileContent(fileName_, text, seams_.beforeReplace, sys::FileProtection::kServiceOnly);
      !written) {
    // Still different from the file: tried again, by polls after a pause.
    dirty_ = true;
    const std::int64_t pause = save_.Failed(now);
    logger_.Error(PluginTransactionID(), "MessageQueueSave WriteFile error", "%v (tried again in %d s)",
                  written.error(), pause);
    return;
  }
  save_ = Retry{};
  dirty_ = false;
}

}  // namespace brivel::plugin
