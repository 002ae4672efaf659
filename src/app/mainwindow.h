#pragma once

#include "app/keybindings.h"
#include "compose/history.h"
#include "compose/smoothpass.h"
#include "display/graphicsscene.h"
#include "intake/dragoffer.h"
#include "intake/picturequeue.h"
#include "output/exportfiles.h"
#include "output/quicksavenames.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QUrl>

#include <vector>

class GraphicsView;
class QTimer;

// The one window of the program. It owns the state of the window; the process keeps beside it
// the white under the picture made once per size (compose/composer.cpp), the answer for the
// last picture asked whether it has transparency of its own (compose/popout.cpp), the run's
// private drag-out folder (output/outputfiles.cpp), the spare decoding processes
// (decode/decodepool.cpp) and the filter of the desktop session's noise (app/session.cpp). Each
// subsystem defines its member functions in its own folder. Below, every member function stands
// under the subsystem and the file that define it.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Application shell, src/app/mainwindow.cpp
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Image intake, src/intake/windowqueue.cpp: the pictures named on the command line. The first
    // opens once the event loop runs, as a drop of it would; Page Down and Page Up walk the rest.
    void openPictures(const QStringList &pictures);

    // Token output, src/output/windowexport.cpp: the size, format and names that E and Shift+E
    // write in, from the command line.
    void setExportSettings(const output::ExportSettings &settings);

    // Token composition, src/compose/ring.cpp: pop-out on from the start (--pop-out).
    void setPopOut(bool on);

protected:
    // Event handlers. The view and the scene leave these events unaccepted, so every input
    // arrives here.
    // Token composition, src/compose/windowframing.cpp: pan anchor (and the drag-out trigger), pan,
    // zoom.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    // Application shell, src/app/mainwindow.cpp: each key press acts by the row of
    // keyBindings() that matches it.
    void keyPressEvent(QKeyEvent *event) override;
    // Image intake, src/intake/windowintake.cpp
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Token composition, src/compose/windowregenerate.cpp: on a screen of another device pixel
    // ratio (the window moved, or is first shown), the token is composed again for it.
    bool event(QEvent *event) override;

private slots:
    // Token composition, src/compose/windowregenerate.cpp
    void regenerateSmooth();

private:
    // Application shell, src/app/mainwindow.cpp: the table that keyPressEvent reads.
    using KeyBinding = app::KeyBinding<MainWindow>;
    static const std::vector<KeyBinding> &keyBindings();
    void setupWindow();
    void showHelp();
    // While no picture is in, hovering the window tells where to start; called wherever the
    // picture changes.
    void updateStartHint();

    // Token composition, src/compose/windowregenerate.cpp
    void regenerate(bool smooth);
    void resetView();
    // Runs the smooth pass at once if it is due (its delay over) but not yet done, and has
    // the smooth pass finish what the idle slices would still make for it.
    void finishDueSmoothPass();
    // Token composition, src/compose/windowframing.cpp
    void panBy(int dx, int dy, quint64 gesture = 0);
    void zoomBy(double step);
    // Token composition, src/compose/windowsteps.cpp: the framing on hand (the picture, its name
    // and title, zoom and offsets) as one value, and a framing put back; undo and redo, back to
    // the fit, centring.
    compose::Framing currentFraming() const;
    void noteChange(compose::History::Change change, quint64 gesture = 0);
    void restoreFraming(compose::Framing framing);
    void undoStep();
    void redoStep();
    void fitToToken();
    void centrePicture();
    // Token composition, src/compose/windowring.cpp: R / Shift+R, and the border at the screen's
    // size (kept by smoothPass).
    void cycleRingColour(int step);
    const QImage &screenBorderAt(int side);
    // P, and whether the picture pops out of the ring now: pop-out is on and the picture has
    // transparency of its own.
    void togglePopOut();
    bool popOutShown() const;

    // Image intake, src/intake/windowintake.cpp
    void pasteFromClipboard();
    // Takes in the picture at url as a drop does, failure box and all; offer is what a
    // browser's drag holds beside the URL: its HTML, the second chance when the URL gives no
    // picture, and the words that name a picture whose link gives no name.
    // A drop's failure box comes once the drop is answered (see dropEvent).
    enum class FailureBox { Now, AfterDrop };
    void openPicture(const QUrl &url, const intake::DragOffer &offer = intake::DragOffer(),
        FailureBox box = FailureBox::Now);
    // Whether the window title follows a new picture's name.
    enum class Title { Follows, Stays };
    // `gesture` joins the loads of one paste into one undo step.
    void setPicture(const QImage &picture, const QString &name, Title title, quint64 gesture = 0);
    // A large JPEG decodes reduced beside its whole decode, and that first look shows while the
    // whole one is awaited: on screen only, as nothing but the screen may take it for the
    // picture. It goes when a picture is in, or when the open that showed it fails.
    QImage loadWithPreview(const QString &path, quint64 open);
    void showPreview(const QImage &picture, quint64 open);
    void endPreview(quint64 open);
    // Image intake, src/intake/windowdownload.cpp
    QImage downloadImage(QUrl url);
    // Image intake, src/intake/windowqueue.cpp: Page Down (+1) and Page Up (-1).
    void stepQueue(int step);

    // Token output, src/output/windowoutput.cpp
    bool outputReady();
    void saveTokenAs();
    void quickSaveToken();
    void dragTokenOut();
    void copyToken();
    // Token output, src/output/windowexport.cpp: E writes the token in the export settings' size,
    // format and name into quicksave/<profile>/ (copies 0); Shift+E writes that many
    // numbered copies.
    void exportToken(int copies);
    // The token at the export's side, and the border it wears there.
    QImage sizedToken(QImage &border);
    // Its subject texture, for a profile that writes one.
    QImage subjectTexture();
    compose::PreparedPicture preparedCopy() const;

    // Declaration order is construction order: the scene must exist before the view that
    // shows it, and is destroyed (detaching itself) while the view, a child, still exists.
    GraphicsScene scene;
    GraphicsView *view;
    QImage sourceImage;
    QString imageName;
    QImage borderImage;
    QImage tokenImage;
    // The part of the scaled picture around the window (all of it only when it is small), its
    // top-left pixel at smoothPass.scaledOrigin(): fast-scaled while rescaleNeeded is set,
    // smooth-scaled (premultiplied) once it is clear, so that pans within it are a copy.
    QImage scaledImage;
    bool smoothReady;
    double zoom;
    bool rescaleNeeded;
    int offsetX;
    int offsetY;
    QPixmap tokenPixmap;
    QPoint lastMousePos;
    QTimer *smoothTimer;
    // Which of R's choices the ring wears (compose::kRingColours, then kNoRing); 0, the embedded
    // black ring, at every start.
    int ringColour;
    // A border.png of the user's is in use: it is theirs, so it is never coloured.
    bool customBorder;
    // P: a cut-out figure's parts above the disc's middle break out over the ring. Off at every
    // start unless --pop-out asks, so the token is the plain one until P is pressed.
    bool popOut;
    // The undo history; the clock that tells its gestures apart by their pauses; the number of
    // the last drag or paste begun, and of the drag that pans now.
    compose::History history;
    QElapsedTimer changeClock;
    quint64 lastGesture;
    quint64 panGesture;
    // The number of the last file opened, and of the one whose first look the screen shows in
    // place of the token (0 for none): meanwhile every pass composes the token as ever, but
    // leaves the screen alone.
    quint64 lastOpen;
    quint64 previewOf;
    // The pictures named on the command line, by name, and which of them was opened last.
    intake::PictureQueue queue;
    // Token composition, src/compose/smoothpass.cpp: the rest of what keeps a pass within a
    // frame (the prepared picture and its copies made while idle, where scaledImage lies, the
    // screen's ratio and its own token's kept part and border). regenerate drives it; its due()
    // runs a smooth pass that waited for the idle slices.
    compose::SmoothPass smoothPass;
    // What E and Shift+E write; the defaults (the 420 PNG under the picture's name) until the
    // command line says otherwise.
    output::ExportSettings exportSettings;
    // Token output, src/output/quicksavenames.cpp: which picture each quick-save file written
    // this session holds, so that a name from a browser's words is numbered, not replaced.
    output::QuickSaveNames quickSaveNames;

    // Lets the tests read the state; they drive the window only through its own paths.
    friend class WindowProbe;
};
