// The ticket form under Wine on a display, driven the way a user drives it:
// text into the boxes, clicks on the form, key releases in the boxes.
#include "brivel-tray/ui/ticketwindow/ticket_window.h"

#include <gtest/gtest.h>

#include "brivel-tray/events/events.h"
#include "brivel-tray/ui/common/accessible_test_support.h"
#include "brivel-tray/ui/common/test_support.h"
#include "brivel-tray/ui/custommessagewindow/window_test_support.h"
#include "common/base/utf.h"
#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

using testing::PumpUntil;
using testing::ShippedResources;

class TicketWindowTest : public ::testing::Test {
 protected:
  void Open(int dpi = 96, TicketCheck fits = {}) {
    window_.OverrideDpi(dpi);
    auto instance = GetInstance();
    ASSERT_TRUE(instance.has_value());
    auto created = window_.Create(*instance, ShippedResources(), SendWithoutWaiting(popover_), std::move(fits));
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    EXPECT_FALSE(IsWindowVisible(window_.Handle()));
    window_.Show();
    Settle();
  }
  void Settle() { PumpUntil([] { return false; }, std::chrono::milliseconds(50)); }

  HWND Box(TicketBox box) const { return GetDlgItem(window_.Handle(), TicketBoxId(box)); }
  void Type(TicketBox box, const std::string& text) {
    const std::wstring wide = base::Utf8ToWideLossy(text);
    SendMessageW(Box(box), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  std::string Text(TicketBox box) const {
    wchar_t text[2048] = {};
    GetWindowTextW(Box(box), text, 2048);
    return base::WideToUtf8Lossy(text);
  }
  void Fill(const TicketFields& f) {
    Type(TicketBox::kName, f.name);
    Type(TicketBox::kPhoneCode, f.phoneCode);
    Type(TicketBox::kPhone, f.phone);
    Type(TicketBox::kEmail, f.email);
    Type(TicketBox::kSubject, f.subject);
    Type(TicketBox::kDescription, f.description);
  }
  void Click(const Rect& at96) {
    const int dpi = window_.Dpi();
    const int x = Scale((at96.left + at96.right) / 2, dpi);
    const int y = Scale((at96.top + at96.bottom) / 2, dpi);
    SendMessageW(window_.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(window_.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    Settle();
  }
  void KeyUp(TicketBox box, WPARAM key) {
    SendMessageW(Box(box), WM_KEYUP, key, 0xC0000001);
    Settle();
  }
  bool Visible() const { return IsWindowVisible(window_.Handle()) != FALSE; }
  bool FormIsEmpty() const {
    for (std::size_t i = 0; i < kTicketBoxCount; ++i) {
      if (Text(static_cast<TicketBox>(i)) != kTicketBoxes[i].initial) return false;
    }
    return true;
  }
  // The colour the form shows at a point of its layout.
  COLORREF Pixel(int x96, int y96) {
    return testing::PixelAt(window_.Handle(), Scale(x96, window_.Dpi()), Scale(y96, window_.Dpi()));
  }

  PopoverQueue popover_ = std::make_shared<base::Channel<MessageParams>>(kPopoverQueueCapacity);
  TicketWindow window_;
};

TicketFields Valid() {
  return {.name = "Jane Roe",
          .phoneCode = "+1",
          .phone = "555 0100",
          .email = "jane@example.com",
          .subject = "Printer",
          .description = "The printer jams."};
}

TEST_F(TicketWindowTest, SubmitSendsOnlyFormsWithoutMarkers) {
  Open();
  struct Case {
    const char* name;
    TicketFields fields;
    TicketMarkers markers;
  } cases[] = {
      {"empty form", {.phoneCode = "+1"},
       {.isValidName = true, .isValidPhone = true, .isValidTicketSubject = true, .isValidEmail = true,
        .isValidDescription = true}},
      {"tag in the subject", [] { auto f = Valid(); f.subject = "Printer <b>"; return f; }(),
       {.isProhibitedTicketSubject = true}},
      {"two plus signs", [] { auto f = Valid(); f.phoneCode = "++1"; return f; }(), {.isValidPhoneCode = true}},
      {"code ends in a hyphen", [] { auto f = Valid(); f.phoneCode = "1-"; return f; }(), {.isValidPhoneCode = true}},
      {"number without digits", [] { auto f = Valid(); f.phone = "none"; return f; }(), {.isValidPhone = true}},
      {"bad e-mail", [] { auto f = Valid(); f.email = "jane@@example.com"; return f; }(), {.isValidEmail = true}},
      {"blank description", [] { auto f = Valid(); f.description = "  \r\n "; return f; }(),
       {.isValidDescription = true}},
      {"valid", Valid(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Visible()) window_.Show();
    Fill(c.fields);
    Click(kSendButton);
    EXPECT_EQ(window_.Markers(), c.markers);
    const auto sent = popover_->TryReceive();
    const bool accepted = c.markers == TicketMarkers{};
    EXPECT_EQ(sent.has_value(), accepted);
    // A refused form stays open with what was typed; a sent one is closed
    // and emptied.
    EXPECT_EQ(Visible(), !accepted);
    if (accepted) {
      EXPECT_TRUE(FormIsEmpty());
    } else {
      EXPECT_EQ(Text(TicketBox::kEmail), c.fields.email);
    }
  }
  EXPECT_FALSE(popover_->TryReceive().has_value());
}

// What a screen reader reads of the form: each box by its name with what
// was typed and, after a refused Send, its row's message; Send and the
// close button act through the accessibility interface.
TEST_F(TicketWindowTest, AScreenReaderReadsTheBoxesWithTheirMessages) {
  const sys::ComApartment com;
  Open();
  TicketFields fields = Valid();
  fields.email = "jane@@example.com";
  Fill(fields);
  HWND window = window_.Handle();
  std::vector<testing::ReadPart> parts = testing::ReadParts(window);
  ASSERT_EQ(parts.size(), 9u);
  const std::wstring names[] = {L"Create a Ticket", L"Name", L"Phone country code", L"Phone number", L"Email",
                                L"Ticket Subject", L"Description", L"Send", L"Close"};
  for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].name, names[i]) << i;
  EXPECT_EQ(parts[1].role, ROLE_SYSTEM_TEXT);
  EXPECT_EQ(parts[4].value, L"jane@@example.com");
  EXPECT_EQ(parts[7].role, ROLE_SYSTEM_PUSHBUTTON);
  EXPECT_EQ(parts[4].description, L"");

  ASSERT_EQ(testing::ActOnPart(window, 8), S_OK);  // Send: refused
  EXPECT_FALSE(popover_->TryReceive().has_value());
  parts = testing::ReadParts(window);
  EXPECT_EQ(parts[4].description, base::Utf8ToWideLossy(kEmailMessage));
  EXPECT_EQ(parts[1].description, L"");
  // Acting on a box gives it the keyboard, and it reads as focused.
  ASSERT_EQ(testing::ActOnPart(window, 5), S_OK);
  EXPECT_EQ(GetFocus(), Box(TicketBox::kEmail));
  EXPECT_TRUE(testing::ReadParts(window)[4].state & STATE_SYSTEM_FOCUSED);

  ASSERT_EQ(testing::ActOnPart(window, 9), S_OK);  // Close
  EXPECT_FALSE(Visible());
}

// Marks in red and the other outlines grey; in a high-contrast theme
// (forced, and told with WM_SYSCOLORCHANGE) in its highlight and text
// colours on its window colour.
TEST_F(TicketWindowTest, MarkersAreDrawnInRedOrTheHighContrastHighlight) {
  sys::ComApartment com;
  Open();
  TicketFields f = Valid();
  f.name = "";
  f.phoneCode = "++1";
  Fill(f);
  Click(kSendButton);
  struct Colours {
    COLORREF marked;
    COLORREF outline;
  };
  const auto expect = [this](Colours c) {
    // Outlines: the name's and the code's marked, the number's and e-mail's not.
    EXPECT_EQ(Pixel(200, 106), c.marked);
    EXPECT_EQ(Pixel(26, 200), c.marked);
    EXPECT_EQ(Pixel(300, 193), c.outline);
    EXPECT_EQ(Pixel(200, 280), c.outline);
  };
  expect({.marked = 0x000000FF, .outline = 0x00CCCCCC});

  testing::ForcedHighContrast forced;
  SendMessageW(window_.Handle(), WM_SYSCOLORCHANGE, 0, 0);
  Settle();
  expect({.marked = testing::kThemeHighlight, .outline = testing::kThemeText});
  EXPECT_EQ(Pixel(3, 100), testing::kThemeWindow);
  auto saved = testing::SaveScreenshot(window_.Handle(), "high-contrast-ticket-window");
  ASSERT_TRUE(saved.has_value()) << saved.error().Text();
}

TEST_F(TicketWindowTest, TicketCarriesTheSubjectAndTheEscapedDescriptionWithItsContactLine) {
  Open();
  TicketFields f = Valid();
  f.name = std::string(100, 'n');
  f.phone = "555 & 0100";
  f.description = "Line one\r\nsee <img src=x onerror=alert(1) ";
  Fill(f);
  Click(kSendButton);
  const auto sent = popover_->TryReceive();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->Action, MessageType::MessageTypeTicket);
  EXPECT_EQ(sent->MessageID, "");
  EXPECT_EQ(sent->ReplyText, "");
  EXPECT_EQ(sent->Title, "Printer");
  EXPECT_EQ(sent->Description, "Line one\r\nsee &lt;img src=x onerror=alert(1) \r\n<br>Contact details: " +
                                   std::string(100, 'n') + ", +1 555 &amp; 0100, jane@example.com");

  // A text put into a box past its limit counts up to the limit only.
  window_.Show();
  f = Valid();
  f.subject = std::string(70, 's');
  Fill(f);
  Click(kSendButton);
  const auto cut = popover_->TryReceive();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->Title, std::string(60, 's'));
}

TEST_F(TicketWindowTest, TabMovesThroughTheBoxesAndFirstUseClearsThem) {
  Open();
  // Text put in before the box was ever used is cleared by its first focus;
  // the code box keeps its "+1".
  Type(TicketBox::kName, "stale");
  SetFocus(Box(TicketBox::kName));
  EXPECT_EQ(Text(TicketBox::kName), "");
  Type(TicketBox::kName, "Jane");
  Type(TicketBox::kPhone, "stale");
  const TicketBox order[] = {TicketBox::kName, TicketBox::kPhoneCode, TicketBox::kPhone, TicketBox::kEmail,
                             TicketBox::kSubject, TicketBox::kDescription};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    ASSERT_EQ(GetFocus(), Box(order[i])) << i;
    KeyUp(order[i], VK_TAB);
    EXPECT_EQ(GetFocus(), Box(order[i + 1])) << i;
  }
  EXPECT_EQ(Text(TicketBox::kName), "Jane");
  EXPECT_EQ(Text(TicketBox::kPhoneCode), "+1");
  EXPECT_EQ(Text(TicketBox::kPhone), "");
  // The description passes Tab on to Send, and from there to the name.
  KeyUp(TicketBox::kDescription, VK_TAB);
  EXPECT_EQ(GetFocus(), window_.Handle());
  EXPECT_TRUE(window_.SendFocused());
  SendMessageW(window_.Handle(), WM_KEYUP, VK_TAB, 0xC0000001);
  EXPECT_EQ(GetFocus(), Box(TicketBox::kName));
  EXPECT_FALSE(window_.SendFocused());

  // Used once, a box is not cleared again.
  Type(TicketBox::kPhone, "555");
  SetFocus(Box(TicketBox::kPhone));
  KeyUp(TicketBox::kPhone, '5');
  EXPECT_EQ(Text(TicketBox::kPhone), "555");
}

// The form by keyboard alone: Tab and Shift+Tab through the boxes to Send,
// typed text, Space on Send refused while the form is empty, Enter on it
// sending the ticket; Esc closes from a box and from the form.
TEST_F(TicketWindowTest, KeyboardAloneFillsAndSendsTheForm) {
  Open();
  // Keys go to what has the keyboard: a box, or the form itself.
  const auto target = [this] {
    HWND focus = GetFocus();
    return focus != nullptr && IsChild(window_.Handle(), focus) ? focus : window_.Handle();
  };
  const auto press = [&](WPARAM key) {
    HWND to = target();
    SendMessageW(to, WM_KEYDOWN, key, 1);
    if (key == VK_TAB) SendMessageW(to, WM_CHAR, L'\t', 1);
    SendMessageW(target(), WM_KEYUP, key, 0xC0000001);
    Settle();
  };
  const auto type = [&](std::wstring_view text) {
    for (wchar_t c : text) SendMessageW(target(), WM_CHAR, c, 1);
  };

  // Shift+Tab from the form itself goes to Send; Space there checks the
  // empty form and keeps it open, marked, with the keyboard on Send.
  SendMessageW(window_.Handle(), WM_KEYDOWN, VK_SHIFT, 1);
  press(VK_TAB);
  SendMessageW(window_.Handle(), WM_KEYUP, VK_SHIFT, 0xC0000001);
  ASSERT_TRUE(window_.SendFocused());
  // The mark: dots along Send's top, 4 pixels inside it.
  const auto dotsOnMarkLine = [this] {
    const COLORREF fill = Pixel(340, 639);
    int dots = 0;
    for (int x = 340; x < 410; ++x) dots += Pixel(x, 641) != fill ? 1 : 0;
    return dots;
  };
  EXPECT_GT(dotsOnMarkLine(), 20);
  press(VK_SPACE);
  EXPECT_TRUE(window_.Markers().isValidName);
  EXPECT_TRUE(Visible());
  EXPECT_TRUE(window_.SendFocused());
  EXPECT_FALSE(popover_->TryReceive().has_value());

  press(VK_TAB);
  ASSERT_EQ(GetFocus(), Box(TicketBox::kName));
  EXPECT_EQ(dotsOnMarkLine(), 0);
  type(L"Jane Roe");
  press(VK_TAB);
  press(VK_TAB);  // the country code keeps its "+1"
  type(L"555 0100");
  press(VK_TAB);
  type(L"jane@example.com");
  press(VK_TAB);
  type(L"Printer");
  press(VK_TAB);
  ASSERT_EQ(GetFocus(), Box(TicketBox::kDescription));
  type(L"The printer jams.");
  press(VK_TAB);  // no tab character: on to Send
  EXPECT_EQ(Text(TicketBox::kDescription), "The printer jams.");
  ASSERT_TRUE(window_.SendFocused());
  press(VK_RETURN);
  const auto sent = popover_->TryReceive();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->Action, MessageType::MessageTypeTicket);
  EXPECT_EQ(sent->Title, "Printer");
  EXPECT_EQ(sent->Description, ComposeTicketDescription(Valid()));
  EXPECT_FALSE(Visible());

  // Esc closes from a box and from the form, and empties the form.
  for (bool inBox : {true, false}) {
    window_.Show();
    Settle();
    if (inBox) {
      SetFocus(Box(TicketBox::kSubject));
      type(L"Half typed");
    } else {
      SetFocus(window_.Handle());
    }
    press(VK_ESCAPE);
    EXPECT_FALSE(Visible()) << inBox;
    EXPECT_TRUE(FormIsEmpty()) << inBox;
  }
}

TEST_F(TicketWindowTest, ClosingHidesAndEmptiesTheForm) {
  Open();
  struct Case {
    const char* name;
    std::function<void()> close;
  } cases[] = {
      {"close message", [&] { SendMessageW(window_.Handle(), WM_CLOSE, 0, 0); }},
      {"close button", [&] { Click(kCloseButton); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_.Show();
    SetFocus(Box(TicketBox::kSubject));
    TicketFields f = Valid();
    f.name = "";
    Fill(f);
    Click(kSendButton);
    ASSERT_TRUE(window_.Markers().isValidName);
    c.close();
    EXPECT_FALSE(Visible());
    EXPECT_TRUE(FormIsEmpty());
    EXPECT_EQ(window_.Markers(), TicketMarkers{});
    // Opened again, every box clears on its first use once more.
    window_.Show();
    Settle();
    EXPECT_TRUE(FormIsEmpty());
    Type(TicketBox::kSubject, "left over");
    SetFocus(Box(TicketBox::kSubject));
    EXPECT_EQ(Text(TicketBox::kSubject), "");
    SendMessageW(window_.Handle(), WM_CLOSE, 0, 0);
  }
  EXPECT_FALSE(popover_->TryReceive().has_value());
}

TEST_F(TicketWindowTest, AQueueThatTakesNothingKeepsTheFormAsTyped) {
  Open();
  popover_->Close();
  Fill(Valid());
  Click(kSendButton);
  EXPECT_TRUE(Visible());
  EXPECT_EQ(window_.Refusal(), TicketRefusal::kNotSent);
  EXPECT_EQ(Text(TicketBox::kSubject), "Printer");
  EXPECT_EQ(window_.Markers(), TicketMarkers{});
}

TEST_F(TicketWindowTest, ATicketTooLargeToArriveIsRefusedInTheFormAsTyped) {
  // The check sees the ticket as it would leave: description composed and escaped.
  std::vector<MessageParams> checked;
  Open(96, [&checked](const MessageParams& ticket) {
    checked.push_back(ticket);
    return ticket.Description.size() < 500;
  });
  TicketFields fields = Valid();
  fields.description = "Q&A: " + std::string(200, '&');
  Fill(fields);
  Click(kSendButton);
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_TRUE(checked[0].Description.starts_with("Q&amp;A: &amp;")) << checked[0].Description;
  EXPECT_TRUE(Visible());
  EXPECT_EQ(window_.Refusal(), TicketRefusal::kTooLong);
  EXPECT_FALSE(popover_->TryReceive().has_value());
  EXPECT_EQ(Text(TicketBox::kDescription), fields.description);
  EXPECT_EQ(window_.Markers(), TicketMarkers{});
  // A screen reader reads the message after the form's parts.
  sys::ComApartment com;
  const std::vector<testing::ReadPart> parts = testing::ReadParts(window_.Handle());
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.back().name, base::Utf8ToWideLossy(kTooLongMessage));
  auto saved = testing::SaveScreenshot(window_.Handle(), "ticket-window-too-long");
  ASSERT_TRUE(saved.has_value()) << saved.error().Text();

  // Shortened, it goes and the form closes.
  Type(TicketBox::kDescription, "Q&A: the printer jams.");
  Click(kSendButton);
  EXPECT_FALSE(Visible());
  EXPECT_EQ(window_.Refusal(), TicketRefusal::kNone);
  ASSERT_TRUE(popover_->TryReceive().has_value());
}

TEST_F(TicketWindowTest, AFormThatFitsOnTheScreenCannotBeMoved) {
  Open();
  RECT before{}, after{};
  GetWindowRect(window_.Handle(), &before);
  SendMessageW(window_.Handle(), WM_SYSCOMMAND, SC_MOVE, 0);
  GetWindowRect(window_.Handle(), &after);
  EXPECT_TRUE(EqualRect(&before, &after));
}

TEST_F(TicketWindowTest, DrawsAtEveryDpiAndAFormTallerThanTheScreenStartsAtItsTop) {
  sys::ComApartment com;
  for (int dpi : {96, 192}) {
    SCOPED_TRACE(dpi);
    TicketWindow window;
    window.OverrideDpi(dpi);
    auto created = window.Create(*GetInstance(), ShippedResources(), SendWithoutWaiting(popover_));
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    window.Show();
    RECT frame{}, client{};
    GetWindowRect(window.Handle(), &frame);
    GetClientRect(window.Handle(), &client);
    EXPECT_EQ(client.right, Scale(kTicketClientWidthPx, dpi));
    EXPECT_EQ(client.bottom, Scale(kTicketClientHeightPx, dpi));
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (frame.bottom - frame.top > screenHeight) {
      EXPECT_EQ(frame.top, 0);
    } else {
      EXPECT_EQ(frame.top, screenHeight / 2 - (frame.bottom - frame.top) / 2);
    }
    // Markers of several kinds at once: the code's message, a refused
    // e-mail, a prohibited subject, a missing description.
    const auto type = [&](TicketBox box, const wchar_t* text) {
      SendMessageW(GetDlgItem(window.Handle(), TicketBoxId(box)), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    };
    type(TicketBox::kName, L"Jane Roe");
    type(TicketBox::kPhoneCode, L"++1");
    type(TicketBox::kEmail, L"jane@example");
    type(TicketBox::kSubject, L"Printer <b>jam</b>");
    const int x = Scale((kSendButton.left + kSendButton.right) / 2, dpi);
    const int y = Scale((kSendButton.top + kSendButton.bottom) / 2, dpi);
    SendMessageW(window.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    auto saved = testing::SaveScreenshot(window.Handle(), "ticket-window-" + std::to_string(dpi) + "dpi");
    ASSERT_TRUE(saved.has_value()) << saved.error().Text();
  }
}

}  // namespace
}  // namespace brivel::tray::ui
