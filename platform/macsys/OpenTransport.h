#pragma once
// Open Transport on the world's network: internet address texts, the
// default interface's information, the name resolver, and UDP endpoints
// (bind, send and receive datagrams, option management, cancel of a blocked
// call). Endpoints work synchronously; in blocking mode a receive waits on
// the world's clock until a datagram arrives or the call is cancelled.
#include <cstddef>

#include "platform/cf/MacTypes.h"

using InetHost = UInt32;
using InetPort = UInt16;
using OTResult = SInt32;
using OTFlags = UInt32;
using OTOpenFlags = UInt32;
using OTByteCount = UInt32;
using OTXTILevel = UInt32;
using OTXTIName = UInt32;

enum : OSStatus {
  kOTBadAddressErr = -3150,
  kOTBadOptionErr = -3151,
  kOTBadReferenceErr = -3153,
  kOTOutStateErr = -3155,
  kOTBufferOverflowErr = -3160,
  kOTNoDataErr = -3162,
  kOTBadNameErr = -3170,
  kOTCanceledErr = -3180,
  kOTNotFoundErr = -3201,
  kOTAddressBusyErr = -3247,  // the port is bound already
  kETIMEDOUTErr = -3260,
};

enum : UInt16 { AF_INET_OT = 2 };
constexpr SInt32 kDefaultInetInterface = -1;
constexpr OTXTILevel INET_IP = 0;
constexpr OTXTILevel INET_UDP = 0x11;
constexpr OTXTIName IP_BROADCAST = 0x20;
enum : UInt32 { T_NEGOTIATE = 0x0004, T_SUCCESS = 0x0020, T_FAILURE = 0x0040, T_NOTSUPPORT = 0x0100 };

struct InetAddress {
  UInt16 fAddressType = AF_INET_OT;
  InetPort fPort = 0;
  InetHost fHost = 0;
  UInt8 fUnused[8] = {};
};

struct TNetbuf {
  OTByteCount maxlen = 0;
  OTByteCount len = 0;
  UInt8* buf = nullptr;
};

struct TBind {
  TNetbuf addr;
  OTByteCount qlen = 0;
};

struct TUnitData {
  TNetbuf addr;
  TNetbuf opt;
  TNetbuf udata;
};

// One option of an option request: its length (header and value), level,
// name, status on return, and a 32-bit value.
struct TOption {
  OTByteCount len = sizeof(TOption);
  OTXTILevel level = 0;
  OTXTIName name = 0;
  UInt32 status = 0;
  UInt32 value[1] = {0};
};
constexpr OTByteCount kOTOneByteOptionSize = sizeof(TOption);

struct TOptMgmt {
  TNetbuf opt;
  OTFlags flags = 0;
};

struct InetInterfaceInfo {
  InetHost fAddress = 0;
  InetHost fNetmask = 0;
  InetHost fBroadcastAddr = 0;
  InetHost fDefaultGatewayAddr = 0;
  InetHost fDNSAddr = 0;
};

constexpr std::size_t kMaxHostAddrs = 10;
struct InetHostInfo {
  char name[256] = {};
  InetHost addrs[kMaxHostAddrs] = {};
};

struct OTConfiguration;
struct OTEndpoint;
struct OTInternetServices;
using OTConfigurationRef = OTConfiguration*;
using EndpointRef = OTEndpoint*;
using InetSvcRef = OTInternetServices*;
constexpr EndpointRef kOTInvalidEndpointRef = nullptr;

OSStatus InitOpenTransport();
// "udp" or "tcp"; consumed by the open call.
OTConfigurationRef OTCreateConfiguration(const char* path);
EndpointRef OTOpenEndpoint(OTConfigurationRef config, OTOpenFlags flags, void* info, OSStatus* err);
OSStatus OTCloseProvider(EndpointRef ref);
OSStatus OTSetBlocking(EndpointRef ref);
OSStatus OTSetNonBlocking(EndpointRef ref);
// An InetAddress in req's addr (port 0: any free port); the bound address
// into ret. kOTAddressBusyErr when the port is taken on this host.
OSStatus OTBind(EndpointRef ref, TBind* req, TBind* ret);
OSStatus OTUnbind(EndpointRef ref);
// To the InetAddress in addr; a broadcast address reaches every host's port.
OSStatus OTSndUData(EndpointRef ref, TUnitData* data);
// The next datagram: the sender into addr, the bytes into udata (cut at
// maxlen). Blocking, it waits; non-blocking, kOTNoDataErr when none is there.
OSStatus OTRcvUData(EndpointRef ref, TUnitData* data, OTFlags* flags);
// Negotiates the options of req (IP_BROADCAST at INET_IP or INET_UDP); the
// options with their status into ret.
OSStatus OTOptionManagement(EndpointRef ref, TOptMgmt* req, TOptMgmt* ret);
// A call blocked on the endpoint returns the given error.
OSStatus OTCancelSynchronousCalls(EndpointRef ref, OSStatus err);

// The default interface (kDefaultInetInterface or 0): this machine's host on
// the world's network; kOTNotFoundErr for another index or without a host.
OSStatus OTInetGetInterfaceInfo(InetInterfaceInfo* info, SInt32 index);

InetSvcRef OTOpenInternetServices(OTConfigurationRef config, OTOpenFlags flags, OSStatus* err);
OSStatus OTCloseInternetServices(InetSvcRef ref);
// A dotted address, or a host name of the network; kOTBadNameErr when
// nothing answers to it.
OSStatus OTInetStringToAddress(InetSvcRef ref, const char* name, InetHostInfo* info);

// A dotted decimal address "a.b.c.d" (each part 0 to 255, nothing after it)
// as a host address, most significant part first.
OSStatus OTInetStringToHost(const char* text, InetHost* host);
