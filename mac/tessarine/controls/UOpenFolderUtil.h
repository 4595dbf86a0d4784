#pragma once
// Apple events to the Finder and to other applications, and small geometry,
// colour and file helpers.
#include "platform/carbon/AppleEvents.h"
#include "platform/carbon/Files.h"
#include "platform/carbon/QuickDraw.h"
#include "platform/cf/CFBase.h"

namespace tessarine {

class UOpenFolderUtil {
 public:
  // Shows the file in the Finder ('misc' 'mvis').
  static OSErr SendAERevealObject(const FSSpec& file);
  // The event with the file as direct parameter, to the Finder, without
  // waiting for a reply; then the Finder comes to the front.
  static OSErr SendAEFileSpec(const FSSpec& file, AEEventClass eventClass, AEEventID eventID);
  // procNotFound when no running process has the signature.
  static OSErr GetFinderAddressDescriptor(AEAddressDesc* descriptor, ProcessSerialNumber* process,
                                          OSType signature = FourCC("MACS"));
};

// The application with the signature comes to the front and gets the event
// without parameters; the first error (procNotFound when it is not running).
OSErr GetAPPLAddressDescriptor(AEAddressDesc* descriptor, ProcessSerialNumber* process, OSType signature);
OSErr SendAppleEvent(OSType signature, AEEventClass eventClass, AEEventID eventID);

// Moves the rectangle so that it is centred in the container (halves
// rounded toward zero), keeping its size.
void QDCenterRect(::Rect& r, const ::Rect& container);
// Centres it vertically; with alsoLeft its left edge goes to the container's.
void QDCenterVertRect(::Rect& r, const ::Rect& container, Boolean alsoLeft);
void CGCenterRect(CGRect& r, const CGRect& container);
struct RGBParts {
  float red = 0, green = 0, blue = 0;
};
void ConvertRGBColor(const RGBColor& color, RGBParts& parts);
OSErr FSRefMakeFSSpec(const FSRef& ref, FSSpec& spec);
// True when both exist and are the same object or compare equal.
Boolean CFEqualString(CFStringRef a, CFStringRef b);

}  // namespace tessarine
