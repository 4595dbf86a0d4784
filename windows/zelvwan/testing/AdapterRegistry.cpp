/*
 * Builds the registry keys of one adapter from its settings, in the Windows 2000 or NT 4 layout
 * according to the machine's OS. Adapter-wide values come first, then one pass over the
 * controllers, and for NT 4 a last pass over the lines, which hang under the "0" key made before.
 * The keys created on the way are gathered in the returned record.
 */
#include "windows/zelvwan/testing/AdapterRegistry.h"

#include "platform/ndis/NdisLoader.h"

namespace zelvwan::testing {

AdapterKeys WriteAdapterRegistry(emu::Machine& machine, unsigned index, const AdapterSettings& s) {
  bool nt4 = machine.Os() == emu::OsKind::kWinNT4;
  AdapterKeys k;
  k.main = emu::ndis::CreateAdapterInstance(machine, "zelvwan", index, kNt4InstanceName);
  auto& main = *k.main;
  if (!nt4) main.SetString("Coinstallers32", "ZelvCoIns.dll,CoDeviceInstall");
  main.SetDword("BusNumber", s.busNumber);
  main.SetDword("WanEndPoints", s.wanEndPoints);
  if (!nt4) {
    // The default depends on the layout because the value means different things: a bit mask here,
    // a protocol number under "0" on NT 4.
    main.SetDword("IsdnSwitchType", s.isdnSwitchType.value_or(0x80));
    main.SetDword("IsdnNumDChannels", s.controllers);
  }
  k.vendor = main.CreateSubkey(nt4 ? "VendorSpec" : "VendorSpecific");
  auto& vs = *k.vendor;
  vs.SetDword("LogBufSize", s.logBufSize);
  vs.SetDword("Log", s.logMask);
  vs.SetDword("Codepage", s.codepage);
  vs.SetString("MediaType", s.mediaType);
  vs.SetString("DeviceName", s.deviceName);
  vs.SetDword("NetcardNumber", s.netcardNumber);
  if (nt4) vs.SetDword("SlotNumber", s.slotNumber);
  vs.SetDword("IntrBufferCnt", s.intrBufferCnt);
  vs.SetDword("CardFamily", s.cardFamily);
  vs.SetDword("CardType", s.cardType);
  // An unset optional leaves the value out altogether, so a test can tell a missing value from one
  // that is 0.
  if (s.checkForHangTimeout) vs.SetDword("CheckForHangTimeout", *s.checkForHangTimeout);
  if (s.disableAutoRecovery) vs.SetDword("DisableAutoRecovery", *s.disableAutoRecovery);
  if (s.autoRecoveryTimeOut) vs.SetDword("AutoRecoveryTimeOut", *s.autoRecoveryTimeOut);
  if (nt4) vs.SetDword("CapiControllers", s.controllers);
  k.sub0 = main.CreateSubkey("0");
  if (nt4) {
    k.sub0->SetDword("IsdnSwitchType", s.isdnSwitchType.value_or(4));
    k.sub0Vendor = k.sub0->CreateSubkey("VendorSpec");
  }
  // Whole lines per controller, used by the NT 4 line pass; the test avoids a division by zero.
  std::uint32_t linesPer = s.controllers ? s.wanEndPoints / s.controllers : 0;
  for (std::uint32_t c = 1; c <= s.controllers; ++c) {
    // Controllers count from 1 and the settings vector from 0; a controller beyond its end takes
    // the defaults.
    ControllerSettings cs = c <= s.controllerSettings.size() ? s.controllerSettings[c - 1] : ControllerSettings{};
    emu::registry::KeyPtr ckey, cv;
    if (nt4) {
      // Controller 1 becomes PortA, controller 2 PortB.
      cv = k.sub0Vendor->CreateSubkey(std::string("Port") + static_cast<char>('A' + c - 1));
      for (std::size_t i = 0; i < cs.msns.size(); ++i) {
        cv->SetString("MSN" + std::to_string(i + 1), cs.msns[i]);
        // Line counts pair with MSNs by index; an MSN without a partner gets none.
        if (i < cs.lineCounts.size()) cv->SetDword("LineCount" + std::to_string(i + 1), cs.lineCounts[i]);
      }
    } else {
      ckey = main.CreateSubkey(std::to_string(c - 1));
      cv = ckey->CreateSubkey("VendorSpecific");
      if (!cs.msns.empty()) ckey->SetMultiString("IsdnMultiSubscriberNumbers", cs.msns);
      for (std::size_t l = 0; l < cs.lines.size() && l < 2; ++l) {
        auto lkey = ckey->CreateSubkey(std::to_string(l));
        if (!cs.lines[l].phoneNumber.empty()) lkey->SetString("IsdnPhoneNumber", cs.lines[l].phoneNumber);
        if (!cs.lines[l].subaddress.empty()) lkey->SetString("IsdnSubaddress", cs.lines[l].subaddress);
        if (!cs.lines[l].spid.empty()) lkey->SetString("IsdnSpid", cs.lines[l].spid);
      }
    }
    if (!cs.capiMsns.empty()) {
      cv->SetMultiString("CapiMSNs", cs.capiMsns);
      // ckey is set only in the Windows 2000 layout, where the list goes into both keys.
      if (ckey) ckey->SetMultiString("CapiMSNs", cs.capiMsns);
    }
    cv->SetDword("BChannelProtocol", cs.bChannelProtocol);
    cv->SetDword("PTP", cs.ptp);
    cv->SetDword("AccessControl", cs.accessControl);
    cv->SetDword("AccessControlLog", cs.accessControlLog);
    cv->SetDword("DropMLPonCW", cs.dropMlpOnCw);
    if (cs.singleCallerIdFlag) cv->SetDword("SingleCallerIDFlag", *cs.singleCallerIdFlag);
    if (cs.singleCallerIdNr) cv->SetString("SingleCallerIDNr", *cs.singleCallerIdNr);
    if (cs.writeMsnKey) {
      // Created even when msnSpids is empty, leaving a key without values.
      auto msn = cv->CreateSubkey("MSN");
      for (std::size_t i = 0; i < cs.msnSpids.size(); ++i) {
        msn->SetString("MSN" + std::to_string(i + 1), cs.msnSpids[i].first);
        msn->SetString("SPID" + std::to_string(i + 1), cs.msnSpids[i].second);
      }
    }
    // Appended in order, so controller c is at index c - 1.
    k.controllerVendor.push_back(cv);
  }
  if (nt4) {
    for (std::uint32_t l = 0; l < s.wanEndPoints; ++l) {
      auto lkey = k.sub0->CreateSubkey(std::to_string(l));
      std::uint32_t c = linesPer ? l / linesPer : 0;
      std::uint32_t line = linesPer ? l % linesPer : 0;
      if (c < s.controllerSettings.size() && line < s.controllerSettings[c].lines.size() &&
          !s.controllerSettings[c].lines[line].phoneNumber.empty())
        lkey->SetString("IsdnPhoneNumber", s.controllerSettings[c].lines[line].phoneNumber);
    }
  }
  return k;
}

}  // namespace zelvwan::testing
