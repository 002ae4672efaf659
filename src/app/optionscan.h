#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace app {

// The one reading of the options before "--" that the program makes before the toolkit has
// taken its own: each argument there that starts with "-", by its name (without its one or two
// dashes and without "=value"), and its place in arguments. Stops at the first for which
// matches is true, and gives that place; -1 when none matches.
int findOption(
    const QStringList &arguments, const std::function<bool(const QString &name, int at)> &matches);

} // namespace app
