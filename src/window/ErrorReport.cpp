/*
 * Turns an exception into a logged line and a message box. The text is copied out while the
 * exception is alive, and the box is queued to the application object's thread, so ReportError
 * returns before it shows and can be called from another thread.
 */
#include "window/ErrorReport.h"

#include "linecontrol/Messages.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMessageBox>

void ReportError(const std::exception& error) {
    const QString text = ErrorBoxText(QString::fromUtf8(error.what()));
    // Also for whoever started the program from a terminal, or reads its log.
    qWarning().noquote() << text;
    QMetaObject::invokeMethod(
        qApp,
        [text] {
            QMessageBox box(QMessageBox::Critical,
                            ApplicationTitle(QCoreApplication::applicationFilePath()), text,
                            QMessageBox::Ok);
            box.exec();
        },
        Qt::QueuedConnection);
}

void ReportError(const std::exception_ptr& error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        ReportError(failure);
    }
}

QString ErrorBoxText(const QString& message) {
    return QString::fromStdString(AsSentence(message.toStdString()));
}

QString ApplicationTitle(const QString& executablePath) {
    // For "/opt/myTool.bin" the name is "myTool" and the title "mytool": the first letter keeps
    // its case.
    const QString name = QFileInfo(executablePath).fileName().section('.', 0, 0);
    return name.left(1) + name.mid(1).toLower();
}
