#pragma once
// A VinShare sharing server: a host on the world's LAN that shares the ISDN
// lines of its own card (the card-side CAPI controller of sim/capicard)
// with clients over TCP.
//
// The protocol: every message is a 16-byte header of four little-endian
// u32 {message id, function, message number, total length}, then the
// payload. Connection control (id 0x37110): name request 1 -> 0x10001,
// protocol 2 -> 0x10002, user log-on 3 -> 0x10003 (0xF00D: no access),
// release of the last application 4 -> 0x10004 (logged off), controller
// information 5 -> 0x10005, detach 7 -> 0x10007 (and the server closes),
// server information 8 -> 0x10008 (160 bytes). CAPI calls (id 0x37010):
// functions 1-10 as the CAPI exports' ordinals, answered with 0x100 + the
// function; a WAIT_FOR_SIGNAL is answered once the application has a
// message. Answers carry the request's message number.
//
// Users: a connection is served beyond the name, protocol, log-on, detach
// and server-information requests only once a user it admits has logged on
// (one of its users, or anybody when guest access is on). A connection that
// asks for more without, or sends what the protocol does not have (a bad
// length, an unknown message id or function, a call for an application it
// did not register), is closed; its applications are released.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/world/Network.h"
#include "sim/capicard/Card.h"
#include "sim/isdn/Exchange.h"

namespace sim::vinshare {

struct ServerConfig {
  std::string hostName = "vinserver";  // on the LAN
  emu::net::Address address = 0;       // the host is added with this address
  std::uint16_t port = 1886;
  std::string name = "VINSHARE";       // in the name and information answers
  std::uint16_t serverId = 1;
  std::uint16_t osType = 1;              // 0 Mac OS, 1 Windows, 2 Linux
  std::uint32_t osVersion = 0x05000893;  // 5.0.2195
  std::uint16_t serverType = 1;          // 1 VinShare server, 2 Tarnis server
  std::uint32_t serverVersion = 0x02010167;
  std::uint16_t maxUsers = 0xFFFF;  // unlimited
  bool guestAccess = false;         // admit users not in the list
  std::vector<std::string> users;   // admitted user names, any case
  std::string manufacturer = "ZELVANOUR AG";
  std::uint32_t version[4] = {2, 0, 1, 367};
  std::uint32_t serial[2] = {0x30303031, 0x00363334};
  capicard::CardConfig card;
  // False: the address is that of a host already on the LAN (a workstation
  // the server runs on as a service).
  bool ownHost = true;
  // Whether a client at that address may connect; none: every one.
  std::function<bool(emu::net::Address)> admits;
  // Every line of the server's log as it is noted.
  std::function<void(const std::string&)> onLog;
};

class VinShareServer {
 public:
  // Adds the server's host to the world's network and plugs its card into
  // the lines (the exchange must outlive the server).
  VinShareServer(emu::World& world, isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines,
                 ServerConfig config);
  ~VinShareServer();
  VinShareServer(const VinShareServer&) = delete;
  VinShareServer& operator=(const VinShareServer&) = delete;

  const ServerConfig& Config() const { return config_; }
  // False when its port was taken on the host.
  bool Listening() const { return listening_; }
  capicard::Card& Card() { return *card_; }

  // ---- faults ----
  // Resets every client connection now; their applications are released
  // (the card ends their calls).
  void DropConnections();
  // Every answer leaves this much later than it would.
  void SetAnswerDelay(emu::Ticks delay) { delay_ = delay; }
  // The next count answers carry this total length in their header.
  void SetWrongLength(std::uint32_t length, int count = 1) {
    wrongLength_ = length;
    wrongCount_ = count;
  }

  // ---- inspection ----
  std::size_t Connections() const { return sessions_.size(); }
  std::size_t Applications() const { return apps_.size(); }
  // Users logged on now.
  std::vector<std::string> Users() const;
  std::uint64_t Refused() const { return refused_; }
  std::vector<std::string> Log() const { return {log_.begin(), log_.end()}; }

 private:
  struct Session {
    std::shared_ptr<emu::net::TcpEnd> end;
    std::vector<std::uint8_t> in;
    std::deque<std::uint8_t> out;
    emu::Ticks lastSend = 0;
    std::uint16_t clientId = 0;
    std::string client;
    std::string user;
    bool admitted = false;
    bool closing = false;
  };
  struct App {
    std::uint16_t applId = 0;
    std::uint32_t session = 0;
    std::deque<std::vector<std::uint8_t>> queue;
    std::optional<std::uint32_t> waiting;  // message number of a WAIT_FOR_SIGNAL not answered
  };

  void Accept(std::shared_ptr<emu::net::TcpEnd> end);
  void Service(std::uint32_t id);
  bool Handle(std::uint32_t id, Session& s, std::uint32_t messageId, std::uint32_t function, std::uint32_t number,
              std::span<const std::uint8_t> payload);
  bool Control(std::uint32_t id, Session& s, std::uint32_t function, std::uint32_t number,
               std::span<const std::uint8_t> payload);
  bool Capi(std::uint32_t id, Session& s, std::uint32_t function, std::uint32_t number,
            std::span<const std::uint8_t> payload);
  void Answer(std::uint32_t id, std::uint32_t messageId, std::uint32_t function, std::uint32_t number,
              const std::vector<std::uint8_t>& payload);
  void Flush(std::uint32_t id);
  void Close(std::uint32_t id, const std::string& why, bool reset);
  void FromCard(std::span<const std::uint8_t> message);
  void AnswerWait(App& app, std::uint32_t result);
  App* AppOf(std::uint32_t session, std::uint32_t applId);
  std::vector<std::uint8_t> ServerInfo() const;
  void Note(std::string line);

  emu::World& world_;
  isdn::Exchange& exchange_;
  ServerConfig config_;
  std::unique_ptr<capicard::Card> card_;
  std::map<std::uint32_t, Session> sessions_;
  std::map<std::uint16_t, App> apps_;
  std::uint32_t nextSession_ = 1;
  std::uint16_t nextClientId_ = 1;
  std::uint16_t nextApplId_ = 1;
  emu::Ticks delay_ = 0;
  std::uint32_t wrongLength_ = 0;
  int wrongCount_ = 0;
  std::uint64_t refused_ = 0;
  bool listening_ = false;
  std::deque<std::string> log_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sim::vinshare
