// The IP address control: four fields of 0 to 255, each may be blank.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/mfc/Internal.h"
#include "platform/mfc/UiMessages.h"

namespace mfc::detail {

namespace {

// Stores an IP address as four integers, with -1 for a blank field, and answers the control's
// messages from that array. Text and packed addresses are first turned into four ints and stored
// by SetAll, which notifies once for the whole address. Simulated typing goes through UserSet,
// which notifies field by field and is the one place where the limits from IPM_SETRANGE apply.
// Painting, dumping and WM_GETTEXT go the other way and rebuild the dotted text from the fields.
class IpAddressImpl : public ControlImpl {
 public:
  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case IPM_CLEARADDRESS: {
        int blank[4] = {-1, -1, -1, -1};
        SetAll(w, blank);
        return 0;
      }
      case IPM_SETADDRESS: {
        auto v = static_cast<DWORD>(lParam);
        int f[4] = {FIRST_IPADDRESS(v), SECOND_IPADDRESS(v), THIRD_IPADDRESS(v), FOURTH_IPADDRESS(v)};
        SetAll(w, f);
        return TRUE;
      }
      case IPM_GETADDRESS: {
        DWORD v = 0;
        int count = 0;
        for (int i = 0; i < 4; ++i) {
          v = (v << 8) | static_cast<DWORD>(fields_[i] < 0 ? 0 : fields_[i]);
          if (fields_[i] >= 0) ++count;
        }
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = v;
        return count;
      }
      case IPM_ISBLANK: return std::all_of(fields_, fields_ + 4, [](int f) { return f < 0; }) ? TRUE : FALSE;
      case IPM_SETRANGE: {
        int i = static_cast<int>(wParam);
        if (i < 0 || i > 3) return FALSE;
        // The low byte of lParam is the minimum, the high byte the maximum. Values already stored
        // are not clamped again.
        low_[i] = LOBYTE(static_cast<DWORD_PTR>(lParam));
        high_[i] = HIBYTE(static_cast<DWORD_PTR>(lParam));
        return TRUE;
      }
      case IPM_SETFOCUS: {
        int i = static_cast<int>(wParam);
        // An index outside 0 to 3 picks the first blank field, or field 3 when the first three are
        // filled.
        if (i < 0 || i > 3) {
          i = 0;
          while (i < 3 && fields_[i] >= 0) ++i;
        }
        field_ = i;
        SetFocus(w.Handle());
        return 0;
      }
      case WM_SETTEXT: {
        int f[4] = {-1, -1, -1, -1};
        Parse(lParam ? reinterpret_cast<const char*>(lParam) : "", f);
        SetAll(w, f);
        return TRUE;
      }
      case WM_GETTEXT:
      case WM_GETTEXTLENGTH: {
        // The fields hold the real value, so w.text is rebuilt before the default handling runs.
        w.text = Text();
        return DefaultProc(w, message, wParam, lParam);
      }
      case kUiSetIpFields: UserSet(w, reinterpret_cast<const int*>(lParam)); return 0;
      case WM_LBUTTONDOWN: SetFocus(w.Handle()); return 0;
      case WM_SETFOCUS: NotifyParentCommand(w, EN_SETFOCUS); return 0;
      case WM_KILLFOCUS: NotifyParentCommand(w, EN_KILLFOCUS); return 0;
      case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS;
      case WM_ENABLE: Invalidate(w); return 0;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w.Handle(), &ps);
        RECT r;
        GetClientRect(w.Handle(), &r);
        FillRect(dc, &r, CtlColor(w, dc, WM_CTLCOLOREDIT));
        std::string t = Text();
        DrawText(dc, t.c_str(), -1, &r, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
        EndPaint(w.Handle(), &ps);
        return 0;
      }
    }
    return DefaultProc(w, message, wParam, lParam);
  }

  void Dump(const Window&, std::string& out, int) const override { out += Cat(" address=", Quote(Text())); }

 private:
  // Blanks print as nothing but the dots stay: 10, blank, blank, 1 gives "10...1".
  std::string Text() const {
    std::string t;
    for (int i = 0; i < 4; ++i) {
      if (i) t += ".";
      if (fields_[i] >= 0) t += std::to_string(fields_[i]);
    }
    return t;
  }

  // The caller fills f with -1 first, because a part that does not start with a digit is skipped.
  // "1..300" gives 1, -1, 255, -1.
  static void Parse(const char* s, int f[4]) {
    for (int i = 0; i < 4 && s; ++i) {
      if (*s >= '0' && *s <= '9') f[i] = std::min(std::atoi(s), 255);
      s = std::strchr(s, '.');
      if (s) ++s;
    }
  }

  // Stores all four fields before notifying, so a parent that reads the address in EN_CHANGE sees
  // the complete new value.
  void SetAll(Window& w, const int f[4]) {
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
      if (fields_[i] != f[i]) changed = true;
      fields_[i] = f[i];
    }
    if (changed) {
      Invalidate(w);
      NotifyParentCommand(w, EN_CHANGE);
    }
  }

  // What typing into the fields does: each changed field notifies its change
  // and, as the user moves on, IPN_FIELDCHANGED with its value. The parent may
  // replace the value in the notification.
  void UserSet(Window& w, const int* f) {
    if (!f) return;
    // The focus change and the notifications can run code that destroys this window, so the handle
    // is kept and looked up again before going on.
    HWND h = w.Handle();
    SetFocus(h);
    for (int i = 0; i < 4; ++i) {
      if (!FromHandle(h)) return;
      int v = f[i] < 0 ? -1 : std::clamp(f[i], static_cast<int>(low_[i]), static_cast<int>(high_[i]));
      if (v == fields_[i]) continue;
      field_ = i;
      fields_[i] = v;
      Invalidate(w);
      NotifyParentCommand(w, EN_CHANGE);
      if (!FromHandle(h)) return;
      NMIPADDRESS nm{};
      nm.iField = i;
      nm.iValue = v;
      NotifyParent(w, nm.hdr, IPN_FIELDCHANGED);
      if (!FromHandle(h)) return;
      if (nm.iValue != v) {
        // The parent's replacement is held to 0 to 255, not to the field's own range, and sends no
        // second EN_CHANGE.
        fields_[i] = nm.iValue < 0 ? -1 : std::clamp(nm.iValue, 0, 255);
        Invalidate(w);
      }
    }
  }

  int fields_[4] = {-1, -1, -1, -1};
  BYTE low_[4] = {0, 0, 0, 0};
  BYTE high_[4] = {255, 255, 255, 255};
  int field_ = 0;
};

}  // namespace

std::unique_ptr<ControlImpl> MakeIpAddress(Window&) { return std::make_unique<IpAddressImpl>(); }

}  // namespace mfc::detail
