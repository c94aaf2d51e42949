#include "ui/export_dialog.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace {

const QString kWorkbookFilter = QStringLiteral("Excel 工作簿 (*.xlsx)");
const QString kCsvFilter = QStringLiteral("CSV (*.csv)");
const QString kJsonLinesFilter = QStringLiteral("JSON Lines (*.jsonl)");

QString suffixOfFilter(const QString& filter) {
    if (filter == kCsvFilter) return QStringLiteral("csv");
    if (filter == kJsonLinesFilter) return QStringLiteral("jsonl");
    return QStringLiteral("xlsx");
}

export_job::FoundExport foundIn(const QString& path, const std::string& forum, exports::ExportFormat format) {
    return export_job::find_export(path.toStdString(), forum, format);
}

}  // namespace

std::optional<exports::ExportFormat> exportFormatOf(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("xlsx")) return exports::ExportFormat::xlsx;
    if (suffix == QLatin1String("csv")) return exports::ExportFormat::csv;
    if (suffix == QLatin1String("jsonl")) return exports::ExportFormat::jsonl;
    return std::nullopt;
}

QString proposedExportName(const QString& forum, const QDate& day) {
    QString name = forum;
    // A folder separator or a control character would make the name something else.
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) {
            c = QLatin1Char('_');
        }
    }
    if (name.startsWith(QLatin1Char('.'))) name.prepend(QLatin1Char('_'));  // not a hidden file
    return name + QLatin1Char('-') + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".xlsx");
}

ExportFileDialog::ExportFileDialog(QWidget* parent, const QString& forum, const QString& folder)
    : QFileDialog(parent, QStringLiteral("导出整个排名"), folder), forum_(forum.toStdString()) {
    setObjectName(QStringLiteral("导出文件"));
    setOption(QFileDialog::DontUseNativeDialog);
    // Replacing is asked in accept(), where an unfinished export is told from another file.
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilters({kWorkbookFilter, kCsvFilter, kJsonLinesFilter});
    selectNameFilter(kWorkbookFilter);
    setDefaultSuffix(QStringLiteral("xlsx"));
    selectFile(proposedExportName(forum, QDate::currentDate()));
    // A name typed without one of the three extensions takes the chosen format's.
    connect(this, &QFileDialog::filterSelected, this,
            [this](const QString& filter) { setDefaultSuffix(suffixOfFilter(filter)); });
}

void ExportFileDialog::accept() {
    const QStringList files = selectedFiles();
    if (files.size() == 1) {
        const QFileInfo chosen(files.front());
        const std::optional<exports::ExportFormat> format = exportFormatOf(chosen.fileName());
        if (!chosen.isDir() && !format) {
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("请选择 .xlsx、.csv 或 .jsonl 文件：文件名的扩展名决定导出的格式。"));
            return;
        }
        if (chosen.isFile() && chosen.size() > 0 &&
            foundIn(chosen.filePath(), forum_, *format).kind != export_job::FoundExport::continuable) {
            QMessageBox confirm(QMessageBox::Warning, windowTitle(),
                                QStringLiteral("%1 已存在，且不是这个贴吧、这种格式未完成的导出。\n要替换它吗？")
                                    .arg(chosen.fileName()),
                                QMessageBox::Yes | QMessageBox::No, this);
            confirm.setObjectName(QStringLiteral("替换文件"));
            confirm.setDefaultButton(QMessageBox::No);
            if (confirm.exec() != QMessageBox::Yes) return;
        }
    }
    QFileDialog::accept();
}

std::optional<ExportChoice> chooseExportFile(QWidget* parent, const QString& forum, QString& lastFolder) {
    const QString folder =
        lastFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : lastFolder;
    ExportFileDialog dialog(parent, forum, folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().size() != 1) return std::nullopt;
    ExportChoice choice;
    choice.path = dialog.selectedFiles().front();
    const QFileInfo chosen(choice.path);
    lastFolder = chosen.absolutePath();
    choice.format = exportFormatOf(chosen.fileName()).value_or(exports::ExportFormat::xlsx);
    if (!chosen.isFile() || chosen.size() == 0) return choice;

    const export_job::FoundExport found = foundIn(choice.path, forum.toStdString(), choice.format);
    if (found.kind != export_job::FoundExport::continuable) {
        // The dialog asked before it was accepted.
        choice.start = export_job::StartFrom::replaced;
        return choice;
    }
    QMessageBox question(QMessageBox::Question, QStringLiteral("导出整个排名"),
                         QStringLiteral("%1 里有一次未完成的导出（%2 的排名，已有 %3 人，到第 %4 页）。")
                             .arg(chosen.fileName(), forum)
                             .arg(found.rows)
                             .arg(found.last_page.value_or(0)),
                         QMessageBox::NoButton, parent);
    question.setObjectName(QStringLiteral("继续导出"));
    QPushButton* const go_on =
        question.addButton(QStringLiteral("继续上次的导出（已有 %1 人）").arg(found.rows), QMessageBox::AcceptRole);
    QPushButton* const anew = question.addButton(QStringLiteral("重新导出"), QMessageBox::DestructiveRole);
    QPushButton* const cancel = question.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    go_on->setObjectName(QStringLiteral("继续上次的导出"));
    anew->setObjectName(QStringLiteral("重新导出"));
    cancel->setObjectName(QStringLiteral("取消"));
    question.setDefaultButton(go_on);
    question.setEscapeButton(cancel);
    question.exec();
    if (question.clickedButton() == go_on) {
        choice.start = export_job::StartFrom::continued;
    } else if (question.clickedButton() == anew) {
        choice.start = export_job::StartFrom::replaced;
    } else {
        return std::nullopt;
    }
    return choice;
}
