#pragma once

/** The button and the slider repaint this long after the last change of their
    hover state or value, so a burst of changes costs one repaint. */
constexpr int controlRepaintDelayMs = 10;
