/*
 * Declares the calls that build, send and read Apple events, the codes they use, and the record of
 * what an application received. A sender makes a target descriptor, creates the event for it, adds
 * parameters and only then sends, as AESend takes the event as const. Descriptors and events are
 * the same type, so AEDisposeDesc releases both.
 */
#pragma once
// Apple events between applications on one machine. Sending an event to a
// running application records it there; tests and the lab read what each
// application received.
#include <map>
#include <string>
#include <vector>

#include "platform/carbon/MacMemory.h"
#include "platform/carbon/Processes.h"

using DescType = OSType;
using AEKeyword = OSType;
using AEEventClass = OSType;
using AEEventID = OSType;
using AESendMode = SInt32;
using AESendPriority = SInt16;
using AEReturnID = SInt16;
using AETransactionID = SInt32;

// Copying this struct copies the handle and not the data behind it, so two copies share one block
// and only one of them may be disposed.
struct AEDesc {
  DescType descriptorType = 0;
  Handle dataHandle = nullptr;
};
using AEAddressDesc = AEDesc;
using AppleEvent = AEDesc;

constexpr DescType typeNull = FourCC("null");
constexpr DescType typeAppleEvent = FourCC("aevt");
// Codes are four characters long, so the trailing space is part of the value, as in "fss " below.
constexpr DescType typeProcessSerialNumber = FourCC("psn ");
constexpr DescType typeApplSignature = FourCC("sign");
constexpr DescType typeFSS = FourCC("fss ");
constexpr DescType typeFSRef = FourCC("fsrf");
constexpr DescType typeChar = FourCC("TEXT");
constexpr AEKeyword keyDirectObject = FourCC("----");
// Same code as typeAppleEvent; one names an event class, the other a descriptor type.
constexpr AEEventClass kCoreEventClass = FourCC("aevt");
constexpr AEEventID kAEOpenApplication = FourCC("oapp");
constexpr AEEventID kAEReopenApplication = FourCC("rapp");
constexpr AEEventID kAEOpenDocuments = FourCC("odoc");
constexpr AEEventID kAEQuitApplication = FourCC("quit");

// The reply modes share the two low bits, and kAEWaitReply (3) contains both others, so compare
// the masked value instead of testing one bit. The other flags are or-ed in: kAENoReply with
// kAENeverInteract gives 0x11.
enum : AESendMode {
  kAENoReply = 0x00000001,
  kAEQueueReply = 0x00000002,
  kAEWaitReply = 0x00000003,
  kAENeverInteract = 0x00000010,
  kAECanSwitchLayer = 0x00000040,
};
enum : AESendPriority { kAENormalPriority = 0 };
enum : AEReturnID { kAutoGenerateReturnID = -1 };
enum : AETransactionID { kAnyTransactionID = 0 };
enum : SInt32 { kAEDefaultTimeout = -1 };
enum : OSErr { errAEDescNotFound = -1701, errAEEventNotHandled = -1708, errAEWrongDataType = -1703 };

OSErr AECreateDesc(DescType type, const void* data, Size size, AEDesc* result);
OSErr AEDisposeDesc(AEDesc* desc);
OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target, AEReturnID returnID,
                         AETransactionID transactionID, AppleEvent* result);
OSErr AEPutParamPtr(AppleEvent* event, AEKeyword keyword, DescType type, const void* data, Size size);
OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword keyword, DescType desiredType, DescType* actualType, void* data,
                    Size maximumSize, Size* actualSize);
// procNotFound when the target is not running.
OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, AESendPriority priority,
             SInt32 timeOutInTicks, void* idleProc, void* filterProc);

namespace carbon {

struct ReceivedAppleEvent {
  std::string from;  // the sender's process name
  AEEventClass eventClass = 0;
  AEEventID eventID = 0;
  AESendMode sendMode = 0;
  // Keyed by keyword, so each parameter appears once, with its type and its bytes. The record owns
  // the bytes and does not depend on the sender's handles.
  std::map<AEKeyword, std::pair<DescType, std::vector<UInt8>>> params;
};
// What the application with that name received, oldest first.
std::vector<ReceivedAppleEvent> AppleEventsReceived(emu::Machine& machine, const std::string& application);

}  // namespace carbon
