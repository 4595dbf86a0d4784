#pragma once
// Lumetrace: a document application with one document that shows the
// driver trace of the router or the ISDN adapter live and logs it.
#include <memory>

#include "mac/lumetrace/CPreferences.h"
#include "platform/carbon/Resources.h"
#include "platform/powerplant/LApplication.h"

namespace lumetrace {

class CTextDocument;

constexpr ResIDT kChooseDeviceDialog = 128;
constexpr ResIDT kNoBundleAlert = 150;

class CDocumentApp : public LDocApplication {
 public:
  CDocumentApp();
  ~CDocumentApp() override;
  Boolean ObeyCommand(CommandT command, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  void DoReopenApp() override;
  void MakeNewDocument() override;
  CTextDocument* GetDocument() const { return mDocument; }
  CPreferences* GetPreferences() const { return mPrefs.get(); }
  void DocumentGone(CTextDocument* document);

 protected:
  void StartUp() override;

 private:
  CTextDocument* mDocument = nullptr;
  std::unique_ptr<CPreferences> mPrefs;
};

std::shared_ptr<carbon::ResourceFork> LumetraceResources();
int LumetraceMain();

}  // namespace lumetrace
