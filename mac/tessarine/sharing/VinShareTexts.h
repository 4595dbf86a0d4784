#pragma once
// The sharing client panel's texts in string list 11600, which it shares
// with the ISDN configuration panels: items 1 to 8 are the search's and the
// test's, item 9 is the question on unapplied changes that both ask, item 10
// says the driver did not take the sharing settings.
#include <string>
#include <vector>

namespace tessarine {

// Items 1 to 8, in English or German.
inline std::vector<std::string> VinShareSearchTexts(bool german) {
  if (german)
    return {"Die Suche hat keinen Server gefunden.", "Es wird gesucht...", "Die Suche ist beendet.",
            "Die Suche wird beendet...", "Die Suche wird beendet...", "Der Suchbereich ist nicht gueltig.",
            "Die Adresse des Servers ist nicht gueltig.", "Unter dieser Adresse antwortet kein Server."};
  return {"The search found no server.", "Searching...", "The search has ended.", "Stopping the search...",
          "Stopping the search...", "The search range is not valid.", "The server's address is not valid.",
          "No server answers at this address."};
}

// Item 10.
inline std::string VinShareApplyFailedText(bool german) {
  return german ? "Die Einstellungen sind gespeichert, aber der Treiber hat sie nicht angenommen. Fehler:"
                : "The settings are saved, but the driver did not take them. Error:";
}

}  // namespace tessarine
