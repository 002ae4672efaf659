/*
 * Picks the quick-save path for a picture and remembers which picture each written path holds.
 * pathFor() only reads that record and reserves nothing, so the caller reports to wrote() once the
 * write has succeeded; a failed write leaves the record as it was.
 */
#include "output/quicksavenames.h"

#include "output/constants.h"
#include "output/outputfiles.h"

#include <QFileInfo>

namespace {

// Far more pictures than a sitting names alike; past it Q writes nothing.
constexpr int kMaxNumber = 9999;

} // namespace

namespace output {

void QuickSaveNames::nameFromOffer(qint64 picture)
{
    offered.insert(picture);
}

QString QuickSaveNames::pathFor(
    const QString &name, qint64 picture, const std::function<bool(const QString &)> &exists) const
{
    const QString plain = quickSavePath(name);
    if (!offered.contains(picture))
        return plain;
    const auto isThere
        = exists ? exists : [](const QString &path) { return QFileInfo::exists(path); };
    const auto holds = [this, picture](const QString &path) {
        const auto found = holder.constFind(path);
        return found != holder.constEnd() && found.value() == picture;
    };
    const QString last = lastPath.value(qMakePair(picture, name));
    // Tried before the count: if this picture went to "Untitled 2.png" and "Untitled.png" has
    // since been deleted, the loop would return the freed name and leave the token in two files.
    if (!last.isEmpty() && holds(last))
        return last;
    for (int number = 1; number <= kMaxNumber; ++number) {
        // The number is kept whole, a long name shortened before it instead.
        const QString path = number == 1 ? plain
                                         : QLatin1String(kQuickSaveFolder) + QLatin1Char('/')
                + safeFileName(
                    name, QStringLiteral(" %1%2").arg(number).arg(QLatin1String(kPngSuffix)));
        if (holds(path) || !isThere(path))
            return path;
    }
    return QString();
}

void QuickSaveNames::wrote(const QString &name, const QString &path, qint64 picture)
{
    // Recorded for pictures with names of their own too: when one overwrites "Untitled.png", the
    // offered picture that held it fails holds() and moves on to a free number.
    holder.insert(path, picture);
    if (offered.contains(picture))
        lastPath.insert(qMakePair(picture, name), path);
}

} // namespace output
