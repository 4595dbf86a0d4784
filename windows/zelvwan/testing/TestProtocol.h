#pragma once
// A protocol driver for tests, built on the NDIS protocol side exactly as
// the protocol drivers of zelvwan use it: it opens every zelvwan adapter
// with the WAN medium, negotiates, registers as its driver number and, in
// the role of ZelvCAPI (driver 3) or zelvcom (driver 2), sends the requests
// those drivers send at bind (profiles, the supplementary-service listen or
// the manufacturer request, accept-MSN entries, LISTEN per controller). It
// records every status indication and sends CAPI messages with the
// put-message OID in the buffers those drivers use.
//
//   auto& capi = testing::TestProtocol::Register(machine, TestProtocolSettings::Capi());
//   auto& b = *capi.bindings[0];                 // one per adapter
//   capi.Send(b, message);                       // a CAPI message as the driver puts it
//   world.RunUntilIdle();
//   b.Messages();                                // the CAPI messages zelvwan indicated
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/ndis/Ndis.h"
#include "platform/world/Machine.h"
#include "platform/world/Time.h"
#include "windows/include/PrivateOid.h"

namespace zelvwan::testing {

enum class ProtocolRole {
  kCapi,  // as ZelvCAPI: driver 3
  kCom,   // as zelvcom: driver 2
};

struct MsnSetting {
  USHORT controller = 1;  // the adapter's controller (1 … count)
  std::string number;     // number text, "number|subaddress"
  USHORT port = 1;        // the COM number
  ULONG cipMask = 0x10016;
};

struct TestProtocolSettings {
  std::string name = "TestProt";
  ProtocolRole role = ProtocolRole::kCapi;
  USHORT driver = 0;  // 0: the role's number
  std::uint32_t negotiateRequest = 0;  // 0: the fixed request word
  bool listen = true;                  // send LISTEN for every controller at bind
  std::vector<MsnSetting> msns;        // accept-MSN entries sent at bind

  static TestProtocolSettings Capi(std::string name = "TestCapi") {
    TestProtocolSettings s;
    s.name = std::move(name);
    return s;
  }
  static TestProtocolSettings Com(std::vector<MsnSetting> msns = {}, std::string name = "TestCom") {
    TestProtocolSettings s;
    s.name = std::move(name);
    s.role = ProtocolRole::kCom;
    s.msns = std::move(msns);
    return s;
  }
};

struct ReceivedStatus {
  NDIS_STATUS status;
  std::vector<std::uint8_t> payload;
};

class TestProtocol;

struct TestBinding {
  TestProtocol* owner = nullptr;
  NDIS_HANDLE handle = nullptr;
  std::string device;
  NDIS_STATUS bindStatus = NDIS_STATUS_PENDING;
  std::uint32_t negotiateAnswer = 0;
  USHORT firstController = 0;
  USHORT controllerCount = 0;
  bool registrationPended = false;
  bool resetRunning = false;  // between the reset-start and reset-end indications
  std::vector<std::vector<std::uint8_t>> profiles;  // per controller, 64 octets
  std::vector<USHORT> listenInfo;                    // per controller
  std::vector<ReceivedStatus> statuses;              // in the order they came

  // The CAPI messages indicated for this driver (without the kind word),
  // and those of a command (0 for all).
  std::vector<std::vector<std::uint8_t>> Messages(USHORT command = 0) const;
  std::size_t Count(NDIS_STATUS status) const;
};

class TestProtocol {
 public:
  // Registers the protocol on the machine (up to four per machine); NDIS
  // binds it to every running adapter before this returns.
  static TestProtocol& Register(emu::Machine& machine, TestProtocolSettings settings);
  ~TestProtocol();

  USHORT Driver() const { return driver_; }
  const TestProtocolSettings& Settings() const { return settings_; }

  // A request as the drivers' senders make it: when it pends the caller
  // waits (the world runs, up to the timeout) for its completion. Not from
  // an event callback. bytes gets BytesRead or BytesWritten.
  NDIS_STATUS Request(TestBinding& binding, NDIS_REQUEST_TYPE type, NDIS_OID oid, std::vector<std::uint8_t>& buffer,
                      ULONG* bytes = nullptr, emu::Ticks timeout = 100 * emu::kSecond);
  NDIS_STATUS Set(TestBinding& binding, NDIS_OID oid, std::vector<std::uint8_t>& buffer, ULONG* bytes = nullptr) {
    return Request(binding, NdisRequestSetInformation, oid, buffer, bytes);
  }
  // Sends a CAPI message with OID_PRIVATE_CAPI_MESSAGE in the driver's
  // buffer (4,034 octets as ZelvCAPI, 4,122 as zelvcom); the ApplID becomes
  // the driver number unless keepApplId. Never waits: a pending request
  // keeps its buffer until it completes. The request's status.
  NDIS_STATUS Send(TestBinding& binding, const std::vector<std::uint8_t>& message, bool keepApplId = false);
  // Sends LISTEN for a global controller and waits: the Info of LISTEN_CONF,
  // or 0xFFFF when the request failed.
  USHORT Listen(TestBinding& binding, USHORT controller, ULONG infoMask, ULONG cipMask, ULONG cipMask2 = 0);
  // Unbinds as the drivers do: disconnect-all, then close.
  void Unbind(TestBinding& binding);

  // Called for every CAPI message indicated for this driver (at
  // DISPATCH_LEVEL, inside the indication): use Send to answer.
  std::function<void(TestBinding&, const std::vector<std::uint8_t>& message)> onMessage;
  // Called for every configuration block zelvwan relays to this driver
  // (the 2,576 octets behind the relay header), inside the indication.
  std::function<void(TestBinding&, const std::vector<std::uint8_t>& block)> onConfigBlock;

  std::vector<std::unique_ptr<TestBinding>> bindings;
  NDIS_HANDLE handle = nullptr;
  bool recordStatuses = true;  // keep every indication in the binding's statuses
  std::size_t indications = 0;  // status indications received

  // The handlers NDIS calls (the slot chooses the protocol).
  void BindAdapter(PNDIS_STATUS status, NDIS_HANDLE bindContext, PNDIS_STRING deviceName);
  void UnbindAdapter(PNDIS_STATUS status, TestBinding& binding);
  void RequestComplete(TestBinding& binding, PNDIS_REQUEST request, NDIS_STATUS status);
  void StatusIndication(TestBinding& binding, NDIS_STATUS status, PVOID buffer, UINT size);

 private:
  struct InFlight {
    NDIS_REQUEST request{};
    std::vector<std::uint8_t> buffer;
    bool done = false;
    NDIS_STATUS status = NDIS_STATUS_PENDING;
    bool detached = false;  // nobody waits: dropped at completion
  };
  TestProtocol() = default;
  void BindSequence(TestBinding& b);

  TestProtocolSettings settings_;
  USHORT driver_ = 3;
  std::list<InFlight> inFlight_;
  std::u16string nameText_;
};

}  // namespace zelvwan::testing
