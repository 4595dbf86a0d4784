#pragma once
// The records of the configuration model: one ControllerSettings per
// controller with its MSN lists, COM ports, dial-up lines and routes, the
// system facts, the sharing settings and the SMS centres. Plain values:
// copying one copies every field and list element.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/System.h"
#include "windows/zelvisdn/model/CapiLib.h"

// Registry values "SPID%d" and "MSN%d".
struct MsnEntry {
  std::string SPID;
  std::string MSN;  // the number, or the number, "|" and the subaddress
};

// One virtual COM port (key "Port%d" of the COM driver's adapter key).
struct ComPortEntry {
  std::string COMPort;  // "COM" and the decimal port number
  std::string MSN;      // the numbers the port answers, separated by "~"
  std::string CallerID;
  DWORD Protocol = 0;
  std::string ProtocolText;  // string 2000 + Protocol
  DWORD Log = 0;
  DWORD Enable = 0;
  DWORD NetcardNumber = 0;
  // External modem and GSM phone (protocol 10, subkey "MC").
  std::string ModemComPort, ModemInitString, ModemResetString, ModemDialPrefix, ModemDialString;
  std::string GSMComPort, GSMInitString, GSMResetString, GSMDialPrefix, GSMDialString;
};

// The protocol of a COM port that has an "MC" subkey (external modem and GSM phone).
constexpr DWORD kComProtocolAutoPort = 10;

struct AclEntry {
  BYTE Allow = 0;     // 1 "A" accept, 0 "D" deny
  WORD Drivers = 0;   // 1 NDIS, 2 COM, 4 CAPI
  std::string Number;
  std::string SubAddress;
};
// zelvwan's entry holds this many characters of a number and of a subaddress.
constexpr std::size_t kAclFieldChars = 21;

struct SmsCentreEntry {
  std::string Prefix;
  std::string SMSC;
  int Protocol = -1;  // -1 none
  std::string ProtocolText;
  std::string Comment;
};

struct NdisInEntry {
  WORD LineCount = 0;
  std::string SPID;
  std::string MSN;
};

struct NdisOutEntry {
  std::string SPID;
  std::string MSN;  // the caller number of the line; empty = none
  std::string Name;
  std::string Usage;
  std::string Address;
};

// One remote site of a router: the fourteen route fields in the order the
// router pages fill them, then the comment.
struct RoutingEntry {
  static constexpr int kFields = 14;
  std::string Field[kFields];  // identifier, IP address, netmask, dial number, channels, short hold, second
                               // number, C/T mode, max units, max connections, max time, max charges,
                               // NetBIOS filter flags, NetBIOS names
  std::string Comment;
};

// The route text of the registry and of the router request: each field as
// a double quote, its text, a double quote and one blank.
std::string MakeRouteString(const RoutingEntry& route);

struct NetcardKeyEntry {
  DWORD NetcardNumber = 0;
  std::string KeyName;  // "ZelvanourWAN1" (NT 4) or the class instance "0003"
};

struct SystemInfo {
  std::string SystemDirectory;
  std::string WindowsDirectory;
  std::string UserName;
  std::string ComputerName;
  BYTE VersionExtended = 0;
  OSVERSIONINFOEXA Version{};
  DWORD ProductType = 0;  // NT: 1 WinNT, 2 ServerNT, 3 LanmanNT, 4 Terminal Server, 5 Enterprise
  DWORD OSType = 0;
};

struct VinShareSettings {
  DWORD ClientServerAddress = 0;  // first octet in the most significant byte
  WORD ClientServerPort = 0;
  DWORD ClientID = 0;
  DWORD ClientTrace = 0;
  DWORD ServerIPAddress = 0;  // first octet in the most significant byte
  DWORD ServerIPPort = 0;
  DWORD ForwardIncommingCalls = 0;
  std::string IPAddressListPath;
  DWORD LineInMax = 0;
  DWORD LineInReserved = 0;
  std::string LogFilePath;
  DWORD ServerID = 0;
  DWORD Trace = 0;
  DWORD UsedController = 0;
  DWORD Reserved1 = 0;
  DWORD Reserved2 = 0;
};

struct ControllerSettings {
  std::string RegistryKey;
  DWORD WanEndPoints = 0;
  DWORD BusType = 0;
  DWORD BusNumber = 0;
  DWORD SlotNumber = 0;
  std::string DeviceName;
  std::string PotsMsn;
  DWORD MBDelay = 0;
  DWORD PTP = 0;
  DWORD IsdnSwitchType = 0;  // 2000/XP: a bit of "IsdnSwitchTypes"; otherwise the protocol index 0 to 25
  DWORD BChannelProtocol = 0;
  DWORD SingleCallerIDFlag = 0;
  std::string SingleCallerIDNr;
  ControllerEntry Controller;
  std::string NetworkAddress;  // the network driver's MAC address, six hexadecimal pairs joined by "-"
  DWORD AccessControl = 0;
  DWORD AccessControlLog = 0;
  BYTE DefaultAllowNdis = 0;
  BYTE DefaultAllowCom = 0;
  BYTE DefaultAllowCapi = 0;
  std::vector<AclEntry> AclList;
  std::vector<MsnEntry> MsnAll;
  std::vector<std::string> MsnCapi;
  std::vector<std::string> MsnNdis;
  std::vector<std::string> MsnCom;
  std::vector<std::string> MsnTapi;
  std::vector<std::string> MsnPots;
  std::vector<ComPortEntry> ComPorts;
  std::vector<NdisInEntry> NdisIn;
  std::vector<NdisOutEntry> NdisOut;
  std::vector<RoutingEntry> Routes;
  DWORD DropMLPonCW = 0;
};
