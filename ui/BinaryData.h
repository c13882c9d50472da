#pragma once

/** The header pictures carried in the program (PNG files from resources/,
    embedded by cmake/Resources.cmake). Read-only for the program's life. */
namespace BinaryData
{
extern const unsigned char orvel70_png[];       // logo, 62 x 70
extern const int orvel70_pngSize;
extern const unsigned char orvel35_png[];       // logo, 31 x 35
extern const int orvel35_pngSize;
extern const unsigned char factory70_png[];     // factory-mode banner, 389 x 70
extern const int factory70_pngSize;
extern const unsigned char factory35_png[];     // factory-mode banner, 195 x 35
extern const int factory35_pngSize;
} // namespace BinaryData
