/*
 * Plays alerts without a screen: Show puts the parameters in the text, takes the oldest queued
 * answer and keeps a record for later reading. The resource alerts and StandardAlert differ in how
 * they build the record they hand to Show. Parameters, answers and records belong to the current
 * machine and share one mutex. Parameters and answers must be set before the alert that uses them,
 * because Show does not wait for them.
 */
#include "platform/carbon/Alerts.h"

#include <deque>
#include <mutex>

#include "platform/carbon/Failures.h"
#include "platform/world/World.h"

namespace carbon {
namespace {

struct Answer {
  SInt16 item;
  std::string textContains;
};

struct AlertState {
  std::mutex mutex;
  std::string params[4];
  std::deque<Answer> answers;
  std::vector<AlertRecord> shown;
};

AlertState& State() { return emu::ThisMachine().Local<AlertState>("carbon.alerts"); }

// A Pascal string holds its length in byte 0, so the bytes 2, 'O', 'K' give "OK"; null gives an
// empty string.
std::string P(ConstStr255Param p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string(); }

SInt16 Show(AlertRecord r) {
  AlertState& s = State();
  std::string failure;
  {
    std::lock_guard lock(s.mutex);
    for (int i = 0; i < 4; ++i) {
      const char mark[3] = {'^', static_cast<char>('0' + i), '\0'};
      // The search resumes after the inserted text, so a parameter that contains its own mark,
      // such as "^0" put in for ^0, cannot loop forever.
      for (std::size_t at = r.text.find(mark); at != std::string::npos; at = r.text.find(mark, at + s.params[i].size()))
        r.text.replace(at, 2, s.params[i]);
    }
    r.answer = 1;
    if (s.answers.empty()) {
      failure = "an alert nobody expected: \"" + r.text + "\"";
    } else {
      Answer a = s.answers.front();
      s.answers.pop_front();
      r.answer = a.item;
      r.expected = true;
      // A text that does not match still uses up the answer and returns its item; the mismatch
      // only adds a failure.
      if (!a.textContains.empty() && r.text.find(a.textContains) == std::string::npos)
        failure = "the alert \"" + r.text + "\" does not say \"" + a.textContains + "\"";
    }
    s.shown.push_back(r);
  }
  // Reported after the lock is released: a failure handler that called Alerts() would otherwise
  // block on the same mutex.
  if (!failure.empty()) ReportFailure(failure);
  return r.answer;
}

SInt16 ResourceAlert(const char* kind, ResID id) {
  AlertRecord r;
  r.kind = kind;
  r.id = id;
  AlertTemplate t;
  // Without its template the alert does not reach Show, so no answer is used up and no record is
  // kept.
  if (!ReadAlertTemplate(id, &t)) {
    ReportFailure("alert " + std::to_string(id) + " has no 'ALRT' and 'DITL' resource");
    return -1;
  }
  r.text = t.text;
  r.buttons = t.buttons;
  return Show(std::move(r));
}

}  // namespace

void ExpectAlert(SInt16 itemHit, std::string textContains) {
  AlertState& s = State();
  std::lock_guard lock(s.mutex);
  s.answers.push_back(Answer{itemHit, std::move(textContains)});
}

std::vector<AlertRecord> Alerts() {
  AlertState& s = State();
  std::lock_guard lock(s.mutex);
  return s.shown;
}

std::size_t PendingAlertAnswers() {
  AlertState& s = State();
  std::lock_guard lock(s.mutex);
  return s.answers.size();
}

void ClearAlerts() {
  AlertState& s = State();
  std::lock_guard lock(s.mutex);
  s.shown.clear();
  s.answers.clear();
}

}  // namespace carbon

void ParamText(ConstStr255Param p0, ConstStr255Param p1, ConstStr255Param p2, ConstStr255Param p3) {
  auto& s = carbon::State();
  std::lock_guard lock(s.mutex);
  ConstStr255Param p[4] = {p0, p1, p2, p3};
  // The texts stay for later alerts until the next call, and a null parameter empties its slot.
  for (int i = 0; i < 4; ++i) s.params[i] = carbon::P(p[i]);
}

SInt16 Alert(ResID alertID, ModalFilterUPP) { return carbon::ResourceAlert("plain", alertID); }
SInt16 StopAlert(ResID alertID, ModalFilterUPP) { return carbon::ResourceAlert("stop", alertID); }
SInt16 NoteAlert(ResID alertID, ModalFilterUPP) { return carbon::ResourceAlert("note", alertID); }
SInt16 CautionAlert(ResID alertID, ModalFilterUPP) { return carbon::ResourceAlert("caution", alertID); }

OSErr StandardAlert(AlertType type, ConstStr255Param error, ConstStr255Param explanation,
                    const AlertStdAlertParamRec* param, SInt16* outItemHit) {
  carbon::AlertRecord r;
  static const char* const kKinds[] = {"stop", "note", "caution", "plain"};
  // Type 1 gives "note"; a type outside 0 to 3 counts as "plain" instead of reading past the
  // table.
  r.kind = type >= 0 && type <= 3 ? kKinds[type] : "plain";
  r.text = carbon::P(error);
  if (explanation && explanation[0]) {
    r.text += '\n';
    r.text += carbon::P(explanation);
  }
  r.buttons.push_back(param && param->defaultText ? carbon::P(param->defaultText) : "OK");
  if (param && param->cancelText) r.buttons.push_back(carbon::P(param->cancelText));
  if (param && param->otherText) r.buttons.push_back(carbon::P(param->otherText));
  SInt16 hit = carbon::Show(std::move(r));
  if (outItemHit) *outItemHit = hit;
  return noErr;
}
