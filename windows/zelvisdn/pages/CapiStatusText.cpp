/*
 * Registers a three-language text table as string resources and finds the text for a status value
 * in it again. AddCapiStatusTexts must have filled the resource table before CapiStatusText can
 * load anything. Both sides compute a string's id from the row's position in kTexts, so they stay
 * in step only while they use the same arithmetic. A lookup ends in one of three ways: a shared
 * text with the value written into it, the text of a table row, or an empty string.
 */
#include "windows/zelvisdn/pages/CapiStatusText.h"

#include <cstdio>

#include "platform/mfc/AfxWin.h"

namespace {

// One row of the table: a value and its text in three languages. The pointers refer to string
// literals, so a row owns nothing and can be copied freely.
struct StatusText {
  // The search key in kTexts. In kGeneric the 0 is only a filler: that row is reached by its id,
  // and a lookup of 0 finds no row and gives an empty string.
  WORD value;
  const char* german;
  const char* english;
  const char* french;
};

// The generic text of the causes without one of their own; %1!X! is the value.
const StatusText kGeneric = {0, "Verbindung getrennt (Grund: 0x%1!X!)", "Connection released (reason: 0x%1!X!)",
                             "Connexion interrompue (Raison : 0x%1!X!)"};

// A row's position decides its string id, so inserting a row shifts the ids of all rows after it;
// that is harmless as long as registration and lookup use this same table. Example: 0x3491 is at
// index 42, so its German text has id 26000 + 1 + 42 = 26043, the English one 27043 and the French
// one 28043. Values must be unique, since the search stops at the first match. Many literals are
// split after an escape because \x takes in every hex digit that follows: \xE9 directly before an
// e would be read as one longer number.
const StatusText kTexts[] = {
    {0x0001, "NCPI wird vom Protokoll nicht unterst\xFCtzt und ignoriert", "NCPI not supported by current protocol, NCPI ignored", "NCPI non support\xE9 par le protocole, NCPI ignor\xE9"},
    {0x0002, "Flags werden vom Protokoll nicht unterst\xFCtzt und ignoriert", "Flags not supported by current protocol, flags ignored", "Indicateurs non support\xE9s par le protocole, ignor\xE9s"},
    {0x0003, "Alert wurde bereits von einer anderen Anwendung gesendet", "Alert already sent by another application", "Alerte d\xE9j\xE0 envoy\xE9" "e par une autre application"},
    {0x2001, "Nachricht im aktuellen Zustand nicht unterst\xFCtzt", "Message not supported in current state", "Message non support\xE9 dans l'\xE9tat actuel"},
    {0x2002, "Ung\xFCltiger Controller, PLCI oder NCCI", "Illegal Controller / PLCI / NCCI", "Contr\xF4leur / PLCI / NCCI invalide"},
    {0x2003, "Kein PLCI verf\xFC" "gbar", "No PLCI available", "Aucun PLCI disponible"},
    {0x2004, "Kein NCCI verf\xFC" "gbar", "No NCCI available", "Aucun NCCI disponible"},
    {0x2005, "Keine Listen-Ressourcen verf\xFC" "gbar", "No Listen resources available", "Aucune ressource d'\xE9" "coute disponible"},
    {0x2007, "Ung\xFCltige Kodierung eines Nachrichtenparameters", "Illegal message parameter coding", "Codage de param\xE8tre de message invalide"},
    {0x3001, "B1-Protokoll nicht unterst\xFCtzt", "B1 protocol not supported", "Protocole B1 non support\xE9"},
    {0x3002, "B2-Protokoll nicht unterst\xFCtzt", "B2 protocol not supported", "Protocole B2 non support\xE9"},
    {0x3003, "B3-Protokoll nicht unterst\xFCtzt", "B3 protocol not supported", "Protocole B3 non support\xE9"},
    {0x3004, "B1-Protokollparameter nicht unterst\xFCtzt", "B1 protocol parameter not supported", "Param\xE8tre du protocole B1 non support\xE9"},
    {0x3005, "B2-Protokollparameter nicht unterst\xFCtzt", "B2 protocol parameter not supported", "Param\xE8tre du protocole B2 non support\xE9"},
    {0x3006, "B3-Protokollparameter nicht unterst\xFCtzt", "B3 protocol parameter not supported", "Param\xE8tre du protocole B3 non support\xE9"},
    {0x3007, "Kombination der B-Protokolle nicht unterst\xFCtzt", "B protocol combination not supported", "Combinaison de protocoles B non support\xE9" "e"},
    {0x3008, "NCPI nicht unterst\xFCtzt", "NCPI not supported", "NCPI non support\xE9"},
    {0x3009, "CIP-Wert unbekannt", "CIP Value unknown", "Valeur CIP inconnue"},
    {0x300A, "Flags nicht unterst\xFCtzt (reservierte Bits)", "Flags not supported (reserved bits)", "Indicateurs non support\xE9s (bits r\xE9serv\xE9s)"},
    {0x300B, "Leistungsmerkmal nicht unterst\xFCtzt", "Facility not supported", "Service compl\xE9mentaire non support\xE9"},
    {0x300C, "Datenl\xE4nge vom Protokoll nicht unterst\xFCtzt", "Data length not supported by current protocol", "Longueur de donn\xE9" "es non support\xE9" "e par le protocole"},
    {0x300D, "R\xFC" "cksetzen vom Protokoll nicht unterst\xFCtzt", "Reset procedure not supported by current protocol", "R\xE9initialisation non support\xE9" "e par le protocole"},
    {0x3301, "Protokollfehler Schicht 1", "Protocol error , Layer 1", "Erreur de protocole, couche 1"},
    {0x3302, "Protokollfehler Schicht 2", "Protocol error , Layer 2", "Erreur de protocole, couche 2"},
    {0x3303, "Protokollfehler Schicht 3", "Protocol error , Layer 3", "Erreur de protocole, couche 3"},
    {0x3304, "Eine andere Anwendung hat den Ruf angenommen", "Another application got that call", "Une autre application a pris l'appel"},
    {0x3311, "Kein Verbindungsaufbau: die Gegenstelle ist kein Fax der Gruppe 3", "Connecting not successful: the remote station is no fax G3 machine", "Connexion impossible : le correspondant n'est pas un fax G3"},
    {0x3312, "Kein Verbindungsaufbau: Trainingsfehler", "Connecting not successful: training error", "Connexion impossible : erreur d'apprentissage"},
    {0x3313, "Getrennt vor der \xDC" "bertragung: die Gegenstelle unterst\xFCtzt die \xDC" "bertragungsart nicht", "Disconnected before transfer: the remote station does not support the transfer mode", "D\xE9" "connect\xE9 avant le transfert : mode de transfert non support\xE9 par le correspondant"},
    {0x3314, "Getrennt w\xE4hrend der \xDC" "bertragung: Abbruch durch die Gegenstelle", "Disconnected during transfer: remote abort", "D\xE9" "connect\xE9 pendant le transfert : abandon du correspondant"},
    {0x3315, "Getrennt w\xE4hrend der \xDC" "bertragung: Prozedurfehler der Gegenstelle", "Disconnected during transfer: remote procedure error", "D\xE9" "connect\xE9 pendant le transfert : erreur de proc\xE9" "dure du correspondant"},
    {0x3316, "Getrennt w\xE4hrend der \xDC" "bertragung: lokaler Sendedatenmangel", "Disconnected during transfer: local transmit data underflow", "D\xE9" "connect\xE9 pendant le transfert : manque de donn\xE9" "es \xE0 envoyer"},
    {0x3317, "Getrennt w\xE4hrend der \xDC" "bertragung: lokaler Empfangsdaten\xFC" "berlauf", "Disconnected during transfer: local receive data overflow", "D\xE9" "connect\xE9 pendant le transfert : d\xE9" "bordement des donn\xE9" "es re\xE7ues"},
    {0x3318, "Getrennt w\xE4hrend der \xDC" "bertragung: lokaler Abbruch", "Disconnected during transfer: local abort", "D\xE9" "connect\xE9 pendant le transfert : abandon local"},
    {0x3319, "Ung\xFCltige Parameterkodierung", "Illegal parameter coding", "Codage de param\xE8tre invalide"},
    {0x3480, "Unbekannter Fehler", "Unknown error", "Erreur inconnue"},
    {0x3481, "Rufnummer nicht vergeben", "Unallocated (unassigned) number", "Num\xE9ro non attribu\xE9"},
    {0x3482, "Kein Weg zum angegebenen Transitnetz", "No route to specified transit network", "Aucun acheminement vers le r\xE9seau de transit"},
    {0x3483, "Kein Weg zum Ziel", "No route to destination", "Aucun acheminement vers la destination"},
    {0x3486, "Kanal nicht annehmbar", "Channel unacceptable", "Canal inacceptable"},
    {0x3487, "Ruf in einem bestehenden Kanal zugestellt", "Call awarded and being delivered in an established channel", "Appel attribu\xE9 et remis sur un canal \xE9tabli"},
    {0x3490, "Verbindung zur Gegenstelle getrennt", "Connection to remote station released", "Connexion avec le correspondant interrompue"},
    {0x3491, "Gegenstelle ist besetzt", "Remote station is busy", "Le correspondant est occup\xE9"},
    {0x3492, "Gegenstelle antwortet nicht", "No user responding", "Le correspondant ne r\xE9pond pas"},
    {0x3493, "Keine Antwort der Gegenstelle (gerufen)", "No answer from user (user alerted)", "Pas de r\xE9ponse du correspondant (alert\xE9)"},
    {0x3495, "Ruf abgewiesen", "Call rejected", "Appel rejet\xE9"},
    {0x3496, "Rufnummer ge\xE4ndert", "Number changed", "Num\xE9ro modifi\xE9"},
    {0x349A, "Ausl\xF6sung durch einen nicht gew\xE4hlten Teilnehmer", "Non-selected user clearing", "Lib\xE9ration par un usager non s\xE9lectionn\xE9"},
    {0x349B, "Gegenstelle au\xDF" "er Betrieb", "Destination out of order", "Destination hors service"},
    {0x349C, "Ung\xFCltiges Rufnummernformat", "Invalid number format", "Format de num\xE9ro invalide"},
    {0x349D, "Leistungsmerkmal abgelehnt", "Facility rejected", "Service compl\xE9mentaire refus\xE9"},
    {0x349E, "Antwort auf STATUS ENQUIRY", "Response to STATUS ENQUIRY", "R\xE9ponse \xE0 STATUS ENQUIRY"},
    {0x349F, "Verbindung zur Gegenstelle getrennt", "Connection to remote station released", "Connexion avec le correspondant interrompue"},
    {0x34A2, "Kein Kanal verf\xFC" "gbar", "No circuit/channel available", "Aucun canal disponible"},
    {0x34A6, "Netz au\xDF" "er Betrieb", "Network out of order", "R\xE9seau hors service"},
    {0x34A9, "Vor\xFC" "bergehender Fehler", "Temporary failure", "D\xE9" "faillance temporaire"},
    {0x34AA, "Vermittlung \xFC" "berlastet", "Switching equipment congestion", "Encombrement du commutateur"},
    {0x34AB, "Zugangsinformation verworfen", "Access information discarded", "Information d'acc\xE8s rejet\xE9" "e"},
    {0x34AC, "Angeforderter Kanal nicht verf\xFC" "gbar", "Requested circuit/channel not available", "Canal demand\xE9 non disponible"},
    {0x34AF, "Keine Ressourcen verf\xFC" "gbar", "Resources unavailable, unspecified", "Ressources indisponibles"},
    {0x34B1, "Dienstg\xFCte nicht verf\xFC" "gbar", "Quality of service unavailable", "Qualit\xE9 de service indisponible"},
    {0x34B2, "Angefordertes Leistungsmerkmal nicht abonniert", "Requested facility not subscribed", "Service demand\xE9 non souscrit"},
    {0x34B9, "\xDC" "bertragungsf\xE4higkeit nicht zugelassen", "Bearer capability not authorized", "Capacit\xE9 support non autoris\xE9" "e"},
    {0x34BA, "\xDC" "bertragungsf\xE4higkeit zur Zeit nicht verf\xFC" "gbar", "Bearer capability not presently available", "Capacit\xE9 support actuellement indisponible"},
    {0x34BF, "Dienst oder Option nicht verf\xFC" "gbar", "Service or option not available, unspecified", "Service ou option indisponible"},
    {0x34C1, "\xDC" "bertragungsf\xE4higkeit nicht implementiert", "Bearer capability not implemented", "Capacit\xE9 support non impl\xE9ment\xE9" "e"},
    {0x34C2, "Kanaltyp nicht implementiert", "Channel type not implemented", "Type de canal non impl\xE9ment\xE9"},
    {0x34C5, "Angefordertes Leistungsmerkmal nicht implementiert", "Requested facility not implemented", "Service demand\xE9 non impl\xE9ment\xE9"},
    {0x34C6, "Nur eingeschr\xE4nkte digitale \xDC" "bertragungsf\xE4higkeit verf\xFC" "gbar", "Only restricted digital information bearer capability is available", "Seule une capacit\xE9 support num\xE9rique restreinte est disponible"},
    {0x34CF, "Dienst oder Option nicht implementiert", "Service or option not implemented, unspecified", "Service ou option non impl\xE9ment\xE9"},
    {0x34D1, "Ung\xFCltige Rufreferenz", "Invalid call reference value", "R\xE9" "f\xE9rence d'appel invalide"},
    {0x34D2, "Angegebener Kanal existiert nicht", "Identified channel does not exist", "Le canal indiqu\xE9 n'existe pas"},
    {0x34D3, "Ein geparkter Ruf existiert, aber nicht diese Rufidentit\xE4t", "A suspended call exists, but this call identity does not", "Un appel suspendu existe, mais pas cette identit\xE9"},
    {0x34D4, "Rufidentit\xE4t in Gebrauch", "Call identity in use", "Identit\xE9 d'appel utilis\xE9" "e"},
    {0x34D5, "Kein Ruf geparkt", "No call suspended", "Aucun appel suspendu"},
    {0x34D6, "Der Ruf mit der angeforderten Identit\xE4t wurde ausgel\xF6st", "Call having the requested call identity has been cleared", "L'appel de l'identit\xE9 demand\xE9" "e a \xE9t\xE9 lib\xE9r\xE9"},
    {0x34D8, "Inkompatibles Ziel", "Incompatible destination", "Destination incompatible"},
    {0x34DB, "Ung\xFCltige Transitnetzauswahl", "Invalid transit network selection", "S\xE9lection de r\xE9seau de transit invalide"},
    {0x34DF, "Ung\xFCltige Nachricht", "Invalid message, unspecified", "Message invalide"},
    {0x34E0, "Zwingendes Informationselement fehlt", "Mandatory information element is missing", "\xC9l\xE9ment d'information obligatoire manquant"},
    {0x34E1, "Nachrichtentyp existiert nicht oder ist nicht implementiert", "Message type non-existent or not implemented", "Type de message inexistant ou non impl\xE9ment\xE9"},
    {0x34E2, "Nachricht passt nicht zum Rufzustand oder ist nicht implementiert", "Message not compatible with call state or message type non-existent or not implemented", "Message incompatible avec l'\xE9tat de l'appel ou non impl\xE9ment\xE9"},
    {0x34E3, "Informationselement existiert nicht oder ist nicht implementiert", "Information element non-existent or not implemented", "\xC9l\xE9ment d'information inexistant ou non impl\xE9ment\xE9"},
    {0x34E4, "Ung\xFCltiger Inhalt eines Informationselements", "Invalid information element contents", "Contenu d'\xE9l\xE9ment d'information invalide"},
    {0x34E5, "Nachricht passt nicht zum Rufzustand", "Message not compatible with call state", "Message incompatible avec l'\xE9tat de l'appel"},
    {0x34E6, "Wiederherstellung nach Zeitablauf", "Recovery on timer expiry", "Reprise sur expiration de temporisation"},
    {0x34EF, "Protokollfehler", "Protocol error, unspecified", "Erreur de protocole"},
    {0x34FF, "Fehler beim Netz\xFC" "bergang", "Interworking, unspecified", "Erreur d'interfonctionnement"},
    {0x3500, "Normales Verbindungsende", "Normal end of connection", "Fin normale de la connexion"},
    {0x3501, "Tr\xE4ger verloren", "Carrier lost", "Porteuse perdue"},
    {0x3502, "Aushandlungsfehler: kein Modem mit Fehlerkorrektur auf der Gegenseite", "Error on negotiation: no modem with error correction at the other end", "Erreur de n\xE9gociation : pas de modem avec correction d'erreurs en face"},
    {0x3503, "Keine Antwort auf die Protokollanfrage", "No answer to protocol request", "Pas de r\xE9ponse \xE0 la demande de protocole"},
    {0x3504, "Das Gegenmodem arbeitet nur synchron", "Remote modem only works in synchronous mode", "Le modem distant ne fonctionne qu'en mode synchrone"},
    {0x3505, "Rahmensynchronisation gescheitert", "Framing fails", "\xC9" "chec du tramage"},
    {0x3506, "Protokollaushandlung gescheitert", "Protocol negotiation fails", "\xC9" "chec de la n\xE9gociation du protocole"},
    {0x3507, "Das Gegenmodem sendet eine falsche Protokollanfrage", "Other modem sends wrong protocol request", "L'autre modem envoie une demande de protocole erron\xE9" "e"},
    {0x3508, "Synchronisationsdaten fehlen", "Sync information (data or flags) missing", "Informations de synchronisation manquantes"},
    {0x3509, "Normales Verbindungsende durch das Gegenmodem", "Normal end of connection from the other modem", "Fin normale de la connexion par l'autre modem"},
    {0x350A, "Keine Antwort vom Gegenmodem", "No answer from other modem", "Pas de r\xE9ponse de l'autre modem"},
    {0x350B, "Protokollfehler", "Protocol error", "Erreur de protocole"},
    {0x350C, "Fehler bei der Kompression", "Error on compression", "Erreur de compression"},
    {0x350D, "Keine Verbindung (Zeitablauf oder falsche Modulation)", "No connect (timeout or wrong modulation)", "Pas de connexion (d\xE9lai d\xE9pass\xE9 ou mauvaise modulation)"},
    {0x350E, "Kein R\xFC" "ckfall auf ein anderes Protokoll erlaubt", "No protocol fall-back allowed", "Aucun repli de protocole autoris\xE9"},
    {0x350F, "Kein Modem oder Fax unter der gew\xE4hlten Nummer", "No modem or fax at requested number", "Aucun modem ni fax au num\xE9ro demand\xE9"},
    {0x3510, "Fehler beim Verbindungsaufbau (Handshake)", "Handshake error", "Erreur de n\xE9gociation (handshake)"},
};

// The causes that have no text of their own.
bool IsGenericCause(WORD value) {
  // Pairs of first and last value, both included; a single value such as 0x3494 stands as a pair
  // of equals. Together with the rows of kTexts they cover 0x3480 to 0x34FF without gap or
  // overlap: 53 values have a row, 75 lie in these ranges. Whoever gives one of the 75 its own row
  // must also cut it out of its range, because the ranges are tested first and would hide the row.
  // Whoever removes a row in that span must add its value here, or it yields an empty text.
  static const WORD kRanges[][2] = {{0x3484, 0x3485}, {0x3488, 0x348F}, {0x3494, 0x3494}, {0x3497, 0x3499},
                                    {0x34A0, 0x34A1}, {0x34A3, 0x34A5}, {0x34A7, 0x34A8}, {0x34AD, 0x34AE},
                                    {0x34B0, 0x34B0}, {0x34B3, 0x34B8}, {0x34BB, 0x34BE}, {0x34C0, 0x34C0},
                                    {0x34C3, 0x34C4}, {0x34C7, 0x34CE}, {0x34D0, 0x34D0}, {0x34D7, 0x34D7},
                                    {0x34D9, 0x34DA}, {0x34DC, 0x34DE}, {0x34E7, 0x34EE}, {0x34F0, 0x34FE}};
  // The ranges do not overlap, so their order has no effect on the result.
  for (const auto& r : kRanges)
    if (value >= r[0] && value <= r[1]) return true;
  // Reached by values that have a row, such as 0x3301, and by unknown ones alike; the search in
  // kTexts tells them apart.
  return false;
}

// Loads the string of one language, given the German id: language 1 and id 26043 load string
// 27043. The language is not checked here and has to be 0, 1 or 2; a 3 would point at 29000 and
// above, where AddCapiStatusTexts puts nothing.
std::string Load(int language, unsigned id) {
  CString text;
  text.LoadString(static_cast<UINT>(language) * 1000 + id);
  // The result is a copy, so it outlives the local CString whose buffer GetString points to.
  return text.GetString();
}

}  // namespace

// Tests the generic ranges first, then searches the table row by row. The value is matched exactly
// in the table; there is no falling back from an unknown value to a related one.
std::string CapiStatusText(int language, WORD value) {
  if (IsGenericCause(value)) {
    // All generic causes share this one string, which is why the value has to be put into it
    // afterwards.
    std::string text = Load(language, kCapiStatusTextBase);
    // Room to spare: a WORD gives at most four hex digits, FFFF, plus the terminating zero.
    char hex[8];
    // %X expects an unsigned int, while a WORD passed through the variable arguments would arrive
    // as a signed int; hence the explicit conversion.
    std::snprintf(hex, sizeof hex, "%X", unsigned{value});
    // The placeholder is written in the style of FormatMessage but is replaced by hand here. It is
    // five characters long, which is the 5 in the replace call, and the 0x before it belongs to
    // the text. For 0x3488 in English the result is "Connection released (reason: 0x3488)". A text
    // without the placeholder is returned unchanged.
    if (auto at = text.find("%1!X!"); at != std::string::npos) text.replace(at, 5, hex);
    return text;
  }
  // The id comes from the row index i, not from the value. The extra 1 skips the base id, which
  // the generic text occupies.
  for (std::size_t i = 0; i < std::size(kTexts); ++i)
    if (kTexts[i].value == value) return Load(language, kCapiStatusTextBase + 1 + static_cast<unsigned>(i));
  // Neither in a range nor in the table, for example 0x2006. The caller gets an empty string and
  // has to decide itself what to show.
  return {};
}

// Puts every text into the resource table under the ids that CapiStatusText computes. A change to
// the id scheme here has to be made in Load and in the search loop as well.
void AddCapiStatusTexts(mfc::ResourceTable& t) {
  // Enters one row three times. The steps of 1000 and 2000 have to match the language x 1000 in
  // Load, otherwise a lookup would load the wrong language or nothing.
  auto add = [&](unsigned id, const StatusText& s) {
    t.AddString(id, s.german);
    t.AddString(id + 1000, s.english);
    t.AddString(id + 2000, s.french);
  };
  // The generic text takes the base id itself, so the table rows begin one higher.
  add(kCapiStatusTextBase, kGeneric);
  // The 105 rows fill ids 26001 to 26105 and the same stretch above 27000 and 28000. Up to 999
  // rows would fit; one more would put a German text on 27000, the id of the English generic text.
  for (std::size_t i = 0; i < std::size(kTexts); ++i) add(kCapiStatusTextBase + 1 + static_cast<unsigned>(i), kTexts[i]);
}
