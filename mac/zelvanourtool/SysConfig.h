#pragma once
// The system-configuration options of the tool: computer name and network
// services, on the system's network preferences.
#include <cstdio>

#include "platform/macsys/SystemConfiguration.h"

namespace zelvanourtool {

// A new session named "ZelvanourTool" on "preferences.xml"; the
// SystemConfiguration error when it cannot be had.
int InitSysConfig(std::FILE* err, SCPreferencesRef* prefs);
// Commits and applies the session's changes and releases it; 0 or the error.
int FreeSysConfig(std::FILE* err, SCPreferencesRef prefs);

long ChangeComputerName(std::FILE* err, const char* name);
bool SetComputerName(SCPreferencesRef prefs, const char* name);

// "-ns": adds the service of a prepared network-service file, unless it is
// the one first in the service order (force adds it anyway). The file must
// be a plain file of the invoking user (or root) that nobody else may
// change; a file in the temporary folder is removed once read. A file that
// cannot be read, is not trusted or holds no service adds nothing and is no
// error. 0, or the error of an add step or of committing and applying; after
// a failed add step nothing is committed.
long SetNetworkService(std::FILE* err, const char* file, bool force);
// The service dictionary "NetworkServices"/"0" of the file, or null (*error
// set).
CFDictionaryRef ReadNetworkService(std::FILE* err, const char* file, long* error);
bool RecentEntryChanged(std::FILE* err, SCPreferencesRef prefs, CFDictionaryRef service);
long AddNetworkService(std::FILE* err, SCPreferencesRef prefs, CFDictionaryRef service);

struct RemoveContextData {
  std::FILE* err;
  SCPreferencesRef sessionRef;
  CFStringRef serviceName;
  CFStringRef networkService;  // path of the matching service
  CFStringRef serviceLink;     // path of the link examined
  CFStringRef currentSet;      // the set examined
};
long RemoveNetworkService(std::FILE* err, const char* name);
void DeleteNetworkService(RemoveContextData* context);
void LoopNetworkServices(const void* key, const void* value, void* context);
void LoopSets(const void* key, const void* value, void* context);
void LoopLinks(const void* key, const void* value, void* context);

struct DisableContextData {
  std::FILE* err;
  SCPreferencesRef sessionRef;
  CFStringRef bsdName;
  CFStringRef usrName;     // or null
  CFStringRef currentSet;  // path of the current set
};
long DisableEthernetService(std::FILE* err, const char* bsd, const char* exceptName);
void DeactivateEthernetService(DisableContextData* context, CFStringRef linkPath, CFDictionaryRef service);
void LoopServiceLinks(const void* key, const void* value, void* context);

}  // namespace zelvanourtool
