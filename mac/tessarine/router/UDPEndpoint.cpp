/*
 * Receives UDP datagrams through Open Transport in a cooperative thread and passes them to a
 * listener. Resume creates the thread, Entry keeps the object alive around Run, and Run binds,
 * loops over ReceiveFrom, unbinds and reports its end. mBound tells Resume that binding was tried,
 * and mRunning, cleared by Complete, stops the loop.
 */
#include "mac/tessarine/router/UDPEndpoint.h"

#include "platform/carbon/Threads.h"
#include "platform/powerplant/LBroadcaster.h"

namespace tessarine {

COpenTptUDPEndpoint::COpenTptUDPEndpoint() {
  OSStatus err = noErr;
  mRef = OTOpenEndpoint(OTCreateConfiguration("udp"), 0, nullptr, &err);
  // A missing endpoint without an error code still has to throw something other than noErr, hence
  // the substitute.
  if (err != noErr || !mRef) throw static_cast<ExceptionCode>(err != noErr ? err : kOTNotFoundErr);
}

COpenTptUDPEndpoint::~COpenTptUDPEndpoint() {
  if (mRef) OTCloseProvider(mRef);
}

OSStatus COpenTptUDPEndpoint::Bind(UInt16 port) {
  InetAddress local;
  local.fPort = port;
  TBind request;
  request.addr = {sizeof local, sizeof local, reinterpret_cast<UInt8*>(&local)};
  return OTBind(mRef, &request, nullptr);
}

OSStatus COpenTptUDPEndpoint::Unbind() { return OTUnbind(mRef); }

OSStatus COpenTptUDPEndpoint::SendPacketData(UInt32 host, UInt16 port, const void* data, UInt32 length) {
  InetAddress to;
  to.fHost = host;
  to.fPort = port;
  TUnitData unit;
  unit.addr = {sizeof to, sizeof to, reinterpret_cast<UInt8*>(&to)};
  // The buffer descriptor takes a non-const pointer even for sending, so the const is cast away.
  unit.udata = {length, length, static_cast<UInt8*>(const_cast<void*>(data))};
  return OTSndUData(mRef, &unit);
}

OSStatus COpenTptUDPEndpoint::ReceiveFrom(TUDPRemoteData& data) {
  InetAddress from;
  TUnitData unit;
  // The length starts at 0 here because receiving fills it in; only the capacity is given.
  unit.addr = {sizeof from, 0, reinterpret_cast<UInt8*>(&from)};
  unit.udata = {static_cast<OTByteCount>(data.buffer.size()), 0, data.buffer.data()};
  OTSetBlocking(mRef);
  OSStatus err = OTRcvUData(mRef, &unit, nullptr);
  if (err != noErr) return err;
  // Sender and length are set only after success; on an error the caller's old values remain.
  data.host = from.fHost;
  data.port = from.fPort;
  data.length = unit.udata.len;
  return noErr;
}

void COpenTptUDPEndpoint::AbortThreadOperation() { OTCancelSynchronousCalls(mRef, kOTCanceledErr); }

CUDPClientThread::CUDPClientThread(std::shared_ptr<COpenTptUDPEndpoint> endpoint, UInt16 port, LListener* listener,
                                   bool broadcast)
    : mEndpoint(std::move(endpoint)), mPort(port), mListener(listener), mBroadcast(broadcast) {}

OSErr CUDPClientThread::Resume() {
  std::shared_ptr<bool> bound = mBound;
  // The thread entry takes one raw pointer, so a shared pointer on the heap carries the ownership.
  // Entry frees it; when no thread starts, it must be deleted here. The object must itself already
  // be owned by a shared_ptr.
  auto* hold = new std::shared_ptr<CUDPClientThread>(shared_from_this());
  if (OSErr err = NewThread(kCooperativeThread, &Entry, hold, 0, 0, nullptr, nullptr)) {
    delete hold;
    return err;
  }
  // The first sends go out on the bound endpoint.
  for (int turn = 0; turn < 64 && !*bound; ++turn) YieldToAnyThread();
  return noErr;
}

void* CUDPClientThread::Entry(void* param) {
  // Released when Run returns, which may destroy the thread object, so nothing may touch it
  // afterwards.
  std::unique_ptr<std::shared_ptr<CUDPClientThread>> hold(static_cast<std::shared_ptr<CUDPClientThread>*>(param));
  (*hold)->Run();
  return nullptr;
}

void CUDPClientThread::Report(MessageT message, void* param) {
  if (mListener) mListener->ListenToMessage(message, param);
}

void CUDPClientThread::Complete() {
  if (!mRunning) return;
  // Cleared before the abort, so the loop finds it false however the blocked receive returns.
  mRunning = false;
  mEndpoint->AbortThreadOperation();
}

void CUDPClientThread::Run() {
  if (mBroadcast) {
    TOption option;
    option.level = INET_UDP;
    option.name = IP_BROADCAST;
    option.value[0] = 1;
    TOptMgmt request, result;
    request.opt = {sizeof option, sizeof option, reinterpret_cast<UInt8*>(&option)};
    request.flags = T_NEGOTIATE;
    result.opt = {sizeof option, 0, reinterpret_cast<UInt8*>(&option)};
    OTOptionManagement(mEndpoint->GetEndpointRef(), &request, &result);
  }
  // Whatever the result, mBound is set next, or Resume would use up all its turns after a failed
  // bind.
  OSStatus err = mEndpoint->Bind(mPort);
  *mBound = true;
  if (err == kOTAddressBusyErr) {
    Report(msg_UDPAddressInUse, this);
  } else if (err == noErr) {
    while (mRunning) {
      // Lives for one turn of the loop, so a listener must copy what it wants to keep.
      TUDPRemoteData data;
      err = mEndpoint->ReceiveFrom(data);
      // A timeout is no failure: the loop only looks at mRunning again.
      if (err == kETIMEDOUTErr) continue;
      if (err != noErr) break;
      Report(msg_UDPData, &data);
    }
  }
  mEndpoint->Unbind();
  // Cleared before the last report, so a listener asking IsRunning then gets false.
  mRunning = false;
  Report(msg_UDPThreadDied, this);
}

}  // namespace tessarine
