/*
 * Builds the about box and the identity page, both fed by ReadRegistrationValues, which reads the
 * installer's user and company texts from the machine-wide key of the first instance. The about
 * box shows those texts, or "Unknown", beside a title, an image and an enabled state that come
 * from the CAboutSource. It forwards its button press to the main window as a command message. The
 * identity page fills its three fields from the caller's record, or else the station's stored
 * identity, or else the registration values. OnClose writes the fields back into the record, and
 * OnApply offers a new identity key when the name or phone differ from what OnInitDialog showed.
 */
#include "trennick/ui/about_dlg.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/product_registry.h"
#include "platform/registry.h"
#include "tavicore/station_identity.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/image/image_wnd.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

namespace {

// A text value of the open key as UTF-8 (an older installer's 8-bit text read
// as Windows-1252); empty when it is missing or not a text.
std::string readText(platform::HKEY key, const char* name) {
    // The buffer is zero-filled and the query is told one byte less than its size, so the last
    // byte stays zero whatever the value holds.
    char text[512] = {};
    DWORD bytes = sizeof text - 1;
    DWORD type = 0;
    // Any status other than success, or a type other than REG_SZ, gives the empty text rather than
    // partial bytes.
    if (platform::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
            ERROR_SUCCESS ||
        type != platform::REG_SZ) {
        return {};
    }
    // The read is bounded to the 511 bytes the query could fill, and the 8-bit result is converted
    // to UTF-8.
    return ansi_text::ToUtf8(fixed_text::Read(text, sizeof text - 1));
}

// The record's texts are 8-bit, as a business card keeps them.
void copyField(char* field, std::size_t size, const QString& text) { fixed_text::Write(field, size, UiToAnsi(text)); }

// The reverse of copyField: reads a fixed-size 8-bit record field, bounded by its size, into a UI
// string.
QString fieldText(const char* field, std::size_t size) { return UiFromAnsi(fixed_text::Read(field, size)); }

}  // namespace

// Both texts are read during one open of the key; keyOpened tells a missing key apart from a key
// whose values are empty or absent.
RegistrationValues ReadRegistrationValues() {
    RegistrationValues values;
    platform::HKEY key = 0;
    // The installation writes them under the first instance's key, machine-wide.
    const std::string path = InstanceKeyPath(product_registry::kFirstInstance, "");
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, path.c_str(), 0, platform::KEY_READ, &key) !=
        ERROR_SUCCESS) {
        // A key that fails to open leaves keyOpened false and both texts empty, and callers then
        // fall back to their defaults.
        return values;
    }
    values.keyOpened = true;
    values.userName = readText(key, "UserName");
    values.companyName = readText(key, "CompanyName");
    // The key is closed only on the opened path, after both reads.
    platform::RegCloseKey(key);
    return values;
}

// ---------------------------------------------------------------------------

CAboutDlg::CAboutDlg(CAboutSource* source, platform::HWND mainWindow, QWidget* parent)
    : QDialog(parent), m_mainWindow(mainWindow) {
    setWindowTitle(UiDialogText(kDialogId, 0, "About"));
    const RegistrationValues registration = ReadRegistrationValues();
    // Each registration text becomes "Unknown" when it is empty, and is otherwise cut to 255
    // characters.
    const auto orUnknown = [](const std::string& text) {
        return text.empty() ? QStringLiteral("Unknown") : QString::fromStdString(text).left(255);
    };
    auto* grid = new QGridLayout(this);
    // The picture label is made here but is placed in the grid only at row 4, under the company
    // line.
    auto* picture = UiSetControlId(new QLabel(this), 1472);
    m_image = new CImageWnd(160, 120, this);
    m_image->setFixedSize(160, 120);
    // The image spans rows 0 to 4 of column 0, and the texts take columns 1 and 2.
    grid->addWidget(m_image, 0, 0, 5, 1, Qt::AlignTop);
    auto* title = UiSetControlId(
        new QLabel(QString::fromStdString(UiString(10000, "Velmoor") + " " + UiString(kVersionStringId)).left(255),
                   this),
        336);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    grid->addWidget(title, 0, 1, 1, 2);
    grid->addWidget(UiSetControlId(new QLabel(QString::fromStdString(UiString(57347)), this), 337), 1, 1, 1, 2);
    grid->addWidget(new QLabel(UiDialogText(kDialogId, 1000, "Registered to:"), this), 2, 1);
    grid->addWidget(UiSetControlId(new QLabel(orUnknown(registration.userName), this), 1093), 2, 2);
    grid->addWidget(new QLabel(UiDialogText(kDialogId, 1001, "Company:"), this), 3, 1);
    grid->addWidget(UiSetControlId(new QLabel(orUnknown(registration.companyName), this), 1184), 3, 2);
    grid->addWidget(picture, 4, 1);
    auto* button = UiSetControlId(new QPushButton(UiDialogText(kDialogId, 1002, "Registration..."), this), 1002);
    // With auto-default off, Enter does not press the registration button.
    button->setAutoDefault(false);
    // The button is enabled only when there is a source and that source reports a nonzero value.
    button->setEnabled(source != nullptr && source->QueryButtonEnabled() != 0);
    // The press is not handled here: the main window receives WM_COMMAND with kCmdButton, and the
    // dialog stays open.
    connect(button, &QPushButton::clicked, this,
            [this] { platform::SendMessage(m_mainWindow, WM_COMMAND, kCmdButton, 0); });
    auto* ok = UiSetControlId(new QPushButton(UiDialogText(kDialogId, IDOK, "OK"), this), IDOK);
    // done(IDOK) makes exec, and so DoModal, return IDOK.
    connect(ok, &QPushButton::clicked, this, [this] { done(IDOK); });
    grid->addWidget(button, 5, 1);
    grid->addWidget(ok, 5, 2, Qt::AlignRight);
    // Without a source, the image window is left as CImageWnd made it.
    if (source != nullptr) {
        source->FillImage(*m_image);
    }
}

// ---------------------------------------------------------------------------

CIdentifyPage::CIdentifyPage(tagIdentityRecord* record, CUUIDdb& identity, QWidget* parent)
    : QWidget(parent), m_record(record), m_identity(identity) {
    setWindowTitle(UiDialogText(kTemplateId, 0, "Identity"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(UiDialogText(kTemplateId, 353, "Station name:"), this), 0, 0);
    m_name = UiSetControlId(new QLineEdit(this), 353);
    m_name->setMaxLength(kNameChars);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(new QLabel(UiDialogText(kTemplateId, 1193, "Phone number:"), this), 1, 0);
    m_phone = UiSetControlId(new QLineEdit(this), 1193);
    m_phone->setMaxLength(kPhoneChars);
    grid->addWidget(m_phone, 1, 1);
    grid->addWidget(new QLabel(UiDialogText(kTemplateId, 1088, "Description:"), this), 2, 0, Qt::AlignTop);
    // The plain-text edit has no length limit, so the description is cut to kDescriptionChars when
    // it is filled and again when it is written back.
    m_description = UiSetControlId(new QPlainTextEdit(this), 1088);
    grid->addWidget(m_description, 2, 1);
}

// Puts "Anonymous" into an empty name and a single space into an empty phone or description, so no
// field is left empty, either on display or when stored.
void CIdentifyPage::giveDefaults() {
    if (m_name->text().isEmpty()) {
        m_name->setText("Anonymous");
    }
    if (m_phone->text().isEmpty()) {
        m_phone->setText(" ");
    }
    if (m_description->toPlainText().isEmpty()) {
        m_description->setPlainText(" ");
    }
}

// Example: with no record and no readable identity, a registration user "" and company "X" give
// name "Anonymous", phone " " and description "X".
void CIdentifyPage::OnInitDialog() {
    QString name = "Anonymous";
    QString phone = " ";
    QString description = " ";
    const RegistrationValues registration = ReadRegistrationValues();
    char key[256] = {};
    tagSiteInfo info{};
    // A record wins only when its name is non-empty; the identity is used only when both its key
    // and its info can be read.
    if (m_record != nullptr && m_record->name[0] != '\0') {
        name = fieldText(m_record->name, sizeof m_record->name);
        phone = fieldText(m_record->phone, sizeof m_record->phone);
        description = fieldText(m_record->description, sizeof m_record->description);
    } else if (m_identity.dbGUIDThisReadKey(key, sizeof key) != 0 && m_identity.dbGUIDThisReadInfo(&info) != 0) {
        // On the identity path, the description comes from the registration company, not from the
        // identity info.
        name = fieldText(info.name, sizeof info.name);
        phone = fieldText(info.phone, sizeof info.phone);
        description = registration.companyName.empty() ? QStringLiteral(" ")
                                                        : QString::fromStdString(registration.companyName);
    } else {
        name = registration.userName.empty() ? QStringLiteral("Anonymous")
                                             : QString::fromStdString(registration.userName);
        // An empty company leaves the description empty here, and giveDefaults later turns it into
        // a space.
        description = QString::fromStdString(registration.companyName);
    }
    // Each text is cut to its field's limit before it is displayed.
    m_name->setText(name.left(kNameChars));
    m_phone->setText(phone.left(kPhoneChars));
    m_description->setPlainText(description.left(kDescriptionChars));
    giveDefaults();
    // The shown values are taken after the defaults, so OnApply compares against what the user
    // first saw; a cleared name that is reset to "Anonymous" counts as unchanged.
    m_shownName = m_name->text();
    m_shownPhone = m_phone->text();
}

void CIdentifyPage::OnClose() {
    // Defaults are applied first, so empty fields are written as "Anonymous" or a space; without a
    // record, the fields are dropped.
    giveDefaults();
    if (m_record == nullptr) {
        return;
    }
    copyField(m_record->name, sizeof m_record->name, m_name->text());
    copyField(m_record->phone, sizeof m_record->phone, m_phone->text());
    // Only the description is cut here, because the line edits already hold no more than their
    // maximum length.
    copyField(m_record->description, sizeof m_record->description,
              m_description->toPlainText().left(kDescriptionChars));
}

// Always returns true: declining the question, or failing to create a key, still lets the page
// apply, and the record itself is written by OnClose.
bool CIdentifyPage::OnApply() {
    giveDefaults();
    // A change to the description alone never raises the question.
    if (m_name->text() != m_shownName || m_phone->text() != m_shownPhone) {
        if (UiMessageBox(this, UiString(kStrNewIdentityQuestion), UiString(10000, "Velmoor"),
                         MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
            char key[256] = {};
            // The new key becomes this station's key only when dbGUIDCreateKey reports nonzero.
            if (m_identity.dbGUIDCreateKey(key, sizeof key) != 0) {
                m_identity.dbGUIDThisWriteKey(key);
            }
        }
    }
    return true;
}
