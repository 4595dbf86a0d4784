/*
 * Carries Open Transport calls over to the emulated world's network. Handles are raw pointers kept
 * in a registry of the current process, and calls look a handle up there before they use it. A UDP
 * endpoint is opened, bound to a port of this machine's host, used for datagrams, then unbound or
 * closed. A blocking receive parks in the world until a datagram, a cancel, an unbind or a close
 * wakes it. The resolver part turns dotted texts or host names into addresses.
 */
#include "platform/macsys/OpenTransport.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string>

#include "platform/world/Network.h"
#include "platform/world/World.h"

struct OTConfiguration {
  std::string path;
};

struct OTEndpoint {
  // A "tcp" endpoint can be opened, but OTBind refuses it, so it never gets a port.
  bool udp = true;
  bool blocking = true;
  bool broadcast = false;
  // Null while unbound; the calls take this as the endpoint's bound state.
  std::shared_ptr<emu::net::UdpPort> port;
  OSStatus cancelled = noErr;  // the error a blocked call returns when cancelled
  // True only while a receive is parked; a cancel at any other time has no effect.
  bool waiting = false;
  // Tells a parked receive, which still owns the object, that its handle has gone.
  bool closed = false;
};

// Has no content: the address alone is the handle.
struct OTInternetServices {};

namespace {

// Endpoints are shared with a call blocked on them, so that closing one
// from another thread leaves the waiting call something to return from.
struct TOTState {
  std::map<OTEndpoint*, std::shared_ptr<OTEndpoint>> endpoints;
  std::set<OTInternetServices*> services;
  // Services are plain pointers, so those never closed are deleted here; endpoints go with their
  // shared pointers.
  ~TOTState() {
    for (OTInternetServices* s : services) delete s;
  }
};

// Code running outside a process falls back to a registry of the machine.
TOTState& State() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<TOTState>("macsys.ot");
  return emu::ThisMachine().Local<TOTState>("macsys.ot");
}

emu::net::Network* Net() {
  emu::World* w = emu::World::Current();
  return w ? &w->Net() : nullptr;
}

std::optional<emu::net::Address> OwnHost() {
  emu::net::Network* n = Net();
  return n ? n->AddressOf(emu::ThisMachine()) : std::nullopt;
}

// Looks the pointer up without dereferencing it, so a handle that was closed yields null instead
// of a read of freed memory.
OTEndpoint* Valid(EndpointRef ref) { return ref && State().endpoints.count(ref) ? ref : nullptr; }

// Copies instead of casting, since the caller's byte buffer need not be aligned. A missing buffer,
// fewer than 16 bytes or another address family gives false.
bool ReadInet(const TNetbuf& b, InetAddress* out) {
  if (!b.buf || b.len < sizeof(InetAddress)) return false;
  std::memcpy(out, b.buf, sizeof *out);
  return out->fAddressType == AF_INET_OT;
}

// An address that does not fit is dropped with length 0; the calling operation still succeeds.
void WriteInet(TNetbuf& b, InetHost host, InetPort port) {
  if (!b.buf || b.maxlen < sizeof(InetAddress)) {
    b.len = 0;
    return;
  }
  InetAddress a;
  a.fHost = host;
  a.fPort = port;
  std::memcpy(b.buf, &a, sizeof a);
  b.len = sizeof a;
}

}  // namespace

OSStatus InitOpenTransport() { return emu::World::Current() ? OSStatus{noErr} : OSStatus{kOTNotFoundErr}; }

OTConfigurationRef OTCreateConfiguration(const char* path) { return path ? new OTConfiguration{path} : nullptr; }

EndpointRef OTOpenEndpoint(OTConfigurationRef config, OTOpenFlags, void*, OSStatus* err) {
  // Takes over the configuration at once, so it is freed on the error path too.
  std::unique_ptr<OTConfiguration> owned(config);
  OSStatus e = noErr;
  OTEndpoint* ref = nullptr;
  if (!config || (config->path != "udp" && config->path != "tcp")) {
    e = kOTBadNameErr;
  } else {
    auto e = std::make_shared<OTEndpoint>();
    e->udp = config->path == "udp";
    ref = e.get();
    State().endpoints[ref] = std::move(e);
  }
  if (err) *err = e;
  return ref;
}

// The fields are changed before the erase because the erase may destroy the endpoint. If a receive
// is parked on it, that call's own reference keeps it alive until it has seen the closed flag.
OSStatus OTCloseProvider(EndpointRef ref) {
  if (!Valid(ref)) return kOTBadReferenceErr;
  ref->closed = true;
  ref->port.reset();
  State().endpoints.erase(ref);
  return noErr;
}

OSStatus OTSetBlocking(EndpointRef ref) {
  if (!Valid(ref)) return kOTBadReferenceErr;
  ref->blocking = true;
  return noErr;
}

OSStatus OTSetNonBlocking(EndpointRef ref) {
  if (!Valid(ref)) return kOTBadReferenceErr;
  ref->blocking = false;
  return noErr;
}

OSStatus OTBind(EndpointRef ref, TBind* req, TBind* ret) {
  if (!Valid(ref)) return kOTBadReferenceErr;
  if (!ref->udp) return kOTBadOptionErr;
  if (ref->port) return kOTOutStateErr;
  InetAddress wanted;
  if (req && req->addr.len && !ReadInet(req->addr, &wanted)) return kOTBadAddressErr;
  // No address means host 0 and port 0: this machine's host and any free port.
  if (!req || !req->addr.len) wanted = InetAddress{};
  auto host = OwnHost();
  if (!host) return kOTNotFoundErr;
  if (wanted.fHost != 0 && wanted.fHost != *host) return kOTBadAddressErr;
  ref->port = Net()->BindUdp(*host, wanted.fPort);
  if (!ref->port) return kOTAddressBusyErr;
  // Reports the port really bound, which a caller that asked for port 0 cannot know otherwise.
  if (ret) WriteInet(ret->addr, *host, ref->port->LocalPort());
  return noErr;
}

OSStatus OTUnbind(EndpointRef ref) {
  if (!Valid(ref)) return kOTBadReferenceErr;
  if (!ref->port) return kOTOutStateErr;
  ref->port.reset();
  return noErr;
}

OSStatus OTSndUData(EndpointRef ref, TUnitData* data) {
  if (!Valid(ref)) return kOTBadReferenceErr;
  if (!ref->port) return kOTOutStateErr;
  InetAddress to;
  if (!data || !ReadInet(data->addr, &to)) return kOTBadAddressErr;
  // A null buffer is accepted with length 0, which sends an empty datagram.
  if (data->udata.len && !data->udata.buf) return kOTBadAddressErr;
  if (!ref->port->SendTo(to.fHost, to.fPort, {data->udata.buf, data->udata.len})) return kOTBufferOverflowErr;
  return noErr;
}

OSStatus OTRcvUData(EndpointRef ref, TUnitData* data, OTFlags* flags) {
  if (!Valid(ref)) return kOTBadReferenceErr;
  if (!ref->port) return kOTOutStateErr;
  if (!data) return kOTBadAddressErr;
  if (flags) *flags = 0;
  if (!ref->port->Readable()) {
    if (!ref->blocking) return kOTNoDataErr;
    // Keeps the endpoint alive when another thread closes it during the wait; the registry's
    // reference is gone by then.
    std::shared_ptr<OTEndpoint> hold = State().endpoints[ref];
    // An earlier cancel must not end this wait.
    ref->cancelled = noErr;
    ref->waiting = true;
    // A separate reference, because an unbind clears the endpoint's own port while the condition
    // still reads it.
    auto port = ref->port;
    emu::World::Current()->BlockUntil(
        [&hold, port] { return port->Readable() || hold->cancelled != noErr || hold->closed || !hold->port; });
    ref->waiting = false;
    // Tested first, since a close also clears the port and would otherwise look like an unbind.
    if (ref->closed) return kOTBadReferenceErr;
    if (ref->cancelled != noErr) {
      OSStatus e = ref->cancelled;
      ref->cancelled = noErr;
      return e;
    }
    if (!ref->port) return kOTOutStateErr;
  }
  auto d = ref->port->Take();
  WriteInet(data->addr, d->from, d->fromPort);
  // A datagram is taken whole: with 3 bytes and room for 2, len becomes 2 and the third byte is
  // lost.
  OTByteCount n = std::min<OTByteCount>(data->udata.maxlen, static_cast<OTByteCount>(d->data.size()));
  if (n && data->udata.buf) std::memcpy(data->udata.buf, d->data.data(), n);
  data->udata.len = data->udata.buf ? n : 0;
  data->opt.len = 0;
  return noErr;
}

OSStatus OTOptionManagement(EndpointRef ref, TOptMgmt* req, TOptMgmt* ret) {
  if (!Valid(ref)) return kOTBadReferenceErr;
  // One option is handled per request, the first in the buffer.
  if (!req || req->flags != T_NEGOTIATE || !req->opt.buf || req->opt.len < sizeof(TOption)) return kOTBadOptionErr;
  TOption option;
  std::memcpy(&option, req->opt.buf, sizeof option);
  if (option.len < sizeof(TOption) || option.len > req->opt.len) return kOTBadOptionErr;
  if (option.name == IP_BROADCAST && (option.level == INET_IP || option.level == INET_UDP)) {
    ref->broadcast = option.value[0] != 0;
    option.status = T_SUCCESS;
  } else {
    // An unknown option is no failure of the call: it returns noErr and the caller reads the
    // refusal in the status.
    option.status = T_NOTSUPPORT;
  }
  if (ret) {
    if (!ret->opt.buf || ret->opt.maxlen < sizeof option) return kOTBufferOverflowErr;
    std::memcpy(ret->opt.buf, &option, sizeof option);
    ret->opt.len = sizeof option;
    ret->flags = option.status;
  }
  return noErr;
}

OSStatus OTCancelSynchronousCalls(EndpointRef ref, OSStatus err) {
  if (!Valid(ref)) return kOTBadReferenceErr;
  // noErr in this field means "not cancelled", so a caller passing noErr gets kOTCanceledErr in
  // its place, or the wait would go on.
  if (ref->waiting) ref->cancelled = err == noErr ? kOTCanceledErr : err;
  return noErr;
}

OSStatus OTInetGetInterfaceInfo(InetInterfaceInfo* info, SInt32 index) {
  if (!info) return kOTBadAddressErr;
  if (index != kDefaultInetInterface && index != 0) return kOTNotFoundErr;
  auto host = OwnHost();
  if (!host) return kOTNotFoundErr;
  *info = InetInterfaceInfo{};
  info->fAddress = *host;
  info->fNetmask = Net()->NetmaskOf(*host);
  info->fBroadcastAddr = *host | ~info->fNetmask;
  return noErr;
}

InetSvcRef OTOpenInternetServices(OTConfigurationRef config, OTOpenFlags, OSStatus* err) {
  std::unique_ptr<OTConfiguration> owned(config);
  if (!Net()) {
    if (err) *err = kOTNotFoundErr;
    return nullptr;
  }
  auto* ref = new OTInternetServices;
  State().services.insert(ref);
  if (err) *err = noErr;
  return ref;
}

OSStatus OTCloseInternetServices(InetSvcRef ref) {
  if (!ref || !State().services.erase(ref)) return kOTBadReferenceErr;
  delete ref;
  return noErr;
}

OSStatus OTInetStringToAddress(InetSvcRef ref, const char* name, InetHostInfo* info) {
  if (!ref || !State().services.count(ref)) return kOTBadReferenceErr;
  if (!name || !info) return kOTBadNameErr;
  *info = InetHostInfo{};
  InetHost host = 0;
  // Dotted texts are tried first, so the network is asked only for real names.
  if (OTInetStringToHost(name, &host) != noErr) {
    auto found = Net()->Resolve(name);
    if (!found) return kOTBadNameErr;
    host = *found;
  }
  std::string canonical = Net()->NameOf(host);
  if (canonical.empty()) canonical = name;
  // The structure was zeroed above, so leaving out the last byte keeps a long name terminated.
  std::strncpy(info->name, canonical.c_str(), sizeof info->name - 1);
  info->addrs[0] = host;
  return noErr;
}

OSStatus OTInetStringToHost(const char* text, InetHost* host) {
  if (!text || !host) return kOTBadAddressErr;
  InetHost value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return kOTBadAddressErr;
    if (*p < '0' || *p > '9') return kOTBadAddressErr;
    unsigned n = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<unsigned>(*p++ - '0');
      // The digit limit rejects "0001" and the value limit "256"; together they also keep n from
      // overflowing on long input.
      if (++digits > 3 || n > 255) return kOTBadAddressErr;
    }
    value = value << 8 | n;
  }
  if (*p != '\0') return kOTBadAddressErr;
  *host = value;
  return noErr;
}
