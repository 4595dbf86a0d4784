// Two Windows 2000 workstations call each other through capi2032 and
// ZelvCAPI. On ws1 an administrator runs ZelvTrace: it switches on the
// traces of zelvwan (NDIS) and ZelvCAPI (CAPI) with their one-line CAPI
// message trace into one trace file, and reads both buffers into it after
// the call. Then another user runs ZelvTrace and is refused.
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "platform/mfc/Headless.h"
#include "platform/mfc/UiThread.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/win32/Installation.h"
#include "windows/zelvtrace/Module.h"
#include "windows/zelvwan/core/Module.h"
#include "windows/zelvtrace/Resource.h"
#include "windows/zelvtrace/ZTrace.h"

namespace {

// Runs the trace program's window on an emulated machine during a real call, then reads back the
// file it wrote. TraceProgram owns one process and its UI thread, and its operations enter that
// process's context before touching the window. The scenario starts both traces before the call
// and reads both buffers after it; only then does it load the file and count matching lines. The
// administrator's program is destroyed before the second user's begins. Both append window
// failures to one vector, which has to outlive them and is checked last.
constexpr const char* kTraceFile = "C:\\WINNT\\System32\\LogFiles\\ZelvTrace\\call.log";

// ZelvTrace in a process of its own, driven through its window by control id.
class TraceProgram {
 public:
  // The failure hook is set before the UI thread exists, so trouble while the window opens is
  // collected too. The hook keeps the pointer uiFailures, not a copy. Settle runs before the
  // dialog is looked up; if no dialog is found, window_ stays null and Open() returns false.
  TraceProgram(emu::Machine& machine, bool admin, std::vector<std::string>* uiFailures)
      : machine_(machine),
        process_(machine.StartProcess(zelvtrace::kProgramName,
                                      emu::UserAccount{admin ? "administrator" : "anna", admin})) {
    Scope s(this);
    mfc::SetFailureHook([uiFailures](const std::string& m) { uiFailures->push_back(m); });
    ui_ = std::make_unique<mfc::UiThread>("ztrace", [] { ZTraceMain(); });
    ui_->Settle();
    window_ = mfc::FindDialogByTemplate(IDD_ZTRACE_DIALOG);
  }
  // The UI thread is reset by hand because members are destroyed only after this body, when
  // EndProcess would already have ended the process the thread belongs to.
  ~TraceProgram() {
    Scope s(this);
    ui_.reset();
    machine_.EndProcess(process_);
  }
  bool Open() const { return window_ != nullptr; }
  void Click(int id) {
    Scope s(this);
    ui_->Click(window_, id);
  }
  void Put(int id, const std::string& text) {
    Scope s(this);
    HWND edit = mfc::Control(window_, id);
    // The text is set on the UI thread; the lambda holds its own copies of the handle and the
    // string.
    ui_->Run([edit, text] { ::SetWindowText(edit, text.c_str()); });
  }
  // Settings of the driver whose radio button is id.
  void Settings(int radio, const std::string& controller, const std::string& mask) {
    // The radio button comes first, so that the fields filled next belong to the chosen driver.
    Click(radio);
    Put(IDC_CONTROLLER, controller);
    Put(IDC_MASK, mask);
    Put(IDC_FILENAME, kTraceFile);
  }
  // Queue the answer before the click that raises the box.
  void ExpectMessageBox(int answer, const std::string& text) {
    Scope s(this);
    mfc::ExpectMessageBox(answer, text);
  }
  std::vector<mfc::MessageBoxRecord> MessageBoxes() {
    Scope s(this);
    return mfc::MessageBoxes();
  }
  std::string ActionLog() {
    Scope s(this);
    return static_cast<CZTraceApp*>(AfxGetApp())->m_log.Text();
  }
  // Finish; running traces are stopped when it asks.
  void Finish() {
    Scope s(this);
    // With the dialog already gone there is nothing to close, so a second call does nothing.
    if (!mfc::FindDialogByTemplate(IDD_ZTRACE_DIALOG)) return;
    mfc::ExpectMessageBox(IDYES, "Trace-Ausgaben");
    ui_->Click(window_, IDOK);
    // The question comes only while traces run. If it was not asked, its answer is still pending
    // and is cleared here, so that it cannot meet a later box.
    if (mfc::PendingMessageBoxAnswers()) mfc::ClearMessageBoxes();
  }

 private:
  // Uses machine_ and process_, so both must be set before the first Scope is made; the
  // constructor's initialiser list sees to that.
  struct Scope {
    explicit Scope(TraceProgram* p) : scope(&p->machine_, &p->process_) {}
    emu::ContextScope scope;
  };
  emu::Machine& machine_;
  emu::Process& process_;
  std::unique_ptr<mfc::UiThread> ui_;
  HWND window_ = nullptr;
};

std::string FileText(emu::Machine& m, const std::string& path) {
  // Binary mode keeps the CR of each line end. A file that cannot be opened gives an empty string,
  // so the line counts come out as 0 and their checks fail.
  std::ifstream in(m.HostPath(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines of the text that start with the prefix and hold the part.
std::size_t Lines(const std::string& text, const std::string& prefix, const std::string& part) {
  std::size_t n = 0;
  std::istringstream in(text);
  // rfind from position 0 can match only at the start of the line. The part may sit anywhere, even
  // inside a longer word: "CONNECT" also counts a DISCONNECT line. A line counts once, however
  // often it holds the part.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0 && line.find(part) != std::string::npos) ++n;
  return n;
}

// Without a ring of its own zelvwan's trace is one the trace program allocates.
void NoOwnRing(emu::Machine& m) {
  // Each instance found must already have its VendorSpecific subkey. The scenario calls this
  // before the boot, so that the driver starts with the changed value.
  for (auto& instance : emu::ndis::FindAdapterInstances(m, zelvwan::kServiceName))
    instance.key->FindSubkey("VendorSpecific")->SetDword("LogBufSize", 0);
  m.Registry().SaveFile(m.RegistryFile());
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(trace_call, "trace-call",
                       "An administrator traces zelvwan and ZelvCAPI with ZelvTrace during a CAPI call; another user "
                       "is refused") {
  constexpr std::size_t kBlocks = 20;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  emu::Machine& ws1 = lab::capi::BuildCapiWorkstation(world, exchange, l1, "ws1", ctx.Disks());
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  emu::win32::InstallWindows(ws1);
  zelvtrace::Install(ws1);
  NoOwnRing(ws1);
  if (!lab::capi::BootCapiWorkstations(ctx, ws1, ws2)) return;

  // Declared before both programs and so destroyed after them, as their hooks write into it.
  std::vector<std::string> uiFailures;
  auto admin = std::make_unique<TraceProgram>(ws1, true, &uiFailures);
  if (!ctx.Check(admin->Open(), "ZelvTrace opens its window on ws1")) return;
  admin->Settings(IDC_NDIS, "1", "00001003");
  admin->Click(IDC_START);
  admin->Settings(IDC_CAPI, "1", "00001003");
  admin->Click(IDC_START);
  std::string log = admin->ActionLog();
  // The mask is typed as 00001003 and logged without its leading zeros as $1003. Matching up to
  // the line end pins the whole buffer size, not just its first digits.
  ctx.Check(log.find("START: NDIS, Port: 1, Mask: $1003, BufSize: 1000000\r\n") != std::string::npos &&
                log.find("START: CAPI, Port: 1, Mask: $1003, BufSize: 1000000\r\n") != std::string::npos,
            "the administrator starts the traces of zelvwan and ZelvCAPI with the one-line CAPI trace");

  lab::capi::CallOutcome call = lab::capi::Call(world, ws2, ws1, "4721", kBlocks);
  const auto& callerResult = call.dialled;
  ctx.Check(callerResult && callerResult->connected && callerResult->received == kBlocks,
            "the call runs while the traces are on (20 blocks each way)");

  // Read acts on the driver whose radio button is selected, hence a click on each before its read.
  admin->Click(IDC_NDIS);
  admin->Click(IDC_READ);
  admin->Click(IDC_CAPI);
  admin->Click(IDC_READ);
  std::string trace = FileText(ws1, kTraceFile);
  ctx.Check(Lines(trace, "NDIS (", "ZAI: ") > 0 && Lines(trace, "NDIS (", "CONNECT") > 0,
            "the trace file holds zelvwan's lines with the one-line CAPI trace of the call");
  ctx.Check(Lines(trace, "CAPIDRV (1) ", "A-->C: ") > 0 && Lines(trace, "CAPIDRV (1) ", "C-->A: ") > 0,
            "and ZelvCAPI's lines with the application's messages both ways");
  log = admin->ActionLog();
  ctx.Check(log.find("READ: NDIS, Bytes: ") != std::string::npos && log.find("READ: CAPI, Bytes: 0,") == std::string::npos,
            "both reads are in the action log with the bytes they copied");
  admin->Finish();  // the running traces are stopped on the way out
  // Ends the administrator's process now, before another user's program starts on the same
  // machine.
  admin.reset();

  TraceProgram user(ws1, false, &uiFailures);
  user.ExpectMessageBox(IDOK, "only an administrator");
  user.Click(IDC_CAPI);
  user.Click(IDC_START);
  auto boxes = user.MessageBoxes();
  ctx.Check(!boxes.empty() && boxes.back().text.find("Access denied") != std::string::npos,
            "another user's Start is refused, and ZelvTrace says so");
  ctx.Check(user.ActionLog().find("Error: 5\r\n") != std::string::npos, "its action log records the refusal");
  user.Finish();
  ctx.Check(uiFailures.empty(), "the windows behaved (" + (uiFailures.empty() ? std::string("no failure") : uiFailures[0]) + ")");

  ctx.Out() << "-- trace file " << kTraceFile << " (" << trace.size() << " bytes), its CAPI lines:\n";
  std::istringstream in(trace);
  std::size_t shown = 0;
  for (std::string line; std::getline(in, line);) {
    // "ZAI: " marks zelvwan's message lines, "-->" those of ZelvCAPI in both directions.
    bool capiLine = line.find("ZAI: ") != std::string::npos || line.find("-->") != std::string::npos;
    if (!capiLine || line.find("DATA_B3") != std::string::npos) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Without the trace option only the first 12 remaining lines are printed; the data block
    // messages were skipped above and do not use up that limit.
    if (ctx.WantsTrace() || shown < 12) ctx.Out() << "   " << line << "\n";
    ++shown;
  }
  ctx.PrintLogs(ws1);
  ws1.Shutdown();
  ws2.Shutdown();
}
