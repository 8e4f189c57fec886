/*
 * Builds the Parlotun wizard from what was found and drives its pages through one hook. On each
 * currentIdChanged, the sheet sends OnKillActive to the page being left, with forward set when the
 * new id is higher, and then OnSetActive to the page being entered. The video page creates a
 * capture window each time it becomes active and destroys it when it is left or cancelled; that
 * window polls its source on a timer and repaints the last picture. The audio page starts a
 * loop-back, loads the codec's values once into its controls and into the sheet's copy, and sends
 * each user change to the codec. Leaving or cancelling writes back only the settings flagged as
 * user-set.
 */
#include "parlotun/wizard.h"

#include "common/lumo_deb.h"
#include "parlotun/desktop_shortcut.h"
#include "parlotun/parlotun_strings.h"
#include "platform/folders.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <filesystem>

namespace parlotun {
namespace {

// Timer id given to SetTimer for the preview; the message target reacts to any WM_TIMER and does
// not look at this id.
constexpr platform::UINT_PTR kPreviewTimer = 1;

// Loads a string resource by id; the combo boxes are filled from runs of consecutive ids.
QString text(UINT id) { return QString::fromStdString(LoadString(id)); }

// The label is owned by parent, so Qt deletes it together with the page.
QLabel* paragraph(const char* words, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(words), parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// ---- the capture window ----

CCaptureWindow::CCaptureWindow(const platform::CaptureDriver& driver, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HAAWIZARD"));
    setWindowTitle(QStringLiteral("Capture Window"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    // When no source opens, the constructor returns before any timer is set, so the window stays
    // white and Connected() is false.
    m_source = platform::CaptureSource::open(driver);
    if (!m_source) return;
    // No driver here has an overlay: the preview shows the pictures.
    m_timer = std::make_unique<UiMessageTarget>([this](UINT msg, WPARAM, LPARAM) -> LRESULT {
        platform::RgbPicture picture;
        // A failed grab or a zero-width picture keeps the previous image and does not count as
        // shown.
        if (msg == platform::WM_TIMER && m_source->grab(picture) && picture.width > 0) {
            // The QImage only wraps the local picture's buffer, which dies at the end of the
            // lambda, so copy() takes a deep copy; each row is width*3 bytes, e.g. 960 for a
            // picture 320 wide.
            m_picture = QImage(picture.bgr.data(), picture.width, picture.height, picture.width * 3,
                               QImage::Format_BGR888)
                            .copy();
            ++m_shown;
            update();
        }
        return 0;
    });
    // At 132 ms a tick this shows at most about 7.5 pictures a second.
    platform::SetTimer(m_timer->hwnd(), kPreviewTimer, kPreviewRateMs);
}

CCaptureWindow::~CCaptureWindow() = default;

void CCaptureWindow::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) return;
    QPainter painter(this);
    // The picture is scaled to the whole widget, so its shape follows the frame's.
    painter.drawImage(rect(), m_picture);
}

// ---- pages ----

CWizardPage::CWizardPage(CParlotunWizard& sheet) : m_sheet(sheet) {}

// Every page's cancel query undoes changed audio settings, so a cancel from the intro, video or
// last page also restores the codec.
void CWizardPage::OnQueryCancel() { m_sheet.RestoreAudio(); }

CIntroPage::CIntroPage(CParlotunWizard& sheet) : CWizardPage(sheet) {
    setTitle(QStringLiteral("Ambrel Parlotun - Introduction"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(paragraph("This wizard checks the video capture and the audio of this station: it shows "
                                "the live picture of the camera, then plays the microphone back through the "
                                "speaker so that you can set the audio for talking with the station.",
                                this));
}

CVideoPage::CVideoPage(CParlotunWizard& sheet, platform::CaptureDriver driver)
    : CWizardPage(sheet), m_driver(std::move(driver)) {
    setTitle(QStringLiteral("Ambrel Parlotun - Video Test"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(paragraph("The live picture of the capture device:", this));
    layout->addWidget(new QLabel(QString::fromStdString(m_driver.name + " " + m_driver.version), this));
    // The frame stays empty until the page is activated and a capture window is put into it.
    m_frame = UiSetControlId(new QWidget(this), kFrameId);
    m_frame->setMinimumSize(320, 240);
    // The capture window fills its frame, whatever size the frame takes.
    auto* frameLayout = new QVBoxLayout(m_frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame, 1);
    auto* buttons = new QHBoxLayout;
    for (const auto& [id, name] : {std::pair{kFormatId, "Format..."}, std::pair{kSourceId, "Source..."},
                                   std::pair{kDisplayId, "Display..."}}) {
        auto* button = UiSetControlId(new QPushButton(QString::fromLatin1(name), this), id);
        // The driver has no such dialog (none here has).
        button->setEnabled(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
}

void CVideoPage::OnSetActive() {
    // A fresh capture window is made at every activation; the unique_ptr owns it, so reset()
    // deletes it and Qt drops it from the frame's children.
    m_capture = std::make_unique<CCaptureWindow>(m_driver, m_frame);
    m_frame->layout()->addWidget(m_capture.get());
    m_capture->show();
    // The page still shows, with an empty white window, when no source could be opened.
    if (!m_capture->Connected()) WarningBox(kStrNoCaptureDriver);
}

// Deleting the window also destroys its timer target and its source.
void CVideoPage::closeCapture() { m_capture.reset(); }

void CVideoPage::OnKillActive(bool) { closeCapture(); }

void CVideoPage::OnQueryCancel() {
    closeCapture();
    CWizardPage::OnQueryCancel();
}

// reject() calls OnQueryCancel and then OnCancel, so this second closeCapture finds an empty
// pointer and does nothing.
void CVideoPage::OnCancel() { closeCapture(); }

CAudioPage::CAudioPage(CParlotunWizard& sheet, std::optional<platform::CaptureDriver> driver)
    : CWizardPage(sheet), m_driver(std::move(driver)) {
    setTitle(QStringLiteral("Ambrel Parlotun - Audio Test"));
    // The loop-back is given this target's window handle and posts kLevelMessage to it; onMessage
    // then handles those messages on the window thread.
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });
    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(paragraph("Speak into the microphone: you hear yourself through the speaker.", this), row++, 0, 1,
                    3);
    grid->addWidget(new QLabel(QStringLiteral("Echo cancellation"), this), row, 0);
    m_aec = UiSetControlId(new QComboBox(this), kAecId);
    // Seven items; the selected index is the value sent to the codec, and show() clamps stored
    // values to 0..6 to match.
    for (UINT id = kStrAecFirst; id < kStrAecFirst + 7; ++id) m_aec->addItem(text(id));
    grid->addWidget(m_aec, row++, 1, 1, 2);
    m_vad = UiSetControlId(new QCheckBox(QStringLiteral("Voice activity detection"), this), kVadId);
    grid->addWidget(m_vad, row++, 0, 1, 3);
    // Puts a label, a 0..100 slider and a value label on the current row, then moves to the next
    // row; out and value receive the new widgets.
    const auto slider = [&](const char* name, int id, int valueId, QSlider*& out, QLabel*& value) {
        grid->addWidget(new QLabel(QString::fromLatin1(name), this), row, 0);
        out = UiSetControlId(new QSlider(Qt::Horizontal, this), id);
        out->setRange(0, 100);
        out->setSingleStep(1);
        out->setPageStep(11);
        out->setTickInterval(10);
        out->setTickPosition(QSlider::TicksBelow);
        grid->addWidget(out, row, 1);
        value = UiSetControlId(new QLabel(this), valueId);
        grid->addWidget(value, row++, 2);
    };
    slider("Microphone volume", kMicVolumeId, kMicValueId, m_mic, m_micValue);
    slider("Speaker volume", kSpeakerVolumeId, kSpeakerValueId, m_speaker, m_speakerValue);
    auto* inputs = new QHBoxLayout;
    // Box i stands for bit i of the Inputs value; the labels count from 1.
    for (int i = 0; i < 6; ++i) {
        m_inputs[i] = UiSetControlId(new QCheckBox(QString::number(i + 1), this), kInputIds[i]);
        inputs->addWidget(m_inputs[i]);
    }
    grid->addWidget(new QLabel(QStringLiteral("Inputs"), this), row, 0);
    grid->addLayout(inputs, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Automatic gain reduction"), this), row, 0);
    m_autoGain = UiSetControlId(new QComboBox(this), kAutoGainId);
    for (UINT id = kStrAutoGainFirst; id < kStrAutoGainFirst + 7; ++id) m_autoGain->addItem(text(id));
    grid->addWidget(m_autoGain, row++, 1, 1, 2);
    m_remoteSpeaker =
        UiSetControlId(new QCheckBox(QStringLiteral("Connect Input #1 to remote speaker"), this), kRemoteSpeakerId);
    grid->addWidget(m_remoteSpeaker, row++, 0, 1, 3);
    auto* defaults = UiSetControlId(new QPushButton(QStringLiteral("Default"), this), kDefaultId);
    grid->addWidget(defaults, row, 0);
    m_level = UiSetControlId(new QProgressBar(this), kLevelId);
    m_level->setRange(0, 100);
    m_level->setTextVisible(false);
    grid->addWidget(m_level, row++, 1, 1, 2);

    connect(m_aec, &QComboBox::currentIndexChanged, this, [this](int i) { changed(AudioSetting::Aec, i); });
    connect(m_vad, &QCheckBox::toggled, this, [this](bool on) { changed(AudioSetting::Vad, on ? 1 : 0); });
    connect(m_mic, &QSlider::valueChanged, this, [this](int v) { changed(AudioSetting::RecordVolume, v); });
    connect(m_speaker, &QSlider::valueChanged, this, [this](int v) { changed(AudioSetting::PlaybackVolume, v); });
    for (QCheckBox* input : m_inputs) {
        // Any box rebuilds the whole mask from every box, e.g. boxes 1 and 3 checked give 0b101 =
        // 5.
        connect(input, &QCheckBox::toggled, this, [this] { changed(AudioSetting::Inputs, Values()[4]); });
    }
    connect(m_autoGain, &QComboBox::currentIndexChanged, this, [this](int i) { changed(AudioSetting::AutoGain, i); });
    connect(m_remoteSpeaker, &QCheckBox::toggled, this,
            [this](bool on) { changed(AudioSetting::RemoteSpeaker, on ? 1 : 0); });
    // show() runs with m_showing set, so no single setting is written; after that all seven are
    // marked user-set and written together.
    connect(defaults, &QPushButton::clicked, this, [this] {
        show(kDefaultAudioSettings);
        m_sheet.UserSetAll();
        m_sheet.PutUserSet(kDefaultAudioSettings);
    });
}

// Stops the loop-back and closes the capture window if the page is destroyed while it is active.
CAudioPage::~CAudioPage() { stopAudio(); }

// Reads the controls, not the codec, in AudioSettings order: echo cancellation, voice detection,
// mic, speaker, inputs, gain reduction, remote speaker.
AudioSettings CAudioPage::Values() const {
    LONG inputs = 0;
    for (int i = 0; i < 6; ++i) {
        if (m_inputs[i]->isChecked()) inputs |= LONG(1) << i;
    }
    return {m_aec->currentIndex(), m_vad->isChecked() ? 1 : 0, m_mic->value(),
            m_speaker->value(),     inputs,                        m_autoGain->currentIndex(),
            m_remoteSpeaker->isChecked() ? 1 : 0};
}

void CAudioPage::show(const AudioSettings& values) {
    // The setters below still emit their signals; m_showing makes changed() skip the codec writes
    // and the user-set flags.
    m_showing = true;
    // Clamped to the seven items, e.g. a stored 9 is shown as item 6.
    m_aec->setCurrentIndex(static_cast<int>(std::clamp<LONG>(values[0], 0, 6)));
    m_vad->setChecked(values[1] != 0);
    m_mic->setValue(static_cast<int>(values[2]));
    m_speaker->setValue(static_cast<int>(values[3]));
    // Bits above 5 of the mask have no box and are dropped.
    for (int i = 0; i < 6; ++i) m_inputs[i]->setChecked((values[4] >> i) & 1);
    m_autoGain->setCurrentIndex(static_cast<int>(std::clamp<LONG>(values[5], 0, 6)));
    m_remoteSpeaker->setChecked(values[6] != 0);
    m_micValue->setText(QString::number(m_mic->value()));
    m_speakerValue->setText(QString::number(m_speaker->value()));
    m_showing = false;
}

void CAudioPage::changed(AudioSetting which, LONG value) {
    // The value labels are refreshed even while showing, so they always match the sliders.
    m_micValue->setText(QString::number(m_mic->value()));
    m_speakerValue->setText(QString::number(m_speaker->value()));
    if (m_showing) return;
    // Flagging first means every later PutUserSet also writes this setting.
    m_sheet.UserSet(which);
    m_sheet.Codec().Put(which, value);
}

// Only the first activation loads the codec's values; after that the controls keep what the user
// set, and KeepAudioCopy also keeps only its first copy.
void CAudioPage::build() {
    if (m_built) return;
    m_built = true;
    const AudioSettings values = m_sheet.Codec().GetAll();
    show(values);
    m_sheet.KeepAudioCopy(values);
}

void CAudioPage::OnSetActive() {
    if (m_driver) {
        // With a capture driver, a capture window is opened but kept hidden while the page is
        // active; stopAudio deletes it.
        m_capture = std::make_unique<CCaptureWindow>(*m_driver, this);
        m_capture->hide();
    }
    startAudio();
    // The volumes are the open devices' mixer settings: read once they are open.
    build();
}

void CAudioPage::startAudio() {
    // A new loop-back is made on every activation, with the codec, the settings and the target
    // window that receives the level messages.
    m_loopBack = std::make_unique<CLoopBack>(m_sheet.Codec(), m_sheet.Settings(), m_target->hwnd(), kLevelMessage);
    const CLoopBack::StartResult result = m_loopBack->Start();
    if (result == CLoopBack::StartResult::Started) return;
    // On failure the loop-back is dropped, so LoopBack() returns null; the sheet checks for that
    // before calling Stop or Running.
    m_loopBack.reset();
    switch (result) {
    case CLoopBack::StartResult::NoHardware: WarningBox(kStrNoHardware); break;
    case CLoopBack::StartResult::NoRecord: WarningBox(kStrNoRecording); break;
    case CLoopBack::StartResult::NoPlayback:
        QApplication::beep();
        WarningBox(kStrNoPlayback);
        break;
    case CLoopBack::StartResult::NoMemory: FatalBox(kStrNoMemory); break;
    case CLoopBack::StartResult::NoEvent: FatalBox(kStrNoEvent); break;
    case CLoopBack::StartResult::NoThread: FatalBox(kStrNoThread); break;
    // Unreachable because of the early return above; it is listed so that the switch names every
    // result.
    case CLoopBack::StartResult::Started: break;
    }
}

void CAudioPage::stopAudio() {
    // Stop leaves the object in place, so LoopBack() is still non-null after leaving the page, and
    // PutCopyBack has to ask Running().
    if (m_loopBack) m_loopBack->Stop();
    m_capture.reset();
}

void CAudioPage::OnKillActive(bool forward) {
    // Leaving writes the settings the user changed to the codec; back always
    // stores them, next when anything differs from the copy.
    m_sheet.PutUserSet(Values());
    // For example, going forward with the controls equal to the copy writes the user-set values
    // but skips Serialize.
    if (!forward || m_sheet.AudioChanged()) m_sheet.Codec().Serialize();
    stopAudio();
}

void CAudioPage::OnQueryCancel() {
    // Unlike RestoreAudio, this does not check AudioChanged: the controls show the copy without
    // flagging anything, and PutCopyBack writes only the flagged settings.
    if (m_sheet.AudioCopy()) {
        show(*m_sheet.AudioCopy());
        m_sheet.PutCopyBack();
    }
    stopAudio();
}

void CAudioPage::OnCancel() { stopAudio(); }

LRESULT CAudioPage::onMessage(UINT msg, WPARAM wParam, LPARAM) {
    // The level arrives in wParam and is clamped to the bar's 0..100.
    if (msg == kLevelMessage) m_level->setValue(static_cast<int>(std::clamp<WPARAM>(wParam, 0, 100)));
    return 0;
}

CByeByePage::CByeByePage(CParlotunWizard& sheet) : CWizardPage(sheet) {
    setTitle(QStringLiteral("Ambrel Parlotun - The end"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(paragraph("The test is over.", this));
    layout->addWidget(UiSetControlId(
        new QCheckBox(QStringLiteral("Install a shortcut to the Wizard on your desktop"), this), kShortcutId));
}

// The box is cleared at every activation, so after going back and returning it has to be ticked
// again.
void CByeByePage::OnSetActive() { UiControl<QCheckBox>(this, kShortcutId)->setChecked(false); }

void CByeByePage::OnWizardFinish() {
    // Nothing happens when the box is unticked or the shortcut is already there.
    if (!UiControl<QCheckBox>(this, kShortcutId)->isChecked() || ShortcutExists()) return;
    const std::filesystem::path program = platform::executableFolder() / LoadString(kStrProgramFile);
    std::error_code error;
    // This overload reports a failure through error instead of throwing.
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (!CreateShortcut(program, folder)) WarningBox(kStrNoShortcut);
}

// ---- the sheet ----

CParlotunWizard::CParlotunWizard(AudioCodec& codec, WizardSettings settings,
                                 std::optional<platform::CaptureDriver> driver, bool audioHardware, QWidget* parent)
    : QWizard(parent), m_codec(codec), m_settings(std::move(settings)) {
    setWindowTitle(QStringLiteral("Parlotun"));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    // Page ids are fixed: without a driver id 1 is missing and the wizard goes from 0 to 2;
    // without audio hardware it has page 3 only.
    if (audioHardware) {
        setPage(0, new CIntroPage(*this));
        if (driver) {
            m_video = new CVideoPage(*this, *driver);
            setPage(1, m_video);
        }
        m_audio = new CAudioPage(*this, driver);
        setPage(2, m_audio);
    }
    m_bye = new CByeByePage(*this);
    setPage(3, m_bye);
    // m_current starts at -1, so the first page change has no page to leave.
    connect(this, &QWizard::currentIdChanged, this, [this](int id) { onPageChanged(id); });
}

CParlotunWizard::~CParlotunWizard() {
    if (m_audio != nullptr && m_audio->LoopBack() != nullptr) m_audio->LoopBack()->Stop();
}

// Returns null for -1 or for an id with no page, because page() returns null for those.
CWizardPage* CParlotunWizard::Page(int id) const { return dynamic_cast<CWizardPage*>(page(id)); }

void CParlotunWizard::onPageChanged(int id) {
    // Forward means a higher id, e.g. 0 to 2 when there is no video page; 2 to 0 counts as back.
    if (CWizardPage* left = Page(m_current)) left->OnKillActive(id > m_current);
    m_current = id;
    if (CWizardPage* entered = Page(id)) entered->OnSetActive();
}

void CParlotunWizard::KeepAudioCopy(const AudioSettings& values) {
    if (!m_audioCopy) m_audioCopy = values;
}

bool CParlotunWizard::AudioChanged() const {
    // False before the audio page has been built or when there is none; otherwise compares all
    // seven control values with the copy.
    return m_audio != nullptr && m_audioCopy && m_audio->Values() != *m_audioCopy;
}

void CParlotunWizard::UserSetAll() { m_userSet.fill(true); }

void CParlotunWizard::PutUserSet(const AudioSettings& values) {
    // Only flagged settings are written, e.g. when only the mic slider moved, only RecordVolume is
    // sent.
    for (std::size_t i = 0; i < kAudioSettings; ++i) {
        if (m_userSet[i]) m_codec.Put(static_cast<AudioSetting>(i), values[i]);
    }
}

void CParlotunWizard::RestoreAudio() {
    if (AudioChanged()) PutCopyBack();
}

void CParlotunWizard::PutCopyBack() {
    if (!m_audioCopy) return;
    // The codec sets the volumes only while its devices are open: once the
    // audio page's loop-back has closed them, they are opened for the values
    // and closed again.
    const bool running = m_audio != nullptr && m_audio->LoopBack() != nullptr && m_audio->LoopBack()->Running();
    // Devices are opened only when no loop-back is running; only the ones opened here are closed,
    // in the reverse order.
    const bool recordOpened = !running && m_codec.RecordOpen();
    const bool playbackOpened = !running && m_codec.PlaybackOpen();
    PutUserSet(*m_audioCopy);
    m_codec.Serialize();
    if (playbackOpened) m_codec.PlaybackClose();
    if (recordOpened) m_codec.RecordClose();
}

void CParlotunWizard::reject() {
    // The current page gets the cancel query and then the cancel; m_current is reset so that no
    // page later gets OnKillActive from a page change.
    if (CWizardPage* current = Page(m_current)) {
        current->OnQueryCancel();
        current->OnCancel();
    }
    m_current = -1;
    QWizard::reject();
}

void CParlotunWizard::accept() {
    // Finishing creates the shortcut if asked; the current page gets no OnKillActive here.
    m_bye->OnWizardFinish();
    m_current = -1;
    QWizard::accept();
}

}  // namespace parlotun
