/*
 * Exposes an owner-drawn window's parts to Active Accessibility clients. Accessible, owned by the
 * window, creates one AccessibleObject on the first WM_GETOBJECT for the client area and hands
 * that same object out on every later request. Each IAccessible call asks the owner for a fresh
 * AccessibleView, so child ids 1..n name parts 0..n-1 of whatever the window reports at that
 * moment. Calls about the window itself go to the system's standard client object. After Detach,
 * every call that checks the connection returns RPC_E_DISCONNECTED. The free functions build parts
 * and raise focus and alert events.
 */
#include "brivel-tray/ui/common/accessible.h"

#include <oleacc.h>

#include <utility>

#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

// MinGW's import library names an import thunk for IID_IAccessible, not
// the GUID itself: ours is the published value.
constexpr GUID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Hands the caller a new BSTR to free. An empty text gives S_FALSE and a null string, so a missing
// value or description reads as none. A failed allocation gives E_OUTOFMEMORY.
HRESULT PutText(const std::wstring& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (text.empty()) return S_FALSE;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Writes a child id, role or state flags as a VT_I4 VARIANT; VariantInit does not free an earlier
// value, so callers pass VARIANTs that hold nothing.
void PutChild(VARIANT* out, long child) {
  VariantInit(out);
  out->vt = VT_I4;
  out->lVal = child;
}

}  // namespace

// The client area's object. Its children are simple elements, numbered
// from 1 in the window's reading order; the window itself (CHILDID_SELF)
// is answered by the system's standard object for the client area, so
// that its name, parent and place stay what the system says.
class AccessibleObject final : public IAccessible {
 public:
  // If the standard object cannot be created, standard_ stays empty and Connected() is false, so
  // every checked call answers RPC_E_DISCONNECTED even before Detach.
  AccessibleObject(Accessible* owner, HWND window) : owner_(owner), window_(window) {
    void* standard = nullptr;
    if (SUCCEEDED(CreateStdAccessibleObject(window, OBJID_CLIENT, kIidAccessible, &standard))) {
      standard_ = sys::Com<IAccessible>(static_cast<IAccessible*>(standard));
    }
  }
  AccessibleObject(const AccessibleObject&) = delete;
  AccessibleObject& operator=(const AccessibleObject&) = delete;

  // Clearing owner_ makes Connected() false, so later calls never reach an Accessible that may be
  // destroyed right after; the object itself lives until its last reference is released.
  void Detach() {
    owner_ = nullptr;
    standard_.reset();
    // Proxies in other processes are cut off now, not at their release.
    CoDisconnectObject(static_cast<IAccessible*>(this), 0);
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // IAccessible derives from IDispatch and IUnknown, so one pointer answers all three.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, kIidAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Interlocked, so an AddRef and a Release on different threads are each counted once.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    // The destructor is private, so the last Release is the only way the object goes.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch: assistive programs call IAccessible directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    // Zero tells IDispatch clients there is no type information; the other IDispatch methods
    // refuse.
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    // The parent is whatever the standard object names, so the window keeps its place in the
    // system's tree.
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    if (!Connected()) return RPC_E_DISCONNECTED;
    return standard_->get_accParent(parent);
  }
  // The count comes from a fresh view on each call, so it follows parts as they appear and go.
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    if (count == nullptr) return E_POINTER;
    if (!Connected()) return RPC_E_DISCONNECTED;
    *count = static_cast<long>(owner_->View().parts.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // CHILDID_SELF is not a part, so Part rejects it and this returns E_INVALIDARG.
    if (!Connected()) return RPC_E_DISCONNECTED;
    // Simple elements have no object of their own.
    return Part(owner_->View(), child) != nullptr ? S_FALSE : E_INVALIDARG;
  }
  // The four text getters share Text: the window itself is answered by the same getter of the
  // standard object, and a part by the matching field.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    return Text(child, name, &AccessiblePart::name, &IAccessible::get_accName);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return Text(child, value, &AccessiblePart::value, &IAccessible::get_accValue);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    return Text(child, description, &AccessiblePart::description, &IAccessible::get_accDescription);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return Text(child, action, &AccessiblePart::action, &IAccessible::get_accDefaultAction);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (role == nullptr) return E_POINTER;
    VariantInit(role);
    if (!Connected()) return RPC_E_DISCONNECTED;
    if (IsSelf(child)) return standard_->get_accRole(child, role);
    // The view is held in a local because Part returns a pointer into it.
    const AccessibleView view = owner_->View();
    const AccessiblePart* part = Part(view, child);
    if (part == nullptr) return E_INVALIDARG;
    PutChild(role, part->role);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (state == nullptr) return E_POINTER;
    VariantInit(state);
    if (!Connected()) return RPC_E_DISCONNECTED;
    if (IsSelf(child)) return standard_->get_accState(child, state);
    const AccessibleView view = owner_->View();
    const AccessiblePart* part = Part(view, child);
    if (part == nullptr) return E_INVALIDARG;
    // Focused is added only for the part the view marks, and only while the keyboard is in this
    // window or one of its children. Ids are 1-based: focused index 1 matches child 2.
    long flags = part->state;
    if (part->focusable) flags |= STATE_SYSTEM_FOCUSABLE;
    if (view.focused && *view.focused + 1 == static_cast<std::size_t>(child.lVal) && HasKeyboard()) {
      flags |= STATE_SYSTEM_FOCUSED;
    }
    PutChild(state, flags);
    return S_OK;
  }
  // No help or shortcut: the empty text gives S_FALSE with a null string.
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override { return PutText({}, help); }
  // Help topics are offered neither for the window nor for any part.
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
    if (file != nullptr) *file = nullptr;
    if (topic != nullptr) *topic = 0;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* shortcut) override {
    return PutText({}, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (focus == nullptr) return E_POINTER;
    VariantInit(focus);
    if (!Connected()) return RPC_E_DISCONNECTED;
    // S_FALSE with VT_EMPTY when the keyboard is elsewhere.
    if (!HasKeyboard()) return S_FALSE;
    const AccessibleView view = owner_->View();
    // The focused index becomes a 1-based id (index 1 of 3 parts gives 2). No mark, or an index
    // past the end, gives CHILDID_SELF.
    PutChild(focus, view.focused && *view.focused < view.parts.size() ? static_cast<long>(*view.focused) + 1
                                                                        : CHILDID_SELF);
    return S_OK;
  }
  // No part is selectable, so there is never a selection.
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (selection == nullptr) return E_POINTER;
    VariantInit(selection);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return DISP_E_MEMBERNOTFOUND; }
  // Parts are kept in client coordinates, and only the top-left corner is mapped to the screen. A
  // part at {70,10,120,30}, with the client area starting at screen point (300,200), gives left
  // 370, top 210, width 50 and height 20.
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
    if (!Connected()) return RPC_E_DISCONNECTED;
    if (IsSelf(child)) return standard_->accLocation(left, top, width, height, child);
    const AccessibleView view = owner_->View();
    const AccessiblePart* part = Part(view, child);
    if (part == nullptr) return E_INVALIDARG;
    POINT origin{part->rect.left, part->rect.top};
    ClientToScreen(window_, &origin);
    *left = origin.x;
    *top = origin.y;
    *width = part->rect.right - part->rect.left;
    *height = part->rect.bottom - part->rect.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    if (end == nullptr) return E_POINTER;
    VariantInit(end);
    if (!Connected()) return RPC_E_DISCONNECTED;
    // A start that is not VT_I4 counts as CHILDID_SELF (0). First and last child are asked only of
    // the window. With no parts, both give 1 or 0, which falls out of range and returns S_FALSE.
    const long count = static_cast<long>(owner_->View().parts.size());
    long from = 0;
    if (start.vt == VT_I4) from = start.lVal;
    if (from < 0 || from > count) return E_INVALIDARG;
    long to = 0;
    switch (direction) {
      case NAVDIR_FIRSTCHILD:
      case NAVDIR_LASTCHILD:
        if (from != CHILDID_SELF) return E_INVALIDARG;
        to = direction == NAVDIR_FIRSTCHILD ? 1 : count;
        break;
      case NAVDIR_NEXT:
      case NAVDIR_DOWN:
      case NAVDIR_RIGHT:
        // Sibling moves from the window itself go to the standard object, which knows the window's
        // neighbours. Between parts, each forward or backward direction steps one place in reading
        // order, regardless of layout.
        if (from == CHILDID_SELF) return standard_->accNavigate(direction, start, end);
        to = from + 1;
        break;
      case NAVDIR_PREVIOUS:
      case NAVDIR_UP:
      case NAVDIR_LEFT:
        if (from == CHILDID_SELF) return standard_->accNavigate(direction, start, end);
        to = from - 1;
        break;
      default:
        return E_INVALIDARG;
    }
    // Leaving the range gives S_FALSE: next from child 3 of 3 is 4, which is past count.
    if (to < 1 || to > count) return S_FALSE;
    PutChild(end, to);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
    if (child == nullptr) return E_POINTER;
    VariantInit(child);
    if (!Connected()) return RPC_E_DISCONNECTED;
    POINT point{x, y};
    ScreenToClient(window_, &point);
    RECT client{};
    GetClientRect(window_, &client);
    // A point outside the client area gives S_FALSE with VT_EMPTY; a point inside that hits no
    // part gives CHILDID_SELF.
    if (!PtInRect(&client, point)) return S_FALSE;
    const AccessibleView view = owner_->View();
    // The last part drawn at a point is the one on top.
    for (std::size_t i = view.parts.size(); i-- > 0;) {
      if (PtInRect(&view.parts[i].rect, point)) {
        // Indexes are 0-based and ids are 1-based: part index 1 is child 2.
        PutChild(child, static_cast<long>(i) + 1);
        return S_OK;
      }
    }
    PutChild(child, CHILDID_SELF);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    if (!Connected()) return RPC_E_DISCONNECTED;
    // The window itself offers no default action here, even if the standard object would.
    if (IsSelf(child)) return DISP_E_MEMBERNOTFOUND;
    const AccessibleView view = owner_->View();
    const AccessiblePart* part = Part(view, child);
    if (part == nullptr) return E_INVALIDARG;
    // A part without action text, such as static text, cannot be acted on.
    if (part->action.empty()) return DISP_E_MEMBERNOTFOUND;
    // Acting may close the window and detach this object: nothing of it
    // is used afterwards.
    owner_->DoDefaultAction(static_cast<std::size_t>(child.lVal) - 1);
    return S_OK;
  }
  // Names and values cannot be set through this object.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  ~AccessibleObject() = default;

  // Both must hold: owner_ is cleared by Detach, and standard_ also stays empty when the
  // constructor could not create it.
  [[nodiscard]] bool Connected() const { return owner_ != nullptr && standard_; }
  // Only a VT_I4 holding CHILDID_SELF counts as the window; any other variant falls to Part, which
  // rejects it.
  [[nodiscard]] static bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }
  // The window or one of its boxes has the keyboard; which part that is,
  // the window's view says.
  [[nodiscard]] bool HasKeyboard() const {
    HWND focus = GetFocus();
    return focus != nullptr && (focus == window_ || IsChild(window_, focus));
  }

  // Maps a 1-based id to a pointer into view.parts. A variant that is not VT_I4, or an id of 0,
  // negative or past the end, gives null: with 3 parts, id 4 gives null.
  static const AccessiblePart* Part(const AccessibleView& view, const VARIANT& child) {
    if (child.vt != VT_I4 || child.lVal < 1 || static_cast<std::size_t>(child.lVal) > view.parts.size()) {
      return nullptr;
    }
    return &view.parts[static_cast<std::size_t>(child.lVal) - 1];
  }

  using StandardText = HRESULT (STDMETHODCALLTYPE IAccessible::*)(VARIANT, BSTR*);
  // field picks the part's string and standard picks the getter the standard object answers with
  // for the window itself.
  HRESULT Text(const VARIANT& child, BSTR* out, std::wstring AccessiblePart::*field, StandardText standard) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!Connected()) return RPC_E_DISCONNECTED;
    if (IsSelf(child)) return (standard_.get()->*standard)(child, out);
    const AccessibleView view = owner_->View();
    const AccessiblePart* part = Part(view, child);
    if (part == nullptr) return E_INVALIDARG;
    return PutText(part->*field, out);
  }

  // Starts at 1: that reference belongs to the Accessible and is given back in its Detach.
  LONG references_ = 1;
  Accessible* owner_;
  HWND window_;
  sys::Com<IAccessible> standard_;
};

// Role and action follow the part's kind, and rows get no action. A part whose act is not set
// loses its action, and such a text box also reads as read-only.
AccessiblePart DescribeFocusPart(const FocusPart& part, HWND window) {
  AccessiblePart out;
  out.name = part.name;
  switch (part.kind) {
    case FocusPart::Kind::kButton:
      out.role = ROLE_SYSTEM_PUSHBUTTON;
      out.action = L"Press";
      break;
    case FocusPart::Kind::kLink:
      out.role = ROLE_SYSTEM_LINK;
      out.state = STATE_SYSTEM_LINKED;
      out.action = L"Jump";
      break;
    case FocusPart::Kind::kRow:
      out.role = ROLE_SYSTEM_LISTITEM;
      break;
    case FocusPart::Kind::kTextBox:
      out.role = ROLE_SYSTEM_TEXT;
      out.action = L"Focus";
      break;
  }
  if (!part.act) {
    out.action.clear();
    if (part.kind == FocusPart::Kind::kTextBox) out.state |= STATE_SYSTEM_READONLY;
  }
  out.rect = part.rect;
  if (part.window != nullptr && part.window != window) {
    // The RECT is treated as two POINTs, top-left and bottom-right, moved from the drawing child's
    // client area into the window's.
    MapWindowPoints(part.window, window, reinterpret_cast<POINT*>(&out.rect), 2);
  }
  return out;
}

// Static and read-only, with no action and not focusable, so it is read but never reported as
// taking the keyboard.
AccessiblePart TextPart(std::wstring text, const RECT& rect) {
  AccessiblePart part;
  part.name = std::move(text);
  part.role = ROLE_SYSTEM_STATICTEXT;
  part.state = STATE_SYSTEM_READONLY;
  part.rect = rect;
  part.focusable = false;
  return part;
}

// The button's screen rectangle is mapped into the window's client area. With a null button or a
// failed GetWindowRect, the rect stays empty at the origin.
AccessiblePart ButtonPart(std::wstring name, HWND button, HWND window) {
  AccessiblePart part;
  part.name = std::move(name);
  part.role = ROLE_SYSTEM_PUSHBUTTON;
  part.action = L"Press";
  if (button != nullptr && GetWindowRect(button, &part.rect)) {
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&part.rect), 2);
  }
  return part;
}

Accessible::Accessible(Describe describe, Act act) : describe_(std::move(describe)), act_(std::move(act)) {}

// Detaching here means no client call can reach a destroyed Accessible.
Accessible::~Accessible() { Detach(); }

// Only the client area is answered; other object ids return nothing, so the system answers them.
// The object is created once and reused for every later request.
std::optional<LRESULT> Accessible::OnGetObject(HWND window, WPARAM wParam, LPARAM lParam) {
  if (static_cast<LONG>(lParam) != OBJID_CLIENT) return std::nullopt;
  if (object_ == nullptr) object_ = new AccessibleObject(this, window);
  const LRESULT result = LresultFromObject(kIidAccessible, wParam, static_cast<IAccessible*>(object_));
  // A failure (COM not entered on this thread) leaves the system's answer.
  if (FAILED(static_cast<HRESULT>(result))) return std::nullopt;
  return result;
}

// A second call finds object_ null and does nothing. The object is cut off before its reference is
// given back, because Release may delete it.
void Accessible::Detach() {
  if (object_ == nullptr) return;
  object_->Detach();
  object_->Release();
  object_ = nullptr;
}

// Parts are 0-based and event child ids 1-based: part 0 is announced as child 1, and no part is
// announced as the window itself.
void AnnounceFocus(HWND window, std::optional<std::size_t> part) {
  NotifyWinEvent(EVENT_OBJECT_FOCUS, window, OBJID_CLIENT,
                 part ? static_cast<LONG>(*part) + 1 : static_cast<LONG>(CHILDID_SELF));
}

// Raised for the window itself, not for a part.
void AnnounceAlert(HWND window) { NotifyWinEvent(EVENT_SYSTEM_ALERT, window, OBJID_CLIENT, CHILDID_SELF); }

}  // namespace brivel::tray::ui
