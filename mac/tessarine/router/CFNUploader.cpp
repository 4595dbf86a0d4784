#include "mac/tessarine/router/CFNUploader.h"

#include <cstring>

#include "platform/cf/CoreFoundation.h"
#include "platform/macsys/IOKitLib.h"

namespace tessarine {

OSStatus CFNUploader::CheckDeviceCDC(char* path, std::size_t size) {
  CFMutableDictionaryRef matching = IOServiceMatching("IOSerialBSDClient");
  if (!matching) return kErrNoRouterDevice;
  CFDictionarySetValue(matching, CFSTR("IOSerialBSDClientType"), CFSTR("IOModemSerialStream"));
  io_iterator_t services = IO_OBJECT_NULL;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &services) != KERN_SUCCESS) return kErrNoRouterDevice;
  OSStatus result = kErrNoRouterDevice;
  while (io_object_t service = IOIteratorNext(services)) {
    io_registry_entry_t parent = IO_OBJECT_NULL;
    bool router = false;
    if (IOObjectConformsTo(service, "IOSerialBSDClient") &&
        IORegistryEntryGetParentEntry(service, kIOServicePlane, &parent) == KERN_SUCCESS) {
      CFTypeRef name = IORegistryEntryCreateCFProperty(parent, CFSTR("Product Name"), nullptr, 0);
      router = name && CFGetTypeID(name) == CFStringGetTypeID() &&
               (CFStringCompare(static_cast<CFStringRef>(name), CFSTR("Fennowagon II"), 0) == kCFCompareEqualTo ||
                CFStringCompare(static_cast<CFStringRef>(name), CFSTR("FennoWagon II"), 0) == kCFCompareEqualTo);
      if (name) CFRelease(name);
      IOObjectRelease(parent);
    }
    if (router) {
      CFTypeRef device = IORegistryEntryCreateCFProperty(service, CFSTR("IOCalloutDevice"), nullptr, 0);
      bool ok = device && CFGetTypeID(device) == CFStringGetTypeID();
      if (ok && path && size)
        ok = CFStringGetCString(static_cast<CFStringRef>(device), path, static_cast<CFIndex>(size), kCFStringEncodingASCII);
      if (device) CFRelease(device);
      if (ok) result = noErr;
    }
    IOObjectRelease(service);
    if (result == noErr) break;
  }
  IOObjectRelease(services);
  return result;
}

}  // namespace tessarine
