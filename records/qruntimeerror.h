#pragma once

#include <QMetaType>
#include <QString>

// The result of a background task of the database tools: code 0 success,
// -1 failure (a cancel included), and the text shown to the operator.
struct QRuntimeError {
    int code = 0;
    QString message;
};

Q_DECLARE_METATYPE(QRuntimeError)
