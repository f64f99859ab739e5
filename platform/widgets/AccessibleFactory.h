#pragma once

namespace platform {

/// Lets Qt describe the painted controls to assistive technology: the HTML label as a text
/// with links, the image control as an image. Installs once, however often it is called; the
/// controls call it as they are created.
void InstallAccessibleFactory();

} // namespace platform
