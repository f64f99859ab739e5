#pragma once

#include <QByteArray>

#include <optional>

namespace platform {

// Where the file cannot be replaced by a new one, it is rewritten in place with its own journal:
// the new text is first written after the old one, then the old one is overwritten. A record at
// the very end of the file, the journal's trailer, says which of the two texts counts:
//
//   1. the trailer "pending" goes to the end of the file, past a gap big enough for both copies;
//   2. the room for the whole update is allocated, then the new text is written after the old
//      text (at the journal offset, not before the old text's end) and synced: a full disk fails
//      here, with the old text untouched;
//   3. the trailer becomes "committed" (one small write that never crosses a sector);
//   4. the new text is copied to the start of the file, and the file cut to its length.
//
// A crash before 3 leaves the old text (a reader ignores what follows it; the next save cuts it
// off), a crash after it the new one (a reader takes the journal's copy; the next save finishes
// the copy). Whatever the moment, the file reads as the old or the new text.

/// The text a file's bytes stand for: the old or the new one of an in-place update that did not
/// finish, else the bytes themselves.
QByteArray SettingsText(QByteArray bytes);

/// Ends an in-place update that a crash interrupted, as its trailer says. The bytes are the
/// file's; gives the text that counts, or nothing when the file could not be put right.
std::optional<QByteArray> FinishJournal(int fd, QByteArray bytes);

/// Rewrites the locked file in place, journalled as described above: for a folder that allows no
/// new file or no rename, and for files that a replacement would change otherwise.
bool WriteInPlace(int fd, const QByteArray& text);

} // namespace platform
