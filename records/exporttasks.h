#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "qruntimeerror.h"
#include "taskprogress.h"

// The two file tasks of the database tools that write delimited text: the
// export of the database and the saving of the events list. They run on a
// pool thread and touch no widget: the dialogs take the options from their
// forms (and the events texts from the list) in the GUI thread and hand them
// over. A failed or cancelled run leaves no file behind and an existing file
// as it was.

// The export's columns, in the order they are written.
enum ExportColumn : int {
    ExportSubscriber = 0,
    ExportApartment,
    ExportPhone,
    ExportKey,
    ExportField1, // .. field 10 at ExportField1 + 9
    ExportColumnCount = ExportField1 + 10
};

struct DbExportOptions {
    std::array<bool, ExportColumnCount> columns{}; // which columns are written
    // 0 writes each key's stored text, 1 to 4 formatKey(keyText - 1, code).
    int keyText = 0;
    QString separator = QStringLiteral("\t"); // as written (a tab, not backslash-t)
    bool header = false;                      // a line of column names first
    QString codec = QStringLiteral("windows-1251");
};

// Writes every row of view_tree of databaseFile (read through a connection of
// the calling thread's own) to fileName. setMaximum gets the number of rows,
// setValue the data lines written so far.
QRuntimeError exportDatabase(const QString& databaseFile, const QString& fileName, const DbExportOptions& options,
                             const TaskProgress& progress = {});

// The texts of an events list, copied in the GUI thread.
struct EventsSnapshot {
    QStringList header;     // every column title
    QList<QStringList> rows; // each top-level row's column texts, top to bottom
};

struct EventsSaveOptions {
    QString separator = QStringLiteral("\t");
    bool header = false;
    QString codec = QStringLiteral("windows-1251");
};

// Writes the rows of events (the header first when asked) to fileName.
// setMaximum gets the number of rows, setValue the rows written so far.
QRuntimeError saveEventsFile(const QString& fileName, const EventsSnapshot& events, const EventsSaveOptions& options,
                             const TaskProgress& progress = {});
