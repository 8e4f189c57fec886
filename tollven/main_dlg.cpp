/*
 * The site book window lists the address manager's groups and the stations of the selected group,
 * shows the selected station in editable fields, and saves, deletes and dials stations.
 * OnInitDialog must run first: it creates the manager, reads the last station called from
 * StationBook.ini and, for an empty book, imports the older book and the default stations. Every
 * reload goes through refill, which runs loadGroups, selectGroup, fillStations, selectStation and
 * then showStation, with m_filling muting the list signals while the code itself changes the
 * lists. Dial and Close reach the owner only through queued calls to m_hooks.
 */
#include "tollven/main_dlg.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/kc_ini.h"
#include "common/lumo_deb.h"
#include "platform/folders.h"
#include "platform/uuid.h"
#include "tollven/old_book_reader.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace tollven {

namespace {

// Used whenever a station's group text is empty, and then always offered to the manager with
// SetGroup.
constexpr const char* kMainGroup = "Main Group";
constexpr const char* kIniName = "StationBook.ini";
// importDefaultStations reads the sections DefaultStation#1 up to DefaultStation#10.
constexpr int kDefaultStations = 10;
// The ini buffers hold kTextChars plus a terminating zero, 260 bytes.
constexpr int kTextChars = 259;

// The control's own texts (not the language library's), by their numbers.
constexpr int kTextMissingName = 209;
constexpr int kTextMissingNumber = 210;
constexpr int kTextCannotOpenDb = 223;
constexpr int kTextCannotCreateMgr = 224;

// An unknown number gives "", which message then traces and shows in a box with no text.
const char* siteBookString(int id) {
    switch (id) {
    case kTextMissingName: return "Missing parameter: Station name";
    case kTextMissingNumber: return "Missing parameter: Station number";
    case kTextCannotOpenDb:
        return "There was an error connecting to Station manager Data base , check the station dataBase path ";
    case kTextCannotCreateMgr: return "There was an Error creating the Station book DB manager ";
    default: return "";
    }
}

// The address database's texts are UTF-8.
QString qtext(const std::string& bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }
std::string text(const QString& value) { return value.toUtf8().toStdString(); }

// What the database keeps of a text: 255 bytes of UTF-8.
constexpr int kColumnBytes = 255;

// Refuses input whose UTF-8 would not fit the bytes it is kept in, so that
// nothing typed is cut off unseen when it is saved.
class Utf8BytesValidator : public QValidator {
public:
    // The limit counts UTF-8 bytes, not characters.
    Utf8BytesValidator(int maxBytes, QObject* parent) : QValidator(parent), m_maxBytes(maxBytes) {}
    State validate(QString& input, int&) const override {
        // With 255 allowed, 127 two-byte characters (254 bytes) pass and 128 (256 bytes) do not.
        // Invalid rejects the keystroke itself, so the field never holds a text that is too long.
        return input.toUtf8().size() <= m_maxBytes ? Acceptable : Invalid;
    }

private:
    int m_maxBytes;
};

// Used for station IDs and stored group names, where only case may differ.
bool sameName(const std::string& a, const std::string& b) {
    return ansi_text::FoldCase(a) == ansi_text::FoldCase(b);
}

QPushButton* button(QWidget* parent, const char* name, const char* label, const char* tip) {
    auto* b = new QPushButton(QString::fromLatin1(label), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(QString::fromLatin1(tip));
    // Without this, pressing Enter in a field would trigger the button.
    b->setAutoDefault(false);
    return b;
}

QLineEdit* field(QWidget* parent, const char* name, int maxBytes) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // The character cap equals the byte budget, so ASCII text stops here and any wider text stops
    // earlier at the validator.
    edit->setMaxLength(maxBytes);
    edit->setValidator(new Utf8BytesValidator(maxBytes, edit));
    return edit;
}

}  // namespace

// Only the widgets are built here; no data is loaded until OnInitDialog.
CMainDlg::CMainDlg(QWidget* parent, MainDlgHooks hooks) : QWidget(parent), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("CMainDlg"));
    buildWindow();
}

CMainDlg::~CMainDlg() {
    // The manager goes first; writing the ini afterwards uses only m_lastGroup and m_lastName.
    m_pAdrsMgr.reset();
    writeLastStationCalled();
}

void CMainDlg::buildWindow() {
    QFont verdana(QStringLiteral("Verdana"));
    verdana.setPointSize(9);
    setFont(verdana);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);

    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel(QStringLiteral("Groups"), this), 0, 0);
    lists->addWidget(new QLabel(QStringLiteral("Stations"), this), 0, 1);
    m_groupList = new QListWidget(this);
    m_groupList->setObjectName(QStringLiteral("groupList"));
    m_groupList->setToolTip(QStringLiteral("The groups of the site book"));
    m_stationList = new QListWidget(this);
    m_stationList->setObjectName(QStringLiteral("stationList"));
    m_stationList->setToolTip(QStringLiteral("The stations of the selected group"));
    m_stationList->setUniformItemSizes(true);
    lists->addWidget(m_groupList, 1, 0);
    lists->addWidget(m_stationList, 1, 1);
    // The stations column gets twice the width of the groups column.
    lists->setColumnStretch(1, 2);
    lists->setColumnStretch(0, 1);
    column->addLayout(lists, 1);

    m_infoArea = new QFrame(this);
    m_infoArea->setObjectName(QStringLiteral("infoArea"));
    m_infoArea->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* info = new QGridLayout(m_infoArea);
    m_nameEdit = field(m_infoArea, "nameEdit", kColumnBytes);
    m_numberEdit = field(m_infoArea, "numberEdit", kColumnBytes);
    // One byte less than the manager's group buffer leaves room for the terminating zero of the
    // fixed field.
    m_groupEdit = field(m_infoArea, "groupEdit", int(kAddrGroupNameBytes) - 1);
    info->addWidget(new QLabel(QStringLiteral("Station name"), m_infoArea), 0, 0);
    info->addWidget(m_nameEdit, 0, 1, 1, 3);
    info->addWidget(new QLabel(QStringLiteral("Number"), m_infoArea), 1, 0);
    info->addWidget(m_numberEdit, 1, 1, 1, 3);
    info->addWidget(new QLabel(QStringLiteral("Group"), m_infoArea), 2, 0);
    info->addWidget(m_groupEdit, 2, 1, 1, 3);
    QPushButton* newButton = button(m_infoArea, "newButton", "New", "Clear the fields for a new station");
    QPushButton* saveButton = button(m_infoArea, "saveButton", "Save", "Save the station");
    QPushButton* deleteButton = button(m_infoArea, "deleteButton", "Delete", "Delete the selected station");
    info->addWidget(newButton, 3, 1);
    info->addWidget(saveButton, 3, 2);
    info->addWidget(deleteButton, 3, 3);
    // Stays hidden until the switch is checked, by the user or by ShowStationInfo(true).
    m_infoArea->setVisible(false);
    column->addWidget(m_infoArea);

    auto* row = new QHBoxLayout;
    m_infoSwitch = button(this, "infoSwitch", "Station information", "Show or hide the station information");
    m_infoSwitch->setCheckable(true);
    m_dialButton = button(this, "dialButton", "Dial", "Call the selected station");
    QPushButton* closeButton = button(this, "closeButton", "Close", "Close the site book");
    row->addWidget(m_infoSwitch);
    row->addStretch(1);
    row->addWidget(m_dialButton);
    row->addWidget(closeButton);
    column->addLayout(row);

    // While m_filling is set, the code itself is repopulating the lists, so these handlers ignore
    // the signals instead of starting a second fill in the middle of one.
    QObject::connect(m_groupList, &QListWidget::currentRowChanged, this, [this](int) {
        if (!m_filling) fillStations();
    });
    QObject::connect(m_stationList, &QListWidget::currentRowChanged, this, [this](int r) {
        if (!m_filling) selectStation(r);
    });
    // Visibility follows the check state directly, so setChecked in ShowStationInfo also shows or
    // hides the area.
    QObject::connect(m_infoSwitch, &QPushButton::toggled, m_infoArea, &QWidget::setVisible);
    QObject::connect(newButton, &QPushButton::clicked, this, [this] { OnNew(); });
    QObject::connect(saveButton, &QPushButton::clicked, this, [this] { OnSave(); });
    QObject::connect(deleteButton, &QPushButton::clicked, this, [this] { DelStation(); });
    QObject::connect(m_dialButton, &QPushButton::clicked, this, [this] { OnDial(); });
    QObject::connect(closeButton, &QPushButton::clicked, this, [this] {
        // Queued, so the hook runs after the click handler returns, even if it destroys this
        // widget.
        QMetaObject::invokeMethod(this, [this] { if (m_hooks.close) m_hooks.close(); }, Qt::QueuedConnection);
    });
}

// A box that does not wait for its answer, so nothing hangs on it where
// nobody can answer; the text is traced in any case.
void CMainDlg::message(int stringId, bool error) {
    const char* words = siteBookString(stringId);
    LUMO_TRACE(1, "CMainDlg message %d: %s", stringId, words);
    auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Warning, QStringLiteral("Site Book"),
                                QString::fromLatin1(words), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("siteBookMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, and WA_DeleteOnClose frees the box when it is closed.
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void CMainDlg::OnInitDialog() {
    LUMO_TRACE(5, "ENTER %s", "CMainDlg::OnInitDialog()");
    readLastStationCalled();
    // A failed call and a null manager end the same way: the lists stay empty, and later methods
    // check m_pAdrsMgr before using it.
    if (FAILED(platform::com::createInstance(CLSID_zo_AddressMgr, m_pAdrsMgr)) || !m_pAdrsMgr) {
        m_pAdrsMgr.reset();
        message(kTextCannotCreateMgr, true);
        LUMO_TRACE(5, "LEAVE %s", "CMainDlg::OnInitDialog()");
        return;
    }
    if (FAILED(m_pAdrsMgr->ResetEnum_Gourps())) {
        LUMO_TRACE(1, "CMainDlg::OnInitDialog() pAdrsMgr->ResetEnum_StationInfo(); Failed");
    }
    char group[kAddrGroupNameBytes] = {};
    const HRESULT first = m_pAdrsMgr->GetEnum_FirstGroup(group);
    // The low 16 bits of a failure pick the case: 1 shows the database message and 3 imports. Any
    // other result, success included, goes straight on to refill.
    if (FAILED(first) && (first & 0xFFFF) == 1) {
        message(kTextCannotOpenDb, true);
    } else if (FAILED(first) && (first & 0xFFFF) == 3) {
        // An empty book: the older address book and the default stations come in once.
        importOldBook();
        importDefaultStations();
    }
    // The group of the station last called, or the first; then that station.
    refill(m_lastGroup);
    // The loop is skipped when no name was stored. Unlike group selection, names compare byte for
    // byte here.
    for (int r = 0; !m_lastName.empty() && r < int(m_stations.size()); ++r) {
        if (fixed_text::Read(m_stations[std::size_t(r)].StationName) == m_lastName) {
            selectStation(r);
            break;
        }
    }
    LUMO_TRACE(5, "LEAVE %s", "CMainDlg::OnInitDialog()");
}

bool CMainDlg::loadGroups() {
    m_filling = true;
    m_groupList->clear();
    if (m_pAdrsMgr) {
        m_pAdrsMgr->ResetEnum_Gourps();
        char group[kAddrGroupNameBytes] = {};
        QStringList names;
        // The loop ends on any result other than S_OK, so S_FALSE and failures both stop it. The
        // reset before and after the loop leaves the group enumeration fresh for the next user.
        for (HRESULT hr = m_pAdrsMgr->GetEnum_FirstGroup(group); hr == S_OK;
             hr = m_pAdrsMgr->GetEnum_NextGroup(group)) {
            names << qtext(fixed_text::Read(group));
        }
        m_pAdrsMgr->ResetEnum_Gourps();
        m_groupList->addItems(names);
    }
    m_filling = false;
    return m_groupList->count() > 0;
}

// Selects the group of that name, or the first group. Names match without
// regard to case, as the address database matches them.
void CMainDlg::selectGroup(const std::string& name) {
    // Falls back to row 0, or to -1 when the list is empty, which clears the selection.
    int row = m_groupList->count() > 0 ? 0 : -1;
    const QString wanted = qtext(name);
    for (int r = 0; r < m_groupList->count(); ++r) {
        if (m_groupList->item(r)->text().compare(wanted, Qt::CaseInsensitive) == 0) {
            row = r;
            break;
        }
    }
    // The flag keeps this setCurrentRow from starting fillStations; refill calls it itself right
    // after.
    m_filling = true;
    m_groupList->setCurrentRow(row);
    m_filling = false;
}

void CMainDlg::fillStations() {
    m_filling = true;
    m_stations.clear();
    m_stationList->clear();
    const QListWidgetItem* group = m_groupList->currentItem();
    if (m_pAdrsMgr && group != nullptr) {
        // Only GroupName is filled before the first call, which limits the enumeration to that
        // group. Each call overwrites the record, and the copy pushed here keeps m_stations
        // aligned row for row with m_stationList.
        STATION_SHORT_INFO record{};
        fixed_text::Write(record.GroupName, text(group->text()));
        QStringList names;
        for (HRESULT hr = m_pAdrsMgr->GetEnum_FirstStationInfo(&record); hr == S_OK;
             hr = m_pAdrsMgr->GetEnum_NextStationInfo(&record)) {
            m_stations.push_back(record);
            names << qtext(fixed_text::Read(record.StationName));
        }
        m_pAdrsMgr->ResetEnum_StationInfo();
        m_stationList->addItems(names);
    }
    m_filling = false;
    // This runs after the flag is cleared: it selects the first station, or clears the fields when
    // the group has none.
    selectStation(m_stations.empty() ? -1 : 0);
}

void CMainDlg::selectStation(int row) {
    // Any out-of-range row becomes -1, which clears both the list selection and the fields.
    m_selected = row >= 0 && row < int(m_stations.size()) ? row : -1;
    m_filling = true;
    m_stationList->setCurrentRow(m_selected);
    m_filling = false;
    showStation();
}

void CMainDlg::showStation() {
    if (m_selected < 0) {
        m_nameEdit->clear();
        m_numberEdit->clear();
        m_groupEdit->clear();
        return;
    }
    const STATION_SHORT_INFO& r = m_stations[std::size_t(m_selected)];
    m_nameEdit->setText(qtext(fixed_text::Read(r.StationName)));
    m_numberEdit->setText(qtext(fixed_text::Read(r.CommPath)));
    m_groupEdit->setText(qtext(fixed_text::Read(r.GroupName)));
}

std::optional<STATION_SHORT_INFO> CMainDlg::SelectedStation() const {
    if (m_selected < 0) return std::nullopt;
    return m_stations[std::size_t(m_selected)];
}

void CMainDlg::ShowStationInfo(bool show) {
    m_infoSwitch->setChecked(show);
    // Shown for good, the area needs no switch.
    m_infoSwitch->setVisible(!show);
}

void CMainDlg::ShowDialButton(bool show) {
    m_dialButton->setVisible(show);
}

void CMainDlg::OnDial() {
    // With a selection, the stored CommPath is dialed rather than any edited text. Only with no
    // selection, for example after New, is the typed number used.
    const std::string number = m_selected >= 0 ? fixed_text::Read(m_stations[std::size_t(m_selected)].CommPath)
                                               : text(m_numberEdit->text());
    // Without a number there is nobody to call: the book says so and stays.
    if (number.empty()) {
        message(kTextMissingNumber, false);
        return;
    }
    // Only a selected station is remembered; the destructor writes it to the ini.
    if (m_selected >= 0) {
        m_lastGroup = m_groupList->currentItem() != nullptr ? text(m_groupList->currentItem()->text()) : "";
        m_lastName = fixed_text::Read(m_stations[std::size_t(m_selected)].StationName);
    }
    QMetaObject::invokeMethod(
        this, [this, number] { if (m_hooks.dial) m_hooks.dial(number); }, Qt::QueuedConnection);
}

void CMainDlg::OnNew() {
    // Clearing the selection makes the next Save create a fresh station instead of editing one.
    selectStation(-1);
    m_nameEdit->setFocus();
}

void CMainDlg::OnSave() {
    const Station station{text(m_groupEdit->text()), text(m_nameEdit->text()), text(m_numberEdit->text())};
    const std::string group = station.group.empty() ? kMainGroup : station.group;
    if (!saveStation(station, true, Messages::Show)) return;
    // Stations are found again by StationID because names can repeat within a group.
    const std::string savedId = m_savedId;
    refill(group);
    // The station just saved stays the selected one, so Dial calls it.
    for (int r = 0; r < int(m_stations.size()); ++r) {
        if (sameName(fixed_text::Read(m_stations[std::size_t(r)].StationID), savedId)) {
            selectStation(r);
            break;
        }
    }
}

// Returns false for a missing name or number (with a box only for Messages::Show) or a failed
// SetStationInfo. It returns true when nothing changed and nothing was written.
bool CMainDlg::saveStation(const Station& station, bool fromSelection, Messages messages) {
    const bool defaulted = station.group.empty();
    const std::string group = defaulted ? kMainGroup : station.group;
    if (station.name.empty() || station.number.empty()) {
        if (messages == Messages::Show) message(station.name.empty() ? kTextMissingName : kTextMissingNumber, false);
        return false;
    }
    STATION_SHORT_INFO record{};
    // Editing starts from a copy of the selected record, which keeps its StationID and any other
    // fields. A fresh record starts zeroed with a new UUID; if newUuid fails, its StationID stays
    // empty.
    const bool fresh = !fromSelection || m_selected < 0;
    if (!fresh) {
        record = m_stations[std::size_t(m_selected)];
    } else {
        // A new station is a station of its own, whatever its name.
        GUID id{};
        if (platform::newUuid(id)) fixed_text::Write(record.StationID, platform::uuidToString(id));
    }
    bool changed = fresh;
    // A field is written only when its text changed: one the user left as it
    // was keeps its stored bytes.
    auto take = [&changed](char* fieldStart, std::size_t size, const std::string& value) {
        // The value is cut to size - 1 bytes to leave room for the terminator, and the comparison
        // uses the cut value, so a long text that was left untouched still counts as unchanged.
        const std::string_view kept = ansi_text::CutUtf8(value, size - 1);
        if (fixed_text::Read(fieldStart, size) == kept) return;
        fixed_text::Write(fieldStart, size, kept);
        changed = true;
    };
    take(record.GroupName, sizeof record.GroupName, group);
    take(record.StationName, sizeof record.StationName, station.name);
    take(record.CommPath, sizeof record.CommPath, station.number);
    // Set even when nothing is written; OnSave reads it only after success.
    m_savedId = fixed_text::Read(record.StationID);
    if (changed && FAILED(m_pAdrsMgr ? m_pAdrsMgr->SetStationInfo(&record) : E_FAIL)) {
        LUMO_TRACE(1, "CMainDlg::SaveStation() the station %s was not saved", station.name.c_str());
        return false;
    }
    // The group as actually stored, after any cut. Adding it to m_knownGroups means a run of
    // imports calls SetGroup once per new group, until refill rebuilds the list.
    const std::string stored = fixed_text::Read(record.GroupName);
    const bool known = std::any_of(m_knownGroups.begin(), m_knownGroups.end(),
                                   [&](const std::string& g) { return sameName(g, stored); });
    if ((defaulted || !known) && SUCCEEDED(m_pAdrsMgr->SetGroup(stored.c_str()))) m_knownGroups.push_back(stored);
    return true;
}

void CMainDlg::refill(const std::string& group) {
    // The order matters: the groups are listed, known groups are rebuilt from that list, the
    // wanted group is chosen (or the first one), and then its stations are filled.
    loadGroups();
    m_knownGroups.clear();
    for (int r = 0; r < m_groupList->count(); ++r) m_knownGroups.push_back(text(m_groupList->item(r)->text()));
    selectGroup(group);
    fillStations();
}

void CMainDlg::DelStation() {
    LUMO_TRACE(5, "CMainDlg::DelStation()");
    if (m_selected < 0) {
        LUMO_TRACE(1, "[E] No station info found");
        return;
    }
    const STATION_SHORT_INFO record = m_stations[std::size_t(m_selected)];
    // If the delete fails, nothing changes and the lists are not reloaded.
    if (!m_pAdrsMgr || FAILED(m_pAdrsMgr->DelStationInfo(&record))) return;
    // The group goes with its last station.
    STATION_SHORT_INFO left{};
    fixed_text::Write(left.GroupName, fixed_text::Read(record.GroupName));
    // Probes for any station still in the deleted station's group.
    const bool empty = m_pAdrsMgr->GetEnum_FirstStationInfo(&left) != S_OK;
    m_pAdrsMgr->ResetEnum_StationInfo();
    // Read before refill; if this group was just deleted, selectGroup falls back to the first
    // group.
    const std::string group = m_groupList->currentItem() != nullptr ? text(m_groupList->currentItem()->text()) : "";
    if (empty) m_pAdrsMgr->DelGroup(fixed_text::Read(record.GroupName).c_str());
    refill(group);
}

// Every entry of the older book goes into the main group; each is a station
// of its own, and the lists are filled once, after the last one.
void CMainDlg::importOldBook() {
    const std::string path = (platform::programFolder() / "data" / "AddrBook.kiv").string();
    const std::vector<OldBookEntry> entries = ReadOldBook(path);
    // With no entries, the cursor is not changed and nothing is traced.
    if (entries.empty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::size_t saved = 0;
    for (const OldBookEntry& entry : entries) {
        // Messages::None keeps the import free of boxes, and false gives each entry a new UUID.
        // Refused entries are counted out of saved.
        saved += saveStation({kMainGroup, entry.name, entry.number}, false, Messages::None) ? 1 : 0;
    }
    QApplication::restoreOverrideCursor();
    LUMO_TRACE(3, "[I] CMainDlg imported %zu of the %zu stations of %s", saved, entries.size(), path.c_str());
}

void CMainDlg::importDefaultStations() {
    // The empty section is replaced before each section is read.
    CKcIni ini(iniPath().c_str(), "");
    for (int i = 1; i <= kDefaultStations; ++i) {
        char section[64];
        std::snprintf(section, sizeof section, "%s#%i", "DefaultStation", i);
        ini.SetSection(section);
        // A missing section reads as empty strings, which saveStation refuses silently for lack of
        // a name.
        char group[kTextChars + 1] = {}, name[kTextChars + 1] = {}, number[kTextChars + 1] = {};
        ini.GetString("Group", group, sizeof group, "");
        ini.GetString("Name", name, sizeof name, "");
        ini.GetString("Number", number, sizeof number, "");
        // Written by hand or by an installer: possibly 8-bit.
        saveStation({ansi_text::ToUtf8(group), ansi_text::ToUtf8(name), ansi_text::ToUtf8(number)}, false,
                    Messages::None);
    }
}

std::string CMainDlg::iniPath() const { return (platform::programFolder() / kIniName).string(); }

void CMainDlg::readLastStationCalled() {
    CKcIni ini(iniPath().c_str(), "LastStationCalled");
    char group[kTextChars + 1] = {}, name[kTextChars + 1] = {};
    ini.GetString("Group", group, sizeof group, "");
    ini.GetString("Name", name, sizeof name, "");
    // Earlier builds wrote the names as the database held them, 8-bit ones too.
    m_lastGroup = ansi_text::ToUtf8(group);
    m_lastName = ansi_text::ToUtf8(name);
}

void CMainDlg::writeLastStationCalled() {
    CKcIni ini(iniPath().c_str(), "LastStationCalled");
    ini.WriteString("Group", m_lastGroup.c_str());
    ini.WriteString("Name", m_lastName.c_str());
}

}  // namespace tollven
