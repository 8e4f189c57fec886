#pragma once
// The setup wizard "Parlotun": an introduction, a live video test with the
// capture window, an audio test that plays the microphone back through the
// speaker with the codec's settings adjustable, and a last page that can put
// a shortcut to the wizard on the desktop. The video page is there when a
// capture driver was found; without audio hardware the wizard is the last
// page alone.
//
// The sheet keeps the audio page's seven values as the codec had them when
// the page was built (its devices open, so that the volumes are the mixer's),
// and which of them the user changed: only those are ever written back, so a
// value the user did not touch stays as the card has it. A cancel after a
// change puts them back and stores them, from any page: the volumes are the
// devices' mixer settings, so the devices are opened for it when the audio
// page has closed them.
//
// Threads: the window thread; the loop-back thread (CLoopBack) runs while the
// audio page is active and reaches the page by posted messages only.

#include "parlotun/audio_codec.h"
#include "parlotun/loop_back.h"
#include "parlotun/wizard_settings.h"
#include "platform/video_capture.h"

#include <QImage>
#include <QWidget>
#include <QWizard>
#include <QWizardPage>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QSlider;
class UiMessageTarget;

namespace parlotun {

class CParlotunWizard;

// The capture window: the driver's pictures at the preview rate (132 ms).
class CCaptureWindow : public QWidget {
public:
    static constexpr DWORD kPreviewRateMs = 132;
    CCaptureWindow(const platform::CaptureDriver& driver, QWidget* parent);
    ~CCaptureWindow() override;
    // Connected to its driver (a source of pictures was opened).
    bool Connected() const { return m_source != nullptr; }
    long PicturesShown() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<platform::CaptureSource> m_source;
    std::unique_ptr<UiMessageTarget> m_timer;
    QImage m_picture;
    long m_shown = 0;
};

// A page with the sheet's notifications: activation, leaving (forward or
// back), the cancel query and the cancel.
class CWizardPage : public QWizardPage {
public:
    explicit CWizardPage(CParlotunWizard& sheet);
    virtual void OnSetActive() {}
    virtual void OnKillActive(bool forward) { (void)forward; }
    virtual void OnQueryCancel();
    virtual void OnCancel() {}

protected:
    CParlotunWizard& m_sheet;
};

class CIntroPage : public CWizardPage {
public:
    static constexpr int kDialogId = 106;
    explicit CIntroPage(CParlotunWizard& sheet);
};

class CVideoPage : public CWizardPage {
public:
    static constexpr int kDialogId = 101;
    static constexpr int kFrameId = 1032;
    static constexpr int kFormatId = 1029;
    static constexpr int kSourceId = 1030;
    static constexpr int kDisplayId = 1031;
    CVideoPage(CParlotunWizard& sheet, platform::CaptureDriver driver);
    void OnSetActive() override;
    void OnKillActive(bool forward) override;
    void OnQueryCancel() override;
    void OnCancel() override;
    CCaptureWindow* CaptureWindow() const { return m_capture.get(); }

private:
    void closeCapture();
    platform::CaptureDriver m_driver;
    QWidget* m_frame = nullptr;
    std::unique_ptr<CCaptureWindow> m_capture;
};

class CAudioPage : public CWizardPage {
public:
    static constexpr int kDialogId = 102;
    static constexpr int kAecId = 1037;
    static constexpr int kVadId = 1058;
    static constexpr int kMicVolumeId = 1061;
    static constexpr int kMicValueId = 1015;
    static constexpr int kSpeakerVolumeId = 1060;
    static constexpr int kSpeakerValueId = 1021;
    static constexpr int kInputIds[6] = {1042, 1044, 1045, 1052, 1047, 1053};
    static constexpr int kAutoGainId = 1020;
    static constexpr int kRemoteSpeakerId = 1054;
    static constexpr int kDefaultId = 1041;
    static constexpr int kLevelId = 1059;
    static constexpr UINT kLevelMessage = 0x8001;

    CAudioPage(CParlotunWizard& sheet, std::optional<platform::CaptureDriver> driver);
    ~CAudioPage() override;
    void OnSetActive() override;
    void OnKillActive(bool forward) override;
    void OnQueryCancel() override;
    void OnCancel() override;
    CLoopBack* LoopBack() const { return m_loopBack.get(); }
    // The controls as the codec's values now stand.
    AudioSettings Values() const;

private:
    void build();
    void show(const AudioSettings& values);
    void changed(AudioSetting which, LONG value);
    void startAudio();
    void stopAudio();
    LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    std::optional<platform::CaptureDriver> m_driver;
    bool m_built = false;
    bool m_showing = false;  // the controls are being set: their changes are not the user's
    QComboBox* m_aec = nullptr;
    QCheckBox* m_vad = nullptr;
    QSlider* m_mic = nullptr;
    QLabel* m_micValue = nullptr;
    QSlider* m_speaker = nullptr;
    QLabel* m_speakerValue = nullptr;
    QCheckBox* m_inputs[6] = {};
    QComboBox* m_autoGain = nullptr;
    QCheckBox* m_remoteSpeaker = nullptr;
    QProgressBar* m_level = nullptr;
    std::unique_ptr<CCaptureWindow> m_capture;
    std::unique_ptr<CLoopBack> m_loopBack;
    std::unique_ptr<UiMessageTarget> m_target;
};

class CByeByePage : public CWizardPage {
public:
    static constexpr int kDialogId = 103;
    static constexpr int kShortcutId = 1061;
    explicit CByeByePage(CParlotunWizard& sheet);
    void OnSetActive() override;
    // Finish: the shortcut when it was asked for and is not there yet.
    void OnWizardFinish();
};

class CParlotunWizard : public QWizard {
public:
    // The pages for what was found: `driver` a capture driver (the video
    // page), `audioHardware` the codec's hardware (the audio pages).
    CParlotunWizard(AudioCodec& codec, WizardSettings settings, std::optional<platform::CaptureDriver> driver,
                    bool audioHardware, QWidget* parent = nullptr);
    ~CParlotunWizard() override;

    AudioCodec& Codec() { return m_codec; }
    const WizardSettings& Settings() const { return m_settings; }
    // The audio page's values as the codec had them when the page was built.
    void KeepAudioCopy(const AudioSettings& values);
    bool AudioChanged() const;
    const std::optional<AudioSettings>& AudioCopy() const { return m_audioCopy; }
    // The user changed this setting (UserSetAll: every one, the "Default" button).
    void UserSet(AudioSetting which) { m_userSet[static_cast<std::size_t>(which)] = true; }
    void UserSetAll();
    // Writes to the codec those of `values` that the user changed.
    void PutUserSet(const AudioSettings& values);
    // Puts the copy back into the codec and stores it, when anything changed.
    void RestoreAudio();
    // Puts the copy back into the codec and stores it, opening the codec's
    // devices for it when the audio page has closed them.
    void PutCopyBack();

    CWizardPage* Page(int id) const;
    int PageCount() const { return static_cast<int>(pageIds().size()); }
    CVideoPage* VideoPage() const { return m_video; }
    CAudioPage* AudioPage() const { return m_audio; }

    void reject() override;
    void accept() override;

private:
    void onPageChanged(int id);

    AudioCodec& m_codec;
    WizardSettings m_settings;
    std::optional<AudioSettings> m_audioCopy;
    std::array<bool, kAudioSettings> m_userSet{};
    int m_current = -1;
    CVideoPage* m_video = nullptr;
    CAudioPage* m_audio = nullptr;
    CByeByePage* m_bye = nullptr;
};

}  // namespace parlotun
