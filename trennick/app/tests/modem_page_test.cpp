// The options sheet's modem page: the telephony library's lines shown by their
// letters, the saved line found by its letters, and the line chosen stored in
// the settings as the sheet's OK stores them. The lines are the library's own,
// named in the test's environment.

#include "trennick/app/visual_settings.h"

#include "common/ansi_text.h"
#include "common/kc_reg.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/link/testing/link_fakes.h"
#include "trennick/serial/modem_connection.h"
#include "trennick/station/frame_settings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <cstdlib>
#include <functional>
#include <string>

using namespace trennick;

namespace {

std::string eightBit(const char* utf8) { return ansi_text::ToWindows1252(utf8); }

std::string repeated(const char* letter, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += letter;
    return text;
}

std::string storedComms(const char* name) {
    CKcReg comms = ProductKey("Comms");
    char text[512] = {};
    DWORD size = sizeof text;
    comms.GetString(nullptr, name, text, &size);
    return text;
}

// The telephony library's lines for the length of a test.
class NamedLines {
public:
    explicit NamedLines(const std::string& lines) { ::setenv("VELMOOR_TAPI_LINES", lines.c_str(), 1); }
    ~NamedLines() { ::unsetenv("VELMOOR_TAPI_LINES"); }
    NamedLines(const NamedLines&) = delete;
    NamedLines& operator=(const NamedLines&) = delete;
};

// A modem link with the telephony library's lines.
struct ModemLink {
    linktest::FakeWindow window;
    linktest::FakeHost host;
    linktest::FakeIdentity identity;
    CModemConnection link{LinkServices{&window, &host, &identity, {}, LinkSettings{}, 200000, {}}, true};
};

QComboBox* lineCombo(CTAPISetup& page) { return UiControl<QComboBox>(&page, 349); }

// Opens the page over the settings as stored, lets `act` work on it, and
// applies and stores it as the sheet's OK does.
void runPage(CTAPIConnection* tapi, const std::function<void(CTAPISetup&)>& act) {
    CFrameSettings settings;
    settings.ReadCommsSettings(1);
    CTAPISetup page(settings.comms, tapi, CTAPISetup::Role::Options);
    page.OnInitDialog();
    act(page);
    page.OnDestroy();
    settings.WriteCommsSettings();
}

}  // namespace

// Lines named with letters beyond ASCII show by their letters; a line an older
// program saved in 8-bit text is found by its letters and, chosen, is stored
// by the name the library knows it by; a line with letters beyond the Western
// code page is stored as it is, and shows as it is the next time.
TEST(ModemPage, TheLinesShowByTheirLettersAndTheChosenOneIsStoredAsTheLibraryNamesIt) {
    const std::string western = "Modem Größe Ünal";
    const std::string polish = "Linia Łódź ☎";
    NamedLines lines(western + "=/dev/null;" + polish + "=/dev/null");
    ModemLink modem;
    ASSERT_NE(modem.link.Tapi(), nullptr);
    ASSERT_TRUE(ProductKey("Comms").SetString(nullptr, "ModemName", eightBit(western.c_str()).c_str()));

    runPage(modem.link.Tapi(), [&](CTAPISetup& page) {
        QComboBox* combo = lineCombo(page);
        ASSERT_GE(combo->count(), 2);
        EXPECT_EQ(combo->itemText(0).toStdString(), western);
        EXPECT_EQ(combo->itemText(1).toStdString(), polish);
        EXPECT_EQ(combo->currentIndex(), 0) << "the line saved in 8-bit text was not found";
    });
    EXPECT_EQ(storedComms("ModemName"), western);
    EXPECT_EQ(storedComms("TapiLine"), western);

    runPage(modem.link.Tapi(), [&](CTAPISetup& page) {
        EXPECT_EQ(lineCombo(page)->currentIndex(), 0);
        lineCombo(page)->setCurrentIndex(1);
    });
    EXPECT_EQ(storedComms("ModemName"), polish);
    EXPECT_EQ(storedComms("TapiLine"), polish);
    runPage(modem.link.Tapi(), [&](CTAPISetup& page) {
        EXPECT_EQ(lineCombo(page)->currentText().toStdString(), polish);
    });
}

// A line whose name is longer than a line name's field shows and is stored
// cut between letters.
TEST(ModemPage, ALongLineNameIsCutBetweenLetters) {
    const std::string longName = repeated("Ł", 100);  // 200 bytes
    const std::string cut = repeated("Ł", 63);        // the 126 bytes that fit
    NamedLines lines(longName + "=/dev/null");
    ModemLink modem;
    ASSERT_NE(modem.link.Tapi(), nullptr);

    runPage(modem.link.Tapi(), [&](CTAPISetup& page) {
        ASSERT_GE(lineCombo(page)->count(), 1);
        EXPECT_EQ(lineCombo(page)->itemText(0).toStdString(), cut);
        lineCombo(page)->setCurrentIndex(0);
    });
    EXPECT_EQ(storedComms("ModemName"), cut);
    EXPECT_EQ(storedComms("TapiLine"), cut);
    runPage(modem.link.Tapi(), [&](CTAPISetup& page) { EXPECT_EQ(lineCombo(page)->currentIndex(), 0); });
}
