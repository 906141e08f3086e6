// Firmware read-out and write with verification through the real dialogs, the
// real link and the panel emulator on a pty, per phase, against the link's
// timing model: per request 2 x 1 ms + 1 ms for byte 0, 2t for the other
// n - 1 bytes (t = floor(0.2 (n - 1)) + 1 ms) and about 2 ms of loop passes.
// Each phase runs from the click (or its first request) to the reply that
// ends it, as the progress bars show it; the emulator's clock times both. The
// read-out, saved through its dialog, must be the emulator's image, the write
// must leave the image in the emulator, each in one request per block, the
// blocks named in order by the requests in the emulator's log. No two blocks
// of the image are alike, so a block taken for another shows. The emulator
// frames its replies with the program's own CRC-8, so a request and a reply
// of each command, written out by hand, are checked in the log too, and the
// version the read-out shows against the image's last bytes (3.14).
//   build/tools/bench/firmware_bench [runs]

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include "benchsupport.h"
#include "firmwareimage.h"
#include "handframes.h"
#include "linkfixture.h"
#include "paneldialog.h"
#include "qfirmwaredownload.h"
#include "qfirmwareupload.h"
#include "testfirmware.h"
#include "testsupport.h"

namespace {

int txWait(int n) { return n / 5 + 1; }

// The bounds of the steps (a read-out takes about 8 s, a write about 40 s, a
// save a few milliseconds): far from a loaded machine's times; and a run that
// brings the emulator no request for StallSeconds is stuck (a request takes
// a few seconds at most, with every retry).
constexpr int FirstPollSeconds = 30;
constexpr int ReadOutSeconds = 120;
constexpr int SaveSeconds = 60;
constexpr int WriteSeconds = 600;
constexpr int StallSeconds = 60;

// One request of n bytes, as the link's waits make it.
double modelMs(int n) { return 3 + 2 * txWait(n - 1) + 2; }

// A request the link sent and the emulator's reply of each command, as they
// must go on the line; a block frame carries the block of the benchmark's
// image (firmwarePattern with seed 3, type 9, version 3.14: block 895 ends
// with 09 03 0e).
using handframes::HandFrame;
const HandFrame readOutFrames[] = {
    {"read block 895", "00 7f 00 00 02 8e 7f 03 4c",
     "00 7f 00 00 40 74 7f 03 1f 26 2d 34 3b 42 49 50 57 5e 65 6c 73 7a 81 88 8f 96 9d a4 ab b2 b9 c0 c7 ce d5 dc"
     " e3 ea f1 f8 ff 06 0d 14 1b 22 29 30 37 3e 45 4c 53 5a 61 68 6f 76 7d 84 8b 92 99 a0 a7 ae b5 09 03 0e ce"},
};
const HandFrame writeFrames[] = {
    {"version", "00 40 00 00 00 e0", "00 40 00 09 02 ee 02 07 12"},
    {"boot on", "00 00 00 01 00 c4", "00 00 00 00 00 00"},
    {"write block 258",
     "00 3f 00 00 42 28 02 01 02 01 06 0d 14 1b 22 29 30 37 3e 45 4c 53 5a 61 68 6f 76 7d 84 8b 92 99 a0 a7 ae b5"
     " bc c3 ca d1 d8 df e6 ed f4 fb 02 09 10 17 1e 25 2c 33 3a 41 48 4f 56 5d 64 6b 72 79 80 87 8e 95 9c a3 aa b1 03",
     "00 3f 00 00 00 d2"},
    {"read block 258", "00 7f 00 00 02 8e 02 01 cf",
     "00 7f 00 00 40 74 02 01 06 0d 14 1b 22 29 30 37 3e 45 4c 53 5a 61 68 6f 76 7d 84 8b 92 99 a0 a7 ae b5 bc c3"
     " ca d1 d8 df e6 ed f4 fb 02 09 10 17 1e 25 2c 33 3a 41 48 4f 56 5d 64 6b 72 79 80 87 8e 95 9c a3 aa b1 7b"},
    {"boot off", "00 00 00 00 00 00", "00 00 00 00 00 00"},
};

// The requests other than polls, a run of one command and parameter a line
// ("7f/00 x896").
QStringList runsOf(const QList<PanelEmulator::Request>& log)
{
    QStringList runs;
    QString last;
    int count = 0;
    const auto close = [&] {
        if (count > 0)
            runs << QStringLiteral("%1 x%2").arg(last).arg(count);
    };
    for (const PanelEmulator::Request& r : log) {
        if (uchar(r.bytes.at(PanelFrame::command)) == CmdPollEvents)
            continue;
        const QString kind = QString::fromLatin1(r.bytes.mid(PanelFrame::command, 1).toHex() + '/'
                                                 + r.bytes.mid(PanelFrame::parameter, 1).toHex());
        if (kind != last) {
            close();
            last = kind;
            count = 0;
        }
        ++count;
    }
    close();
    return runs;
}

const int ReadFrame = 9;  // 6 + 2 data + CRC
const int WriteFrame = 73; // 6 + 66 data + CRC
const int ShortFrame = 6;

// The block each request with this command names (its data's first two
// bytes, little-endian), in the order they came.
QStringList blocksOf(const QList<PanelEmulator::Request>& log, uchar command)
{
    QStringList blocks;
    for (const PanelEmulator::Request& r : log) {
        if (uchar(r.bytes.at(PanelFrame::command)) != command)
            continue;
        blocks << (r.bytes.size() < PanelFrame::data + 2
                       ? QStringLiteral("no block number")
                       : QStringLiteral("block %1").arg(uchar(r.bytes.at(PanelFrame::data))
                                                        + 256 * uchar(r.bytes.at(PanelFrame::data + 1))));
    }
    return blocks;
}

// Every block once, from the first.
QStringList everyBlock()
{
    QStringList blocks;
    for (int block = 0; block < FirmwareImage::blocks; ++block)
        blocks << QStringLiteral("block %1").arg(block);
    return blocks;
}

qint64 firstAt(const QList<PanelEmulator::Request>& log, uchar command, int parameter = -1)
{
    for (const PanelEmulator::Request& r : log)
        if (uchar(r.bytes.at(PanelFrame::command)) == command
            && (parameter < 0 || uchar(r.bytes.at(PanelFrame::parameter)) == parameter))
            return r.ms;
    return -1;
}

QString row(const QString& phase, int requests, double ms, double model)
{
    return QString("  %1 %2 requests  %3 ms  (%4 ms each; model %5 ms, %6 %)\n")
        .arg(phase, -22)
        .arg(requests, 4)
        .arg(ms, 8, 'f', 0)
        .arg(ms / requests, 6, 'f', 2)
        .arg(model / requests, 5, 'f', 1)
        .arg(100.0 * (ms - model) / model, 5, 'f', 1);
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Arguments arguments(argc, argv,
        "usage: firmware_bench [runs]\n"
        "Times the firmware read-out and the write with verification, per phase, runs times (default 1).\n");
    const int runs = arguments.number("runs", 1, 1, 100);
    arguments.done();
    benchsupport::Checks checks;

    testsupport::initTestEnvironment();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    QTextStream out(stdout);

    testsupport::LinkFixture link;
    testsupport::BoxCatcher boxes;
    testsupport::DialogCatcher dialogs;
    QString why;
    if (!link.start(&why)) {
        checks.verify(false, "the link started", why);
        return checks.finish();
    }
    if (!benchsupport::waitUntil(checks, "the link's first poll", FirstPollSeconds,
                                 [&] { return !link.emu.requests(CmdPollEvents).isEmpty(); }))
        return checks.finish();
    // What moves a run on: the requests the emulator took.
    const auto requests = [&link] { return qint64(link.emu.requests().size()); };
    QTemporaryDir dir;
    const QByteArray image = testsupport::firmwarePattern(FirmwareImage::size, 9, 3, 14, 3);
    const QString path = dir.filePath("image.bin");
    testsupport::writeFile(path, image);
    QSet<QByteArray> distinct;
    for (int block = 0; block < FirmwareImage::blocks; ++block)
        distinct.insert(firmwareBlock(image, block));
    checks.equal("the image's blocks that differ from all others", distinct.size(), FirmwareImage::blocks);

    for (int run = 1; run <= runs; ++run) {
        out << "run " << run << "\n";
        const QString runText = QString("run %1: ").arg(run);
        // Read-out.
        {
            link.emu.setFirmware(image);
            link.emu.clearRequests();
            boxes.clear();
            QFirmwareDownload dialog(nullptr);
            paneldialog::connectToLink(&dialog, &link.thread);
            dialog.open();
            auto* bar = dialog.findChild<QProgressBar*>("pbProgress");
            int steps = 0;
            qint64 end = 0; // the last block's reply has been taken
            QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
                ++steps;
                if (value == FirmwareImage::blocks)
                    end = link.emu.elapsed();
            });
            auto* read = dialog.findChild<QPushButton*>("tbRead");
            const qint64 start = link.emu.elapsed();
            read->click();
            bool ended;
            {
                benchsupport::Step readOut(checks, runText + "read-out", ReadOutSeconds, requests, StallSeconds);
                ended = benchsupport::waitUntil(readOut, [&] { return read->isEnabled(); });
            }
            if (!ended)
                return checks.finish();
            const double model = FirmwareImage::blocks * modelMs(ReadFrame);
            out << QString("read-out: %1 boxes, progress %2 steps to %3, version %4\n")
                       .arg(boxes.count()).arg(steps).arg(bar->value())
                       .arg(dialog.findChild<QLineEdit*>("leVer")->text());
            out << row("read-out", FirmwareImage::blocks, double(end - start), model);
            out.flush();
            const QString what = runText + "read-out: ";
            checks.verify(boxes.count() == 0, what + "ended without a box", boxes.last().text);
            checks.equal(what + "progress steps", steps, FirmwareImage::blocks);
            checks.equal(what + "progress bar at the end", bar->value(), FirmwareImage::blocks);
            checks.sameText(what + "version shown", dialog.findChild<QLineEdit*>("leVer")->text(), "3.14");
            checks.sameLines(what + "requests", runsOf(link.emu.requests()), {"7f/00 x896"});
            checks.sameLines(what + "blocks requested", blocksOf(link.emu.requests(), CmdReadFirmware), everyBlock());
            handframes::checkFrames(link.emu.requests(), readOutFrames, what, checks);
            // What the dialog saves, against the image the emulator served.
            const QString saved = dir.filePath(QString("read%1.bin").arg(run));
            testsupport::chooseFile(dialogs, saved);
            {
                benchsupport::Step save(checks, runText + "read-out: save", SaveSeconds);
                dialog.findChild<QAbstractButton*>("tbSaveAs")->click();
                if (save.overran())
                    return checks.finish();
            }
            QFile file(saved);
            checks.sameBytes(what + "the saved image", file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(),
                             image);
        }
        // Write with verification.
        {
            link.emu.setFirmware(QByteArray(FirmwareImage::size, char(0xFF)));
            link.emu.clearRequests();
            boxes.clear();
            QFirmwareUpload dialog(nullptr);
            paneldialog::connectToLink(&dialog, &link.thread);
            dialog.findChild<QRadioButton*>("rbExternal")->setChecked(true);
            dialog.findChild<QLineEdit*>("leFileName")->setText(path);
            dialog.open();
            auto* save = dialog.findChild<QPushButton*>("pbSave");
            qint64 end = 0; // the boot-off reply has been taken (before the success box)
            QObject::connect(dialog.findChild<QProgressBar*>("pbRead"), &QProgressBar::valueChanged, [&](int value) {
                if (value == FirmwareImage::blocks + 1)
                    end = link.emu.elapsed();
            });
            const qint64 start = link.emu.elapsed();
            save->click();
            bool ended;
            {
                benchsupport::Step write(checks, runText + "write", WriteSeconds, requests, StallSeconds);
                ended = benchsupport::waitUntil(write, [&] { return boxes.count() > 0 && save->isEnabled(); });
            }
            if (!ended)
                return checks.finish();
            const QList<PanelEmulator::Request> log = link.emu.requests();
            const qint64 writes = firstAt(log, CmdWriteFirmware);
            const qint64 reads = firstAt(log, CmdReadFirmware);
            const qint64 bootOff = firstAt(log, CmdBootMode, 0);
            const bool ok = boxes.count() == 1 && boxes.last().icon == QMessageBox::Information
                && link.emu.firmware() == image;
            const QString what = runText + "write: ";
            checks.verify(boxes.count() == 1 && boxes.last().icon == QMessageBox::Information, what + "success box",
                          boxes.last().text);
            checks.sameBytes(what + "the emulator's image", link.emu.firmware(), image);
            checks.sameLines(what + "blocks written", blocksOf(log, CmdWriteFirmware), everyBlock());
            checks.sameLines(what + "blocks read to verify", blocksOf(log, CmdReadFirmware), everyBlock());
            checks.sameLines(what + "requests", runsOf(log),
                             {"40/00 x1", "00/01 x1", "3f/00 x896", "7f/00 x896", "00/00 x1"});
            handframes::checkFrames(log, writeFrames, what, checks);
            checks.verify(!link.emu.bootMode(), what + "boot mode off at the end");
            const int writeBar = dialog.findChild<QProgressBar*>("pbWrite")->value();
            const int readBar = dialog.findChild<QProgressBar*>("pbRead")->value();
            checks.equal(what + "write bar at the end", writeBar, FirmwareImage::blocks + 1);
            checks.equal(what + "verification bar at the end", readBar, FirmwareImage::blocks + 1);
            out << QString("write: %1, bars %2 and %3\n")
                       .arg(ok ? "verified, success box" : "FAILED: " + boxes.last().text)
                       .arg(writeBar)
                       .arg(readBar);
            const double mWrites = FirmwareImage::blocks * modelMs(WriteFrame);
            const double mReads = FirmwareImage::blocks * modelMs(ReadFrame);
            const double mShort = 2 * modelMs(ShortFrame);
            out << row("version, boot on", 2, double(writes - start), mShort);
            out << row("block writes", FirmwareImage::blocks, double(reads - writes), mWrites);
            out << row("verification", FirmwareImage::blocks, double(bootOff - reads), mReads);
            out << row("boot off", 1, double(end - bootOff), modelMs(ShortFrame));
            out << row("whole write", 2 + 2 * FirmwareImage::blocks + 1, double(end - start),
                       mShort + mWrites + mReads + modelMs(ShortFrame));
        }
        out.flush();
    }
    return checks.finish();
}
