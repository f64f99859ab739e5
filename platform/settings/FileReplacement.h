#pragma once

#include <QByteArray>

#include <sys/stat.h>

namespace platform {

enum class Replacement {
    Done,
    NotHere, ///< the folder, or the file's owner or group, allows no new file in its place
    Failed,
};

/// Replaces the settings file, known by its real path, with a new file holding `text`: written
/// beside it under a name no one else uses, with the old file's mode, owner and group, synced and
/// renamed over it, so that readers and a crash see either the old or the new complete file.
/// Where the folder or the ownership allow no such file, nothing is left behind and the caller
/// may update the file in place instead.
Replacement ReplaceFile(const QByteArray& real, const struct stat& st, const QByteArray& text);

/// ReplaceFile with the temporary file's name chosen by the caller instead of at random, so that
/// tests can plant something in its place first; whatever is there is never opened.
Replacement ReplaceFileUsing(const QByteArray& real, const struct stat& st, const QByteArray& text,
                             const QByteArray& temp);

/// Removes what saves of this file that were killed left behind. Runs under the file's lock, so
/// no save that is still running has a temporary file.
void RemoveLeftovers(const QByteArray& real);

} // namespace platform
