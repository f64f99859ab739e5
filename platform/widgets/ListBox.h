#pragma once

#include <QListWidget>

#include <vector>

namespace platform {

/// A list of text lines with extended multi-selection. Lines are drawn literally and cut at the
/// right edge (no eliding, no horizontal scrolling). A right-button press, the Menu key and
/// Shift+F10 open the context menu without touching the selection, and the copy key sequence does
/// nothing. An empty list with the focus shows the focus mark on the row a first line would take,
/// as a list with lines shows it on its current line.
class ListBox final : public QListWidget {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);

    /// Which lines are selected, indexed by line; linear in lines plus selection ranges.
    std::vector<bool> SelectedLines() const;
    bool HasSelection() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OpenContextMenuFromKeyboard();
};

} // namespace platform
