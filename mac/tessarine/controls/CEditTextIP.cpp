/*
 * Adds click selection of address groups to one edit field and a range check, enforced when the
 * focus leaves, to another.
 */
#include "mac/tessarine/controls/CEditTextIP.h"

#include <string>

#include "mac/tessarine/app/ApplicationState.h"
#include "platform/carbon/Alerts.h"
#include "platform/powerplant/LStream.h"

namespace tessarine {

void CEditTextIP::ClickSelf(const SMouseDownEvent& event) {
  UInt16 clicks = GetClickCount();
  if (clicks >= 3) {
    SelectAll();
    return;
  }
  if (clicks == 2) {
    // The first click placed the insertion point.
    SInt16 at, end;
    GetSelection(at, end);
    std::string text = GetText();
    std::size_t dot = at > 0 ? text.rfind('.', static_cast<std::size_t>(at - 1)) : std::string::npos;
    std::size_t start = dot == std::string::npos ? 0 : dot + 1;
    std::size_t stop = text.find('.', static_cast<std::size_t>(at));
    if (stop == std::string::npos) stop = text.size();
    SetSelection(static_cast<SInt16>(start), static_cast<SInt16>(stop));
    return;
  }
  LEditText::ClickSelf(event);
}

CIntegerEditText::CIntegerEditText(LStream* stream) : LEditText(stream) { *stream >> mMinimum >> mMaximum >> mDefault; }

Boolean CIntegerEditText::ValidValue(Boolean alert) {
  SInt32 value = GetValue();
  if (value >= mMinimum && value <= mMaximum) return true;
  SetValue(mDefault);
  if (alert) {
    std::string lo = std::to_string(mMinimum), hi = std::to_string(mMaximum);
    unsigned char p0[32], p1[32];
    p0[0] = static_cast<unsigned char>(lo.size());
    lo.copy(reinterpret_cast<char*>(p0 + 1), lo.size());
    p1[0] = static_cast<unsigned char>(hi.size());
    hi.copy(reinterpret_cast<char*>(p1 + 1), hi.size());
    ParamText(p0, p1, nullptr, nullptr);
    StopAlert(MapResID(20000, FourCC("ALRT")), nullptr);
  }
  // False is returned although the default is already back, so the focus stays and the user sees
  // the replaced value.
  return false;
}

Boolean CIntegerEditText::AllowDontBeTarget(LCommander*) { return ValidValue(true); }

}  // namespace tessarine
