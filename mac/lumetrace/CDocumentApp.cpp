/*
 * Runs an application that holds a single trace document. At start it finds out which driver
 * bundles are installed, settles the device kind from that, asking the user if both are there, and
 * then opens the document. The application owns the document, and DocumentGone lets it forget one
 * that has ended, after which New or a reopen makes another.
 */
#include "mac/lumetrace/CDocumentApp.h"

#include <sys/stat.h>

#include "mac/lumetrace/CTextDocument.h"
#include "platform/carbon/Alerts.h"
#include "platform/carbon/Appearance.h"
#include "platform/macsys/BsdFiles.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/LWindow.h"
#include "platform/powerplant/UControlRegistry.h"
#include "platform/powerplant/UReanimator.h"

namespace lumetrace {

namespace {
// Tests only that something exists at that path, not that the bundle can be loaded.
bool BundleInstalled(const char* name) {
  struct ::stat st;
  return bsd::stat((std::string("/Library/Application Support/") + name).c_str(), &st) == 0;
}
}  // namespace

CDocumentApp::CDocumentApp() {
  RegisterAppearanceClient();
  // Windows and dialogs built from resources are created through their registered class, so
  // registration has to come before the first one is opened.
  RegisterClass_(LWindow);
  RegisterClass_(LDialogBox);
  RegisterClass_(LView);
  RegisterClass_(LRadioGroupView);
  RegisterClass_(LKeyScrollAttachment);
  RegisterClass_(LColorEraseAttachment);
  RegisterClass_(LUndoer);
  UControlRegistry::RegisterClasses();
  RegisterClass_(WTextView);
  RegisterClass_(CTextView);
  RegisterClass_(CTextWindow);
  mPrefs = std::make_unique<CPreferences>();
}

CDocumentApp::~CDocumentApp() {
  if (CTextDocument* d = mDocument) {
    // Cleared before the delete, so a DocumentGone call during it finds no match. The preferences,
    // to which the document holds a plain pointer, are a member and outlive it.
    mDocument = nullptr;
    delete d;
  }
}

void CDocumentApp::StartUp() {
  bool router = BundleInstalled(BundleNameOf(kDeviceRouter));
  bool isdn = BundleInstalled(BundleNameOf(kDeviceISDN));
  if (router && isdn) {
    StDialogHandler dialog(kChooseDeviceDialog, this);
    // Repeats until OK, so the choice cannot be cancelled. Pane 1 switched on means the router;
    // otherwise, or without that pane, it is ISDN.
    while (dialog.DoDialog() != msg_OK) {
    }
    LPane* choice = dialog.GetDialog() ? dialog.GetDialog()->FindPaneByID(1) : nullptr;
    SetDeviceKind(choice && choice->GetValue() == 1 ? kDeviceRouter : kDeviceISDN);
  } else if (router || isdn) {
    SetDeviceKind(router ? kDeviceRouter : kDeviceISDN);
  } else {
    StopAlert(kNoBundleAlert, nullptr);
    // Without a bundle there is nothing to trace: the program quits and returns before a document
    // is made.
    ObeyCommand(cmd_Quit, nullptr);
    return;
  }
  // The device kind is set by now, which CDriver needs to name its log file.
  ObeyCommand(cmd_New, nullptr);
}

void CDocumentApp::DoReopenApp() {
  if (!mDocument) ObeyCommand(cmd_New, nullptr);
}

void CDocumentApp::MakeNewDocument() {
  // A further New while a document is open does nothing.
  if (!mDocument) mDocument = new CTextDocument(this, mPrefs.get());
}

void CDocumentApp::DocumentGone(CTextDocument* document) {
  if (mDocument == document) mDocument = nullptr;
}

Boolean CDocumentApp::ObeyCommand(CommandT command, void* param) {
  if (command == cmd_LumetracePreferences) {
    mPrefs->DoPreferencesDialog(this);
    return true;
  }
  return LDocApplication::ObeyCommand(command, param);
}

void CDocumentApp::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                     Str255 outName) {
  // Opening a file would show nothing: the document reads no file.
  if (command == cmd_Close || command == cmd_Open) {
    outEnabled = false;
    return;
  }
  if (command == cmd_LumetracePreferences) {
    outEnabled = true;
    return;
  }
  LDocApplication::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
}

int LumetraceMain() {
  // Opened before the application exists, since its dialogs and alerts are looked up by resource
  // ID.
  carbon::OpenResourceFork(LumetraceResources());
  CDocumentApp app;
  app.AddAttachment(new LYieldAttachment(-1));
  app.Run();
  return 0;
}

}  // namespace lumetrace
