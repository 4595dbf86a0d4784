// A Windows program on the Win32 serial API against a zelvcom port: the
// communications functions become the driver's requests as Windows makes
// them, with the driver's answers as their results.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/Win32.h"
#include "windows/zelvcom/testing/ComBench.h"

namespace {

using zelvcom::testing::ComRig;

// The scope makes Win32 calls in the test body run as the process hyperterm.exe on the rig's
// machine. The members depend on each other in this order, and the scope is left before the rig
// goes.
class SerialApi : public ::testing::Test {
 protected:
  SerialApi() : process_(rig_.machine.StartProcess("hyperterm.exe")), scope_(&rig_.machine, &process_) {}
  HANDLE Open(DWORD flags = 0) {
    return CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  // Ends at the first read that brings nothing, so the port's timeouts must let a read on an empty
  // queue return at once.
  std::string ReadAll(HANDLE h) {
    char buffer[256];
    DWORD n = 0;
    std::string out;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n) out.append(buffer, n);
    return out;
  }
  ComRig rig_;
  emu::Process& process_;
  emu::ContextScope scope_;
};

TEST_F(SerialApi, StateTimeoutsReadAndWrite) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);  // one application per port
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  DCB dcb{};
  ASSERT_TRUE(GetCommState(h, &dcb));
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
  EXPECT_TRUE(dcb.fOutxCtsFlow);
  EXPECT_TRUE(dcb.fAbortOnError);

  DCB bad = dcb;
  bad.ByteSize = 9;
  EXPECT_FALSE(SetCommState(h, &bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Reads the state again to show that a refused change leaves the port as it was.
  DCB now{};
  ASSERT_TRUE(GetCommState(h, &now));
  EXPECT_EQ(now.ByteSize, 8);

  dcb.BaudRate = CBR_19200;
  dcb.fOutxCtsFlow = 0;
  ASSERT_TRUE(SetCommState(h, &dcb));
  ASSERT_TRUE(GetCommState(h, &now));
  EXPECT_EQ(now.BaudRate, 19200u);
  EXPECT_FALSE(now.fOutxCtsFlow);
  DWORD modem = 0;
  ASSERT_TRUE(GetCommModemStatus(h, &modem));
  EXPECT_EQ(modem & (MS_CTS_ON | MS_DSR_ON), MS_CTS_ON | MS_DSR_ON);

  // MAXDWORD with two zeros makes a read return immediately with whatever is queued, even nothing.
  // ReadAll further down relies on this.
  COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(h, &t));
  COMMTIMEOUTS back{};
  ASSERT_TRUE(GetCommTimeouts(h, &back));
  EXPECT_EQ(back.ReadIntervalTimeout, MAXDWORD);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "ATX0I1\r", 7, &written, nullptr));
  EXPECT_EQ(written, 7u);
  COMSTAT stat{};
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(h, &errors, &stat));
  // 7 characters for the line with 255 and 6 for the one with OK; the command itself isn't echoed.
  EXPECT_EQ(stat.cbInQue, 13u);
  EXPECT_EQ(ReadAll(h), "\r\n255\r\n\r\nOK\r\n");
  // Puts the 6 characters of an answer into the queue, so that the purge has something to discard.
  ASSERT_TRUE(WriteFile(h, "AT\r", 3, &written, nullptr));
  ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR));
  ASSERT_TRUE(ClearCommError(h, &errors, &stat));
  EXPECT_EQ(stat.cbInQue, 0u);
  EXPECT_TRUE(FlushFileBuffers(h));
  // A purge that names no queue is an invalid parameter, not a request without effect.
  EXPECT_FALSE(PurgeComm(h, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  COMMPROP prop{};
  ASSERT_TRUE(GetCommProperties(h, &prop));
  EXPECT_EQ(prop.dwCurrentRxQueue, 4096u);
  ASSERT_TRUE(SetupComm(h, 16384, 4096));
  ASSERT_TRUE(GetCommProperties(h, &prop));
  EXPECT_EQ(prop.dwCurrentRxQueue, 16384u);
  CloseHandle(h);
  EXPECT_EQ(CreateFileA("\\\\.\\COM9", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SerialApi, OverlappedWaitCommEventAndEscapeFunctions) {
  HANDLE h = Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR | EV_DSR));
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(h, &mask));
  EXPECT_EQ(mask, EV_RXCHAR | EV_DSR);
  OVERLAPPED wait{};
  wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD events = 0;
  // Nothing has happened yet, so the wait stays pending. The driver fills in events when it
  // completes, which is why variable and OVERLAPPED have to live until then.
  EXPECT_FALSE(WaitCommEvent(h, &events, &wait));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_TRUE(EscapeCommFunction(h, SETDTR));  // DTR on: DSR changes
  DWORD n = 0;
  ASSERT_TRUE(GetOverlappedResult(h, &wait, &n, TRUE));
  EXPECT_EQ(events, EV_DSR);
  // The result is the event mask, one DWORD, hence 4 bytes.
  EXPECT_EQ(n, 4u);

  OVERLAPPED io{};
  io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A wait reports once; the next event needs a new call. The structure can be used again because
  // the first wait is complete.
  EXPECT_FALSE(WaitCommEvent(h, &events, &wait));
  ASSERT_TRUE(WriteFile(h, "AT\r", 3, &n, &io));
  ASSERT_TRUE(GetOverlappedResult(h, &wait, &n, TRUE));
  EXPECT_EQ(events, EV_RXCHAR);
  char buffer[16] = {};
  // Immediate success and a pending read are both accepted, as overlapped I/O allows either; the
  // next line collects the result in both cases.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, &io) || GetLastError() == ERROR_IO_PENDING);
  ASSERT_TRUE(GetOverlappedResult(h, &io, &n, TRUE));
  // The read asked for 16 bytes and completes with the 6 of the answer.
  EXPECT_EQ(std::string(buffer, n), "\r\nOK\r\n");
  EXPECT_FALSE(EscapeCommFunction(h, 42));
  ASSERT_TRUE(TransmitCommChar(h, 'A'));  // into the command line like a write
  CloseHandle(wait.hEvent);
  CloseHandle(io.hEvent);
  CloseHandle(h);
}

}  // namespace
