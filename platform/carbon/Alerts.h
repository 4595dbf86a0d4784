#pragma once
// The Dialog Manager's alerts. Headless, an alert takes the answer queued
// for it (ExpectAlert); an alert with no queued answer is a failure
// (platform/carbon/Failures.h) and gets item 1.
#include <string>
#include <vector>

#include "platform/carbon/Resources.h"

using ModalFilterUPP = void*;
using AlertType = SInt16;
enum : AlertType { kAlertStopAlert = 0, kAlertNoteAlert = 1, kAlertCautionAlert = 2, kAlertPlainAlert = 3 };
enum : SInt16 { kAlertStdAlertOKButton = 1, kAlertStdAlertCancelButton = 2, kAlertStdAlertOtherButton = 3 };

struct AlertStdAlertParamRec {
  Boolean movable = false;
  Boolean helpButton = false;
  ModalFilterUPP filterProc = nullptr;
  ConstStringPtr defaultText = nullptr;
  ConstStringPtr cancelText = nullptr;
  ConstStringPtr otherText = nullptr;
  SInt16 defaultButton = kAlertStdAlertOKButton;
  SInt16 cancelButton = 0;
  UInt16 position = 0;
};

// The texts that replace ^0 to ^3 in the next alerts.
void ParamText(ConstStr255Param p0, ConstStr255Param p1, ConstStr255Param p2, ConstStr255Param p3);
SInt16 Alert(ResID alertID, ModalFilterUPP filter);
SInt16 StopAlert(ResID alertID, ModalFilterUPP filter);
SInt16 NoteAlert(ResID alertID, ModalFilterUPP filter);
SInt16 CautionAlert(ResID alertID, ModalFilterUPP filter);
OSErr StandardAlert(AlertType type, ConstStr255Param error, ConstStr255Param explanation,
                    const AlertStdAlertParamRec* param, SInt16* outItemHit);

namespace carbon {

struct AlertRecord {
  std::string kind;  // "stop", "note", "caution", "plain"
  ResID id = 0;      // 0 for a standard alert
  std::string text;  // with the parameters put in
  std::vector<std::string> buttons;
  SInt16 answer = 0;
  bool expected = false;
};

// Queues the item the next alert of the machine answers with; when
// textContains is given, the alert's text must contain it.
void ExpectAlert(SInt16 itemHit, std::string textContains = {});
std::vector<AlertRecord> Alerts();
std::size_t PendingAlertAnswers();
void ClearAlerts();

}  // namespace carbon
