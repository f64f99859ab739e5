#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

class QWidget;

namespace platform {

class NativeMoves;

/// Keeps a top-level window's position between runs in a settings file: "Left" and "Top" are the
/// top-left corner of the window's outer (frame) rectangle in its normal state, and a restore puts
/// that same corner back there, so the window reopens exactly where it was closed.
class FormSize final : public QObject {
    Q_OBJECT
public:
    static inline const QString LeftKey = QStringLiteral("Left");
    static inline const QString TopKey = QStringLiteral("Top");
    static inline const QString MaximizedKey = QStringLiteral("Maximized");

    /// saveName: the settings file (a relative name is resolved against the current directory
    /// at each access); saveKey: its section; readName: the file the restore reads, when it is
    /// another one (empty: saveName).
    FormSize(QWidget* window, QString saveName, QString saveKey, QString readName = {});
    ~FormSize() override;
    FormSize(const FormSize&) = delete;
    FormSize& operator=(const FormSize&) = delete;

    /// Moves the window to the saved position (the current one when none is saved), moved in so
    /// that it ends at the right and bottom edges of the virtual screen, and maximises it when
    /// "Maximized" is set; a window of fixed size is then placed at the virtual screen's top-left
    /// corner in its normal state instead. Call it before the window is first shown; the edges are
    /// checked again once the window manager has framed the window, for the window's size at this
    /// call inside its real frame, so a window made narrower before it is shown still fits at that
    /// size. Under interface scaling the edges are met in device pixels, where the window system
    /// tells them, and a window of fixed size keeps its place in device pixels whenever the
    /// program resizes it.
    void Restore();

    /// Whether the desktop tells the program where its window is. A Wayland client is never
    /// told (Qt reports a made-up place), so there the saved position stays as it was and a
    /// save writes nothing. Set from the platform at construction; tests may change it.
    void SetPositionKnown(bool known) { m_positionKnown = known; }

    /// Writes the position of the window's normal rectangle, where the position is known. A
    /// failure is reported on standard error and gives false; it never throws, so the program
    /// can always end.
    bool Save() noexcept;
    /// Writes the last position seen while the display was there (the window's normal outer
    /// top-left as of its last move, resize or show), asking nothing of the display: for a save
    /// after the display has gone. Waits for another program's lock like Save().
    bool SaveLastKnown() noexcept;
    /// The outer top-left of the normal rectangle, also while maximised or minimised: what Save()
    /// writes.
    QPoint NormalFramePosition() const;
    /// Writes `corner` as the position (nothing where the position is not known). It touches no
    /// widget, so another thread may call it while the window lives; otherwise as Save().
    bool SaveCorner(QPoint corner) noexcept;

    /// Where a window of the given outer size goes: a window beyond the right or bottom edge of a
    /// screen of the given size is moved left or up until it ends there (nothing is done for a
    /// negative left or top); a maximised one covers the screen.
    static QRect Place(QPoint topLeft, QSize outerSize, QSize screen, bool maximised);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Whether Qt scales the window, so that its logical numbers are rounded device pixels.
    bool Scaled() const;
    /// Moves a window that would end past the right or bottom edge in its restored size back in,
    /// now that its frame is known.
    void ClampFramed(QRect frame);
    /// Keeps a scaled window's place in device pixels when the program resizes it.
    void KeepDevicePlace();

    QWidget* m_window = nullptr;
    QString m_saveName;
    QString m_readName;
    QString m_saveKey;
    /// The client area's offset in the frame, last seen in the normal state.
    QPoint m_frameOffset;
    /// The outer top-left last seen in the normal state.
    QPoint m_lastFramePosition;
    /// The restore could not yet see the frame's size.
    bool m_clampWhenFramed = false;
    bool m_positionKnown = true;
    /// The window's size when it was restored; the edges are kept for that size in its frame.
    QSize m_restoredSize;
    /// The client area's place in device pixels, last seen or asked for while scaled, and the
    /// window's logical size then.
    QRect m_deviceClient;
    QSize m_deviceSize;
    /// Keeps the place above up to date with moves too small for Qt to report.
    std::unique_ptr<NativeMoves> m_nativeMoves;
};

} // namespace platform
