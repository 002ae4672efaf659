#pragma once

#include <QByteArray>
#include <QString>

class QImage;

namespace output {

// What to do when the target of a write is a symbolic link.
enum class LinkAtTarget {
    // Write to the file the link points at and keep the link: the user's own links mean that.
    Follow,
    // Remove the link and write a plain file in its place, or fail: the outputs whose path
    // the program makes (a quick-save, the batch's, a drag-out), where a link was planted by
    // whoever made the folder, never by the user's choice of a path.
    Replace,
};

// The dialog's choice, with ".png" appended unless it already ends so in any case of letters.
QString withPngSuffix(const QString &path);

// A file name made of stem and suffix that the file system accepts, and that leaves room for
// the temporary name writePng() makes beside it: characters no file name may hold, the
// controls of bidirectional text and a leading dot (which would hide the file) become "_",
// and the stem is shortened at a character boundary until the whole name fits in
// kMaxWrittenNameBytes bytes of UTF-8. The suffix is kept as it is.
QString safeFileName(const QString &stem, const QString &suffix);

// "<folder>/<name>.png".
QString tokenPathIn(const QString &folder, const QString &imageName);

// "quicksave/<name>.png", relative to the working directory.
QString quickSavePath(const QString &imageName);

// "<folder>/<name> - token.png".
QString dragOutPath(const QString &folder, const QString &imageName);

// The private folder that holds this run's drag-out files, made on first use (and again if it
// has gone or stopped being private). Empty when no such folder can be made.
QString dragOutFolder();

// The token as the file that a drag-out and a copy offer: "<name> - token.png" in the private
// folder, written all or nothing, with a link planted in its place replaced. Its path, or an
// empty string when it could not be written.
QString writeTokenFile(const QImage &token, const QString &imageName);

// The image encoded as PNG, alpha channel and all, as writePng writes it; empty when it cannot
// be encoded (a null image).
QByteArray pngBytes(const QImage &image);

// Writes image as PNG to path all or nothing: into a temporary file beside the target, moved
// into place only once the whole write has succeeded. On failure an earlier file at path is
// left untouched.
bool writePng(const QImage &image, const QString &path, LinkAtTarget links = LinkAtTarget::Follow);

} // namespace output
