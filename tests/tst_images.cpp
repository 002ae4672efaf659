#include "testutils.h"

#include <QFile>
#include <QImage>
#include <QMap>
#include <QResource>
#include <QtMath>
#include <QtTest>

#include <cmath>

namespace {

using testutils::distanceFromCentre;

const QString kBorderPath = QStringLiteral(":/images/tokentop.png");
const QString kDoubledBorderPath = QStringLiteral(":/images/tokentop-2x.png");
const QString kIconPath = QStringLiteral(":/images/icon.png");

// Mean alpha of a ring's pixels, keyed by their distance from the centre in pixels of the 420
// ring, rounded.
QMap<int, double> meanAlphaByDistance(const QImage &ring, int scale)
{
    QMap<int, double> mean;
    QMap<int, int> count;
    for (int y = 0; y < ring.height(); ++y) {
        for (int x = 0; x < ring.width(); ++x) {
            const int bin = qRound(distanceFromCentre(x, y, scale));
            mean[bin] += qAlpha(ring.pixel(x, y));
            ++count[bin];
        }
    }
    for (auto it = mean.begin(); it != mean.end(); ++it)
        *it /= count.value(it.key());
    return mean;
}

// How far apart, in the ring's own pixels, the centres of the outermost pixels that the outer
// edge covers only in part lie from one another across the edge: its width in pixels.
double outerEdgeWidth(const QImage &ring, int scale)
{
    double nearest = 1e9, farthest = 0;
    for (int y = 0; y < ring.height(); ++y) {
        for (int x = 0; x < ring.width(); ++x) {
            const double d = distanceFromCentre(x, y, scale);
            const int alpha = qAlpha(ring.pixel(x, y));
            if (d < 203 || alpha == 0 || alpha == 255)
                continue;
            nearest = qMin(nearest, d * scale);
            farthest = qMax(farthest, d * scale);
        }
    }
    return farthest - nearest;
}

// Checks the three zones of a ring drawn `scale` times over, by distance in pixels of the 420
// ring: clear inside 189.4, opaque from 200.8 to solidEnd, clear from clearFrom out. Gives the
// first pixel out of place, or none, and the box of the pixels that are not clear.
struct RingZones
{
    QString fault;
    QRect box;
};

RingZones checkRingZones(const QImage &ring, int scale, double solidEnd, double clearFrom)
{
    int left = ring.width(), right = -1, top = ring.height(), bottom = -1;
    for (int y = 0; y < ring.height(); ++y) {
        for (int x = 0; x < ring.width(); ++x) {
            const double d = distanceFromCentre(x, y, scale);
            const int alpha = qAlpha(ring.pixel(x, y));
            const QString where = QStringLiteral("pixel %1,%2 at distance %3 has alpha %4")
                                      .arg(x)
                                      .arg(y)
                                      .arg(d)
                                      .arg(alpha);
            if (d < 189.4 && alpha != 0)
                return { where + QStringLiteral(" inside the clear centre"), QRect() };
            if (d >= 200.8 && d < solidEnd && alpha != 255)
                return { where + QStringLiteral(" on the solid ring"), QRect() };
            if (d >= clearFrom && alpha != 0)
                return { where + QStringLiteral(" beyond the outer edge"), QRect() };
            if (alpha > 0) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    return { QString(), QRect(QPoint(left, top), QPoint(right, bottom)) };
}

} // namespace

class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storedAsPlainPng_data();
    void storedAsPlainPng();
    void borderIsBlackAndMirroredAboutTheDiagonal_data();
    void borderIsBlackAndMirroredAboutTheDiagonal();
    void borderKeepsItsClearCentreSolidRingAndEdge();
    void borderMeanAlphaByDistance_data();
    void borderMeanAlphaByDistance();
    void borderShadowIsDarkerTowardsTheLowerRight();
    void doubledBorderIsTheSameRingAtTwiceTheResolution();
    void iconIsARoundedTile();

private:
    QImage border;
    // Mean alpha of the border's pixels, keyed by their distance from the centre, rounded.
    QMap<int, double> meanAlpha;
};

void TestImages::initTestCase()
{
    border = QImage(kBorderPath);
    QVERIFY(!border.isNull());
    border = border.convertToFormat(QImage::Format_ARGB32);
    meanAlpha = meanAlphaByDistance(border, 1);
}

void TestImages::storedAsPlainPng_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("side");
    QTest::newRow("border") << kBorderPath << 420;
    QTest::newRow("border at twice the resolution") << kDoubledBorderPath << 840;
    QTest::newRow("icon") << kIconPath << 256;
}

// Both images are read straight from the executable: uncompressed, so reading them costs no
// inflating, and as plain 8-bit RGBA PNGs that any PNG reader takes.
void TestImages::storedAsPlainPng()
{
    QFETCH(QString, path);
    QFETCH(int, side);

    const QResource resource(path);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(33);
    QCOMPARE(head.size(), 33);
    QCOMPARE(head.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    QCOMPARE(head.mid(12, 4), QByteArray("IHDR"));
    auto be32 = [&](int at) {
        return (uchar(head[at]) << 24) | (uchar(head[at + 1]) << 16) | (uchar(head[at + 2]) << 8)
            | uchar(head[at + 3]);
    };
    QCOMPARE(int(be32(16)), side);
    QCOMPARE(int(be32(20)), side);
    QCOMPARE(int(head[24]), 8); // bits per channel
    QCOMPARE(int(head[25]), 6); // colour with alpha
    QCOMPARE(int(head[28]), 0); // not interlaced

    const QImage image(path);
    QCOMPARE(image.size(), QSize(side, side));
    QVERIFY(image.hasAlphaChannel());
}

void TestImages::borderIsBlackAndMirroredAboutTheDiagonal_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("side");
    QTest::newRow("border") << kBorderPath << 420;
    QTest::newRow("border at twice the resolution") << kDoubledBorderPath << 840;
}

void TestImages::borderIsBlackAndMirroredAboutTheDiagonal()
{
    QFETCH(QString, path);
    QFETCH(int, side);

    const QImage ring = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(ring.size(), QSize(side, side));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QRgb p = ring.pixel(x, y);
            if (qRed(p) || qGreen(p) || qBlue(p))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is not black").arg(x).arg(y)));
            if (qAlpha(p) != qAlpha(ring.pixel(y, x)))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs from %2,%1").arg(x).arg(y)));
        }
    }
}

void TestImages::borderKeepsItsClearCentreSolidRingAndEdge()
{
    const RingZones zones = checkRingZones(border, 1, 204.3, 205.71);
    QVERIFY2(zones.fault.isNull(), qPrintable(zones.fault));
    QCOMPARE(zones.box, QRect(QPoint(5, 5), QPoint(414, 414)));
}

void TestImages::borderMeanAlphaByDistance_data()
{
    QTest::addColumn<int>("distance");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("tolerance");

    // Where the ring is clear or solid, the mean has to round to exactly that; the shadow may
    // wander a little, the antialiased outer edge a little more.
    const struct
    {
        int distance;
        double expected;
        double tolerance;
    } rows[] = {
        { 185, 0, 0 },
        { 189, 0, 0 },
        { 190, 0.5, 3 },
        { 191, 2.5, 3 },
        { 192, 7, 3 },
        { 193, 16, 3 },
        { 194, 29, 3 },
        { 195, 48, 3 },
        { 196, 73, 3 },
        { 197, 103, 3 },
        { 198, 140, 3 },
        { 199, 182, 3 },
        { 200, 236, 3 },
        { 201, 255, 0.5 },
        { 202, 255, 0 },
        { 203, 255, 0 },
        { 204, 255, 0.5 },
        { 205, 141, 10 },
        { 206, 0.7, 1 },
        { 207, 0, 0 },
        { 250, 0, 0 },
    };
    for (const auto &row : rows)
        QTest::addRow("d %d", row.distance) << row.distance << row.expected << row.tolerance;
}

void TestImages::borderMeanAlphaByDistance()
{
    QFETCH(int, distance);
    QFETCH(double, expected);
    QFETCH(double, tolerance);

    QVERIFY(meanAlpha.contains(distance));
    const double mean = meanAlpha.value(distance);
    QVERIFY2(qAbs(mean - expected) <= tolerance,
        qPrintable(QStringLiteral("mean alpha %1, expected %2").arg(mean).arg(expected)));
}

// The light comes a little from the lower right: along the eight main directions the shadow
// passes half dark at slightly different distances, over a pixel farther in at the upper left
// than straight right.
void TestImages::borderShadowIsDarkerTowardsTheLowerRight()
{
    // Right, lower right, down, lower left, left, upper left, up, upper right.
    const double wanted[8] = { 196.8, 197.2, 196.8, 197.6, 197.4, 198.1, 197.4, 197.6 };
    double halfway[8];
    for (int j = 0; j < 8; ++j) {
        const double direction = j * M_PI / 4;
        // Over a narrow wedge of pixels, a straight line through alpha against distance where
        // the shadow is between a quarter and three quarters dark, solved for half.
        double n = 0, sd = 0, sa = 0, sdd = 0, sda = 0;
        for (int y = 0; y < 420; ++y) {
            for (int x = 0; x < 420; ++x) {
                const double dx = x + 0.5 - 210, dy = y + 0.5 - 210;
                const double off = std::remainder(std::atan2(dy, dx) - direction, 2 * M_PI);
                const int alpha = qAlpha(border.pixel(x, y));
                if (qAbs(off) > qDegreesToRadians(2.0) || alpha < 64 || alpha > 192)
                    continue;
                const double d = std::hypot(dx, dy);
                if (d > 201) // the outer edge, not the shadow
                    continue;
                n += 1;
                sd += d;
                sa += alpha;
                sdd += d * d;
                sda += d * alpha;
            }
        }
        QVERIFY(n >= 3);
        const double slope = (n * sda - sd * sa) / (n * sdd - sd * sd);
        QVERIFY2(slope > 0, "the shadow does not darken outwards");
        halfway[j] = (sd + (128 * n - sa) / slope) / n;
        QVERIFY2(qAbs(halfway[j] - wanted[j]) <= 0.4,
            qPrintable(QStringLiteral("direction %1: half dark at %2, wanted about %3")
                           .arg(j)
                           .arg(halfway[j])
                           .arg(wanted[j])));
    }
    QVERIFY(halfway[5] - halfway[1] > 0.6);
    QVERIFY(halfway[5] - halfway[0] > 1.0);
}

// The ring for screens of two device pixels per pixel: its clear centre, shadow and solid ring
// lie where the 420 ring's do, with the same shading, and its outer edge is as sharp in its own
// pixels as the 420 ring's is in its, not a blur of twice the width.
void TestImages::doubledBorderIsTheSameRingAtTwiceTheResolution()
{
    const QImage doubled = QImage(kDoubledBorderPath).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(doubled.size(), QSize(840, 840));

    const RingZones zones = checkRingZones(doubled, 2, 204.6, 205.4);
    QVERIFY2(zones.fault.isNull(), qPrintable(zones.fault));

    // The shadow, bin by bin, as the 420 ring's, which it samples twice as finely.
    const QMap<int, double> doubledMean = meanAlphaByDistance(doubled, 2);
    for (int d = 185; d <= 204; ++d)
        QVERIFY2(qAbs(doubledMean.value(d) - meanAlpha.value(d)) <= 3,
            qPrintable(QStringLiteral("distance %1: mean alpha %2, the 420 ring's %3")
                           .arg(d)
                           .arg(doubledMean.value(d))
                           .arg(meanAlpha.value(d))));

    const double edge = outerEdgeWidth(border, 1);
    const double doubledEdge = outerEdgeWidth(doubled, 2);
    QVERIFY2(edge > 0.5 && edge < 2.0, qPrintable(QString::number(edge)));
    QVERIFY2(qAbs(doubledEdge - edge) <= 0.25,
        qPrintable(
            QStringLiteral("edge %1 pixels wide, the 420 ring's %2").arg(doubledEdge).arg(edge)));
}

void TestImages::iconIsARoundedTile()
{
    const QImage icon = QImage(kIconPath).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(icon.size(), QSize(256, 256));
    // Outside the rounded corners nothing is drawn, not even the tile's shadow.
    for (const QPoint corner : { QPoint(0, 0), QPoint(255, 0), QPoint(0, 255), QPoint(255, 255) }) {
        for (int dy = 0; dy < 4; ++dy) {
            for (int dx = 0; dx < 4; ++dx) {
                const int x = corner.x() ? corner.x() - dx : dx;
                const int y = corner.y() ? corner.y() - dy : dy;
                QCOMPARE(qAlpha(icon.pixel(x, y)), 0);
            }
        }
    }
    // The tile itself is opaque: its middle and the middle of each of its sides.
    for (const QPoint inside :
        { QPoint(128, 128), QPoint(128, 20), QPoint(20, 128), QPoint(235, 128), QPoint(128, 232) })
        QCOMPARE(qAlpha(icon.pixel(inside)), 255);
}

QTEST_MAIN(TestImages)
#include "tst_images.moc"
