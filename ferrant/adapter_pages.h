/*
 * Declares the video, audio and PTZ adapter pages, the adapters page, and the sheet of adapter
 * pages; the k*Id constants give each page and control its id. The video and audio pages write to
 * the record on OnKillActive, while the PTZ page writes as the user picks. CAdaptersPage keeps the
 * chosen adapter index and owns a CAdapterSheet. The sheet keeps one page pointer per kind, null
 * for kinds not added.
 */
#pragma once
// The adapter pages that are not a grid: video input and output, audio, and
// the PTZ output; and the adapters page that holds the adapter sheet with all
// nine adapter pages.
//
// GUI thread only.

#include "ferrant/settings_page.h"

#include <array>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSlider;

namespace ferrant {

class CAdapterVideoPage : public CAdapterPage {
public:
    static constexpr int kDialogId = 243;
    static constexpr int kInputId = 247, kSampleId = 239, kStandardId = 240, kOutSampleId = 241, kOutStandardId = 242;
    static constexpr int kBrightnessId = 243, kContrastId = 244, kHueId = 245, kSaturationId = 246, kDefaultsId = 261;
    CAdapterVideoPage();
    void Reload() override;
    void Store() override;
    void OnKillActive() override { Store(); }

private:
    QComboBox* m_input;
    QComboBox* m_sample;
    QComboBox* m_standard;
    QComboBox* m_outSample;
    QComboBox* m_outStandard;
    QSlider* m_brightness;
    QSlider* m_contrast;
    QSlider* m_hue;
    QSlider* m_saturation;
};

class CAdapterAudioPage : public CAdapterPage {
public:
    static constexpr int kDialogId = 244;
    static constexpr int kVolumeId = 249, kBassId = 250, kTrebleId = 248, kDisableId = 294, kDefaultsId = 263;
    CAdapterAudioPage();
    void OnSetActive() override;
    void Reload() override;
    void Store() override;
    void OnKillActive() override { Store(); }

private:
    QSlider* m_volume;
    QSlider* m_bass;
    QSlider* m_treble;
    QCheckBox* m_disable;
    QPushButton* m_defaults;
};

class CAdapterPtzPage : public CAdapterPage {
public:
    static constexpr int kDialogId = 250;
    static constexpr int kOutputId = 280;
    CAdapterPtzPage();
    void Reload() override;

private:
    QComboBox* m_output;
    // Index of the entry last marked active, or -1 when the list is empty or there is no adapter.
    int m_selected = -1;
};

class CAdapterSheet;

// The adapter choice and the adapter sheet.
class CAdaptersPage : public CSettingsPage {
public:
    static constexpr int kDialogId = 208;
    static constexpr int kAdapterId = 203, kRenameId = 251;
    CAdaptersPage();
    ~CAdaptersPage() override;
    void OnSetActive() override;
    void OnKillActive() override { Store(); }
    void Store() override;
    void Reload() override;
    void OnRename();

    CAdapterSheet& Sheet() { return *m_sheet; }
    int Chosen() const { return m_chosen; }

private:
    void choose();

    QComboBox* m_adapter;
    QPushButton* m_rename;
    CAdapterSheet* m_sheet;
    // -1 when the combo has no selection; Rename is then disabled.
    int m_chosen = -1;
};

// The adapter sheet: nine adapter pages by kind (0 cameras to 8 PTZ).
class CAdapterSheet : public QWidget {
public:
    static constexpr int kKinds = 9;
    // The constructor creates every kind below this one, so the PTZ page is added only on request.
    static constexpr int kPtzKind = 8;
    explicit CAdapterSheet(QWidget* parent);
    void AddPage(int kind);
    void RemovePage(int kind);
    // Does no bounds check, so kind must be 0 to 8; returns null for a kind not added.
    CAdapterPage* Page(int kind) const { return m_pages[std::size_t(kind)]; }
    CAdapterPage* ActivePage() const;
    void SetActiveKind(int kind);
    void SetTabsEnabled(bool on);
    CPageTabs& Tabs() { return *m_tabs; }

private:
    CPageTabs* m_tabs;
    // Starts all null; AddPage fills a slot, and RemovePage empties it and deletes the page.
    std::array<CAdapterPage*, kKinds> m_pages{};
};

}  // namespace ferrant
