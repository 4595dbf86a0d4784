// Configuration access over the machine's registry.
#include <cctype>

#include "platform/ndis/NdisState.h"

namespace emu::ndis {
namespace {

// Length counts bytes, so it is halved to get characters. Anything from 0x80 up turns into a
// question mark.
std::string Ascii(const NDIS_STRING* s) {
  std::string out;
  if (!s || !s->Buffer) return out;
  for (USHORT i = 0; i < s->Length / sizeof(WCHAR); ++i) {
    WCHAR c = s->Buffer[i];
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

// Looks the handle up by id and tag instead of using it as a pointer, and counts a miss in
// staleHandleUses. Callers must stop on null.
ConfigHandle* Resolve(NDIS_HANDLE handle) {
  NdisState& state = State();
  auto* h = state.machine->Handles().Resolve<ConfigHandle>(IdFromHandle(handle), kConfigHandleTag);
  if (!h) ++state.control.staleHandleUses;
  return h;
}

// state.configs owns the object and the machine's handle table keeps a bare pointer to it, so both
// entries must come and go together. Parent 0 marks a handle opened from the adapter's own key.
NDIS_HANDLE NewHandle(registry::KeyPtr key, std::uint32_t parent) {
  NdisState& state = State();
  auto h = std::make_unique<ConfigHandle>();
  h->key = std::move(key);
  h->parent = parent;
  h->id = state.machine->Handles().Add(h.get(), kConfigHandleTag);
  std::uint32_t id = h->id;
  state.configs[id] = std::move(h);
  ++state.control.openConfigurationHandles;
  return HandleFromId(id);
}

void Close(std::uint32_t id) {
  NdisState& state = State();
  auto it = state.configs.find(id);
  if (it == state.configs.end()) return;
  // Erasing the entry destroys the child list, so it is moved out first. When a child closes, this
  // entry is already gone, so the child has no parent to unlink from and the loop's list stays
  // unchanged.
  std::vector<std::uint32_t> children = std::move(it->second->children);
  std::uint32_t parent = it->second->parent;
  state.machine->Handles().Remove(id);
  state.configs.erase(it);
  --state.control.openConfigurationHandles;
  if (auto p = state.configs.find(parent); p != state.configs.end()) std::erase(p->second->children, id);
  for (auto child : children) Close(child);
}

// Accepts one unsigned number with optional white space around it. With hex set, 0x1F gives 1 * 16
// + 15 = 31; a bare 0x, a minus sign or trailing text is refused and value stays untouched.
bool ParseNumber(const std::string& text, bool hex, ULONG& value) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (hex && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  std::uint64_t v = 0;
  std::size_t digits = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
    // cannot wrap in 64 bits; 4294967296 is refused.
    if (v > 0xFFFFFFFFull) return false;
    ++digits;
  }
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (!digits || i != text.size()) return false;
  value = static_cast<ULONG>(v);
  return true;
}

// Keeps the text in the handle, since the returned string only points at it. Lengths are bytes,
// capped at 0x7FFF characters because 0x7FFF * 2 = 65534 still fits a USHORT. For abc, Length is 6
// and MaximumLength, which counts the terminator, is 8.
NDIS_STRING StoreText(ConfigHandle& h, std::u16string text, std::size_t length) {
  h.texts.push_back(std::move(text));
  std::u16string& t = h.texts.back();
  NDIS_STRING s;
  s.Buffer = t.data();
  s.Length = static_cast<USHORT>(std::min<std::size_t>(length, 0x7FFF) * sizeof(WCHAR));
  s.MaximumLength = static_cast<USHORT>(std::min<std::size_t>(t.size() + 1, 0x7FFF) * sizeof(WCHAR));
  return s;
}

}  // namespace
}  // namespace emu::ndis

using namespace emu::ndis;

VOID NdisOpenConfiguration(PNDIS_STATUS status, PNDIS_HANDLE configurationHandle,
                           NDIS_HANDLE wrapperConfigurationContext) {
  *configurationHandle = nullptr;
  Miniport* m = MiniportFromHandle(wrapperConfigurationContext);
  // InitializeMiniport passes the miniport's handle as the configuration context too, so the key
  // is found there. The instance may still hold a key that has been marked deleted.
  if (!m || !m->instance.key || m->instance.key->deleted) {
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  *configurationHandle = NewHandle(m->instance.key, 0);
  *status = NDIS_STATUS_SUCCESS;
}

VOID NdisOpenConfigurationKeyByName(PNDIS_STATUS status, NDIS_HANDLE configurationHandle, PNDIS_STRING subKeyName,
                                    PNDIS_HANDLE subKeyHandle) {
  *subKeyHandle = nullptr;
  *status = NDIS_STATUS_FAILURE;
  ConfigHandle* h = Resolve(configurationHandle);
  if (!h) return;
  emu::registry::KeyPtr key = h->key;
  for (const auto& part : emu::registry::SplitPath(Ascii(subKeyName))) {
    key = key ? key->FindSubkey(part) : nullptr;
    if (!key) return;
  }
  // A path with no parts never leaves the starting key, and that is a failure, not a second handle
  // to the same key.
  if (!key || key == h->key) return;
  std::uint32_t parent = h->id;
  *subKeyHandle = NewHandle(key, parent);
  if (auto p = State().configs.find(parent); p != State().configs.end())
    p->second->children.push_back(IdFromHandle(*subKeyHandle));
  *status = NDIS_STATUS_SUCCESS;
}

VOID NdisReadConfiguration(PNDIS_STATUS status, PNDIS_CONFIGURATION_PARAMETER* parameterValue,
                           NDIS_HANDLE configurationHandle, PNDIS_STRING keyword, NDIS_PARAMETER_TYPE parameterType) {
  *status = NDIS_STATUS_FAILURE;
  *parameterValue = nullptr;
  ConfigHandle* h = Resolve(configurationHandle);
  if (!h) return;
  const emu::registry::Value* v = h->key->FindValue(Ascii(keyword));
  if (!v) return;
  NDIS_CONFIGURATION_PARAMETER p{};
  bool wantInteger = parameterType == NdisParameterInteger || parameterType == NdisParameterHexInteger;
  switch (v->type) {
    case emu::registry::kDword: {
      auto d = v->AsDword();
      if (!d) return;
      // A stored DWORD takes whichever integer type was asked for; a request for another type gets
      // NdisParameterInteger.
      p.ParameterType = wantInteger ? parameterType : NdisParameterInteger;
      p.ParameterData.IntegerData = *d;
      break;
    }
    case emu::registry::kSz:
    case emu::registry::kExpandSz: {
      std::string text = v->AsString().value_or("");
      if (wantInteger) {
        ULONG number;
        if (!ParseNumber(text, parameterType == NdisParameterHexInteger, number)) return;
        p.ParameterType = parameterType;
        p.ParameterData.IntegerData = number;
      } else {
        std::u16string wide(text.begin(), text.end());
        // Widening a negative char sign-extends it, so 0xE9 would end up as 0xFFE9; the cast
        // brings it back to 0x00E9.
        for (auto& c : wide) c = static_cast<unsigned char>(c);
        std::size_t n = wide.size();
        p.ParameterType = NdisParameterString;
        p.ParameterData.StringData = StoreText(*h, std::move(wide), n);
      }
      break;
    }
    case emu::registry::kMultiSz: {
      auto list = v->AsMultiString();
      if (!list) return;
      std::u16string wide;
      for (const auto& t : *list) {
        for (char c : t) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
        wide += u'\0';
      }
      // The list ab, c becomes a b NUL c NUL NUL: 6 characters, a Length of 12 bytes. An empty
      // list is a single NUL.
      wide += u'\0';
      std::size_t n = wide.size();
      p.ParameterType = NdisParameterMultiString;
      p.ParameterData.StringData = StoreText(*h, std::move(wide), n);
      break;
    }
    case emu::registry::kBinary: {
      h->blobs.push_back(v->data);
      p.ParameterType = NdisParameterBinary;
      p.ParameterData.BinaryData.Length = static_cast<USHORT>(std::min<std::size_t>(v->data.size(), 0xFFFF));
      p.ParameterData.BinaryData.Buffer = h->blobs.back().data();
      break;
    }
    default:
      return;
  }
  h->parameters.push_back(p);
  *parameterValue = &h->parameters.back();
  *status = NDIS_STATUS_SUCCESS;
}

VOID NdisCloseConfiguration(NDIS_HANDLE configurationHandle) {
  // A second close of the same handle ends here and is counted as a stale use.
  if (!Resolve(configurationHandle)) return;
  Close(IdFromHandle(configurationHandle));
}
