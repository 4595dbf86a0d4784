#pragma once
// The trace log viewer: a document window that shows a trace log through
// the filter of its own three popups (settings shared by all viewers), with
// find. It only reads the file.
#include <memory>

#include "mac/tessarine/trace/CFileReadMixIn.h"
#include "platform/powerplant/LWindow.h"

namespace tessarine {

constexpr ResIDT kLoaderWindow = 6100;

class CLoader;

class CDocWindow : public LDialogBox {
 public:
  enum { class_ID = FourCC("DocW") };
  explicit CDocWindow(LStream* stream);
  ~CDocWindow() override;
  Boolean ObeyCommand(CommandT command, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  void ActivateSelf() override;
  void DeactivateSelf() override;
  Boolean AttemptClose() override;
  void SetFileWindowWTextView(WTextView* view);
  WTextView* GetTextView() const { return mTextView; }
  void AdoptLoader(std::unique_ptr<CLoader> loader);
  CLoader* GetLoader() const { return mLoader.get(); }

 private:
  WTextView* mTextView = nullptr;
  SInt32 mFindPosition = 0;
  std::unique_ptr<CLoader> mLoader;
};

class CLoader : public LCommander, public CFileReadMixIn, public LListener {
 public:
  // Builds the window and starts reading; the window owns the document.
  // Throws 'nilP' when the window cannot be made.
  CLoader(LCommander* super, const FSSpec& spec);
  ~CLoader() override;
  void ListenToMessage(MessageT message, void* param) override;
  CDocWindow* GetWindow() const { return mWindow; }

  static TTracePrefs& LocalFileTracePrefs();
  static void MakeDefaultLocalPrefs();
  // The open viewer of the file, or none.
  static CLoader* FindLoaderFor(const FSSpec& spec);

 private:
  void SetCheckmarks();
  FSSpec mSpec{};
  CDocWindow* mWindow = nullptr;
  LPopupButton* mPopups[3] = {};
};

}  // namespace tessarine
