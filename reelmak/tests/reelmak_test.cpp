// The AVI exporter's dialog, as a user drives it (file and compressor
// choices answered by the test): an event opens, shows its frame count and
// first picture, and exports to an AVI file that ffprobe counts and ffmpeg
// decodes whole; the range dialog refuses what is out of bounds; a start
// frame after the first is sought; a range of one frame exports that frame
// and an empty range is refused with its reason; an H.263
// event whose first snapshots cannot be decoded starts at its first picture;
// a full-size picture fits; a full disk ends the export with an error and no
// file; a start frame the event does not have is reported; every status
// shows whole at the dialog's size; an export never started, or stopped
// midway, leaves the destination as it was; a film named in a folder that
// does not exist is refused where it is chosen, and so is the event's own
// file, by whichever name; an event that cannot be opened says why beside
// the engine's code. The program itself runs unattended too.

#include "reelmak/reelmak_dlg.h"
#include "reelmak/replo_picture.h"

#include "platform/process.h"
#include "replo/testing/replo_test_support.h"
#include "tavicore/testing/explorer_test_support.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace explorertest;
using namespace reelmak;
using platform::avi::Compressor;
using replotest::decodesWhole;
using replotest::letters;
using replotest::probe;
using uitest::pumpUntil;

namespace {

// The exit code of a program that ended by itself, else -1.
int exitCode(platform::Process& process, DWORD timeoutMs) {
    const platform::ProcessExit end = process.wait(timeoutMs);
    return end.kind == platform::ProcessExit::Kind::Exited ? end.code : -1;
}

// How many films are staged (under hidden ".part." names) in the folder of `film`.
int stagedFilms(const std::string& film) {
    std::error_code error;
    int staged = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(film).parent_path(), error)) {
        if (entry.path().filename().string().rfind(".part.", 0) == 0) ++staged;
    }
    return staged;
}

void answer(QWidget* box, int id) {
    if (auto* button = UiControl<QPushButton>(box, id)) button->click();
}

class Reelmak : public ::testing::Test {
protected:
    void SetUp() override {
        root = replotest::startComAndStorage();
        SetFileDialogHook([this](bool save, QString* path) {
            if (save) ++destinationsAsked;
            const std::string& answer = save ? destination : source;
            if (answer.empty()) return false;
            *path = QString::fromStdString(answer);
            return true;
        });
        SetCompressorHook([this] { return compressor; });
    }
    void TearDown() override {
        dialog.reset();
        SetFileDialogHook({});
        SetCompressorHook({});
        evSetEventsStorageRoot(nullptr);
        CoUninitialize();
    }

    // The dialog with `event` on its command line, once it opened it.
    CReelmakDlg& openWith(const std::string& event, const std::string& avi) {
        destination = avi;
        dialog = std::make_unique<CReelmakDlg>(event);
        dialog->show();
        EXPECT_TRUE(pumpUntil([&] {
            return dialog->Engine().Ready() || !dialog->FieldText(CReelmakDlg::kStatusId).isEmpty();
        }));
        QApplication::processEvents();
        return *dialog;
    }

    bool exportEnds() {
        dialog->OnStart();
        return pumpUntil([&] { return dialog->ExportEnded(); }, std::chrono::seconds(60));
    }

    std::string avi(const char* name) const { return (platform::homeFolder() / name).string(); }

    std::string root;
    std::string source, destination;
    int destinationsAsked = 0;
    std::optional<Compressor> compressor = Compressor::MotionJpeg;
    std::unique_ptr<CReelmakDlg> dialog;
};

TEST(ReelmakAutomation, ReadsDestinationCompressorAndRange) {
    EXPECT_FALSE(ParseAutomation(nullptr));
    EXPECT_FALSE(ParseAutomation(""));
    EXPECT_FALSE(ParseAutomation("/tmp/out.avi"));
    EXPECT_FALSE(ParseAutomation("/tmp/out.avi|Cinepak"));
    EXPECT_FALSE(ParseAutomation("/tmp/out.avi|Motion JPEG|1"));
    EXPECT_FALSE(ParseAutomation("/tmp/out.avi|Motion JPEG|a|2"));
    const auto plain = ParseAutomation("/tmp/out.avi|motion jpeg");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->destination, "/tmp/out.avi");
    EXPECT_EQ(plain->compressor, Compressor::MotionJpeg);
    EXPECT_FALSE(plain->from);
    const auto ranged = ParseAutomation("/tmp/out.avi|Full frames (uncompressed)|2|5");
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->compressor, Compressor::Uncompressed);
    EXPECT_EQ(*ranged->from, 2);
    EXPECT_EQ(*ranged->to, 5);
    for (const auto& info : platform::avi::Compressors()) EXPECT_EQ(CompressorNamed(info.name), info.id);
    // A folder takes the event's folder and file names.
    const auto folder = ParseAutomation("/tmp/exports/|Motion JPEG");
    ASSERT_TRUE(folder);
    EXPECT_EQ(AutomationDestination(*folder, "/s/Camera_0/Automatic_Trigger/Event_4.trg"),
              "/tmp/exports/Automatic_Trigger-Event_4.avi");
    EXPECT_EQ(AutomationDestination(*plain, "/s/Camera_0/Automatic_Trigger/Event_4.trg"), "/tmp/out.avi");
}

TEST_F(Reelmak, AnEventOpensAndExportsWholeToAFileThatDecodes) {
    uitest::Guard guard(120);
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 6, true, 0, 64, 48);
    const std::string out = avi("whole.avi");
    CReelmakDlg& dlg = openWith(event, out);
    ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
    EXPECT_EQ(dlg.windowTitle(), "Quennel AVI Creator");
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kSourceId).toStdString(), event);
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kDestinationId).toStdString(), out);
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kFramesId), "000006");
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kIndexId), "000000");  // the first still is kept
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kStartFrameId), "000000");
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kFinishFrameId), "000006");
    EXPECT_EQ(dlg.Progress()->maximum(), 6);
    // The engine painted the first picture into the picture control.
    ASSERT_TRUE(pumpUntil([&] { return dlg.Picture()->PicturesPainted() > 0; }));
    EXPECT_EQ(dlg.Picture()->Image().size(), QSize(64, 48));
    EXPECT_TRUE(UiControl<QPushButton>(&dlg, CReelmakDlg::kStartId)->isEnabled());
    // The window menu holds the about box.
    ASSERT_EQ(dlg.actions().size(), 1);
    EXPECT_EQ(dlg.actions().front()->text(), "&About reelmak...");
    std::string about;
    uitest::whenModal([&about](QWidget* box) {
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) about = label->text().toStdString();
        answer(box, IDOK);
    });
    dlg.actions().front()->trigger();
    EXPECT_EQ(about, "Quennel AVI Creator, version 1.0");
    // Enter and Escape close nothing.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());

    ASSERT_TRUE(exportEnds());
    EXPECT_EQ(dlg.LastStatus(), kStatusDone);
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kStatusId), "Done");
    EXPECT_EQ(dlg.Engine().Written(), 6);
    EXPECT_EQ(dlg.Progress()->value(), 6);
    EXPECT_FALSE(UiControl<QPushButton>(&dlg, CReelmakDlg::kStartId)->isEnabled());  // open again to export again
    uitest::saveScreenshot(&dlg, "reelmak");
    // The file is whole as soon as the export is done.
    EXPECT_EQ(probe(out), "mjpeg,64,48,6");
    std::string said;
    EXPECT_TRUE(decodesWhole(out, &said)) << said;
    EXPECT_EQ(stagedFilms(out), 0);
}

TEST_F(Reelmak, TheRangeDialogAcceptsOnlyARangeWithinTheEvent) {
    uitest::Guard guard(120);
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 5);
    CReelmakDlg& dlg = openWith(event, avi("range.avi"));
    ASSERT_TRUE(dlg.Engine().Ready());

    CConfigureDlg range(&dlg, dlg.Engine().FromFrame(), dlg.Engine().ToFrame(), dlg.Engine().FirstIndex(),
                        dlg.Engine().FrameCount());
    EXPECT_EQ(range.FromEdit()->text(), "0");
    EXPECT_EQ(range.ToEdit()->text(), "5");
    // Digits only, leading zeros removed, at most 9999999.
    range.FromEdit()->selectAll();
    QTest::keyClicks(range.FromEdit(), "0x2");
    EXPECT_EQ(range.FromEdit()->text(), "2");
    range.ToEdit()->selectAll();
    QTest::keyClicks(range.ToEdit(), "99999999");
    EXPECT_EQ(range.ToEdit()->text(), "9999999");
    // Out of the event: the box, and the fields back at the event's limits.
    std::string said;
    uitest::whenModal([&said](QWidget* box) {
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) said = label->text().toStdString();
        answer(box, IDOK);
    });
    range.accept();
    EXPECT_EQ(said, "Error in configuration resetting to default values");
    EXPECT_EQ(range.FromEdit()->text(), "0");
    EXPECT_EQ(range.ToEdit()->text(), "5");
    EXPECT_NE(range.result(), QDialog::Accepted);
    // A reversed range is refused too.
    range.FromEdit()->setText("4");
    range.ToEdit()->setText("3");
    uitest::whenModal([](QWidget* box) { answer(box, IDOK); });
    range.accept();
    EXPECT_EQ(range.FromEdit()->text(), "0");

    // Through the Configure button: frames 2 to 4 (two frames), sought first.
    uitest::whenModal([](QWidget* configure) {
        auto* from = UiControl<QLineEdit>(configure, CConfigureDlg::kFromId);
        auto* to = UiControl<QLineEdit>(configure, CConfigureDlg::kToId);
        from->setText("2");
        to->setText("4");
        answer(configure, IDOK);
    });
    dlg.OnConfigure();
    ASSERT_TRUE(pumpUntil([&] { return dlg.FieldText(CReelmakDlg::kStartFrameId) == "000002"; }));
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kFinishFrameId), "000004");
    EXPECT_EQ(dlg.Progress()->maximum(), 2);
    std::vector<QString> statuses;
    auto* status = UiControl<QTextEdit>(&dlg, CReelmakDlg::kStatusId);
    QObject::connect(status, &QTextEdit::textChanged, [&statuses, status] { statuses.push_back(status->toPlainText()); });
    ASSERT_TRUE(exportEnds());
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), "Seek to start frame");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), QString("Exporting")), statuses.end());
    EXPECT_EQ(statuses.back(), "Done");
    EXPECT_EQ(dlg.Engine().Written(), 2);
    EXPECT_EQ(probe(avi("range.avi")), "mjpeg,32,24,2");
}

TEST_F(Reelmak, AMissingStartFrameIsReported) {
    uitest::Guard guard(120);
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    // A start the event does not have: the engine goes once round and stops.
    CReelmakDlg& dlg = openWith(event, avi("nostart.avi"));
    ASSERT_TRUE(dlg.Engine().Ready());
    dlg.Engine().SetRange(7, 9);
    ASSERT_TRUE(exportEnds());
    EXPECT_EQ(dlg.LastStatus(), kStatusNoStartFrame);
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kStatusId).toStdString(), ExportStatusText(kStatusNoStartFrame));
    EXPECT_EQ(dlg.Engine().Written(), 0);
}

namespace {

// True when a text field shows its whole text: a one-line field does not
// scroll it (at the end of the text the cursor stands the text's width right
// of where it stands at its start), a field of lines has nothing to scroll to.
bool showsWhole(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        const auto cursorAt = [line](int position) {
            line->setCursorPosition(position);
            line->grab();  // lays the text out as a paint does
            return line->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        };
        const int start = cursorAt(0);
        return cursorAt(int(line->text().size())) - start >= line->fontMetrics().horizontalAdvance(line->text()) - 1;
    }
    auto* lines = qobject_cast<QTextEdit*>(field);
    return lines != nullptr && lines->verticalScrollBar()->maximum() == 0 &&
           lines->horizontalScrollBar()->maximum() == 0;
}

}  // namespace

// Every status shows whole in the status line at the dialog's own size: an
// export that ended early, as a user sees it, each other status an export
// reports, and a long reason an event could not be opened.
TEST_F(Reelmak, EveryStatusShowsWholeAtTheDialogsSize) {
    uitest::Guard guard(120);
    const std::string event = replotest::storeQuadrantEvent(1, 4);
    CReelmakDlg& dlg = openWith(event, avi("früh zu Ende.avi"));
    ASSERT_TRUE(dlg.Engine().Ready());
    dlg.Engine().SetRange(0, 9);  // the finish frame lies past the event's last
    ASSERT_TRUE(exportEnds());
    ASSERT_EQ(dlg.LastStatus(), kStatusPastEnd);
    QWidget* status = UiControl<QWidget>(&dlg, CReelmakDlg::kStatusId);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kStatusId).toStdString(), ExportStatusText(kStatusPastEnd));
    EXPECT_TRUE(showsWhole(status)) << status->width() << " pixels";
    // Each status an export reports, in the same line of the same dialog.
    auto* lines = qobject_cast<QTextEdit*>(status);
    ASSERT_NE(lines, nullptr);
    const int width = dlg.width();
    for (LPARAM value = kStatusSeeking; value <= kStatusPastEnd; ++value) {
        lines->setPlainText(QString::fromLatin1(ExportStatusText(value)));
        QApplication::processEvents();
        EXPECT_TRUE(showsWhole(status)) << ExportStatusText(value);
    }
    EXPECT_EQ(dlg.width(), width);

    // The AVI file cannot be started in a folder that is not there: the
    // reason names the file in full, and the line takes the lines it needs
    // within the dialog's width.
    const fs::path missing = platform::homeFolder() / "ein Ordner, den es nicht gibt" / "Überwachung vom Eingang.avi";
    CReelmakDlg& failed = openWith(event, missing.string());
    EXPECT_FALSE(failed.Engine().Ready());
    QApplication::processEvents();
    const QString reason = failed.FieldText(CReelmakDlg::kStatusId);
    EXPECT_TRUE(reason.startsWith("Not opened: the AVI file cannot be started")) << reason.toStdString();
    EXPECT_TRUE(showsWhole(UiControl<QWidget>(&failed, CReelmakDlg::kStatusId))) << reason.toStdString();
    EXPECT_EQ(failed.width(), width);
}

// An event filed under folders whose names run far past 260 bytes of
// two-byte letters opens, and its film lands under exactly the name chosen
// there, whole.
TEST_F(Reelmak, AnEventAndItsFilmUnderLongNamesOfTwoByteLettersKeepTheirWholeNames) {
    uitest::Guard guard(120);
    const fs::path folder = platform::homeFolder() / ("Aufnahmen " + letters("\xC3\xB6", 110)) /
                            ("Einfahrt S\xC3\xBC" "d " + letters("\xC3\xA4", 110));
    fs::create_directories(folder);
    const fs::path event = folder / "Ereignis vom Tor.trg";
    fs::copy_file(storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 6, true, 0, 64, 48), event);
    const fs::path out = folder / ("Film \xE2\x80\x9E" + letters("\xC3\xA9", 30) + "\xE2\x80\x9C.avi");
    ASSERT_GT(out.string().size(), 2 * MAX_PATH);
    CReelmakDlg& dlg = openWith(event.string(), out.string());
    ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kSourceId).toStdString(), event.string());
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kDestinationId).toStdString(), out.string());
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kFramesId), "000006");
    ASSERT_TRUE(exportEnds());
    EXPECT_EQ(dlg.LastStatus(), kStatusDone);
    EXPECT_EQ(probe(out.string()), "mjpeg,64,48,6");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{event.filename().string(), out.filename().string()}));
}

// Every compressor the exporter offers gives the event's pictures upright:
// ffmpeg decodes each file to the pictures the event holds, top row at the
// top, the uncompressed one to the very same bytes.
TEST_F(Reelmak, EveryCompressorExportsTheEventsPicturesUpright) {
    uitest::Guard guard(120);
    const std::string event = replotest::storeQuadrantEvent(1, 3);
    for (const platform::avi::CompressorInfo& info : platform::avi::Compressors()) {
        SCOPED_TRACE(info.name);
        compressor = info.id;
        const std::string out = avi(("Bild-" + std::string(info.fourcc).substr(0, 3) + "-aufrecht.avi").c_str());
        CReelmakDlg& dlg = openWith(event, out);
        ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
        ASSERT_TRUE(exportEnds());
        EXPECT_EQ(dlg.LastStatus(), kStatusDone);
        const auto pictures = replotest::decodedPictures(out, 64, 48);
        ASSERT_EQ(pictures.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            if (info.id == Compressor::Uncompressed) {
                EXPECT_TRUE(pictures[std::size_t(k)] == replotest::quadrantRgb(64, 48, k))
                    << "picture " << k << " off by up to " << replotest::quadrantDistance(pictures[std::size_t(k)], 64, 48, k);
            } else {
                EXPECT_LE(replotest::quadrantDistance(pictures[std::size_t(k)], 64, 48, k), 24) << "picture " << k;
            }
        }
    }
}

// The header of an event file as it lies on the disk.
tagEventHeader headerOnDisk(const std::string& path) {
    tagEventHeader header{};
    const std::vector<BYTE> bytes = eventtest::readBytes(path);
    if (bytes.size() >= sizeof header) std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// Whether the file decodes to test pictures `first` onwards, byte for byte.
void expectPicturesFrom(const std::string& avi, int first, std::size_t count) {
    const auto pictures = replotest::decodedPictures(avi, 64, 48);
    ASSERT_EQ(pictures.size(), count);
    for (std::size_t k = 0; k < count; ++k) {
        EXPECT_TRUE(pictures[k] == replotest::quadrantRgb(64, 48, first + int(k)))
            << "picture " << k << " is not test picture " << first + int(k);
    }
}

// A recording whose ring went round keeps its newest pictures, the oldest of
// them in the middle of the file, their snapshot indexes starting again at 0
// after the wrap: the export holds every one, in the order they were
// recorded, and the range dialog spans them all.
TEST_F(Reelmak, AWrappedEventExportsEveryPictureItHoldsInTimeOrder) {
    uitest::Guard guard(120);
    // 100 pictures in rings of 60: the event keeps 40 to 59 of the first ring
    // (indexes 40 to 59), then 60 to 99 of the second (indexes 0 to 39).
    const std::string event = replotest::storeQuadrantEvent(1, 100, 60);
    const tagEventHeader header = headerOnDisk(event);
    ASSERT_EQ(DWORD{header.dwWrapped}, 1u);
    ASSERT_EQ(DWORD{header.dwEarliestIndex}, 40u);
    ASSERT_EQ(DWORD{header.dwSnapShotNum}, 60u);
    compressor = Compressor::Uncompressed;
    const std::string out = avi("Ringüberlauf.avi");
    CReelmakDlg& dlg = openWith(event, out);
    ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kFramesId).toStdString(), "000060");
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kIndexId).toStdString(), "000000");
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kStartFrameId).toStdString(), "000000");
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kFinishFrameId).toStdString(), "000060");
    // The range dialog offers the whole event and takes it.
    {
        CConfigureDlg range(&dlg, dlg.Engine().FromFrame(), dlg.Engine().ToFrame(), dlg.Engine().FirstIndex(),
                            dlg.Engine().FrameCount());
        EXPECT_EQ(range.FromEdit()->text().toStdString(), "0");
        EXPECT_EQ(range.ToEdit()->text().toStdString(), "60");
        range.accept();
        EXPECT_EQ(range.result(), QDialog::Accepted);
    }

    ASSERT_TRUE(exportEnds());
    EXPECT_EQ(dlg.LastStatus(), kStatusDone);
    EXPECT_EQ(dlg.Engine().Written(), 60);
    expectPicturesFrom(out, 40, 60);

    // Parts of it: across the wrap, places 15 to 25 are pictures 55 to 64; a
    // range past the latest picture ends there, said so, and does not come
    // round to the earliest again.
    struct Part {
        LONG from, to;
        LPARAM status;
        int firstPicture;
        std::size_t pictures;
    };
    for (const Part& p : {Part{15, 25, kStatusDone, 55, 10}, Part{50, 70, kStatusPastEnd, 90, 10}}) {
        SCOPED_TRACE(p.from);
        const std::string part = avi(("Teilstück-" + std::to_string(p.from) + ".avi").c_str());
        openWith(event, part);
        ASSERT_TRUE(dialog->Engine().Ready());
        dialog->Engine().SetRange(p.from, p.to);
        ASSERT_TRUE(exportEnds());
        EXPECT_EQ(dialog->LastStatus(), p.status);
        EXPECT_EQ(dialog->FieldText(CReelmakDlg::kStatusId).toStdString(), ExportStatusText(p.status));
        EXPECT_EQ(dialog->Engine().Written(), LONG(p.pictures));
        expectPicturesFrom(part, p.firstPicture, p.pictures);
    }
}

// The finish frame is the first one not exported: a range whose finish is
// one after its start exports that one frame (ffprobe counts one, and it is
// that picture), wherever it lies; a range whose finish is not after its
// start holds no frame and is refused with its reason and no film, by the
// engine, by the range dialog (which stays open with the range as typed)
// and by the program run unattended.
TEST_F(Reelmak, ARangeOfOneFrameExportsThatFrameAndAnEmptyRangeIsRefused) {
    uitest::Guard guard(180);
    const std::string event = replotest::storeQuadrantEvent(1, 6);
    compressor = Compressor::Uncompressed;
    struct Range {
        LONG from, to;
        LPARAM status;
    };
    for (const Range& r : {Range{0, 1, kStatusDone}, Range{3, 4, kStatusDone}, Range{5, 6, kStatusDone},
                           Range{3, 3, kStatusEmptyRange}, Range{0, 0, kStatusEmptyRange},
                           Range{4, 2, kStatusEmptyRange}}) {
        SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to));
        const std::string film =
            avi(("Bild Nr. " + std::to_string(r.from) + "-" + std::to_string(r.to) + " ä.avi").c_str());
        openWith(event, film);
        ASSERT_TRUE(dialog->Engine().Ready());
        dialog->Engine().SetRange(r.from, r.to);
        ASSERT_TRUE(exportEnds());
        EXPECT_EQ(dialog->LastStatus(), r.status);
        EXPECT_EQ(dialog->FieldText(CReelmakDlg::kStatusId).toStdString(), ExportStatusText(r.status));
        if (r.status == kStatusDone) {
            EXPECT_EQ(dialog->Engine().Written(), 1);
            EXPECT_EQ(probe(film), "rawvideo,64,48,1");
            expectPicturesFrom(film, int(r.from), 1);
        } else {
            EXPECT_EQ(dialog->Engine().Written(), 0);
            EXPECT_FALSE(fs::exists(film));
            EXPECT_EQ(stagedFilms(film), 0);
        }
    }
    EXPECT_NE(std::string(ExportStatusText(kStatusEmptyRange)).find("holds no frame"), std::string::npos);

    // The range dialog: a range of no frame is refused with its reason, the
    // dialog open and the range as typed; one of one frame is taken.
    openWith(event, avi("Dialog.avi"));
    ASSERT_TRUE(dialog->Engine().Ready());
    CConfigureDlg range(dialog.get(), 0, 6, 0, 6);
    range.FromEdit()->setText("2");
    range.ToEdit()->setText("2");
    std::string said;
    uitest::whenModal([&said](QWidget* box) {
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) said = label->text().toStdString();
        answer(box, IDOK);
    });
    range.accept();
    EXPECT_NE(said.find("From frame 2 to frame 2 holds no frame"), std::string::npos) << said;
    EXPECT_NE(range.result(), QDialog::Accepted);
    EXPECT_EQ(range.FromEdit()->text(), "2");
    EXPECT_EQ(range.ToEdit()->text(), "2");
    range.ToEdit()->setText("3");
    range.accept();
    EXPECT_EQ(range.result(), QDialog::Accepted);

    // The program run unattended: an empty range ends with 1, says why, and
    // leaves no film; a range of one frame gives a film of that frame.
    const std::string program = (platform::executableFolder() / "reelmak").string();
    for (const Range& r : {Range{2, 2, kStatusEmptyRange}, Range{2, 3, kStatusDone}}) {
        SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to));
        const std::string film = avi(("unbeaufsichtigt " + std::to_string(r.to) + " ö.avi").c_str());
        const replotest::Ran ran = replotest::run(
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM VELMOOR_REELMAK_AUTO='" + film +
            "|Full frames (uncompressed)|" + std::to_string(r.from) + "|" + std::to_string(r.to) + "' '" + program +
            "' '" + event + "'");
        ASSERT_TRUE(WIFEXITED(ran.status)) << ran.out;
        if (r.status == kStatusDone) {
            EXPECT_EQ(WEXITSTATUS(ran.status), 0) << ran.out;
            EXPECT_EQ(probe(film), "rawvideo,64,48,1");
            expectPicturesFrom(film, 2, 1);
        } else {
            EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.out;
            EXPECT_NE(ran.out.find(ExportStatusText(kStatusEmptyRange)), std::string::npos) << ran.out;
            EXPECT_FALSE(fs::exists(film));
        }
    }
}

// A recorder killed mid-way leaves its event with the header of its creation,
// which counts no frame, before the pictures it wrote: the export holds those
// pictures. An event without any picture is refused with the reason, and no
// file is made.
TEST_F(Reelmak, AKilledRecordingExportsThePicturesItLeft) {
    uitest::Guard guard(120);
    const std::string event = replotest::killedRecording(2, 7);
    ASSERT_EQ(DWORD{headerOnDisk(event).dwSnapShotNum}, 0u);
    compressor = Compressor::Uncompressed;
    const std::string out = avi("abgebrochene Aufnahme.avi");
    CReelmakDlg& dlg = openWith(event, out);
    ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kFramesId).toStdString(), "000007");
    ASSERT_TRUE(exportEnds());
    EXPECT_EQ(dlg.LastStatus(), kStatusDone);
    EXPECT_EQ(dlg.Engine().Written(), 7);
    expectPicturesFrom(out, 0, 7);

    const std::string empty = replotest::killedRecording(3, 0);
    const std::string nothing = avi("nichts aufgenommen.avi");
    openWith(empty, nothing);
    EXPECT_FALSE(dialog->Engine().Ready());
    EXPECT_EQ(dialog->FieldText(CReelmakDlg::kStatusId).toStdString(), "Not opened: the event holds no frames");
    EXPECT_FALSE(UiControl<QPushButton>(dialog.get(), CReelmakDlg::kStartId)->isEnabled());
    EXPECT_FALSE(fs::exists(nothing));
    EXPECT_EQ(stagedFilms(nothing), 0);
}

// A closed event damaged on disk, under a non-ASCII name: the export takes
// the frames the file really holds, in order, never comes round to the
// earliest again, and says the file is damaged instead of "Done". A sound
// copy, and one whose latest offset alone is off but which holds every frame
// it counts, export whole as before.
TEST_F(Reelmak, ADamagedEventExportsTheFramesItHoldsAndSaysItIsDamaged) {
    uitest::Guard guard(180);
    using replotest::Damage;
    struct Case {
        const char* what;
        Damage damage;
        LONG held;
        LPARAM status;
    };
    const Case cases[] = {
        {"sound", Damage::None, 5, kStatusDone},
        {"counts more", Damage::CountsMore, 5, kStatusDamagedEnd},
        {"cut short", Damage::CutShort, 3, kStatusDamagedEnd},
        {"latest past the end", Damage::LatestPastEnd, 5, kStatusDone},
        {"index comes round", Damage::IndexComesRound, 3, kStatusDamagedEnd},
    };
    const std::string recorded = replotest::storeQuadrantEvent(1, 5);
    compressor = Compressor::Uncompressed;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const std::string event =
            replotest::damagedCopy(recorded, "Überwachung Tür " + std::to_string(n) + ".trg", c.damage);
        const std::string out = avi(("Ausfuhr Tür " + std::to_string(n) + ".avi").c_str());
        CReelmakDlg& dlg = openWith(event, out);
        ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
        QApplication::processEvents();
        const bool damaged = c.status == kStatusDamagedEnd;
        EXPECT_EQ(dlg.Engine().Damaged(), damaged);
        EXPECT_EQ(dlg.FieldText(CReelmakDlg::kFramesId).toStdString(), QString::asprintf("%06ld", long(c.held)).toStdString());
        EXPECT_EQ(dlg.FieldText(CReelmakDlg::kStatusId).toStdString(), damaged ? ExportStatusText(kStatusDamaged) : "");
        EXPECT_EQ(dlg.Engine().ToFrame(), c.held);
        ASSERT_TRUE(exportEnds());
        EXPECT_EQ(dlg.LastStatus(), c.status);
        EXPECT_EQ(dlg.FieldText(CReelmakDlg::kStatusId).toStdString(), ExportStatusText(c.status));
        EXPECT_EQ(dlg.Engine().Written(), c.held);
        expectPicturesFrom(out, 0, std::size_t(c.held));
    }
}

// A recording whose ring went round, closed with a header that counts more
// frames than the file holds: the export writes the pictures it keeps once,
// from the earliest in the middle of the file to the latest, never coming
// round to the earliest again, and says the file is damaged.
TEST_F(Reelmak, AWrappedEventThatCountsMoreExportsEachPictureOnce) {
    uitest::Guard guard(120);
    // 14 pictures in rings of 10: the event keeps pictures 4 to 13.
    const std::string recorded = replotest::storeQuadrantEvent(1, 14, 10);
    const std::string event =
        replotest::damagedCopy(recorded, "Ring Pförtner zählt mehr.trg", replotest::Damage::CountsMore);
    ASSERT_EQ(DWORD{headerOnDisk(event).dwSnapShotNum}, 16u);
    compressor = Compressor::Uncompressed;
    const std::string out = avi("Ring zählt mehr.avi");
    CReelmakDlg& dlg = openWith(event, out);
    ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
    EXPECT_TRUE(dlg.Engine().Damaged());
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kFramesId).toStdString(), "000010");
    ASSERT_TRUE(exportEnds());
    EXPECT_EQ(dlg.LastStatus(), kStatusDamagedEnd);
    EXPECT_EQ(dlg.Engine().Written(), 10);
    expectPicturesFrom(out, 4, 10);
}

// The first snapshots of an H.263 event cannot be decoded: the opening goes
// on to the first picture, and the export writes from there to the end.
TEST_F(Reelmak, AnH263EventStartsAtItsFirstDecodablePicture) {
    uitest::Guard guard(120);
    const std::string event = replotest::h263Movie(6, 1, 2);
    compressor = Compressor::Uncompressed;
    CReelmakDlg& dlg = openWith(event, avi("movie.avi"));
    ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kFramesId), "000008");
    EXPECT_EQ(dlg.Engine().FirstIndex(), 2);
    EXPECT_EQ(dlg.FieldText(CReelmakDlg::kStartFrameId), "000002");
    ASSERT_TRUE(exportEnds());
    EXPECT_EQ(dlg.LastStatus(), kStatusDone);
    EXPECT_EQ(probe(avi("movie.avi")), "rawvideo,176,144,6");
    EXPECT_TRUE(decodesWhole(avi("movie.avi")));
}

// A 720 x 576 picture and its header fit the exporter's buffer; a larger one
// is refused with a reason, and nothing is written.
TEST_F(Reelmak, AFullSizePictureFitsAndALargerOneIsRefused) {
    uitest::Guard guard(120);
    const std::string full = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 2, true, 0, 720, 576);
    compressor = Compressor::Mpeg4;
    CReelmakDlg& dlg = openWith(full, avi("full.avi"));
    ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
    ASSERT_TRUE(exportEnds());
    EXPECT_EQ(dlg.LastStatus(), kStatusDone);
    EXPECT_EQ(probe(avi("full.avi")), "mpeg4,720,576,2");

    const std::string large = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 2, at(8, 0, 0), 2, true, 0, 736, 576);
    openWith(large, avi("large.avi"));
    EXPECT_FALSE(dialog->Engine().Ready());
    EXPECT_NE(dialog->FieldText(CReelmakDlg::kStatusId).indexOf("larger than 720 x 576"), -1)
        << dialog->FieldText(CReelmakDlg::kStatusId).toStdString();
    EXPECT_FALSE(fs::exists(avi("large.avi")));
    // A cancelled compressor choice opens nothing either.
    compressor.reset();
    openWith(full, avi("cancelled.avi"));
    EXPECT_FALSE(dialog->Engine().Ready());
    EXPECT_FALSE(fs::exists(avi("cancelled.avi")));
    EXPECT_EQ(stagedFilms(avi("cancelled.avi")), 0);
}

// The disk fills during the export: an error, and no file under the name.
TEST_F(Reelmak, AFullDiskEndsTheExportWithAnErrorAndNoFile) {
    uitest::Guard guard(120);
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 30, true, 0, 64, 48);
    compressor = Compressor::Uncompressed;
    const std::string out = avi("fills.avi");
    CReelmakDlg& dlg = openWith(event, out);
    ASSERT_TRUE(dlg.Engine().Ready());
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit saved = limit;
    limit.rlim_cur = 60000;  // room for a few pictures only
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool ended = exportEnds();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_TRUE(ended);
    EXPECT_EQ(dlg.LastStatus(), kStatusWriteFailed);
    EXPECT_NE(dlg.FieldText(CReelmakDlg::kStatusId).indexOf("failed"), -1);
    EXPECT_LT(dlg.Engine().Written(), 30);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(stagedFilms(out), 0);
}

// An export opened and never started writes nothing: the file already under
// the destination's name stays as it was, whether the dialog closes or another
// event is opened, and no part of a file is left.
TEST_F(Reelmak, AnExportNeverStartedLeavesTheDestinationAsItWas) {
    uitest::Guard guard(120);
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3, true, 0, 64, 48);
    const std::string kept = avi("kept.avi");
    const std::string other = avi("other.avi");
    const auto write = [](const std::string& path) { std::ofstream(path) << "an earlier film"; };
    const auto content = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    write(kept);
    write(other);
    CReelmakDlg& dlg = openWith(event, kept);
    ASSERT_TRUE(dlg.Engine().Ready());
    destination = other;
    dlg.ChooseAndOpen(QString::fromStdString(event));  // another opening
    ASSERT_TRUE(dlg.Engine().Ready());
    EXPECT_TRUE(content(kept) == "an earlier film");
    EXPECT_EQ(stagedFilms(kept), 1) << "the first opening's film was left beside the one now open";
    dialog.reset();  // the dialog closes
    EXPECT_TRUE(content(other) == "an earlier film");
    EXPECT_EQ(stagedFilms(other), 0);
}

// The progress bar shows how far an export went and is never busy: a bar of
// no range shows Qt's busy stripes, which tell of work going on where none
// is. Not before the first event, not when an event of no frames is refused
// (after a sound one or as the first), and not when an empty range is
// refused, where the bar stays empty.
TEST_F(Reelmak, TheProgressBarShowsNoBusyStripesWhereNothingRuns) {
    uitest::Guard guard(120);
    const auto notBusy = [](const QProgressBar* bar) { return bar->maximum() > bar->minimum(); };
    const std::string sound = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    const std::string empty = replotest::killedRecording(4, 0);

    dialog = std::make_unique<CReelmakDlg>(std::string());
    dialog->show();
    QApplication::processEvents();
    EXPECT_TRUE(notBusy(dialog->Progress()));
    EXPECT_EQ(dialog->Progress()->value(), 0);

    struct Case {
        const char* what;
        bool soundFirst;
    };
    for (const Case c : {Case{"refused first", false}, Case{"refused after a sound event", true}}) {
        SCOPED_TRACE(c.what);
        CReelmakDlg& dlg = openWith(c.soundFirst ? sound : empty, avi("leer – nichts.avi"));
        if (c.soundFirst) {
            ASSERT_TRUE(dlg.Engine().Ready());
            dlg.ChooseAndOpen(QString::fromStdString(empty));
            QApplication::processEvents();
        }
        ASSERT_FALSE(dlg.Engine().Ready());
        EXPECT_EQ(dlg.FieldText(CReelmakDlg::kStatusId).toStdString(), "Not opened: the event holds no frames");
        EXPECT_TRUE(notBusy(dlg.Progress()));
        EXPECT_EQ(dlg.Progress()->value(), 0);
    }

    CReelmakDlg& dlg = openWith(sound, avi("leerer Bereich.avi"));
    ASSERT_TRUE(dlg.Engine().Ready());
    dlg.Engine().SetRange(2, 2);
    QApplication::processEvents();
    EXPECT_TRUE(notBusy(dlg.Progress()));
    EXPECT_EQ(dlg.Progress()->value(), 0);
    ASSERT_TRUE(exportEnds());
    EXPECT_EQ(dlg.LastStatus(), kStatusEmptyRange);
    EXPECT_TRUE(notBusy(dlg.Progress()));
    EXPECT_EQ(dlg.Progress()->value(), 0);
}

// An export stopped midway, by Exit (the dialog then closes) or by opening
// another event, leaves no film under the destination's name that could pass
// for the whole event: a file already there stays as it was, and no part of a
// file is left. The stop comes once the first frame is written, with the
// event's other frames still to go.
TEST_F(Reelmak, AnExportStoppedMidwayLeavesNoFilmThatPassesForTheWholeEvent) {
    uitest::Guard guard(240);
    constexpr int kFrames = 300;
    const std::string event =
        storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), kFrames, true, 0, 352, 288);
    const std::string other = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 1, 2, at(9, 0, 0), 2);
    const auto content = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* name;
        bool earlierFilm;  // the destination already holds a file
        bool byExit;       // else by opening another event
    };
    const Case cases[] = {
        {"Schließfach – Kamera 2.avi", false, true},
        {"Straße Süd.avi", true, true},
        {"Gare „Nord“.avi", false, false},
        {"Zürich €.avi", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = avi(c.name);
        fs::remove(out);
        if (c.earlierFilm) std::ofstream(out) << "an earlier film";
        CReelmakDlg& dlg = openWith(event, out);
        ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
        dlg.OnStart();
        ASSERT_TRUE(pumpUntil([&] { return dlg.Engine().Written() > 0 || dlg.ExportEnded(); }));
        ASSERT_FALSE(dlg.ExportEnded());
        ASSERT_LT(dlg.Engine().Written(), kFrames);
        if (c.byExit) {
            UiControl<QPushButton>(&dlg, CReelmakDlg::kExitId)->click();
            EXPECT_FALSE(dlg.isVisible());
            dialog.reset();  // the program's end destroys the dialog
        } else {
            destination = avi("andere.avi");
            dlg.ChooseAndOpen(QString::fromStdString(other));
            ASSERT_TRUE(dlg.Engine().Ready());
            ASSERT_TRUE(pumpUntil([&] { return dlg.LastStatus() == kStatusStopped; }));
            EXPECT_EQ(dlg.FieldText(CReelmakDlg::kStatusId).toStdString(), ExportStatusText(kStatusStopped));
            EXPECT_NE(dlg.FieldText(CReelmakDlg::kStatusId).indexOf("no file"), -1);
            dialog.reset();
        }
        EXPECT_EQ(fs::exists(out), c.earlierFilm) << probe(out);
        if (c.earlierFilm) {
            EXPECT_TRUE(content(out) == "an earlier film");
        }
        EXPECT_EQ(stagedFilms(out), 0);
    }
}

// Opening another event stops a running export; when that opening fails,
// its reason stays on the status line: the stopped export's late messages
// (its "stopped" status among them) never replace it, and leave the
// dialog's buttons as the failed opening set them.
TEST_F(Reelmak, AStoppedExportsLateStatusNeverReplacesThatOfTheOpeningAfterIt) {
    uitest::Guard guard(240);
    constexpr int kFrames = 300;
    const std::string running =
        storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), kFrames, true, 0, 352, 288);
    const std::string empty = replotest::killedRecording(5, 0);
    struct Case {
        const char* what;
        bool emptyEvent;  // else the compressor choice is cancelled
        const char* status;
    };
    const Case cases[] = {
        {"an event of no frames", true, "Not opened: the event holds no frames"},
        {"no compressor chosen", false, "Not opened: no compressor was chosen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        compressor = Compressor::MotionJpeg;
        CReelmakDlg& dlg = openWith(running, avi("laufender Export – Süd.avi"));
        ASSERT_TRUE(dlg.Engine().Ready()) << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
        dlg.OnStart();
        ASSERT_TRUE(pumpUntil([&] { return dlg.Engine().Written() > 0 || dlg.ExportEnded(); }));
        ASSERT_FALSE(dlg.ExportEnded());

        destination = avi("nächster Versuch.avi");
        if (!c.emptyEvent) compressor.reset();
        dlg.ChooseAndOpen(QString::fromStdString(c.emptyEvent ? empty : running));
        ASSERT_FALSE(dlg.Engine().Ready());
        EXPECT_EQ(dlg.LastStatus(), kStatusStopped);
        // The stopped export's messages wait in the queue: they are all handled here.
        EXPECT_FALSE(pumpUntil([&] { return dlg.FieldText(CReelmakDlg::kStatusId).toStdString() != c.status; },
                               std::chrono::milliseconds(500)))
            << dlg.FieldText(CReelmakDlg::kStatusId).toStdString();
        EXPECT_FALSE(dlg.ExportEnded());
        EXPECT_FALSE(UiControl<QPushButton>(&dlg, CReelmakDlg::kStartId)->isEnabled());
        EXPECT_FALSE(fs::exists(avi("laufender Export – Süd.avi")));
        EXPECT_FALSE(fs::exists(avi("nächster Versuch.avi")));
        dialog.reset();
    }
}

// The file dialogs start in the program folder, the working folder of the
// programs, not in whatever folder the exporter was started in (the event
// explorer starts it in the folder of the executables): "Open..." there, and
// the destination's dialog there with "Out.Avi" chosen, the programs' own.
TEST_F(Reelmak, TheFileDialogsStartInTheProgramFolder) {
    uitest::Guard guard(60);
    SetFileDialogHook({});  // the real dialogs
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 2);
    dialog = std::make_unique<CReelmakDlg>(std::string());
    dialog->show();
    QApplication::processEvents();
    std::vector<uitest::FileDialogSeen> seen;
    uitest::cancelNextFileDialog(seen, dialog.get());
    dialog->OnOpen();
    uitest::cancelNextFileDialog(seen, dialog.get());
    dialog->ChooseAndOpen(QString::fromStdString(event));
    const fs::path folder = platform::programFolder();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].folder, folder.string()) << "the open dialog";
    EXPECT_EQ(seen[1].folder, folder.string()) << "the save dialog";
    EXPECT_EQ(seen[1].chosen, (folder / "Out.Avi").string());
    // The programs' own save dialog, which adds ".Avi" before it asks about
    // replacing a file; a desktop's dialog would ask about the typed name.
    EXPECT_TRUE(seen[1].ownDialog) << "the save dialog";
    EXPECT_FALSE(dialog->Engine().Ready());
}

// A film's name typed without an extension is the name with ".Avi": when a
// file of that name is there, the save dialog asks about it by that name
// before anything is chosen. No leaves the earlier film and nothing chosen;
// Yes chooses it, and the film is replaced only by an export that ends.
TEST_F(Reelmak, ATypedFilmNameAsksBeforeReplacingItsAviFile) {
    uitest::Guard guard(60);
    SetFileDialogHook({});  // the real dialogs
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    const fs::path folder = platform::homeFolder() / "Filme Gr\xC3\xBC\xC3\x9F" "e";
    fs::create_directories(folder);
    const fs::path earlier = folder / "Einfahrt \xC3\x96st.Avi";
    std::ofstream(earlier) << "ein fr\xC3\xBCherer Film";
    const QString typed = QString::fromStdString((folder / "Einfahrt \xC3\x96st").string());
    dialog = std::make_unique<CReelmakDlg>(std::string());
    dialog->show();
    QApplication::processEvents();
    {
        uitest::SaveDialogUser user(typed, false);
        dialog->ChooseAndOpen(QString::fromStdString(event));
        EXPECT_TRUE(user.asked.contains(QString::fromUtf8("Einfahrt \xC3\x96st.Avi"))) << user.asked.toStdString();
    }
    EXPECT_TRUE(dialog->FieldText(CReelmakDlg::kDestinationId).isEmpty());
    EXPECT_FALSE(dialog->Engine().Ready());
    {
        uitest::SaveDialogUser user(typed, true);
        dialog->ChooseAndOpen(QString::fromStdString(event));
        EXPECT_TRUE(user.asked.contains(QString::fromUtf8("Einfahrt \xC3\x96st.Avi"))) << user.asked.toStdString();
    }
    EXPECT_EQ(dialog->FieldText(CReelmakDlg::kDestinationId).toStdString(), earlier.string());
    std::ifstream in(earlier);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ein fr\xC3\xBCherer Film");
    EXPECT_FALSE(fs::exists(folder / "Einfahrt \xC3\x96st"));
    UiSetUnattended(unattended);
}

// A film's name typed in a folder that does not exist is refused in the save
// dialog, which says so and stays open: nothing is chosen, opened or made,
// where the name was taken and the export failed only later.
TEST_F(Reelmak, AFilmNamedInAFolderThatDoesNotExistIsRefusedWhereItIsChosen) {
    uitest::Guard guard(60);
    SetFileDialogHook({});  // the real dialogs
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    const fs::path missing = platform::homeFolder() / "Filme Gr\xC3\xBC\xC3\x9F" "e" / "fehlt \xC3\xA9t\xC3\xA9";
    dialog = std::make_unique<CReelmakDlg>(std::string());
    dialog->show();
    QApplication::processEvents();
    QString told;
    {
        uitest::SaveDialogUser user(QString::fromStdString((missing / "Einfahrt \xC3\x96st.Avi").string()), false);
        dialog->ChooseAndOpen(QString::fromStdString(event));
        told = user.told;
        EXPECT_TRUE(user.asked.isEmpty()) << user.asked.toStdString();
    }
    told.remove(QChar(0x200B));  // the box's places to wrap a long path
    EXPECT_TRUE(told.contains(QString::fromStdString("The folder " + missing.string() + " does not exist.")))
        << "told: " << told.toStdString();
    EXPECT_TRUE(dialog->FieldText(CReelmakDlg::kDestinationId).isEmpty());
    EXPECT_TRUE(dialog->FieldText(CReelmakDlg::kStatusId).isEmpty());
    EXPECT_FALSE(dialog->Engine().Ready());
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    UiSetUnattended(unattended);
}

// The event file and two links to it (a symbolic and a hard link, under
// names of two- and three-byte letters) in a folder of the home.
struct EventAndLinks {
    fs::path event, symbolic, hard;
    std::vector<BYTE> bytes;  // the event as it was made
};
EventAndLinks eventAndLinks() {
    EventAndLinks made;
    made.event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    const fs::path folder = platform::homeFolder() / "Filme Gr\xC3\xBC\xC3\x9F" "e";
    fs::create_directories(folder);
    made.symbolic = folder / "Verweis Gare \xE2\x80\x9ENord\xE2\x80\x9C \xE2\x80\x93 Caf\xC3\xA9.trg";
    made.hard = folder / "Zweitname J\xC3\xBCrgen \xC3\x96z.trg";
    fs::create_symlink(made.event, made.symbolic);
    fs::create_hard_link(made.event, made.hard);
    made.bytes = eventtest::readBytes(made.event.string());
    return made;
}

// The event's own file chosen for its film in the save dialog, by its name
// or through a link to it, is refused there: the dialog says so and stays
// open, nobody is asked whether to replace the event, nothing is opened, and
// the event keeps every byte.
TEST_F(Reelmak, TheEventsOwnFileIsRefusedForItsFilmWhereItIsChosen) {
    uitest::Guard guard(60);
    SetFileDialogHook({});  // the real dialogs
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    const EventAndLinks made = eventAndLinks();
    ASSERT_FALSE(made.bytes.empty());
    dialog = std::make_unique<CReelmakDlg>(std::string());
    dialog->show();
    QApplication::processEvents();
    for (const fs::path& typed : {made.event, made.symbolic, made.hard}) {
        SCOPED_TRACE(typed.string());
        QString told;
        {
            uitest::SaveDialogUser user(QString::fromStdString(typed.string()), true);
            dialog->ChooseAndOpen(QString::fromStdString(made.event.string()));
            told = user.told;
            EXPECT_TRUE(user.asked.isEmpty()) << "asked: " << user.asked.toStdString();
        }
        told.remove(QChar(0x200B));  // the box's places to wrap a long path
        EXPECT_EQ(told.toStdString(),
                  typed.string() + " is the event file itself, and its film is never written over it.\n"
                                   "Choose another name.");
        EXPECT_TRUE(dialog->FieldText(CReelmakDlg::kDestinationId).isEmpty());
        EXPECT_FALSE(dialog->Engine().Ready());
        EXPECT_TRUE(eventtest::readBytes(made.event.string()) == made.bytes) << "the event was written over";
        EXPECT_EQ(stagedFilms(made.hard.string()), 0);
    }
    UiSetUnattended(unattended);
}

// The event's own file named for its film otherwise (a path of another form,
// a link; to the program unattended, a name relative to its working folder)
// is not opened: the status says why, the program ends with 1, and the event
// keeps every byte.
TEST_F(Reelmak, AFilmNamedAsItsOwnEventIsNotOpened) {
    uitest::Guard guard(120);
    const EventAndLinks made = eventAndLinks();
    ASSERT_FALSE(made.bytes.empty());
    const fs::path folder = made.event.parent_path();
    const std::string event = made.event.string();
    for (const fs::path& film : {folder / "." / made.event.filename(), made.symbolic, made.hard}) {
        SCOPED_TRACE(film.string());
        openWith(event, film.string());
        EXPECT_FALSE(dialog->Engine().Ready());
        EXPECT_EQ(dialog->FieldText(CReelmakDlg::kStatusId).toStdString(),
                  "Not opened: " + film.string() + " is the event file itself, and its film is never written over it");
        if (dialog->Engine().Ready()) exportEnds();  // what the film would do to the event
        EXPECT_TRUE(eventtest::readBytes(event) == made.bytes) << "the event was written over";
    }
    dialog.reset();
    const std::string program = (platform::executableFolder() / "reelmak").string();
    const std::string relative = made.event.filename().string();
    const replotest::Ran ran = replotest::run("cd '" + folder.string() + "' && VELMOOR_REELMAK_AUTO='" + relative +
                                              "|Motion JPEG' '" + program + "' '" + event + "'");
    ASSERT_TRUE(WIFEXITED(ran.status)) << ran.out;
    EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.out;
    EXPECT_NE(ran.out.find("Not opened: " + relative + " is the event file itself"), std::string::npos) << ran.out;
    EXPECT_TRUE(eventtest::readBytes(event) == made.bytes) << "the event was written over";
    EXPECT_EQ(stagedFilms(event), 0);
}

// An event the frame engine cannot open: the status says what failed and
// why, beside the engine's code.
TEST_F(Reelmak, AnEventThatCannotBeOpenedSaysWhyBesideTheEnginesCode) {
    uitest::Guard guard(60);
    const struct {
        const char* name;
        const char* content;  // null: no such file
        const char* status;
    } cases[] = {
        {"fehlt \xC3\xA4.trg", nullptr,
         "Not opened: the event file cannot be opened: it does not exist or cannot be read (code 2)"},
        {"Kaputt \xC3\xB6.trg", "kein Ereignis, nur Text ohne Kopf und ohne Bilder",
         "Not opened: the event file cannot be opened: the event file's header is damaged (code 11)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const fs::path event = platform::homeFolder() / row.name;
        if (row.content != nullptr) std::ofstream(event, std::ios::binary) << row.content;
        const std::string out = avi("nie gemacht \xC3\xBC.avi");
        destinationsAsked = 0;
        openWith(event.string(), out);
        EXPECT_FALSE(dialog->Engine().Ready());
        EXPECT_EQ(dialog->FieldText(CReelmakDlg::kStatusId).toStdString(), row.status);
        EXPECT_FALSE(fs::exists(out));
        // Nobody was asked where the film of an event that cannot be read goes.
        EXPECT_EQ(destinationsAsked, 0);
    }
}

// The program where no display can be reached (none named, or one that does
// not answer) runs unattended: told what to do, it exports, or says why the
// event cannot be read; told nothing, it ends at once saying there is no
// display.
TEST_F(Reelmak, TheProgramWithoutADisplayRunsUnattended) {
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 4);
    const std::string program = (platform::executableFolder() / "reelmak").string();
    const std::string missing = (platform::homeFolder() / "fehlt J\xC3\xBCrgen \xC3\x96z.trg").string();
    const struct {
        const char* display;  // null: none named
        std::string event, film;
        int code;
        std::string said;
    } cases[] = {
        {nullptr, event, avi("Einfahrt \xC3\xB6stlich.avi"), 0, ""},
        {"127.0.0.1:41777", missing, avi("nie gemacht \xC3\xBC.avi"), 1,
         "Not opened: the event file cannot be opened: it does not exist or cannot be read (code 2)"},
        {nullptr, event, "", 2, "reelmak: there is no display to show the exporter on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.film);
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u VELMOOR_REELMAK_AUTO";
        if (c.display != nullptr) command += std::string(" DISPLAY=") + c.display;
        if (!c.film.empty()) command += " VELMOOR_REELMAK_AUTO='" + c.film + "|Motion JPEG'";
        const replotest::Ran ran = replotest::run(command + " '" + program + "' '" + c.event + "'");
        ASSERT_TRUE(WIFEXITED(ran.status)) << ran.out;
        EXPECT_EQ(WEXITSTATUS(ran.status), c.code) << ran.out;
        EXPECT_NE(ran.out.find(c.said), std::string::npos) << ran.out;
        if (c.code == 0) EXPECT_EQ(probe(c.film), "mjpeg,32,24,4");
        if (c.code == 1) EXPECT_FALSE(fs::exists(c.film));
    }
}

// The program: unattended, it exports the event of its command line and
// ends with 0; without a display and without instructions it ends at once.
TEST_F(Reelmak, TheProgramExportsUnattended) {
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 4);
    const std::string program = (platform::executableFolder() / "reelmak").string();
    ASSERT_TRUE(fs::exists(program));
    const std::string out = avi("program.avi");
    ::setenv("VELMOOR_REELMAK_AUTO", (out + "|Motion JPEG").c_str(), 1);
    platform::Process unattended = platform::Process::start(program, {event}, platform::homeFolder().string());
    ::unsetenv("VELMOOR_REELMAK_AUTO");
    ASSERT_TRUE(unattended.valid());
    EXPECT_EQ(exitCode(unattended, 60000), 0);
    EXPECT_EQ(probe(out), "mjpeg,32,24,4");

    // A start frame the event lacks: the program ends with 1, no file.
    ::setenv("VELMOOR_REELMAK_AUTO", (avi("lacking.avi") + "|Motion JPEG|8|9").c_str(), 1);
    platform::Process lacking = platform::Process::start(program, {event}, platform::homeFolder().string());
    ::unsetenv("VELMOOR_REELMAK_AUTO");
    EXPECT_EQ(exitCode(lacking, 60000), 1);
    EXPECT_FALSE(fs::exists(avi("lacking.avi")));

    platform::Process nobody = platform::Process::start(program, {event}, platform::homeFolder().string());
    EXPECT_EQ(exitCode(nobody, 30000), 2);
}

// The program under a file size limit (a disk that fills), as a person's
// shell starts it: it ends with 1, the earlier film under the name is kept as
// it was, and no part of the new one is left beside it.
TEST_F(Reelmak, TheProgramUnderAFileSizeLimitEndsWith1AndKeepsTheEarlierFilm) {
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 60, true, 0, 64, 48);
    const std::string program = (platform::executableFolder() / "reelmak").string();
    const fs::path folder = platform::homeFolder() / "Filme Gr\xC3\xBC" "n";
    fs::create_directories(folder);
    const fs::path film = folder / "Einfahrt \xC3\xB6stlich.avi";
    std::ofstream(film) << "an earlier film";
    const auto previous = ::signal(SIGXFSZ, SIG_DFL);
    ::setenv("VELMOOR_REELMAK_AUTO", (film.string() + "|Full frames (uncompressed)").c_str(), 1);
    // 100 blocks: room for the settings, not for 60 pictures of 9 KB.
    platform::Process limited = platform::Process::start(
        "/bin/sh", {"-c", "ulimit -f 100; exec \"$0\" \"$1\"", program, event}, platform::homeFolder().string());
    ::unsetenv("VELMOOR_REELMAK_AUTO");
    ::signal(SIGXFSZ, previous);
    ASSERT_TRUE(limited.valid());
    const platform::ProcessExit end = limited.wait(60000);
    ASSERT_EQ(end.kind, platform::ProcessExit::Kind::Exited);
    EXPECT_EQ(end.code, 1);
    std::ifstream in(film);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier film");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{film.filename().string()});
}

// The program ended midway through its export by a signal (a kill, a closed
// terminal, Ctrl+C) ends as that signal ends a program and leaves no part of
// the film: neither the hidden file it was staged in nor a file under its
// name; an earlier film under the name stays as it was.
TEST_F(Reelmak, TheProgramEndedBySignalLeavesNoPartOfTheFilm) {
    const std::string program = (platform::executableFolder() / "reelmak").string();
    const std::string event =
        storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 600, true, 0, 352, 288);
    const struct {
        const char* folder;
        const char* film;
        const char* compressor;
        bool earlierFilm;
        int signal;
    } cases[] = {
        {"Filme J\xC3\xBCrgen \xC3\x96z", "Einfahrt \xC3\xB6stlich.avi", "Motion JPEG", true, SIGTERM},
        {"Gare \xE2\x80\x9ENord\xE2\x80\x9C", "Caf\xC3\xA9 \xE2\x80\x93 Kamera 2.avi", "Full frames (uncompressed)", false,
         SIGHUP},
        {"Stra\xC3\x9F" "e S\xC3\xBC" "d", "Tor Nord.avi", "MPEG-4 Visual", false, SIGINT},
    };
    for (const auto& c : cases) {
        const fs::path folder = platform::homeFolder() / c.folder;
        const fs::path film = folder / c.film;
        SCOPED_TRACE(film.string());
        fs::create_directories(folder);
        if (c.earlierFilm) std::ofstream(film) << "an earlier film";
        ::setenv("VELMOOR_REELMAK_AUTO", (film.string() + "|" + c.compressor).c_str(), 1);
        const platform::ProcessExit end =
            replotest::signalOnceStaged(program, {event}, folder, 0, 0, {c.signal});
        ::unsetenv("VELMOOR_REELMAK_AUTO");
        ASSERT_EQ(end.kind, platform::ProcessExit::Kind::Signaled) << end.code;
        EXPECT_EQ(end.code, c.signal);
        replotest::expectNoPartOfTheFilm(film, c.earlierFilm);
    }
}

// The compressor choice says the rate of the event's pictures as it is read:
// "1 frame a second" for an event of one picture a second.
TEST_F(Reelmak, TheCompressorChoiceSaysTheEventsRate) {
    uitest::Guard guard(120);
    SetCompressorHook({});
    const struct {
        bool spreadSeconds;
        const char* said;
    } cases[] = {
        {true, "at 1 frame a second:"},
        {false, "at 3 frames a second:"},  // three pictures at one moment
    };
    DWORD number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const std::string event =
            storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, number++, at(8, 0, 0), 3, c.spreadSeconds, 0, 64, 48);
        QString told;
        uitest::whenModal([&](QWidget* box) {
            if (auto* label = box->findChild<QLabel*>()) told = label->text();
            answer(box, IDCANCEL);
        });
        openWith(event, avi("Einfahrt \xC3\xB6stlich.avi"));
        EXPECT_EQ(told.toStdString(), std::string("Compressor for 64 x 48 pictures ") + c.said);
    }
}

}  // namespace
