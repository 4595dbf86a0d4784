#pragma once
// Small helpers on the panes of a view, found by id; a missing pane does
// nothing and reads as 0 or empty.
#include <cstddef>

#include "mac/capibundle/PascalStrings.h"
#include "platform/powerplant/LView.h"

namespace tessarine {

inline void SetPaneEnabled(LView* v, PaneIDT id, bool on) {
  if (LPane* p = v->FindPaneByID(id)) p->SetEnabled(on);
}
inline void SetPaneVisible(LView* v, PaneIDT id, bool on) {
  if (LPane* p = v->FindPaneByID(id)) p->SetVisible(on);
}
inline SInt32 PaneValue(LView* v, PaneIDT id) {
  LPane* p = v->FindPaneByID(id);
  return p ? p->GetValue() : 0;
}
inline void SetPaneValue(LView* v, PaneIDT id, SInt32 value) {
  if (LPane* p = v->FindPaneByID(id)) p->SetValue(value);
}
// The pane's text into a buffer of room bytes.
inline void PaneText(LView* v, PaneIDT id, StringPtr out, std::size_t room) {
  out[0] = 0;
  if (LPane* p = v->FindPaneByID(id)) {
    Str255 t;
    p->GetDescriptor(t);
    capibundle::StringToP(capibundle::PToString(t), out, room);
  }
}
inline void SetPaneText(LView* v, PaneIDT id, ConstStringPtr text) {
  if (LPane* p = v->FindPaneByID(id)) p->SetDescriptor(text);
}

}  // namespace tessarine
