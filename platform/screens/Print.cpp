/*
 * Writes a node tree as indented text: a line for the node, then its column headers, items and
 * rows, then its children two spaces further in. Print starts PrintInto at the root, and PrintInto
 * calls itself for the children, appending to one shared string, so a parent comes before its
 * children. Hidden nodes are printed too, with a marker.
 */
#include "platform/screens/Scene.h"

namespace screens {
namespace {

// Line breaks become visible escapes, so a text stays on its node's line.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

void PrintInto(const Node& n, std::string& out, int indent) {
  out += std::string(static_cast<std::size_t>(indent), ' ');
  out += n.className;
  if (!n.id.empty()) out.append(" ").append(n.id);
  // These three kinds show an empty text as "", while others leave it out.
  if (!n.text.empty() || n.kind == Kind::kEditText || n.kind == Kind::kWindow || n.kind == Kind::kStaticText)
    out.append(" ").append(Quote(n.text));
  if (n.showValue) out.append(" value=").append(std::to_string(n.value));
  if (!n.visible) out += " hidden";
  if (!n.enabled) out += " disabled";
  if (n.isDefault) out += " default";
  if (n.focused) out += " has-focus";
  if (!n.details.empty()) out.append(" ").append(n.details);
  out += "\n";
  std::string pad(static_cast<std::size_t>(indent + 4), ' ');
  if (!n.columns.empty()) {
    // Two more spaces line the headers up with the cells, which follow a two-character marker.
    out.append(pad).append("  ");
    for (std::size_t c = 0; c < n.columns.size(); ++c) out.append(c ? " | " : "").append(n.columns[c]);
    out += "\n";
  }
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    out.append(pad).append(static_cast<int>(i) == n.selected ? "* " : "- ").append(Quote(n.items[i]));
    // itemEnabled may be shorter than items; entries it lacks count as enabled.
    if (i < n.itemEnabled.size() && !n.itemEnabled[i]) out += " disabled";
    out += "\n";
  }
  for (std::size_t r = 0; r < n.rows.size(); ++r) {
    // Cells a and b print as "| a | b", or "* a | b" when the row is selected; -1 marks none.
    out.append(pad).append(static_cast<int>(r) == n.selected ? "* " : "| ");
    for (std::size_t c = 0; c < n.rows[r].size(); ++c) out.append(c ? " | " : "").append(n.rows[r][c]);
    out += "\n";
  }
  for (const Node& c : n.children) PrintInto(c, out, indent + 2);
}

}  // namespace

std::string Print(const Node& root) {
  std::string out;
  PrintInto(root, out, 0);
  return out;
}

}  // namespace screens
