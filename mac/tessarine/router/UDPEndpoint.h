#pragma once
// The receiving side of router discovery: an Open Transport UDP endpoint
// and the cooperative thread that blocks on it and hands every datagram to
// its listener as 'UDPD' with a TUDPRemoteData ('AIUE' when the port is in
// use, 'Died' when the thread ends).
#include <memory>

#include "mac/tessarine/router/UDPDiscovery.h"
#include "platform/macsys/OpenTransport.h"
#include "platform/powerplant/LBroadcaster.h"
#include "platform/powerplant/PP_Types.h"

namespace tessarine {

constexpr MessageT msg_UDPData = FourCC("UDPD");
constexpr MessageT msg_UDPAddressInUse = FourCC("AIUE");
constexpr MessageT msg_UDPThreadDied = FourCC("Died");

class COpenTptUDPEndpoint {
 public:
  // Throws the open error when Open Transport gives no endpoint.
  COpenTptUDPEndpoint();
  ~COpenTptUDPEndpoint();
  COpenTptUDPEndpoint(const COpenTptUDPEndpoint&) = delete;
  COpenTptUDPEndpoint& operator=(const COpenTptUDPEndpoint&) = delete;

  EndpointRef GetEndpointRef() const { return mRef; }
  void SetQueueSends(bool queue) { mQueueSends = queue; }
  // On any local address; the port may be shared with another endpoint of
  // the host only where the network allows it.
  OSStatus Bind(UInt16 port);
  OSStatus Unbind();
  OSStatus SendPacketData(UInt32 host, UInt16 port, const void* data, UInt32 length);
  // Blocks until a datagram arrives (at most 256 bytes are kept) or the
  // operation is aborted.
  OSStatus ReceiveFrom(TUDPRemoteData& data);
  void AbortThreadOperation();

 private:
  EndpointRef mRef = kOTInvalidEndpointRef;
  bool mQueueSends = false;
};

class CUDPClientThread : public std::enable_shared_from_this<CUDPClientThread> {
 public:
  CUDPClientThread(std::shared_ptr<COpenTptUDPEndpoint> endpoint, UInt16 port, LListener* listener, bool broadcast);
  // Starts the thread and lets it run until it waits for its first datagram.
  // The thread holds the object while it runs.
  OSErr Resume();
  // Ends the receive loop: the blocked receive returns and the thread
  // unbinds and reports 'Died'.
  void Complete();
  // Nobody to report to any more (the listener is going).
  void DetachListener() { mListener = nullptr; }
  bool IsRunning() const { return mRunning; }

 private:
  static void* Entry(void* self);
  void Run();
  void Report(MessageT message, void* param);
  std::shared_ptr<COpenTptUDPEndpoint> mEndpoint;
  UInt16 mPort;
  LListener* mListener;
  bool mBroadcast;
  bool mRunning = true;
  // Set once the endpoint is bound (or could not be); shared, since the
  // thread may end and go while Resume still waits.
  std::shared_ptr<bool> mBound = std::make_shared<bool>(false);
};

}  // namespace tessarine
