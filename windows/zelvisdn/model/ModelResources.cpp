/*
 * Fills a string table with the control panel's texts, each in German, English and French.
 * Messages come first, one AddStrings call per identifier. Two loops then add the D-channel
 * protocol names and the COM-port protocol names, whose identifiers are a base plus a number. That
 * number links the table to the rest of the model: LoadRegCOM finds a port's protocol name by
 * adding the stored protocol code to the same base, so the codes here and in the registry have to
 * agree.
 */
#include "windows/zelvisdn/model/ModelResources.h"

#include <iterator>

#include "windows/zelvisdn/model/ModelResource.h"

// The table belongs to the caller and is only added to here. The three text arguments are told
// apart by position alone: German, then English, then French.
void AddModelResources(mfc::ResourceTable& t) {
  t.AddStrings(IDS_CAPTION, "Corvano", "Corvano", "Corvano");
  // Accented letters are written as single-byte hex escapes, so the bytes do not depend on the
  // encoding of the source file: \xC4 is a capital A umlaut and \xFC a small u umlaut in the
  // Western European code page.
  t.AddStrings(IDS_APPLET_INFO, "\xC4ndert die Einstellungen f\xFCr Zelvanour-Produkte",
               "Changes the settings for Zelvanour products", "Modifie les param\xE8tres des produits Zelvanour");
  t.AddStrings(IDS_DRIVER_NOT_STARTED,
               "Der ISDN-Treiber wurde nicht gestartet oder das USB-Ger\xE4t ist nicht angeschlossen.",
               "The ISDN driver was not started or the USB Device is not plugged in.",
               "Le pilote RNIS n'a pas \xE9t\xE9 d\xE9marr\xE9 ou le p\xE9riph\xE9rique USB n'est pas branch\xE9.");
  // The French text is split inside a word on purpose. A hex escape takes in every hex digit that
  // follows, so \xE9 directly before "es" would swallow the e; ending the literal there stops the
  // escape, and the compiler joins the pieces again. The same split is needed before any letter
  // from a to f.
  t.AddStrings(IDS_CONFIG_LOCKED,
               "Die \xC4nderungen der Adaptereinstellungen konnten nicht gespeichert werden,\nda mindestens eine "
               "Verbindung auf dem ISDN-Controller aktiv ist.",
               "The changes of the adapter settings could not be saved,\nbecause there is at least one active "
               "connection on the ISDN controller(s).",
               "Les modifications des param\xE8tres de l'adaptateur n'ont pas pu \xEAtre enregistr\xE9"
               "es,\ncar au moins une connexion est active sur le(s) contr\xF4leur(s) RNIS.");
  // %1 stands for the entry and %2 for the controller in each language, so a translation may move
  // the placeholders but must keep their numbers. The limit of 21 digits is written out in all
  // three texts and has to be changed in each.
  t.AddStrings(IDS_ACL_INVALID_ENTRY,
               "Der Zugangskontroll-Eintrag %1 von Controller %2 ist ung\xFCltig: eine Rufnummer hat h\xF6"
               "chstens 21 Ziffern (\"?\" f\xFCr eine beliebige Ziffer, \"<>\" f\xFCr Anrufer ohne Rufnummer)."
               "\n\nDie Zugangskontrolle wurde nicht gespeichert.",
               "The access control entry %1 of controller %2 is not valid: a number has at most 21 digits (\"?\" "
               "for any digit, \"<>\" for a caller without number).\n\nThe access control was not saved.",
               "L'entr\xE9"
               "e de contr\xF4le d'acc\xE8s %1 du contr\xF4leur %2 n'est pas valide : un num\xE9ro a au plus 21 "
               "chiffres (\"?\" pour un chiffre quelconque, \"<>\" pour un appelant sans num\xE9ro).\n\nLe "
               "contr\xF4le d'acc\xE8s n'a pas \xE9t\xE9 enregistr\xE9.");
  t.AddStrings(IDS_ACL_FILE_FAILED,
               "Die Datei %1 konnte nicht geschrieben werden.\n\nDie Zugangskontrolle wurde nicht \xFC"
               "bernommen.",
               "The file %1 could not be written.\n\nThe access control was not applied.",
               "Le fichier %1 n'a pas pu \xEAtre \xE9"
               "crit.\n\nLe contr\xF4le d'acc\xE8s n'a pas \xE9t\xE9 appliqu\xE9.");
  // %1!s! is an insert in FormatMessage notation, with the format between the exclamation marks.
  // An exclamation mark after it is ordinary text: with boot.bin as the insert, the English
  // message ends in "the file boot.bin!".
  t.AddStrings(IDS_BOOTROM_NO_LENGTH, "Die L\xE4nge der Datei %1!s! konnte nicht ermittelt werden!",
               "Unable to get the length of the file %1!s!!", "Impossible de d\xE9terminer la longueur du fichier %1!s! !");
  t.AddStrings(IDS_BOOTROM_INVALID, "%1!s! ist kein BootROM-Image!", "%1!s! is no BootROM image!",
               "%1!s! n'est pas une image BootROM !");
  t.AddStrings(IDS_BOOTROM_CURRENT, "Der Bootloader hat bereits die Version %1!s!!",
               "The bootloader version is already %1!s!!", "La version du chargeur d'amor\xE7"
               "age est d\xE9j\xE0 %1!s! !");
  t.AddStrings(IDS_NO_BOOTROM_IMAGE, "F\xFCr diesen Adapter gibt es auf diesem System kein Bootloader-Update.",
               "There is no bootloader update for this adapter on this system.",
               "Il n'y a pas de mise \xE0 jour du chargeur d'amor\xE7"
               "age pour cet adaptateur sur ce syst\xE8me.");
  t.AddStrings(IDS_DEVICE_TIMEOUT,
               "Der ISDN-Adapter hat nicht innerhalb von 2 Minuten geantwortet. Der Vorgang wurde abgebrochen.",
               "The ISDN adapter did not answer within 2 minutes. The operation was cancelled.",
               "L'adaptateur RNIS n'a pas r\xE9pondu dans les 2 minutes. L'op\xE9ration a \xE9t\xE9 annul\xE9"
               "e.");
  t.AddStrings(IDS_VINSHARE_REINSTALL,
               "Die gespeicherten Einstellungen sind fehlerhaft.\nBitte installieren Sie die VinShare Client "
               "Software neu.",
               "The saved setting are incorrect.\nPlease re-install the VinShare Client software.",
               "Les param\xE8tres enregistr\xE9s sont incorrects.\nVeuillez r\xE9installer le logiciel VinShare "
               "Client.");
  t.AddStrings(IDS_VINSHARE_CHOOSE_SERVER,
               "Die gespeicherten Einstellungen sind fehlerhaft.\nBitte w\xE4hlen Sie eine neue Serververbindung. ",
               "The saved setting are incorrect.\nPlease choose a new server connection. ",
               "Les param\xE8tres enregistr\xE9s sont incorrects.\nVeuillez choisir une nouvelle connexion au "
               "serveur. ");
  t.AddStrings(IDS_VINSHARE_TYPE_CHANGED,
               "Der Servertyp hat sich ge\xE4ndert.\nBitte konfigurieren Sie Ihre Einstellungen neu.",
               "The ServerType has changed.\nPlease reconfig your settings.",
               "Le type de serveur a chang\xE9.\nVeuillez reconfigurer vos param\xE8tres.");
  t.AddStrings(IDS_NO_REGISTRY_RIGHTS,
               "Sie haben keine Rechte, Werte der System-Registrierung zu \xE4ndern.\n\nDas Programm kann einige "
               "\xC4nderungen nicht speichern.",
               "You have no rights to change system registry values.\n\nThe program can not save several changes.",
               "Vous n'avez pas le droit de modifier les valeurs du registre syst\xE8me.\n\nLe programme ne peut "
               "pas enregistrer certaines modifications.");
  t.AddStrings(IDS_MSN_IN_USE,
               "Die Rufnummer: %1 wird zur Zeit verwendet von: %2.\n\nSoll die Rufnummer dort gel\xF6scht werden?",
               "The numberr: %1 is currently used by: %2.\n\nShould the number be deleted there?",
               "Le num\xE9ro : %1 est actuellement utilis\xE9 par : %2.\n\nFaut-il l'y supprimer ?");
  // The position in this array is the offset from IDS_DCHANNEL_PROTOCOL_BASE: "Australia (TS.013)"
  // gets base + 0, "Euro-ISDN (EDSS-1)" base + 4 and the last of the 27 names base + 26. The names
  // are not sorted, and inserting or moving one renumbers those behind it.
  static const char* const kDChannelProtocols[] = {
      "Australia (TS.013)", "Belgium  (EDSS-1)", "Denmark (EDSS-1)", "Germany (1TR6)", "Euro-ISDN (EDSS-1)",
      "Europe (Autoconfig)", "France (EDSS-1)", "Great Britain (EDSS-1)", "Hong-Kong (EDSS-1)", "Eire (EDSS-1)",
      "Italy (EDSS-1)", "Japan (INSNet64)", "Netherlands (EDSS-1 & 1TR6)", "Newzeeland", "Norway (EDSS-1)",
      "Austria (EDSS-1)", "Portugal (EDSS-1)", "Singapur (EDSS-1)", "Spain (EDSS-1)", "Suomi (EDSS-1)",
      "Sweden (EDSS-1)", "Switzerland (Swissnet-2)", "United States (AT&T 5ESS Custom)", "United States (Autoconfig)",
      "United States (DMS-100)", "United States (NI-1)", "Point-to-Point Protocol"};
  // These names are not translated, so the same pointer serves all three languages.
  for (unsigned i = 0; i < std::size(kDChannelProtocols); ++i)
    t.AddStrings(IDS_DCHANNEL_PROTOCOL_BASE + i, kDChannelProtocols[i], kDChannelProtocols[i], kDChannelProtocols[i]);
  // Unlike the array above, this table carries its numbers explicitly because they have gaps: 6 is
  // followed by 9, and 11 by 15. New rows can therefore go anywhere without shifting the others.
  static const struct {
    // The value a port keeps as its Protocol in the registry; 9 gives the identifier base + 9 and
    // the text "SMS".
    unsigned code;
    const char* text;
  } kProtocols[] = {{0, "X.75"},       {1, "Fax/Modem"},  {2, "V.110"}, {3, "V.120"},      {4, "X.25"},
                    {5, "T-Online"},   {6, "128 kbit/s"}, {9, "SMS"},   {10, "AutoPort"},  {11, "Fax"},
                    {15, "UCP"},       {16, "TAP-analog"}, {17, "UCP-analog"}, {20, "TAP"}};
  for (const auto& p : kProtocols) t.AddStrings(IDS_COM_PROTOCOL_BASE + p.code, p.text, p.text, p.text);
}
