// Message boxes and file dialogs answered from a queue that tests fill.
#include "platform/mfc/Internal.h"

namespace mfc::detail {

namespace {

// Answers message boxes and file dialogs without showing anything. Tests queue answers through the
// Expect functions, and each MessageBox or TakeFileDialogAnswer call takes the oldest one. A call
// with no queued answer is reported as a failure, yet MessageBox still returns a button so the
// program can go on. The queues and the log of shown boxes live in the shared Ui() state, so they
// last from one call to the next.
const char* ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return "OK";
    case MB_OKCANCEL: return "OK/Cancel";
    case MB_ABORTRETRYIGNORE: return "Abort/Retry/Ignore";
    case MB_YESNOCANCEL: return "Yes/No/Cancel";
    case MB_YESNO: return "Yes/No";
    case MB_RETRYCANCEL: return "Retry/Cancel";
  }
  return "?";
}

// Supplies the answer when none is queued. MB_OK and unknown types both fall through to IDOK.
int FirstButton(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
  }
  return IDOK;
}

// Only the button bits of type count, so icon flags do not affect the result. An unknown button
// set offers nothing, which makes every answer a mismatch.
bool Offers(UINT type, int answer) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return answer == IDOK;
    case MB_OKCANCEL: return answer == IDOK || answer == IDCANCEL;
    case MB_ABORTRETRYIGNORE: return answer == IDABORT || answer == IDRETRY || answer == IDIGNORE;
    case MB_YESNOCANCEL: return answer == IDYES || answer == IDNO || answer == IDCANCEL;
    case MB_YESNO: return answer == IDYES || answer == IDNO;
    case MB_RETRYCANCEL: return answer == IDRETRY || answer == IDCANCEL;
  }
  return false;
}

}  // namespace

bool TakeFileDialogAnswer(FileDialogAnswer* answer, const std::string& what) {
  auto& ui = Ui();
  // On an empty queue the caller's answer is left untouched, so it must check the result before
  // using it.
  if (ui.fileDialogAnswers.empty()) {
    ReportFailure(Cat("unexpected file dialog: ", what));
    return false;
  }
  *answer = ui.fileDialogAnswers.front();
  ui.fileDialogAnswers.pop_front();
  return true;
}

}  // namespace mfc::detail

using namespace mfc::detail;

int MessageBox(HWND, LPCTSTR text, LPCTSTR caption, UINT type) {
  auto& ui = Ui();
  mfc::MessageBoxRecord rec;
  rec.text = text ? text : "";
  rec.caption = caption ? caption : "Error";
  rec.type = type;
  if (!ui.messageBoxAnswers.empty()) {
    MessageBoxExpectation e = ui.messageBoxAnswers.front();
    ui.messageBoxAnswers.pop_front();
    rec.expected = true;
    rec.answer = e.answer;
    // The expected text need only occur somewhere in the message, and an empty expectation accepts
    // any text.
    if (!e.textContains.empty() && rec.text.find(e.textContains) == std::string::npos)
      ReportFailure(Cat("message box ", Quote(rec.text), std::string(" does not contain "), Quote(e.textContains)));
    // A mismatch is only reported: the queued answer is still recorded and returned, even if the
    // box has no such button.
    if (!Offers(type, e.answer))
      ReportFailure(Cat("message box ", Quote(rec.text), " offers ", ButtonsOf(type), std::string(", not the queued answer "), std::to_string(e.answer)));
  } else {
    rec.answer = FirstButton(type);
    ReportFailure(Cat("unexpected message box (", std::string(ButtonsOf(type)), std::string(") caption "), Quote(rec.caption), std::string(": "), Quote(rec.text), std::string("\n"), mfc::DumpAllWindows()));
  }
  // Expected and unexpected boxes are both logged, and the expected field tells them apart.
  ui.messageBoxes.push_back(rec);
  return rec.answer;
}

BOOL MessageBeep(UINT) { return TRUE; }

namespace mfc {

// Answers are used in the order they were queued, one for each box.
void ExpectMessageBox(int answer, std::string textContains) {
  Ui().messageBoxAnswers.push_back(MessageBoxExpectation{answer, std::move(textContains)});
}

// This refers to the live log, so later boxes appear in it and ClearMessageBoxes empties it.
const std::vector<MessageBoxRecord>& MessageBoxes() { return Ui().messageBoxes; }
std::size_t PendingMessageBoxAnswers() { return Ui().messageBoxAnswers.size(); }
// Clears only the log; answers still queued remain pending.
void ClearMessageBoxes() { Ui().messageBoxes.clear(); }

void ExpectFileDialog(FileDialogAnswer answer) { Ui().fileDialogAnswers.push_back(std::move(answer)); }
std::size_t PendingFileDialogAnswers() { return Ui().fileDialogAnswers.size(); }
const std::vector<FileDialogRecord>& FileDialogs() { return Ui().fileDialogs; }

void SetFailureHook(std::function<void(const std::string&)> hook) { Ui().failureHook = std::move(hook); }

}  // namespace mfc
