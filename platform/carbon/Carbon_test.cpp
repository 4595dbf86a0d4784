/*
 * Runs the Carbon layer against a simulated Mac and checks results, error codes and recorded side
 * effects. The fixture owns the machine, which supplies files, clock and preferences, and a hook
 * that gathers reported faults in failures_. Dialog tests queue the user's answer first, then make
 * the Carbon call, then check both its result and failures_, since an unplanned dialog still
 * returns a value. Text goes in through ToP and comes back through P, because the calls take
 * Pascal strings: a length byte, then the characters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/carbon/Carbon.h"
#include "platform/carbon/Failures.h"
#include "platform/carbon/Navigation.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/cf/testdata/MacTestMachine.h"

namespace {

// Takes the length from byte 0 and does not look for a terminator, so an empty Pascal string gives
// "".
std::string P(ConstStr255Param p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
// The length must fit in one byte, so s may hold at most 255 characters. The calls get a bare
// pointer into the vector, so it has to stay alive while they use it.
std::vector<unsigned char> ToP(const std::string& s) {
  std::vector<unsigned char> p(s.size() + 1);
  p[0] = static_cast<unsigned char>(s.size());
  std::memcpy(p.data() + 1, s.data(), s.size());
  return p;
}

class CarbonTest : public ::testing::Test {
 protected:
  // mac_ is built before this body runs. That order matters, because SetFailureHook drops the hook
  // when there is no current machine.
  CarbonTest() {
    carbon::SetFailureHook([this](const std::string& f) { failures_.push_back(f); });
  }
  cftest::MacTestMachine mac_;
  std::vector<std::string> failures_;
};

TEST_F(CarbonTest, ResourceChainSearchesFromTheCurrentFileDown) {
  auto app = std::make_shared<carbon::ResourceFork>();
  app->AddStringList(128, {"first", "second"});
  app->AddStringList(400, {"app"});
  auto overlay = std::make_shared<carbon::ResourceFork>();
  overlay->AddStringList(400, {"overlay"});
  // Opening a file also makes it the current one, so the overlay, opened last, is searched first.
  SInt16 appRef = carbon::OpenResourceFork(app);
  SInt16 overlayRef = carbon::OpenResourceFork(overlay);
  Str255 s;
  GetIndString(s, 400, 1);
  EXPECT_EQ(P(s), "overlay");
  GetIndString(s, 128, 2);
  EXPECT_EQ(P(s), "second");  // found below the current file
  // Get1Resource looks in the current file alone. List 128 is in the app's file, so it is not
  // found, although GetIndString just reached it through the chain.
  EXPECT_EQ(Get1Resource(FourCC("STR#"), 128), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  GetIndString(s, 128, 3);
  EXPECT_EQ(P(s), "");  // past the last item
  // The search now starts at the app's file and no longer sees the overlay opened after it.
  UseResFile(appRef);
  GetIndString(s, 400, 1);
  EXPECT_EQ(P(s), "app");
  Handle h = GetResource(FourCC("STR#"), 400);
  EXPECT_EQ(GetResource(FourCC("STR#"), 400), h);  // one handle while loaded
  // Once detached, the handle no longer stands for the loaded resource: the next GetResource makes
  // a new one, and this handle is the test's own to dispose of.
  DetachResource(h);
  EXPECT_NE(GetResource(FourCC("STR#"), 400), h);
  DisposeHandle(h);
  // The overlay is not current at this point, so closing it must leave the current file as it was.
  CloseResFile(overlayRef);
  EXPECT_EQ(CurResFile(), appRef);
}

TEST_F(CarbonTest, AlertsTakeQueuedAnswersAndReportUnexpectedOnes) {
  auto fork = std::make_shared<carbon::ResourceFork>();
  fork->AddAlert(20000, "Enter a value between ^0 and ^1.", {"OK"});
  carbon::OpenResourceFork(fork);
  auto lo = ToP("1"), hi = ToP("99");
  // The first two strings replace ^0 and ^1 in the alert's text, which the queued expectation
  // below matches by a fragment.
  ParamText(lo.data(), hi.data(), nullptr, nullptr);
  carbon::ExpectAlert(1, "between 1 and 99");
  EXPECT_EQ(StopAlert(20000, nullptr), 1);
  EXPECT_TRUE(failures_.empty());
  // The queued answer was used up by the first call. This one reports a failure but still returns
  // button 1, so the calling code can go on.
  EXPECT_EQ(StopAlert(20000, nullptr), 1);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("nobody expected"), std::string::npos);
  auto alerts = carbon::Alerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].kind, "stop");
  EXPECT_EQ(alerts[0].text, "Enter a value between 1 and 99.");
  EXPECT_TRUE(alerts[0].expected);
  EXPECT_FALSE(alerts[1].expected);
}

TEST_F(CarbonTest, TheChooseFileDialogOffersFilesOfTheAskedTypesOnly) {
  mac_.WriteFile("/Users/anna/router.fw", "x");
  mac_.WriteFile("/Users/anna/notes.txt", "x");
  // Type comes before creator here, while FSpCreate takes the creator first.
  ASSERT_TRUE(carbon::SetFileTypeAndCreator("/Users/anna/router.fw", FourCC("FN99"), FourCC("Vin7")));
  const OSType types[] = {FourCC("FN99")};
  FSSpec spec{};
  carbon::ExpectChooseFile("/Users/anna/router.fw");
  ASSERT_EQ(NavChooseFile(types, 1, &spec), noErr);
  EXPECT_EQ(carbon::PathOfFSSpec(spec), "/Users/anna/router.fw");
  FInfo info;
  ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
  EXPECT_EQ(info.fdCreator, FourCC("Vin7"));
  // An empty path stands for the user pressing Cancel. That is a planned answer, so failures_
  // stays empty.
  carbon::ExpectChooseFile("");
  EXPECT_EQ(NavChooseFile(types, 1, &spec), userCanceledErr);
  EXPECT_TRUE(failures_.empty());
  // A file of another type, one that does not exist, and no answer at all.
  carbon::ExpectChooseFile("/Users/anna/notes.txt");
  EXPECT_EQ(NavChooseFile(types, 1, &spec), userCanceledErr);
  carbon::ExpectChooseFile("/Users/anna/gone.fw");
  EXPECT_EQ(NavChooseFile(types, 1, &spec), userCanceledErr);
  // With no answer queued the dialog also counts as cancelled. The caller sees the same code for
  // all three bad cases; what tells them from a real cancel is the one failure that each adds.
  EXPECT_EQ(NavChooseFile(types, 1, &spec), userCanceledErr);
  EXPECT_EQ(failures_.size(), 3u);
  // Refused answers are used up as well, so they cannot leak into a later dialog.
  EXPECT_EQ(carbon::PendingChooseFileAnswers(), 0u);
}

TEST_F(CarbonTest, StringComparisons) {
  struct Case {
    const char* a;
    const char* b;
    bool caseSens, diacSens;
    // The expected result is -1, 0 or 1. "abc" against "ABC" gives 0 when case is ignored and 1
    // when it counts; the accented letter equals "A" once both case and accents are ignored.
    int rel;
  } cases[] = {
      {"abc", "ABC", false, true, 0},  {"abc", "ABC", true, true, 1},   {"\x8A", "\x80", false, true, 0},  // ä Ä
      {"\x8A", "a", false, true, 1},   {"\x8A", "A", false, false, 0},  {"ab", "abc", false, true, -1},
  };
  for (const Case& c : cases) {
    auto a = ToP(c.a), b = ToP(c.b);
    EXPECT_EQ(RelString(a.data(), b.data(), c.caseSens, c.diacSens), c.rel) << c.a << " " << c.b;
  }
  auto port1 = ToP("Port 1 COM"), port10 = ToP("port 10 COM"), pora = ToP("Port A");
  EXPECT_LT(CompareString(port1.data(), port10.data()), 0);
  // This needs case to be ignored: by byte values 'p' (0x70) comes after 'P' (0x50), which would
  // put "port 10 COM" behind "Port A".
  EXPECT_LT(CompareString(port10.data(), pora.data()), 0);
}

TEST_F(CarbonTest, SystemLanguageComesFromTheGlobalPreferences) {
  EXPECT_EQ(GetScriptVariable(smSystemScript, smScriptLang), langEnglish);
  mac_.WriteFile("/Library/Preferences/.GlobalPreferences.plist",
                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>AppleLocale</key><string>de_DE</string>"
                 "</dict></plist>");
  // The preferences were written to the machine-wide /Library, not to this user's home, so German
  // has to come from there.
  mac_.RunAs("anna", false);
  EXPECT_EQ(GetScriptVariable(smSystemScript, smScriptLang), langGerman);
}

TEST_F(CarbonTest, AppleEventsReachRunningApplicationsOnly) {
  AEAddressDesc target;
  OSType finder = FourCC("MACS");
  ASSERT_EQ(AECreateDesc(typeApplSignature, &finder, sizeof finder, &target), noErr);
  AppleEvent event;
  ASSERT_EQ(AECreateAppleEvent(FourCC("misc"), FourCC("mvis"), &target, kAutoGenerateReturnID, kAnyTransactionID, &event),
            noErr);
  FSSpec spec{};
  ASSERT_EQ(AEPutParamPtr(&event, keyDirectObject, typeFSS, &spec, sizeof spec), noErr);
  // No application with the signature runs yet, so the send fails. The event survives that and is
  // sent again below, once the application has started.
  EXPECT_EQ(AESend(&event, nullptr, kAENoReply | kAECanSwitchLayer, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr),
            procNotFound);
  ProcessSerialNumber psn = carbon::StartApplication(mac_.Machine(), "Finder", finder);
  EXPECT_EQ(AESend(&event, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
  auto received = carbon::AppleEventsReceived(mac_.Machine(), "Finder");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].eventID, FourCC("mvis"));
  // An FSSpec takes 2 bytes for the volume, 4 for the folder id and 64 for the name, 70 in all.
  // Padding before the folder id would make it 72.
  EXPECT_EQ(received[0].params[keyDirectObject].second.size(), 70u);
  EXPECT_EQ(SetFrontProcess(&psn), noErr);
  EXPECT_EQ(carbon::FrontApplication(mac_.Machine()), "Finder");
  AEDisposeDesc(&event);
  AEDisposeDesc(&target);
}

TEST_F(CarbonTest, FSSpecsNameFoldersByDirectoryId) {
  mac_.WriteFile("/Users/anna/Library/Logs/trace.log", "x");
  FSRef ref;
  std::snprintf(ref.macPath, sizeof ref.macPath, "/Users/anna/Library/Logs/trace.log");
  FSSpec spec;
  // Folder ids are handed out on demand, so the parent's id is first obtained through an existing
  // file and then reused for its sibling.
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  EXPECT_EQ(P(spec.name), "trace.log");
  EXPECT_EQ(carbon::PathOfFSSpec(spec), "/Users/anna/Library/Logs/trace.log");
  auto other = ToP("other.log");
  FSSpec sibling;
  // fnfErr still leaves a filled spec, which is what lets a caller name a file before creating it.
  EXPECT_EQ(FSMakeFSSpec(spec.vRefNum, spec.parID, other.data(), &sibling), fnfErr);
  EXPECT_EQ(carbon::PathOfFSSpec(sibling), "/Users/anna/Library/Logs/other.log");
}

TEST_F(CarbonTest, TicksFollowTheVirtualClock) {
  UInt32 start = TickCount();
  mac_.World().RunFor(emu::kSecond);
  // A tick is 16,666,666 ns, rounded down, so 60 of them take 999,999,960 ns and fit in the second
  // with 40 ns to spare.
  EXPECT_EQ(TickCount() - start, 60u);
}

}  // namespace

namespace {

TEST_F(CarbonTest, DataForksReadWriteAndRefuseLongNames) {
  mac_.WriteFile("/Users/anna/Library/Logs/trace.log", "x");
  FSRef ref;
  std::snprintf(ref.macPath, sizeof ref.macPath, "/Users/anna/Library/Logs/trace.log");
  FSSpec spec;
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  auto name = ToP("new.log");
  FSSpec file;
  // Here fnfErr is the wanted outcome: the folder is known and the name is still free.
  ASSERT_EQ(FSMakeFSSpec(spec.vRefNum, spec.parID, name.data(), &file), fnfErr);
  ASSERT_EQ(FSpCreate(&file, FourCC("Vin7"), FourCC("TEXT"), 0), noErr);
  EXPECT_EQ(FSpCreate(&file, FourCC("Vin7"), FourCC("TEXT"), 0), dupFNErr);
  FInfo info;
  ASSERT_EQ(FSpGetFInfo(&file, &info), noErr);
  EXPECT_EQ(info.fdCreator, FourCC("Vin7"));
  SInt16 refNum = 0;
  ASSERT_EQ(FSpOpenDF(&file, fsRdWrPerm, &refNum), noErr);
  SInt32 n = 11;
  EXPECT_EQ(FSWrite(refNum, &n, "hello world"), noErr);
  SInt32 eof = 0;
  EXPECT_EQ(GetEOF(refNum, &eof), noErr);
  EXPECT_EQ(eof, 11);
  // Offset 6 is the "w" of "hello world", which leaves 5 of the 11 bytes to read.
  EXPECT_EQ(SetFPos(refNum, fsFromStart, 6), noErr);
  char buf[16] = {};
  // The count is both input and output, so it must be set again before each transfer. The zeroed
  // buffer ends the five bytes read as a C string.
  n = 16;
  EXPECT_EQ(FSRead(refNum, &n, buf), eofErr);  // five bytes were there
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(SetFPos(refNum, fsFromStart, 12), eofErr);
  carbon::FailFileWrites(refNum, true);
  n = 1;
  EXPECT_EQ(FSWrite(refNum, &n, "!"), ioErr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(FSClose(refNum), noErr);
  EXPECT_EQ(FSClose(refNum), rfNumErr);
  // One character over the HFS limit of 31. FSMakeFSSpec still puts such a name in the spec, so
  // the refusal comes from FSpCreate.
  auto longName = ToP(std::string(32, 'n'));
  FSSpec tooLong;
  FSMakeFSSpec(spec.vRefNum, spec.parID, longName.data(), &tooLong);
  EXPECT_EQ(FSpCreate(&tooLong, 0, 0, 0), bdNamErr);
  EXPECT_EQ(FSpDelete(&file), noErr);
  EXPECT_EQ(FSpDelete(&file), fnfErr);
}

TEST_F(CarbonTest, DrawingIsKeptInTheCurrentWorldOnly) {
  Rect bounds{10, 20, 60, 120};  // top, left, bottom, right
  GWorldPtr world = nullptr;
  ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
  MoveTo(0, 0);
  LineTo(5, 5);  // the screen: not kept
  SetGWorld(world, nullptr);
  RGBColor red{0xFFFF, 0, 0};
  RGBForeColor(&red);
  // Coordinates are horizontal first and lie in the world's bounds, which start at left 20, top
  // 10. The kept line is relative to that corner: 119 - 20 = 99 and 59 - 10 = 49.
  MoveTo(20, 10);
  LineTo(119, 59);
  ASSERT_EQ(world->shapes.size(), 1u);
  const screens::Shape& s = world->shapes[0];
  EXPECT_EQ(s.x1, 0);  // from the world's top left corner
  EXPECT_EQ(s.y1, 0);
  EXPECT_EQ(s.x2, 99);
  EXPECT_EQ(s.y2, 49);
  EXPECT_EQ(s.color[0], 0xFF);
  EraseRect(&bounds);  // the whole world: what was drawn goes
  EXPECT_EQ(world->shapes.size(), 1u);
  EXPECT_EQ(world->shapes[0].op, screens::Shape::Op::kFillRect);
  // Leaves the world before disposing of it, so the current world is not one that has been freed.
  SetGWorld(nullptr, nullptr);
  DisposeGWorld(world);
}

TEST_F(CarbonTest, TheDockTileShowsTheLastContextOrTheIcon) {
  EXPECT_TRUE(carbon::ApplicationDockTile().ownImage);
  CGContextRef c = BeginCGContextForApplicationDockTile();
  CGContextSetRGBFillColor(c, 1, 0, 0, 1);
  CGContextFillRect(c, CGRectMake(0, 0, 10, 20));  // at the bottom: y upward
  EndCGContextForApplicationDockTile(c);
  // This refers to the live tile, not to a copy.
  const carbon::DockTile& t = carbon::ApplicationDockTile();
  ASSERT_EQ(t.shapes.size(), 1u);
  // The rectangle spans y 0 to 20 from the bottom. Counted from the top of a 128 high tile, that
  // is 108 to 128.
  EXPECT_EQ(t.shapes[0].y1, carbon::kDockTileSize - 20);
  EXPECT_EQ(t.shapes[0].y2, carbon::kDockTileSize);
  EXPECT_FALSE(t.ownImage);
  RestoreApplicationDockTileImage();
  EXPECT_TRUE(carbon::ApplicationDockTile().ownImage);
}

}  // namespace
