#pragma once
// The exporter's windows: the main dialog (choose an event file and an AVI
// file, set the range, start, watch the progress), the range dialog and the
// compressor choice. The main dialog's status line wraps a long status onto
// more lines, so each shows whole at the dialog's width.
//
// Automation: a run that nobody watches (the tests, a script) gives the
// destination, the compressor and optionally the range in advance
// (ReelmakAutomation, from VELMOOR_REELMAK_AUTO); the dialog then opens the
// event, starts at once and ends when the export ends, with 0 when the file
// was finished and 1 otherwise.
//
// Threads: the user-interface thread; the export engine's thread reports by
// posted messages to the dialog's message window.

#include "platform/avi/avi_file.h"
#include "platform/types.h"
#include "reelmak/export_engine.h"
#include "tavicore/ui/ui_window.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class CReploPicture;

namespace reelmak {

// String resources.
inline constexpr const char* kStrAbout = "&About reelmak...";                                   // 101
inline constexpr const char* kStrBadRange = "Error in configuration resetting to default values";  // 102
inline constexpr const char* kStrNoEngine = "Error Create Player ENG Object";
inline constexpr const char* kStrEmptyRange =
    "From frame %1 to frame %1 holds no frame: the finish frame is the first one not exported, so it must be "
    "after the start frame.";
inline constexpr const char* kTitle = "Quennel AVI Creator";
inline constexpr const char* kAboutText = "Quennel AVI Creator, version 1.0";  // dialog 100

// What an unattended run is told in advance.
struct ReelmakAutomation {
    std::string destination;
    platform::avi::Compressor compressor = platform::avi::Compressor::Uncompressed;
    std::optional<LONG> from, to;
};
// "<destination>|<compressor name>[|<from>|<to>]": nullopt when empty or
// malformed (an unknown compressor, a range that is not two numbers). A
// destination ending in "/" is a folder.
std::optional<ReelmakAutomation> ParseAutomation(const char* text);
// The AVI file of `source`: the destination, or in a destination folder the
// event's folder and file names ("Automatic_Trigger-Event_1.avi").
std::string AutomationDestination(const ReelmakAutomation& automation, const std::string& source);
// The compressor of a name as offered (without regard to case).
std::optional<platform::avi::Compressor> CompressorNamed(const std::string& name);

// Answers a file dialog instead of the user (tests): true with a path, false
// for Cancel. `save` tells the destination's dialog from the source's.
using FileDialogHook = std::function<bool(bool save, QString* path)>;
// Answers the compressor choice instead of the user (tests).
using CompressorHook = std::function<std::optional<platform::avi::Compressor>()>;
void SetFileDialogHook(FileDialogHook hook);
void SetCompressorHook(CompressorHook hook);

// The compressor choice of one export: the platform's compressors in a list.
class CCompressorDlg : public QDialog {
public:
    static constexpr int kListId = 1000;
    CCompressorDlg(QWidget* owner, int width, int height, int rate);
    std::optional<platform::avi::Compressor> Chosen() const;
    // Asks (or the hook answers); nullopt on Cancel.
    static std::optional<platform::avi::Compressor> Ask(QWidget* owner, int width, int height, int rate);

private:
    QListWidget* m_list = nullptr;
};

// Dialog 129: the range.
class CConfigureDlg : public QDialog {
public:
    static constexpr int kDialogId = 129;
    static constexpr int kFromId = 1009;
    static constexpr int kToId = 1010;
    static constexpr LONG kMaxValue = 9999999;

    // The fields start with the range; the limits decide what OK accepts.
    CConfigureDlg(QWidget* owner, LONG from, LONG to, LONG firstIndex, LONG frameCount);
    LONG From() const;
    LONG To() const;
    QLineEdit* FromEdit() const { return m_from; }
    QLineEdit* ToEdit() const { return m_to; }
    // OK: accepts a range within the limits; otherwise says so and resets the
    // fields to the limits.
    void accept() override;

private:
    void filter(QLineEdit* edit, QString* lastGood);

    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QString m_lastFrom, m_lastTo;
    LONG m_firstIndex, m_frameCount;
};

// Dialog 102: the exporter.
class CReelmakDlg : public QDialog {
public:
    static constexpr int kDialogId = 102;
    static constexpr int kOpenId = 1000;
    static constexpr int kProgressId = 1001;
    static constexpr int kPictureId = 1002;
    static constexpr int kSourceId = 1003;
    static constexpr int kDestinationId = 1004;
    static constexpr int kFramesId = 1005;
    static constexpr int kIndexId = 1006;
    static constexpr int kConfigureId = 1007;
    static constexpr int kStartFrameId = 1008;
    static constexpr int kStartId = 1010;
    static constexpr int kFinishFrameId = 1011;
    static constexpr int kStatusId = 1012;
    static constexpr int kExitId = IDOK;

    // `source` is opened once the dialog runs (empty: nothing is opened).
    explicit CReelmakDlg(std::string source = {}, std::optional<ReelmakAutomation> automation = std::nullopt,
                         QWidget* parent = nullptr);
    ~CReelmakDlg() override;

    // The window menu's "&About reelmak..." (right click on the dialog: Qt
    // has no system menu to add it to) shows the about box.
    void OnAbout();
    // "Open...": chooses the event file, then the AVI file, and opens them.
    void OnOpen();
    // Chooses the AVI file for `source` and opens both.
    void ChooseAndOpen(const QString& source);
    void OnConfigure();
    void OnStart();

    CExportEngine& Engine() { return m_engine; }
    CReploPicture* Picture() const { return m_picture; }
    QString FieldText(int controlId) const;
    QProgressBar* Progress() const { return m_progress; }
    // The last status of an export (ExportStatus), and whether one ended.
    LPARAM LastStatus() const { return m_lastStatus; }
    bool ExportEnded() const { return m_ended; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void setField(int controlId, const QString& text);
    void setNumber(int controlId, LPARAM value);
    // The progress bar over `frames` frames, at none; an empty range too has
    // one step, as a bar of no range shows busy stripes.
    void setProgressRange(LONG frames);
    void updateButtons();
    bool askPath(bool save, const QString& source, QString* path);

    CExportEngine m_engine;
    std::optional<ReelmakAutomation> m_automation;
    std::unique_ptr<UiMessageTarget> m_target;
    CReploPicture* m_picture = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_configure = nullptr;
    QPushButton* m_start = nullptr;
    LONG m_from = 0, m_to = 0;
    LPARAM m_lastStatus = kStatusNone;
    bool m_ended = false;
};

}  // namespace reelmak
