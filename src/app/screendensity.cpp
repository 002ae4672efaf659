#include "app/screendensity.h"

#include "app/optionscan.h"
#include "qtcompat.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <memory>

namespace app {

namespace {

    // The value of one of Qt's own options, given as "-name value" or "--name value" before any
    // "--", or a null string.
    QString optionValue(const QStringList &arguments, const QString &name)
    {
        // Its value is the next argument: "-name=value" is not one of Qt's forms.
        const int at = findOption(arguments, [&](const QString &option, int i) {
            return option == name && !arguments.at(i).contains(QLatin1Char('='))
                && i + 1 < arguments.size();
        });
        return at < 0 ? QString() : arguments.at(at + 1);
    }

    // The resource database on the root window of the X display that Qt will open. Empty when
    // there is none, or no display to ask: Qt then fails on its own, with its own message.
    QByteArray xResources(const QString &display)
    {
        int screenNumber = 0;
        const QByteArray name = display.toLocal8Bit();
        const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> connection(
            xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber),
            xcb_disconnect);
        if (!connection || xcb_connection_has_error(connection.get()))
            return QByteArray();

        xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
        for (int i = 0; i < screenNumber && screen.rem > 0; ++i)
            xcb_screen_next(&screen);
        if (screen.rem <= 0)
            return QByteArray();

        // A desktop's database is a few kilobytes; a megabyte is ample.
        const xcb_get_property_cookie_t cookie = xcb_get_property(connection.get(), false,
            screen.data->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 18);
        const std::unique_ptr<xcb_get_property_reply_t, void (*)(void *)> reply(
            xcb_get_property_reply(connection.get(), cookie, nullptr), free);
        if (!reply || reply->format != 8)
            return QByteArray();
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
            xcb_get_property_value_length(reply.get()));
    }

} // namespace

QString xDisplayName(const QStringList &arguments, const QString &environment)
{
    const QString display = optionValue(arguments, QStringLiteral("display"));
    return display.isEmpty() ? environment : display;
}

bool xDisplayAnswers(const QString &display)
{
    if (display.isEmpty())
        return false;
    const QByteArray name = display.toLocal8Bit();
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> connection(
        xcb_connect(name.constData(), nullptr), xcb_disconnect);
    return connection && !xcb_connection_has_error(connection.get());
}

QString platformName(const QStringList &arguments, const QString &environment)
{
    QString name = optionValue(arguments, QStringLiteral("platform"));
    if (name.isEmpty())
        name = environment.section(QLatin1Char(';'), 0, 0);
    if (name.isEmpty())
        name = QStringLiteral("xcb");
    return name.section(QLatin1Char(':'), 0, 0);
}

int xftDpi(const QByteArray &resources)
{
    // Exactly as Qt's X11 platform reads it, tab and all (xrdb stores every entry so), so that
    // the two never disagree on whether the desktop set a density.
    static const QByteArray key = QByteArrayLiteral("Xft.dpi:\t");
    int dpi = 0;
    for (const QByteArray &line : resources.split('\n')) {
        if (!line.startsWith(key))
            continue;
        bool ok = false;
        const int value = line.mid(key.size()).toInt(&ok);
        if (ok)
            dpi = value;
    }
    return qMax(dpi, 0);
}

bool scalesByDensity(const QString &platform, int xftDpi)
{
    if (platform == QLatin1String("xcb"))
        return xftDpi > 0;
    return platform.startsWith(QLatin1String("wayland"));
}

void followScreenDensity(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString platform
        = platformName(arguments, QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM")));
    int dpi = 0;
    if (platform == QLatin1String("xcb")) {
        dpi = xftDpi(
            xResources(xDisplayName(arguments, QString::fromLocal8Bit(qgetenv("DISPLAY")))));
    }
    compat::scaleByDensity(scalesByDensity(platform, dpi));
    // Qt 5 would round a ratio of 1.5 to 2 (Qt 6 passes it through already).
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

} // namespace app
