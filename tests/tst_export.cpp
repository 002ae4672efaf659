#include "testutils.h"

#include "app/commandline.h"
#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/ringdrawing.h"
#include "compose/sizedtoken.h"
#include "compose/subject.h"
#include "compose/token.h"
#include "output/constants.h"
#include "output/exportfiles.h"
#include "output/outputfiles.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

using namespace testutils;

const QString kName = QStringLiteral("Dragon");

// The radius within which the picture shows clear of the ring, in pixels of a 420 token.
constexpr double kClearRadius = 189.4;

// The pixels of the image, decoded from bytes, with their format.
struct Decoded
{
    QByteArray format;
    QImage image;
};

// The format a file's first bytes tell.
QByteArray formatOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return "webp";
    return QByteArray();
}

Decoded decode(const QByteArray &bytes)
{
    Decoded decoded;
    decoded.format = formatOf(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    // Read by the format the bytes tell, not by asking every plugin to guess.
    QImageReader reader(&buffer, decoded.format);
    decoded.image = reader.read().convertToFormat(QImage::Format_ARGB32);
    return decoded;
}

Decoded decodeFile(const QString &path)
{
    return decode(contents(path));
}

// How many pixels along the row through the middle, beyond `from` pixels right of the centre,
// are neither clear nor solid: the width of the ring's outer edge.
int edgeWidth(const QImage &ring, double from)
{
    const int y = ring.height() / 2;
    int partial = 0;
    for (int x = ring.width() / 2 + int(from); x < ring.width(); ++x) {
        const int alpha = qAlpha(ring.pixel(x, y));
        partial += alpha > 12 && alpha < 243;
    }
    return partial;
}

// The image with the badge's square cleared: what copies of one token share.
QImage withoutBadge(QImage image)
{
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(compose::badgeDisc(image.width()).toAlignedRect(), Qt::transparent);
    painter.end();
    return image;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

Q_DECLARE_METATYPE(output::ImageFormat)

class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Composition at a size
    void ringDrawnAsEmbedded_data();
    void ringDrawnAsEmbedded();
    void largerRingIsSharp();
    void largerTokenKeepsOnePixelDetail();
    void sameFramingAtEverySize_data();
    void sameFramingAtEverySize();
    void customBorderIsScaled();
    void numberBadge_data();
    void numberBadge();

    // Names, formats, files
    void safeNames_data();
    void safeNames();
    void webpKeepsAlpha_data();
    void webpKeepsAlpha();
    void fileSetAllOrNothing();

    // The command line and the batch
    void options_data();
    void options();
    void batchWithoutNewOptionsAsToday_data();
    void batchWithoutNewOptionsAsToday();
    void batchSizesFormatsAndCopies();
    void batchSubjectsAndPopOut_data();
    void batchSubjectsAndPopOut();
    void popOutWithoutTransparencyChangesNoByte();

    // The window's keys
    void exportKeys_data();
    void exportKeys();
    void exportWaitsForSmoothToken();

private:
    bool makeReady(MainWindow &window, WindowProbe &probe, const QString &name = kName);

    std::unique_ptr<WorkFolder> work;
    const QImage picture = coordinateImage(600, 500);
};

void TestExport::init()
{
    work.reset(new WorkFolder);
    QVERIFY(work->entered());
}

void TestExport::cleanup()
{
    work.reset();
}

bool TestExport::makeReady(MainWindow &window, WindowProbe &probe, const QString &name)
{
    window.show();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    probe.load(picture, name);
    return probe.waitForSmooth();
}

// ---- composition at a size ----

void TestExport::ringDrawnAsEmbedded_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("embedded");
    QTest::newRow("420") << 420 << ":/images/tokentop.png";
    QTest::newRow("840") << 840 << ":/images/tokentop-2x.png";
}

// The ring drawn by code at the two sizes that are embedded is the embedded ring, bit for bit:
// what is drawn at every other size is the same ring.
void TestExport::ringDrawnAsEmbedded()
{
    QFETCH(int, side);
    QFETCH(QString, embedded);
    const QImage drawn = compose::drawnRing(side);
    QCOMPARE(drawn.size(), QSize(side, side));
    QVERIFY(drawn == QImage(embedded).convertToFormat(QImage::Format_ARGB32));
}

// At 2048 the ring's outer edge is a pixel or two wide, as sharp as at 420; the 420 ring
// enlarged would smear it over five.
void TestExport::largerRingIsSharp()
{
    const int side = 2048;
    const double scale = side / 420.0;
    const QImage drawn = compose::drawnRing(side);
    const QImage enlarged = QImage(QStringLiteral(":/images/tokentop.png"))
                                .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32);
    const double beyondShadow = 202 * scale;
    QVERIFY2(edgeWidth(drawn, beyondShadow) <= 2,
        qPrintable(QString::number(edgeWidth(drawn, beyondShadow))));
    QVERIFY(edgeWidth(enlarged, beyondShadow) >= 4);
    // Solid where the 420 ring is solid, clear inside and beyond it.
    const int y = side / 2;
    QCOMPARE(qAlpha(drawn.pixel(side / 2 + int(203 * scale), y)), 255);
    QCOMPARE(qAlpha(drawn.pixel(side / 2 + int(185 * scale), y)), 0);
    QCOMPARE(qAlpha(drawn.pixel(side / 2 + int(207 * scale), y)), 0);
}

// Every column of a picture whose shorter side is 1024 shows in a token of 1024 framed at the
// fit: composed at that size, not the 420 token (where they average to grey) enlarged.
void TestExport::largerTokenKeepsOnePixelDetail()
{
    const QImage stripes = columns(1024, 1024);
    const QImage border = compose::borderAtTokenSide(0, QImage(), 1024);
    const QImage token = compose::framedTokenAtSide(stripes, compose::Placement::Fit, border, 1024);
    QCOMPARE(token.size(), QSize(1024, 1024));
    int steps = 0;
    for (int x = 300; x < 700; ++x)
        steps += qAbs(qGreen(token.pixel(x, 512)) - qGreen(token.pixel(x + 1, 512))) > 200;
    QCOMPARE(steps, 400);

    const QImage small = compose::framedToken(
        stripes, compose::Placement::Fit, compose::ringBorder(compose::drawnRing(420), 0));
    const QImage enlarged
        = small.scaled(1024, 1024, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int enlargedSteps = 0;
    for (int x = 300; x < 700; ++x)
        enlargedSteps
            += qAbs(qGreen(enlarged.pixel(x, 512)) - qGreen(enlarged.pixel(x + 1, 512))) > 200;
    QCOMPARE(enlargedSteps, 0);
}

void TestExport::sameFramingAtEverySize_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("offsets");
    QTest::newRow("roll20's 280, at the fit") << 280 << 0.84 << QPoint(0, 0);
    QTest::newRow("1024, zoomed in and panned") << 1024 << 1.7 << QPoint(130, 95);
    QTest::newRow("2048, zoomed out, off the picture") << 2048 << 0.5 << QPoint(-40, -25);
}

// The larger disc shows what the window's disc shows: brought back to 420, the token at any
// size is the window's token but for the averaging; the same framing moved by a few pixels is
// not.
void TestExport::sameFramingAtEverySize()
{
    QFETCH(int, side);
    QFETCH(double, zoom);
    QFETCH(QPoint, offsets);

    const QImage border = compose::ringBorder(compose::drawnRing(420), 0);
    compose::PreparedPicture prepared(picture);
    const QImage atSide
        = compose::tokenAtSide(prepared, compose::Framing::of(picture, zoom, offsets),
            compose::borderAtTokenSide(0, QImage(), side), side);
    QCOMPARE(atSide.size(), QSize(side, side));
    QCOMPARE(atSide.format(), QImage::Format_ARGB32);
    const QImage back = atSide.scaled(420, 420, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    const QImage window
        = compose::tokenAtSide(prepared, compose::Framing::of(picture, zoom, offsets), border, 420);
    const QImage moved = compose::tokenAtSide(
        prepared, compose::Framing::of(picture, zoom, offsets + QPoint(20, 15)), border, 420);
    const double same = meanDifference(back, window);
    const double shifted = meanDifference(back, moved);
    QVERIFY2(same < 3.0, qPrintable(QString::number(same)));
    QVERIFY2(shifted > 3 * same, qPrintable(QString::number(shifted)));
}

// The user's own border is scaled smoothly to the token's size, its colours kept: never
// replaced by the embedded ring.
void TestExport::customBorderIsScaled()
{
    QImage custom(420, 420, QImage::Format_ARGB32);
    custom.fill(Qt::transparent);
    {
        QPainter painter(&custom);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(20, 200, 40), 12));
        painter.drawEllipse(QRectF(12, 12, 396, 396));
    }
    const QImage border = compose::borderAtTokenSide(0, custom, 1260);
    QCOMPARE(border.size(), QSize(1260, 1260));
    const QImage token = compose::framedTokenAtSide(picture, compose::Placement::Fit, border, 1260);
    // The middle of the painted ring, three times as far out.
    const QRgb ring = token.pixel(630 + 3 * 198, 630);
    QCOMPARE(qAlpha(ring), 255);
    QCOMPARE(QColor(ring), QColor(20, 200, 40));
    // The badge takes the border's colour, but for the rounding of its soft edges.
    const QRgb badge = compose::badgeColour(border);
    QVERIFY(qAbs(qRed(badge) - 20) <= 2 && qAbs(qGreen(badge) - 200) <= 2
        && qAbs(qBlue(badge) - 40) <= 2);
}

void TestExport::numberBadge_data()
{
    QTest::addColumn<int>("ring"); // one of R's choices
    QTest::addColumn<int>("side");
    QTest::addColumn<QRgb>("disc");
    QTest::addColumn<QRgb>("digits");

    const QRgb white = qRgb(255, 255, 255);
    const QRgb black = qRgb(0, 0, 0);
    QTest::newRow("black ring, 420") << 0 << 420 << black << white;
    QTest::newRow("red ring, 280") << 1 << 280 << compose::kRingColours[1] << white;
    QTest::newRow("gold ring takes black digits, 512")
        << 4 << 512 << compose::kRingColours[4] << black;
    QTest::newRow("white ring takes black digits, 1024") << 6 << 1024 << white << black;
    QTest::newRow("no ring: a dark disc, 420")
        << compose::kNoRing << 420 << qRgb(40, 40, 40) << white;
}

// A disc of the ring's colour at the bottom right, its number in the colour that reads on it,
// one number apart from another, and nothing changed outside it or deeper into the picture
// than the ring's own width.
void TestExport::numberBadge()
{
    QFETCH(int, ring);
    QFETCH(int, side);
    QFETCH(QRgb, disc);
    QFETCH(QRgb, digits);

    const QImage border = compose::borderAtTokenSide(ring, QImage(), side);
    const QRgb colour = compose::badgeColour(border);
    QCOMPARE(QColor(colour), QColor(disc));
    const QImage plain = compose::framedTokenAtSide(picture, compose::Placement::Fit, border, side);
    const QImage seven = compose::withNumberBadge(plain, 7, colour);
    const QImage eight = compose::withNumberBadge(plain, 8, colour);
    const QImage twelve = compose::withNumberBadge(plain, 12, colour);
    QCOMPARE(seven.size(), plain.size());

    const QRectF badge = compose::badgeDisc(side);
    const double scale = side / 420.0;
    QVERIFY(badge.center().x() > side / 2.0 && badge.center().y() > side / 2.0);
    int digitPixels = 0;
    int changedOutside = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QPointF at(x + 0.5, y + 0.5);
            const double fromBadge
                = std::hypot(at.x() - badge.center().x(), at.y() - badge.center().y());
            const double fromCentre = std::hypot(at.x() - side / 2.0, at.y() - side / 2.0);
            if (seven.pixel(x, y) != plain.pixel(x, y)
                && (fromBadge > badge.width() / 2 + 1 || fromCentre < kClearRadius * scale - 1))
                ++changedOutside;
            if (fromBadge < badge.width() / 2 && seven.pixel(x, y) == (digits | 0xff000000u))
                ++digitPixels;
        }
    }
    QCOMPARE(changedOutside, 0);
    // The strokes of a 7 cover a good part of the disc.
    QVERIFY2(
        digitPixels > badge.width() * badge.width() / 40, qPrintable(QString::number(digitPixels)));
    // Just inside the disc's top edge, clear of the digits, lies the disc's colour.
    const QRgb rim = seven.pixel(int(badge.center().x()), int(badge.top() + badge.height() * 0.08));
    QCOMPARE(QColor(rim), QColor(disc));
    QVERIFY(seven != eight);
    QVERIFY(twelve != seven);
}

// ---- names, formats, files ----

void TestExport::safeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe"); // null: no name can be formed

    QTest::newRow("kept") << "Goblin_chief-2"
                          << "Goblin_chief-2";
    QTest::newRow("accents off") << QString::fromUtf8("Gobelin été") << "Gobelin-ete";
    QTest::newRow("letters spelt out")
        << QString::fromUtf8("Straße Ærø Łódź") << "Strasse-AEro-Lodz";
    QTest::newRow("runs collapsed, ends taken off") << "  (Orc)  & friends!! "
                                                    << "Orc-friends";
    QTest::newRow("ligature and superscript") << QString::fromUtf8("ﬁre²") << "fire2";
    QTest::newRow("dots and slashes") << "a.b/c\\d"
                                      << "a-b-c-d";
    QTest::newRow("nothing left of script") << QString::fromUtf8("日本語") << QString();
    QTest::newRow("nothing left of dashes") << "- - -" << QString();
}

void TestExport::safeNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    const QString made = output::tabletopSafeName(name);
    QCOMPARE(made, safe);
    QCOMPARE(made.isNull(), safe.isNull());
    for (const QChar c : made)
        QVERIFY((c.isLetterOrNumber() && c.unicode() < 128) || c == '_' || c == '-');

    output::ExportSettings settings;
    settings.safeNames = true;
    QCOMPARE(output::exportStem(name, settings).isNull(), safe.isNull());
    settings.safeNames = false;
    QCOMPARE(output::exportStem(name, settings), name);
}

void TestExport::webpKeepsAlpha_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<double>("tolerance"); // mean difference over the whole token
    QTest::newRow("80") << 80 << 2.5;
    QTest::newRow("75") << 75 << 2.5;
    QTest::newRow("100 is lossless") << 100 << 0.0;
}

// The token comes back from its WebP file at its size with its alpha: clear corners, an opaque
// disc, the half-covered edge half covered; lossless at 100.
void TestExport::webpKeepsAlpha()
{
    QFETCH(int, quality);
    QFETCH(double, tolerance);
    if (!output::canWriteWebp())
        QSKIP("Qt's WebP image plugin is not installed");

    const QImage token = compose::framedTokenAtSide(
        picture, compose::Placement::Fit, compose::borderAtTokenSide(0, QImage(), 512), 512);
    const QByteArray bytes = output::encodeToken(token, output::ImageFormat::Webp, quality);
    const Decoded back = decode(bytes);
    QCOMPARE(back.format, QByteArray("webp"));
    QCOMPARE(back.image.size(), QSize(512, 512));
    QVERIFY(back.image.hasAlphaChannel());
    QCOMPARE(qAlpha(back.image.pixel(2, 2)), 0);
    QCOMPARE(qAlpha(back.image.pixel(256, 256)), 255);
    QVERIFY(meanDifference(back.image, token) <= tolerance);
    if (quality == 100) {
        // Where a pixel is fully clear its colour means nothing; everywhere else it is kept.
        const QImage a = back.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY(a == token.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

// A set of files is written whole or not at all: one that cannot be made takes back those
// before it, earlier files stay as they were, and no temporary file is left behind.
void TestExport::fileSetAllOrNothing()
{
    const QStringList paths = { "a-1.png", "a-2.png", "a-3.png" };
    for (const QString &path : paths)
        QVERIFY(writeFile(path, "earlier"));

    int asked = 0;
    const bool failed = output::writeFileSet(paths, [&](int i) {
        ++asked;
        return i == 2 ? QByteArray() : QByteArray("new");
    });
    QVERIFY(!failed);
    QCOMPARE(asked, 3);
    for (const QString &path : paths)
        QCOMPARE(contents(path), QByteArray("earlier"));
    QCOMPARE(filesIn(QStringLiteral(".")), paths);

    QVERIFY(output::writeFileSet(
        paths, [](int i) { return QByteArray("copy ") + QByteArray::number(i + 1); }));
    QCOMPARE(contents(QStringLiteral("a-3.png")), QByteArray("copy 3"));
    QCOMPARE(filesIn(QStringLiteral(".")), paths);

    // A link planted at a path of the set is replaced by a plain file; what it pointed at stays.
    QVERIFY(writeFile(QStringLiteral("theirs.txt"), "the user's own"));
    QVERIFY(QFile::remove(QStringLiteral("a-2.png")));
    QVERIFY(QFile::link(QStringLiteral("theirs.txt"), QStringLiteral("a-2.png")));
    QVERIFY(output::writeFileSet(paths, [](int) { return QByteArray("again"); }));
    QVERIFY(!QFileInfo(QStringLiteral("a-2.png")).isSymLink());
    QCOMPARE(contents(QStringLiteral("a-2.png")), QByteArray("again"));
    QCOMPARE(contents(QStringLiteral("theirs.txt")), QByteArray("the user's own"));
    QVERIFY(QFile::remove(QStringLiteral("theirs.txt")));

    QCOMPARE(output::exportFileNames(QStringLiteral("Orc"), output::ImageFormat::Webp, 3),
        (QStringList { "Orc-1.webp", "Orc-2.webp", "Orc-3.webp" }));
    // A name too long to take its number and suffix is shortened, the number kept.
    const QString longName(300, QLatin1Char('x'));
    const QString tenth = output::exportFileNames(longName, output::ImageFormat::Png, 10).last();
    QVERIFY(tenth.endsWith(QStringLiteral("x-10.png")));
    QVERIFY(tenth.toUtf8().size() <= output::kMaxWrittenNameBytes);
}

// ---- the command line and the batch ----

void TestExport::options_data()
{
    using Format = output::ImageFormat;
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<QString>("error"); // empty when the line is good
    QTest::addColumn<int>("side");
    QTest::addColumn<Format>("format");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<int>("copies");
    QTest::addColumn<QString>("profile");

    const QStringList out = { "--out", "t" };
    QTest::newRow("none") << (out + QStringList { "a.png" }) << "" << 420 << Format::Png << 80
                          << false << 4 << "";
    QTest::newRow("foundry") << (out + QStringList { "--for", "foundry", "a.png" }) << "" << 512
                             << Format::Webp << 80 << true << 4 << "foundry";
    QTest::newRow("roll20") << (out + QStringList { "--for=roll20", "a.png" }) << "" << 280
                            << Format::Png << 80 << true << 4 << "roll20";
    QTest::newRow("fantasygrounds")
        << (out + QStringList { "--for", "fantasygrounds", "a.png" }) << "" << 512 << Format::Webp
        << 75 << true << 4 << "fantasygrounds";
    QTest::newRow("options over the profile")
        << (out + QStringList { "--size", "1024", "--for", "foundry", "--quality", "100", "a.png" })
        << "" << 1024 << Format::Webp << 100 << true << 4 << "foundry";
    QTest::newRow("roll20 in WebP")
        << (out + QStringList { "--for", "roll20", "--format", "webp", "a.png" }) << "" << 280
        << Format::Webp << 80 << true << 4 << "roll20";
    QTest::newRow("each alone") << (out
        + QStringList { "--size", "64", "--names", "safe", "--copies", "99", "a.png" })
                                << "" << 64 << Format::Png << 80 << true << 99 << "";
    // The window takes them too, for E and Shift+E.
    QTest::newRow("the window's") << QStringList { "--for", "foundry", "--copies", "6", "a.png" }
                                  << "" << 512 << Format::Webp << 80 << true << 6 << "foundry";

    const auto bad = [&](const char *row, const QStringList &arguments, const char *error) {
        QTest::newRow(row) << arguments << error << 0 << Format::Png << 0 << false << 0 << "";
    };
    bad("size too small", out + QStringList { "--size", "63", "a.png" },
        "--size takes 64 to 4096 pixels, not '63'.");
    bad("size too large", out + QStringList { "--size", "4097", "a.png" },
        "--size takes 64 to 4096 pixels, not '4097'.");
    bad("size not a number", out + QStringList { "--size", "big", "a.png" },
        "--size takes 64 to 4096 pixels, not 'big'.");
    bad("unknown format", out + QStringList { "--format", "jpg", "a.png" },
        "Unknown format 'jpg': png or webp.");
    bad("quality too high", out + QStringList { "--format", "webp", "--quality", "101", "a.png" },
        "--quality takes 0 to 100, not '101'.");
    bad("quality for PNG", out + QStringList { "--for", "roll20", "--quality", "90", "a.png" },
        "--quality goes with --format webp.");
    bad("unknown names", out + QStringList { "--names", "ascii", "a.png" },
        "Unknown names 'ascii': safe.");
    bad("unknown tabletop", out + QStringList { "--for", "owlbear", "a.png" },
        "Unknown tabletop 'owlbear': foundry, roll20, fantasygrounds.");
    bad("one copy", out + QStringList { "--copies", "1", "a.png" },
        "--copies takes 2 to 99, not '1'.");
    bad("a hundred copies", QStringList { "--copies", "100" },
        "--copies takes 2 to 99, not '100'.");
    bad("subject scale of 3",
        out + QStringList { "--for", "foundry", "--subject-scale", "3", "a.png" },
        "--subject-scale takes 1, 2 or 4, not '3'.");
    bad("subjects for Roll20",
        out + QStringList { "--for", "roll20", "--subject-scale", "2", "a.png" },
        "--subject-scale goes with --for foundry.");
    bad("a subject larger than the largest token",
        QStringList { "--for", "foundry", "--size", "2048", "--subject-scale", "4" },
        "--subject-scale 4 at 2048 pixels makes a subject of 8192, over 4096.");
    bad("subject scale alone in the window", QStringList { "--subject-scale", "1" },
        "--subject-scale goes with --for foundry.");
}

void TestExport::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(int, side);
    QFETCH(output::ImageFormat, format);
    QFETCH(int, quality);
    QFETCH(bool, safe);
    QFETCH(int, copies);
    QFETCH(QString, profile);

    QCoreApplication::setApplicationName(QStringLiteral("roundelry"));
    const app::CommandLine line
        = app::parseCommandLine(QStringList { QStringLiteral("roundelry") } + arguments);
    const bool batch = arguments.contains(QStringLiteral("--out"));
    if (!error.isEmpty()) {
        QCOMPARE(line.action, app::CommandLine::Action::Fail);
        QCOMPARE(line.message, QStringLiteral("roundelry: ") + error + QLatin1Char('\n'));
        QCOMPARE(line.failureStatus, batch ? 2 : 1);
        return;
    }
    QCOMPARE(line.action, batch ? app::CommandLine::Action::Batch : app::CommandLine::Action::Run);
    const output::ExportSettings &settings
        = batch ? line.batch.exportSettings : line.exportSettings;
    QCOMPARE(settings.given, QLatin1String(QTest::currentDataTag()) != QLatin1String("none"));
    QCOMPARE(settings.side, side);
    QCOMPARE(settings.format, format);
    QCOMPARE(settings.quality, quality);
    QCOMPARE(settings.safeNames, safe);
    QCOMPARE(settings.copies, copies);
    QCOMPARE(settings.profile, profile);
}

void TestExport::batchWithoutNewOptionsAsToday_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("today"); // the token the program made before the new options
    QTest::newRow("fit") << QStringList() << "quadrants-alpha-token.png";
    QTest::newRow("centre, gold") << QStringList { "--frame", "centre", "--ring", "gold" }
                                  << "quadrants-alpha-token-centre-gold.png";
}

// Without any of the new options --out writes the token it wrote before them: the same pixels,
// encoded as the window's Q encodes them; asked for 420 pixels in PNG, the same bytes again.
void TestExport::batchWithoutNewOptionsAsToday()
{
    QFETCH(QStringList, options);
    QFETCH(QString, today);
    QVERIFY(QFile::copy(QStringLiteral(ROUNDELRY_FIXTURES "/quadrants-alpha.png"),
        QStringLiteral("quadrants-alpha.png")));

    Outcome run = runProgram(
        QStringList { "--out", "plain" } + options + QStringList { "quadrants-alpha.png" });
    QCOMPARE(run.status, 0);
    const QByteArray plain = contents(QStringLiteral("plain/quadrants-alpha.png"));
    const QImage expected = QImage(QStringLiteral(ROUNDELRY_FIXTURES "/") + today)
                                .convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!expected.isNull());
    QVERIFY(decode(plain).image == expected);
    QVERIFY(plain == output::pngBytes(expected));

    run = runProgram(QStringList { "--out", "sized", "--size", "420", "--format", "png" } + options
        + QStringList { "quadrants-alpha.png" });
    QCOMPARE(run.status, 0);
    QVERIFY(contents(QStringLiteral("sized/quadrants-alpha.png")) == plain);
}

// Each file of the batch as asked: its name, format, size and pixels decoded back; copies
// numbered and badged; a safe name that comes to nothing refused as a name that cannot be formed.
void TestExport::batchSizesFormatsAndCopies()
{
    if (!output::canWriteWebp())
        QSKIP("Qt's WebP image plugin is not installed");
    const QString goblin = QString::fromUtf8("Gobelin été.png");
    QVERIFY(picture.save(goblin));
    QVERIFY(picture.save(QString::fromUtf8("日本.png")));

    Outcome run = runProgram({ "--out", "foundry", "--for", "foundry", "--copies", "3", goblin });
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out,
        goblin
            + " -> foundry/tokens/Gobelin-ete-1.webp ... foundry/tokens/Gobelin-ete-3.webp, "
              "foundry/subjects/Gobelin-ete-1.webp ... foundry/subjects/Gobelin-ete-3.webp\n");
    // Foundry's tokens come with their subject textures, under the same names.
    const QStringList numbered
        = { "Gobelin-ete-1.webp", "Gobelin-ete-2.webp", "Gobelin-ete-3.webp" };
    QVERIFY(filesIn(QStringLiteral("foundry")).isEmpty());
    QCOMPARE(filesIn(QStringLiteral("foundry/tokens")), numbered);
    QCOMPARE(filesIn(QStringLiteral("foundry/subjects")), numbered);
    const Decoded first = decodeFile(QStringLiteral("foundry/tokens/Gobelin-ete-1.webp"));
    const Decoded second = decodeFile(QStringLiteral("foundry/tokens/Gobelin-ete-2.webp"));
    QCOMPARE(first.format, QByteArray("webp"));
    QCOMPARE(first.image.size(), QSize(512, 512));
    QCOMPARE(qAlpha(first.image.pixel(1, 1)), 0);
    // Lossy, the copies still show the token outside the badge, and differ in the badge.
    const QImage wholeToken = compose::framedTokenAtSide(
        picture, compose::Placement::Fit, compose::borderAtTokenSide(0, QImage(), 512), 512);
    const QRect badge = compose::badgeDisc(512).toAlignedRect();
    QVERIFY(meanDifference(first.image.copy(badge), second.image.copy(badge)) > 1.0);
    QVERIFY(meanDifference(withoutBadge(first.image), withoutBadge(wholeToken)) < 2.5);

    // In PNG they are the token exactly, but for the badge.
    run = runProgram(
        { "--out", "png", "--size", "300", "--copies", "2", "--ring", "none", goblin });
    QCOMPARE(run.status, 0);
    const QImage plain = compose::framedTokenAtSide(picture, compose::Placement::Fit,
        compose::borderAtTokenSide(compose::kNoRing, QImage(), 300), 300);
    for (const QString &copy : { QString::fromUtf8("png/Gobelin été-1.png"),
             QString::fromUtf8("png/Gobelin été-2.png") }) {
        const Decoded decoded = decodeFile(copy);
        QCOMPARE(decoded.format, QByteArray("png"));
        QVERIFY(withoutBadge(decoded.image) == withoutBadge(plain));
        QVERIFY(decoded.image != plain);
    }

    run = runProgram({ "--out", "big", "--size", "1024", "--ring", "red", goblin });
    QCOMPARE(run.status, 0);
    const Decoded big = decodeFile(QStringLiteral("big/") + goblin);
    QCOMPARE(big.format, QByteArray("png"));
    QVERIFY(big.image
        == compose::framedTokenAtSide(
            picture, compose::Placement::Fit, compose::borderAtTokenSide(1, QImage(), 1024), 1024));

    run = runProgram({ "--out", "safe", "--names", "safe", QString::fromUtf8("日本.png"), goblin });
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, QString::fromUtf8("roundelry: 日本.png: no name\n"));
    QCOMPARE(filesIn(QStringLiteral("safe")), QStringList { "Gobelin-ete.png" });
}

void TestExport::batchSubjectsAndPopOut_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("popOut");
    QTest::newRow("subject") << QStringList() << 1 << false;
    QTest::newRow("pop-out") << QStringList { "--pop-out" } << 1 << true;
    QTest::newRow("pop-out, scale 2")
        << QStringList { "--pop-out", "--subject-scale", "2" } << 2 << true;
    QTest::newRow("scale 4") << QStringList { "--subject-scale", "4" } << 4 << false;
}

// Foundry's token and its subject from the real program, lossless so that they can be compared
// with what the compositor makes of the cut-out figure: the token in tokens/, the subject of
// the same name in subjects/, each with or without pop-out as asked.
void TestExport::batchSubjectsAndPopOut()
{
    if (!output::canWriteWebp())
        QSKIP("Qt's WebP image plugin is not installed");
    QFETCH(QStringList, options);
    QFETCH(int, scale);
    QFETCH(bool, popOut);
    const QImage figure = cutOutFigure();
    QVERIFY(figure.save(QStringLiteral("Horned.png")));

    const Outcome run
        = runProgram(QStringList { "--out", "vtt", "--for", "foundry", "--quality", "100" }
            + options + QStringList { "Horned.png" });
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out,
        QStringLiteral("Horned.png -> vtt/tokens/Horned.webp, vtt/subjects/Horned.webp\n"));
    const Decoded token = decodeFile(QStringLiteral("vtt/tokens/Horned.webp"));
    const Decoded subject = decodeFile(QStringLiteral("vtt/subjects/Horned.webp"));
    QCOMPARE(subject.format, QByteArray("webp"));
    // Compared premultiplied: a clear pixel is clear whatever colour the encoder gives it.
    const auto premultiplied = [](const QImage &image) {
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    QVERIFY(premultiplied(token.image)
        == premultiplied(compose::framedTokenAtSide(figure, compose::Placement::Fit,
            compose::borderAtTokenSide(0, QImage(), 512), 512, popOut)));
    QCOMPARE(subject.image.size(), QSize(512 * scale, 512 * scale));
    QVERIFY(premultiplied(subject.image)
        == premultiplied(
            compose::framedSubjectAtSide(figure, compose::Placement::Fit, 512, scale, popOut)));
    // The body above the circle shows in the subject only with pop-out.
    const int top = 512 * scale / 2 - 512 / 3 - 3;
    QCOMPARE(qAlpha(subject.image.pixel(512 * scale / 2, top)), popOut ? 255 : 0);
}

// --pop-out with a picture that has no transparency of its own writes the very bytes the
// batch writes without it; with the cut-out figure, the token the compositor pops out.
void TestExport::popOutWithoutTransparencyChangesNoByte()
{
    QVERIFY(picture.save(QStringLiteral("Opaque.png")));
    QVERIFY(cutOutFigure().save(QStringLiteral("Horned.png")));
    QCOMPARE(runProgram({ "--out", "plain", "Opaque.png", "Horned.png" }).status, 0);
    QCOMPARE(runProgram({ "--out", "popped", "--pop-out", "Opaque.png", "Horned.png" }).status, 0);
    QVERIFY(contents(QStringLiteral("popped/Opaque.png"))
        == contents(QStringLiteral("plain/Opaque.png")));
    const QImage ring(QStringLiteral(":/images/tokentop.png"));
    QVERIFY(contents(QStringLiteral("popped/Horned.png"))
        == output::pngBytes(
            compose::framedToken(cutOutFigure(), compose::Placement::Fit, ring, true)));
    QVERIFY(contents(QStringLiteral("plain/Horned.png"))
        == output::pngBytes(compose::framedToken(cutOutFigure(), compose::Placement::Fit, ring)));
}

// ---- the window's keys ----

void TestExport::exportKeys_data()
{
    QTest::addColumn<QString>("profile"); // empty: none given
    QTest::addColumn<int>("copies"); // given with --copies; 0 when not
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QStringList>("files"); // in quicksave/<profile or export>
    QTest::addColumn<int>("side");

    const auto none = Qt::KeyboardModifiers();
    const auto shift = Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("E without options") << "" << 0 << none << QStringList { "Dragon.png" } << 420;
    QTest::newRow("E, foundry") << "foundry" << 0 << none << QStringList { "Dragon.webp" } << 512;
    QTest::newRow("E, roll20") << "roll20" << 0 << none << QStringList { "Dragon.png" } << 280;
    QTest::newRow("Shift+E, four by default")
        << "" << 0 << shift
        << QStringList { "Dragon-1.png", "Dragon-2.png", "Dragon-3.png", "Dragon-4.png" } << 420;
    QTest::newRow("Shift+E, --copies 2, fantasygrounds")
        << "fantasygrounds" << 2 << shift << QStringList { "Dragon-1.webp", "Dragon-2.webp" }
        << 512;
    QTest::newRow("Ctrl+E does nothing")
        << "" << 0 << Qt::KeyboardModifiers(Qt::ControlModifier) << QStringList() << 420;
    QTest::newRow("Alt+Shift+E does nothing")
        << "" << 0 << (Qt::AltModifier | Qt::ShiftModifier) << QStringList() << 420;
}

// E and Shift+E pressed as a user presses them write what the command line asked for into
// quicksave/<profile>/; E without options writes the very bytes Q writes.
void TestExport::exportKeys()
{
    QFETCH(QString, profile);
    QFETCH(int, copies);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QStringList, files);
    QFETCH(int, side);
    if (!output::canWriteWebp() && (profile == "foundry" || profile == "fantasygrounds"))
        QSKIP("Qt's WebP image plugin is not installed");

    QStringList arguments = { QStringLiteral("roundelry") };
    if (!profile.isEmpty())
        arguments << QStringLiteral("--for") << profile;
    if (copies)
        arguments << QStringLiteral("--copies") << QString::number(copies);
    const app::CommandLine line = app::parseCommandLine(arguments);
    QCOMPARE(line.action, app::CommandLine::Action::Run);

    MainWindow window;
    WindowProbe probe(window);
    window.setExportSettings(line.exportSettings);
    QVERIFY(makeReady(window, probe));
    keyClick(Qt::Key_E, modifiers);

    const QString profileFolder
        = QStringLiteral("quicksave/") + (profile.isEmpty() ? QStringLiteral("export") : profile);
    // Foundry's tokens go beside their subject textures, of the same names.
    const bool subjects = profile == QLatin1String("foundry");
    const QString folder = profileFolder + (subjects ? QStringLiteral("/tokens") : QString());
    QCOMPARE(filesIn(folder), files);
    if (subjects)
        QCOMPARE(filesIn(profileFolder + QStringLiteral("/subjects")), files);
    if (files.isEmpty()) {
        QVERIFY(!QFileInfo::exists(QStringLiteral("quicksave")));
        return;
    }
    // The token as the window frames it, at the size asked for.
    compose::PreparedPicture prepared(picture);
    const QImage expected = side == 420 ? probe.tokenImage()
                                        : compose::tokenAtSide(prepared, probe.framing(),
                                            compose::borderAtTokenSide(0, QImage(), side), side);
    for (const QString &file : files) {
        const Decoded decoded = decodeFile(folder + QLatin1Char('/') + file);
        QCOMPARE(decoded.format, file.endsWith(".webp") ? QByteArray("webp") : QByteArray("png"));
        QCOMPARE(decoded.image.size(), QSize(side, side));
        QVERIFY(decoded.image.hasAlphaChannel());
        // The badge and a lossy encoding are all that may differ.
        const double difference
            = meanDifference(withoutBadge(decoded.image), withoutBadge(expected));
        QVERIFY2(difference < 2.5, qPrintable(QString::number(difference)));
        if (file.endsWith(".png"))
            QVERIFY(withoutBadge(decoded.image) == withoutBadge(expected));
        if (files.size() > 1)
            QVERIFY(decoded.image.copy(compose::badgeDisc(side).toAlignedRect())
                != expected.copy(compose::badgeDisc(side).toAlignedRect()));
        else if (file.endsWith(".png"))
            QVERIFY(decoded.image == expected);
        if (subjects) {
            // The subject of the window's framing: the picture alone, its disc at two thirds.
            const Decoded subject = decodeFile(profileFolder + QStringLiteral("/subjects/") + file);
            const QImage expectedSubject
                = compose::subjectAtSide(prepared, probe.framing(), side, 1, false);
            const double subjectDifference = meanDifference(subject.image, expectedSubject);
            QVERIFY2(subjectDifference < 2.5, qPrintable(QString::number(subjectDifference)));
            QCOMPARE(qAlpha(subject.image.pixel(side / 2, side / 2 - side / 3 + 3)), 255);
            QCOMPARE(qAlpha(subject.image.pixel(side / 2, side / 2 - side / 3 - 3)), 0);
        }
    }
    if (profile.isEmpty() && files.size() == 1) {
        keyClick(Qt::Key_Q);
        QCOMPARE(
            contents(folder + "/Dragon.png"), contents(QStringLiteral("quicksave/Dragon.png")));
    }
}

// E obeys Q's rule: nothing before the smooth token of a named picture, the file once it is in.
void TestExport::exportWaitsForSmoothToken()
{
    MainWindow window;
    WindowProbe probe(window);
    output::ExportSettings settings;
    settings.given = true;
    settings.side = 1024;
    window.setExportSettings(settings);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    keyClick(Qt::Key_E);
    probe.load(picture, QString());
    QVERIFY(probe.waitForSmooth());
    keyClick(Qt::Key_E);
    probe.load(picture, kName);
    keyClick(Qt::Key_E, Qt::ShiftModifier);
    QVERIFY(!QFileInfo::exists(QStringLiteral("quicksave")));

    QVERIFY(probe.waitForSmooth());
    keyClick(Qt::Key_Equal);
    keyClick(Qt::Key_E);
    QVERIFY(!QFileInfo::exists(QStringLiteral("quicksave")));
    QVERIFY(probe.waitForSmooth());
    keyClick(Qt::Key_E);
    const Decoded written = decodeFile(QStringLiteral("quicksave/export/Dragon.png"));
    QCOMPARE(written.image.size(), QSize(1024, 1024));
}

QTEST_MAIN(TestExport)
#include "tst_export.moc"
