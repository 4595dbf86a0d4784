#pragma once
// The I/O Registry of the machine: services with a class, properties and a
// parent in the service plane. The world outside (a USB device plugged in)
// publishes its entries; programs find them by matching.
#include <map>
#include <string>

#include "platform/cf/CFBase.h"

using io_object_t = UInt32;
using io_service_t = io_object_t;
using io_iterator_t = io_object_t;
using io_registry_entry_t = io_object_t;
using mach_port_t = UInt32;
using kern_return_t = SInt32;

enum : kern_return_t { KERN_SUCCESS = 0, kIOReturnError = -536870212, kIOReturnNoDevice = -536870208 };
constexpr mach_port_t kIOMasterPortDefault = 0;
constexpr const char* kIOServicePlane = "IOService";
constexpr io_object_t IO_OBJECT_NULL = 0;

// A matching dictionary for services of the class (key "IOProviderClass");
// further keys must match the service's properties.
CFMutableDictionaryRef IOServiceMatching(const char* className);
// Consumes the matching dictionary.
kern_return_t IOServiceGetMatchingServices(mach_port_t master, CFDictionaryRef matching, io_iterator_t* iterator);
io_object_t IOIteratorNext(io_iterator_t iterator);
Boolean IOObjectConformsTo(io_object_t object, const char* className);
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char* plane, io_registry_entry_t* parent);
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef alloc,
                                          UInt32 options);
kern_return_t IOObjectRelease(io_object_t object);

namespace emu {
class Machine;
}
namespace macsys {
// Publishes a service with string properties below a parent (0 for none);
// its registry id.
UInt32 PublishService(emu::Machine& machine, const std::string& className, UInt32 parent,
                      const std::map<std::string, std::string>& properties);
// Removes the service and the services below it.
void TerminateService(emu::Machine& machine, UInt32 service);
}  // namespace macsys
