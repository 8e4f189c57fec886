// The setup wizard in this process, driven as a user clicks it: its pages for
// what was found, the live picture of the synthetic source, the audio test
// that plays speech "captured" by the file device back through the codec
// server into the played file (and through the recording file), the audio
// settings put back on a cancel, and the desktop entry of the last page.

#include "parlotun/desktop_shortcut.h"
#include "parlotun/parlotun_strings.h"
#include "parlotun/wizard.h"

#include "ambrel32/testing/speech_sample.h"
#include "common/kc_reg.h"
#include "common/wave_device_map.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "platform/wave_audio.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <fstream>
#include <thread>

using namespace parlotun;
namespace fs = std::filesystem;

namespace {

std::string homeFile(const char* name) { return (platform::homeFolder() / name).string(); }

template <typename F>
bool pumpUntil(F done, std::chrono::seconds guard = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A codec that keeps what it is told: the audio page's values, how often they
// were stored, and whether its hardware is there.
class KeepingCodec : public AudioCodec {
public:
    bool DetectHardware() override { return hardware; }
    bool RecordOpen() override { return true; }
    bool RecordStart() override { return true; }
    bool RecordStop() override { return true; }
    bool RecordClose() override { return true; }
    bool PlaybackOpen() override { return true; }
    bool PlaybackClose() override { return true; }
    LONG RecordGetFrame(BYTE*, LONG, LONG& length) override {
        length = 0;
        return 0;
    }
    bool PlaybackPutFrame(const BYTE*, LONG) override { return true; }
    LONG RecordSignalLevel() override { return 6500; }
    LONG Get(AudioSetting which) override { return values[static_cast<std::size_t>(which)]; }
    void Put(AudioSetting which, LONG value) override { values[static_cast<std::size_t>(which)] = value; }
    void Serialize() override {
        stored = values;
        ++serialized;
    }

    bool hardware = true;
    AudioSettings values = {3, 1, 40, 60, 0b101, 2, 1};
    AudioSettings stored = values;
    int serialized = 0;
};

// The synthetic source, wherever it stands among the drivers.
platform::CaptureDriver syntheticDriver() {
    for (unsigned index = 0;; ++index) {
        const auto driver = platform::captureDriver(index);
        if (!driver || driver->device.empty()) return driver.value_or(platform::CaptureDriver{});
    }
}

QAbstractButton* button(QWizard& wizard, QWizard::WizardButton which) { return wizard.button(which); }

// The file device's mixer: a line's raw level (0 to 65535), read and set.
std::unique_ptr<platform::MixerVolume> fileMixer(platform::MixerVolume::Line line) {
    platform::WaveResult result{};
    return platform::openMixerVolume(platform::WaveDevice{platform::WaveDevice::Kind::File, "", ""}, line, result);
}
LONG rawLevel(platform::MixerVolume::Line line) {
    LONG value = -1;
    fileMixer(line)->get(value);
    return value;
}
// The card's mixer as the user left it: the microphone at 70 %, the speaker at 55 %.
constexpr LONG kMicrophone = 45875, kSpeaker = 36045;  // of 0 to 65535
bool setCardAsTheUserLeftIt() {
    return fileMixer(platform::MixerVolume::Line::Record)->set(kMicrophone) == platform::WaveResult::Ok &&
           fileMixer(platform::MixerVolume::Line::Playback)->set(kSpeaker) == platform::WaveResult::Ok;
}

void click(QWizard& wizard, QWizard::WizardButton which) {
    QTest::mouseClick(button(wizard, which), Qt::LeftButton);
}

// The wizard shown and moved on from the introduction to the audio page.
void showAudioPage(CParlotunWizard& wizard) {
    wizard.show();
    click(wizard, QWizard::NextButton);
    ASSERT_EQ(wizard.currentId(), 2);
}

class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        UiSetUnattended(true);  // a warning box answers at once
        ::setenv("XDG_DESKTOP_DIR", (platform::homeFolder() / "Desktop").c_str(), 1);
    }
    void TearDown() override { UiSetUnattended(false); }
};

}  // namespace

TEST_F(Wizard, ThePagesAreThoseOfWhatWasFound) {
    KeepingCodec codec;
    const platform::CaptureDriver synthetic = syntheticDriver();
    {
        CParlotunWizard wizard(codec, WizardSettings{}, synthetic, true);
        EXPECT_EQ(wizard.PageCount(), 4);
        EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Parlotun"));
    }
    {
        // No capture driver: no video page.
        CParlotunWizard wizard(codec, WizardSettings{}, std::nullopt, true);
        EXPECT_EQ(wizard.PageCount(), 3);
        EXPECT_EQ(wizard.VideoPage(), nullptr);
    }
    {
        // No audio hardware: the last page alone.
        CParlotunWizard wizard(codec, WizardSettings{}, synthetic, false);
        EXPECT_EQ(wizard.PageCount(), 1);
        EXPECT_EQ(wizard.AudioPage(), nullptr);
    }
}

TEST_F(Wizard, CancellingAfterChangesPutsTheAudioSettingsBackAndStoresThem) {
    KeepingCodec codec;
    const AudioSettings before = codec.values;
    CParlotunWizard wizard(codec, WizardSettings{}, std::nullopt, true);
    wizard.show();
    click(wizard, QWizard::NextButton);
    ASSERT_EQ(wizard.currentId(), 2);
    CAudioPage* page = wizard.AudioPage();
    EXPECT_EQ(page->Values(), before);
    // The level meter shows the codec's level / 65.
    ASSERT_TRUE(pumpUntil([&] { return UiControl<QProgressBar>(page, CAudioPage::kLevelId)->value() == 100; }));
    // Each change reaches the codec at once.
    UiControl<QSlider>(page, CAudioPage::kMicVolumeId)->setValue(80);
    UiControl<QCheckBox>(page, CAudioPage::kInputIds[1])->click();
    UiControl<QComboBox>(page, CAudioPage::kAecId)->setCurrentIndex(6);
    EXPECT_EQ(codec.values[2], 80);
    EXPECT_EQ(codec.values[4], 0b111);
    EXPECT_EQ(codec.values[0], 6);
    EXPECT_EQ(UiControl<QLabel>(page, CAudioPage::kMicValueId)->text(), QStringLiteral("80"));
    click(wizard, QWizard::CancelButton);
    EXPECT_EQ(codec.values, before);
    EXPECT_EQ(codec.stored, before);
    EXPECT_GE(codec.serialized, 1);
    EXPECT_FALSE(page->LoopBack() != nullptr && page->LoopBack()->Running());
}

TEST_F(Wizard, TheDefaultButtonAndLeavingTheAudioPageStoreTheSettings) {
    KeepingCodec codec;
    CParlotunWizard wizard(codec, WizardSettings{}, std::nullopt, true);
    wizard.show();
    click(wizard, QWizard::NextButton);
    CAudioPage* page = wizard.AudioPage();
    QTest::mouseClick(UiControl<QPushButton>(page, CAudioPage::kDefaultId), Qt::LeftButton);
    EXPECT_EQ(codec.values, kDefaultAudioSettings);
    EXPECT_EQ(page->Values(), kDefaultAudioSettings);
    click(wizard, QWizard::NextButton);  // forward, changed: stored
    EXPECT_EQ(codec.stored, kDefaultAudioSettings);
    EXPECT_EQ(codec.serialized, 1);
    // The last page's cancel changes nothing more: the values were kept.
    click(wizard, QWizard::BackButton);  // to the audio page again
    click(wizard, QWizard::BackButton);  // back: stored whatever changed
    EXPECT_EQ(codec.serialized, 2);
}

// The video page's preview, at the size the page gives it, shows the
// synthetic camera's clock whole: its text ("C1 hh:mm:ss" and at least one
// digit of the frame number, 13 glyph cells of 6 dots less the last gap) lies
// within the preview with a dark margin either side.
TEST_F(Wizard, TheVideoPreviewShowsTheCamerasWholeClock) {
    KeepingCodec codec;
    const platform::CaptureDriver synthetic = syntheticDriver();
    platform::RgbPicture source;
    ASSERT_TRUE(platform::CaptureSource::open(synthetic)->grab(source));
    CParlotunWizard wizard(codec, WizardSettings{}, synthetic, true);
    wizard.show();
    click(wizard, QWizard::NextButton);
    ASSERT_EQ(wizard.currentId(), 1);
    ASSERT_TRUE(pumpUntil([&] {
        return wizard.VideoPage()->CaptureWindow() != nullptr &&
               wizard.VideoPage()->CaptureWindow()->PicturesShown() >= 3;
    }));
    const QImage preview = wizard.VideoPage()->CaptureWindow()->grab().toImage();
    ASSERT_FALSE(preview.isNull());
    // The clock's white dots in the strip at the bottom.
    const int stripTop = platform::clockStripTop(preview.height()) + 2;
    QRect text;
    for (int y = stripTop; y < preview.height(); ++y) {
        for (int x = 0; x < preview.width(); ++x) {
            if (qGray(preview.pixel(x, y)) > 180) text |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(text.isEmpty());
    // A dot's width on the screen, from the glyphs' height of 7 dots and the
    // preview's stretch of the picture.
    const double stretch = (double(preview.width()) / source.width) / (double(preview.height()) / source.height);
    const double dot = text.height() / 7.0 * stretch;
    SCOPED_TRACE("preview " + std::to_string(preview.width()) + " x " + std::to_string(preview.height()) + ", text " +
                 std::to_string(text.left()) + " to " + std::to_string(text.right()));
    EXPECT_GE(text.width(), (6 * 13 - 1) * dot - 2);
    EXPECT_GE(text.left(), dot - 1);
    EXPECT_LE(text.right(), preview.width() - dot);
}

TEST_F(Wizard, TheAudioTestPlaysTheMicrophoneThroughTheCodecOnTheFileDevice) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    ASSERT_TRUE(audiotest::makeSpeechWav(homeFile("speech.wav"), "One two three four"));
    ASSERT_TRUE(WriteFileWaveDevice(homeFile("speech.wav"), homeFile("played.wav")));
    const auto original = audiotest::readWavSamples(homeFile("speech.wav"));
    HRESULT failure = S_OK;
    std::unique_ptr<CAmbrelCodec> codec = CAmbrelCodec::Create(failure);
    ASSERT_TRUE(codec) << std::hex << failure;
    WizardSettings settings;
    settings.writeDataToFile = 1;
    settings.fileName = homeFile("test_1.aud");
    {
        CParlotunWizard wizard(*codec, settings, syntheticDriver(), codec->DetectHardware());
        wizard.show();
        click(wizard, QWizard::NextButton);
        ASSERT_EQ(wizard.currentId(), 1);
        // The video test shows the synthetic source's live pictures.
        ASSERT_TRUE(pumpUntil([&] {
            return wizard.VideoPage()->CaptureWindow() != nullptr &&
                   wizard.VideoPage()->CaptureWindow()->PicturesShown() >= 3;
        }));
        uitest::saveScreenshot(&wizard, "parlotun_video_page");
        click(wizard, QWizard::NextButton);
        ASSERT_EQ(wizard.currentId(), 2);
        EXPECT_EQ(wizard.VideoPage()->CaptureWindow(), nullptr);  // closed on leaving
        CLoopBack* loop = wizard.AudioPage()->LoopBack();
        ASSERT_NE(loop, nullptr);
        const long frames = static_cast<long>(original.size() / 240);
        // The level meter follows the speech as it is captured.
        auto* meter = UiControl<QProgressBar>(wizard.AudioPage(), CAudioPage::kLevelId);
        std::set<int> levels;
        ASSERT_TRUE(pumpUntil(
            [&] {
                levels.insert(meter->value());
                return loop->FramesPlayed() >= frames;
            },
            std::chrono::seconds(60)));
        EXPECT_GT(*levels.rbegin(), 10);
        EXPECT_GT(levels.size(), 5u);
        // A frame handed to the codec is played by its playback thread within
        // a pass; stopping drops what is still queued, as a device reset does.
        const auto wholeFrameBytes = static_cast<std::uintmax_t>(frames) * 240 * sizeof(original[0]);
        ASSERT_TRUE(pumpUntil([&] { return fs::file_size(homeFile("played.wav")) >= 44 + wholeFrameBytes; },
                              std::chrono::seconds(60)));
        uitest::saveScreenshot(&wizard, "parlotun_audio_page");
        click(wizard, QWizard::NextButton);  // the loop-back stops, the played file is complete
        ASSERT_EQ(wizard.currentId(), 3);
    }
    const auto played = audiotest::readWavSamples(homeFile("played.wav"));
    EXPECT_GE(played.size(), original.size() / 240 * 240);  // every whole frame
    EXPECT_GT(audiotest::envelopeCorrelation(original, played), 0.8);

    // The frames were written to the recording file: played from it, the
    // speech comes out again.
    EXPECT_GT(fs::file_size(homeFile("test_1.aud")), 0u);
    ASSERT_TRUE(WriteFileWaveDevice("", homeFile("replayed.wav")));
    settings.writeDataToFile = 0;
    settings.readDataFromFile = 1;
    {
        CParlotunWizard wizard(*codec, settings, std::nullopt, true);
        wizard.show();
        click(wizard, QWizard::NextButton);
        CLoopBack* loop = wizard.AudioPage()->LoopBack();
        ASSERT_NE(loop, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return loop->FramesPlayed() >= 40; }, std::chrono::seconds(60)));
        click(wizard, QWizard::CancelButton);
    }
    const auto replayed = audiotest::readWavSamples(homeFile("replayed.wav"));
    EXPECT_GT(audiotest::audibleSamples(replayed), 0u);
    codec.reset();
    CoUninitialize();
}

TEST_F(Wizard, TheVolumesShownAreTheCardsAndOnlyWhatTheUserChangesIsWrittenBack) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    ASSERT_TRUE(audiotest::makeSpeechWav(homeFile("speech.wav"), "Caf\xC3\xA9 R\xC3\xB6ssli, one two"));
    ASSERT_TRUE(WriteFileWaveDevice(homeFile("speech.wav"), homeFile("played.wav")));
    ASSERT_TRUE(setCardAsTheUserLeftIt());
    const auto raw = rawLevel;
    HRESULT failure = S_OK;
    std::unique_ptr<CAmbrelCodec> codec = CAmbrelCodec::Create(failure);
    ASSERT_TRUE(codec) << std::hex << failure;
    {
        CParlotunWizard wizard(*codec, WizardSettings{}, std::nullopt, codec->DetectHardware());
        ASSERT_NO_FATAL_FAILURE(showAudioPage(wizard));
        CAudioPage* page = wizard.AudioPage();
        auto* microphone = UiControl<QSlider>(page, CAudioPage::kMicVolumeId);
        auto* speaker = UiControl<QSlider>(page, CAudioPage::kSpeakerVolumeId);
        EXPECT_EQ(microphone->value(), 70);
        EXPECT_EQ(speaker->value(), 55);
        EXPECT_EQ(UiControl<QLabel>(page, CAudioPage::kMicValueId)->text(), QStringLiteral("70"));
        // Leaving without a change writes nothing back.
        click(wizard, QWizard::NextButton);
        ASSERT_EQ(wizard.currentId(), 3);
        EXPECT_EQ(raw(platform::MixerVolume::Line::Record), kMicrophone);
        EXPECT_EQ(raw(platform::MixerVolume::Line::Playback), kSpeaker);
        // The user turns the speaker down to 40: that alone reaches the card.
        click(wizard, QWizard::BackButton);
        ASSERT_EQ(wizard.currentId(), 2);
        EXPECT_EQ(microphone->value(), 70);
        speaker->setValue(40);
        EXPECT_EQ(raw(platform::MixerVolume::Line::Playback), 65535 * 40 / 100);
        click(wizard, QWizard::NextButton);
        EXPECT_EQ(raw(platform::MixerVolume::Line::Record), kMicrophone);
        EXPECT_EQ(raw(platform::MixerVolume::Line::Playback), 65535 * 40 / 100);
        // Back on the page, a cancel puts the changed speaker back and leaves
        // the microphone alone.
        click(wizard, QWizard::BackButton);
        click(wizard, QWizard::CancelButton);
        EXPECT_EQ(raw(platform::MixerVolume::Line::Record), kMicrophone);
        EXPECT_EQ(raw(platform::MixerVolume::Line::Playback), 65535 * 55 / 100);
    }
    codec.reset();
    CoUninitialize();
}

// The user changes both volumes on the audio page and leaves it, forward to
// the last page or back to the introduction, which closes the devices; a
// cancel there leaves the card's mixer at the volumes it had before the
// wizard (in the codec's steps of one per cent).
TEST_F(Wizard, CancellingAfterTheAudioPageLeavesTheCardsVolumesAsTheyWere) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    ASSERT_TRUE(audiotest::makeSpeechWav(homeFile("speech.wav"), "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"));
    const auto raw = rawLevel;
    struct Road {
        const char* name;
        QWizard::WizardButton away;  // how the user leaves the audio page
        int landsOn;
    };
    for (const Road& road : {Road{"forward to the last page", QWizard::NextButton, 3},
                             Road{"back to the introduction", QWizard::BackButton, 0}}) {
        SCOPED_TRACE(road.name);
        ASSERT_TRUE(WriteFileWaveDevice(homeFile("speech.wav"), homeFile("gespielt.wav")));
        ASSERT_TRUE(setCardAsTheUserLeftIt());
        HRESULT failure = S_OK;
        std::unique_ptr<CAmbrelCodec> codec = CAmbrelCodec::Create(failure);
        ASSERT_TRUE(codec) << std::hex << failure;
        {
            CParlotunWizard wizard(*codec, WizardSettings{}, std::nullopt, codec->DetectHardware());
            ASSERT_NO_FATAL_FAILURE(showAudioPage(wizard));
            CAudioPage* page = wizard.AudioPage();
            UiControl<QSlider>(page, CAudioPage::kMicVolumeId)->setValue(90);
            UiControl<QSlider>(page, CAudioPage::kSpeakerVolumeId)->setValue(20);
            EXPECT_EQ(raw(platform::MixerVolume::Line::Record), 65535 * 90 / 100);
            EXPECT_EQ(raw(platform::MixerVolume::Line::Playback), 65535 * 20 / 100);
            click(wizard, road.away);
            ASSERT_EQ(wizard.currentId(), road.landsOn);
            ASSERT_FALSE(page->LoopBack() != nullptr && page->LoopBack()->Running());
            click(wizard, QWizard::CancelButton);
            EXPECT_EQ(raw(platform::MixerVolume::Line::Record), 65535 * 70 / 100);
            EXPECT_EQ(raw(platform::MixerVolume::Line::Playback), 65535 * 55 / 100);
        }
    }
    CoUninitialize();
}

TEST_F(Wizard, FinishingWithTheBoxTickedPutsAnEntryOnTheDesktop) {
    KeepingCodec codec;
    codec.hardware = false;
    CParlotunWizard wizard(codec, WizardSettings{}, std::nullopt, false);
    wizard.show();
    ASSERT_EQ(wizard.currentId(), 3);
    auto* box = UiControl<QCheckBox>(wizard.Page(3), CByeByePage::kShortcutId);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(ShortcutExists());
    box->setChecked(true);
    click(wizard, QWizard::FinishButton);
    ASSERT_TRUE(ShortcutExists());
    const std::string entry = [] {
        std::ifstream in(ShortcutPath());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    EXPECT_EQ(ShortcutPath().filename(), "Ambrel Parlotun.desktop");
    EXPECT_NE(entry.find("Name=Ambrel Parlotun\n"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"" + (platform::executableFolder() / "parlotun").string() + "\"\n"),
              std::string::npos);
    // An entry that is there is left as it is.
    std::ofstream(ShortcutPath(), std::ios::app) << "# kept\n";
    CParlotunWizard again(codec, WizardSettings{}, std::nullopt, false);
    again.show();
    UiControl<QCheckBox>(again.Page(3), CByeByePage::kShortcutId)->setChecked(true);
    click(again, QWizard::FinishButton);
    std::ifstream in(ShortcutPath());
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).find("# kept"),
              std::string::npos);
}
