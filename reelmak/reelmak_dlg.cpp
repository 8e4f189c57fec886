/*
 * Builds the exporter's three dialogs and the parsing of the unattended-run text. CReelmakDlg asks
 * for an event file and an AVI file, then opens them through its CExportEngine, passing the
 * picture's target, its own message window and a compressor chooser. The engine's thread reports
 * back by posted messages, which onMessage turns into field text, progress and the end of a run.
 * CCompressorDlg and CConfigureDlg are modal helpers for one export's compressor and frame range.
 * Test hooks held in this file's globals can answer the file and compressor questions in place of
 * a user.
 */
#include "reelmak/reelmak_dlg.h"

#include "common/lumo_deb.h"
#include "reelmak/replo_picture.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

namespace reelmak {

namespace {

// Guards both hooks, because they can be set from any thread while the dialogs read them.
std::mutex g_hookLock;
FileDialogHook g_fileHook;
CompressorHook g_compressorHook;

// The status line: a read-only field that wraps a text too long for its
// width onto more lines (at a blank, or anywhere in a long file name) and is
// as tall as its lines, so every status shows whole at the window's size.
QTextEdit* statusField(QWidget* parent) {
    auto* field = new QTextEdit(parent);
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::NoFocus);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field->document()->setDocumentMargin(2);
    // The fixed height follows the document: its laid-out height rounded up, plus the frame on
    // both sides.
    const auto fitLines = [field](const QSizeF& size) {
        field->setFixedHeight(int(std::ceil(size.height())) + 2 * field->frameWidth());
    };
    QObject::connect(field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, field,
                     fitLines);
    // Sized once now, because documentSizeChanged fires only when the text later changes.
    fitLines(field->document()->size());
    return field;
}

QPushButton* button(QWidget* parent, const char* text, int id) {
    auto* b = UiSetControlId(new QPushButton(QString::fromLatin1(text), parent), id);
    // Enter presses no button: the dialog swallows it.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

// Accepts one to seven decimal digits, so the largest value is 9999999 and strtol cannot overflow
// a LONG. For example, "0012" gives 12, while "", "-3" and "12345678" are refused.
bool number(const std::string& text, LONG* value) {
    if (text.empty() || text.size() > 7) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    *value = LONG(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

// A hook that tests empty restores the real file dialogs.
void SetFileDialogHook(FileDialogHook hook) {
    std::lock_guard lock(g_hookLock);
    g_fileHook = std::move(hook);
}

void SetCompressorHook(CompressorHook hook) {
    std::lock_guard lock(g_hookLock);
    g_compressorHook = std::move(hook);
}

// The first compressor in Compressors() order whose offered name matches wins, so "UNCOMPRESSED"
// and "uncompressed" find the same entry.
std::optional<platform::avi::Compressor> CompressorNamed(const std::string& name) {
    for (const platform::avi::CompressorInfo& info : platform::avi::Compressors()) {
        if (QString::fromLatin1(info.name).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
            return info.id;
        }
    }
    return std::nullopt;
}

// Splits on '|' and accepts exactly two or four parts. For example, "out/|Uncompressed|10|20"
// gives the folder "out/", that compressor and the range 10 to 20, while a three-part text or a
// range like "a|b" gives nullopt. Either both from and to are set or neither is.
std::optional<ReelmakAutomation> ParseAutomation(const char* text) {
    if (text == nullptr || text[0] == '\0') return std::nullopt;
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
    if (parts.size() != 2 && parts.size() != 4) return std::nullopt;
    ReelmakAutomation automation;
    automation.destination = parts[0];
    if (automation.destination.empty()) return std::nullopt;
    const auto compressor = CompressorNamed(parts[1]);
    if (!compressor) return std::nullopt;
    automation.compressor = *compressor;
    if (parts.size() == 4) {
        LONG from = 0, to = 0;
        if (!number(parts[2], &from) || !number(parts[3], &to)) return std::nullopt;
        automation.from = from;
        automation.to = to;
    }
    return automation;
}

std::string AutomationDestination(const ReelmakAutomation& automation, const std::string& source) {
    // The destination is never empty here, because ParseAutomation refuses an empty one, so back()
    // is valid.
    if (automation.destination.back() != '/') return automation.destination;
    const std::filesystem::path event(source);
    // For example, the destination "out/" with the source ".../Automatic_Trigger/Event_1.Trg"
    // gives "out/Automatic_Trigger-Event_1.avi".
    return automation.destination + event.parent_path().filename().string() + "-" + event.stem().string() + ".avi";
}

// ---------------------------------------------------------------------------

CCompressorDlg::CCompressorDlg(QWidget* owner, int width, int height, int rate) : QDialog(owner) {
    setWindowTitle("Video Compression");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString("Compressor for %1 x %2 pictures at %3 %4 a second:")
                                     .arg(width)
                                     .arg(height)
                                     .arg(rate)
                                     .arg(rate == 1 ? "frame" : "frames"),
                                 this));
    // Rows follow the order of Compressors(), which Chosen relies on to map a row back to a
    // compressor.
    m_list = UiSetControlId(new QListWidget(this), kListId);
    for (const platform::avi::CompressorInfo& info : platform::avi::Compressors()) {
        m_list->addItem(QString::fromLatin1(info.name));
    }
    // The first compressor is preselected, so OK alone picks it.
    m_list->setCurrentRow(0);
    layout->addWidget(m_list);
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* ok = UiSetControlId(new QPushButton("OK", this), IDOK);
    QPushButton* cancel = UiSetControlId(new QPushButton("Cancel", this), IDCANCEL);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

// Reads Compressors() again and indexes it by the current row. A list with no compressors has row
// -1 and gives nullopt.
std::optional<platform::avi::Compressor> CCompressorDlg::Chosen() const {
    const int row = m_list->currentRow();
    const auto all = platform::avi::Compressors();
    if (row < 0 || std::size_t(row) >= all.size()) return std::nullopt;
    return all[std::size_t(row)].id;
}

std::optional<platform::avi::Compressor> CCompressorDlg::Ask(QWidget* owner, int width, int height, int rate) {
    CompressorHook hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_compressorHook;
    }
    if (hook) return hook();
    // With no display a modal list would wait forever, so the export is cancelled with a report
    // instead.
    if (UiUnattended()) {
        UiReportBox("Nobody can choose a compressor: the export is cancelled.", kTitle);
        return std::nullopt;
    }
    CCompressorDlg dialog(owner, width, height, rate);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Chosen();
}

// ---------------------------------------------------------------------------

CConfigureDlg::CConfigureDlg(QWidget* owner, LONG from, LONG to, LONG firstIndex, LONG frameCount)
    : QDialog(owner), m_firstIndex(firstIndex), m_frameCount(frameCount) {
    setObjectName("id129");
    setWindowTitle("Configure");
    auto* layout = new QGridLayout(this);
    m_from = UiSetControlId(new QLineEdit(this), kFromId);
    m_to = UiSetControlId(new QLineEdit(this), kToId);
    layout->addWidget(new QLabel("From Frame", this), 0, 0);
    layout->addWidget(m_from, 0, 1);
    layout->addWidget(new QLabel("To", this), 1, 0);
    layout->addWidget(m_to, 1, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* ok = UiSetControlId(new QPushButton("OK", this), IDOK);
    QPushButton* cancel = UiSetControlId(new QPushButton("Cancel", this), IDCANCEL);
    ok->setDefault(true);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row, 2, 0, 1, 2);
    connect(ok, &QPushButton::clicked, this, &CConfigureDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A negative range means none has been set yet. The fields then show 0 to kMaxValue until they
    // are edited.
    m_lastFrom = QString::number(from < 0 ? 0 : from);
    m_lastTo = QString::number(to < 0 ? kMaxValue : to);
    m_from->setText(m_lastFrom);
    m_to->setText(m_lastTo);
    // textEdited fires only on user edits and not on setText, so filter's own setText calls do not
    // run filter again.
    connect(m_from, &QLineEdit::textEdited, this, [this] { filter(m_from, &m_lastFrom); });
    connect(m_to, &QLineEdit::textEdited, this, [this] { filter(m_to, &m_lastTo); });
}

// Undoes any edit that is not all digits, is longer than seven characters, or is above kMaxValue,
// by restoring the last good text. An empty field is allowed and reads as 0. For example, "0042"
// becomes "42", and "12a" beeps and reverts.
void CConfigureDlg::filter(QLineEdit* edit, QString* lastGood) {
    QString text = edit->text();
    bool digits = true;
    for (QChar c : text) digits = digits && c >= '0' && c <= '9';
    if (!digits || text.size() > 7 || (!text.isEmpty() && text.toLong() > kMaxValue)) {
        QApplication::beep();
        edit->setText(*lastGood);
        return;
    }
    // Leading zeros go; a lone 0 stays.
    while (text.size() > 1 && text.startsWith('0')) text.remove(0, 1);
    if (text != edit->text()) edit->setText(text);
    *lastGood = text;
}

// Text that is empty or not a number converts to 0.
LONG CConfigureDlg::From() const { return LONG(m_from->text().toLong()); }
LONG CConfigureDlg::To() const { return LONG(m_to->text().toLong()); }

// Both ends must lie within firstIndex..frameCount, and to must be greater than from. With limits
// 0 and 100, the range 10..10 only gets the empty-range box, while 10..150 gets the error box and
// the fields reset to 0..100. To may equal frameCount, because the finish frame is the first frame
// not exported.
void CConfigureDlg::accept() {
    const LONG from = From(), to = To();
    const bool good = m_firstIndex <= from && from <= m_frameCount && m_firstIndex <= to && to <= m_frameCount &&
                      to >= from;
    if (good && to > from) {
        QDialog::accept();
        return;
    }
    if (good) {
        // A range of no frame would export a film of none: the box says why,
        // and the fields stay as typed.
        UiMessageBox(this, QString::fromLatin1(kStrEmptyRange).arg(from).toStdString(), kTitle,
                     MB_OK | MB_ICONSTOP);
        return;
    }
    UiMessageBox(this, kStrBadRange, kTitle, MB_OK | MB_ICONSTOP);
    m_lastFrom = QString::number(m_firstIndex);
    m_lastTo = QString::number(m_frameCount);
    m_from->setText(m_lastFrom);
    m_to->setText(m_lastTo);
}

// ---------------------------------------------------------------------------

CReelmakDlg::CReelmakDlg(std::string source, std::optional<ReelmakAutomation> automation, QWidget* parent)
    : QDialog(parent), m_automation(std::move(automation)) {
    setObjectName("id102");
    setWindowTitle(kTitle);
    // Posted messages reach this window and are handed to onMessage on the user-interface thread.
    // Its handle is given to the engine on each Open.
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });

    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    m_picture = new CReploPicture(kPictureId, this);
    m_picture->setMinimumSize(352, 288);
    left->addWidget(m_picture, 1);
    m_progress = UiSetControlId(new QProgressBar(this), kProgressId);
    m_progress->setTextVisible(false);
    // Starts as an idle bar of one step, before any range is known.
    setProgressRange(0);
    left->addWidget(m_progress);
    auto* fields = new QGridLayout;
    // One label and one field per row, in this order. The status row gets the wrapping field, and
    // the other rows get read-only single-line fields.
    const std::pair<int, const char*> rows[] = {
        {kSourceId, "Source File"},    {kDestinationId, "Destination File"}, {kFramesId, "Frames In File"},
        {kIndexId, "Frame Index"},     {kStartFrameId, "Start Frame"},       {kFinishFrameId, "Finish Frame"},
        {kStatusId, "Status"},
    };
    int r = 0;
    for (const auto& [id, label] : rows) {
        fields->addWidget(new QLabel(label, this), r, 0);
        if (id == kStatusId) {
            fields->addWidget(UiSetControlId(statusField(this), id), r, 1);
        } else {
            auto* field = UiSetControlId(new QLineEdit(this), id);
            field->setReadOnly(true);
            field->setFocusPolicy(Qt::NoFocus);
            fields->addWidget(field, r, 1);
        }
        ++r;
    }
    left->addLayout(fields);
    layout->addLayout(left, 1);

    auto* buttons = new QVBoxLayout;
    QPushButton* open = button(this, "Open...", kOpenId);
    m_configure = button(this, "Configure", kConfigureId);
    m_start = button(this, "Start", kStartId);
    QPushButton* exit = button(this, "Exit", kExitId);
    buttons->addWidget(open);
    buttons->addWidget(m_configure);
    buttons->addWidget(m_start);
    buttons->addStretch();
    buttons->addWidget(exit);
    layout->addLayout(buttons);
    connect(open, &QPushButton::clicked, this, [this] { OnOpen(); });
    connect(m_configure, &QPushButton::clicked, this, [this] { OnConfigure(); });
    connect(m_start, &QPushButton::clicked, this, [this] { OnStart(); });
    // Exit ends exec() with 0, which becomes the program's exit code.
    connect(exit, &QPushButton::clicked, this, [this] { done(0); });
    updateButtons();
    auto* about = new QAction(QString::fromLatin1(kStrAbout), this);
    connect(about, &QAction::triggered, this, [this] { OnAbout(); });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // The event of the command line is opened once the dialog runs.
    if (!source.empty()) {
        QMetaObject::invokeMethod(
            this, [this, path = QString::fromStdString(source)] { ChooseAndOpen(path); }, Qt::QueuedConnection);
    } else if (m_automation) {
        QMetaObject::invokeMethod(this, [this] { done(1); }, Qt::QueuedConnection);
    }
}

// Release is called explicitly so the engine's thread stops while the picture and message window
// it posts to still exist. Members would otherwise be destroyed after the widgets' parent
// teardown.
CReelmakDlg::~CReelmakDlg() {
    // The export ends before the windows it reports to.
    m_engine.Release();
}

void CReelmakDlg::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape close nothing.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return: event->accept(); return;
    default: QDialog::keyPressEvent(event);
    }
}

// The status field is a QTextEdit and the others are QLineEdits, so each kind is tried in turn. An
// unknown id gives an empty string.
QString CReelmakDlg::FieldText(int controlId) const {
    if (auto* status = UiControl<QTextEdit>(this, controlId)) return status->toPlainText();
    auto* field = UiControl<QLineEdit>(this, controlId);
    return field != nullptr ? field->text() : QString();
}

void CReelmakDlg::setField(int controlId, const QString& text) {
    if (auto* status = UiControl<QTextEdit>(this, controlId)) {
        status->setPlainText(text);
    } else if (auto* field = UiControl<QLineEdit>(this, controlId)) {
        field->setText(text);
    }
}

void CReelmakDlg::setNumber(int controlId, LPARAM value) {
    char text[32];
    // Six digits with leading zeros, so 42 shows as "000042". Larger values simply grow wider.
    std::snprintf(text, sizeof text, "%06ld", long(value));
    setField(controlId, QString::fromLatin1(text));
}

void CReelmakDlg::setProgressRange(LONG frames) {
    m_progress->setRange(0, std::max<LONG>(frames, 1));
    m_progress->setValue(0);
}

void CReelmakDlg::updateButtons() {
    // Neither the range nor a second start while an export runs.
    const bool exporting = m_engine.Exporting();
    m_configure->setEnabled(m_engine.Ready() && !exporting);
    m_start->setEnabled(m_engine.Ready() && !exporting);
}

// The sources are tried in this order: an unattended save path, then a test hook, then a refusal
// when no display exists, then the real dialogs. It returns false on cancel, leaving path
// untouched.
bool CReelmakDlg::askPath(bool save, const QString& source, QString* path) {
    if (save && m_automation) {
        *path = QString::fromStdString(AutomationDestination(*m_automation, source.toStdString()));
        return true;
    }
    FileDialogHook hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_fileHook;
    }
    if (hook) return hook(save, path);
    if (UiUnattended()) {
        UiReportBox("Nobody can choose a file: nothing is opened.", kTitle);
        return false;
    }
    if (save) {
        // The programs' save dialog: a typed name gets ".Avi" before the
        // question whether to replace a file is asked.
        // The event's own file is refused where it is chosen, before the
        // question whether to replace it.
        const auto overTheEvent = [&source](const QString& chosen) {
            // An empty text accepts the chosen name. Otherwise the text is shown and the dialog
            // stays open.
            const std::string over = CExportEngine::OverTheEvent(source.toStdString(), chosen.toStdString());
            return over.empty() ? QString() : QString::fromStdString(over + ".\nChoose another name.");
        };
        *path = UiSaveFileName(this, QString(), UiFileDialogStart(QStringLiteral("Out.Avi")),
                               QStringLiteral(" Avi files (*.Avi *.avi)"), QStringLiteral("Avi"), nullptr,
                               overTheEvent);
        return !path->isEmpty();
    }
    QFileDialog dialog(this, QString(), UiFileDialogStart());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix("Trg");
    dialog.setNameFilter("Trg files (*.Trg *.trg)");
    // Cancel, or no file selected, opens nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    *path = dialog.selectedFiles().front();
    return true;
}

void CReelmakDlg::OnAbout() {
    UiMessageBox(this, kAboutText, std::string("About ") + kTitle, MB_OK | MB_ICONINFORMATION);
}

void CReelmakDlg::OnOpen() {
    QString source;
    if (!askPath(false, QString(), &source)) return;
    ChooseAndOpen(source);
}

void CReelmakDlg::ChooseAndOpen(const QString& source) {
    QString destination;
    // An event that cannot be read is not opened, and says why, before anyone
    // chooses where its film goes.
    if (CExportEngine::Readable(source.toStdString()) && !askPath(true, source, &destination)) {
        // A cancelled save in an unattended run ends the run with 1.
        if (m_automation) done(1);
        return;
    }
    setField(kSourceId, source);
    setField(kDestinationId, destination);
    setField(kStatusId, QString());
    m_picture->Clear();
    // An export still running is stopped here, and its end shows now: what
    // it posted belongs to its opening, and the dialog drops it once this
    // opening has begun. The new opening's own status follows it.
    m_lastStatus = kStatusNone;
    // The running export must be released before Open starts a new opening. Its end status is read
    // once the release is done and shown in place of the cleared status.
    if (m_engine.Exporting()) {
        m_engine.Release();
        m_lastStatus = m_engine.EndStatus();
        setField(kStatusId, QString::fromLatin1(ExportStatusText(m_lastStatus)));
    }
    m_ended = false;
    // An unattended run never shows the list: its compressor was given in advance.
    const auto chooser = [this](int width, int height, int rate) -> std::optional<platform::avi::Compressor> {
        if (m_automation) return m_automation->compressor;
        return CCompressorDlg::Ask(this, width, height, rate);
    };
    std::string reason;
    const CExportEngine::OpenResult result = m_engine.Open(source.toStdString(), destination.toStdString(),
                                                           m_picture->Target(), m_target->hwnd(), chooser, &reason);
    // Called for every result, since even a failed Open can change Ready.
    updateButtons();
    switch (result) {
    case CExportEngine::OpenResult::Ready: m_progress->setValue(0); break;
    case CExportEngine::OpenResult::NoEngine:
        UiMessageBox(this, kStrNoEngine, kTitle, MB_OK | MB_ICONSTOP);
        break;
    default:
        // Whatever else failed shows on the status line, and to whoever runs
        // the program unattended.
        setField(kStatusId, QString::fromStdString("Not opened: " + reason));
        if (m_automation) UiReportBox("Not opened: " + reason, kTitle);
        break;
    }
    if (!m_automation) return;
    if (result != CExportEngine::OpenResult::Ready) {
        done(1);
        return;
    }
    // Unattended runs with no range keep the range the engine chose when it opened.
    if (m_automation->from && m_automation->to) m_engine.SetRange(*m_automation->from, *m_automation->to);
    // The export starts straight after a successful open, and its DONE message later ends the
    // dialog.
    OnStart();
}

void CReelmakDlg::OnConfigure() {
    // Guards against calls made directly, since the button is already disabled in these states.
    if (!m_engine.Ready() || m_engine.Exporting()) return;
    CConfigureDlg dialog(this, m_engine.FromFrame(), m_engine.ToFrame(), m_engine.FirstIndex(), m_engine.FrameCount());
    if (dialog.exec() == QDialog::Accepted) m_engine.SetRange(dialog.From(), dialog.To());
}

void CReelmakDlg::OnStart() {
    if (m_engine.Start()) {
        m_ended = false;
        updateButtons();
    }
}

// wParam carries the opening that posted the message. This check is what drops messages from an
// export that ChooseAndOpen has already released.
LRESULT CReelmakDlg::onMessage(UINT msg, WPARAM opening, LPARAM value) {
    // A message of an earlier opening (an export stopped by this one) is out of date.
    if (opening != m_engine.Opening()) return 0;
    switch (msg) {
    case WM_EXPORT_INDEX: setNumber(kIndexId, value); break;
    case WM_EXPORT_FROM:
    case WM_EXPORT_TO:
        (msg == WM_EXPORT_FROM ? m_from : m_to) = LONG(value);
        setNumber(msg == WM_EXPORT_FROM ? kStartFrameId : kFinishFrameId, value);
        setProgressRange(m_to - m_from);
        break;
    case WM_EXPORT_WRITTEN: m_progress->setValue(int(value)); break;
    case WM_EXPORT_FRAMES: setNumber(kFramesId, value); break;
    case WM_EXPORT_STATUS:
        m_lastStatus = value;
        setField(kStatusId, QString::fromLatin1(ExportStatusText(value)));
        break;
    case WM_EXPORT_DONE:
        // Only a finished export fills the bar. A stopped or failed one leaves it where it was.
        if (m_lastStatus == kStatusDone) m_progress->setValue(m_progress->maximum());
        // Finish is called before updateButtons so that Exporting() already reads false.
        m_engine.Finish();
        m_ended = true;
        updateButtons();
        LUMO_TRACE(2, "reelmak: the export ended with %ld frames written (%s)", long(value),
                   ExportStatusText(m_lastStatus));
        if (m_automation) {
            // Whoever runs the program unattended hears why no whole film was made.
            if (m_lastStatus != kStatusDone) UiReportBox(ExportStatusText(m_lastStatus), kTitle);
            // The unattended exit code is 0 only for kStatusDone and 1 for every other ending.
            done(m_lastStatus == kStatusDone ? 0 : 1);
        }
        break;
    default: break;
    }
    return 0;
}

}  // namespace reelmak
