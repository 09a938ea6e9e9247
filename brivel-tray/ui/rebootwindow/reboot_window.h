// The reboot popup: a reboot notice in the corner beside the taskbar, with
// the configured warning bitmap, the title, the time, the first line of the
// text with "more", and the reboot choices as chips under the text.
// Choosing one hides the popup at once and hands the choice to the popover
// task, which frees the popup slot. A notice without choices has a close
// box instead: it hides the notice and tells the core that the popup is
// over, without sending anything to the plugin service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/messagewindow/popup_window.h"
#include "model/tray_config.h"

namespace brivel::tray::ui {

inline constexpr std::string_view kRebootBitmapFile = "warning.bmp";

class RebootWindow final : public PopupWindow {
 public:
  // Called on the window thread when the user closed a notice that had no
  // choices; the core frees the popup slot.
  using DismissHandler = std::function<void(const std::string& messageId)>;
  // The local time, in seconds, whose time of day the popup shows.
  using LocalClock = std::function<std::int64_t()>;

  explicit RebootWindow(LocalClock clock = {});

  // Loads the reboot bitmap from the configuration (see LoadBitmap), then
  // creates the hidden popup on this thread, which becomes its window
  // thread. `resources` and `fonts` must outlive the popup.
  [[nodiscard]] base::Result<void> Create(HINSTANCE instance, const Resources& resources, FontCatalog& fonts,
                                          AnswerSink answer, const model::Configuration& config,
                                          DismissHandler dismissed);
  // The bitmap named by "RebootNotificationIconFile" (reduced to its file
  // name; "warning.bmp" when empty), else "warning.bmp"; when neither
  // loads, the error, and the bitmap in use stays. The next Show uses the
  // new bitmap. Window thread only.
  [[nodiscard]] base::Result<void> LoadBitmap(HINSTANCE instance, const model::Configuration& config);
  // Shows a reboot notice. Window thread only; the error is a chip
  // measuring failure (or a call from another thread).
  [[nodiscard]] base::Result<void> Show(const MessageBoxRequest& request);

  [[nodiscard]] const RECT& DateRect() const { return dateRect_; }

 protected:
  void Paint(HDC dc) override;
  void Relayout() override;
  void OnMouseMove(int x, int y) override;
  void OnClick(int x, int y) override;
  void OnCloseCommand() override;
  [[nodiscard]] int ClientHeight() const override;

 private:
  [[nodiscard]] base::Result<std::shared_ptr<const Bitmap>> LoadRebootBitmap(HINSTANCE instance,
                                                                             const Resources& resources,
                                                                             const model::Configuration& config) const;
  [[nodiscard]] std::wstring Now() const;
  void Choose(std::string option);
  void Dismiss();

  LocalClock clock_;
  DismissHandler dismissed_;
  std::shared_ptr<const Bitmap> loaded_;  // what the next Show uses
  std::shared_ptr<const Bitmap> shown_;   // what the notice on screen was laid out with
  RECT dateRect_{};
};

}  // namespace brivel::tray::ui
