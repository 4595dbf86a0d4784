// INF files through the Setup API, file queues, and the INF directives the
// class installer carries out (AddReg, CopyFiles, AddService).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/nt/ServiceLoader.h"
#include "platform/setupapi/SetupInternal.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/ProcessState.h"
#include "platform/win32/WinError.h"
#include "platform/world/Machine.h"

namespace emu::setupapi::detail {

namespace {

// Parses and opens INF files, answers queries about their lines, and carries out their directives
// against the emulated machine's registry and disk. Open INFs and delete queues are owned by the
// process-wide Setup() lists, and a handle is the address of the owned object, so InfOf and
// QueueOf validate a handle by searching those lists. The directive functions take section names,
// usually gathered by DirectiveSections, and stop at the first error without undoing earlier
// lines. Queued deletes are only recorded until SetupCommitFileQueueA runs them, asking the
// caller's callback before each one.
constexpr DWORD FLG_ADDREG_BINVALUETYPE = 0x00000001;
constexpr DWORD FLG_ADDREG_NOCLOBBER = 0x00000002;
constexpr DWORD FLG_ADDREG_DELVAL = 0x00000004;
constexpr DWORD FLG_ADDREG_KEYONLY = 0x00000010;
constexpr DWORD FLG_ADDREG_TYPE_MULTI_SZ = 0x00010000;
constexpr DWORD FLG_ADDREG_TYPE_EXPAND_SZ = 0x00020000;
constexpr DWORD FLG_ADDREG_TYPE_DWORD = 0x00010001;
constexpr DWORD SPSVCINST_ASSOCSERVICE = 0x00000002;

// Turns an absent field into an empty string, so callers here can't tell a missing field from an
// empty one and treat both as "not given".
std::string Field(const InfLine& l, std::size_t i) { return l.Field(i).value_or(""); }

// Root names match in any letter case. HKR returns the caller's key as it is, null included, and
// an unknown root also gives null; AddRegLine turns both into ERROR_INVALID_DATA.
registry::KeyPtr RootKey(Machine& machine, const std::string& root, const registry::KeyPtr& hkr) {
  std::string r = Lower(root);
  if (r == "hkr") return hkr;
  const char* path = r == "hklm" ? "HKEY_LOCAL_MACHINE" : r == "hkcu" ? "HKEY_CURRENT_USER"
                     : r == "hkcr" ? "HKEY_CLASSES_ROOT" : r == "hku" ? "HKEY_USERS" : nullptr;
  return path ? machine.Registry().Create(path) : nullptr;
}

// A line's field as the folder-expanded text.
std::string Text(Machine& machine, const InfFile& inf, const InfLine& l, std::size_t i) {
  return inf.ExpandDirIds(machine, Field(l, i));
}

// Fields are root, subkey, value name, flags, then data from field 5 on. The subkey is created
// before the flags are looked at, so it exists afterwards even when the line only deletes a value
// or is refused for bad binary data.
DWORD AddRegLine(Machine& machine, const InfFile& inf, const InfLine& l, const registry::KeyPtr& hkr) {
  registry::KeyPtr root = RootKey(machine, Field(l, 1), hkr);
  if (!root) return ERROR_INVALID_DATA;
  std::string subkey = Field(l, 2);
  registry::KeyPtr key = root;
  if (!subkey.empty()) {
    std::size_t at = 0;
    // Creates the path one level at a time. Empty pieces are skipped, so "Software\Foo\" makes
    // Software, then Foo below it, and the empty text behind the last backslash ends the loop
    // without adding a key.
    while (at <= subkey.size()) {
      std::size_t slash = subkey.find('\\', at);
      std::string part = subkey.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      if (!part.empty()) key = key->CreateSubkey(part);
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
  }
  auto flagField = ParseInfNumber(Field(l, 4));
  // A missing or unreadable flags field counts as 0, which falls through to the plain string case
  // at the end.
  DWORD flags = flagField ? static_cast<DWORD>(*flagField) : 0;
  std::string name = Field(l, 3);
  if (flags & FLG_ADDREG_KEYONLY) return 0;
  if (flags & FLG_ADDREG_DELVAL) {
    key->DeleteValue(name);
    return 0;
  }
  // An existing value wins over the line under this flag, whatever its type or data, and that
  // still counts as success.
  if ((flags & FLG_ADDREG_NOCLOBBER) && key->FindValue(name)) return 0;
  // The DWORD type 0x00010001 contains both the multi-string bit 0x00010000 and the binary bit
  // 0x00000001. It must be compared as a whole and tested first, or a DWORD line would be stored
  // as a multi-string.
  if ((flags & FLG_ADDREG_TYPE_DWORD) == FLG_ADDREG_TYPE_DWORD) {
    auto v = ParseInfNumber(Field(l, 5));
    key->SetDword(name, v ? static_cast<std::uint32_t>(*v) : 0);
  } else if (flags & FLG_ADDREG_TYPE_MULTI_SZ) {
    std::vector<std::string> texts;
    // Field numbers start at 1, so the last one equals fields.size() and the loop has to include
    // it.
    for (std::size_t i = 5; i <= l.fields.size(); ++i) texts.push_back(Text(machine, inf, l, i));
    key->SetMultiString(name, texts);
  } else if (flags & FLG_ADDREG_BINVALUETYPE) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 5; i <= l.fields.size(); ++i) {
      // Binary data is written as bare hex, one byte per field: "1f" is read as 0x1f and stored as
      // 31. A field that doesn't parse or exceeds 0xFF rejects the line before SetBinary, so no
      // partial value is written.
      auto b = ParseInfNumber("0x" + Field(l, i));
      if (!b || *b > 0xFF) return ERROR_INVALID_DATA;
      bytes.push_back(static_cast<std::uint8_t>(*b));
    }
    key->SetBinary(name, bytes);
  } else {
    key->SetString(name, Text(machine, inf, l, 5),
                   (flags & FLG_ADDREG_TYPE_EXPAND_SZ) ? registry::kExpandSz : registry::kSz);
  }
  return 0;
}

// The Windows path of the folder a file name stands in, and its name.
std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// Copies from the folder the INF was loaded from into the section's target folder, which is
// created first. An empty source means the file has the same name on both sides. An existing
// target is overwritten, since the last CopyFileA argument is FALSE.
DWORD CopyOne(Machine& machine, const InfFile& inf, const std::string& section, const std::string& dest,
              const std::string& source) {
  std::string target = inf.TargetPath(machine, section);
  std::filesystem::create_directories(machine.HostPath(target));
  std::string from = JoinPath(inf.sourceDir, source.empty() ? dest : source);
  if (!CopyFileA(from.c_str(), JoinPath(target, dest).c_str(), FALSE)) return GetLastError();
  return 0;
}

}  // namespace

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A bare name is looked up in the inf folder below the Windows folder, while a name with a slash
// or backslash is used as a path. The result is moved to *out only after parsing succeeds, so a
// failed load leaves it untouched; errorLine is handed to the parser and isn't written when the
// file can't be opened.
DWORD LoadInf(Machine& machine, const std::string& name, InfFile* out, unsigned* errorLine) {
  std::string path = name;
  if (path.find('\\') == std::string::npos && path.find('/') == std::string::npos)
    path = "C:\\" + machine.WindowsDir().filename().string() + "\\inf\\" + name;
  std::ifstream file(machine.HostPath(path), std::ios::binary);
  if (!file) return ERROR_FILE_NOT_FOUND;
  std::stringstream text;
  text << file.rdbuf();
  auto inf = InfFile::Parse(text.str(), errorLine);
  if (!inf) return ERROR_EXPECTED_SECTION_NAME;
  std::size_t slash = path.find_last_of('\\');
  // CopyOne later takes source files from this folder, so it has to be kept with the parsed INF.
  inf->sourceDir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  inf->fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  *out = std::move(*inf);
  return 0;
}

// A directive may appear on several lines and name several sections per line: "AddReg = A,B"
// followed by "AddReg = C" gives A, B, C. A missing install section gives an empty list rather
// than an error, and empty names are dropped, which CopyFilesOf counts on when it reads the first
// character.
std::vector<std::string> DirectiveSections(const InfFile& inf, const std::string& section, const char* directive) {
  std::vector<std::string> out;
  const InfSection* s = inf.Section(section);
  if (!s) return out;
  for (const auto& l : s->lines)
    if (registry::EqualNoCase(l.key, directive))
      for (const auto& f : l.fields)
        if (!f.empty()) out.push_back(f);
  return out;
}

DWORD ApplyAddReg(Machine& machine, const InfFile& inf, const std::vector<std::string>& sections,
                  const registry::KeyPtr& hkr) {
  // The registry mutex is held across all sections, so other threads that take it don't see a
  // half-applied list. A failure still leaves the lines before it applied.
  std::lock_guard lock(machine.Registry().Mutex());
  for (const auto& name : sections) {
    const InfSection* s = inf.Section(name);
    if (!s) return ERROR_SECTION_NOT_FOUND;
    for (const auto& l : s->lines)
      if (DWORD e = AddRegLine(machine, inf, l, hkr)) return e;
  }
  return 0;
}

DWORD CopyFilesOf(Machine& machine, const InfFile& inf, const std::vector<std::string>& sections) {
  for (const auto& name : sections) {
    if (name[0] == '@') {  // a single file into the default folder
      if (DWORD e = CopyOne(machine, inf, "DefaultDestDir", name.substr(1), {})) return e;
      continue;
    }
    const InfSection* s = inf.Section(name);
    if (!s) return ERROR_SECTION_NOT_FOUND;
    for (const auto& l : s->lines) {
      // A file line names the target first and the source second. With an empty key these are
      // fields 1 and 2; otherwise the key itself, field 0, is the target and field 1 the source.
      // Thus "a.sys,b.sys" without a key copies b.sys to a.sys.
      std::string dest = Field(l, l.key.empty() ? 1 : 0);
      std::string source = l.key.empty() ? Field(l, 2) : Field(l, 1);
      if (dest.empty()) continue;
      if (DWORD e = CopyOne(machine, inf, name, dest, source)) return e;
    }
  }
  return 0;
}

// Writes a service key for each AddService line, then applies the AddReg sections of that
// service's install section with HKR bound to the new key. A missing services section is success,
// as an INF need not install services; a line without a service name or with an unknown install
// section is an error.
DWORD InstallServices(Machine& machine, const InfFile& inf, const std::string& servicesSection,
                      std::string* associatedService) {
  const InfSection* s = inf.Section(servicesSection);
  if (!s) return 0;
  std::string windows = "C:\\" + machine.WindowsDir().filename().string() + "\\";
  for (const auto& l : s->lines) {
    if (!registry::EqualNoCase(l.key, "AddService")) continue;
    std::string service = Field(l, 1);
    auto flags = ParseInfNumber(Field(l, 2)).value_or(0);
    const InfSection* install = inf.Section(Field(l, 3));
    if (service.empty() || !install) return ERROR_SECTION_NOT_FOUND;
    auto value = [&](const char* key) {
      const InfLine* v = inf.FindLine(install->name, key);
      return v ? inf.ExpandDirIds(machine, v->Field(1).value_or("")) : std::string();
    };
    std::string binary = value("ServiceBinary");
    // Drivers below the Windows folder are named from there.
    if (binary.size() > windows.size() && registry::EqualNoCase(binary.substr(0, windows.size()), windows))
      binary = binary.substr(windows.size());
    {
      // The lock covers just this block and is released before ApplyAddReg, which locks the same
      // mutex itself.
      std::lock_guard lock(machine.Registry().Mutex());
      auto key = machine.Registry().Create(std::string(nt::kServicesKeyPath) + "\\" + service);
      // Missing or unreadable numbers fall back to type 1 (kernel driver), start 3 (on demand) and
      // error control 1 (normal).
      key->SetDword("Type", static_cast<std::uint32_t>(ParseInfNumber(value("ServiceType")).value_or(1)));
      key->SetDword("Start", static_cast<std::uint32_t>(ParseInfNumber(value("StartType")).value_or(3)));
      key->SetDword("ErrorControl", static_cast<std::uint32_t>(ParseInfNumber(value("ErrorControl")).value_or(1)));
      key->SetString("ImagePath", binary, registry::kExpandSz);
      if (std::string d = value("DisplayName"); !d.empty()) key->SetString("DisplayName", d);
      if (std::string g = value("LoadOrderGroup"); !g.empty()) key->SetString("Group", g);
      // The key may be left over from a service marked for deletion; installing it again has to
      // clear that mark.
      key->DeleteValue("DeleteFlag");
    }
    auto serviceKey = machine.Registry().Open(std::string(nt::kServicesKeyPath) + "\\" + service);
    if (DWORD e = ApplyAddReg(machine, inf, DirectiveSections(inf, install->name, "AddReg"), serviceKey)) return e;
    // With several lines carrying this flag, the last one processed decides the name the caller
    // receives.
    if ((flags & SPSVCINST_ASSOCSERVICE) && associatedService) *associatedService = service;
  }
  return 0;
}

}  // namespace emu::setupapi::detail

using namespace emu::setupapi;
using namespace emu::setupapi::detail;
using emu::win32::CallingMachine;
using emu::win32::Fail;

// ---- INF files ----

const InfFile* emu::setupapi::detail::InfOf(HINF handle) {
  for (auto& i : Setup().infs)
    if (i.get() == handle) return &i->inf;
  return nullptr;
}

// The INF joins the process's list only after loading and the style and class checks have passed;
// on an earlier return the unique_ptr frees it. ErrorLine receives the parser's line on a load
// failure, 0 if the file couldn't be opened, and 0 once parsing succeeded, even if a later check
// fails.
HINF SetupOpenInfFileA(PCSTR FileName, PCSTR InfClass, DWORD InfStyle, PUINT ErrorLine) {
  if (!FileName || !*FileName) return Fail<HINF>(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  auto open = std::make_unique<OpenInf>();
  unsigned line = 0;
  if (DWORD e = LoadInf(CallingMachine(), FileName, &open->inf, &line)) {
    if (ErrorLine) *ErrorLine = line;
    return Fail<HINF>(e, INVALID_HANDLE_VALUE);
  }
  if (ErrorLine) *ErrorLine = 0;
  auto signature = open->inf.Value("Version", "Signature");
  bool win4 = signature && (emu::registry::EqualNoCase(*signature, "$Windows NT$") ||
                            emu::registry::EqualNoCase(*signature, "$Chicago$") ||
                            emu::registry::EqualNoCase(*signature, "$Windows 95$"));
  // A caller asking for the Win4 style needs one of the three known signatures, unless it also
  // accepts the old style.
  if ((InfStyle & INF_STYLE_WIN4) && !win4 && !(InfStyle & INF_STYLE_OLDNT))
    return Fail<HINF>(ERROR_WRONG_INF_STYLE, INVALID_HANDLE_VALUE);
  if (InfClass && *InfClass) {
    auto cls = open->inf.Value("Version", "Class");
    if (!cls || !emu::registry::EqualNoCase(*cls, InfClass)) return Fail<HINF>(ERROR_CLASS_MISMATCH, INVALID_HANDLE_VALUE);
  }
  // The address must be read before the move, which leaves the local pointer null.
  HINF handle = open.get();
  Setup().infs.push_back(std::move(open));
  return handle;
}

// Frees the parsed INF. Contexts found in it hold the handle and two indices, not pointers to
// lines, so later calls with them fail in the handle lookup. An unknown handle is ignored.
void SetupCloseInfFile(HINF InfHandle) {
  auto& infs = Setup().infs;
  std::erase_if(infs, [InfHandle](const auto& i) { return i.get() == InfHandle; });
}

// Searches the first section with a matching name and doesn't go on to a later one of the same
// name. A null Key accepts the section's first line. The error tells a missing section from a
// section without a matching line.
BOOL SetupFindFirstLineA(HINF InfHandle, PCSTR Section, PCSTR Key, PINFCONTEXT Context) {
  const InfFile* inf = InfOf(InfHandle);
  if (!inf || !Section || !Context) return Fail(ERROR_INVALID_HANDLE, FALSE);
  const auto& sections = inf->Sections();
  for (UINT s = 0; s < sections.size(); ++s) {
    if (!emu::registry::EqualNoCase(sections[s].name, Section)) continue;
    for (UINT l = 0; l < sections[s].lines.size(); ++l) {
      if (Key && !emu::registry::EqualNoCase(sections[s].lines[l].key, Key)) continue;
      *Context = INFCONTEXT{InfHandle, InfHandle, s, l};
      return TRUE;
    }
    return Fail(ERROR_LINE_NOT_FOUND, FALSE);
  }
  return Fail(ERROR_SECTION_NOT_FOUND, FALSE);
}

// Steps to the next line of the same section whatever its key is; callers who want a certain key
// must check it themselves. ContextOut is left unchanged at the section's end and may be the same
// object as ContextIn.
BOOL SetupFindNextLine(const INFCONTEXT* ContextIn, PINFCONTEXT ContextOut) {
  const InfFile* inf = ContextIn ? InfOf(ContextIn->Inf) : nullptr;
  if (!inf || !ContextOut || ContextIn->Section >= inf->Sections().size()) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ContextIn->Line + 1 >= inf->Sections()[ContextIn->Section].lines.size()) return Fail(ERROR_LINE_NOT_FOUND, FALSE);
  *ContextOut = *ContextIn;
  ++ContextOut->Line;
  return TRUE;
}

namespace {
// Checks handle, section index and line index anew on each call, because the context lies in the
// caller's memory.
const InfLine* LineOf(const INFCONTEXT* c) {
  const InfFile* inf = c ? InfOf(c->Inf) : nullptr;
  if (!inf || c->Section >= inf->Sections().size() || c->Line >= inf->Sections()[c->Section].lines.size())
    return nullptr;
  return &inf->Sections()[c->Section].lines[c->Line];
}
}  // namespace

BOOL SetupGetStringFieldA(const INFCONTEXT* Context, DWORD FieldIndex, PSTR ReturnBuffer, DWORD ReturnBufferSize,
                          PDWORD RequiredSize) {
  const InfLine* l = LineOf(Context);
  if (!l) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto f = l->Field(FieldIndex);
  if (!f) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // The size includes the terminating zero and is reported before the buffer is judged, so a null
  // or too small buffer still tells the caller what to allocate. For "abc" this is 4, and a buffer
  // of 3 fails below.
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(f->size() + 1);
  if (!ReturnBuffer) return TRUE;
  if (ReturnBufferSize <= f->size()) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::memcpy(ReturnBuffer, f->c_str(), f->size() + 1);
  return TRUE;
}

// A bad context, an absent field, text that is no number and a null output pointer all end in the
// same ERROR_INVALID_DATA.
BOOL SetupGetIntField(const INFCONTEXT* Context, DWORD FieldIndex, PINT IntegerValue) {
  const InfLine* l = LineOf(Context);
  auto f = l ? l->Field(FieldIndex) : std::nullopt;
  auto v = f ? ParseInfNumber(*f) : std::nullopt;
  if (!v || !IntegerValue) return Fail(ERROR_INVALID_DATA, FALSE);
  *IntegerValue = static_cast<int>(*v);
  return TRUE;
}

// When a context is given, its INF replaces InfHandle and its section replaces Section. With
// neither context nor section, the folder for DefaultDestDir is returned. Sizes work as in
// SetupGetStringFieldA.
BOOL SetupGetTargetPathA(HINF InfHandle, const INFCONTEXT* InfContext, PCSTR Section, PSTR ReturnBuffer,
                         DWORD ReturnBufferSize, PDWORD RequiredSize) {
  const InfFile* inf = InfOf(InfContext ? InfContext->Inf : InfHandle);
  if (!inf) return Fail(ERROR_INVALID_HANDLE, FALSE);
  std::string section = Section ? Section : "DefaultDestDir";
  if (InfContext && InfContext->Section < inf->Sections().size()) section = inf->Sections()[InfContext->Section].name;
  std::string path = inf->TargetPath(CallingMachine(), section);
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(path.size() + 1);
  if (!ReturnBuffer) return TRUE;
  if (ReturnBufferSize <= path.size()) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::memcpy(ReturnBuffer, path.c_str(), path.size() + 1);
  return TRUE;
}

// ---- file queues ----

namespace {
FileQueue* QueueOf(HSPFILEQ handle) {
  for (auto& q : Setup().queues)
    if (q.get() == handle) return q.get();
  return nullptr;
}
// Bounds how often the callback may ask for another try on one file: after 1000 retries the next
// failure aborts the commit, so a callback that keeps answering "retry" can't loop forever.
constexpr int kMaxRetries = 1000;
}  // namespace

HSPFILEQ SetupOpenFileQueue() {
  auto q = std::make_unique<FileQueue>();
  HSPFILEQ handle = q.get();
  Setup().queues.push_back(std::move(q));
  return handle;
}

// Deletes still queued are dropped without being carried out.
BOOL SetupCloseFileQueue(HSPFILEQ QueueHandle) {
  auto& queues = Setup().queues;
  auto n = std::erase_if(queues, [QueueHandle](const auto& q) { return q.get() == QueueHandle; });
  return n ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}

// Takes the file names from the list INF but the target folder from InfHandle, with ListInfHandle
// defaulting to InfHandle. Full paths are stored, so either INF may be closed before the commit.
BOOL SetupQueueDeleteSectionA(HSPFILEQ QueueHandle, HINF InfHandle, HINF ListInfHandle, PCSTR Section) {
  FileQueue* q = QueueOf(QueueHandle);
  const InfFile* inf = InfOf(InfHandle);
  const InfFile* list = ListInfHandle ? InfOf(ListInfHandle) : inf;
  if (!q || !inf || !list || !Section) return Fail(ERROR_INVALID_HANDLE, FALSE);
  const InfSection* s = list->Section(Section);
  if (!s) return Fail(ERROR_SECTION_NOT_FOUND, FALSE);
  std::string folder = inf->TargetPath(CallingMachine(), Section);
  for (const auto& l : s->lines) {
    std::string name = l.Field(l.key.empty() ? 1 : 0).value_or("");
    if (!name.empty()) q->deletes.push_back({JoinPath(folder, name)});
  }
  return TRUE;
}

// Runs the queued deletes in order, reporting each step to the callback. The queue is emptied only
// at the end, so an aborted commit keeps its entries; committing again is harmless for files
// already gone, as a missing file counts as deleted.
BOOL SetupCommitFileQueueA(HWND, HSPFILEQ QueueHandle, PSP_FILE_CALLBACK_A MsgHandler, PVOID Context) {
  FileQueue* q = QueueOf(QueueHandle);
  if (!q || !MsgHandler) return Fail(ERROR_INVALID_HANDLE, FALSE);
  auto notify = [&](UINT code, UINT_PTR p1, UINT_PTR p2) { return MsgHandler(Context, code, p1, p2); };
  if (!notify(SPFILENOTIFY_STARTQUEUE, 0, 0)) return Fail(ERROR_OPERATION_ABORTED, FALSE);
  if (!q->deletes.empty()) {
    if (!notify(SPFILENOTIFY_STARTSUBQUEUE, FILEOP_DELETE, q->deletes.size())) return Fail(ERROR_OPERATION_ABORTED, FALSE);
    for (const auto& d : q->deletes) {
      // Points into the queue entry, so the callback may use the path only while it runs.
      FILEPATHS_A paths{d.target.c_str(), nullptr, 0, FILEOP_DELETE};
      UINT answer = notify(SPFILENOTIFY_STARTDELETE, reinterpret_cast<UINT_PTR>(&paths), FILEOP_DELETE);
      if (answer == FILEOP_ABORT) return Fail(ERROR_OPERATION_ABORTED, FALSE);
      // Skipping here leaves the file in place and also omits its end notification.
      if (answer == FILEOP_SKIP) continue;
      for (int tries = 0;; ++tries) {
        DWORD error = DeleteFileA(d.target.c_str()) ? 0 : GetLastError();
        if (error == 0 || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;
        if (tries >= kMaxRetries) return Fail(ERROR_OPERATION_ABORTED, FALSE);
        paths.Win32Error = error;
        answer = notify(SPFILENOTIFY_DELETEERROR, reinterpret_cast<UINT_PTR>(&paths), 0);
        if (answer == FILEOP_ABORT) return Fail(ERROR_OPERATION_ABORTED, FALSE);
        // An answer other than abort or retry gives up on this file and carries on with the queue.
        if (answer != FILEOP_RETRY) break;
      }
      paths.Win32Error = 0;
      notify(SPFILENOTIFY_ENDDELETE, reinterpret_cast<UINT_PTR>(&paths), 0);
    }
    notify(SPFILENOTIFY_ENDSUBQUEUE, FILEOP_DELETE, 0);
  }
  notify(SPFILENOTIFY_ENDQUEUE, TRUE, 0);
  q->deletes.clear();
  return TRUE;
}
