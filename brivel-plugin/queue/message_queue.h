// The plugin service's message queue: every notification and control event
// meant for the tray applications, with a validity window each, per-user
// delivery positions, messages held back until their start time, and the
// replies users gave. The whole state is mirrored in a JSON file so that
// pending messages and positions survive a restart.
//
// One queue serves every task of the plugin service; each operation holds
// the queue's lock for its whole duration, so they are safe to call from
// any thread. Lists handed out are deep copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/base/fields.h"
#include "common/base/json.h"
#include "common/base/time.h"
#include "common/logger/logger.h"
#include "common/sys/file_security.h"
#include "model/base_ui_message.h"
#include "model/ui_event.h"

namespace brivel::plugin {

// The queue file's name; it lies in the plugin service's current folder.
inline constexpr std::string_view kMessageQueueFileName = "brivelMq.json";
// Current messages kept after a clean-up when the configured size is not positive.
inline constexpr int kDefaultMessageQueueSize = 10000;
// The parameters of a "MessageRC" event: the message answered, the answer,
// and the account that gave it.
inline constexpr std::string_view kParamMessageId = "MessageId";
inline constexpr std::string_view kParamRC = "RC";
inline constexpr std::string_view kParamUserName = "UserName";
// What one answer may take: account names are far shorter, and a typed
// answer is a few hundred bytes at most. Anything longer is refused rather
// than kept in the queue file for every later poll to carry.
inline constexpr std::size_t kMaxReplyUserNameBytes = 1024;
inline constexpr std::size_t kMaxReplyTextBytes = 1024;
// The accounts whose answers one message keeps: a terminal server has some
// hundreds of users. Beyond it an answer still reaches the agent core, only
// the queue does not keep it.
inline constexpr std::size_t kMaxReplyAccountsPerMessage = 1000;

// A queued event with its validity window, in whole seconds since 1970 UTC:
// deliverable from ValidFrom up to and including ValidTo.
struct userMessage {
  model::UIEvent Event{};
  std::int64_t ValidFrom = 0;
  std::int64_t ValidTo = 0;

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Event", "Event", &userMessage::Event),
                      Field("ValidFrom", "ValidFrom", &userMessage::ValidFrom),
                      Field("ValidTo", "ValidTo", &userMessage::ValidTo)};
  }
  friend bool operator==(const userMessage&, const userMessage&) = default;
};

// What the queue file holds.
struct MessageQueueState {
  static constexpr std::string_view kJsonName = "MessageQueue";

  // User name to the key of the newest message that user has been served.
  std::map<std::string, std::int64_t, std::less<>> UserMapping{};
  // Current messages by key: the millisecond at which each became current,
  // unique and growing in the order of insertion.
  std::map<std::int64_t, userMessage> MessageMap{};
  // Messages whose start lies ahead, in the order they arrived.
  std::vector<userMessage> FutureMessages{};

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("UserMapping", "UserMapping", &MessageQueueState::UserMapping),
                      Field("MessageMap", "MessageMap", &MessageQueueState::MessageMap),
                      Field("FutureMessages", "FutureMessages", &MessageQueueState::FutureMessages)};
  }
  friend bool operator==(const MessageQueueState&, const MessageQueueState&) = default;
};

// The two maps are written as objects even when empty ({}), the list as
// null when empty.
void WriteJson(base::json::Writer& writer, const MessageQueueState& state);

// The file's text: two blanks per level, members in the order above, map
// members in ascending order of their names, < > & escaped.
[[nodiscard]] std::string QueueFileText(const MessageQueueState& state);

// Decodes a queue file (member names matched without regard to case, other
// members ignored) and applies the load rules: when no current message is
// left the user positions are forgotten, and messages dated 0 are dropped.
[[nodiscard]] base::Result<MessageQueueState> ReadQueueFile(std::string_view text);

// A date and time from a message body as whole seconds since 1970 UTC. The
// calendar fields are read as local time of this machine, whatever zone
// offset they were written with; year 0 stands for an offset from `now` of
// its hours and minutes (day, month and seconds are ignored).
[[nodiscard]] std::int64_t DateToSeconds(const model::DateTime& date, std::int64_t now);

// Where one user's list stood when it was handed out. A user's list is made
// of the queue's content and of how far that user has been served, and
// nothing else: two lists for one user with equal stamps are the same list.
struct ListStamp {
  // Of the queue's content; it moves with every change to it, the clock
  // bringing a message in or out included. 0 is never current.
  std::uint64_t generation = 0;
  // The key of the newest message the user had been served; -1: none.
  std::int64_t position = -1;

  friend bool operator==(const ListStamp&, const ListStamp&) = default;
};

struct StampedList {
  std::vector<model::UIEvent> events;
  ListStamp stamp;
};

class MessageQueue;

// Milliseconds since 1970-01-01 UTC.
using MillisClock = std::function<std::int64_t()>;

// Replaceable parts, for tests; the defaults are the real ones.
struct MessageQueueSeams {
  // The clock of queue keys and event dates; empty: the system clock.
  MillisClock keyClock;
  // Called when a save has written and flushed the new file, before it
  // replaces the old one; returning false abandons the save at that point,
  // the way a crash there would leave it (or a full disk would fail it).
  std::function<bool()> beforeReplace;
  // Reads the queue file; empty: sys::ReadServiceFile.
  std::function<sys::ServiceFileRead(const std::filesystem::path&)> readFile;
};

// The first pause before a queue file that could not be read, or a save
// that failed, is tried again; each failure doubles it, up to the longest.
inline constexpr std::int64_t kFirstRetryPauseSeconds = 1;
inline constexpr std::int64_t kLongestRetryPauseSeconds = 60;

// Makes a queue and loads its file. `expirationTime` (seconds) is the
// validity of events enqueued without a message body; `size` the most
// current messages a poll's clean-up keeps (not positive: 10000). An empty
// `fileName` (UTF-8) keeps the queue in memory only.
//
// Only a missing file starts an empty queue. A file that is there but cannot
// be read (a backup or anti-virus program holding it) is read again by the
// operations, after a pause that grows from 1 second to 1 minute, and is
// never written over until it has been read: messages, withdrawals and
// replies that arrive meanwhile are kept and merged into what it holds. A
// file that does not decode, or that neither this service's account nor the
// administrators own (it would show its messages to every user), is logged,
// kept aside as "<file>.bad" and not loaded.
[[nodiscard]] std::unique_ptr<MessageQueue> CreateMessageQueue(std::int64_t expirationTime, int size,
                                                               std::shared_ptr<const base::TimeSource> timeSource,
                                                               std::string fileName, logger::Log log,
                                                               MessageQueueSeams seams = {});

class MessageQueue {
 public:
  // Use CreateMessageQueue.
  MessageQueue(std::int64_t expirationTime, int size, std::shared_ptr<const base::TimeSource> timeSource,
               std::filesystem::path fileName, logger::Log log, MessageQueueSeams seams);
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Stores the event with its validity window: from now for `expirationTime`
  // seconds, or from the message's start date (now when it has none) to its
  // expiration date. Messages whose start lies ahead wait among the future
  // messages until a poll finds them due. Never fails.
  [[nodiscard]] base::Result<void> EnQueue(model::UIEvent event);
  [[nodiscard]] base::Result<void> EnQueue(model::UIEvent event, const model::BaseUIMessage& message);

  // Lists are made for one user: a message's Replies hold that user's own
  // answer only (null when they gave none). What other users answered is
  // theirs; and however many answers others give, they cannot make this
  // user's list any larger.
  //
  // For "/events/" polls: the current messages `user` has not been served,
  // oldest first, each with IsNew set. The user counts as served them.
  [[nodiscard]] std::vector<model::UIEvent> DeQueue(std::string_view user);

  // For "/eventList/" polls: every current message, oldest first, IsNew
  // telling which `user` has not been served before; each message that has
  // parameters carries (and keeps) the parameter "ValidTo", its last second.
  [[nodiscard]] std::vector<model::UIEvent> BuildMessageList(std::string_view user);

  // BuildMessageList and DeQueue for a caller that keeps what it made of
  // the last list it was given (the tray exchange keeps the compressed
  // reply). Nothing, and nothing done, when the list would be the one that
  // came with `seen`: then the call costs the same however many messages
  // the queue holds. Otherwise the list and its stamp; a list that serves
  // the user something new comes with a stamp that is no longer current,
  // because the next list will not mark it new again.
  [[nodiscard]] std::optional<StampedList> BuildMessageListSince(std::string_view user, const ListStamp& seen);
  [[nodiscard]] std::optional<StampedList> DeQueueSince(std::string_view user, const ListStamp& seen);

  // Records the reply of a "MessageRC" event's parameters ("MessageId",
  // "RC", "UserName") in the current message with that "id". Missing
  // parameters and unknown messages are logged to `log` and change nothing;
  // so are a user name or answer over its limit above, and the answer of
  // one more account than a message keeps (WARN lines).
  void RegisterMessageReturnCode(const model::StringMap& parameters, const logger::Log& log);

  // Withdraws the message with parameter "id" equal to `messageID`: one
  // current message when there is one, otherwise every future message with
  // that id.
  void DeleteMessage(std::string_view messageID);

  // An event named `name`, dated now (milliseconds), with the parameter
  // "created" holding now in whole seconds. Does not touch the queue.
  [[nodiscard]] model::UIEvent NewEventWithTime(std::string_view name) const;

  // Writes the whole queue to its file now, whether or not anything changed
  // (the shutdown path). The operations above save by themselves whenever
  // they change what the file holds: EnQueue, DeleteMessage and
  // RegisterMessageReturnCode at once, every time; a poll's changes, after a
  // failed save, only once the pause before the next try has passed. The
  // file is written by a new file renamed over it, so it always holds the
  // last complete save, readable by LocalSystem and the administrators only.
  void Save();

  // A copy of the state the file mirrors.
  [[nodiscard]] MessageQueueState Snapshot() const;

 private:
  friend std::unique_ptr<MessageQueue> CreateMessageQueue(std::int64_t expirationTime, int size,
                                                          std::shared_ptr<const base::TimeSource> timeSource,
                                                          std::string fileName, logger::Log log,
                                                          MessageQueueSeams seams);

  // Everything below that says Locked expects mutex_ to be held.
  void load();
  // Reads the file (again) and takes in what it holds.
  void loadLocked(std::int64_t now);
  // Takes in what the file held (`text`: its bytes, when it was read and
  // decoded), merging what arrived while it could not be read.
  void adoptLocked(MessageQueueState file, const std::string* text);
  // Keeps an unusable queue file for a person to look at; says as what.
  [[nodiscard]] std::string keepAsideLocked(const std::string* text);
  // Tries a file that could not be read again once its pause has passed.
  void catchUpLocked(std::int64_t now);
  // One current message with the id, else every future one; whether any was.
  bool withdrawLocked(std::string_view messageID);
  // Whether a current message with the id took the reply.
  bool recordReplyLocked(const std::string& messageID, const std::string& user, const std::string& rc);
  [[nodiscard]] std::int64_t nowSeconds() const;
  [[nodiscard]] std::int64_t nextKeyLocked();
  void insertLocked(userMessage message);
  void activateFutureLocked(std::int64_t now);
  void cleanUpLocked(std::int64_t now);
  // Brings the queue to the time `now`: future messages in, expired ones
  // out, and when the next of either is due.
  void timeStepLocked(std::int64_t now);
  [[nodiscard]] std::int64_t positionLocked(std::string_view user) const;
  [[nodiscard]] bool unchangedLocked(std::string_view user, const ListStamp& seen, std::int64_t now) const;
  [[nodiscard]] std::vector<model::UIEvent> buildListLocked(std::string_view user);
  [[nodiscard]] std::vector<model::UIEvent> deQueueLocked(std::string_view user);
  using ListBuilder = std::vector<model::UIEvent> (MessageQueue::*)(std::string_view user);
  [[nodiscard]] std::optional<StampedList> listSince(std::string_view user, const ListStamp& seen, ListBuilder build);
  // Every change of the state goes through one of these two: one that can
  // alter any user's list moves the generation, a user's served position
  // is part of that user's stamp instead.
  void contentChangedLocked();
  void positionChangedLocked();
  void enQueue(userMessage message, std::int64_t now);
  // Saves when the state differs from the file's content. A poll waits for
  // the pause after a failed save (`promptly` false); a change someone was
  // told about is saved at once.
  void saveIfChangedLocked(std::int64_t now, bool promptly);
  void saveLocked(std::int64_t now, bool promptly);

  const std::int64_t expirationTime_;
  const int size_;
  const std::shared_ptr<const base::TimeSource> timeSource_;
  const std::filesystem::path fileName_;
  const logger::Log logger_;
  const MessageQueueSeams seams_;

  // A step that failed and is tried again after a pause that doubles with
  // every failure, up to a minute; in seconds of the queue's time source.
  struct Retry {
    bool pending = false;
    std::int64_t dueAt = 0;
    std::int64_t pause = kFirstRetryPauseSeconds;

    [[nodiscard]] bool Due(std::int64_t now) const { return !pending || now >= dueAt; }
    // Notes a failure; returns the pause before the next try.
    std::int64_t Failed(std::int64_t now);
  };
  // What reached the queue while its file could not be read and met no
  // message: it may be meant for one the file holds.
  struct LateReply {
    std::string messageID, user, rc;
  };

  mutable std::mutex mutex_;  // guards everything below
  MessageQueueState state_;
  // The file is there but has not been read: nothing is saved over it.
  Retry load_;
  Retry save_;
  std::vector<std::string> lateWithdrawals_;
  std::vector<LateReply> lateReplies_;
  // The largest key given out or loaded (or user position seen): every new
  // key is above it, so keys stay unique and growing even when the clock
  // steps back, and no user's position hides a new message.
  std::int64_t lastKey_ = 0;
  // The state differs from what the file holds (or the file could not be
  // written the last time).
  bool dirty_ = false;
  std::uint64_t generation_ = 1;
  // The last second up to which the clock brings no message in or out, as
  // the last time step found it; unknown (the lowest value) after a change.
  std::int64_t quietThrough_ = std::numeric_limits<std::int64_t>::min();
};

}  // namespace brivel::plugin
