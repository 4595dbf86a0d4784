#pragma once
// A CAPI application in the lab on a test protocol driver's binding (the
// driver 3 form of ZelvCAPI): it places or takes one call at a time with
// B1 64 kbit/s HDLC, B2 X.75 and B3 transparent, answers every indication
// that needs a response, sends DATA_B3 blocks, can echo what it receives,
// and records what it saw.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "windows/zelvwan/testing/TestProtocol.h"

namespace lab::windows {

class CapiCall {
 public:
  // With own, the call takes every message of the protocol's driver;
  // without, the caller hands it its messages (CapiCalls).
  CapiCall(zelvwan::testing::TestProtocol& protocol, zelvwan::testing::TestBinding& binding, bool own = true,
           std::uint16_t firstNumber = 100);

  bool answer = true;   // CONNECT_IND is accepted (else rejected with 3, user busy)
  bool echo = false;    // every received block is sent back

  // CONNECT_REQ from the binding's first controller, CIP 2 (unrestricted digital).
  void Dial(const std::string& number);
  // Queues a block: it leaves as a DATA_B3_REQ with the data behind it
  // while fewer than `window` blocks wait for their DATA_B3_CONF.
  void Send(const std::vector<std::uint8_t>& data);
  int window = 7;
  // DISCONNECT_REQ for the call.
  void HangUp();

  std::uint32_t plci = 0;
  std::uint32_t ncci = 0;
  bool b3Up = false;
  bool ended = false;
  std::uint16_t connectInfo = 0;        // Info of CONNECT_CONF
  std::uint16_t disconnectReason = 0;   // Reason of DISCONNECT_IND
  std::uint16_t disconnectNumber = 0;   // its message number
  std::uint64_t bytesReceived = 0;
  int blocksReceived = 0;
  int blocksConfirmed = 0;
  int offered = 0;  // CONNECT_INDs
  std::vector<std::uint16_t> commands;  // command words of every message, in order
  std::uint16_t dialNumber = 0;         // message number of the CONNECT_REQ
  bool used = false;                    // dialled or offered a call

  void Handle(const std::vector<std::uint8_t>& message);

 private:
  void Put(const std::vector<std::uint8_t>& message);
  void Pump();
  std::vector<std::vector<std::uint8_t>> queued_;
  int inFlight_ = 0;
  zelvwan::testing::TestProtocol& protocol_;
  zelvwan::testing::TestBinding& binding_;
  std::uint16_t number_ = 100;
  std::uint16_t handle_ = 1;
};

// Many calls on one binding at once: each message goes to its call (by
// PLCI, CONNECT_CONF by the request's message number, a CONNECT_IND to the
// next call not used yet).
class CapiCalls {
 public:
  CapiCalls(zelvwan::testing::TestProtocol& protocol, zelvwan::testing::TestBinding& binding, int count);
  std::vector<std::unique_ptr<CapiCall>> calls;
  int unrouted = 0;  // messages other than MANUFACTURER no call took
};

}  // namespace lab::windows
