// The drop-down lists of the pages (controllers, MSNs, B- and D-channel
// protocols) and the MSN bookkeeping across the drivers of a controller.
#include <algorithm>

#include "platform/mfc/AfxWin.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/ConfigUtil.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/ModelResource.h"
#include "windows/zelvisdn/model/RegStore.h"
#include "windows/zelvisdn/model/VinUtil.h"

namespace {

// The protocols a 2000/XP adapter offers, in list order: the name's index,
// the bits of "IsdnSwitchTypes" that offer it and the value stored.
struct SwitchRow {
  DWORD index;
  DWORD bits;
  DWORD stored;
};
// A row is offered if one of its bits is set, so two adapter bits can lead to one list entry:
// 0x080 and 0x200 both give index 4. No bit occurs in two rows, and each stored value is one of
// its own row's bits, so a saved value finds its row again. GetDChannelProtocolIndex counts
// positions in this order, so moving a row moves its entry in the combo.
constexpr SwitchRow kSwitchRows[] = {
    {0, 0x100, 256}, {3, 0x20, 32}, {4, 0x080 | 0x200, 128}, {6, 0x040 | 0x400, 64}, {11, 0x10, 16},
    {22, 0x02, 2},   {23, 0x01, 1}, {24, 0x08, 8},           {25, 0x004 | 0x800, 4},
};
constexpr DWORD kFullProtocolList = 26;  // indexes 0 to 25; 26 (point-to-point) is never offered
constexpr DWORD kEuroIsdn = 4, kFrance = 6, kJapan = 11;
constexpr DWORD kAdapterUsb1 = 0x00070001, kAdapterUsb2 = 0x00070002, kAdapterOmbrevix = 0x00060301;
constexpr DWORD kAdapterX75Only = 0x00020102;

bool UsbAdapter(DWORD id) { return id == kAdapterUsb1 || id == kAdapterUsb2; }

// Removes every element equal to text; whether one was there.
template <class List, class Same>
bool RemoveAll(List& list, Same same) {
  auto end = std::remove_if(list.begin(), list.end(), same);
  // This has to be read before the erase, which invalidates the iterator.
  bool any = end != list.end();
  list.erase(end, list.end());
  return any;
}

}  // namespace

// Turns the stored separator into the shown one, so "123|45" becomes "123-45". Only the first bar
// changes, and an MSN without one comes back as it is.
std::string DisplayMsnForm(std::string msn) {
  if (auto bar = msn.find('|'); bar != std::string::npos) msn[bar] = '-';
  return msn;
}

// The inverse of DisplayMsnForm for an MSN with one separator. Text taken from a combo has to pass
// through here before it is compared with the settings, which hold the '|' form.
std::string StoredMsnForm(std::string msn) {
  if (auto dash = msn.find('-'); dash != std::string::npos) msn[dash] = '|';
  return msn;
}

bool CConfigUtil::TwoThousandOrXP() const {
  DWORD os = model_ ? model_->GetOSType() : 0;
  return os == OSTYPE_W2000 || os == OSTYPE_WXP;
}

// The names are string resources numbered consecutively from the base, so an index here is an
// offset into them. Without an app the name is empty.
std::string CConfigUtil::DChannelProtocolName(DWORD index) const {
  return app_ ? app_->LoadText(IDS_DCHANNEL_PROTOCOL_BASE + index) : std::string();
}

int CConfigUtil::FillControllerCombo(CComboBox& combo) {
  combo.ResetContent();
  if (!model_) return 0;
  for (const auto& c : model_->Controllers) combo.AddString(c.Controller.Name.c_str());
  return combo.GetCount();
}

// The row of dashes is added before the controller is looked up, so a combo with withDash set has
// that row even if the index is invalid or the list is empty. The MSNs then start at row 1 instead
// of 0.
int CConfigUtil::FillMsnCombo(CComboBox& combo, int index, int kind, bool withDash) {
  combo.ResetContent();
  if (withDash) combo.AddString("------");
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (s) {
    if (kind == kMsnListAll) {
      for (const auto& pair : s->MsnAll) combo.AddString(DisplayMsnForm(pair.MSN).c_str());
    } else if (const std::vector<std::string>* list = MsnList(*s, kind)) {
      for (const auto& msn : *list) combo.AddString(DisplayMsnForm(msn).c_str());
    }
  }
  return combo.GetCount();
}

// Returns a pointer into s, so changes made through it change the settings, and it lives no longer
// than s. kMsnListAll has no case because MsnAll holds MsnEntry records and not plain strings;
// FillMsnCombo handles it apart.
std::vector<std::string>* CConfigUtil::MsnList(ControllerSettings& s, int kind) {
  switch (kind) {
    case kMsnListCapi: return &s.MsnCapi;
    case kMsnListNdis: return &s.MsnNdis;
    case kMsnListCom: return &s.MsnCom;
    case kMsnListTapi: return &s.MsnTapi;
    case kMsnListPots: return &s.MsnPots;
    default: return nullptr;
  }
}

void CConfigUtil::FillBChannelProtocolCombo(int index, CComboBox& combo) {
  combo.ResetContent();
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (!s) return;
  if (s->Controller.AdapterID == kAdapterX75Only) {
    for (const char* name : {"X.75", "X.25", "T-Online"}) combo.AddString(name);
    return;
  }
  for (const char* name : {"X.75", "X.25", "Fax/Modem", "T-Online", "128 kbit/s"}) combo.AddString(name);
  // The second port of a two-port adapter gets the same list without V.110.
  if (s->Controller.PortKind != kPortSecondOfTwo) combo.AddString("V.110");
}

// Fills the combo with names and keeps the value to store as item data. The combo must not sort,
// because GetDChannelProtocolIndex works out positions from the order of insertion. An unknown
// controller gives an empty combo and 0.
int CConfigUtil::FillDChannelProtocolArray(int index, CComboBox& combo) {
  combo.ResetContent();
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (!s) return 0;
  auto add = [&](DWORD nameIndex, DWORD value) {
    // AddString tells where the row landed, and the value is attached to that very row.
    int at = combo.AddString(DChannelProtocolName(nameIndex).c_str());
    combo.SetItemData(at, value);
  };
  if (TwoThousandOrXP()) {
    CRegStore reg;
    // If the adapter's class key can't be opened, the combo stays empty and IsdnSwitchTypes keeps
    // what an earlier call read.
    if (reg.Open(HKEY_LOCAL_MACHINE, std::string(regpath::kNetClass) + "\\" + s->RegistryKey, KEY_READ) !=
        ERROR_SUCCESS)
      return 0;
    reg.ReadDword("IsdnSwitchTypes", model_->IsdnSwitchTypes);
    Log("LoadParam", "FillDChannelProtocolArray -> Protocol: %X", model_->IsdnSwitchTypes);
    // With switch types 0x284 the masks 0x280 and 0x804 match, which gives the names 4 and 25 with
    // the values 128 and 4.
    for (const auto& row : kSwitchRows)
      if (model_->IsdnSwitchTypes & row.bits) add(row.index, row.stored);
    return combo.GetCount();
  }
  DWORD os = model_->GetOSType();
  DWORD id = s->Controller.AdapterID;
  // On the other systems the adapter decides. The short lists start with Euro-ISDN, so its row is
  // 0 in each of them, which GetDChannelProtocolIndex relies on.
  if (UsbAdapter(id)) {
    add(kEuroIsdn, kEuroIsdn);
    if (os == OSTYPE_W98) add(kJapan, kJapan);
  } else if (id == kAdapterOmbrevix) {
    add(kEuroIsdn, kEuroIsdn);
    if (os == OSTYPE_NT4) add(kFrance, kFrance);
  } else if (id == kAdapterRouter) {
    add(kEuroIsdn, kEuroIsdn);
  } else {
    // Index and value are the same number here, so a value is also its row.
    for (DWORD i = 0; i < kFullProtocolList; ++i) add(i, i);
  }
  return combo.GetCount();
}

// Finds the row for a stored value, with 0 as the answer when nothing matches. On 2000/XP it uses
// the IsdnSwitchTypes that FillDChannelProtocolArray left in the model, so that must have run for
// the same controller first.
int CConfigUtil::GetDChannelProtocolIndex(int index, DWORD value, CComboBox& combo) {
  Log("LoadParam", "GetDChannelProtocolIndex -> Protocol: %u", value);
  int result = 0;
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (s && TwoThousandOrXP()) {
    int position = 0;
    for (const auto& row : kSwitchRows) {
      // Rows that aren't offered are skipped without counting, so position stays equal to the row
      // in the combo.
      if (!(model_->IsdnSwitchTypes & row.bits)) continue;
      // Testing bits instead of comparing with the stored value lets an alternative bit match as
      // well: 512 is 0x200, which finds the row that stores 128.
      if (row.bits & value) {
        result = position;
        break;
      }
      ++position;
    }
  } else if (s) {
    DWORD id = s->Controller.AdapterID;
    DWORD os = model_->GetOSType();
    bool shortList = UsbAdapter(id) || id == kAdapterOmbrevix || id == kAdapterRouter;
    if (!shortList) {
      result = static_cast<int>(value);
    } else if ((UsbAdapter(id) && os == OSTYPE_W98) || (id == kAdapterOmbrevix && os == OSTYPE_NT4)) {
      for (int i = 0; i < combo.GetCount(); ++i)
        if (combo.GetItemData(i) == value) {
          result = i;
          break;
        }
    }
  }
  Log("LoadParam", "GetDChannelProtocolIndex -> Index returned: %d", result);
  return result;
}

DWORD CConfigUtil::GetDChannelProtocolFromIndex(int listIndex, CComboBox& combo) {
  DWORD value = 0;
  // No selection (-1) and a row past the end both give 0.
  if (listIndex >= 0 && listIndex < combo.GetCount()) {
    if (TwoThousandOrXP()) {
      CString text;
      combo.GetLBText(listIndex, text);
      // On 2000/XP the shown name is looked up in the table again. The names must therefore differ
      // from each other, as the first row with the same text wins.
      for (const auto& row : kSwitchRows)
        if (DChannelProtocolName(row.index) == text.GetString()) {
          value = row.stored;
          break;
        }
    } else {
      value = static_cast<DWORD>(combo.GetItemData(listIndex));
    }
  }
  Log("LoadParam", "GetDChannelProtocolFromIndex -> Index: %d, Protocol returned: %u", listIndex, value);
  return value;
}

// ---- MSN bookkeeping ----

void CConfigUtil::UpdateComMsnList(int index) {
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (!s) return;
  // MsnCom is derived from ComPorts, one entry per port in port order, with empty and repeated
  // MSNs included. Run this after changing the ports.
  s->MsnCom.clear();
  for (const auto& p : s->ComPorts) s->MsnCom.push_back(p.MSN);
}

void CConfigUtil::UpdateNdisMsnList(int index) {
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (!s) return;
  s->MsnNdis.clear();
  for (const auto& in : s->NdisIn) s->MsnNdis.push_back(in.MSN);
}

void CConfigUtil::UpdateMsnLists(int index) {
  UpdateComMsnList(index);
  UpdateNdisMsnList(index);
  UpdatePotsMsnList(index);
}

// Returns the kDriver bits of the other drivers that take calls for this MSN; the driver given as
// kind is left out. COM and NDIS are checked in ComPorts and NdisIn themselves, so the result
// doesn't depend on MsnCom and MsnNdis being up to date.
DWORD CConfigUtil::GetIncomingConfigForMsn(int index, int kind, const std::string& msn) {
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (!s) return 0;
  std::string stored = StoredMsnForm(msn);
  DWORD bits = 0;
  if (kind != kDriverCom &&
      std::any_of(s->ComPorts.begin(), s->ComPorts.end(), [&](const ComPortEntry& p) { return p.MSN == stored; })) {
    bits |= kDriverCom;
    Log("LoadParam", "GetIncomingConfigForMsn -> Msn: %s can receive incoming COM-Port calls", stored.c_str());
  }
  if (kind != kDriverNdis &&
      std::any_of(s->NdisIn.begin(), s->NdisIn.end(), [&](const NdisInEntry& in) { return in.MSN == stored; })) {
    bits |= kDriverNdis;
    Log("LoadParam", "GetIncomingConfigForMsn -> Msn: %s can receive incoming NDIS calls", stored.c_str());
  }
  if (kind != kDriverCapi && std::find(s->MsnCapi.begin(), s->MsnCapi.end(), stored) != s->MsnCapi.end()) {
    bits |= kDriverCapi;
    Log("LoadParam", "GetIncomingConfigForMsn -> Msn: %s can receive incoming CAPI calls", stored.c_str());
  }
  return bits;
}

// Asks whether the other drivers should give up the MSN and takes it from them on Yes; any other
// answer changes nothing. Without an app there is no question and no removal.
void CConfigUtil::CheckMsnInUse(int index, int kind, const std::string& msn) {
  DWORD bits = GetIncomingConfigForMsn(index, kind, msn);
  if (!bits || !app_) return;
  std::string drivers;
  for (auto [bit, name] : {std::pair{kDriverNdis, "NDIS"}, std::pair{kDriverCom, "COM"}, std::pair{kDriverCapi, "CAPI"}}) {
    if (!(bits & bit)) continue;
    if (!drivers.empty()) drivers += ", ";
    drivers += name;
  }
  std::string text = app_->LoadText(IDS_MSN_IN_USE);
  // The MSN appears in the message as the caller passed it, so it should come in the display form.
  if (auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, msn);
  if (auto at = text.find("%2"); at != std::string::npos) text.replace(at, 2, drivers);
  // The bits never include kind, so the list being edited keeps its MSN.
  if (app_->ShowMessage(text, MB_YESNO | MB_ICONWARNING) == IDYES) RemoveMsnFromDrivers(index, bits, msn);
}

void CConfigUtil::RemoveMsnFromDrivers(int index, DWORD bits, const std::string& msn) {
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (!s) return;
  std::string stored = StoredMsnForm(msn);
  if (bits & kDriverCapi) RemoveAll(s->MsnCapi, [&](const std::string& m) { return m == stored; });
  // A COM port keeps its entry and only loses its MSN, whereas an incoming NDIS entry goes
  // altogether. The lists derived from both are rebuilt below.
  if (bits & kDriverCom)
    for (auto& p : s->ComPorts)
      if (p.MSN == stored) p.MSN.clear();
  if (bits & kDriverNdis) RemoveAll(s->NdisIn, [&](const NdisInEntry& in) { return in.MSN == stored; });
  UpdateComMsnList(index);
  UpdateNdisMsnList(index);
}

// Compares both MSNs as given, without StoredMsnForm, so they must be in the '|' form. They must
// not refer to a field changed here, such as PotsMsn, because the later comparisons would then see
// the new value.
void CConfigUtil::ReplaceMsn(int index, const std::string& oldMsn, const std::string& newMsn) {
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (!s) return;
  // A deleted MSN (new empty) leaves every list it was in.
  bool remove = newMsn.empty();
  for (auto& p : s->ComPorts) {
    if (p.MSN == oldMsn) p.MSN = newMsn;
    if (p.CallerID == oldMsn) p.CallerID = newMsn;
  }
  if (remove)
    RemoveAll(s->NdisIn, [&](const NdisInEntry& in) { return in.MSN == oldMsn; });
  else
    for (auto& in : s->NdisIn)
      if (in.MSN == oldMsn) in.MSN = newMsn;
  // Outgoing entries stay when an MSN is deleted, with their MSN empty.
  for (auto& out : s->NdisOut)
    if (out.MSN == oldMsn) out.MSN = newMsn;
  if (s->PotsMsn == oldMsn) s->PotsMsn = newMsn;
  if (s->SingleCallerIDNr == oldMsn) s->SingleCallerIDNr = newMsn;
  if (remove)
    RemoveAll(s->MsnAll, [&](const MsnEntry& e) { return e.MSN == oldMsn; });
  else
    for (auto& e : s->MsnAll)
      if (e.MSN == oldMsn) e.MSN = newMsn;
  if (remove) {
    RemoveAll(s->MsnCapi, [&](const std::string& m) { return m == oldMsn; });
    // Returning here keeps the empty string from being appended to the CAPI list below.
    return;
  }
  // The CAPI list gets the new MSN once: in place of the old one, or added.
  bool replaced = false;
  for (auto& m : s->MsnCapi)
    if (m == oldMsn) {
      m = newMsn;
      replaced = true;
    }
  // The new MSN is added even if the old one was never in the list: replacing "4799" with "4714"
  // in {"4713", "4712"} gives {"4713", "4712", "4714"}.
  if (!replaced && std::find(s->MsnCapi.begin(), s->MsnCapi.end(), newMsn) == s->MsnCapi.end())
    s->MsnCapi.push_back(newMsn);
}
