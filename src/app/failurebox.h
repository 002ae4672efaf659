#pragma once

#include <QString>

// Tells the user that something they asked for failed, in the one look every failure box has:
// no parent window, no title, the critical icon and the toolkit's own OK button. Modal; returns
// once the user has closed it. An informative text that is null is left out.
void showFailureBox(const QString &text, const QString &informativeText = QString());

// What the window's box says of a border.png of the wrong size; the batch prints the same.
QString wrongSizeBorderText();
