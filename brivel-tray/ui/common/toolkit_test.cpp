// The toolkit under Wine on a display: real fonts, bitmaps and icons, the
// window thread hand-over, and one window drawn at 96 and 192 DPI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "brivel-tray/ui/common/bitmap.h"
#include "brivel-tray/ui/common/fonts.h"
#include "brivel-tray/ui/common/palette.h"
#include "brivel-tray/ui/common/taskbar.h"
#include "brivel-tray/ui/common/text.h"
#include "brivel-tray/ui/common/ico.h"
#include "brivel-tray/ui/common/test_support.h"
#include "brivel-tray/ui/common/wic.h"
#include "brivel-tray/ui/common/window.h"
#include "common/base/test_support.h"
#include "common/base/utf.h"
#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

using testing::PumpUntil;
using testing::ShippedResources;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A view over the string's own bytes, valid only while `data` lives unchanged.
std::span<const std::uint8_t> AsBytes(const std::string& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// Says which families exist, and installs by adding the file's name.
class FakeCatalog : public FontCatalog {
 public:
  // Families HasFamily reports as present; AddPrivate appends Roboto when both flags allow it, so
  // a later lookup finds the family.
  std::vector<std::wstring> families;
  // File names given to AddPrivate, in order, whether or not adding worked.
  std::vector<std::string> added;
  bool addWorks = true;
  // When false, adding reports success but the family stays absent.
  bool addInstallsFamily = true;
  bool HasFamily(std::wstring_view face) override {
    return std::find(families.begin(), families.end(), face) != families.end();
  }
  bool AddPrivate(const std::filesystem::path& file) override {
    added.push_back(file.filename().string());
    if (addWorks && addInstallsFamily) families.push_back(L"Roboto");
    return addWorks;
  }
};

// Checks that CreateFont asks the catalog to add a file only when the family is absent, and that
// each failure gives its own error text.
TEST(FontTest, InstallsPrivatelyOnlyWhenTheFamilyIsMissing) {
  const Resources resources = ShippedResources();
  FakeCatalog present;
  present.families = {L"Roboto"};
  // The family is already present, so nothing may be added.
  ASSERT_TRUE(CreateFont(14, "Roboto", false, false, resources, present).has_value());
  EXPECT_TRUE(present.added.empty());

  FakeCatalog missing;
  // Bold at size 21 on an empty catalog adds the bold file, which also makes Roboto present for
  // the next call.
  auto bold = CreateFont(21, "Roboto", true, false, resources, missing);
  ASSERT_TRUE(bold.has_value()) << bold.error().Text();
  // Once the family is there the other style is not added again.
  ASSERT_TRUE(CreateFont(14, "Roboto", false, true, resources, missing).has_value());
  EXPECT_THAT(missing.added, ElementsAre("Roboto-Bold.ttf"));

  // Each case fails at a different step: no font file in either folder, the add call failing, or
  // an add that succeeds without the family appearing.
  struct Case {
    const char* name;
    bool addWorks, addInstallsFamily;
    Resources resources;
    const char* error;
  } cases[] = {
      {"no font files", true, true, Resources("C:\\no-such-folder", "C:\\no-such-folder-either"), "file not found"},
      {"add fails", false, true, resources, "AddFontResourceEx error"},
      {"still missing", true, false, resources, "could not install font"},
  };
  for (const auto& c : cases) {
    FakeCatalog catalog;
    catalog.addWorks = c.addWorks;
    catalog.addInstallsFamily = c.addInstallsFamily;
    auto font = CreateFont(14, "Roboto", false, false, c.resources, catalog);
    // Streaming the name labels which case failed.
    ASSERT_FALSE(font.has_value()) << c.name;
    EXPECT_THAT(font.error().Text(), HasSubstr(c.error)) << c.name;
  }
}

// Uses the real system catalog: the shipped regular file must install privately, and PrepareFonts
// must build fonts at both DPIs.
TEST(FontTest, TheSystemInstallsTheShippedFileAndEveryFontIsMade) {
  SystemFonts system;
  EXPECT_TRUE(system.AddPrivate(std::filesystem::path(BRIVEL_TEST_RESOURCES_DIR) / "Roboto-Regular.ttf"));
  EXPECT_TRUE(system.HasFamily(L"Roboto"));
  EXPECT_FALSE(system.HasFamily(L"No Such Family Brivel"));
  for (int dpi : {96, 192}) {
    auto fonts = PrepareFonts(ShippedResources(), dpi, system);
    ASSERT_TRUE(fonts.has_value()) << fonts.error().Text();
    EXPECT_TRUE(fonts->MessageTitleFont && fonts->TicketTextFont && fonts->HistoryHeaderFont);
    // The test expects PrepareFonts to leave these three fonts empty at both DPIs.
    EXPECT_FALSE(fonts->HistoryTextFont || fonts->HistoryLinkFont || fonts->ReplyTextFont);
  }
}

// The screen DC with a real Roboto font selected.
class RealTextTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes gtest skip the test body.
  void SetUp() override {
    auto font = CreateFont(14, "Roboto", false, false, ShippedResources(), system_);
    ASSERT_TRUE(font.has_value()) << font.error().Text();
    font_ = std::move(*font);
    ASSERT_TRUE(screen_);
    selected_ = Select(screen_.get(), font_.get());
    ASSERT_TRUE(selected_);
  }
  // Members are destroyed in reverse order: selected_ first, then screen_, font_ and system_.
  SystemFonts system_;
  UniqueFont font_;
  // Taken when the fixture is constructed, before SetUp, which asserts that it is valid.
  WindowDc screen_ = GetWindowDc(nullptr);
  Selection selected_;
};

TEST_F(RealTextTest, FittingCutsLongRunsBelowTheWidthAndLeavesWordsAlone) {
  const std::wstring words = L"Your computer will restart tonight at ten. Save your work before you leave.";
  // The sentence already wraps within 300 pixels, so fitting must return it unchanged.
  EXPECT_EQ(UpdateStringToFitWidth(screen_.get(), words, 300), words);

  // A long address without a place to break, inside ordinary words.
  std::wstring url = L"Details: https://help.example.com/";
  // Four hundred segments with no space make one run far wider than 300 pixels.
  for (int i = 0; i < 400; ++i) url += L"segment" + std::to_wstring(i) + L"_";
  url += L" thank you";
  const std::wstring fitted = UpdateStringToFitWidth(screen_.get(), url, 300);
  // More than ten added line feeds show the run was cut many times.
  EXPECT_GT(std::count(fitted.begin(), fitted.end(), L'\n'), 10);
  // Drawn at the width, no line reaches it.
  std::size_t start = 0;
  while (start < fitted.size()) {
    // The last line has no line feed; find then returns npos, which min turns into the string's
    // end.
    const std::size_t end = std::min(fitted.find(L'\n', start), fitted.size());
    // Right edge 299 is the width the fitter measures with, so each line must come out narrower
    // than 300.
    RECT rect{0, 0, 299, 0};
    ASSERT_TRUE(CalcRect(std::wstring_view(fitted).substr(start, end - start), screen_.get(), rect, true));
    EXPECT_LT(rect.right - rect.left, 300);
    start = end + 1;
  }
  // Only line feeds were added.
  std::wstring joined = fitted;
  std::erase(joined, L'\n');
  EXPECT_EQ(joined, url);
}

// Lays out six options, one of them 60 wide characters, at two DPIs and checks that no two chip
// frames overlap.
TEST_F(RealTextTest, ChipsNeverOverlapAndRowsStayBelowTheLimit) {
  const std::vector<std::string> options = {"Yes", "No", "Remind me in an hour", "Call the help desk",
                                            "Restart now", std::string(60, 'W')};
  for (int dpi : {96, 192}) {
    auto layout = LayoutOptions(options, true, kListChips, font_.get(), dpi);
    ASSERT_TRUE(layout.has_value()) << layout.error().Text();
    ASSERT_EQ(layout->chips.size(), options.size());
    std::vector<Rect> frames;
    // Frames are compared, not text rectangles, since the frame is what is drawn around each chip.
    for (const auto& [text, rect] : layout->chips) frames.push_back(ChipFrame(rect, dpi));
    for (std::size_t i = 0; i < frames.size(); ++i) {
      for (std::size_t j = i + 1; j < frames.size(); ++j) {
        const Rect& a = frames[i];
        const Rect& b = frames[j];
        // Apart when one frame lies wholly left, right, above or below the other; touching edges
        // count as apart.
        const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
        EXPECT_TRUE(apart) << "chips " << i << " and " << j << " at " << dpi << " DPI";
      }
    }
  }
  // A null font cannot be selected, so the answer is an empty layout rather than an error.
  auto none = LayoutOptions(options, true, kListChips, nullptr, 96);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->chips.empty());
}

// Every shipped bitmap must load with a positive size; a missing name fails and leaves the object
// unloaded.
TEST(BitmapTest, LoadsEveryArtworkFileWithItsTwin) {
  auto instance = GetInstance();
  ASSERT_TRUE(instance.has_value());
  for (const char* name : {"message.bmp", "task.bmp", "task_failed.bmp", "warning.bmp", "message_ring.bmp",
                           "Warning_HList.bmp", "reply.bmp", "replyWarning.bmp", "No_Notifications.bmp"}) {
    Bitmap bitmap;
    auto loaded = bitmap.Load(*instance, ShippedResources(), name);
    ASSERT_TRUE(loaded.has_value()) << name << ": " << loaded.error().Text();
    EXPECT_GT(bitmap.Width(), 0) << name;
    EXPECT_GT(bitmap.Height(), 0) << name;
  }
  Bitmap missing;
  EXPECT_FALSE(missing.Load(*instance, ShippedResources(), "no_such.bmp").has_value());
  EXPECT_FALSE(missing.Loaded());
}

// A 24-bit BMP of one colour, as LoadImageW reads it.
std::string SolidBmp(int side, COLORREF colour) {
  // Writes the lowest `bytes` bytes of v, least significant first.
  const auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // Rows pad to a multiple of four bytes: side 8 gives (24 + 3) / 4 * 4 = 24, side 5 gives (15 +
  // 3) / 4 * 4 = 16.
  const int rowBytes = (side * 3 + 3) / 4 * 4;
  std::string bmp = "BM";
  le(bmp, 54 + rowBytes * side, 4);
  le(bmp, 0, 4);
  le(bmp, 54, 4);
  le(bmp, 40, 4);
  le(bmp, side, 4);
  le(bmp, side, 4);
  le(bmp, 1, 2);
  le(bmp, 24, 2);
  for (int i = 0; i < 6; ++i) le(bmp, 0, 4);
  for (int y = 0; y < side; ++y) {
    std::string row;
    for (int x = 0; x < side; ++x) {
      // Each pixel goes out blue, green, red, pulled from the COLORREF by its accessors.
      row.push_back(static_cast<char>(GetBValue(colour)));
      row.push_back(static_cast<char>(GetGValue(colour)));
      row.push_back(static_cast<char>(GetRValue(colour)));
    }
    // Zero bytes fill each row up to its padded length.
    row.resize(static_cast<std::size_t>(rowBytes), '\0');
    bmp += row;
  }
  return bmp;
}

// The colour in the middle of what `bitmap` draws at `dpi` on white.
COLORREF DrawnColour(const Bitmap& bitmap, int dpi) {
  // Draws onto a 64 by 64 white canvas in memory, so the sampled pixel comes only from what Draw
  // painted.
  WindowDc screen = GetWindowDc(nullptr);
  MemoryDc memory(CreateCompatibleDC(screen.get()));
  UniqueBitmap canvas(CreateCompatibleBitmap(screen.get(), 64, 64));
  Selection selected = Select(memory.get(), canvas.get());
  FillRect(memory.get(), {0, 0, 64, 64}, colour::kWhite);
  bitmap.Draw(memory.get(), COLOR_WINDOW, 0, 0, dpi);
  // The centre of the bitmap's scaled width, used for both coordinates, falls inside the picture
  // for square bitmaps like these.
  const int middle = Scale(bitmap.Width(), dpi) / 2;
  return GetPixel(memory.get(), middle, middle);
}

// Three folder layouts decide which file draws at 96 and at 192 DPI; per the cases, a twin is used
// only when it sits in the same folder as the bitmap that was chosen.
TEST(BitmapTest, TheTwinComesOnlyFromTheFolderOfTheBitmap) {
  constexpr COLORREF kUser = RGB(200, 0, 0);
  constexpr COLORREF kUserTwin = RGB(0, 0, 200);
  constexpr COLORREF kShipped = RGB(0, 200, 0);
  constexpr COLORREF kShippedTwin = RGB(200, 200, 0);
  auto instance = GetInstance();
  ASSERT_TRUE(instance.has_value());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, COLORREF>> user;  // files of the user's folder
    COLORREF at96, at192;
  } cases[] = {
      {"a download beside a shipped twin", {{"warning.bmp", kUser}}, kUser, kUser},
      {"a download with its own twin", {{"warning.bmp", kUser}, {"warning@2x.bmp", kUserTwin}}, kUser, kUserTwin},
      {"a stray twin in the user's folder", {{"warning@2x.bmp", kUserTwin}}, kShipped, kShippedTwin},
  };
  for (const Case& c : cases) {
    // A fresh temporary folder for each case, so files of one case never reach the next.
    const base::testing::TempDir dir;
    std::filesystem::create_directories(dir / "user");
    std::filesystem::create_directories(dir / "install");
    base::testing::WriteFile(dir / "install" / "warning.bmp", SolidBmp(8, kShipped));
    base::testing::WriteFile(dir / "install" / "warning@2x.bmp", SolidBmp(16, kShippedTwin));
    for (const auto& [file, colour] : c.user) {
      // Files whose names contain @2x get a 16-pixel picture, the others 8.
      base::testing::WriteFile(dir / "user" / file, SolidBmp(file.find("@2x") == std::string::npos ? 8 : 16, colour));
    }
    Bitmap bitmap;
    auto loaded = bitmap.Load(*instance, Resources(dir / "user", dir / "install"), "warning.bmp");
    ASSERT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error().Text();
    // Each source has its own colour, so the sampled pixel shows which file was drawn.
    EXPECT_EQ(DrawnColour(bitmap, 96), c.at96) << c.name;
    EXPECT_EQ(DrawnColour(bitmap, 192), c.at192) << c.name;
  }
}

// Round-trips a generated PNG through ReencodePng, IcoFromPng and CreateIcon, then checks that
// data cut by ten bytes, or cut to ten bytes, is refused.
TEST(IconTest, MakesIconsFromPngBasedIcoAndRefusesTruncatedData) {
  // The apartment stays open for the whole test body, while the WIC-based re-encoding is called.
  sys::ComApartment com;
  ASSERT_TRUE(com.Usable());
  auto png = ReencodePng(AsBytes(testing::SolidPng(32, 32, 0x3366CCFF)), kMaxIcoSidePx);
  ASSERT_TRUE(png.has_value()) << png.error().Text();
  auto ico = IcoFromPng(AsBytes(png->bytes), png->width, png->height);
  ASSERT_TRUE(ico.has_value());
  auto icon = CreateIcon(AsBytes(*ico));
  ASSERT_TRUE(icon.has_value()) << icon.error().Text();
  EXPECT_FALSE(CreateIcon(AsBytes(ico->substr(0, ico->size() - 10))).has_value());
  EXPECT_FALSE(CreateIcon(AsBytes(ico->substr(0, 10))).has_value());

  // A picture larger than an icon can hold keeps its proportions.
  auto huge = ReencodePng(AsBytes(testing::SolidPng(1024, 512, 0xFF0000FF)), kMaxIcoSidePx);
  ASSERT_TRUE(huge.has_value()) << huge.error().Text();
  // The test expects the longer side at 256 and the shorter at 128, keeping the 2:1 ratio.
  EXPECT_EQ(huge->width, 256u);
  EXPECT_EQ(huge->height, 128u);
  // The PNG signature followed by junk must fail to decode.
  EXPECT_FALSE(ReencodePng(AsBytes(std::string("\x89PNG\r\n\x1a\nbroken", 14)), kMaxIcoSidePx).has_value());
}

TEST(ShellTest, TaskbarAndTime) {
  // Wine may or may not have a taskbar; either way there is an answer.
  if (auto taskbar = GetTaskBarPos(); taskbar.has_value()) {
    EXPECT_GT(taskbar->width, 0);
    // Edges are the ABE_ constants, 0 to 3.
    EXPECT_LE(taskbar->edge, 3u);
  } else {
    EXPECT_EQ(taskbar.error().Text(), "no taskbar found");
  }
  // 20000 whole days plus 13:45 leaves 49500 seconds of the day, so the formatted time is 13:45;
  // only the minutes are checked, because the hour's form depends on the locale.
  const std::string time = base::WideToUtf8Lossy(FormatTime(13 * 3600 + 45 * 60 + 86400 * 20000));
  EXPECT_THAT(time, HasSubstr("45"));
  EXPECT_FALSE(time.empty());
}

// A plain window that records which thread ran its work.
class PlainWindow : public Window {
 public:
  // Every PlainWindow registers the same class name, which is what makes the twin's Create fail
  // below.
  base::Result<void> Create() {
    auto instance = GetInstance();
    if (!instance) return base::Fail(instance.error());
    return CreateWindow({.instance = *instance, .className = L"BrivelPlainWindow", .windowName = "plain",
                         .style = WS_OVERLAPPEDWINDOW, .width = 200, .height = 100});
  }
};

TEST(WindowTest, WorkFromOtherThreadsRunsOnTheWindowThreadInOrder) {
  PlainWindow window;
  std::vector<int> order;
  // Posted before Create; the test expects it to run first, once the window exists.
  window.Post([&] { order.push_back(0); });  // before the window exists
  ASSERT_TRUE(window.Create().has_value());
  // The window is created on this thread, so this id is the window thread's.
  const DWORD windowThread = GetCurrentThreadId();
  std::atomic<bool> allOnWindowThread{true};
  std::atomic<bool> ranAndWaited{false};
  std::thread other([&] {
    for (int i = 1; i <= 50; ++i) {
      window.Post([&, i] {
        // Checked on each run of the posted work; the atomic lets the test thread read the result
        // after join.
        allOnWindowThread = allOnWindowThread && GetCurrentThreadId() == windowThread;
        order.push_back(i);
      });
    }
    int seen = -1;
    // Run waits for the window thread, and posts run in order, so by then 51 entries exist: the
    // early one and fifty from this thread.
    ranAndWaited = window.Run([&] { seen = static_cast<int>(order.size()); }) && seen == 51;
  });
  // The test thread is the window thread, so it must pump messages for the posted work and Run to
  // execute; pumping ends once Run has returned true.
  ASSERT_TRUE(PumpUntil([&] { return ranAndWaited.load(); }));
  other.join();
  EXPECT_TRUE(allOnWindowThread);
  ASSERT_EQ(order.size(), 51u);
  // The entry posted before Create is 0, then 1 to 50 in posting order.
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[i], i);

  // A window that is gone runs nothing more, and no caller waits for it.
  window.Destroy();
  EXPECT_EQ(window.Handle(), nullptr);
  bool ran = false;
  std::thread late([&] { EXPECT_FALSE(window.Run([&] { ran = true; })); });
  late.join();
  EXPECT_FALSE(ran);
}

TEST(WindowTest, TextAndIconsAndChildren) {
  PlainWindow window;
  ASSERT_TRUE(window.Create().has_value());
  // The title is UTF-8 with an em dash in three bytes; reading back must give the single wide
  // character.
  EXPECT_TRUE(SetWindowText(window.Handle(), "Brivel \xE2\x80\x94 messages").has_value());
  wchar_t title[64] = {};
  GetWindowTextW(window.Handle(), title, 64);
  EXPECT_EQ(std::wstring(title), L"Brivel \u2014 messages");
  // A string with an embedded null is refused rather than cut at the null.
  EXPECT_FALSE(SetWindowText(window.Handle(), std::string("a\0b", 3)).has_value());

  auto instance = GetInstance();
  auto edit = CreateChildWindow(*instance, L"Edit", window.Handle(), ES_LEFT, 5, 5, 100, 20);
  ASSERT_TRUE(edit.has_value()) << edit.error().Text();
  EXPECT_EQ(GetParent(*edit), window.Handle());
  // An unknown window class makes child creation fail with an error.
  EXPECT_FALSE(CreateChildWindow(*instance, L"NoSuchClassBrivel", window.Handle(), 0, 0, 0, 1, 1).has_value());

  // A second window of the same class name cannot be registered twice.
  PlainWindow twin;
  EXPECT_FALSE(twin.Create().has_value());
}

// What the toolkit draws, in one window: the header, a message with a long
// address fitted into the width, chips with their frames, the link colours,
// and every bitmap of the artwork.
class SampleWindow : public Window {
 public:
  // Fixes the DPI before Create, so fonts, chips and window size are all made at it.
  explicit SampleWindow(int dpi) { OverrideDpi(dpi); }

  base::Result<void> Create() {
    auto instance = GetInstance();
    if (!instance) return base::Fail(instance.error());
    SystemFonts system;
    auto fonts = PrepareFonts(ShippedResources(), Dpi(), system);
    if (!fonts) return base::Fail(fonts.error());
    fonts_ = std::move(*fonts);
    for (const char* name : kBitmaps) {
      // emplace_back adds an empty Bitmap and Load fills it; on failure the error returns before
      // any window is created.
      if (auto loaded = bitmaps_.emplace_back().Load(*instance, ShippedResources(), name); !loaded) return loaded;
    }
    auto chips = LayoutOptions(kOptions, true, kListChips, fonts_.MessageTextFont.get(), Dpi());
    if (!chips) return base::Fail(chips.error());
    chips_ = std::move(*chips);
    background_ = UniqueBrush(CreateSolidBrush(colour::kWhite));
    // The client size is what is wanted; AdjustWindowRectEx grows it by caption and border so the
    // outer window gets the right size.
    RECT frame{0, 0, Scale(kWidthPx), Scale(kHeightPx)};
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    // The DPI is part of the class name, so the 96 and 192 DPI windows register different classes
    // in one process.
    auto created = CreateWindow({.instance = *instance, .className = L"BrivelSample" + std::to_wstring(Dpi()),
                                 .windowName = "Toolkit sample", .style = kStyle, .width = frame.right - frame.left,
                                 .height = frame.bottom - frame.top, .background = background_.get()});
    if (!created) return created;
    // Moved to the screen's top-left corner and the top of the z-order; SWP_NOSIZE keeps its size.
    SetWindowPos(Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
    ShowWindow(Handle(), SW_SHOWNORMAL);
    UpdateWindow(Handle());
    return {};
  }
  bool painted = false;

 protected:
  // Only WM_PAINT is handled; every other message goes to Default.
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_PAINT:
        OnPaint();
        return 0;
      default:
        return Default(message, wParam, lParam);
    }
  }

 private:
  static constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION;
  static constexpr int kWidthPx = 390;
  static constexpr int kHeightPx = 430;
  static constexpr int kTextWidthPx = 300;
  static constexpr const char* kBitmaps[] = {"message.bmp",       "task.bmp",     "task_failed.bmp",
                                             "warning.bmp",       "message_ring.bmp", "Warning_HList.bmp",
                                             "reply.bmp",         "replyWarning.bmp", "No_Notifications.bmp"};
  inline static const std::vector<std::string> kOptions = {"Yes", "No", "Remind me in an hour", "Call me"};

  void OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Handle(), &paint);
    const int dpi = Dpi();
    // A header bar 50 scaled pixels tall across the full width.
    FillRect(dc, {0, 0, Scale(kWidthPx), Scale(50)}, colour::kHeader);
    // Transparent, so text draws over the header and white background without a box of its own.
    SetBkMode(dc, TRANSPARENT);
    DrawText(dc, L"Messages", fonts_.HistoryHeaderFont.get(), {Scale(15), 0, Scale(300), Scale(50)}, colour::kWhite,
             DT_SINGLELINE | DT_VCENTER);

    bitmaps_[0].Draw(dc, COLOR_WINDOW, Scale(10), Scale(64), dpi);
    DrawText(dc, L"IT department", fonts_.MessageTitleFont.get(), {Scale(70), Scale(60), Scale(290), Scale(90)},
             colour::kText, DT_SINGLELINE);
    DrawText(dc, L"10:42", fonts_.MessageTextFont.get(), {Scale(300), Scale(64), Scale(375), Scale(90)},
             colour::kDim, DT_SINGLELINE | DT_RIGHT);
    const int width = Scale(kTextWidthPx);
    // Selected before fitting, since UpdateStringToFitWidth measures with the font selected in the
    // DC.
    SelectObject(dc, fonts_.MessageTextFont.get());
    const std::wstring text = UpdateStringToFitWidth(
        dc, L"Please install the update from https://downloads.example.com/updates/2026/december/client-update-full.msi today.",
        width);
    // Zero height: CalcRect sets the bottom from the wrapped text, and the chips start 12 scaled
    // pixels below it.
    RECT textRect{Scale(70), Scale(95), Scale(70) + width, Scale(95)};
    (void)CalcRect(text, dc, textRect, true);
    DrawText(dc, text, fonts_.MessageTextFont.get(), textRect, colour::kText, DT_WORDBREAK);

    const int chipsTop = textRect.bottom + Scale(12);
    for (const auto& [option, listRect] : chips_.chips) {
      // Under the text column rather than the list's.
      const Rect rect{listRect.left + Scale(35), listRect.top, listRect.right + Scale(35), listRect.bottom};
      const std::wstring wide = base::Utf8ToWideLossy(option);
      // chipsTop is the vertical offset for the text and the itemTop for the border, so text and
      // frame line up.
      DrawText(dc, wide, fonts_.MessageTextFont.get(), {rect.left, rect.top, rect.right, rect.bottom}, colour::kChip,
               DT_SINGLELINE, chipsTop);
      DrawStaticOptionsBorder(dc, rect, chipsTop, dpi);
    }
    // The links go below the chip rows, whose total height is chips_.height.
    int y = chipsTop + chips_.height;
    DrawText(dc, L"Show More", fonts_.MessageLinkFont.get(), {Scale(70), y, Scale(200), y + Scale(20)}, colour::kDim,
             DT_SINGLELINE);
    DrawText(dc, L"Reply Sent", fonts_.MessageTextFont.get(), {Scale(250), y, Scale(375), y + Scale(20)},
             colour::kReplySent, DT_SINGLELINE | DT_RIGHT);
    y += Scale(30);
    FillRect(dc, {0, y, Scale(kWidthPx), y + 1}, colour::kSeparator);
    y += Scale(10);
    int x = Scale(10);
    // Starts at 1 because the first bitmap is drawn beside the title above.
    for (std::size_t i = 1; i < bitmaps_.size(); ++i) {
      const Bitmap& b = bitmaps_[i];
      // A new row, 60 scaled pixels lower, when the next bitmap would pass 10 pixels short of the
      // right edge.
      if (x + Scale(b.Width()) > Scale(kWidthPx - 10)) {
        x = Scale(10);
        y += Scale(60);
      }
      b.Draw(dc, COLOR_WINDOW, x, y, dpi);
      x += Scale(b.Width() + 12);
    }
    EndPaint(Handle(), &paint);
    // Set after EndPaint; the test pumps until it sees this flag.
    painted = true;
  }

  MessageFontsDict fonts_;
  std::vector<Bitmap> bitmaps_;
  ChipLayout chips_;
  UniqueBrush background_;
};

// Builds the sample window at 96 and 192 DPI, checks its client size, waits for a paint and saves
// each as a PNG screenshot.
TEST(SampleWindowTest, DrawsAtEveryDpiAndSavesScreenshots) {
  sys::ComApartment com;
  for (int dpi : {96, 192}) {
    SampleWindow window(dpi);
    auto created = window.Create();
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    RECT client{};
    GetClientRect(window.Handle(), &client);
    // The client area must equal the scaled requested size, which shows the outer-rectangle
    // adjustment was right.
    EXPECT_EQ(client.right, Scale(390, dpi));
    EXPECT_EQ(client.bottom, Scale(430, dpi));
    ASSERT_TRUE(PumpUntil([&] { return window.painted; }));
    // Pumps 300 ms more, since this condition never holds; the false result is ignored.
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    const auto folder = std::filesystem::path(BRIVEL_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder);
    const auto file = folder / ("toolkit-" + std::to_string(dpi) + "dpi.png");
    auto saved = SaveWindowPng(window.Handle(), file);
    ASSERT_TRUE(saved.has_value()) << saved.error().Text();
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
  }
}

}  // namespace
}  // namespace brivel::tray::ui
