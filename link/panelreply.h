#pragma once

#include <QByteArray>
#include <QString>

#include "panelframe.h"

// How a panel dialog judges one reply, in this order: a link failure, a
// refusal by the panel, then whether the reply holds the data the step reads.
// A step never reads past what the reply declares and holds.
enum class ReplyLength {
    AtLeast, // the step reads the first `length` data bytes
    Exactly  // the reply must declare exactly `length` data bytes
};

struct ReplyVerdict {
    enum Kind { Ok, LinkFailed, Refused, WrongLength };
    Kind kind = Ok;
    QString text; // what the operator is told; empty for Ok
    bool ok() const { return kind == Ok; }
};

ReplyVerdict judgePanelReply(QSerialPortError error, const QString& errorString, const QByteArray& reply,
                             int length = 0, ReplyLength rule = ReplyLength::AtLeast);

// The number of data bytes the reply both declares and holds.
int panelReplyDataLength(const QByteArray& reply);
// Those data bytes.
QByteArray panelReplyData(const QByteArray& reply);

// The text for a reply that does not hold what a step needs.
QString wrongReplyLengthText(int received, int expected);
