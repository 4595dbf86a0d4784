#pragma once
// The fixture of the page tests: a Windows machine with the user's locale,
// the control panel's resources, an application object and a UI thread.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/testing/UiTest.h"
#include "platform/win32/Locale.h"
#include "windows/zelvisdn/pages/PageResources.h"

class PageTest : public mfc::testing::UiTest {
 protected:
  explicit PageTest(LCID locale = 0x0409, emu::OsKind os = emu::OsKind::kWin2000) : mfc::testing::UiTest(os) {
    emu::win32::SetUserLocale(machine, locale);
    AddPageResources(resources);
    UseResources(resources);  // a test may add further templates to `resources` later
  }
  // The UI thread ends before the resources and the application object go.
  ~PageTest() override { ui.reset(); }

  mfc::ResourceTable resources;
  CWinApp app{"ZelvISDN"};
};
