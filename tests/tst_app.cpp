#include "testutils.h"

#include <QtTest>

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void startsWithTheEmptyToken();
};

void TestApp::startsWithTheEmptyToken()
{
    MainWindow window;
    WindowProbe probe(window);
    QCOMPARE(window.windowTitle(), QStringLiteral("Roundelry"));
    QCOMPARE(probe.tokenImage().size(), QSize(420, 420));
    QCOMPARE(probe.tokenImage().pixel(0, 0), 0u);
    QCOMPARE(probe.tokenImage().pixel(210, 210), qRgb(255, 255, 255));
    QVERIFY(!probe.smoothReady());
    QVERIFY(probe.waitForSmooth());
}

QTEST_MAIN(TestApp)
#include "tst_app.moc"
