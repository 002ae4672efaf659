// The other program of a drag and drop in the end-to-end scenarios: a small window placed at a
// known spot that either offers files or receives them, through the X server's real drag and
// drop.
//
//   dndpeer source X Y FILE...   a press on the window, titled "Drag source N" for N files,
//                                starts a copy drag of these files' URLs
//   dndpeer browser X Y FILE WORDS
//                                a press on the window, titled "Browser", drags the picture
//                                FILE as a browser drags a data: picture: its data: link as
//                                the URL and the text, and an <img> of it with WORDS as its
//                                alt text, the HTML in UTF-16 with a byte order mark
//   dndpeer target X Y FOLDER    a drop is accepted; each dropped local file is copied into
//                                FOLDER as received-N, then FOLDER/urls.txt lists the URLs
//
// Both end by themselves after a while, so a scenario that goes wrong leaves nothing running.

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int kSide = 160;
constexpr int kLifetimeMs = 90 * 1000;
constexpr int kDragLimitMs = 20 * 1000;

class Source : public QWidget
{
public:
    explicit Source(const QList<QUrl> &urls)
        : urls(urls)
    {
        // Named by the number of files, so a scenario can tell two sources apart.
        setWindowTitle(QStringLiteral("Drag source %1").arg(urls.size()));
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setUrls(urls);
        drag->setMimeData(mime);
        // A drag that nobody ends would hold this program in its loop for good.
        QTimer::singleShot(kDragLimitMs, drag, [] { QDrag::cancel(); });
        drag->exec(Qt::CopyAction);
    }

private:
    QList<QUrl> urls;
};

class Browser : public QWidget
{
public:
    Browser(const QByteArray &picture, const QString &words)
        : link(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(picture.toBase64()))
        , words(words)
    {
        setWindowTitle(QStringLiteral("Browser"));
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setUrls({ QUrl(link) });
        mime->setText(link);
        // As Chromium writes it; the receiving end has to find the encoding itself.
        const QString html = QString(QChar(QChar::ByteOrderMark))
            + QStringLiteral("<meta charset='utf-8'><img src=\"%1\" alt=\"%2\">")
                  .arg(link, words.toHtmlEscaped());
        mime->setData(QStringLiteral("text/html"),
            QByteArray(reinterpret_cast<const char *>(html.utf16()), html.size() * 2));
        drag->setMimeData(mime);
        QTimer::singleShot(kDragLimitMs, drag, [] { QDrag::cancel(); });
        drag->exec(Qt::CopyAction);
    }

private:
    QString link;
    QString words;
};

class Target : public QWidget
{
public:
    explicit Target(const QString &folder)
        : folder(folder)
    {
        setWindowTitle(QStringLiteral("Drop target"));
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }

    void dropEvent(QDropEvent *event) override
    {
        QByteArray list;
        int index = 0;
        for (const QUrl &url : event->mimeData()->urls()) {
            list += url.toEncoded() + '\n';
            // Copied at once: the file may be gone or rewritten once the drop is over.
            if (url.isLocalFile())
                QFile::copy(url.toLocalFile(), folder + QStringLiteral("/received-%1").arg(index));
            ++index;
        }
        event->acceptProposedAction();
        // The list comes last and whole, so a scenario that sees it finds the copies complete.
        QSaveFile file(folder + QStringLiteral("/urls.txt"));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(list);
            file.commit();
        }
    }

private:
    QString folder;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const QString role = args.value(1);
    const bool browser = role == QLatin1String("browser");
    if (args.size() < (browser ? 6 : 5)
        || (role != QLatin1String("source") && role != QLatin1String("target") && !browser)) {
        std::fprintf(stderr,
            "usage: dndpeer source X Y FILE... | dndpeer browser X Y FILE WORDS"
            " | dndpeer target X Y FOLDER\n");
        return 2;
    }

    QList<QUrl> urls;
    for (const QString &file : args.mid(4))
        urls << QUrl::fromLocalFile(file);
    QWidget *window = nullptr;
    if (role == QLatin1String("source")) {
        window = new Source(urls);
    } else if (browser) {
        QFile picture(args[4]);
        if (!picture.open(QIODevice::ReadOnly))
            return 2;
        window = new Browser(picture.readAll(), args[5]);
    } else {
        window = new Target(args[4]);
    }
    window->setFixedSize(kSide, kSide);
    window->move(args[2].toInt(), args[3].toInt());
    window->show();

    QTimer::singleShot(kLifetimeMs, &application, &QCoreApplication::quit);
    const int result = application.exec();
    delete window;
    return result;
}
