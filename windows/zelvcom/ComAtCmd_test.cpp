// The AT interpreter: command lines and what they answer and change.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "windows/capitrace/Capi.h"
#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/testing/ComBench.h"

namespace {

using namespace zelvcom::testing;
using zelvcom::ComDevExt;

// Each test gets a fresh rig with COM3 open and reads kept pending, sends command lines through At
// and compares the exact text that comes back. Port gives the internal state of the same port, so
// a test can also check the registers a command changed, or set up the profile a command depends
// on.
class Interpreter : public ::testing::Test {
 protected:
  Interpreter() : com_(rig_.machine, "COM3") {
    EXPECT_EQ(com_.Open(), STATUS_SUCCESS);
    com_.KeepReading();
  }
  // Text hands out what has arrived since it was last asked, and the exact comparisons over
  // several calls in one test rest on that. An empty string therefore means that the line gave no
  // answer.
  std::string At(const std::string& line) {
    com_.Write(line);
    return com_.Text();
  }
  ComDevExt& Port() { return *rig_.Port(3); }

  // Declared before com_ because com_ is built from rig_.machine: members are constructed in this
  // order and destroyed in reverse, so the client goes first.
  ComRig rig_;
  SerialClient com_;
};

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

// (command line) -> (answer, state); each case starts from a fresh open.
TEST_F(Interpreter, CommandLinesAnswerAndChangeTheirRegisters) {
  // A null state means that only the answer matters. Where a state stands beside kError, it pins
  // what a refused line still left behind: AT%P8,3 fails, yet the 3 is stored.
  struct Case {
    const char* line;
    std::string answer;
    std::function<bool(const ComDevExt&)> state;
  } cases[] = {
      {"AT\r", kOk, nullptr},
      {"ATE0V0\r", "0\r", [](const ComDevExt& p) { return (p.S[14] & 0x0A) == 0; }},
      {"ATV1\r", kOk, nullptr},
      {"ATS7=30S7?\r", "\r\n030\r\n" + kOk, [](const ComDevExt& p) { return p.S[7] == 30; }},
      {"ATS200=1\r", kError, nullptr},
      {"ATS7=300\r", kOk, [](const ComDevExt& p) { return p.S[7] == 300 % 256; }},
      {"ATZ0\r", kError, [](const ComDevExt& p) { return p.S[7] == 50; }},  // Z, then "0": no such command
      {"AT&J1\r", kOk, [](const ComDevExt& p) { return (p.S[21] & 0x02) != 0; }},
      {"AT&J1&J0\r", kOk, [](const ComDevExt& p) { return (p.S[21] & 0x02) == 0; }},
      {"AT#COLR?E1\r", "\r\n0\r\n" + kOk, [](const ComDevExt& p) { return (p.S[14] & 0x02) != 0; }},
      {"ATD\r", kError, nullptr},
      {"ATDL\r", kError, nullptr},
      {"ATDT\r", kError, nullptr},
      {"xxATI1\r", "\r\n255\r\n" + kOk, nullptr},
      {"At\r", "", nullptr},
      {"hello\r", "", nullptr},
      {"ati1\r", "\r\n255\r\n" + kOk, nullptr},
      {"ATI9\r", kError, nullptr},
      {"ATI\r", "\r\n\r\n64000\r\n" + kOk, nullptr},
      {"ATI8\r", "\r\n2.0.0.145\r\n" + kOk, nullptr},
      {"AT%P?\r", "\r\n0\r\n" + kOk, nullptr},
      {"AT%P??\r", "\r\nX.75\r\n" + kOk, nullptr},
      {"AT%P13\r", kOk, [](const ComDevExt& p) { return p.ActiveProtocol == zelvcom::PROT_TRANSPARENT; }},
      {"AT%P7\r", kError, [](const ComDevExt& p) { return p.ActiveProtocol == zelvcom::PROT_X75; }},
      {"AT%P20\r", kError, nullptr},
      {"AT%P8,3\r", kError, [](const ComDevExt& p) { return p.AdditionalProtocolInfo == 3; }},
      {"AT%W5\r", kOk, [](const ComDevExt& p) { return p.SendWindow == 5; }},
      {"AT&Q2\r", kOk, [](const ComDevExt& p) { return p.S[27] == 2; }},
      {"AT&M3\r", kOk, [](const ComDevExt& p) { return p.S[27] == 3; }},
      {"ATX3\r", kOk, [](const ComDevExt& p) { return p.S[22] == 0x65; }},
      {"ATX5\r", kError, nullptr},
      {"ATB1L2M3N1W2Q1P\r", kOk,
       [](const ComDevExt& p) {
         // Each digit lands in its own bit field: L2 and M3 give 2 + (3 << 2) = 0x0E in S22, N1
         // and W2 give 0x02 + (2 << 2) = 0x0A in S31, and Q1 with P gives 0x04 + 0x20 = 0x24 in
         // S14.
         return (p.S[27] & 0x40) && (p.S[22] & 0x0F) == 0x0E && (p.S[31] & 0x0E) == 0x0A && (p.S[14] & 0x24) == 0x24;
       }},
      {"ATB2\r", kError, nullptr},
      {"ATC1\r", kOk, nullptr},
      {"ATC0\r", kError, nullptr},
      {"AT\\N3\r", kOk, [](const ComDevExt& p) { return p.ErrorCorrection == 3 && p.S[36] == 7 && p.S[48] == 7; }},
      {"AT\\N4\r", kOk, [](const ComDevExt& p) { return p.ErrorCorrection == 4 && p.S[48] == 0; }},
      {"AT\\N2\r", kError, nullptr},
      {"AT\\Q6\r", kOk, nullptr},
      {"AT\\X\r", kError, nullptr},
      {"AT&C1&D2&R1&S1&K3\r", kOk, [](const ComDevExt& p) { return p.AmpC == 1 && p.AmpD == 0 && p.AmpR == 0 && p.AmpS == 1; }},
      {"AT&W\r", kOk, nullptr},
      {"AT%C2\r", kOk, [](const ComDevExt& p) { return (p.S[41] & 3) == 2 && (p.S[46] & 2) == 2; }},
      {"AT%C1\r", kError, nullptr},
      {"AT S0 = 2\r", kOk, [](const ComDevExt& p) { return p.S[0] == 2; }},
      {"AT#CID=2#CID?\r", "\r\n2\r\n" + kOk, [](const ComDevExt& p) { return p.CidMode == 2; }},
      {"AT#CID=4\r", kError, nullptr},
      {"AT#CID=?\r", "\r\n0,1,2\r\n" + kOk, nullptr},
      {"AT#CLIR=1\r", kOk, [](const ComDevExt& p) { return p.Clir == 1; }},
      {"AT#CLIR=2\r", kError, nullptr},
      {"AT#CLIP=0123|45\r", kOk, nullptr},
      {"AT#CLIP=0123|45;#CLIP?\r", kError, nullptr},  // a text ends at ";", which is no command here
      {"AT#CLIP=?\r", "\r\n(20)(32-127)\r\n" + kOk, nullptr},
      {"AT#XYZ\r", kError, nullptr},
      {"AT+CMGF=?\r", "\r\n+CMGF:0\r\n" + kOk, nullptr},
      {"AT+CMGF=1;+CNMI=1,2,0,0,0\r", kOk, nullptr},
      {"AT+CNMI=1,x\r", kError, nullptr},
      {"AT+GMI\r", kError, nullptr},  // for the modem chip, and there is no connection
      {"AT+FCLASS?\r", kError, nullptr},  // no analog devices on this card
      {"ATK\r", kError, nullptr},
      {"ATE1\bE0\r", kOk, [](const ComDevExt& p) { return (p.S[14] & 0x02) == 0; }},  // backspace: "ATE0"
      {"ATH\r", kOk, nullptr},
      {"ATO\r", kError, nullptr},
      {"ATA\r", kError, nullptr},
      {"ATA/\r", kError, nullptr},
      {"ATZ\rATS7?\r", kOk + "\r\n050\r\n" + kOk, nullptr},  // two lines in one write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(At(c.line), c.answer);
    if (c.state) {
      EXPECT_TRUE(c.state(Port()));
    }
    // The reopen gives the next case its start values, so the state has to be checked before this
    // point. ASSERT ends the loop, since later cases could not answer without an open port.
    com_.Close();
    ASSERT_EQ(com_.Open(), STATUS_SUCCESS);
    com_.KeepReading();
  }
}

TEST_F(Interpreter, NumbersOfClipAndColpAreCutToTheirStructures) {
  EXPECT_EQ(At("AT#CLIP=0123|45\r"), kOk);
  EXPECT_EQ(At("AT#CLIP?\r"), "\r\n0123|45\r\n" + kOk);
  EXPECT_EQ(At("AT#COLP=" + std::string(64, '9') + "\r"), kOk);
  // The length octet 31 fills the 32-octet field. The type and presentation octets take two of the
  // 31, so 29 of the 64 nines are left for the query below.
  EXPECT_EQ(Port().ConnectedNumber[0], 31);
  EXPECT_EQ(At("AT#COLP?\r"), "\r\n" + std::string(29, '9') + "\r\n" + kOk);
  // ATZ takes the numbers of the port's CallerID again.
  EXPECT_EQ(At("ATZ#CLIP?\r"), "\r\n4711\r\n" + kOk);
}

TEST_F(Interpreter, EchoVerboseAndQuiet) {
  // The line that turns echo on is not echoed itself: its characters had already arrived while
  // echo was off.
  EXPECT_EQ(At("ATE1\r"), kOk);
  EXPECT_EQ(At("AT\r"), "AT\r" + kOk);
  EXPECT_EQ(At("X"), "X");
  EXPECT_EQ(At("\b"), "\b \b");  // a backspace is echoed as erase
  EXPECT_EQ(At("ATQ1\r"), "ATQ1\r" + kOk);  // quiet is stored only
  // The reverse holds here: the line is still echoed in full, and only then do V0 and E0 shape the
  // result, which shrinks to "0" and CR.
  EXPECT_EQ(At("ATV0E0\r"), "ATV0E0\r0\r");
  EXPECT_EQ(At("ATS3=42\r"), "0*");  // the terminator is now '*'
  // The new terminator also ends input lines, so this one needs '*' where CR stood before. S4 is
  // still LF, hence "*\n" around OK.
  EXPECT_EQ(At("ATV1*"), "*\nOK*\n");
}

TEST_F(Interpreter, LongLinesAndGarbageNeverOverrun) {
  // The input line holds 256 characters: the rest is dropped, the line still ends.
  EXPECT_EQ(At("AT" + std::string(400, 'Q') + "\r"), kOk);
  // Zero shows that the overlong line was ended by its CR, so that the next command starts clean
  // and is not appended to leftovers.
  EXPECT_EQ(Port().InputLength, 0);
  EXPECT_EQ(At("ATI1\r"), "\r\n255\r\n" + kOk);
  EXPECT_EQ(At("ATD" + std::string(300, '5') + "\r"), "");  // a dial: the result comes with the call
  EXPECT_LE(std::strlen(Port().LastDialled), 49u);
  EXPECT_EQ(Port().LineState, zelvcom::LS_DIALING);
  std::string garbage;
  // 37 is odd, so i * 37 runs through all 256 octet values before it repeats; 512 steps send each
  // value twice, control characters included.
  for (int i = 0; i < 512; ++i) garbage += static_cast<char>((i * 37) & 0xFF);
  com_.Write(garbage + "\r");
  com_.Text();
  EXPECT_LE(Port().InputLength, zelvcom::kLineSize);
}

TEST_F(Interpreter, FaxClassCommandsWhenTheControllerHasAnalogDevices) {
  // The profile is patched in the open port, because the card of the rig reports no analog devices
  // and +F commands would answer ERROR.
  Port().ExtProfile.analogDevices = 1;
  Port().ExtProfile.highestSupportedFaxClass = 2;
  std::strcpy(Port().ExtProfile.FMFR, "ZELVANOUR");
  EXPECT_EQ(At("AT+FCLASS=?\r"), "\r\n0,1,2\r\n" + kOk);
  EXPECT_EQ(At("AT+FMFR?\r"), "\r\nZELVANOUR\r\n" + kOk);
  EXPECT_EQ(At("AT+FREV?\r"), "\r\n2.0.0.145\r\n" + kOk);
  EXPECT_EQ(At("AT+FCLASS=3\r"), kError);
  EXPECT_EQ(At("AT+FCR=1;+FCQ=0\r"), kOk);
  EXPECT_EQ(Port().S[148], 1);  // +FCQ=0 leaves +FCR
  EXPECT_EQ(At("AT+FCQ=1\r"), kError);
  EXPECT_EQ(At("AT+FDCC=1,5,,2\r"), kOk);
  EXPECT_EQ(Port().S[102], 1);
  EXPECT_EQ(Port().S[103], 5);
  // The value left out between the two commas reads as 0, and the one behind it still goes to its
  // own register, S105.
  EXPECT_EQ(Port().S[104], 0);
  EXPECT_EQ(Port().S[105], 2);
  EXPECT_EQ(At("AT+FDIS=12\r"), kError);
  EXPECT_EQ(At("AT+FDCS?\r"), "\r\n0,5,0,2,0,0,0,0\r\n" + kOk);  // the factory S119 and S121
  EXPECT_EQ(At("AT+FLID=\"  my Fax id\"\r"), kOk);
  // The two leading blanks are dropped, so the length is that of "my Fax id", 9. The text field
  // behind it is padded with blanks to 20.
  EXPECT_EQ(Port().S[126], 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Port().S + 127), 20), "my Fax id           ");
  EXPECT_EQ(At("AT+FK\r"), "\r\n+FHNG: 2\r\n" + kOk);
  EXPECT_EQ(At("AT+FDT\r"), kError);  // for the chip: no connection
  EXPECT_EQ(At("AT+FBOR=4\r"), kError);
  EXPECT_EQ(At("AT+FAA=1\r"), kOk);
  EXPECT_EQ(Port().S[101], 2);
  // Class 2 selects protocol Fax, which this card's profile does not have.
  EXPECT_EQ(At("AT+FCLASS=2\r"), kError);
}

}  // namespace
