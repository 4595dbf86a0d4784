#include "windows/zelvisdn/StandIns.h"

#include "platform/world/World.h"

AppletStandIns& StandIns() { return emu::CurrentProcess()->Local<AppletStandIns>(); }

int CConfigMainDlg::DoModal() {
  AppletStandIns& s = StandIns();
  ++s.windowsOpened;
  return s.mainWindow ? s.mainWindow(*this, app_) : IDCANCEL;
}
