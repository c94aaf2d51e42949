// Choosing the file an export of the whole ranking goes into: a save dialog (Qt's own, not the
// desktop's, the same everywhere and drivable by the tests) proposing FORUM-YYYY-MM-DD.xlsx with
// the three formats, then, for a file that holds an unfinished export of the same forum and format,
// whether to continue it. A file that holds anything else is replaced only once the dialog has
// asked.
#pragma once

#include <QDate>
#include <QFileDialog>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

#include "export_job/export_job.h"
#include "exports/format.h"

struct ExportChoice {
    QString path;
    exports::ExportFormat format = exports::ExportFormat::xlsx;
    export_job::StartFrom start = export_job::StartFrom::empty_file;
};

// The format a file name asks for by its extension (case aside); none for another.
std::optional<exports::ExportFormat> exportFormatOf(const QString& fileName);

// "FORUM-YYYY-MM-DD.xlsx", with what a file name cannot hold in FORUM replaced.
QString proposedExportName(const QString& forum, const QDate& day);

// The save dialog. Its own confirmation comes before a file that is not a continuable export of
// `forum` is replaced.
class ExportFileDialog : public QFileDialog {
    Q_OBJECT

public:
    ExportFileDialog(QWidget* parent, const QString& forum, const QString& folder);

    void accept() override;

private:
    std::string forum_;  // UTF-8
};

// Asks for the file and how to start it; none when the user cancels. `lastFolder` is where the
// dialog opens (empty: the documents folder) and becomes the folder chosen.
std::optional<ExportChoice> chooseExportFile(QWidget* parent, const QString& forum, QString& lastFolder);
