// The tray's main window: the message history under a blue header with a
// title, a menu button and a close button; a borderless, always-on-top
// popup that opens beside the taskbar when the notification-area icon is
// selected and hides again when closed. It owns the window thread's message
// loop, the notification-area icon, the popup menu and the windows of other
// folders that it hosts, and it is the TrayWindows that the tray's core
// talks to.
//
// The core calls in from its tasks; every call is carried out on the
// window thread (Post for those without a result, Run for the others). The
// window thread in turn never waits for a task: clicks and answers leave
// through outboxes that never block.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brivel-tray/config/resources.h"
#include "brivel-tray/events/tray_windows.h"
#include "brivel-tray/ui/common/focus.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/gdi.h"
#include "brivel-tray/ui/common/outbox.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/taskbar.h"
#include "brivel-tray/ui/common/window.h"
#include "brivel-tray/ui/hosted/hosted_windows.h"
#include "brivel-tray/ui/mainwindow/answer_overlay.h"
#include "brivel-tray/ui/mainwindow/header_bar.h"
#include "brivel-tray/ui/mainwindow/history_keyboard.h"
#include "brivel-tray/ui/mainwindow/notification_icon.h"
#include "brivel-tray/ui/mainwindow/tray_menu.h"
#include "brivel-tray/ui/messagetable/message_rows.h"
#include "brivel-tray/ui/systray/systray.h"
#include "common/base/channel.h"
#include "common/base/time.h"
#include "common/logger/logger.h"
#include "model/tray_config.h"

namespace brivel::tray::ui {

// Sizes at 96 DPI.
inline constexpr int kMainWindowWidthPx = 450;
inline constexpr int kMainWindowHeightPx = 570;
inline constexpr wchar_t kMainWindowClass[] = L"BrivelWindowClass";
// The header's hover is checked this often, since no leave notice is asked for.
inline constexpr UINT_PTR kHoverTimerID = 1;
inline constexpr UINT kHoverTimerMs = 100;
// Ends the wait for a balloon that the shell never reports gone.
inline constexpr UINT_PTR kBalloonTimerID = 2;
// Hands on what waits in the outboxes this often.
inline constexpr UINT_PTR kFlushTimerID = 3;
inline constexpr UINT kFlushTimerMs = 100;
// Clicks and answers that may wait while their task is busy.
inline constexpr std::size_t kOutboxLimit = 1000;
// Destroys the main window from its own message loop.
inline constexpr UINT kQuitMessage = kFirstWindowMessage;
// Opens the menu at the point in lParam (screen coordinates), after the key
// that asked for it was handled.
inline constexpr UINT kMenuByKeyboardMessage = kFirstWindowMessage + 1;

using MenuChannel = std::shared_ptr<base::Channel<MenuCommand>>;
using PopoverChannel = std::shared_ptr<base::Channel<MessageParams>>;

struct MainWindowOptions {
  int width = kMainWindowWidthPx;  // at 96 DPI
  int height = kMainWindowHeightPx;
  // Made for the DPI below (or the monitor's); owned by the window.
  MessageFontsDict fonts;
  // Links and dates of the list, titles of the popups.
  COLORREF colour = colour::kDim;
  // Called once every window exists, before the loop runs.
  std::function<void()> ready;
  // Show the window at start.
  bool qaMode = false;
  MenuChannel menuQueue;
  PopoverChannel popoverQueue;
  // Called each time the window is shown, so that the history is handed
  // over again at the next poll.
  std::function<void()> forceUpdate;
  model::Configuration configuration;
  const Resources* resources = nullptr;
  logger::Log log;

  // The windows of other folders; empty: stand-ins that show nothing.
  PopupHostFactory popups;
  InfoWindowHostFactory infoWindows;
  // The system report; empty: this machine's.
  std::function<std::vector<model::KeyValue>()> systemInfo;

  // Seams for the tests.
  const base::TimeSource* clock = nullptr;  // null: the system clock
  Calendar::Zone zone;                      // empty: the process's time zone
  int dpi = 0;                              // 0: the monitor's
  ShellNotify shell;                        // empty: the shell's
  std::function<base::Result<TaskbarPos>()> taskbar;  // empty: GetTaskBarPos
  std::wstring className = kMainWindowClass;
};

class MainWindow final : public Window, public TrayWindows {
 public:
  explicit MainWindow(MainWindowOptions options);
  // Ends the window on the window thread, before the objects it uses.
  ~MainWindow() override;

  // Makes every window on this thread, which becomes the window thread,
  // calls the ready function, and runs the message loop until the main
  // window is destroyed. The first failure ends it before the loop.
  [[nodiscard]] base::Result<void> Run();
  using Window::Run;
  // The making half of Run, for tests that pump messages themselves.
  [[nodiscard]] base::Result<void> Create();

  // TrayWindows, from any task.
  void SetMessageList(std::vector<MessageListItem> items) override;
  [[nodiscard]] base::Result<void> MessageBoxShow(const MessageBoxRequest& request) override;
  void MessageBoxClose() override;
  void SetTitle(std::string title) override;
  void SetHiddenMode(bool hidden) override;
  void Quit() override;
  void CleanMenu(std::uint64_t generation) override;
  [[nodiscard]] base::Result<int> AddMenuItem(MenuHandle parent, std::string title, std::string tooltip) override;
  [[nodiscard]] base::Result<MenuHandle> AddMenu(MenuHandle parent, std::string title, std::string tooltip) override;
  [[nodiscard]] base::Result<void> AddSeparator(MenuHandle parent) override;
  [[nodiscard]] base::Result<void> LoadIcon(const std::filesystem::path& file) override;
  void ApplyIcon() override;
  void SetTooltip(std::string text) override;
  void ShowBalloon(std::string text, std::string title, int timeoutMs, BalloonIcon icon) override;
  void LoadRebootNotificationIcon(const model::Configuration& config) override;
  void ShowTicketWindow() override;
  void ShowListView(ListViewRequest request) override;
  void ShowCustomMessage(std::string caption, std::string title, std::string text) override;
  [[nodiscard]] std::vector<model::KeyValue> BuildSystemInfo() override;

  // A balloon as ShowBalloon shows it; `gone` then runs on the window
  // thread once the balloon has gone: its time is up, or the user closed or
  // clicked it. Without an icon to show it on, `gone` runs at once. A
  // second balloon ends the wait for the first.
  void ShowBalloonThen(std::string text, std::string title, int timeoutMs, BalloonIcon icon,
                       std::function<void()> gone);

  // Window thread only, from here on.

  // The icon of the notification area (unless hidden) and of every window;
  // the previous one is freed once nothing shows it.
  void SetIcon(UniqueIcon icon);
  // Opens the window beside the taskbar, centred on (x, y) when given.
  void ShowAt(int x, int y);
  // The popup menu at the cursor, or at `at` (screen coordinates); the
  // chosen entry leaves on the menu queue with the generation of the menu
  // that was shown.
  [[nodiscard]] base::Result<void> ShowMenu(std::optional<POINT> at = std::nullopt);

  // The parts that Tab moves through, in reading order: the menu button,
  // the close button, then the history's row that the keyboard is at and
  // what can be acted on in it. Each says its name, place and action.
  [[nodiscard]] std::vector<FocusPart> FocusParts();
  // The part with the keyboard's focus mark; none until the keyboard is
  // used, and none again once the window is closed.
  [[nodiscard]] std::optional<FocusPart> FocusedPart();
  // The history's row that the arrows move from; -1 when none.
  [[nodiscard]] int KeyboardRow() const { return keyboard_.Row(); }

  using HeaderRects = HeaderBar::Rects;
  [[nodiscard]] const HeaderRects& Header() const { return header_.Parts(); }
  [[nodiscard]] bool CloseHover() const { return header_.CloseHover(); }
  [[nodiscard]] bool MenuHover() const { return header_.MenuHover(); }
  [[nodiscard]] bool MenuShowing() const { return menu_.Showing(); }
  [[nodiscard]] std::uint64_t MenuGeneration() const { return menu_.Generation(); }
  [[nodiscard]] HMENU MenuOf(MenuHandle handle) const;
  [[nodiscard]] bool IconShown() const { return notificationIcon_.Shown(); }
  [[nodiscard]] const std::string& Title() const { return header_.Title(); }
  [[nodiscard]] HICON CurrentIcon() const { return icon_.get(); }
  [[nodiscard]] MessageViewTable& List() { return view_; }
  [[nodiscard]] const RECT& ClientRect() const { return clientRect_; }

 protected:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The header's buttons, then every row of the history; the keyboard's
  // row is followed by what can be acted on in it, as Tab reaches it.
  [[nodiscard]] std::optional<AccessibleView> AccessibleParts() override;
  void AccessibleAction(std::size_t part) override;

 private:
  // Where the keyboard part at `keyPart` of FocusParts stands among the
  // screen reader's parts.
  [[nodiscard]] int AccessibleIndexOf(int keyPart) const;
  // Tells screen readers which part the keyboard went to.
  void AnnounceKeyboardPart();

  [[nodiscard]] int S(int value) const { return Scale(value); }
  [[nodiscard]] base::Result<void> CreateHosted(HINSTANCE instance);
  void ApplyTitle(std::string title);
  void ApplyMessageList(std::vector<MessageListItem> items);
  // False when the outbox refused it.
  bool Answer(MessageParams params);
  void ShowAnswerInHistory(const std::string& id, const std::string& text);
  void SendMenuCommand(MenuCommand command);
  void ShowMenuOrLog(std::optional<POINT> at = std::nullopt);
  // Runs `work` on the window thread and waits; an error when the window
  // is gone.
  [[nodiscard]] base::Result<void> OnWindow(const std::function<void()>& work);

  // The message procedure's cases.
  LRESULT OnCreate();
  LRESULT OnListColour(WPARAM wParam, LPARAM lParam);
  LRESULT OnPaint();
  LRESULT OnDrawItem(LPARAM lParam);
  LRESULT OnMeasureItem(LPARAM lParam);
  LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
  LRESULT OnTimer(WPARAM id);
  LRESULT OnMouseMove(int x, int y);
  LRESULT OnMouseWheel(WPARAM wParam, LPARAM lParam);
  LRESULT OnLeftButtonDown(int x, int y);
  LRESULT OnKey(UINT message, WPARAM key);
  LRESULT OnKillFocus(HWND next);
  LRESULT OnClose();
  LRESULT OnEndSession(bool ending);
  LRESULT OnDestroy();
  LRESULT OnTrayEvent(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuByKeyboard(LPARAM lParam);
  LRESULT OnQuitMessage();

  void OnHoverTimer();
  void FlushOutboxes();
  void MoveFocus(bool back);
  void ActOnFocus();
  void OpenMenuByKeyboard();
  // Puts the mark on the row and brings the row into view.
  void MarkRow(int row);
  void OnRowKey(WPARAM key);
  // Where the mark is drawn: outside a part, inside a header button or a
  // row, in the coordinates of the window that draws the part.
  [[nodiscard]] std::optional<RECT> MarkIn(HWND window);
  void RepaintFocus();
  void EndBalloon();

  MainWindowOptions options_;
  Calendar calendar_;
  NotificationIcon notificationIcon_;
  RECT clientRect_{};
  HeaderBar header_;
  MessageViewTable view_;
  TrayMenu menu_;
  FocusRing focus_;  // over FocusParts
  FocusKeys keys_;
  HistoryKeyboard keyboard_;
  std::function<void()> balloonGone_;  // waiting for the balloon on show
  // Set by Quit from any task; read on the window thread once the window exists.
  std::atomic<bool> quitRequested_{false};
  UniqueIcon icon_;        // shown
  UniqueIcon loadedIcon_;  // loaded, not yet applied
  Outbox<MenuCommand> commands_;
  Outbox<MessageParams> answers_;
  // Answers given here that the service's list does not carry yet.
  AnswerOverlay overlay_;
  // Last: they hold the fonts, icons and sinks above.
  std::unique_ptr<PopupHost> popups_;
  std::unique_ptr<InfoWindowHost> infoWindows_;
};

}  // namespace brivel::tray::ui
