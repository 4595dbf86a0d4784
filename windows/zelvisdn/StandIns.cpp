#include "windows/zelvisdn/StandIns.h"

#include <memory>

#include "platform/world/World.h"

AppletStandIns& StandIns() { return emu::CurrentProcess()->Local<AppletStandIns>(); }

namespace {

constexpr UINT kRunUserMessage = WM_APP + 0x24;

// The window with a user who acts on it as soon as it is open.
class CScriptedMainDlg : public CConfigMainDlg {
 public:
  CScriptedMainDlg(std::function<int(CConfigMainDlg&, CConfigApp&)> user, CConfigApp& app)
      : user_(std::move(user)), app_(app) {}

 protected:
  BOOL OnInitDialog() override {
    BOOL focus = CConfigMainDlg::OnInitDialog();
    // Posted, not called, so the user function runs after initialisation has finished.
    PostMessage(kRunUserMessage, 0, 0);
    return focus;
  }
  LRESULT OnRunUser(WPARAM, LPARAM) {
    EndDialog(user_(*this, app_));
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  std::function<int(CConfigMainDlg&, CConfigApp&)> user_;
  CConfigApp& app_;
};

BEGIN_MESSAGE_MAP(CScriptedMainDlg, CConfigMainDlg)
  ON_MESSAGE(kRunUserMessage, &CScriptedMainDlg::OnRunUser)
END_MESSAGE_MAP()

}  // namespace

INT_PTR RunMainWindow(CConfigApp& app) {
  AppletStandIns& s = StandIns();
  ++s.windowsOpened;
  std::unique_ptr<CConfigMainDlg> window;
  if (s.mainWindow)
    window = std::make_unique<CScriptedMainDlg>(s.mainWindow, app);
  else
    window = std::make_unique<CConfigMainDlg>();
  app.MainWindow = window.get();
  INT_PTR result = window->DoModal();
  // The window is destroyed when this function returns, so the pointer must go first.
  app.MainWindow = nullptr;
  return result;
}
