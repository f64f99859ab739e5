#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QProcessEnvironment;

namespace platform {

/// The X display Qt will open when it runs on X11 alone: its xcb platform asked for by
/// `-platform` or QT_QPA_PLATFORM, or left as the default outside a Wayland session. The name
/// comes from `-display` or DISPLAY and is empty when neither gives one. Nothing where Qt would
/// choose another platform or may fall back to one.
std::optional<QString> X11DisplayToOpen(const QStringList& arguments,
                                        const QProcessEnvironment& environment);

/// Run before the application object exists: where Qt would run on an X display that cannot be
/// opened, a message for standard error that names it. Qt itself would abort (a core dump) with
/// advice to reinstall. Empty where the display opens or Qt runs on another platform.
QString DisplayProblem(int argc, char** argv);

} // namespace platform
