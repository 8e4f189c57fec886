/*
 * Tests CMessage and ShowKindMessage by running each box for real. The box's modal call blocks, so
 * every test reaches the shown box from a callback queued before that call. The callback reads the
 * box's visible buttons, icon, caption or layout, then ends it by a click or a close, and the test
 * compares the returned code. SetUp installs the language and stores a ten-minute box timeout in
 * the registry so no box ends on its own mid-test; TimeOutAnswersAsCancel overwrites that value.
 */
#include "trennick/ui/message.h"

#include "common/kc_reg.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <QLabel>

#include "trennick/ui/didov_controls.h"
#include <QPushButton>
#include <QTest>
#include <vector>

namespace {

// Stores the box timeout in the registry as a DWORD of milliseconds; the value stays until the
// next call, which is why SetUp writes it before every test.
void setTimeoutMs(DWORD ms) {
    CKcReg("Quennel", "Velmoor", "1.000.0", "General").SetDword(nullptr, "TimeOutForMesageBoxesMS", &ms);
}

// Reports the visible buttons in this list's fixed order, not in on-screen order, so expected
// vectors must follow it.
std::vector<int> shownButtons(QWidget* box) {
    std::vector<int> ids;
    for (int id : {IDYES, IDNO, IDOK, 1046, 1042, 1048, IDCANCEL, 57670}) {
        if (UiControl<QPushButton>(box, id)->isVisible()) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Runs the box and, once it is up, lets `act` answer it.
int runBox(UINT type, const std::function<void(CMessage&)>& act, const char* screenshot = nullptr) {
    CMessage box;
    // A zero-delay timer fires only once SetMessage's loop runs, so the box is up; the captured
    // references stay valid because runBox is still inside SetMessage while it fires.
    QTimer::singleShot(0, [&] {
        if (screenshot != nullptr) {
            uitest::saveScreenshot(&box, screenshot);
        }
        act(box);
    });
    return box.SetMessage(7, "The remote station did not answer.", "Velmoor", type);
}

class Message : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::installLanguage();
        setTimeoutMs(600000);
    }
    uitest::Guard guard;
};

}  // namespace

TEST_F(Message, InformationShowsItsIconAndOnlyOk) {
    std::vector<int> buttons;
    QImage icon;
    // 514 is what MessageTypeForKind gives for the information kind; pressing OK returns 512.
    const int result = runBox(514, [&](CMessage& box) {
        buttons = shownButtons(&box);
        icon = UiControl<QLabel>(&box, 1038)->pixmap().toImage();
        EXPECT_EQ(box.windowTitle(), "Velmoor");
        EXPECT_EQ(box.helpContextId(), 7u);
        QTest::mouseClick(UiControl<QPushButton>(&box, IDOK), Qt::LeftButton);
    }, "message_information");
    EXPECT_EQ(result, 512);
    EXPECT_EQ(buttons, (std::vector<int>{IDOK}));
    EXPECT_EQ(icon, UiBitmap(115).toImage());
}

// Yes answers 512; No, Cancel and the close box all answer 16; the three extra buttons answer 32,
// 64 and 128.
TEST_F(Message, EveryWayOutHasItsResult) {
    struct Case {
        UINT type;
        int press;  // 0: the close box
        int result;
    } cases[] = {
        {kMsgYes | kMsgNo, IDYES, 512}, {kMsgYes | kMsgNo, IDNO, 16},   {kMsgOk | kMsgCancel, IDCANCEL, 16},
        {kMsgOk | kMsgCancel, 0, 16},   {kMsgButton1042, 1042, 32},       {kMsgButton1048, 1048, 64},
        {kMsgButton1046, 1046, 128},
    };
    for (const auto& c : cases) {
        // Each press value occurs once in the table, so it names the failing case.
        SCOPED_TRACE(c.press);
        const int result = runBox(c.type, [&](CMessage& box) {
            if (c.press == 0) {
                box.close();
            } else {
                QTest::mouseClick(UiControl<QPushButton>(&box, c.press), Qt::LeftButton);
            }
        });
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(Message, YesStandsLeftOfNoAndTheButtonsFollowTheText) {
    runBox(kMsgYes | kMsgNo | kMsgHelp | kMsgIconQuestion, [&](CMessage& box) {
        auto* yes = UiControl<QPushButton>(&box, IDYES);
        auto* no = UiControl<QPushButton>(&box, IDNO);
        auto* help = UiControl<QPushButton>(&box, 57670);
        EXPECT_LT(yes->x(), no->x());
        EXPECT_LT(no->x(), help->x());
        EXPECT_EQ(shownButtons(&box), (std::vector<int>{IDYES, IDNO, 57670}));
        QTest::mouseClick(help, Qt::LeftButton);  // help does not end the box
        EXPECT_TRUE(box.isVisible());
        auto* text = UiControl<CDidovMessageControl>(&box, 1039);
        EXPECT_FALSE(text->Text().isEmpty());
        auto* line = UiControl<QWidget>(&box, 230);
        EXPECT_TRUE(line->isVisible());
        EXPECT_GT(line->y(), text->geometry().bottom());  // no extra rows between them
        EXPECT_GT(yes->y(), line->y());
        QTest::mouseClick(yes, Qt::LeftButton);
    }, "message_question");
}

// No callback is queued here, so SetMessage can only end by its timeout: even a 0 ms setting ends
// the box with 16 rather than turning the timeout off.
TEST_F(Message, TimeOutAnswersAsCancel) {
    for (DWORD timeout : {0u, 40u}) {
        SCOPED_TRACE(timeout);
        setTimeoutMs(timeout);
        CMessage box;
        EXPECT_EQ(box.SetMessage(0, "text", "caption", 514), 16);
        EXPECT_EQ(box.result(), 16);
    }
}

TEST_F(Message, QuestionKindsAskYesOrNoAndKeepTheirAnswers) {
    EXPECT_EQ(MessageTypeForKind(kMessageKindError), 516u);
    EXPECT_EQ(MessageTypeForKind(kMessageKindInformation), 514u);
    for (UINT kind : {kMessageKindQuestion, kMessageKindQuestion2}) {
        for (int answer : {IDYES, IDNO}) {
            SCOPED_TRACE(answer);
            std::vector<int> buttons;
            QString caption;
            // whenModal is set up first because ShowKindMessage blocks until the box is answered.
            uitest::whenModal([&](QWidget* box) {
                buttons = shownButtons(box);
                caption = box->windowTitle();
                QTest::mouseClick(UiControl<QPushButton>(box, answer), Qt::LeftButton);
            });
            const int result = ShowKindMessage(nullptr, kind, "Accept the video of the remote station?");
            EXPECT_EQ(buttons, (std::vector<int>{IDYES, IDNO}));
            EXPECT_EQ(caption.toStdString(), UiString(307));
            EXPECT_EQ(result, answer == IDYES ? 512 : 16);
        }
    }
}

// A box over a window that goes while the box is up (a chat window closed
// with its call) goes with it: the caller hears the negative answer, and
// nothing is freed twice.
TEST_F(Message, ABoxWhoseWindowGoesWhileItIsUpEndsWithTheNegativeAnswer) {
    auto* owner = new QWidget;
    owner->setWindowTitle(QStringLiteral("Plaudern – Süd"));
    owner->show();
    bool shown = false;
    uitest::whenModal([&](QWidget* box) {
        // Checked before the delete, because deleting the owner also deletes the box, its child.
        shown = box->isVisible() && box->parentWidget() == owner;
        delete owner;
    });
    EXPECT_EQ(ShowKindMessage(owner, kMessageKindQuestion, "Disconnect from the site?"), 16);
    EXPECT_TRUE(shown);
}
