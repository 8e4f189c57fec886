/*
 * Builds the video, audio and PTZ adapter pages, the sheet that holds the adapter pages by kind,
 * and the adapters page that picks which adapter they show. Each page works on
 * EditorRecord().Adapter[m_adapter]: Reload copies that entry into the controls and Store copies
 * the controls back, while PTZ picks and the Defaults buttons write the record at once. The
 * adapters page's combo picks an adapter index. When the pick changes, it first stores the active
 * page, so those edits land on the adapter it was showing. It then hands the new index to every
 * sheet page and shows it on the active page.
 */
#include "ferrant/adapter_pages.h"

#include "ferrant/adapter_grid_pages.h"
#include "ferrant/editor_dialogs.h"
#include "ferrant/editor_state.h"
#include "tavicore/ui/ui_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QVBoxLayout>

namespace ferrant {

namespace {

// Ticks sit below the slider, one every `ticks` steps across [low, high].
QSlider* slider(QWidget* parent, int id, int low, int high, int ticks) {
    auto* s = UiSetControlId(new QSlider(Qt::Horizontal, parent), id);
    s->setRange(low, high);
    s->setTickInterval(ticks);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
}

// Items are added in the order given, so an item's index is the value Store writes. m_outStandard
// lists 131 before 130, while m_standard lists 130 first.
QComboBox* combo(QWidget* parent, int id, std::initializer_list<UINT> strings) {
    auto* c = UiSetControlId(new QComboBox(parent), id);
    for (UINT s : strings) c->addItem(EditorText(s));
    return c;
}

// m_adapter is -1 when no adapter is chosen, so every Reload, Store and Defaults handler returns
// early unless this holds.
bool valid(int adapter) { return adapter >= 0 && adapter < RS_MAX_ADAPTERS; }

}  // namespace

// ---- video ----

CAdapterVideoPage::CAdapterVideoPage() : CAdapterPage(kDialogId) {
    // The input combo stays hidden but is still refilled by Reload and read by Store, so
    // wSelectedInput goes through it unchanged.
    m_input = UiSetControlId(new QComboBox(this), kInputId);
    m_input->hide();
    m_sample = combo(this, kSampleId, {128, 129});
    m_standard = combo(this, kStandardId, {130, 131});
    m_outSample = combo(this, kOutSampleId, {128, 129});
    m_outStandard = combo(this, kOutStandardId, {131, 130});
    m_brightness = slider(this, kBrightnessId, 0, 255, 20);
    m_contrast = slider(this, kContrastId, 1, 128, 10);
    // Hue is a signed value kept in a byte, hence the range -127 to 127.
    m_hue = slider(this, kHueId, -127, 127, 20);
    m_saturation = slider(this, kSaturationId, 1, 128, 10);
    auto* defaults = UiSetControlId(new QPushButton(QStringLiteral("Defaults"), this), kDefaultsId);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Input sampling"), m_sample);
    form->addRow(QStringLiteral("Input standard"), m_standard);
    form->addRow(QStringLiteral("Brightness"), m_brightness);
    form->addRow(QStringLiteral("Contrast"), m_contrast);
    form->addRow(QStringLiteral("Hue"), m_hue);
    form->addRow(QStringLiteral("Saturation"), m_saturation);
    form->addRow(QStringLiteral("Output sampling"), m_outSample);
    form->addRow(QStringLiteral("Output standard"), m_outStandard);
    form->addRow(QString(), defaults);
    // A dragged slider is written when the mouse lets go; a value changed in any other way reaches
    // the record only through OnKillActive.
    for (QSlider* s : {m_brightness, m_contrast, m_hue, m_saturation}) {
        connect(s, &QSlider::sliderReleased, this, [this] { Store(); });
    }
    // Defaults writes the record directly and then reloads the controls from it. Sampling and
    // standard are left as they were.
    connect(defaults, &QPushButton::clicked, this, [this] {
        if (!valid(m_adapter)) return;
        tagRemSetVideoIn& in = EditorRecord().Adapter[m_adapter].VideoIn;
        in.bBrightness = 128;
        in.bContrast = 64;
        in.bHue = 0;
        in.bSaturation = 64;
        Reload();
    });
}

// Each combo is set to -1 (no selection) when the record's value is out of its two-item range.
// Store then leaves that field untouched, so a stored 5 survives a reload and store.
void CAdapterVideoPage::Reload() {
    if (!valid(m_adapter)) return;
    const tagRemSetAdapter& a = EditorRecord().Adapter[m_adapter];
    m_input->clear();
    for (int i = 0; i < Counts().cameras; ++i) m_input->addItem(FieldLetters(a.Camera[i].szName));
    m_input->setCurrentIndex(a.VideoIn.wSelectedInput < m_input->count() ? a.VideoIn.wSelectedInput : -1);
    m_sample->setCurrentIndex(a.VideoIn.bSampleMode < 2 ? a.VideoIn.bSampleMode : -1);
    m_standard->setCurrentIndex(a.VideoIn.bVideoStandart < 2 ? a.VideoIn.bVideoStandart : -1);
    m_brightness->setValue(a.VideoIn.bBrightness);
    m_contrast->setValue(a.VideoIn.bContrast);
    // The byte is read back as signed: 0xF6 shows as -10.
    m_hue->setValue(static_cast<signed char>(a.VideoIn.bHue));
    m_saturation->setValue(a.VideoIn.bSaturation);
    m_outSample->setCurrentIndex(a.VideoOut.bSampleMode < 2 ? a.VideoOut.bSampleMode : -1);
    m_outStandard->setCurrentIndex(a.VideoOut.bVideoStandart < 2 ? a.VideoOut.bVideoStandart : -1);
}

void CAdapterVideoPage::Store() {
    if (!valid(m_adapter)) return;
    tagRemSetAdapter& a = EditorRecord().Adapter[m_adapter];
    // An index of -1 means the record keeps its old value.
    if (m_input->currentIndex() >= 0) a.VideoIn.wSelectedInput = WORD(m_input->currentIndex());
    if (m_sample->currentIndex() >= 0) a.VideoIn.bSampleMode = BYTE(m_sample->currentIndex());
    if (m_standard->currentIndex() >= 0) a.VideoIn.bVideoStandart = BYTE(m_standard->currentIndex());
    a.VideoIn.bBrightness = BYTE(m_brightness->value());
    a.VideoIn.bContrast = BYTE(m_contrast->value());
    // Both casts are needed for negative hue. For example, -10 becomes signed char -10 and is
    // stored as byte 246.
    a.VideoIn.bHue = BYTE(static_cast<signed char>(m_hue->value()));
    a.VideoIn.bSaturation = BYTE(m_saturation->value());
    if (m_outSample->currentIndex() >= 0) a.VideoOut.bSampleMode = BYTE(m_outSample->currentIndex());
    if (m_outStandard->currentIndex() >= 0) a.VideoOut.bVideoStandart = BYTE(m_outStandard->currentIndex());
}

// ---- audio ----

CAdapterAudioPage::CAdapterAudioPage() : CAdapterPage(kDialogId) {
    m_volume = slider(this, kVolumeId, 0, 62, 6);
    m_bass = slider(this, kBassId, 0, 15, 3);
    m_treble = slider(this, kTrebleId, 0, 3, 1);
    m_disable = UiSetControlId(new QCheckBox(QStringLiteral("No audio"), this), kDisableId);
    m_defaults = UiSetControlId(new QPushButton(QStringLiteral("Defaults"), this), kDefaultsId);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Input volume"), m_volume);
    form->addRow(QStringLiteral("Bass"), m_bass);
    form->addRow(QStringLiteral("Treble"), m_treble);
    form->addRow(QString(), m_disable);
    form->addRow(QString(), m_defaults);
    connect(m_defaults, &QPushButton::clicked, this, [this] {
        if (!valid(m_adapter)) return;
        tagRemSetAudioIn& in = EditorRecord().Adapter[m_adapter].AudioIn;
        // Zeroing the record makes the inverted bass and treble sliders show their top values, 15
        // and 3.
        in.bInputVol = in.bBass = in.bTreble = 0;
        Reload();
    });
}

void CAdapterAudioPage::OnSetActive() {
    // The box is hidden by one option, and every audio control is disabled by another, before the
    // base activation runs.
    m_disable->setVisible(!Options().noAudioDisableBox);
    const bool locked = Options().audioLocked;
    for (QWidget* w : std::initializer_list<QWidget*>{m_bass, m_volume, m_treble, m_disable, m_defaults}) w->setEnabled(!locked);
    CAdapterPage::OnSetActive();
}

void CAdapterAudioPage::Reload() {
    if (!valid(m_adapter)) return;
    const tagRemSetAdapter& a = EditorRecord().Adapter[m_adapter];
    m_volume->setValue(a.AudioIn.bInputVol);
    // Bass and treble are shown inverted and clamped. A stored bass of 3 shows as 12, and anything
    // above 15 shows as 0. Store applies the same inversion, so a stored 3 round-trips to 3.
    m_bass->setValue(15 - std::min<int>(a.AudioIn.bBass, 15));
    m_treble->setValue(3 - std::min<int>(a.AudioIn.bTreble, 3));
    // The box is checked only when input and output are both disabled; Store always sets the two
    // flags to the same value.
    m_disable->setChecked(a.AudioIn.bDisable != 0 && a.AudioOut.bDisable != 0);
}

void CAdapterAudioPage::Store() {
    if (!valid(m_adapter)) return;
    tagRemSetAdapter& a = EditorRecord().Adapter[m_adapter];
    a.AudioIn.bInputVol = BYTE(m_volume->value());
    a.AudioIn.bBass = BYTE(15 - m_bass->value());
    a.AudioIn.bTreble = BYTE(3 - m_treble->value());
    a.AudioIn.bDisable = a.AudioOut.bDisable = m_disable->isChecked() ? 1 : 0;
}

// ---- PTZ ----

CAdapterPtzPage::CAdapterPtzPage() : CAdapterPage(kDialogId) {
    m_output = UiSetControlId(new QComboBox(this), kOutputId);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("PTZ protocol"), m_output);
    // Runs only on a user pick. The entry that was active is marked non-active and the picked one
    // active, written to the record at once since this page has no Store.
    connect(m_output, &QComboBox::activated, this, [this](int entry) {
        if (!valid(m_adapter) || entry < 0 || entry >= RS_MAX_SERIAL_OUT) return;
        auto& outputs = EditorRecord().Adapter[m_adapter].SerialOutSetting;
        if (m_selected >= 0 && m_selected < RS_MAX_SERIAL_OUT) outputs[m_selected].eConfigStatus = CONFIG_STATUS_NON_ACTIVE;
        outputs[entry].eConfigStatus = CONFIG_STATUS_ACTIVE;
        m_selected = entry;
    });
}

void CAdapterPtzPage::Reload() {
    // Signals stay blocked while the combo is cleared and refilled.
    const QSignalBlocker quiet(m_output);
    m_output->clear();
    m_selected = -1;
    if (!valid(m_adapter)) return;
    const auto& outputs = EditorRecord().Adapter[m_adapter].SerialOutSetting;
    // If the first entry is unused, the list stays empty and m_selected stays -1.
    if (outputs[0].eUseStatus == USE_STATUS_NOT_USE) return;
    // Entries are listed up to the first unused one. If entries 0 and 1 are used and 2 is not, two
    // items show. The first entry marked active becomes the selection.
    for (int i = 0; i < RS_MAX_SERIAL_OUT; ++i) {
        m_output->addItem(FieldLetters(outputs[i].szProtocolName));
        if (m_selected < 0 && outputs[i].eConfigStatus == CONFIG_STATUS_ACTIVE) m_selected = i;
        if (i + 1 >= RS_MAX_SERIAL_OUT || outputs[i + 1].eUseStatus == USE_STATUS_NOT_USE) break;
    }
    // With no active entry, the first item is shown selected, but the record is not changed until
    // the user picks.
    if (m_selected < 0) m_selected = 0;
    m_output->setCurrentIndex(m_selected);
}

// ---- the adapter sheet ----

CAdapterSheet::CAdapterSheet(QWidget* parent) : QWidget(parent) {
    m_tabs = new CPageTabs(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
    // Only kinds 0 to 7 are created here; the PTZ page exists only after AddPage(kPtzKind).
    for (int kind = 0; kind < kPtzKind; ++kind) AddPage(kind);
}

// An out-of-range kind, or a kind already present, is ignored.
void CAdapterSheet::AddPage(int kind) {
    if (kind < 0 || kind >= kKinds || m_pages[std::size_t(kind)] != nullptr) return;
    CAdapterPage* page = nullptr;
    switch (kind) {
    case 0: page = new CAdapterCameraPage; break;
    case 1: page = new CAdapterRelayPage; break;
    case 2: page = new CAdapterAlarmsPage; break;
    case 3: page = new CAdapterPreAlarmPage; break;
    case 4: page = new CAdapterPostAlarmPage; break;
    case 5: page = new CAdapterVideoPage; break;
    case 6: page = new CAdapterAudioPage; break;
    case 7: page = new CAdapterRelayMatrixPage; break;
    default: page = new CAdapterPtzPage; break;
    }
    // A new page takes the adapter of the first existing page, without reloading, so it matches
    // its neighbours.
    for (CAdapterPage* other : m_pages) {
        if (other != nullptr) {
            page->SetAdapterSilently(other->Adapter());
            break;
        }
    }
    m_pages[std::size_t(kind)] = page;
    m_tabs->AddPage(page);
}

void CAdapterSheet::RemovePage(int kind) {
    if (kind < 0 || kind >= kKinds || m_pages[std::size_t(kind)] == nullptr) return;
    // The slot is cleared and the page detached from the tabs before it is deleted.
    CAdapterPage* page = std::exchange(m_pages[std::size_t(kind)], nullptr);
    m_tabs->RemovePage(page);
    delete page;
}

// The cast relies on the tabs holding only adapter pages.
CAdapterPage* CAdapterSheet::ActivePage() const { return static_cast<CAdapterPage*>(m_tabs->ActivePage()); }

void CAdapterSheet::SetActiveKind(int kind) {
    if (kind >= 0 && kind < kKinds && m_pages[std::size_t(kind)] != nullptr) m_tabs->SetActivePage(m_pages[std::size_t(kind)]);
}

// Only the tab bar is disabled; the shown page stays usable.
void CAdapterSheet::SetTabsEnabled(bool on) { m_tabs->tabBar()->setEnabled(on); }

// ---- the adapters page ----

CAdaptersPage::CAdaptersPage() : CSettingsPage(kDialogId) {
    m_adapter = UiSetControlId(new QComboBox(this), kAdapterId);
    m_rename = UiSetControlId(new QPushButton(QStringLiteral("Rename..."), this), kRenameId);
    m_sheet = new CAdapterSheet(this);
    auto* row = new QHBoxLayout;
    row->addWidget(m_adapter, 1);
    row->addWidget(m_rename);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_sheet, 1);
    // Each page still holds the previous adapter index here, so Store writes to that adapter
    // before choose moves every page on.
    connect(m_adapter, &QComboBox::activated, this, [this](int index) {
        // The page shown keeps what was set for the adapter it showed.
        if (index != m_chosen) Store();
        choose();
    });
    connect(m_rename, &QPushButton::clicked, this, [this] { OnRename(); });
}

CAdaptersPage::~CAdaptersPage() = default;

void CAdaptersPage::OnSetActive() {
    const tagRemSettings& r = EditorRecord();
    const int n = Counts().adapters;
    // The combo is rebuilt only when the count or any adapter name differs from the record. The
    // current index is kept when it is still in range.
    bool differs = m_adapter->count() != n;
    for (int i = 0; i < n && !differs; ++i) {
        differs = m_adapter->itemText(i) != FieldLetters(r.Adapter[i].szName);
    }
    if (differs) {
        const int kept = m_adapter->currentIndex();
        m_adapter->clear();
        for (int i = 0; i < n; ++i) m_adapter->addItem(FieldLetters(r.Adapter[i].szName));
        m_adapter->setCurrentIndex(kept < n ? kept : -1);
    }
    // Falls back to the first adapter when nothing is selected.
    if (m_adapter->currentIndex() < 0 && m_adapter->count() > 0) m_adapter->setCurrentIndex(0);
    choose();
}

void CAdaptersPage::choose() {
    m_chosen = m_adapter->currentIndex();
    m_rename->setEnabled(m_chosen >= 0);
    for (int kind = 0; kind < CAdapterSheet::kKinds; ++kind) {
        // Every page learns the index silently; only the active page is asked to Show it.
        if (CAdapterPage* page = m_sheet->Page(kind)) page->SetAdapterSilently(m_chosen);
    }
    if (CAdapterPage* active = m_sheet->ActivePage()) active->Show(m_chosen);
}

void CAdaptersPage::Reload() { OnSetActive(); }

// Only the active page is stored; the other pages hold no edits of their own.
void CAdaptersPage::Store() {
    if (CAdapterPage* active = m_sheet->ActivePage()) active->Store();
}

void CAdaptersPage::OnRename() {
    const int chosen = m_adapter->currentIndex();
    if (chosen < 0 || chosen >= RS_MAX_ADAPTERS) return;
    char (&name)[RS_NAME_BYTES] = EditorRecord().Adapter[chosen].szName;
    // The name is limited to 29 bytes.
    CNameDlg dialog(this, EditorText(126), EditorText(127), FieldLetters(name), 29);
    if (dialog.DoModal() != IDOK) return;
    StoreEdited(name, QString::fromStdString(dialog.Text()), FieldLetters(name), 29);
    // Rebuilding with the new name can reset the selection, so the renamed adapter is selected
    // again and re-chosen.
    OnSetActive();
    m_adapter->setCurrentIndex(chosen);
    choose();
}

}  // namespace ferrant
