#pragma once

/** The application's version text, also shown at the top right of the
    header. */
inline constexpr const char* appVersionText = "2025-09-19";
