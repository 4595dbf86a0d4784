// The access-control file ZelvAccess.ctl that zelvwan reads, and the SMS
// service centres that zelvcom reads from the registry, with their import
// file ZelvSMSC.ctl.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/ModelResource.h"
#include "windows/zelvisdn/model/RegStore.h"

namespace {

constexpr const char* kAccessFile = "ZelvAccess.ctl";
constexpr const char* kSmsImportFile = "ZelvSMSC.ctl";
// zelvcom's centre table.
constexpr std::size_t kComDriverCentres = 40;

// The loaders use this to insist on exactly three semicolons, which guarantees four fields before
// they index them.
std::size_t CountOf(const std::string& text, char c) {
  std::size_t n = 0;
  for (char x : text) n += x == c;
  return n;
}

// The fields of a line separated by ";".
std::vector<std::string> Fields(const std::string& line) {
  // Starting with one empty field makes n separators give n + 1 fields, empty ones included:
  // "A;1;;1" becomes "A", "1", "" and "1".
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == ';')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

// Besides digits only the wildcard "?" passes. That also keeps out ";", "|" and "#", which would
// split the line, start a subaddress or begin a comment when the file is read.
bool AclDigits(const std::string& text, bool allowEmpty) {
  if (text.size() > kAclFieldChars || (!allowEmpty && text.empty())) return false;
  return text.find_first_not_of("0123456789?") == std::string::npos;
}

// A number outside 2 to 5 has no name and gives an empty text.
std::string SmsProtocolText(int protocol) {
  switch (protocol) {
    case 2: return "TAP";
    case 3: return "UCP";
    case 4: return "TAP-analog";
    case 5: return "UCP-analog";
    default: return {};
  }
}

// Builds a line that LoadAccData can take apart again. The driver bits 1, 2 and 4 become the
// digits 1, 2 and 3, so allow 1, controller 1, number 1234, subaddress 56 and drivers 6 give
// "A;1;1234|56;23".
std::string AclLine(BYTE allow, DWORD controller, const std::string& number, const std::string& sub, WORD drivers) {
  std::string line = allow ? "A;" : "D;";
  line += std::to_string(controller) + ";" + number;
  if (!sub.empty()) line += "|" + sub;
  line += ";";
  if (drivers & 1) line += '1';
  if (drivers & 2) line += '2';
  if (drivers & 4) line += '3';
  return line;
}

// The text with its first placeholder replaced.
std::string Placed(std::string text, const char* placeholder, const std::string& value) {
  // A text without the placeholder comes back unchanged.
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, std::strlen(placeholder), value);
  return text;
}

}  // namespace

// The number may not be empty, because an empty number marks the default lines; the subaddress may
// be.
bool IsStorableAclEntry(const AclEntry& e) {
  // "<>" stands for a caller that sent no number; otherwise digits and "?".
  return (e.Number == "<>" || AclDigits(e.Number, false)) && AclDigits(e.SubAddress, true);
}

std::string CleanTextLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::size_t first = line.find_first_not_of(" \t");
  // A line of nothing but blanks has no first character to keep and is erased whole.
  line.erase(0, first == std::string::npos ? line.size() : first);
  // Cut before the trailing blanks are removed, so those in front of the "#" go as well: "A;1;;1
  // # note" ends up as "A;1;;1".
  if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// False means that the file could not be opened. An empty file gives true with no lines, so
// callers test for that before they look at the header in lines[0].
bool ReadTextFileLines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) text.append(buffer, got);
  CloseHandle(file);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The last line may lack its line feed. If it has one, the loop ends there without adding an
    // empty line, while blank lines inside the file are kept.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return true;
}

std::string DataBrowser::AccessFilePath() const { return System.SystemDirectory + "\\drivers\\" + kAccessFile; }

// ---- access control ----

void DataBrowser::SaveAccData() {
  // Works in three stages: check the entries of all controllers, create the file, then write each
  // controller's lines and send the same lines to the driver. The first refused entry ends the
  // save with a message, before the file or the driver is touched.
  std::string path = AccessFilePath();
  Log("LoadParam", "SaveAccData -> FileName for ACL-Infos: %s", path.c_str());
  // An entry the driver would misread (or drop) keeps the old file and the
  // running driver's rules.
  for (const auto& c : Controllers) {
    for (const auto& e : c.AclList) {
      if (IsStorableAclEntry(e)) continue;
      std::string shown = e.Number + (e.SubAddress.empty() ? "" : "-" + e.SubAddress);
      Log("LoadParam", "SaveAccData -> Controller %u: entry '%s' refused", c.Controller.Controller, shown.c_str());
      application_->ShowMessage(
          Placed(Placed(application_->LoadText(IDS_ACL_INVALID_ENTRY), "%1", shown), "%2",
                 std::to_string(c.Controller.Controller)),
          MB_OK | MB_ICONSTOP);
      return;
    }
  }
  // CREATE_ALWAYS empties an existing file at once, which is why the check of the entries has to
  // be complete by now. If the open fails, no request is sent either.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Log("LoadParam", "SaveAccData -> Error occured opening ACL-File !");
    application_->ShowMessage(Placed(application_->LoadText(IDS_ACL_FILE_FAILED), "%1", path), MB_OK | MB_ICONSTOP);
    return;
  }
  Log("LoadParam", "WriteACValuesToFile -> ACL-File successfuly opened !");
  auto write = [&](const std::string& line) {
    std::string text = line + "\r\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  };
  // LoadAccData ignores a file that doesn't begin with this header.
  write("#VAC");
  for (const auto& c : Controllers) {
    DWORD n = c.Controller.Controller;
    WORD contr = static_cast<WORD>(n);
    // Sent for every controller, even with access control off, so the driver learns of that as
    // well.
    CConfigRequest mode(zelv::CFG_FCTN_AC_MODE, zelv::kConfigTargetWan, contr);
    mode.PutDword(zelv::kCfgValue, c.AccessControl);
    mode.PutDword(zelv::kCfgValue2, c.AccessControlLog);
    Log("LoadParam", "IOCTL - CFG_FCTN_AC_MODE -> ApplID: %d, Contr: %u, Flags: %u, LogFlags: %u",
        zelv::kConfigTargetWan, n, c.AccessControl, c.AccessControlLog);
    Log("LoadParam", "IOCTL - CFG_FCTN_AC_MODE -> Return: %d", Send(mode) ? 1 : 0);
    // The default lines come first, with an empty number.
    std::vector<std::string> lines;
    // Each of the three drivers falls into exactly one of the two masks, so there is always at
    // least one default line. If only NDIS is allowed, accept is 1 and deny is 6, which gives
    // "D;1;;23" followed by "A;1;;1".
    WORD deny = 0, accept = 0;
    (c.DefaultAllowNdis ? accept : deny) |= 1;
    (c.DefaultAllowCom ? accept : deny) |= 2;
    (c.DefaultAllowCapi ? accept : deny) |= 4;
    if (deny) lines.push_back(AclLine(0, n, "", "", deny));
    if (accept) lines.push_back(AclLine(1, n, "", "", accept));
    for (const auto& e : c.AclList) lines.push_back(AclLine(e.Allow, n, e.Number, e.SubAddress, e.Drivers));
    // The file receives the lines in either case, so rules are kept while access control is off.
    // Only the driver's copy depends on the flag.
    bool push = c.AccessControl != 0;
    if (push) {
      CConfigRequest start(zelv::CFG_FCTN_AC_START, zelv::kConfigTargetWan, contr);
      // Announces how many entries follow, default lines included: two defaults and one rule make
      // 3. The list must therefore be complete before this request.
      start.PutWord(zelv::kCfgValue, static_cast<WORD>(lines.size()));
      Log("LoadParam", "IOCTL - CFG_FCTN_AC_START -> Return: %d", Send(start) ? 1 : 0);
    }
    for (const auto& line : lines) {
      Log("LoadParam", "Contr: %u, WriteLine: %s", n, line.c_str());
      write(line);
      if (!push) continue;
      CConfigRequest entry(zelv::CFG_FCTN_AC_ENTRY, zelv::kConfigTargetWan, contr);
      // The driver gets the line with a bare line feed, unlike the file, where write() adds a
      // carriage return too.
      entry.PutWholeText(zelv::kCfgAcLine, line + "\n");
      Log("LoadParam", "IOCTL - CFG_FCTN_AC_ENTRY -> ApplID: %d, Contr: %u, ACLEntry: %s", zelv::kConfigTargetWan, n,
          line.c_str());
      Log("LoadParam", "IOCTL - CFG_FCTN_AC_ENTRY -> Return: %d", Send(entry) ? 1 : 0);
    }
    if (push)
      Log("LoadParam", "IOCTL - CFG_FCTN_AC_STOP -> Return: %d",
          Send(CConfigRequest(zelv::CFG_FCTN_AC_STOP, zelv::kConfigTargetWan, contr)) ? 1 : 0);
  }
  CloseHandle(file);
}

// A missing file or a wrong header leaves the controllers untouched. Otherwise the rule lists are
// replaced, while a default that no line mentions keeps its present value.
void DataBrowser::LoadAccData() {
  std::vector<std::string> lines;
  if (!ReadTextFileLines(AccessFilePath(), lines)) return;
  if (lines.empty() || lines[0].compare(0, 4, "#VAC") != 0) {
    Log("LoadParam", "ReadLine = %s", lines.empty() ? "" : lines[0].c_str());
    return;
  }
  for (auto& c : Controllers) c.AclList.clear();
  int accepted = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::string line = CleanTextLine(lines[k]);
    // Also drops blank lines and pure comments, which are empty after cleaning. Past this test
    // line[0] and the fields up to f[3] exist.
    if (CountOf(line, ';') != 3) continue;
    if (line[0] != 'A' && line[0] != 'D') {
      Log("LoadParam", "Line %d is a Comment or a wrong format line. Content: '%s'", accepted, line.c_str());
      continue;
    }
    std::vector<std::string> f = Fields(line);
    AclEntry e;
    e.Allow = line[0] == 'A' ? 1 : 0;
    // Text that isn't a number gives 0, which the range test below turns away. The file counts
    // controllers from 1, ControllerAt from 0.
    long controller = std::strtol(f[1].c_str(), nullptr, 10);
    std::size_t bar = f[2].find('|');
    // Without a bar the position is npos and the whole field is the number.
    e.Number = f[2].substr(0, bar);
    if (bar != std::string::npos) e.SubAddress = f[2].substr(bar + 1);
    for (char d : f[3]) {
      // The reverse of AclLine: the digits "23" give the bits 2 and 4, so 6.
      if (d == '1') e.Drivers |= 1;
      if (d == '2') e.Drivers |= 2;
      if (d == '3') e.Drivers |= 4;
    }
    ++accepted;
    ControllerSettings* c = controller >= 1 ? ControllerAt(static_cast<int>(controller - 1)) : nullptr;
    if (!c) continue;
    // Neither number nor subaddress: the line sets the default of each driver it names. "D;1;;23"
    // sets COM and CAPI to refuse and leaves NDIS alone.
    if (e.Number.empty() && e.SubAddress.empty()) {
      if (e.Drivers & 1) c->DefaultAllowNdis = e.Allow;
      if (e.Drivers & 2) c->DefaultAllowCom = e.Allow;
      if (e.Drivers & 4) c->DefaultAllowCapi = e.Allow;
      continue;
    }
    // Kept in file order: zelvwan takes the first matching entry of a
    // number's length in that order.
    c->AclList.push_back(std::move(e));
  }
}

// ---- SMS service centres ----

int DataBrowser::LoadSmsData(bool importAllowed) {
  // The registry comes first; the import file is used only if the SMS key can't be opened and the
  // caller allows it. ImportSmsCentres calls back with false, so the two can't go round in
  // circles. The result is the number of centres now in the list.
  SmsCentres.clear();
  CRegStore reg;
  if (reg.Open(HKEY_LOCAL_MACHINE, regpath::kSms, KEY_READ) == ERROR_SUCCESS) {
    // SaveSmsData does nothing until this is set, so a list that was never loaded can't replace
    // the stored keys.
    SmsLoaded = 1;
    // The keys are numbered without gaps and reading stops at the first one missing: with SMSC1,
    // SMSC2 and SMSC4 present, two centres are loaded.
    for (unsigned n = 1;; ++n) {
      CRegStore centre;
      if (centre.Open(HKEY_LOCAL_MACHINE, std::string(regpath::kSms) + "\\" + Numbered("SMSC", n), KEY_READ) !=
          ERROR_SUCCESS)
        break;
      SmsCentreEntry e;
      DWORD protocol = 0;
      centre.ReadString("Prefix", e.Prefix);
      centre.ReadString("SMSC", e.SMSC);
      centre.ReadDword("Protocol", protocol);
      centre.ReadString("Comment", e.Comment);
      e.Protocol = static_cast<int>(protocol);
      e.ProtocolText = SmsProtocolText(e.Protocol);
      SmsCentres.push_back(std::move(e));
    }
  } else if (importAllowed) {
    ImportSmsCentres();
  }
  return static_cast<int>(SmsCentres.size());
}

// Copies the file into the registry and then loads the list from there, so imported centres take
// the same path as stored ones. Without the header nothing is written and SmsLoaded stays as it
// was.
void DataBrowser::ImportSmsCentres() {
  std::vector<std::string> lines;
  if (ReadTextFileLines(System.SystemDirectory + "\\" + kSmsImportFile, lines)) {
    if (lines.empty() || lines[0].compare(0, 5, "#SMSC") != 0) {
      Log("LoadParam", "ReadLine = %s", lines.empty() ? "" : lines[0].c_str());
      return;
    }
    SmsLoaded = 1;
    CRegStore reg;
    // Created before any line is read, so even a file without centres leaves the key behind and
    // the next load doesn't import again.
    reg.CreateKey(HKEY_LOCAL_MACHINE, regpath::kSms);
    DWORD n = 1;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      std::string line = CleanTextLine(lines[k]);
      if (CountOf(line, ';') != 3) {
        Log("LoadParam", "Line %u is a Comment or a wrong format line. Content: '%s'", n, line.c_str());
        continue;
      }
      // The fields without the blanks around them: a prefix with a blank
      // would match no destination number.
      std::vector<std::string> f = Fields(line);
      for (auto& field : f) field = CleanTextLine(field);
      // The number rises only for accepted lines; comments and wrong lines leave no gap that would
      // end the loading early.
      WriteSmsCentreKey(regpath::kSms, n++, f[0], f[1], static_cast<DWORD>(std::strtoul(f[2].c_str(), nullptr, 10)),
                        f[3]);
    }
  }
  if (LoadSmsData(false) > 0) PushSmsData();
}

// False means that the key could not be created. SaveSmsData then uses the same number for the
// next centre.
bool DataBrowser::WriteSmsCentreKey(const std::string& smsKey, DWORD n, const std::string& prefix,
                                    const std::string& smsc, DWORD protocol, const std::string& comment) {
  CRegStore reg;
  if (reg.CreateKey(HKEY_LOCAL_MACHINE, smsKey + "\\" + Numbered("SMSC", n)) != ERROR_SUCCESS) return false;
  reg.WriteString("Prefix", prefix);
  reg.WriteString("SMSC", smsc);
  reg.WriteDword("Protocol", protocol);
  reg.WriteString("Comment", comment);
  return true;
}

void DataBrowser::PushSmsData() {
  // Stops at the capacity of the request, so the log doesn't list centres beyond it.
  for (std::size_t i = 0; i < SmsCentres.size() && i < zelv::CfgSmsEntry::kMaxEntries; ++i)
    Log("LoadParam", "IOCTL - CFG_FCTN_SMS: Index: %zu, Prefix: %s, SMSC: %s, Protocol: %d", i,
        SmsCentres[i].Prefix.c_str(), SmsCentres[i].SMSC.c_str(), SmsCentres[i].Protocol);
  // The request holds 39 centres and zelvcom's table 40: the slot after the
  // last centre sent stays zero and ends the list.
  Log("LoadParam", "IOCTL - CFG_FCTN_SMS -> Return: %d", Send(SmsRequest(SmsCentres)) ? 1 : 0);
}

// Removes the numbered keys first and then writes the list afresh from SMSC1. Without the removal
// a list cut from 41 centres to 2 would leave SMSC3 and those after it to be loaded again.
void DataBrowser::SaveSmsData() {
  if (!SmsLoaded) return;
  CRegStore reg;
  if (reg.CreateKey(HKEY_LOCAL_MACHINE, regpath::kSms) != ERROR_SUCCESS) return;
  for (unsigned n = 1;; ++n) {
    std::string key = std::string(regpath::kSms) + "\\" + Numbered("SMSC", n);
    CRegStore old;
    if (old.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS) != ERROR_SUCCESS) break;
    old.DeleteAllValues();
    // The handle is released before the key it refers to is deleted.
    old.Close();
    old.DeleteKey(HKEY_LOCAL_MACHINE, key);
  }
  DWORD c = 1;
  for (const auto& e : SmsCentres) {
    // Such a centre is only logged; its key is written all the same.
    if (c > kComDriverCentres)
      Log("LoadParam", "SaveSmsData -> SMSC%u is beyond the %zu centres the COM-port driver reads", c,
          kComDriverCentres);
    // A number whose key failed is used again, which keeps the sequence free of gaps for
    // LoadSmsData.
    if (WriteSmsCentreKey(regpath::kSms, c, e.Prefix, e.SMSC, static_cast<DWORD>(e.Protocol), e.Comment)) ++c;
  }
  reg.Close();
  // Unlike the import, this also sends an empty list, so the removal of the last centre is passed
  // on too.
  PushSmsData();
}
