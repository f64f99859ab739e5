#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The record an in-place save of the settings file leaves in the file's last 128-byte slot,
// written here as the save writes it, so that tests can plant files an interrupted save leaves,
// and records that lie.
namespace journal {

constexpr qsizetype Slot = 128;

inline quint64 Fnv1a(QByteArrayView bytes)
{
    quint64 hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

struct Record {
    char state = 'C'; ///< 'C' committed, 'P' pending
    qint64 oldSize = 0;
    qint64 newAt = 0;
    qint64 newSize = 0;
    quint64 newHash = 0;
    bool checksumRight = true;
};

/// The record's slot: a comment line padded to 128 bytes.
inline QByteArray RecordText(const Record& r)
{
    QByteArray text = QByteArray("\n;swatchhound in-place save ") + r.state + ' ' +
                      QByteArray::number(r.oldSize, 16) + ' ' + QByteArray::number(r.newAt, 16) +
                      ' ' + QByteArray::number(r.newSize, 16) + ' ' +
                      QByteArray::number(r.newHash, 16) + ' ';
    text += QByteArray::number(Fnv1a(text) + (r.checksumRight ? 0 : 1), 16);
    text += QByteArray(Slot - 1 - text.size(), ' ') + '\n';
    return text;
}

/// `body` padded with zero bytes to a whole number of slots, then the record.
inline QByteArray FileWith(QByteArray body, const Record& r)
{
    body += QByteArray((Slot - body.size() % Slot) % Slot, '\0');
    return body + RecordText(r);
}

} // namespace journal
