/*
 * Walks the arguments in order, handing each dashed one to the caller's predicate until one is
 * accepted.
 */
#include "app/optionscan.h"

namespace app {

int findOption(
    const QStringList &arguments, const std::function<bool(const QString &name, int at)> &matches)
{
    for (int i = 1; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        // For "--display=:1" the predicate gets "display"; a lone "-" gives an empty name.
        argument.remove(0, argument.startsWith(QLatin1String("--")) ? 2 : 1);
        if (matches(argument.section(QLatin1Char('='), 0, 0), i))
            return i;
    }
    return -1;
}

} // namespace app
