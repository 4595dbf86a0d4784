/*
 * Sends Apple events to other running applications and does small conversions of rectangles,
 * colours, file references and strings. Both senders turn a four-character signature into a
 * process address through the same search, build the event on it, send it without waiting for a
 * reply and dispose of what they made. They differ in order: the file sender brings its target to
 * the front after the event, the parameterless one before it.
 */
#include "mac/tessarine/controls/UOpenFolderUtil.h"

#include <cmath>

#include "platform/cf/CFString.h"

namespace tessarine {

namespace {

// Walks the running processes for the signature.
OSErr AddressOf(AEAddressDesc* descriptor, ProcessSerialNumber* process, OSType signature) {
  // Starting from kNoProcess makes GetNextProcess return the first process; its error at the end
  // of the list ends the loop.
  ProcessSerialNumber psn{0, kNoProcess};
  while (GetNextProcess(&psn) == noErr) {
    ProcessInfoRec info;
    info.processName = nullptr;
    if (GetProcessInformation(&psn, &info) == noErr && info.processSignature == signature) {
      if (process) *process = psn;
      // The caller owns the new descriptor and has to dispose of it, as both senders below do.
      return AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, descriptor);
    }
  }
  return procNotFound;
}

}  // namespace

OSErr UOpenFolderUtil::SendAERevealObject(const FSSpec& file) {
  return SendAEFileSpec(file, FourCC("misc"), FourCC("mvis"));
}

OSErr UOpenFolderUtil::GetFinderAddressDescriptor(AEAddressDesc* descriptor, ProcessSerialNumber* process,
                                                  OSType signature) {
  return AddressOf(descriptor, process, signature);
}

OSErr UOpenFolderUtil::SendAEFileSpec(const FSSpec& file, AEEventClass eventClass, AEEventID eventID) {
  AEAddressDesc finder;
  ProcessSerialNumber psn;
  OSErr err = GetFinderAddressDescriptor(&finder, &psn, FourCC("MACS"));
  if (err != noErr) return err;
  AppleEvent event;
  err = AECreateAppleEvent(eventClass, eventID, &finder, kAutoGenerateReturnID, kAnyTransactionID, &event);
  // Disposed before err is tested, so a failed creation does not leak the address; the event holds
  // its own copy.
  AEDisposeDesc(&finder);
  if (err != noErr) return err;
  AEPutParamPtr(&event, keyDirectObject, typeFSS, &file, sizeof file);
  AESend(&event, nullptr, kAENoReply | kAECanSwitchLayer, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
  AEDisposeDesc(&event);
  return SetFrontProcess(&psn);
}

OSErr GetAPPLAddressDescriptor(AEAddressDesc* descriptor, ProcessSerialNumber* process, OSType signature) {
  return AddressOf(descriptor, process, signature);
}

OSErr SendAppleEvent(OSType signature, AEEventClass eventClass, AEEventID eventID) {
  AEAddressDesc target;
  ProcessSerialNumber psn;
  OSErr err = GetAPPLAddressDescriptor(&target, &psn, signature);
  if (err != noErr) return err;
  err = SetFrontProcess(&psn);
  AppleEvent event;
  // Skipped when the target could not come to the front, but control still reaches the disposal of
  // the address.
  if (err == noErr) err = AECreateAppleEvent(eventClass, eventID, &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
  AEDisposeDesc(&target);
  if (err != noErr) return err;
  err = AESend(&event, nullptr, kAENoReply | kAECanSwitchLayer, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
  AEDisposeDesc(&event);
  return err;
}

void QDCenterRect(::Rect& r, const ::Rect& container) {
  // The size is taken before the edges are overwritten. A width of 31 in a container from 0 to 100
  // gives left 34 and right 65.
  SInt16 w = static_cast<SInt16>(r.right - r.left), h = static_cast<SInt16>(r.bottom - r.top);
  r.left = static_cast<SInt16>(container.left + (container.right - container.left - w) / 2);
  r.top = static_cast<SInt16>(container.top + (container.bottom - container.top - h) / 2);
  r.right = static_cast<SInt16>(r.left + w);
  r.bottom = static_cast<SInt16>(r.top + h);
}

void QDCenterVertRect(::Rect& r, const ::Rect& container, Boolean alsoLeft) {
  SInt16 w = static_cast<SInt16>(r.right - r.left), h = static_cast<SInt16>(r.bottom - r.top);
  r.top = static_cast<SInt16>(container.top + (container.bottom - container.top - h) / 2);
  r.bottom = static_cast<SInt16>(r.top + h);
  if (alsoLeft) {
    r.left = container.left;
    r.right = static_cast<SInt16>(r.left + w);
  }
}

void CGCenterRect(CGRect& r, const CGRect& container) {
  // trunc rounds the offset as the integer division in QDCenterRect does, so a whole container
  // origin gives a whole result.
  r.origin.x = container.origin.x + std::trunc((container.size.width - r.size.width) / 2);
  r.origin.y = container.origin.y + std::trunc((container.size.height - r.size.height) / 2);
}

void ConvertRGBColor(const RGBColor& color, RGBParts& parts) {
  parts.red = static_cast<float>(color.red) / 65535.0f;
  parts.green = static_cast<float>(color.green) / 65535.0f;
  parts.blue = static_cast<float>(color.blue) / 65535.0f;
}

OSErr FSRefMakeFSSpec(const FSRef& ref, FSSpec& spec) {
  return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
}

// The null tests must come first, because CFEqual does not accept null; two nulls therefore count
// as unequal.
Boolean CFEqualString(CFStringRef a, CFStringRef b) { return a && b && (a == b || CFEqual(a, b)); }

}  // namespace tessarine
