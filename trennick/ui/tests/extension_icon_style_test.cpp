#include "trennick/ui/extension_icon_style.h"

#include "tavicore/ui/testing/ui_test_support.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyleOption>
#include <QToolButton>

namespace {

// The same pictures at the sizes a button asks for.
bool samePictures(const QIcon& a, const QIcon& b) {
    for (int size : {16, 24, 32}) {
        if (a.pixmap(size).toImage() != b.pixmap(size).toImage()) return false;
    }
    return a.isNull() == b.isNull() && a.availableSizes() == b.availableSizes();
}

}  // namespace

// The arrows, loaded when first asked for, are the base style's own, either
// way round; any other icon is the base style's at once.
TEST(ExtensionIconStyle, IconsAreTheBaseStyles) {
    trennick::CExtensionIconStyle style;
    const QStyle* base = style.baseStyle();
    ASSERT_NE(base, nullptr);
    for (QStyle::StandardPixmap which : {QStyle::SP_ToolBarHorizontalExtensionButton,
                                         QStyle::SP_ToolBarVerticalExtensionButton, QStyle::SP_MessageBoxWarning}) {
        for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            SCOPED_TRACE(testing::Message() << which << " direction " << direction);
            QStyleOption option;
            option.direction = direction;
            const QIcon mine = style.standardIcon(which, &option);
            EXPECT_FALSE(mine.isNull());
            EXPECT_TRUE(samePictures(mine, base->standardIcon(which, &option)));
        }
    }
}

// Installed as the application's style (once), a menu bar too narrow for its
// menus shows its overflow button with the base style's arrow.
TEST(ExtensionIconStyle, AnOverflowingMenuBarDrawsTheArrow) {
    trennick::InstallExtensionIconStyle();
    QStyle* installed = QApplication::style();
    ASSERT_NE(dynamic_cast<trennick::CExtensionIconStyle*>(installed), nullptr);
    trennick::InstallExtensionIconStyle();
    EXPECT_EQ(QApplication::style(), installed);

    QMainWindow window;
    for (const char* title : {"&File", "&Connection", "&View", "&Tools", "&Window", "&Settings", "&Help"}) {
        window.menuBar()->addMenu(title)->addAction("Item");
    }
    window.setFixedWidth(120);
    window.show();
    QCoreApplication::processEvents();
    QToolButton* arrow = window.menuBar()->findChild<QToolButton*>();
    ASSERT_NE(arrow, nullptr);
    EXPECT_TRUE(arrow->isVisible());
    const QStyle* base = static_cast<trennick::CExtensionIconStyle*>(installed)->baseStyle();
    EXPECT_TRUE(samePictures(arrow->icon(), base->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton,
                                                               nullptr, window.menuBar())));
    EXPECT_FALSE(arrow->grab().toImage().isNull());
}
