// A picture of a window, saved as a 24-bit BMP file, for the Windows programs of the tests.
#pragma once

#include <windows.h>

#include <string>

namespace kavrel::test {

enum class PictureSource {
    kWindowSurface,  // the window's own drawing, frame included (its window DC)
    kScreen,         // what the desktop shows over the window's rectangle (another process's window)
};

// Saves window's picture to path; false when it could not be taken or written.
bool SaveWindowPicture(HWND window, PictureSource source, const std::string& path);

}  // namespace kavrel::test
