/*
 * Copies a window's pixels into a memory bitmap, reads them back as 24-bit rows and writes these
 * behind the two BMP headers. The GDI objects are released before the row count is checked, so
 * that failure path leaks none.
 */
#include "support/win32/window_picture.h"

#include <fstream>
#include <vector>

namespace kavrel::test {

bool SaveWindowPicture(HWND window, PictureSource source, const std::string& path) {
    RECT rect;
    if (!::GetWindowRect(window, &rect)) return false;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    const bool fromScreen = source == PictureSource::kScreen;
    // ReleaseDC must get the same window the DC was obtained for, which is null for the screen.
    HWND owner = fromScreen ? nullptr : window;
    HDC sourceDc = fromScreen ? ::GetDC(nullptr) : ::GetWindowDC(window);
    HDC memoryDc = ::CreateCompatibleDC(sourceDc);
    HBITMAP bitmap = ::CreateCompatibleBitmap(sourceDc, width, height);
    HGDIOBJ previous = ::SelectObject(memoryDc, bitmap);
    ::BitBlt(memoryDc, 0, 0, width, height, sourceDc, fromScreen ? rect.left : 0, fromScreen ? rect.top : 0, SRCCOPY);
    ::SelectObject(memoryDc, previous);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    // A positive height asks for rows from the bottom up, the usual BMP order.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and takes 16.
    const DWORD stride = (width * 3 + 3) & ~3u;
    std::vector<unsigned char> pixels(stride * height);
    // GetDIBits requires that the bitmap is not selected into a DC, hence the SelectObject just
    // before.
    int rows = ::GetDIBits(memoryDc, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                           DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memoryDc);
    ::ReleaseDC(owner, sourceDc);
    if (rows != height) return false;

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    return static_cast<bool>(out);
}

}  // namespace kavrel::test
