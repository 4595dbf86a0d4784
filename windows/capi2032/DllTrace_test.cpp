// The library trace: debugger output, trace file, hex lines, the mutex.
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/WaitObjects.h"
#include "windows/capi2032/CapiDll.h"
#include "windows/capi2032/testing/CapiLibTesting.h"
#include "windows/capitrace/Capi.h"

namespace capi2032 {
namespace {

using namespace capi;
using testing::CapiLibTest;

// These tests switch trace bits on, drive the library through its exports or call DBGPrint
// directly, and then compare the debugger output and the trace file. The fixture installs the
// device for each test, while the trace value has to be written before a Load, because loading is
// what reads it. StartsWithHead checks the shape of the varying thread and time fields, so that
// only the text after them is compared exactly. Tests that need a clean start clear the debugger
// output after loading, since attaching can itself write lines.
class DllTrace : public CapiLibTest {
 protected:
  DllTrace() { InstallDevice(); }
  std::string TraceFile() {
    // A trace file that was never created reads as an empty string, which the tests use as proof
    // that nothing was written.
    std::ifstream in(t.machine.HostPath(kTraceFile), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool StartsWithHead(const std::string& line, const std::string& rest) {
    // "CDLL: T:<hex> hh:mm:ss.mmm " then the text
    auto at = line.find(' ', 8);
    // The search starts at 8 to pass the blank inside "CDLL: T:". From the blank after the thread
    // number, the colon is 3 on, the point 9 and the text 14: with thread 1a4 the blank is at 11
    // and the text at 25.
    return line.rfind("CDLL: T:", 0) == 0 && at != std::string::npos && line.size() > at + 14 &&
           line[at + 3] == ':' && line[at + 9] == '.' && line.compare(at + 14, rest.size(), rest) == 0;
  }
};

TEST_F(DllTrace, InformationLinesGoToTheDebuggerOnly) {
  // Bit 31 is clear, so the lines must reach the debugger and the file must stay empty.
  SetTraceValue(0x8);
  HMODULE h = Load();
  DWORD applId = 0;
  ASSERT_EQ(CAPI_REGISTER(1024, 1, 7, 2048, &applId), 0u);
  std::vector<std::string> lines = Debugger();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(StartsWithHead(lines[0], "DLL_PROCESS_ATTACH\r\n")) << lines[0];
  bool sawRegister = false;
  for (const auto& l : lines) sawRegister |= l.find("CAPI_REGISTER appl id = 1.") != std::string::npos;
  EXPECT_TRUE(sawRegister);
  EXPECT_TRUE(TraceFile().empty());
  FreeLibrary(h);
}

TEST_F(DllTrace, DecodedMessagesGoToTheTraceFile) {
  // The file bit and the message bit only: information lines stay off, so the first line in the
  // file is the decoded PUT.
  SetTraceValue(0x80008000);
  Load();
  DWORD applId = 0;
  ASSERT_EQ(CAPI_REGISTER(1024, 1, 7, 2048, &applId), 0u);
  std::vector<std::uint8_t> listen(26);
  MessageWriter w(listen.data(), listen.size());
  // Eight octets of header, four values of four octets and two empty structures of one octet each
  // make the 26 that the trace must show.
  w.Begin(static_cast<std::uint16_t>(applId), kListenReq, 3).U32(1).U32(0).U32(4).U32(0).EmptyStruct().EmptyStruct();
  w.Finish();
  ASSERT_EQ(CAPI_PUT_MESSAGE(applId, listen.data()), 0u);
  void* m = nullptr;
  // Nothing is delivered by hand here; the fake driver answers the request with the message this
  // call fetches.
  ASSERT_EQ(CAPI_GET_MESSAGE(applId, &m), 0u);
  std::string file = TraceFile();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < file.size();) {
    std::size_t end = file.find("\r\n", at);
    lines.push_back(file.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(StartsWithHead(lines[0], "PUT: Appl-ID: 1 ; MsgLen: 26 ; MsgNo: 3")) << lines[0];
  // The exact match also shows that no form feed from the decoder's separator is left in the file.
  EXPECT_EQ(lines[1], "CAPI Command: LISTEN ($5) ; Subcommand: REQ ($80)");
  // The PUT may take several lines, so the GET is searched for and not expected at a fixed index.
  auto get = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("GET: ") != std::string::npos; });
  ASSERT_NE(get, lines.end());
  EXPECT_NE(get->find("MsgLen: 14"), std::string::npos);
  EXPECT_TRUE(Debugger().empty());
}

TEST_F(DllTrace, DataOfADataB3IndAsHexLines) {
  SetTraceValue(0x10);
  Load();
  DWORD applId = 0;
  ASSERT_EQ(CAPI_REGISTER(1024, 1, 7, 2048, &applId), 0u);
  std::vector<std::uint8_t> data(20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x41 + i);
  // Replaces the letter D with an unprintable octet, which the text column has to show as a point.
  data[3] = 0x07;
  ASSERT_TRUE(testing::FakeCapiDeliver(machine(), static_cast<std::uint16_t>(applId), DataInd(0x10101, 1, data)));
  void* m = nullptr;
  ASSERT_EQ(CAPI_GET_MESSAGE(applId, &m), 0u);
  std::vector<std::string> lines = Debugger();
  // 20 octets need two lines, and with only the data bit set nothing else may appear.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(StartsWithHead(lines[0], "$000: 41 42 43 07 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50    ABC.EFGHIJKLMNOP\r\n"))
      << lines[0];
  // Missing positions take three blanks each, so that the text column lines up.
  EXPECT_TRUE(StartsWithHead(lines[1], "$010: 51 52 53 54 " + std::string(12 * 3, ' ') + "   QRST\r\n")) << lines[1];
}

TEST_F(DllTrace, ALineThatCannotHaveTheMutexIsNotWritten) {
  // Information lines, sent to the file.
  SetTraceValue(0x80000008);
  Load();
  emu::win32::ClearDebuggerOutput(machine());
  std::string before = TraceFile();
  // Another process holds the trace mutex.
  emu::Process& holder = InProcess("holder.exe", [&] {
    HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kTraceMutexName);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  });
  emu::Ticks start = t.world.Now();
  DBGPrint(kTraceInfo, "lost line");
  // The wait runs on the emulated clock and must last the full 5000 ms before the line is given
  // up.
  EXPECT_EQ(t.world.Now() - start, 5 * emu::kSecond);
  EXPECT_EQ(TraceFile(), before);
  // The complaint alone reaches the debugger; the lost line is not diverted there.
  EXPECT_EQ(Debugger(), std::vector<std::string>{"DBGPrint: WaitForSingleObject(hMutex) failed"});
  // The holder's end abandons the mutex; the next line takes it.
  t.machine.EndProcess(holder);
  // This wait ends as abandoned, which has to count as owning the mutex.
  DBGPrint(kTraceInfo, "next line");
  EXPECT_NE(TraceFile().find("next line\r\n"), std::string::npos);
}

TEST_F(DllTrace, EveryLoadRereadsTheTraceValueForAllProcesses) {
  // Stays loaded throughout, so the later change can reach this process only through the shared
  // section.
  Load();
  emu::win32::ClearDebuggerOutput(machine());
  DBGPrint(kTraceInfo, "before");
  EXPECT_TRUE(Debugger().empty());
  // A trace program writes the value, then loads and frees the library once.
  SetTraceValue(0x8);
  // The attach of the other process rereads the value; its detach must not undo that.
  InProcess("ztrace.exe", [&] { FreeLibrary(Load()); });
  emu::win32::ClearDebuggerOutput(machine());
  DBGPrint(kTraceInfo, "after");
  ASSERT_EQ(Debugger().size(), 1u);
  EXPECT_NE(Debugger()[0].find("after"), std::string::npos);
}

TEST_F(DllTrace, LongLinesAreCut) {
  SetTraceValue(0x8);
  Load();
  emu::win32::ClearDebuggerOutput(machine());
  // The text is about four times the line buffer.
  DBGPrint(kTraceInfo, "%s", std::string(2000, 'x').c_str());
  std::vector<std::string> lines = Debugger();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 512u);
  // The cut falls in the text, never in the line end.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "x\r\n");
}

}  // namespace
}  // namespace capi2032
