// The small look-giving controls: the picture sized to its home, its palette
// and copy command; the static text's styles; the cut text and its clear.

#include "trennick/image/my_controls.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

namespace {

std::string writeBitmap(const QString& dir, const char* name, int width, int height, QImage::Format format) {
    QImage image(width, height, format);
    if (format == QImage::Format_Indexed8) {
        image.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
        image.fill(1);
    } else {
        image.fill(QColor(40, 80, 120));
    }
    const QString path = dir + "/" + name;
    EXPECT_TRUE(image.save(path, "BMP"));
    return path.toStdString();
}

// Counts the paint events of the widgets it is installed on.
struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

QAction* actionFor(QMenu* menu, int command) {
    for (QAction* a : menu->actions()) {
        if (a->data().toInt() == command) return a;
    }
    return nullptr;
}

}  // namespace

TEST(MyImageCtrl, APictureIsCutToItsHomeOrCentredInIt) {
    QTemporaryDir dir;
    QWidget parent;
    auto* image = new CMyImageCtrl(&parent);
    image->setGeometry(10, 10, 100, 80);
    const std::string large = writeBitmap(dir.path(), "large.bmp", 300, 200, QImage::Format_RGB888);
    const std::string small = writeBitmap(dir.path(), "small.bmp", 40, 20, QImage::Format_Indexed8);

    QMenu* menu = image->BuildContextMenu(&parent);
    EXPECT_FALSE(actionFor(menu, CMyImageCtrl::kCmdCopy)->isEnabled());  // nothing to copy yet

    image->LoadImageFile(large);
    EXPECT_EQ(image->HomeRect(), QRect(10, 10, 100, 80));
    EXPECT_EQ(image->geometry(), QRect(10, 10, 100, 80));
    EXPECT_TRUE(image->Palette().empty());
    menu = image->BuildContextMenu(&parent);
    EXPECT_TRUE(actionFor(menu, CMyImageCtrl::kCmdCopy)->isEnabled());

    image->LoadImageFile(small);
    EXPECT_EQ(image->geometry(), QRect(40, 40, 40, 20));
    ASSERT_GE(image->Palette().size(), 2u);
    EXPECT_EQ(image->Palette()[1], qRgb(200, 100, 50));

    // The same name in another case is not loaded again.
    QString upper = QString::fromStdString(small);
    upper.replace("small.bmp", "SMALL.BMP");
    image->LoadImageFile(upper.toStdString());
    EXPECT_EQ(image->SourceName(), small);

    image->FreeImage(true);
    EXPECT_FALSE(image->HasPicture());
    EXPECT_EQ(image->geometry(), QRect(10, 10, 100, 80));
    // A file without a bitmap shows nothing.
    image->LoadImageFile(dir.path().toStdString() + "/missing.bmp");
    EXPECT_FALSE(image->HasPicture());
}

// A picture is known by its whole file name, however deep its folder and
// whatever its letters: the control names it so, and the same name loaded
// again changes nothing, though the file under it has changed meanwhile.
TEST(MyImageCtrl, APictureKeepsItsWholeNameAtAnyLength) {
    QTemporaryDir dir;
    struct Case {
        const char* what;
        int depth;  // folders of 40 two-byte letters each
    };
    for (const Case c : {Case{"a short name", 0}, Case{"a name of over 400 bytes", 6}}) {
        SCOPED_TRACE(c.what);
        QString folder = dir.path() + "/" + c.what;
        for (int i = 0; i < c.depth; ++i) folder += "/" + QString(40, QChar(0x00E4));  // ä
        ASSERT_TRUE(QDir().mkpath(folder));
        const std::string path = writeBitmap(folder, "Übersicht.bmp", 300, 200, QImage::Format_RGB888);
        EXPECT_EQ(path.size() > 400, c.depth > 0) << path.size();

        QWidget parent;
        auto* image = new CMyImageCtrl(&parent);
        image->setGeometry(10, 10, 100, 80);
        image->LoadImageFile(path);
        ASSERT_TRUE(image->HasPicture());
        EXPECT_EQ(image->SourceName(), path);
        EXPECT_EQ(image->geometry(), QRect(10, 10, 100, 80));

        writeBitmap(folder, "Übersicht.bmp", 40, 20, QImage::Format_Indexed8);
        image->LoadImageFile(path);
        EXPECT_EQ(image->geometry(), QRect(10, 10, 100, 80)) << "the picture shown was loaded again";
        EXPECT_TRUE(image->Palette().empty());
    }
}

TEST(MyStaticText, StylesPaintTheirBackgrounds) {
    CMyStaticText text;
    text.resize(60, 20);
    // The default single space in style 1: the grey background only.
    QImage shot = text.grab().toImage();
    EXPECT_EQ(shot.pixelColor(30, 10), QColor(128, 128, 128));
    text.SetStyle(2);
    text.SetText("REC");
    shot = text.grab().toImage();
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(0, 0, 0));
    bool green = false;
    for (int x = 0; x < shot.width(); ++x) {
        for (int y = 0; y < shot.height(); ++y) green = green || shot.pixelColor(x, y) == QColor(0, 255, 0);
    }
    EXPECT_TRUE(green);
}

// The remote window's figures are given to the static text each period,
// mostly unchanged: the same text again paints nothing; a new one paints.
TEST(MyStaticText, PaintsOnlyWhenItsTextChanges) {
    PaintCount count;
    QWidget window;
    auto* text = new CMyStaticText(&window);
    text->setGeometry(0, 0, 200, 20);
    text->installEventFilter(&count);
    window.show();
    text->SetText(QString::fromUtf8("Fp/s: 29.97 · Größe 1204"));
    QCoreApplication::processEvents();
    ASSERT_GT(count.paints, 0) << "the text is painted when shown";

    count.paints = 0;
    for (int i = 0; i < 3; ++i) {
        text->SetText(QString::fromUtf8("Fp/s: 29.97 · Größe 1204"));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(count.paints, 0);
    text->SetText(QString::fromUtf8("Fp/s: 30.00 · Größe 1198"));
    QCoreApplication::processEvents();
    EXPECT_EQ(count.paints, 1);
    EXPECT_EQ(text->Text(), QString::fromUtf8("Fp/s: 30.00 · Größe 1198"));
}

// The static text covers its whole rectangle while it has a text: a new
// text repaints the text alone, never the window behind it (the remote
// window's figures change each second over the live picture's window). An
// empty text paints nothing, and the window behind shows through again.
TEST(MyStaticText, ANewTextRepaintsNotTheWindowBehindIt) {
    PaintCount behind;
    QWidget window;
    window.resize(240, 60);
    auto* text = new CMyStaticText(&window);
    text->setGeometry(10, 10, 200, 20);
    window.show();
    text->SetText(QString::fromUtf8("Fp/s: 29.97   Bp/f: 1204 · Größe"));
    QCoreApplication::processEvents();
    window.installEventFilter(&behind);
    for (const char* figures : {"Fp/s: 30.00   Bp/f: 1198 · Größe", "Fp/s: 29.50   Bp/f: 1210 · Größe"}) {
        text->SetText(QString::fromUtf8(figures));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(behind.paints, 0) << "the window behind the text was repainted with it";
    text->SetText(QString());
    QCoreApplication::processEvents();
    EXPECT_GT(behind.paints, 0) << "an empty text hides the window behind it";
}

// Each style paints the text as drawn centred (left-aligned in the plain
// style) in the rectangle with the control's font, after a text change too.
TEST(MyStaticText, EachStylePaintsItsTextInItsRectangle) {
    const QString words[] = {QString::fromUtf8("Fp/s: 29.97   Bp/f: 1204"), QString::fromUtf8("Überwachung Süd")};
    for (int style : {1, 2, 0}) {
        CMyStaticText text;
        text.resize(180, 16);
        text.SetStyle(style);
        for (const QString& word : words) {
            text.SetText(word);
            QImage expected(text.size(), QImage::Format_ARGB32_Premultiplied);
            {
                QPainter painter(&expected);
                painter.setFont(text.font());
                const QRect all(QPoint(0, 0), text.size());
                const int centred = Qt::AlignCenter | Qt::TextSingleLine;
                painter.fillRect(all, style == 1   ? QColor(128, 128, 128)
                                      : style == 2 ? QColor(Qt::black)
                                                   : QColor(192, 192, 192));
                painter.setPen(style == 2 ? QColor(0, 255, 0) : QColor(Qt::black));
                painter.drawText(all, style == 0 ? int(Qt::AlignLeft | Qt::AlignVCenter) : centred, word);
                if (style == 1) {
                    painter.setPen(Qt::white);
                    painter.drawText(all.translated(1, 1), centred, word);
                }
            }
            const QImage painted =
                text.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            int differ = 0;
            QPoint first(-1, -1);
            for (int y = 0; y < expected.height(); ++y) {
                for (int x = 0; x < expected.width(); ++x) {
                    if (painted.pixel(x, y) == expected.pixel(x, y)) continue;
                    if (differ++ == 0) first = QPoint(x, y);
                }
            }
            EXPECT_EQ(differ, 0) << "style " << style << ": " << word.toStdString() << ", first at " << first.x()
                                 << "," << first.y() << " of " << painted.width() << "x" << painted.height();
        }
    }
}

TEST(CutTextCtrl, ShowsTheCutTextAndClearsIt) {
    QWidget parent;
    auto* cut = new CCutTextCtrl(8, &parent);
    cut->SetText("/home/operator/event.kiv", "second");
    EXPECT_EQ(cut->text(), "/home/op");
    EXPECT_EQ(cut->FullText(), "/home/operator/event.kiv");
    QMenu* menu = cut->BuildContextMenu(&parent);
    QAction* clear = actionFor(menu, CCutTextCtrl::kCmdClear);
    ASSERT_TRUE(clear->isEnabled());
    clear->trigger();
    EXPECT_TRUE(cut->FullText().isEmpty());
    EXPECT_TRUE(cut->SecondText().isEmpty());
    EXPECT_FALSE(actionFor(cut->BuildContextMenu(&parent), CCutTextCtrl::kCmdClear)->isEnabled());
}
