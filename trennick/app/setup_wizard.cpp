/*
 * Builds a modal setup wizard from stacked pages: a welcome page, a modem page only when the
 * station does not use TCP, and the business card page. SetData rebuilds the pages and fills each
 * before any is shown, so pages never visited still hold values. Next checks only the current
 * page, and Back checks none. Finish checks every page, stops on the first that fails, and only
 * then has every page write back to the caller's records. Cancel, closing, or an unattended start
 * writes nothing back.
 */
#include "trennick/app/setup_wizard.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/lumo_deb.h"
#include "tavicore/station_identity.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/ui/about_dlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

namespace trennick {

namespace {

// The texts an identity has before anybody named it.
constexpr const char* kIdentityDefaultName = "Anonymous";
constexpr const char* kIdentityDefaultPhone = "Unknown";
// Maximum lengths of the card page's edits, in characters.
constexpr int kNameChars = 60, kPhoneChars = 28, kTextChars = 512;

QPushButton* wizardButton(QWidget* parent, int id, const char* text) {
    auto* b = UiSetControlId(new QPushButton(QString::fromLatin1(text), parent), id);
    // Turned off so that a focused button does not become the default that Enter presses.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

CWelPage::CWelPage(QWidget* parent) : COptionsPage(144, parent) {
    auto* column = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("This wizard sets up the station: the modem line it calls on, when it "
                                           "works over a phone line, and the card it shows to the sites it calls."),
                            this);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(1);
}

CCardPageWz::CCardPageWz(WizardCard& card, QWidget* parent) : COptionsPage(238, parent), m_card(card) {
    auto* form = new QFormLayout(this);
    auto edit = [this](int id, int maxChars) {
        auto* e = UiSetControlId(new QLineEdit(this), id);
        e->setMaxLength(maxChars);
        return e;
    };
    m_name = edit(353, kNameChars);
    m_phone = edit(1193, kPhoneChars);
    // The card's text field keeps 511 characters and its terminating zero.
    m_text = edit(1088, std::min<int>(kTextChars, sizeof m_card.card.text3 - 1));
    m_check = UiSetControlId(new QCheckBox(QStringLiteral("Show this station's information to the site"), this), 1250);
    form->addRow(QStringLiteral("Station name:"), m_name);
    form->addRow(QStringLiteral("Phone number:"), m_phone);
    form->addRow(QStringLiteral("Details:"), m_text);
    form->addRow(m_check);
}

// The proposal is built from the installation's registration values and the station identity's
// stored name and phone.
CCardPageWz::Proposal CCardPageWz::Propose() {
    Proposal p;
    const RegistrationValues installation = ReadRegistrationValues();
    std::string user = installation.userName, company = installation.companyName;
    if (installation.keyOpened) {
        // With the key opened but a value empty, a single space is put in its place. An empty user
        // then proposes the name " " and not an empty one.
        if (user.empty()) user = " ";
        if (company.empty()) company = " ";
    }
    CUUIDdb ids;
    char guid[kGuidTextBytes] = {};
    tagSiteInfo info{};
    // Both reads must succeed, or name and phone stay empty: the name then falls back to the user
    // and the phone stays empty.
    if (ids.dbGUIDThisReadKey(guid, sizeof guid) && ids.dbGUIDThisReadInfo(&info)) {
        // The identity keeps the card's name and phone as the card does.
        p.name = ansi_text::FromWindows1252(fixed_text::Read(info.name, sizeof info.name));
        p.phone = ansi_text::FromWindows1252(fixed_text::Read(info.phone, sizeof info.phone));
    }
    // The identity is made at the first start before anybody named it: the
    // installation's user name stands in for its placeholder then.
    if (p.name.empty() || p.name == kIdentityDefaultName) p.name = user;
    // The identity's placeholder phone is not proposed; the field is left empty.
    if (p.phone == kIdentityDefaultPhone) p.phone.clear();
    p.text = company;
    return p;
}

void CCardPageWz::OnInitDialog() {
    const tagBusinessCard& card = m_card.card;
    // A card with a name was filled before and is shown as stored (phone in text2, details in
    // text3). Only an unnamed card gets the proposal.
    if (card.name[0] != '\0') {
        m_name->setText(UiFromAnsi(fixed_text::Read(card.name, sizeof card.name)));
        m_phone->setText(UiFromAnsi(fixed_text::Read(card.text2, sizeof card.text2)));
        m_text->setText(UiFromAnsi(fixed_text::Read(card.text3, sizeof card.text3)));
    } else {
        const Proposal p = Propose();
        m_name->setText(QString::fromStdString(p.name));
        m_phone->setText(QString::fromStdString(p.phone));
        m_text->setText(QString::fromStdString(p.text));
    }
    m_check->setChecked(m_card.flag1250 != 0);
}

bool CCardPageWz::Validate(const OptionsHooks&) {
    // One check covers all three texts together, so one bad field blocks Next and Finish.
    return UiAnsiKeepsAll(this, {m_name->text(), m_phone->text(), m_text->text()});
}

void CCardPageWz::OnDestroy() {
    tagBusinessCard& card = m_card.card;
    // Each text is written only up to its field's size.
    fixed_text::Write(card.name, sizeof card.name, UiToAnsi(m_name->text()));
    fixed_text::Write(card.text2, sizeof card.text2, UiToAnsi(m_phone->text()));
    fixed_text::Write(card.text3, sizeof card.text3, UiToAnsi(m_text->text()));
    m_card.flag1250 = m_check->isChecked() ? 1 : 0;
}

CSetupWizard::CSetupWizard(const std::string& caption, QWidget* parent, int firstPage, bool useTcp)
    : QDialog(parent), m_useTcp(useTcp), m_firstPage(firstPage) {
    setObjectName(QStringLiteral("CSetupWizard"));
    setWindowTitle(QString::fromLatin1(caption.c_str()));
    auto* column = new QVBoxLayout(this);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_back = wizardButton(this, kWizBackId, "< Back");
    m_next = wizardButton(this, kWizNextId, "Next >");
    m_finish = wizardButton(this, kWizFinishId, "Finish");
    QPushButton* cancel = wizardButton(this, IDCANCEL, "Cancel");
    QPushButton* help = wizardButton(this, kWizHelpId, "Help");
    for (QPushButton* b : {m_back, m_next, m_finish, cancel, help}) row->addWidget(b);
    column->addLayout(row);
    QObject::connect(m_back, &QPushButton::clicked, this, [this] { Back(); });
    QObject::connect(m_next, &QPushButton::clicked, this, [this] { Next(); });
    QObject::connect(m_finish, &QPushButton::clicked, this, [this] { Finish(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
    QObject::connect(help, &QPushButton::clicked, this, [this] {
        if (m_hooks.help) m_hooks.help();
    });
}

void CSetupWizard::SetData(WizardCard& card, CommsRecord& comms, CTAPIConnection* tapi, const OptionsHooks& hooks) {
    m_hooks = hooks;
    while (m_stack->count() > 0) delete m_stack->widget(0);
    m_stack->addWidget(new CWelPage(m_stack));
    if (!m_useTcp) m_stack->addWidget(new CModemPage(comms, tapi, m_stack));
    m_stack->addWidget(new CCardPageWz(card, m_stack));
    // Every page is filled now, not when shown, so Finish can check and write back pages the user
    // never opened.
    for (int i = 0; i < m_stack->count(); ++i) Page(i)->OnInitDialog();
    // The stack holds 2 or 3 pages, so a first page of 5 becomes the last page, and a negative one
    // becomes 0.
    activate(std::clamp(m_firstPage, 0, m_stack->count() - 1));
}

int CSetupWizard::PageCount() const { return m_stack->count(); }
int CSetupWizard::CurrentPage() const { return m_stack->currentIndex(); }
COptionsPage* CSetupWizard::Page(int index) const { return static_cast<COptionsPage*>(m_stack->widget(index)); }

void CSetupWizard::activate(int index) {
    m_stack->setCurrentIndex(index);
    // Each page sets the buttons as it becomes active: the first Next only,
    // the last Back and Finish, the ones between Back and Next.
    const bool last = index == m_stack->count() - 1;
    // With 3 pages, page 1 gets Back and Next and page 2 gets Back and Finish. With 2 pages, page
    // 0 gets Next only.
    m_buttons = index == 0 ? PSWIZB_NEXT : (last ? PSWIZB_BACK | PSWIZB_FINISH : PSWIZB_BACK | PSWIZB_NEXT);
    m_back->setEnabled((m_buttons & PSWIZB_BACK) != 0);
    // On the last page, Finish takes the place of Next.
    m_next->setVisible((m_buttons & PSWIZB_FINISH) == 0);
    m_next->setEnabled((m_buttons & PSWIZB_NEXT) != 0);
    m_finish->setVisible((m_buttons & PSWIZB_FINISH) != 0);
    setWhatsThis(QStringLiteral("help %1").arg(Page(index)->TemplateId()));
}

void CSetupWizard::Back() {
    if (CurrentPage() > 0) activate(CurrentPage() - 1);
}

void CSetupWizard::Next() {
    // An invalid page keeps the user on it, and nothing moves.
    if (!Page(CurrentPage())->Validate(m_hooks)) return;
    if (CurrentPage() + 1 < PageCount()) activate(CurrentPage() + 1);
}

void CSetupWizard::Finish() {
    for (int i = 0; i < PageCount(); ++i) {
        if (!Page(i)->Validate(m_hooks)) {
            // The first failing page is shown so its fields can be corrected, and nothing is
            // written back.
            activate(i);
            return;
        }
    }
    // Writing back starts only after every page passed, so the records are never half updated.
    for (int i = 0; i < PageCount(); ++i) Page(i)->OnDestroy();
    done(kWizFinish);
}

int CSetupWizard::DoModal() {
    // Nothing is shown and no page writes back, so the caller sees a cancel.
    if (UiUnattended()) {
        LUMO_TRACE(3, "CSetupWizard: nobody can answer the setup wizard; nothing changed");
        return IDCANCEL;
    }
    UiCentreOnDesktop(this);
    // Any end but Finish, such as closing the window, counts as IDCANCEL.
    return exec() == kWizFinish ? kWizFinish : IDCANCEL;
}

}  // namespace trennick
