#pragma once
// The setup wizard program: its start (trace, settings, one instance, the
// codec server), its hidden main window "WhizClass" ("Wizard Sample"), which
// runs the wizard when it is created and again on its command 100, and its
// end, which stops and frees the codec.
//
// Thread: the window thread. Failures are shown in the program's boxes and
// end it; nothing throws.

#include "parlotun/audio_codec.h"
#include "parlotun/wizard_settings.h"
#include "platform/message_window.h"
#include "platform/video_capture.h"

#include <memory>
#include <optional>

namespace parlotun {

inline constexpr char kWhizClass[] = "WhizClass";
inline constexpr char kWhizTitle[] = "Wizard Sample";
inline constexpr UINT kWmCommand = 0x0111;
// Another start of the program asks the running one to come to the top.
inline constexpr UINT kBringToTop = platform::WM_APP + 1;

enum : UINT { ID_RUN_WIZARD = 100, ID_EXIT = 101, ID_ABOUT = 200 };

class CParlotunWizard;

// The first capture driver among indexes 0 to 9 that answers.
std::optional<platform::CaptureDriver> FindCaptureDriver();

class CWhizWindow : public platform::MessageWindow {
public:
    explicit CWhizWindow(AudioCodec& codec, WizardSettings settings);
    ~CWhizWindow() override;
    // Creates the window on the bus; the wizard then runs from the loop.
    bool Create();
    // Runs the wizard once (modal); returns when it ends.
    void RunWizard();
    CParlotunWizard* Wizard() const { return m_wizard; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    AudioCodec& m_codec;
    WizardSettings m_settings;
    CParlotunWizard* m_wizard = nullptr;
};

class CParlotunApp {
public:
    // The program: 0, or the quit message's code.
    int Run();
};

}  // namespace parlotun
