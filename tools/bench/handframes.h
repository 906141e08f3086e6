#pragma once

// Frames of the panel link written out by hand, CRCs included, against the
// panel emulator's log of requests and replies. The emulator frames its
// replies with the program's own CRC-8 and reads the requests with it, so
// only bytes that come from neither can tell a wrong CRC or a field put in
// the wrong place.

#include "benchsupport.h"
#include "panelemulator.h"
#include "panelframe.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <algorithm>

namespace handframes {

// A request the link must send and the reply the emulator must give, in hex.
// The request is found in the log by its command, its parameter and its
// first two data bytes (a block or first record number), if any.
struct HandFrame {
    const char* what;
    const char* request;
    const char* reply;
};

template <typename Frames>
void checkFrames(const QList<PanelEmulator::Request>& log, const Frames& frames, const QString& what,
                 benchsupport::Checks& checks)
{
    for (const HandFrame& f : frames) {
        const QByteArray request = QByteArray::fromHex(f.request);
        const auto same = [&](const PanelEmulator::Request& r) {
            return r.bytes.size() > PanelFrame::parameter
                && r.bytes.at(PanelFrame::command) == request.at(PanelFrame::command)
                && r.bytes.at(PanelFrame::parameter) == request.at(PanelFrame::parameter)
                && r.bytes.mid(PanelFrame::data, 2) == request.mid(PanelFrame::data, 2);
        };
        const auto found = std::find_if(log.begin(), log.end(), same);
        const QString name = what + QString::fromLatin1(f.what);
        if (!checks.verify(found != log.end(), name + QStringLiteral(": request in the log")))
            continue;
        checks.sameBytes(name + QStringLiteral(": request against bytes written out by hand"), found->bytes, request);
        checks.sameBytes(name + QStringLiteral(": reply against bytes written out by hand"), found->reply,
                         QByteArray::fromHex(f.reply));
    }
}

} // namespace handframes
