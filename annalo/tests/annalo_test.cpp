#include "annalo/annalo_ctrl.h"
#include "annalo/annalo_dlg.h"
#include "annalo/annalo_host.h"
#include "annalo/annalo_print.h"
#include "common/ansi_text.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/testing/child_process.h"
#include "tavicore/log_write.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace fs = std::filesystem;
using annalo::CAnnaloDlg;

namespace {

constexpr int kWriters = 4;
constexpr int kEntriesPerWriter = 40;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A log file as the writer lays it out, with entries of our own choosing:
// "index,eventid,date,time,status,flags,user,info" each padded to 121 characters.
std::string writeLog(const std::vector<std::string>& entries, const char* name = "hand.log") {
    std::string text = "VLM\r\n1.0.0\r\nActivities Log\r\n1\r\n" + std::to_string(entries.size()) + "\r\n100\r\n1\r\n0\r\n\r\n";
    for (std::string line : entries) {
        line.resize(121, ' ');
        text += line + "\r\n";
    }
    const std::string path = (platform::homeFolder() / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

std::vector<std::string> rowTexts(const annalo::LogListModel& list, int column) {
    std::vector<std::string> out;
    for (int r = 0; r < list.rowCount(); ++r) out.push_back(list.cell(r, column).toStdString());
    return out;
}

// The control's window placed in a host window, as the viewer program places it.
struct HostedViewer {
    QWidget window;
    CAnnaloHost host;
    CAnnaloDlg* dialog = nullptr;

    HostedViewer() {
        EXPECT_TRUE(host.Create());
        auto* layout = new QVBoxLayout(&window);
        QWidget* placed = host.CreateControlWindow(&window);
        EXPECT_NE(placed, nullptr);
        layout->addWidget(placed);
        dialog = dynamic_cast<CAnnaloDlg*>(placed);
        window.resize(700, 420);
        window.show();
    }
};

// Clicks the viewer's button and chooses `path` in the file dialog it opens.
void chooseFile(HostedViewer& viewer, int buttonId, const std::string& path) {
    uitest::whenModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(files, nullptr);
        files->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(files)->accept();
    });
    QTest::mouseClick(UiControl<QPushButton>(viewer.dialog, buttonId), Qt::LeftButton);
}

class AnnaloTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
        UiSetUnattended(false);
    }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace

// One of the four writers: appends its entries through the engine library's
// log client, as every process of the system does.
VELMOOR_TEST_CHILD(log_writer) {
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    {
        CLogWrite log(platform::homeFolder().string().c_str(), "shared.log", "writer");
        const int writer = std::stoi(args.at(0));
        for (int i = 0; i < kEntriesPerWriter; ++i) {
            const std::string user = "writer" + std::to_string(writer);
            const std::string info = "entry " + std::to_string(i);
            log.AddEntryEx(nullptr, short((writer * 10 + i) % 47), 0, user.c_str(), 0, info.c_str());
        }
    }
    CoUninitialize();
    return 0;
}

TEST_F(AnnaloTest, ListsSortsAndExportsALogWrittenByFourProcesses) {
    std::vector<velmoor::testing::ChildProcess> writers;
    for (int w = 0; w < kWriters; ++w) writers.push_back(velmoor::testing::ChildProcess::start("log_writer", {std::to_string(w)}));
    for (auto& writer : writers) ASSERT_EQ(writer.wait(std::chrono::seconds(120)), 0);
    const std::string path = (platform::homeFolder() / "shared.log").string();

    uitest::Guard guard;
    HostedViewer viewer;
    ASSERT_NE(viewer.dialog, nullptr);
    ASSERT_TRUE(viewer.dialog->HasReader());
    ASSERT_TRUE(viewer.host.ReadLogFile(path));
    const annalo::LogListModel& list = viewer.dialog->List();
    ASSERT_EQ(list.rowCount(), kWriters * kEntriesPerWriter);
    // Every entry of every writer, named by its event's display text.
    std::map<std::string, std::set<std::string>> byUser;
    for (int r = 0; r < list.rowCount(); ++r) byUser[list.cell(r, 3).toStdString()].insert(list.cell(r, 4).toStdString());
    ASSERT_EQ(byUser.size(), std::size_t(kWriters));
    for (const auto& [user, notes] : byUser) EXPECT_EQ(notes.size(), std::size_t(kEntriesPerWriter)) << user;
    // Newest first.
    for (int r = 1; r < list.rowCount(); ++r) {
        EXPECT_GE(list.cell(r - 1, 0) + ' ' + list.cell(r - 1, 1), list.cell(r, 0) + ' ' + list.cell(r, 1)) << r;
    }
    EXPECT_EQ(list.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Event type"));
    // The captions were written back into log.ini for the user to change.
    const std::string ini = (platform::programFolder() / "log.ini").string();
    EXPECT_EQ(platform::iniReadValue(ini, "Names", "Load Log file").value_or(""), "Load Log file");
    uitest::saveScreenshot(&viewer.window, "log_viewer");

    // Exported to a name typed without extension: "<name>.log", in the list's order.
    const std::string exported = (platform::homeFolder() / "export").string();
    chooseFile(viewer, CAnnaloDlg::kSaveAsId, exported);
    const std::string text = readText(exported + ".log");
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("\r\n VELMOOR - LOG FILE\r\n"), std::string::npos);
    EXPECT_NE(text.find("Date:       Time:         Event type:                           User:           Notes:\r\n" +
                        std::string(88, '-') + "\r\n"),
              std::string::npos);
    std::size_t at = text.find(std::string(88, '-') + "\r\n") + 90;
    for (int r = 0; r < list.rowCount(); ++r) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        EXPECT_EQ(line.rfind((list.cell(r, 0) + "  " + list.cell(r, 1) + "      " + list.cell(r, 2)).toStdString(), 0), 0u)
            << line;
        at = end + 2;
    }
    EXPECT_EQ(at, text.size());
}

TEST_F(AnnaloTest, RowsShowDateAndTimeAsTheUserReadsThemNewestFirst) {
    const std::string path = writeLog({
        "1,8,20030727,125822,0,0,alice,armed",
        "2,9,20030727,170102,0,0,bob,disarmed",
        "3,46,20020101,000001,1,0,carol,long ago",
        "4,47,20030726,235959,0,0,dave,unknown event",
        "5,8,20030727,125822,0,12,eve,two-digit flags: no entry",
    });
    uitest::Guard guard;
    HostedViewer viewer;
    viewer.host.ReadLogFile(path);
    const annalo::LogListModel& list = viewer.dialog->List();
    EXPECT_EQ(rowTexts(list, 0), (std::vector<std::string>{"2003-07-27", "2003-07-27", "2003-07-26", "2002-01-01"}));
    EXPECT_EQ(rowTexts(list, 1), (std::vector<std::string>{"17:01:02", "12:58:22", "23:59:59", "00:00:01"}));
    EXPECT_EQ(rowTexts(list, 2),
              (std::vector<std::string>{"System disarm", "System arm", "No description", "Dial Reason"}));
    EXPECT_EQ(rowTexts(list, 3), (std::vector<std::string>{"bob", "alice", "dave", "carol"}));

    // A missing log changes nothing; Refresh reads entries written since.
    viewer.host.ReadLogFile((platform::homeFolder() / "none.log").string());
    EXPECT_EQ(list.rowCount(), 4);
    EXPECT_EQ(viewer.dialog->LogPath(), path);
    writeLog({"1,8,20030727,125822,0,0,alice,armed", "2,10,20040101,080000,0,0,frank,connect"});
    QTest::mouseClick(UiControl<QPushButton>(viewer.dialog, CAnnaloDlg::kRefreshId), Qt::LeftButton);
    EXPECT_EQ(rowTexts(list, 3), (std::vector<std::string>{"frank", "alice"}));

    // Of entries written within one second the later in the file is the newer.
    writeLog({
        "1,8,20240301,101500,0,0,Zo\xC3\xAB,armed",
        "2,9,20240301,101500,0,0,Caf\xC3\xA9 R\xC3\xB6ssli,disarmed",
        "3,8,20240301,101500,0,0,O'Brien \"Depot\",armed again",
        "4,9,20240301,101501,0,0,50% off_store,disarmed again",
    });
    QTest::mouseClick(UiControl<QPushButton>(viewer.dialog, CAnnaloDlg::kRefreshId), Qt::LeftButton);
    EXPECT_EQ(rowTexts(list, 4), (std::vector<std::string>{"disarmed again", "armed again", "disarmed", "armed"}));
    EXPECT_EQ(rowTexts(list, 3), (std::vector<std::string>{"50% off_store", "O'Brien \"Depot\"",
                                                          "Caf\xC3\xA9 R\xC3\xB6ssli", "Zo\xC3\xAB"}));

    // The open button shows the chosen log.
    const std::string other = writeLog({"1,11,20050505,050505,0,0,gina,disconnect"}, "other.LOG");
    chooseFile(viewer, CAnnaloDlg::kOpenId, other);
    EXPECT_EQ(rowTexts(list, 3), (std::vector<std::string>{"gina"}));
}

namespace {

// The rows of `image` within `area` that hold ink (a pixel darker than the
// light grey of a letter's softened edge): from the first to the last.
int inkHeight(const QImage& image, const QRect& area) {
    int first = -1, last = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 200) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The ink height of `text` drawn in `font` with room all round.
int freeInkHeight(const QString& text, const QFont& font) {
    QImage image(400, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(10, 60, text);
    painter.end();
    return inkHeight(image, image.rect());
}

}  // namespace

// The list's rows hold the whole letters of their texts at the list's font:
// the marks over capitals ("Ü", "Ö"), which the font draws above its line
// height, as well as the tails below it.
TEST_F(AnnaloTest, RowsHoldTheMarksOverCapitals) {
    const std::string notes[] = {"JÜRGEN ÖZ", "ÄÖÜ Über Öl", "Gare „Nord“ – Café Jürgen"};
    std::vector<std::string> entries;
    for (int i = 0; i < 3; ++i) {
        entries.push_back(std::to_string(i + 1) + ",13,20240301,10150" + std::to_string(i) + ",0,0,Jürgen Öz," +
                          notes[i]);
    }
    const std::string path = writeLog(entries, "Grüße Öl.log");
    uitest::Guard guard;
    HostedViewer viewer;
    ASSERT_TRUE(viewer.host.ReadLogFile(path));
    auto* view = UiControl<QTreeView>(viewer.dialog, CAnnaloDlg::kListId);
    ASSERT_NE(view, nullptr);
    // No row is current or selected: each is drawn as text on the plain ground.
    view->selectionModel()->clear();
    const QImage shown = view->viewport()->grab().toImage();
    const annalo::LogListModel& list = viewer.dialog->List();
    ASSERT_EQ(list.rowCount(), 3);
    for (int row = 0; row < list.rowCount(); ++row) {
        for (int column : {3, 4}) {
            const QString text = list.cell(row, column);
            SCOPED_TRACE(text.toStdString());
            const QRect cell = view->visualRect(list.index(row, column));
            const QRect onImage(cell.topLeft() * shown.devicePixelRatio(), cell.size() * shown.devicePixelRatio());
            EXPECT_EQ(inkHeight(shown, onImage), freeInkHeight(text, view->font()))
                << "row height " << cell.height();
        }
    }
}

// Entries an older program wrote in 8-bit text and entries in UTF-8 show by
// their letters, as do event names kept in 8-bit text in log.ini; the export
// writes the same letters (as UTF-8), its tabs going by the event's letters.
TEST_F(AnnaloTest, EntriesOfEitherTextShowAndExportByTheirLetters) {
    const std::string ini = (platform::programFolder() / "log.ini").string();
    const std::string armed = ansi_text::ToWindows1252("Scharf – Büro");
    ASSERT_TRUE(platform::iniWriteString(ini, "LogNames", "System arm", armed.c_str()));
    const std::string path = writeLog({
        "1,8,20240301,101500,0,0," + ansi_text::ToWindows1252("Jürgen Œhlschläger") + "," +
            ansi_text::ToWindows1252("Tür offen – 5 €"),
        "2,9,20240301,101501,0,0,Łucja Żółć,Brama północna",
    }, "Dziennik-Łódź.log");
    {
        // Through the log client: texts of more than 30 letters; the user
        // name is then cut again by the log's 30-byte field.
        CLogWrite log(platform::homeFolder().string().c_str(), "other.log", "Recorder");
        log.AddEntryEx(path.c_str(), LOGEVENTID_USER_LOGIN, 0, "Żaneta Łęcka-Żółtowska-Ślązak-Nowak", 0,
                       "Drzwi w łazience źle zamknięte, żółta lampka świeci");
    }
    uitest::Guard guard;
    HostedViewer viewer;
    ASSERT_TRUE(viewer.host.ReadLogFile(path));
    const annalo::LogListModel& list = viewer.dialog->List();
    EXPECT_EQ(rowTexts(list, 2), (std::vector<std::string>{"User login", "System disarm", "Scharf – Büro"}));
    EXPECT_EQ(rowTexts(list, 3),
              (std::vector<std::string>{"Żaneta Łęcka-Żółtowska-", "Łucja Żółć", "Jürgen Œhlschläger"}));
    EXPECT_EQ(rowTexts(list, 4),
              (std::vector<std::string>{"Drzwi w łazience źle zamknięte", "Brama północna", "Tür offen – 5 €"}));
    uitest::saveScreenshot(&viewer.window, "log_viewer_letters");

    const std::string exported = (platform::homeFolder() / "Eksport-Łódź.txt").string();
    chooseFile(viewer, CAnnaloDlg::kSaveAsId, exported);
    const std::string text = readText(exported);
    EXPECT_NE(text.find("      User login\t\t\t\tŻaneta Łęcka-Żółtowska-\tDrzwi w łazience źle zamknięte\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\n2024-03-01  10:15:00      Scharf – Büro\t\t\t\tJürgen Œhlschläger\tTür offen – 5 €\r\n"),
              std::string::npos)
        << text;
}

// Captions the user set in log.ini longer than their 127 bytes are cut between
// letters and shown by their letters, UTF-8 and 8-bit text alike.
TEST_F(AnnaloTest, LongCaptionsShowTheirWholeLetters) {
    std::string cyrillic = "Дата: ";  // 10 bytes, then letters of two bytes
    for (int i = 0; i < 60; ++i) cyrillic += "Ж";
    std::string umlauts = "Benutzer – ";
    for (int i = 0; i < 130; ++i) umlauts += "ü";
    const std::string eightBit = ansi_text::ToWindows1252(umlauts);
    const struct {
        const char* key;
        std::string value;  // as the user wrote it in log.ini
        std::string shown;
    } kCases[] = {
        // Byte 127 falls inside the 59th "Ж": it is left out whole.
        {"Date", cyrillic, std::string(ansi_text::CutUtf8(cyrillic, 126))},
        {"User", eightBit, ansi_text::ToUtf8(eightBit.substr(0, 127))},
        {"Notes", "Uwagi – Łódź", "Uwagi – Łódź"},
        {"Refresh", "Odśwież", "Odśwież"},
    };
    const std::string ini = (platform::programFolder() / "log.ini").string();
    for (const auto& c : kCases) ASSERT_TRUE(platform::iniWriteString(ini, "Names", c.key, c.value.c_str()));
    ASSERT_EQ(kCases[0].shown.size(), 126u);

    uitest::Guard guard;
    HostedViewer viewer;
    ASSERT_NE(viewer.dialog, nullptr);
    const annalo::LogListModel& list = viewer.dialog->List();
    const QString shown[] = {list.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                             list.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
                             list.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(),
                             UiControl<QPushButton>(viewer.dialog, CAnnaloDlg::kRefreshId)->text()};
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].key);
        EXPECT_EQ(shown[i].toStdString(), kCases[i].shown);
    }
    // What the user wrote stays as written.
    EXPECT_EQ(platform::iniReadValue(ini, "Names", "Date").value_or(""), cyrillic);
}

TEST(AnnaloExport, TabsFollowTheEventTypeLength) {
    struct Case {
        int length, tabs;
    };
    const Case cases[] = {{0, 5}, {1, 4}, {13, 4}, {14, 3}, {21, 3}, {22, 2}, {28, 2}, {29, 1}, {99, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(annalo::exportTabs(c.length), c.tabs) << c.length;
    }
}

TEST(AnnaloPrintLayout, EveryPageHoldsARowAndNoPageIsEmpty) {
    const std::vector<int> widths = {80, 80, 220, 98, 150};
    // A page too small for a single row still prints one row a page.
    annalo::PageLayout tiny = annalo::layoutPages(5, widths, QRect(0, 0, 600, 30), 20, 10);
    EXPECT_EQ(tiny.rowsPerPage, 1);
    EXPECT_EQ(tiny.pageCount, 5);
    // A page of ten rows: thirty rows fill three pages, thirty-one take four.
    const QRect area(100, 100, 628, 10 + 21 * 12);
    const annalo::PageLayout exact = annalo::layoutPages(30, widths, area, 20, 10);
    ASSERT_EQ(exact.rowsPerPage, 10);
    EXPECT_EQ(exact.pageCount, 3);
    EXPECT_EQ(annalo::layoutPages(31, widths, area, 20, 10).pageCount, 4);
    EXPECT_EQ(annalo::layoutPages(0, widths, area, 20, 10).pageCount, 0);
    EXPECT_EQ(annalo::pageRows(exact, 3, 30), (std::pair<int, int>{20, 30}));
    // The columns share the printable width in the list's proportions.
    ASSERT_EQ(exact.columnEdges.size(), 6u);
    EXPECT_EQ(exact.columnEdges.front(), 100);
    EXPECT_EQ(exact.columnEdges.back(), 728);
    EXPECT_EQ(exact.columnEdges[1] - exact.columnEdges[0], 80 * 628 / 628);
}

TEST_F(AnnaloTest, PrintedLogIsAPdfWhosePagesRender) {
    std::vector<std::string> entries;
    for (int i = 0; i < 150; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "%d,%d,20240301,%02d%02d%02d,0,0,operator %d,printed entry %d", i + 1, i % 47,
                      10 + i / 60, i % 60, i % 60, i % 4, i);
        entries.push_back(line);
    }
    const std::string path = writeLog(entries);
    uitest::Guard guard(60);
    HostedViewer viewer;
    viewer.host.ReadLogFile(path);
    ASSERT_EQ(viewer.dialog->List().rowCount(), 150);

    const QString folder = QStringLiteral(VELMOOR_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString pdf = folder + QStringLiteral("/log_print.pdf");
    QFile::remove(pdf);
    QPrinter& printer = viewer.dialog->Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    bool asked = false;
    uitest::whenModal([&](QWidget* modal) {
        asked = qobject_cast<QPrintDialog*>(modal) != nullptr;
        static_cast<QDialog*>(modal)->accept();
    });
    QTest::mouseClick(UiControl<QPushButton>(viewer.dialog, CAnnaloDlg::kPrintId), Qt::LeftButton);
    EXPECT_TRUE(asked);
    ASSERT_TRUE(fs::exists(pdf.toStdString()));

    // pdftoppm renders every page.
    const std::string prefix = (folder + QStringLiteral("/log_print_page")).toStdString();
    for (const auto& entry : fs::directory_iterator(folder.toStdString())) {
        if (entry.path().filename().string().rfind("log_print_page", 0) == 0) fs::remove(entry.path());
    }
    const std::string command = "pdftoppm -r 40 -png '" + pdf.toStdString() + "' '" + prefix + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(folder.toStdString())) {
        if (entry.path().filename().string().rfind("log_print_page", 0) != 0) continue;
        ++pages;
        QImage page(QString::fromStdString(entry.path().string()));
        ASSERT_FALSE(page.isNull());
        int dark = 0;
        for (int y = 0; y < page.height(); y += 2) {
            for (int x = 0; x < page.width(); x += 2) dark += qGray(page.pixel(x, y)) < 128;
        }
        EXPECT_GT(dark, 50) << entry.path();  // the grid and the text are there
    }
    EXPECT_GE(pages, 2);  // 150 rows of 8-point text take more than one A4 page

    // Cancelling the dialog prints nothing.
    const QString cancelled = folder + QStringLiteral("/log_print_cancelled.pdf");
    QFile::remove(cancelled);
    printer.setOutputFileName(cancelled);
    uitest::whenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    QTest::mouseClick(UiControl<QPushButton>(viewer.dialog, CAnnaloDlg::kPrintId), Qt::LeftButton);
    EXPECT_FALSE(fs::exists(cancelled.toStdString()));
}

// An export that cannot be written whole (a full disk, as a file size limit
// makes it) leaves the export already under the name as it was, no part of
// the new one beside it, and the user is told why; with room again the new
// export replaces it whole.
// The file dialogs of "Open" and "Save as..." start in the program folder,
// the working folder of the programs, not in whatever folder the viewer was
// started in: a bare name chosen there reads the log of that name in it, and
// exports there ("log.txt" chosen at the start).
TEST_F(AnnaloTest, TheFileDialogsStartInTheProgramFolder) {
    uitest::Guard guard(60);
    const fs::path folder = platform::programFolder();
    const std::string log = writeLog({"1,8,20240301,101500,0,0,Zo\xC3\xAB,T\xC3\xBCr ge\xC3\xB6" "ffnet"});
    fs::copy_file(log, folder / "Wache S\xC3\xBC" "d.log", fs::copy_options::overwrite_existing);
    HostedViewer viewer;
    ASSERT_NE(viewer.dialog, nullptr);
    std::vector<uitest::FileDialogSeen> seen;
    uitest::chooseInNextFileDialog(seen, QString::fromUtf8("Wache S\xC3\xBC" "d.log"));
    QTest::mouseClick(UiControl<QPushButton>(viewer.dialog, CAnnaloDlg::kOpenId), Qt::LeftButton);
    EXPECT_EQ(rowTexts(viewer.dialog->List(), 3), std::vector<std::string>{"Zo\xC3\xAB"});
    uitest::chooseInNextFileDialog(seen, QString::fromUtf8("Protokoll \xE2\x80\x93 M\xC3\xA4rz"));
    QTest::mouseClick(UiControl<QPushButton>(viewer.dialog, CAnnaloDlg::kSaveAsId), Qt::LeftButton);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].folder, folder.string()) << "the open dialog";
    EXPECT_EQ(seen[1].folder, folder.string()) << "the save dialog";
    EXPECT_EQ(seen[1].chosen, (folder / "log.txt").string());
    const std::string text = readText((folder / "Protokoll \xE2\x80\x93 M\xC3\xA4rz.log").string());
    EXPECT_NE(text.find("Zo\xC3\xAB"), std::string::npos) << text;
}

TEST_F(AnnaloTest, AnExportThatCannotBeWrittenWholeKeepsTheOldExport) {
    const std::string log = writeLog({
        "1,8,20240301,101500,0,0,Zo\xC3\xAB,scharf geschaltet",
        "2,9,20240301,101501,0,0,Caf\xC3\xA9 R\xC3\xB6ssli,T\xC3\xBCr ge\xC3\xB6" "ffnet",
    });
    uitest::Guard guard(60);
    HostedViewer viewer;
    viewer.host.ReadLogFile(log);
    ASSERT_EQ(viewer.dialog->List().rowCount(), 2);
    const fs::path folder = platform::homeFolder() / "Ausfuhr Z\xC3\xBCrich";
    fs::create_directories(folder);
    const fs::path exported = folder / "Protokoll \xE2\x80\x9E" "Eingang\xE2\x80\x9C.txt";
    const std::string before = "eine fr\xC3\xBChere Ausfuhr\r\n";
    std::ofstream(exported, std::ios::binary) << before;
    const auto folderHolds = [&folder] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    };
    // The user chooses the name, confirms replacing the file there and reads
    // what the viewer says.
    const auto exportThroughTheButton = [&](bool fullDisk) {
        std::string told;
        bool chosen = false;
        QTimer user;
        user.setInterval(5);
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            if (auto* files = qobject_cast<QFileDialog*>(modal)) {
                if (chosen) return;
                chosen = true;
                files->selectFile(QString::fromStdString(exported.string()));
                // Queued: the question it asks comes up while this timer waits.
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (box->text().contains("already exists")) {
                    box->button(QMessageBox::Yes)->click();
                } else {
                    told = box->text().toStdString();
                    box->close();
                }
            }
        });
        user.start();
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit saved = limit;
        limit.rlim_cur = 64;  // the banner alone is longer
        if (fullDisk) {
            EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        QTest::mouseClick(UiControl<QPushButton>(viewer.dialog, CAnnaloDlg::kSaveAsId), Qt::LeftButton);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        for (int i = 0; i < 50; ++i) QApplication::processEvents();
        return told;
    };

    EXPECT_EQ(exportThroughTheButton(true), std::strerror(EFBIG));
    EXPECT_EQ(readText(exported.string()), before);
    EXPECT_EQ(folderHolds(), std::set<std::string>{exported.filename().string()});

    EXPECT_EQ(exportThroughTheButton(false), "");
    const std::string text = readText(exported.string());
    EXPECT_NE(text.find("\r\n VELMOOR - LOG FILE\r\n"), std::string::npos);
    EXPECT_NE(text.find("Caf\xC3\xA9 R\xC3\xB6ssli\tT\xC3\xBCr ge\xC3\xB6" "ffnet\r\n"), std::string::npos) << text;
    EXPECT_EQ(folderHolds(), std::set<std::string>{exported.filename().string()});
}

// A name typed without an extension exports to "<name>.log": when that file
// exists, the save dialog asks about it by that name before anything is
// written, and a No leaves the earlier export as it was.
TEST_F(AnnaloTest, ATypedNameWithoutExtensionAsksBeforeReplacingItsLogFile) {
    const std::string log = writeLog({"1,8,20240301,101500,0,0,Zo\xC3\xAB,scharf geschaltet"});
    uitest::Guard guard(60);
    HostedViewer viewer;
    viewer.host.ReadLogFile(log);
    ASSERT_EQ(viewer.dialog->List().rowCount(), 1);
    const fs::path folder = platform::homeFolder() / "Ausfuhr M\xC3\xA4rz";
    fs::create_directories(folder);
    const fs::path earlier = folder / "Wache S\xC3\xBC" "d.log";
    const std::string before = "die fr\xC3\xBChere Ausfuhr\r\n";
    std::ofstream(earlier, std::ios::binary) << before;
    const QString typed = QString::fromStdString((folder / "Wache S\xC3\xBC" "d").string());
    {
        uitest::SaveDialogUser user(typed, false);
        QTest::mouseClick(UiControl<QPushButton>(viewer.dialog, CAnnaloDlg::kSaveAsId), Qt::LeftButton);
        EXPECT_TRUE(user.asked.contains(QString::fromUtf8("Wache S\xC3\xBC" "d.log"))) << user.asked.toStdString();
        EXPECT_EQ(user.told.toStdString(), "");
    }
    EXPECT_EQ(readText(earlier.string()), before);
    {
        uitest::SaveDialogUser user(typed, true);
        QTest::mouseClick(UiControl<QPushButton>(viewer.dialog, CAnnaloDlg::kSaveAsId), Qt::LeftButton);
        EXPECT_TRUE(user.asked.contains(QString::fromUtf8("Wache S\xC3\xBC" "d.log"))) << user.asked.toStdString();
    }
    EXPECT_NE(readText(earlier.string()).find("Zo\xC3\xAB"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "Wache S\xC3\xBC" "d"));
}
