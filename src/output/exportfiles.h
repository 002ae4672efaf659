#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QImage;

namespace output {

// The file formats a sized token can be written in.
enum class ImageFormat { Png, Webp };

// What the sized outputs (E and Shift+E in the window, --out with any of the options below)
// write: a token of `side` pixels in `format`, under the picture's name or its safe form, into
// a folder named after the profile. Nothing here touches Q, Ctrl+S, the drag-out or Ctrl+C.
struct ExportSettings
{
    // Whether any of the options was given; without them the batch writes as it always did.
    bool given = false;
    // "foundry", "roll20" or "fantasygrounds"; empty without --for.
    QString profile;
    int side = 420;
    ImageFormat format = ImageFormat::Png;
    // WebP's quality, 0 to 100; 100 is lossless.
    int quality = 80;
    bool safeNames = false;
    // Shift+E's count, and the batch's when copiesGiven.
    int copies = 4;
    bool copiesGiven = false;
    // Beside every token, its subject texture for a tabletop that draws the ring itself
    // (compose::subjectAtSide), made `subjectScale` times over: the token goes into a folder
    // kTokensFolder, the subject under the same name into kSubjectsFolder.
    bool subjects = false;
    int subjectScale = 1;
};

// A tabletop's profile: the settings it recommends for token art.
struct Profile
{
    const char *name;
    int side;
    ImageFormat format;
    int quality;
    bool subjects = false;
};
// Foundry plans 512 pixels a square and takes WebP at about 80; Roll20 plans 70 a square and
// wants art at four times that; Fantasy Grounds takes WebP at 75. All want safe names. Foundry's
// dynamic rings take the subject alone, the ring drawn by the tabletop.
constexpr Profile kProfiles[] = {
    { "foundry", 512, ImageFormat::Webp, 80, true },
    { "roll20", 280, ImageFormat::Png, 80 },
    { "fantasygrounds", 512, ImageFormat::Webp, 75 },
};

constexpr int kMinCopies = 2;
constexpr int kMaxCopies = 99;
constexpr int kDefaultCopies = 4;
constexpr int kDefaultWebpQuality = 80;
// The window's sized outputs go into quicksave/<profile>/, or this without a profile.
constexpr char kExportFolder[] = "export";
// Where a profile with subject textures puts the tokens and the subjects, in its folder.
constexpr char kTokensFolder[] = "tokens";
constexpr char kSubjectsFolder[] = "subjects";

// The name made safe for any tabletop's server: accents taken off their letters (é to e, and a
// few letters that have no accent to take off spelt out: ß to ss, æ to ae, ø to o ...), every
// other character outside A-Z a-z 0-9 _ - made "-", runs of "-" made one, and "-" taken off
// both ends. Null when nothing is left: then no name can be formed.
QString tabletopSafeName(const QString &name);

// The file's stem for a picture's name under the settings: the name or its safe form. Null
// when the safe form comes to nothing.
QString exportStem(const QString &imageName, const ExportSettings &settings);

// ".png" or ".webp".
QString formatSuffix(ImageFormat format);

// Whether this system can write WebP (Qt's image plugin for it is installed).
bool canWriteWebp();

// The token encoded in the format, alpha and all; empty when it could not be encoded. A 420
// token in PNG is the other outputs' bytes; a PNG of any other size is compressed at zlib's
// fastest level; WebP is written at the quality (100 lossless).
QByteArray encodeToken(const QImage &token, ImageFormat format, int quality);

// The names of the files one export writes: "<stem><suffix>", or for a count of copies
// "<stem>-1<suffix>" ... "<stem>-<count><suffix>", each fitted as safeFileName fits names.
QStringList exportFileNames(const QString &stem, ImageFormat format, int copies = 0);

// Writes each file all or nothing, and the set as a whole: every file is written in full to a
// temporary file beside it before any is moved into place. On failure no file of the set is
// replaced or left half-written (one whose move failed may stand beside earlier ones).
// `bytesOf(i)` gives the bytes of the i-th path, made only when it is written, so that the
// copies need not all be held in memory at once; an empty result fails the write.
bool writeFileSet(const QStringList &paths, const std::function<QByteArray(int)> &bytesOf);

} // namespace output
