#pragma once
// The record the setup-assistant pages fill: one per assistant run,
// allocated cleared; a zero length byte means nothing was chosen.
#include "mac/capibundle/CapiBundle.h"
#include "platform/cf/MacTypes.h"

namespace tessarine {

struct TAssistantData {
  capibundle::EBundleType bundleType = capibundle::kISDNBundle;
  UInt16 numControllers = 0;
  UInt16 numPorts = 0;
  UInt16 controllerNumber = 0;
  Str63 controllerName = {};
  Str63 cardName = {};
  Str63 systemName = {};
  SInt16 dChannelValue = 0;  // protocol number + 1; 0 none
  Str63 dChannelDescriptor = {};
  UInt16 portNumber = 0;
  Str63 portSuffix = {};
  Str63 deviceName = {};
  Str63 userDefinedName = {};
  UInt8 createNetworkService = 0;
  UInt8 accountEntered = 0;  // an account page was left forward
  Str63 countryName = {};
  Str63 providerFileNames[32] = {};
  Str63 providerName = {};
  Str63 providerDisplayName = {};
  SInt32 providerKind = 0;  // DSL: 1 to 3 for the providers with their own login form, else 0
  UInt8 annexType = 0;
  Str255 accountName = {};
  Str255 accountPassword = {};
  Str255 tdslServiceName = {};
  Str255 tdslLineId = {};
  Str255 tdslUserNumber = {};
  Str255 tdslUserSuffix = {};
  Str255 tdslPassword = {};
};

}  // namespace tessarine
