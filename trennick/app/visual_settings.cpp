/*
 * Builds the options sheet: a tabbed dialog whose four pages each edit, by reference, one part of
 * an OptionsData, with helpers that create controls tagged with their template ids. SetData builds
 * the pages and calls OnInitDialog on every one of them, which fills its controls from the data.
 * OK first runs Validate on every page in tab order and stops at the first refusal. Only when all
 * pages pass does it run OnDestroy on each page to write the controls back, so a refusal never
 * leaves half the data written. The modem and dial-up pages keep each name's original bytes next
 * to the letters shown, so a name the user does not change is written back byte for byte.
 */
#include "trennick/app/visual_settings.h"

#include "common/ansi_text.h"
#include "common/edited_text.h"
#include "common/fixed_text.h"
#include "common/lumo_deb.h"
#include "tavicore/ui/ui_range_validator.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/net/inet_connection.h"
#include "trennick/serial/tapi_connection.h"
#include "trennick/ui/line_dialogs.h"
#include "trennick/video/video_dib.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace trennick {

namespace {

constexpr int kHelpId = 9;  // the Help button

// A text's letters: UTF-8 as it is, an older 8-bit text read as Windows-1252.
QString letters(std::string_view bytes) { return QString::fromStdString(ansi_text::ToUtf8(bytes)); }

// The place among a combo's names (the combo's order) of the name a settings'
// field of `fieldBytes` keeps as `saved`, or -1.
int foundAt(const std::vector<std::string>& names, const std::string& saved, std::size_t fieldBytes) {
    // FindKeptName answers an index at or past the end when nothing matches. That case becomes -1,
    // which setCurrentIndex takes as no selection.
    const std::size_t at = ansi_text::FindKeptName(names, saved, fieldBytes);
    return at < names.size() ? static_cast<int>(at) : -1;
}

QCheckBox* check(QWidget* page, int id, const char* text) {
    return UiSetControlId(new QCheckBox(QString::fromLatin1(text), page), id);
}

QRadioButton* radio(QWidget* page, int id, const char* text) {
    return UiSetControlId(new QRadioButton(QString::fromLatin1(text), page), id);
}

QPushButton* pushButton(QWidget* page, int id, const char* text) {
    auto* b = UiSetControlId(new QPushButton(QString::fromLatin1(text), page), id);
    // Push buttons inside a dialog default to auto-default, so a focused one would be pressed by
    // Enter. Turning that off, together with keyPressEvent, keeps Enter from acting on the sheet.
    b->setAutoDefault(false);
    return b;
}

// An edit limited to the characters its record field holds.
QLineEdit* edit(QWidget* page, int id, int maxChars) {
    auto* e = UiSetControlId(new QLineEdit(page), id);
    // setMaxLength counts QString characters, not bytes. A field's byte limit can still be passed
    // by letters that take several bytes, which is why some pages also check bytes in Validate.
    e->setMaxLength(maxChars);
    return e;
}

}  // namespace

COptionsPage::COptionsPage(int templateId, QWidget* parent) : QWidget(parent), m_templateId(templateId) {
    // For example, template 202 gives the object name "page202".
    setObjectName(QStringLiteral("page%1").arg(templateId));
}

// ---- CVisualSetup -----------------------------------------------------------

CVisualSetup::CVisualSetup(OptionsData& data, QWidget* parent) : COptionsPage(202, parent), m_data(data) {
    auto* column = new QVBoxLayout(this);
    m_c1083 = check(this, 1083, "Prompt before answering");
    m_c1272 = check(this, 1272, "Play the rings of an incoming call");
    m_c1237 = check(this, 1237, "Block calls");
    m_c1286 = check(this, 1286, "Show this station's information to the site");
    // The stretch added below keeps the boxes packed at the top of the page.
    for (QCheckBox* box : {m_c1083, m_c1272, m_c1237, m_c1286}) column->addWidget(box);
    column->addStretch(1);
}

void CVisualSetup::OnInitDialog() {
    // Any non-zero value counts as checked, so a stored 5 shows as checked.
    m_c1083->setChecked(m_data.comms.PromptBeforeAnswer_R != 0);
    m_c1272->setChecked(m_data.comms.PlayRings != 0);
    m_c1237->setChecked(m_data.comms.BlockCalls_R != 0);
    m_c1286->setChecked(m_data.stationByte != 0);
    // The two boxes are hidden but still filled, so OnDestroy writes back their values. A non-zero
    // value comes back as 1.
    m_c1237->hide();
    m_c1083->hide();
}

void CVisualSetup::OnDestroy() {
    // Every box is written back, including the hidden ones. Each field ends as exactly 0 or 1.
    m_data.comms.PromptBeforeAnswer_R = m_c1083->isChecked() ? 1 : 0;
    m_data.comms.PlayRings = m_c1272->isChecked() ? 1 : 0;
    m_data.comms.BlockCalls_R = m_c1237->isChecked() ? 1 : 0;
    m_data.stationByte = m_c1286->isChecked() ? 1 : 0;
}

// ---- CTAPISetup -------------------------------------------------------------

CTAPISetup::CTAPISetup(CommsRecord& comms, CTAPIConnection* tapi, Role role, QWidget* parent)
    : COptionsPage(role == Role::Options ? 356 : 159, parent), m_comms(comms), m_tapi(tapi), m_role(role) {
    // The role picked the template id in the initializer above: 356 for the options sheet, 159 for
    // the wizard.
    auto* form = new QFormLayout(this);
    m_lines = UiSetControlId(new QComboBox(this), 349);
    form->addRow(QStringLiteral("Modem line:"), m_lines);
    auto* buttons = new QHBoxLayout;
    m_configure = pushButton(this, 3, "Configure...");
    m_dialing = pushButton(this, 1484, "Dialing properties...");
    buttons->addWidget(m_configure);
    buttons->addWidget(m_dialing);
    buttons->addStretch(1);
    form->addRow(buttons);
    m_rings = edit(this, 1264, 3);
    form->addRow(QStringLiteral("Rings before answering:"), m_rings);
    m_useInternet = check(this, 1001, "Use the Internet (TCP/IP) from the next start");
    form->addRow(m_useInternet);
    // Picking another line checks it again, which enables or disables Configure and Dialing.
    QObject::connect(m_lines, &QComboBox::currentIndexChanged, this, [this](int) { CheckLine(); });
    // The line's own dialogs: its modem configuration, and the dialing
    // properties (then the line is checked again). The telephony library shows
    // the program's dialogs, handed to it here.
    tapi::SetLineDialogs(&kLineDialogs);
    // With no telephony link the button does nothing. It is also disabled then, because CheckLine
    // requires a link.
    QObject::connect(m_configure, &QPushButton::clicked, this, [this] {
        if (m_tapi != nullptr) m_tapi->PreConfigureDevice(this, SelectedDevice());
    });
    QObject::connect(m_dialing, &QPushButton::clicked, this, [this] {
        if (m_tapi != nullptr) m_tapi->TranslateDialog(this, SelectedDevice());
        CheckLine();
    });
}

DWORD CTAPISetup::SelectedDevice() const {
    const QVariant device = m_lines->currentData();
    // The combo answers an invalid QVariant when nothing is selected (index -1). That case maps to
    // kDirectLineDevice.
    return device.isValid() ? device.toUInt() : kDirectLineDevice;
}

void CTAPISetup::OnInitDialog() {
    // The source name is used only in the traces below.
    const char* source = m_role == Role::Options ? "Tapisetu" : "SetupWzd";
    m_rings->setText(QString::number(m_comms.RingsCount));
    m_useInternet->setChecked(m_comms.NetInUse != 0);
    const std::string saved = fixed_text::Read(m_comms.ModemName);
    // The options role always traces the saved name; the wizard role traces an empty name
    // separately.
    if (m_role == Role::Options) {
        LUMO_TRACE(5, "CTAPISetup::OnInitDialog()  m_Settings->ModemName=%s, %s, LINE %d", saved.c_str(), source,
                   __LINE__);
    } else if (saved.empty()) {
        LUMO_TRACE(5, "CModemPage::OnInitDialog()  m_Settings->ModemName = NULL, %s, LINE %d", source, __LINE__);
    } else {
        LUMO_TRACE(5, "CModemPage::OnInitDialog()  m_Settings->ModemName = %s, %s, LINE %d", saved.c_str(), source,
                   __LINE__);
    }
    {
        // The blocker stops currentIndexChanged from running CheckLine for each clear and add.
        // CheckLine runs once, after the selection is settled.
        const QSignalBlocker quiet(m_lines);
        m_lines->clear();
        m_lineNames.clear();
        // Each line shows by its letters and keeps the bytes it is known by.
        if (m_tapi != nullptr) {
            for (const TapiLineEntry& line : m_tapi->FillTAPILine()) {
                m_lines->addItem(letters(line.name), QVariant::fromValue<uint>(line.deviceId));
                // m_lineNames grows in step with the combo, so a combo index is also an index into
                // m_lineNames. selectedLine depends on this.
                m_lineNames.push_back(line.name);
            }
        }
        // The field size lets the search match the name as the field keeps it, so a saved name
        // that was cut to the field can still find its line. An empty saved name selects nothing.
        const int found = saved.empty() ? -1 : foundAt(m_lineNames, saved, sizeof m_comms.ModemName);
        if (found < 0 && !saved.empty()) {
            LUMO_TRACE(5, "%s  m_modemName.FindString() failed, %s, LINE %d",
                       m_role == Role::Options ? "CTAPISetup::::OnInitDialog()" : "CModemPage::OnInitDialog()", source,
                       __LINE__);
        }
        // -1 leaves no line selected. OnDestroy then keeps the saved name as it is.
        m_lines->setCurrentIndex(found);
    }
    CheckLine();
}

std::string CTAPISetup::selectedLine() const {
    const int index = m_lines->currentIndex();
    // The bounds test covers -1 and any index without a matching name; both give an empty string.
    return index >= 0 && index < static_cast<int>(m_lineNames.size()) ? m_lineNames[index] : std::string();
}

void CTAPISetup::CheckLine() {
    const std::string line = selectedLine();
    if (m_tapi != nullptr) m_tapi->FreeDevConfig();
    // The checks short-circuit, so VerifyAndWarn is never called without a link or with an empty
    // line.
    const bool usable = m_tapi != nullptr && !line.empty() && m_tapi->VerifyAndWarn(line) != FALSE;
    m_configure->setEnabled(usable);
    m_dialing->setEnabled(usable);
}

bool CTAPISetup::Validate(const OptionsHooks& hooks) {
    bool ok = false;
    // Surrounding spaces are trimmed, so " 12 " passes. An empty, negative or non-numeric text
    // fails toUInt. "0" and "256" parse but fall outside 1 to 255.
    const uint value = m_rings->text().trimmed().toUInt(&ok);
    if (ok && value >= kRingsMin && value <= kRingsMax) return true;
    // The complaint hook is optional; without it the page refuses silently.
    if (hooks.complain) hooks.complain(kRingsRangeText);
    // Focus and selection go to the rings edit so the user can retype at once. onOk then brings
    // this page's tab to the front.
    m_rings->setFocus();
    m_rings->selectAll();
    return false;
}

void CTAPISetup::OnDestroy() {
    // The chosen line is the line the modem link calls on. With none chosen
    // (the saved line is missing from the list while its modem is unplugged)
    // the saved one stays: emptying it would leave the station unable to call
    // or listen once the modem is back.
    if (m_lines->currentIndex() >= 0) {
        const std::string line = selectedLine();
        // The same line bytes are written to both ModemName and TapiLine.
        fixed_text::Write(m_comms.ModemName, line);
        fixed_text::Write(m_comms.TapiLine, line);
    }
    bool ok = false;
    const uint rings = m_rings->text().trimmed().toUInt(&ok);
    // This repeats the range check: a text that fails it leaves RingsCount as it was instead of
    // writing a bad count.
    if (ok && rings >= kRingsMin && rings <= kRingsMax) m_comms.RingsCount = rings;
    m_comms.NetInUse = m_useInternet->isChecked() ? 1 : 0;
    if (m_role == Role::Options) {
        // Only the options role traces here.
        LUMO_TRACE(5, "CTAPISetup::OnDestroy()   m_Settings->ModemName=%s, UseInternet=%ld, %s, LINE %d",
                   m_comms.ModemName, static_cast<long>(m_comms.NetInUse), "Tapisetu", __LINE__);
    }
}

// ---- CTCPSetup --------------------------------------------------------------

CTCPSetup::CTCPSetup(CommsRecord& comms, CInetConnection* inet, QWidget* parent)
    : COptionsPage(357, parent), m_comms(comms), m_inet(inet) {
    auto* column = new QVBoxLayout(this);
    // m_lan and m_dialUp share this page as their parent, so they form one exclusive pair.
    m_lan = radio(this, 1002, "Local network");
    m_dialUp = radio(this, 1003, "Dial-up connection");
    column->addWidget(m_lan);
    column->addWidget(m_dialUp);
    auto* form = new QFormLayout;
    m_entries = UiSetControlId(new QComboBox(this), 1008);
    form->addRow(QStringLiteral("Connection:"), m_entries);
    // The record keeps 128 characters of each (with the terminating zero).
    m_user = edit(this, 1004, static_cast<int>(sizeof m_comms.DialUpUser) - 1);
    m_password = edit(this, 1005, static_cast<int>(sizeof m_comms.DialUpPassword) - 1);
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name:"), m_user);
    form->addRow(QStringLiteral("Password:"), m_password);
    column->addLayout(form);
    auto* buttons = new QHBoxLayout;
    m_newEntry = pushButton(this, 1007, "New...");
    m_editEntry = pushButton(this, 1006, "Edit...");
    buttons->addWidget(m_newEntry);
    buttons->addWidget(m_editEntry);
    buttons->addStretch(1);
    column->addLayout(buttons);
    auto* group = new QGroupBox(this);
    auto* groupColumn = new QVBoxLayout(group);
    // These two radios sit inside the group box, so they are exclusive only with each other and
    // not with the LAN and dial-up pair.
    m_r1043 = radio(group, 1043, "Call the address the dial-up connection gives");
    m_r1044 = radio(group, 1044, "Call the address typed");
    groupColumn->addWidget(m_r1043);
    groupColumn->addWidget(m_r1044);
    column->addWidget(group);
    m_noInternet = check(this, 1010, "Use the modem from the next start");
    column->addWidget(m_noInternet);
    column->addStretch(1);
    // Switching the pair fires toggled on both radios. Acting only on the one turned on runs
    // enableDialUp once per switch.
    QObject::connect(m_lan, &QRadioButton::toggled, this, [this](bool on) {
        if (on) enableDialUp(false);
    });
    QObject::connect(m_dialUp, &QRadioButton::toggled, this, [this](bool on) {
        if (on) enableDialUp(true);
    });
    QObject::connect(m_entries, &QComboBox::currentIndexChanged, this, [this](int) { readEntry(); });
    // The list is refilled so a newly created entry shows up. The saved entry, or else the first
    // one, is selected again.
    QObject::connect(m_newEntry, &QPushButton::clicked, this, [this] {
        if (m_inet != nullptr) m_inet->CreateDialUpEntry();
        fillEntries();
    });
    QObject::connect(m_editEntry, &QPushButton::clicked, this, [this] {
        const std::string entry = currentEntry();
        // Edit needs a picked entry; with an empty combo it does nothing.
        if (m_inet != nullptr && !entry.empty()) m_inet->EditDialUpEntry(entry.c_str());
    });
}

void CTCPSetup::enableDialUp(bool on) {
    // m_dialUp is left out of this list, so the dial-up radio itself stays clickable while its
    // controls are off.
    for (QWidget* w : {static_cast<QWidget*>(m_entries), static_cast<QWidget*>(m_user),
                       static_cast<QWidget*>(m_password), static_cast<QWidget*>(m_newEntry),
                       static_cast<QWidget*>(m_editEntry), static_cast<QWidget*>(m_r1043),
                       static_cast<QWidget*>(m_r1044)}) {
        w->setEnabled(on);
    }
}

void CTCPSetup::OnInitDialog() {
    // The box is inverted: it is checked when NetInUse is 0.
    m_noInternet->setChecked(m_comms.NetInUse == 0);
    // Without the link's dial-up functions the dial-up radio is disabled and LAN is forced on. For
    // example, a saved UseDialUp of 1 with no dial-up link shows LAN, and OnDestroy then writes
    // UseDialUp as 0.
    const bool dialUpFunctions = m_inet != nullptr && m_inet->IsDialUpLinked();
    m_dialUp->setEnabled(dialUpFunctions);
    const bool dialUp = dialUpFunctions && m_comms.UseDialUp != 0;
    (dialUp ? m_dialUp : m_lan)->setChecked(true);
    enableDialUp(dialUp);
    (m_comms.UseServerIp != 0 ? m_r1043 : m_r1044)->setChecked(true);
    // The saved credentials are shown first. fillEntries, through readEntry, replaces them
    // whenever an entry is picked and the link can be asked.
    showCredentials(fixed_text::Read(m_comms.DialUpUser), fixed_text::Read(m_comms.DialUpPassword));
    fillEntries();
}

void CTCPSetup::fillEntries() {
    std::vector<std::string> names;
    // Without dial-up functions the list stays empty and the combo shows no entries.
    if (m_inet != nullptr && m_inet->IsDialUpLinked()) m_inet->FillDialUpEntries(names);
    // The blocker stops readEntry from running for each add. It runs once, after the selection is
    // made.
    const QSignalBlocker quiet(m_entries);
    m_entries->clear();
    // Each entry shows by its letters and keeps the bytes it is known by.
    for (const std::string& name : names) m_entries->addItem(letters(name), QByteArray::fromStdString(name));
    const std::string saved = fixed_text::Read(m_comms.PhoneBookName);
    const int found = saved.empty() ? -1 : foundAt(names, saved, sizeof m_comms.PhoneBookName);
    if (found < 0 && !saved.empty()) {
        LUMO_TRACE(5, "CTCPSetup::FillDialUpPhoneBookEntries()  m_DialUpPhoneBook.FindString() failed, %s, LINE %d",
                   "tcpsetup", __LINE__);
    }
    // The saved entry is selected if found, else the first entry, else none. For example, a saved
    // "Office" with entries ["Home", "Work"] selects "Home".
    m_entries->setCurrentIndex(found >= 0 ? found : (m_entries->count() > 0 ? 0 : -1));
    readEntry();
    // These two lines run after readEntry and set New and Edit to follow the dial-up radio.
    m_newEntry->setEnabled(m_dialUp->isChecked());
    m_editEntry->setEnabled(m_dialUp->isChecked());
}

// With no selection the data is invalid and the result is an empty string.
std::string CTCPSetup::currentEntry() const { return m_entries->currentData().toByteArray().toStdString(); }

std::vector<std::string> CTCPSetup::entryNames() const {
    std::vector<std::string> names;
    // The names come from item data, so they are bytes, not display letters, in combo order as
    // foundAt expects.
    for (int i = 0; i < m_entries->count(); ++i) names.push_back(m_entries->itemData(i).toByteArray().toStdString());
    return names;
}

bool CTCPSetup::Validate(const OptionsHooks& hooks) {
    const int index = m_entries->currentIndex();
    // There is nothing to check with LAN chosen or with no entry picked.
    if (!m_dialUp->isChecked() || index < 0) return true;
    const std::string entry = currentEntry();
    // The name is cut as the field will keep it. If that cut finds an earlier entry instead of
    // this one, the name cannot be kept. For example, two entries that share their first 127 bytes
    // both cut to the same text, and that text finds the first entry.
    const std::string kept(ansi_text::CutText(entry, sizeof m_comms.PhoneBookName - 1));  // as the field keeps it
    if (foundAt(entryNames(), kept, sizeof m_comms.PhoneBookName) == index) return true;
    if (hooks.complain) hooks.complain(kConnectionNameTooLongText);
    m_entries->setFocus();
    return false;
}

void CTCPSetup::readEntry() {
    const std::string entry = currentEntry();
    // With no entry or no link the edits keep what they show.
    if (entry.empty() || m_inet == nullptr) return;
    std::string user, password;
    // When the lookup fails, both values are cleared so the previous entry's credentials do not
    // linger in the edits.
    if (!m_inet->GetDialUpEntryParams(entry.c_str(), user, password)) {
        user.clear();
        password.clear();
    }
    showCredentials(user, password);
}

void CTCPSetup::showCredentials(const std::string& user, const std::string& password) {
    // The original bytes are kept so that OnDestroy can write an unchanged value back exactly.
    m_userBytes = user;
    m_passwordBytes = password;
    m_user->setText(letters(user));
    m_password->setText(letters(password));
    // What the edits hold: a text longer than the field is cut to it.
    m_userShown = m_user->text();
    m_passwordShown = m_password->text();
}

void CTCPSetup::OnDestroy() {
    const std::string entry = currentEntry();
    // A name longer than the field is cut between letters; its cut finds it
    // again (Validate refused one whose cut would not).
    if (!entry.empty()) fixed_text::Write(m_comms.PhoneBookName, entry);
    m_comms.NetInUse = m_noInternet->isChecked() ? 0 : 1;
    // A name or password left as it showed keeps the bytes it came with, cut
    // between letters to the field; one changed is stored as UTF-8.
    fixed_text::Write(m_comms.DialUpUser, m_userBytes);
    fixed_text::Write(m_comms.DialUpPassword, m_passwordBytes);
    // This runs after the raw writes, so a changed edit replaces them while an unchanged one
    // leaves the original bytes in place.
    edited_text::StoreEdited(m_comms.DialUpUser, m_user->text(), m_userShown);
    edited_text::StoreEdited(m_comms.DialUpPassword, m_password->text(), m_passwordShown);
    m_comms.UseDialUp = m_dialUp->isChecked() ? 1 : 0;
    if (m_comms.UseDialUp != 0 && m_inet != nullptr && !entry.empty()) {
        // The entry receives the fields as stored, possibly cut, and only when dial-up is chosen
        // and an entry is picked.
        m_inet->SetDialUpEntryParams(entry.c_str(), m_comms.DialUpUser, m_comms.DialUpPassword);
    }
    m_comms.UseServerIp = m_r1043->isChecked() ? 1 : 0;
    LUMO_TRACE(5,
               "CTCPSetup::OnApply()   m_Settings->DialUpUser=%s, m_Settings->UseInternet=%ld, "
               "m_Settings->InetPhoneBookName=%s, m_Settings->UseDialUp=%ld",
               m_comms.DialUpUser, static_cast<long>(m_comms.NetInUse), m_comms.PhoneBookName,
               static_cast<long>(m_comms.UseDialUp));
}

// ---- CRemotePage ------------------------------------------------------------

CRemotePage::CRemotePage(RemotePageData& data, QWidget* parent) : COptionsPage(163, parent), m_data(data) {
    auto* column = new QVBoxLayout(this);
    auto* grid = new QFormLayout;
    // Each call builds one row, made of an edit, a spin and a label. The created controls are
    // handed back through the reference parameters.
    auto sizeRow = [this, grid](int labelId, const char* label, int editId, int spinId, int low, int high,
                                int largest, QLineEdit*& value, QSpinBox*& spin, QWidget*& labelWidget) {
        value = edit(this, editId, 5);
        // The spin steps within its range and writes the edit; a typed value
        // may leave that range but is held to the picture the frame keeps
        // (1 to the largest), so what is shown is what is stored.
        UiHoldToRange(value, 1, largest);
        spin = UiSetControlId(new QSpinBox(this), spinId);
        // The spin's range is narrower than the edit's: width spins from 80 to 176 while the edit
        // takes 1 to kMaxPictureWidth.
        spin->setRange(low, high);
        spin->setSingleStep(1);
        spin->setAccelerated(true);
        // A narrow fixed width leaves only the spin's arrows visible.
        spin->setFixedWidth(18);
        // The link runs one way only: the spin writes the edit, but typing in the edit does not
        // move the spin.
        QObject::connect(spin, &QSpinBox::valueChanged, value, [value](int v) { value->setText(QString::number(v)); });
        auto* row = new QHBoxLayout;
        row->addWidget(value);
        row->addWidget(spin);
        labelWidget = UiSetControlId(new QLabel(QString::fromLatin1(label), this), labelId);
        grid->addRow(labelWidget, row);
    };
    sizeRow(1171, "Picture width:", 1035, 1273, 80, 176, kMaxPictureWidth, m_width, m_s1273, m_l1171);
    sizeRow(1170, "Picture height:", 1100, 1274, 60, 144, kMaxPictureHeight, m_height, m_s1274, m_l1170);
    column->addLayout(grid);
    m_c1238 = check(this, 1238, "Black and white picture");
    m_c1237 = check(this, 1237, "256-colour palette");
    m_c1239 = check(this, 1239, "Start with a still");
    for (QCheckBox* box : {m_c1238, m_c1237, m_c1239}) column->addWidget(box);
    column->addStretch(1);
    // Disabled as the template has them until the record allows editing.
    for (QWidget* w : {static_cast<QWidget*>(m_width), static_cast<QWidget*>(m_height), m_l1171, m_l1170,
                       static_cast<QWidget*>(m_s1273), static_cast<QWidget*>(m_s1274)}) {
        w->setEnabled(false);
    }
}

void CRemotePage::OnInitDialog() {
    m_width->setText(QString::number(m_data.width));
    m_height->setText(QString::number(m_data.height));
    {
        const QSignalBlocker quietWidth(m_s1273);
        const QSignalBlocker quietHeight(m_s1274);
        // setValue clamps to the spin's range. A stored width of 320 sets the spin to 176 while
        // the edit keeps 320, and the blockers stop that clamped value from overwriting the edit.
        m_s1273->setValue(static_cast<int>(m_data.width & 0xFFFF));
        m_s1274->setValue(static_cast<int>(m_data.height & 0xFFFF));
    }
    m_c1239->setChecked(m_data.option1239 != 0);
    m_c1237->setChecked(m_data.option1237 != 0);
    m_c1238->setChecked(m_data.option1238 != 0);
    // The size controls are enabled only when editFlag is non-zero; otherwise they stay as the
    // constructor left them.
    if (m_data.editFlag != 0) {
        for (QWidget* w : {static_cast<QWidget*>(m_width), static_cast<QWidget*>(m_height), m_l1171, m_l1170,
                           static_cast<QWidget*>(m_s1273), static_cast<QWidget*>(m_s1274)}) {
            w->setEnabled(true);
        }
    }
    // These boxes are hidden but filled, so OnDestroy carries their values through as 0 or 1.
    m_c1239->hide();
    m_c1237->hide();
}

void CRemotePage::OnDestroy() {
    // The sizes come from the edits, not the spins, because the edits may hold values outside the
    // spin ranges.
    m_data.width = static_cast<DWORD>(UiHeldValue(m_width));
    m_data.height = static_cast<DWORD>(UiHeldValue(m_height));
    m_data.option1237 = m_c1237->isChecked() ? 1 : 0;
    m_data.option1238 = m_c1238->isChecked() ? 1 : 0;
    m_data.option1239 = m_c1239->isChecked() ? 1 : 0;
}

// ---- CKivSetup --------------------------------------------------------------

CKivSetup::CKivSetup(StorageRecord& storage, QWidget* parent) : COptionsPage(330, parent), m_storage(storage) {
    auto* column = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    // Room is left for the separator the folder gets when it is stored.
    m_folder = edit(this, 344, static_cast<int>(sizeof m_storage.folder) - 2);
    QPushButton* choose = pushButton(this, 1076, "Choose Folder");
    row->addWidget(new QLabel(QStringLiteral("Recordings folder:"), this));
    row->addWidget(m_folder, 1);
    row->addWidget(choose);
    column->addLayout(row);
    m_c1247 = check(this, 1247, "Keep the recordings of each station apart");
    m_c1081 = check(this, 1081, "Delete the oldest recordings when the disk is full");
    column->addWidget(m_c1247);
    column->addWidget(m_c1081);
    auto* group = new QGroupBox(QStringLiteral("A received event"), this);
    auto* groupColumn = new QVBoxLayout(group);
    const char* texts[3] = {"is opened", "is kept", "asks what to do"};
    for (int i = 0; i < 3; ++i) {
        // Radio i gets id 1243 + i, and its index i is the value stored in choice.
        m_choice[i] = radio(group, 1243 + i, texts[i]);
        groupColumn->addWidget(m_choice[i]);
    }
    column->addWidget(group);
    column->addStretch(1);
    QObject::connect(choose, &QPushButton::clicked, this, [this] {
        // The dialog starts at the typed folder. Cancelling it returns an empty string, which
        // leaves the edit unchanged.
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose Folder"), m_folder->text());
        if (!folder.isEmpty()) m_folder->setText(folder);
    });
}

void CKivSetup::OnInitDialog() {
    m_c1247->setChecked(m_storage.check1247 != 0);
    m_c1081->setChecked(m_storage.check1081 != 0);
    // A stored choice above 2 shows the first radio. For example, 7 shows "is opened".
    m_choice[m_storage.choice <= 2 ? m_storage.choice : 0]->setChecked(true);
    // A folder is kept as the file system names it (UTF-8).
    m_folder->setText(QString::fromStdString(fixed_text::Read(m_storage.folder, sizeof m_storage.folder)));
}

std::string CKivSetup::StoredFolder(const std::string& typed) {
    // An empty folder stays empty (the caller keeps its folder): a lone
    // separator would make the root of the disk the storage.
    if (typed.empty()) return typed;
    // Either separator counts as trailing. "C:\rec" becomes "C:\rec/", while "/data/" stays as it
    // is.
    if (typed.back() == '/' || typed.back() == '\\') return typed;
    return typed + '/';
}

bool CKivSetup::Validate(const OptionsHooks& hooks) {
    // The edit counts characters, the record bytes: cut, the folder would name
    // another folder, without its separator.
    if (StoredFolder(m_folder->text().trimmed().toStdString()).size() < sizeof m_storage.folder) return true;
    if (hooks.complain) hooks.complain(kFolderTooLongText);
    m_folder->setFocus();
    m_folder->selectAll();
    return false;
}

void CKivSetup::OnDestroy() {
    const std::string folder = StoredFolder(m_folder->text().trimmed().toStdString());
    // CutUtf8 cuts at a letter boundary within the field. In the sheet, Validate has already
    // refused any folder that would need cutting.
    fixed_text::Write(m_storage.folder, sizeof m_storage.folder,
                      std::string(ansi_text::CutUtf8(folder, sizeof m_storage.folder - 1)));
    m_storage.check1081 = m_c1081->isChecked() ? 1 : 0;
    m_storage.check1247 = m_c1247->isChecked() ? 1 : 0;
    // If no radio is checked, choice keeps its old value.
    for (BYTE i = 0; i < 3; ++i) {
        if (m_choice[i]->isChecked()) m_storage.choice = i;
    }
}

// ---- CVisualSettings --------------------------------------------------------

CVisualSettings::CVisualSettings(const std::string& caption, QWidget* parent, int firstPage, bool useTcp)
    : QDialog(parent), m_useTcp(useTcp), m_firstPage(firstPage) {
    setObjectName(QStringLiteral("CVisualSettings"));
    // The caption is read as Latin-1.
    setWindowTitle(QString::fromLatin1(caption.c_str()));
    auto* column = new QVBoxLayout(this);
    m_pages = new QTabWidget(this);
    column->addWidget(m_pages);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* ok = pushButton(this, IDOK, "OK");
    QPushButton* cancel = pushButton(this, IDCANCEL, "Cancel");
    QPushButton* help = pushButton(this, kHelpId, "Help");
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addWidget(help);
    column->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
    // Cancel ends the dialog without calling OnDestroy, so no page writes anything back.
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
    QObject::connect(help, &QPushButton::clicked, this, [this] {
        // The help hook is optional.
        if (m_hooks.help) m_hooks.help();
    });
}

CVisualSettings::~CVisualSettings() { LUMO_TRACE(5, "CVisualSettings::~CVisualSettings()"); }

void CVisualSettings::SetData(OptionsData& data, const OptionsLinks& links, const OptionsHooks& hooks) {
    m_hooks = hooks;
    while (m_pages->count() > 0) delete m_pages->widget(0);
    m_pages->addTab(new CVisualSetup(data, m_pages), QStringLiteral("Display"));
    // The constructor's flag selects the dial-up page or the modem page, so the sheet has four
    // pages either way.
    if (m_useTcp) {
        m_pages->addTab(new CTCPSetup(data.comms, links.inet, m_pages), QStringLiteral("TCP/IP"));
    } else {
        m_pages->addTab(new CTAPISetup(data.comms, links.tapi, CTAPISetup::Role::Options, m_pages),
                        QStringLiteral("Modem"));
    }
    m_pages->addTab(new CRemotePage(data.remote, m_pages), QStringLiteral("Remote"));
    m_pages->addTab(new CKivSetup(data.storage, m_pages), QStringLiteral("Storage"));
    // Pages are filled only after all of them exist.
    for (int i = 0; i < m_pages->count(); ++i) Page(i)->OnInitDialog();
    // firstPage is clamped to the pages present: 7 becomes 3 and -1 becomes 0.
    m_pages->setCurrentIndex(std::clamp(m_firstPage, 0, m_pages->count() - 1));
}

// The cast relies on every tab being a COptionsPage, as added by SetData.
COptionsPage* CVisualSettings::Page(int index) const { return static_cast<COptionsPage*>(m_pages->widget(index)); }

int CVisualSettings::DoModal() {
    // When unattended, the sheet never opens and no page writes anything.
    if (UiUnattended()) {
        LUMO_TRACE(3, "CVisualSettings: nobody can answer the options sheet; nothing changed");
        return IDCANCEL;
    }
    const int result = exec();
    // Any other result is answered as IDCANCEL. For example, Esc or closing the window makes exec
    // return QDialog::Rejected (0), which becomes IDCANCEL.
    return result == IDOK ? IDOK : IDCANCEL;
}

void CVisualSettings::onOk() {
    for (int i = 0; i < m_pages->count(); ++i) {
        // The refusing page's tab is brought forward. No page has been written at this point,
        // because every Validate runs before any OnDestroy.
        if (!Page(i)->Validate(m_hooks)) {
            m_pages->setCurrentIndex(i);
            return;
        }
    }
    for (int i = 0; i < m_pages->count(); ++i) Page(i)->OnDestroy();
    // Every page has been written back at this point; the caller receives IDOK from DoModal.
    done(IDOK);
}

void CVisualSettings::keyPressEvent(QKeyEvent* event) {
    // Enter does not close the sheet.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Other keys, Esc included, go to QDialog, where Esc rejects the sheet.
    QDialog::keyPressEvent(event);
}

}  // namespace trennick
