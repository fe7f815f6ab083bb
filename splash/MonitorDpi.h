#pragma once

namespace brelox {

// The DPI of the primary monitor, on which the splash is centred: the monitor's own where the
// system can tell it (Windows 8.1 and later), else the system DPI. 96 when neither answers.
int primaryMonitorDpi() noexcept;

} // namespace brelox
