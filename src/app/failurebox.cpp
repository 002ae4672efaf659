#include "app/failurebox.h"

#include <QMessageBox>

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
