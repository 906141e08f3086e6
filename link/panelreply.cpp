/*
 * Checks panel replies against the frame layout before a dialog reads their data.
 * panelReplyDataLength limits the header's declared length N to what actually arrived, so
 * panelReplyData never reaches into missing bytes. judgePanelReply uses it for its final length
 * check.
 */
#include "panelreply.h"

#include <QCoreApplication>

#include "eventtexts.h"

int panelReplyDataLength(const QByteArray& reply)
{
    if (reply.size() < PanelFrame::headerSize)
        return 0;
    const int declared = uchar(reply[PanelFrame::length]);
    // The data CRC follows the data, so a complete block takes N + 1 bytes.
    const int held = qMax(0, reply.size() - PanelFrame::data - 1);
    // A 12-byte reply that declares 10 holds 12 - 6 - 1 = 5 bytes, so 5 is returned.
    return qMin(declared, held);
}

QByteArray panelReplyData(const QByteArray& reply)
{
    return reply.mid(PanelFrame::data, panelReplyDataLength(reply));
}

QString wrongReplyLengthText(int received, int expected)
{
    return QCoreApplication::translate("PanelReply", "Неверная длина ответа панели: получено %1 байт из %2.")
        .arg(received)
        .arg(expected);
}

ReplyVerdict judgePanelReply(QSerialPortError error, const QString& errorString, const QByteArray& reply, int length,
                             ReplyLength rule)
{
    if (error != LinkNoError)
        return {ReplyVerdict::LinkFailed, errorString};
    // Without a whole header there is no length to speak of: count the frame.
    if (reply.size() < PanelFrame::headerSize)
        return {ReplyVerdict::WrongLength, wrongReplyLengthText(reply.size(), PanelFrame::frameSize(length))};
    const uchar status = uchar(reply[PanelFrame::status]);
    if (status != StatusOk)
        return {ReplyVerdict::Refused, QProtocolErrors::text(status)};
    const int declared = uchar(reply[PanelFrame::length]);
    const int held = panelReplyDataLength(reply);
    // Exactly needs both the declared and the held count to equal length; AtLeast looks only at
    // what is held, so length 36 passes with 40 held.
    const bool fits = rule == ReplyLength::Exactly ? declared == length && held == length : held >= length;
    if (!fits)
        return {ReplyVerdict::WrongLength, wrongReplyLengthText(held, length)};
    // A default verdict is Ok, with empty text.
    return {};
}
