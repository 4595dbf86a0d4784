/*
 * Keeps NDIS's drivers, open configuration handles and open files separately for each emulated
 * machine. State() finds the record of the machine now running; StateOf() takes a given machine
 * and refreshes the record's back pointer on each call. Handles are 32-bit ids dressed as
 * pointers, which index the maps after conversion back.
 */
#pragma once
// NDIS's per-machine records behind the handles it gives out.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ndis/NdisLoader.h"
#include "platform/world/World.h"

namespace emu::ndis {

inline constexpr std::uint32_t kConfigHandleTag = 0x4E434647;  // 'NCFG'
inline constexpr std::uint32_t kFileHandleTag = 0x4E46494C;    // 'NFIL'

struct ConfigHandle {
  registry::KeyPtr key;
  std::uint32_t id = 0;
  std::uint32_t parent = 0;
  std::vector<std::uint32_t> children;
  // A deque leaves its elements in place when it grows at either end, so pointers into earlier
  // parameters, texts or blobs survive later additions.
  std::deque<NDIS_CONFIGURATION_PARAMETER> parameters;
  std::deque<std::u16string> texts;
  std::deque<std::vector<std::uint8_t>> blobs;
};

struct FileObject {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;
  bool mapped = false;
};

struct NdisState {
  NdisState() = default;
  ~NdisState();
  NdisState(const NdisState&) = delete;
  NdisState& operator=(const NdisState&) = delete;

  Machine* machine = nullptr;
  NdisControl control;
  std::vector<std::unique_ptr<MiniportDriver>> drivers;
  std::map<std::uint32_t, std::unique_ptr<ConfigHandle>> configs;
  std::map<std::uint32_t, std::unique_ptr<FileObject>> files;
};

inline NdisState& StateOf(Machine& machine) {
  NdisState& s = machine.Local<NdisState>();
  s.machine = &machine;
  return s;
}
inline NdisState& State() { return StateOf(ThisMachine()); }  // of the current machine

inline NDIS_HANDLE HandleFromId(std::uint32_t id) { return reinterpret_cast<NDIS_HANDLE>(static_cast<std::uintptr_t>(id)); }
inline std::uint32_t IdFromHandle(NDIS_HANDLE h) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  // A value wider than 32 bits becomes 0 instead of being cut down to some other record's id.
  return v > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(v);
}

}  // namespace emu::ndis
