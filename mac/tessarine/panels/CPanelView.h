#pragma once
// The panels the main window shows in its container, one at a time, and the
// pages of the setup assistant.
//
// A panel is created from its 'PPob' resource inside the container with the
// window as its commander; the window listens to it. The window then calls,
// in this order: GetDefaultButtonID, GetCancelButtonID, HasResizeBox,
// ResizeDialog (the size the window takes), InitPanelView (with the shared
// device state), GetTitleDescriptor; BundleChanged and BundleReloaded after a
// device switch or a reload; IsAuthorized for a panel that needs the
// administrator right; CanClose before the window closes; FinishPanelView
// before the panel goes. Panels talk back by broadcasting: 'FNUn' (a bundle
// stopped answering; parameter the device kind), 'DSCR' (a caption text),
// 'ComA', 'VinM', 'VinS', 'TraC'.
#include "mac/tessarine/app/TTessarData.h"
#include "platform/macsys/Authorization.h"
#include "platform/powerplant/LBroadcaster.h"
#include "platform/powerplant/LCommander.h"
#include "platform/powerplant/LView.h"

namespace tessarine {

struct TAssistantData;

constexpr MessageT msg_BundleUnavailable = FourCC("FNUn");
constexpr MessageT msg_Description = FourCC("DSCR");
constexpr MessageT msg_ComeToFront = FourCC("ComA");
constexpr MessageT msg_SharingStateChanged = FourCC("VinM");
constexpr MessageT msg_SharingSettingsChanged = FourCC("VinS");
constexpr MessageT msg_TraceViewGoing = FourCC("TraC");

class CPanelView : public LView, public LBroadcaster, public LCommander {
 public:
  explicit CPanelView(LStream* stream);

  virtual void InitPanelView(TTessarData* data) = 0;
  virtual void FinishPanelView() = 0;
  virtual void BundleChanged() {}
  virtual void BundleReloaded() {}
  virtual void IsAuthorized(AuthorizationRef authorization) {}
  // May change the title the window proposes; false keeps it.
  virtual bool GetTitleDescriptor(Str255 title) { return false; }
  virtual bool GetDefaultButtonID(PaneIDT& id) { return false; }
  virtual bool GetCancelButtonID(PaneIDT& id) { return false; }
  virtual bool HasResizeBox() { return false; }
  // The frame the panel wants, in window coordinates: its own frame.
  virtual bool ResizeDialog(::Rect& frame);
  virtual bool CanClose() { return true; }
};

// The pages of the setup assistant.
class CSubView : public LView, public LBroadcaster {
 public:
  explicit CSubView(LStream* stream) : LView(stream) {}
  // Shows the record's values; a null record is the nil-pointer exception.
  virtual void InitPanelView(TAssistantData* data) = 0;
  // Writes the page's choice into the record; whether the page may be left.
  virtual bool FinishPanelView(bool skip, bool back) = 0;
  virtual bool CanBeSkipped() { return true; }
};

}  // namespace tessarine
