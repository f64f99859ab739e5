#include "platform/settings/InPlaceJournal.h"

#include "platform/settings/PosixFile.h"

#include <QByteArrayView>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr qsizetype TrailerSize = 128; ///< the trailer sits alone in an aligned slot of this size
constexpr char TrailerMagic[] = "\n;swatchhound in-place save ";
constexpr char TrailerPending = 'P';
constexpr char TrailerCommitted = 'C';

struct Journal {
    char state = TrailerPending;
    qint64 oldSize = 0; ///< the old text: bytes 0 to oldSize
    qint64 newAt = 0;   ///< the journal's copy of the new text
    qint64 newSize = 0;
    quint64 newHash = 0;
};

quint64 Fnv1a(QByteArrayView bytes)
{
    constexpr quint64 Offset = 14695981039346656037ULL;
    constexpr quint64 Prime = 1099511628211ULL;
    quint64 hash = Offset;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * Prime;
    }
    return hash;
}

/// The trailer as written: a comment line for anyone who opens the file, padded to its slot.
QByteArray TrailerText(const Journal& journal)
{
    QByteArray text = QByteArray(TrailerMagic) + journal.state + ' ' +
                      QByteArray::number(journal.oldSize, 16) + ' ' +
                      QByteArray::number(journal.newAt, 16) + ' ' +
                      QByteArray::number(journal.newSize, 16) + ' ' +
                      QByteArray::number(journal.newHash, 16) + ' ';
    text += QByteArray::number(Fnv1a(text), 16);
    text += QByteArray(TrailerSize - 1 - text.size(), ' ');
    text += '\n';
    return text;
}

/// The journal whose trailer ends these bytes, if any: a trailer of ours whose numbers all lie
/// within the bytes before it and, once committed, whose copy is the text it names. Anything else
/// is text, for the reader and the save alike.
std::optional<Journal> JournalOf(QByteArrayView bytes)
{
    if (bytes.size() < TrailerSize || bytes.size() % TrailerSize != 0) {
        return std::nullopt;
    }
    const QByteArrayView trailer = bytes.last(TrailerSize);
    if (!trailer.startsWith(QByteArrayView(TrailerMagic))) {
        return std::nullopt;
    }
    const QList<QByteArray> fields =
        trailer.sliced(qstrlen(TrailerMagic)).toByteArray().simplified().split(' ');
    constexpr qsizetype FieldCount = 6;
    if (fields.size() != FieldCount || fields[0].size() != 1) {
        return std::nullopt;
    }
    Journal journal;
    journal.state = fields[0][0];
    // The last field, the trailer's own checksum, is checked by comparing the whole trailer.
    bool ok[4] = {};
    journal.oldSize = fields[1].toLongLong(&ok[0], 16);
    journal.newAt = fields[2].toLongLong(&ok[1], 16);
    journal.newSize = fields[3].toLongLong(&ok[2], 16);
    journal.newHash = fields[4].toULongLong(&ok[3], 16);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) ||
        TrailerText(journal) != trailer ||
        (journal.state != TrailerPending && journal.state != TrailerCommitted) ||
        journal.oldSize < 0 || journal.newSize < 0 || journal.newAt < journal.oldSize) {
        return std::nullopt;
    }
    // Compared without a sum: numbers read from a file may add up past the largest one.
    const qint64 room = bytes.size() - TrailerSize;
    if (journal.newAt > room || journal.newSize > room - journal.newAt) {
        return std::nullopt;
    }
    if (journal.state == TrailerCommitted &&
        Fnv1a(bytes.sliced(qsizetype(journal.newAt), qsizetype(journal.newSize))) !=
            journal.newHash) {
        return std::nullopt;
    }
    return journal;
}

qint64 RoundUp(qint64 value, qint64 step)
{
    return (value + step - 1) / step * step;
}

} // namespace

QByteArray SettingsText(QByteArray bytes)
{
    const std::optional<Journal> journal = JournalOf(bytes);
    if (!journal) {
        return bytes;
    }
    if (journal->state == TrailerPending) {
        bytes.truncate(qsizetype(journal->oldSize));
        return bytes;
    }
    return bytes.sliced(qsizetype(journal->newAt), qsizetype(journal->newSize));
}

std::optional<QByteArray> FinishJournal(int fd, QByteArray bytes)
{
    const std::optional<Journal> journal = JournalOf(bytes);
    if (!journal) {
        return bytes;
    }
    QByteArray text = SettingsText(bytes);
    if (journal->state == TrailerCommitted &&
        (text.size() != journal->newSize || !SyncedWrite(fd, text, 0))) {
        return std::nullopt;
    }
    if (::ftruncate(fd, off_t(text.size())) != 0 || ::fsync(fd) != 0) {
        return std::nullopt;
    }
    return text;
}

bool WriteInPlace(int fd, const QByteArray& text)
{
    const int mode = ::fcntl(fd, F_GETFL);
    struct stat st {};
    if (mode < 0 || (mode & O_ACCMODE) != O_RDWR || ::fstat(fd, &st) != 0) {
        return false;
    }
    Journal journal;
    journal.oldSize = st.st_size;
    journal.newSize = text.size();
    // After the old text, and after the place the new text will take: the copy at the start
    // never overwrites the journal's copy.
    journal.newAt = std::max(journal.oldSize, journal.newSize);
    journal.newHash = Fnv1a(text);
    const qint64 trailerAt = RoundUp(journal.newAt + journal.newSize, TrailerSize);
    const auto rollBack = [&] {
        // The old text was never touched: cutting off what was added is all there is to undo.
        // Best effort: where even this fails, no committed journal names the new text, so the
        // old text still counts and the next save cuts the rest off.
        if (::ftruncate(fd, off_t(journal.oldSize)) == 0) {
            ::fsync(fd);
        }
        return false;
    };
    if (!SyncedWrite(fd, TrailerText(journal), off_t(trailerAt))) {
        return rollBack();
    }
    // Every block the update will write is allocated now, while nothing can be lost yet.
    const int reserved =
        ::posix_fallocate(fd, off_t(journal.oldSize), off_t(trailerAt - journal.oldSize));
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
        return rollBack();
    }
    if (!SyncedWrite(fd, text, off_t(journal.newAt))) {
        return rollBack();
    }
    journal.state = TrailerCommitted;
    if (!SyncedWrite(fd, TrailerText(journal), off_t(trailerAt))) {
        return rollBack(); // the trailer may still say "pending": the old text counts
    }
    // From here the new text counts; a failure leaves it to the next save to finish the copy.
    return SyncedWrite(fd, text, 0) && ::ftruncate(fd, off_t(text.size())) == 0 && ::fsync(fd) == 0;
}

} // namespace platform
