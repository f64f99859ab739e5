// A settings file ending in an in-place save's record whose numbers, state and copy come from the
// input, with a checksum that holds (or, where the input says, does not): nothing may crash or
// read past the file, and the reader and the save take the same text from it.
//
// The input: one byte of state, the old text's size, the copy's offset and the copy's size as
// 8-byte little-endian numbers, one byte of flags, then the file's body.

#include "platform/settings/InPlaceJournal.h"
#include "tests/JournalRecord.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t NumberBytes = 8;
constexpr size_t HeaderBytes = 1 + 3 * NumberBytes + 1;
constexpr unsigned CopyIsNamedText = 1;
constexpr unsigned ChecksumRight = 2;

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

qint64 Number(const std::uint8_t* bytes)
{
    std::uint64_t value = 0;
    for (size_t i = NumberBytes; i-- > 0;) {
        value = (value << 8) | bytes[i];
    }
    qint64 signedValue = 0;
    std::memcpy(&signedValue, &value, sizeof value);
    return signedValue;
}

QByteArray FileContents(int fd)
{
    QByteArray contents(qsizetype(::lseek(fd, 0, SEEK_END)), '\0');
    Check(::pread(fd, contents.data(), size_t(contents.size()), 0) == contents.size(),
          "the file reads back");
    return contents;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, size_t size)
{
    if (size < HeaderBytes) {
        return 0;
    }
    const char states[] = {'C', 'P'};
    journal::Record record;
    record.state = bytes[0] < sizeof states ? states[bytes[0]] : char(bytes[0]);
    record.oldSize = Number(bytes + 1);
    record.newAt = Number(bytes + 1 + NumberBytes);
    record.newSize = Number(bytes + 1 + 2 * NumberBytes);
    const unsigned flags = bytes[HeaderBytes - 1];
    record.checksumRight = (flags & ChecksumRight) != 0;
    const QByteArray body(reinterpret_cast<const char*>(bytes + HeaderBytes),
                          qsizetype(size - HeaderBytes));
    // The hash of the text the record names, where it lies within the body.
    const qsizetype padded =
        body.size() + (journal::Slot - body.size() % journal::Slot) % journal::Slot;
    if ((flags & CopyIsNamedText) != 0 && record.newAt >= 0 && record.newSize >= 0 &&
        record.newAt <= padded && record.newSize <= padded - record.newAt) {
        QByteArray named = body + QByteArray(padded - body.size(), '\0');
        record.newHash = journal::Fnv1a(
            QByteArrayView(named).sliced(qsizetype(record.newAt), qsizetype(record.newSize)));
    }
    const QByteArray file = journal::FileWith(body, record);

    const QByteArray read = platform::SettingsText(file);
    Check(read.size() <= file.size(), "what is read is no longer than the file");

    const int fd = ::memfd_create("settings", MFD_CLOEXEC);
    Check(fd >= 0, "a file in memory");
    Check(::write(fd, file.constData(), size_t(file.size())) == file.size(), "the file is written");
    const std::optional<QByteArray> saved = platform::FinishJournal(fd, file);
    Check(saved.has_value(), "a file that cannot fail to be written is put right");
    Check(*saved == read, "the save starts from the text the reader sees");
    Check(FileContents(fd) == read, "a file put right holds the text that counts, and only it");
    ::close(fd);
    return 0;
}
