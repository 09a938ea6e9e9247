/*
 * Checks WinTray against a recording shell callback, and loadIcon against files written to a
 * temporary folder. The fixture's callback asserts on each call that the record carries its size,
 * the icon id and the callback message. It keeps the action, flags, version/timeout field and
 * tooltip for comparison. The loadIcon tests read the captured log to check which decode path was
 * taken, and that the lines of one load share one transaction identifier that differs from other
 * loads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/common/ico.h"
#include "brivel-tray/ui/common/test_support.h"
#include "brivel-tray/ui/systray/systray.h"
#include "common/base/test_support.h"
#include "common/logger/test_support.h"

namespace brivel::tray::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What reached the shell, one call at a time.
struct ShellCall {
  DWORD action;
  UINT flags;
  UINT version;  // the field shared by the version and the balloon time
  std::wstring tip;
  friend bool operator==(const ShellCall&, const ShellCall&) = default;
};

class WinTrayTest : public ::testing::Test {
 protected:
  // Every test starts from a filled record; the shell callback never uses the window handle.
  void SetUp() override { ASSERT_TRUE(tray_.Init(reinterpret_cast<HWND>(0x1234)).has_value()); }
  std::vector<DWORD> Actions() const {
    std::vector<DWORD> out;
    for (const auto& c : calls_) out.push_back(c.action);
    return out;
  }
  std::vector<ShellCall> calls_;
  // Returns true on each call, so these tests see no shell errors.
  WinTray tray_{[this](DWORD action, const NOTIFYICONDATAW& data) {
    EXPECT_EQ(data.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(data.uID, kIconID);
    EXPECT_EQ(data.uCallbackMessage, WmSystrayMessage);
    calls_.push_back({action, data.uFlags, data.uVersion, data.szTip});
    return true;
  }};
};

TEST_F(WinTrayTest, AddSendsEverythingThenVersionFourEvenAfterABalloon) {
  ASSERT_TRUE(tray_.SetTooltip("Brivel").has_value());
  ASSERT_TRUE(tray_.SetInfo("caption", "Started", "Info", 3000, BalloonSymbol::kInfo).has_value());
  // The balloon's 3000 ms timeout now sits in the field that also holds the version.
  EXPECT_EQ(calls_.back().version, 3000u);
  calls_.clear();
  ASSERT_TRUE(tray_.Add().has_value());
  // The add still carries the 3000 left by the balloon. Only NIM_SETVERSION carries version 4,
  // because Add writes the version back after adding.
  EXPECT_THAT(calls_, ElementsAre(ShellCall{NIM_ADD, 0x87, 3000, L"Brivel"}, ShellCall{NIM_SETVERSION, 0x87, 4, L"Brivel"}));

  // The shell started again: the icon comes back whole.
  calls_.clear();
  // Any other message is not the shell restart: the call returns false and the shell is not
  // called.
  EXPECT_FALSE(tray_.RouteTaskbarCreated(WM_USER + 77));
  EXPECT_TRUE(calls_.empty());
  // The registered TaskbarCreated number adds the icon again with the same flags, followed by
  // version 4.
  EXPECT_TRUE(tray_.RouteTaskbarCreated(tray_.WmTaskbarCreated()));
  EXPECT_THAT(Actions(), ElementsAre(NIM_ADD, NIM_SETVERSION));
  EXPECT_EQ(calls_[0].flags, 0x87u);
  EXPECT_EQ(calls_[1].version, 4u);
}

TEST_F(WinTrayTest, TooltipAndBalloonAreCut) {
  const std::string tooltip(200, 't');
  ASSERT_TRUE(tray_.SetTooltip(tooltip).has_value());
  // 200 characters are cut to 127 units, and the flags are the tooltip ones only, not the set Add
  // sends.
  EXPECT_EQ(calls_.back().tip, std::wstring(127, L't'));
  EXPECT_EQ(calls_.back().flags, 0x84u);

  std::wstring seenText, seenTitle;
  // A separate tray whose callback inspects the balloon fields directly. Init with a null window
  // still succeeds, because Init only registers the message and fills the record.
  WinTray tray([&](DWORD, const NOTIFYICONDATAW& data) {
    seenText = data.szInfo;
    seenTitle = data.szInfoTitle;
    EXPECT_EQ(data.uFlags, static_cast<UINT>(NIF_INFO));
    EXPECT_EQ(data.dwInfoFlags, static_cast<DWORD>(NIIF_ERROR));
    return true;
  });
  ASSERT_TRUE(tray.Init(nullptr).has_value());
  ASSERT_TRUE(tray.SetInfo("", std::string(300, 'x'), std::string(80, 'y'), 3000, BalloonSymbol::kError).has_value());
  // 300 characters are cut to 255, and 80 to 63.
  EXPECT_EQ(seenText.size(), 255u);
  EXPECT_EQ(seenTitle.size(), 63u);
}

TEST_F(WinTrayTest, HiddenModeKeepsTheShellOutUntilAddedAgain) {
  ASSERT_TRUE(tray_.Delete().has_value());
  tray_.SetHidden(true);
  calls_.clear();
  ASSERT_TRUE(tray_.SetTooltip("while hidden").has_value());
  ASSERT_TRUE(tray_.SetIcon(reinterpret_cast<HICON>(0x42)).has_value());
  ASSERT_TRUE(tray_.SetInfo("", "text", "title", 3000, BalloonSymbol::kInfo).has_value());
  // While hidden, even the shell restart sends nothing, yet the message is reported as handled.
  EXPECT_TRUE(tray_.RouteTaskbarCreated(tray_.WmTaskbarCreated()));
  EXPECT_TRUE(calls_.empty());
  ASSERT_TRUE(tray_.Add().has_value());
  EXPECT_FALSE(tray_.Hidden());
  // The tooltip set while hidden is sent. The version field reads 4 on both calls, because SetInfo
  // returned before writing its timeout while hidden.
  EXPECT_THAT(calls_, ElementsAre(ShellCall{NIM_ADD, 0x87, 4, L"while hidden"},
                                  ShellCall{NIM_SETVERSION, 0x87, 4, L"while hidden"}));
}

// Uses the real Shell_NotifyIconW. Only Init's result is asserted; the other calls may fail but
// must return.
TEST(WinTraySystemTest, TheRealShellCallsDoNotFailTheProgram) {
  // Wine's notification area may refuse an icon without a real window;
  // what matters is that a refusal comes back as an error value.
  WinTray tray;
  ASSERT_TRUE(tray.Init(GetDesktopWindow()).has_value());
  EXPECT_NE(tray.WmTaskbarCreated(), 0u);
  (void)tray.Add();
  (void)tray.SetTooltip("Brivel");
  (void)tray.Delete();
}

// The transaction identifier a log line carries: its UUID, if any.
std::string TransactionOf(const std::string& line) {
  // Lowercase hex in groups of 8-4-4-4-12; returns the first match in the line, or an empty
  // string.
  static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::smatch found;
  return std::regex_search(line, found, kUuid) ? found.str() : std::string();
}

class LoadIconTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    base::testing::WriteFile(path, bytes);
    return path;
  }
  base::testing::TempDir dir_;
  logger::testing::LogCapture capture_;
  logger::Log log_ = capture_.Logger();
};

TEST_F(LoadIconTest, PngBecomesAOneImageIcoAndIcoStaysAsItIs) {
  // A 48 by 48 solid PNG should become an ICO whose header width is 48 and whose image data, at
  // the header's offset, is still PNG.
  const std::string png = testing::SolidPng(48, 48, 0x00AA00FF);
  auto fromPng = loadIcon(Write("icon.png", png), log_);
  ASSERT_TRUE(fromPng.has_value()) << fromPng.error().Text();
  const std::span<const std::uint8_t> ico(reinterpret_cast<const std::uint8_t*>(fromPng->data()), fromPng->size());
  auto header = ReadIcoHeader(ico);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->Width, 48);
  EXPECT_TRUE(LooksLikePng(ico.subspan(header->Offset)));
  EXPECT_TRUE(capture_.Has("decode png icon"));
  // The result must be accepted by CreateIcon.
  EXPECT_TRUE(CreateIcon(ico).has_value());

  // The same bytes read back as an ICO file are given back unchanged.
  auto fromIco = loadIcon(Write("icon.ico", *fromPng), log_);
  ASSERT_TRUE(fromIco.has_value());
  EXPECT_EQ(*fromIco, *fromPng);
  EXPECT_TRUE(capture_.Has("decode ico icon"));

  // The shipped default icon, and a picture too large for an icon.
  EXPECT_TRUE(loadIcon(std::filesystem::path(BRIVEL_TEST_RESOURCES_DIR) / "default_icon.png", log_).has_value());
  // An 800 by 600 picture is scaled to fit 256 with its aspect kept: 600 × 256 / 800 = 192.
  auto huge = loadIcon(Write("huge.png", testing::SolidPng(800, 600, 0x123456FF)), log_);
  ASSERT_TRUE(huge.has_value()) << huge.error().Text();
  auto hugeHeader = ReadIcoHeader({reinterpret_cast<const std::uint8_t*>(huge->data()), huge->size()});
  ASSERT_TRUE(hugeHeader.has_value());
  EXPECT_EQ(hugeHeader->Width, 0);  // 256
  EXPECT_EQ(hugeHeader->Height, 192);
}

TEST_F(LoadIconTest, BadFilesFailWithTheirLogLine) {
  const std::string good = testing::SolidPng(16, 16, 0xFFFFFFFF);
  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"signature.png", std::string("\x89PNG\r\n\x1a\n", 8), "decode ico icon failed"},
      {"broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage", "decode png icon failed"},
      {"short.ico", std::string("\0\0\1\0\1\0", 6), "decode ico icon failed"},
      {"truncated.ico", "", "decode ico icon failed"},
      {"cursor.ico", "", "decode ico icon failed"},
  };
  auto ico = IcoFromPng({reinterpret_cast<const std::uint8_t*>(good.data()), good.size()}, 16, 16);
  ASSERT_TRUE(ico.has_value());
  // A valid one-image ICO made from the good PNG, cut short by one byte.
  cases[3].bytes = ico->substr(0, ico->size() - 1);
  cases[4].bytes = *ico;
  // The same ICO with a different type, which CheckIco rejects.
  cases[4].bytes[2] = 2;  // a cursor file
  std::set<std::string> transactions;
  for (const auto& c : cases) {
    capture_.Clear();
    EXPECT_FALSE(loadIcon(Write(c.name, c.bytes), log_).has_value()) << c.name;
    EXPECT_TRUE(capture_.Has(c.logged)) << c.name;
    // Every line of one load carries that load's own transaction.
    const std::vector<std::string> lines = capture_.Lines();
    // Each failed load logs two lines: the branch's info line and its error line.
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_FALSE(TransactionOf(lines[0]).empty()) << lines[0];
    EXPECT_EQ(TransactionOf(lines[1]), TransactionOf(lines[0])) << c.name;
    transactions.insert(TransactionOf(lines[0]));
  }
  // Five failed loads give five distinct identifiers.
  EXPECT_EQ(transactions.size(), std::size(cases));
  capture_.Clear();
  // A missing file fails at reading, before any decode line, and its error line still carries an
  // identifier.
  EXPECT_FALSE(loadIcon(dir_ / "missing.png", log_).has_value());
  EXPECT_TRUE(capture_.Has("read icon file failed"));
  EXPECT_FALSE(TransactionOf(capture_.Last()).empty());
}

}  // namespace
}  // namespace brivel::tray::ui
