#include "app/failurebox.h"

#include <QCoreApplication>
#include <QMessageBox>

QString wrongSizeBorderText()
{
    return QCoreApplication::translate("MainWindow", "Custom border must be exactly 420x420.");
}

void showFailureBox(const QString &text, const QString &informativeText)
{
    // No buttons are added, so the toolkit gives the box its single OK button.
    QMessageBox box;
    box.setText(text);
    if (!informativeText.isNull())
        box.setInformativeText(informativeText);
    box.setIcon(QMessageBox::Critical);
    box.exec();
}
