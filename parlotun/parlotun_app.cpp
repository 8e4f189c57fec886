/*
 * Starts the setup wizard program: records the version, opens the trace, reads the settings, hands
 * off to an already running copy, initialises COM and creates the codec server, then runs a hidden
 * message window whose posted command opens the modal wizard. When the wizard returns, the window
 * ends the event loop, and Run tears down the window, the codec's recording and playback, COM and
 * the trace, in that order. The window holds a pointer to the live wizard only while exec runs, so
 * a bring-to-top request can raise it and a repeated run command is ignored.
 */
#include "parlotun/parlotun_app.h"

#include "common/lumo_deb.h"
#include "common/version_stamp.h"
#include "parlotun/parlotun_strings.h"
#include "parlotun/wizard.h"
#include "platform/com/com.h"
#include "platform/last_error.h"
#include "platform/local_bus.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <cstdio>

namespace parlotun {

std::optional<platform::CaptureDriver> FindCaptureDriver() {
    // Indexes 0 to 9 are tried in order and the first driver returned wins; with none, the wizard
    // is built without a video page.
    for (unsigned index = 0; index < 10; ++index) {
        if (auto driver = platform::captureDriver(index)) return driver;
    }
    return std::nullopt;
}

CWhizWindow::CWhizWindow(AudioCodec& codec, WizardSettings settings)
    : m_codec(codec), m_settings(std::move(settings)) {}

CWhizWindow::~CWhizWindow() = default;

bool CWhizWindow::Create() {
    if (!create(kWhizClass, kWhizTitle)) return false;
    // The wizard runs as the window is made, once the loop turns.
    platform::PostMessage(hwnd(), kWmCommand, ID_RUN_WIZARD, 0);
    return true;
}

void CWhizWindow::RunWizard() {
    const std::optional<platform::CaptureDriver> driver = FindCaptureDriver();
    const bool audio = m_codec.DetectHardware();
    // The missing hardware is only warned about; the wizard is still built, with audio false.
    if (!audio) WarningBox(kStrNoHardware);
    CParlotunWizard wizard(m_codec, m_settings, driver, audio);
    // Points at a stack object, so it is cleared right after exec and WindowProc never touches it
    // once it is gone.
    m_wizard = &wizard;
    wizard.exec();
    m_wizard = nullptr;
}

LRESULT CWhizWindow::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kWmCommand) {
        // Only the low 16 bits hold the command id.
        switch (wParam & 0xFFFF) {
        case ID_RUN_WIZARD:
            if (m_wizard == nullptr) {
                RunWizard();
                // The wizard's end is the program's end.
                QCoreApplication::exit(0);
            }
            return 0;
        case ID_EXIT:
            QCoreApplication::exit(0);
            return 0;
        default:
            return 0;  // ID_ABOUT: nothing
        }
    }
    if (msg == kBringToTop) {
        if (m_wizard != nullptr) {
            m_wizard->raise();
            m_wizard->activateWindow();
        }
        return 0;
    }
    return platform::MessageWindow::WindowProc(msg, wParam, lParam);
}

int CParlotunApp::Run() {
    RecordModuleVersion("Parlotun", nullptr);
    LumoDebCreate(kLumoDebFromFile);
    gpLumoDeb->SetPrefix("Parlotun: ");
    LUMO_TRACE(5, "Parlotun started ....");
    const WizardSettings settings = WizardSettings::Read();
    // One instance: a second start brings the first to the top and ends.
    if (const platform::HWND running = platform::FindWindow(kWhizClass, nullptr); running != 0) {
        platform::PostMessage(running, kBringToTop, 0, 0);
        LumoDebDestroy();
        return 0;
    }
    if (FAILED(CoInitialize(nullptr))) {
        FatalBox(kStrNoCom);
        LumoDebDestroy();
        return 1;
    }
    platform::com::ensureServersRegistered();
    LUMO_TRACE(5, "APIENTRY WinMain Before CoCreateInstance");
    HRESULT failure = S_OK;
    std::unique_ptr<CAmbrelCodec> codec = CAmbrelCodec::Create(failure);
    LUMO_TRACE(5, "APIENTRY WinMain After CoCreateInstance");
    // Stays 1 when the codec cannot be created or the window cannot be made.
    int code = 1;
    if (!codec) {
        char number[16];
        std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(failure));
        // The system's text for the failure code is preferred; when it is empty, the code is
        // printed as eight hex digits, for example -1 as 0xFFFFFFFF.
        FatalBoxText(platform::systemMessage(static_cast<DWORD>(failure)).empty()
                         ? std::string("The codec server cannot be created: ") + number
                         : platform::systemMessage(static_cast<DWORD>(failure)));
    } else {
        CWhizWindow window(*codec, settings);
        if (window.Create()) code = QCoreApplication::exec();
        window.destroy();
        // Recording and playback are stopped and closed before the codec is freed.
        codec->RecordStop();
        codec->PlaybackClose();
        codec->RecordClose();
        codec.reset();
    }
    CoUninitialize();
    LumoDebDestroy();
    return code;
}

}  // namespace parlotun
