/*
 * Two classes work together here: a toolbar (CQbBar) and the tool window that holds it
 * (CLumoraToolBarControl). CQbBar keeps one Button record per slot (id, style, image, state,
 * text), and each setter changes the record and then calls refresh to copy it onto that slot's
 * QToolButton, taking the icon as a 16 x 15 cell of bitmap 129. CLumoraToolBarControl shows one
 * such bar for one adapter: from the database's hardware profile it builds camera buttons, a mode
 * button (two in mode 2), relay buttons and, with ptz 1, a PTZ button in the last slot. Clicks
 * reach OnCommand either from the bar or as WM_COMMAND at the control's message target. Camera and
 * mode commands are posted to the notify window, while relay commands drive the capture object's
 * digital outputs and write the relay status back to the profile. The button methods do nothing
 * until CreateToolBar has made the bar.
 */
#include "tavicore/ui/ui_toolbar.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "tavicore/capture_base.h"
#include "tavicore/db_lumo.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_resources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int kImageWidth = 16;
constexpr int kImageHeight = 15;
constexpr int kLargeButtonWidth = 98;
// Offsets in an adapter block's uninterpreted tail.
constexpr std::size_t kQuadWordOffset = 2531 - offsetof(tagAdapterBlock, deviceData);
constexpr std::size_t kActiveQuadOffset = 2533 - offsetof(tagAdapterBlock, deviceData);

// memcpy reads the two bytes wherever they lie, so the offset need not be aligned for WORD; the
// offset is not checked against the block's size.
WORD readWord(const tagAdapterBlock& block, std::size_t offset) {
    WORD value = 0;
    std::memcpy(&value, block.deviceData + offset, sizeof value);
    return value;
}


// The four tool-tip strings, loaded once for the process's life.
struct ToolTipStrings {
    std::string quad, split, autoSwitch, quad2, ptz;
};
// The strings are read from the resources once, on the first tool tip, and keep those values
// afterwards, so a language library installed later does not change them.
const ToolTipStrings& toolTipStrings() {
    static const ToolTipStrings strings{UiString(65265), UiString(59418), UiString(59419), UiString(65264),
                                        UiString(324)};
    return strings;
}

}  // namespace

void CopyToolTipText(char (&field)[kToolTipTextBytes], std::string_view text) {
    // The text is cut to kToolTipTextBytes - 1 bytes before it is written, which leaves room for a
    // terminator in the field.
    fixed_text::Write(field, ansi_text::CutText(text, kToolTipTextBytes - 1));
}

// ---------------------------------------------------------------------------
// CQbBar

CQbBar::CQbBar(CDBLumo* database, CLumora* capture, CLumoraToolBarControl* owner, WORD adapter)
    : QToolBar(owner), m_database(database), m_capture(capture), m_owner(owner), m_adapter(adapter) {
    setObjectName("CQbBar");
    setMovable(false);
    setFloatable(false);
    // Bitmap 129 holds the button images side by side; refresh cuts out cell `image` at x = image
    // * 16.
    m_strip = UiBitmap(129);
    setIconSize(QSize(kImageWidth, kImageHeight));
    // The buttons stand in rows of their own, which WrapTo can break.
    m_rows = new QWidget(this);
    m_rows->setObjectName("rows");
    auto* column = new QVBoxLayout(m_rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    addWidget(m_rows);
}

CQbBar::~CQbBar() = default;

void CQbBar::SetButtonCount(int count) {
    // Every old widget is deleted and every record reset, so callers must set the id, style, state
    // and text of each slot again afterwards.
    for (auto& button : m_buttons) delete button.widget;
    m_buttons.clear();
    m_buttons.resize(static_cast<std::size_t>(count));
    for (auto& button : m_buttons) {
        button.widget = new QToolButton(m_rows);
        button.widget->installEventFilter(this);
        button.widget->setAutoRaise(true);
        button.widget->setCheckable(true);
        QToolButton* widget = button.widget;
        // The record is looked up by widget at click time to get the slot's current id. refresh
        // runs first to undo the check that Qt toggled on the click, so only the command handlers'
        // state calls decide the look.
        connect(widget, &QToolButton::clicked, this, [this, widget] {
            for (auto& b : m_buttons) {
                if (b.widget == widget) {
                    const UINT id = b.id;
                    refresh(b);  // the state is the handlers', not the click's
                    m_owner->OnCommand(id);
                    return;
                }
            }
        });
    }
    LayOut();
}

void CQbBar::WrapTo(int width) {
    m_wrapWidth = width;
    LayOut();
}

int CQbBar::RowCount() const { return m_rows != nullptr ? m_rows->layout()->count() : 0; }

void CQbBar::LayOut() {
    if (m_rows == nullptr) {
        return;
    }
    QLayout* column = m_rows->layout();
    // Deleting a row item deletes only the row's layout; the buttons are added again below.
    while (QLayoutItem* row = column->takeAt(0)) {
        delete row;  // the row's layout; its buttons stay children of m_rows
    }
    QHBoxLayout* row = nullptr;
    int used = 0;
    for (const auto& b : m_buttons) {
        // What the row gives it: its size hint, or its minimum when larger.
        const int width = b.widget->sizeHint().expandedTo(b.widget->minimumSize()).width();
        const bool shown = !b.widget->isHidden();
        // A new row starts when there is none yet, or when a shown button would push a non-empty
        // row past m_wrapWidth; hidden buttons never start a row and add no width. Example: with a
        // wrap width of 200 and buttons 98 wide, two buttons fill 196, and the third (294 > 200)
        // opens row 2. A wrap width of 0 keeps every button in one row.
        if (row == nullptr || (shown && used > 0 && m_wrapWidth > 0 && used + width > m_wrapWidth)) {
            row = new QHBoxLayout;
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            static_cast<QVBoxLayout*>(column)->addLayout(row);
            used = 0;
        }
        row->addWidget(b.widget);
        if (shown) used += width;
    }
    for (int r = 0; r < column->count(); ++r) {
        // A trailing stretch holds each row's buttons to the left.
        static_cast<QHBoxLayout*>(column->itemAt(r)->layout())->addStretch();
    }
    // Laid out now, shown or not: a press finds its button by its place.
    m_rows->adjustSize();
    // activate() sets the button geometries now instead of at the next event loop pass.
    column->activate();
    adjustSize();
}

void CQbBar::refresh(Button& button) {
    if (button.widget == nullptr) {
        return;
    }
    // Only a cell that lies wholly inside the strip replaces the icon. Example: a strip 160 wide
    // holds images 0 to 9, so image 10 or -1 keeps whatever icon the button had.
    if (!m_strip.isNull() && button.image >= 0 && (button.image + 1) * kImageWidth <= m_strip.width()) {
        button.widget->setIcon(QIcon(m_strip.copy(button.image * kImageWidth, 0, kImageWidth, kImageHeight)));
    }
    button.widget->setObjectName(UiControlName(static_cast<int>(button.id)));
    // Either the checked bit or the pressed bit shows the button as checked.
    button.widget->setChecked((button.state & (TBSTATE_CHECKED | TBSTATE_PRESSED)) != 0);
    button.widget->setEnabled((button.state & TBSTATE_ENABLED) != 0);
    button.widget->setText(button.text);
    button.widget->setToolButtonStyle(button.text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    // The large width is applied and never removed here; it holds as long as largeButtons() stays
    // true.
    if (m_owner->largeButtons()) {
        button.widget->setMinimumWidth(kLargeButtonWidth);
    }
    // Hidden buttons leave the bar's rows.
    const bool hidden = (button.state & TBSTATE_HIDDEN) != 0;
    // LayOut runs only when visibility changes, because hidden buttons take no place in the rows.
    if (button.widget->isHidden() != hidden) {
        button.widget->setHidden(hidden);
        LayOut();
    }
}

const CQbBar::Button* CQbBar::find(UINT id) const {
    for (const auto& b : m_buttons) {
        if (b.id == id) {
            return &b;
        }
    }
    return nullptr;
}

CQbBar::Button* CQbBar::find(UINT id) {
    // The non-const look-up reuses the const one; casting away const is sound because this object
    // is non-const.
    return const_cast<Button*>(static_cast<const CQbBar*>(this)->find(id));
}

void CQbBar::SetButtonInfo(int index, UINT id, UINT style, int image) {
    // An index outside the slots is ignored silently, as in every index setter of this class.
    if (index < 0 || index >= GetCount()) {
        return;
    }
    auto& b = m_buttons[static_cast<std::size_t>(index)];
    b.id = id;
    b.style = style;
    b.image = image;
    refresh(b);
}

void CQbBar::GetButtonInfo(int index, UINT& id, UINT& style, int& image) const {
    if (index < 0 || index >= GetCount()) {
        // An index outside the slots gives id and style 0 and image -1.
        id = style = 0;
        image = -1;
        return;
    }
    const auto& b = m_buttons[static_cast<std::size_t>(index)];
    id = b.id;
    style = b.style;
    image = b.image;
}

void CQbBar::SetButtonText(int index, const QString& text) {
    if (index >= 0 && index < GetCount()) {
        m_buttons[static_cast<std::size_t>(index)].text = text;
        refresh(m_buttons[static_cast<std::size_t>(index)]);
    }
}

QString CQbBar::GetButtonText(int index) const {
    return index >= 0 && index < GetCount() ? m_buttons[static_cast<std::size_t>(index)].text : QString();
}

int CQbBar::CommandToIndex(UINT id) const {
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

UINT CQbBar::GetState(UINT id) const {
    const Button* b = find(id);
    return b != nullptr ? b->state : 0;
}

void CQbBar::SetState(UINT id, UINT state) {
    if (Button* b = find(id)) {
        b->state = state;
        refresh(*b);
    }
}

void CQbBar::CheckButton(UINT id, bool check) {
    if (Button* b = find(id)) {
        b->state = check ? (b->state | TBSTATE_CHECKED) : (b->state & ~TBSTATE_CHECKED);
        refresh(*b);
    }
}

void CQbBar::PressButton(UINT id, bool press) {
    if (Button* b = find(id)) {
        b->state = press ? (b->state | TBSTATE_PRESSED) : (b->state & ~TBSTATE_PRESSED);
        refresh(*b);
    }
}

void CQbBar::HideButton(UINT id, bool hide) {
    if (Button* b = find(id)) {
        b->state = hide ? (b->state | TBSTATE_HIDDEN) : (b->state & ~TBSTATE_HIDDEN);
        refresh(*b);
    }
}

void CQbBar::EnableButton(UINT id, bool enable) {
    if (Button* b = find(id)) {
        b->state = enable ? (b->state | TBSTATE_ENABLED) : (b->state & ~TBSTATE_ENABLED);
        refresh(*b);
    }
}

bool CQbBar::IsButtonPressed(UINT id) const {
    const Button* b = find(id);
    return b != nullptr && (b->state & TBSTATE_PRESSED) != 0;
}

bool CQbBar::IsButtonChecked(UINT id) const {
    const Button* b = find(id);
    return b != nullptr && (b->state & TBSTATE_CHECKED) != 0;
}

// Gives the button's rectangle in bar coordinates, the same space as the points OnLButtonDown
// tests.
QRect CQbBar::GetItemRect(int index) const {
    if (index < 0 || index >= GetCount()) {
        return {};
    }
    const auto& b = m_buttons[static_cast<std::size_t>(index)];
    // Hidden or missing buttons, and index -1 from CommandToIndex, give an empty rectangle, which
    // contains no point, so no press can hit them.
    if (b.widget == nullptr || (b.state & TBSTATE_HIDDEN) != 0 || !b.widget->isVisibleTo(this)) {
        return {};
    }
    return QRect(b.widget->mapTo(this, QPoint(0, 0)), b.widget->size());
}

QToolButton* CQbBar::buttonWidget(UINT id) const {
    const Button* b = find(id);
    return b != nullptr ? b->widget : nullptr;
}

void CQbBar::SetCameraNormal(WORD camera) {
    // Camera c uses command kCmdFirstCamera + c and image c, so its normal icon is cell c of the
    // strip.
    const UINT id = kCmdFirstCamera + camera;
    if (Button* b = find(id)) {
        b->style = m_owner->m_baseStyle | TBBS_CHECKBOX;
        b->image = camera;
        refresh(*b);
    }
}

void CQbBar::SetCameraTriggered(WORD camera) {
    const UINT id = kCmdFirstCamera + camera;
    if (Button* b = find(id)) {
        b->style = m_owner->m_baseStyle | TBBS_CHECKBOX;
        b->image = kImageTriggered;
        refresh(*b);
    }
}

int CQbBar::SetAdapter(WORD adapter) {
    // Only the stored adapter changes; the buttons are rebuilt by the caller (UpdateAdapter calls
    // buildButtons next).
    m_adapter = adapter;
    return 1;
}

void CQbBar::GetToolTipText(UINT id, char (&text)[kToolTipTextBytes]) {
    text[0] = '\0';
    if (m_database == nullptr) {
        return;
    }
    // A fresh copy of the profile is read for every tool tip, so names follow changes to the
    // profile without a rebuild.
    auto profile = std::make_unique<tagHWProfile>();
    m_database->GetHWProfiles(profile.get());
    // An adapter outside the profile leaves the text empty.
    if (m_adapter >= kMaxAdapters) {
        return;
    }
    const tagAdapterBlock& block = profile->adapters[m_adapter];
    const ToolTipStrings& strings = toolTipStrings();
    if (id >= kCmdFirstCamera && id < kCmdFirstCamera + kCamerasPerAdapter) {
        CopyToolTipText(text, ProfileName(block.cameras[id - kCmdFirstCamera].name));
    } else if (id >= kCmdFirstRelay && id < kCmdFirstRelay + kRelaysPerAdapter) {
        CopyToolTipText(text, ProfileName(block.relays[id - kCmdFirstRelay].name));
    } else if (id == kCmdQuad) {
        // The Quad button's tip depends on a word in the block's uninterpreted tail: non-zero
        // gives the quad text, zero the split text.
        CopyToolTipText(text, readWord(block, kQuadWordOffset) != 0 ? strings.quad : strings.split);
    } else if (id == kCmdQuad2) {
        CopyToolTipText(text, strings.quad2);
    } else if (id == kCmdAutoSwitch) {
        CopyToolTipText(text, strings.autoSwitch);
    } else if (id == kCmdPtz) {
        CopyToolTipText(text, strings.ptz);
    }
}

// Called both for presses on a button (through eventFilter) and for presses on the bar itself.
// Only relays with state 1 act here: the output is fired on the press, the status is set to 1 in
// the profile, and the image is updated. OnRelay releases the relay when the click's command
// arrives.
void CQbBar::OnLButtonDown(const QPoint& point) {
    if (m_database == nullptr || m_adapter >= kMaxAdapters) {
        return;
    }
    auto profile = std::make_unique<tagHWProfile>();
    m_database->GetHWProfiles(profile.get());
    tagAdapterBlock& block = profile->adapters[m_adapter];
    // Clamped so that a relay count in the profile above kRelaysPerAdapter cannot index past the
    // relays array.
    const int relays = std::min<int>(block.relaysNumber, kRelaysPerAdapter);
    for (int r = 0; r < relays; ++r) {
        const int index = CommandToIndex(kCmdFirstRelay + static_cast<UINT>(r));
        // A relay without a button gets index -1, whose rectangle is empty, so it is skipped.
        if (!GetItemRect(index).contains(point) || block.relays[r].state != 1) {
            continue;
        }
        // A pulse relay fires on the press and falls back on the release.
        if (m_capture != nullptr && m_capture->SetDigitalOutput(m_adapter, static_cast<WORD>(r), 1) == 0) {
            LUMO_TRACE(1, "CQbBar::OnLButtonDown ERROR: Relays output command failed!");
        }
        block.relays[r].status = 1;
        // The profile is written once for each relay under the point, with status 1 even when the
        // output command failed.
        m_database->UpdateHWProfiles(profile.get(), nullptr);
        auto& b = m_buttons[static_cast<std::size_t>(index)];
        b.image = m_owner->relayImage(block.relays[r]);
        refresh(b);
    }
}

bool CQbBar::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QToolButton*>(watched);
    if (widget != nullptr && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The point is mapped into bar coordinates to match GetItemRect; the event is not
            // consumed, so the button still receives its press and later its click.
            OnLButtonDown(widget->mapTo(this, mouse->position().toPoint()));
        }
    } else if (widget != nullptr && event->type() == QEvent::ToolTip) {
        for (const auto& b : m_buttons) {
            if (b.widget == widget) {
                char text[kToolTipTextBytes];
                GetToolTipText(b.id, text);
                // Returning true stops Qt's own tool tip for the button.
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), QString::fromUtf8(text), widget);
                return true;
            }
        }
    }
    return QToolBar::eventFilter(watched, event);
}

void CQbBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        OnLButtonDown(event->position().toPoint());
    }
    QToolBar::mousePressEvent(event);
}

void CQbBar::showEvent(QShowEvent* event) {
    QToolBar::showEvent(event);
    // Relay images are read from the profile again each time the bar is shown, since outputs may
    // have changed while it was hidden.
    m_owner->UpdateDisplayRelayBitmaps();
}

// ---------------------------------------------------------------------------
// CLumoraToolBarControl

CLumoraToolBarControl::CLumoraToolBarControl(platform::HWND owner, WORD adapter, CLumora* capture,
                                             CDBLumo* database, int ptz, WORD mode)
    : QWidget(nullptr, Qt::Tool),
      m_capture(capture),
      m_database(database),
      m_adapter(adapter),
      m_owner(owner),
      m_ptz(ptz),
      m_mode(mode),
      m_profile(std::make_unique<tagHWProfile>()) {
    setObjectName("CLumoraToolBarControl");
    // The profile must be read before the counts, which are clamped to the per-adapter array
    // sizes; with an adapter outside the profile, the counts keep their initial values.
    readProfile();
    if (m_adapter < kMaxAdapters) {
        m_cameras = std::min<int>(m_profile->adapters[m_adapter].camerasNumber, kCamerasPerAdapter);
        m_relays = std::min<int>(m_profile->adapters[m_adapter].relaysNumber, kRelaysPerAdapter);
    }
    for (int c = 0; c < m_cameras; ++c) {
        m_ids.push_back(kCmdFirstCamera + static_cast<UINT>(c));
    }
    for (int r = 0; r < m_relays; ++r) {
        m_ids.push_back(kCmdFirstRelay + static_cast<UINT>(r));
    }
    // The split setting as read at construction picks Quad or AutoSwitch here.
    m_ids.push_back(splitEnabled() ? kCmdQuad : kCmdAutoSwitch);
    if (m_mode == 2) {
        m_ids.push_back(kCmdQuad2);
    }
    if (m_ptz == 1) {
        m_ids.push_back(kCmdPtz);
    }
    // large starts at 1 before the registry read, so large buttons are used unless the setting
    // reads 0.
    DWORD large = 1;
    CKcReg reg = ProductKey("General");
    reg.GetDwordDefault(nullptr, "UseLargeToolbar", &large);
    m_large = large != 0;
    m_baseStyle = m_large ? 0x200000 : 0;
    m_baseState = m_large ? TBSTATE_WRAP : 0;
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });
}

CLumoraToolBarControl::~CLumoraToolBarControl() {
    // The bar is deleted while this object's members still exist, because it calls back into its
    // owner (largeButtons, relayImage, OnCommand).
    delete m_bar;  // the bar goes first
    m_bar = nullptr;
}

void CLumoraToolBarControl::readProfile() {
    if (m_database != nullptr) {
        m_database->GetHWProfiles(m_profile.get());
    }
}

void CLumoraToolBarControl::writeProfile() {
    if (m_database != nullptr) {
        m_database->UpdateHWProfiles(m_profile.get(), nullptr);
    }
}

bool CLumoraToolBarControl::splitEnabled() const {
    if (m_database == nullptr || m_adapter >= kMaxAdapters) {
        return false;
    }
    tagSplitProfiles split{};
    m_database->GetSplitProfiles(&split);
    // The split setting is read from the database on every call, with nothing cached; without a
    // database or with an adapter outside the profile it is false.
    return split.splitEnable[m_adapter] != 0;
}

void CLumoraToolBarControl::setSplitActive() {
    if (m_database == nullptr || m_adapter >= kMaxAdapters) {
        return;
    }
    tagSplitProfiles split{};
    m_database->GetSplitProfiles(&split);
    split.quadOrSplitActive[m_adapter] = 1;
    m_database->UpdateSplitProfiles(&split);
}

int CLumoraToolBarControl::relayImage(const tagRelayBlock& relay) const {
    // The four relay images are consecutive: +1 when on, +2 for a type above 0. Example: on with
    // type 1 gives kImageRelayOff + 3, off with type 0 gives kImageRelayOff.
    return kImageRelayOff + (relay.status != 0 ? 1 : 0) + (relay.type > 0 ? 2 : 0);
}

QString CLumoraToolBarControl::buttonText(const char* name) const {
    // A name longer than 13 letters shows its first 12 and "..".
    std::u32string letters = QString::fromStdString(ProfileName(name, kSettingsNameBytes)).toStdU32String();
    // Letters are counted as UTF-32 code points, so a cut never splits a character's encoding.
    // Example: a 15-letter name shows 12 letters and "..", 14 in all, while a 13-letter name stays
    // whole; a space is put in front of either.
    if (letters.size() > 13) {
        letters = letters.substr(0, 12) + U"..";
    }
    return " " + QString::fromStdU32String(letters);
}

void CLumoraToolBarControl::retitle() {
    if (m_adapter < kMaxAdapters) {
        setWindowTitle(QString::fromStdString(ProfileName(m_profile->adapters[m_adapter].name)));
    }
}

int CLumoraToolBarControl::CreateToolBar(platform::HWND notify) {
    m_notify = notify;
    setWindowTitle(QString());
    // A small starting size; the fixed-size layout then makes the window exactly as large as the
    // bar.
    setGeometry(0, 0, 30, 30);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The frame always fits the whole bar: no button is folded away.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_bar = new CQbBar(m_database, m_capture, this, m_adapter);
    layout->addWidget(m_bar);
    buildButtons();
    return 1;
}

void CLumoraToolBarControl::buildButtons() {
    if (m_bar == nullptr) {
        return;
    }
    readProfile();
    const bool split = splitEnabled();
    // Example: 4 cameras, mode 2, 2 relays and ptz 1 give 4 + 1 + 1 + 2 + 1 = 9 slots, and the PTZ
    // button takes index 8.
    const int count = m_cameras + 1 + (m_mode == 2 ? 1 : 0) + m_relays + (m_ptz == 1 ? 1 : 0);
    // SetButtonCount wipes every slot, so each call of this method rebuilds the whole bar from the
    // profile.
    m_bar->SetButtonCount(count);
    const tagAdapterBlock* block = m_adapter < kMaxAdapters ? &m_profile->adapters[m_adapter] : nullptr;
    for (int c = 0; c < m_cameras; ++c) {
        m_bar->SetButtonInfo(c, kCmdFirstCamera + static_cast<UINT>(c), m_baseStyle | TBBS_CHECKBOX, c);
        m_bar->SetState(kCmdFirstCamera + static_cast<UINT>(c), m_baseState | TBSTATE_ENABLED);
        if (m_large && block != nullptr) {
            m_bar->SetButtonText(c, buttonText(block->cameras[c].name));
        }
    }
    const QString quadText = QString::fromStdString(UiString(65266));
    if (split) {
        m_bar->SetButtonInfo(modeIndex(), kCmdQuad, m_baseStyle | TBBS_CHECKBOX, kImageQuad);
        // The mode button starts pressed; in mode 2 the second quad button starts released.
        m_bar->SetState(kCmdQuad, m_baseState | TBSTATE_ENABLED | TBSTATE_PRESSED);
        if (m_mode == 2) {
            m_bar->SetButtonInfo(modeIndex() + 1, kCmdQuad2, m_baseStyle | TBBS_CHECKBOX, kImageQuad);
            m_bar->SetState(kCmdQuad2, m_baseState | TBSTATE_ENABLED);
        }
        if (m_large) {
            m_bar->SetButtonText(modeIndex(), m_mode == 2 ? quadText + " 1" : quadText);
            if (m_mode == 2) {
                m_bar->SetButtonText(modeIndex() + 1, quadText + " 2");
            }
        }
    } else {
        m_bar->SetButtonInfo(modeIndex(), kCmdAutoSwitch, m_baseStyle | TBBS_CHECKBOX, kImageAutoSwitch);
        m_bar->SetState(kCmdAutoSwitch, m_baseState | TBSTATE_ENABLED | TBSTATE_PRESSED);
        if (m_mode == 2) {
            m_bar->SetButtonInfo(modeIndex() + 1, kCmdQuad2, m_baseStyle | TBBS_CHECKBOX, kImageQuad);
            m_bar->SetState(kCmdQuad2, m_baseState | TBSTATE_ENABLED);
        }
    }
    // Besides setting the relay buttons, this call sets each relay's output when a card is
    // detected.
    InitializeRelayButtons();
    if (m_ptz == 1) {
        const int index = count - 1;
        m_bar->SetButtonInfo(index, kCmdPtz, m_baseStyle, kImagePtz);
        m_bar->EnableButton(kCmdPtz, true);
        if (m_mode == 2) {
            m_bar->SetButtonText(index, "Ptz");
        }
    }
    // refresh lays the bar out again only on visibility changes, so one final layout takes in the
    // new texts and widths.
    m_bar->LayOut();
    adjustSize();
}

void CLumoraToolBarControl::InitializeRelayButtons() {
    if (m_bar == nullptr || m_adapter >= kMaxAdapters) {
        return;
    }
    const tagAdapterBlock& block = m_profile->adapters[m_adapter];
    const bool card = m_capture != nullptr && m_capture->IsCardDetected() != 0;
    for (int r = 0; r < m_relays; ++r) {
        const UINT id = kCmdFirstRelay + static_cast<UINT>(r);
        const tagRelayBlock& relay = block.relays[r];
        // A relay with state non-zero is a plain button whose output is set to 0 at build time. A
        // relay with state 0 is a checkbox whose output is restored from its saved status. Outputs
        // are set only when the capture object reports a card.
        if (relay.state != 0) {
            m_bar->SetButtonInfo(relayIndex(r), id, m_baseStyle, relayImage(relay));
            m_bar->SetState(id, m_baseState | TBSTATE_ENABLED);
            if (card) {
                m_capture->SetDigitalOutput(m_adapter, static_cast<WORD>(r), 0);
            }
        } else {
            m_bar->SetButtonInfo(relayIndex(r), id, m_baseStyle | TBBS_CHECKBOX, relayImage(relay));
            m_bar->SetState(id, m_baseState | (relay.status != 0 ? 7u : 4u));
            if (card) {
                m_capture->SetDigitalOutput(m_adapter, static_cast<WORD>(r), static_cast<int>(relay.status));
            }
        }
        if (m_large) {
            m_bar->SetButtonText(relayIndex(r), buttonText(relay.name));
        }
    }
}

void CLumoraToolBarControl::UpdateDisplayRelayBitmaps() {
    if (m_bar == nullptr || m_adapter >= kMaxAdapters) {
        return;
    }
    readProfile();
    for (int r = 0; r < m_relays; ++r) {
        UpdateDisplayRelayBitmaps(m_profile.get(), r);
    }
}

// Updates only the button of relay r from `profile`, without touching any output; an index outside
// 0..m_relays-1 is ignored.
void CLumoraToolBarControl::UpdateDisplayRelayBitmaps(const tagHWProfile* profile, int r) {
    if (m_bar == nullptr || profile == nullptr || m_adapter >= kMaxAdapters || r < 0 || r >= m_relays) {
        return;
    }
    const tagRelayBlock& relay = profile->adapters[m_adapter].relays[r];
    const UINT id = kCmdFirstRelay + static_cast<UINT>(r);
    if (relay.state != 0) {
        m_bar->SetButtonInfo(relayIndex(r), id, m_baseStyle, relayImage(relay));
        m_bar->SetState(id, m_baseState | TBSTATE_ENABLED);
    } else {
        m_bar->SetButtonInfo(relayIndex(r), id, m_baseStyle | TBBS_CHECKBOX, relayImage(relay));
        m_bar->SetState(id, m_baseState | (relay.status != 0 ? 7u : 4u));
    }
}

void CLumoraToolBarControl::UpdateDisplayVideoInput() {
    UpdateWindowProperties();
}

void CLumoraToolBarControl::UpdateWindowProperties() {
    LUMO_TRACE(5, "CLumoraToolBarControl::UpdateWindowProperties()");
    readProfile();
    retitle();
    UpdateDisplayRelayBitmaps();
    if (m_adapter < kMaxAdapters && m_bar != nullptr) {
        for (int c = 0; c < m_cameras; ++c) {
            const tagCameraBlock& camera = m_profile->adapters[m_adapter].cameras[c];
            // A camera with neither popupAlarm nor captureSnapshots set gets its normal image
            // back; other cameras keep whatever image they have, such as the triggered one.
            if (camera.popupAlarm == 0 && camera.captureSnapshots == 0) {
                m_bar->SetCameraNormal(static_cast<WORD>(c));
            }
        }
        tagSplitProfiles split{};
        if (m_database != nullptr) {
            m_database->GetSplitProfiles(&split);
            // When the profile marks quad or split as active, the mode button is pressed again
            // through SetQuadButton, which also sends the command to the notify window.
            if (split.quadOrSplitActive[m_adapter] != 0) {
                SetQuadButton(splitEnabled() ? 1 : 0);
            }
        }
    }
}

void CLumoraToolBarControl::OnCommand(UINT id) {
    // Each range spans the whole per-adapter array, so an id for a camera or relay beyond this
    // adapter's count still reaches OnButton or OnRelay; OnRelay checks r against m_relays.
    if (id >= kCmdFirstCamera && id < kCmdFirstCamera + kCamerasPerAdapter) {
        OnButton(id);
    } else if (id >= kCmdFirstRelay && id < kCmdFirstRelay + kRelaysPerAdapter) {
        OnRelay(id);
    } else if (id == kCmdQuad) {
        OnButtonQuad();
    } else if (id == kCmdQuad2) {
        OnButtonQuad2();
    } else if (id == kCmdAutoSwitch) {
        OnButtonAutoSwitch();
    } else if (id == kCmdPtz) {
        OnButtonPtz();
    }
}

void CLumoraToolBarControl::postCommand(UINT id) {
    if (m_notify != 0) {
        // Without a notify window, posted commands are dropped.
        platform::PostMessage(m_notify, WM_COMMAND, id, 0);
    }
}

void CLumoraToolBarControl::PushCamerabutton(WORD camera) {
    for (int c = 0; c < m_cameras && m_bar != nullptr; ++c) {
        const UINT id = kCmdFirstCamera + static_cast<UINT>(c);
        // The matching camera ends up checked and pressed, all others released; a camera number at
        // or above m_cameras releases them all.
        m_bar->CheckButton(id, c == camera);
        m_bar->PressButton(id, c == camera);
    }
}

void CLumoraToolBarControl::PushCameraButton() {
    PopUpModeButton();
    readProfile();
    if (m_adapter < kMaxAdapters) {
        PushCamerabutton(m_profile->adapters[m_adapter].selectedInput);
    }
}

int CLumoraToolBarControl::GetPressedCamera(WORD* camera) const {
    for (int c = 0; c < m_cameras && m_bar != nullptr; ++c) {
        if (m_bar->IsButtonChecked(kCmdFirstCamera + static_cast<UINT>(c))) {
            if (camera != nullptr) {
                *camera = static_cast<WORD>(c);
            }
            return 1;
        }
    }
    return 0;
}

void CLumoraToolBarControl::OnButton(UINT id) {
    const WORD camera = static_cast<WORD>(id - kCmdFirstCamera);
    PushCamerabutton(camera);
    // Without a notify window, the control switches the input itself; otherwise it posts the
    // command and leaves the switching to that window.
    if (m_notify == 0) {
        SetVideoInput(camera);
    } else {
        postCommand(id);
    }
    PopUpModeButton();
    // Choosing a camera clears this adapter's quad-or-split-active flag in the split profile.
    if (m_database != nullptr && m_adapter < kMaxAdapters) {
        tagSplitProfiles split{};
        m_database->GetSplitProfiles(&split);
        split.quadOrSplitActive[m_adapter] = 0;
        m_database->UpdateSplitProfiles(&split);
    }
}

int CLumoraToolBarControl::SetVideoInput(WORD input) {
    readProfile();
    if (m_adapter < kMaxAdapters) {
        m_profile->adapters[m_adapter].selectedInput = input;
        writeProfile();
    }
    if (m_capture != nullptr) {
        m_capture->SetVideoInput(m_adapter, input, 0);
    }
    return 1;
}

void CLumoraToolBarControl::UnpressButtons(int also, DWORD id) {
    for (int c = 0; c < m_cameras && m_bar != nullptr; ++c) {
        m_bar->CheckButton(kCmdFirstCamera + static_cast<UINT>(c), false);
        m_bar->PressButton(kCmdFirstCamera + static_cast<UINT>(c), false);
    }
    // With `also` non-zero, button `id` is released along with the camera buttons.
    if (also != 0 && m_bar != nullptr) {
        m_bar->CheckButton(id, false);
        m_bar->PressButton(id, false);
    }
}

void CLumoraToolBarControl::PopUpModeButton() {
    if (m_bar == nullptr) {
        return;
    }
    const auto release = [this](UINT id) {
        m_bar->CheckButton(id, false);
        m_bar->PressButton(id, false);
    };
    if (splitEnabled()) {
        release(kCmdQuad);
        if (m_mode == 2) {
            release(kCmdQuad2);
        }
    } else {
        release(kCmdAutoSwitch);
    }
}

int CLumoraToolBarControl::IsVideoModeActive() const {
    // Reads the pressed bit of whichever mode button the current split setting selects.
    return m_bar != nullptr && m_bar->IsButtonPressed(splitEnabled() ? kCmdQuad : kCmdAutoSwitch) ? 1 : 0;
}

void CLumoraToolBarControl::HideQuadSwitchButton() {
    if (m_bar != nullptr) {
        m_bar->HideButton(kCmdQuad, true);
        m_bar->HideButton(kCmdAutoSwitch, true);
    }
}

void CLumoraToolBarControl::SetQuadButton(int quad) {
    setSplitActive();
    if (m_bar == nullptr) {
        return;
    }
    const UINT id = quad != 0 ? kCmdQuad : kCmdAutoSwitch;
    // The mode slot takes the chosen command, and SendMessage is handled synchronously by
    // onMessage, so OnButtonQuad or OnButtonAutoSwitch has already run when this returns.
    m_bar->SetButtonInfo(modeIndex(), id, m_baseStyle | TBBS_CHECKBOX, quad != 0 ? kImageQuad : kImageAutoSwitch);
    // The same handling as a user's press.
    platform::SendMessage(m_target->hwnd(), WM_COMMAND, id, 0);
}

void CLumoraToolBarControl::PushModeButton() {
    if (m_bar == nullptr) {
        return;
    }
    UnpressButtons(0, 0);
    readProfile();
    if (!splitEnabled()) {
        m_bar->SetButtonInfo(modeIndex(), kCmdAutoSwitch, m_baseStyle | TBBS_CHECKBOX, kImageAutoSwitch);
        m_bar->SetState(kCmdAutoSwitch, m_baseState | 7u);
    } else if (m_adapter < kMaxAdapters && readWord(m_profile->adapters[m_adapter], kActiveQuadOffset) == 1) {
        m_bar->SetButtonInfo(modeIndex() + 1, kCmdQuad2, m_baseStyle | TBBS_CHECKBOX, kImageQuad2Active);
        m_bar->SetState(kCmdQuad2, m_baseState | 7u);
    } else {
        m_bar->SetButtonInfo(modeIndex(), kCmdQuad, m_baseStyle | TBBS_CHECKBOX, kImageQuad);
        m_bar->SetState(kCmdQuad, m_baseState | 7u);
    }
}

void CLumoraToolBarControl::OnButtonQuad() {
    // In mode 2 the other quad button is released too; the camera buttons are always released.
    UnpressButtons(m_mode == 2 ? 1 : 0, kCmdQuad2);
    m_bar->SetState(kCmdQuad, m_baseState | 7u);
    postCommand(kCmdQuad);
    setSplitActive();
}

void CLumoraToolBarControl::OnButtonQuad2() {
    UnpressButtons(m_mode == 2 ? 1 : 0, kCmdQuad);
    m_bar->SetState(kCmdQuad2, m_baseState | 7u);
    postCommand(kCmdQuad2);
    setSplitActive();
}

void CLumoraToolBarControl::OnButtonAutoSwitch() {
    UnpressButtons(m_mode == 2 ? 1 : 0, kCmdQuad2);
    m_bar->SetState(kCmdAutoSwitch, m_baseState | 7u);
    postCommand(kCmdAutoSwitch);
    setSplitActive();
}

void CLumoraToolBarControl::OnButtonPtz() {
    postCommand(kCmdPtz);
}

void CLumoraToolBarControl::fireRelay(WORD relay, int state) {
    if (m_capture != nullptr && m_capture->SetDigitalOutput(m_adapter, relay, state) == 0) {
        LUMO_TRACE(1, "CLumoraToolBarControl::OnRelay ERROR: Relays output command failed!");
    }
}

void CLumoraToolBarControl::SetRelay(UINT id) {
    OnRelay(id);
}

void CLumoraToolBarControl::OnRelay(UINT id) {
    const int r = static_cast<int>(id - kCmdFirstRelay);
    if (m_bar == nullptr || m_adapter >= kMaxAdapters || r < 0 || r >= m_relays) {
        return;
    }
    readProfile();
    tagRelayBlock& relay = m_profile->adapters[m_adapter].relays[r];
    // State 1 is a pulse relay and state 0 a toggle relay; any other state leaves the relay and
    // its button alone.
    if (relay.state == 1) {
        // A pulse relay: fired by the bar on the press, released here.
        fireRelay(static_cast<WORD>(r), 0);
        relay.status = 0;
        writeProfile();
        m_bar->SetButtonInfo(relayIndex(r), id, m_baseStyle, relayImage(relay));
    } else if (relay.state == 0) {
        // Example: status 1 becomes 0, the button is shown unchecked, output 0 is sent and the
        // profile is written.
        relay.status = relay.status != 0 ? 0 : 1;
        m_bar->SetButtonInfo(relayIndex(r), id, m_baseStyle | TBBS_CHECKBOX, relayImage(relay));
        m_bar->SetState(id, m_baseState | (relay.status != 0 ? 7u : 4u));
        fireRelay(static_cast<WORD>(r), static_cast<int>(relay.status));
        writeProfile();
    }
}

void CLumoraToolBarControl::OnTimer(platform::UINT_PTR id) {
    // A timer whose id is a relay's command id switches that relay off once; it is killed after
    // firing, so it never repeats.
    if (id >= kCmdFirstRelay && id < kCmdFirstRelay + static_cast<UINT>(m_relays) && m_adapter < kMaxAdapters) {
        const int r = static_cast<int>(id - kCmdFirstRelay);
        fireRelay(static_cast<WORD>(r), 0);
        readProfile();
        m_profile->adapters[m_adapter].relays[r].status = 0;
        writeProfile();
        UpdateDisplayRelayBitmaps(m_profile.get(), r);
        platform::KillTimer(m_target->hwnd(), id);
    }
}

LRESULT CLumoraToolBarControl::onMessage(UINT msg, WPARAM wParam, LPARAM) {
    if (msg == platform::WM_TIMER) {
        OnTimer(static_cast<platform::UINT_PTR>(wParam));
    } else if (msg == WM_COMMAND) {
        // Only the low 16 bits of wParam, the command id of WM_COMMAND, are used.
        OnCommand(static_cast<UINT>(wParam & 0xFFFF));
    } else if (msg == kMsgPushCameraButton) {
        PushCamerabutton(static_cast<WORD>(wParam));
    }
    return 0;
}

int CLumoraToolBarControl::SetAdapter(WORD adapter) {
    LUMO_TRACE(5, "CLumoraToolBarControl::SetAdapter(WORD wAdapter)");
    // The same adapter changes nothing, and the video input is not sent again. Otherwise
    // UpdateAdapter rebuilds the bar, and then the capture object is switched to the new adapter's
    // saved input.
    if (adapter == m_adapter) {
        LUMO_TRACE(5, "wAdapter = m_wAdapter");
        return 1;
    }
    UpdateAdapter(adapter);
    readProfile();
    if (m_capture != nullptr && m_adapter < kMaxAdapters) {
        const WORD input = m_profile->adapters[m_adapter].selectedInput;
        m_capture->SetVideoInput(m_adapter, input, 0);
        LUMO_TRACE(5, "\tm_pLumora->SetVideoInput(%ld)", static_cast<long>(input));
    }
    return 1;
}

int CLumoraToolBarControl::UpdateAdapter(WORD adapter) {
    LUMO_TRACE(5, "CLumoraToolBarControl::UpdateAdapter(%ld)", static_cast<long>(adapter));
    if (adapter == m_adapter) {
        LUMO_TRACE(5, "wAdapter = m_wAdapter");
        return 1;
    }
    m_adapter = adapter;
    readProfile();
    // An adapter outside the profile gets no camera or relay buttons; the mode button is still
    // built.
    m_cameras = adapter < kMaxAdapters ? std::min<int>(m_profile->adapters[adapter].camerasNumber, kCamerasPerAdapter) : 0;
    m_relays = adapter < kMaxAdapters ? std::min<int>(m_profile->adapters[adapter].relaysNumber, kRelaysPerAdapter) : 0;
    if (m_bar != nullptr) {
        m_bar->SetAdapter(adapter);
    }
    buildButtons();
    retitle();
    return 1;
}

void CLumoraToolBarControl::UpdateNamesOfCamerasAndRelays() {
    if (m_bar == nullptr || !m_large || m_adapter >= kMaxAdapters) {
        return;
    }
    readProfile();
    const tagAdapterBlock& block = m_profile->adapters[m_adapter];
    for (int c = 0; c < m_cameras; ++c) {
        m_bar->SetButtonText(c, buttonText(block.cameras[c].name));
    }
    for (int r = 0; r < m_relays; ++r) {
        m_bar->SetButtonText(relayIndex(r), buttonText(block.relays[r].name));
    }
}

void CLumoraToolBarControl::SetTriggerIdentification(const tagTriggerEntry* triggers, WORD adapter) {
    if (triggers == nullptr || m_bar == nullptr || adapter >= kMaxAdapters) {
        return;
    }
    for (int c = 0; c < m_cameras; ++c) {
        // Trigger entries are laid out as kCamerasPerAdapter per adapter, so entry adapter *
        // kCamerasPerAdapter + c belongs to camera c. States other than 0 and 1 leave the button
        // as it is.
        const WORD state = triggers[adapter * kCamerasPerAdapter + c].state;
        if (state == 0) {
            m_bar->SetCameraNormal(static_cast<WORD>(c));
        } else if (state == 1) {
            m_bar->SetCameraTriggered(static_cast<WORD>(c));
        }
    }
    m_bar->update();
}

void CLumoraToolBarControl::SetRemoteStationIsConnected(int connected) {
    m_remoteConnected = connected;
    if (m_bar != nullptr) {
        // While a remote station is connected, the bar is hidden but its window stays.
        m_bar->setVisible(connected == 0);
    }
}

int CLumoraToolBarControl::IsToolBarVisible() const {
    return m_bar != nullptr && m_bar->isVisible() ? 1 : 0;
}

// The bar's place is kept per instance and adapter: two instances side by side
// each find their own bar where they left it.
CKcReg CLumoraToolBarControl::barStateKey() const {
    const std::string section = "Adapters\\" + std::to_string(m_adapter);
    return ProductKey(section.c_str());
}

void CLumoraToolBarControl::saveBarState() {
    CKcReg reg = barStateKey();
    const DWORD visible = isVisible() ? 1 : 0;
    // Negative positions wrap around as DWORD; RestoreToolBar's cast back to int gives them back,
    // for example -5, on two's-complement platforms.
    const DWORD x = static_cast<DWORD>(pos().x());
    const DWORD y = static_cast<DWORD>(pos().y());
    reg.SetDword(nullptr, "BarVisible", &visible);
    reg.SetDword(nullptr, "BarX", &x);
    reg.SetDword(nullptr, "BarY", &y);
}

void CLumoraToolBarControl::HideControlBar() {
    if (isVisible()) {
        saveBarState();
    }
    hide();
}

void CLumoraToolBarControl::closeEvent(QCloseEvent* event) {
    saveBarState();
    QWidget::closeEvent(event);
}

void CLumoraToolBarControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateDisplayRelayBitmaps();
}

void CLumoraToolBarControl::RestoreToolBar(QWidget* near, int load) {
    if (load != 0) {
        CKcReg reg = barStateKey();
        DWORD visible = 1, x = 0, y = 0;
        // The position is applied only when both coordinates are stored; with no stored
        // visibility, the bar is shown.
        if (reg.GetDword(nullptr, "BarX", &x) && reg.GetDword(nullptr, "BarY", &y)) {
            move(static_cast<int>(x), static_cast<int>(y));
        }
        reg.GetDword(nullptr, "BarVisible", &visible);
        setVisible(visible != 0);
        return;
    }
    // With `load` 0, nothing is read from the registry: the bar is placed next to `near` and
    // shown.
    AlignBottom(near);
    show();
}

void CLumoraToolBarControl::AlignBottom(QWidget* near) {
    if (near == nullptr) {
        return;
    }
    const QRect frame = near->frameGeometry();
    // The bar wraps its buttons into rows that fit between the window's left
    // edge and the screen's right one (half the screen at least; less what
    // this frame and the bar take around them), and the frame stays on the
    // screen.
    const QRect area = UiAvailableArea(frame);
    if (m_bar != nullptr && !area.isEmpty()) {
        // Reckoned from the sizes the rows ask for: a bar not shown yet has
        // not laid them out.
        const int around = frameGeometry().width() - width() + std::max(sizeHint().width() - m_bar->RowsWidth(), 0);
        // Example: on a screen spanning x 0 to 1919 with the window's left edge at 1500, the room
        // is max(420, 960) = 960.
        const int room = std::max(area.right() + 1 - frame.left(), area.width() / 2);
        m_bar->WrapTo(room - around);
        adjustSize();
    }
    // Shown this moment, or not yet, the bar has no frame: the window manager
    // puts what is inside the frame where it is asked, and the frame round
    // it. Its frame is reckoned as the window's, so that the frame lands there.
    const QRect inside = near->geometry();
    // Unframed means this window has no frame yet while `near`'s frame strictly surrounds its
    // inside; only then are `near`'s frame margins added to this window's size.
    const bool unframed = frameGeometry() == geometry() && inside != frame && frame.contains(inside);
    const QMargins margins = unframed ? QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                                                 frame.right() - inside.right(), frame.bottom() - inside.bottom())
                                      : QMargins();
    const QSize size = frameGeometry().size().grownBy(margins);
    // Outside the window's frame, so that it covers none of it: under it
    // (large buttons) or over it, on the other side where the screen has no
    // room on that one. Where that covers another window of the program (the
    // main window...), the other side, else that side past the windows it
    // would cover; where every place covers something, the one that covers
    // the least.
    const int under = frame.bottom() + 1, over = frame.top() - size.height();
    const bool roomUnder = area.isEmpty() || under + size.height() - 1 <= area.bottom();
    const bool roomOver = area.isEmpty() || over >= area.top();
    // Large buttons go under unless only the space above has room; small ones go above unless only
    // the space below has room. With room on neither side, large go under and small above.
    const bool putUnder = m_large ? (roomUnder || !roomOver) : (!roomOver && roomUnder);
    std::vector<QRect> others;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        // Only visible windows of the program other than this one and `near` count as covered, and
        // popups and tool tips are left out.
        if (other == this || other == near || !other->isVisible() || other->windowType() == Qt::Popup ||
            other->windowType() == Qt::ToolTip) {
            continue;
        }
        others.push_back(other->frameGeometry());
    }
    const QRect first(QPoint(frame.left(), putUnder ? under : over), size);
    const QRect second(QPoint(frame.left(), putUnder ? over : under), size);
    const QRect place = UiLeastCovering({first, second, UiPastTaken(first, others, putUnder),
                                         UiPastTaken(second, others, !putUnder)},
                                        frame, others, area);
    // Unframed, what is inside the frame goes to its place (shown or not),
    // so that the window manager frames it round that place.
    const QPoint at = unframed ? place.topLeft() + (inside.topLeft() - frame.topLeft()) : place.topLeft();
    if (unframed) {
        setGeometry(QRect(at, geometry().size()));
    } else {
        move(at);
    }
    // Whichever place was chosen, the window is finally kept within the screen.
    UiKeepOnScreen(this);
}

void CLumoraToolBarControl::SetAlwaysOnTop(int onTop) {
    // Changing a window flag hides the window; it keeps its place and visibility.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop != 0);
    if (visible) {
        show();
    }
}
