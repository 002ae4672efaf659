#include "intake/fetch.h"

#include "intake/webimage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The reply keeps at most this much unread, so a fast sender is throttled while the program is
// busy instead of piling data up in memory.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

// How often a fetch with a time limit or a stop looks at them.
constexpr int kLimitCheckMs = 50;

// The status line and headers of an answer, with those of any interim answer and a chunked
// body's trailer, may take this much in all.
constexpr qint64 kMaxHeadBytes = 64 * 1024;

std::atomic<int> defaultStallMs { intake::kFetchStallMs };
std::atomic<int> defaultTotalMs { intake::kFetchTotalMs };

bool curlReady()
{
    // Once for the process, before any handle; a static's initialisation is safe from any thread.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// One GET of an http or https link through libcurl, its answer bounded in every part: Qt's
// network layer bounds only the body, so headers or a status line without end grew the window
// for as long as a server sent them. curl bounds each line itself; the head as a whole, the
// body, the stall and the time in all are counted here. The transfer runs in the thread that
// calls transfer(); wake() and the stop it is given may come from another.
class CurlGet
{
public:
    CurlGet(const QUrl &url, QFileDevice &file, const intake::FetchLimits &limits)
        : file(file)
        , limits(limits)
        , target(url.toEncoded(QUrl::RemoveFragment))
    {
        if (!curlReady())
            return;
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (!easy || !multi)
            return;
        // The body as it was sent: nothing here inflates a compressed one, and asking for it
        // plainly keeps a server from sending one.
        headers = curl_slist_append(headers, "Accept-Encoding: identity");
        const bool set = headers
            && curl_easy_setopt(easy, CURLOPT_URL, target.constData()) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
            // A redirect's own body is what the file gets, as for any other answer.
            && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0") == CURLE_OK
            // Nothing of the user's is sent along: no password from ~/.netrc, no cookie, and
            // no proxy from the environment (the fetch went straight to the server before).
            && curl_easy_setopt(easy, CURLOPT_NETRC, long(CURL_NETRC_IGNORED)) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK
            // The batch fetches from worker threads, where a signal for a resolver's time-out
            // would hit whichever thread it liked.
            && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBytes))
                == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlGet::onHead) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlGet::onBody) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK
            && curl_multi_add_handle(multi, easy) == CURLM_OK;
        ready = set;
    }

    ~CurlGet()
    {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }

    CurlGet(const CurlGet &) = delete;
    CurlGet &operator=(const CurlGet &) = delete;

    // Runs the transfer until it ends, a limit passes, or `stop` says true.
    intake::Fetched transfer(const std::function<bool()> &stop)
    {
        if (!ready)
            return intake::Fetched::Failed;
        const Clock::time_point start = Clock::now();
        lastData = start;
        bool ended = false;
        while (!ended) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                return intake::Fetched::Failed;
            if (running == 0)
                break;
            const Clock::time_point now = Clock::now();
            if (limits.stallMs > 0 && now - lastData >= std::chrono::milliseconds(limits.stallMs))
                cut = Cut::Stalled;
            else if (limits.totalMs > 0 && now - start >= std::chrono::milliseconds(limits.totalMs))
                cut = Cut::OutOfTime;
            else if (stop && stop())
                cut = Cut::Stopped;
            ended = cut != Cut::None
                || curl_multi_poll(multi, nullptr, 0, kLimitCheckMs, nullptr) != CURLM_OK;
        }
        switch (cut) {
        case Cut::None:
            break;
        case Cut::HeadTooLong:
        case Cut::Stalled:
            return intake::Fetched::Failed;
        case Cut::BodyTooLong:
        case Cut::OutOfTime:
        case Cut::Stopped:
            return intake::Fetched::Abandoned;
        }
        CURLcode code = CURLE_RECV_ERROR;
        int left = 0;
        while (const CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE)
                code = message->data.result;
        }
        if (code == CURLE_FILESIZE_EXCEEDED)
            return intake::Fetched::Abandoned;
        long status = 0;
        if (code != CURLE_OK
            || curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            return intake::Fetched::Failed;
        return status >= 400 ? intake::Fetched::Failed : intake::Fetched::Whole;
    }

    // Ends the wait of a transfer() in another thread at once, so that it looks at its stop.
    void wake()
    {
        if (multi)
            curl_multi_wakeup(multi);
    }

private:
    using Clock = std::chrono::steady_clock;
    enum class Cut { None, HeadTooLong, BodyTooLong, Stalled, OutOfTime, Stopped };

    // curl hands over each line of the head once it is whole, having held it itself within a
    // bound of its own; a count other than the one given ends the transfer.
    static size_t onHead(char *data, size_t size, size_t count, void *self)
    {
        Q_UNUSED(data);
        auto *get = static_cast<CurlGet *>(self);
        get->lastData = Clock::now();
        get->headBytes += qint64(size * count);
        if (get->headBytes > kMaxHeadBytes) {
            get->cut = Cut::HeadTooLong;
            return 0;
        }
        return size * count;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *get = static_cast<CurlGet *>(self);
        get->lastData = Clock::now();
        // A body without a stated length meets the cap here.
        get->received += qint64(size * count);
        if (get->received > get->limits.maxBytes) {
            get->cut = Cut::BodyTooLong;
            return 0;
        }
        // Like any other short write, a failure here only leaves the loader less to decode.
        get->file.write(data, qint64(size * count));
        get->file.flush();
        return size * count;
    }

    QFileDevice &file;
    const intake::FetchLimits &limits;
    const QByteArray target;
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    curl_slist *headers = nullptr;
    bool ready = false;
    Clock::time_point lastData;
    qint64 headBytes = 0;
    qint64 received = 0;
    Cut cut = Cut::None;
};

bool onApplicationThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// On the application's thread the transfer runs in a thread of its own while an event loop
// waits for it here, so the window goes on handling events; elsewhere (the batch's workers)
// the call simply blocks.
intake::Fetched httpGet(const QUrl &url, QFileDevice &file, const intake::FetchLimits &limits)
{
    CurlGet get(url, file, limits);
    if (!onApplicationThread())
        return get.transfer(limits.stop);

    QEventLoop loop;
    std::atomic<bool> stopped { false };
    std::atomic<bool> finished { false };
    intake::Fetched result = intake::Fetched::Failed;
    std::thread worker([&] {
        result = get.transfer([&stopped] { return stopped.load(); });
        finished = true;
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // The stop is asked here, on the thread it was made for.
    QTimer stopCheck;
    if (limits.stop) {
        QObject::connect(&stopCheck, &QTimer::timeout, &loop, [&] {
            if (limits.stop()) {
                stopped = true;
                get.wake();
            }
        });
        stopCheck.start(kLimitCheckMs);
    }
    // Every handler of the window runs while this loop waits, another fetch included, whose
    // loop then nests inside this one and has to return first. A quit of the application
    // ends this loop too, and with it the fetch: the user has left.
    if (!finished)
        loop.exec();
    const bool left = !finished;
    stopped = true;
    get.wake();
    worker.join();
    return left ? intake::Fetched::Abandoned : result;
}

} // namespace

namespace intake {

Fetched fetchBody(const QUrl &url, QFileDevice &file, const FetchLimits &limits)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return httpGet(url, file, limits);
    QNetworkRequest request(url);
    // The body as it was sent: asked for compressed, the network layer would inflate it before
    // a byte of it reached the limit below, so that megabytes sent could make gigabytes here.
    request.setRawHeader("Accept-Encoding", "identity");
    // A redirect is not followed, whatever the Qt: Qt 6 would follow it by default.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (limits.stallMs > 0)
        request.setTransferTimeout(limits.stallMs);
    // One manager per call: no connection, cookie or cache is shared between fetches.
    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkReply *reply = manager.get(request);
    reply->setReadBufferSize(kReadBufferBytes);

    qint64 received = 0;
    bool abandoned = false;
    const auto abandon = [&] {
        abandoned = true;
        // Finishes the reply at once, which ends the wait below.
        reply->abort();
    };
    const auto declaredTooLarge = [&] {
        bool known = false;
        const qint64 declared
            = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        return known && declared > limits.maxBytes;
    };
    const auto store = [&] {
        // A reply the network layer ended itself (a stall) is closed, and nothing is left to
        // read from it.
        if (abandoned || !reply->isOpen())
            return;
        if (declaredTooLarge()) {
            abandon();
            return;
        }
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > limits.maxBytes) {
            abandon();
            return;
        }
        // Like any other short write, a failure here only leaves the loader less to decode.
        file.write(chunk);
        file.flush();
    };
    // A length too large is refused as soon as the headers are in, before any of the body.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (!abandoned && declaredTooLarge())
            abandon();
    });
    QObject::connect(reply, &QIODevice::readyRead, &loop, store);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // A stall ends the reply with an error by itself; the whole time and a stop are looked at
    // here.
    const QDeadlineTimer deadline = limits.totalMs > 0 ? QDeadlineTimer(limits.totalMs)
                                                       : QDeadlineTimer(QDeadlineTimer::Forever);
    QTimer limitCheck;
    if (limits.totalMs > 0 || limits.stop) {
        QObject::connect(&limitCheck, &QTimer::timeout, &loop, [&] {
            if (!abandoned && (deadline.hasExpired() || (limits.stop && limits.stop())))
                abandon();
        });
        limitCheck.start(kLimitCheckMs);
    }

    // In the window every handler runs while this loop waits, another fetch included, whose
    // loop then nests inside this one and has to return first. A quit of the application ends
    // this loop too, and with it the fetch: the user has left.
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished() && !abandoned)
        abandon();
    // What came after the last readyRead, or everything that came before a quit.
    store();
    QObject::disconnect(reply, nullptr, &loop, nullptr);
    if (abandoned)
        return Fetched::Abandoned;
    return reply->error() == QNetworkReply::NoError ? Fetched::Whole : Fetched::Failed;
}

FetchLimits defaultFetchLimits()
{
    FetchLimits limits;
    limits.stallMs = defaultStallMs;
    limits.totalMs = defaultTotalMs;
    return limits;
}

void setDefaultFetchTimes(int stallMs, int totalMs)
{
    defaultStallMs = stallMs;
    defaultTotalMs = totalMs;
}

} // namespace intake
