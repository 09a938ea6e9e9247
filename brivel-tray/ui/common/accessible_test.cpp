// A window's owner-drawn parts as assistive programs see them: asked for
// on the window's own thread and, through COM's marshalling, from another
// thread as another process would, and cut off when the window goes.
#include "brivel-tray/ui/common/accessible.h"

#include <gtest/gtest.h>
#include <oleacc.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "brivel-tray/ui/common/accessible_test_support.h"
#include "brivel-tray/ui/common/test_support.h"
#include "brivel-tray/ui/common/window.h"
#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

using testing::ChildId;
using testing::kIidAccessible;
using testing::PumpUntil;
using testing::TakeText;

// Two buttons side by side and a text without an action.
class PartsWindow : public Window {
 public:
  // The 0-based index the view reports as having the keyboard.
  std::optional<std::size_t> focused;
  // The 0-based part indexes that the default action reached, in call order.
  std::vector<std::size_t> acted;
  // When false, the window describes no parts, and the system's own object answers instead.
  bool describe = true;

 protected:
  std::optional<AccessibleView> AccessibleParts() override {
    if (!describe) return std::nullopt;
    AccessibleView view;
    view.parts.resize(3);
    view.parts[0].name = L"Send";
    view.parts[0].role = ROLE_SYSTEM_PUSHBUTTON;
    view.parts[0].rect = {10, 10, 60, 30};
    view.parts[0].action = L"Press";
    // Copied from Send, so Cancel keeps the push-button role and the "Press" action and changes
    // only its name and place.
    view.parts[1] = view.parts[0];
    view.parts[1].name = L"Cancel";
    view.parts[1].rect = {70, 10, 120, 30};
    AccessiblePart& note = view.parts[2];
    note.name = L"Note";
    note.role = ROLE_SYSTEM_STATICTEXT;
    note.state = STATE_SYSTEM_READONLY;
    note.rect = {10, 40, 120, 60};
    note.value = L"Saved at 10:00";
    note.description = L"today";
    note.focusable = false;
    view.focused = focused;
    return view;
  }
  // Records the part instead of acting, so each test can check which part was acted on and how
  // often.
  void AccessibleAction(std::size_t part) override { acted.push_back(part); }
};

struct Read {
  // Starts at -1 and stays there if a call fails, so Check reports a mismatch rather than passing
  // on a default.
  long count = -1;
  std::vector<std::wstring> names;
  std::vector<long> roles;
  std::vector<long> states;
  std::wstring value, description, action;
  RECT place{};
  long hit = -1;
  long next = -1;
  HRESULT lastNext = S_OK;
  HRESULT noAction = S_OK;
  HRESULT outOfRange = S_OK;
};

// What a screen reader would read of the window's client object.
Read ReadAll(IAccessible* object) {
  Read read;
  object->get_accChildCount(&read.count);
  for (long id = 1; id <= read.count; ++id) {
    BSTR name = nullptr;
    object->get_accName(ChildId(id), &name);
    read.names.push_back(TakeText(name));
    VARIANT role;
    object->get_accRole(ChildId(id), &role);
    read.roles.push_back(role.lVal);
    VARIANT state;
    object->get_accState(ChildId(id), &state);
    read.states.push_back(state.lVal);
  }
  BSTR text = nullptr;
  // Child 3 is the note, the only part with a value and a description.
  object->get_accValue(ChildId(3), &text);
  read.value = TakeText(text);
  object->get_accDescription(ChildId(3), &text);
  read.description = TakeText(text);
  // Child 2 is Cancel, whose action and place are read.
  object->get_accDefaultAction(ChildId(2), &text);
  read.action = TakeText(text);
  long x = 0, y = 0, w = 0, h = 0;
  object->accLocation(&x, &y, &w, &h, ChildId(2));
  read.place = {x, y, x + w, y + h};
  VARIANT hit;
  // One pixel inside Cancel's top-left corner, so the hit lands on child 2.
  if (object->accHitTest(x + 1, y + 1, &hit) == S_OK && hit.vt == VT_I4) read.hit = hit.lVal;
  VARIANT next;
  if (object->accNavigate(NAVDIR_NEXT, ChildId(1), &next) == S_OK && next.vt == VT_I4) read.next = next.lVal;
  // Child 3 is the last part, so moving next leaves the range and gives S_FALSE.
  read.lastNext = object->accNavigate(NAVDIR_NEXT, ChildId(3), &next);
  // The note has no action text.
  read.noAction = object->accDoDefaultAction(ChildId(3));
  BSTR none = nullptr;
  // Id 4 is one past the three parts.
  read.outOfRange = object->get_accName(ChildId(4), &none);
  // Acting on child 2 comes last, so the window records part index 1 once.
  object->accDoDefaultAction(ChildId(2));
  return read;
}

class AccessibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OnGetObject answers only when COM works on the window thread, so every test needs it.
    ASSERT_TRUE(com_.Usable());
    WindowOptions options;
    options.instance = GetInstance().value();
    options.className = L"BrivelAccessibleTest";
    options.windowName = "Parts";
    options.style = WS_POPUP | WS_VISIBLE;
    options.width = 200;
    options.height = 100;
    ASSERT_TRUE(window_.CreateWindow(options).has_value());
    // Moves the window off the screen's origin, so screen places differ from client places.
    SetWindowPos(window_.Handle(), nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetFocus(window_.Handle());
    // Marks Cancel, index 1, so child 2 reads as focused while the window has the keyboard.
    window_.focused = 1;
  }

  void Check(const Read& read) {
    EXPECT_EQ(read.count, 3);
    EXPECT_EQ(read.names, (std::vector<std::wstring>{L"Send", L"Cancel", L"Note"}));
    EXPECT_EQ(read.roles, (std::vector<long>{ROLE_SYSTEM_PUSHBUTTON, ROLE_SYSTEM_PUSHBUTTON, ROLE_SYSTEM_STATICTEXT}));
    // The focusable parts say so; the one with the keyboard says that too.
    EXPECT_EQ(read.states, (std::vector<long>{STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED,
                                              STATE_SYSTEM_READONLY}));
    EXPECT_EQ(read.value, L"Saved at 10:00");
    EXPECT_EQ(read.description, L"today");
    EXPECT_EQ(read.action, L"Press");
    // Places are on the screen, where a magnifier or a click would go.
    POINT origin{0, 0};
    ClientToScreen(window_.Handle(), &origin);
    // Cancel starts at client point (70,10), so its screen place is offset from the client origin
    // by those amounts.
    EXPECT_EQ(read.place.left, origin.x + 70);
    EXPECT_EQ(read.place.top, origin.y + 10);
    EXPECT_EQ(read.place.right - read.place.left, 50);
    EXPECT_EQ(read.hit, 2);
    EXPECT_EQ(read.next, 2);
    EXPECT_EQ(read.lastNext, S_FALSE);
    EXPECT_EQ(read.noAction, DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(read.outOfRange, E_INVALIDARG);
  }

  sys::ComApartment com_;
  PartsWindow window_;
};

TEST_F(AccessibleTest, TheWindowThreadReadsNamesRolesStatesAndActs) {
  void* raw = nullptr;
  ASSERT_EQ(AccessibleObjectFromWindow(window_.Handle(), static_cast<DWORD>(OBJID_CLIENT), kIidAccessible, &raw),
            S_OK);
  sys::Com<IAccessible> object(static_cast<IAccessible*>(raw));
  Check(ReadAll(object.get()));
  EXPECT_EQ(window_.acted, (std::vector<std::size_t>{1}));

  // The window itself keeps the system's description: its name and role.
  BSTR name = nullptr;
  // The window itself is answered by the system: its name is the window's title.
  object->get_accName(ChildId(CHILDID_SELF), &name);
  EXPECT_EQ(TakeText(name), L"Parts");
  VARIANT role;
  object->get_accRole(ChildId(CHILDID_SELF), &role);
  EXPECT_EQ(role.lVal, ROLE_SYSTEM_CLIENT);

  // Gone with the window: a caller that kept the object learns so.
  window_.Destroy();
  long count = 0;
  EXPECT_EQ(object->get_accChildCount(&count), RPC_E_DISCONNECTED);
}

TEST_F(AccessibleTest, AnotherApartmentReadsThroughMarshalling) {
  // The reader asks as another process does: by the window's handle, with
  // the window thread answering from its message loop.
  std::atomic<bool> done = false;
  Read read;
  HRESULT found = E_FAIL;
  // A multithreaded apartment, so each call is marshalled to the window's single-threaded
  // apartment, as a call from another process would be.
  std::thread reader([&] {
    const sys::ComApartment com(COINIT_MULTITHREADED);
    void* raw = nullptr;
    found = AccessibleObjectFromWindow(window_.Handle(), static_cast<DWORD>(OBJID_CLIENT), kIidAccessible, &raw);
    if (SUCCEEDED(found)) {
      sys::Com<IAccessible> object(static_cast<IAccessible*>(raw));
      read = ReadAll(object.get());
    }
    done = true;
  });
  // Calls to the window thread arrive through its message loop, so this thread must pump messages
  // until the reader finishes, or the reader would block.
  const bool answered = PumpUntil([&] { return done.load(); });
  reader.join();
  ASSERT_TRUE(answered);
  ASSERT_EQ(found, S_OK);
  Check(read);
  // The action ran on the window thread, even though a thread in another apartment asked for it.
  EXPECT_EQ(window_.acted, (std::vector<std::size_t>{1}));
}

TEST_F(AccessibleTest, AWindowWithoutPartsKeepsTheSystemsObject) {
  window_.describe = false;
  void* raw = nullptr;
  ASSERT_EQ(AccessibleObjectFromWindow(window_.Handle(), static_cast<DWORD>(OBJID_CLIENT), kIidAccessible, &raw),
            S_OK);
  sys::Com<IAccessible> object(static_cast<IAccessible*>(raw));
  long count = -1;
  // Without parts, the system's standard object answers, and it reports no children.
  ASSERT_EQ(object->get_accChildCount(&count), S_OK);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace brivel::tray::ui
