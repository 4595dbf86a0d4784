/*
 * Lays out two application bundles on a lab machine's disk, with the provider lists they carry,
 * and starts their processes. A shared helper writes the bundle's Info.plist, its executable file
 * and, on request, the command-line tool, and returns the Resources folder, into which each
 * installer then puts its own provider files. Provider files are property lists built from text
 * templates and sorted by language and country folders. The first application can also get a
 * resource file with router firmware images. Installing and starting are separate steps, and
 * starting a process does not check that the files are there.
 */
#include "lab/profiles/mac/TessarineInstall.h"

#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

#include "mac/zelvanourtool/ZelvanourTool.h"
#include "platform/carbon/ResourceFile.h"
#include "platform/cf/CFBundle.h"

namespace lab {

namespace {

// Missing parent folders are made first, since opening a stream does not create them. An existing
// file is replaced, so installing again rewrites the same content.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The body is inserted as it stands, without escaping. Names and numbers passed to the templates
// below must therefore already be valid XML text, with an ampersand written as an entity.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n" +
         body + "</plist>\n";
}

// A dial-up provider: a PPP service over the port's modem device.
std::string IsdnProvider(const std::string& name, const std::string& number) {
  return Plist("<dict>\n<key>NetworkServices</key>\n<dict>\n<key>0</key>\n<dict>\n"
               "<key>UserDefinedName</key><string>" + name + "</string>\n"
               "<key>Interface</key><dict><key>DeviceName</key><string>modem</string>"
               "<key>Hardware</key><string>Modem</string><key>Type</key><string>PPP</string>"
               "<key>UserDefinedName</key><string>" + name + "</string></dict>\n"
               "<key>Modem</key><dict><key>ConnectionScript</key><string>Modem</string></dict>\n"
               "<key>PPP</key><dict><key>CommRemoteAddress</key><string>" + number + "</string>"
               "<key>AuthName</key><string>guest</string></dict>\n"
               "<key>IPv4</key><dict><key>ConfigMethod</key><string>PPP</string></dict>\n"
               "</dict>\n</dict>\n</dict>\n");
}

// The provider's name and the annex vary; the circuit numbers, VPI 1 and VCI 32, are the same in
// every file. The root key is Setup, unlike the dial-up files, which hold a NetworkServices
// dictionary.
std::string DslProvider(const std::string& provider, const std::string& annex) {
  return Plist("<dict>\n<key>Setup</key>\n<dict>\n<key>Provider</key><string>" + provider + "</string>\n"
               "<key>Annex</key><string>" + annex + "</string>\n<key>VPI</key><integer>1</integer>\n"
               "<key>VCI</key><integer>32</integer>\n<key>RFC2516Enable</key><integer>1</integer>\n"
               "<key>Version</key><integer>1</integer>\n</dict>\n</dict>\n");
}

std::string DslService() {
  return Plist("<dict>\n<key>NetworkServices</key>\n<dict>\n<key>0</key>\n<dict>\n"
               "<key>UserDefinedName</key><string>Fennowagon DSL</string>\n"
               "<key>Interface</key><dict><key>DeviceName</key><string>enX</string>"
               "<key>Hardware</key><string>Ethernet</string><key>Type</key><string>Ethernet</string>"
               "<key>UserDefinedName</key><string>Fennowagon DSL (enX)</string></dict>\n"
               "<key>Ethernet</key><dict><key>MACAddress</key><string></string></dict>\n"
               "<key>PPP</key><dict><key>UserDefinedName</key><string>DSL</string></dict>\n"
               "<key>IPv4</key><dict><key>ConfigMethod</key><string>PPP</string></dict>\n"
               "</dict>\n</dict>\n</dict>\n");
}

// The application bundle's folders and Info.plist; its Resources folder with the tool.
std::filesystem::path InstallApplication(emu::Machine& machine, const std::string& path, const std::string& name,
                                         const std::string& identifier, const std::string& signature,
                                         const TessarineInstall& install) {
  // The path is absolute on the machine, so its leading slash is cut off before it is joined to
  // the disk's folder.
  std::filesystem::path app = machine.Disk() / path.substr(1) / "Contents";
  WriteFile(app / "Info.plist",
            Plist("<dict>\n<key>CFBundleExecutable</key><string>" + name + "</string>\n"
                  "<key>CFBundleIdentifier</key><string>" + identifier + "</string>\n"
                  "<key>CFBundlePackageType</key><string>APPL</string>\n"
                  "<key>CFBundleSignature</key><string>" + signature + "</string>\n"
                  "<key>CFBundleVersion</key><string>2.1.0</string>\n</dict>\n"));
  // The executable is a text file holding the application's name; the program's code is not taken
  // from it.
  WriteFile(app / "MacOS" / name, name + "\n");
  std::filesystem::path res = app / "Resources";
  if (install.tool) {
    std::filesystem::path tool = res / "ZelvanourTool";
    // Without an executable to copy, the tool's file is a one-line text marker, and the main
    // function linked into this program is registered as a module of the same name. With one, the
    // real file is copied and made executable.
    if (install.toolExecutable.empty()) {
      WriteFile(tool, "#!zelv-module ZelvanourTool\n");
      using Main = int(int, const char* const*, std::FILE*);
      // The typed pointer ties the function to the signature in Main: if ZelvanourToolMain changes
      // its parameters, this line stops compiling instead of letting a mismatched call through the
      // untyped module entry.
      Main* main = &zelvanourtool::ZelvanourToolMain;
      machine.InstallModule(emu::ModuleImage{"ZelvanourTool", {{"main", emu::AsProc(main)}}, {}});
    } else {
      // Copying does not make folders, and nothing has been written to Resources so far, so the
      // folder is created first.
      std::filesystem::create_directories(res);
      std::filesystem::copy_file(install.toolExecutable, tool, std::filesystem::copy_options::overwrite_existing);
      ::chmod(tool.c_str(), 0755);
    }
  }
  return res;
}

}  // namespace

void InstallTessarine(emu::Machine& machine, const TessarineInstall& install) {
  std::filesystem::path res =
      InstallApplication(machine, kTessarineApp, "Tessarine", "com.zelvanour.Tessarine", "Vin7", install);
  WriteFile(res / "gb.ISDN.provider" / "United Kingdom" / "Zelvanet.xml", IsdnProvider("Zelvanet", "0845 4711"));
  WriteFile(res / "de.ISDN.provider" / "Deutschland" / "Zelvanet.xml", IsdnProvider("Zelvanet", "0191 4711"));
  WriteFile(res / "fr.ISDN.provider" / "France" / "Zelvanet.xml", IsdnProvider("Zelvanet", "08 36 47 11"));
  // More tariffs than one pass of the assistant reads, and the Finder's file.
  for (int i = 1; i <= 17; ++i) {
    // Padded to two digits so that names sort in numeric order: 1 gives Zelvanet_Tarif_01.xml with
    // the number 0191 4701, and 17 gives 0191 4717.
    std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    WriteFile(res / "de.ISDN.provider" / "Deutschland" / ("Zelvanet_Tarif_" + n + ".xml"),
              IsdnProvider("Zelvanet Tarif " + n, "0191 47" + n));
  }
  // One such file lies among the providers and one beside the country folder, so a reader that
  // lists either level meets an entry that is not a provider.
  WriteFile(res / "de.ISDN.provider" / "Deutschland" / ".DS_Store", "Bud1");
  WriteFile(res / "de.ISDN.provider" / ".DS_Store", "Bud1");
  // The three languages get the same four providers, unlike the dial-up lists, which differ by
  // language.
  for (const char* lang : {"gb", "de", "fr"}) {
    WriteFile(res / (std::string(lang) + ".DSL.provider") / "Deutschland" / "T-Online.xml", DslProvider("T-Online", "B"));
    WriteFile(res / (std::string(lang) + ".DSL.provider") / "Deutschland" / "Arcor.xml", DslProvider("Arcor", "B"));
    // The one provider whose annex is neither A nor B.
    WriteFile(res / (std::string(lang) + ".DSL.provider") / "Deutschland" / "Schlicht DSL.xml",
              DslProvider("Schlicht DSL", "?"));
    WriteFile(res / (std::string(lang) + ".DSL.provider") / "United Kingdom" / "Zelvanet DSL.xml",
              DslProvider("Zelvanet DSL", "A"));
    // The service template lies next to the provider folder, not in it, under the folder's name
    // with .xml added, such as gb.DSL.provider.xml.
    WriteFile(res / (std::string(lang) + ".DSL.provider.xml"), DslService());
  }
  WriteFile(res / "com.zelvanour.DSL.plist", DslProvider("None", "A"));
  if (install.routerFirmware) {
    // The machine must be current while the resource file is written, because the path is one on
    // its disk. No process is needed for this.
    emu::ContextScope in(&machine);
    carbon::WriteResourceFile(kTessarineFirmwareFile, TessarineFirmware());
  }
}

// Returns a fork with a string list and three FLM_ resources numbered 128 to 130. The content
// depends on nothing outside, so a caller can build it again and compare it with what was
// installed.
carbon::ResourceFork TessarineFirmware() {
  carbon::ResourceFork fork;
  fork.AddStringList(128, {"3.12", "3.12"});
  auto image = [](std::size_t size, UInt8 seed) {
    std::vector<UInt8> bytes(size);
    // Each byte is the seed plus seven times its index, cut to eight bits. Seed 1 starts 1, 8, 15,
    // and index 37 gives 260, stored as 4.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<UInt8>(seed + i * 7);
    return bytes;
  };
  fork.Add(FourCC("FLM_"), 128, image(10000, 1));
  // The second images name the version the router has after taking them.
  auto named = [&](const std::string& version, std::size_t size, UInt8 seed) {
    std::vector<UInt8> bytes = image(size, seed);
    // The head overwrites the first bytes and leaves the size alone: "$0312" and a carriage return
    // take six of the 3000 bytes. An image must be at least as long as its head, or the copy would
    // run past the end.
    std::string head = "$" + version + "\r";
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
  };
  fork.Add(FourCC("FLM_"), 129, named("0312", 3000, 2));
  fork.Add(FourCC("FLM_"), 130, named("3.12", 6000, 3));
  return fork;
}

emu::Process& StartTessarineProcess(emu::Machine& machine, const std::string& user, bool admin) {
  emu::Process& p = machine.StartProcess("Tessarine", emu::UserAccount{user, admin});
  // The scope makes the new process current, so the bundle path is set for it and not for
  // whichever process was current before. The scope ends on return, so callers that go on as this
  // process need their own.
  emu::ContextScope in(&machine, &p);
  cf::SetMainBundlePath(kTessarineApp);
  return p;
}

// Uses the same bundle helper and dial-up template, but the folders are named gb.provider instead
// of gb.ISDN.provider. No DSL files are written, and the routerFirmware option has no effect here.
void InstallCorlenta(emu::Machine& machine, const TessarineInstall& install) {
  std::filesystem::path res = InstallApplication(machine, kCorlentaApp, "Corlenta", "com.zelvanour.Corlenta", "Vin9", install);
  WriteFile(res / "gb.provider" / "United Kingdom" / "Zelvanet.xml", IsdnProvider("Zelvanet", "0845 4711"));
  WriteFile(res / "de.provider" / "Deutschland" / "Zelvanet.xml", IsdnProvider("Zelvanet", "0191 4711"));
  WriteFile(res / "de.provider" / "Deutschland" / "Zelvanet Flat.xml", IsdnProvider("Zelvanet Flat", "0191 4712"));
  WriteFile(res / "de.provider" / "Deutschland" / ".DS_Store", "Bud1");
  // A second country under the German list, with a first letter outside ASCII, so code that walks
  // these folders has to carry such names through unchanged.
  WriteFile(res / "de.provider" / "Österreich" / "Zelvanet.xml", IsdnProvider("Zelvanet", "0810 4711"));
  WriteFile(res / "fr.provider" / "France" / "Zelvanet.xml", IsdnProvider("Zelvanet", "08 36 47 11"));
}

emu::Process& StartCorlentaProcess(emu::Machine& machine, const std::string& user, bool admin) {
  emu::Process& p = machine.StartProcess("Corlenta", emu::UserAccount{user, admin});
  emu::ContextScope in(&machine, &p);
  // Has to match the path the installer used, or the process would look for its resources in
  // another bundle.
  cf::SetMainBundlePath(kCorlentaApp);
  return p;
}

}  // namespace lab
