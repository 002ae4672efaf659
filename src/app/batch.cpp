#include "app/batch.h"

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/sizedtoken.h"
#include "compose/token.h"
#include "intake/decodechild.h"
#include "intake/fetch.h"
#include "intake/namerule.h"
#include "intake/picturequeue.h"
#include "output/constants.h"
#include "output/exportfiles.h"
#include "output/outputfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

// A link that sends nothing for this long, or is not all in after this long, fails; the
// window has the user to give up on it, a script has not.
constexpr int kFetchStallMs = 30 * 1000;
constexpr int kFetchTotalMs = 120 * 1000;
// The progress line is drawn anew at most this often.
constexpr int kProgressMs = 200;
// The exit status after an interruption, as a shell reports a command that SIGINT ended.
constexpr int kInterruptedStatus = 130;

// The memory the tokens larger than the window's may hold at once, all workers together. A
// worker holds some six images of the token's size while it makes one (the picture layer, the
// token, the white under it, a numbered copy, the encoder's rows and bytes): at 4096 pixels
// that is 400 MB, and a worker for every core would take gigabytes.
constexpr qint64 kSizedTokenBudget = qint64(1) << 30;
constexpr qint64 kTokenImagesPerWorker = 6;

// How many workers the tokens of this side leave room for.
int workersForSide(int side)
{
    const qint64 perWorker = kTokenImagesPerWorker * qint64(side) * side * 4;
    return int(std::max<qint64>(1, kSizedTokenBudget / perWorker));
}

// Set by the SIGINT handler; every worker looks at it before it takes the next picture.
std::atomic<bool> interrupted { false };
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt(int)
{
    interrupted = true;
}

// One picture of the command line and what became of it.
struct Job
{
    QString argument;
    QUrl url;
    QString path; // where its token goes, as the folder was given
    QStringList copies; // with --copies, where each numbered token goes instead
    QString failure; // known before any work: no name
    // The jobs before it whose tokens go to the same path, in the order given: the first of
    // them that writes its token has the name.
    std::vector<size_t> sameName;
    // Filled by the worker, read by the printer once `done` is set under the lock.
    bool done = false;
    bool written = false;
    QString line;
};

QString tr(const char *text)
{
    return QCoreApplication::translate("batch", text);
}

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// The shared state of one run: the jobs, the next one to take, and the lock that guards what
// the workers hand back.
class Run
{
public:
    Run(std::vector<Job> &jobs, const app::BatchOptions &options, const QImage &border,
        const QImage &sizedBorder)
        : jobs(jobs)
        , options(options)
        , border(border)
        , sizedBorder(sizedBorder)
    {
    }

    // Takes jobs until there are none or the run is interrupted.
    void work()
    {
        intake::FetchLimits limits;
        limits.stallMs = kFetchStallMs;
        limits.totalMs = kFetchTotalMs;
        limits.stop = [] { return interrupted.load(); };
        while (!interrupted) {
            const size_t index = next++;
            if (index >= jobs.size())
                break;
            Job &job = jobs[index];
            bool written = false;
            const QString line = job.failure.isEmpty() ? make(job, limits, written) : job.failure;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                job.line = line;
                job.written = written;
                job.done = true;
            }
            changed.notify_all();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++finishedWorkers;
        }
        changed.notify_all();
    }

    // Prints every job's line in the order given, as soon as it and those before it are done,
    // and the progress line meanwhile. Returns once every worker has finished.
    void report(int workers, int &written, int &failed)
    {
        const bool progress = !options.quiet && ::isatty(STDERR_FILENO);
        QElapsedTimer clock;
        clock.start();
        size_t printed = 0;
        int doneCount = 0;
        bool progressShown = false;
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            while (printed < jobs.size() && jobs[printed].done) {
                const Job &job = jobs[printed++];
                ++doneCount;
                if (job.written)
                    ++written;
                else
                    ++failed;
                if (progressShown) {
                    // The progress line is taken away before a line goes above it.
                    print(stderr, QStringLiteral("\r\033[K"));
                    progressShown = false;
                }
                if (!job.written)
                    print(stderr,
                        QCoreApplication::applicationName() + QStringLiteral(": ") + job.line
                            + QLatin1Char('\n'));
                else if (!options.quiet)
                    print(stdout, job.line + QLatin1Char('\n'));
            }
            if (finishedWorkers == workers)
                break;
            if (progress) {
                print(stderr,
                    QStringLiteral("\r\033[K")
                        + app::progressLine(doneCount, int(jobs.size()), clock.elapsed()));
                progressShown = true;
            }
            changed.wait_for(lock, std::chrono::milliseconds(kProgressMs));
        }
        if (progressShown)
            print(stderr, QStringLiteral("\r\033[K"));
    }

private:
    QString make(const Job &job, const intake::FetchLimits &limits, bool &written)
    {
        // Not decoded at all when an earlier picture of the name has made its token already.
        if (const Job *owner = ownerOfName(job, false))
            return nameTaken(job, *owner);
        const output::ExportSettings &sized = options.exportSettings;
        const int keep = sized.given ? app::keptShortSide(sized.side) : app::keptShortSide();
        intake::Loaded loaded = intake::loadPicture(job.url, keep, limits);
        if (loaded.failure != intake::LoadFailure::None)
            return job.argument + QStringLiteral(": ") + app::loadFailureText(loaded.failure);
        if (sized.given)
            return makeSized(job, loaded.image, written);
        const QImage token = compose::framedToken(loaded.image, options.placement, border);
        // The decoded picture goes before the token is encoded, so a worker holds one picture
        // at a time.
        loaded.image = QImage();
        if (const Job *owner = ownerOfName(job, true))
            return nameTaken(job, *owner);
        written = output::writePng(token, job.path);
        if (!written)
            return job.argument + QStringLiteral(": ") + tr("cannot write %1").arg(job.path);
        return job.argument + QStringLiteral(" -> ") + job.path;
    }

    // The token in the size, format and names asked for, and its numbered copies.
    QString makeSized(const Job &job, QImage &picture, bool &written)
    {
        const output::ExportSettings &sized = options.exportSettings;
        // At the window's size the token is the one Q writes, so that a PNG of it is the same
        // bytes as the plain batch's.
        const QImage token = sized.side == compose::kTokenSize
            ? compose::framedToken(picture, options.placement, border)
            : compose::framedTokenAtSide(picture, options.placement, sizedBorder, sized.side);
        picture = QImage();
        if (const Job *owner = ownerOfName(job, true))
            return nameTaken(job, *owner);
        const QStringList paths = job.copies.isEmpty() ? QStringList { job.path } : job.copies;
        const QRgb badge = compose::badgeColour(sizedBorder);
        written = !token.isNull() && output::writeFileSet(paths, [&](int i) {
            const QImage copy
                = job.copies.isEmpty() ? token : compose::withNumberBadge(token, i + 1, badge);
            return output::encodeToken(copy, sized.format, sized.quality);
        });
        if (!written)
            return job.argument + QStringLiteral(": ") + tr("cannot write %1").arg(paths.first());
        if (paths.size() == 1)
            return job.argument + QStringLiteral(" -> ") + paths.first();
        return job.argument + QStringLiteral(" -> ") + paths.first() + QStringLiteral(" ... ")
            + paths.last();
    }

    static QString nameTaken(const Job &job, const Job &owner)
    {
        return job.argument + QStringLiteral(": ")
            + tr("%1 is the token of %2").arg(job.path, owner.argument);
    }

    // The earlier job that wrote the token of the same name, or null. A picture that failed
    // claims no name, so that no job has it is known only once each of them is done, which
    // wait waits for. The jobs before are taken first, and none of them waits for a later one,
    // so the wait ends.
    const Job *ownerOfName(const Job &job, bool wait)
    {
        if (job.sameName.empty())
            return nullptr;
        std::unique_lock<std::mutex> lock(mutex);
        if (wait) {
            changed.wait(lock, [&] {
                return std::all_of(job.sameName.begin(), job.sameName.end(),
                    [this](size_t index) { return jobs[index].done; });
            });
        }
        for (const size_t index : job.sameName) {
            if (jobs[index].written)
                return &jobs[index];
        }
        return nullptr;
    }

    std::vector<Job> &jobs;
    const app::BatchOptions &options;
    const QImage border;
    const QImage sizedBorder;
    std::atomic<size_t> next { 0 };
    std::mutex mutex;
    std::condition_variable changed;
    int finishedWorkers = 0;
};

// The border the tokens wear: the user's (named, or border.png in the working folder, as the
// window takes it), else the embedded ring in the colour asked for. Null, with the message
// printed, when a border that was named cannot serve.
QImage chooseBorder(const app::BatchOptions &options, bool &isCustom)
{
    isCustom = false;
    const QString prefix = QCoreApplication::applicationName() + QStringLiteral(": ");
    const compose::CustomBorder custom = compose::readCustomBorder(
        options.border.isEmpty() ? QStringLiteral("border.png") : options.border);
    if (custom.state == compose::CustomBorder::State::Used) {
        if (options.ringGiven)
            print(stderr,
                prefix + tr("a custom border keeps its own colours; --ring is not used.\n"));
        isCustom = true;
        return custom.image;
    }
    // The words of the window's box about it.
    const QString wrongSize
        = QCoreApplication::translate("MainWindow", "Custom border must be exactly 420x420.");
    if (!options.border.isEmpty()) {
        print(stderr,
            prefix + options.border + QStringLiteral(": ")
                + (custom.state == compose::CustomBorder::State::WrongSize
                        ? wrongSize
                        : app::loadFailureText(intake::LoadFailure::NotAPicture))
                + QLatin1Char('\n'));
        return QImage();
    }
    if (custom.state == compose::CustomBorder::State::WrongSize)
        print(stderr, prefix + wrongSize + QLatin1Char('\n'));
    return compose::ringBorder(QImage(QStringLiteral(":/images/tokentop.png")), options.ring);
}

} // namespace

namespace app {

QString loadFailureText(intake::LoadFailure failure)
{
    switch (failure) {
    case intake::LoadFailure::None:
        break;
    case intake::LoadFailure::NoSuchFile:
        return tr("no such file");
    case intake::LoadFailure::NotAFile:
        return tr("not a plain file");
    case intake::LoadFailure::NotAPicture:
        return tr("not a picture");
    case intake::LoadFailure::OverPixelLimit:
        return tr("over the pixel limit");
    case intake::LoadFailure::FetchFailed:
        return tr("fetch failed");
    case intake::LoadFailure::Incomplete:
        return tr("incomplete: the file ends before the picture does");
    }
    return QString();
}

QString progressLine(int done, int total, qint64 elapsedMs)
{
    const QString count = tr("%1/%2 pictures").arg(done).arg(total);
    // Before the first picture is done a rate could only say 0.
    if (done == 0)
        return count;
    const double seconds = std::max(0.001, elapsedMs / 1000.0);
    return count + tr(", %1 a second").arg(done / seconds, 0, 'f', 1);
}

int keptShortSide(int tokenSide)
{
    return compose::kDecodedPerTokenPixel * std::max(tokenSide, int(compose::kTokenSize));
}

int runBatch(const BatchOptions &options, const QStringList &pictures)
{
    const QString prefix = QCoreApplication::applicationName() + QStringLiteral(": ");
    bool customBorder = false;
    const QImage border = chooseBorder(options, customBorder);
    if (border.isNull())
        return 2;
    const output::ExportSettings &sized = options.exportSettings;
    // The border at the token's side, drawn once for every token of the run.
    const QImage sizedBorder = !sized.given || sized.side == compose::kTokenSize
        ? border
        : compose::borderAtTokenSide(options.ring, customBorder ? border : QImage(), sized.side);
    if (!QDir().mkpath(options.folder)) {
        print(stderr, prefix + tr("cannot make the folder %1").arg(options.folder) + '\n');
        return 2;
    }

    // Names are settled in the order given: a later picture whose token would take the file
    // of an earlier one in this run fails rather than replace it.
    std::vector<Job> jobs(size_t(pictures.size()));
    QHash<QString, std::vector<size_t>> taken;
    const QString workingFolder = QDir::currentPath();
    for (int i = 0; i < pictures.size(); ++i) {
        Job &job = jobs[size_t(i)];
        job.argument = pictures.at(i);
        job.url = intake::pictureUrl(job.argument, workingFolder);
        const QString name = intake::imageNameForUrl(job.url);
        const QString stem = sized.given ? output::exportStem(name, sized) : name;
        if (stem.isNull()) {
            job.failure = job.argument + QStringLiteral(": ") + tr("no name");
            continue;
        }
        if (sized.given) {
            const QStringList files
                = output::exportFileNames(stem, sized.format, sized.copiesGiven ? sized.copies : 0);
            for (const QString &file : files)
                job.copies.append(options.folder + QLatin1Char('/') + file);
            job.path = job.copies.first();
            if (!sized.copiesGiven)
                job.copies.clear();
        } else {
            job.path = output::tokenPathIn(options.folder, name);
        }
        std::vector<size_t> &claims = taken[job.path];
        job.sameName = claims;
        claims.push_back(size_t(i));
    }

    // Ctrl+C lets the tokens under way be written whole; a second one ends the program at once.
    interrupted = false;
    struct sigaction onSigint = {};
    struct sigaction previous = {};
    onSigint.sa_handler = onInterrupt;
    sigemptyset(&onSigint.sa_mask);
    onSigint.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &onSigint, &previous);

    Run run(jobs, options, border, sizedBorder);
    // One picture at a time on each core: decoding is the work, and a worker holds one decoded
    // picture at a time.
    int workers = std::max(1, std::min(QThread::idealThreadCount(), int(pictures.size())));
    if (sized.given && sized.side > compose::kTokenSize)
        workers = std::min(workers, workersForSide(sized.side));
    // A decoding process waits started for each worker.
    intake::prepareDecoder(workers);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back(QThread::create([&run] { run.work(); }));
        threads.back()->start();
    }
    int written = 0;
    int failed = 0;
    run.report(workers, written, failed);
    for (const auto &thread : threads)
        thread->wait();
    sigaction(SIGINT, &previous, nullptr);

    if (interrupted) {
        print(stderr,
            prefix
                + tr("interrupted; %1 of %2 tokens written\n").arg(written).arg(pictures.size()));
        return kInterruptedStatus;
    }
    return failed == 0 ? 0 : 1;
}

} // namespace app
