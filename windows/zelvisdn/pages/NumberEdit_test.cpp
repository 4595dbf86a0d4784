/*
 * Checks the money field inside a real dialog, where it receives window messages as it would on a
 * page. One parameterised test sets texts and values under three regional formats and compares
 * both the number read and the text left in the field. The other tests type keys, pass in
 * separators directly or change the registry. Since the field takes its separators when it is
 * constructed, each test's locale or registry values must be in place before its CPriceDlg is
 * made.
 */
#include "windows/zelvisdn/pages/NumberEdit.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/PageTest.h"

namespace {

constexpr int kHost = 9002;
constexpr int kPrice = 1141;

// Hosts the field under test. DDX_Control attaches price to the template's edit control while the
// dialog is created, so from then on typed characters reach CNumberEdit::OnChar. Before Create,
// price has no window to read or write.
class CPriceDlg : public CDialog {
 public:
  CPriceDlg() : CDialog(kHost) {}
  explicit CPriceDlg(const CCurrencySettings& s) : CDialog(kHost), price(s) {}
  CNumberEdit price;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kPrice, price);
  }
};

void AddHost(mfc::ResourceTable& r) {
  mfc::DialogTemplate host;
  host.id = kHost;
  host.caption = "Charge";
  host.cx = 120;
  host.cy = 40;
  host.Add(mfc::EditText(kPrice, 5, 5, 80, 12));
  r.AddDialog(host);
}

// A text put into the field, the hundredths GetValue must return, and the text the field must show
// afterwards. GetValue can rewrite the field, when it cuts decimals or refuses the amount.
struct Reading {
  const char* text;
  DWORD value;
  const char* shownAfter;  // null: unchanged
};

struct LocaleCase {
  const char* name;
  LCID lcid;
  std::vector<Reading> readings;
  // Values for SetValue with the text each must show; reading that text must give the same value
  // back.
  std::vector<std::pair<DWORD, const char*>> shown;
};

// The limit cases sit on both sides of 4294967295: an amount of 42949672 and 95 hundredths is
// exactly that number, and one hundredth more must give 0. Further rows cover cut decimals, where
// "1,239" reads as 123 and shows "1,23", and the empty text, which reads as 0 but stays empty.
const LocaleCase kLocales[] = {
    {"German",
     0x0407,
     {{"12,5", 1250, nullptr},
      {"12,50", 1250, nullptr},
      {"100", 10000, nullptr},
      {"0,05", 5, nullptr},
      {"0042,10", 4210, nullptr},
      {"1.234,5", 123450, nullptr},
      {"1,239", 123, "1,23"},
      {"", 0, nullptr},
      {"42949672", 4294967200u, nullptr},
      {"42949672,95", 4294967295u, nullptr},
      {"42949672,96", 0, "0"},
      {"42949672,99", 0, "0"},
      {"42949673", 0, "0"},
      {"99999999999999999999", 0, "0"}},
     {{4294967295u, "42949672,95"}, {5, "0,05"}, {0, "0,00"}, {123450, "1234,50"}}},
    {"English",
     0x0409,
     {{"12.5", 1250, nullptr},
      {"1,234.5", 123450, nullptr},
      {"0.05", 5, nullptr},
      {"1.239", 123, "1.23"},
      {"42949672.95", 4294967295u, nullptr},
      {"42949672.96", 0, "0"},
      {"42949672.99", 0, "0"}},
     {{4294967295u, "42949672.95"}, {5, "0.05"}}},
    {"French",
     0x040C,
     {{"1 234,5", 123450, nullptr},
      {"0,05", 5, nullptr},
      {"12,5", 1250, nullptr},
      {"42949672,95", 4294967295u, nullptr},
      {"42949672,99", 0, "0"}},
     {{4294967295u, "42949672,95"}, {100, "1,00"}}},
};

class NumberEditLocaleTest : public PageTest, public ::testing::WithParamInterface<LocaleCase> {
 protected:
  // The locale goes to the base class, which is constructed before any test body creates a field.
  NumberEditLocaleTest() : PageTest(GetParam().lcid) { AddHost(resources); }
};

// Amounts near the 32-bit limit read as the right amount or are refused
// ("0"), never as a wrapped-around number.
TEST_P(NumberEditLocaleTest, ReadsAndShowsAmounts) {
  CPriceDlg dlg;
  ui->Run([&] {
    dlg.Create(kHost);
    dlg.ShowWindow(SW_SHOW);
  });
  for (const Reading& r : GetParam().readings) {
    // Starts at a value that none of the readings expects, so an expected 0 has to come from
    // GetValue itself.
    DWORD value = 1;
    ui->Run([&] {
      dlg.price.SetWindowText(r.text);
      value = dlg.price.GetValue();
    });
    EXPECT_EQ(value, r.value) << r.text;
    EXPECT_EQ(mfc::Text(dlg.price.m_hWnd), r.shownAfter ? r.shownAfter : r.text) << r.text;
  }
  for (const auto& [value, text] : GetParam().shown) {
    DWORD back = 0;
    ui->Run([&] {
      dlg.price.SetValue(value);
      back = dlg.price.GetValue();
    });
    EXPECT_EQ(mfc::Text(dlg.price.m_hWnd), text);
    EXPECT_EQ(back, value) << text;
  }
  ui->Run([&] { dlg.DestroyWindow(); });
}

// The locale name becomes the suffix of the test name, so it must be unique and made of characters
// GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(RegionalFormats, NumberEditLocaleTest, ::testing::ValuesIn(kLocales),
                         [](const auto& info) { return std::string(info.param.name); });

class NumberEditTest : public PageTest {
 protected:
  // German settings: the comma is the decimal point, which the typed texts below rely on.
  NumberEditTest() : PageTest(0x0407) { AddHost(resources); }
  void Open(CPriceDlg& dlg) {
    ui->Run([&] {
      dlg.Create(kHost);
      dlg.ShowWindow(SW_SHOW);
    });
    edit = dlg.price.m_hWnd;
  }
  HWND edit = nullptr;
};

TEST_F(NumberEditTest, TypingTakesDigitsAndOneDecimalSeparator) {
  CPriceDlg dlg;
  Open(dlg);
  ui->Type(edit, "1a2,b,5x");
  EXPECT_EQ(mfc::Text(edit), "12,5") << "letters and a second comma are ignored";
  ui->Key(VK_BACK);
  EXPECT_EQ(mfc::Text(edit), "12,") << "backspace always works";
  ui->Type(edit, "75");
  // The field holds "12,75" at this point, and positions 2 to 4 cover the comma and the 7.
  ui->Run([&] { dlg.price.SetSel(2, 4); });  // ",7" selected
  ui->Type(edit, ",");
  EXPECT_EQ(mfc::Text(edit), "12,5") << "a selected comma is replaced";
  ui->Run([&] { dlg.DestroyWindow(); });
}

TEST_F(NumberEditTest, TypingPastTheLimitShowsZero) {
  CPriceDlg dlg;
  Open(dlg);
  ui->Type(edit, "4294967");
  // The eighth digit brings the whole part to exactly kMaxWhole, the last one accepted.
  ui->Type(edit, "2");
  EXPECT_EQ(mfc::Text(edit), "42949672");
  ui->Type(edit, "3");
  EXPECT_EQ(mfc::Text(edit), "0") << "the whole part 42,949,673";

  ui->ReplaceText(edit, "42949672,95");
  EXPECT_EQ(mfc::Text(edit), "42949672,95");
  ui->ReplaceText(edit, "42949672,96");
  EXPECT_EQ(mfc::Text(edit), "0") << "hundredths past 4,294,967,295";
  ui->Run([&] { dlg.DestroyWindow(); });
}

// Settings where the typed decimal point is also the thousands separator of
// amounts: what the user typed stays a decimal point.
TEST_F(NumberEditTest, TypedDecimalPointThatIsAlsoTheThousandsSeparator) {
  // The fields are currency, typed decimal point, decimal point of amounts and thousands
  // separator. If the "." were removed as a thousands separator, "12.5" would become "125" and
  // read as 12500.
  CCurrencySettings s{"DM", ".", ",", "."};
  CPriceDlg dlg(s);
  Open(dlg);
  ui->Type(edit, "12.5");
  DWORD value = 0;
  ui->Run([&] { value = dlg.price.GetValue(); });
  EXPECT_EQ(value, 1250u);
  ui->Run([&] { dlg.DestroyWindow(); });
}

TEST_F(NumberEditTest, CustomisedRegionalSettingsAreReadAtConstruction) {
  // The values are written before dlg is constructed, because the field's constructor reads them
  // once.
  auto key = machine.Registry().Create("HKEY_CURRENT_USER\\Control Panel\\International");
  key->SetString("sMonDecimalSep", "#");
  key->SetString("sMonThousandSep", "'");
  CPriceDlg dlg;
  Open(dlg);
  DWORD value = 0;
  ui->Run([&] {
    dlg.price.SetValue(123456);
    value = dlg.price.GetValue();
  });
  EXPECT_EQ(mfc::Text(edit), "1234#56");
  EXPECT_EQ(value, 123456u);
  ui->Run([&] {
    // The apostrophe is dropped and "#" becomes the decimal point, giving "1234.5" and so 123450.
    dlg.price.SetWindowText("1'234#5");
    value = dlg.price.GetValue();
  });
  EXPECT_EQ(value, 123450u);
  ui->Run([&] { dlg.DestroyWindow(); });
}

}  // namespace
